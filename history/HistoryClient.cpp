#include "HistoryClient.h"

#include "HistoryJson.h"
#include "SafeFile.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace history {

// The local queue: rows on their way to the history, in the order they were made. A file of its
// own, so that rows survive a restart of the program while the history cannot take them.
class HistoryClient::Queue
{
public:
    ~Queue() { close(); }

    bool open(const QString &path)
    {
        close();
        // A file that is not an SQLite database is someone else's: never written into.
        const QFileInfo info(path);
        if (info.exists()) {
            if (safefile::existsButIsNotRegular(path))
                return false;
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                return false;
            const QByteArray head = f.read(16);
            if (info.size() > 0 && head != QByteArray("SQLite format 3", 16))
                return false;
        } else if (!QDir().mkpath(info.absolutePath())) {
            return false;
        }
        static QAtomicInteger<quint64> counter = 0;
        m_connection = QStringLiteral("vq3580-history-queue-%1").arg(++counter);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
        QSqlQuery q(db);
        if (!db.open() || !q.exec(QStringLiteral("PRAGMA quick_check")) || !q.next()
            || q.value(0).toString() != QLatin1String("ok")
            || !q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS history_queue (n INTEGER PRIMARY KEY, "
                                      "uuid TEXT NOT NULL UNIQUE, content TEXT NOT NULL, queued TEXT NOT NULL)"))) {
            q = QSqlQuery();
            db = QSqlDatabase();
            close();
            return false;
        }
        return true;
    }

    void close()
    {
        if (m_connection.isEmpty())
            return;
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
        m_connection.clear();
    }

    bool isOpen() const { return !m_connection.isEmpty(); }

    bool push(const QString &uuid, const QByteArray &content)
    {
        if (!isOpen())
            return false;
        QSqlQuery q(QSqlDatabase::database(m_connection, false));
        q.prepare(QStringLiteral("INSERT OR IGNORE INTO history_queue (uuid, content, queued) VALUES (?, ?, ?)"));
        q.addBindValue(uuid);
        q.addBindValue(QString::fromLatin1(content));
        q.addBindValue(timeText(QDateTime::currentDateTimeUtc()));
        return q.exec();
    }

    struct Item {
        qint64 n;
        QByteArray content;
    };
    QList<Item> front(int limit)
    {
        QList<Item> out;
        if (!isOpen())
            return out;
        QSqlQuery q(QSqlDatabase::database(m_connection, false));
        if (!q.exec(QStringLiteral("SELECT n, content FROM history_queue ORDER BY n LIMIT %1").arg(limit)))
            return out;
        while (q.next())
            out.append({q.value(0).toLongLong(), q.value(1).toString().toLatin1()});
        return out;
    }

    bool remove(qint64 n)
    {
        QSqlQuery q(QSqlDatabase::database(m_connection, false));
        q.prepare(QStringLiteral("DELETE FROM history_queue WHERE n = ?"));
        q.addBindValue(n);
        return q.exec();
    }

    bool contains(const QString &uuid)
    {
        if (!isOpen())
            return false;
        QSqlQuery q(QSqlDatabase::database(m_connection, false));
        q.prepare(QStringLiteral("SELECT 1 FROM history_queue WHERE uuid = ?"));
        q.addBindValue(uuid);
        return q.exec() && q.next();
    }

    qint64 count()
    {
        if (!isOpen())
            return 0;
        QSqlQuery q(QSqlDatabase::database(m_connection, false));
        return q.exec(QStringLiteral("SELECT COUNT(*) FROM history_queue")) && q.next() ? q.value(0).toLongLong() : 0;
    }

private:
    QString m_connection;
};

HistoryClient::HistoryClient(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &HistoryClient::flush);
}

HistoryClient::~HistoryClient() = default;

void HistoryClient::close()
{
    m_timer.stop();
    m_store.close();
    m_queue.reset();
}

Problem HistoryClient::open(const Settings &settings, const ClientOptions &options)
{
    close();
    m_settings = settings;
    m_options = options;
    m_timer.setInterval(options.retryIntervalMs);
    if (settings.location.engine == Engine::Off) {
        setProblem({});
        return {};
    }
    // PostgreSQL: every row passes through the queue. SQLite: the queue is opened when the file
    // cannot take a row, or when rows from an earlier run still wait in it.
    if (settings.location.engine == Engine::Postgresql || QFileInfo::exists(settings.queuePath)) {
        m_queue = std::make_unique<Queue>();
        if (!m_queue->open(settings.queuePath))
            m_queue.reset();
    }
    flush();
    return m_problem;
}

void HistoryClient::setRetryInterval(int ms)
{
    m_options.retryIntervalMs = ms;
    m_timer.setInterval(ms);
}

