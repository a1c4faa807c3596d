#pragma once

// TMB: the communication component. A group box that owns one serial port, codes and checks
// frames, runs master transactions with time-out and retries, answers as a slave, and shows its
// own operator panel (port list, Open/Close, traffic counters, speed graph).
//
// Everything runs on the GUI thread. Events are Qt signals; an unconnected signal is an
// unassigned event. Handlers are called synchronously and may call the public operations,
// MBSendAfterDelay included, from inside an event.

#include <QGroupBox>
#include <QMetaType>
#include <QString>

#include <array>

#include <cstdint>
#include <memory>
#include <stdexcept>

class QSerialPort;
class QTimer;
class QElapsedTimer;
class QColor;
class MBLamp;
class MBPortWatcher;
struct MBPortArrival;
struct MBPortListState;
class QListWidgetItem;
namespace mbcore {
class AsciiDecoder;
class DataArea;
class NibbleDecoder;
}

enum TMBMode : uint8_t {
    modeMaster,
    modeSlave,
    modeASCIIMaster,
    modeASCIISlave,
    modeDiagnostic,
    modeByte,
    modeString,
};

enum TMBStatus : uint8_t {
    stOK,
    stSlaveError,
    stTimeOut,
    stClosedPort,
};

enum TMBStatusNow : uint8_t {
    stnReady,
    stnSending,
    stnWaitingForAnswer,
    stnReceiving,
    stnPortError,
    stnTimeOut,
    stnWaitingForCommand,
    stnReceivedCommand,
};

enum TMBBaud : uint8_t {
    baud000075,
    baud000110,
    baud000134,
    baud000150,
    baud000300,
    baud000600,
    baud001200,
    baud001800,
    baud002400,
    baud004800,
    baud007200,
    baud009600,
    baud014400,
    baud019200,
    baud038400,
    baud057600,
    baud115200,
    baud128000,
    baud230400,
    baud460800,
    baud921600,
};

Q_DECLARE_METATYPE(TMBMode)
Q_DECLARE_METATYPE(TMBStatus)
Q_DECLARE_METATYPE(TMBStatusNow)
Q_DECLARE_METATYPE(TMBBaud)

