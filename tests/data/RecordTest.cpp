#include "ChildProcess.h"
#include "CsvRecorder.h"
#include "ReplyRecord.h"
#include "TrendBuffer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>

namespace {

const QDateTime kTime(QDate(2016, 11, 21), QTime(14, 5, 33, 120), QTimeZone(3600));

vq::ReplyBlock analogReply()
{
    vq::ReplyBlock r;
    r.FirmwareYear = 2016;
    r.FirmwareMonth = 11;
    r.FirmwareDay = 11;
    r.uTypeOfInstrument = vq::kVariantAnalog;
    r.InputValue = double(12.3456f);
    r.RangeIndex = vq::kCurrentRange;
    r.InputType = vq::kSignalCurrent;
    r.OutputType = vq::kSignalVoltage;
    r.OutputLow = 0.0;
    r.OutputHigh = 10.0;
    r.OutputFraction = 0.25;
    r.Status = vq::status::InputRangeError | vq::status::InputNotCalibrated;
    r.Temperature = 31.25;
    return r;
}

QList<QByteArray> fileLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray all = f.readAll();
    if (!all.isEmpty() && !all.endsWith('\n'))
        return {"<a row cut short>"};
    all.chop(1);
    return all.isEmpty() ? QList<QByteArray>{} : all.split('\n');
}

} // namespace

TEST(ReplyRecord, OneRowPerReplyWithUnitsFlagsAndEmptyFieldsForWhatIsNotThere)
{
    EXPECT_EQ(replyrecord::csvHeader(), "time,input,input_unit,output,output_unit,range,status,flags,temperature_C\n");
    const replyrecord::Reading a = replyrecord::fromReply(analogReply(), kTime);
    EXPECT_EQ(replyrecord::csvRow(a), "2016-11-21T14:05:33.120+01:00,12.3456,mA,2.5,V,-25 mA ... +25 mA,0x88,"
                                      "Uncalibrated input|Input range error,31.25\n");

    // A MODBUS-output instrument has no analog output; no sensor, no temperature; a range the
    // table does not know has no text and no unit.
    vq::ReplyBlock m = analogReply();
    m.uTypeOfInstrument = vq::kVariantModbus;
    m.Temperature = -200.0;
    m.RangeIndex = 9;
    m.Status = 0;
    m.InputValue = -0.5;
    EXPECT_EQ(replyrecord::csvRow(replyrecord::fromReply(m, kTime)), "2016-11-21T14:05:33.120+01:00,-0.5,,,,,0x00,,\n");

    // A voltage range in volts (never mV), and a NaN temperature is no value.
    vq::ReplyBlock v = analogReply();
    v.RangeIndex = 0;
    v.InputValue = double(0.1234f);
    v.Temperature = std::nan("");
    v.Status = vq::status::AdcError;
    EXPECT_EQ(replyrecord::csvRow(replyrecord::fromReply(v, kTime)),
              "2016-11-21T14:05:33.120+01:00,0.1234,V,2.5,V,-200 mV ... +200 mV,0x04,ADC error,\n");
}

// Local time with its offset, written out also when it is zero: never a "Z" for UTC.
TEST(ReplyRecord, TimeStampsCarryTheirOffsetFromUtc)
{
    const QDate day(2026, 12, 15);
    const QTime time(14, 5, 33, 7);
    struct Case {
        int offsetSeconds;
        const char *text;
    };
    for (const Case &c : {Case{3600, "2026-12-15T14:05:33.007+01:00"}, Case{0, "2026-12-15T14:05:33.007+00:00"},
                          Case{-(3 * 3600 + 30 * 60), "2026-12-15T14:05:33.007-03:30"},
                          Case{5 * 3600 + 45 * 60, "2026-12-15T14:05:33.007+05:45"}}) {
        const QDateTime t(day, time, QTimeZone(c.offsetSeconds));
        EXPECT_EQ(replyrecord::timeText(t), QString::fromLatin1(c.text));
        EXPECT_EQ(QDateTime::fromString(replyrecord::timeText(t), Qt::ISODateWithMs), t) << "reads back as the same moment";
    }
    EXPECT_EQ(replyrecord::timeText(QDateTime(day, time, QTimeZone::utc())), QStringLiteral("2026-12-15T14:05:33.007+00:00"));
    // The program's own clock: the local zone's offset at that moment.
    const QDateTime now = QDateTime::currentDateTime();
    const int offset = now.offsetFromUtc();
    EXPECT_TRUE(replyrecord::timeText(now).endsWith(QStringLiteral("%1%2:%3")
                                                        .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                                                        .arg(std::abs(offset) / 3600, 2, 10, QLatin1Char('0'))
                                                        .arg(std::abs(offset) % 3600 / 60, 2, 10, QLatin1Char('0'))))
        << replyrecord::timeText(now).toStdString();
}

