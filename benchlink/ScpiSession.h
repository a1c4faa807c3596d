#pragma once

// An asynchronous SCPI conversation with one instrument over a BenchTransport, driven entirely
// by the event loop.
//
// Requests run one at a time in the order given: a command is done once its bytes have been
// handed to the system, a query once its answer (up to the read termination) has arrived.
// Each has its own time limit; a query without an answer in time fails, and so does everything
// queued behind it (the instrument's state is then unknown, so nothing more goes out by itself)
// and input is ignored until the next query is written. A link that goes away fails the request
// in flight and everything queued, and is reported once by lost(). Every request's callback is
// called exactly once, always from the event loop (never from within the call that made it), and
// never after the session is destroyed.
//
// Bringing the link back into step (once setSync() has said how): after a query was given up on,
// its answer may still come, and would be taken for the next query's; an instrument left by a
// killed program may hold half a command or an unread answer. So right after open() and after
// every time-out (or an answer that ran on without its end) nothing more goes out until the link
// is in step again, which the next request starts by itself:
//   1. a USB-TMC device gets the kernel's clear request (USBTMC_IOCTL_CLEAR: input and output
//      buffers emptied);
//   2. a lone write termination ends any half-written command;
//   3. whatever arrives is read and thrown away until the line has been quiet for quietMs;
//   4. the clear command (the profile's, e.g. *CLS) goes out;
//   5. the sync query (the profile's opc-query, *OPC?) goes out and lines are thrown away until its
//      answer "1" has come: it counts once every query still owed an answer has had one, or once
//      nothing more has come for quietMs after it (a "1" followed by anything else was a stale
//      answer, not the sync query's).
// Steps 3 to 5 have the next request's time limit; if they do not end within it that request
// fails ("... while bringing the link back into step"), and the next one tries again.
// commandNow() never waits for this.

#include "BenchTransport.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace bench {

class ScpiSession : public QObject
{
    Q_OBJECT
public:
    // ok: text is the answer (empty for a command); otherwise text says what went wrong.
    using Reply = std::function<void(bool ok, const QString &text)>;

    explicit ScpiSession(QObject *parent = nullptr);
    ~ScpiSession() override;

    void setTerminations(const QByteArray &write, const QByteArray &read);

    struct SyncPlan {
        QString clearCommand; // may be empty: nothing sent in step 4
        QString syncQuery;    // may be empty: steps 1 to 4 only
        int quietMs = 100;
    };
    // Turns bringing the link back into step on (off until called: a session without it writes
    // exactly what it is given).
    void setSync(const SyncPlan &plan);
    // The link is brought into step before the next request.
    void requestSync() { needSync_ = true; }
    bool syncPending() const { return needSync_ || syncPhase_ != SyncPhase::None; }

    // Takes the transport and opens it: opened() or openFailed() follows.
    void open(std::unique_ptr<BenchTransport> transport, int connectTimeoutMs);
    // Fails what is pending, hands what has been written to the system and closes the link
    // without waiting.
    void close();
    bool isOpen() const { return open_; }
    QString description() const;

    void command(const QString &text, int timeoutMs, Reply done = {});
    void query(const QString &text, int timeoutMs, Reply done);
    // Writes a command at once, ahead of everything queued, which is dropped (its callbacks
    // are told why). A query in flight keeps waiting for its answer. done (if any) follows when
    // the bytes are out, or with the failure.
    void commandNow(const QString &text, const QString &dropReason, Reply done = {});
    // Fails the queued requests (not the one in flight) with the reason.
    void cancelQueued(const QString &reason);
    bool busy() const { return current_.has_value() || !queue_.empty(); }

    // Bytes handed to the transport since construction (for checks that nothing was sent).
    quint64 bytesWritten() const { return bytesWritten_; }

signals:
    void opened();
    void openFailed(const QString &reason);
    void lost(const QString &reason);
    // Everything written and read, for a log.
    void traffic(bool outgoing, const QByteArray &bytes);

private:
    struct Request {
        bool query = false;
        QString text;
        int timeoutMs = 0;
        Reply done;
    };

    void pump();
    void write(const QString &text);
    void finishCurrent(bool ok, const QString &text);
    void failAll(const QString &reason);
    void timedOut();
    void bytesReceived(const QByteArray &bytes);
    void bytesSent();
    void transportFailed(const QString &reason);
    void later(Reply done, bool ok, const QString &text);
    void writeBytes(const QByteArray &bytes);
    void startSync();
    void syncQuiet();
    void syncExpired();
    void syncLines();
    void endSync(const QString &failure);

    enum class SyncPhase { None, Drain, Query };

    std::unique_ptr<BenchTransport> transport_;
    QByteArray writeTermination_ = "\n";
    QByteArray readTermination_ = "\n";
    std::deque<Request> queue_;
    std::optional<Request> current_;
    std::deque<Reply> urgent_; // commandNow callbacks waiting for their bytes to go out
    QTimer *timer_ = nullptr;
    QByteArray input_;
    bool discardInput_ = false;
    bool opening_ = false;
    bool open_ = false;
    QDeadlineTimer deadline_; // of the query in flight
    quint64 bytesWritten_ = 0;

    bool syncEnabled_ = false;
    SyncPlan sync_;
    bool needSync_ = false;
    SyncPhase syncPhase_ = SyncPhase::None;
    QTimer *quietTimer_ = nullptr;
    QTimer *syncTimer_ = nullptr;
    int syncLimitMs_ = 0;
    bool syncGotAnswer_ = false; // a "1" came and nothing after it yet
    int unanswered_ = 0;         // queries written whose answer has not been seen
};

} // namespace bench
