// What happens when the history cannot take a row: a damaged or foreign file refused and left
// alone, a full disk or a read-only folder reported once and retried, a PostgreSQL server that
// goes away mid-run and comes back, a password that never sits in the INI file.

#include "HistoryClient.h"
#include "HistoryFixture.h"
#include "HistoryJson.h"
#include "HistoryTestData.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <functional>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace history;
using namespace historytest;

namespace {

const auto *kPgEnvironment = ::testing::AddGlobalTestEnvironment(new PgEnvironment);

// The queue's second places (the user's cache and runtime folders) in a folder of the tests'
// own, never the tester's.
class QueuePlacesEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("cache"))));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.filePath(QStringLiteral("runtime"))));
        QDir().mkpath(m_dir.filePath(QStringLiteral("runtime")));
    }

private:
    QTemporaryDir m_dir;
};
const auto *kPlacesEnvironment = ::testing::AddGlobalTestEnvironment(new QueuePlacesEnvironment);

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Runs body in a child process (as "nobody" when asked, so that folder permissions hold for
// root too); its result is the child's exit code: 0 for true. What went wrong is printed by the
// body on standard error.
int inChild(bool withoutRoot, const std::function<bool()> &body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (withoutRoot && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

#define CHILD_CHECK(cond)                                                                                                 \
    do {                                                                                                                  \
        if (!(cond)) {                                                                                                    \
            std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond);                                               \
            return false;                                                                                                 \
        }                                                                                                                 \
    } while (0)

Settings sqliteSettings(const QString &folder)
{
    Settings s;
    s.location.engine = Engine::Sqlite;
    s.location.path = QDir(folder).filePath(QStringLiteral("history.sqlite"));
    s.queuePath = QDir(folder).filePath(QStringLiteral("history-queue.sqlite"));
    return s;
}

// --- refused files -------------------------------------------------------------------------

// What is not an intact history database is refused at opening and left byte for byte as it
// was; the client keeps its rows meanwhile.
TEST(HistoryFiles, DamagedOrForeignFilesAreRefusedAndLeftAsTheyAre)
{
    QTemporaryDir dir;
    // A real history whose middle pages are overwritten: the header is intact, the content not.
    const QString good = dir.filePath(QStringLiteral("good.sqlite"));
    {
        Store s;
        ASSERT_FALSE(s.open({Engine::Sqlite, good}));
        for (int i = 0; i < 40; ++i)
            ASSERT_TRUE(s.append(inputCalibration(QString::number(i), utc(2020, 1, 1))).ok());
    }
    QByteArray pages = fileBytes(good);
    ASSERT_GT(pages.size(), 16 * 4096);
    for (qsizetype i = 4096; i < pages.size() - 4096; ++i)
        pages[i] = char(0xA5 ^ (i * 31));
    QByteArray foreign;
    {
        const QString path = dir.filePath(QStringLiteral("foreign.sqlite"));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("foreign"));
            db.setDatabaseName(path);
            ASSERT_TRUE(db.open());
            QSqlQuery(db).exec(QStringLiteral("CREATE TABLE invoices (n INTEGER)"));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("foreign"));
        foreign = fileBytes(path);
    }
    QByteArray text("SQLite format 3");   // the magic without its zero byte: a text file
    text += QByteArray(300, 'x');

    struct Case {
        const char *name;
        QByteArray bytes;
        Problem::Code code;
    };
    const QList<Case> cases = {
        {"a text file", QByteArray("[VQ3580 settings]\nFormat = 1\n"), Problem::Code::Damaged},
        {"almost the magic", text, Problem::Code::Damaged},
        {"a header cut short", QByteArray("SQLite format 3\0\x10\0", 19), Problem::Code::Damaged},
        {"pages overwritten", pages, Problem::Code::Damaged},
        {"another program's database", foreign, Problem::Code::ForeignDatabase},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const Settings settings = sqliteSettings(folder.path());
        ASSERT_TRUE(writeBytes(settings.location.path, c.bytes));

        Store store;
        const Problem p = store.open(settings.location);
        EXPECT_EQ(p.code, c.code) << p.text().toStdString();
        EXPECT_FALSE(store.isOpen());
        EXPECT_TRUE(p.text().contains(QStringLiteral("left"))) << p.text().toStdString();

        HistoryClient client;
        QSignalSpy problems(&client, &HistoryClient::problemChanged);
        client.setRetryInterval(60000);
        EXPECT_EQ(client.open(settings).code, c.code);
        EXPECT_EQ(client.record(inputCalibration(QStringLiteral("1"), utc(2021, 1, 1))), HistoryClient::Outcome::Queued);
        EXPECT_EQ(client.record(inputCalibration(QStringLiteral("2"), utc(2021, 1, 1))), HistoryClient::Outcome::Queued);
        client.retryNow();
        EXPECT_EQ(client.pendingCount(), 2);
        EXPECT_EQ(problems.size(), 1) << "reported once";
        EXPECT_TRUE(client.retryScheduled());

        EXPECT_EQ(fileBytes(settings.location.path), c.bytes) << "the file is left exactly as it was";
        EXPECT_EQ(QDir(folder.path()).entryList({QStringLiteral("history.sqlite*")}, QDir::Files),
                  QStringList{QStringLiteral("history.sqlite")})
            << "no journal beside it";

        // Moved away, a new history is made and the kept rows arrive.
        ASSERT_TRUE(QFile::rename(settings.location.path, settings.location.path + QStringLiteral(".damaged")));
        client.retryNow();
        EXPECT_EQ(client.pendingCount(), 0);
        EXPECT_TRUE(client.problem().isNone());
        EXPECT_EQ(problems.size(), 2);
        EXPECT_EQ(client.store().count(), 2);
        EXPECT_EQ(fileBytes(settings.location.path + QStringLiteral(".damaged")), c.bytes);
    }
}

