// MBEngine: construction, properties, data areas, the mode setter, status bookkeeping and the
// open and close sequences.

#include "MBEngine.h"
#include "MBEngineModes.h"

#include "MBBaud.h"

#include "AsciiFrame.h"
#include "DataArea.h"
#include "NibbleFrame.h"

#include <QMetaMethod>
#include <QSerialPort>
#include <QTimer>

#include <algorithm>

namespace {

// The texts are indexed by the enum value, so their order has to follow TMBStatusNow; a value
// above 7 gets the last text. The table is static, which keeps the returned reference valid after
// the call.
const QString &statusNowText(TMBStatusNow v)
{
    static const QString texts[] = {
        QStringLiteral("Ready"),      QStringLiteral("Sending"),   QStringLiteral("Waiting For Answer"),
        QStringLiteral("Receiving"),  QStringLiteral("Port Error"), QStringLiteral("Time Out"),
        QStringLiteral("Waiting For Command"), QStringLiteral("Received Command"),
    };
    return texts[std::min<int>(v, 7)];
}

} // namespace

MBEngine::MBEngine(QObject *parent)
    : QObject(parent)
    , area_(std::make_unique<mbcore::DataArea>())
    , decoder_(std::make_unique<mbcore::NibbleDecoder>())
    , asciiDecoder_(std::make_unique<mbcore::AsciiDecoder>())
    , readBuffer_(std::make_unique<std::array<char, 16384>>())
    , rawBuffer_(std::make_unique<std::array<uint8_t, 8192>>())
{
    // Registration lets these enums be carried as arguments of queued signal connections.
    qRegisterMetaType<TMBMode>("TMBMode");
    qRegisterMetaType<TMBStatus>("TMBStatus");
    qRegisterMetaType<TMBStatusNow>("TMBStatusNow");
    qRegisterMetaType<TMBBaud>("TMBBaud");

    area_->setTxHeaderLength(4); // modeASCIIMaster until the host picks a mode

    // Each timer is a single shot and a child of the engine, which deletes it. An interval of 0 is
    // only a starting value: MBSendAfterDelay, for one, passes the real delay when it starts its
    // timer.
    auto makeTimer = [this](int ms, Qt::TimerType type) {
        auto *t = new QTimer(this);
        t->setInterval(ms);
        t->setSingleShot(true);
        t->setTimerType(type);
        return t;
    };
    // The link's timing is kept to the millisecond: a coarse timer may fire some 5 % late.
    answerTimer_ = makeTimer(1000, Qt::PreciseTimer);
    delayTimer_ = makeTimer(0, Qt::PreciseTimer);
    userTimeOutTimer_ = makeTimer(1000, Qt::CoarseTimer);
    readPauseTimer_ = makeTimer(0, Qt::PreciseTimer);

    connect(answerTimer_, &QTimer::timeout, this, &MBEngine::AnswerTimerExpired);
    connect(delayTimer_, &QTimer::timeout, this, &MBEngine::DelayTimerExpired);
    connect(readPauseTimer_, &QTimer::timeout, this, &MBEngine::ResumeReading);
    connect(userTimeOutTimer_, &QTimer::timeout, this, [this] {
        userTimeOutTimer_->stop();
        emit OnMBUserTimeOut();
    });

    serial_ = new QSerialPort(this);
    connect(serial_, &QSerialPort::readyRead, this, &MBEngine::PortReadyRead);
    connect(serial_, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError e) { PortErrorOccurred(int(e)); });
}

MBEngine::~MBEngine()
{
    // The owner is going away: release the port without raising events into it.
    blockSignals(true);
    CloseTransport();
}

// --- the port ------------------------------------------------------------------------------

bool MBEngine::open(const QString &path, TMBBaud baud, QString *error)
{
    // The error pointer may be null; the caller then learns of the failure from the false result
    // alone.
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (portOpen_)
        return fail(QStringLiteral("TMB : %1 is open; close it first").arg(port_));
    if (inOpenClose_)
        return fail(QStringLiteral("TMB : cannot open %1 while the port is being opened or closed").arg(path));
    // The sequences below emit signals, and a directly connected handler may call back into the
    // engine. While this flag is set, a nested open is refused and a nested close is put off.
    inOpenClose_ = true;
    port_ = path;
    setMBBaud(baud);
    // The open state is announced before the device itself is opened, so a failure of
    // OpenTransport has to be undone by CloseSequence.
    OpenSequence();
    QString why;
    if (!OpenTransport(&why)) {
        // As the panel's failed open: the closed state again, and no open or close event.
        CloseSequence();
        CloseTransport();
        inOpenClose_ = false;
        return fail(why);
    }
    // Reached only after OpenTransport has succeeded, so a failed open leaves this flag as it was.
    thereWasOpenEvent_ = true;
    perSecondCount_ = 0;
    // Cleared before the signal, so that a handler of the open event can call close() and have it
    // run at once.
    inOpenClose_ = false;
    emit OnMBPortOpenedOrClosed(true);
    return true;
}

