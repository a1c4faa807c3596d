// TMB: construction, published properties and data areas. The protocol is the engine's; the
// component forwards its properties and events and shows it on the panel.

#include "MB.h"
#include "TMBPrivate.h"

#include "MBBaud.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QMetaMethod>
#include <QSignalBlocker>
#include <QTimer>

namespace tmb {

QColor btnFace()
{
    return MBSpeedGraph::faceColor(); // the same face as the speed graph's background
}

} // namespace tmb

TMB::TMB(QWidget *parent)
    : QGroupBox(parent)
    , ui_(std::make_unique<Panel>())
    , engine_(std::make_unique<MBEngine>())
    , lampClock_(std::make_unique<QElapsedTimer>())
{
    // The component is the parent of each timer, so Qt deletes them with it.
    auto makeTimer = [this](int ms, bool single, Qt::TimerType type) {
        auto *t = new QTimer(this);
        t->setInterval(ms);
        t->setSingleShot(single);
        t->setTimerType(type);
        return t;
    };
    // Coarse will do here: Qt may shift such a timer by about 5 percent, some 50 ms in a second.
    speedTimer_ = makeTimer(1000, false, Qt::CoarseTimer);
    // Precise lamp timers: the RX lamp goes out 50 ms after an answer, when a host that queues its
    // next request with a 50 ms delay wakes up anyway; a coarse timer would be moved to its own
    // wake-up a few milliseconds away.
    txLampTimer_ = makeTimer(50, true, Qt::PreciseTimer);
    rxLampTimer_ = makeTimer(50, true, Qt::PreciseTimer);
    connect(speedTimer_, &QTimer::timeout, this, &TMB::SpeedTick);

    // The panel comes first, because the engine's signals are connected to slots that show things
    // on it. ApplyModeTexts is then called by hand for the mode the engine starts with; later
    // changes arrive through modeChanged.
    CreatePanel();
    ConnectEngine();
    ApplyModeTexts();
    speedTimer_->start();
}

TMB::~TMB()
{
    // The window is going away: release the port without raising events into a host that
    // may already be half destroyed.
    blockSignals(true);
    // Two blocks for two sets of connections: the component's own stops the events to the host,
    // this one stops the panel slots that ConnectEngine tied to the engine. Both must be in place
    // before the transport is closed.
    engine_->blockSignals(true);
    engine_->CloseTransport();
}

