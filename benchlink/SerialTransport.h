#pragma once

#include "BenchTransport.h"

#include <QSerialPort>

namespace bench {

// serial:PATH[@BAUD] on a QSerialPort: 8 data bits, no parity, 1 stop bit, no flow control.
class SerialTransport : public BenchTransport
{
    Q_OBJECT
public:
    SerialTransport(const QString &path, qint32 baud, QObject *parent = nullptr);
    ~SerialTransport() override;

    void open(int connectTimeoutMs) override;
    void close() override;
    bool isOpen() const override;
    void send(const QByteArray &bytes) override;
    void flush() override;
    QString description() const override;

private:
    void portError(QSerialPort::SerialPortError error);
    void vanished();

    QString path_;
    qint32 baud_;
    QSerialPort *port_ = nullptr;
    bool open_ = false;
    bool vanishPending_ = false;
    QString vanishReason_;
};

} // namespace bench
