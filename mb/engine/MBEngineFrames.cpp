// MBEngine: the nibble-pair modes: sending frames, decoding received characters, master
// transactions with time-out and retries, the slave's command handling and the diagnostic
// listener.

#include "MBEngine.h"
#include "MBEngineModes.h"

#include "AsciiFrame.h"
#include "DataArea.h"
#include "NibbleFrame.h"
#include "Timing.h"

#include <QTimer>

namespace {

constexpr uint8_t kHeaderLength = 3;
constexpr uint8_t kCrcLength = 2;

} // namespace

// --- receiving -------------------------------------------------------------------------------

void MBEngine::ReceiveChunk(const uint8_t *data, qint64 size)
{
    if (size <= 0)
        return;
    switch (mode_) {
    case modeASCIIMaster:
    case modeASCIISlave:
        ReceiveAsciiChunk(data, size);
        return;
    case modeByte:
        ReceiveByteChunk(data, size);
        return;
    case modeString:
        ReceiveStringChunk(data, size);
        return;
    default:
        break;
    }
    SyncDecoder();
    mbcore::NibbleDecoder &dec = *decoder_;
    for (qint64 i = 0; i < size; ++i) {
        // A handler may have closed the port or switched the mode: the rest of the chunk then
        // belongs to nobody.
        if (!transportOpen_ || !mbengine::nibbleFraming(mode_))
            return;
        switch (dec.feed(data[i])) {
        case mbcore::NibbleDecoder::Result::None:
            break;
        case mbcore::NibbleDecoder::Result::Started:
            SetStatusNow(stnReceiving);
            break;
        case mbcore::NibbleDecoder::Result::Reset:
            ResetReceive();
            break;
        case mbcore::NibbleDecoder::Result::Accepted:
            if (mode_ == modeMaster)
                MasterAnswerAccepted();
            else if (mode_ == modeSlave)
                SlaveCommandAccepted();
            else
                DiagnosticFrameAccepted();
            SyncDecoder();
            break;
        }
    }
}

void MBEngine::ResetReceive()
{
    decoder_->reset();
    asciiDecoder_->reset();
    rawCount_ = 0;
    rawFull_ = false;
    if (mode_ == modeMaster || mode_ == modeASCIIMaster)
        SetStatusNow(stnWaitingForAnswer);
    else if (mode_ == modeSlave || mode_ == modeASCIISlave)
        SetStatusNow(stnWaitingForCommand);
}

void MBEngine::CopyAcceptedFrame()
{
    area_->acceptFrame(decoder_->buffer(), decoder_->count(), kHeaderLength, kCrcLength);
    expectedFrameChars_ = quint32(decoder_->count()) * 2;
    // The frame now lives in the RX data area; the decoder starts afresh so that the count of
    // bytes being received no longer shows the finished frame.
    decoder_->reset();
    emit rxDataCountChanged(area_->receivedDataNumber());
}

// --- sending ---------------------------------------------------------------------------------

bool MBEngine::SendFrame(bool answer)
{
    if (!portOpen_ || !transportOpen_) {
        statusNow_ = stnPortError; // stored without the change event, as a closed port has no news
        return false;
    }
    const uint16_t n = area_->dataNumberToSend();
    uint8_t *frame = area_->tx.data();
    std::size_t len;
    if (answer) {
        len = mbcore::finishFrame(frame, uint8_t(0x80 | (slaveOwnAddress_ & 0x0F)), slaveId_, slaveErrorCode_, n);
    } else {
        const uint8_t address = uint8_t((masterAddress_ & 0x0F) | (masterQueryMode_ ? 0x40 : 0x00));
        len = mbcore::finishFrame(frame, address, masterId_, masterCommand_, n);
        emit sentIdChanged(masterId_);
    }
    emit txDataCountChanged(n);
    for (std::size_t i = 0; i < len; ++i) {
        const auto pair = mbcore::encodeFrameByte(frame[i], i == 0, i + 1 == len);
        if (!portOpen_ || !WritePort(reinterpret_cast<const char *>(pair.data()), 2)) {
            emit sendFailed();
            SetStatusNow(stnPortError);
            SetStatus(stClosedPort);
            SetBusy(true);
            return false;
        }
        emit frameByteSent();
    }
    return true;
}

