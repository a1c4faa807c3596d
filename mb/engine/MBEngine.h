#pragma once

// MBEngine: the communication component's protocol engine without a face. It owns one serial
// port, codes and checks frames (nibble-pair and ASCII), runs master transactions with time-out
// and retries, answers as a slave, listens as a diagnostic station and pipes raw bytes and
// strings. Qt Core and SerialPort only: a program without a screen (the command-line tool, the
// simulated instrument) uses it alone; the component TMB (MB.h) shows it on its panel.
//
// Everything runs on the thread that created it, through its event loop. Events are the
// component's (OnMB...), with the same parameters and moments; an unconnected signal is an
// unassigned event. Handlers are called synchronously and may call the public operations,
// MBSendAfterDelay included, from inside an event.
//
// The port is opened with open(path, baud) and closed with close(); each raises
// OnMBPortOpenedOrClosed when the port's state changed, as the panel's Open button does. A
// device that vanishes while open is closed the same way, from the event loop.

#include "MBTypes.h"

#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <memory>

class QSerialPort;
class QTimer;
namespace mbcore {
class AsciiDecoder;
class DataArea;
class NibbleDecoder;
}

class MBEngine : public QObject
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
    Q_PROPERTY(quint8 MBStopByteInStringMode READ MBStopByteInStringMode WRITE setMBStopByteInStringMode)
    Q_PROPERTY(bool MBThereWasOpenEvent READ MBThereWasOpenEvent WRITE setMBThereWasOpenEvent)
    Q_PROPERTY(quint16 MBASCIISlaveTimeOut READ MBASCIISlaveTimeOut WRITE setMBASCIISlaveTimeOut)

public:
    explicit MBEngine(QObject *parent = nullptr);
    ~MBEngine() override; // releases the port without raising events

    // --- the port ---------------------------------------------------------------------------
    // Opens the device at path (absolute, or relative to the current folder; a link is followed)
    // at the given rate, exclusively, 8N1 without flow control, DTR and RTS inactive. The rate
    // becomes MBBaud. False, with the reason in *error ("TMB : cannot open " + path + CR + the
    // system's words), when it cannot be opened; the engine is then closed as before and has
    // raised no OnMBPortOpenedOrClosed. A port already open stays as it is: the call fails.
    bool open(const QString &path, TMBBaud baud, QString *error = nullptr);
    bool open(const QString &path, QString *error = nullptr); // at the current MBBaud
    // Closes the port (the close sequence: a running master transaction ends with
    // stClosedPort, then OnMBPortOpenedOrClosed(false)). Does nothing when it is closed.
    void close();

    // --- properties -------------------------------------------------------------------------
    QString Port() const;
    void setPort(const QString &v); // the port the next open names
    quint32 WinQSizeIn() const;
    void setWinQSizeIn(quint32 v);
    quint32 WinQSizeOut() const;
    void setWinQSizeOut(quint32 v);
    TMBMode MBMode() const;
    void setMBMode(TMBMode v);
    quint8 MBSlaveOwnAddress() const;
    void setMBSlaveOwnAddress(quint8 v);
    TMBBaud MBBaud() const;
    void setMBBaud(TMBBaud v); // takes effect at the next open
    quint32 lineRate() const;  // MBBaud in bits per second
    quint8 MBSlaveID() const;
    void setMBSlaveID(quint8 v);
    QString MBSlaveName() const;
    void setMBSlaveName(const QString &v);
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
    quint8 MBStopByteInStringMode() const;
    void setMBStopByteInStringMode(quint8 v);
    bool MBThereWasOpenEvent() const;
    void setMBThereWasOpenEvent(bool v);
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

