#pragma once

// What the window and the command-line tool use to keep the history: it records rows so that
// none is lost when the history cannot take them at the moment, and says so once.
//
// SQLite (the default): a row goes straight into the file. PostgreSQL: a row goes first into a
// small local queue (an SQLite file of its own, so it survives a restart of the program), then
// to the server, and leaves the queue only once the server has it. A row that was sent but
// whose commit went unanswered is sent again, and the server keeps it once: every row carries
// the uuid made when it was created.
//
// The queue belongs to one history: its file is named after it, and every row in it carries the
// history it was made for (Location::destination()); a row is only ever sent to that history.
// When the queue's file cannot take a row (damaged, locked, a full disk), the next place of
// queuePlaces() is tried (the user's cache folder, then the runtime folder); rows waiting in any
// of them are sent in the order they were made. A queued row that is no history row is set aside:
// it stays in its file, is reported (setAside()), and is never sent, so the rows after it go on.
//
// When a row cannot be written (a full disk, a locked database, a server gone, a read-only
// folder) the row is kept (in a queue file, or in memory when no queue file can take it),
// problemChanged() reports it once in plain words, and a timer tries again; retryNow() does so
// at once. A row kept in memory only is lost when the program ends before the history takes it:
// record() says so (Outcome::KeptInMemory) and memoryCount() counts them. When every kept row
// has arrived, problemChanged() reports the end of the problem (a Problem with no code). The
// calibration itself is in the instrument and its record files are written before a row is
// made, so none of this touches them.
//
// On the GUI thread: a PostgreSQL server that does not answer costs at most the connect
// time-out, once per retry; while it is away new rows go to the queue without waiting for it.

#include "HistoryConfig.h"
#include "HistoryProblem.h"
#include "HistoryStore.h"
#include "HistoryTypes.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <memory>
#include <vector>

namespace history {

struct ClientOptions {
    int retryIntervalMs = 30000;
    OpenOptions open;
};

// A queued row that is never sent: why, and where it stays.
struct SetAsideRow {
    QString file;               // the queue file that keeps it
    qint64 n = 0;               // its row number in that file
    QString reason;             // "not a history row: ..."
    QString text() const;       // "row 3 of /x/history-queue.sqlite: not a history row: ..."
};

// Rows of this history that wait in one queue file.
struct WaitingRows {
    QString file;
    qint64 rows = 0;
};

class HistoryClient : public QObject
{
    Q_OBJECT
public:
    explicit HistoryClient(QObject *parent = nullptr);
    ~HistoryClient() override;

    // Opens the history the settings name (and the queue files that hold its rows), then sends
    // what they hold. The problem that keeps the history from taking rows now, if any; rows are
    // kept and tried again either way (except when the history is off).
    Problem open(const Settings &settings, const ClientOptions &options = {});
    void close();

    enum class Outcome {
        Stored,         // in the history
        Queued,         // in a queue file (lastQueueFile()): sent when the history takes it
        KeptInMemory,   // no queue file could take it: kept by this process only, tried again
                        // while it runs, lost when it ends first
        Off,            // the history is switched off (or its settings name none): nothing kept
    };
    // Records a row (its bench is filled in when empty).
    Outcome record(Entry entry);
    // The queue file the last row record() queued waits in ("" after any other outcome).
    const QString &lastQueueFile() const { return m_lastQueueFile; }

    // Rows kept but not yet in the history: in queue files and in memory.
    qint64 pendingCount() const;
    // Of them, the rows no queue file could take.
    qint64 memoryCount() const { return m_memory.size(); }
    // The queue files that hold rows of this history, with how many.
    QList<WaitingRows> waiting() const;
    // Queued rows set aside (never sent), in the open queue files.
    QList<SetAsideRow> setAside() const;
    // Queue files that could not be used, in plain words ("... is damaged: left as it is").
    const QStringList &queueNotices() const { return m_queueNotices; }
    // The queue file that holds the row, "" when none does.
    QString queueFileOf(const QString &uuid) const;
    // Tries once more to move rows kept in memory into a queue file (a process about to end);
    // true when none is left in memory.
    bool keepOnDisk();

    // The problem now, none when every row is in the history.
    const Problem &problem() const { return m_problem; }
    // Notices that do not keep rows from being written somewhere (a newer schema opened
    // read-only is a problem; ignored INI keys are notices).
    QStringList notices() const { return m_settings.warnings; }

    // The history itself, for lists, due dates, exports and verification. For PostgreSQL while
    // the server is away it is not open (store().isOpen() is false).
    Store &store() { return m_store; }
    const Settings &settings() const { return m_settings; }

    // Opens the history again when it is not open (a server back after an outage, a damaged
    // file moved away); true when it is open. Lists call it before they read.
    bool ensureOpen();

    void retryNow();
    void setRetryInterval(int ms);
    bool retryScheduled() const { return m_timer.isActive(); }

signals:
    // Once when a problem begins or changes kind, and once with no code when it is over.
    void problemChanged(const history::Problem &problem);
    // The rows kept changed in number, or moved between memory and a queue file.
    void pendingChanged(qint64 count);
    // The number of queued rows set aside changed (one was found).
    void setAsideChanged(qint64 count);

private:
    class Queue;
    // Sends what waits; retryPlaces: queue places that failed are tried again too.
    void flush(bool retryPlaces);
    void setProblem(const Problem &problem);
    void schedule();
    void emitPending();
    // The queue at place i, opened (made, when create) if it is not; null when it cannot be.
    Queue *queueAt(int i, bool create);
    void openExistingQueues();
    // Puts the row into the first queue file that takes it, from the place used last; that
    // queue, or null.
    Queue *pushToQueue(const QString &uuid, const QByteArray &content);
    void moveMemoryToQueues();
    void noteQueue(const QString &notice);

    Settings m_settings;
    ClientOptions m_options;
    Store m_store;
    QStringList m_places;                          // queuePlaces(m_settings)
    std::vector<std::unique_ptr<Queue>> m_queues;  // one per place, null until opened
    std::vector<bool> m_placeFailed;               // could not be opened or written since the last retry
    int m_pushFrom = 0;                            // the place new rows go to first
    QList<QByteArray> m_memory;                    // contents no file could take
    QStringList m_queueNotices;
    QString m_lastQueueFile;
    Problem m_problem;
    QTimer m_timer;
    qint64 m_lastPending = -1;
    qint64 m_lastMemory = 0;
    qint64 m_lastSetAside = 0;
    bool m_flushing = false;
};

} // namespace history
