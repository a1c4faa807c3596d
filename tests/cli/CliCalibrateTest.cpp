// vq3580-cli calibrate run as a program against a simulated converter with its simulated bench
// (calibrator and meter on virtual cables of their own): an uncalibrated unit ends calibrated
// with its records and history row, and each way a run cannot finish has its own exit code and
// leaves the calibrator in standby.

#include "HistoryStore.h"
#include "PdfText.h"
#include "PgServer.h"
#include "SimBench.h"
#include "SqliteHandle.h"
#include "SimOnCable.h"
#include "TestUtil.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QElapsedTimer>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include <csignal>

#include <signal.h>
#include <unistd.h>

namespace {

struct CliResult {
    int code = -1;
    QString out;
    QString err;
};

struct CalibrateBench {
    testutil::SimOnCable sim;
    sim::SimBench bench{3};
    QTemporaryDir dir;
    // A copy of the programs in a folder of the test's own: no INI file of the build tree's window
    // is found, and vq3580-record is beside vq3580-cli as installed.
    QString program = dir.filePath(QStringLiteral("cli/vq3580-cli"));

    static bool place(const QString &from, const QString &to)
    {
        return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 || QFile::copy(from, to);
    }

    CalibrateBench()
    {
        QDir().mkpath(dir.filePath(QStringLiteral("cli")));
        QDir().mkpath(dir.filePath(QStringLiteral("runtime")));
        EXPECT_TRUE(place(QStringLiteral(VQ3580_CLI_PROGRAM), program));
        EXPECT_TRUE(place(QStringLiteral(VQ3580_RECORD_PROGRAM), dir.filePath(QStringLiteral("cli/vq3580-record"))));
        // The shipped instrument profiles, where the copy looks for them (../share from its folder).
        EXPECT_TRUE(QFile::link(QDir::cleanPath(QFileInfo(QStringLiteral(VQ3580_CLI_PROGRAM)).absolutePath() + QStringLiteral("/../share")),
                                dir.filePath(QStringLiteral("share"))));
        sim::SimInstrumentOptions o = testutil::SimOnCable::options();
        o.fixedInput = 0.0;
        o.uncalibrated = true;
        EXPECT_TRUE(sim.start(o));
        bench.attach(sim.instrument->model());
        EXPECT_TRUE(bench.calibratorServer().serveCable(dir.filePath(QStringLiteral("cal"))));
        EXPECT_TRUE(bench.meterServer().serveCable(dir.filePath(QStringLiteral("meter"))));
        QDir(dir.path()).mkdir(QStringLiteral("records"));
        // The shipped profiles with their settling cut short (the simulated calibrator is at its
        // level at once), for the tests that go through many steps.
        for (const char *name : {"generic-scpi-calibrator", "generic-scpi-meter"}) {
            QByteArray text = testutil::readAll(QStringLiteral(VQ_PROFILE_DIR "/%1.profile").arg(QLatin1String(name)));
            text.replace("settle-ms = 1000", "settle-ms = 50").replace("settle-ms = 200", "settle-ms = 20");
            EXPECT_TRUE(testutil::writeAll(dir.filePath(QStringLiteral("fast-%1.profile").arg(QLatin1String(name))), text));
        }
        // The calibrator's output as the simulated calibrator switches it.
        QObject::connect(&bench, &sim::SimBench::event, &bench, [this](const QString &text) {
            if (!text.startsWith(QLatin1String("calibrator:")))
                return;
            const bool on = text.startsWith(QLatin1String("calibrator: output on"));
            if (on && !calibratorOn)
                ++switchedOn;
            calibratorOn = on;
        });
    }

    bool calibratorOn = false;
    int switchedOn = 0; // times the output went on

    QString calibratorSpec() const { return QStringLiteral("serial:") + dir.filePath(QStringLiteral("cal")); }
    // The profiles with short settling.
    QStringList fastProfiles() const
    {
        return {QStringLiteral("--calibrator-profile"), dir.filePath(QStringLiteral("fast-generic-scpi-calibrator.profile")),
                QStringLiteral("--meter-profile"), dir.filePath(QStringLiteral("fast-generic-scpi-meter.profile"))};
    }
    // vq3580-cli bench standby against the simulated calibrator.
    CliResult benchStandby()
    {
        return run({QStringLiteral("bench"), QStringLiteral("standby"), QStringLiteral("--calibrator"), calibratorSpec(),
                    QStringLiteral("--calibrator-profile"), dir.filePath(QStringLiteral("fast-generic-scpi-calibrator.profile"))});
    }

    QStringList args(const QStringList &extra) const
    {
        return QStringList{QStringLiteral("--port"), sim.port(), QStringLiteral("calibrate"), QStringLiteral("--calibrator"),
                           QStringLiteral("serial:") + dir.filePath(QStringLiteral("cal")), QStringLiteral("--meter"),
                           QStringLiteral("serial:") + dir.filePath(QStringLiteral("meter")), QStringLiteral("--settle-window"),
                           QStringLiteral("400")}
               + extra;
    }

