#pragma once

// The command-line tool's line to the instrument: the window's communication engine without its
// panel, set up as the window sets up its own, opened on exactly the path given, exchanging the
// same request and reply blocks. One exchange at a time, waited for in a local event loop.

#include "ExchangeBlock.h"
#include "MBEngine.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QString>

#include <memory>

namespace cli {

struct LinkOptions {
    TMBBaud baud = baud115200;
    quint16 timeoutMs = 1000; // the component's MBMasterTimeOut
    quint8 tries = 5;         // the component's MBMasterMaxTryNumber
};

class InstrumentLink
{
public:
    explicit InstrumentLink(const LinkOptions &options);
    ~InstrumentLink();

    // False with *error filled when the port is not there or cannot be opened, saying why in a
    // user's words: no such device, in use by another program, no permission, not a serial port.
    bool open(const QString &port, QString *error);
    // Why a port cannot be opened, found out without opening it as a serial port (so that a
    // port held by another program is left alone); empty when nothing stands in the way.
    static QString portProblem(const QString &port);

    struct Result {
        TMBStatus status = stTimeOut;
        QString statusText;
        vq::ReplyBlock reply;     // decoded when status is stOK
        bool deadlineReached = false;   // the wait was given up at the deadline, nothing decoded
        bool interrupted = false;       // the wait was given up by interrupt(), nothing decoded
        bool ok() const { return status == stOK && !deadlineReached && !interrupted; }
    };
    // Sends the request after delayMs and waits for the end of the transaction, with the
    // component's time-out and retries, but never past the deadline: a transaction still in
    // flight then is left to end with the port's closing, and the result says deadlineReached.
    Result exchange(const vq::RequestBlock &request, quint16 delayMs,
                    QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));

    MBEngine *engine() const { return m_engine.get(); }

    // Gives up the exchange being waited for at once (a termination signal), and every later one
    // before it starts: each ends as interrupted. The transaction in flight is left to end with
    // the port's closing.
    void interrupt();
    bool interrupted() const { return m_interrupted; }

private:
    std::unique_ptr<MBEngine> m_engine;
    QEventLoop *m_waiting = nullptr;
    bool m_interrupted = false;
};

} // namespace cli