bool MBEngine::open(const QString &path, QString *error)
{
    return open(path, MBBaud(), error);
}

void MBEngine::close()
{
    if (!portOpen_)
        return;
    // If the running open fails after all, the queued call finds portOpen_ false and does nothing.
    if (inOpenClose_) {
        // Called from a handler of the running open: that finishes first.
        QMetaObject::invokeMethod(this, &MBEngine::close, Qt::QueuedConnection);
        return;
    }
    inOpenClose_ = true;
    CloseSequence();
    CloseTransport();
    // Cleared before the signal, so that a handler of the close event can open a port again.
    inOpenClose_ = false;
    emit OnMBPortOpenedOrClosed(false);
}

// Brings the state to that of an open port, for the mode set at this moment. Handlers of the line
// state and busy signals run while MBPortOpen() is still false; those of openStateChanged already
// see true.
void MBEngine::OpenSequence()
{
    if (mode_ == modeSlave || mode_ == modeASCIISlave) {
        SetStatusNow(stnWaitingForCommand);
        ResetReceive();
    } else {
        SetStatusNow(stnReady);
    }
    SetBusy(mode_ == modeSlave || mode_ == modeASCIISlave || mode_ == modeDiagnostic);
    stringArmed_ = false;
    if (mode_ == modeASCIISlave)
        StartSilenceTimer();
    portOpen_ = true;
    emit openStateChanged(true);
    SetStatus(stOK);
}

// Brings the state to that of a closed port and ends a master transaction that was still running.
// It serves both close() and the failed open, and leaves the device itself to CloseTransport.
void MBEngine::CloseSequence()
{
    // Taken before SetBusy(true) below hides whether a transaction was running. After a failed
    // open a master is not busy, because OpenSequence has just cleared it, so no end event
    // follows.
    const bool wasBusy = busy_;
    answerTimer_->stop();
    portOpen_ = false;
    ResetIndicators();
    SetBusy(true);
    SetStatusNow(stnPortError);
    // Set ahead of the end event, which carries this status and its text to the host.
    SetStatus(stClosedPort);
    emit openStateChanged(false);
    // The mark is used up here: a transaction whose failure the host has already been told of gets
    // no second end event, and the next one starts unmarked.
    const bool reported = failureReported_;
    failureReported_ = false;
    if ((mode_ == modeMaster || mode_ == modeASCIIMaster) && wasBusy && !reported)
        emit OnMBMasterEndOfEvent(status_, statusString_);
    CloseRepeatDisplay();
}

void MBEngine::ResetIndicators()
{
    tryNumberMax_ = 0;
    emit indicatorsReset();
}

void MBEngine::ClearFrameCounters()
{
    txFrames_ = 0;
    rxFrames_ = 0;
    emit frameCountersChanged();
}

// Reading empties the counter, so each call returns what was counted since the last one. A second
// reader would take counts away from the first.
quint16 MBEngine::TakeSpeedCount()
{
    const quint16 n = perSecondCount_;
    perSecondCount_ = 0;
    return n;
}

// --- properties ------------------------------------------------------------------------------

QString MBEngine::Port() const { return port_; }
void MBEngine::setPort(const QString &v) { port_ = v; }
quint32 MBEngine::WinQSizeIn() const { return winQSizeIn_; }
void MBEngine::setWinQSizeIn(quint32 v) { winQSizeIn_ = v; }
quint32 MBEngine::WinQSizeOut() const { return winQSizeOut_; }
void MBEngine::setWinQSizeOut(quint32 v) { winQSizeOut_ = v; }
TMBMode MBEngine::MBMode() const { return mode_; }

