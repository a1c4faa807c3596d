#pragma once

// The fixture shared by the history's tests: one store location per test on each engine, an
// SQLite file in a temporary folder or a fresh database on a PostgreSQL server this test
// process starts itself (once, on first use; stopped and removed when the tests end).

#include "HistoryStore.h"
#include "PgServer.h"

#include <gtest/gtest.h>

#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

namespace historytest {

inline pgtest::PgServer *&pgServerSlot()
{
    static pgtest::PgServer *server = nullptr;
    return server;
}

inline pgtest::PgServer &pgServer()
{
    if (!pgServerSlot())
        pgServerSlot() = new pgtest::PgServer;
    return *pgServerSlot();
}

// Stops the server while the application still runs.
class PgEnvironment : public ::testing::Environment
{
public:
    void TearDown() override
    {
        delete pgServerSlot();
        pgServerSlot() = nullptr;
    }
};

// The benches' signing keys these tests make live in a folder of the test program's own, never in
// the user's configuration folder; the writer programs a test starts inherit it.
inline QTemporaryDir &configHome()
{
    static QTemporaryDir dir;
    return dir;
}
class ConfigEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { qputenv("XDG_CONFIG_HOME", configHome().path().toUtf8()); }
};

enum class Db { Sqlite, Postgresql };

// Test names and messages say the engine, not the parameter's bytes.
inline void PrintTo(Db db, std::ostream *os) { *os << (db == Db::Sqlite ? "SQLite" : "PostgreSQL"); }

inline std::string dbName(const ::testing::TestParamInfo<Db> &info)
{
    return info.param == Db::Sqlite ? "SQLite" : "PostgreSQL";
}

class EngineTest : public ::testing::TestWithParam<Db>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        if (GetParam() == Db::Postgresql) {
            const QString why = pgServer().start();
            ASSERT_TRUE(why.isEmpty()) << why.toStdString();
            const QString db = pgServer().createDatabase();
            ASSERT_FALSE(db.isEmpty()) << "cannot make a database on the test server";
            location = pgServer().location(db);
        } else {
            location.engine = history::Engine::Sqlite;
            location.path = dir.filePath(QStringLiteral("data/history.sqlite"));
        }
    }

    // Runs a statement on the store's own connection, past the store (an edited row).
    static bool sql(history::Store &store, const QString &statement)
    {
        QSqlQuery q(store.database());
        const bool ok = q.exec(statement);
        if (!ok)
            ADD_FAILURE() << statement.toStdString() << ": " << q.lastError().text().toStdString();
        return ok;
    }

    QTemporaryDir dir;
    history::Location location;
};

} // namespace historytest
