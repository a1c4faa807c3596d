// vq3580-cli and the calibration history: `history` lists and checks the store the window uses,
// and write-settings --unit records what it did under the unit. The program itself, run with
// its own data folder, against the simulated instrument on a virtual cable, an SQLite file and a
// real PostgreSQL server.

#include "CliProgram.h"
#include "ExchangeBlock.h"
#include "FileFaults.h"
#include "HistoryClient.h"
#include "HistoryJson.h"
#include "HistoryStore.h"
#include "HistoryTestData.h"
#include "MBEngine.h"
#include "PgServer.h"
#include "SafeFile.h"
#include "SettingsFile.h"
#include "SimInstrumentModel.h"
#include "SimOnCable.h"
#include "SqliteHandle.h"
#include "TestUtil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include <unistd.h>

namespace {

using namespace history;

using namespace clitest;

pgtest::PgServer *&pgSlot()
{
    static pgtest::PgServer *server = nullptr;
    return server;
}

class PgEnvironment : public ::testing::Environment
{
public:
    void TearDown() override
    {
        delete pgSlot();
        pgSlot() = nullptr;
    }
};
const auto *kPgEnvironment = ::testing::AddGlobalTestEnvironment(new PgEnvironment);

QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A bench with its own user folders and its own copy of the program (so that no INI file of the
// build tree's window is found): the history lives in data/VQ3580V_D unless a test names
// another; the queue's second places are cache/ and runtime/.
struct HistoryBench : testutil::SimOnCable {
    QTemporaryDir dir;
    QString program = dir.filePath(QStringLiteral("cli/vq3580-cli"));
    // More of the program's environment (TZ, HOME, ...).
    QHash<QString, QString> env;
    // A limit on the size of the files the program writes (ulimit -f), in bytes.
    std::optional<rlim_t> fileSizeLimit;

    HistoryBench()
    {
        QDir().mkpath(dir.filePath(QStringLiteral("cli")));
        QDir().mkpath(dir.filePath(QStringLiteral("runtime")));
        const QByteArray from = QFile::encodeName(QStringLiteral(VQ3580_CLI_PROGRAM));
        EXPECT_TRUE(::link(from.constData(), QFile::encodeName(program).constData()) == 0
                    || QFile::copy(QStringLiteral(VQ3580_CLI_PROGRAM), program));
        // The rows this test writes itself are signed with the key the program finds, in this
        // bench's own configuration folder, never the user's.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    }

    QString data() const { return dir.filePath(QStringLiteral("data")); }
    QString database() const { return dir.filePath(QStringLiteral("data/VQ3580V_D/history.sqlite")); }
    QString queue() const { return dir.filePath(QStringLiteral("data/VQ3580V_D/history-queue.sqlite")); }
    QString file(const QString &name) const { return dir.filePath(name); }
    // Where the program puts the queue of a history: its first place, and the second (cache).
    QString queueOf(const Location &l) const { return dir.filePath(QStringLiteral("data/VQ3580V_D/") + queueFileName(l)); }
    QString cacheQueueOf(const Location &l) const { return dir.filePath(QStringLiteral("cache/VQ3580V_D/") + queueFileName(l)); }

    CliRun run(const QStringList &args) const
    {
        return runProgram(program, args, [this](QProcess &p) {
            // Its own user folders and user name, and no server of the environment's.
            QProcessEnvironment e = p.processEnvironment();
            for (const char *name : {"PGPASSWORD", "PGUSER", "PGHOST"})
                e.remove(QString::fromLatin1(name));
            e.insert(QStringLiteral("XDG_DATA_HOME"), data());
            e.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
            e.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
            e.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
            e.insert(QStringLiteral("USER"), QStringLiteral("anna"));
            e.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
            for (auto it = env.cbegin(); it != env.cend(); ++it)
                e.insert(it.key(), it.value());
            p.setProcessEnvironment(e);
            if (fileSizeLimit)
                testutil::startWithFileSizeLimit(p, *fileSizeLimit);
        });
    }
    // A command to the instrument with quick failure detection.
    CliRun onInstrument(const QStringList &command) const
    {
        return run(QStringList{QStringLiteral("--port"), port(), QStringLiteral("--timeout"), QStringLiteral("300"),
                               QStringLiteral("--tries"), QStringLiteral("2")}
                   + command);
    }
    // A settings file for the simulator's analog variant that changes its scales.
    QString editedSettings() const
    {
        settingsfile::Settings s;
        s.inputType = vq::kSignalVoltage;
        s.inputLow = -10.0;
        s.inputHigh = 10.5;
        s.outputLow = 4.0;
        s.outputHigh = 22.0;
        const QString path = file(QStringLiteral("line3.vqs"));
        EXPECT_TRUE(settingsfile::save(path, s));
        return path;
    }
};

QJsonArray jsonRows(const CliRun &r)
{
    QJsonParseError e;
    const QJsonDocument d = QJsonDocument::fromJson(r.out.toUtf8(), &e);
    EXPECT_EQ(e.error, QJsonParseError::NoError) << r;
    return d.array();
}

QDateTime utc(int y, int m, int d, int h = 12) { return QDateTime(QDate(y, m, d), QTime(h, 0), Qt::UTC); }

} // namespace

// The write of a file under a unit: the row holds every setting before and after, and the
// history lists it as a table, JSON and CSV, filtered by unit and date.
TEST(CliHistory, WriteSettingsUnderAUnitIsListedWithFiltersAndFormats)
{
    HistoryBench b;
    ASSERT_TRUE(b.start(testutil::SimOnCable::options()));
    const QString path = b.editedSettings();

    const CliRun write = b.onInstrument({QStringLiteral("write-settings"), path, QStringLiteral("--unit"),
                                         QStringLiteral(" SN-12345\r\n"), QStringLiteral("--technician"), QStringLiteral("Kovács Éva")});
    ASSERT_EQ(write.code, 0) << write;
    // Which store, and nothing more about a row the history took.
    EXPECT_TRUE(write.err.contains(QStringLiteral("vq3580-cli: history: %1 (the default: there is no INI file %2)\n")
                                       .arg(b.database(), b.file(QStringLiteral("cli/VQ3580V_D.ini")))))
        << write;
    EXPECT_EQ(write.err.count(QStringLiteral("vq3580-cli: ")), 5)
        << "the four changes and the store: a row the history took is not talked about\n" << write;

    // Two older rows of other units, written as the window writes them.
    {
        Store store;
        Location l;
        l.path = b.database();
        ASSERT_FALSE(store.open(l));
        ASSERT_TRUE(store.append(historytest::inputCalibration(QStringLiteral("SN-777"), utc(2020, 3, 1))).ok());
        ASSERT_TRUE(store.append(historytest::outputCalibration(QStringLiteral("SN-888"), utc(2021, 6, 30))).ok());
    }

    const CliRun json = b.run({QStringLiteral("history"), QStringLiteral("--unit"), QStringLiteral("SN-12345"), QStringLiteral("--json")});
    ASSERT_EQ(json.code, 0) << json;
    const QJsonArray rows = jsonRows(json);
    ASSERT_EQ(rows.size(), 1) << json;
    const QJsonObject row = rows[0].toObject();
    EXPECT_EQ(row.value(QStringLiteral("kind")).toString(), QStringLiteral("settings-write")) << json;
    EXPECT_EQ(row.value(QStringLiteral("technician")).toString(), QStringLiteral("Kovács Éva")) << json;
    EXPECT_EQ(QJsonDocument(row).toJson(QJsonDocument::Compact).count("SN-12345"), 1) << "the serial without its line end\n" << json;
    const QByteArray text = QJsonDocument(row).toJson(QJsonDocument::Compact);
    for (const char *change : {"\"key\":\"InputType\"", "\"before\":\"current\"", "\"after\":\"voltage\"", "\"key\":\"InputHigh\"",
                               "\"before\":\"22 mA\"", "\"after\":\"10.5 V\"", "\"key\":\"OutputLow\"", "\"after\":\"4 mA\"",
                               "line3.vqs"})
        EXPECT_TRUE(text.contains(change)) << change << "\n" << text.toStdString();
    EXPECT_EQ(text.count("\"key\":"), 4) << "input type, low and high, output low: nothing else changed\n" << text.toStdString();

    struct Case {
        const char *name;
        QStringList filter;
        QStringList units; // in the order listed: oldest first
    };
    const QList<Case> cases{
        {"everything", {}, {"SN-777", "SN-888", "SN-12345"}},
        {"one unit", {"--unit", "SN-888"}, {"SN-888"}},
        {"an unknown unit", {"--unit", "SN-999"}, {}},
        {"since a date", {"--since", "2021-01-01"}, {"SN-888", "SN-12345"}},
        {"until a date, that whole day", {"--until", "2021-06-30"}, {"SN-777", "SN-888"}},
        {"between times", {"--since", "2020-03-01T11:00", "--until", "2021-06-30T11:59"}, {"SN-777"}},
        {"a time with its zone", {"--since", "2021-06-30T13:00:00+02:00"}, {"SN-888", "SN-12345"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun j = b.run(QStringList{QStringLiteral("history"), QStringLiteral("--json")} + c.filter);
        ASSERT_EQ(j.code, 0) << j;
        QStringList units;
        for (const QJsonValue v : jsonRows(j))
            units << v.toObject().value(QStringLiteral("unit")).toObject().value(QStringLiteral("serial")).toString();
        EXPECT_EQ(units, c.units) << j;

        const CliRun csv = b.run(QStringList{QStringLiteral("history"), QStringLiteral("--csv")} + c.filter);
        ASSERT_EQ(csv.code, 0) << csv;
        const QStringList lines = csv.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty()) << csv;
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("seq,time (UTC),unit,"))) << csv;
        ASSERT_EQ(lines.size(), c.units.size() + 1) << csv;
        for (int i = 0; i < c.units.size(); ++i)
            EXPECT_EQ(lines[i + 1].section(QLatin1Char(','), 2, 2), c.units[i]) << csv;
    }

    const CliRun listed = b.run({QStringLiteral("history")});
    ASSERT_EQ(listed.code, 0) << listed;
    const QStringList lines = listed.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << listed;
    EXPECT_TRUE(lines[0].contains(QRegularExpression(QStringLiteral("^Seq  Time +Unit +Kind +Verdict +Firmware +Technician +Bench +Details$"))))
        << listed;
    // Row 1 registers the bench's key: the write is row 2, the two older rows 3 and 4.
    EXPECT_TRUE(lines[1].contains(QRegularExpression(QStringLiteral("^  3  2020-03-01 12:00  SN-777 +input-calibration +pass "))))
        << listed;
    EXPECT_TRUE(lines[2].contains(QStringLiteral("SN-888"))) << listed;
    EXPECT_TRUE(lines[3].contains(QRegularExpression(QStringLiteral("^  2  \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d  SN-12345 +settings-write +- +V2016-11-11 +Kovács Éva "))))
        << listed;
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral("InputType current -> voltage, InputLow 0 mA -> -10 V, InputHigh 22 mA -> 10.5 V, "
                                                 "OutputLow 0 mA -> 4 mA (from line3.vqs)")))
        << listed;
    // Columns line up under their headings.
    EXPECT_EQ(lines[0].indexOf(QStringLiteral("Kind")), lines[3].indexOf(QStringLiteral("settings-write"))) << listed;
}

