// Calibration records as plain code: the verification arithmetic, the CSV, the PDF's text, the
// file names and the writing of a record's two files.

#include "AutoCalRecord.h"
#include "CalibrationRecord.h"
#include "FileFaults.h"
#include "HistoryDocument.h"
#include "HistoryJson.h"
#include "PdfText.h"
#include "RecordHistory.h"
#include "RecordPdf.h"
#include "RecordSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace calrecord;
using testutil::pdfText;

namespace {

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

QStringList entries(const QString &dir) { return QDir(dir).entryList(QDir::Files | QDir::System | QDir::Hidden); }

Record inputRecord()
{
    Record r;
    r.kind = Kind::Input;
    r.instrument = {QStringLiteral("VQ3580 V"), 20161111, 255, 74045, QDate(2016, 11, 21), QString()};
    r.stored = QDateTime(QDate(2016, 11, 21), QTime(14, 5, 33));
    r.technician = QStringLiteral("Kovács Péter");
    r.equipment = QStringLiteral("Calibrator CX-2, s/n 1234");
    for (int k = 0; k < 7; ++k) {
        r.captures.low[size_t(k)] = -1000 - k;
        r.captures.high[size_t(k)] = 5000000 + k;
    }
    r.inputChecks = inputCheckRows();
    r.inputChecks[0].reading = double(0.19998f);
    r.inputChecks[6].reading = double(20.01f);
    return r;
}

Record outputRecord()
{
    Record r;
    r.kind = Kind::Output;
    r.instrument = {QStringLiteral("VQ3580 V"), 20161111, 255, 61, QDate(), QString()};
    r.stored = QDateTime(QDate(2016, 11, 21), QTime(9, 0, 1));
    r.technician = QStringLiteral("=HYPERLINK(\"x\")");
    r.equipment = QStringLiteral("Meter \"DMM-7\"");
    r.pwm = {11916, 59578, 12483, 62414};
    r.outputScale = {false, 4.0, 20.0};
    r.outputChecks = outputCheckRows(r.outputScale);
    r.outputChecks[0].meter = 4.004;
    r.outputChecks[2].meter = 20.02;
    r.outputChecks[2].meterText = QStringLiteral("20.020");
    r.outputChecks[4].meter = 6.0;
    r.outputChecks[4].meterText = QStringLiteral("6.0000");
    return r;
}

} // namespace

TEST(RecordVerification, ErrorInPercentOfSpanAndTheVerdictOnThePrintedFigure)
{
    struct Case {
        const char *what;
        int range;
        double reference, reading, tolerance;
        const char *error; // nullptr: no verdict
        bool pass;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"exact", 0, 0.2, 0.2, 0.1, "0.0000", true},
        {"on the tolerance, above", 0, 0.2, 0.2002, 0.1, "0.1000", true},
        {"on the tolerance, below", 2, 2.5, 2.4975, 0.1, "-0.1000", true},
        {"just beyond", 0, 0.2, 0.20021, 0.1, "0.1050", false},
        {"current range: span 20 mA, not 25", 6, 20.0, 20.015, 0.1, "0.0750", true},
        {"125 V range", 5, 125.0, 124.8, 0.1, "-0.1600", false},
        {"a wider tolerance", 5, 125.0, 124.8, 0.2, "-0.1600", true},
        {"a reference typed off the nominal value", 3, 9.9995, 10.0, 0.1, "0.0050", true},
        {"a reading that is no number", 1, 0.5, nan, 0.1, nullptr, false},
        {"a range outside the table", 7, 1.0, 1.0, 0.1, nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<Verdict> v = verdict(InputCheck{c.range, c.reference, c.reading, {}}, c.tolerance);
        ASSERT_EQ(v.has_value(), c.error != nullptr);
        if (!v)
            continue;
        EXPECT_EQ(errorText(v->errorPercent), QString::fromLatin1(c.error));
        EXPECT_EQ(v->pass, c.pass);
    }
    EXPECT_FALSE(verdict(InputCheck{0, 0.2, std::nullopt, {}}, 0.1)) << "a range not checked has no verdict";

    // The instrument's reading is judged as printed (a millionth of the span): 0.20002049 V on
    // the 0.2 V range prints 0.200020 and is 0.0100 % off, not 0.0102 %.
    EXPECT_EQ(errorText(verdict(InputCheck{0, 0.2, 0.20002049, {}}, 0.1)->errorPercent), QStringLiteral("0.0100"));
    EXPECT_EQ(errorText(verdict(InputCheck{5, 125.0, 125.12549, {}}, 0.1)->errorPercent), QStringLiteral("0.1000"));
    EXPECT_TRUE(verdict(InputCheck{5, 125.0, 125.12549, {}}, 0.1)->pass) << "125.125 V as printed is on the tolerance";

    // The output: error against the span of the scale the row ran on, a blank meter reading no
    // verdict.
    const OutputScale mA{false, 4.0, 20.0};
    EXPECT_DOUBLE_EQ(outputExpected(mA, 50), 12.0);
    EXPECT_EQ(errorText(verdict(OutputCheck{mA, 50, 12.016, {}}, 0.1)->errorPercent), QStringLiteral("0.1000"));
    EXPECT_TRUE(verdict(OutputCheck{mA, 50, 12.016, {}}, 0.1)->pass);
    EXPECT_FALSE(verdict(OutputCheck{mA, 100, 20.02, {}}, 0.1)->pass);
    EXPECT_FALSE(verdict(OutputCheck{mA, 0, std::nullopt, {}}, 0.1));
    EXPECT_FALSE(verdict(OutputCheck{OutputScale{true, 5.0, 5.0}, 0, 4.0, {}}, 0.1)) << "a scale without span";
    const OutputScale reversed{true, 10.0, 0.0};
    EXPECT_EQ(errorText(verdict(OutputCheck{reversed, 100, 0.01, {}}, 0.1)->errorPercent), QStringLiteral("0.1000"));
    // The same 12.016 mA on 0 ... 22 mA is judged against 22 mA of span: 0.0727 %.
    EXPECT_EQ(errorText(verdict(OutputCheck{OutputScale{false, 0.0, 22.0}, 50, 11.016, {}}, 0.1)->errorPercent),
              QStringLiteral("0.0727"));
}