qint64 HistoryClient::pendingCount() const
{
    return m_memory.size() + (m_queue ? m_queue->count() : 0);
}

HistoryClient::Outcome HistoryClient::record(Entry entry)
{
    if (m_settings.location.engine == Engine::Off)
        return Outcome::Off;
    if (entry.bench.isEmpty())
        entry.bench = m_settings.bench.isEmpty() ? localBenchName() : m_settings.bench;
    if (entry.uuid.isEmpty())
        entry.uuid = newUuid();
    const QByteArray content = contentOf(entry);

    const bool postgres = m_settings.location.engine == Engine::Postgresql;
    bool tried = false;
    if (!postgres && pendingCount() == 0) {
        tried = true;
        if (ensureOpen()) {
            const AppendResult r = m_store.appendContent(content);
            if (r.ok()) {
                setProblem({});
                return Outcome::Stored;
            }
            setProblem(r.problem);
        }
    }
    // Behind the rows already waiting, so that the history keeps their order.
    if (!m_queue && !postgres) {
        m_queue = std::make_unique<Queue>();
        if (!m_queue->open(m_settings.queuePath))
            m_queue.reset();
    }
    // Once a row had to stay in memory, the ones after it do too: they leave in order.
    if (!m_memory.isEmpty() || !m_queue || !m_queue->push(entry.uuid, content))
        m_memory.append(content);
    if (tried) {
        // It has just failed: the timer tries again.
        schedule();
        emitPending();
    } else if (postgres && m_problem.code == Problem::Code::ServerUnreachable && m_timer.isActive()) {
        // While a server is away the row waits for the timer: no connect time-out per row.
        emitPending();
    } else {
        flush();
    }
    const bool kept = m_memory.contains(content) || (m_queue && m_queue->contains(entry.uuid));
    return kept ? Outcome::Queued : Outcome::Stored;
}

void HistoryClient::retryNow()
{
    m_timer.stop();
    flush();
}

bool HistoryClient::ensureOpen()
{
    if (m_store.isOpen())
        return true;
    if (Problem p = m_store.open(m_settings.location, m_options.open)) {
        setProblem(p);
        return false;
    }
    return true;
}

void HistoryClient::flush()
{
    if (m_flushing || m_settings.location.engine == Engine::Off)
        return;
    m_flushing = true;
    const auto done = qScopeGuard([this] {
        emitPending();
        m_flushing = false;
    });

    if (!ensureOpen()) {
        schedule();
        return;
    }
    if (m_store.isReadOnly() && m_store.openNotice()) {
        // A newer program's history: it is read, never written. Rows wait for an update.
        setProblem(m_store.openNotice());
        if (pendingCount() > 0)
            schedule();
        return;
    }
    auto failed = [this](const Problem &p) {
        setProblem(p);
        // Rows held in memory go to the queue when it can take them: they then survive a restart.
        if (m_queue)
            while (!m_memory.isEmpty() && m_queue->push(entryFromContent(m_memory.first()).value_or(Entry{}).uuid,
                                                       m_memory.first()))
                m_memory.removeFirst();
        schedule();
    };

    if (m_queue) {
        for (;;) {
            const QList<Queue::Item> items = m_queue->front(100);
            if (items.isEmpty())
                break;
            for (const Queue::Item &item : items) {
                const AppendResult r = m_store.appendContent(item.content);
                if (!r.ok()) {
                    failed(r.problem);
                    return;
                }
                // Should the removal fail, the row is sent again later and the history keeps it
                // once; until then the queue is not read again (it would hand out the same row).
                if (!m_queue->remove(item.n)) {
                    failed({Problem::Code::WriteFailed, QDir::toNativeSeparators(m_settings.queuePath),
                            QStringLiteral("a sent row cannot be taken out of the queue")});
                    return;
                }
            }
        }
    }
    while (!m_memory.isEmpty()) {
        const AppendResult r = m_store.appendContent(m_memory.first());
        if (!r.ok()) {
            failed(r.problem);
            return;
        }
        m_memory.removeFirst();
    }
    m_timer.stop();
    setProblem({});
}

void HistoryClient::setProblem(const Problem &problem)
{
    const bool changed = problem.code != m_problem.code || problem.where != m_problem.where;
    m_problem = problem;
    if (changed)
        emit problemChanged(problem);
}

void HistoryClient::schedule()
{
    if (!m_timer.isActive())
        m_timer.start(m_options.retryIntervalMs);
}

void HistoryClient::emitPending()
{
    const qint64 n = pendingCount();
    if (n != m_lastPending) {
        m_lastPending = n;
        emit pendingChanged(n);
    }
}

} // namespace history
