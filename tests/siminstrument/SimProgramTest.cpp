// The vq3580-sim program as the tool's user runs it: a path on standard output, a working
// instrument behind it, a clean end on SIGTERM.

#include "FileFaults.h"
#include "MB.h"
#include "PanelPort.h"
#include "SimInstrument.h"
#include "SimInstrumentState.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cmath>
#include <csignal>
#include <vector>

#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A request as the tool sends it on 21 November 2016.
vq::RequestBlock dated()
{
    vq::RequestBlock r;
    r.DateYear = 2016;
    r.DateMonth = 11;
    r.DateDay = 21;
    return r;
}

// Whether the tty behind path carries an exclusive mark (TIOCEXCL): an open refused as busy,
// or (root's open passes the mark) the flag read back.
bool markedExclusive(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY;
    int exclusive = 0;
    const bool marked = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    ::close(fd);
    return marked;
}

vq::ReplyBlock exchangeOnce(TMB &master, const vq::RequestBlock &r, bool *ok)
{
    QSignalSpy done(&master, &TMB::OnMBMasterEndOfEvent);
    master.setMBMasterCommandToSlave(vq::kExchangeCommand);
    master.MBClearTXBuffer();
    vq::packRequest(master, r);
    master.MBSendAfterDelay(0);
    *ok = testutil::waitUntil([&] { return done.count() > 0; }, 15000)
          && done.first().at(0).value<TMBStatus>() == stOK;
    return *ok ? vq::unpackReply(master) : vq::ReplyBlock{};
}

} // namespace

TEST(SimProgram, PrintsThePortAnswersAndCleansUpOnSigterm)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("port"));
    const QString state = dir.filePath(QStringLiteral("memory/state.json")); // a folder still to be made

    QProcess sim;
    const auto cleanup = testutil::killAtScopeEnd(sim);
    sim.setProcessChannelMode(QProcess::SeparateChannels);
    sim.start(QStringLiteral(VQ3580_SIM_PROGRAM),
              {"--variant", "M", "--firmware", "2015-03-04", "--input", "7.5", "--minutes", "90", "--state", state,
               "--link", link});
    ASSERT_TRUE(sim.waitForStarted(10000));
    ASSERT_TRUE(testutil::waitUntil([&] { return sim.canReadLine(); }, 20000)) << sim.readAllStandardError().toStdString();
    const QString path = QString::fromLocal8Bit(sim.readLine()).trimmed();
    EXPECT_TRUE(path.startsWith(QLatin1String("/dev/"))) << path.toStdString();
    EXPECT_EQ(QFileInfo(link).canonicalFilePath(), QFileInfo(path).canonicalFilePath());

    TMB master;
    master.setMBMode(modeMaster);
    QString error;
    ASSERT_TRUE(testutil::openOnPanel(&master, link, &error)) << error.toStdString();
    vq::RequestBlock r = dated();
    r.Commands = vq::command::WriteSettings; // the tool's start values become the settings
    bool ok = false;
    const vq::ReplyBlock a = exchangeOnce(master, r, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(a.firmwareVersion(), 20150304u);
    EXPECT_EQ(a.uTypeOfInstrument, vq::kVariantModbus);
    EXPECT_EQ(a.WorkingMinutes, 90u);
    EXPECT_EQ(a.Acknowledge, vq::command::WriteSettings);
    EXPECT_EQ(a.InputLow, 4.0);
    EXPECT_NEAR(a.InputValue, 7.5, 0.2); // fixed input, in mA on the current input

    // Standard input steers the applied signal: the reading follows within its filter time.
    QByteArray log;
    sim.write("milliamps 12.5\n");
    r.Commands = 0;
    double reading = 0.0;
    EXPECT_TRUE(testutil::waitUntil(
        [&] {
            reading = exchangeOnce(master, r, &ok).InputValue;
            return ok && std::fabs(reading - 12.5) < 0.2;
        },
        15000))
        << reading;
    master.MBClose();

    // The meter on the output terminals, asked for on standard input.
    sim.write("output\n");
    EXPECT_TRUE(testutil::waitUntil(
        [&] {
            log += sim.readAllStandardError();
            return log.contains(" mA, ");
        },
        15000))
        << log.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("output \\d+\\.\\d{4} mA, \\d+\\.\\d{4} V")).match(QString::fromUtf8(log)).hasMatch())
        << log.toStdString();

    sim.terminate(); // SIGTERM
    ASSERT_TRUE(sim.waitForFinished(15000));
    EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(link)) << "the link goes with the program";
    EXPECT_TRUE(QFileInfo::exists(state)) << "the memory stays";
    EXPECT_TRUE((log + sim.readAllStandardError()).contains("settings written"));
}

