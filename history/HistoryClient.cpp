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

#include <optional>

namespace history {

QString SetAsideRow::text() const
{
    return QStringLiteral("row %1 of %2: %3").arg(n).arg(QDir::toNativeSeparators(file), reason);
}

// One queue file: rows on their way to the history, in the order they were made. A file of its
// own, so that rows survive a restart of the program while the history cannot take them. Every
// row carries the history it is for; rows for another history (a queue file two INI files name)
// are left to that one.
class HistoryClient::Queue
{
public:
    Queue(const QString &path, const QString &destination) : m_path(path), m_destination(destination) {}
    ~Queue() { close(); }

    const QString &path() const { return m_path; }

    // Opens the file, making it when create; "" when open, else why not in plain words.
    QString open(bool create, int busyTimeoutMs)
    {
        close();
        const QFileInfo info(m_path);
        const bool existed = info.exists() || info.isSymLink();
        // A file that is not an SQLite database is someone else's, or damaged: never written into.
        if (existed) {
            if (safefile::existsButIsNotRegular(m_path))
                return QStringLiteral("not a regular file: left as it is");
            QFile f(m_path);
            if (!f.open(QIODevice::ReadOnly))
                return f.errorString();
            const QByteArray head = f.read(16);
            if (info.size() > 0 && head != QByteArray("SQLite format 3", 16))
                return QStringLiteral("damaged (not an SQLite database): left as it is");
        } else if (!create) {
            return QStringLiteral("no such file");
        } else if (!QDir().mkpath(info.absolutePath())) {
            return QStringLiteral("its folder cannot be made");
        }
        static QAtomicInteger<quint64> counter = 0;
        m_connection = QStringLiteral("vq3580-history-queue-%1").arg(++counter);
        QString why;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
            db.setDatabaseName(m_path);
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs));
            QSqlQuery q(db);
            if (!db.open()) {
                why = db.lastError().text();
            } else if (!q.exec(QStringLiteral("PRAGMA quick_check")) || !q.next()) {
                why = q.lastError().text();
            } else if (q.value(0).toString() != QLatin1String("ok")) {
                why = QStringLiteral("damaged (%1): left as it is").arg(q.value(0).toString());
            } else if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS history_queue (n INTEGER PRIMARY KEY, "
                                              "uuid TEXT NOT NULL UNIQUE, content TEXT NOT NULL, queued TEXT NOT NULL, "
                                              "destination TEXT NOT NULL DEFAULT '', set_aside TEXT NOT NULL DEFAULT '')"))) {
                why = q.lastError().text();
            } else {
                // A queue of an earlier version: its rows did not say which history they were for.
                QStringList columns;
                if (q.exec(QStringLiteral("PRAGMA table_info(history_queue)")))
                    while (q.next())
                        columns << q.value(1).toString();
                for (const char *column : {"destination", "set_aside"})
                    if (!columns.contains(QLatin1String(column))
                        && !q.exec(QStringLiteral("ALTER TABLE history_queue ADD COLUMN %1 TEXT NOT NULL DEFAULT ''")
                                       .arg(QLatin1String(column)))) {
                        why = q.lastError().text();
                        break;
                    }
            }
            if (why.isEmpty())
                return {};
        }
        close();
        // A file this call made and could not fill (a full disk) holds nothing: not left behind.
        if (!existed && QFileInfo(m_path).size() == 0) {
            QFile::remove(m_path);
            QFile::remove(m_path + QStringLiteral("-journal"));
        }
        return why.trimmed().isEmpty() ? QStringLiteral("cannot be opened") : why.trimmed();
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
        QSqlQuery q(db());
        q.prepare(QStringLiteral("INSERT OR IGNORE INTO history_queue (uuid, content, queued, destination) VALUES (?, ?, ?, ?)"));
        q.addBindValue(uuid);
        q.addBindValue(QString::fromLatin1(content));
        q.addBindValue(timeText(QDateTime::currentDateTimeUtc()));
        q.addBindValue(m_destination);
        return q.exec() && contains(uuid);
    }

    struct Item {
        qint64 n = 0;
        QByteArray content;
        QString destination;
        QString queued;
    };
    // The first row for this history (or for none: an earlier version's) not set aside.
    std::optional<Item> head() const
    {
        if (!isOpen())
            return std::nullopt;
        QSqlQuery q(db());
        q.prepare(QStringLiteral("SELECT n, content, destination, queued FROM history_queue "
                                 "WHERE set_aside = '' AND destination IN (?, '') ORDER BY n LIMIT 1"));
        q.addBindValue(m_destination);
        if (!q.exec() || !q.next())
            return std::nullopt;
        return Item{q.value(0).toLongLong(), q.value(1).toString().toLatin1(), q.value(2).toString(), q.value(3).toString()};
    }

    bool remove(qint64 n)
    {
        QSqlQuery q(db());
        q.prepare(QStringLiteral("DELETE FROM history_queue WHERE n = ?"));
        q.addBindValue(n);
        return q.exec();
    }

    bool setAside(qint64 n, const QString &reason)
    {
        QSqlQuery q(db());
        q.prepare(QStringLiteral("UPDATE history_queue SET set_aside = ? WHERE n = ?"));
        q.addBindValue(reason.isEmpty() ? QStringLiteral("set aside") : reason);
        q.addBindValue(n);
        return q.exec() && q.numRowsAffected() == 1;
    }

    bool contains(const QString &uuid) const
    {
        if (!isOpen())
            return false;
        QSqlQuery q(db());
        q.prepare(QStringLiteral("SELECT 1 FROM history_queue WHERE uuid = ? AND set_aside = ''"));
        q.addBindValue(uuid);
        return q.exec() && q.next();
    }

    qint64 count() const
    {
        if (!isOpen())
            return 0;
        QSqlQuery q(db());
        q.prepare(QStringLiteral("SELECT COUNT(*) FROM history_queue WHERE set_aside = '' AND destination = ?"));
        q.addBindValue(m_destination);
        return q.exec() && q.next() ? q.value(0).toLongLong() : 0;
    }

    QList<SetAsideRow> setAsideRows() const
    {
        QList<SetAsideRow> out;
        if (!isOpen())
            return out;
        QSqlQuery q(db());
        q.prepare(QStringLiteral("SELECT n, set_aside FROM history_queue WHERE set_aside <> '' AND destination IN (?, '') "
                                 "ORDER BY n"));
        q.addBindValue(m_destination);
        if (q.exec())
            while (q.next())
                out.append({m_path, q.value(0).toLongLong(), q.value(1).toString()});
        return out;
    }

