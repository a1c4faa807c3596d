// MBEngine: ASCII framing ("M"/"S", upper-case hex pairs, ";") for the ASCII master and slave,
// the slave's silence time-out and the request repeat display.

#include "MBEngine.h"
#include "MBEngineModes.h"

#include "AsciiFrame.h"
#include "Crc16.h"
#include "DataArea.h"
#include "Timing.h"

#include <QTimer>

namespace {

// Both lengths count decoded bytes, not line characters: address, ID, command and error byte come
// before the data, the CRC after it.
constexpr uint8_t kAsciiHeader = 4;
constexpr uint8_t kAsciiCrc = 2;

} // namespace

// Completes the frame in place around the data already in the TX area, then writes it as text.
// False means a closed port or a failed write; for a master the caller then raises the end event,
// while a slave's answer is simply dropped.
bool MBEngine::SendAsciiFrame(bool answer)
{
    if (!portOpen_ || !transportOpen_) {
        statusNow_ = stnPortError;
        return false;
    }
    const uint16_t n = area_->dataNumberToSend();
    uint8_t *frame = area_->tx.data();
    if (answer) {
        frame[0] = slaveOwnAddress_;
        frame[1] = slaveId_;
        frame[2] = asciiRequestCommand_;
        frame[3] = slaveErrorCode_;
    } else {
        frame[0] = masterAddress_;
        frame[1] = masterId_;
        frame[2] = masterCommand_;
        frame[3] = 0;
    }
    const uint16_t crc = mbcore::crc16Modbus(frame, std::size_t(n) + kAsciiHeader);
    // The CRC goes low byte first, right behind the data: with n = 2 it covers bytes 0 to 5 and
    // lands in bytes 6 and 7.
    frame[n + 4] = uint8_t(crc & 0xFF);
    frame[n + 5] = uint8_t(crc >> 8);
    const std::size_t len = std::size_t(n) + mbcore::kAsciiMinFrameLength;
    emit txDataCountChanged(n);
    emit sentIdChanged(answer ? slaveId_ : masterId_);

    auto fail = [this] {
        emit sendFailed();
        SetStatusNow(stnPortError);
        SetStatus(stClosedPort);
        SetBusy(true);
        return false;
    };
    const char start = answer ? 'S' : 'M';
    if (!WritePort(&start, 1))
        return fail();
    for (std::size_t i = 0; i < len; ++i) {
        const auto pair = mbcore::asciiHexPair(frame[i]);
        // Handlers of frameByteSent run synchronously and may close the port, so its state is
        // checked again before each pair.
        if (!portOpen_ || !WritePort(pair.data(), 2))
            return fail();
        emit frameByteSent();
    }
    const char end = ';';
    if (!WritePort(&end, 1))
        return fail();
    // The master skips ResetReceive because that would show stnWaitingForAnswer before the caller
    // has shown stnSending.
    if (answer)
        ResetReceive();
    else
        asciiDecoder_->leaveFrame();
    return true;
}

void MBEngine::ReceiveAsciiChunk(const uint8_t *data, qint64 size)
{
    mbcore::AsciiDecoder &dec = *asciiDecoder_;
    for (qint64 i = 0; i < size; ++i) {
        if (!transportOpen_ || !mbengine::asciiFraming(mode_))
            return; // a handler closed the port or changed the mode
        const bool master = mode_ == modeASCIIMaster;
        // Role and address are refreshed for each byte, since a handler run by an accepted frame
        // may change them in mid-chunk.
        dec.master = master;
        dec.address = master ? masterAddress_ : slaveOwnAddress_;
        switch (dec.feed(data[i])) {
        case mbcore::AsciiDecoder::Result::None:
        case mbcore::AsciiDecoder::Result::Started:
            break;
        case mbcore::AsciiDecoder::Result::Reset:
            ResetReceive();
            break;
        case mbcore::AsciiDecoder::Result::Accepted:
            if (master)
                AsciiMasterAnswerAccepted();
            else
                AsciiSlaveCommandAccepted();
            break;
        }
    }
}

void MBEngine::CopyAcceptedAsciiFrame()
{
    area_->acceptFrame(asciiDecoder_->buffer(), asciiDecoder_->count(), kAsciiHeader, kAsciiCrc);
    // Two hex digits per byte plus the start letter and ";": 8 bytes make 18 characters.
    expectedFrameChars_ = quint32(asciiDecoder_->count()) * 2 + 2;
    // The frame now lives in the RX data area: the count of bytes being received starts afresh.
    asciiDecoder_->reset();
    emit rxDataCountChanged(area_->receivedDataNumber());
}