TEST(SimProgram, CtrlCAndAClosedTerminalEndItCleanlyToo)
{
    for (int sig : {SIGINT, SIGHUP}) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString link = dir.filePath(QStringLiteral("port"));
        QProcess sim;
        const auto cleanup = testutil::killAtScopeEnd(sim);
        sim.start(QStringLiteral(VQ3580_SIM_PROGRAM), {"--link", link, "--no-state"});
        ASSERT_TRUE(testutil::waitUntil([&] { return sim.canReadLine(); }, 20000)) << sig;
        ASSERT_TRUE(QFileInfo::exists(link)) << sig;
        ASSERT_EQ(::kill(pid_t(sim.processId()), sig), 0);
        ASSERT_TRUE(sim.waitForFinished(15000)) << sig;
        EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit) << sig;
        EXPECT_EQ(sim.exitCode(), 0) << sig;
        EXPECT_FALSE(QFileInfo::exists(link)) << sig;
    }
}

TEST(SimProgram, RejectsBadOptions)
{
    const QStringList bad[] = {{"--variant", "X"}, {"--firmware", "11/11/2016"}, {"--corrupt", "2"},
                               {"--input", "abc"}, {"--seed", "-1"},           {"stray"},
                               {"--state", "x.json", "--no-state"}, {"--fault", "5"},
                               {"--fault", "0:silent"},  {"--fault", "1:slow"},     {"--time-scale", "0"},
                               {"--time-scale", "fast"}};
    for (const QStringList &args : bad) {
        QProcess sim;
        sim.start(QStringLiteral(VQ3580_SIM_PROGRAM), args);
        ASSERT_TRUE(sim.waitForFinished(20000)) << args.join(' ').toStdString();
        EXPECT_EQ(sim.exitCode(), 2) << args.join(' ').toStdString();
        EXPECT_TRUE(sim.readAllStandardOutput().isEmpty());
    }
}

// The answer faults and the faster clock as the program's options: the second and third
// requests go unanswered, the fourth is answered, and the console names the faulted requests.
TEST(SimProgram, FaultOptionsHitTheRequestsTheyName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("port"));
    QProcess sim;
    const auto cleanup = testutil::killAtScopeEnd(sim);
    sim.start(QStringLiteral(VQ3580_SIM_PROGRAM),
              {"--link", link, "--no-state", "--fault", "2-3:silent", "--fault", "9-:late=5000", "--time-scale", "20"});
    ASSERT_TRUE(testutil::waitUntil([&] { return sim.canReadLine(); }, 20000)) << sim.readAllStandardError().toStdString();

    TMB master;
    master.setMBMode(modeMaster);
    master.setMBMasterMaxTryNumber(1);
    master.setMBMasterTimeOut(300);
    QString error;
    ASSERT_TRUE(testutil::openOnPanel(&master, link, &error)) << error.toStdString();
    std::vector<bool> answered;
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        exchangeOnce(master, dated(), &ok);
        answered.push_back(ok);
    }
    EXPECT_EQ(answered, (std::vector<bool>{true, false, false, true}));
    master.MBClose();

    QByteArray log;
    EXPECT_TRUE(testutil::waitUntil(
        [&] {
            log += sim.readAllStandardError();
            return log.contains("request 3: answer silent");
        },
        15000))
        << log.toStdString();
    EXPECT_TRUE(log.contains("request 2: answer silent")) << log.toStdString();
    EXPECT_FALSE(log.contains("request 1:")) << log.toStdString();
    EXPECT_FALSE(log.contains("request 4:")) << log.toStdString();
    EXPECT_TRUE(log.contains("answer fault 9-:late=5000")) << log.toStdString();
    EXPECT_TRUE(log.contains("clock runs 20 times as fast")) << log.toStdString();
}

