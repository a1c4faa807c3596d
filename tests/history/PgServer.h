#pragma once

// A real PostgreSQL server for the history's tests and benchmarks, made and run in a temporary
// folder: initdb, then pg_ctl start with a Unix socket in that folder only (no TCP port), and
// pg_ctl stop, the folder removed, at the end.
//
// PostgreSQL refuses to run as root. Run as root (CI and the developers' machines), the server
// runs as the unprivileged user the Debian package makes ("postgres") in a folder that user
// owns; run as anyone else, as that user.
//
// The binaries come from Debian's postgresql package (scripts/deps.sh installs it). When they
// are missing, start() says so: the tests fail with that message rather than skip.

#include "HistoryConfig.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pgtest {

class PgServer
{
public:
    static constexpr int kPort = 5432;          // names the socket file only: nothing listens on TCP
    static inline const QString kSuperuser = QStringLiteral("vq");

    ~PgServer() { stop(); }

    // Makes the cluster (once) and starts the server; "" when it runs, else why not.
    QString start()
    {
        if (m_running)
            return {};
        if (!m_dir) {
            if (QString why = findBinaries(); !why.isEmpty())
                return why;
            if (::geteuid() == 0) {
                const passwd *pw = ::getpwnam("postgres");
                if (!pw)
                    return QStringLiteral("PostgreSQL refuses to run as root and there is no user \"postgres\" to run it "
                                          "as: install Debian's postgresql package (scripts/deps.sh)");
                m_uid = pw->pw_uid;
                m_gid = pw->pw_gid;
            }
            m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vq-pg-XXXXXX"));
            if (!m_dir->isValid())
                return QStringLiteral("cannot make a temporary folder for the server");
            if (m_uid != uid_t(-1)
                && ::chown(QFile::encodeName(m_dir->path()).constData(), m_uid, m_gid) != 0)
                return QStringLiteral("cannot give the server's folder to the user postgres");
            ::chmod(QFile::encodeName(m_dir->path()).constData(), 0700);
            const QString out = run(m_initdb, {QStringLiteral("-D"), dataDir(), QStringLiteral("-U"), kSuperuser,
                                               QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-E"),
                                               QStringLiteral("UTF8"), QStringLiteral("--locale=C"), QStringLiteral("--no-sync")});
            if (!out.isEmpty())
                return QStringLiteral("initdb failed: ") + out;
        }
        const QString out = run(m_pgctl, {QStringLiteral("-D"), dataDir(), QStringLiteral("-l"), logFile(), QStringLiteral("-w"),
                                          QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"),
                                          QStringLiteral("-k %1 -h '' %2 -p %3")
                                              .arg(socketDir(), m_durable ? QString() : QStringLiteral("-F"))
                                              .arg(kPort),
                                          QStringLiteral("start")});
        if (!out.isEmpty())
            return QStringLiteral("pg_ctl start failed: ") + out + QStringLiteral("\n") + log();
        m_running = true;
        return {};
    }

    // Stops the server: "fast" ends the sessions cleanly, "immediate" as a crash or a pulled cable.
    QString stop(const QString &mode = QStringLiteral("fast"))
    {
        if (!m_running)
            return {};
        m_running = false;
        return run(m_pgctl, {QStringLiteral("-D"), dataDir(), QStringLiteral("-m"), mode, QStringLiteral("-w"), QStringLiteral("stop")});
    }

