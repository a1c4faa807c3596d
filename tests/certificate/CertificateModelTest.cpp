// The certificate's content as a run fills it (the builder on the metrology library's plan and
// rows), its approval by a second person, its deviations, its files and the program that draws
// its PDF from the JSON.

#include "CertificateFiles.h"
#include "CertificateFixture.h"
#include "CertificateJson.h"
#include "CertificatePdf.h"
#include "CertificateTexts.h"
#include "PdfText.h"
#include "TestUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace certtest;
using language::Language;

// --- figures and the builder ----------------------------------------------------------------

TEST(CertificateFigures, KeepTheDigitsOfTheirInstrument)
{
    struct Case {
        Figure figure;
        const char *text;
    };
    const QList<Case> cases{
        {figureToDigit(0.1, 1e-6, FigureUnit::Volt), "0.100000"},
        {figureToDigit(12.0, 1e-4, FigureUnit::Milliampere), "12.0000"},
        {figureToDigit(-4e-8, 1e-6, FigureUnit::Volt), "0.000000"}, // no "-0"
        {figureToDigit(5.0, 0.5, FigureUnit::Volt), "5.0"}, // a half step needs its decimal
        {figureToDigit(5.0, 1.0, FigureUnit::Volt), "5"},
        {converterReading(0, 0.0994983), "0.099498"},
        {converterReading(3, 10.0), "10.00000"},
        {converterReading(5, 125.02049), "125.020"},
        {converterReading(6, 20.005), "20.0050"},
        {converterTemperature(32.0), "32.0"},
        {converterTemperature(-200.0), ""}, // the converter has no reading of its sensor
        {statedFigure(std::nan(""), 3, FigureUnit::Volt), ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.figure.text.toStdString(), c.text);
    EXPECT_EQ(converterReading(6, 20.005).withUnit(), QStringLiteral("20.0050 mA"));
    EXPECT_EQ(converterTemperature(31.25).withUnit(), QStringLiteral("31.3 \u00B0C"));
    EXPECT_EQ(converterTemperature(-200.0).withUnit(), QString());
}

// Ambient conditions keep the digits the technician typed.
TEST(CertificateFigures, AmbientAsTyped)
{
    struct Case {
        const char *typed;
        const char *temperature, *humidity; // null: refused
    };
    const QList<Case> cases{
        {"23.0C,45%", "23.0", "45"},
        {"23,10 \u00B0C; 45.5 %RH", "23.10", "45.5"},
        {"+23.0C 45%", "23.0", "45"},
        {"23.0", nullptr, nullptr},
        {"95C,45%", nullptr, nullptr},
    };
    for (const Case &k : cases) {
        QString error;
        const std::optional<AmbientReading> a = ambientFromTyped(QString::fromUtf8(k.typed), &error);
        if (!k.temperature) {
            EXPECT_FALSE(a) << k.typed;
            EXPECT_FALSE(error.isEmpty()) << k.typed;
            continue;
        }
        ASSERT_TRUE(a) << k.typed << ": " << error.toStdString();
        EXPECT_EQ(a->temperature.withUnit().toStdString(), std::string(k.temperature) + " \u00B0C");
        EXPECT_EQ(a->humidity.withUnit().toStdString(), std::string(k.humidity) + " %RH");
        EXPECT_DOUBLE_EQ(a->temperature.value, QString::fromLatin1(k.temperature).toDouble());
    }
}

TEST(CertificateBuild, NamesRangesInTheUnitOfTheirValues)
{
    const QStringList names{QStringLiteral("-0.2 V ... +0.2 V"), QStringLiteral("-0.5 V ... +0.5 V"), QStringLiteral("-2.5 V ... +2.5 V"),
                            QStringLiteral("-10 V ... +10 V"),   QStringLiteral("-50 V ... +50 V"),   QStringLiteral("-125 V ... +125 V"),
                            QStringLiteral("-25 mA ... +25 mA")};
    for (int range = 0; range < 7; ++range)
        EXPECT_EQ(inputRangeName(range), names[range]);
    EXPECT_EQ(inputRangeName(7), QString());
}

// A whole plan filed as a run files it: tables in the plan's order, groups per range and scale,
// points left out in their place with their reason.
TEST(CertificateBuild, FilesAPlanIntoTablesAndGroups)
{
    const Certificate c = realisticCertificate().cert;
    const PhaseResults &found = c.asFound;
    ASSERT_EQ(found.tables.size(), 5);
    EXPECT_EQ(found.tables[0].kind, TableKind::InputVoltage);
    EXPECT_EQ(found.tables[1].kind, TableKind::InputCurrent);
    EXPECT_EQ(found.tables[2].kind, TableKind::ConfiguredOutput);
    EXPECT_EQ(found.tables[3].kind, TableKind::OtherOutput);
    EXPECT_EQ(found.tables[4].kind, TableKind::EndToEnd);

    const ResultTable &voltage = found.tables[0];
    ASSERT_EQ(voltage.groups.size(), 6);
    const QStringList spans{QStringLiteral("0.2 V"), QStringLiteral("0.5 V"), QStringLiteral("2.5 V"),
                            QStringLiteral("10 V"),  QStringLiteral("50 V"),  QStringLiteral("125 V")};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(voltage.groups[k].name, inputRangeName(k));
        EXPECT_EQ(voltage.groups[k].span.withUnit(), spans[k]);
        ASSERT_EQ(voltage.groups[k].rows.size(), 7);
        QStringList points;
        for (const ResultRow &r : voltage.groups[k].rows)
            points << r.point;
        EXPECT_EQ(points, (QStringList{QStringLiteral("-100 %"), QStringLiteral("-50 %"), QStringLiteral("0 %"), QStringLiteral("+10 %"),
                                       QStringLiteral("+50 %"), QStringLiteral("+90 %"), QStringLiteral("+100 %")}));
        for (const ResultRow &r : voltage.groups[k].rows)
            if (r.measured()) {
                // The reference of an input row is the level the calibrator applied, as it applied it.
                EXPECT_EQ(r.reference, r.applied);
                EXPECT_EQ(r.reading.unit, FigureUnit::Volt);
                EXPECT_EQ(r.error.unit, FigureUnit::PercentOfSpan);
            }
    }
    // Above 30 V nothing is applied without high voltage allowed: left out, in place, with the limit.
    const ResultRow &high = voltage.groups[4].rows[6]; // +50 V
    EXPECT_FALSE(high.measured());
    EXPECT_EQ(high.omission, metrology::Omission::HighVoltageNotAllowed);
    EXPECT_EQ(high.omissionLimit.withUnit(), QStringLiteral("30 V"));
    EXPECT_EQ(high.applied.withUnit(), QStringLiteral("50 V"));
    EXPECT_EQ(omissionText(high, CertificateTexts::english()), QStringLiteral("not measured: above 30 V, high voltage not allowed"));

    const ResultTable &current = found.tables[1];
    ASSERT_EQ(current.groups.size(), 1);
    EXPECT_EQ(current.groups[0].name, QStringLiteral("-25 mA ... +25 mA"));
    EXPECT_EQ(current.groups[0].span.withUnit(), QStringLiteral("20 mA"));
    EXPECT_EQ(current.groups[0].rows[2].point, QStringLiteral("4 mA"));
    EXPECT_EQ(current.groups[0].rows[2].applied.withUnit(), QStringLiteral("4.00000 mA"));

    EXPECT_EQ(found.tables[2].groups[0].name, QStringLiteral("0 ... 10 V"));
    EXPECT_EQ(found.tables[2].groups[0].quantity, metrology::Quantity::Voltage);
    // As found the other output cannot be read: its points say so; as left they are read.
    for (const ResultRow &r : found.tables[3].groups[0].rows)
        EXPECT_EQ(r.omission, metrology::Omission::OtherOutputNotKnown);
    EXPECT_EQ(c.asLeft.tables[3].measuredRows(), 3);
    EXPECT_EQ(found.tables[4].groups[0].name, QStringLiteral("4 ... 20 mA -> 0 ... 10 V"));
    EXPECT_EQ(found.tables[4].groups[0].rows[1].point, QStringLiteral("25 %"));
    EXPECT_EQ(found.tables[4].groups[0].rows[1].applied.withUnit(), QStringLiteral("8.00000 mA"));
    EXPECT_EQ(groupTitle(TableKind::EndToEnd, found.tables[4].groups[0], CertificateTexts::english()),
              QStringLiteral("Input 4 ... 20 mA to output 0 ... 10 V (span of the output 10 V)"));
}

