// The local queue under faults: a queue file that is damaged, locked, empty or not a file sends
// the row to the queue's second place; rows in several places arrive once and in their order;
// a queue belongs to one history even when two INI files name the same file; a queued row that is
// no history row is set aside and holds up no other; a PostgreSQL role that may not write is told
// as such, not as a server away; a stored row that cannot be read hides no other.

#include "HistoryClient.h"
#include "HistoryFixture.h"
#include "HistoryJson.h"
#include "HistoryTestData.h"
#include "SqliteHandle.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <functional>
#include <memory>

using namespace history;
using namespace historytest;

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

using Raw = historytest::SqliteHandle;

// The settings of a history in a folder, its queue's second places in the same folder.
struct Bench {
    QTemporaryDir dir;
    Settings settings;
    QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
    QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");

    explicit Bench(const QString &name = QStringLiteral("line.sqlite"))
    {
        qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.filePath(QStringLiteral("cache"))));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.filePath(QStringLiteral("runtime"))));
        QDir().mkpath(dir.filePath(QStringLiteral("runtime")));
        settings.location.engine = Engine::Sqlite;
        settings.location.path = dir.filePath(name);
        settings.queuePath = dir.filePath(QStringLiteral("data/") + queueFileName(settings.location));
    }
    ~Bench()
    {
        oldCache.isNull() ? qunsetenv("XDG_CACHE_HOME") : qputenv("XDG_CACHE_HOME", oldCache);
        oldRuntime.isNull() ? qunsetenv("XDG_RUNTIME_DIR") : qputenv("XDG_RUNTIME_DIR", oldRuntime);
    }
    QString cacheQueue() const { return dir.filePath(QStringLiteral("cache/VQ3580V_D/") + queueFileName(settings.location)); }
    QString runtimeQueue() const { return dir.filePath(QStringLiteral("runtime/VQ3580V_D/") + queueFileName(settings.location)); }
    static ClientOptions options() { return {.retryIntervalMs = 3600000, .open = {.busyTimeoutMs = 100}}; }

    // The rows in the history, by serial, in their order.
    QStringList serials()
    {
        Store store;
        if (store.open(settings.location))
            return {QStringLiteral("<cannot open>")};
        QStringList out;
        for (const Row &r : store.rows({.includeSuperseded = true}, {SortColumn::Seq, Qt::AscendingOrder}, 0, 1000))
            out << r.serial;
        return out;
    }
};

} // namespace