// A file of the recording's name is replaced only once the first row is in; a recording that
// ends before (stopped, or its first row does not fit on the disk) leaves it as it was, and
// leaves nothing else behind.
TEST(CsvRecorder, AnEarlierFileStaysAsItWasUntilTheFirstRow)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("precious.csv"));
    const QByteArray old = "yesterday,s rows\n1,2\n";
    auto writeOld = [&] {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(old) == old.size();
    };
    auto entries = [&] { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System); };
    ASSERT_TRUE(writeOld());
    const replyrecord::Reading r = replyrecord::fromReply(analogReply(), kTime);

    {
        CsvRecorder rec;
        ASSERT_TRUE(rec.start(path));
        EXPECT_TRUE(rec.isRecording());
        EXPECT_EQ(rec.rows(), 0);
        EXPECT_FALSE(rec.rowsInFile());
        rec.stop();
        EXPECT_FALSE(rec.isRecording());
    }
    EXPECT_EQ(fileLines(path), (QList<QByteArray>{"yesterday,s rows", "1,2"}));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("precious.csv")});
    {
        CsvRecorder rec;
        ASSERT_TRUE(rec.start(path));
    } // ended by its destructor
    EXPECT_EQ(entries(), QStringList{QStringLiteral("precious.csv")});

    // The first row does not fit: the old file is untouched (the limit is below its size too).
    const qint64 firstBytes = replyrecord::csvHeader().size() + replyrecord::csvRow(r).size();
    const int rc = childprocess::run({.fileSizeLimit = rlim_t(firstBytes - 10)}, [&] {
        CsvRecorder rec;
        return rec.start(path) && !rec.record(r) && !rec.isRecording() && rec.rows() == 0
               && rec.lastError().contains(QStringLiteral("precious.csv"));
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(fileLines(path), (QList<QByteArray>{"yesterday,s rows", "1,2"}));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("precious.csv")});

    // The first row in, the file is the recording's.
    CsvRecorder rec;
    ASSERT_TRUE(rec.start(path));
    ASSERT_TRUE(rec.record(r));
    EXPECT_TRUE(rec.rowsInFile());
    ASSERT_TRUE(rec.record(r));
    EXPECT_EQ(rec.rows(), 2);
    EXPECT_EQ(fileLines(path).size(), 3);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("precious.csv")});

    // A name that cannot be a file, or a folder that takes no file, is refused at the start.
    EXPECT_FALSE(rec.start(dir.path()));
    EXPECT_FALSE(rec.isRecording());
    const QString locked = dir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
    const int denied = childprocess::run({.withoutRoot = true}, [&] {
        CsvRecorder other;
        const safefile::Status st = other.start(locked + QStringLiteral("/run.csv"));
        return !st && st.error.contains(QStringLiteral("run.csv")) && !other.isRecording();
    });
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(denied, 0);

    // A file its user may not write is not replaced behind its back, though its folder allows it.
    const QString open = dir.filePath(QStringLiteral("open"));
    ASSERT_TRUE(QDir().mkpath(open));
    ASSERT_TRUE(QFile::setPermissions(open, QFile::Permissions(0x7777)));
    const QString readOnly = open + QStringLiteral("/kept.csv");
    ASSERT_TRUE(QFile::copy(path, readOnly));
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ReadOther));
    const int kept = childprocess::run({.withoutRoot = true}, [&] {
        CsvRecorder other;
        const safefile::Status st = other.start(readOnly);
        return !st && st.error.contains(QStringLiteral("kept.csv")) && !other.isRecording();
    });
    EXPECT_EQ(kept, 0);
    EXPECT_EQ(fileLines(readOnly), fileLines(path));
    EXPECT_EQ(QDir(open).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("kept.csv")});
}

