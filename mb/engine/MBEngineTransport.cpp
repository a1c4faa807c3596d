// MBEngine: the serial transport on QSerialPort, entirely on the thread of the event loop.

#include "MBEngine.h"
#include "MBEngineModes.h"

#include "AsciiFrame.h"
#include "NibbleFrame.h"

#include <QFileInfo>
#include <QSerialPort>
#include <QTimer>

#include <algorithm>

bool MBEngine::OpenTransport(QString *error)
{
    if (transportOpen_)
        return true;
    // The port is a path: absolute, or relative to the current folder. QSerialPort's lock file
    // is named after the path it opens: opening by the canonical path makes the lock one per
    // device, whichever alias (symbolic link) the user picked.
    const QFileInfo info(port_);
    QString path = info.absoluteFilePath();
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        path = canonical;
    serial_->setPortName(path);
    // Opened at a rate every driver takes; the chosen rate follows once the port is open, so a
    // rate the driver refuses leaves the port open at whatever it kept instead of failing it.
    serial_->setBaudRate(QSerialPort::Baud9600);
    serial_->setDataBits(QSerialPort::Data8);
    serial_->setParity(QSerialPort::NoParity);
    serial_->setStopBits(QSerialPort::OneStop);
    serial_->setFlowControl(QSerialPort::NoFlowControl);
    serial_->setReadBufferSize(0);
    if (!serial_->open(QIODevice::ReadWrite)) {
        const QString message = QStringLiteral("TMB : cannot open ") + port_ + QLatin1Char('\r') + serial_->errorString();
        serial_->clearError();
        if (error)
            *error = message;
        return false;
    }
    serial_->setBaudRate(qint32(baudRate_));
    serial_->clear(QSerialPort::AllDirections);
    // A pseudo-terminal has no modem lines and refuses these two with UnsupportedOperationError.
    serial_->setDataTerminalReady(false);
    serial_->setRequestToSend(false);
    serial_->clearError();
    vanishPending_ = false;
    lineBaud_ = baudRate_;
    expectedFrameChars_ = 0;
    transportOpen_ = true;
    return true;
}

void MBEngine::CloseTransport()
{
    if (!transportOpen_)
        return;
    transportOpen_ = false;
    readPauseTimer_->stop();
    readPaused_ = false;
    serial_->close();
    serial_->setReadBufferSize(0);
    serial_->clearError();
}

bool MBEngine::WritePort(const char *data, qint64 size)
{
    if (!transportOpen_)
        return false;
    // The write queue drains on the event loop; a line that stops taking bytes must not let it
    // grow without bound, so an overfull queue counts as a failed write.
    const qint64 limit = std::max<qint64>(mbengine::kWriteQueueLimit, qint64(winQSizeOut_));
    if (serial_->bytesToWrite() + size > limit)
        return false;
    return serial_->write(data, size) == size;
}

void MBEngine::PortReadyRead()
{
    // A handler that runs a nested event loop must not re-enter the reader while the outer
    // call still walks the shared buffer: the outer loop picks up whatever is left.
    if (inRead_ || readPaused_)
        return;
    inRead_ = true;
    char *buf = readBuffer_->data();
    while (transportOpen_) {
        const qint64 n = serial_->read(buf, qint64(readBuffer_->size()));
        if (n <= 0)
            break;
        ReceiveChunk(reinterpret_cast<const uint8_t *>(buf), n);
    }
    inRead_ = false;
    PaceReading();
}

// The line brings a frame a few characters at a time, and reading each few costs a wake-up of
// the whole program: at 115200 bit/s an answer of a hundred bytes arrives in some fifteen
// pieces. When a frame is under way and the last frame of this framing tells how long it
// probably is, the port is left alone until the rest can have arrived at the line's rate; then
// everything waiting is read at once. A frame that ends sooner is taken at the end of the pause
// at the latest, one that runs longer is read on as it comes. While paused, QSerialPort keeps
// at most one byte and leaves the rest in the driver's queue.
void MBEngine::PaceReading()
{
    constexpr qint64 kShortestPauseMs = 3; // below this the pause saves nothing
    constexpr qint64 kLongestPauseMs = 50; // the most a shorter frame is held back
    if (!transportOpen_ || readPaused_ || resuming_ || expectedFrameChars_ == 0 || lineBaud_ == 0)
        return;
    quint32 received = 0;
    if (mbengine::nibbleFraming(mode_) && decoder_->count() > 0)
        received = quint32(decoder_->count()) * 2;
    else if (mbengine::asciiFraming(mode_) && asciiDecoder_->inFrame())
        received = quint32(asciiDecoder_->count()) * 2 + 1;
    else
        return; // between frames the next one is read at once
    if (received >= expectedFrameChars_)
        return;
    // Ten bit times a character, rounded up, and a millisecond for the line's own jitter.
    const qint64 restMs = (qint64(expectedFrameChars_ - received) * 10 * 1000 + lineBaud_ - 1) / lineBaud_ + 1;
    if (restMs < kShortestPauseMs)
        return;
    readPaused_ = true;
    serial_->setReadBufferSize(1);
    readPauseTimer_->start(int(std::min(restMs, kLongestPauseMs)));
}

void MBEngine::ResumeReading()
{
    readPauseTimer_->stop();
    if (!readPaused_)
        return;
    readPaused_ = false;
    serial_->setReadBufferSize(0);
    if (!transportOpen_)
        return;
    // The byte QSerialPort kept is taken now; the rest follows from the driver's queue at the
    // next turn of the event loop, and only then is the frame looked at again.
    resuming_ = true;
    PortReadyRead();
    resuming_ = false;
}

void MBEngine::PortErrorOccurred(int error)
{
    switch (QSerialPort::SerialPortError(error)) {
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
        break;
    default:
        return;
    }
    if (!transportOpen_ || vanishPending_)
        return;
    // The device went away (unplugged adapter, hung-up line). Closing from inside the port's own
    // notification is not safe, so the normal close sequence runs from the event loop; until
    // then repeated error reports are ignored.
    vanishPending_ = true;
    QTimer::singleShot(0, this, &MBEngine::PortVanished);
}

void MBEngine::PortVanished()
{
    if (!vanishPending_)
        return;
    vanishPending_ = false;
    if (!portOpen_)
        CloseTransport();
    else if (vanishedClose_)
        vanishedClose_();
    else
        close();
}