// The queue's file cannot take a row while the history is locked: the row goes to the second
// place and says where; once the lock is gone every row arrives once, in the order made, and the
// file that was refused is left as it was.
TEST(HistoryQueue, AQueueFileThatCannotTakeARowSendsItToTheNextPlace)
{
    struct Case {
        const char *name;
        std::function<void(Bench &)> spoil;     // makes the queue's file what it is
        std::function<std::unique_ptr<Raw>(Bench &)> hold;   // holds it while rows are made
        bool firstPlace;                        // the queue's own file takes the rows after all
    };
    const QList<Case> cases{
        {"damaged", [](Bench &b) { writeBytes(b.settings.queuePath, QByteArray("not a queue\n").repeated(100)); }, {}, false},
        {"torn SQLite header", [](Bench &b) { writeBytes(b.settings.queuePath, QByteArray("SQLite format 3\0\x10\0", 19)); }, {},
         false},
        {"a folder in its place", [](Bench &b) { QDir().mkpath(b.settings.queuePath); }, {}, false},
        {"locked by another program",
         [](Bench &b) {
             QDir().mkpath(QFileInfo(b.settings.queuePath).absolutePath());
             Raw(b.settings.queuePath).exec(QStringLiteral("PRAGMA user_version = 7"));
         },
         [](Bench &b) {
             auto raw = std::make_unique<Raw>(b.settings.queuePath);
             raw->exec(QStringLiteral("BEGIN EXCLUSIVE"));
             return raw;
         },
         false},
        {"an empty file a full disk left", [](Bench &b) { writeBytes(b.settings.queuePath, {}); }, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        if (c.spoil)
            c.spoil(b);
        // What is refused must be left as it was (a locked queue is only waited for).
        const QByteArray before = QFileInfo(b.settings.queuePath).isFile() && !c.hold ? fileBytes(b.settings.queuePath) : QByteArray();
        {
            Store ready;
            ASSERT_FALSE(ready.open(b.settings.location));
        }
        QList<Entry> made;
        {
            Raw locker(b.settings.location.path);
            locker.exec(QStringLiteral("BEGIN EXCLUSIVE"));
            std::unique_ptr<Raw> held = c.hold ? c.hold(b) : nullptr;
            HistoryClient client;
            client.open(b.settings, Bench::options());
            for (int i = 0; i < 3; ++i) {
                made << inputCalibration(QStringLiteral("SN-%1").arg(i), utc(2021, 1, 1 + i));
                ASSERT_EQ(client.record(made.last()), HistoryClient::Outcome::Queued);
                EXPECT_EQ(client.lastQueueFile(), c.firstPlace ? b.settings.queuePath : b.cacheQueue());
            }
            EXPECT_EQ(client.memoryCount(), 0);
            EXPECT_EQ(client.pendingCount(), 3);
            EXPECT_EQ(client.problem().code, Problem::Code::Busy);
            if (!c.firstPlace) {
                ASSERT_FALSE(client.queueNotices().isEmpty());
                EXPECT_TRUE(client.queueNotices().first().contains(QDir::toNativeSeparators(b.settings.queuePath)))
                    << client.queueNotices().join('\n').toStdString();
            }
            locker.exec(QStringLiteral("ROLLBACK"));
        }
        // A later run, with the history free (and the queue's own file too).
        HistoryClient later;
        EXPECT_TRUE(later.open(b.settings, Bench::options()).isNone()) << later.problem().text().toStdString();
        EXPECT_EQ(later.pendingCount(), 0);
        EXPECT_EQ(b.serials(), (QStringList{QStringLiteral("SN-0"), QStringLiteral("SN-1"), QStringLiteral("SN-2")}));
        HistoryClient again;
        again.open(b.settings, Bench::options());
        EXPECT_EQ(b.serials().size(), 3) << "each row once";
        if (!before.isEmpty()) {
            EXPECT_EQ(fileBytes(b.settings.queuePath), before) << "the refused file is left as it was";
        }
    }
}

// No queue file anywhere can be made (a full disk everywhere): the row is kept in memory, said
// so, and arrives when the history takes it while the program still runs.
TEST(HistoryQueue, NoPlaceTakesTheRowItIsKeptInMemoryAndSaidSo)
{
    Bench b;
    // Every place is spoilt: the queue's own file damaged, the second places not files.
    writeBytes(b.settings.queuePath, QByteArray("damaged"));
    QDir().mkpath(b.cacheQueue());
    QDir().mkpath(b.runtimeQueue());
    {
        Store ready;
        ASSERT_FALSE(ready.open(b.settings.location));
    }
    HistoryClient client;
    ASSERT_TRUE(client.open(b.settings, Bench::options()).isNone());
    {
        Raw locker(b.settings.location.path);
        locker.exec(QStringLiteral("BEGIN EXCLUSIVE"));
        EXPECT_EQ(client.record(inputCalibration(QStringLiteral("SN-1"), utc(2021, 1, 1))), HistoryClient::Outcome::KeptInMemory);
        EXPECT_TRUE(client.lastQueueFile().isEmpty());
        EXPECT_EQ(client.memoryCount(), 1);
        EXPECT_FALSE(client.keepOnDisk());
        EXPECT_EQ(client.queueNotices().size(), 3) << client.queueNotices().join('\n').toStdString();
        locker.exec(QStringLiteral("ROLLBACK"));
    }
    client.retryNow();
    EXPECT_EQ(client.memoryCount(), 0);
    EXPECT_EQ(b.serials(), QStringList{QStringLiteral("SN-1")});
}

// Rows made while the queue's own file was locked wait in the second place; with rows in both,
// they arrive in the order they were made.
TEST(HistoryQueue, RowsInTwoPlacesArriveInTheOrderTheyWereMade)
{
    Bench b;
    {
        Store ready;
        ASSERT_FALSE(ready.open(b.settings.location));
    }
    {
        Raw locker(b.settings.location.path);
        locker.exec(QStringLiteral("BEGIN EXCLUSIVE"));
        {
            HistoryClient first;
            first.open(b.settings, Bench::options());
            ASSERT_EQ(first.record(inputCalibration(QStringLiteral("SN-1"), utc(2021, 1, 1))), HistoryClient::Outcome::Queued);
            ASSERT_EQ(first.lastQueueFile(), b.settings.queuePath);
        }
        {
            Raw queueLocker(b.settings.queuePath);
            queueLocker.exec(QStringLiteral("BEGIN EXCLUSIVE"));
            HistoryClient second;
            second.open(b.settings, Bench::options());
            ASSERT_EQ(second.record(inputCalibration(QStringLiteral("SN-2"), utc(2021, 1, 1))), HistoryClient::Outcome::Queued);
            ASSERT_EQ(second.lastQueueFile(), b.cacheQueue());
            queueLocker.exec(QStringLiteral("ROLLBACK"));
        }
        HistoryClient third;
        third.open(b.settings, Bench::options());
        ASSERT_EQ(third.record(inputCalibration(QStringLiteral("SN-3"), utc(2021, 1, 1))), HistoryClient::Outcome::Queued);
        EXPECT_EQ(third.pendingCount(), 3);
        EXPECT_EQ(third.waiting().size(), 2);
        locker.exec(QStringLiteral("ROLLBACK"));
    }
    HistoryClient later;
    EXPECT_TRUE(later.open(b.settings, Bench::options()).isNone());
    EXPECT_EQ(b.serials(), (QStringList{QStringLiteral("SN-1"), QStringLiteral("SN-2"), QStringLiteral("SN-3")}));
    EXPECT_TRUE(later.waiting().isEmpty());
}

// Two INI files that name different histories and the same queue file: a row only ever reaches
// the history it was made for, whichever of them opens the queue first.
TEST(HistoryQueue, ARowReachesOnlyTheHistoryItWasMadeFor)
{
    Bench a(QStringLiteral("lineA.sqlite"));
    Settings b = a.settings;
    b.location.path = a.dir.filePath(QStringLiteral("lineB.sqlite"));
    const QString shared = a.dir.filePath(QStringLiteral("shared-queue.sqlite"));
    a.settings.queuePath = shared;
    b.queuePath = shared;
    for (const Settings &s : {a.settings, b}) {
        Store ready;
        ASSERT_FALSE(ready.open(s.location));
    }
    {
        Raw locker(a.settings.location.path);
        locker.exec(QStringLiteral("BEGIN EXCLUSIVE"));
        HistoryClient client;
        client.open(a.settings, Bench::options());
        ASSERT_EQ(client.record(inputCalibration(QStringLiteral("FOR-A"), utc(2021, 1, 1))), HistoryClient::Outcome::Queued);
        ASSERT_EQ(client.lastQueueFile(), shared);
        // B opens the same queue file meanwhile: A's row is not its own.
        HistoryClient other;
        EXPECT_TRUE(other.open(b, Bench::options()).isNone());
        EXPECT_EQ(other.pendingCount(), 0);
        EXPECT_EQ(other.record(outputCalibration(QStringLiteral("FOR-B"), utc(2021, 1, 2))), HistoryClient::Outcome::Stored);
        locker.exec(QStringLiteral("ROLLBACK"));
    }
    Store lineB;
    ASSERT_FALSE(lineB.open(b.location));
    EXPECT_EQ(lineB.count(), 1);
    EXPECT_EQ(lineB.rows({}, {}, 0, 10).first().serial, QStringLiteral("FOR-B"));
    HistoryClient client;
    EXPECT_TRUE(client.open(a.settings, Bench::options()).isNone());
    EXPECT_EQ(a.serials(), QStringList{QStringLiteral("FOR-A")});
    EXPECT_EQ(lineB.count(), 1);
}

// A queued row that is no history row, one an earlier version queued without its history's
// name, and one for another history: the first two are set aside (kept in the file, named), the
// third is left for its own history, and the good rows behind them all arrive, once. Set aside
// is for good: the next opening does not try them again.
TEST(HistoryQueue, ABadQueuedRowIsSetAsideAndHoldsUpNoOther)
{
    Bench b;
    {
        Store ready;
        ASSERT_FALSE(ready.open(b.settings.location));
    }
    {
        Raw locker(b.settings.location.path);
        locker.exec(QStringLiteral("BEGIN EXCLUSIVE"));
        HistoryClient client;
        client.open(b.settings, Bench::options());
        ASSERT_EQ(client.record(inputCalibration(QStringLiteral("GOOD-1"), utc(2021, 1, 1))), HistoryClient::Outcome::Queued);
        ASSERT_EQ(client.record(inputCalibration(QStringLiteral("GOOD-2"), utc(2021, 1, 2))), HistoryClient::Outcome::Queued);
        locker.exec(QStringLiteral("ROLLBACK"));
    }
    {
        // Ahead of the good rows (lower numbers), as a hand or another program put them there.
        Raw queue(b.settings.queuePath);
        const QString insert = QStringLiteral("INSERT INTO history_queue (n, uuid, content, queued, destination) VALUES (?, ?, ?, ?, ?)");
        const QString when = QStringLiteral("2000-01-01T00:00:00.000Z");
        queue.exec(insert, {-3, QStringLiteral("u-garbage"), QStringLiteral("{\"this\": is not json"), when,
                            b.settings.location.destination()});
        queue.exec(insert, {-2, QStringLiteral("u-legacy"), QString::fromLatin1(contentOf(inputCalibration(QStringLiteral("OLD"), utc(2020, 1, 1)))),
                            when, QStringLiteral("")});
        queue.exec(insert, {-1, QStringLiteral("u-other"), QString::fromLatin1(contentOf(inputCalibration(QStringLiteral("OTHER"), utc(2020, 1, 1)))),
                            when, QStringLiteral("sqlite:/elsewhere/other.sqlite")});
    }
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first opening" : "second opening");
        HistoryClient client;
        EXPECT_TRUE(client.open(b.settings, Bench::options()).isNone()) << client.problem().text().toStdString();
        EXPECT_EQ(client.pendingCount(), 0);
        const QList<SetAsideRow> aside = client.setAside();
        ASSERT_EQ(aside.size(), 2);
        EXPECT_EQ(aside[0].n, -3);
        EXPECT_TRUE(aside[0].reason.startsWith(QStringLiteral("not a history row"))) << aside[0].reason.toStdString();
        EXPECT_TRUE(aside[0].text().startsWith(QStringLiteral("row -3 of %1: ").arg(b.settings.queuePath))) << aside[0].text().toStdString();
        EXPECT_EQ(aside[1].n, -2);
        EXPECT_TRUE(aside[1].reason.contains(QStringLiteral("earlier version"))) << aside[1].reason.toStdString();
        EXPECT_EQ(b.serials(), (QStringList{QStringLiteral("GOOD-1"), QStringLiteral("GOOD-2")}));
    }
    Raw queue(b.settings.queuePath);
    EXPECT_EQ(queue.count(QStringLiteral("SELECT COUNT(*) FROM history_queue")), 3) << "set aside, not thrown away";
    EXPECT_EQ(queue.count(QStringLiteral("SELECT COUNT(*) FROM history_queue WHERE uuid = 'u-other' AND set_aside = ''")), 1);
}

