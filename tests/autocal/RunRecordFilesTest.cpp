// The record files of an unattended run, as the command-line tool and the window both write
// them: three files under one free base name, an earlier record never replaced, nothing half
// written when the CSV or JSON fails, the CSV and JSON kept when only the PDF fails.

#include "AutoCalRecord.h"
#include "RunRecordFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

autocal::RunResult storedInput()
{
    autocal::RunResult r;
    r.outcome = autocal::Outcome::StoredVerified;
    r.inputStored = true;
    r.inputStoredAt = QDateTime(QDate(2026, 12, 15), QTime(14, 30));
    r.calibrator.identity = {QStringLiteral("Acme"), QStringLiteral("CAL-1"), QStringLiteral("C-123"), QStringLiteral("1.0")};
    r.calibrator.due = QDate(2027, 5, 1);
    r.meter.identity = {QStringLiteral("Acme"), QStringLiteral("DMM-6"), QStringLiteral("M-456"), QStringLiteral("2.1")};
    r.inputAsLeft = {{0, 0.0, 0.0, {}}, {0, 10.0, 10.001, {}}};
    return r;
}

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Written {
    int calls = 0;
    QString jsonSeen;
    autocal::PdfWriter writer(bool ok)
    {
        return [this, ok](const calrecord::Record &, const QString &jsonPath, const QString &pdfPath) {
            ++calls;
            jsonSeen = jsonPath;
            if (!ok)
                return safefile::Status::failure(QStringLiteral("no PDF: the drawer failed"));
            return safefile::createNewFile(pdfPath, "%PDF-1.4 test");
        };
    }
};

} // namespace

TEST(RunRecordFiles, ThreeFilesUnderTheFirstFreeNameNeverReplacingAnEarlierRecord)
{
    QTemporaryDir dir;
    const autocal::RunResult result = storedInput();
    autocal::RecordContext ctx;
    ctx.unitSerial = QStringLiteral("SN-77");
    const calrecord::Record record = *autocal::inputRecord(result, ctx, 0.1);
    const QString base = QDir(dir.path()).filePath(calrecord::baseName(record));
    // Any one of the three names taken keeps the whole base name for the earlier record.
    ASSERT_TRUE(safefile::createNewFile(base + QStringLiteral(".json"), "earlier"));

    Written pdf;
    const autocal::RecordFiles f = autocal::writeRecordFiles(dir.path(), record, result, pdf.writer(true));
    ASSERT_TRUE(f.complete()) << f.problem.toStdString();
    const QString second = QDir(dir.path()).filePath(calrecord::baseName(record, 2));
    EXPECT_EQ(f.csvPath, second + QStringLiteral(".csv"));
    EXPECT_EQ(f.jsonPath, second + QStringLiteral(".json"));
    EXPECT_EQ(f.pdfPath, second + QStringLiteral(".pdf"));
    EXPECT_EQ(contents(base + QStringLiteral(".json")), "earlier");
    EXPECT_FALSE(QFile::exists(base + QStringLiteral(".csv")));
    // The PDF is drawn from the JSON already on disk, which gives the record back.
    EXPECT_EQ(pdf.calls, 1);
    EXPECT_EQ(pdf.jsonSeen, f.jsonPath);
    const auto back = autocal::recordFromJson(QJsonDocument::fromJson(contents(f.jsonPath)).object());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->instrument.serial, QStringLiteral("SN-77"));
    // The CSV carries the bench with serial numbers and due date.
    const QByteArray csv = contents(f.csvPath);
    for (const char *s : {"C-123", "M-456", "2027-05-01", "SN-77", "automatic_run,reason\r\nstored and verified,\r\n"})
        EXPECT_TRUE(csv.contains(s)) << s;
    // A run stopped after its store says so, with the instrument's words.
    autocal::RunResult stopped = result;
    stopped.outcome = autocal::Outcome::StoredNotVerified;
    stopped.abortReason = QStringLiteral("meter: no answer within 2000 ms");
    EXPECT_TRUE(autocal::csvWithRun(record, stopped)
                    .contains("\"stored, verification not done\",meter: no answer within 2000 ms\r\n"))
        << autocal::csvWithRun(record, stopped).toStdString();

    // The same record again: the next free name, the earlier ones untouched.
    const autocal::RecordFiles g = autocal::writeRecordFiles(dir.path(), record, result, pdf.writer(true));
    ASSERT_TRUE(g.complete());
    EXPECT_EQ(g.csvPath, QDir(dir.path()).filePath(calrecord::baseName(record, 3)) + QStringLiteral(".csv"));
    EXPECT_EQ(contents(f.csvPath), csv);
}

TEST(RunRecordFiles, AFolderThatCannotTakeTheRecordLeavesNothingAndAFailedPdfKeepsTheRest)
{
    QTemporaryDir dir;
    const autocal::RunResult result = storedInput();
    const calrecord::Record record = *autocal::inputRecord(result, {}, 0.1);
    struct Case {
        const char *name;
        QString folder;
    };
    // A folder that is not there (a stick pulled), a file in a folder's place, and one the
    // system refuses new files in (even to root).
    ASSERT_TRUE(safefile::createNewFile(dir.filePath(QStringLiteral("plain")), "x"));
    for (const Case &c : {Case{"gone", dir.filePath(QStringLiteral("gone"))}, Case{"a file", dir.filePath(QStringLiteral("plain"))},
                          Case{"refused", QStringLiteral("/proc")}, Case{"none set", QString()}}) {
        SCOPED_TRACE(c.name);
        Written pdf;
        const autocal::RecordFiles f = autocal::writeRecordFiles(c.folder, record, result, pdf.writer(true));
        EXPECT_FALSE(f.written());
        EXPECT_FALSE(f.complete());
        EXPECT_FALSE(f.problem.isEmpty());
        EXPECT_EQ(pdf.calls, 0);
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("plain")});

    Written failing;
    const autocal::RecordFiles f = autocal::writeRecordFiles(dir.path(), record, result, failing.writer(false));
    EXPECT_TRUE(f.written());
    EXPECT_FALSE(f.complete());
    EXPECT_EQ(f.problem, QStringLiteral("no PDF: the drawer failed"));
    EXPECT_TRUE(QFile::exists(f.csvPath));
    EXPECT_TRUE(QFile::exists(f.jsonPath));
    EXPECT_TRUE(f.pdfPath.isEmpty());
}