// Stores the mode first and then brings all that depends on it into line: header length, address
// range, busy flag and decoder check. Setting the same mode again skips the last block, so
// counters and a half-received frame survive.
void MBEngine::setMBMode(TMBMode v)
{
    if (v > modeString)
        return;
    const bool ascii = v == modeASCIIMaster || v == modeASCIISlave;
    // The header length decides where data byte 1 lies: tx[3] with 3 bytes, tx[4] with 4. Bytes
    // already put are not moved, so the mode has to be chosen before the TX data is filled.
    area_->setTxHeaderLength(ascii ? 4 : 3);
    const TMBMode old = mode_;
    mode_ = v;
    // Outside ASCII master mode an address is limited to four bits, the part of the start byte
    // that the nibble decoder compares.
    if (v != modeASCIIMaster && masterAddress_ > 15)
        masterAddress_ = 15;
    emit modeChanged();
    // For a master, busy follows the port: free when it is open, busy when it is closed. The other
    // modes are set busy either way.
    if (v == modeMaster || v == modeASCIIMaster)
        SetBusy(!portOpen_);
    else
        SetBusy(true);
    // Has to follow the changes to mode_ and masterAddress_, since it copies both into the
    // decoder.
    SyncDecoder();
    if (v != old) {
        // The answer timer of a master and the silence timer of an ASCII slave are one timer:
        // left running, a transaction of the old mode would time out (and resend) in the new
        // one, or a master's wait would end a slave's silence early. A slave starts measuring
        // its silence afresh, as it does when the port opens.
        answerTimer_->stop();
        if (v == modeASCIISlave && portOpen_)
            StartSilenceTimer();
        // A half-received frame of the old framing means nothing to the new one.
        decoder_->reset();
        asciiDecoder_->reset();
        expectedFrameChars_ = 0;
        rawCount_ = 0;
        rawFull_ = false;
        stringArmed_ = false;
        ResetModeCounters();
    }
}

// Starts the statistics afresh for a new mode. setMBMode must have stored that mode before the
// call, because the line state set here depends on mode_.
void MBEngine::ResetModeCounters()
{
    tryNumberMax_ = 0;
    rxFrames_ = 0;
    txFrames_ = 0;
    emit frameCountersChanged();
    SetStatus(stOK);
    SetStatusNow(mode_ == modeSlave ? stnWaitingForCommand : stnReady);
    ResetIndicators();
    emit speedStatisticsReset();
}

quint8 MBEngine::MBSlaveOwnAddress() const { return slaveOwnAddress_; }
void MBEngine::setMBSlaveOwnAddress(quint8 v)
{
    // Address 0 is the broadcast address that every slave accepts, so it cannot be a slave's own
    // and becomes 1.
    slaveOwnAddress_ = v == 0 ? 1 : v;
    SyncDecoder();
}

// The rate is stored in bits per second, and one that is not in the table reads back as
// baud115200.
TMBBaud MBEngine::MBBaud() const { return MBBaudFromRate(baudRate_).value_or(baud115200); }

void MBEngine::setMBBaud(TMBBaud v)
{
    // A value outside the enum is ignored and the previous rate stays; MBBaudRate alone would have
    // turned it into 115200. Only the number is stored here, and the serial port is not touched.
    if (v > baud921600)
        return;
    baudRate_ = MBBaudRate(v);
}