// A queue written by an earlier version (no destination column) is brought up to date in place:
// its rows are named and set aside, new rows go in behind them.
TEST(HistoryQueue, AnEarlierVersionsQueueIsKeptAndItsRowsSetAside)
{
    Bench b;
    {
        QDir().mkpath(QFileInfo(b.settings.queuePath).absolutePath());
        Raw old(b.settings.queuePath);
        old.exec(QStringLiteral("CREATE TABLE history_queue (n INTEGER PRIMARY KEY, uuid TEXT NOT NULL UNIQUE, content TEXT NOT NULL, "
                                "queued TEXT NOT NULL)"));
        old.exec(QStringLiteral("INSERT INTO history_queue (uuid, content, queued) VALUES (?, ?, ?)"),
                 {QStringLiteral("u-1"), QString::fromLatin1(contentOf(inputCalibration(QStringLiteral("OLD"), utc(2020, 1, 1)))),
                  QStringLiteral("2020-01-01T00:00:00.000Z")});
    }
    HistoryClient client;
    EXPECT_TRUE(client.open(b.settings, Bench::options()).isNone());
    EXPECT_EQ(client.setAside().size(), 1);
    EXPECT_EQ(client.record(inputCalibration(QStringLiteral("NEW"), utc(2021, 1, 1))), HistoryClient::Outcome::Stored);
    EXPECT_EQ(b.serials(), QStringList{QStringLiteral("NEW")});
}

