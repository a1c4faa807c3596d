// vq3580-cli as a script runs it: the program itself, without a display, against a simulated
// instrument on a virtual cable, a silent line and instruments that refuse.

#include "ExchangeBlock.h"
#include "MB.h"
#include "Main.h"
#include "OpenOnPanel.h"
#include "SettingsFile.h"
#include "SimOnCable.h"
#include "TestUtil.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr int kWait = 60000; // generous: a loaded machine, the sanitizers, a process start

struct CliRun {
    int code = -1;
    QString out;
    QString err;
};

// Runs the program with no display in its environment; the events of this process (the cable,
// the instrument) keep going while it runs.
CliRun runCli(const QStringList &args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VQ3580_CLI_PROGRAM), args);
    const bool ended = testutil::waitUntil([&] { return p.state() == QProcess::NotRunning; }, kWait);
    if (!ended) {
        p.kill();
        p.waitForFinished();
    }
    EXPECT_TRUE(ended) << "vq3580-cli " << args.join(' ').toStdString() << " did not end";
    CliRun r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

std::ostream &operator<<(std::ostream &os, const CliRun &r)
{
    return os << "exit " << r.code << "\n--- stdout\n" << r.out.toStdString() << "--- stderr\n" << r.err.toStdString();
}

// An instrument built from the simulator's model that handles writes its own way: it takes
// them, or it acknowledges them and keeps its old settings, or it never acknowledges them. It
// also keeps every request it received.
class FakeInstrument
{
public:
    enum class Writes { Taken, AcknowledgedNotTaken, NeverAcknowledged };

    explicit FakeInstrument(Writes writes) : m_model(sim::ModelOptions{}, sim::StoredMemory{}, 0), m_writes(writes)
    {
        m_clock.start();
        m_tmb.setMBMode(modeSlave);
        m_tmb.setMBSlaveOwnAddress(vq::kInstrumentAddress);
        m_tmb.setMBSlaveID(vq::kInstrumentId);
        QObject::connect(&m_tmb, &TMB::OnMBSlaveReceivedCommand, [this](quint8, bool, quint16 n) {
            const vq::RequestBlock q = vq::unpackRequest(m_tmb);
            requests.append(q);
            vq::RequestBlock seen = q;
            if (m_writes != Writes::Taken)
                seen.Commands &= quint8(~vq::command::WriteSettings);
            std::optional<vq::ReplyBlock> reply = m_model.exchange(seen, n, m_clock.elapsed());
            if (m_writes == Writes::AcknowledgedNotTaken && (q.Commands & vq::command::WriteSettings))
                reply->Acknowledge |= vq::command::WriteSettings;
            vq::packReply(m_tmb, *reply);
        });
    }
    bool start(const QString &path)
    {
        QString error;
        const bool ok = MBOpenPortOnPanel(&m_tmb, path, &error);
        EXPECT_TRUE(ok) << error.toStdString();
        return ok;
    }
    const sim::InstrumentSettings &settings() const { return m_model.activeCalibration().settings; }

    QList<vq::RequestBlock> requests;

private:
    TMB m_tmb;
    sim::SimInstrumentModel m_model;
    Writes m_writes;
    QElapsedTimer m_clock;
};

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