// The firmware refusal of a write is recorded too; nothing without --unit.
TEST(CliHistory, AFirmwareRefusalIsRecordedUnderTheUnit)
{
    HistoryBench b;
    ASSERT_TRUE(b.start(testutil::SimOnCable::options(vq::kVariantAnalog, 2012, 5, 2)));
    const QString path = b.editedSettings();

    const CliRun plain = b.onInstrument({QStringLiteral("write-settings"), path});
    EXPECT_EQ(plain.code, 3) << plain;
    EXPECT_FALSE(QFile::exists(b.database())) << "no --unit, no history";

    const CliRun refused = b.onInstrument({QStringLiteral("write-settings"), path, QStringLiteral("--unit"), QStringLiteral("SN-1")});
    EXPECT_EQ(refused.code, 3) << refused;
    const CliRun json = b.run({QStringLiteral("history"), QStringLiteral("--json")});
    ASSERT_EQ(json.code, 0) << json;
    const QJsonArray rows = jsonRows(json);
    ASSERT_EQ(rows.size(), 1) << json;
    const QJsonObject o = rows[0].toObject();
    EXPECT_EQ(o.value(QStringLiteral("kind")).toString(), QStringLiteral("firmware-refusal"));
    EXPECT_EQ(o.value(QStringLiteral("unit")).toObject().value(QStringLiteral("firmware")).toInt(), 20120502);
    EXPECT_EQ(o.value(QStringLiteral("technician")).toString(), QStringLiteral("anna")) << "the login name by default";
    EXPECT_TRUE(QJsonDocument(o).toJson().contains("firmware V2012-05-02 is outside V2013-11-28 ... V2016-11-11")) << json;
    EXPECT_TRUE(b.events.filter(QStringLiteral("settings written")).isEmpty());
}

// A write the instrument acknowledges but does not take fails as before, and its row says what
// the instrument holds after it (nothing changed), not what the file asked for.
TEST(CliHistory, AnAcknowledgedWriteThatWasNotTakenIsRecordedAsItEnded)
{
    HistoryBench b;
    ASSERT_TRUE(b.cable.open());
    // Acknowledges the write and keeps its old settings.
    FakeInstrument stubborn(FakeInstrument::Writes::AcknowledgedNotTaken);
    ASSERT_TRUE(stubborn.start(b.cable.path(VirtualCable::B)));
    const CliRun write = b.onInstrument({QStringLiteral("write-settings"), b.editedSettings(), QStringLiteral("--unit"),
                                         QStringLiteral("SN-2")});
    EXPECT_EQ(write.code, 3) << write;
    EXPECT_TRUE(write.err.contains(QStringLiteral("settings not taken"))) << write;
    const CliRun json = b.run({QStringLiteral("history"), QStringLiteral("--json")});
    ASSERT_EQ(json.code, 0) << json;
    const QJsonArray rows = jsonRows(json);
    ASSERT_EQ(rows.size(), 1) << json;
    const QJsonObject o = rows[0].toObject();
    EXPECT_EQ(o.value(QStringLiteral("kind")).toString(), QStringLiteral("settings-write"));
    EXPECT_TRUE(o.value(QStringLiteral("comment")).toString().contains(QStringLiteral("did not take the file"))) << json;
    EXPECT_FALSE(QJsonDocument(o).toJson().contains("\"before\"")) << "no setting changed\n" << json;
}

// A damaged history file: the write to the instrument is done and its exit code is the
// write's; the row waits in the queue, said once; the file stays byte for byte as it was, and
// `history` refuses it with its own exit code. Once the file is moved away the row arrives.
TEST(CliHistory, ADamagedStoreIsRefusedLeftAsItIsAndTheWriteStillSucceeds)
{
    HistoryBench b;
    ASSERT_TRUE(b.start(testutil::SimOnCable::options()));
    const QString path = b.editedSettings();

    struct Damage {
        const char *name;
        std::function<QByteArray()> bytes;
    };
    // An intact history whose pages are then overwritten in the middle.
    const auto torn = [&] {
        const QString good = b.file(QStringLiteral("good.sqlite"));
        {
            Store store;
            Location l;
            l.path = good;
            EXPECT_FALSE(store.open(l));
            for (int i = 0; i < 40; ++i)
                EXPECT_TRUE(store.append(historytest::inputCalibration(QStringLiteral("SN-%1").arg(i), utc(2020, 1, 1))).ok());
        }
        QByteArray bytes = bytesOf(good);
        EXPECT_GT(bytes.size(), 8192);
        for (qsizetype i = 4096; i < 8192; ++i)
            bytes[i] = char(0x5a);
        return bytes;
    };
    const QList<Damage> damages{
        {"no database at all", [] { return QByteArray("this is a spreadsheet, honestly\n").repeated(200); }},
        {"torn pages", torn},
    };
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.name);
        QDir(b.data()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(b.database()).absolutePath()));
        const QByteArray damaged = d.bytes();
        ASSERT_TRUE(testutil::writeAll(b.database(), damaged));

        const CliRun write = b.onInstrument({QStringLiteral("write-settings"), path, QStringLiteral("--unit"), QStringLiteral("SN-5")});
        EXPECT_EQ(write.code, 0) << write;
        EXPECT_TRUE(write.out.startsWith(QStringLiteral("written and read back equal"))) << write;
        EXPECT_EQ(write.err.count(QStringLiteral("is not in the history yet")), 1) << write;
        EXPECT_TRUE(write.err.contains(QStringLiteral("is damaged"))) << write;
        EXPECT_TRUE(write.err.contains(QStringLiteral("it waits in %1").arg(b.queue()))) << write;
        EXPECT_EQ(bytesOf(b.database()), damaged);

        for (const QStringList &args : {QStringList{QStringLiteral("history")}, QStringList{QStringLiteral("history"), QStringLiteral("--json")},
                                        QStringList{QStringLiteral("history"), QStringLiteral("--verify")}}) {
            const CliRun r = b.run(args);
            EXPECT_EQ(r.code, 11) << r;
            EXPECT_TRUE(r.err.contains(QStringLiteral("The calibration history database %1 is damaged: it is not used and left "
                                                      "exactly as it is")
                                           .arg(b.database())))
                << r;
            EXPECT_TRUE(r.out.isEmpty()) << r;
            EXPECT_EQ(bytesOf(b.database()), damaged);
        }

        // Moved away: the queued row goes into a new history, once.
        ASSERT_TRUE(QFile::rename(b.database(), b.file(QStringLiteral("damaged.sqlite"))));
        for (int i = 0; i < 2; ++i) {
            const CliRun json = b.run({QStringLiteral("history"), QStringLiteral("--json")});
            ASSERT_EQ(json.code, 0) << json;
            const QJsonArray rows = jsonRows(json);
            ASSERT_EQ(rows.size(), 1) << json;
            EXPECT_EQ(rows[0].toObject().value(QStringLiteral("unit")).toObject().value(QStringLiteral("serial")).toString(),
                      QStringLiteral("SN-5"));
        }
        QFile::remove(b.file(QStringLiteral("damaged.sqlite")));
    }
}

// Changes made to the SQLite file past the program, as anyone who can write the file can: the
// append-only triggers dropped for the change and put back after it, so that they look untouched.
void pastTheTriggers(const QString &database, const QStringList &statements)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("tamper"));
        db.setDatabaseName(database);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'trigger'")));
        QStringList names, triggers;
        while (q.next()) {
            names << q.value(0).toString();
            triggers << q.value(1).toString();
        }
        for (const QString &n : names)
            EXPECT_TRUE(q.exec(QStringLiteral("DROP TRIGGER %1").arg(n)));
        for (const QString &st : statements)
            EXPECT_TRUE(q.exec(st)) << st.toStdString() << ": " << q.lastError().text().toStdString();
        for (const QString &t : triggers)
            EXPECT_TRUE(q.exec(t));
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("tamper"));
}

// The statements that chain the rows from seq on again with the published SHA-256 and no key:
// each row's hash made anew over its columns and content, its signature kept.
QStringList rechainedWithoutTheKey(const QString &database, qint64 from)
{
    QStringList out;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("rechain"));
        db.setDatabaseName(database);
        EXPECT_TRUE(db.open());
        QSqlQuery q(db);
        q.exec(QStringLiteral("SELECT seq, uuid, kind, occurred, recorded, unit, variant, firmware, technician, verdict, corrects, "
                              "bench, series, number, writer, key_id, content, prev_hash FROM history_entries WHERE seq >= %1 "
                              "ORDER BY seq")
                   .arg(from));
        QString prev;
        while (q.next()) {
            if (prev.isEmpty())
                prev = q.value(17).toString();
            const RowColumns c{q.value(1).toString(),  q.value(2).toString(),  q.value(3).toString(), q.value(5).toString(),
                               q.value(6).toString(),  q.value(7).toLongLong(), q.value(8).toString(), q.value(9).toString(),
                               q.value(10).toString(), q.value(11).toString(), q.value(12).toString(), q.value(13).toLongLong()};
            const QString hash = signedRowHash(q.value(0).toLongLong(), q.value(4).toString(), q.value(14).toString(),
                                               q.value(15).toString(), prev, columnsText(c), q.value(16).toString().toUtf8());
            out << QStringLiteral("UPDATE history_entries SET prev_hash = '%1', hash = '%2' WHERE seq = %3")
                       .arg(prev, hash)
                       .arg(q.value(0).toLongLong());
            prev = hash;
        }
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("rechain"));
    return out;
}

