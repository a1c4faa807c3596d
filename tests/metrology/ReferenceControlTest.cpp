// Control of the reference equipment against the laboratory's register and today, and of the
// ambient conditions typed at the start and the end.

#include "ReferenceControl.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <cmath>

using namespace metrology;
using language::Language;
using F = ReferenceFinding;

namespace {

const QDate kToday(2026, 3, 10);
const InstrumentIdentity kMeter{QStringLiteral("VQ-SIM"), QStringLiteral("Simulated Meter SM-6500"), QStringLiteral("482913")};

RegisterEntry registered(const InstrumentIdentity &identity, const QDate &due)
{
    return RegisterEntry{identity, QStringLiteral("CAL-2025-0412"), due};
}

} // namespace

TEST(ReferenceControl, IdentityAndDueDateAgainstTheRegister)
{
    const InstrumentIdentity serialOnly{QString(), QString(), QStringLiteral("482913")};
    const InstrumentIdentity otherSerial{kMeter.maker, kMeter.model, QStringLiteral("482914")};
    const InstrumentIdentity otherModel{kMeter.maker, QStringLiteral("Simulated Meter SM-6400"), kMeter.serial};
    const InstrumentIdentity shouting{QStringLiteral(" vq-sim "), QStringLiteral("SIMULATED  meter sm-6500"), QStringLiteral("482913 ")};
    const InstrumentIdentity none;
    const QDate later = kToday.addDays(200);
    const struct {
        const char *what;
        InstrumentIdentity expected, seen;
        QDate due;
        const char *reason;
        QList<ReferenceFinding> findings;
        bool usable, warned;
    } cases[] = {
        {"all in order", kMeter, kMeter, later, "", {F::IdentityConfirmed, F::CalibrationValid}, true, false},
        {"case and blanks do not matter", kMeter, shouting, later, "", {F::IdentityConfirmed, F::CalibrationValid}, true, false},
        {"the register names the serial only", serialOnly, kMeter, later, "", {F::IdentityConfirmed, F::CalibrationValid}, true, false},
        {"another serial number", kMeter, otherSerial, later, "", {F::IdentityMismatch, F::CalibrationValid}, false, false},
        {"another model", kMeter, otherModel, later, "", {F::IdentityMismatch, F::CalibrationValid}, false, false},
        {"no answer to the identity query", kMeter, none, later, "", {F::IdentityMismatch, F::CalibrationValid}, false, false},
        {"no identity in the register", none, kMeter, later, "", {F::IdentityNotChecked, F::CalibrationValid}, true, true},
        {"maker and model but no serial", InstrumentIdentity{kMeter.maker, kMeter.model, QString()}, otherSerial,
         later, "", {F::IdentityNotChecked, F::CalibrationValid}, true, true},
        {"31 days to go", kMeter, kMeter, kToday.addDays(31), "", {F::IdentityConfirmed, F::CalibrationValid}, true, false},
        {"30 days to go", kMeter, kMeter, kToday.addDays(30), "", {F::IdentityConfirmed, F::DueSoon}, true, true},
        {"due today", kMeter, kMeter, kToday, "", {F::IdentityConfirmed, F::DueSoon}, true, true},
        {"due yesterday", kMeter, kMeter, kToday.addDays(-1), "", {F::IdentityConfirmed, F::Expired}, false, false},
        {"a blank reason is none", kMeter, kMeter, kToday.addDays(-1), "  \t ", {F::IdentityConfirmed, F::Expired}, false, false},
        {"expired, with a reason", kMeter, kMeter, kToday.addDays(-40), "the only meter in house; recalibration booked",
         {F::IdentityConfirmed, F::ExpiredByDeviation}, true, true},
        {"a reason does not excuse another instrument", kMeter, otherSerial, kToday.addDays(-40), "booked",
         {F::IdentityMismatch, F::ExpiredByDeviation}, false, true},
        {"no due date", kMeter, kMeter, QDate(), "", {F::IdentityConfirmed, F::NoDueDate}, false, false},
        {"no due date is not excused by a reason", kMeter, kMeter, QDate(), "booked", {F::IdentityConfirmed, F::NoDueDate}, false, false},
    };
    for (const auto &c : cases) {
        const ReferenceCheck r = checkReference(ReferenceRole::Meter, registered(c.expected, c.due), c.seen, kToday,
                                                QString::fromUtf8(c.reason));
        EXPECT_EQ(r.findings, c.findings) << c.what;
        EXPECT_EQ(r.usable(), c.usable) << c.what;
        EXPECT_EQ(r.warned(), c.warned) << c.what;
        EXPECT_EQ(r.texts(Language::English).size(), c.findings.size()) << c.what;
        EXPECT_EQ(r.texts(Language::Magyar).size(), c.findings.size()) << c.what;
        EXPECT_EQ(r.deviationText(Language::English).isEmpty(), !c.findings.contains(F::ExpiredByDeviation)) << c.what;
    }
}