// Ties the engine to the component in three ways: signals passed straight on as the component's
// own events, callbacks through which the engine asks or orders something, and signals that update
// the panel. To be run once only: a second call would connect everything again and raise each
// event twice.
void TMB::ConnectEngine()
{
    MBEngine *e = engine_.get();
    // The events, as the host binds them to the component.
    connect(e, &MBEngine::OnMBMasterEndOfEvent, this, &TMB::OnMBMasterEndOfEvent);
    connect(e, &MBEngine::OnMBStatusNowChanged, this, &TMB::OnMBStatusNowChanged);
    connect(e, &MBEngine::OnMBBusyChanged, this, &TMB::OnMBBusyChanged);
    connect(e, &MBEngine::OnMBDiagnosticReceivedAFrame, this, &TMB::OnMBDiagnosticReceivedAFrame);
    connect(e, &MBEngine::OnMBSlaveReceivedCommand, this, &TMB::OnMBSlaveReceivedCommand);
    connect(e, &MBEngine::OnMBReceivedAByte, this, &TMB::OnMBReceivedAByte);
    connect(e, &MBEngine::OnMBReceivedAString, this, &TMB::OnMBReceivedAString);
    connect(e, &MBEngine::OnMBUserTimeOut, this, &TMB::OnMBUserTimeOut);
    connect(e, &MBEngine::OnMBASCIISlaveTimeOut, this, &TMB::OnMBASCIISlaveTimeOut);
    // The port is opened and closed from the panel, so OnMBPortOpenedOrClosed is the panel's own.
    // The byte mode keeps collecting while no handler takes its bytes: whether one does is a
    // question of this component's event, not of the engine's forwarding connection.
    e->byteHandlerAssigned_ = [this] {
        // The lookup of the signal is done once and serves every instance; the question itself is
        // asked anew at each call, so a host may connect or disconnect its handler at any time. It
        // has to be asked from inside the component, since isSignalConnected is protected in
        // QObject.
        static const QMetaMethod signal = QMetaMethod::fromSignal(&TMB::OnMBReceivedAByte);
        return isSignalConnected(signal);
    };
    // Asked apart from the byte event, as a host may handle just one of the two. The callbacks
    // hold a bare pointer to the component, which works because the component owns the engine.
    e->stringHandlerAssigned_ = [this] {
        static const QMetaMethod signal = QMetaMethod::fromSignal(&TMB::OnMBReceivedAString);
        return isSignalConnected(signal);
    };
    // A device that vanishes is closed as the panel closes it.
    e->vanishedClose_ = [this] { MBClose(); };

    // What the panel shows, at the moments the engine changes it.
    connect(e, &MBEngine::frameByteSent, this, &TMB::FlashTx);
    // As long as the engine stays in the component's thread, these slots run inside the engine's
    // emit, before it goes on with its work. Slow work in one of them would hold up the protocol.
    connect(e, &MBEngine::sendFailed, this, &TMB::TxLampOff);
    connect(e, &MBEngine::frameTaken, this, &TMB::FlashRx);
    connect(e, &MBEngine::frameCountersChanged, this, &TMB::UpdateFrameCounters);
    connect(e, &MBEngine::tryNumberChanged, this, &TMB::UpdateTryDisplay);
    connect(e, &MBEngine::statusChanged, this, &TMB::UpdateStatusLine);
    connect(e, &MBEngine::sentIdChanged, this, &TMB::ShowSentId);
    connect(e, &MBEngine::receivedIdChanged, this, &TMB::ShowReceivedId);
    connect(e, &MBEngine::txDataCountChanged, this, &TMB::ShowTxCount);
    connect(e, &MBEngine::rxDataCountChanged, this, &TMB::ShowRxCount);
    connect(e, &MBEngine::repeatDisplayChanged, this, &TMB::ShowRepeatDisplay);
    connect(e, &MBEngine::modeChanged, this, &TMB::ApplyModeTexts);
    connect(e, &MBEngine::indicatorsReset, this, &TMB::ShowIndicatorsReset);
    // Both limits restart from the present speed, not from 0: with a speed of 40, a minimum of 10
    // and a maximum of 90 both become 40. A minimum put to 0 could not be lowered by any later
    // speed and would tell nothing.
    connect(e, &MBEngine::speedStatisticsReset, this, [this] {
        speedMin_ = speed_;
        speedMax_ = speed_;
        UpdateSpeedText();
    });
    connect(e, &MBEngine::openStateChanged, this, &TMB::ShowOpenState);
}

// --- published properties -------------------------------------------------------------------

QString TMB::Port() const { return engine_->Port(); }
// The engine holds the value and no copy is kept here, as with the other plain forwarders below. A
// getter therefore gives what the engine holds now, which need not be what was last set.
void TMB::setPort(const QString &v) { engine_->setPort(v); }
quint32 TMB::WinQSizeIn() const { return engine_->WinQSizeIn(); }
void TMB::setWinQSizeIn(quint32 v) { engine_->setWinQSizeIn(v); }
quint32 TMB::WinQSizeOut() const { return engine_->WinQSizeOut(); }
void TMB::setWinQSizeOut(quint32 v) { engine_->setWinQSizeOut(v); }
TMBMode TMB::MBMode() const { return engine_->MBMode(); }
// The panel's texts are not touched here; they follow from the engine's modeChanged signal.
void TMB::setMBMode(TMBMode v) { engine_->setMBMode(v); }
quint8 TMB::MBSlaveOwnAddress() const { return engine_->MBSlaveOwnAddress(); }
void TMB::setMBSlaveOwnAddress(quint8 v) { engine_->setMBSlaveOwnAddress(v); }
TMBBaud TMB::MBBaud() const { return engine_->MBBaud(); }