// Each way of changing a bench's history behind the program's back: --verify, given a head kept
// from before, and --verify-document, given a record written after such a head, find every one
// with exit code 10, naming what they found; where the store can refuse the change itself, it
// does (a silently dropped insert is a failure, never a row kept). Nothing is changed by looking.
TEST(CliHistory, EveryTamperIsFoundWithItsExitCode)
{
    HistoryBench b;
    ASSERT_TRUE(b.start(testutil::SimOnCable::options()));
    const QString settingsFile = b.editedSettings();
    const QString doc = b.file(QStringLiteral("records/SN-3_input.csv"));
    const QString older = b.file(QStringLiteral("older.sqlite"));

    struct Kept {
        QString head;       // as `history --head` printed it before the document's row
        QString later;      // the head after the last row
    };
    // Rows: 1 the key, 2-3 two calibrations; the kept head; 4 the calibration whose record the
    // auditor holds (written after that head), 5-6 two more.
    auto makeHistory = [&]() -> Kept {
        Kept k;
        QDir(b.data()).removeRecursively();
        QFile::remove(older);
        QDir().mkpath(QFileInfo(doc).absolutePath());
        Store store;
        Location l;
        l.path = b.database();
        EXPECT_FALSE(store.open(l));
        for (int i = 1; i <= 2; ++i)
            EXPECT_TRUE(store.append(historytest::outputCalibration(QStringLiteral("SN-%1").arg(i), utc(2021, 1, i))).ok());
        store.close();
        const CliRun head = b.run({QStringLiteral("history"), QStringLiteral("--head")});
        EXPECT_EQ(head.code, 0) << head;
        k.head = head.out.trimmed();
        EXPECT_TRUE(QFile::copy(b.database(), older)) << "a copy of the history as it is now";
        EXPECT_FALSE(store.open(l));
        const QByteArray record = "record,VQ3580 calibration record\r\nkind,input\r\nserial_number,SN-3\r\nhistory_head,"
                                  + k.head.toLatin1() + "\r\n";
        EXPECT_TRUE(testutil::writeAll(doc, record));
        Entry cal = historytest::inputCalibration(QStringLiteral("SN-3"), utc(2021, 2, 3));
        cal.calibration.files = {recordFile(doc, record)};
        cal.calibration.anchor = Anchor::fromText(k.head);
        EXPECT_TRUE(store.append(cal).ok());
        for (int i = 4; i <= 5; ++i)
            EXPECT_TRUE(store.append(historytest::outputCalibration(QStringLiteral("SN-%1").arg(i), utc(2021, 3, i))).ok());
        k.later = store.head()->text();
        return k;
    };

    struct Case {
        const char *name;
        std::function<void(const Kept &)> change;
        // What finds it: the arguments after `history`, their exit code and the start of what
        // they print on standard output.
        QList<std::tuple<QStringList, int, QString>> checks;
    };
    const QString verify = QStringLiteral("--verify");
    const QString expect = QStringLiteral("--expect-head");
    const QString document = QStringLiteral("--verify-document");
    const QList<Case> cases{
        {"nothing changed",
         [](const Kept &) {},
         {{{verify}, 0, QStringLiteral("history verified: 6 rows, 1 record file, chain intact, 6 rows signed by 1 key")},
          {{document, doc}, 0, QStringLiteral("document verified: %1 (CSV, SHA-256 ").arg(doc)}}},
        {"a row's column edited",
         [&](const Kept &) { pastTheTriggers(b.database(), {QStringLiteral("UPDATE history_entries SET verdict = 'fail' WHERE seq = 3")}); },
         {{{verify}, 10, QStringLiteral("first mismatch: row 3 (")}}},
        {"a row's content edited",
         [&](const Kept &) {
             pastTheTriggers(b.database(), {QStringLiteral("UPDATE history_entries SET content = REPLACE(content, 'SN-2', 'SN-22'), "
                                                           "unit = 'SN-22' WHERE seq = 3")});
         },
         {{{verify}, 10, QStringLiteral("first mismatch: row 3 (")}}},
        {"a middle row deleted",
         [&](const Kept &) { pastTheTriggers(b.database(), {QStringLiteral("DELETE FROM history_entries WHERE seq = 3")}); },
         {{{verify}, 10, QStringLiteral("first mismatch: row 4 (")}, {{document, doc}, 10, QStringLiteral("document ")}}},
        {"the tail cut off after the head kept",
         [&](const Kept &) { pastTheTriggers(b.database(), {QStringLiteral("DELETE FROM history_entries WHERE seq >= 4")}); },
         {{{verify}, 0, QStringLiteral("history verified: 3 rows")},
          {{verify, expect, QString()}, 10, QStringLiteral("first mismatch: head 6 (the head given with --expect-head): the history ends at row 3")},
          {{document, doc}, 10, QStringLiteral("document ")}}},
        {"rolled back to an older copy",
         [&](const Kept &) {
             QFile::remove(b.database());
             QFile::remove(b.database() + QStringLiteral("-wal"));
             QFile::remove(b.database() + QStringLiteral("-shm"));
             ASSERT_TRUE(QFile::copy(older, b.database()));
         },
         {{{verify}, 0, QStringLiteral("history verified: 3 rows")},
          {{verify, expect, QString()}, 10, QStringLiteral("first mismatch: head 6 (the head given with --expect-head): the history ends at row 3")},
          {{document, doc}, 10, QStringLiteral("document ")}}},
        {"a row edited and the chain recomputed with keyless SHA-256",
         [&](const Kept &) {
             pastTheTriggers(b.database(), {QStringLiteral("UPDATE history_entries SET content = REPLACE(content, 'SN-2', 'SN-22'), "
                                                           "unit = 'SN-22' WHERE seq = 3")});
             pastTheTriggers(b.database(), rechainedWithoutTheKey(b.database(), 3));
         },
         {{{verify}, 10, QStringLiteral("first mismatch: row 3 (")}, {{verify, expect, QString()}, 10, QStringLiteral("first mismatch: row 3 (")}}},
        {"the record file and its hash in the row edited, the chain recomputed",
         [&](const Kept &) {
             QByteArray changed;
             ASSERT_TRUE(safefile::readFile(doc, changed));
             const QString before = sha256Hex(changed);
             changed.replace("serial_number,SN-3", "serial_number,SN-8");
             ASSERT_TRUE(testutil::writeAll(doc, changed));
             pastTheTriggers(b.database(), {QStringLiteral("UPDATE history_entries SET content = REPLACE(content, '%1', '%2') WHERE seq = 4")
                                                .arg(before, sha256Hex(changed))});
             pastTheTriggers(b.database(), rechainedWithoutTheKey(b.database(), 4));
         },
         {{{verify}, 10, QStringLiteral("first mismatch: row 4 (")}, {{document, doc}, 10, QStringLiteral("document ")}}},
        {"a trigger that silently drops every insert",
         [&](const Kept &) {
             pastTheTriggers(b.database(), {QStringLiteral("CREATE TRIGGER quietly BEFORE INSERT ON history_entries BEGIN SELECT RAISE(IGNORE); END")});
             const CliRun write = b.onInstrument({QStringLiteral("write-settings"), settingsFile, QStringLiteral("--unit"), QStringLiteral("SN-9")});
             EXPECT_EQ(write.code, 0) << "the write itself succeeds\n" << write;
             EXPECT_EQ(write.err.count(QStringLiteral("is not in the history yet")), 1) << write;
             EXPECT_TRUE(write.err.contains(QStringLiteral("drops rows"))) << write;
         },
         {{{verify}, 10, QStringLiteral("first mismatch: store: the trigger quietly is not this program's")}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Kept kept = makeHistory();
        c.change(kept);
        for (auto [args, code, says] : c.checks) {
            if (args.size() == 3 && args[1] == expect)
                args[2] = kept.later;
            const QByteArray before = bytesOf(b.database());
            const CliRun r = b.run(QStringList{QStringLiteral("history")} + args);
            EXPECT_EQ(r.code, code) << args.join(' ').toStdString() << "\n" << r;
            EXPECT_TRUE(r.out.startsWith(says)) << args.join(' ').toStdString() << "\n" << r;
            EXPECT_EQ(bytesOf(b.database()), before) << "looking changes nothing";
        }
    }
}

// A history written before rows were signed (schema 2) is brought up to date by the next
// program that opens it: its rows verify as they were, and the rows after them are signed.
TEST(CliHistory, AnOlderHistoryIsBroughtUpToDateAndStillVerifies)
{
    HistoryBench b;
    {
        Store store;
        Location l;
        l.path = b.database();
        OpenOptions older;
        older.schemaTarget = 2;
        ASSERT_FALSE(store.open(l, older));
        for (int i = 1; i <= 3; ++i)
            ASSERT_TRUE(store.append(historytest::outputCalibration(QStringLiteral("SN-%1").arg(i), utc(2019, 1, i))).ok());
    }
    const CliRun before = b.run({QStringLiteral("history"), QStringLiteral("--verify")});
    EXPECT_EQ(before.code, 0) << before;
    EXPECT_TRUE(before.out.startsWith(QStringLiteral("history verified: 3 rows, 0 record files, chain intact\n"))) << before;
    {
        Store store;
        Location l;
        l.path = b.database();
        ASSERT_FALSE(store.open(l));
        EXPECT_EQ(store.schemaVersion(), kSchemaVersion);
        ASSERT_TRUE(store.append(historytest::outputCalibration(QStringLiteral("SN-4"), utc(2020, 1, 1))).ok());
    }
    const CliRun after = b.run({QStringLiteral("history"), QStringLiteral("--verify")});
    EXPECT_EQ(after.code, 0) << after;
    EXPECT_TRUE(after.out.startsWith(QStringLiteral("history verified: 5 rows, 0 record files, chain intact, 2 rows signed by 1 key")))
        << after;
}

// The head to keep and the document checks: --head prints SEQ:HASH, a document changed after it
// was written or never recorded is named, bad heads and unreadable documents are usage errors.
TEST(CliHistory, HeadsAndDocumentsFromTheCommandLine)
{
    HistoryBench b;
    {
        Store store;
        Location l;
        l.path = b.database();
        ASSERT_FALSE(store.open(l));
        ASSERT_TRUE(store.append(historytest::outputCalibration(QStringLiteral("SN-1"), utc(2021, 1, 1))).ok());
    }
    const CliRun head = b.run({QStringLiteral("history"), QStringLiteral("--head")});
    ASSERT_EQ(head.code, 0) << head;
    const std::optional<Anchor> kept = Anchor::fromText(head.out.trimmed());
    ASSERT_TRUE(kept) << head;
    EXPECT_EQ(kept->seq, 2);
    EXPECT_TRUE(head.err.contains(QStringLiteral("--expect-head %1").arg(kept->text()))) << head;
    const CliRun good = b.run({QStringLiteral("history"), QStringLiteral("--verify"), QStringLiteral("--expect-head"), kept->text()});
    EXPECT_EQ(good.code, 0) << good;
    EXPECT_TRUE(good.out.contains(QStringLiteral("2 kept heads found"))) << "the one given and the key's registration\n" << good;
    EXPECT_TRUE(good.out.endsWith(QStringLiteral("head %1\n").arg(kept->text()))) << good;

    const QString stray = b.file(QStringLiteral("stray.json"));
    ASSERT_TRUE(testutil::writeAll(stray, "{\"kind\":\"input\",\"historyHead\":\"" + kept->text().toLatin1() + "\"}"));
    const CliRun unknown = b.run({QStringLiteral("history"), QStringLiteral("--verify-document"), stray});
    EXPECT_EQ(unknown.code, 10) << unknown;
    EXPECT_TRUE(unknown.out.contains(QStringLiteral("no row of the history names this document"))) << unknown;

    struct Bad {
        QStringList args;
        int code;
        const char *says;
    };
    const QList<Bad> bad{
        {{"history", "--expect-head", kept->text()}, 2, "--expect-head goes with --verify"},
        {{"history", "--verify", "--expect-head", "7:abc"}, 2, "not a head (SEQ:HASH"},
        {{"history", "--head", "--verify"}, 2, "exclude each other"},
        {{"history", "--head", "--json"}, 2, "list nothing"},
        {{"history", "--verify-document", b.file(QStringLiteral("missing.pdf"))}, 2, "missing.pdf"},
        {{"history", "--setup-server"}, 2, "sets up a PostgreSQL server"},
        {{"history", "--as", "admin"}, 2, "go with --setup-server"},
    };
    for (const Bad &c : bad) {
        const CliRun r = b.run(c.args);
        EXPECT_EQ(r.code, c.code) << c.args.join(' ').toStdString() << "\n" << r;
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << c.says << "\n" << r;
    }
}

// A history written by a newer program is listed, not checked and not written: its own exit code.
TEST(CliHistory, ANewerHistoryIsListedReadOnlyWithItsOwnExitCode)
{
    HistoryBench b;
    {
        Store store;
        Location l;
        l.path = b.database();
        ASSERT_FALSE(store.open(l));
        ASSERT_TRUE(store.append(historytest::inputCalibration(QStringLiteral("SN-1"), utc(2021, 2, 3))).ok());
        QSqlQuery q(store.database());
        ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO history_schema (version, applied, program) VALUES (%1, 'then', 'newer')")
                               .arg(kSchemaVersion + 1)));
        q = QSqlQuery();
    }
    const QByteArray before = bytesOf(b.database());
    const CliRun list = b.run({QStringLiteral("history"), QStringLiteral("--json")});
    EXPECT_EQ(list.code, 12) << list;
    EXPECT_EQ(jsonRows(list).size(), 1) << list;
    EXPECT_TRUE(list.err.contains(QStringLiteral("was written by a newer version of the program"))) << list;
    const CliRun verify = b.run({QStringLiteral("history"), QStringLiteral("--verify")});
    EXPECT_EQ(verify.code, 12) << verify;
    EXPECT_TRUE(verify.err.contains(QStringLiteral("not verified"))) << verify;
    EXPECT_EQ(bytesOf(b.database()), before);
}