TEST(ReferenceControl, PlainWordsForEachOutcome)
{
    const auto lines = [](const RegisterEntry &entry, const InstrumentIdentity &seen, const QString &reason, Language l) {
        return checkReference(ReferenceRole::Calibrator, entry, seen, kToday, reason).texts(l);
    };
    const InstrumentIdentity cal{QStringLiteral("ACME"), QStringLiteral("MFC-1"), QStringLiteral("77")};

    EXPECT_EQ(lines(registered(cal, kToday.addDays(200)), cal, QString(), Language::English),
              (QStringList{QStringLiteral("Calibrator: ACME MFC-1, serial 77, as in the register."),
                           QStringLiteral("Calibrator: calibration valid until 2026-09-26 (certificate CAL-2025-0412).")}));
    EXPECT_EQ(lines(registered(cal, kToday.addDays(200)), cal, QString(), Language::Magyar),
              (QStringList{QStringLiteral("Kalibrátor: ACME MFC-1, gyári szám: 77, a nyilvántartás szerint."),
                           QStringLiteral("Kalibrátor: a kalibrálás érvényes eddig: 2026-09-26 (bizonyítvány: CAL-2025-0412).")}));

    const InstrumentIdentity other{QStringLiteral("ACME"), QStringLiteral("MFC-1"), QStringLiteral("78")};
    EXPECT_EQ(lines(registered(cal, kToday.addDays(200)), other, QString(), Language::English).first(),
              QStringLiteral("Calibrator: the instrument answering is ACME MFC-1, serial 78, not ACME MFC-1, serial 77 of the "
                             "register: refused."));

    const QStringList unchecked = lines(RegisterEntry{{}, QString(), kToday.addDays(10)}, cal, QString(), Language::English);
    EXPECT_EQ(unchecked, (QStringList{QStringLiteral("Calibrator: ACME MFC-1, serial 77; identity not checked against the register."),
                                      QStringLiteral("Calibrator: calibration due on 2026-03-20, in 10 days (no certificate number).")}));
    EXPECT_EQ(lines(RegisterEntry{{}, QString(), kToday.addDays(10)}, cal, QString(), Language::Magyar).first(),
              QStringLiteral("Kalibrátor: ACME MFC-1, gyári szám: 77; az azonosság nincs a nyilvántartással összevetve."));

    EXPECT_EQ(lines(registered(cal, kToday), cal, QString(), Language::English).last(),
              QStringLiteral("Calibrator: calibration due today, 2026-03-10 (certificate CAL-2025-0412)."));
    EXPECT_EQ(lines(registered(cal, QDate()), cal, QString(), Language::English).last(),
              QStringLiteral("Calibrator: no calibration due date in the register: refused."));
    EXPECT_TRUE(lines(registered(cal, kToday.addDays(-3)), cal, QString(), Language::English)
                    .last()
                    .startsWith(QStringLiteral("Calibrator: calibration expired, it was due on 2026-03-07 (certificate "
                                               "CAL-2025-0412): refused.")));

    const ReferenceCheck deviation = checkReference(ReferenceRole::Calibrator, registered(cal, kToday.addDays(-3)), cal, kToday,
                                                    QStringLiteral("  back from its calibration\nnext week "));
    EXPECT_EQ(deviation.texts(Language::English).last(),
              QStringLiteral("Calibrator: calibration expired, it was due on 2026-03-07 (certificate CAL-2025-0412); used as a "
                             "deviation: back from its calibration next week"));
    EXPECT_EQ(deviation.deviationText(Language::English),
              QStringLiteral("Deviation: the calibrator (ACME MFC-1, serial 77) was used past its calibration due date "
                             "2026-03-07. Reason: back from its calibration next week"));
    EXPECT_TRUE(deviation.deviationText(Language::Magyar).startsWith(QStringLiteral("Eltérés: a kalibrátor")));
    EXPECT_EQ(deviation.daysToDue, -3);

    // Every finding in both languages, the two different.
    for (const ReferenceCheck &c : {checkReference(ReferenceRole::Meter, registered(kMeter, kToday.addDays(5)), cal, kToday),
                                    checkReference(ReferenceRole::Meter, RegisterEntry{}, kMeter, kToday),
                                    deviation})
        for (qsizetype k = 0; k < c.findings.size(); ++k)
            EXPECT_NE(c.texts(Language::English)[k], c.texts(Language::Magyar)[k]);
}