    // Whether the server waits for the disk at each commit, as a real one does (benchmarks); the
    // tests run it without (-F), which changes nothing they look at. Before start().
    void setDurable(bool durable) { m_durable = durable; }
    bool running() const { return m_running; }
    QString socketDir() const { return m_dir ? m_dir->path() : QString(); }
    QString dataDir() const { return m_dir ? m_dir->filePath(QStringLiteral("data")) : QString(); }
    QString logFile() const { return m_dir ? m_dir->filePath(QStringLiteral("server.log")) : QString(); }
    QString log() const
    {
        QFile f(logFile());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().right(4000)) : QString();
    }

    history::Location location(const QString &database, const QString &user = kSuperuser) const
    {
        history::Location l;
        l.engine = history::Engine::Postgresql;
        l.host = socketDir();
        l.port = kPort;
        l.database = database;
        l.user = user;
        return l;
    }

    // Runs statements as the superuser in a database ("postgres" by default); "" when all ran.
    QString exec(const QStringList &statements, const QString &database = QStringLiteral("postgres"))
    {
        const QString name = QStringLiteral("pgtest-admin-%1").arg(++m_admin);
        QString error;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
            db.setHostName(socketDir());
            db.setPort(kPort);
            db.setDatabaseName(database);
            db.setUserName(kSuperuser);
            if (!db.open()) {
                error = db.lastError().text();
            } else {
                QSqlQuery q(db);
                for (const QString &s : statements)
                    if (!q.exec(s)) {
                        error = s + QStringLiteral(": ") + q.lastError().text();
                        break;
                    }
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        return error;
    }

    // A new empty database; its name.
    QString createDatabase()
    {
        const QString name = QStringLiteral("history_%1").arg(++m_databases);
        const QString error = exec({QStringLiteral("CREATE DATABASE %1").arg(name)});
        return error.isEmpty() ? name : QString();
    }

    // A role that must give its password (scram-sha-256) to log in over the socket.
    QString addPasswordRole(const QString &role, const QString &password)
    {
        if (QString e = exec({QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(role, password)}); !e.isEmpty())
            return e;
        const QString hba = QDir(dataDir()).filePath(QStringLiteral("pg_hba.conf"));
        QFile f(hba);
        if (!f.open(QIODevice::ReadOnly))
            return QStringLiteral("cannot read pg_hba.conf");
        const QByteArray old = f.readAll();
        f.close();
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QStringLiteral("cannot write pg_hba.conf");
        f.write(QStringLiteral("local all %1 scram-sha-256\n").arg(role).toUtf8() + old);
        f.close();
        return run(m_pgctl, {QStringLiteral("-D"), dataDir(), QStringLiteral("reload")});
    }

private:
    QString findBinaries()
    {
        QStringList dirs;
        const QDir lib(QStringLiteral("/usr/lib/postgresql"));
        QStringList versions = lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        std::sort(versions.begin(), versions.end(), [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); });
        for (const QString &v : versions)
            dirs << lib.filePath(v + QStringLiteral("/bin"));
        m_initdb = QStandardPaths::findExecutable(QStringLiteral("initdb"), dirs);
        m_pgctl = QStandardPaths::findExecutable(QStringLiteral("pg_ctl"), dirs);
        if (m_initdb.isEmpty())
            m_initdb = QStandardPaths::findExecutable(QStringLiteral("initdb"));
        if (m_pgctl.isEmpty())
            m_pgctl = QStandardPaths::findExecutable(QStringLiteral("pg_ctl"));
        if (m_initdb.isEmpty() || m_pgctl.isEmpty())
            return QStringLiteral("PostgreSQL's initdb and pg_ctl were not found (in /usr/lib/postgresql/*/bin or on PATH): "
                                  "install Debian's postgresql package (scripts/deps.sh does)");
        return {};
    }

    // Runs a server program as the server's user; "" on success, else its output.
    QString run(const QString &program, const QStringList &args)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(socketDir());
        const uid_t uid = m_uid;
        const gid_t gid = m_gid;
        if (uid != uid_t(-1))
            p.setChildProcessModifier([uid, gid] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                    ::_exit(126);
            });
        p.start(program, args);
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished(5000);
            return program + QStringLiteral(" did not finish");
        }
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return QString::fromLocal8Bit(p.readAll()).trimmed() + QStringLiteral(" (exit %1)").arg(p.exitCode());
        return {};
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_initdb;
    QString m_pgctl;
    uid_t m_uid = uid_t(-1);
    gid_t m_gid = gid_t(-1);
    bool m_running = false;
    bool m_durable = false;
    int m_databases = 0;
    int m_admin = 0;
};

} // namespace pgtest