// A save that fails part-way (a full disk, here a file-size limit on the real program) leaves the
// state file as it was; the simulator logs it and the instrument reports a FRAM error, as for a
// folder that cannot be written.
TEST(SimProgram, AFullDiskKeepsTheStateFileAndShowsAsAFramError)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("port"));
    const QString state = dir.filePath(QStringLiteral("state.json"));
    sim::StoredMemory memory;
    memory.calibration = sim::SimInstrumentModel::factoryCalibration(vq::kVariantAnalog);
    memory.running = sim::RunningArea{600, 21.0, 35.0};
    ASSERT_TRUE(sim::saveStoredMemory(state, memory));
    QFile stateFile(state);
    ASSERT_TRUE(stateFile.open(QIODevice::ReadOnly));
    const QByteArray before = stateFile.readAll();
    stateFile.close();
    ASSERT_GT(before.size(), 400);

    QProcess sim;
    const auto cleanup = testutil::killAtScopeEnd(sim);
    // Room for the port's lock file, not for the state.
    testutil::startWithFileSizeLimit(sim, 400);
    sim.start(QStringLiteral(VQ3580_SIM_PROGRAM), {"--state", state, "--link", link});
    ASSERT_TRUE(testutil::waitUntil([&] { return sim.canReadLine(); }, 20000)) << sim.readAllStandardError().toStdString();

    TMB master;
    master.setMBMode(modeMaster);
    QString error;
    ASSERT_TRUE(testutil::openOnPanel(&master, link, &error)) << error.toStdString();
    vq::RequestBlock r = dated();
    r.InputHigh = 21;
    r.Commands = vq::command::WriteSettings;
    vq::ReplyBlock a;
    bool ok = false;
    EXPECT_TRUE(testutil::waitUntil(
        [&] {
            a = exchangeOnce(master, r, &ok);
            return ok && a.ErrorCode != 0;
        },
        15000));
    EXPECT_NE(a.Status & vq::status::FramError, 0);
    master.MBClose();

    sim.terminate();
    ASSERT_TRUE(sim.waitForFinished(15000));
    EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
    const QByteArray log = sim.readAllStandardError();
    EXPECT_TRUE(log.contains("cannot save")) << log.toStdString();
    ASSERT_TRUE(stateFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(stateFile.readAll(), before) << "the old state is kept whole";
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("state.json")});
}

// A FIFO in place of the state file is refused at once, not waited on (a simulator blocked in
// its start-up would not even end on SIGTERM).
TEST(SimProgram, AStateFileThatIsAFifoIsRefusedAtOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("state.json"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QProcess sim;
    const auto cleanup = testutil::killAtScopeEnd(sim);
    sim.start(QStringLiteral(VQ3580_SIM_PROGRAM), {"--state", fifo});
    ASSERT_TRUE(sim.waitForFinished(30000)) << "the simulator waits on the FIFO";
    EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.exitCode(), 1);
    const QByteArray log = sim.readAllStandardError();
    EXPECT_TRUE(log.contains("not a regular file")) << log.toStdString();
    EXPECT_TRUE(sim.readAllStandardOutput().isEmpty()) << "no port offered";
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(fifo).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(SimProgram, ANewUnitIsCalibratedAndItsMemoryLivesInTheUsersDataFolder)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString link = home.filePath(QStringLiteral("port"));
    const QString state = home.filePath(QStringLiteral("data/vq3580-sim/state.json"));

    // One run of the program; returns the first reply's status and where RAM1 came from.
    const auto run = [&](const QStringList &extra, quint8 *status, quint8 *ram1) {
        QProcess sim;
        const auto cleanup = testutil::killAtScopeEnd(sim);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        sim.setProcessEnvironment(env);
        sim.start(QStringLiteral(VQ3580_SIM_PROGRAM), QStringList{"--link", link} + extra);
        ASSERT_TRUE(testutil::waitUntil([&] { return sim.canReadLine(); }, 20000)) << sim.readAllStandardError().toStdString();
        TMB master;
        master.setMBMode(modeMaster);
        QString error;
        ASSERT_TRUE(testutil::openOnPanel(&master, link, &error)) << error.toStdString();
        vq::RequestBlock r;
        bool ok = false;
        const vq::ReplyBlock a = exchangeOnce(master, r, &ok);
        ASSERT_TRUE(ok);
        *status = a.Status;
        *ram1 = a.Ram1Source;
        master.MBClose();
        sim.terminate();
        ASSERT_TRUE(sim.waitForFinished(15000));
        EXPECT_EQ(sim.exitCode(), 0);
    };
    constexpr quint8 uncalibrated = vq::status::InputNotCalibrated | vq::status::OutputNotCalibrated;
    quint8 status = 0, ram1 = 0;

    // A new unit: calibrated as from the factory, its memory written at once.
    run({}, &status, &ram1);
    EXPECT_EQ(status & uncalibrated, 0);
    EXPECT_EQ(ram1, uint8_t(vq::DataSource::FramArea1));
    ASSERT_TRUE(QFileInfo::exists(state));
    sim::StoredMemory m;
    ASSERT_TRUE(sim::loadStoredMemory(state, &m));
    ASSERT_TRUE(m.calibration.has_value());
    EXPECT_TRUE(m.calibration->inputCalibrated);
    EXPECT_NE(m.calibration->calibrationYear, 0);

    // For practice: uncalibrated, and the memory says so from then on.
    run({"--uncalibrated"}, &status, &ram1);
    EXPECT_EQ(status & uncalibrated, uncalibrated);
    run({}, &status, &ram1);
    EXPECT_EQ(status & uncalibrated, uncalibrated);

    // Without a state file a unit is new at every start.
    run({"--no-state"}, &status, &ram1);
    EXPECT_EQ(status & uncalibrated, 0);
}

