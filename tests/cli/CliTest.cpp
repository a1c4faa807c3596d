// vq3580-cli as a script runs it: the program itself, without a display, against a simulated
// instrument on a virtual cable, a silent line and instruments that refuse.

#include "CliProgram.h"
#include "ExchangeBlock.h"
#include "FileFaults.h"
#include "MB.h"
#include "MBEngine.h"
#include "Main.h"
#include "PanelPort.h"
#include "ReplyRecord.h"
#include "SettingsFile.h"
#include "SimOnCable.h"
#include "TestUtil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <fcntl.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace clitest;

struct CliBench : testutil::SimOnCable {
    QTemporaryDir dir;

    CliBench() { EXPECT_TRUE(cable.open()); }
    bool startInstrument(uint8_t variant = vq::kVariantAnalog, int fwYear = 2016, int fwMonth = 11, int fwDay = 11)
    {
        return start(options(variant, fwYear, fwMonth, fwDay));
    }
    QString file(const QString &name) const { return dir.filePath(name); }
    // The command line with the port and quick failure detection.
    QStringList args(const QStringList &command) const
    {
        return QStringList{QStringLiteral("--port"), port(), QStringLiteral("--timeout"), QStringLiteral("300"),
                           QStringLiteral("--tries"), QStringLiteral("2")}
            + command;
    }
};

} // namespace

TEST(Cli, StatusAndFirmwareOfTheSimulatedInstrumentWithoutADisplay)
{
    CliBench b;
    ASSERT_TRUE(b.startInstrument());

    const CliRun status = runCli(b.args({QStringLiteral("status")}));
    ASSERT_EQ(status.code, 0) << status;
    EXPECT_TRUE(status.out.startsWith(QStringLiteral("Instrument:   VQ3580 V\nFirmware:     V2016-11-11 (accepted)\n")))
        << status;
    for (const char *line : {"\nStatus:       0xA0 (Uncalibrated input, Uncalibrated output)\n", "\nInput:        ",
                             " mA, uncalibrated (range -25 mA ... +25 mA)\n", "\nOutput:       ", "\nTemperature:  ",
                             "\nWorking time: 0 h "})
        EXPECT_TRUE(status.out.contains(QLatin1String(line))) << line << "\n" << status;
    EXPECT_TRUE(status.err.isEmpty()) << status;

    const CliRun json = runCli(b.args({QStringLiteral("status"), QStringLiteral("--json")}));
    ASSERT_EQ(json.code, 0) << json;
    const QJsonObject o = QJsonDocument::fromJson(json.out.toUtf8()).object();
    EXPECT_EQ(o.value(QStringLiteral("variant")).toString(), QStringLiteral("VQ3580 V"));
    EXPECT_EQ(o.value(QStringLiteral("firmware")).toString(), QStringLiteral("V2016-11-11"));
    EXPECT_TRUE(o.value(QStringLiteral("firmwareAccepted")).toBool());
    EXPECT_EQ(o.value(QStringLiteral("status")).toInt(), 0xA0);
    EXPECT_EQ(o.value(QStringLiteral("input")).toObject().value(QStringLiteral("unit")).toString(), QStringLiteral("mA"));
    EXPECT_TRUE(o.value(QStringLiteral("input")).toObject().value(QStringLiteral("value")).isDouble());
    EXPECT_EQ(o.value(QStringLiteral("range")).toObject().value(QStringLiteral("index")).toInt(), 6);
    EXPECT_EQ(o.value(QStringLiteral("output")).toObject().value(QStringLiteral("unit")).toString(), QStringLiteral("mA"));
    EXPECT_TRUE(o.value(QStringLiteral("temperature")).isDouble());

    const CliRun firmware = runCli(b.args({QStringLiteral("firmware")}));
    EXPECT_EQ(firmware.code, 0) << firmware;
    EXPECT_EQ(firmware.out, QStringLiteral("V2016-11-11 accepted\n"));
}