bool MBEngine::SendCurrentFrame(bool answer)
{
    if (mbengine::asciiFraming(mode_))
        return SendAsciiFrame(answer);
    return SendFrame(answer);
}

void MBEngine::StartSend()
{
    switch (mode_) {
    case modeMaster:
    case modeASCIIMaster:
        StartTransaction();
        break;
    case modeDiagnostic:
        DiagnosticSend();
        break;
    case modeByte:
        SendRaw(false);
        break;
    case modeString:
        SendRaw(true);
        break;
    default:
        break; // slaves answer from their receiver
    }
}

// --- master ----------------------------------------------------------------------------------

void MBEngine::ReportSendFailure()
{
    // A write that failed ends the transaction here; the close that usually follows (the device
    // has gone) must not report the same transaction a second time.
    SetBusy(true);
    SetStatus(stClosedPort);
    failureReported_ = portOpen_;
    emit OnMBMasterEndOfEvent(status_, statusString_);
}

void MBEngine::StartTransaction()
{
    answerTimer_->stop();
    failureReported_ = false;
    SetBusy(true);
    if (!SendCurrentFrame(false)) {
        ReportSendFailure();
        return;
    }
    SetStatusNow(stnSending);
    ++txFrames_;
    emit frameCountersChanged();
    SetTryNumber(1);
    if (mode_ == modeASCIIMaster)
        UpdateRepeatDisplay(masterAddress_, masterCommand_);
    if (masterAddress_ == 0) {
        SetBusy(false);
        SetStatusNow(stnReady);
        SetStatus(stOK);
        emit receivedIdChanged(-1);
        emit OnMBMasterEndOfEvent(status_, statusString_);
        return;
    }
    SetStatusNow(stnWaitingForAnswer);
    calculatedTimeOfSending_ = mbcore::calculatedTimeOfSending(area_->dataNumberToSend(), baudRate_);
    answerTimer_->start(int(calculatedTimeOfSending_) + int(masterTimeOut_));
    decoder_->reset();
    asciiDecoder_->reset();
}

void MBEngine::MasterAnswerAccepted()
{
    emit frameTaken();
    answerTimer_->stop();
    CopyAcceptedFrame();
    const uint8_t error = area_->rx[2];
    if (error > 128) {
        SetStatus(stSlaveError, error);
        SetStatusNow(stnReady);
    } else {
        ++rxFrames_;
        emit frameCountersChanged();
        ++perSecondCount_;
        SetStatus(stOK);
        SetStatusNow(stnReady);
    }
    SetBusy(false);
    emit OnMBMasterEndOfEvent(status_, statusString_);
}

void MBEngine::AnswerTimerExpired()
{
    answerTimer_->stop();
    if (mode_ == modeASCIISlave) {
        // The silence time-out: no valid command for MBASCIISlaveTimeOut ms.
        SetStatusNow(stnTimeOut);
        SetStatus(stTimeOut);
        emit OnMBASCIISlaveTimeOut();
        return;
    }
    if (mode_ != modeMaster && mode_ != modeASCIIMaster)
        return;
    if (tryNumber_ < maxTryNumber_) {
        SetTryNumber(quint8(tryNumber_ + 1));
        if (!SendCurrentFrame(false)) {
            // The port is still open (a close stops this timer), so the line refused the bytes:
            // end the transaction rather than leave the host waiting for ever.
            ReportSendFailure();
            return;
        }
        SetStatusNow(stnSending);
        answerTimer_->start(int(calculatedTimeOfSending_) + int(masterTimeOut_));
        SetStatusNow(stnWaitingForAnswer);
        return;
    }
    SetStatusNow(stnTimeOut);
    SetBusy(false);
    SetStatus(stTimeOut);
    emit receivedIdChanged(-1);
    emit OnMBMasterEndOfEvent(status_, statusString_);
}