TEST(ReferenceControl, TheCheckGoesIntoJson)
{
    const ReferenceCheck c = checkReference(ReferenceRole::Meter, RegisterEntry{{}, QStringLiteral("C-1"), kToday.addDays(-1)},
                                            kMeter, kToday, QStringLiteral("booked"));
    const QJsonObject json = c.toJson();
    EXPECT_EQ(json.value(QStringLiteral("role")).toString(), QStringLiteral("meter"));
    EXPECT_EQ(json.value(QStringLiteral("identity")).toObject().value(QStringLiteral("serial")).toString(), kMeter.serial);
    EXPECT_EQ(json.value(QStringLiteral("due")).toString(), QStringLiteral("2026-03-09"));
    EXPECT_EQ(json.value(QStringLiteral("checkedOn")).toString(), QStringLiteral("2026-03-10"));
    EXPECT_EQ(json.value(QStringLiteral("findings")).toArray(),
              (QJsonArray{QStringLiteral("identity-not-checked"), QStringLiteral("expired-used-by-deviation")}));
    EXPECT_TRUE(json.value(QStringLiteral("usable")).toBool());
    EXPECT_FALSE(json.value(QStringLiteral("identityCheckedAgainstRegister")).toBool());
    EXPECT_FALSE(json.contains(QStringLiteral("expectedIdentity")));
    EXPECT_TRUE(json.value(QStringLiteral("deviation")).toString().contains(QStringLiteral("booked")));
    EXPECT_EQ(json.value(QStringLiteral("texts")).toArray().size(), 2);

    const QJsonObject noDue = checkReference(ReferenceRole::Meter, registered(kMeter, QDate()), kMeter, kToday).toJson();
    EXPECT_TRUE(noDue.value(QStringLiteral("due")).isNull());
    EXPECT_FALSE(noDue.value(QStringLiteral("usable")).toBool());
    EXPECT_EQ(noDue.value(QStringLiteral("expectedIdentity")).toObject().value(QStringLiteral("model")).toString(), kMeter.model);
}

TEST(Environment, WhatATechnicianTypes)
{
    const struct {
        const char *typed;
        double celsius, humidity; // NaN: refused
        const char *fault;
    } cases[] = {
        {"23.1C,45%", 23.1, 45.0, ""},
        {"23.1C, 45%", 23.1, 45.0, ""},
        {"23,1 \u00B0C; 45 %RH", 23.1, 45.0, ""},
        {"23.1c 45%rh", 23.1, 45.0, ""},
        {" 18C/69.5% ", 18.0, 69.5, ""},
        {"-5C,10%", -5.0, 10.0, ""},
        {"23.1,45", NAN, 0, "type them as e.g. 23.1C,45%"},
        {"45%,23.1C", NAN, 0, "type them as e.g. 23.1C,45%"},
        {"23.1C", NAN, 0, "type them as e.g. 23.1C,45%"},
        {"", NAN, 0, "type them as e.g. 23.1C,45%"},
        {"23.1F,45%", NAN, 0, "type them as e.g. 23.1C,45%"},
        {"99C,45%", NAN, 0, "99 \u00B0C is no room temperature"},
        {"23C,120%", NAN, 0, "120 % is no relative humidity"},
    };
    for (const auto &c : cases) {
        QString error;
        const std::optional<EnvironmentReading> r = parseEnvironment(QString::fromUtf8(c.typed), &error);
        if (std::isnan(c.celsius)) {
            EXPECT_FALSE(r) << c.typed;
            EXPECT_TRUE(error.contains(QString::fromUtf8(c.fault))) << c.typed << ": " << error.toStdString();
        } else {
            ASSERT_TRUE(r) << c.typed << ": " << error.toStdString();
            EXPECT_DOUBLE_EQ(r->celsius, c.celsius) << c.typed;
            EXPECT_DOUBLE_EQ(r->humidityPercent, c.humidity) << c.typed;
        }
    }
    EXPECT_EQ(environmentText({23.1, 45.0}), QStringLiteral("23.1 \u00B0C, 45 %RH"));
}