TEST(Cli, HelpAtEveryLevelAndUsageErrors)
{
    const CliRun help = runCli({QStringLiteral("--help")});
    EXPECT_EQ(help.code, 0) << help;
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage: vq3580-cli --port PATH")));
    for (const char *command : {"status", "firmware", "read-settings", "write-settings", "log"}) {
        EXPECT_TRUE(help.out.contains(QStringLiteral("\n  %1 ").arg(QLatin1String(command)))) << command;
        const CliRun h = runCli({QLatin1String(command), QStringLiteral("--help")});
        EXPECT_EQ(h.code, 0) << h;
        EXPECT_TRUE(h.out.startsWith(QStringLiteral("Usage: vq3580-cli --port PATH %1").arg(QLatin1String(command))))
            << h;
    }
    struct Case {
        QStringList args;
        const char *says;
    };
    const std::vector<Case> bad{
        {{}, "no command"},
        {{"--port", "/dev/null", "reboot"}, "unknown command 'reboot'"},
        {{"status"}, "--port PATH is needed"},
        {{"--port", "/dev/null", "--baud", "12345", "status"}, "--baud 12345"},
        {{"--port", "/dev/null", "--tries", "9", "status"}, "--tries 9"},
        {{"--port", "/dev/null", "log"}, "log: missing argument"},
        {{"--port", "/dev/null", "log", "soon"}, "SECONDS must be a positive number"},
        {{"--port", "/dev/null", "log", "-5"}, "log: SECONDS must be a positive number, not '-5'"},
        {{"--port", "/dev/null", "log", "--csv", "x.csv", "-.5"}, "log: SECONDS must be a positive number, not '-.5'"},
        {{"--port", "/dev/null", "log", "--", "-5"}, "log: SECONDS must be a positive number, not '-5'"},
        {{"--port", "/dev/null", "log", "0"}, "log: SECONDS must be a positive number, not '0'"},
        {{"--port", "/dev/null", "status", "now"}, "unexpected argument 'now'"},
        {{"--port", "/dev/null", "status", "--csv", "x"}, "Unknown option 'csv'"},
    };
    for (const Case &c : bad) {
        const CliRun r = runCli(c.args);
        EXPECT_EQ(r.code, 2) << c.args.join(' ').toStdString() << "\n" << r;
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << r;
        EXPECT_TRUE(r.err.contains(QStringLiteral("Try 'vq3580-cli"))) << r;
        EXPECT_TRUE(r.out.isEmpty()) << r;
    }
}

TEST(Cli, SettingsGoThroughAFileAndComeBackEqual)
{
    CliBench b;
    ASSERT_TRUE(b.startInstrument());
    const QString saved = b.file(QStringLiteral("unit.vqs"));
    const CliRun read = runCli(b.args({QStringLiteral("read-settings"), saved, QStringLiteral("--comment"),
                                    QStringLiteral("line 3, spare")}));
    ASSERT_EQ(read.code, 0) << read;
    const settingsfile::ParseResult original = settingsfile::load(saved);
    ASSERT_TRUE(original.settings) << original.problem.text().toStdString();
    EXPECT_EQ(original.settings->comment, QStringLiteral("line 3, spare"));
    EXPECT_EQ(original.settings->firmware, 20161111u);
    // The simulator's factory data.
    EXPECT_EQ(original.settings->inputType, vq::kSignalCurrent);
    EXPECT_EQ(original.settings->inputLow, 0.0);
    EXPECT_EQ(original.settings->inputHigh, 22.0);
    EXPECT_EQ(original.settings->outputType, vq::kSignalCurrent);
    EXPECT_EQ(original.settings->outputHigh, 22.0);

    // Another set, written as a technician edits it.
    QByteArray text = testutil::readAll(saved);
    text.replace("InputType = current", "InputType = voltage")
        .replace("InputLow = 0 mA", "InputLow = -10 V")
        .replace("InputHigh = 22 mA", "InputHigh = 10.5")
        .replace("OutputType = current", "OutputType = voltage")
        .replace("OutputLow = 0 mA", "OutputLow = 0.2 V")
        .replace("OutputHigh = 22 mA", "OutputHigh = 10 V");
    const QString edited = b.file(QStringLiteral("edited.vqs"));
    ASSERT_TRUE(testutil::writeAll(edited, text));
    const CliRun write = runCli(b.args({QStringLiteral("write-settings"), edited}));
    ASSERT_EQ(write.code, 0) << write;
    EXPECT_EQ(write.out, QStringLiteral("written and read back equal (6 settings changed)\n"));
    EXPECT_TRUE(write.err.contains(QStringLiteral("InputHigh: 22 mA -> 10.5 V"))) << write;
    const sim::InstrumentSettings &now = b.settings();
    EXPECT_EQ(now.InputType, vq::kSignalVoltage);
    EXPECT_EQ(float(now.InputLow), -10.0f);
    EXPECT_EQ(float(now.InputHigh), 10.5f);
    EXPECT_EQ(float(now.OutputLow), 0.2f);
    EXPECT_TRUE(b.events.contains(QStringLiteral("settings written")));

    // Read back into a file, the instrument's settings are the edited file's.
    const QString again = b.file(QStringLiteral("again.vqs"));
    ASSERT_EQ(runCli(b.args({QStringLiteral("read-settings"), again})).code, 0);
    const settingsfile::ParseResult back = settingsfile::load(again);
    ASSERT_TRUE(back.settings);
    EXPECT_TRUE(settingsfile::differences(*back.settings, *settingsfile::load(edited).settings).isEmpty());
}