// A full disk: the row is kept, the failure reported once in plain words, and written once
// there is room again; the history stays intact.
TEST(HistoryFailures, FullDiskIsReportedOnceAndRetried)
{
    QTemporaryDir dir;
    const int code = inChild(false, [&dir] {
        std::signal(SIGXFSZ, SIG_IGN);
        const Settings settings = sqliteSettings(dir.path());
        HistoryClient client;
        client.setRetryInterval(60000);
        QList<Problem> reports;
        QObject::connect(&client, &HistoryClient::problemChanged, [&reports](const Problem &p) { reports << p; });
        CHILD_CHECK(client.open(settings).isNone());
        CHILD_CHECK(client.record(inputCalibration(QStringLiteral("1"), utc(2021, 1, 1))) == HistoryClient::Outcome::Stored);

        // Files may not grow past what they are now: a row that needs new pages cannot be written.
        const rlimit full{rlim_t(QFileInfo(settings.location.path).size()), RLIM_INFINITY};
        CHILD_CHECK(::setrlimit(RLIMIT_FSIZE, &full) == 0);
        Entry big = inputCalibration(QStringLiteral("2"), utc(2021, 1, 2));
        big.comment = QString(200000, QLatin1Char('c'));
        // No queue file can be made either (every file is limited): kept in memory, and said so.
        CHILD_CHECK(client.record(big) == HistoryClient::Outcome::KeptInMemory);
        CHILD_CHECK(client.record(inputCalibration(QStringLiteral("3"), utc(2021, 1, 3))) == HistoryClient::Outcome::KeptInMemory);
        CHILD_CHECK(!client.keepOnDisk());
        client.retryNow();
        client.retryNow();
        CHILD_CHECK(client.pendingCount() == 2);
        CHILD_CHECK(client.memoryCount() == 2);
        CHILD_CHECK(client.waiting().isEmpty());
        // A queue file that could not be filled is not left behind, empty.
        for (const QFileInfo &f : QDir(dir.path()).entryInfoList(QDir::Files)) {
            if (f.size() == 0)
                std::fprintf(stderr, "%s is left empty\n", qPrintable(f.fileName()));
            CHILD_CHECK(f.size() > 0);
        }
        CHILD_CHECK(reports.size() == 1);
        CHILD_CHECK(reports[0].code == Problem::Code::WriteFailed);
        CHILD_CHECK(reports[0].text().contains(QStringLiteral("kept and tried again")));
        CHILD_CHECK(reports[0].text(QStringLiteral("magyar")).contains(QStringLiteral("újra megpróbálja")));
        CHILD_CHECK(client.retryScheduled());

        const rlimit room{RLIM_INFINITY, RLIM_INFINITY};
        CHILD_CHECK(::setrlimit(RLIMIT_FSIZE, &room) == 0);
        client.retryNow();
        CHILD_CHECK(client.pendingCount() == 0);
        CHILD_CHECK(reports.size() == 2 && reports[1].isNone());
        CHILD_CHECK(client.store().count() == 3);
        CHILD_CHECK(client.store().entryByUuid(big.uuid).has_value());
        CHILD_CHECK(client.store().verify({.files = false}).ok());
        return true;
    });
    EXPECT_EQ(code, 0);
}

