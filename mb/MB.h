#pragma once

// TMB: the communication component. A group box that owns one serial port, codes and checks
// frames, runs master transactions with time-out and retries, answers as a slave, and shows its
// own operator panel (port list, Open/Close, traffic counters, speed graph). The protocol work
// is its engine's (MBEngine, engine/MBEngine.h, which programs without a screen use alone); the
// component shows it and opens and closes the port from its panel.
//
// Everything runs on the GUI thread. Events are Qt signals; an unconnected signal is an
// unassigned event. Handlers are called synchronously and may call the public operations,
// MBSendAfterDelay included, from inside an event.

#include "MBTypes.h"

#include <QGroupBox>
#include <QString>

#include <cstdint>
#include <memory>

class QTimer;
class QElapsedTimer;
class QColor;
class MBEngine;
class MBLamp;
class MBPortWatcher;
struct MBPortArrival;
struct MBPortListState;
struct MBSystemPort;
class QListWidgetItem;

// Panel controls carry stable object names, so that tests and tools reach them with findChild:
//   QLabel      TxLamp, SentId, TxCount, TxCounter, RxLamp, ReceivedId, RxCount, RxCounter,
//               SpeedField, TryDisplay, StatusLine, BaudLabel, HistoryLine,
//               PortName, RepeatText, SpeedGraph (inside OpenStatePanel; the graph as a pixmap)
//   QListWidget PortList (each entry's port name in its Qt::UserRole data; the text of the entry
//               of a port that is away adds a mark, " (absent)" or " (in use)", to the name)
//               QFrame OpenStatePanel, StatusLamp (fill = palette Window)
//   QToolButton OpenButton (checkable)   QPushButton RefreshButton, ClearButton
//   QComboBox   BaudList
// Lamp and status-line colours are the Window colour of the control's palette.
// The first speed tick (the deferred panel setup, normally one second after construction) can
// be run at once with QMetaObject::invokeMethod(tmb, "SpeedTick").
class TMB : public QGroupBox
{
    Q_OBJECT