// --- the store's side ------------------------------------------------------------------------

// One stored row whose content cannot be read: every list and export shows the others and names
// it; a failed append before does not make the next read look failed.
TEST(HistoryQueue, AStoredRowThatCannotBeReadHidesNoOther)
{
    QTemporaryDir dir;
    Store store;
    ASSERT_FALSE(store.open({Engine::Sqlite, dir.filePath(QStringLiteral("h.sqlite"))}));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(store.append(inputCalibration(QStringLiteral("SN-%1").arg(i), utc(2021, 1, 1 + i))).ok());
    SqliteHandle(dir.filePath(QStringLiteral("h.sqlite")))
        .pastTheTriggers(QStringLiteral("UPDATE history_entries SET content = '{\"broken' WHERE unit = 'SN-1'"));
    const qint64 brokenSeq = SqliteHandle(dir.filePath(QStringLiteral("h.sqlite")))
                                 .count(QStringLiteral("SELECT seq FROM history_entries WHERE unit = 'SN-1'"));

    // A failed append first (not a row at all).
    EXPECT_FALSE(store.appendContent("nonsense").ok());
    QStringList seen;
    EXPECT_TRUE(store.forEach({}, {SortColumn::Seq, Qt::AscendingOrder}, [&seen](const StoredEntry &s) {
        seen << s.entry.unit.serial;
        return true;
    }));
    EXPECT_TRUE(store.lastProblem().isNone()) << store.lastProblem().text().toStdString();
    EXPECT_EQ(seen, (QStringList{QStringLiteral("SN-0"), QStringLiteral("SN-2"), QStringLiteral("SN-3")}));
    ASSERT_EQ(store.unreadableRows().size(), 1);
    EXPECT_EQ(store.unreadableRows()[0].seq, brokenSeq);
    EXPECT_FALSE(store.unreadableRows()[0].reason.isEmpty());

    const QByteArray csv = store.exportCsv({}, {SortColumn::Seq, Qt::AscendingOrder});
    EXPECT_EQ(csv.count("\r\n"), 4) << csv.toStdString();
    EXPECT_EQ(store.unreadableRows().size(), 1);
    const QByteArray json = store.exportJson({}, {SortColumn::Seq, Qt::AscendingOrder});
    EXPECT_EQ(json.count("\"seq\""), 3) << json.toStdString();
}