TEST(RecordVerification, BothOutputsAreCheckedAndRowsFollowTheConfiguredScaleUntilMeasured)
{
    // The configured output on its scale, then the other output on its calibration points.
    const struct {
        OutputScale configured, other;
    } cases[] = {
        {{false, 0.0, 22.0}, {true, 2.0, 10.0}},
        {{false, 4.0, 20.0}, {true, 2.0, 10.0}},
        {{true, 0.0, 10.0}, {false, 4.0, 20.0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(scaleText(c.configured).toStdString());
        EXPECT_EQ(otherOutputScale(c.configured), c.other);
        const QList<OutputCheck> rows = outputCheckRows(c.configured);
        ASSERT_EQ(rows.size(), 6);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(rows[i].scale, i < 3 ? c.configured : c.other) << i;
            EXPECT_EQ(rows[i].percent, (i % 3) * 50) << i;
            EXPECT_FALSE(rows[i].meter) << i;
        }
    }
    EXPECT_DOUBLE_EQ(outputExpected({true, 2.0, 10.0}, 50), 6.0);

    // Opened before anything was measured, the record takes each scale the instrument reports.
    Record r;
    r.kind = Kind::Output;
    followOutputScale(r, {false, 0.0, 22.0});
    EXPECT_EQ(r.outputScale, (OutputScale{false, 0.0, 22.0}));
    EXPECT_EQ(r.outputChecks, outputCheckRows({false, 0.0, 22.0}));
    followOutputScale(r, {false, 4.0, 20.0});
    EXPECT_EQ(r.outputChecks, outputCheckRows({false, 4.0, 20.0}));
    // A row measured keeps the scale it was measured on; the record still names the scale now set.
    r.outputChecks[2].meter = 20.001;
    followOutputScale(r, {true, 0.0, 10.0});
    EXPECT_EQ(r.outputScale, (OutputScale{true, 0.0, 10.0}));
    EXPECT_EQ(r.outputChecks[2].scale, (OutputScale{false, 4.0, 20.0}));
    EXPECT_EQ(errorText(verdict(r.outputChecks[2], 0.1)->errorPercent), QStringLiteral("0.0063"));
}

TEST(RecordVerification, OverallResult)
{
    Record r = inputRecord();
    r.inputChecks = inputCheckRows();
    EXPECT_EQ(overall(r), Overall::NotVerified);
    EXPECT_EQ(checkedRows(r), 0);
    r.inputChecks[3].reading = 10.001;
    EXPECT_EQ(overall(r), Overall::Pass);
    r.inputChecks[4].reading = 50.2; // 0.4 % of span
    EXPECT_EQ(overall(r), Overall::Fail);
    EXPECT_EQ(checkedRows(r), 2);
    r.tolerancePercent = 0.5;
    EXPECT_EQ(overall(r), Overall::Pass);
}

TEST(RecordHistory, TheHistoryKeepsTheRecordsRowsUnderOneNameWhicheverProgramRecordsThem)
{
    // The window and the command-line tool both go through this table: the same point must not
    // stand under two names in a unit's history.
    const Record out = outputRecord();
    const history::CheckTable t = historyTable(out);
    ASSERT_EQ(t.rows.size(), 6);
    EXPECT_EQ(t.rows[1].point, QStringLiteral("4 ... 20 mA 50 %"));
    EXPECT_EQ(t.rows[4].point, QStringLiteral("2 ... 10 V 50 %"));
    EXPECT_EQ(t.rows[4].unit, QStringLiteral("V"));
    EXPECT_DOUBLE_EQ(*t.rows[4].reference, 6.0);
    EXPECT_EQ(t.rows[0].pass, std::optional<bool>(true));
    EXPECT_EQ(t.rows[2].pass, std::optional<bool>(false)); // 20.02 mA: 0.125 % of span
    EXPECT_NEAR(*t.rows[2].errorPercent, 0.125, 1e-9);
    EXPECT_FALSE(t.rows[1].reading); // not measured: no error, no mark
    EXPECT_FALSE(t.rows[1].errorPercent);
    EXPECT_FALSE(t.rows[1].pass);
    EXPECT_EQ(t.verdict, history::Verdict::Fail);
    EXPECT_DOUBLE_EQ(t.tolerancePercent, out.tolerancePercent);

    Record in = inputRecord();
    EXPECT_EQ(historyTable(in).verdict, history::Verdict::Pass);
    EXPECT_EQ(historyTable(in).rows[0].point, rangeText(in.inputChecks[0].range));
    in.inputChecks = inputCheckRows();
    EXPECT_EQ(historyTable(in.inputChecks, in.tolerancePercent).verdict, history::Verdict::NotVerified);
}

TEST(RecordTexts, ReadingsAtTheInstrumentsResolutionTypedValuesAsTyped)
{
    // The instrument's readings: about a millionth of the range's span, never the float's noise.
    const struct {
        int range;
        double value;
        const char *text;
    } readings[] = {
        {0, double(0.19999935f), "0.199999"}, {1, 0.5000004, "0.500000"}, {2, double(2.4999871f), "2.49999"},
        {3, 10.0000049, "10.00000"},          {4, 49.99994, "49.9999"},   {5, 124.99951, "125.000"},
        {6, double(19.998712f), "19.9987"},   {6, -0.00004, "0.0000"},     {0, -0.0000071, "-0.000007"},
    };
    for (const auto &c : readings) {
        EXPECT_EQ(readingText(c.range, c.value), QString::fromLatin1(c.text)) << c.range << " " << c.value;
        EXPECT_EQ(roundedReading(c.range, c.value), QString::fromLatin1(c.text).toDouble());
    }
    EXPECT_EQ(readingText(0, std::numeric_limits<double>::quiet_NaN()), QString());

    // What the technician typed keeps its digits, with a point.
    const std::pair<const char *, const char *> typed[] = {
        {"11.0000", "11.0000"}, {"11,0000", "11.0000"}, {" +4.00 ", "4.00"}, {"-0.0010", "-0.0010"},
        {".5", ".5"},           {"20.", "20."},        {"1e1", ""},          {"abc", ""},
        {"", ""},               {"1.2.3", ""},
    };
    for (const auto &[in, out] : typed)
        EXPECT_EQ(typedNumberText(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
    // Its value, with a point or a comma whatever the locale; an exponent is taken too.
    const std::pair<const char *, std::optional<double>> values[] = {
        {"11,0000", 11.0}, {" +4.00 ", 4.0}, {"1e1", 10.0}, {"1.2.3", std::nullopt}, {"inf", std::nullopt}, {"", std::nullopt},
    };
    for (const auto &[in, value] : values)
        EXPECT_EQ(parseNumber(QString::fromLatin1(in)), value) << in;
    EXPECT_EQ(meterText(OutputCheck{{}, 50, 11.0, QStringLiteral("11.0000")}), QStringLiteral("11.0000"));
    EXPECT_EQ(meterText(OutputCheck{{}, 50, 11.0, QString()}), QStringLiteral("11"));
    EXPECT_EQ(meterText(OutputCheck{{}, 50, std::nullopt, QString()}), QString());
    EXPECT_EQ(referenceText(InputCheck{0, 0.2, std::nullopt, QStringLiteral("0.20000")}), QStringLiteral("0.20000"));
    EXPECT_EQ(referenceText(InputCheck{0, 0.2, std::nullopt, QString()}), QStringLiteral("0.2"));
}

TEST(RecordTexts, ValuesAsTheInstrumentSentThem)
{
    const std::pair<double, const char *> cases[] = {
        {double(0.19998f), "0.19998"}, {double(20.01f), "20.01"}, {0.2, "0.2"},       {125.0, "125"},
        {-0.0, "0"},                   {double(1e-5f), "0.00001"}, {12.016, "12.016"}, {-124.8, "-124.8"},
        {9.99951234567, "9.99951235"},
    };
    for (const auto &[value, text] : cases)
        EXPECT_EQ(valueText(value), QString::fromLatin1(text)) << value;
    EXPECT_EQ(valueText(std::numeric_limits<double>::infinity()), QString());
    // Every single-precision reading comes back exactly from its text.
    for (const float f : {0.19998f, 2.4999f, -49.99f, 19.9999f, 1.17549435e-38f})
        EXPECT_EQ(valueText(f).toFloat(), f) << f;

    EXPECT_EQ(errorText(-0.00001), QStringLiteral("0.0000"));
    EXPECT_EQ(workingTimeText(74045), QStringLiteral("1234 h 05 min"));
    EXPECT_EQ(captureName(0, false), QStringLiteral("InCalLow1"));
    EXPECT_EQ(captureName(6, true), QStringLiteral("InCalHigh7"));
}

TEST(RecordCsv, OutputRecordWhole)
{
    const QByteArray expected =
        "record,VQ3580 calibration record\r\n"
        "kind,output\r\n"
        "laboratory,Kalibráló Labor Kft.\r\n"
        "laboratory_address,\"Fő utca 1.\n1117 Budapest\"\r\n"
        "serial_number,'-SN 0042\r\n"
        "variant,VQ3580 V\r\n"
        "firmware,V2016-11-11\r\n"
        "board_id,255\r\n"
        "calibration_date,\r\n"
        "working_minutes,61\r\n"
        "working_time,1 h 01 min\r\n"
        "stored,2016-11-21 09:00:01\r\n"
        "technician,\"'=HYPERLINK(\"\"x\"\")\"\r\n"
        "reference_equipment,\"Meter \"\"DMM-7\"\"\"\r\n"
        "tolerance_percent_of_span,0.1\r\n"
        "output_unit,mA\r\n"
        "output_scale_low,4\r\n"
        "output_scale_high,20\r\n"
        "result,fail\r\n"
        "checked,3 of 6\r\n"
        "\r\n"
        "constant,point,value\r\n"
        "OutCal4mA,4 mA,11916\r\n"
        "OutCal20mA,20 mA,59578\r\n"
        "OutCal2V,2 V,12483\r\n"
        "OutCal10V,10 V,62414\r\n"
        "\r\n"
        "output,scale_low,scale_high,unit,output_check_percent,expected,meter,error_percent_of_span,result\r\n"
        "current,4,20,mA,0,4,4.004,0.0250,pass\r\n"
        "current,4,20,mA,50,12,,,not checked\r\n"
        "current,4,20,mA,100,20,20.020,0.1250,fail\r\n"
        "voltage,2,10,V,0,2,,,not checked\r\n"
        "voltage,2,10,V,50,6,6.0000,0.0000,pass\r\n"
        "voltage,2,10,V,100,10,,,not checked\r\n";
    Record r = outputRecord();
    r.laboratoryName = QStringLiteral("Kalibráló Labor Kft.");
    r.laboratoryAddress = QStringLiteral("Fő utca 1.\n1117 Budapest");
    r.instrument.serial = QStringLiteral("-SN 0042");
    EXPECT_EQ(csvText(r), QString::fromUtf8(expected).toUtf8());
}

TEST(RecordCsv, InputRecordCarriesTheCapturesAndTheChecks)
{
    const QStringList lines = QString::fromUtf8(csvText(inputRecord())).split(QStringLiteral("\r\n"));
    EXPECT_TRUE(lines.contains(QStringLiteral("technician,Kovács Péter")));
    EXPECT_TRUE(lines.contains(QStringLiteral("reference_equipment,\"Calibrator CX-2, s/n 1234\"")));
    EXPECT_TRUE(lines.contains(QStringLiteral("calibration_date,2016-11-21")));
    EXPECT_TRUE(lines.contains(QStringLiteral("result,pass")));
    EXPECT_TRUE(lines.contains(QStringLiteral("checked,2 of 7")));
    EXPECT_TRUE(lines.contains(QStringLiteral("InCalLow1,-200 mV ... +200 mV,-1000")));
    EXPECT_TRUE(lines.contains(QStringLiteral("InCalHigh7,-25 mA ... +25 mA,5000006")));
    EXPECT_TRUE(lines.contains(QStringLiteral("-200 mV ... +200 mV,0.2,V,0.199980,-0.0100,pass")));
    EXPECT_TRUE(lines.contains(QStringLiteral("-500 mV ... +500 mV,0.5,V,,,not checked")));
    EXPECT_TRUE(lines.contains(QStringLiteral("-25 mA ... +25 mA,20,mA,20.0100,0.0500,pass")));
    EXPECT_TRUE(lines.contains(QStringLiteral("serial_number,"))) << "no serial entered";
    // Fourteen captures in the order of the constants, Low before High for each range.
    const qsizetype first = lines.indexOf(QStringLiteral("constant,range,value"));
    ASSERT_GE(first, 0);
    for (int i = 0; i < 14; ++i)
        EXPECT_TRUE(lines[first + 1 + i].startsWith(captureName(i / 2, i % 2 == 1) + QLatin1Char(','))) << i;
}

TEST(RecordPdf, HoldsTheRecordsTextWithTypedTextEscaped)
{
    QTemporaryDir dir;
    Record r = inputRecord();
    r.technician = QStringLiteral("<b>Kovács</b> & Co");
    r.laboratoryName = QStringLiteral("Example <Calibration> Laboratory");
    r.laboratoryAddress = QStringLiteral("Main street 1\n1234 Example City");
    r.instrument.serial = QStringLiteral("VQ-2016-0042");
    r.inputChecks[5].reading = 124.8; // fails 0.1 %
    r.inputChecks[6].referenceText = QStringLiteral("20.000");
    const QByteArray pdf = renderPdf(r, RecordTexts::english());
    ASSERT_TRUE(pdf.startsWith("%PDF-"));
    const QString text = pdfText(pdf, dir.path());
    for (const char *s : {"Input calibration record", "VQ3580 V", "V2016-11-11", "1234 h 05 min", "2016-11-21 14:05:33",
                          "<b>Kovács</b> & Co", "Calibrator CX-2, s/n 1234", "InCalLow1 = -1000", "InCalHigh7 = 5000006",
                          "0.199980 V", "-0.0100", "124.800 V", "-0.1600", "FAIL", "Result: FAIL (3 of 7 checked)",
                          "20.000 mA", "20.0100 mA", "Serial number", "VQ-2016-0042",
                          "Tolerance: \u00B10.1 % of span", "page 1 of 1", "VQ3580-V_board-255_2016-11-21_input"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(s))) << s << "\n" << text.toStdString();
    // The laboratory heads the page, its address line by line.
    const QStringList lines = text.split(QLatin1Char('\n'));
    const qsizetype lab = lines.indexOf(QRegularExpression(QStringLiteral("^\\s*Example <Calibration> Laboratory\\s*$")));
    ASSERT_GE(lab, 0) << text.toStdString();
    EXPECT_LT(lab, lines.indexOf(QRegularExpression(QStringLiteral("^\\s*Input calibration record\\s*$"))));
    EXPECT_TRUE(lines.value(lab + 1).trimmed() == QStringLiteral("Main street 1")) << text.toStdString();
    EXPECT_TRUE(lines.value(lab + 2).trimmed() == QStringLiteral("1234 Example City")) << text.toStdString();

    const QString magyar =
        pdfText(renderPdf(outputRecord(), RecordTexts::magyar()), dir.path());
    for (const char *s : {"Kimeneti kalibrálási jegyzőkönyv", "nincs adat", "nincs megadva", "OutCal20mA = 59578", "20.020 mA",
                          "6.0000 V", "Feszültség kimenet, 2 ... 10 V", "Áram kimenet, 4 ... 20 mA", "áram kimenet, 4 ... 20 mA",
                          "NEM FELELT MEG"})
        EXPECT_TRUE(magyar.contains(QString::fromUtf8(s))) << s << "\n" << magyar.toStdString();
}

TEST(RecordFiles, NamesCarryVariantBoardDateAndKindAndNeverAPath)
{
    Record r = inputRecord();
    EXPECT_EQ(baseName(r), QStringLiteral("VQ3580-V_board-255_2016-11-21_input"));
    EXPECT_EQ(baseName(r, 2), QStringLiteral("VQ3580-V_board-255_2016-11-21_input_2"));
    r.kind = Kind::Output;
    r.instrument.variant = QStringLiteral("../../etc/x y");
    r.instrument.boardId = 7;
    EXPECT_EQ(baseName(r), QStringLiteral("etc-x-y_board-7_2016-11-21_output"));
}

TEST(RecordFiles, AnEarlierRecordIsNeverReplaced)
{
    QTemporaryDir dir;
    const Record r = inputRecord();
    const SavedFiles first = save(dir.path(), r, "pdf 1", "csv 1");
    ASSERT_TRUE(first.status) << first.status.error.toStdString();
    EXPECT_EQ(QFileInfo(first.pdfPath).fileName(), QStringLiteral("VQ3580-V_board-255_2016-11-21_input.pdf"));
    EXPECT_EQ(QFileInfo(first.csvPath).fileName(), QStringLiteral("VQ3580-V_board-255_2016-11-21_input.csv"));

    // A second record of the day; then a name taken by a lone CSV and one by a dangling link.
    const SavedFiles second = save(dir.path(), r, "pdf 2", "csv 2");
    ASSERT_TRUE(second.status);
    EXPECT_TRUE(second.pdfPath.endsWith(QStringLiteral("_input_2.pdf")));
    QFile lone(dir.filePath(QStringLiteral("VQ3580-V_board-255_2016-11-21_input_3.csv")));
    ASSERT_TRUE(lone.open(QIODevice::WriteOnly));
    lone.close();
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("elsewhere")),
                            dir.filePath(QStringLiteral("VQ3580-V_board-255_2016-11-21_input_4.pdf"))));
    const SavedFiles fifth = save(dir.path(), r, "pdf 5", "csv 5");
    ASSERT_TRUE(fifth.status);
    EXPECT_TRUE(fifth.csvPath.endsWith(QStringLiteral("_input_5.csv")));

    EXPECT_EQ(contents(first.pdfPath), "pdf 1");
    EXPECT_EQ(contents(first.csvPath), "csv 1");
    EXPECT_EQ(contents(second.csvPath), "csv 2");
    EXPECT_EQ(contents(lone.fileName()), "");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("elsewhere"))));
    EXPECT_EQ(contents(fifth.pdfPath), "pdf 5");
}