quint32 MBEngine::lineRate() const { return baudRate_; }
quint8 MBEngine::MBSlaveID() const { return slaveId_; }
void MBEngine::setMBSlaveID(quint8 v) { slaveId_ = v; }
QString MBEngine::MBSlaveName() const { return slaveName_; }
void MBEngine::setMBSlaveName(const QString &v) { slaveName_ = v; }
bool MBEngine::MBMasterQueryMode() const { return masterQueryMode_; }
void MBEngine::setMBMasterQueryMode(bool v) { masterQueryMode_ = v; }
quint8 MBEngine::MBMasterAddressToSlave() const { return masterAddress_; }
void MBEngine::setMBMasterAddressToSlave(quint8 v)
{
    // In modeMaster an address of 20 is stored as 15; in modeASCIIMaster it stays 20, because
    // there the address travels as a full byte.
    masterAddress_ = (mode_ != modeASCIIMaster && v > 15) ? 15 : v;
    SyncDecoder();
}
quint8 MBEngine::MBMasterIDToSlave() const { return masterId_; }
void MBEngine::setMBMasterIDToSlave(quint8 v) { masterId_ = v; }
quint8 MBEngine::MBMasterCommandToSlave() const { return masterCommand_; }
void MBEngine::setMBMasterCommandToSlave(quint8 v) { masterCommand_ = v; }
quint8 MBEngine::MBSlaveErrorCode() const { return slaveErrorCode_; }
void MBEngine::setMBSlaveErrorCode(quint8 v) { slaveErrorCode_ = v; }
quint16 MBEngine::MBMBTXDataBufferIndex() const { return area_->txIndex(); }
// The data area limits both indexes to 1 to 8187, so a 0 from the host selects the first data
// byte.
void MBEngine::setMBMBTXDataBufferIndex(quint16 v) { area_->setTxIndex(v); }
quint16 MBEngine::MBMBRXDataBufferIndex() const { return area_->rxIndex(); }
void MBEngine::setMBMBRXDataBufferIndex(quint16 v) { area_->setRxIndex(v); }
quint16 MBEngine::MBReceivedDataNumber() const { return area_->receivedDataNumber(); }
quint16 MBEngine::MBDataNumberToSend() const { return area_->dataNumberToSend(); }
void MBEngine::setMBDataNumberToSend(quint16 v) { area_->setDataNumberToSend(v); }
TMBStatus MBEngine::MBStatus() const { return status_; }
QString MBEngine::MBStatusString() const { return statusString_; }
quint8 MBEngine::MBMasterTryNumber() const { return tryNumber_; }
quint8 MBEngine::MBMasterTryNumberMax() const { return tryNumberMax_; }
quint32 MBEngine::MBNumberOfTxFrames() const { return txFrames_; }
quint32 MBEngine::MBNumberOfRxFrames() const { return rxFrames_; }
quint16 MBEngine::MBMasterTimeOut() const { return masterTimeOut_; }
void MBEngine::setMBMasterTimeOut(quint16 v) { masterTimeOut_ = v; }
quint8 MBEngine::MBMasterMaxTryNumber() const { return maxTryNumber_; }
// Keeps the limit between 1 and 5: 0 becomes 1 and 9 becomes 5.
void MBEngine::setMBMasterMaxTryNumber(quint8 v) { maxTryNumber_ = std::clamp<quint8>(v, 1, 5); }
quint16 MBEngine::MBSlaveDelayTime() const { return slaveDelayTime_; }
void MBEngine::setMBSlaveDelayTime(quint16 v) { slaveDelayTime_ = v; }
TMBStatusNow MBEngine::MBStatusNow() const { return statusNow_; }
QString MBEngine::MBStatusNowString() const { return statusNowText(statusNow_); }
quint16 MBEngine::MBReminder() const { return reminder_; }
void MBEngine::setMBReminder(quint16 v) { reminder_ = v; }
bool MBEngine::MBBusy() const { return busy_; }
// The count comes from the receiver that belongs to the current mode. With either framing it
// covers the whole frame, header and CRC included, so it is larger than MBReceivedDataNumber for
// the same frame.
quint16 MBEngine::MBNumberOfReceivedBytes() const
{
    if (mbengine::nibbleFraming(mode_))
        return decoder_->count();
    if (mbengine::asciiFraming(mode_))
        return asciiDecoder_->count();
    return rawCount_;
}
bool MBEngine::MBRxBufferFull() const
{
    if (mbengine::nibbleFraming(mode_))
        return decoder_->full();
    if (mbengine::asciiFraming(mode_))
        return asciiDecoder_->full();
    return rawFull_;
}
quint16 MBEngine::MBCalculatedTimeOfSending() const { return calculatedTimeOfSending_; }
bool MBEngine::MBPortOpen() const { return portOpen_; }
quint8 MBEngine::MBStopByteInStringMode() const { return stopByte_; }
void MBEngine::setMBStopByteInStringMode(quint8 v) { stopByte_ = v; }
bool MBEngine::MBThereWasOpenEvent() const { return thereWasOpenEvent_; }
void MBEngine::setMBThereWasOpenEvent(bool v) { thereWasOpenEvent_ = v; }
quint16 MBEngine::MBASCIISlaveTimeOut() const { return asciiSlaveTimeOut_; }
void MBEngine::setMBASCIISlaveTimeOut(quint16 v) { asciiSlaveTimeOut_ = v; }

// --- data areas ------------------------------------------------------------------------------