TEST(CsvRecorder, AVanishedFolderStopsTheRecordingAndKeepsEveryRowWritten)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("records"));
    ASSERT_TRUE(QDir().mkpath(folder));
    CsvRecorder rec;
    // A folder that is not there is refused at the start.
    EXPECT_FALSE(rec.start(dir.filePath(QStringLiteral("none/x.csv"))));
    EXPECT_FALSE(rec.isRecording());

    ASSERT_TRUE(rec.start(folder + QStringLiteral("/run.csv")));
    const replyrecord::Reading r = replyrecord::fromReply(analogReply(), kTime);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(rec.record(r));
    EXPECT_EQ(rec.rows(), 5);
    EXPECT_TRUE(rec.rowsInFile());

    // The stick is pulled out (the folder moves away from under the recorder).
    const QString moved = dir.filePath(QStringLiteral("moved"));
    ASSERT_TRUE(QDir().rename(folder, moved));
    const safefile::Status st = rec.record(r);
    EXPECT_FALSE(st);
    EXPECT_FALSE(rec.isRecording());
    EXPECT_FALSE(rec.rowsInFile()) << "the rows went with the folder";
    EXPECT_TRUE(rec.lastError().contains(QStringLiteral("run.csv"))) << rec.lastError().toStdString();
    EXPECT_EQ(rec.rows(), 5);
    // Nothing more is written, not even when the folder comes back.
    ASSERT_TRUE(QDir().rename(moved, folder));
    EXPECT_FALSE(rec.record(r));
    EXPECT_TRUE(rec.rowsInFile()) << "the folder is back, and with it the file of the rows";
    const QList<QByteArray> lines = fileLines(folder + QStringLiteral("/run.csv"));
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0] + '\n', replyrecord::csvHeader());
    EXPECT_EQ(lines[5] + '\n', replyrecord::csvRow(r));
}

TEST(CsvRecorder, AFullDiskStopsTheRecordingAfterTheLastWholeRow)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.csv"));
    const replyrecord::Reading r = replyrecord::fromReply(analogReply(), kTime);
    const qint64 rowBytes = replyrecord::csvRow(r).size();
    const qint64 limit = replyrecord::csvHeader().size() + 3 * rowBytes + rowBytes / 2;
    // The child records until the disk is full; its exit code is the number of rows it wrote.
    const int rows = childprocess::run({.fileSizeLimit = rlim_t(limit)}, [&] {
        CsvRecorder rec;
        if (!rec.start(path))
            return false;
        while (rec.record(r)) {
        }
        ::_exit(int(rec.rows()) + 10);
        return true;
    });
    EXPECT_EQ(rows, 13);
    const QList<QByteArray> lines = fileLines(path);
    ASSERT_EQ(lines.size(), 4) << "the header and three whole rows, no half row";
    EXPECT_EQ(lines[3] + '\n', replyrecord::csvRow(r));
}

TEST(TrendBuffer, KeepsTheLastMinutesAndTheirPeaks)
{
    TrendBuffer t(60'000);
    for (int i = 0; i <= 120; ++i)
        t.append(i * 1000, double(i % 10), QStringLiteral("mA"), i == 50 ? std::nullopt : std::optional(2.0 * i),
                 QStringLiteral("V"));
    // Only the last minute stays.
    EXPECT_EQ(t.size(), 61);
    const QList<QPointF> all = t.points(TrendBuffer::Input, 0, 120'000, 1000);
    ASSERT_EQ(all.size(), 61);
    EXPECT_EQ(all.front(), QPointF(60'000, 0.0));
    EXPECT_EQ(t.points(TrendBuffer::Output, 0, 120'000, 1000).size(), 61);

    // Reduced to 3 slices, each slice keeps its lowest and highest value in time order.
    const QList<QPointF> few = t.points(TrendBuffer::Input, 60'000, 89'999, 3);
    ASSERT_EQ(few.size(), 6);
    for (int b = 0; b < 3; ++b) {
        EXPECT_EQ(few[2 * b].y(), 0.0);
        EXPECT_EQ(few[2 * b + 1].y(), 9.0);
        EXPECT_LT(few[2 * b].x(), few[2 * b + 1].x());
    }

    // A missing value is a gap in its own series only.
    TrendBuffer g;
    g.append(0, 1.0, QStringLiteral("mA"), std::nullopt, QStringLiteral("mA"));
    g.append(1, std::nullopt, QStringLiteral("mA"), 3.0, QStringLiteral("mA"));
    EXPECT_EQ(g.points(TrendBuffer::Input, 0, 10, 100).size(), 1);
    EXPECT_EQ(g.points(TrendBuffer::Output, 0, 10, 100).size(), 1);

    // Another quantity starts the trend afresh.
    t.append(121'000, 5.0, QStringLiteral("V"), 1.0, QStringLiteral("V"));
    EXPECT_EQ(t.size(), 1);
    EXPECT_EQ(t.inputUnit(), QStringLiteral("V"));
}