// A folder that cannot be written (a share mounted read-only, permissions): the same.
TEST(HistoryFailures, ReadOnlyFolderIsReportedOnceAndRetried)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("history"));
    const QString cache = dir.filePath(QStringLiteral("cache"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QDir().mkpath(cache));
    if (::geteuid() == 0) {
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);   // "nobody" must get through
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
        ASSERT_EQ(::chown(QFile::encodeName(cache).constData(), 65534, 65534), 0);
    }
    const int code = inChild(true, [&folder, &cache] {
        // The queue's file beside the history cannot be made: its second place, the cache folder.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
        const Settings settings = sqliteSettings(folder);
        HistoryClient client;
        QList<Problem> reports;
        QObject::connect(&client, &HistoryClient::problemChanged, [&reports](const Problem &p) { reports << p; });
        // The bench's key where this user ("nobody") may make it.
        CHILD_CHECK(client.open(settings, {.retryIntervalMs = 60000, .open = {.keyFile = folder + QStringLiteral("/bench-key")}})
                        .isNone());
        CHILD_CHECK(client.record(inputCalibration(QStringLiteral("1"), utc(2021, 1, 1))) == HistoryClient::Outcome::Stored);

        // The history (in WAL mode, its log files open while it is open) found read-only the
        // next time it is opened: folder and file.
        client.close();
        const QByteArray file = QFile::encodeName(settings.location.path);
        CHILD_CHECK(::chmod(QFile::encodeName(folder).constData(), 0555) == 0);
        CHILD_CHECK(::chmod(file.constData(), 0444) == 0);
        client.open(settings, {.retryIntervalMs = 60000, .open = {.keyFile = folder + QStringLiteral("/bench-key")}});
        CHILD_CHECK(client.record(inputCalibration(QStringLiteral("2"), utc(2021, 1, 2))) == HistoryClient::Outcome::Queued);
        CHILD_CHECK(client.lastQueueFile().startsWith(cache + QStringLiteral("/VQ3580V_D/")));
        CHILD_CHECK(client.record(inputCalibration(QStringLiteral("3"), utc(2021, 1, 3))) == HistoryClient::Outcome::Queued);
        CHILD_CHECK(client.memoryCount() == 0);
        client.retryNow();
        CHILD_CHECK(reports.size() == 1);
        CHILD_CHECK(reports[0].code == Problem::Code::ReadOnly || reports[0].code == Problem::Code::CannotOpen);
        CHILD_CHECK(client.pendingCount() == 2);

        CHILD_CHECK(::chmod(file.constData(), 0644) == 0);
        CHILD_CHECK(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        client.retryNow();
        CHILD_CHECK(client.pendingCount() == 0);
        CHILD_CHECK(reports.size() == 2 && reports[1].isNone());
        const QList<Row> rows = client.store().rows({}, {SortColumn::Seq, Qt::AscendingOrder}, 0, 10);
        CHILD_CHECK(rows.size() == 3);
        CHILD_CHECK(rows[1].serial == QStringLiteral("2") && rows[2].serial == QStringLiteral("3"));
        return true;
    });
    EXPECT_EQ(code, 0);
}

// A database another program holds locked: the row waits for it, also across a restart of the
// program.
TEST(HistoryFailures, LockedDatabaseKeepsTheRowUntilItIsFree)
{
    QTemporaryDir dir;
    const Settings settings = sqliteSettings(dir.path());
    const ClientOptions options{.retryIntervalMs = 60000, .open = {.busyTimeoutMs = 100}};
    Store other;
    {
        HistoryClient client;
        QSignalSpy problems(&client, &HistoryClient::problemChanged);
        ASSERT_TRUE(client.open(settings, options).isNone());
        ASSERT_EQ(client.record(inputCalibration(QStringLiteral("1"), utc(2021, 1, 1))), HistoryClient::Outcome::Stored);

        ASSERT_FALSE(other.open(settings.location));
        ASSERT_TRUE(QSqlQuery(other.database()).exec(QStringLiteral("BEGIN EXCLUSIVE")));
        EXPECT_EQ(client.record(inputCalibration(QStringLiteral("2"), utc(2021, 1, 2))), HistoryClient::Outcome::Queued);
        EXPECT_EQ(client.record(inputCalibration(QStringLiteral("3"), utc(2021, 1, 3))), HistoryClient::Outcome::Queued);
        ASSERT_EQ(problems.size(), 1);
        EXPECT_EQ(problems[0][0].value<Problem>().code, Problem::Code::Busy);
        EXPECT_EQ(client.pendingCount(), 2);
    }
    ASSERT_TRUE(QSqlQuery(other.database()).exec(QStringLiteral("COMMIT")));

    HistoryClient restarted;
    EXPECT_TRUE(restarted.open(settings, options).isNone());
    EXPECT_EQ(restarted.pendingCount(), 0);
    const QList<Row> rows = restarted.store().rows({}, {SortColumn::Seq, Qt::AscendingOrder}, 0, 10);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[1].serial, QStringLiteral("2"));
    EXPECT_EQ(rows[2].serial, QStringLiteral("3"));
}

