#include "ReferenceControl.h"

#include "Quantity.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <cmath>

namespace metrology {

using language::Language;
using language::pick;

// --- reference equipment --------------------------------------------------------------------

QString referenceRoleKey(ReferenceRole role)
{
    return role == ReferenceRole::Calibrator ? QStringLiteral("calibrator") : QStringLiteral("meter");
}

namespace {

QString roleName(ReferenceRole role, Language language)
{
    return role == ReferenceRole::Calibrator ? pick(language, QStringLiteral("Calibrator"), QStringLiteral("Kalibrátor"))
                                             : pick(language, QStringLiteral("Meter"), QStringLiteral("Mérőműszer"));
}

QString roleNoun(ReferenceRole role, Language language)
{
    return role == ReferenceRole::Calibrator ? pick(language, QStringLiteral("calibrator"), QStringLiteral("kalibrátor"))
                                             : pick(language, QStringLiteral("meter"), QStringLiteral("mérőműszer"));
}

QString normalized(const QString &s) { return s.simplified().toCaseFolded(); }

bool severityRefused(ReferenceFinding f)
{
    return f == ReferenceFinding::IdentityMismatch || f == ReferenceFinding::NoDueDate || f == ReferenceFinding::Expired;
}

bool severityWarning(ReferenceFinding f)
{
    return f == ReferenceFinding::IdentityNotChecked || f == ReferenceFinding::DueSoon || f == ReferenceFinding::ExpiredByDeviation;
}

QString dateText(const QDate &date) { return date.toString(Qt::ISODate); }

QString certificateText(const QString &certificate, Language language)
{
    return certificate.trimmed().isEmpty()
        ? pick(language, QStringLiteral("no certificate number"), QStringLiteral("bizonyítványszám nélkül"))
        : pick(language, QStringLiteral("certificate %1"), QStringLiteral("bizonyítvány: %1")).arg(certificate.trimmed());
}

} // namespace

QString identityText(const InstrumentIdentity &identity, Language language)
{
    QStringList names;
    for (const QString &p : {identity.maker, identity.model})
        if (!p.trimmed().isEmpty())
            names << p.simplified();
    QString text = names.join(QLatin1Char(' '));
    if (!identity.serial.trimmed().isEmpty()) {
        const QString serial =
            pick(language, QStringLiteral("serial %1"), QStringLiteral("gyári szám: %1")).arg(identity.serial.trimmed());
        text = text.isEmpty() ? serial : text + QStringLiteral(", ") + serial;
    }
    return text.isEmpty() ? pick(language, QStringLiteral("(no identity)"), QStringLiteral("(azonosító nélkül)")) : text;
}

QString referenceFindingKey(ReferenceFinding finding)
{
    switch (finding) {
    case ReferenceFinding::IdentityConfirmed:
        return QStringLiteral("identity-confirmed");
    case ReferenceFinding::IdentityMismatch:
        return QStringLiteral("identity-mismatch");
    case ReferenceFinding::IdentityNotChecked:
        return QStringLiteral("identity-not-checked");
    case ReferenceFinding::CalibrationValid:
        return QStringLiteral("calibration-valid");
    case ReferenceFinding::DueSoon:
        return QStringLiteral("due-soon");
    case ReferenceFinding::NoDueDate:
        return QStringLiteral("no-due-date");
    case ReferenceFinding::Expired:
        return QStringLiteral("expired");
    case ReferenceFinding::ExpiredByDeviation:
        break;
    }
    return QStringLiteral("expired-used-by-deviation");
}

ReferenceCheck checkReference(ReferenceRole role, const RegisterEntry &entry, const InstrumentIdentity &seen,
                              const QDate &today, const QString &reason)
{
    ReferenceCheck c;
    c.role = role;
    c.entry = entry;
    c.seen = seen;
    c.today = today;

    // The identity: the register's serial number names the one instrument; maker and model, where
    // the register gives them, must agree as well.
    const InstrumentIdentity &x = entry.expected;
    if (x.serial.trimmed().isEmpty()) {
        c.findings << ReferenceFinding::IdentityNotChecked;
    } else {
        const auto agrees = [](const QString &expected, const QString &actual) {
            return expected.trimmed().isEmpty() || normalized(expected) == normalized(actual);
        };
        const bool same = normalized(x.serial) == normalized(seen.serial) && agrees(x.maker, seen.maker) && agrees(x.model, seen.model);
        c.findings << (same ? ReferenceFinding::IdentityConfirmed : ReferenceFinding::IdentityMismatch);
    }

    // The calibration interval.
    if (!entry.due.isValid()) {
        c.findings << ReferenceFinding::NoDueDate;
    } else {
        c.daysToDue = int(today.daysTo(entry.due));
        if (c.daysToDue < 0) {
            c.reason = reason.simplified();
            c.findings << (c.reason.isEmpty() ? ReferenceFinding::Expired : ReferenceFinding::ExpiredByDeviation);
        } else {
            c.findings << (c.daysToDue <= kDueWarningDays ? ReferenceFinding::DueSoon : ReferenceFinding::CalibrationValid);
        }
    }
    return c;
}

bool ReferenceCheck::usable() const
{
    for (const ReferenceFinding f : findings)
        if (severityRefused(f))
            return false;
    return true;
}

bool ReferenceCheck::warned() const
{
    for (const ReferenceFinding f : findings)
        if (severityWarning(f))
            return true;
    return false;
}

QStringList ReferenceCheck::texts(Language language) const
{
    const QString who = roleName(role, language);
    const QString due = dateText(entry.due);
    const QString certificate = certificateText(entry.certificate, language);
    QStringList lines;
    for (const ReferenceFinding f : findings) {
        switch (f) {
        case ReferenceFinding::IdentityConfirmed:
            lines << pick(language, QStringLiteral("%1: %2, as in the register."),
                          QStringLiteral("%1: %2, a nyilvántartás szerint."))
                         .arg(who, identityText(seen, language));
            break;
        case ReferenceFinding::IdentityMismatch:
            lines << pick(language, QStringLiteral("%1: the instrument answering is %2, not %3 of the register: refused."),
                          QStringLiteral("%1: a válaszoló műszer %2, nem a nyilvántartás szerinti %3: elutasítva."))
                         .arg(who, identityText(seen, language), identityText(entry.expected, language));
            break;
        case ReferenceFinding::IdentityNotChecked:
            lines << pick(language, QStringLiteral("%1: %2; identity not checked against the register."),
                          QStringLiteral("%1: %2; az azonosság nincs a nyilvántartással összevetve."))
                         .arg(who, identityText(seen, language));
            break;
        case ReferenceFinding::CalibrationValid:
            lines << pick(language, QStringLiteral("%1: calibration valid until %2 (%3)."),
                          QStringLiteral("%1: a kalibrálás érvényes eddig: %2 (%3)."))
                         .arg(who, due, certificate);
            break;
        case ReferenceFinding::DueSoon:
            lines << (daysToDue == 0
                          ? pick(language, QStringLiteral("%1: calibration due today, %2 (%3)."),
                                 QStringLiteral("%1: a kalibrálás ma esedékes, %2 (%3)."))
                                .arg(who, due, certificate)
                          : pick(language, QStringLiteral("%1: calibration due on %2, in %3 days (%4)."),
                                 QStringLiteral("%1: a kalibrálás esedékes: %2, %3 nap múlva (%4)."))
                                .arg(who, due, QString::number(daysToDue), certificate));
            break;
        case ReferenceFinding::NoDueDate:
            lines << pick(language, QStringLiteral("%1: no calibration due date in the register: refused."),
                          QStringLiteral("%1: a nyilvántartásban nincs kalibrálási határidő: elutasítva."))
                         .arg(who);
            break;
        case ReferenceFinding::Expired:
            lines << pick(language,
                          QStringLiteral("%1: calibration expired, it was due on %2 (%3): refused. It can be used only "
                                         "with a reason, which the certificate states as a deviation."),
                          QStringLiteral("%1: a kalibrálás lejárt, esedékes volt: %2 (%3): elutasítva. Csak indoklással "
                                         "használható, amelyet a bizonyítvány eltérésként közöl."))
                         .arg(who, due, certificate);
            break;
        case ReferenceFinding::ExpiredByDeviation:
            lines << pick(language, QStringLiteral("%1: calibration expired, it was due on %2 (%3); used as a deviation: %4"),
                          QStringLiteral("%1: a kalibrálás lejárt, esedékes volt: %2 (%3); eltérésként használva: %4"))
                         .arg(who, due, certificate, reason);
            break;
        }
    }
    return lines;
}

QString ReferenceCheck::deviationText(Language language) const
{
    if (!findings.contains(ReferenceFinding::ExpiredByDeviation))
        return QString();
    return pick(language,
                QStringLiteral("Deviation: the %1 (%2) was used past its calibration due date %3. Reason: %4"),
                QStringLiteral("Eltérés: a %1 (%2) a kalibrálási határidején (%3) túl lett használva. Indoklás: %4"))
        .arg(roleNoun(role, language), identityText(seen, language), dateText(entry.due), reason);
}

QJsonObject ReferenceCheck::toJson() const
{
    const auto identity = [](const InstrumentIdentity &i) {
        return QJsonObject{{QStringLiteral("maker"), i.maker}, {QStringLiteral("model"), i.model}, {QStringLiteral("serial"), i.serial}};
    };
    QJsonArray list;
    for (const ReferenceFinding f : findings)
        list.append(referenceFindingKey(f));
    QJsonObject o{
        {QStringLiteral("role"), referenceRoleKey(role)},
        {QStringLiteral("identity"), identity(seen)},
        {QStringLiteral("certificate"), entry.certificate},
        {QStringLiteral("due"), entry.due.isValid() ? QJsonValue(dateText(entry.due)) : QJsonValue()},
        {QStringLiteral("checkedOn"), dateText(today)},
        {QStringLiteral("findings"), list},
        {QStringLiteral("usable"), usable()},
        {QStringLiteral("identityCheckedAgainstRegister"), !findings.contains(ReferenceFinding::IdentityNotChecked)},
        {QStringLiteral("texts"), QJsonArray::fromStringList(texts(Language::English))},
    };
    if (!entry.expected.serial.trimmed().isEmpty())
        o.insert(QStringLiteral("expectedIdentity"), identity(entry.expected));
    if (!deviationText(Language::English).isEmpty())
        o.insert(QStringLiteral("deviation"), deviationText(Language::English));
    return o;
}

// --- ambient conditions ---------------------------------------------------------------------

QString environmentText(const EnvironmentReading &r)
{
    return QStringLiteral("%1 \u00B0C, %2 %RH").arg(numberText(r.celsius), numberText(r.humidityPercent));
}

std::optional<EnvironmentReading> parseEnvironment(const QString &typed, QString *error)
{
    const auto refuse = [error](const QString &message) -> std::optional<EnvironmentReading> {
        if (error)
            *error = message;
        return std::nullopt;
    };
    static const QRegularExpression form(
        QStringLiteral("^\\s*([+-]?\\d+(?:[.,]\\d+)?)\\s*(?:\u00B0\\s*)?C\\s*[,;/]?\\s*(\\d+(?:[.,]\\d+)?)\\s*%\\s*(?:RH)?\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = form.match(typed);
    if (!m.hasMatch())
        return refuse(QStringLiteral("\"%1\" is not a temperature and a humidity; type them as e.g. 23.1C,45%").arg(typed.trimmed()));
    const auto number = [](QString text) { return text.replace(QLatin1Char(','), QLatin1Char('.')).toDouble(); };
    EnvironmentReading r{number(m.captured(1)), number(m.captured(2))};
    if (r.celsius < -40.0 || r.celsius > 80.0)
        return refuse(QStringLiteral("%1 \u00B0C is no room temperature").arg(numberText(r.celsius)));
    if (r.humidityPercent > 100.0)
        return refuse(QStringLiteral("%1 % is no relative humidity").arg(numberText(r.humidityPercent)));
    return r;
}

QString limitsText(const EnvironmentLimits &l, Language language)
{
    return pick(language, QStringLiteral("%1 ... %2 \u00B0C, below %3 %RH"), QStringLiteral("%1 ... %2 \u00B0C, %3 %RH alatt"))
        .arg(numberText(l.minimumCelsius), numberText(l.maximumCelsius), numberText(l.humidityBelowPercent));
}

EnvironmentCheck checkEnvironment(EnvironmentMoment moment, const std::optional<EnvironmentReading> &reading,
                                  const EnvironmentLimits &limits)
{
    EnvironmentCheck c;
    c.moment = moment;
    c.reading = reading;
    c.limits = limits;
    if (reading) {
        c.temperatureOutside = !(reading->celsius >= limits.minimumCelsius && reading->celsius <= limits.maximumCelsius);
        c.humidityOutside = !(reading->humidityPercent < limits.humidityBelowPercent);
    }
    return c;
}

QString EnvironmentCheck::text(Language language) const
{
    const QString when = moment == EnvironmentMoment::Start
        ? pick(language, QStringLiteral("Ambient at the start"), QStringLiteral("Környezet a kezdéskor"))
        : pick(language, QStringLiteral("Ambient at the end"), QStringLiteral("Környezet a befejezéskor"));
    const QString outcome = limits.refuse ? pick(language, QStringLiteral("refused"), QStringLiteral("elutasítva"))
                                          : pick(language, QStringLiteral("flagged on the certificate"),
                                                 QStringLiteral("a bizonyítványon megjelölve"));
    if (!reading)
        return pick(language, QStringLiteral("%1: not recorded: %2."), QStringLiteral("%1: nincs rögzítve: %2."))
            .arg(when, outcome);
    if (withinLimits())
        return pick(language, QStringLiteral("%1: %2 (limits %3)."), QStringLiteral("%1: %2 (határok: %3)."))
            .arg(when, environmentText(*reading), limitsText(limits, language));
    QStringList what;
    if (temperatureOutside)
        what << pick(language, QStringLiteral("the temperature lies outside %1 ... %2 \u00B0C"),
                     QStringLiteral("a hőmérséklet kívül esik a %1 ... %2 \u00B0C tartományon"))
                    .arg(numberText(limits.minimumCelsius), numberText(limits.maximumCelsius));
    if (humidityOutside)
        what << pick(language, QStringLiteral("the relative humidity is not below %1 %RH"),
                     QStringLiteral("a relatív páratartalom nem kisebb %1 %RH-nál"))
                    .arg(numberText(limits.humidityBelowPercent));
    return QStringLiteral("%1: %2: %3: %4.")
        .arg(when, environmentText(*reading), what.join(pick(language, QStringLiteral(" and "), QStringLiteral(" és "))), outcome);
}

QJsonObject EnvironmentCheck::toJson() const
{
    QJsonObject o{
        {QStringLiteral("moment"), moment == EnvironmentMoment::Start ? QStringLiteral("start") : QStringLiteral("end")},
        {QStringLiteral("limits"),
         QJsonObject{{QStringLiteral("minimumCelsius"), limits.minimumCelsius},
                     {QStringLiteral("maximumCelsius"), limits.maximumCelsius},
                     {QStringLiteral("humidityBelowPercent"), limits.humidityBelowPercent},
                     {QStringLiteral("outside"), limits.refuse ? QStringLiteral("refused") : QStringLiteral("flagged")}}},
        {QStringLiteral("withinLimits"), withinLimits()},
        {QStringLiteral("refused"), refused()},
        {QStringLiteral("flagged"), flagged()},
        {QStringLiteral("text"), text(Language::English)},
    };
    if (reading) {
        o.insert(QStringLiteral("celsius"), reading->celsius);
        o.insert(QStringLiteral("humidityPercent"), reading->humidityPercent);
    }
    return o;
}

} // namespace metrology