    Q_PROPERTY(QString Port READ Port WRITE setPort)
    Q_PROPERTY(quint32 WinQSizeIn READ WinQSizeIn WRITE setWinQSizeIn)
    Q_PROPERTY(quint32 WinQSizeOut READ WinQSizeOut WRITE setWinQSizeOut)
    Q_PROPERTY(TMBMode MBMode READ MBMode WRITE setMBMode)
    Q_PROPERTY(quint8 MBSlaveOwnAddress READ MBSlaveOwnAddress WRITE setMBSlaveOwnAddress)
    Q_PROPERTY(TMBBaud MBBaud READ MBBaud WRITE setMBBaud)
    Q_PROPERTY(quint8 MBSlaveID READ MBSlaveID WRITE setMBSlaveID)
    Q_PROPERTY(QString MBSlaveName READ MBSlaveName WRITE setMBSlaveName)
    Q_PROPERTY(QString MBLastUsedPort READ MBLastUsedPort WRITE setMBLastUsedPort)
    Q_PROPERTY(bool MBMasterQueryMode READ MBMasterQueryMode WRITE setMBMasterQueryMode)
    Q_PROPERTY(quint8 MBMasterAddressToSlave READ MBMasterAddressToSlave WRITE setMBMasterAddressToSlave)
    Q_PROPERTY(quint8 MBMasterIDToSlave READ MBMasterIDToSlave WRITE setMBMasterIDToSlave)
    Q_PROPERTY(quint8 MBMasterCommandToSlave READ MBMasterCommandToSlave WRITE setMBMasterCommandToSlave)
    Q_PROPERTY(quint8 MBSlaveErrorCode READ MBSlaveErrorCode WRITE setMBSlaveErrorCode)
    Q_PROPERTY(quint16 MBMBTXDataBufferIndex READ MBMBTXDataBufferIndex WRITE setMBMBTXDataBufferIndex)
    Q_PROPERTY(quint16 MBMBRXDataBufferIndex READ MBMBRXDataBufferIndex WRITE setMBMBRXDataBufferIndex)
    Q_PROPERTY(quint16 MBReceivedDataNumber READ MBReceivedDataNumber)
    Q_PROPERTY(quint16 MBDataNumberToSend READ MBDataNumberToSend WRITE setMBDataNumberToSend)
    Q_PROPERTY(TMBStatus MBStatus READ MBStatus)
    Q_PROPERTY(QString MBStatusString READ MBStatusString)
    Q_PROPERTY(quint8 MBMasterTryNumber READ MBMasterTryNumber)
    Q_PROPERTY(quint8 MBMasterTryNumberMax READ MBMasterTryNumberMax)
    Q_PROPERTY(quint32 MBNumberOfTxFrames READ MBNumberOfTxFrames)
    Q_PROPERTY(quint32 MBNumberOfRxFrames READ MBNumberOfRxFrames)
    Q_PROPERTY(quint16 MBMasterTimeOut READ MBMasterTimeOut WRITE setMBMasterTimeOut)
    Q_PROPERTY(quint8 MBMasterMaxTryNumber READ MBMasterMaxTryNumber WRITE setMBMasterMaxTryNumber)
    Q_PROPERTY(quint16 MBSlaveDelayTime READ MBSlaveDelayTime WRITE setMBSlaveDelayTime)
    Q_PROPERTY(TMBStatusNow MBStatusNow READ MBStatusNow)
    Q_PROPERTY(QString MBStatusNowString READ MBStatusNowString)
    Q_PROPERTY(quint16 MBReminder READ MBReminder WRITE setMBReminder)
    Q_PROPERTY(bool MBBusy READ MBBusy)
    Q_PROPERTY(quint16 MBNumberOfReceivedBytes READ MBNumberOfReceivedBytes)
    Q_PROPERTY(bool MBRxBufferFull READ MBRxBufferFull)
    Q_PROPERTY(quint16 MBCalculatedTimeOfSending READ MBCalculatedTimeOfSending)
    Q_PROPERTY(bool MBPortOpen READ MBPortOpen)
    Q_PROPERTY(bool MBRefreshListOnStartup READ MBRefreshListOnStartup WRITE setMBRefreshListOnStartup)
    Q_PROPERTY(quint8 MBStopByteInStringMode READ MBStopByteInStringMode WRITE setMBStopByteInStringMode)
    Q_PROPERTY(bool MBThereWasOpenEvent READ MBThereWasOpenEvent WRITE setMBThereWasOpenEvent)
    Q_PROPERTY(quint32 MBSpeed READ MBSpeed)
    Q_PROPERTY(quint32 MBSpeedMax READ MBSpeedMax)
    Q_PROPERTY(bool MBBaudEditVisible READ MBBaudEditVisible WRITE setMBBaudEditVisible)
    Q_PROPERTY(quint16 MBASCIISlaveTimeOut READ MBASCIISlaveTimeOut WRITE setMBASCIISlaveTimeOut)

public:
    explicit TMB(QWidget *parent = nullptr);
    ~TMB() override;

