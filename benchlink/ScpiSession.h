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
};

} // namespace bench