TEST(RecordFiles, AVanishedOrReadOnlyFolderIsReportedAndNothingIsLeft)
{
    QTemporaryDir dir;
    const Record r = inputRecord();
    const QString gone = dir.filePath(QStringLiteral("stick"));
    const SavedFiles vanished = save(gone, r, "pdf", "csv");
    EXPECT_FALSE(vanished.status);
    EXPECT_TRUE(vanished.status.error.contains(QStringLiteral("is not there"))) << vanished.status.error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(gone)) << "a vanished folder is not made again on the local disk";

    // A folder the user may read but not write (as root the save runs as "nobody").
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::Permissions(0x7755)));
    const QString locked = dir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkdir(locked));
    ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                                  | QFile::ReadOther | QFile::ExeOther));
    const int result = testutil::inChildWithoutPrivileges([&] {
        const SavedFiles s = save(locked, r, "pdf", "csv");
        return !s.status && s.status.error.contains(QStringLiteral("Permission denied")) && s.pdfPath.isEmpty();
    });
    EXPECT_EQ(result, 0) << "the save fails and says why";
    EXPECT_EQ(entries(locked), QStringList());
}

TEST(RecordSettingsIni, TheLaboratoryComesFromItsOwnSection)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("VQ3580V_D.ini"));
    EXPECT_EQ(readLaboratory(ini), Laboratory()) << "no file, no laboratory";
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Laboratory]\nName=  Kalibr\xc3\xa1l\xc3\xb3 Labor Kft. \n"
            "Address=F\xc5\x91 utca 1.\\n \\n1117 Budapest \\nC:\\\\labor\\x\n"
            "[CalibrationRecords]\nTechnician=K. P.\n");
    f.close();
    const Laboratory lab = readLaboratory(ini);
    EXPECT_EQ(lab.name, QStringLiteral("Kalibráló Labor Kft."));
    EXPECT_EQ(lab.address, QStringLiteral("Fő utca 1.\n1117 Budapest\nC:\\labor\\x")) << lab.address.toStdString();

    // The records' own settings are written without touching it.
    RecordSettings s = readRecordSettings(ini);
    s.technician = QStringLiteral("Kovács Péter");
    ASSERT_TRUE(writeRecordSettings(ini, s));
    EXPECT_EQ(readLaboratory(ini), lab);
}