void MBEngine::AsciiMasterAnswerAccepted()
{
    emit frameTaken();
    // Stopped before any status is reported, so the time-out can neither retry nor end a
    // transaction that has its answer.
    answerTimer_->stop();
    CopyAcceptedAsciiFrame();
    ++rxFrames_;
    emit frameCountersChanged();
    ++perSecondCount_;
    const uint8_t id = area_->rx[1];
    // An answer with a foreign ID still ends the transaction, but as slave error 255; masterId_ 0
    // accepts any ID.
    if (masterId_ != 0 && id != masterId_)
        area_->rx[3] = 255;
    const uint8_t st = area_->rx[3];
    if (st >= 254)
        SetStatus(stSlaveError, st);
    else
        SetStatus(stOK);
    SetStatusNow(stnReady);
    SetBusy(false);
    emit receivedIdChanged(id);
    // Raised last, with status and busy flag settled, because the handler may start the next
    // transaction from here.
    emit OnMBMasterEndOfEvent(status_, statusString_);
}

void MBEngine::AsciiSlaveCommandAccepted()
{
    // Data and error code of the previous answer must go before this command's handler fills in
    // its own.
    MBClearTXBuffer();
    slaveErrorCode_ = 0;
    emit frameTaken();
    ++perSecondCount_;
    CopyAcceptedAsciiFrame();
    SetStatusNow(stnReceivedCommand);
    const uint8_t address = area_->rx[0];
    const uint8_t id = area_->rx[1];
    const uint8_t command = area_->rx[2];
    // Kept apart from the RX area because the answer may leave later, from the delay timer.
    asciiRequestCommand_ = command;
    emit receivedIdChanged(id);

    // A foreign ID gets error 255 and neither restarts the silence timer nor counts in rxFrames_;
    // ID 0 suits every slave.
    if (id != slaveId_ && id != 0) {
        slaveErrorCode_ = 255;
    } else {
        StartSilenceTimer();
        UpdateRepeatDisplay(address, command);
        ++rxFrames_;
        emit frameCountersChanged(); // shown even when a command handler closes the port
        switch (command) {
        case 250:
            MBPutWord(kMBVersionYear);
            MBPutByte(kMBVersionMonth);
            MBPutByte(kMBVersionDay);
            break;
        case 253:
            // The count already includes this request: after 41 frames the answer is 42, or 0 when
            // the first data byte is 1.
            if (MBGetByte() == 1)
                rxFrames_ = 0;
            MBPutInteger(qint32(rxFrames_));
            break;
        case 254:
            MBPutString(slaveName_.toLatin1());
            break;
        case 255:
            break;
        default:
            emit OnMBSlaveReceivedCommand(command, (address & 0x40) != 0, area_->receivedDataNumber());
            if (!portOpen_ || mode_ != modeASCIISlave)
                return; // the handler closed the port or left the slave mode
            break;
        }
        emit frameCountersChanged();
    }

    // Codes below 254 set by a handler still travel in the answer, but leave the local status at
    // stOK.
    if (slaveErrorCode_ >= 254)
        SetStatus(stSlaveError, slaveErrorCode_);
    else
        SetStatus(stOK);

    ScheduleSlaveAnswer(address);
}

void MBEngine::StartSilenceTimer()
{
    // The slave borrows the master's answer timer; AnswerTimerExpired tells the two uses apart by
    // mode. A time-out of 0 leaves it stopped.
    answerTimer_->stop();
    if (asciiSlaveTimeOut_ != 0)
        answerTimer_->start(asciiSlaveTimeOut_);
}

// --- request repeat display -----------------------------------------------------------------

void MBEngine::UpdateRepeatDisplay(quint8 address, quint8 command)
{
    if (address != repeatAddress_ || command != repeatCommand_) {
        // Keeps the newest 40 characters; older entries drop off the left.
        repeatHistory_ = (repeatHistory_ + QLatin1Char(' ') + repeatText_).right(40);
        repeatAddress_ = address;
        repeatCommand_ = command;
        repeatCount_ = 0;
    }
    // Stops at 1000, so the counter cannot wrap and the display stays at ">999x".
    if (repeatCount_ < 1000)
        ++repeatCount_;
    QString text;
    if (repeatCount_ >= 1000)
        text = QStringLiteral(">999x");
    else if (repeatCount_ >= 2)
        text = QString::number(repeatCount_) + QLatin1Char('x');
    // Address 1 with command 7 shows "1.7" at first, then "2x1.7".
    repeatText_ = text + QString::number(address) + QLatin1Char('.') + QString::number(command);
    emit repeatDisplayChanged(repeatText_, repeatHistory_);
}

void MBEngine::CloseRepeatDisplay()
{
    repeatHistory_ = (repeatHistory_ + QLatin1Char(' ') + repeatText_).right(40);
    // Presetting the master's own request keeps its next send from pushing the emptied text into
    // the history.
    repeatAddress_ = masterAddress_;
    repeatCommand_ = masterCommand_;
    repeatCount_ = 0;
    repeatText_.clear();
    emit repeatDisplayChanged(repeatText_, repeatHistory_);
}

void MBEngine::ClearRepeatDisplay()
{
    repeatHistory_.clear();
    repeatText_.clear();
    repeatAddress_ = masterAddress_;
    repeatCommand_ = masterCommand_;
    repeatCount_ = 0;
    emit repeatDisplayChanged(repeatText_, repeatHistory_);
}
