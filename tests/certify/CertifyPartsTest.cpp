// The parts of issuing that need no history: a number's text and the INI settings it comes from,
// and a certificate's results as the history's calibration rows.

#include "CertificateNumber.h"
#include "CertificateRows.h"
#include "CertifyFixture.h"

#include <gtest/gtest.h>

using namespace certify;

namespace {

TEST(CertificateNumber, TextAndItsPartsRoundTrip)
{
    struct Case {
        QString prefix;
        int year;
        qint64 sequence;
        int digits;
        const char *text;
    };
    const QList<Case> cases = {
        {QStringLiteral("KL"), 2026, 17, 5, "KL-2026-00017"},
        {QStringLiteral("KL-B3"), 2026, 1, 5, "KL-B3-2026-00001"},
        {QStringLiteral("CAL.HU"), 2027, 123, 3, "CAL.HU-2027-123"},
        {QStringLiteral("KL"), 2026, 1234567, 5, "KL-2026-1234567"},   // beyond the digits: whole, never cut
        {QString(), 2026, 42, 4, "2026-0042"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(numberText(c.prefix, c.year, c.sequence, c.digits), QLatin1String(c.text));
        const std::optional<NumberParts> p = parseNumber(QLatin1String(c.text));
        ASSERT_TRUE(p);
        EXPECT_EQ(p->prefix, c.prefix);
        EXPECT_EQ(p->year, c.year);
        EXPECT_EQ(p->sequence, c.sequence);
    }
    for (const char *bad : {"", "KL", "KL-2026", "KL-26-00017", "KL-2026-", "KL-2026-0", "KL-2026-17a", "-2026-00017",
                            "KL-2026-1234567890123456"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseNumber(QLatin1String(bad)));
    }
}

TEST(CertificateNumber, SettingsComeFromTheirOwnSection)
{
    struct Case {
        const char *what;
        const char *ini;
        const char *laboratory, *prefix;
        int digits;
        const char *warning;
    };
    const QList<Case> cases = {
        {"none", "", "", "CAL", 5, nullptr},
        {"a bench's prefix", "[Laboratory]\nName=Kalibráló Labor Kft.\n[certificates]\nprefix = KL-B3\nDigits=6\n",
         "Kalibráló Labor Kft.", "KL-B3", 6, nullptr},
        {"a prefix a file name cannot hold", "[Certificates]\nPrefix=KL/B3\n", "", "CAL", 5, "letters, digits"},
        {"a prefix ending in a dash", "[Certificates]\nPrefix=KL-\n", "", "CAL", 5, "start or end with '-'"},
        {"too many digits", "[Certificates]\nDigits=12\n", "", "CAL", 5, "not 3 to 9"},
        {"the records' keys are not the certificates'", "[Laboratory]\nPrefix=XX\n", "", "CAL", 5, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const NumberSettings s = NumberSettings::fromIniText(QString::fromUtf8(c.ini));
        EXPECT_EQ(s.laboratory, QString::fromUtf8(c.laboratory));
        EXPECT_EQ(s.prefix, QLatin1String(c.prefix));
        EXPECT_EQ(s.digits, c.digits);
        if (c.warning) {
            ASSERT_EQ(s.warnings.size(), 1);
            EXPECT_TRUE(s.warnings.first().contains(QLatin1String(c.warning))) << s.warnings.first().toStdString();
        } else {
            EXPECT_TRUE(s.warnings.isEmpty());
        }
    }
}

// The realistic certificate's results as the two calibration rows: every point of each part, the
// errors in % of span, the verdicts a row's pass marks give.
TEST(CertificateRows, ResultsBecomeTheCalibrationRowsTables)
{
    const certificate::Certificate c = certifytest::runCertificate(QStringLiteral("VQ-1"));
    const QList<history::Entry> rows = calibrationRows(c);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].kind, history::Kind::InputCalibration);
    EXPECT_EQ(rows[1].kind, history::Kind::OutputCalibration);
    EXPECT_EQ(rows[0].time, c.inputStoredAt.toUTC());
    EXPECT_EQ(rows[1].time, c.outputStoredAt.toUTC());
    for (const Part part : {Part::Input, Part::Output}) {
        SCOPED_TRACE(part == Part::Input ? "input" : "output");
        const history::Entry &e = rows[part == Part::Input ? 0 : 1];
        int points = 0, measured = 0, outside = 0;
        for (const certificate::ResultTable &t : c.asFound.tables)
            if (partOf(t.kind) == part)
                for (const certificate::ResultGroup &g : t.groups)
                    for (const certificate::ResultRow &r : g.rows) {
                        ++points;
                        measured += r.measured();
                        outside += r.outOfTolerance();
                        // The row named by its range and point, its error in % of span.
                        const QString name = g.name + QLatin1Char(' ') + r.point;
                        const auto it = std::find_if(e.calibration.asFound.rows.cbegin(), e.calibration.asFound.rows.cend(),
                                                     [&](const history::CheckRow &x) { return x.point == name; });
                        ASSERT_NE(it, e.calibration.asFound.rows.cend()) << name.toStdString();
                        if (!r.measured()) {
                            EXPECT_FALSE(it->reading || it->pass) << "a point left out has no reading: " << name.toStdString();
                            continue;
                        }
                        EXPECT_EQ(*it->pass, !r.outOfTolerance());
                        ASSERT_TRUE(it->errorPercent);
                        if (r.error.unit == certificate::FigureUnit::PercentOfSpan) {
                            EXPECT_DOUBLE_EQ(*it->errorPercent, r.error.value);
                        }
                    }
        EXPECT_EQ(e.calibration.asFound.rows.size(), points);
        EXPECT_GT(measured, 0);
        if (part == Part::Input) {
            EXPECT_GT(outside, 0) << "the fixture's unit drifted beyond its tolerance on the input";
        }
        EXPECT_EQ(e.calibration.asFound.verdict, outside > 0 ? history::Verdict::Fail : history::Verdict::Pass);
        EXPECT_EQ(e.calibration.asLeft.verdict, history::Verdict::Pass);
        EXPECT_EQ(e.verdict(), history::Verdict::Pass);
        EXPECT_EQ(e.calibration.certificate, c.number);
    }
    EXPECT_EQ(rows[0].calibration.captures.size(), 14);
    EXPECT_EQ(rows[0].calibration.captures[1].value, c.storedInput->high[0]);
    EXPECT_EQ(rows[1].calibration.pwm.size(), 4);
    EXPECT_EQ(rows[0].unit, (history::Unit{QStringLiteral("VQ-1"), QStringLiteral("VQ3580 V"), 20161111, 255}));
}

// Calibrated without adjustment: left as found, the one table for both; no stored values.
TEST(CertificateRows, ACalibrationWithoutAdjustmentWasLeftAsFound)
{
    certificate::Certificate c = certifytest::passingCertificate(QStringLiteral("VQ-2"));
    c.service = certificate::Service::CalibrationOnly;
    c.adjusted = false;
    c.asLeft = {};
    c.storedInput.reset();
    c.storedOutput.reset();
    const QList<history::Entry> rows = calibrationRows(c);
    ASSERT_EQ(rows.size(), 2);
    for (const history::Entry &e : rows) {
        EXPECT_EQ(e.calibration.asLeft, e.calibration.asFound);
        EXPECT_EQ(e.calibration.asFound.verdict, history::Verdict::Pass);
        EXPECT_TRUE(e.calibration.captures.isEmpty() && e.calibration.pwm.isEmpty());
        EXPECT_EQ(e.time, c.finished.toUTC());
    }
    // Only the output checked: one row.
    c.asFound.tables.removeIf([](const certificate::ResultTable &t) { return partOf(t.kind) == Part::Input; });
    EXPECT_EQ(calibrationRows(c).size(), 1);
    // Two rows of the same calibration are the same whatever their uuids; a stored value differs.
    const QList<history::Entry> again = calibrationRows(c);
    EXPECT_TRUE(sameCalibration(again.first(), calibrationRows(c).first()));
    c.storedOutput = calibration::OutputCalibrationValues{1, 2, 3, 4};
    EXPECT_FALSE(sameCalibration(again.first(), calibrationRows(c).first()));
}

TEST(CertificateRows, FirmwareAsTheHistoryKeepsIt)
{
    EXPECT_EQ(firmwareNumber(QStringLiteral("V2016-11-11")), 20161111u);
    EXPECT_EQ(firmwareNumber(QStringLiteral("2012-05-02")), 20120502u);
    EXPECT_EQ(firmwareNumber(QStringLiteral("V2016-13-11")), 0u);
    EXPECT_EQ(firmwareNumber(QString()), 0u);
}

} // namespace