// --- approval and what an issued certificate needs ------------------------------------------

TEST(CertificateApproval, NeedsASecondPersonAndAWholeCertificate)
{
    struct Case {
        const char *what;
        std::function<void(Certificate &)> change;
        QString by;
        QDateTime at;
        const char *error; // part of the message; null: approved
    };
    const QDateTime later = at(18, 15, 10, 0);
    const QList<Case> cases{
        {"a second person", [](Certificate &) {}, QStringLiteral("Nagy Éva"), later, nullptr},
        {"the technician again", [](Certificate &) {}, QStringLiteral("Kovács Péter"), later, "second person"},
        {"the technician with other case and blanks", [](Certificate &) {}, QStringLiteral("  kovács   PÉTER "), later, "second person"},
        {"nobody", [](Certificate &) {}, QStringLiteral("  "), later, "Name who approves"},
        {"before the calibration ended", [](Certificate &) {}, QStringLiteral("Nagy Éva"), at(18, 10, 0, 0), "before the calibration ended"},
        {"without a time", [](Certificate &) {}, QStringLiteral("Nagy Éva"), QDateTime(), "its time"},
        {"without the customer's address", [](Certificate &c) { c.customer.address.clear(); }, QStringLiteral("Nagy Éva"), later,
         "the customer's name and address"},
        {"without the ambient at the end", [](Certificate &c) { c.ambientEnd.reset(); }, QStringLiteral("Nagy Éva"), later,
         "the ambient conditions"},
        {"adjusted without results as left", [](Certificate &c) { c.asLeft = {}; }, QStringLiteral("Nagy Éva"), later,
         "the results as left"},
        {"with a customer tolerance not given",
         [](Certificate &c) { c.toleranceSource = metrology::ToleranceSource::Customer; }, QStringLiteral("Nagy Éva"), later,
         "the customer's tolerance"},
        {"with a refused reference",
         [](Certificate &c) { c.references[0].findings = {metrology::ReferenceFinding::IdentityMismatch, metrology::ReferenceFinding::CalibrationValid}; },
         QStringLiteral("Nagy Éva"), later, "a usable calibrator"},
    };
    for (const Case &k : cases) {
        Certificate c = realisticCertificate().cert;
        k.change(c);
        const Certificate before = c;
        QString error;
        const bool ok = approve(c, k.by, k.at, &error);
        if (!k.error) {
            ASSERT_TRUE(ok) << k.what << ": " << error.toStdString();
            EXPECT_FALSE(c.draft());
            EXPECT_EQ(c.approval->by, QStringLiteral("Nagy Éva"));
            EXPECT_EQ(c.issued, QDate(2026, 12, 18));
            EXPECT_FALSE(approve(c, QStringLiteral("Szabó Anna"), later, &error)) << "approved twice";
            continue;
        }
        EXPECT_FALSE(ok) << k.what;
        EXPECT_TRUE(error.contains(QString::fromUtf8(k.error))) << k.what << ": " << error.toStdString();
        EXPECT_TRUE(c == before) << k.what << ": a refused approval changes nothing";
    }
    // In Hungarian the refusal speaks Hungarian.
    Certificate hu = realisticCertificate(Language::Magyar).cert;
    QString error;
    EXPECT_FALSE(approve(hu, QStringLiteral("Kovács Péter"), later, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("második személy"))) << error.toStdString();
}