TEST(Environment, TheLimitsAtTheStartAndTheEnd)
{
    const struct {
        std::optional<EnvironmentReading> reading;
        bool temperatureOutside, humidityOutside, within;
    } cases[] = {
        {EnvironmentReading{23.0, 45.0}, false, false, true},
        {EnvironmentReading{18.0, 45.0}, false, false, true}, // the ends of the range are in it
        {EnvironmentReading{28.0, 69.9}, false, false, true},
        {EnvironmentReading{17.9, 45.0}, true, false, false},
        {EnvironmentReading{28.1, 45.0}, true, false, false},
        {EnvironmentReading{23.0, 70.0}, false, true, false}, // "below 70 %": 70 is not
        {EnvironmentReading{30.0, 80.0}, true, true, false},
        {std::nullopt, false, false, false},
    };
    for (const bool refuse : {true, false}) {
        EnvironmentLimits limits;
        limits.refuse = refuse;
        for (const auto &c : cases) {
            const EnvironmentCheck e = checkEnvironment(EnvironmentMoment::Start, c.reading, limits);
            EXPECT_EQ(e.temperatureOutside, c.temperatureOutside);
            EXPECT_EQ(e.humidityOutside, c.humidityOutside);
            EXPECT_EQ(e.withinLimits(), c.within);
            EXPECT_EQ(e.refused(), !c.within && refuse);
            EXPECT_EQ(e.flagged(), !c.within && !refuse);
            EXPECT_EQ(e.toJson().value(QStringLiteral("withinLimits")).toBool(), c.within);
        }
    }

    EXPECT_EQ(checkEnvironment(EnvironmentMoment::Start, EnvironmentReading{23.1, 45.0}).text(Language::English),
              QStringLiteral("Ambient at the start: 23.1 \u00B0C, 45 %RH (limits 18 ... 28 \u00B0C, below 70 %RH)."));
    EXPECT_EQ(checkEnvironment(EnvironmentMoment::End, EnvironmentReading{29.5, 72.0}).text(Language::English),
              QStringLiteral("Ambient at the end: 29.5 \u00B0C, 72 %RH: the temperature lies outside 18 ... 28 \u00B0C and the "
                             "relative humidity is not below 70 %RH: refused."));
    EnvironmentLimits flagging;
    flagging.refuse = false;
    EXPECT_EQ(checkEnvironment(EnvironmentMoment::End, EnvironmentReading{17.0, 40.0}, flagging).text(Language::English),
              QStringLiteral("Ambient at the end: 17 \u00B0C, 40 %RH: the temperature lies outside 18 ... 28 \u00B0C: flagged on "
                             "the certificate."));
    EXPECT_EQ(checkEnvironment(EnvironmentMoment::Start, std::nullopt).text(Language::English),
              QStringLiteral("Ambient at the start: not recorded: refused."));
    EXPECT_EQ(checkEnvironment(EnvironmentMoment::Start, EnvironmentReading{23.1, 45.0}).text(Language::Magyar),
              QStringLiteral("Környezet a kezdéskor: 23.1 \u00B0C, 45 %RH (határok: 18 ... 28 \u00B0C, 70 %RH alatt)."));
    EXPECT_EQ(checkEnvironment(EnvironmentMoment::End, EnvironmentReading{23.0, 75.0}, flagging).text(Language::Magyar),
              QStringLiteral("Környezet a befejezéskor: 23 \u00B0C, 75 %RH: a relatív páratartalom nem kisebb 70 %RH-nál: a "
                             "bizonyítványon megjelölve."));

    // The laboratory's own limits.
    EnvironmentLimits tight{20.0, 26.0, 60.0, true};
    EXPECT_TRUE(checkEnvironment(EnvironmentMoment::Start, EnvironmentReading{19.0, 50.0}, tight).refused());
    EXPECT_EQ(limitsText(tight, Language::English), QStringLiteral("20 ... 26 \u00B0C, below 60 %RH"));
    const QJsonObject json = checkEnvironment(EnvironmentMoment::End, EnvironmentReading{19.0, 50.0}, tight).toJson();
    EXPECT_EQ(json.value(QStringLiteral("moment")).toString(), QStringLiteral("end"));
    EXPECT_DOUBLE_EQ(json.value(QStringLiteral("celsius")).toDouble(), 19.0);
    EXPECT_TRUE(json.value(QStringLiteral("refused")).toBool());
}
