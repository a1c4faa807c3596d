#pragma once

#include "BenchTransport.h"

#include <memory>

namespace bench {

// usbtmc:PATH: a USB-TMC character device (/dev/usbtmcN, Linux's usbtmc driver).
//
// The driver's read() asks the device for one answer and waits for it (up to the driver's own
// timeout, which is set to the answer's timeout here), and a plain read() is the only way to get
// an ordinary answer: poll() does not report it. So the device's reads and writes run on one
// small worker thread per open device, which hands every result back to the event loop; the
// event loop itself never waits. A read is made only when the session expects an answer
// (expectAnswer), as the device answers only after being asked.
//
// Any other character device (a pseudo-terminal, a FIFO) works too; there the worker waits with
// poll() and can be woken at once, which is how the tests drive it.
class UsbTmcTransport : public BenchTransport
{
    Q_OBJECT
public:
    explicit UsbTmcTransport(const QString &path, QObject *parent = nullptr);
    ~UsbTmcTransport() override;

    void open(int connectTimeoutMs) override;
    void close() override;
    bool isOpen() const override;
    void send(const QByteArray &bytes) override;
    void expectAnswer(int timeoutMs) override;
    // USBTMC_IOCTL_CLEAR on the worker, in order with the writes and reads.
    bool clearDevice() override;
    QString description() const override;

    struct Worker; // shared with the worker thread

private:
    void workerResult(int kind, const QByteArray &bytes, const QString &error);

    QString path_;
    std::shared_ptr<Worker> worker_;
    bool open_ = false;
};

} // namespace bench