TEST(Cli, ABadFileIsRefusedWithItsLineAndNothingIsWritten)
{
    CliBench b;
    ASSERT_TRUE(b.startInstrument());
    const QByteArray good = "[VQ3580 settings]\nFormat = 1\nVariant = VQ3580 V\nInputType = current\n"
                            "InputLow = 4 mA\nInputHigh = 20 mA\nOutputType = current\nOutputLow = 4 mA\n"
                            "OutputHigh = 20 mA\n";
    struct Case {
        const char *name;
        QByteArray text;
        const char *says;
        bool asksInstrument; // the variant is only known once the instrument has answered
    };
    const std::vector<Case> cases{
        {"cut short", good.left(good.size() - 12), "line 9: \"OutputH\" is not a \"key = value\" line", false},
        {"value the instrument cannot take", QByteArray(good).replace("20 mA\nOutputType", "26 mA\nOutputType"),
         "line 6: InputHigh = 26 mA: a current input takes -25 ... 25 mA", false},
        {"hand-edited key", QByteArray(good).replace("OutputLow", "OutputLo"), "line 8: unknown key \"OutputLo\"", false},
        {"other variant",
         QByteArray(good).replace("VQ3580 V", "VQ3580 M").replace("OutputType = current\nOutputLow = 4 mA\nOutputHigh = 20 mA\n",
                                                                  "ModbusProtocol = RTU\nModbusParity = even\n"
                                                                  "ModbusBaudRate = 9600\nModbusAddress = 3\n"),
         "line 3: Variant = VQ3580 M: the file is for a VQ3580 M, the instrument is a VQ3580 V", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = b.file(QStringLiteral("bad.vqs"));
        ASSERT_TRUE(testutil::writeAll(path, c.text));
        const quint64 answered = b.instrument->exchangesAnswered();
        const CliRun r = runCli(b.args({QStringLiteral("write-settings"), path}));
        EXPECT_EQ(r.code, 2) << r;
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << r;
        EXPECT_TRUE(r.err.contains(QStringLiteral("nothing was written"))) << r;
        EXPECT_EQ(b.instrument->exchangesAnswered(), answered + (c.asksInstrument ? 1 : 0));
    }
    EXPECT_FALSE(b.events.contains(QStringLiteral("settings written")));
    EXPECT_FALSE(b.instrument->model()->memory().calibration.has_value());

    // A folder that is not there is found out before the instrument is asked.
    const quint64 answered = b.instrument->exchangesAnswered();
    const CliRun gone = runCli(b.args({QStringLiteral("read-settings"), b.file(QStringLiteral("gone/unit.vqs"))}));
    EXPECT_EQ(gone.code, 2) << gone;
    EXPECT_TRUE(gone.err.contains(QStringLiteral("the folder does not exist"))) << gone;
    EXPECT_EQ(b.instrument->exchangesAnswered(), answered);
}

TEST(Cli, ASilentLineIsNoAnswer)
{
    CliBench b; // nothing on the other end of the cable
    for (const QStringList &command : {QStringList{QStringLiteral("status")}, QStringList{QStringLiteral("firmware")},
                                       QStringList{QStringLiteral("log"), QStringLiteral("1")}}) {
        const CliRun r = runCli(b.args(command));
        EXPECT_EQ(r.code, 4) << r;
        EXPECT_TRUE(r.err.contains(QStringLiteral("no answer from the instrument on %1 (Time Out)").arg(b.port()))) << r;
        EXPECT_TRUE(r.out.isEmpty()) << r;
    }
    const CliRun missing = runCli({QStringLiteral("--port"), b.file(QStringLiteral("ttyUSB9")), QStringLiteral("status")});
    EXPECT_EQ(missing.code, 4) << missing;
    EXPECT_TRUE(missing.err.contains(QStringLiteral("no such device"))) << missing;
}

TEST(Cli, FirmwareOutsideTheWindowIsRefusedAndNothingIsWritten)
{
    CliBench b;
    ASSERT_TRUE(b.startInstrument(vq::kVariantAnalog, 2012, 5, 2));
    const CliRun status = runCli(b.args({QStringLiteral("status")}));
    EXPECT_EQ(status.code, 3) << status;
    EXPECT_TRUE(status.out.isEmpty()) << "values of a block the tool cannot read are not shown\n" << status;
    EXPECT_TRUE(status.err.contains(QStringLiteral("firmware V2012-05-02 is outside V2013-11-28 ... V2016-11-11")))
        << status;

    const CliRun firmware = runCli(b.args({QStringLiteral("firmware")}));
    EXPECT_EQ(firmware.code, 3) << firmware;
    EXPECT_EQ(firmware.out, QStringLiteral("V2012-05-02 refused (this tool accepts V2013-11-28 ... V2016-11-11)\n"));

    const QString path = b.file(QStringLiteral("unit.vqs"));
    settingsfile::Settings s;
    ASSERT_TRUE(settingsfile::save(path, s));
    const CliRun write = runCli(b.args({QStringLiteral("write-settings"), path}));
    EXPECT_EQ(write.code, 3) << write;
    EXPECT_EQ(b.instrument->exchangesAnswered(), 3u) << "one exchange each, none with the write";
    EXPECT_FALSE(b.events.contains(QStringLiteral("settings written")));
    EXPECT_EQ(runCli(b.args({QStringLiteral("read-settings"), b.file(QStringLiteral("x.vqs"))})).code, 3);
    EXPECT_FALSE(QFile::exists(b.file(QStringLiteral("x.vqs"))));
}

TEST(Cli, SettingsTheInstrumentDoesNotTakeAreAFailure)
{
    settingsfile::Settings wanted;
    wanted.inputHigh = 12.5;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("unit.vqs"));
    ASSERT_TRUE(settingsfile::save(path, wanted));

    struct Case {
        FakeInstrument::Writes writes;
        const char *says;
    };
    for (const Case &c : {Case{FakeInstrument::Writes::AcknowledgedNotTaken,
                               "InputHigh: the instrument holds 22 mA, the file says 12.5 mA"},
                          Case{FakeInstrument::Writes::NeverAcknowledged, "did not acknowledge the write in 10 exchanges"}}) {
        VirtualCable cable;
        ASSERT_TRUE(cable.open());
        FakeInstrument fake(c.writes);
        ASSERT_TRUE(fake.start(cable.path(VirtualCable::B)));
        const CliRun r = runCli({QStringLiteral("--port"), cable.path(VirtualCable::A), QStringLiteral("write-settings"), path});
        EXPECT_EQ(r.code, 3) << r;
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << r;
        EXPECT_TRUE(r.err.contains(QStringLiteral("settings not taken"))) << r;
        EXPECT_TRUE(r.out.isEmpty()) << r;
        EXPECT_EQ(float(fake.settings().InputHigh), 22.0f);
    }
}