private:
    QSqlDatabase db() const { return QSqlDatabase::database(m_connection, false); }

    QString m_path;
    QString m_destination;
    QString m_connection;
};

HistoryClient::HistoryClient(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { flush(true); });
}

HistoryClient::~HistoryClient() = default;

void HistoryClient::close()
{
    m_timer.stop();
    m_store.close();
    m_queues.clear();
    m_placeFailed.clear();
    m_places.clear();
    m_pushFrom = 0;
}

Problem HistoryClient::open(const Settings &settings, const ClientOptions &options)
{
    close();
    m_settings = settings;
    m_options = options;
    m_queueNotices.clear();
    m_lastQueueFile.clear();
    m_timer.setInterval(options.retryIntervalMs);
    if (settings.location.engine == Engine::Off) {
        setProblem(settings.refused.isEmpty() ? Problem{} : Problem{Problem::Code::NotOpen, {}, settings.refused});
        return m_problem;
    }
    m_places = queuePlaces(settings);
    m_queues.resize(std::size_t(m_places.size()));
    m_placeFailed.assign(std::size_t(m_places.size()), false);
    // Rows from an earlier run, in any of the places, go first.
    flush(true);
    return m_problem;
}

void HistoryClient::setRetryInterval(int ms)
{
    m_options.retryIntervalMs = ms;
    m_timer.setInterval(ms);
}