    // Runs the program to its end (the simulated bench answers meanwhile); during() may act on
    // the running process.
    CliResult run(const QStringList &args, const std::function<void(QProcess &, const QString &err)> &during = {},
            int timeoutMs = 240000, bool keyboard = false)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        p.setProcessEnvironment(env);
        p.start(program, args);
        if (!keyboard)
            p.closeWriteChannel(); // nobody at the keyboard
        CliResult r;
        const bool ended = testutil::waitUntil(
            [&] {
                r.err += QString::fromUtf8(p.readAllStandardError());
                if (during)
                    during(p, r.err);
                return p.state() == QProcess::NotRunning;
            },
            timeoutMs);
        EXPECT_TRUE(ended) << "vq3580-cli calibrate hung";
        if (!ended) {
            p.kill();
            p.waitForFinished();
        }
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err += QString::fromUtf8(p.readAllStandardError());
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return r;
    }

    bool calibratorOff()
    {
        return testutil::waitUntil([&] { return !bench.calibrator().outputOn(); }, 3000);
    }
};

// An empty history in an SQLite file.
void makeHistory(const QString &path)
{
    history::Store store;
    history::Location l;
    l.path = path;
    EXPECT_FALSE(store.open(l));
}

} // namespace

// The whole calibration from the command line: the unit ends calibrated, every range reads the
// calibrator within 2e-4 of full scale and the outputs the meter within 2 uA / 1 mV; the records
// (CSV, JSON, PDF) name the equipment with serial numbers and the unit; the history keeps it
// under the unit; the calibrator is left in standby.
TEST(CliCalibrate, AnUncalibratedUnitEndsCalibratedWithRecordsAndHistory)
{
    CalibrateBench b;
    const QString records = b.dir.filePath(QStringLiteral("records"));
    const CliResult r = b.run(b.args({QStringLiteral("--assume-wired"), QStringLiteral("--allow-high-voltage"), QStringLiteral("--unit"),
                                QStringLiteral("SN-20161121"), QStringLiteral("--technician"), QStringLiteral("Kiss Péter"),
                                QStringLiteral("--record-dir"), records, QStringLiteral("--calibrator-due"),
                                QStringLiteral("2027-05-31"), QStringLiteral("--as-found"), QStringLiteral("--json")}));
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QJsonObject j = QJsonDocument::fromJson(r.out.toUtf8()).object();
    EXPECT_EQ(j.value(QStringLiteral("outcome")).toString(), QStringLiteral("stored and verified"));
    const sim::CalibrationArea &stored = b.sim.instrument->model()->activeCalibration();
    EXPECT_TRUE(stored.inputCalibrated);
    EXPECT_TRUE(stored.outputCalibrated);
    const QJsonArray inputRows = j.value(QStringLiteral("inputAsLeft")).toArray();
    ASSERT_EQ(inputRows.size(), 21);
    for (const QJsonValue &v : inputRows) {
        const QJsonObject row = v.toObject();
        const double fullScale = vq::kRanges[std::size_t(row.value(QStringLiteral("range")).toInt())].fullScale;
        EXPECT_NEAR(row.value(QStringLiteral("reading")).toDouble(), row.value(QStringLiteral("reference")).toDouble(),
                    2e-4 * fullScale)
            << row.value(QStringLiteral("rangeText")).toString().toStdString();
    }
    const QJsonArray outputRows = j.value(QStringLiteral("outputAsLeft")).toArray();
    ASSERT_EQ(outputRows.size(), 6);
    for (const QJsonValue &v : outputRows) {
        const QJsonObject row = v.toObject();
        const bool volts = row.value(QStringLiteral("unit")).toString() == QLatin1String("V");
        EXPECT_NEAR(row.value(QStringLiteral("meter")).toDouble(), row.value(QStringLiteral("expected")).toDouble(),
                    volts ? 0.001 : 0.002);
    }
    EXPECT_TRUE(b.calibratorOff());

    const QString calSerial = j.value(QStringLiteral("equipment")).toObject().value(QStringLiteral("calibrator")).toObject().value(QStringLiteral("serial")).toString();
    const QString meterSerial = j.value(QStringLiteral("equipment")).toObject().value(QStringLiteral("meter")).toObject().value(QStringLiteral("serial")).toString();
    ASSERT_FALSE(calSerial.isEmpty());
    ASSERT_FALSE(meterSerial.isEmpty());
    const QStringList files = QDir(records).entryList(QDir::Files, QDir::Name);
    for (const char *ext : {".csv", ".json", ".pdf"})
        for (const char *kind : {"_input", "_output"})
            EXPECT_EQ(files.filter(QLatin1String(kind) + QLatin1String(ext)).size(), 1) << kind << ext << " in " << files.join(' ').toStdString();
    for (const QString &f : files.filter(QStringLiteral(".csv"))) {
        QFile csv(QDir(records).filePath(f));
        ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
        const QByteArray text = csv.readAll();
        EXPECT_TRUE(text.contains(calSerial.toUtf8())) << f.toStdString();
        EXPECT_TRUE(text.contains(meterSerial.toUtf8()));
        EXPECT_TRUE(text.contains("SN-20161121"));
        EXPECT_TRUE(text.contains("2027-05-31"));
    }
    for (const QString &f : files.filter(QStringLiteral(".pdf"))) {
        QFile pdf(QDir(records).filePath(f));
        ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
        EXPECT_TRUE(pdf.read(5) == "%PDF-");
        // The paper names the bench with serial numbers and due date, shows the unit as found
        // in a table of its own before the one as left, and how the run ended.
        const QString text = testutil::pdfFileText(pdf.fileName());
        for (const QString &s : {calSerial, meterSerial, QStringLiteral("2027-05-31"), QStringLiteral("SN-20161121"),
                                 QStringLiteral("Calibration due"), QStringLiteral("Automatic calibration: stored and verified")})
            EXPECT_TRUE(text.contains(s)) << s.toStdString() << " in " << f.toStdString() << "\n" << text.toStdString();
        // Every input row is read as found; of the outputs the unit drives only the configured
        // one before it is adjusted, so the other's rows stay unchecked.
        const bool input = f.contains(QStringLiteral("_input"));
        const QRegularExpression found(input ? QStringLiteral("As found: (PASS|FAIL) \\(21 of 21 checked\\)")
                                             : QStringLiteral("As found: (PASS|FAIL) \\(3 of 6 checked\\)"));
        EXPECT_TRUE(text.contains(found)) << f.toStdString() << "\n" << text.toStdString();
        EXPECT_LT(text.indexOf(QStringLiteral("As found")), text.indexOf(QStringLiteral("Verification as left")));
        EXPECT_EQ(text.count(QStringLiteral("Error (% of span)")), 2) << f.toStdString();
    }
    const QJsonArray history = j.value(QStringLiteral("history")).toArray();
    ASSERT_EQ(history.size(), 2);
    for (const QJsonValue &v : history)
        EXPECT_TRUE(v.toObject().value(QStringLiteral("stored")).toBool());
    EXPECT_TRUE(QFile::exists(b.dir.filePath(QStringLiteral("data/VQ3580V_D/history.sqlite"))));
    // Every file of the records carries the history's head and checks out against the history.
    for (const QString &f : files) {
        const CliResult doc = b.run({QStringLiteral("history"), QStringLiteral("--verify-document"), QDir(records).filePath(f)});
        EXPECT_EQ(doc.code, 0) << f.toStdString() << "\n" << doc.err.toStdString() << doc.out.toStdString();
        EXPECT_TRUE(doc.out.contains(QStringLiteral("which the history still holds"))) << f.toStdString() << "\n" << doc.out.toStdString();
    }
}