TEST(Cli, SendsTheWindowsBytes)
{
    VirtualCable cable;
    ASSERT_TRUE(cable.open());
    FakeInstrument fake(FakeInstrument::Writes::Taken);
    ASSERT_TRUE(fake.start(cable.path(VirtualCable::B)));
    const CliRun r = runCli({QStringLiteral("--port"), cable.path(VirtualCable::A), QStringLiteral("status")});
    ASSERT_EQ(r.code, 0) << r;
    ASSERT_EQ(fake.requests.size(), 1);
    // The window's first request, every editor at its design value.
    TForm_Main window(QTemporaryDir().filePath(QStringLiteral("x.ini")));
    EXPECT_EQ(vq::encodeRequest(fake.requests.first()), vq::encodeRequest(window.BuildRequest()));
}

TEST(Cli, LogsOneRowPerReply)
{
    CliBench b;
    ASSERT_TRUE(b.startInstrument(vq::kVariantModbus));
    const QString csv = b.file(QStringLiteral("run.csv"));
    const CliRun r = runCli(b.args({QStringLiteral("log"), QStringLiteral("1.5"), QStringLiteral("--csv"), csv}));
    ASSERT_EQ(r.code, 0) << r;
    EXPECT_TRUE(r.out.isEmpty()) << r;
    const QList<QByteArray> lines = testutil::readAll(csv).trimmed().split('\n');
    ASSERT_GE(lines.size(), 4) << testutil::readAll(csv).toStdString();
    EXPECT_EQ(lines[0], "time,input,input_unit,output,output_unit,range,status,flags,temperature_C");
    // A MODBUS-output instrument: no output columns.
    EXPECT_TRUE(lines[1].contains(",mA,,,-25 mA ... +25 mA,0x"))
        << lines[1].toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("%1 rows written to %2").arg(lines.size() - 1).arg(csv))) << r;

    const CliRun toStdout = runCli(b.args({QStringLiteral("log"), QStringLiteral("0.3")}));
    ASSERT_EQ(toStdout.code, 0) << toStdout;
    EXPECT_TRUE(toStdout.out.startsWith(QStringLiteral("time,input,"))) << toStdout;
    EXPECT_GE(toStdout.out.count(QLatin1Char('\n')), 2);
}

namespace {

// The file's lines without their line ends; a last line without one is kept as it is, so that
// a row cut off shows.
QList<QByteArray> fileLines(const QString &path)
{
    QByteArray all = testutil::readAll(path);
    const bool whole = all.endsWith('\n');
    if (whole)
        all.chop(1);
    QList<QByteArray> lines = all.isEmpty() ? QList<QByteArray>{} : all.split('\n');
    if (!whole && !lines.isEmpty())
        lines.last() += "<no line end>";
    return lines;
}

// The time stamp of a CSV row (its first field).
QDateTime rowTime(const QByteArray &row)
{
    return QDateTime::fromString(QString::fromLatin1(row.left(row.indexOf(','))), Qt::ISODateWithMs);
}

// A whole row of the recorder: a time stamp with its offset and the other eight fields.
bool isWholeRow(const QByteArray &row)
{
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d,"));
    return stamp.match(QString::fromLatin1(row)).hasMatch() && row.count(',') == 8;
}

// Stops the instrument once it has answered n exchanges, and calls then() 'after' ms later.
struct StopAfterAnswers {
    QTimer poll;
    bool stopped = false;
    StopAfterAnswers(testutil::SimOnCable &b, quint64 n, int after = -1, std::function<void()> then = {})
    {
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&b, n, after, then, this] {
            if (stopped || !b.instrument || b.instrument->exchangesAnswered() < n)
                return;
            stopped = true;
            poll.stop();
            b.instrument->stop();
            if (then)
                QTimer::singleShot(after, then);
        });
        poll.start();
    }
};