HistoryClient::Queue *HistoryClient::queueAt(int i, bool create)
{
    if (i < 0 || i >= m_places.size())
        return nullptr;
    std::unique_ptr<Queue> &q = m_queues[std::size_t(i)];
    if (q && q->isOpen())
        return q.get();
    const QString &place = m_places[i];
    // A place that failed is tried again at the next retry, not at every row.
    if (m_placeFailed[std::size_t(i)] || (!create && !QFileInfo::exists(place)))
        return nullptr;
    if (!q)
        q = std::make_unique<Queue>(place, m_settings.location.destination());
    if (const QString why = q->open(create, m_options.open.busyTimeoutMs); !why.isEmpty()) {
        m_placeFailed[std::size_t(i)] = true;
        noteQueue(QStringLiteral("the queue file %1 cannot be used: %2").arg(QDir::toNativeSeparators(place), why));
        return nullptr;
    }
    return q.get();
}

void HistoryClient::openExistingQueues()
{
    for (int i = 0; i < m_places.size(); ++i)
        queueAt(i, false);
}

void HistoryClient::noteQueue(const QString &notice)
{
    if (!m_queueNotices.contains(notice))
        m_queueNotices << notice;
}

HistoryClient::Queue *HistoryClient::pushToQueue(const QString &uuid, const QByteArray &content)
{
    // From the place that took the last row on: a place that failed is not waited for again
    // (a locked file costs the busy time-out) until every row has arrived.
    for (int i = m_pushFrom; i < m_places.size(); ++i) {
        if (m_placeFailed[std::size_t(i)])
            continue;
        Queue *q = queueAt(i, true);
        if (q && q->push(uuid, content)) {
            m_pushFrom = i;
            return q;
        }
        if (q) {
            // Its rows are still sent from it; new ones go elsewhere until the next retry.
            m_placeFailed[std::size_t(i)] = true;
            noteQueue(QStringLiteral("the queue file %1 cannot take a row").arg(QDir::toNativeSeparators(m_places[i])));
        }
    }
    return nullptr;
}

void HistoryClient::moveMemoryToQueues()
{
    while (!m_memory.isEmpty()) {
        const QString uuid = entryFromContent(m_memory.first()).value_or(Entry{}).uuid;
        if (!pushToQueue(uuid, m_memory.first()))
            return;
        m_memory.removeFirst();
    }
}

bool HistoryClient::keepOnDisk()
{
    // The last chance before the rows are lost: every place is tried again, from the first.
    if (!m_memory.isEmpty()) {
        m_placeFailed.assign(m_placeFailed.size(), false);
        m_pushFrom = 0;
    }
    moveMemoryToQueues();
    emitPending();
    return m_memory.isEmpty();
}

QString HistoryClient::queueFileOf(const QString &uuid) const
{
    for (const std::unique_ptr<Queue> &q : m_queues)
        if (q && q->contains(uuid))
            return q->path();
    return {};
}

qint64 HistoryClient::pendingCount() const
{
    qint64 n = m_memory.size();
    for (const std::unique_ptr<Queue> &q : m_queues)
        if (q)
            n += q->count();
    return n;
}

QList<WaitingRows> HistoryClient::waiting() const
{
    QList<WaitingRows> out;
    for (const std::unique_ptr<Queue> &q : m_queues)
        if (q)
            if (const qint64 n = q->count(); n > 0)
                out.append({q->path(), n});
    return out;
}

QList<SetAsideRow> HistoryClient::setAside() const
{
    QList<SetAsideRow> out;
    for (const std::unique_ptr<Queue> &q : m_queues)
        if (q)
            out += q->setAsideRows();
    return out;
}