void TMB::setMBBaud(TMBBaud v)
{
    // A value past the last rate is ignored as a whole: engine, list and label stay as they were.
    if (v > baud921600)
        return;
    engine_->setMBBaud(v);
    // The value doubles as the row number. The list may not exist yet or be shorter than the
    // enumeration: with 5 entries the value 5 selects nothing, as the rows end at 4, while the
    // engine still takes the rate.
    if (ui_->baudList && ui_->baudList->count() > int(v)) {
        // Without the blocker, whatever is connected to the list would take this for a choice made
        // by the user.
        const QSignalBlocker block(ui_->baudList);
        ui_->baudList->setCurrentIndex(int(v));
    }
    // Outside the condition, so the label is renewed even when the list has no row for the rate.
    UpdateBaudLabel();
}

quint8 TMB::MBSlaveID() const { return engine_->MBSlaveID(); }
void TMB::setMBSlaveID(quint8 v) { engine_->setMBSlaveID(v); }
QString TMB::MBSlaveName() const { return engine_->MBSlaveName(); }
void TMB::setMBSlaveName(const QString &v) { engine_->setMBSlaveName(v); }
QString TMB::MBLastUsedPort() const { return lastUsedPort_; }
void TMB::setMBLastUsedPort(const QString &v)
{
    lastUsedPort_ = v;
    // False says that the host named the port, not that it was opened. While the port is closed,
    // RememberPort then drops the held entry of any other port; if that entry was selected, the
    // selection moves to this port when it is listed, else to the first one. The engine's Port is
    // left alone.
    RememberPort(v, false);
}
bool TMB::MBMasterQueryMode() const { return engine_->MBMasterQueryMode(); }
void TMB::setMBMasterQueryMode(bool v) { engine_->setMBMasterQueryMode(v); }
quint8 TMB::MBMasterAddressToSlave() const { return engine_->MBMasterAddressToSlave(); }
void TMB::setMBMasterAddressToSlave(quint8 v) { engine_->setMBMasterAddressToSlave(v); }
quint8 TMB::MBMasterIDToSlave() const { return engine_->MBMasterIDToSlave(); }
void TMB::setMBMasterIDToSlave(quint8 v) { engine_->setMBMasterIDToSlave(v); }
quint8 TMB::MBMasterCommandToSlave() const { return engine_->MBMasterCommandToSlave(); }
void TMB::setMBMasterCommandToSlave(quint8 v) { engine_->setMBMasterCommandToSlave(v); }
quint8 TMB::MBSlaveErrorCode() const { return engine_->MBSlaveErrorCode(); }
void TMB::setMBSlaveErrorCode(quint8 v) { engine_->setMBSlaveErrorCode(v); }
quint16 TMB::MBMBTXDataBufferIndex() const { return engine_->MBMBTXDataBufferIndex(); }
void TMB::setMBMBTXDataBufferIndex(quint16 v) { engine_->setMBMBTXDataBufferIndex(v); }
quint16 TMB::MBMBRXDataBufferIndex() const { return engine_->MBMBRXDataBufferIndex(); }
void TMB::setMBMBRXDataBufferIndex(quint16 v) { engine_->setMBMBRXDataBufferIndex(v); }
quint16 TMB::MBReceivedDataNumber() const { return engine_->MBReceivedDataNumber(); }
quint16 TMB::MBDataNumberToSend() const { return engine_->MBDataNumberToSend(); }
void TMB::setMBDataNumberToSend(quint16 v) { engine_->setMBDataNumberToSend(v); }
TMBStatus TMB::MBStatus() const { return engine_->MBStatus(); }
QString TMB::MBStatusString() const { return engine_->MBStatusString(); }
quint8 TMB::MBMasterTryNumber() const { return engine_->MBMasterTryNumber(); }
// Not to be confused with MBMasterMaxTryNumber below: the two names differ only in word order, but
// each reads its own engine property, and this one has no setter.
quint8 TMB::MBMasterTryNumberMax() const { return engine_->MBMasterTryNumberMax(); }
quint32 TMB::MBNumberOfTxFrames() const { return engine_->MBNumberOfTxFrames(); }
quint32 TMB::MBNumberOfRxFrames() const { return engine_->MBNumberOfRxFrames(); }
quint16 TMB::MBMasterTimeOut() const { return engine_->MBMasterTimeOut(); }
void TMB::setMBMasterTimeOut(quint16 v) { engine_->setMBMasterTimeOut(v); }
quint8 TMB::MBMasterMaxTryNumber() const { return engine_->MBMasterMaxTryNumber(); }
void TMB::setMBMasterMaxTryNumber(quint8 v) { engine_->setMBMasterMaxTryNumber(v); }
quint16 TMB::MBSlaveDelayTime() const { return engine_->MBSlaveDelayTime(); }
void TMB::setMBSlaveDelayTime(quint16 v) { engine_->setMBSlaveDelayTime(v); }
TMBStatusNow TMB::MBStatusNow() const { return engine_->MBStatusNow(); }
QString TMB::MBStatusNowString() const { return engine_->MBStatusNowString(); }
quint16 TMB::MBReminder() const { return engine_->MBReminder(); }
void TMB::setMBReminder(quint16 v) { engine_->setMBReminder(v); }
bool TMB::MBBusy() const { return engine_->MBBusy(); }
quint16 TMB::MBNumberOfReceivedBytes() const { return engine_->MBNumberOfReceivedBytes(); }
bool TMB::MBRxBufferFull() const { return engine_->MBRxBufferFull(); }
quint16 TMB::MBCalculatedTimeOfSending() const { return engine_->MBCalculatedTimeOfSending(); }
bool TMB::MBPortOpen() const { return engine_->MBPortOpen(); }
bool TMB::MBRefreshListOnStartup() const { return refreshListOnStartup_; }
// Kept by the component, as the engine has no part in the list. Setting it only stores the wish
// and starts no refresh.
void TMB::setMBRefreshListOnStartup(bool v) { refreshListOnStartup_ = v; }
quint8 TMB::MBStopByteInStringMode() const { return engine_->MBStopByteInStringMode(); }
void TMB::setMBStopByteInStringMode(quint8 v) { engine_->setMBStopByteInStringMode(v); }
bool TMB::MBThereWasOpenEvent() const { return engine_->MBThereWasOpenEvent(); }
void TMB::setMBThereWasOpenEvent(bool v) { engine_->setMBThereWasOpenEvent(v); }
quint32 TMB::MBSpeed() const { return speed_; }
// Can go down as well as up, since the engine's speedStatisticsReset puts it back to the present
// speed.
quint32 TMB::MBSpeedMax() const { return speedMax_; }
bool TMB::MBBaudEditVisible() const { return baudEditVisible_; }
void TMB::setMBBaudEditVisible(bool v)
{
    baudEditVisible_ = v;
    // Takes no argument, so the flag has to be stored before the call.
    UpdatePanelVisibility();
}
quint16 TMB::MBASCIISlaveTimeOut() const { return engine_->MBASCIISlaveTimeOut(); }
void TMB::setMBASCIISlaveTimeOut(quint16 v) { engine_->setMBASCIISlaveTimeOut(v); }