QStringList dirEntries(const QString &path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

// A log that gets no row, for whatever reason, leaves a file of its name exactly as it was: the
// first row is what replaces it. Once it is replaced, its permissions and a link to it stay.
TEST(Cli, ALogWithoutARowLeavesAnExistingFileAsItWas)
{
    QTemporaryDir dir;
    const QString precious = dir.filePath(QStringLiteral("precious.csv"));
    const QByteArray old = "time,input\n2016-11-21T14:05:33.120+01:00,12.5\n";
    ASSERT_TRUE(testutil::writeAll(precious, old));
    ASSERT_TRUE(QFile::setPermissions(precious, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const QStringList quick{QStringLiteral("--timeout"), QStringLiteral("300"), QStringLiteral("--tries"),
                            QStringLiteral("2"), QStringLiteral("log"), QStringLiteral("5"), QStringLiteral("--csv"),
                            precious};
    struct Case {
        const char *name;
        std::function<QString(testutil::SimOnCable &)> port; // sets the bench up, gives the port
        int code;
        const char *says;
    };
    const std::vector<Case> cases{
        {"no such port", [&](testutil::SimOnCable &) { return dir.filePath(QStringLiteral("ttyUSB9")); }, 4,
         "no such device"},
        {"nothing on the line",
         [](testutil::SimOnCable &b) {
             EXPECT_TRUE(b.cable.open());
             return b.port();
         },
         4, "no answer from the instrument"},
        {"refused firmware",
         [](testutil::SimOnCable &b) {
             EXPECT_TRUE(b.start(testutil::SimOnCable::options(vq::kVariantAnalog, 2012, 5, 2)));
             return b.port();
         },
         3, "firmware V2012-05-02 is outside"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testutil::SimOnCable b;
        const CliRun r = runCli(QStringList{QStringLiteral("--port"), c.port(b)} + quick);
        EXPECT_EQ(r.code, c.code) << r;
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << r;
        EXPECT_EQ(testutil::readAll(precious), old);
        EXPECT_EQ(dirEntries(dir.path()), QStringList{QStringLiteral("precious.csv")}) << "nothing set aside is left";
    }

    // A log that gets its rows replaces the file, through a link to it as well: the link stays a
    // link, and the file keeps the permissions it had.
    const QString link = dir.filePath(QStringLiteral("latest.csv"));
    ASSERT_TRUE(QFile::link(precious, link));
    testutil::SimOnCable b;
    ASSERT_TRUE(b.start());
    const CliRun r = runCli({QStringLiteral("--port"), b.port(), QStringLiteral("log"), QStringLiteral("0.5"),
                             QStringLiteral("--csv"), link});
    ASSERT_EQ(r.code, 0) << r;
    const QList<QByteArray> lines = fileLines(precious);
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0] + '\n', replyrecord::csvHeader());
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(precious).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(dirEntries(dir.path()), (QStringList{QStringLiteral("latest.csv"), QStringLiteral("precious.csv")}));
}

// Under a file size limit ("ulimit -f" in the shell that starts it) the write beyond fails and
// the log ends after its last whole row with a message and the file's exit code; the program is
// not killed with a row cut in half.
TEST(Cli, AFileSizeLimitEndsTheLogAfterItsLastWholeRow)
{
    CliBench b;
    ASSERT_TRUE(b.startInstrument());
    const QString csv = b.file(QStringLiteral("run.csv"));
    constexpr rlim_t kLimit = 1500;
    const CliRun r = runCli(b.args({QStringLiteral("log"), QStringLiteral("60"), QStringLiteral("--csv"), csv}),
                            [](QProcess &p) { testutil::startWithFileSizeLimit(p, kLimit); });
    ASSERT_EQ(r.code, 2) << "-1 is a program killed by SIGXFSZ\n" << r;
    const QByteArray bytes = testutil::readAll(csv);
    EXPECT_LE(bytes.size(), qsizetype(kLimit));
    const QList<QByteArray> lines = fileLines(csv);
    ASSERT_GE(lines.size(), 3) << bytes.toStdString();
    EXPECT_EQ(lines[0] + '\n', replyrecord::csvHeader());
    for (qsizetype i = 1; i < lines.size(); ++i)
        EXPECT_TRUE(isWholeRow(lines[i])) << i << ": " << lines[i].toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("; %1 rows are kept in the file").arg(lines.size() - 1))) << r;
    EXPECT_EQ(dirEntries(b.dir.path()), QStringList{QStringLiteral("run.csv")});
}