TEST(CertificateDeviations, StateWhatLeftTheMethod)
{
    Certificate c = realisticCertificate().cert;
    c.ambientEnd = AmbientReading{statedFigure(29.5, 1, FigureUnit::Celsius), statedFigure(46, 0, FigureUnit::PercentRh)};
    c.remarks << QStringLiteral("The unit's label was replaced.") << QStringLiteral("   ");
    const QStringList list = deviations(c);
    ASSERT_EQ(list.size(), 4) << list.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(list[0].startsWith(QStringLiteral("Deviation: the meter (VQ-SIM Simulated Meter SM-6500, serial M-123456) was used "
                                                  "past its calibration due date 2026-12-10. Reason: recalibration delayed")));
    EXPECT_EQ(list[1], QStringLiteral("Deviation: the ambient conditions at the end: 29.5 \u00B0C, 46 %RH lay outside the "
                                      "laboratory's limits (18 ... 28 \u00B0C, below 70 %RH)."));
    int omitted = 0;
    for (const PhaseResults *phase : {&c.asFound, &c.asLeft})
        for (const ResultTable &t : phase->tables)
            for (const ResultGroup &g : t.groups)
                for (const ResultRow &r : g.rows)
                    omitted += !r.measured();
    EXPECT_EQ(list[2], CertificateTexts::english().deviationOmitted.arg(omitted));
    EXPECT_EQ(list[3], QStringLiteral("The unit's label was replaced."));
}