void MBEngine::DelayTimerExpired()
{
    delayTimer_->stop();
    switch (mode_) {
    case modeSlave:
    case modeASCIISlave:
        SlaveAnswerStep();
        break;
    default:
        // Masters start their transaction; in the listener, byte and string modes a delayed
        // send goes out as the immediate one does.
        StartSend();
        break;
    }
}

// --- slave -----------------------------------------------------------------------------------

void MBEngine::SlaveCommandAccepted()
{
    MBClearTXBuffer();
    slaveErrorCode_ = 0;
    emit frameTaken();
    CopyAcceptedFrame();
    SetStatusNow(stnReceivedCommand);
    const uint8_t address = area_->rx[0];
    const uint8_t id = area_->rx[1];
    const uint8_t command = area_->rx[2];
    bool clearCounter = false;

    if (id != slaveId_ && id != 0) {
        slaveErrorCode_ = 129;
    } else if (command == 0 || command == 128) {
        // an empty answer with error byte 0
    } else if (command == 129) {
        const QByteArray name = slaveName_.toLatin1();
        for (int k = 0; k < 2; ++k) {
            MBPutWord(kMBVersionYear);
            MBPutByte(kMBVersionMonth);
            MBPutByte(kMBVersionDay);
        }
        MBPutString(name);
    } else if (command == 130) {
        clearCounter = MBGetByte() == 1;
        MBPutInteger(clearCounter ? 0 : qint32(rxFrames_ + 1));
    } else if (command > 130) {
        slaveErrorCode_ = 130;
    } else {
        emit OnMBSlaveReceivedCommand(command, (address & 0x40) != 0, area_->receivedDataNumber());
        if (!portOpen_ || mode_ != modeSlave)
            return; // the handler closed the port or left the slave mode
    }

    if (slaveErrorCode_ >= 128) {
        SetStatus(stSlaveError, slaveErrorCode_);
    } else {
        rxFrames_ = clearCounter ? 0 : rxFrames_ + 1;
        emit frameCountersChanged();
        ++perSecondCount_;
        SetStatus(stOK);
    }

    ScheduleSlaveAnswer(address);
}

void MBEngine::ScheduleSlaveAnswer(quint8 address)
{
    // A broadcast (address nibble 0) is served but never answered: the slave shows the received
    // command until the next frame starts.
    if ((address & 0x0F) == 0)
        return;
    SetStatusNow(stnSending);
    if (slaveDelayTime_ == 0)
        SlaveAnswerStep();
    else
        delayTimer_->start(slaveDelayTime_);
}

void MBEngine::SlaveAnswerStep()
{
    if (!SendCurrentFrame(true))
        return;
    SetStatusNow(stnSending);
    ++txFrames_;
    emit frameCountersChanged();
    ResetReceive();
}

// --- diagnostic listener ----------------------------------------------------------------------

void MBEngine::DiagnosticFrameAccepted()
{
    emit frameTaken();
    CopyAcceptedFrame();
    ++rxFrames_;
    emit frameCountersChanged();
    ++perSecondCount_;
    SetStatus(stOK);
    SetStatusNow(stnReady);
    emit OnMBDiagnosticReceivedAFrame(area_->receivedDataNumber());
}

void MBEngine::DiagnosticSend()
{
    if (!SendFrame(false)) {
        ReportSendFailure();
        return;
    }
    FinishUnansweredSend(1);
}

void MBEngine::FinishUnansweredSend(quint32 frames)
{
    // Listener, byte and string sends await no answer: the send itself ends the transaction.
    SetStatusNow(stnSending);
    txFrames_ += frames;
    emit frameCountersChanged();
    SetTryNumber(1);
    SetBusy(false);
    SetStatusNow(stnReady);
    SetStatus(stOK);
    emit OnMBMasterEndOfEvent(status_, statusString_);
}
