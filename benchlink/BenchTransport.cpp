#include "BenchTransport.h"

#include "SerialTransport.h"
#include "TcpTransport.h"
#include "UsbTmcTransport.h"

#include <QTcpSocket>
#include <QTimer>

namespace bench {

std::unique_ptr<BenchTransport> BenchTransport::create(const BenchAddress &address)
{
    switch (address.kind) {
    case BenchAddress::Kind::Serial:
        return std::make_unique<SerialTransport>(address.path, address.baud);
    case BenchAddress::Kind::Tcp:
        return std::make_unique<TcpTransport>(address.host, address.port);
    case BenchAddress::Kind::UsbTmc:
        return std::make_unique<UsbTmcTransport>(address.path);
    }
    return nullptr;
}

// --- serial -------------------------------------------------------------------------------------

SerialTransport::SerialTransport(const QString &path, qint32 baud, QObject *parent)
    : BenchTransport(parent), path_(path), baud_(baud)
{
}

SerialTransport::~SerialTransport() = default;

QString SerialTransport::description() const
{
    return QStringLiteral("serial:%1@%2").arg(path_, QString::number(baud_));
}

bool SerialTransport::isOpen() const { return open_; }

void SerialTransport::open(int)
{
    close();
    port_ = new QSerialPort(this);
    port_->setPortName(path_);
    QString error;
    if (!port_->open(QIODevice::ReadWrite)) {
        error = QStringLiteral("cannot open %1: %2").arg(path_, port_->errorString());
    } else if (!port_->setBaudRate(baud_) || !port_->setDataBits(QSerialPort::Data8)
               || !port_->setParity(QSerialPort::NoParity) || !port_->setStopBits(QSerialPort::OneStop)
               || !port_->setFlowControl(QSerialPort::NoFlowControl)) {
        error = QStringLiteral("cannot set %1 to %2 baud, 8N1: %3").arg(path_, QString::number(baud_), port_->errorString());
    }
    if (!error.isEmpty()) {
        port_->close();
        port_->deleteLater();
        port_ = nullptr;
        QTimer::singleShot(0, this, [this, error] { emit failed(error); });
        return;
    }
    port_->clear();
    open_ = true;
    connect(port_, &QSerialPort::readyRead, this, [this] {
        if (port_ && !vanishPending_) {
            const QByteArray bytes = port_->readAll();
            if (!bytes.isEmpty())
                emit received(bytes);
        }
    });
    connect(port_, &QSerialPort::bytesWritten, this, [this] {
        if (port_ && port_->bytesToWrite() == 0)
            emit sent();
    });
    connect(port_, &QSerialPort::errorOccurred, this, &SerialTransport::portError);
    QTimer::singleShot(0, this, [this] {
        if (open_)
            emit opened();
    });
}

void SerialTransport::portError(QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError && error != QSerialPort::WriteError)
        return;
    if (!open_ || vanishPending_)
        return;
    // A hung-up port keeps reporting (and its notifier keeps firing) until it is closed, but
    // closing it from inside its own notification is not safe: close from the event loop, and
    // ignore the reports until then.
    vanishPending_ = true;
    vanishReason_ = QStringLiteral("the serial port %1 went away (%2)").arg(path_, port_->errorString());
    QTimer::singleShot(0, this, &SerialTransport::vanished);
}

void SerialTransport::vanished()
{
    if (!vanishPending_)
        return;
    const QString reason = vanishReason_;
    close();
    emit failed(reason);
}

void SerialTransport::close()
{
    open_ = false;
    vanishPending_ = false;
    if (!port_)
        return;
    QSerialPort *p = port_;
    port_ = nullptr;
    p->disconnect(this);
    // Possibly inside one of its own signals: close and delete it from the event loop.
    p->setParent(this);
    QTimer::singleShot(0, p, [p] {
        p->close();
        p->deleteLater();
    });
}

void SerialTransport::send(const QByteArray &bytes)
{
    if (!port_ || !open_ || vanishPending_)
        return;
    port_->write(bytes);
}

void SerialTransport::flush()
{
    if (port_ && open_)
        port_->flush();
}

// --- TCP ----------------------------------------------------------------------------------------

TcpTransport::TcpTransport(const QString &host, quint16 port, QObject *parent)
    : BenchTransport(parent), host_(host), port_(port)
{
}

TcpTransport::~TcpTransport()
{
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
    }
}

QString TcpTransport::description() const
{
    return host_.contains(QLatin1Char(':')) ? QStringLiteral("tcp:[%1]:%2").arg(host_, QString::number(port_))
                                             : QStringLiteral("tcp:%1:%2").arg(host_, QString::number(port_));
}

bool TcpTransport::isOpen() const { return connected_; }

void TcpTransport::open(int connectTimeoutMs)
{
    close();
    socket_ = new QTcpSocket(this);
    connect(socket_, &QTcpSocket::connected, this, [this] {
        connectTimer_->stop();
        connected_ = true;
        // Answers are short and come one at a time: no need to wait for more to fill a segment.
        socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        emit opened();
    });
    connect(socket_, &QTcpSocket::readyRead, this, [this] {
        if (socket_) {
            const QByteArray bytes = socket_->readAll();
            if (!bytes.isEmpty())
                emit received(bytes);
        }
    });
    connect(socket_, &QTcpSocket::bytesWritten, this, [this] {
        if (socket_ && socket_->bytesToWrite() == 0)
            emit sent();
    });
    connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        if (!socket_)
            return;
        lost(connected_ ? QStringLiteral("the connection to %1 was lost: %2").arg(description(), socket_->errorString())
                        : QStringLiteral("cannot connect to %1: %2").arg(description(), socket_->errorString()));
    });
    connect(socket_, &QTcpSocket::disconnected, this,
            [this] { lost(QStringLiteral("%1 closed the connection").arg(description())); });
    connectTimer_ = new QTimer(socket_);
    connectTimer_->setSingleShot(true);
    connect(connectTimer_, &QTimer::timeout, this, [this, connectTimeoutMs] {
        lost(QStringLiteral("cannot connect to %1: no answer within %2 ms").arg(description(), QString::number(connectTimeoutMs)));
    });
    connectTimer_->start(std::max(1, connectTimeoutMs));
    socket_->connectToHost(host_, port_);
}

void TcpTransport::lost(const QString &reason)
{
    if (!socket_)
        return;
    dropSocket(false);
    emit failed(reason);
}

void TcpTransport::dropSocket(bool graceful)
{
    connected_ = false;
    if (!socket_)
        return;
    QTcpSocket *s = socket_;
    socket_ = nullptr;
    connectTimer_ = nullptr; // a child of the socket
    s->disconnect(this);
    // Possibly inside one of its own signals: let it go from the event loop. A graceful close
    // lets what is still queued (a last standby command) reach the peer first, for a while.
    QTimer::singleShot(0, s, [s, graceful] {
        if (!graceful || s->state() != QAbstractSocket::ConnectedState) {
            s->abort();
            s->deleteLater();
            return;
        }
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        QObject::connect(s, &QTcpSocket::errorOccurred, s, &QObject::deleteLater);
        QTimer::singleShot(2000, s, [s] {
            s->abort();
            s->deleteLater();
        });
        s->disconnectFromHost();
    });
}

void TcpTransport::close()
{
    dropSocket(true);
}

void TcpTransport::send(const QByteArray &bytes)
{
    if (socket_ && connected_)
        socket_->write(bytes);
}

void TcpTransport::flush()
{
    if (socket_ && connected_)
        socket_->flush();
}

} // namespace bench