// An instrument that stops answering cuts the log short: exit 5, the rows received kept, and
// the log still ends when its time is up, not tries x time-out later.
TEST(Cli, ALogCutShortHasItsOwnExitCodeAndEndsOnTime)
{
    CliBench b;
    ASSERT_TRUE(b.startInstrument());
    const QString csv = b.file(QStringLiteral("run.csv"));
    StopAfterAnswers stop(b, 4);
    // A silent instrument holds an exchange for 5 tries x 2 s: the log of 3 s must not wait for it.
    const CliRun r = runCli({QStringLiteral("--port"), b.port(), QStringLiteral("--timeout"), QStringLiteral("2000"),
                             QStringLiteral("log"), QStringLiteral("3"), QStringLiteral("--csv"), csv});
    ASSERT_TRUE(stop.stopped);
    EXPECT_EQ(r.code, 5) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("the log was cut short: no answer from the instrument after "))) << r;
    const QList<QByteArray> lines = fileLines(csv);
    ASSERT_GE(lines.size(), 1 + 4) << "the header and one row per reply";
    for (qsizetype i = 1; i < lines.size(); ++i)
        EXPECT_TRUE(isWholeRow(lines[i])) << lines[i].toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("%1 rows written to %2").arg(lines.size() - 1).arg(csv))) << r;
    // The log's 3 s run from the open port; its first row comes with the first reply, soon after.
    // Its end, seen from here, adds the closing of the port and the program's own end.
    const qint64 ranMs = rowTime(lines[1]).msecsTo(r.ended);
    EXPECT_GE(ranMs, 3000 - 500) << r;
    EXPECT_LE(ranMs, 3000 + 2500) << r;
}

// An instrument that is silent for a while and answers again leaves a gap: the log goes on to
// its end, and its exit code and message say that it is not whole.
TEST(Cli, ALogWithAGapIsNotADoneLog)
{
    CliBench b;
    ASSERT_TRUE(b.startInstrument());
    const QString csv = b.file(QStringLiteral("run.csv"));
    StopAfterAnswers stop(b, 3, 800, [&b] { b.startInstrument(); });
    const CliRun r = runCli({QStringLiteral("--port"), b.port(), QStringLiteral("--timeout"), QStringLiteral("200"),
                             QStringLiteral("--tries"), QStringLiteral("1"), QStringLiteral("log"),
                             QStringLiteral("3"), QStringLiteral("--csv"), csv});
    EXPECT_EQ(r.code, 5) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral(": answering again"))) << r;
    static const QRegularExpression gaps(QStringLiteral("the log has gaps: (\\d+) (exchanges?) got no answer\\n"));
    const QRegularExpressionMatch m = gaps.match(r.err);
    ASSERT_TRUE(m.hasMatch()) << r;
    EXPECT_EQ(m.captured(2), m.captured(1) == QLatin1String("1") ? QStringLiteral("exchange") : QStringLiteral("exchanges"));
    // The rows before and after the gap are in the file.
    const QList<QByteArray> lines = fileLines(csv);
    qint64 longest = 0;
    for (qsizetype i = 2; i < lines.size(); ++i) {
        ASSERT_TRUE(isWholeRow(lines[i])) << lines[i].toStdString();
        longest = std::max(longest, rowTime(lines[i - 1]).msecsTo(rowTime(lines[i])));
    }
    EXPECT_GE(longest, 800) << testutil::readAll(csv).toStdString();
    EXPECT_LT(rowTime(lines[1]).msecsTo(rowTime(lines.last())), 3000);
}

// The rows are said to be kept in the file only where they are.
TEST(Cli, AFileThatVanishesIsNotSaidToKeepItsRows)
{
    CliBench b;
    ASSERT_TRUE(b.startInstrument());
    const QString folder = b.file(QStringLiteral("records"));
    ASSERT_TRUE(QDir().mkpath(folder));
    StopAfterAnswers watch(b, 3, 0, [&b, folder] {
        QDir(folder).removeRecursively();
        b.startInstrument();
    });
    const CliRun r = runCli(b.args({QStringLiteral("log"), QStringLiteral("20"), QStringLiteral("--csv"),
                                    folder + QStringLiteral("/run.csv")}));
    EXPECT_EQ(r.code, 2) << r;
    EXPECT_FALSE(r.err.contains(QStringLiteral("kept in the file"))) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral(" written are no longer in %1/run.csv").arg(folder))) << r;
}