    // --- published properties -------------------------------------------------------------
    QString Port() const;
    void setPort(const QString &v);
    quint32 WinQSizeIn() const;
    void setWinQSizeIn(quint32 v);
    quint32 WinQSizeOut() const;
    void setWinQSizeOut(quint32 v);
    TMBMode MBMode() const;
    void setMBMode(TMBMode v);
    quint8 MBSlaveOwnAddress() const;
    void setMBSlaveOwnAddress(quint8 v);
    TMBBaud MBBaud() const;
    void setMBBaud(TMBBaud v);
    quint8 MBSlaveID() const;
    void setMBSlaveID(quint8 v);
    QString MBSlaveName() const;
    void setMBSlaveName(const QString &v);
    QString MBLastUsedPort() const;
    void setMBLastUsedPort(const QString &v);
    bool MBMasterQueryMode() const;
    void setMBMasterQueryMode(bool v);
    quint8 MBMasterAddressToSlave() const;
    void setMBMasterAddressToSlave(quint8 v);
    quint8 MBMasterIDToSlave() const;
    void setMBMasterIDToSlave(quint8 v);
    quint8 MBMasterCommandToSlave() const;
    void setMBMasterCommandToSlave(quint8 v);
    quint8 MBSlaveErrorCode() const;
    void setMBSlaveErrorCode(quint8 v);
    quint16 MBMBTXDataBufferIndex() const;
    void setMBMBTXDataBufferIndex(quint16 v);
    quint16 MBMBRXDataBufferIndex() const;
    void setMBMBRXDataBufferIndex(quint16 v);
    quint16 MBReceivedDataNumber() const;
    quint16 MBDataNumberToSend() const;
    void setMBDataNumberToSend(quint16 v);
    TMBStatus MBStatus() const;
    QString MBStatusString() const;
    quint8 MBMasterTryNumber() const;
    quint8 MBMasterTryNumberMax() const;
    quint32 MBNumberOfTxFrames() const;
    quint32 MBNumberOfRxFrames() const;
    quint16 MBMasterTimeOut() const;
    void setMBMasterTimeOut(quint16 v);
    quint8 MBMasterMaxTryNumber() const;
    void setMBMasterMaxTryNumber(quint8 v);
    quint16 MBSlaveDelayTime() const;
    void setMBSlaveDelayTime(quint16 v);
    TMBStatusNow MBStatusNow() const;
    QString MBStatusNowString() const;
    quint16 MBReminder() const;
    void setMBReminder(quint16 v);
    bool MBBusy() const;
    quint16 MBNumberOfReceivedBytes() const;
    bool MBRxBufferFull() const;
    quint16 MBCalculatedTimeOfSending() const;
    bool MBPortOpen() const;
    bool MBRefreshListOnStartup() const;
    void setMBRefreshListOnStartup(bool v);
    quint8 MBStopByteInStringMode() const;
    void setMBStopByteInStringMode(quint8 v);
    bool MBThereWasOpenEvent() const;
    void setMBThereWasOpenEvent(bool v);
    quint32 MBSpeed() const;
    quint32 MBSpeedMax() const;
    bool MBBaudEditVisible() const;
    void setMBBaudEditVisible(bool v);
    quint16 MBASCIISlaveTimeOut() const;
    void setMBASCIISlaveTimeOut(quint16 v);

    // --- data areas and operations ------------------------------------------------------
    void MBClearTXBuffer();
    void MBPutByte(quint8 value);
    void MBPutWord(quint16 value);
    void MBPutInteger(qint32 value);
    void MBPutReal(float value);
    void MBPutString(const QByteArray &value); // 8-bit characters, then a 0 byte
    quint8 MBGetByte();
    quint16 MBGetWord();
    quint32 MBGetDWord();
    qint32 MBGetInteger();
    float MBGetReal();
    void MBSendAfterDelay(quint16 delayMs);
    void MBClose();

