#pragma once

// The converter of an unattended calibration on the headless engine: the window's exchange cycle
// without the window (one request at a time, the next 50 ms after each end of a transaction),
// the request packed from the values the run sets, command bits kept until acknowledged. A
// transaction that ends without an answer after the engine's own tries, or a port that closes,
// is the link lost.

#include "ConverterPort.h"
#include "ExchangeBlock.h"
#include "MBTypes.h"

#include <QElapsedTimer>
#include <QPointer>

class MBEngine;

namespace cli {

class EngineConverter : public autocal::ConverterPort
{
    Q_OBJECT
public:
    // engine: open, in master mode, set up as the window's (InstrumentLink does); base: the
    // request the cycle sends when nothing is forced (today's date, the converter's settings).
    EngineConverter(MBEngine *engine, const vq::RequestBlock &base, QObject *parent = nullptr);
    ~EngineConverter() override;

    // Starts the cycle (the first request goes out 50 ms later).
    void start();
    // Ends it after the transaction under way (no new request is packed).
    void stop();

    bool isOpen() const override;
    const vq::ReplyBlock &latestReply() const override { return m_reply; }
    quint64 replyCount() const override { return m_replies; }
    qint64 nowMs() const override { return m_clock.elapsed(); }
    qint64 latestReplyAtMs() const override { return m_replyAt; }

    void setForces(const calibration::ForceSelection &forces, quint8 rangeForce) override;
    void setPwmForce(quint16 pwmForce) override { m_request.PwmForce = pwmForce; }
    void setOutputCheck(bool on, quint8 percent) override;
    void setInputCaptures(const calibration::InputCalibrationValues &values) override;
    void setOutputValues(const calibration::OutputCalibrationValues &values) override;
    void requestCommand(quint8 bit) override { m_commands |= bit; }
    void withdrawCommand(quint8 bit) override { m_commands &= quint8(~bit); }

    // The request the next exchange sends.
    vq::RequestBlock request() const;
    quint64 failedTransactions() const { return m_failed; }

private:
    void send();
    void ended(TMBStatus status, const QString &text);
    void portChanged(bool open);
    void lose(const QString &why);

    QPointer<MBEngine> m_engine;
    vq::RequestBlock m_request;
    quint8 m_commands = 0;
    vq::ReplyBlock m_reply;
    quint64 m_replies = 0;
    qint64 m_replyAt = 0;
    quint64 m_failed = 0;
    QElapsedTimer m_clock;
    bool m_running = false;
    bool m_lost = false;
};

} // namespace cli
