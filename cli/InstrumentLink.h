#pragma once

// The command-line tool's line to the instrument: the same communication component as the
// window's, set up as the window sets up its own, opened on its panel, exchanging the same
// request and reply blocks. One exchange at a time, waited for in a local event loop.

#include "ExchangeBlock.h"
#include "MB.h"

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

    // False with *error filled when the port is not there or cannot be opened.
    bool open(const QString &port, QString *error);

    struct Result {
        TMBStatus status = stTimeOut;
        QString statusText;
        vq::ReplyBlock reply;     // decoded when status is stOK
        bool ok() const { return status == stOK; }
    };
    // Sends the request after delayMs and waits for the end of the transaction, with the
    // component's time-out and retries.
    Result exchange(const vq::RequestBlock &request, quint16 delayMs);

    TMB *component() const { return m_tmb.get(); }

private:
    std::unique_ptr<TMB> m_tmb;
};

} // namespace cli