TEST(CliHistory, UsageErrorsAndAnEmptyHistory)
{
    HistoryBench b;
    const CliRun empty = b.run({QStringLiteral("history")});
    EXPECT_EQ(empty.code, 0) << empty;
    EXPECT_EQ(empty.out, QStringLiteral("no rows\n"));
    EXPECT_TRUE(empty.err.contains(QStringLiteral("no history yet"))) << empty;
    EXPECT_FALSE(QFile::exists(b.database())) << "looking makes no history";

    struct Case {
        QStringList args;
        const char *says;
    };
    const QList<Case> bad{
        {{"history", "--json", "--csv"}, "--json and --csv exclude each other"},
        {{"history", "--verify", "--csv"}, "--verify checks the history and lists nothing"},
        {{"history", "--since", "yesterday"}, "--since yesterday: not a date"},
        {{"history", "--since", "2021-02-30"}, "--since 2021-02-30: not a date"},
        {{"history", "--since", "2021-03-01", "--until", "2021-02-01"}, "--since must come before --until"},
        {{"history", "--unit", "  "}, "--unit needs a serial number"},
        {{"history", "--ini", "/nonexistent/VQ3580V_D.ini"}, "cannot read /nonexistent/VQ3580V_D.ini"},
        {{"history", "extra"}, "unexpected argument 'extra'"},
        {{"--port", "/dev/null", "write-settings", "x.vqs", "--unit", ""}, "--unit needs a serial number"},
        {{"--port", "/dev/null", "write-settings", "x.vqs", "--unit", "A\x1b[2J"}, "no control characters"},
        {{"--port", "/dev/null", "write-settings", "x.vqs", "--technician", "anna"}, "go with --unit SERIAL"},
    };
    for (const Case &c : bad) {
        const CliRun r = b.run(c.args);
        EXPECT_EQ(r.code, 2) << c.args.join(' ').toStdString() << "\n" << r;
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << c.says << "\n" << r;
    }

    const CliRun help = b.run({QStringLiteral("--help")});
    EXPECT_TRUE(help.out.contains(QStringLiteral("\n  history [--unit S]"))) << help;
    const CliRun historyHelp = b.run({QStringLiteral("history"), QStringLiteral("--help")});
    EXPECT_EQ(historyHelp.code, 0);
    EXPECT_TRUE(historyHelp.out.startsWith(QStringLiteral("Usage: vq3580-cli history"))) << historyHelp;

    // Switched off in the INI file named on the command line.
    const QString ini = b.file(QStringLiteral("off.ini"));
    ASSERT_TRUE(testutil::writeAll(ini, "[History]\nEngine=off\n"));
    const CliRun off = b.run({QStringLiteral("history"), QStringLiteral("--ini"), ini});
    EXPECT_EQ(off.code, 11) << off;
    EXPECT_TRUE(off.err.contains(QStringLiteral("switched off"))) << off;
}

// The same against a shared PostgreSQL server named in an INI file: a write is on the server for
// the next bench to list; with the server stopped, the write still succeeds and its row waits
// in the local queue; back, the row arrives once.
TEST(CliHistory, ASharedServerTakesTheRowsAndAServerAwayQueuesThem)
{
    if (!pgSlot())
        pgSlot() = new pgtest::PgServer;
    pgtest::PgServer &pg = *pgSlot();
    const QString why = pg.start();
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    const QString db = pg.createDatabase();
    ASSERT_FALSE(db.isEmpty());

    HistoryBench b;
    ASSERT_TRUE(b.start(testutil::SimOnCable::options()));
    const QString path = b.editedSettings();
    const QString ini = b.file(QStringLiteral("bench3.ini"));
    ASSERT_TRUE(testutil::writeAll(ini, QStringLiteral("[Com]\nMBLastUsedPort=/dev/ttyUSB0\n\n[History]\nEngine=postgresql\n"
                                                       "Host=%1\nPort=%2\nDatabase=%3\nUser=%4\nBench=bench3\n")
                                            .arg(pg.socketDir())
                                            .arg(pgtest::PgServer::kPort)
                                            .arg(db, pgtest::PgServer::kSuperuser)
                                            .toUtf8()));

    const CliRun write = b.onInstrument({QStringLiteral("write-settings"), path, QStringLiteral("--unit"), QStringLiteral("SN-PG1"),
                                         QStringLiteral("--ini"), ini});
    ASSERT_EQ(write.code, 0) << write;
    EXPECT_TRUE(write.err.contains(QStringLiteral("vq3580-cli: history: PostgreSQL %1 on %2:%3 as %4 ([History] in %5)\n")
                                       .arg(db, pg.socketDir())
                                       .arg(pgtest::PgServer::kPort)
                                       .arg(pgtest::PgServer::kSuperuser, ini)))
        << write;
    EXPECT_FALSE(write.err.contains(QStringLiteral("not in the history"))) << write;
    const CliRun first = b.run({QStringLiteral("history"), QStringLiteral("--ini"), ini, QStringLiteral("--json")});
    ASSERT_EQ(first.code, 0) << first;
    ASSERT_EQ(jsonRows(first).size(), 1) << first;
    EXPECT_EQ(jsonRows(first)[0].toObject().value(QStringLiteral("bench")).toString(), QStringLiteral("bench3"));

    ASSERT_TRUE(pg.stop().isEmpty());
    const CliRun away = b.onInstrument({QStringLiteral("write-settings"), path, QStringLiteral("--unit"), QStringLiteral("SN-PG2"),
                                        QStringLiteral("--ini"), ini});
    EXPECT_EQ(away.code, 0) << away;
    EXPECT_EQ(away.err.count(QStringLiteral("is not in the history yet")), 1) << away;
    EXPECT_TRUE(away.err.contains(QStringLiteral("cannot be reached"))) << away;
    const CliRun listAway = b.run({QStringLiteral("history"), QStringLiteral("--ini"), ini});
    EXPECT_EQ(listAway.code, 11) << listAway;

    ASSERT_TRUE(pg.start().isEmpty());
    for (int i = 0; i < 2; ++i) {
        const CliRun back = b.run({QStringLiteral("history"), QStringLiteral("--ini"), ini, QStringLiteral("--json")});
        ASSERT_EQ(back.code, 0) << back;
        QStringList units;
        for (const QJsonValue v : jsonRows(back))
            units << v.toObject().value(QStringLiteral("unit")).toObject().value(QStringLiteral("serial")).toString();
        EXPECT_EQ(units, (QStringList{QStringLiteral("SN-PG1"), QStringLiteral("SN-PG2")})) << back;
        const CliRun verify = b.run({QStringLiteral("history"), QStringLiteral("--ini"), ini, QStringLiteral("--verify")});
        EXPECT_EQ(verify.code, 0) << verify;
    }
}

