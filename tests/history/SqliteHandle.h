#pragma once

// A connection of a test's own to an SQLite file, past the history's code: a program that holds
// the file locked, a row written by hand into a queue or a history. Closed and removed at the end
// of its scope.

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <gtest/gtest.h>

namespace historytest {

class SqliteHandle
{
public:
    explicit SqliteHandle(const QString &path) : m_name(QStringLiteral("test-handle-%1").arg(++counter()))
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
    }
    ~SqliteHandle()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    SqliteHandle(const SqliteHandle &) = delete;
    SqliteHandle &operator=(const SqliteHandle &) = delete;

    bool exec(const QString &sql, const QVariantList &binds = {})
    {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        q.prepare(sql);
        for (const QVariant &b : binds)
            q.addBindValue(b);
        const bool ok = q.exec();
        EXPECT_TRUE(ok) << sql.toStdString() << ": " << q.lastError().text().toStdString();
        return ok;
    }
    // A change made past the history's append-only triggers, as someone with the file's rights
    // would make it: the triggers dropped, the statement, the triggers put back as they were.
    bool pastTheTriggers(const QString &sql, const QVariantList &binds = {})
    {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        QStringList names, triggers;
        if (!q.exec(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'trigger'")))
            return false;
        while (q.next()) {
            names << q.value(0).toString();
            triggers << q.value(1).toString();
        }
        for (const QString &n : names)
            exec(QStringLiteral("DROP TRIGGER %1").arg(n));
        const bool ok = exec(sql, binds);
        for (const QString &t : triggers)
            exec(t);
        return ok;
    }
    qint64 count(const QString &sql)
    {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        return q.exec(sql) && q.next() ? q.value(0).toLongLong() : -1;
    }

private:
    static int &counter()
    {
        static int n = 0;
        return n;
    }
    QString m_name;
};

} // namespace historytest
