#pragma once

// The byte pipes a bench instrument is reached through: a serial port, a raw SCPI socket or a
// USB-TMC character device. All are driven from the event loop and never block it.
//
// Contract shared by all of them:
// - open() starts opening; opened() or failed() follows from the event loop, never from within
//   open() itself;
// - send() queues bytes; sent() follows once everything queued has been handed to the system;
// - received() carries bytes as they arrive;
// - a link that goes away (unplugged adapter, closed connection, vanished device) reports
//   failed() once, is closed by then, and stays quiet afterwards;
// - close() ends everything without any further signal.

#include "BenchAddress.h"

#include <QByteArray>
#include <QObject>

#include <memory>

namespace bench {

class BenchTransport : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Opening a socket waits at most connectTimeoutMs for the peer.
    virtual void open(int connectTimeoutMs) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual void send(const QByteArray &bytes) = 0;
    // An answer is expected now and for at most timeoutMs. A stream ignores it; a USB-TMC
    // device has to be asked for each answer.
    virtual void expectAnswer(int timeoutMs) { Q_UNUSED(timeoutMs); }
    // Hands what is queued to the system without waiting (used before a teardown).
    virtual void flush() {}
    // Asks the device to clear its input and output buffers where the link has such a request
    // (USB-TMC's INITIATE_CLEAR, through the kernel's USBTMC_IOCTL_CLEAR), in order with what is
    // sent. True when it was asked: nothing the device owed before is still on its way. A stream
    // (serial, socket) has none: false.
    virtual bool clearDevice() { return false; }
    virtual QString description() const = 0;

    // The transport for an address.
    static std::unique_ptr<BenchTransport> create(const BenchAddress &address);

signals:
    void opened();
    void sent();
    void received(const QByteArray &bytes);
    void failed(const QString &reason);
};

} // namespace bench