// --- data areas ------------------------------------------------------------------------------

void TMB::MBClearTXBuffer() { engine_->MBClearTXBuffer(); }
void TMB::MBPutByte(quint8 value) { engine_->MBPutByte(value); }
void TMB::MBPutWord(quint16 value) { engine_->MBPutWord(value); }
void TMB::MBPutInteger(qint32 value) { engine_->MBPutInteger(value); }
void TMB::MBPutReal(float value) { engine_->MBPutReal(value); }
// Takes bytes, not a QString: no text conversion happens here, so the host settles the encoding.
void TMB::MBPutString(const QByteArray &value) { engine_->MBPutString(value); }
// Unlike the property getters, the buffer reads are not const: a read may change the engine's
// state, so don't add one just to look at a value.
quint8 TMB::MBGetByte() { return engine_->MBGetByte(); }
quint16 TMB::MBGetWord() { return engine_->MBGetWord(); }
quint32 TMB::MBGetDWord() { return engine_->MBGetDWord(); }
qint32 TMB::MBGetInteger() { return engine_->MBGetInteger(); }
float TMB::MBGetReal() { return engine_->MBGetReal(); }
// The delay is 16 bits wide, 65535 ms at most. A larger number is cut silently on the way in:
// 70000 would arrive as 4464.
void TMB::MBSendAfterDelay(quint16 delayMs) { engine_->MBSendAfterDelay(delayMs); }