// Every way a run cannot finish has its exit code, says why, and leaves the calibrator in
// standby; nothing is stored before the store.
TEST(CliCalibrate, RunsThatCannotFinishHaveTheirExitCodes)
{
    struct Case {
        const char *name;
        QStringList extra;
        // Acts once on the bench or the program while it runs, given what it said so far; true
        // when it acted.
        std::function<bool(CalibrateBench &, QProcess &, const QString &err)> during;
        int code;
        const char *says;
    };
    const QList<Case> cases{
        {"input without the high-voltage permission", {QStringLiteral("--input"), QStringLiteral("--assume-wired")}, {}, 2,
         "--allow-high-voltage"},
        // It answers its identity, then falls silent in the middle of the first search.
        {"a meter that stops answering", {QStringLiteral("--output"), QStringLiteral("--assume-wired")},
         [](CalibrateBench &b, QProcess &, const QString &err) {
             if (!err.contains(QLatin1String("] 4 mA")))
                 return false;
             b.bench.meter().misbehaviour.silent = true;
             return true;
         },
         7, "meter"},
        {"SIGTERM in the middle", {QStringLiteral("--input"), QStringLiteral("--assume-wired"), QStringLiteral("--allow-high-voltage")},
         [](CalibrateBench &, QProcess &p, const QString &err) {
             if (!err.contains(QLatin1String("High1")))
                 return false;
             p.terminate();
             return true;
         },
         7, "signal"},
        {"the leads must move and nobody is there", {QStringLiteral("--output")}, {}, 7, "standard input"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CalibrateBench b;
        bool done = false;
        const CliResult r = b.run(b.args(c.extra),
                            [&](QProcess &p, const QString &err) {
                                // Once: a second signal may come after the program has let its own
                                // handling go, and then ends it as it ends any program.
                                if (c.during && !done && p.state() == QProcess::Running)
                                    done = c.during(b, p, err);
                            },
                            120000);
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << r.err.toStdString();
        EXPECT_TRUE(b.calibratorOff());
        EXPECT_FALSE(b.sim.instrument->model()->activeCalibration().inputCalibrated);
        EXPECT_FALSE(b.sim.instrument->model()->activeCalibration().outputCalibrated);
    }
}

// A calibrator whose standby cannot be confirmed, each way it can fail: the run stops, the
// program ends with exit code 9 whatever else happened (the JSON summary still says what was
// stored, and the calibrator's state), its last line on standard error is the warning with the
// level the output may be at, and it tells how to put it in standby; once the fault is gone,
// `vq3580-cli bench standby` confirms it off.
namespace {

struct StandbyFault {
    const char *name;
    const char *fault; // the simulated bench's console line, and the one that ends it
    const char *cleared;
    bool afterTheStore; // the fault comes in the verification (else at the first full-scale step)
};

class CliStandbyFault : public testing::TestWithParam<StandbyFault>
{
};

QString lastLine(const QString &text)
{
    const QStringList lines = text.trimmed().split(QLatin1Char('\n'));
    return lines.isEmpty() ? QString() : lines.last();
}

} // namespace

TEST_P(CliStandbyFault, TheOperatorIsToldAndBenchStandbyConfirmsItOffLater)
{
    const StandbyFault &c = GetParam();
    CalibrateBench b;
    bool injected = false;
    const CliResult r = b.run(b.args(QStringList{QStringLiteral("--input"), QStringLiteral("--assume-wired"),
                                                 QStringLiteral("--allow-high-voltage"), QStringLiteral("--json")}
                                     + b.fastProfiles()),
                              [&](QProcess &, const QString &err) {
                                  const sim::SimCalibrator &cal = b.bench.calibrator();
                                  const bool moment = c.afterTheStore ? err.contains(QLatin1String("] as left")) && cal.outputOn()
                                                                      : cal.outputOn() && cal.volts() > 0.19 && cal.volts() < 0.21;
                                  if (!injected && moment) {
                                      bool understood = false;
                                      EXPECT_TRUE(b.bench.consoleLine(QString::fromLatin1(c.fault), &understood) && understood);
                                      injected = true;
                                  }
                              },
                              200000);
    ASSERT_TRUE(injected) << r.err.toStdString();
    EXPECT_EQ(r.code, 9) << r.err.toStdString();
    const QString warning = c.afterTheStore ? QStringLiteral("THE CALIBRATOR'S OUTPUT MAY STILL BE ON (last level ")
                                            : QStringLiteral("THE CALIBRATOR'S OUTPUT MAY STILL BE ON (last level 0.2 V)");
    EXPECT_TRUE(lastLine(r.err).startsWith(warning)) << r.err.toStdString();
    EXPECT_TRUE(lastLine(r.err).endsWith(QLatin1Char(')')));
    EXPECT_TRUE(r.err.contains(QLatin1String("calibrator: standby not confirmed: "))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("vq3580-cli bench standby --calibrator ") + b.calibratorSpec()));
    EXPECT_TRUE(r.err.contains(QLatin1String("front panel")));
    // The summary says what was stored and what the calibrator may be doing.
    const QJsonObject j = QJsonDocument::fromJson(r.out.toUtf8()).object();
    const QJsonObject cal = j.value(QStringLiteral("calibratorStandby")).toObject();
    EXPECT_FALSE(cal.value(QStringLiteral("confirmedOff")).toBool(true)) << r.out.toStdString();
    EXPECT_FALSE(cal.value(QStringLiteral("problem")).toString().isEmpty());
    EXPECT_EQ(cal.value(QStringLiteral("warning")).toString(), lastLine(r.err));
    if (!c.afterTheStore) {
        EXPECT_EQ(cal.value(QStringLiteral("lastLevel")).toString(), QStringLiteral("0.2 V"));
    }
    EXPECT_EQ(j.value(QStringLiteral("inputStored")).toBool(), c.afterTheStore);
    EXPECT_EQ(b.sim.instrument->model()->activeCalibration().inputCalibrated, c.afterTheStore);
    EXPECT_EQ(j.value(QStringLiteral("outcome")).toString(),
              c.afterTheStore ? QStringLiteral("stored, verification not done") : QStringLiteral("aborted, nothing stored"));

    // The fault gone, the operator's command confirms the calibrator off.
    bool understood = false;
    EXPECT_TRUE(b.bench.consoleLine(QString::fromLatin1(c.cleared), &understood) && understood);
    const CliResult s = b.benchStandby();
    EXPECT_EQ(s.code, 0) << s.err.toStdString();
    EXPECT_TRUE(s.out.contains(QLatin1String("calibrator: VQ-SIM"))) << s.out.toStdString();
    EXPECT_TRUE(s.out.contains(QLatin1String("output off (standby confirmed)"))) << s.out.toStdString();
    EXPECT_FALSE(b.bench.calibrator().outputOn());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CliStandbyFault,
    testing::Values(StandbyFault{"Silent", "calibrator silent on", "calibrator silent off", false},
                    StandbyFault{"LinkDropsOnOutputOff", "calibrator drop-on-off on", "calibrator drop-on-off off", false},
                    StandbyFault{"OutputRejected", "calibrator reject-output on", "calibrator reject-output off", false},
                    StandbyFault{"StuckOn", "calibrator stuck-on on", "calibrator stuck-on off", false},
                    StandbyFault{"StuckOnAfterTheStore", "calibrator stuck-on on", "calibrator stuck-on off", true}),
    [](const testing::TestParamInfo<StandbyFault> &i) { return std::string(i.param.name); });