// The client's timer tries again by itself; nobody has to ask.
TEST(HistoryFailures, TimerRetriesWithoutBeingAsked)
{
    QTemporaryDir dir;
    const Settings settings = sqliteSettings(dir.path());
    HistoryClient client;
    QSignalSpy pending(&client, &HistoryClient::pendingChanged);
    ASSERT_TRUE(client.open(settings, {.retryIntervalMs = 50, .open = {.busyTimeoutMs = 50}}).isNone());
    Store other;
    ASSERT_FALSE(other.open(settings.location));
    ASSERT_TRUE(QSqlQuery(other.database()).exec(QStringLiteral("BEGIN EXCLUSIVE")));
    ASSERT_EQ(client.record(inputCalibration(QStringLiteral("1"), utc(2021, 1, 1))), HistoryClient::Outcome::Queued);
    EXPECT_TRUE(client.retryScheduled());
    ASSERT_TRUE(QSqlQuery(other.database()).exec(QStringLiteral("COMMIT")));
    EXPECT_TRUE(QTest::qWaitFor([&client] { return client.pendingCount() == 0; }, 10000));
    EXPECT_FALSE(client.retryScheduled());
    EXPECT_EQ(client.store().count(), 1);
    ASSERT_GE(pending.size(), 2);
    EXPECT_EQ(pending.last()[0].toLongLong(), 0);
}

// --- PostgreSQL across benches -------------------------------------------------------------

class ServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString why = pgServer().start();
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        const QString db = pgServer().createDatabase();
        ASSERT_FALSE(db.isEmpty());
        settings.location = pgServer().location(db);
        settings.queuePath = dir.filePath(QStringLiteral("queue/history-queue.sqlite"));
    }
    void TearDown() override { pgServer().start(); }   // the next test finds it running

    QTemporaryDir dir;
    Settings settings;
};

// The server goes away in the middle of a run and comes back: the rows made meanwhile wait on
// this computer, arrive once and in their order, and the outage is reported once.
TEST_F(ServerTest, ServerGoneMidRunAndBackRowsArriveOnce)
{
    HistoryClient client;
    QSignalSpy problems(&client, &HistoryClient::problemChanged);
    ASSERT_TRUE(client.open(settings, {.retryIntervalMs = 60000}).isNone()) << client.problem().text().toStdString();
    QList<Entry> made;
    for (int i = 0; i < 20; ++i) {
        made << inputCalibration(QString::number(i), utc(2021, 1, 1, 8, i));
        ASSERT_EQ(client.record(made.last()), HistoryClient::Outcome::Stored);
    }
    ASSERT_TRUE(pgServer().stop(QStringLiteral("immediate")).isEmpty());
    for (int i = 20; i < 40; ++i) {
        made << inputCalibration(QString::number(i), utc(2021, 1, 1, 9, i));
        EXPECT_EQ(client.record(made.last()), HistoryClient::Outcome::Queued);
    }
    client.retryNow();   // still away
    EXPECT_EQ(client.pendingCount(), 20);
    ASSERT_EQ(problems.size(), 1) << "reported once";
    const Problem gone = problems[0][0].value<Problem>();
    EXPECT_EQ(gone.code, Problem::Code::ServerUnreachable);
    EXPECT_TRUE(gone.text().contains(QStringLiteral("keeps working"))) << gone.text().toStdString();
    EXPECT_TRUE(client.retryScheduled());

    ASSERT_TRUE(pgServer().start().isEmpty());
    client.retryNow();
    EXPECT_EQ(client.pendingCount(), 0);
    ASSERT_EQ(problems.size(), 2);
    EXPECT_TRUE(problems[1][0].value<Problem>().isNone());

    Store &store = client.store();
    ASSERT_TRUE(store.isOpen());
    EXPECT_EQ(store.count(), 40);
    const QList<Row> rows = store.rows({}, {SortColumn::Seq, Qt::AscendingOrder}, 0, 100);
    ASSERT_EQ(rows.size(), 40);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(rows[i].uuid, made[i].uuid) << "row " << i;
    EXPECT_TRUE(store.verify({.files = false}).ok());
}

