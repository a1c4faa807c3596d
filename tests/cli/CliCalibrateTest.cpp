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

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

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

// A calibrator whose standby cannot be confirmed stops the run, and the program says loudly that
// its output may still be on, with the level it may be at.
TEST(CliCalibrate, ACalibratorThatMayStillBeOnIsSaidLoudly)
{
    struct Case {
        const char *name;
        QStringList extra;
        const char *after; // what the program said before the fault comes ("": from the start)
        std::function<void(sim::SimCalibrator &)> fault;
        const char *says;
    };
    const QList<Case> cases{
        {"OUTPut rejected from the start", {QStringLiteral("--output"), QStringLiteral("--assume-wired")}, "",
         [](sim::SimCalibrator &c) { c.rejectOutput = true; },
         "THE CALIBRATOR'S OUTPUT MAY STILL BE ON (last level unknown)"},
        {"stuck on between input steps",
         {QStringLiteral("--input"), QStringLiteral("--assume-wired"), QStringLiteral("--allow-high-voltage")}, "] Low2",
         [](sim::SimCalibrator &c) { c.stuckOn = true; }, "THE CALIBRATOR'S OUTPUT MAY STILL BE ON (last level "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CalibrateBench b;
        bool done = !*c.after;
        if (done)
            c.fault(b.bench.calibrator());
        const CliResult r = b.run(b.args(c.extra),
                                  [&](QProcess &, const QString &err) {
                                      if (!done && err.contains(QLatin1String(c.after))) {
                                          c.fault(b.bench.calibrator());
                                          done = true;
                                      }
                                  },
                                  120000);
        EXPECT_TRUE(done);
        EXPECT_EQ(r.code, 7) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String("calibrator: standby not confirmed: "))) << r.err.toStdString();
        EXPECT_FALSE(b.sim.instrument->model()->activeCalibration().inputCalibrated);
        EXPECT_FALSE(b.sim.instrument->model()->activeCalibration().outputCalibrated);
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