    // Language of the few words the panel adds to what the component always showed (the mark
    // of a port that is away): "english" (the default) or "magyar", as the host's
    // SelectedLanguage. The component's own texts ("Open", "Ref", ...) stay as they are.
    void MBSetPanelLanguage(const QString &language);

signals:
    void OnMBMasterEndOfEvent(TMBStatus MBStatus, const QString &MBStatusString);
    void OnMBPortOpenedOrClosed(bool MBbPortOpen);
    void OnMBStatusNowChanged(TMBStatusNow MBStatusNow, const QString &MBStatusNowString);
    void OnMBBusyChanged(bool MBbBusy);
    void OnMBDiagnosticReceivedAFrame(quint16 ReceivedDataNumber);
    void OnMBSlaveReceivedCommand(quint8 Command, bool QueryMode, quint16 ReceivedDataNumber);
    void OnMBReceivedAByte(quint16 ReceivedBytesNumber);
    void OnMBReceivedAString(const QString &ReceivedString);
    void OnMBUserTimeOut();
    void OnMBASCIISlaveTimeOut();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // --- panel (TMBPanel.cpp) ---------------------------------------------------------------
    void CreatePanel();
    void ConnectEngine();
    void RefreshPortList();
    void SelectPort(int row);
    void OpenCloseClick();
    void ShowPortOpening();
    void ShowPortClosed();
    Q_INVOKABLE void SpeedTick(); // invokable by name so that a test can run the first tick at once
    void StartupSetup();
    void BaudListSelect(int index);
    void UpdateBaudLabel();
    void UpdatePanelVisibility();
    void ClearAllCounters();
    void UpdateSpeedText();
    void DrawSpeedGraph();
    void FlashTx();
    void FlashRx();
    void TxLampOff();
    void LampTimeout(QTimer *timer, MBLamp *lamp, qint64 litUntil);
    void SettleLamp(QTimer *timer, MBLamp *lamp, qint64 litUntil, qint64 now);
    void ShowIndicatorsReset();
    void ShowOpenState(bool open);
    void ApplyModeTexts();
    void UpdateTryDisplay();
    void UpdateTryVisibility();
    void UpdateFrameCounters();
    void UpdateStatusLine();
    void ShowSentId(quint8 id);
    void ShowReceivedId(int id);
    void ShowTxCount(quint16 n);
    void ShowRxCount(quint16 n);
    void ShowRepeatDisplay(const QString &text, const QString &history);
    void SetStatusLamp(const QColor &c);

    // --- following plugged devices (TMBHotPlug.cpp) ---------------------------------------
    void InstallPortEntryLook();
    MBPortListState PortListState() const;
    void ShowPortState(const MBPortListState &state);   // the remembered ports only
    void ShowPortEntries(const MBPortListState &state); // and the list's entries and selection
    QString EntryPort(const QListWidgetItem *item) const; // the port an entry stands for
    void PortListRefreshed(const QList<MBSystemPort> &system); // what the refresh found
    void StartPortWatch();
    void StopPortWatch();
    // chosen: opened or picked by the user (held while away), not handed in by the host (held
    // once the list has selected it).
    void RememberPort(const QString &name, bool chosen);
    void RememberOpenedPort(); // Port has just been opened
    void PortsPlugged(const QList<MBPortArrival> &arrived, const QStringList &removed);

    // --- state ----------------------------------------------------------------------------
    struct Panel;
    std::unique_ptr<Panel> ui_;
    std::unique_ptr<MBEngine> engine_; // the protocol, the port and their timers
    QTimer *speedTimer_ = nullptr;
    QTimer *txLampTimer_ = nullptr;
    QTimer *rxLampTimer_ = nullptr;
    // Lamps: the time each one goes dark again, on lampClock_; a flash only moves this time, so
    // a frame's many flashes do not re-arm the lamp timer byte by byte.
    std::unique_ptr<QElapsedTimer> lampClock_;
    qint64 txLitUntil_ = 0;
    qint64 rxLitUntil_ = 0;

    QString lastUsedPort_;
    // The port to come back to when it reappears: the last one opened, picked or handed in.
    QString followPort_;
    QString followIdentity_;
    bool holdFollow_ = false; // it has been selected in this run: while away it keeps a (held) entry
    QString heldPort_;        // the port of that entry while it is shown; empty when none
    bool hungarianMarks_ = false;
    MBPortWatcher *portWatcher_ = nullptr; // created by the first refresh of the list
    bool portListLive_ = false;            // the list has been filled by a refresh
    quint32 speed_ = 0;
    quint32 speedMax_ = 0;
    quint32 speedMin_ = 0;
    bool refreshListOnStartup_ = true;
    bool baudEditVisible_ = true;
    bool firstTick_ = true;
    bool refreshing_ = false;
    bool inOpenClose_ = false;
    bool openTarget_ = false; // Open button state the running open/close sequence works towards
    bool shownStatusValid_ = false;
    TMBStatus shownStatus_ = stOK;
    quint8 shownStatusCode_ = 0;
    const char *frameUnit_ = " F";
    const char *speedUnit_ = " frames / sec";
};