// --- faults: every row stored once in the right history, or said not to be -----------------

namespace {

using historytest::SqliteHandle;

QStringList serialsOf(const CliRun &r)
{
    QStringList units;
    for (const QJsonValue v : QJsonDocument::fromJson(r.out.toUtf8()).array())
        units << v.toObject().value(QStringLiteral("unit")).toObject().value(QStringLiteral("serial")).toString();
    return units;
}

pgtest::PgServer &startedServer()
{
    if (!pgSlot())
        pgSlot() = new pgtest::PgServer;
    const QString why = pgSlot()->start();
    EXPECT_TRUE(why.isEmpty()) << why.toStdString();
    return *pgSlot();
}

// An INI file's [History] section for a database on the test's server.
QByteArray serverIni(const QString &db, const QString &user)
{
    return QStringLiteral("[History]\nEngine=postgresql\nHost=%1\nPort=%2\nDatabase=%3\nUser=%4\n")
        .arg(pgSlot()->socketDir())
        .arg(pgtest::PgServer::kPort)
        .arg(db, user)
        .toUtf8();
}

// An empty history with its schema (and the rows given) in an SQLite file.
void makeStore(const QString &path, const QStringList &serials = {})
{
    Store store;
    Location l;
    l.path = path;
    ASSERT_FALSE(store.open(l));
    for (const QString &s : serials)
        ASSERT_TRUE(store.append(historytest::inputCalibration(s, utc(2020, 1, 1))).ok());
}

struct FaultBench : HistoryBench {
    QString settingsFile;
    QStringList ini;                       // --ini FILE for every command, when the case has one
    std::function<void()> release;         // ends the fault held during the write
    QString db;                            // the case's server database
    Location location() const
    {
        if (!ini.isEmpty())
            return settingsFromIni(QString::fromUtf8(bytesOf(ini.last())), ini.last()).location;
        Location l;
        l.path = database();
        return l;
    }
    CliRun write(const QString &serial)
    {
        return onInstrument(QStringList{QStringLiteral("write-settings"), settingsFile, QStringLiteral("--unit"), serial} + ini);
    }
    CliRun list(const QStringList &more = {}) const
    {
        return run(QStringList{QStringLiteral("history"), QStringLiteral("--json")} + ini + more);
    }
    void useIni(const QString &name, const QByteArray &text)
    {
        const QString path = file(name);
        EXPECT_TRUE(testutil::writeAll(path, text));
        ini = {QStringLiteral("--ini"), path};
    }
};

// A lock another program holds on an SQLite file until released.
std::function<void()> lock(const QString &path)
{
    auto handle = std::make_shared<SqliteHandle>(path);
    handle->exec(QStringLiteral("BEGIN EXCLUSIVE"));
    return [handle] { handle->exec(QStringLiteral("ROLLBACK")); };
}

} // namespace