signals:
    // --- the component's events ---------------------------------------------------------------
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

    // --- what an observer shows (the panel's lamps and fields), at the moments they change ----
    void frameByteSent();            // a write of frame characters (or of a raw byte) was taken
    void sendFailed();               // a write failed: the transmission stopped
    void frameTaken();               // a frame was accepted (a batch of bytes, a string)
    void frameCountersChanged();     // MBNumberOfTxFrames or MBNumberOfRxFrames
    void tryNumberChanged();         // MBMasterTryNumber set (MBMasterTryNumberMax may have risen)
    void statusChanged();            // MBStatus stored (also the same value again)
    void sentIdChanged(quint8 id);   // ID of the frame being sent
    void receivedIdChanged(int id);  // ID of an accepted ASCII frame; -1: none (time-out, broadcast)
    void txDataCountChanged(quint16 count); // data bytes of the frame being sent
    void rxDataCountChanged(quint16 count); // data bytes of the accepted frame
    // The request repeat display of the ASCII modes: the current text and the history line.
    void repeatDisplayChanged(const QString &text, const QString &history);
    void modeChanged();              // MBMode written: its texts apply (before the busy flag follows)
    void indicatorsReset();          // lamps and try display back to rest (MBMasterTryNumberMax is 0)
    void speedStatisticsReset();     // a new mode: the speed range starts afresh
    // The open or close sequence has set the port's state (before the end event of a
    // transaction cut short by the close).
    void openStateChanged(bool open);

private:
    friend class TMB; // the panel runs the open and close sequences step by step, between its own

    // --- transport (MBEngineTransport.cpp) -------------------------------------------------
    bool OpenTransport(QString *error);
    void CloseTransport();
    bool WritePort(const char *data, qint64 size);
    void PortReadyRead();
    void PaceReading();
    void ResumeReading();
    void PortErrorOccurred(int error);
    void PortVanished();

    // --- open and close sequences (MBEngine.cpp) -------------------------------------------
    void OpenSequence();  // the engine's part of opening: state for the mode, MBPortOpen, status
    void CloseSequence(); // the engine's part of closing, the end event of a transaction included
    void ResetIndicators();
    void ClearFrameCounters();
    quint16 TakeSpeedCount(); // accepted frames since the last call
    void ClearRepeatDisplay();

    // --- nibble-pair framing, master, slave, listener (MBEngineFrames.cpp) -----------------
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
    void ReportSendFailure();
    bool SendCurrentFrame(bool answer);

    // --- bookkeeping (MBEngine.cpp) ---------------------------------------------------------
    void SetStatus(TMBStatus st, quint8 code = 0);
    void SetStatusNow(TMBStatusNow v);
    void SetBusy(bool v);
    void SetTryNumber(quint8 v);
    void SyncDecoder();
    void ResetModeCounters();

    // --- ASCII framing, byte and string modes (MBEngineAscii.cpp, MBEngineRaw.cpp) ---------
    bool SendAsciiFrame(bool answer);
    void ReceiveAsciiChunk(const uint8_t *data, qint64 size);
    void CopyAcceptedAsciiFrame();
    void AsciiMasterAnswerAccepted();
    void AsciiSlaveCommandAccepted();
    void StartSilenceTimer();
    void UpdateRepeatDisplay(quint8 address, quint8 command);
    void CloseRepeatDisplay();
    void ReceiveByteChunk(const uint8_t *data, qint64 size);
    void ReceiveStringChunk(const uint8_t *data, qint64 size);
    void SendRaw(bool string);
    bool ByteHandlerAssigned() const;
    bool StringHandlerAssigned() const;

    // --- state ----------------------------------------------------------------------------
    std::unique_ptr<mbcore::DataArea> area_; // large fixed arrays, kept off the object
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

    // Who closes the port when its device vanishes: the panel's close, or close().
    std::function<void()> vanishedClose_;
    // Whether a handler takes the bytes of the byte mode and the strings of the string mode
    // (the component asks its own events when it forwards them).
    std::function<bool()> byteHandlerAssigned_;
    std::function<bool()> stringHandlerAssigned_;

    QString port_ = QStringLiteral("COM1");
    QString slaveName_ = QStringLiteral("MB Slave");
    QString statusString_ = QStringLiteral("OK");
    quint32 winQSizeIn_ = 8192;
    quint32 winQSizeOut_ = 8192;
    quint32 baudRate_ = 115200;
    quint32 txFrames_ = 0;
    quint32 rxFrames_ = 0;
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
    bool thereWasOpenEvent_ = false;
    bool inRead_ = false;
    bool failureReported_ = false; // the running transaction already ended with stClosedPort
    bool vanishPending_ = false;
    bool inOpenClose_ = false;     // open() or close() is running
};