HistoryClient::Outcome HistoryClient::record(Entry entry)
{
    m_lastQueueFile.clear();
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
    // Behind the rows already waiting, so that the history keeps their order. Once a row had to
    // stay in memory, the ones after it do too: they leave in order.
    if (m_memory.isEmpty())
        openExistingQueues();
    if (!m_memory.isEmpty() || !pushToQueue(entry.uuid, content))
        m_memory.append(content);
    if (tried) {
        // It has just failed: the timer tries again.
        schedule();
        emitPending();
    } else if (postgres && m_problem.code == Problem::Code::ServerUnreachable && m_timer.isActive()) {
        // While a server is away the row waits for the timer: no connect time-out per row.
        emitPending();
    } else {
        flush(false);
    }
    if (m_memory.contains(content))
        return Outcome::KeptInMemory;
    m_lastQueueFile = queueFileOf(entry.uuid);
    return m_lastQueueFile.isEmpty() ? Outcome::Stored : Outcome::Queued;
}

void HistoryClient::retryNow()
{
    m_timer.stop();
    flush(true);
}

bool HistoryClient::ensureOpen()
{
    if (m_settings.location.engine == Engine::Off)
        return false;
    if (m_store.isOpen())
        return true;
    if (Problem p = m_store.open(m_settings.location, m_options.open)) {
        setProblem(p);
        return false;
    }
    return true;
}

void HistoryClient::flush(bool retryPlaces)
{
    if (m_flushing || m_settings.location.engine == Engine::Off)
        return;
    m_flushing = true;
    if (retryPlaces)
        m_placeFailed.assign(m_placeFailed.size(), false);
    const auto done = qScopeGuard([this] {
        emitPending();
        m_flushing = false;
    });

    // Rows held in memory go to a queue file when one can take them: they then survive a
    // restart. Queue files another program made meanwhile are read too.
    openExistingQueues();
    moveMemoryToQueues();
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
        moveMemoryToQueues();
        schedule();
    };

    // The rows of every place, oldest first.
    for (;;) {
        Queue *from = nullptr;
        Queue::Item item;
        for (const std::unique_ptr<Queue> &q : m_queues) {
            if (!q)
                continue;
            std::optional<Queue::Item> head = q->head();
            if (head && (!from || head->queued < item.queued)) {
                from = q.get();
                item = *head;
            }
        }
        if (!from)
            break;
        // A row that can never go in is set aside, so that it holds up no other; it stays in its
        // file for a person to look at.
        QString reason;
        if (item.destination.isEmpty()) {
            reason = QStringLiteral("queued by an earlier version of the program, which did not note the history it was "
                                    "for: sent to none");
        } else {
            QString why;
            const std::optional<Entry> e = entryFromContent(item.content, &why);
            if (!e)
                reason = QStringLiteral("not a history row: %1").arg(why);
            else if (e->uuid.isEmpty() || !e->time.isValid())
                reason = QStringLiteral("not a history row: it has no uuid or no time");
        }
        if (!reason.isEmpty()) {
            if (!from->setAside(item.n, reason)) {
                failed({Problem::Code::WriteFailed, QDir::toNativeSeparators(from->path()),
                        QStringLiteral("a queued row that is no history row cannot be set aside")});
                return;
            }
            continue;
        }
        const AppendResult r = m_store.appendContent(item.content);
        if (!r.ok()) {
            failed(r.problem);
            return;
        }
        // Should the removal fail, the row is sent again later and the history keeps it once;
        // until then the queue is not read again (it would hand out the same row).
        if (!from->remove(item.n)) {
            failed({Problem::Code::WriteFailed, QDir::toNativeSeparators(from->path()),
                    QStringLiteral("a sent row cannot be taken out of the queue")});
            return;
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
    m_pushFrom = 0;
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
    // Also when a row only moved from memory to a queue file: what is said of it changes.
    const qint64 n = pendingCount();
    if (n != m_lastPending || m_memory.size() != m_lastMemory) {
        m_lastPending = n;
        m_lastMemory = m_memory.size();
        emit pendingChanged(n);
    }
    const qint64 aside = setAside().size();
    if (aside != m_lastSetAside) {
        m_lastSetAside = aside;
        emit setAsideChanged(aside);
    }
}

} // namespace history