// Raised by the transport when a port cannot be opened; the component's own panel catches it.
class EComError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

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
    void ResetIndicators();
    void ApplyModeTexts();
    void UpdateTryDisplay();
    void UpdateTryVisibility();
    void UpdateFrameCounters();
    void UpdateStatusLine();
    void ShowSentId(quint8 id);
    void ShowReceivedIdNone();
    void ShowTxCount(quint16 n);
    void ShowRxCount(quint16 n);
    void SetStatusLamp(const QColor &c);

    // --- following plugged devices (TMBHotPlug.cpp) ---------------------------------------
    void InstallPortEntryLook();
    MBPortListState PortListState() const;
    void ShowPortState(const MBPortListState &state);   // the remembered ports only
    void ShowPortEntries(const MBPortListState &state); // and the list's entries and selection
    QString EntryPort(const QListWidgetItem *item) const; // the port an entry stands for
    void PortListRefreshed();
    void StartPortWatch();
    void StopPortWatch();
    // chosen: opened or picked by the user (held while away), not handed in by the host (held
    // once the list has selected it).
    void RememberPort(const QString &name, bool chosen);
    void RememberOpenedPort(); // Port has just been opened
    void PortsPlugged(const QList<MBPortArrival> &arrived, const QStringList &removed);

    // --- transport (TMBTransport.cpp) -------------------------------------------------------
    void OpenTransport(); // throws EComError
    void CloseTransport();
    bool WritePort(const char *data, qint64 size);
    void PortReadyRead();
    void PaceReading();
    void ResumeReading();
    void PortErrorOccurred(int error);
    void PortVanished();

    // --- engine (TMBEngine.cpp) ---------------------------------------------------------
    void ReceiveChunk(const uint8_t *data, qint64 size);
    void ResetReceive();
    void CopyAcceptedFrame();
    bool SendFrame(bool answer);
    void StartSend();
    void StartTransaction();
    void MasterAnswerAccepted();
    void AnswerTimerExpired();
    void DelayTimerExpired();
    void SlaveCommandAccepted();
    void SlaveAnswerStep();
    void ScheduleSlaveAnswer(quint8 address);
    void DiagnosticFrameAccepted();
    void DiagnosticSend();
    void FinishUnansweredSend(quint32 frames);
    void SetStatus(TMBStatus st, quint8 code = 0);
    void SetStatusNow(TMBStatusNow v);
    void SetBusy(bool v);
    void SetTryNumber(quint8 v);
    void SyncDecoder();
    void ResetModeCounters();
    void ReportSendFailure();
    bool SendCurrentFrame(bool answer);

    // --- ASCII framing, byte and string modes (TMBAscii.cpp, TMBRaw.cpp) -------------------
    bool SendAsciiFrame(bool answer);
    void ReceiveAsciiChunk(const uint8_t *data, qint64 size);
    void CopyAcceptedAsciiFrame();
    void AsciiMasterAnswerAccepted();
    void AsciiSlaveCommandAccepted();
    void StartSilenceTimer();
    void UpdateRepeatDisplay(quint8 address, quint8 command);
    void CloseRepeatDisplay();
    void ClearRepeatDisplay();
    void ReceiveByteChunk(const uint8_t *data, qint64 size);
    void ReceiveStringChunk(const uint8_t *data, qint64 size);
    void SendRaw(bool string);

    // --- state ----------------------------------------------------------------------------
    struct Panel;
    std::unique_ptr<Panel> ui_;
    std::unique_ptr<mbcore::DataArea> area_; // large fixed arrays, kept off the widget object
    std::unique_ptr<mbcore::NibbleDecoder> decoder_;
    std::unique_ptr<mbcore::AsciiDecoder> asciiDecoder_;
    std::unique_ptr<std::array<char, 16384>> readBuffer_;
    // Receive buffer of the byte and string modes (the frame decoders keep their own).
    std::unique_ptr<std::array<uint8_t, 8192>> rawBuffer_;
    quint16 rawCount_ = 0;
    bool rawFull_ = false;
    quint8 asciiRequestCommand_ = 0; // command byte echoed in an ASCII slave's answer
    bool stringArmed_ = false;
    // Request repeat display of the ASCII modes.
    QString repeatHistory_;
    QString repeatText_;
    quint16 repeatCount_ = 0;
    quint8 repeatAddress_ = 0;
    quint8 repeatCommand_ = 0;
    QSerialPort *serial_ = nullptr;
    QTimer *speedTimer_ = nullptr;
    QTimer *txLampTimer_ = nullptr;
    QTimer *rxLampTimer_ = nullptr;
    QTimer *answerTimer_ = nullptr;
    QTimer *delayTimer_ = nullptr;
    QTimer *userTimeOutTimer_ = nullptr;
    // Reading paced to the line: while the rest of a frame is still on its way, the port is
    // left alone until it can have arrived (see PaceReading).
    QTimer *readPauseTimer_ = nullptr;
    bool readPaused_ = false;
    bool resuming_ = false;
    quint32 lineBaud_ = 115200;       // the rate the port was opened with
    quint32 expectedFrameChars_ = 0;  // line characters of the last frame taken in this framing
    // Lamps: the time each one goes dark again, on lampClock_; a flash only moves this time, so
    // a frame's many flashes do not re-arm the lamp timer byte by byte.
    std::unique_ptr<QElapsedTimer> lampClock_;
    qint64 txLitUntil_ = 0;
    qint64 rxLitUntil_ = 0;

    QString port_ = QStringLiteral("COM1");
    QString slaveName_ = QStringLiteral("MB Slave");
    QString lastUsedPort_;
    // The port to come back to when it reappears: the last one opened, picked or handed in.
    QString followPort_;
    QString followIdentity_;
    bool holdFollow_ = false; // it has been selected in this run: while away it keeps a (held) entry
    QString heldPort_;        // the port of that entry while it is shown; empty when none
    bool hungarianMarks_ = false;
    MBPortWatcher *portWatcher_ = nullptr; // created by the first refresh of the list
    bool portListLive_ = false;            // the list has been filled by a refresh
    QString statusString_ = QStringLiteral("OK");
    quint32 winQSizeIn_ = 8192;
    quint32 winQSizeOut_ = 8192;
    quint32 baudRate_ = 115200;
    quint32 txFrames_ = 0;
    quint32 rxFrames_ = 0;
    quint32 speed_ = 0;
    quint32 speedMax_ = 0;
    quint32 speedMin_ = 0;
    quint16 perSecondCount_ = 0;
    quint16 masterTimeOut_ = 1000;
    quint16 slaveDelayTime_ = 0;
    quint16 reminder_ = 0;
    quint16 calculatedTimeOfSending_ = 0;
    quint16 asciiSlaveTimeOut_ = 1000;
    TMBMode mode_ = modeASCIIMaster;
    TMBStatus status_ = stOK;
    TMBStatusNow statusNow_ = stnPortError;
    quint8 slaveOwnAddress_ = 1;
    quint8 slaveId_ = 0;
    quint8 masterAddress_ = 1;
    quint8 masterId_ = 0;
    quint8 masterCommand_ = 0;
    quint8 slaveErrorCode_ = 0;
    quint8 statusCode_ = 0;
    quint8 tryNumber_ = 0;
    quint8 tryNumberMax_ = 0;
    quint8 maxTryNumber_ = 5;
    quint8 stopByte_ = 0;
    bool masterQueryMode_ = false;
    bool busy_ = true;
    bool portOpen_ = false;
    bool transportOpen_ = false;
    bool refreshListOnStartup_ = true;
    bool thereWasOpenEvent_ = false;
    bool baudEditVisible_ = true;
    bool firstTick_ = true;
    bool refreshing_ = false;
    bool inRead_ = false;
    bool failureReported_ = false; // the running transaction already ended with stClosedPort
    bool vanishPending_ = false;
    bool inOpenClose_ = false;
    bool openTarget_ = false; // Open button state the running open/close sequence works towards
    bool shownStatusValid_ = false;
    TMBStatus shownStatus_ = stOK;
    quint8 shownStatusCode_ = 0;
    const char *frameUnit_ = " F";
    const char *speedUnit_ = " frames / sec";
};