// A row whose commit reached the server although its answer never came back is sent again and
// kept once.
TEST_F(ServerTest, RowResentAfterAnUnansweredCommitIsKeptOnce)
{
    HistoryClient client;
    ASSERT_TRUE(client.open(settings, {.retryIntervalMs = 60000}).isNone());
    ASSERT_TRUE(pgServer().stop().isEmpty());
    const Entry row = inputCalibration(QStringLiteral("42"), utc(2021, 2, 2));
    ASSERT_EQ(client.record(row), HistoryClient::Outcome::Queued);
    ASSERT_TRUE(pgServer().start().isEmpty());
    {
        // The first sending's commit, as the server saw it.
        Store server;
        ASSERT_FALSE(server.open(settings.location));
        ASSERT_EQ(server.appendContent(contentOf(row)).status, AppendResult::Status::Appended);
    }
    client.retryNow();
    EXPECT_EQ(client.pendingCount(), 0);
    EXPECT_EQ(client.store().count({.includeSuperseded = true}), 1);
    EXPECT_EQ(client.store().entryByUuid(row.uuid)->entry, row);
}

// Rows queued while the server was away survive a restart of the program.
TEST_F(ServerTest, QueuedRowsSurviveARestartOfTheProgram)
{
    ASSERT_TRUE(pgServer().stop().isEmpty());
    {
        HistoryClient client;
        EXPECT_EQ(client.open(settings, {.retryIntervalMs = 60000}).code, Problem::Code::ServerUnreachable);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(client.record(outputCalibration(QString::number(i), utc(2021, 3, 1 + i))), HistoryClient::Outcome::Queued);
        EXPECT_EQ(client.pendingCount(), 3);
    }
    ASSERT_TRUE(pgServer().start().isEmpty());
    HistoryClient client;
    EXPECT_TRUE(client.open(settings).isNone()) << client.problem().text().toStdString();
    EXPECT_EQ(client.pendingCount(), 0);
    EXPECT_EQ(client.store().count(), 3);
}

// The password comes from the server's own password file or the environment, never from the
// INI file.
TEST_F(ServerTest, PasswordComesFromThePasswordFileOrTheEnvironment)
{
    ASSERT_TRUE(pgServer().addPasswordRole(QStringLiteral("bench3"), QStringLiteral("s3cret")).isEmpty());
    ASSERT_TRUE(pgServer().exec({QStringLiteral("ALTER DATABASE %1 OWNER TO bench3").arg(settings.location.database)}).isEmpty());
    const QByteArray oldFile = qgetenv("PGPASSFILE");
    const QByteArray oldPassword = qgetenv("PGPASSWORD");
    const auto restore = qScopeGuard([&] {
        oldFile.isNull() ? qunsetenv("PGPASSFILE") : qputenv("PGPASSFILE", oldFile);
        oldPassword.isNull() ? qunsetenv("PGPASSWORD") : qputenv("PGPASSWORD", oldPassword);
    });
    qunsetenv("PGPASSWORD");
    qputenv("PGPASSFILE", QFile::encodeName(dir.filePath(QStringLiteral("none"))));

    const Settings ini = settingsFromIni(QStringLiteral("[History]\nEngine=postgresql\nHost=%1\nPort=%2\nDatabase=%3\n"
                                                        "User=bench3\nPassword=s3cret\n")
                                             .arg(settings.location.host)
                                             .arg(settings.location.port)
                                             .arg(settings.location.database));
    ASSERT_EQ(ini.warnings.size(), 1);
    EXPECT_TRUE(ini.warnings[0].contains(QStringLiteral("Password is ignored")));

    Store store;
    const Problem refused = store.open(ini.location);
    EXPECT_EQ(refused.code, Problem::Code::ServerUnreachable);
    EXPECT_TRUE(refused.detail.contains(QStringLiteral("password"))) << refused.detail.toStdString();

    const QString passFile = dir.filePath(QStringLiteral("pgpass"));
    ASSERT_TRUE(writeBytes(passFile, "*:*:*:bench3:s3cret\n"));
    ASSERT_EQ(::chmod(QFile::encodeName(passFile).constData(), 0600), 0);
    qputenv("PGPASSFILE", QFile::encodeName(passFile));
    EXPECT_FALSE(store.open(ini.location)) << store.lastProblem().text().toStdString();
    EXPECT_TRUE(store.append(inputCalibration(QStringLiteral("1"), utc(2021, 1, 1))).ok());

    qputenv("PGPASSFILE", QFile::encodeName(dir.filePath(QStringLiteral("none"))));
    qputenv("PGPASSWORD", "s3cret");
    EXPECT_FALSE(store.open(ini.location)) << store.lastProblem().text().toStdString();
    EXPECT_EQ(store.count(), 1);
}

} // namespace