TEST(RecordSettingsIni, RememberedInTheirOwnSectionWithDefaultsForOddValues)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("VQ3580V_D.ini"));
    EXPECT_EQ(readRecordSettings(ini), RecordSettings());

    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Language]\nGsSelectedLanguage=english\n[CalibrationRecords]\nTolerancePercentOfSpan=-1\n"
            "SettlingSeconds=abc\nSettlingThresholdCounts=0,5\n");
    f.close();
    const RecordSettings odd = readRecordSettings(ini);
    EXPECT_EQ(odd.tolerancePercent, 0.1);
    EXPECT_EQ(odd.settlingSeconds, 2.0);
    EXPECT_EQ(odd.settlingCounts, 500.0);

    RecordSettings s;
    s.technician = QStringLiteral("Kovács Péter\nFolder=/etc");
    s.equipment = QStringLiteral("Calibrator CX-2; DMM-7");
    s.folder = dir.filePath(QStringLiteral("records"));
    s.tolerancePercent = 0.05;
    s.settlingSeconds = 3;
    s.settlingCounts = 250;
    ASSERT_TRUE(writeRecordSettings(ini, s));
    const RecordSettings back = readRecordSettings(ini);
    EXPECT_EQ(back.technician, QStringLiteral("Kovács Péter Folder=/etc")) << "a line break never makes a key";
    EXPECT_EQ(back.folder, s.folder);
    EXPECT_EQ(back.equipment, s.equipment);
    EXPECT_EQ(back.tolerancePercent, 0.05);
    EXPECT_EQ(back.settlingSeconds, 3.0);
    EXPECT_EQ(back.settlingCounts, 250.0);
    EXPECT_TRUE(contents(ini).startsWith("[Language]\nGsSelectedLanguage=english\n")) << "the window's keys stay";
}