// Why a port does not open, in the user's words: another program has it (the window, here a
// component of this process), no permission, not a serial port.
TEST(Cli, APortThatCannotBeOpenedIsExplained)
{
    CliBench b;
    ASSERT_TRUE(b.startInstrument());
    {
        TMB window;
        window.setMBMode(modeMaster);
        QString error;
        ASSERT_TRUE(testutil::openOnPanel(&window, b.port(), &error)) << error.toStdString();
        const CliRun r = runCli(b.args({QStringLiteral("status")}));
        EXPECT_EQ(r.code, 4) << r;
        EXPECT_EQ(r.err, QStringLiteral("vq3580-cli: %1 is in use by another program\n").arg(b.port())) << r;
        window.MBClose();
    }
    // Once the other program has let it go, the port is the tool's.
    EXPECT_EQ(runCli(b.args({QStringLiteral("status")})).code, 0);

    const QString plain = b.file(QStringLiteral("ttyS0"));
    ASSERT_TRUE(testutil::writeAll(plain, "not a device"));
    const CliRun file = runCli({QStringLiteral("--port"), plain, QStringLiteral("status")});
    EXPECT_EQ(file.code, 4) << file;
    EXPECT_EQ(file.err, QStringLiteral("vq3580-cli: %1 is not a serial port\n").arg(plain)) << file;

    if (::geteuid() == 0) {
        // The terminal belongs to root; a user who may not use it is told so.
        const CliRun denied = runCli(b.args({QStringLiteral("status")}), [](QProcess &p) {
            p.setChildProcessModifier([] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(99);
            });
        });
        EXPECT_EQ(denied.code, 4) << denied;
        EXPECT_TRUE(denied.err.startsWith(QStringLiteral("vq3580-cli: %1 cannot be opened: permission denied").arg(b.port())))
            << denied;
    }
}

namespace {

// Counts the opens of some device paths (inotify IN_OPEN), whoever opens them.
class OpenWatch
{
public:
    OpenWatch() : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;

    bool watch(const QString &path)
    {
        const int wd = m_fd < 0 ? -1 : ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN);
        if (wd >= 0)
            m_paths[wd] = path;
        return wd >= 0;
    }
    // The paths opened since the watch began, once per open.
    QStringList opened()
    {
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        while ((n = ::read(m_fd, buf, sizeof buf)) > 0) {
            for (ssize_t i = 0; i < n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buf + i);
                if (e->mask & IN_OPEN)
                    m_opened << m_paths.value(e->wd);
                i += ssize_t(sizeof(inotify_event)) + e->len;
            }
        }
        return m_opened;
    }

private:
    int m_fd;
    QMap<int, QString> m_paths;
    QStringList m_opened;
};

} // namespace

// The tool opens exactly the path it is given, as a path: relative to its working folder, or
// with a ':' in it. It lists no ports: no other serial device is opened on the way, neither the
// system's nor one named for the window's port list.
TEST(Cli, OpensThePathItIsGivenAndNoOtherPort)
{
    CliBench b;
    ASSERT_TRUE(b.startInstrument());
    ASSERT_TRUE(QFile::link(b.port(), b.file(QStringLiteral("port1"))));
    ASSERT_TRUE(QFile::link(b.port(), b.file(QStringLiteral("bench:left"))));
    VirtualCable other;
    ASSERT_TRUE(other.open());
    // The other cable is this test's own, so any open of it is the tool's.
    OpenWatch watch;
    for (const QString &path : {other.path(VirtualCable::A), other.path(VirtualCable::B)})
        ASSERT_TRUE(watch.watch(path));
    ASSERT_TRUE(watch.opened().isEmpty());

    const auto inFolder = [&](QProcess &p) {
        p.setWorkingDirectory(b.dir.path());
        QProcessEnvironment env = p.processEnvironment();
        env.insert(QStringLiteral("VQ3580_EXTRA_PORTS"), other.path(VirtualCable::A));
        p.setProcessEnvironment(env);
    };
    const CliRun relative = runCli({QStringLiteral("--port"), QStringLiteral("port1"), QStringLiteral("firmware")}, inFolder);
    EXPECT_EQ(relative.code, 0) << relative;
    EXPECT_EQ(relative.out, QStringLiteral("V2016-11-11 accepted\n"));
    const CliRun colon = runCli({QStringLiteral("--port"), b.file(QStringLiteral("bench:left")), QStringLiteral("status")}, inFolder);
    EXPECT_EQ(colon.code, 0) << colon;
    EXPECT_TRUE(colon.out.startsWith(QStringLiteral("Instrument:   VQ3580 V\n"))) << colon;
    const CliRun dotted = runCli({QStringLiteral("--port"), QStringLiteral("./bench:left"), QStringLiteral("firmware")}, inFolder);
    EXPECT_EQ(dotted.code, 0) << dotted;
    // A relative path that is not there is reported as given.
    const CliRun missing = runCli({QStringLiteral("--port"), QStringLiteral("port2"), QStringLiteral("status")}, inFolder);
    EXPECT_EQ(missing.code, 4) << missing;
    EXPECT_EQ(missing.err, QStringLiteral("vq3580-cli: port2: no such device\n")) << missing;

    EXPECT_TRUE(watch.opened().isEmpty()) << watch.opened().join(QLatin1Char(' ')).toStdString();

    // The system's serial devices are opened by other programs at any moment (a window's port
    // list probes them), so what the tool itself opens is read from a trace of its own calls.
    const QString trace = b.file(QStringLiteral("openat.trace"));
    QProcess traced;
    traced.setWorkingDirectory(b.dir.path());
    QProcessEnvironment tracedEnv = QProcessEnvironment::systemEnvironment();
    tracedEnv.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0")); // the leak check cannot run traced
    traced.setProcessEnvironment(tracedEnv);
    traced.start(QStringLiteral("strace"), {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-e"), QStringLiteral("trace=open,openat"),
                                            QStringLiteral("-o"), trace, QStringLiteral(VQ3580_CLI_PROGRAM), QStringLiteral("--port"),
                                            QStringLiteral("port1"), QStringLiteral("status")});
    // The simulated instrument answers from this test's event loop, so the wait keeps it turning.
    ASSERT_TRUE(testutil::waitUntil([&] { return traced.state() == QProcess::NotRunning; }, kWait))
        << "strace (scripts/deps.sh installs it) did not end";
    ASSERT_EQ(traced.exitCode(), 0) << traced.readAllStandardError().toStdString();
    QFile log(trace);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    QStringList devices;
    static const QRegularExpression devicePath(QStringLiteral("\"(/dev/(tty|pts/|serial/|rfcomm)[^\"]*)\""));
    for (const QByteArray &line : log.readAll().split('\n')) {
        const QRegularExpressionMatch m = devicePath.match(QString::fromLocal8Bit(line));
        if (m.hasMatch())
            devices << m.captured(1);
    }
    // The one device it opened is the cable's end behind the link it was given.
    devices.removeDuplicates();
    EXPECT_EQ(devices, QStringList{QFileInfo(b.port()).canonicalFilePath()}) << devices.join(QLatin1Char(' ')).toStdString();
}