// A role that may read the shared history but not write to it: the row waits in the queue with
// the server's own words, the history stays open and readable (not "cannot be reached"), and once
// the role may write, the row arrives once.
TEST(HistoryQueueServer, ARoleWithoutInsertIsToldAsSuchAndTheHistoryStaysReadable)
{
    pgtest::PgServer &pg = pgServer();
    ASSERT_TRUE(pg.start().isEmpty());
    const QString db = pg.createDatabase();
    ASSERT_FALSE(db.isEmpty());
    {
        Store owner;
        ASSERT_FALSE(owner.open(pg.location(db)));
        ASSERT_TRUE(owner.append(outputCalibration(QStringLiteral("SN-OLD"), utc(2020, 5, 5))).ok());
    }
    const QString role = QStringLiteral("reader_%1").arg(db);
    ASSERT_TRUE(pg.exec({QStringLiteral("CREATE ROLE %1 LOGIN").arg(role)}).isEmpty());
    ASSERT_TRUE(pg.exec({QStringLiteral("GRANT SELECT ON ALL TABLES IN SCHEMA public TO %1").arg(role)}, db).isEmpty());

    Bench b;
    b.settings.location = pg.location(db, role);
    b.settings.queuePath = b.dir.filePath(QStringLiteral("data/") + queueFileName(b.settings.location));
    HistoryClient client;
    EXPECT_TRUE(client.open(b.settings, Bench::options()).isNone()) << client.problem().text().toStdString();
    EXPECT_EQ(client.record(inputCalibration(QStringLiteral("SN-NEW"), utc(2021, 1, 1))), HistoryClient::Outcome::Queued);
    EXPECT_EQ(client.problem().code, Problem::Code::NotPermitted) << client.problem().text().toStdString();
    EXPECT_TRUE(client.problem().text().contains(QStringLiteral("lets this user read the history but not write to it")))
        << client.problem().text().toStdString();
    EXPECT_TRUE(client.problem().detail.contains(QStringLiteral("permission denied"))) << client.problem().detail.toStdString();
    EXPECT_TRUE(client.store().isOpen());
    EXPECT_EQ(client.store().count(), 1);
    QStringList seen;
    EXPECT_TRUE(client.store().forEach({}, {}, [&seen](const StoredEntry &s) {
        seen << s.entry.unit.serial;
        return true;
    }));
    EXPECT_EQ(seen, QStringList{QStringLiteral("SN-OLD")});

    ASSERT_TRUE(pg.exec({QStringLiteral("GRANT INSERT, UPDATE ON ALL TABLES IN SCHEMA public TO %1").arg(role)}, db).isEmpty());
    client.retryNow();
    EXPECT_EQ(client.pendingCount(), 0);
    EXPECT_TRUE(client.problem().isNone()) << client.problem().text().toStdString();
    EXPECT_EQ(client.store().count(), 2);
}