// What an unattended run adds to its record: the bench by identity with due dates, the unit as
// found on the same points as the verification as left, and how the run ended, in the record's
// language. A record without it (every record made by hand) shows none of these.
TEST(RecordPdf, AnUnattendedRunsRecordShowsItsBenchTheUnitAsFoundAndTheOutcome)
{
    QTemporaryDir dir;
    Record plain = inputRecord();
    Record automatic = plain;
    AutomaticRun run;
    run.equipment = {{ReferenceInstrument::Role::Calibrator, QStringLiteral("Acme Instruments"), QStringLiteral("CAL-500"),
                      QStringLiteral("CAL-SN-7731"), QStringLiteral("2.04"), QDate(2027, 5, 31)},
                     {ReferenceInstrument::Role::Meter, QStringLiteral("Acme Instruments"), QStringLiteral("DMM-65"),
                      QStringLiteral("DMM-SN-0912"), QStringLiteral("1.10"), QDate()}};
    run.inputAsFound = inputCheckRows();
    run.inputAsFound[0].reading = double(0.20042f); // +0.2100 % of span: fails 0.1 %
    run.inputAsFound[3].reading = double(9.99871f);
    run.outcome = AutomaticOutcome::StoredVerified;
    automatic.automatic = run;

    const QString en = pdfText(renderPdf(automatic, RecordTexts::english()), dir.path());
    for (const char *s : {"Reference equipment", "Calibrator", "Meter", "Maker", "Model", "Calibration due", "CAL-500",
                          "CAL-SN-7731", "2.04", "2027-05-31", "DMM-65", "DMM-SN-0912", "not entered", "As found",
                          "0.200420 V", "0.2100", "9.99871 V", "As found: FAIL (2 of 7 checked)",
                          "Verification as left", "Result: PASS (2 of 7 checked)",
                          "Automatic calibration: stored and verified"})
        EXPECT_TRUE(en.contains(QString::fromUtf8(s))) << s << "\n" << en.toStdString();
    // As found comes before as left, and its table has the as-left table's columns.
    EXPECT_LT(en.indexOf(QStringLiteral("As found")), en.indexOf(QStringLiteral("Verification as left")));
    EXPECT_EQ(en.count(QStringLiteral("Error (% of span)")), 2) << en.toStdString();
    EXPECT_FALSE(en.contains(QStringLiteral("The other output was not read"))) << "an input record has no other output";
    // The bench's table takes the place of the free-text line.
    EXPECT_FALSE(en.contains(QStringLiteral("Calibrator CX-2, s/n 1234"))) << en.toStdString();

    Record output = outputRecord();
    run.inputAsFound.clear();
    run.outputAsFound = outputCheckRows(output.outputScale);
    run.outputAsFound[2].meter = 20.3; // +1.8750 % of span
    run.outcome = AutomaticOutcome::StoredNotVerified;
    run.reason = QStringLiteral("meter: no answer within 2000 ms");
    output.automatic = run;
    const QString hu = pdfText(renderPdf(output, RecordTexts::magyar()), dir.path());
    for (const char *s : {"Referencia műszerek", "Kalibrátor", "Mérőműszer", "Gyártó", "Kalibrálás esedékes", "CAL-SN-7731",
                          "DMM-SN-0912", "2027-05-31", "Beérkezéskori állapot", "20.3 mA", "1.8750",
                          "Beérkezéskor: NEM FELELT MEG (1 / 6 ellenőrizve)",
                          "A másik kimenet beérkezéskori állapota nincs mérve",
                          "Automatikus kalibrálás: tárolva, az ellenőrzés elmaradt (meter: no answer within 2000 ms)"})
        EXPECT_TRUE(hu.contains(QString::fromUtf8(s))) << s << "\n" << hu.toStdString();

    // A record by hand draws as it always did: its equipment line, no run's blocks.
    const QString byHand = pdfText(renderPdf(plain, RecordTexts::english()), dir.path());
    EXPECT_TRUE(byHand.contains(QStringLiteral("Calibrator CX-2, s/n 1234")));
    for (const char *s : {"As found", "Calibration due", "Automatic calibration", "Maker"})
        EXPECT_FALSE(byHand.contains(QString::fromUtf8(s))) << s;
    // An empty run's block (no bench, no as-found rows) adds only how the run ended.
    Record bare = plain;
    bare.automatic = AutomaticRun{};
    QString bareHtml = recordHtml(bare, RecordTexts::english());
    EXPECT_TRUE(bareHtml.contains(QStringLiteral("Automatic calibration: stored and verified")));
    bareHtml.truncate(bareHtml.lastIndexOf(QStringLiteral("<p>")));
    EXPECT_EQ(bareHtml, recordHtml(plain, RecordTexts::english()));
}

