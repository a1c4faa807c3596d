// TMB: construction, published properties, data areas and the mode setter.

#include "MB.h"
#include "TMBPrivate.h"

#include "AsciiFrame.h"
#include "DataArea.h"
#include "NibbleFrame.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QComboBox>
#include <QSignalBlocker>
#include <QPalette>
#include <QSerialPort>
#include <QTimer>

#include <algorithm>

namespace tmb {

const quint32 kBaudRates[21] = {75,    110,   134,   150,   300,    600,    1200,   1800,   2400,   4800,  7200,
                                9600,  14400, 19200, 38400, 57600, 115200, 128000, 230400, 460800, 921600};

QColor btnFace()
{
    return MBSpeedGraph::faceColor(); // the same face as the speed graph's background
}

} // namespace tmb

namespace {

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

TMB::TMB(QWidget *parent)
    : QGroupBox(parent)
    , ui_(std::make_unique<Panel>())
    , area_(std::make_unique<mbcore::DataArea>())
    , decoder_(std::make_unique<mbcore::NibbleDecoder>())
    , asciiDecoder_(std::make_unique<mbcore::AsciiDecoder>())
    , readBuffer_(std::make_unique<std::array<char, 16384>>())
    , rawBuffer_(std::make_unique<std::array<uint8_t, 8192>>())
    , lampClock_(std::make_unique<QElapsedTimer>())
{
    qRegisterMetaType<TMBMode>("TMBMode");
    qRegisterMetaType<TMBStatus>("TMBStatus");
    qRegisterMetaType<TMBStatusNow>("TMBStatusNow");
    qRegisterMetaType<TMBBaud>("TMBBaud");

    area_->setTxHeaderLength(4); // modeASCIIMaster until the host picks a mode

    auto makeTimer = [this](int ms, bool single, Qt::TimerType type) {
        auto *t = new QTimer(this);
        t->setInterval(ms);
        t->setSingleShot(single);
        t->setTimerType(type);
        return t;
    };
    speedTimer_ = makeTimer(1000, false, Qt::CoarseTimer);
    // Precise lamp timers: the RX lamp goes out 50 ms after an answer, when a host that queues its
    // next request with a 50 ms delay wakes up anyway; a coarse timer would be moved to its own
    // wake-up a few milliseconds away.
    txLampTimer_ = makeTimer(50, true, Qt::PreciseTimer);
    rxLampTimer_ = makeTimer(50, true, Qt::PreciseTimer);
    answerTimer_ = makeTimer(1000, true, Qt::PreciseTimer);
    delayTimer_ = makeTimer(0, true, Qt::PreciseTimer);
    userTimeOutTimer_ = makeTimer(1000, true, Qt::CoarseTimer);
    readPauseTimer_ = makeTimer(0, true, Qt::PreciseTimer);

    connect(speedTimer_, &QTimer::timeout, this, &TMB::SpeedTick);
    connect(answerTimer_, &QTimer::timeout, this, &TMB::AnswerTimerExpired);
    connect(delayTimer_, &QTimer::timeout, this, &TMB::DelayTimerExpired);
    connect(readPauseTimer_, &QTimer::timeout, this, &TMB::ResumeReading);
    connect(userTimeOutTimer_, &QTimer::timeout, this, [this] {
        userTimeOutTimer_->stop();
        emit OnMBUserTimeOut();
    });

    serial_ = new QSerialPort(this);
    connect(serial_, &QSerialPort::readyRead, this, &TMB::PortReadyRead);
    connect(serial_, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError e) { PortErrorOccurred(int(e)); });

    CreatePanel();
    ApplyModeTexts();
    speedTimer_->start();
}

TMB::~TMB()
{
    // The window is going away: release the port without raising events into a host that
    // may already be half destroyed.
    blockSignals(true);
    CloseTransport();
}

// --- published properties -------------------------------------------------------------------

QString TMB::Port() const { return port_; }
void TMB::setPort(const QString &v) { port_ = v; }
quint32 TMB::WinQSizeIn() const { return winQSizeIn_; }
void TMB::setWinQSizeIn(quint32 v) { winQSizeIn_ = v; }
quint32 TMB::WinQSizeOut() const { return winQSizeOut_; }
void TMB::setWinQSizeOut(quint32 v) { winQSizeOut_ = v; }
TMBMode TMB::MBMode() const { return mode_; }