// vq3580-cli bench standby on its own: what it needs, a calibrator it cannot reach, one it puts
// in standby (its output was on), one that cannot confirm it from the start.
TEST(CliBenchStandby, ConfirmsOffOrSaysWhyWithItsExitCode)
{
    struct Case {
        const char *name;
        std::function<QStringList(CalibrateBench &)> args;
        std::function<void(CalibrateBench &)> before;
        int code;
        const char *says; // on standard output (code 0) or standard error
    };
    const QList<Case> cases{
        {"no calibrator given", [](CalibrateBench &) { return QStringList{QStringLiteral("bench"), QStringLiteral("standby")}; }, {}, 2,
         "--calibrator SPEC is needed"},
        {"no subcommand", [](CalibrateBench &) { return QStringList{QStringLiteral("bench")}; }, {}, 2, "bench standby"},
        {"a bad address",
         [](CalibrateBench &) {
             return QStringList{QStringLiteral("bench"), QStringLiteral("standby"), QStringLiteral("--calibrator"), QStringLiteral("gpib:7")};
         },
         {}, 2, "--calibrator"},
        {"nothing listens there",
         [](CalibrateBench &) {
             return QStringList{QStringLiteral("bench"), QStringLiteral("standby"), QStringLiteral("--calibrator"),
                                QStringLiteral("tcp:127.0.0.1:1")};
         },
         {}, 4, "THE CALIBRATOR'S OUTPUT MAY STILL BE ON (last level unknown)"},
        {"an output left on at 10 V",
         [](CalibrateBench &b) {
             return QStringList{QStringLiteral("bench"), QStringLiteral("standby"), QStringLiteral("--calibrator"), b.calibratorSpec()};
         },
         [](CalibrateBench &b) {
             b.bench.calibrator().execute(QStringLiteral("SOUR:VOLT 10"));
             b.bench.calibrator().execute(QStringLiteral("OUTP ON"));
             ASSERT_TRUE(b.bench.calibrator().outputOn());
         },
         0, "output off (standby confirmed)"},
        {"an output it cannot confirm",
         [](CalibrateBench &b) {
             return QStringList{QStringLiteral("bench"), QStringLiteral("standby"), QStringLiteral("--calibrator"), b.calibratorSpec()};
         },
         [](CalibrateBench &b) {
             b.bench.calibrator().execute(QStringLiteral("SOUR:VOLT 2.5"));
             b.bench.calibrator().execute(QStringLiteral("OUTP ON"));
             b.bench.calibrator().stuckOn = true;
         },
         9, "THE CALIBRATOR'S OUTPUT MAY STILL BE ON (last level unknown)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CalibrateBench b;
        if (c.before)
            c.before(b);
        const CliResult r = b.run(c.args(b));
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        if (c.code == 0) {
            EXPECT_TRUE(r.out.contains(QLatin1String(c.says))) << r.out.toStdString();
            EXPECT_FALSE(b.bench.calibrator().outputOn());
        } else if (c.code == 2) {
            EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << r.err.toStdString();
        } else {
            EXPECT_EQ(lastLine(r.err), QLatin1String(c.says)) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(QLatin1String("front panel")));
        }
    }
}

