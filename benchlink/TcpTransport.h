#pragma once

#include "BenchTransport.h"

#include <QAbstractSocket>

class QTcpSocket;
class QTimer;

namespace bench {

// tcp:HOST[:PORT]: a raw SCPI socket.
class TcpTransport : public BenchTransport
{
    Q_OBJECT
public:
    TcpTransport(const QString &host, quint16 port, QObject *parent = nullptr);
    ~TcpTransport() override;

    void open(int connectTimeoutMs) override;
    void close() override;
    bool isOpen() const override;
    void send(const QByteArray &bytes) override;
    void flush() override;
    QString description() const override;

private:
    void lost(const QString &reason);
    void dropSocket(bool graceful);

    QString host_;
    quint16 port_;
    QTcpSocket *socket_ = nullptr;
    QTimer *connectTimer_ = nullptr;
    bool connected_ = false;
};

} // namespace bench