TEST(SimProgram, APortWhoseClientDiedIsFreeForTheNext)
{
    // The command-line tool holds the port exclusively while it logs and is ended every way a
    // script or a terminal ends it; the next run reaches the instrument at once, with the
    // simulator still running.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("port"));
    QProcess sim;
    const auto cleanup = testutil::killAtScopeEnd(sim);
    sim.start(QStringLiteral(VQ3580_SIM_PROGRAM), {"--link", link, "--no-state"});
    ASSERT_TRUE(testutil::waitUntil([&] { return sim.canReadLine(); }, 20000)) << sim.readAllStandardError().toStdString();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const auto status = [&] {
        QProcess cli;
        const auto stop = testutil::killAtScopeEnd(cli);
        cli.setProcessEnvironment(env);
        cli.start(QStringLiteral(VQ3580_CLI_PROGRAM), {"--port", link, "status"});
        cli.waitForFinished(60000);
        return std::make_pair(cli.exitCode(), QString::fromLocal8Bit(cli.readAllStandardError()).toStdString());
    };

    constexpr int kBrokenPipe = 0; // `vq3580-cli log 30 | head -2`: the reader stops after two lines
    for (int end : {SIGKILL, SIGTERM, SIGINT, kBrokenPipe}) {
        QProcess log;
        const auto stop = testutil::killAtScopeEnd(log);
        log.setProcessEnvironment(env);
        // As from a shell: this process ignores SIGPIPE, and an ignored signal would stay
        // ignored in every program it starts.
        log.setChildProcessModifier([] { ::signal(SIGPIPE, SIG_DFL); });
        if (end == kBrokenPipe)
            log.start(QStringLiteral("/bin/sh"), {"-c", "\"$0\" --port \"$1\" log 30 | head -2", VQ3580_CLI_PROGRAM, link});
        else
            log.start(QStringLiteral(VQ3580_CLI_PROGRAM), {"--port", link, "log", "30"});
        // Two lines (the header and a first row): it has the port and the instrument answers.
        int lines = 0;
        ASSERT_TRUE(testutil::waitUntil(
            [&] {
                while (log.canReadLine()) {
                    log.readLine();
                    ++lines;
                }
                return lines >= 2;
            },
            30000))
            << end << " " << log.readAllStandardError().toStdString();
        EXPECT_TRUE(markedExclusive(link)) << end << ": the running program holds the port as its own";
        if (end != kBrokenPipe) {
            ASSERT_EQ(::kill(pid_t(log.processId()), end), 0);
        }
        // Long before its 30 seconds are up.
        ASSERT_TRUE(log.waitForFinished(20000)) << end;
        // A program that died leaves its exclusive mark on the tty; the cable takes it off once
        // it has seen the close, a moment later on a loaded machine. A program started in that
        // moment would find the port in use, so the next one comes once the mark is gone.
        EXPECT_TRUE(testutil::waitUntil([&] { return !markedExclusive(link); }, 3000)) << end;

        const auto [code, error] = status();
        EXPECT_EQ(code, 0) << "after " << end << ": " << error;
    }
    sim.terminate();
    EXPECT_TRUE(sim.waitForFinished(15000));
}