// Without a switching fixture the run says what to connect and waits for Enter, with the
// calibrator off, for as long as it takes; each Enter lets it go on to the next pause: the meter
// on the current output, then on the voltage output, then back on the current output for the
// configured output's verification.
TEST(CliCalibrate, WiringPausesWaitForEnter)
{
    CalibrateBench b;
    int answered = 0;
    bool calibratorOnDuringPause = false;
    const CliResult r = b.run(
        b.args({QStringLiteral("--output")}),
        [&](QProcess &p, const QString &err) {
            if (err.count(QLatin1String("Press Enter")) > answered) {
                calibratorOnDuringPause |= b.bench.calibrator().outputOn();
                ++answered;
                QTimer::singleShot(200, &p, [&p] { p.write("\n"); });
            }
        },
        120000, true);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(answered, 3) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("current input (mA)")));
    EXPECT_TRUE(r.err.contains(QLatin1String("voltage input (V)")));
    EXPECT_FALSE(calibratorOnDuringPause);
    EXPECT_TRUE(b.sim.instrument->model()->activeCalibration().outputCalibrated);
}

// The calibration's history row goes where the history command and write-settings put theirs:
// the INI file's [History] section (--ini, or the window's), --database, with the bench's name
// from the INI file; a history that cannot take it now keeps it in the queue and says where; one
// that is switched off, or no queue file can take it, is said not to be recorded, with its own
// exit code. Read back with the history command afterwards.
TEST(CliCalibrate, TheHistoryRowGoesWhereTheHistorySettingsSay)
{
    pgtest::PgServer server;
    struct Case {
        const char *name;
        std::function<QStringList(CalibrateBench &)> before;   // the history options; holds a fault
        int code;
        std::function<QStringList(CalibrateBench &)> says;
        QStringList listArgs;                                  // how the history is read back
        std::function<void(CalibrateBench &, const QJsonArray &)> rows;  // what it holds
    };
    std::function<void()> release;
    const auto database = [](CalibrateBench &b) { return b.dir.filePath(QStringLiteral("data/VQ3580V_D/history.sqlite")); };
    const QList<Case> cases{
        {"a PostgreSQL server named in the INI file, with the bench's name",
         [&server](CalibrateBench &b) {
             EXPECT_TRUE(server.start().isEmpty());
             const QString db = server.createDatabase();
             const QString ini = b.dir.filePath(QStringLiteral("bench7.ini"));
             EXPECT_TRUE(testutil::writeAll(ini, QStringLiteral("[History]\nEngine=postgresql\nHost=%1\nPort=%2\nDatabase=%3\nUser=%4\n"
                                                                "Bench=bench7\n")
                                                     .arg(server.socketDir())
                                                     .arg(pgtest::PgServer::kPort)
                                                     .arg(db, pgtest::PgServer::kSuperuser)
                                                     .toUtf8()));
             return QStringList{QStringLiteral("--ini"), ini};
         },
         0, [](CalibrateBench &) { return QStringList{QStringLiteral("history: PostgreSQL history_"), QStringLiteral("([History] in ")}; },
         {}, [&database](CalibrateBench &b, const QJsonArray &rows) {
             ASSERT_EQ(rows.size(), 1);
             EXPECT_EQ(rows[0].toObject().value(QStringLiteral("bench")).toString(), QStringLiteral("bench7"));
             EXPECT_FALSE(QFile::exists(database(b))) << "nothing in the local file";
         }},
        {"switched off in the INI file",
         [](CalibrateBench &b) {
             const QString ini = b.dir.filePath(QStringLiteral("off.ini"));
             EXPECT_TRUE(testutil::writeAll(ini, "[History]\nEngine=off\n"));
             return QStringList{QStringLiteral("--ini"), ini};
         },
         13,
         [](CalibrateBench &) {
             return QStringList{QStringLiteral("the output-calibration of unit SN-CAL was not recorded in the history: the history "
                                               "is switched off")};
         },
         {}, [&database](CalibrateBench &b, const QJsonArray &) { EXPECT_FALSE(QFile::exists(database(b))); }},
        {"an SQLite file named on the command line",
         [](CalibrateBench &b) { return QStringList{QStringLiteral("--database"), b.dir.filePath(QStringLiteral("line9.sqlite"))}; },
         0, [](CalibrateBench &) { return QStringList{QStringLiteral("line9.sqlite (--database)")}; }, {},
         [&database](CalibrateBench &b, const QJsonArray &rows) {
             EXPECT_EQ(rows.size(), 1);
             EXPECT_FALSE(QFile::exists(database(b)));
         }},
        {"the history file locked",
         [&release, &database](CalibrateBench &b) {
             makeHistory(database(b));
             auto handle = std::make_shared<historytest::SqliteHandle>(database(b));
             handle->exec(QStringLiteral("BEGIN EXCLUSIVE"));
             release = [handle] { handle->exec(QStringLiteral("ROLLBACK")); };
             return QStringList{};
         },
         0,
         [](CalibrateBench &b) {
             return QStringList{QStringLiteral("it waits in %1").arg(b.dir.filePath(QStringLiteral("data/VQ3580V_D/history-queue.sqlite")))};
         },
         {}, [](CalibrateBench &, const QJsonArray &rows) { EXPECT_EQ(rows.size(), 1); }},
        {"the history file locked and no queue file can be made",
         [&release, &database](CalibrateBench &b) {
             makeHistory(database(b));
             EXPECT_TRUE(testutil::writeAll(b.dir.filePath(QStringLiteral("data/VQ3580V_D/history-queue.sqlite")), "damaged"));
             QDir().mkpath(b.dir.filePath(QStringLiteral("cache/VQ3580V_D/history-queue.sqlite")));
             QDir().mkpath(b.dir.filePath(QStringLiteral("runtime/VQ3580V_D/history-queue.sqlite")));
             auto handle = std::make_shared<historytest::SqliteHandle>(database(b));
             handle->exec(QStringLiteral("BEGIN EXCLUSIVE"));
             release = [handle] { handle->exec(QStringLiteral("ROLLBACK")); };
             return QStringList{};
         },
         13,
         [](CalibrateBench &) {
             return QStringList{QStringLiteral("the output-calibration of unit SN-CAL was not recorded in the history: "),
                                QStringLiteral("no queue file could take it")};
         },
         {}, [](CalibrateBench &, const QJsonArray &rows) { EXPECT_EQ(rows.size(), 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CalibrateBench b;
        release = {};
        const QStringList history = c.before(b);
        const CliResult r = b.run(b.args(QStringList{QStringLiteral("--output"), QStringLiteral("--assume-wired"), QStringLiteral("--unit"),
                                                     QStringLiteral("SN-CAL"), QStringLiteral("--json")}
                                         + history));
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_TRUE(b.sim.instrument->model()->activeCalibration().outputCalibrated) << "the calibration is stored whatever the history does";
        for (const QString &words : c.says(b))
            EXPECT_TRUE(r.err.contains(words)) << words.toStdString() << "\n" << r.err.toStdString();
        const QJsonArray summary = QJsonDocument::fromJson(r.out.toUtf8()).object().value(QStringLiteral("history")).toArray();
        ASSERT_EQ(summary.size(), 1) << r.out.toStdString();
        EXPECT_EQ(summary[0].toObject().value(QStringLiteral("recorded")).toBool(), c.code == 0) << r.out.toStdString();
        if (release)
            release();
        const CliResult list = b.run(QStringList{QStringLiteral("history"), QStringLiteral("--json")} + history);
        const QJsonArray rows = QJsonDocument::fromJson(list.out.toUtf8()).array();
        for (const QJsonValue &v : rows)
            EXPECT_EQ(v.toObject().value(QStringLiteral("unit")).toObject().value(QStringLiteral("serial")).toString(),
                      QStringLiteral("SN-CAL"));
        c.rows(b, rows);
    }
}

// Ctrl+C at every moment from the first exchange to the end: each wait before the run ends at
// once and no run starts after it; a run under way stops; the calibrator's output never goes on
// after the signal and is off at the end; the exit code says what was stored.
namespace {

struct SignalMoment {
    const char *name;
    bool wired;                                          // --assume-wired
    std::function<void(CalibrateBench &)> setup;        // before the program starts
    std::function<bool(CalibrateBench &, const QString &err)> now;
    QList<int> codes;
    bool runMayHaveStarted;  // progress lines may appear
    bool calibratorTouched;  // the calibrator may have been sent anything
    bool meterTouched;
};

class CliSignal : public testing::TestWithParam<SignalMoment>
{
};

bool onAt(CalibrateBench &b, double minimumVolts)
{
    return b.bench.calibrator().outputOn() && b.bench.calibrator().volts() >= minimumVolts;
}

} // namespace

TEST_P(CliSignal, StopsEverythingAndTheOutputNeverGoesOnAgain)
{
    const SignalMoment &c = GetParam();
    CalibrateBench b;
    if (c.setup)
        c.setup(b);
    bool sent = false;
    int switchedOnBefore = 0;
    QString errAtSignal;
    QElapsedTimer sinceSignal;
    QStringList extra{QStringLiteral("--input"), QStringLiteral("--allow-high-voltage"), QStringLiteral("--json")};
    if (c.wired)
        extra << QStringLiteral("--assume-wired");
    const CliResult r = b.run(b.args(extra + b.fastProfiles()),
                              [&](QProcess &p, const QString &err) {
                                  if (sent || p.state() != QProcess::Running || !c.now(b, err))
                                      return;
                                  // What the simulated bench was sent so far is taken in first.
                                  QCoreApplication::processEvents();
                                  switchedOnBefore = b.switchedOn;
                                  errAtSignal = err;
                                  ::kill(pid_t(p.processId()), SIGINT);
                                  sinceSignal.start();
                                  sent = true;
                              },
                              200000, !c.wired);
    ASSERT_TRUE(sent) << r.err.toStdString();
    EXPECT_LT(sinceSignal.elapsed(), 30000) << "it ended long after the signal";
    EXPECT_TRUE(c.codes.contains(r.code)) << "exit " << r.code << "\n" << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("stopped by signal 2"))) << r.err.toStdString();
    // Never on again after the signal; off at the end.
    EXPECT_EQ(b.switchedOn, switchedOnBefore) << r.err.toStdString();
    EXPECT_TRUE(b.calibratorOff());
    EXPECT_FALSE(r.err.contains(QLatin1String("MAY STILL BE ON"))) << r.err.toStdString();
    // No run after the signal: no step began after it.
    const QString after = r.err.mid(errAtSignal.size());
    if (!c.runMayHaveStarted) {
        EXPECT_FALSE(r.err.contains(QLatin1String("%] "))) << r.err.toStdString();
    }
    EXPECT_FALSE(after.contains(QLatin1String("%] Uin"))) << after.toStdString();
    if (!c.calibratorTouched) {
        EXPECT_EQ(b.bench.calibratorServer().linesReceived(), 0u);
    }
    if (!c.meterTouched) {
        EXPECT_EQ(b.bench.meterServer().linesReceived(), 0u);
    }
    // What was stored is what the exit code says: 7 only when nothing was, 8 when it was (or its
    // store command had gone out without an acknowledge).
    if (b.sim.instrument->model()->activeCalibration().inputCalibrated) {
        EXPECT_EQ(r.code, 8) << r.err.toStdString();
    }
    if (r.code == 7) {
        EXPECT_FALSE(b.sim.instrument->model()->activeCalibration().inputCalibrated);
    }
    const QJsonObject j = QJsonDocument::fromJson(r.out.toUtf8()).object();
    ASSERT_FALSE(j.isEmpty()) << r.out.toStdString();
    EXPECT_TRUE(j.value(QStringLiteral("calibratorStandby")).toObject().value(QStringLiteral("confirmedOff")).toBool() || !c.calibratorTouched)
        << r.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Moments, CliSignal,
    testing::Values(
        // The converter does not answer: its first exchange is waited for (tries x time-out).
        SignalMoment{"ConvertersFirstExchange", true, [](CalibrateBench &b) { b.sim.instrument->stop(); },
                     [](CalibrateBench &, const QString &err) { return err.contains(QLatin1String("converter: connecting on")); },
                     {7}, false, false, false},
        // Each bench instrument answers late: the signal comes while it is being connected and
        // identified, or while the calibrator's first standby is being confirmed.
        SignalMoment{"ConnectingTheCalibrator", true, [](CalibrateBench &b) { b.bench.calibrator().misbehaviour.answerDelayMs = 1200; },
                     [](CalibrateBench &, const QString &err) { return err.contains(QLatin1String("calibrator: connecting to")); },
                     {7}, false, true, false},
        SignalMoment{"TheFirstStandby", true, [](CalibrateBench &b) { b.bench.calibrator().misbehaviour.answerDelayMs = 1200; },
                     [](CalibrateBench &, const QString &err) { return err.contains(QLatin1String("calibrator: VQ-SIM")); },
                     {7}, false, true, false},
        SignalMoment{"ConnectingTheMeter", true, [](CalibrateBench &b) { b.bench.meter().misbehaviour.answerDelayMs = 1200; },
                     [](CalibrateBench &, const QString &err) { return err.contains(QLatin1String("meter: connecting to")); },
                     {7}, false, true, true},
        // The meter identified, the run resets both instruments (the meter late).
        SignalMoment{"TheRunsStart", true, [](CalibrateBench &b) { b.bench.meter().misbehaviour.answerDelayMs = 1200; },
                     [](CalibrateBench &, const QString &err) { return err.contains(QLatin1String("meter: VQ-SIM")); },
                     {7}, true, true, true},
        SignalMoment{"AWiringPause", false, {},
                     [](CalibrateBench &, const QString &err) { return err.contains(QLatin1String("Press Enter")); },
                     {7}, true, true, true},
        SignalMoment{"ALevelStep", true, {}, [](CalibrateBench &b, const QString &) { return onAt(b, 2.4); }, {7}, true, true, true},
        SignalMoment{"TheStore", true, {},
                     [](CalibrateBench &, const QString &err) { return err.contains(QLatin1String("] store the input calibration")); },
                     {7, 8}, true, true, true},
        SignalMoment{"TheVerification", true, {},
                     [](CalibrateBench &b, const QString &err) { return err.count(QLatin1String("] as left")) >= 4 && onAt(b, 0.001); },
                     {8}, true, true, true},
        // Its last row.
        SignalMoment{"TheVeryEnd", true, {},
                     [](CalibrateBench &b, const QString &err) { return err.count(QLatin1String("] as left")) >= 21 && onAt(b, 2.4); },
                     {8}, true, true, true}),
    [](const testing::TestParamInfo<SignalMoment> &i) { return std::string(i.param.name); });

// The run's texts on standard error are English unless Hungarian is asked for: the steps'
// titles, the reasons, the outcome.
TEST(CliCalibrate, SpeaksTheLanguageAskedFor)
{
    struct Case {
        const char *name;
        QStringList language;
        QStringList says;
        QStringList never;
    };
    const QList<Case> cases{
        {"English by default", {},
         {QStringLiteral("] Uin1 1/3 offset calibration"), QStringLiteral("aborted, nothing stored: stopped by signal 15"),
          QStringLiteral("calibrator: connecting to")},
         {QStringLiteral("kalibrálás"), QStringLiteral("offszet"), QStringLiteral("megszakítva")}},
        {"English asked for", {QStringLiteral("--language"), QStringLiteral("en")},
         {QStringLiteral("] Uin1 1/3 offset calibration"), QStringLiteral("aborted, nothing stored")},
         {QStringLiteral("kalibrálás")}},
        {"Hungarian", {QStringLiteral("--language"), QStringLiteral("hu")},
         {QStringLiteral("] Uin1 1/3 offszet kalibrálás"), QStringLiteral("megszakítva, semmi sem lett tárolva: leállítva: 15. jel"),
          QStringLiteral("kalibrátor: kapcsolódás")},
         {QStringLiteral("offset calibration"), QStringLiteral("aborted, nothing stored")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CalibrateBench b;
        bool sent = false;
        const CliResult r = b.run(b.args(QStringList{QStringLiteral("--input"), QStringLiteral("--assume-wired"),
                                                     QStringLiteral("--allow-high-voltage")}
                                         + b.fastProfiles() + c.language),
                                  [&](QProcess &p, const QString &err) {
                                      // The second step's title is out: the first one's too.
                                      if (!sent && err.contains(QLatin1String("Low1 = "))) {
                                          p.terminate();
                                          sent = true;
                                      }
                                  });
        EXPECT_TRUE(sent);
        EXPECT_EQ(r.code, 7) << r.err.toStdString();
        for (const QString &w : c.says)
            EXPECT_TRUE(r.err.contains(w)) << w.toStdString() << "\n" << r.err.toStdString();
        for (const QString &w : c.never)
            EXPECT_FALSE(r.err.contains(w)) << w.toStdString() << "\n" << r.err.toStdString();
    }
    CalibrateBench b;
    const CliResult bad = b.run(b.args({QStringLiteral("--output"), QStringLiteral("--language"), QStringLiteral("de")}));
    EXPECT_EQ(bad.code, 2);
    EXPECT_TRUE(bad.err.contains(QLatin1String("--language de: en or hu"))) << bad.err.toStdString();
}

// An INI file named with --ini that cannot be read stops calibrate before anything is sent to
// the converter or the bench.
TEST(CliCalibrate, AnUnreadableIniFileStopsItBeforeAnythingIsSent)
{
    for (const char *which : {"missing.ini", "a-folder.ini"}) {
        SCOPED_TRACE(which);
        CalibrateBench b;
        const QString ini = b.dir.filePath(QLatin1String(which));
        if (QLatin1String(which) == QLatin1String("a-folder.ini")) {
            ASSERT_TRUE(QDir().mkpath(ini));
        }
        const CliResult r = b.run(b.args({QStringLiteral("--output"), QStringLiteral("--assume-wired"), QStringLiteral("--unit"),
                                          QStringLiteral("SN-1"), QStringLiteral("--ini"), ini}));
        EXPECT_EQ(r.code, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String("--ini: "))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String("nothing was sent"))) << r.err.toStdString();
        EXPECT_EQ(b.sim.cable.bytesRelayed(VirtualCable::A), 0u);
        EXPECT_EQ(b.bench.calibratorServer().linesReceived(), 0u);
        EXPECT_EQ(b.bench.meterServer().linesReceived(), 0u);
    }
}