// Fields of a reply no firmware date has are shown as they are, not wrapped into other digits.
TEST(Cli, AFirmwareVersionIsShownAsTheInstrumentSendsIt)
{
    CliBench b;
    ASSERT_TRUE(b.startInstrument(vq::kVariantAnalog, 65535, 255, 255));
    const CliRun firmware = runCli(b.args({QStringLiteral("firmware")}));
    EXPECT_EQ(firmware.code, 3) << firmware;
    EXPECT_EQ(firmware.out, QStringLiteral("V65535-255-255 refused (this tool accepts V2013-11-28 ... V2016-11-11)\n"));
    const CliRun status = runCli(b.args({QStringLiteral("status"), QStringLiteral("--json")}));
    EXPECT_EQ(status.code, 3) << status;
    EXPECT_EQ(QJsonDocument::fromJson(status.out.toUtf8()).object().value(QStringLiteral("firmware")).toString(),
              QStringLiteral("V65535-255-255"));
    EXPECT_TRUE(status.err.contains(QStringLiteral("firmware V65535-255-255 is outside"))) << status;
}

// Time stamps are local time with the zone's offset, "+00:00" included, never a "Z".
TEST(Cli, TimeStampsAreLocalTimeWithTheirOffset)
{
    CliBench b;
    ASSERT_TRUE(b.startInstrument());
    for (const char *zone : {"Europe/Budapest", "UTC", "America/St_Johns"}) {
        SCOPED_TRACE(zone);
        const QByteArray tz = zone;
        const auto inZone = [tz](QProcess &p) {
            QProcessEnvironment env = p.processEnvironment();
            env.insert(QStringLiteral("TZ"), QString::fromLatin1(tz));
            p.setProcessEnvironment(env);
        };
        const CliRun json = runCli(b.args({QStringLiteral("status"), QStringLiteral("--json")}), inZone);
        ASSERT_EQ(json.code, 0) << json;
        const QString time = QJsonDocument::fromJson(json.out.toUtf8()).object().value(QStringLiteral("time")).toString();
        const int offset = QTimeZone(tz).offsetFromUtc(QDateTime::currentDateTime());
        const QString expected = QStringLiteral("%1%2:%3")
                                     .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                                     .arg(std::abs(offset) / 3600, 2, 10, QLatin1Char('0'))
                                     .arg(std::abs(offset) % 3600 / 60, 2, 10, QLatin1Char('0'));
        EXPECT_TRUE(time.endsWith(expected)) << time.toStdString() << " in " << zone;
        // The wall-clock digits are the zone's: the stamp is the moment of the exchange.
        const QDateTime stamp = QDateTime::fromString(time, Qt::ISODateWithMs);
        ASSERT_TRUE(stamp.isValid()) << time.toStdString();
        EXPECT_LE(std::abs(stamp.msecsTo(json.ended)), 10'000);

        const CliRun log = runCli(b.args({QStringLiteral("log"), QStringLiteral("0.3")}), inZone);
        ASSERT_EQ(log.code, 0) << log;
        const QStringList rows = log.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_GE(rows.size(), 2) << log;
        EXPECT_TRUE(rows[1].section(QLatin1Char(','), 0, 0).endsWith(expected)) << rows[1].toStdString();
    }
}
