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
// When a row cannot be written (a full disk, a locked database, a server gone, a read-only
// folder) the row is kept (in the queue, or in memory when even the queue cannot be written),
// problemChanged() reports it once in plain words, and a timer tries again; retryNow() does so
// at once. When every kept row has arrived, problemChanged() reports the end of the problem
// (a Problem with no code). The calibration itself is in the instrument and its record files
// are written before a row is made, so none of this touches them.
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

namespace history {

struct ClientOptions {
    int retryIntervalMs = 30000;
    OpenOptions open;
};

class HistoryClient : public QObject
{
    Q_OBJECT
public:
    explicit HistoryClient(QObject *parent = nullptr);
    ~HistoryClient() override;

    // Opens the history the settings name (and, for PostgreSQL, the local queue), then sends
    // what the queue still holds. The problem that keeps the history from taking rows now, if
    // any; rows are kept and tried again either way (except when the history is off).
    Problem open(const Settings &settings, const ClientOptions &options = {});
    void close();

    enum class Outcome {
        Stored,     // in the history
        Queued,     // kept (in the queue or in memory): sent when the history takes it
        Off,        // the history is switched off: nothing kept
    };
    // Records a row (its bench is filled in when empty).
    Outcome record(Entry entry);

    // Rows kept but not yet in the history.
    qint64 pendingCount() const;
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
    void pendingChanged(qint64 count);

private:
    class Queue;
    void flush();
    void setProblem(const Problem &problem);
    void schedule();
    void emitPending();

    Settings m_settings;
    ClientOptions m_options;
    Store m_store;
    std::unique_ptr<Queue> m_queue;        // PostgreSQL only
    QList<QByteArray> m_memory;            // contents no file could take
    Problem m_problem;
    QTimer m_timer;
    qint64 m_lastPending = -1;
    bool m_flushing = false;
};

} // namespace history