// --- files ----------------------------------------------------------------------------------

TEST(CertificateFiles, DraftsAreRewrittenAnIssuedCertificateNever)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Certificate c = realisticCertificate().cert;

    CertificateFiles draft = writeCertificateFiles(dir.path(), c, certificatepdf::pdfWriter());
    ASSERT_TRUE(draft.complete()) << draft.problem.toStdString();
    EXPECT_EQ(QFileInfo(draft.pdfPath).fileName(), QStringLiteral("CAL-2026-0042_DRAFT.pdf"));
    EXPECT_EQ(QFileInfo(draft.csvPath).fileName(), QStringLiteral("CAL-2026-0042_DRAFT.csv"));
    EXPECT_EQ(QFileInfo(draft.jsonPath).fileName(), QStringLiteral("CAL-2026-0042_DRAFT.json"));
    // A draft changes until it is approved: the next writing replaces it.
    c.remarks << QStringLiteral("Reviewed: terminal 7 cleaned.");
    draft = writeCertificateFiles(dir.path(), c, certificatepdf::pdfWriter());
    ASSERT_TRUE(draft.complete()) << draft.problem.toStdString();
    EXPECT_TRUE(testutil::readAll(draft.csvPath).contains("terminal 7 cleaned"));

    ASSERT_TRUE(approve(c, QStringLiteral("Nagy Éva"), at(18, 15, 10, 0)));
    const CertificateFiles issued = writeCertificateFiles(dir.path(), c, certificatepdf::pdfWriter());
    ASSERT_TRUE(issued.complete()) << issued.problem.toStdString();
    EXPECT_EQ(QFileInfo(issued.pdfPath).fileName(), QStringLiteral("CAL-2026-0042.pdf"));
    const QByteArray json = testutil::readAll(issued.jsonPath);
    EXPECT_TRUE(fromJsonText(json).value() == c);
    EXPECT_TRUE(testutil::pdfFileText(issued.pdfPath).contains(QStringLiteral("Nagy Éva")));

    // Issued once: the same number again is refused and the files stay as they were.
    Certificate again = c;
    again.remarks << QStringLiteral("changed after the issue");
    const CertificateFiles refused = writeCertificateFiles(dir.path(), again, certificatepdf::pdfWriter());
    EXPECT_FALSE(refused.written());
    EXPECT_TRUE(refused.problem.contains(QStringLiteral("already issued"))) << refused.problem.toStdString();
    EXPECT_EQ(testutil::readAll(issued.jsonPath), json);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 6);
}