// Every file of a record carries the calibration history's head at its writing, where a program
// reads it back (the history's document check) and a reader sees it: the CSV's line, the JSON's
// member (and the PDF drawn again from that JSON), the PDF's page and its metadata. A record
// written while no history was at hand carries none, and its files are as they always were.
TEST(RecordFiles, TheHistorysHeadIsOnEveryFileOfARecord)
{
    QTemporaryDir dir;
    const HistoryHead head{1234, history::sha256Hex("the head of some history")};
    Record r = outputRecord();
    r.historyHead = head;
    const QByteArray csv = csvText(r);
    EXPECT_TRUE(csv.contains("\r\nhistory_head,1234:" + head.hash.toLatin1() + "\r\n")) << csv.toStdString();
    const QByteArray pdf = renderPdf(r, RecordTexts::english());
    const QByteArray json = QJsonDocument(autocal::recordJson(r)).toJson();
    const std::optional<Record> back = autocal::recordFromJson(QJsonDocument::fromJson(json).object());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->historyHead, head);
    const QByteArray redrawn = renderPdf(*back, RecordTexts::magyar());
    struct File {
        const char *format;
        QByteArray bytes;
    };
    for (const File &f : {File{"CSV", csv}, File{"PDF", pdf}, File{"JSON", json}, File{"PDF", redrawn}}) {
        SCOPED_TRACE(f.format);
        const history::DocumentAnchor a = history::anchorInDocument(f.bytes);
        EXPECT_EQ(a.format, QLatin1String(f.format));
        ASSERT_TRUE(a.head);
        EXPECT_EQ(a.head->seq, head.seq);
        EXPECT_EQ(a.head->hash, head.hash);
    }
    EXPECT_TRUE(pdfText(pdf, dir.path()).simplified().contains(
        QStringLiteral("Written after row 1234 of the calibration history, head %1").arg(head.hash)));
    EXPECT_TRUE(pdfText(redrawn, dir.path()).simplified().contains(QStringLiteral("A kalibrálási napló 1234. sora után írva")));

    // None: nothing of it, and the CSV as before.
    const Record plain = outputRecord();
    EXPECT_FALSE(csvText(plain).contains("history_head"));
    EXPECT_FALSE(renderPdf(plain, RecordTexts::english()).contains("historyHead"));
    EXPECT_FALSE(autocal::recordJson(plain).contains(QStringLiteral("historyHead")));
    for (const QByteArray &bytes : {csvText(plain), renderPdf(plain, RecordTexts::english())})
        EXPECT_FALSE(history::anchorInDocument(bytes).head);
}