void MBEngine::MBClearTXBuffer() { area_->clearTx(); }
void MBEngine::MBPutByte(quint8 value) { area_->putByte(value); }
void MBEngine::MBPutWord(quint16 value) { area_->putWord(value); }
void MBEngine::MBPutInteger(qint32 value) { area_->putInteger(value); }
void MBEngine::MBPutReal(float value) { area_->putReal(value); }
void MBEngine::MBPutString(const QByteArray &value)
{
    // The view is made with an explicit size, so zero bytes inside the array are sent too. The
    // terminator is added after them: "AB" takes three data bytes.
    area_->putString(std::string_view(value.constData(), std::size_t(value.size())));
}
// A get past the received data returns 0 and leaves the index in place, just as a real 0 would
// look. The host can tell them apart by comparing the index with MBReceivedDataNumber beforehand.
quint8 MBEngine::MBGetByte() { return area_->getByte(); }
quint16 MBEngine::MBGetWord() { return area_->getWord(); }
quint32 MBEngine::MBGetDWord() { return area_->getDWord(); }
qint32 MBEngine::MBGetInteger() { return area_->getInteger(); }
float MBEngine::MBGetReal() { return area_->getReal(); }

// A new call replaces a delay still running, so two calls in a row lead to one send, timed from
// the second. With a delay of 0 the send starts inside this call.
void MBEngine::MBSendAfterDelay(quint16 delayMs)
{
    delayTimer_->stop();
    if (delayMs == 0) {
        StartSend();
        return;
    }
    delayTimer_->start(delayMs);
}

// --- status bookkeeping ---------------------------------------------------------------------

void MBEngine::SetStatus(TMBStatus st, quint8 code)
{
    static const QString ok = QStringLiteral("OK");
    static const QString unknownCommand = QStringLiteral("Unknown Command");
    static const QString idError = QStringLiteral("ID Error");
    static const QString timeOut = QStringLiteral("Time Out");
    static const QString closedPort = QStringLiteral("Closed Port");
    status_ = st;
    // Only a slave error carries a code; for the other states it is cleared, so an old code cannot
    // linger beside a new status.
    statusCode_ = st == stSlaveError ? code : 0;
    switch (st) {
    case stOK:
        statusString_ = ok;
        break;
    case stSlaveError:
        // Codes 254 and 255 have texts of their own; any other is shown by number, so 7 gives
        // "Slave Error: #7".
        if (code == 254)
            statusString_ = unknownCommand;
        else if (code == 255)
            statusString_ = idError;
        else
            statusString_ = QStringLiteral("Slave Error: #") + QString::number(code);
        break;
    case stTimeOut:
        statusString_ = timeOut;
        break;
    case stClosedPort:
        statusString_ = closedPort;
        break;
    }
    // Emitted even when the status is the same as before, unlike the line state and busy signals,
    // so two good results in a row are both reported.
    emit statusChanged();
}

void MBEngine::SetStatusNow(TMBStatusNow v)
{
    if (v == statusNow_)
        return;
    // Stored before the signal, so a handler that reads the state sees the new value.
    statusNow_ = v;
    emit OnMBStatusNowChanged(v, statusNowText(v));
}

void MBEngine::SetBusy(bool v)
{
    if (v == busy_)
        return;
    busy_ = v;
    emit OnMBBusyChanged(v);
}

void MBEngine::SetTryNumber(quint8 v)
{
    tryNumber_ = v;
    // The highest try is kept until the indicators are reset: after tries 1, 2, 3 and then 1
    // again, the current number is 1 and the maximum 3.
    if (tryNumberMax_ < tryNumber_)
        tryNumberMax_ = tryNumber_;
    emit tryNumberChanged();
}

// Copies the mode and both addresses into the nibble decoder, which keeps its own copies. A setter
// that changes one of them has to call this, or the decoder goes on judging start bytes by the old
// values.
void MBEngine::SyncDecoder()
{
    using mbcore::StartCheck;
    decoder_->check = mode_ == modeSlave ? StartCheck::Slave
                      : mode_ == modeDiagnostic ? StartCheck::Diagnostic
                                                : StartCheck::Master;
    decoder_->masterAddress = masterAddress_;
    decoder_->slaveAddress = slaveOwnAddress_;
}

// Tells whether the host listens for single bytes. A callback, when one is set, decides alone;
// otherwise the answer is whether anything is connected to the signal.
bool MBEngine::ByteHandlerAssigned() const
{
    if (byteHandlerAssigned_)
        return byteHandlerAssigned_();
    static const QMetaMethod signal = QMetaMethod::fromSignal(&MBEngine::OnMBReceivedAByte);
    return isSignalConnected(signal);
}

bool MBEngine::StringHandlerAssigned() const
{
    if (stringHandlerAssigned_)
        return stringHandlerAssigned_();
    // The signal is looked up once and kept; the connection itself is checked on every call, so
    // handlers may come and go at run time.
    static const QMetaMethod signal = QMetaMethod::fromSignal(&MBEngine::OnMBReceivedAString);
    return isSignalConnected(signal);
}