TEST(CertificateFiles, NamesAfterTheNumberAndSaysWhatIsMissing)
{
    Certificate c = realisticCertificate().cert;
    c.number = QStringLiteral("KL 2026/0042");
    EXPECT_EQ(fileBaseName(c), QStringLiteral("KL-2026-0042_DRAFT"));
    c.number = QStringLiteral("..");
    EXPECT_EQ(fileBaseName(c), QStringLiteral("unnumbered_DRAFT"));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A PDF that cannot be drawn leaves the JSON and the CSV, and says why.
    c.number = QStringLiteral("CAL-2026-0043");
    const CertificateFiles noPdf = writeCertificateFiles(dir.path(), c, [](const Certificate &, const QString &, const QString &) {
        return safefile::Status::failure(QStringLiteral("vq3580-certificate is not installed"));
    });
    EXPECT_TRUE(noPdf.written());
    EXPECT_FALSE(noPdf.complete());
    EXPECT_TRUE(QFileInfo::exists(noPdf.csvPath));
    EXPECT_EQ(noPdf.problem, QStringLiteral("vq3580-certificate is not installed"));

    // A certificate marked approved that lacks what an issued one needs (a JSON edited by hand)
    // is not written at all.
    QJsonObject o = toJson(c);
    o[QStringLiteral("approval")] = QJsonObject{{QStringLiteral("by"), QStringLiteral("Nagy Éva")},
                                                {QStringLiteral("at"), QStringLiteral("2026-12-18T15:10:00+01:00")}};
    o[QStringLiteral("customer")] = QJsonObject{{QStringLiteral("name"), QString()}, {QStringLiteral("address"), QString()}};
    const std::optional<Certificate> edited = fromJson(o);
    ASSERT_TRUE(edited);
    const CertificateFiles refused = writeCertificateFiles(dir.path(), *edited, certificatepdf::pdfWriter());
    EXPECT_FALSE(refused.written());
    EXPECT_TRUE(refused.problem.contains(QStringLiteral("customer"))) << refused.problem.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("CAL-2026-0043.json"))));

    const CertificateFiles nowhere = writeCertificateFiles(dir.filePath(QStringLiteral("gone")), c, certificatepdf::pdfWriter());
    EXPECT_FALSE(nowhere.written());
    EXPECT_TRUE(nowhere.problem.contains(QStringLiteral("is not there")));
}

// --- the program ----------------------------------------------------------------------------

namespace {

int runProgram(const QStringList &args, QString *err = nullptr)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VQ3580_CERTIFICATE_PROGRAM), args);
    EXPECT_TRUE(p.waitForFinished(60000));
    if (err)
        *err = QString::fromUtf8(p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

} // namespace

TEST(CertificateProgram, DrawsThePdfFromTheJson)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Certificate c = realisticCertificate(Language::Magyar).cert;
    const QString json = dir.filePath(QStringLiteral("c.json"));
    ASSERT_TRUE(testutil::writeAll(json, jsonText(c)));
    const QString pdf = dir.filePath(QStringLiteral("c.pdf"));
    ASSERT_EQ(runProgram({json, pdf}), 0);
    const QString text = testutil::pdfFileText(pdf);
    EXPECT_TRUE(text.contains(QStringLiteral("Bizonyítvány száma: CAL-2026-0042 \u2013 1. oldal /")));
    EXPECT_TRUE(text.contains(QStringLiteral("PISZKOZAT: nincs jóváhagyva")));
    // A draft's PDF is drawn again over the one before.
    EXPECT_EQ(runProgram({json, pdf}), 0);

    // An issued certificate's PDF never replaces a file.
    ASSERT_TRUE(approve(c, QStringLiteral("Nagy Éva"), at(18, 15, 10, 0)));
    ASSERT_TRUE(testutil::writeAll(json, jsonText(c)));
    QString err;
    EXPECT_EQ(runProgram({json, pdf}, &err), 1);
    EXPECT_FALSE(err.isEmpty());
    const QString issued = dir.filePath(QStringLiteral("issued.pdf"));
    EXPECT_EQ(runProgram({json, issued}), 0);
    EXPECT_FALSE(testutil::pdfFileText(issued).contains(QStringLiteral("PISZKOZAT")));

    // What is not a certificate, and bad usage.
    const QString record = dir.filePath(QStringLiteral("record.json"));
    ASSERT_TRUE(testutil::writeAll(record, "{\"kind\": \"input\"}"));
    EXPECT_EQ(runProgram({record, dir.filePath(QStringLiteral("x.pdf"))}, &err), 2);
    EXPECT_TRUE(err.contains(QStringLiteral("is not a calibration certificate"))) << err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("x.pdf"))));
    EXPECT_EQ(runProgram({json}), 2);
    EXPECT_EQ(runProgram({dir.filePath(QStringLiteral("missing.json")), pdf}), 2);
}