void TMB::setMBMode(TMBMode v)
{
    if (v > modeString)
        return;
    const bool ascii = v == modeASCIIMaster || v == modeASCIISlave;
    area_->setTxHeaderLength(ascii ? 4 : 3);
    const TMBMode old = mode_;
    mode_ = v;
    if (v != modeASCIIMaster && masterAddress_ > 15)
        masterAddress_ = 15;
    ApplyModeTexts();
    if (v == modeMaster || v == modeASCIIMaster)
        SetBusy(!portOpen_);
    else
        SetBusy(true);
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

void TMB::ResetModeCounters()
{
    tryNumberMax_ = 0;
    rxFrames_ = 0;
    txFrames_ = 0;
    UpdateFrameCounters();
    SetStatus(stOK);
    SetStatusNow(mode_ == modeSlave ? stnWaitingForCommand : stnReady);
    ResetIndicators();
    speedMin_ = speed_;
    speedMax_ = speed_;
    UpdateSpeedText();
}

quint8 TMB::MBSlaveOwnAddress() const { return slaveOwnAddress_; }
void TMB::setMBSlaveOwnAddress(quint8 v)
{
    slaveOwnAddress_ = v == 0 ? 1 : v;
    SyncDecoder();
}

TMBBaud TMB::MBBaud() const
{
    for (int i = 0; i < 21; ++i)
        if (tmb::kBaudRates[i] == baudRate_)
            return TMBBaud(i);
    return baud115200;
}

void TMB::setMBBaud(TMBBaud v)
{
    if (v > baud921600)
        return;
    baudRate_ = tmb::kBaudRates[v];
    if (ui_->baudList && ui_->baudList->count() > int(v)) {
        const QSignalBlocker block(ui_->baudList);
        ui_->baudList->setCurrentIndex(int(v));
    }
    UpdateBaudLabel();
}

quint8 TMB::MBSlaveID() const { return slaveId_; }
void TMB::setMBSlaveID(quint8 v) { slaveId_ = v; }
QString TMB::MBSlaveName() const { return slaveName_; }
void TMB::setMBSlaveName(const QString &v) { slaveName_ = v; }
QString TMB::MBLastUsedPort() const { return lastUsedPort_; }
void TMB::setMBLastUsedPort(const QString &v)
{
    lastUsedPort_ = v;
    RememberPort(v, false);
}
bool TMB::MBMasterQueryMode() const { return masterQueryMode_; }
void TMB::setMBMasterQueryMode(bool v) { masterQueryMode_ = v; }
quint8 TMB::MBMasterAddressToSlave() const { return masterAddress_; }
void TMB::setMBMasterAddressToSlave(quint8 v)
{
    masterAddress_ = (mode_ != modeASCIIMaster && v > 15) ? 15 : v;
    SyncDecoder();
}
quint8 TMB::MBMasterIDToSlave() const { return masterId_; }
void TMB::setMBMasterIDToSlave(quint8 v) { masterId_ = v; }
quint8 TMB::MBMasterCommandToSlave() const { return masterCommand_; }
void TMB::setMBMasterCommandToSlave(quint8 v) { masterCommand_ = v; }
quint8 TMB::MBSlaveErrorCode() const { return slaveErrorCode_; }
void TMB::setMBSlaveErrorCode(quint8 v) { slaveErrorCode_ = v; }
quint16 TMB::MBMBTXDataBufferIndex() const { return area_->txIndex(); }
void TMB::setMBMBTXDataBufferIndex(quint16 v) { area_->setTxIndex(v); }
quint16 TMB::MBMBRXDataBufferIndex() const { return area_->rxIndex(); }
void TMB::setMBMBRXDataBufferIndex(quint16 v) { area_->setRxIndex(v); }
quint16 TMB::MBReceivedDataNumber() const { return area_->receivedDataNumber(); }
quint16 TMB::MBDataNumberToSend() const { return area_->dataNumberToSend(); }
void TMB::setMBDataNumberToSend(quint16 v) { area_->setDataNumberToSend(v); }
TMBStatus TMB::MBStatus() const { return status_; }
QString TMB::MBStatusString() const { return statusString_; }
quint8 TMB::MBMasterTryNumber() const { return tryNumber_; }
quint8 TMB::MBMasterTryNumberMax() const { return tryNumberMax_; }
quint32 TMB::MBNumberOfTxFrames() const { return txFrames_; }
quint32 TMB::MBNumberOfRxFrames() const { return rxFrames_; }
quint16 TMB::MBMasterTimeOut() const { return masterTimeOut_; }
void TMB::setMBMasterTimeOut(quint16 v) { masterTimeOut_ = v; }
quint8 TMB::MBMasterMaxTryNumber() const { return maxTryNumber_; }
void TMB::setMBMasterMaxTryNumber(quint8 v) { maxTryNumber_ = std::clamp<quint8>(v, 1, 5); }
quint16 TMB::MBSlaveDelayTime() const { return slaveDelayTime_; }
void TMB::setMBSlaveDelayTime(quint16 v) { slaveDelayTime_ = v; }
TMBStatusNow TMB::MBStatusNow() const { return statusNow_; }
QString TMB::MBStatusNowString() const { return statusNowText(statusNow_); }
quint16 TMB::MBReminder() const { return reminder_; }
void TMB::setMBReminder(quint16 v) { reminder_ = v; }
bool TMB::MBBusy() const { return busy_; }
quint16 TMB::MBNumberOfReceivedBytes() const
{
    if (tmb::nibbleFraming(mode_))
        return decoder_->count();
    if (tmb::asciiFraming(mode_))
        return asciiDecoder_->count();
    return rawCount_;
}
bool TMB::MBRxBufferFull() const
{
    if (tmb::nibbleFraming(mode_))
        return decoder_->full();
    if (tmb::asciiFraming(mode_))
        return asciiDecoder_->full();
    return rawFull_;
}
quint16 TMB::MBCalculatedTimeOfSending() const { return calculatedTimeOfSending_; }
bool TMB::MBPortOpen() const { return portOpen_; }
bool TMB::MBRefreshListOnStartup() const { return refreshListOnStartup_; }
void TMB::setMBRefreshListOnStartup(bool v) { refreshListOnStartup_ = v; }
quint8 TMB::MBStopByteInStringMode() const { return stopByte_; }
void TMB::setMBStopByteInStringMode(quint8 v) { stopByte_ = v; }
bool TMB::MBThereWasOpenEvent() const { return thereWasOpenEvent_; }
void TMB::setMBThereWasOpenEvent(bool v) { thereWasOpenEvent_ = v; }
quint32 TMB::MBSpeed() const { return speed_; }
quint32 TMB::MBSpeedMax() const { return speedMax_; }
bool TMB::MBBaudEditVisible() const { return baudEditVisible_; }
void TMB::setMBBaudEditVisible(bool v)
{
    baudEditVisible_ = v;
    UpdatePanelVisibility();
}
quint16 TMB::MBASCIISlaveTimeOut() const { return asciiSlaveTimeOut_; }
void TMB::setMBASCIISlaveTimeOut(quint16 v) { asciiSlaveTimeOut_ = v; }

// --- data areas ------------------------------------------------------------------------------

void TMB::MBClearTXBuffer() { area_->clearTx(); }
void TMB::MBPutByte(quint8 value) { area_->putByte(value); }
void TMB::MBPutWord(quint16 value) { area_->putWord(value); }
void TMB::MBPutInteger(qint32 value) { area_->putInteger(value); }
void TMB::MBPutReal(float value) { area_->putReal(value); }
void TMB::MBPutString(const QByteArray &value)
{
    area_->putString(std::string_view(value.constData(), std::size_t(value.size())));
}
quint8 TMB::MBGetByte() { return area_->getByte(); }
quint16 TMB::MBGetWord() { return area_->getWord(); }
quint32 TMB::MBGetDWord() { return area_->getDWord(); }
qint32 TMB::MBGetInteger() { return area_->getInteger(); }
float TMB::MBGetReal() { return area_->getReal(); }

void TMB::MBSendAfterDelay(quint16 delayMs)
{
    delayTimer_->stop();
    if (delayMs == 0) {
        StartSend();
        return;
    }
    delayTimer_->start(delayMs);
}

// --- status bookkeeping ---------------------------------------------------------------------

void TMB::SetStatus(TMBStatus st, quint8 code)
{
    static const QString ok = QStringLiteral("OK");
    static const QString unknownCommand = QStringLiteral("Unknown Command");
    static const QString idError = QStringLiteral("ID Error");
    static const QString timeOut = QStringLiteral("Time Out");
    static const QString closedPort = QStringLiteral("Closed Port");
    status_ = st;
    statusCode_ = st == stSlaveError ? code : 0;
    switch (st) {
    case stOK:
        statusString_ = ok;
        break;
    case stSlaveError:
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
    UpdateStatusLine();
}

void TMB::SetStatusNow(TMBStatusNow v)
{
    if (v == statusNow_)
        return;
    statusNow_ = v;
    emit OnMBStatusNowChanged(v, statusNowText(v));
}

void TMB::SetBusy(bool v)
{
    if (v == busy_)
        return;
    busy_ = v;
    emit OnMBBusyChanged(v);
}

void TMB::SetTryNumber(quint8 v)
{
    tryNumber_ = v;
    UpdateTryDisplay();
}

void TMB::SyncDecoder()
{
    using mbcore::StartCheck;
    decoder_->check = mode_ == modeSlave ? StartCheck::Slave
                      : mode_ == modeDiagnostic ? StartCheck::Diagnostic
                                                : StartCheck::Master;
    decoder_->masterAddress = masterAddress_;
    decoder_->slaveAddress = slaveOwnAddress_;
}