// Each fault the history meets while write-settings --unit records its row: the write is done
// either way; the row ends in the history it was made for, once (read back with `history`
// afterwards, twice), or the program says it was not recorded and ends with 13. Never "waits"
// for a row that waits nowhere.
TEST(CliHistoryFaults, EveryRowEndsStoredOnceInItsHistoryOrIsSaidNotRecorded)
{
    struct Case {
        const char *name;
        bool server;
        std::function<void(FaultBench &)> before;   // the fault, and what holds it during the write
        int code;                                   // of the write
        std::function<QStringList(FaultBench &)> says;  // in the write's standard error
        std::function<void(FaultBench &)> meanwhile;    // with the fault still there
        std::function<void(FaultBench &)> heal;
        QStringList serials;                        // the history's rows afterwards, oldest first
        int listCode = 0;
    };
    const QString defaultQueueName = QStringLiteral("history-queue.sqlite");
    const QList<Case> cases{
        {"store locked, queue damaged", false,
         [](FaultBench &b) {
             makeStore(b.database(), {QStringLiteral("SN-OLD")});
             ASSERT_TRUE(testutil::writeAll(b.queue(), QByteArray("not a queue at all\n").repeated(50)));
             b.release = lock(b.database());
         },
         0,
         [&](FaultBench &b) {
             return QStringList{QStringLiteral("the queue file %1 cannot be used: damaged (not an SQLite database): left as it is").arg(b.queue()),
                                QStringLiteral("it waits in %1").arg(b.file(QStringLiteral("cache/VQ3580V_D/") + defaultQueueName))};
         },
         {}, {}, {QStringLiteral("SN-OLD"), QStringLiteral("SN-NEW")}},
        {"store and queue locked", false,
         [](FaultBench &b) {
             makeStore(b.database());
             SqliteHandle(b.queue()).exec(QStringLiteral("PRAGMA user_version = 3"));
             const auto store = lock(b.database());
             const auto queue = lock(b.queue());
             b.release = [store, queue] {
                 queue();
                 store();
             };
         },
         0,
         [&](FaultBench &b) {
             return QStringList{QStringLiteral("Another program holds the calibration history"),
                                QStringLiteral("it waits in %1").arg(b.file(QStringLiteral("cache/VQ3580V_D/") + defaultQueueName))};
         },
         {}, {}, {QStringLiteral("SN-NEW")}},
        {"full disk", false,
         [](FaultBench &b) {
             makeStore(b.database(), {QStringLiteral("SN-OLD")});
             // Room for the serial port's lock file, none for a page of a database.
             b.fileSizeLimit = 1024;
             b.release = [&b] { b.fileSizeLimit.reset(); };
         },
         13,
         [](FaultBench &) {
             return QStringList{QStringLiteral("the settings write of unit SN-NEW was not recorded in the history: "),
                                QStringLiteral("no queue file could take it")};
         },
         [](FaultBench &b) {
             // No empty queue file is left behind to trouble the next run (the history's own
             // write-ahead log may well be empty: SQLite keeps it so between writes).
             for (const QString &folder : {QStringLiteral("data/VQ3580V_D"), QStringLiteral("cache/VQ3580V_D"),
                                           QStringLiteral("runtime/VQ3580V_D")})
                 for (const QFileInfo &f : QDir(b.file(folder)).entryInfoList(QDir::Files))
                     if (!f.fileName().endsWith(QLatin1String("-wal")) && !f.fileName().endsWith(QLatin1String("-shm"))) {
                         EXPECT_GT(f.size(), 0) << f.filePath().toStdString();
                     }
         },
         {}, {QStringLiteral("SN-OLD")}},
        {"an empty queue file a full disk left, store locked", false,
         [](FaultBench &b) {
             makeStore(b.database());
             ASSERT_TRUE(testutil::writeAll(b.queue(), QByteArray()));
             b.release = lock(b.database());
         },
         0, [](FaultBench &b) { return QStringList{QStringLiteral("it waits in %1").arg(b.queue())}; }, {}, {},
         {QStringLiteral("SN-NEW")}},
        {"PostgreSQL down, queue damaged", true,
         [](FaultBench &b) {
             b.useIni(QStringLiteral("server.ini"), serverIni(b.db, pgtest::PgServer::kSuperuser));
             {
                 Store ready;
                 ASSERT_FALSE(ready.open(b.location()));
             }
             ASSERT_TRUE(QDir().mkpath(QFileInfo(b.queueOf(b.location())).absolutePath()));
             ASSERT_TRUE(testutil::writeAll(b.queueOf(b.location()), QByteArray("damaged").repeated(100)));
             ASSERT_TRUE(pgSlot()->stop().isEmpty());
             b.release = [] { ASSERT_TRUE(pgSlot()->start().isEmpty()); };
         },
         0,
         [](FaultBench &b) {
             return QStringList{QStringLiteral("cannot be reached"),
                                QStringLiteral("it waits in %1").arg(b.cacheQueueOf(b.location()))};
         },
         {}, {}, {QStringLiteral("SN-NEW")}},
        {"PostgreSQL role without INSERT", true,
         [](FaultBench &b) {
             {
                 Store owner;
                 ASSERT_FALSE(owner.open(pgSlot()->location(b.db)));
                 ASSERT_TRUE(owner.append(historytest::inputCalibration(QStringLiteral("SN-OLD"), utc(2020, 1, 1))).ok());
             }
             const QString role = QStringLiteral("reader_%1").arg(b.db);
             ASSERT_TRUE(pgSlot()->exec({QStringLiteral("CREATE ROLE %1 LOGIN").arg(role)}).isEmpty());
             ASSERT_TRUE(pgSlot()->exec({QStringLiteral("GRANT SELECT ON ALL TABLES IN SCHEMA public TO %1").arg(role)}, b.db).isEmpty());
             b.useIni(QStringLiteral("reader.ini"), serverIni(b.db, role));
         },
         0,
         [](FaultBench &b) {
             return QStringList{QStringLiteral("permission denied"), QStringLiteral("it waits in %1").arg(b.queueOf(b.location()))};
         },
         [](FaultBench &b) {
             // The history stays readable from this bench: not "cannot be reached".
             const CliRun r = b.list();
             EXPECT_EQ(r.code, 0) << r;
             EXPECT_EQ(serialsOf(r), QStringList{QStringLiteral("SN-OLD")}) << r;
             EXPECT_TRUE(r.err.contains(QStringLiteral("1 row still waits in the local queue"))) << r;
             EXPECT_TRUE(r.err.contains(QStringLiteral("lets this user read the history but not write to it"))) << r;
             EXPECT_FALSE(r.err.contains(QStringLiteral("cannot be reached"))) << r;
             // The failed sending before the list does not make the list look failed.
             const CliRun unit = b.run(QStringList{QStringLiteral("history"), QStringLiteral("--unit"), QStringLiteral("SN-OLD")} + b.ini);
             EXPECT_EQ(unit.code, 0) << unit;
             EXPECT_EQ(unit.out.count(QStringLiteral("SN-OLD")), 1) << unit;
         },
         [](FaultBench &b) {
             ASSERT_TRUE(pgSlot()->exec({QStringLiteral("GRANT INSERT, UPDATE ON ALL TABLES IN SCHEMA public TO reader_%1").arg(b.db)},
                                        b.db)
                             .isEmpty());
         },
         {QStringLiteral("SN-OLD"), QStringLiteral("SN-NEW")}},
        {"two INI files, different Path=, the same default queue", false,
         [](FaultBench &b) {
             makeStore(b.file(QStringLiteral("lineA.sqlite")));
             makeStore(b.file(QStringLiteral("lineB.sqlite")), {QStringLiteral("SN-B")});
             ASSERT_TRUE(testutil::writeAll(b.file(QStringLiteral("B.ini")), "[History]\nPath=lineB.sqlite\n"));
             b.useIni(QStringLiteral("A.ini"), "[History]\nPath=lineA.sqlite\n");
             b.release = lock(b.file(QStringLiteral("lineA.sqlite")));
         },
         0, [](FaultBench &b) { return QStringList{QStringLiteral("it waits in %1").arg(b.queueOf(b.location()))}; },
         [](FaultBench &b) {
             // A plain look at the other history sends it nothing of A's.
             for (int i = 0; i < 2; ++i) {
                 const CliRun r = b.run({QStringLiteral("history"), QStringLiteral("--json"), QStringLiteral("--ini"),
                                         b.file(QStringLiteral("B.ini"))});
                 EXPECT_EQ(r.code, 0) << r;
                 EXPECT_EQ(serialsOf(r), QStringList{QStringLiteral("SN-B")}) << r;
             }
         },
         {}, {QStringLiteral("SN-NEW")}},
        {"two INI files naming the same Queue=", false,
         [](FaultBench &b) {
             makeStore(b.file(QStringLiteral("lineA.sqlite")));
             makeStore(b.file(QStringLiteral("lineB.sqlite")));
             ASSERT_TRUE(testutil::writeAll(b.file(QStringLiteral("B.ini")), "[History]\nPath=lineB.sqlite\nQueue=shared.sqlite\n"));
             b.useIni(QStringLiteral("A.ini"), "[History]\nPath=lineA.sqlite\nQueue=shared.sqlite\n");
             b.release = lock(b.file(QStringLiteral("lineA.sqlite")));
         },
         0, [](FaultBench &b) { return QStringList{QStringLiteral("it waits in %1").arg(b.file(QStringLiteral("shared.sqlite")))}; },
         [](FaultBench &b) {
             const CliRun r = b.run({QStringLiteral("history"), QStringLiteral("--json"), QStringLiteral("--ini"),
                                     b.file(QStringLiteral("B.ini"))});
             EXPECT_EQ(r.code, 0) << r;
             EXPECT_EQ(serialsOf(r), QStringList()) << r;
         },
         [](FaultBench &b) {
             const CliRun r = b.run({QStringLiteral("history"), QStringLiteral("--json"), QStringLiteral("--ini"),
                                     b.file(QStringLiteral("B.ini"))});
             EXPECT_EQ(serialsOf(r), QStringList()) << r;
         },
         {QStringLiteral("SN-NEW")}},
        {"a bad queued row ahead of the good ones", false,
         [](FaultBench &b) {
             makeStore(b.database());
             b.release = lock(b.database());
         },
         0, [](FaultBench &b) { return QStringList{QStringLiteral("it waits in %1").arg(b.queue())}; },
         [](FaultBench &b) {
             // Another row, that is no history row, before it in the queue.
             SqliteHandle(b.queue()).exec(QStringLiteral("INSERT INTO history_queue (n, uuid, content, queued, destination) "
                                                         "VALUES (-5, 'x', 'garbage', '2000-01-01T00:00:00.000Z', ?)"),
                                          {QStringLiteral("sqlite:") + b.database()});
         },
         {}, {QStringLiteral("SN-NEW")}},
        {"a stored row with broken JSON", false,
         [](FaultBench &b) {
             makeStore(b.database(), {QStringLiteral("SN-A"), QStringLiteral("SN-B"), QStringLiteral("SN-C")});
             SqliteHandle(b.database()).pastTheTriggers(QStringLiteral("UPDATE history_entries SET content = '{\"broken' WHERE unit = 'SN-B'"));
         },
         0, {}, {}, {}, {QStringLiteral("SN-A"), QStringLiteral("SN-C"), QStringLiteral("SN-NEW")}, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FaultBench b;
        if (c.server) {
            startedServer();
            b.db = pgSlot()->createDatabase();
            ASSERT_FALSE(b.db.isEmpty());
        }
        ASSERT_TRUE(b.start(testutil::SimOnCable::options()));
        b.settingsFile = b.editedSettings();
        ASSERT_NO_FATAL_FAILURE(c.before(b));

        const CliRun write = b.write(QStringLiteral("SN-NEW"));
        EXPECT_EQ(write.code, c.code) << write;
        EXPECT_TRUE(write.out.startsWith(QStringLiteral("written and read back equal"))) << write;
        for (const QString &words : c.says ? c.says(b) : QStringList())
            EXPECT_TRUE(write.err.contains(words)) << words.toStdString() << "\n" << write;
        if (c.code == 13) {
            EXPECT_FALSE(write.err.contains(QStringLiteral("waits"))) << write;
        }
        if (c.meanwhile)
            c.meanwhile(b);
        if (b.release)
            b.release();
        if (c.heal)
            c.heal(b);

        for (int i = 0; i < 2; ++i) {
            const CliRun list = b.list();
            EXPECT_EQ(list.code, c.listCode) << list;
            EXPECT_EQ(serialsOf(list), c.serials) << list;
        }
    }
}

// What a run says when a queued row or a stored row cannot be read: the row's number and why, on
// standard error, every time; the rest listed as a table, JSON and CSV.
TEST(CliHistoryFaults, UnreadableRowsAreNamedAndTheRestListed)
{
    HistoryBench b;
    makeStore(b.database(), {QStringLiteral("SN-A"), QStringLiteral("SN-B"), QStringLiteral("SN-C")});
    // Row 3: the bench's key is row 1.
    SqliteHandle(b.database()).pastTheTriggers(QStringLiteral("UPDATE history_entries SET content = 'not json' WHERE unit = 'SN-B'"));
    {
        // A queue of the default history with a row that is no history row.
        Settings s;
        s.location.path = b.database();
        s.queuePath = b.queue();
        const auto release = lock(b.database());
        HistoryClient client;
        ClientOptions options;
        options.retryIntervalMs = 3600000;
        options.open.busyTimeoutMs = 50;
        client.open(s, options);
        ASSERT_EQ(client.record(historytest::outputCalibration(QStringLiteral("SN-Q"), utc(2022, 1, 1))),
                  HistoryClient::Outcome::Queued);
        SqliteHandle(b.queue()).exec(QStringLiteral("UPDATE history_queue SET content = '{}' WHERE n = 1"));
        release();
    }
    struct Format {
        QStringList args;
        int lines;      // of standard output
    };
    for (const Format &f : {Format{{}, 3}, Format{{QStringLiteral("--csv")}, 3}, Format{{QStringLiteral("--json")}, -1}}) {
        SCOPED_TRACE(f.args.join(' ').toStdString());
        const CliRun r = b.run(QStringList{QStringLiteral("history")} + f.args);
        EXPECT_EQ(r.code, 10) << r;
        EXPECT_TRUE(r.err.contains(QStringLiteral("row 3 cannot be read and is not listed: "))) << r;
        EXPECT_TRUE(r.err.contains(QStringLiteral("queued row set aside, never sent and left in its file: row 1 of %1: not a history row")
                                       .arg(b.queue())))
            << r;
        if (f.lines > 0) {
            EXPECT_EQ(r.out.count(QLatin1Char('\n')), f.lines) << r;
        } else {
            EXPECT_EQ(serialsOf(r), (QStringList{QStringLiteral("SN-A"), QStringLiteral("SN-C")})) << r;
        }
    }
}

// --- the settings the commands take ------------------------------------------------------------

// The INI file of the window in the build tree that scripts/run.sh makes (build/app/VQ3580V_D
// beside build/cli/vq3580-cli): the command line finds it, uses its [History] section, and says
// so; with no window beside it or in app/, the file beside the program (as before any window).
TEST(CliHistorySettings, TheCommandLineFindsTheWindowsIniFileInTheBuildTree)
{
    HistoryBench b;
    makeStore(b.file(QStringLiteral("line5.sqlite")), {QStringLiteral("SN-LINE5")});
    makeStore(b.database(), {QStringLiteral("SN-DEFAULT")});
    ASSERT_TRUE(QDir().mkpath(b.file(QStringLiteral("app"))));
    ASSERT_TRUE(testutil::writeAll(b.file(QStringLiteral("app/VQ3580V_D")), "the window"));
    const QString ini = b.file(QStringLiteral("app/VQ3580V_D.ini"));
    ASSERT_TRUE(testutil::writeAll(ini, "[Com]\nMBLastUsedPort=/dev/ttyUSB0\n[History]\nPath=../line5.sqlite\nPassword=x\n"));

    const CliRun found = b.run({QStringLiteral("history"), QStringLiteral("--json")});
    EXPECT_EQ(found.code, 0) << found;
    EXPECT_EQ(serialsOf(found), QStringList{QStringLiteral("SN-LINE5")}) << found;
    EXPECT_TRUE(found.err.contains(QStringLiteral("vq3580-cli: history: %1 ([History] in %2)\n").arg(b.file(QStringLiteral("line5.sqlite")), ini)))
        << found;
    EXPECT_TRUE(found.err.contains(QStringLiteral("Password is ignored"))) << found;

    // The same file without a [History] section: the default store, and why.
    ASSERT_TRUE(testutil::writeAll(ini, "[Com]\nMBLastUsedPort=/dev/ttyUSB0\n"));
    const CliRun plain = b.run({QStringLiteral("history"), QStringLiteral("--json")});
    EXPECT_EQ(serialsOf(plain), QStringList{QStringLiteral("SN-DEFAULT")}) << plain;
    EXPECT_TRUE(plain.err.contains(QStringLiteral("history: %1 (the default: %2 has no [History] section)").arg(b.database(), ini)))
        << plain;

    // No window in app/ any more: the INI file beside the program.
    ASSERT_TRUE(QFile::remove(b.file(QStringLiteral("app/VQ3580V_D"))));
    const CliRun alone = b.run({QStringLiteral("history"), QStringLiteral("--json")});
    EXPECT_TRUE(alone.err.contains(QStringLiteral("there is no INI file %1").arg(b.file(QStringLiteral("cli/VQ3580V_D.ini"))))) << alone;
}

// --until 9999-12-31 (the year 10000 at its end), a time in the gap when the clocks go forward
// (the first moment after it, without alarm), and the bounds around it, in a zone with summer
// time.
TEST(CliHistorySettings, DatesAtTheEndOfTimeAndInTheSummerTimeGap)
{
    HistoryBench b;
    b.env.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Budapest"));
    {
        Store store;
        Location l;
        l.path = b.database();
        ASSERT_FALSE(store.open(l));
        // 2021-03-28: the clocks go from 02:00 to 03:00 local time (01:00 UTC).
        for (const auto &[serial, time] : {std::pair{"SN-BEFORE", QDateTime(QDate(2021, 3, 28), QTime(0, 59), Qt::UTC)},
                                           std::pair{"SN-AFTER", QDateTime(QDate(2021, 3, 28), QTime(1, 0), Qt::UTC)},
                                           std::pair{"SN-LATE", QDateTime(QDate(9999, 12, 31), QTime(12, 0), Qt::UTC)}})
            ASSERT_TRUE(store.append(historytest::inputCalibration(QLatin1String(serial), time)).ok());
    }
    struct Case {
        QStringList args;
        QStringList serials;
    };
    const QList<Case> cases{
        {{"--until", "9999-12-31"}, {"SN-BEFORE", "SN-AFTER", "SN-LATE"}},
        {{"--since", "2021-03-28", "--until", "9999-12-31"}, {"SN-BEFORE", "SN-AFTER", "SN-LATE"}},
        {{"--since", "2021-03-28T02:30"}, {"SN-AFTER", "SN-LATE"}},
        {{"--until", "2021-03-28T02:00"}, {"SN-BEFORE"}},
        {{"--since", "2021-03-28 02:59:59", "--until", "2021-03-28T03:01"}, {"SN-AFTER"}},
        {{"--since", "9999-12-31T23:59+02:00"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CliRun r = b.run(QStringList{QStringLiteral("history"), QStringLiteral("--json")} + c.args);
        EXPECT_EQ(r.code, 0) << r;
        EXPECT_EQ(serialsOf(r), c.serials) << r;
        EXPECT_FALSE(r.err.contains(QStringLiteral("not a date"))) << r;
    }
}

// Path=~/x in the INI file is in the home folder, not in a folder named "~" where the program
// was started; an Engine value that is not known records nothing anywhere and says why; the INI
// file's warnings are said by write-settings too.
TEST(CliHistorySettings, HomeFolderPathsUnknownEnginesAndWarnings)
{
    HistoryBench b;
    ASSERT_TRUE(b.start(testutil::SimOnCable::options()));
    const QString settings = b.editedSettings();
    const QString home = b.file(QStringLiteral("home"));
    const QString work = b.file(QStringLiteral("work"));
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_TRUE(QDir().mkpath(work));
    b.env.insert(QStringLiteral("HOME"), home);
    const QString tilde = b.file(QStringLiteral("tilde.ini"));
    ASSERT_TRUE(testutil::writeAll(tilde, "[History]\nPath=~/cal/line.sqlite\nPassword=secret\n"));
    const CliRun write = runProgram(b.program,
                                    {QStringLiteral("--port"), b.port(), QStringLiteral("write-settings"), settings,
                                     QStringLiteral("--unit"), QStringLiteral("SN-HOME"), QStringLiteral("--ini"), tilde},
                                    [&](QProcess &p) {
                                        p.setWorkingDirectory(work);
                                        QProcessEnvironment e = p.processEnvironment();
                                        e.insert(QStringLiteral("HOME"), home);
                                        e.insert(QStringLiteral("XDG_DATA_HOME"), b.data());
                                        e.insert(QStringLiteral("XDG_CACHE_HOME"), b.file(QStringLiteral("cache")));
                                        p.setProcessEnvironment(e);
                                    });
    EXPECT_EQ(write.code, 0) << write;
    EXPECT_TRUE(write.err.contains(QStringLiteral("Password is ignored"))) << write;
    EXPECT_TRUE(QFile::exists(QDir(home).filePath(QStringLiteral("cal/line.sqlite")))) << write;
    EXPECT_FALSE(QFileInfo::exists(QDir(work).filePath(QStringLiteral("~")))) << "no folder named ~";
    const CliRun listed = b.run({QStringLiteral("history"), QStringLiteral("--json"), QStringLiteral("--ini"), tilde});
    EXPECT_EQ(serialsOf(listed), QStringList{QStringLiteral("SN-HOME")}) << listed;

    const QString unknown = b.file(QStringLiteral("unknown.ini"));
    ASSERT_TRUE(testutil::writeAll(unknown, "[History]\nEngine=postgres ; shared server\nPath=line.sqlite\n"));
    const CliRun refused = b.onInstrument({QStringLiteral("write-settings"), settings, QStringLiteral("--unit"), QStringLiteral("SN-X"),
                                           QStringLiteral("--ini"), unknown});
    EXPECT_EQ(refused.code, 13) << refused;
    EXPECT_TRUE(refused.out.startsWith(QStringLiteral("written and read back equal"))) << refused;
    EXPECT_TRUE(refused.err.contains(QStringLiteral("the settings write of unit SN-X was not recorded in the history: [History] "
                                                    "Engine=postgres ; shared server is not known")))
        << refused;
    const CliRun list = b.run({QStringLiteral("history"), QStringLiteral("--ini"), unknown});
    EXPECT_EQ(list.code, 2) << list;
    EXPECT_TRUE(list.err.contains(QStringLiteral("put it on a line of its own"))) << list;
    EXPECT_FALSE(QFile::exists(b.file(QStringLiteral("line.sqlite"))));
    EXPECT_FALSE(QFile::exists(b.database()));
    EXPECT_FALSE(QDir(b.data()).exists()) << "no queue either";
}

// Serial numbers and technicians' names are checked the same way by every command: control
// characters and the characters that change the direction of the text are refused before
// anything is sent, and the message shows them without letting them act on the terminal.
TEST(CliHistorySettings, SerialsAndTechniciansHoldNoControlOrDirectionCharacters)
{
    HistoryBench b;
    struct Bad {
        const char *name;
        QString text;
        const char *shown;
    };
    const QList<Bad> bad{
        {"right-to-left override", QStringLiteral("SN-1") + QChar(0x202E) + QStringLiteral("21"), "<U+202E>"},
        {"left-to-right isolate", QStringLiteral("SN-1") + QChar(0x2066) + QStringLiteral("2"), "<U+2066>"},
        {"right-to-left isolate", QStringLiteral("SN-1") + QChar(0x2067) + QStringLiteral("2"), "<U+2067>"},
        {"first strong isolate", QStringLiteral("SN-1") + QChar(0x2068) + QStringLiteral("2"), "<U+2068>"},
        {"pop directional isolate", QStringLiteral("SN-1") + QChar(0x2069) + QStringLiteral("2"), "<U+2069>"},
        {"left-to-right mark", QStringLiteral("SN-1") + QChar(0x200E) + QStringLiteral("2"), "<U+200E>"},
        {"right-to-left mark", QStringLiteral("SN-1") + QChar(0x200F) + QStringLiteral("2"), "<U+200F>"},
        {"a line end inside", QStringLiteral("SN-1\nSN-2"), "<U+000A>"},
        {"a tab inside", QStringLiteral("SN-1\tSN-2"), "<U+0009>"},
    };
    const QString port = QStringLiteral("/dev/null");
    for (const Bad &c : bad) {
        SCOPED_TRACE(c.name);
        struct Use {
            const char *option;
            QStringList args;
        };
        const QList<Use> uses{
            {"--unit", {QStringLiteral("history"), QStringLiteral("--unit"), c.text}},
            {"--unit", {QStringLiteral("--port"), port, QStringLiteral("write-settings"), QStringLiteral("x.vqs"), QStringLiteral("--unit"), c.text}},
            {"--technician", {QStringLiteral("--port"), port, QStringLiteral("write-settings"), QStringLiteral("x.vqs"), QStringLiteral("--unit"),
                              QStringLiteral("SN-1"), QStringLiteral("--technician"), c.text}},
            {"--unit", {QStringLiteral("--port"), port, QStringLiteral("calibrate"), QStringLiteral("--calibrator"), QStringLiteral("serial:/x"),
                        QStringLiteral("--meter"), QStringLiteral("serial:/y"), QStringLiteral("--output"), QStringLiteral("--unit"), c.text}},
            {"--technician", {QStringLiteral("--port"), port, QStringLiteral("calibrate"), QStringLiteral("--calibrator"),
                              QStringLiteral("serial:/x"), QStringLiteral("--meter"), QStringLiteral("serial:/y"), QStringLiteral("--output"),
                              QStringLiteral("--unit"), QStringLiteral("SN-1"), QStringLiteral("--technician"), c.text}},
        };
        for (const Use &u : uses) {
            SCOPED_TRACE(u.args.first().toStdString() + " " + u.option);
            const CliRun r = b.run(u.args);
            EXPECT_EQ(r.code, 2) << r;
            EXPECT_TRUE(r.err.contains(QLatin1String(u.option) + QStringLiteral(" '"))) << r;
            EXPECT_TRUE(r.err.contains(QLatin1String(c.shown))) << r;
            EXPECT_TRUE(r.err.contains(QStringLiteral("holds no control characters and none that change the direction of the text"))) << r;
            for (const QChar ch : c.text) {
                if (ch.category() == QChar::Other_Format) {
                    EXPECT_FALSE(r.err.contains(ch)) << "the character itself is not printed";
                }
            }
        }
    }
    EXPECT_FALSE(QDir(b.data()).exists()) << "nothing recorded, nothing made";
    // Names in any script are fine.
    const CliRun fine = b.run({QStringLiteral("history"), QStringLiteral("--unit"), QStringLiteral("SN-Ő-ü-שלום-漢")});
    EXPECT_EQ(fine.code, 0) << fine;
}

// A shared server set up once by its administrator: the bench's role adds rows and reads, and
// nothing else. Its UPDATE, DELETE and TRUNCATE are refused, so are the administrator's own
// through the triggers; the server stamps each row's time and role, so a row a bench slips in
// with a time of its own no longer verifies. A SQLite bench sends its heads to the same server,
// and a history rolled back on that bench is found there.
TEST(CliHistory, AServerSetUpByItsAdministratorLetsBenchesOnlyAppend)
{
    if (!pgSlot())
        pgSlot() = new pgtest::PgServer;
    pgtest::PgServer &pg = *pgSlot();
    ASSERT_TRUE(pg.start().isEmpty());
    const QString db = pg.createDatabase();
    ASSERT_FALSE(db.isEmpty());
    ASSERT_EQ(pg.exec({QStringLiteral("CREATE ROLE bench3 LOGIN"), QStringLiteral("CREATE ROLE bench4 LOGIN")}), QString());

    HistoryBench b;
    const QString ini = b.file(QStringLiteral("bench3.ini"));
    ASSERT_TRUE(testutil::writeAll(ini, QStringLiteral("[History]\nEngine=postgresql\nHost=%1\nPort=%2\nDatabase=%3\nUser=bench3\n")
                                            .arg(pg.socketDir())
                                            .arg(pgtest::PgServer::kPort)
                                            .arg(db)
                                            .toUtf8()));
    const CliRun setup = b.run({QStringLiteral("history"), QStringLiteral("--setup-server"), QStringLiteral("--ini"), ini,
                                QStringLiteral("--as"), pgtest::PgServer::kSuperuser, QStringLiteral("--bench-role"), QStringLiteral("bench4")});
    ASSERT_EQ(setup.code, 0) << setup;
    EXPECT_TRUE(setup.out.contains(QStringLiteral("bench3 may read the history and add rows (INSERT, SELECT), nothing else"))) << setup;
    EXPECT_TRUE(setup.out.contains(QStringLiteral("bench4 may read"))) << setup;
    EXPECT_EQ(b.run({QStringLiteral("history"), QStringLiteral("--setup-server"), QStringLiteral("--ini"), ini, QStringLiteral("--as"),
                     pgtest::PgServer::kSuperuser})
                  .code,
              0)
        << "running it again changes nothing";

    // The bench writes as its role.
    Location bench = pg.location(db, QStringLiteral("bench3"));
    {
        Store store;
        ASSERT_FALSE(store.open(bench)) << store.lastProblem().text().toStdString();
        ASSERT_TRUE(store.append(historytest::outputCalibration(QStringLiteral("SN-1"), utc(2021, 1, 1))).ok());
        EXPECT_EQ(store.entry(2)->writer, QStringLiteral("bench3")) << "the server names the role";
        struct Refused {
            QString statement;
            const char *because;
        };
        for (const Refused &r : {Refused{QStringLiteral("UPDATE history_entries SET verdict = 'fail'"), "permission denied"},
                                 Refused{QStringLiteral("DELETE FROM history_entries"), "permission denied"},
                                 Refused{QStringLiteral("TRUNCATE history_entries"), "permission denied"},
                                 Refused{QStringLiteral("ALTER TABLE history_entries DISABLE TRIGGER USER"), "must be owner"},
                                 Refused{QStringLiteral("DROP TRIGGER history_entries_append_only ON history_entries"), "must be owner"},
                                 Refused{QStringLiteral("CREATE TABLE history_x (a INT)"), "permission denied"}}) {
            SCOPED_TRACE(r.statement.toStdString());
            QSqlQuery q(store.database());
            EXPECT_FALSE(q.exec(r.statement));
            EXPECT_TRUE(q.lastError().text().contains(QLatin1String(r.because))) << q.lastError().text().toStdString();
        }
        // A row slipped in with a time of its own gets the server's, and its hash no longer holds.
        const Entry sneaky = historytest::outputCalibration(QStringLiteral("SN-2"), utc(2021, 1, 2));
        QSqlQuery q(store.database());
        q.prepare(QStringLiteral("INSERT INTO history_entries (seq, uuid, kind, occurred, recorded, unit, variant, firmware, technician, "
                                 "verdict, corrects, bench, content, prev_hash, hash) VALUES (3, ?, 'output-calibration', ?, "
                                 "'2020-01-01T00:00:00.000Z', 'SN-2', '', 0, '', 'pass', '', '', ?, ?, ?)"));
        q.addBindValue(sneaky.uuid);
        q.addBindValue(timeText(sneaky.time));
        q.addBindValue(QString::fromLatin1(contentOf(sneaky)));
        q.addBindValue(store.entry(2)->hash);
        q.addBindValue(chainHash(3, QStringLiteral("2020-01-01T00:00:00.000Z"), store.entry(2)->hash, contentOf(sneaky)));
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        EXPECT_NE(store.entry(3)->recorded, utc(2020, 1, 1, 0)) << "stamped by the server";
    }
    // The administrator's own UPDATE and DELETE and TRUNCATE meet the triggers.
    for (const QString &statement : {QStringLiteral("UPDATE history_entries SET verdict = 'fail'"), QStringLiteral("DELETE FROM history_entries"),
                                     QStringLiteral("TRUNCATE history_entries")})
        EXPECT_TRUE(pg.exec({statement}, db).contains(QStringLiteral("append-only"))) << statement.toStdString();

    const CliRun verify = b.run({QStringLiteral("history"), QStringLiteral("--verify"), QStringLiteral("--ini"), ini});
    EXPECT_EQ(verify.code, 10) << verify;
    EXPECT_TRUE(verify.out.startsWith(QStringLiteral("first mismatch: row 3 ("))) << verify;

    // A SQLite bench names the same server for its heads: each row it keeps sends one, and its
    // history put back to an older copy is found against them.
    const QString local = b.file(QStringLiteral("local.ini"));
    ASSERT_TRUE(testutil::writeAll(local, QStringLiteral("[History]\nPath=%1\n\n[HistoryHeads]\nHost=%2\nPort=%3\nDatabase=%4\nUser=bench4\n")
                                              .arg(b.database(), pg.socketDir())
                                              .arg(pgtest::PgServer::kPort)
                                              .arg(db)
                                              .toUtf8()));
    ASSERT_TRUE(b.start(testutil::SimOnCable::options()));
    const QString settingsFile = b.editedSettings();
    const QString older = b.file(QStringLiteral("older.sqlite"));
    for (int i = 0; i < 2; ++i) {
        const CliRun write = b.onInstrument({QStringLiteral("write-settings"), settingsFile, QStringLiteral("--unit"),
                                             QStringLiteral("SN-L%1").arg(i), QStringLiteral("--ini"), local});
        ASSERT_EQ(write.code, 0) << write;
        EXPECT_FALSE(write.err.contains(QStringLiteral("head"))) << write;
        if (i == 0) {
            ASSERT_TRUE(QFile::copy(b.database(), older));
        }
    }
    const CliRun localVerify = b.run({QStringLiteral("history"), QStringLiteral("--verify"), QStringLiteral("--ini"), local});
    EXPECT_EQ(localVerify.code, 0) << localVerify;
    EXPECT_TRUE(localVerify.out.contains(QStringLiteral("kept heads found"))) << localVerify;
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(b.database() + QLatin1String(suffix));
    ASSERT_TRUE(QFile::copy(older, b.database()));
    const CliRun rolledBack = b.run({QStringLiteral("history"), QStringLiteral("--verify"), QStringLiteral("--ini"), local});
    EXPECT_EQ(rolledBack.code, 10) << rolledBack;
    EXPECT_TRUE(rolledBack.out.contains(QStringLiteral("(the head sent to PostgreSQL %1").arg(db))) << rolledBack;
    EXPECT_TRUE(rolledBack.out.contains(QStringLiteral("the history ends at row 2"))) << rolledBack;
}

// An INI file named with --ini that cannot be read (missing, a folder) stops write-settings
// before anything is sent: the instrument keeps its settings and the line stays quiet.
TEST(CliHistory, WriteSettingsWithAnUnreadableIniFileSendsNothing)
{
    for (const char *which : {"missing.ini", "a-folder.ini"}) {
        SCOPED_TRACE(which);
        HistoryBench b;
        ASSERT_TRUE(b.start(testutil::SimOnCable::options()));
        const sim::InstrumentSettings before = b.settings();
        const QString ini = b.file(QLatin1String(which));
        if (QLatin1String(which) == QLatin1String("a-folder.ini")) {
            ASSERT_TRUE(QDir().mkpath(ini));
        }
        const CliRun write = b.onInstrument({QStringLiteral("write-settings"), b.editedSettings(), QStringLiteral("--unit"),
                                             QStringLiteral("SN-9"), QStringLiteral("--ini"), ini});
        EXPECT_EQ(write.code, 2) << write;
        EXPECT_TRUE(write.err.contains(QStringLiteral("--ini: "))) << write;
        EXPECT_TRUE(write.err.contains(QStringLiteral("nothing was sent"))) << write;
        EXPECT_EQ(b.cable.bytesRelayed(VirtualCable::A), 0u);
        EXPECT_TRUE(b.settings() == before);
        EXPECT_FALSE(QFile::exists(b.database()));
    }
}
