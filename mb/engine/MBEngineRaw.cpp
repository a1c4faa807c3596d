// MBEngine: the byte and string modes, plain byte pipes without framing.

#include "MBEngine.h"

#include "DataArea.h"


void MBEngine::SendRaw(bool string)
{
    const uint16_t n = area_->dataNumberToSend();
    const char *data = reinterpret_cast<const char *>(area_->txData());
    if (string) {
        // One send takes at most one string back: from here to the stop byte.
        rawCount_ = 0;
        rawFull_ = false;
        stringArmed_ = true;
    }
    emit txDataCountChanged(n);
    bool ok = portOpen_ && transportOpen_;
    if (!ok)
        statusNow_ = stnPortError;
    for (uint16_t i = 0; ok && i < n; ++i) {
        if (!portOpen_ || !WritePort(data + i, 1)) {
            emit sendFailed();
            SetStatusNow(stnPortError);
            SetStatus(stClosedPort);
            ok = false;
            break;
        }
        emit frameByteSent();
    }
    if (!ok) {
        ReportSendFailure();
        return;
    }
    FinishUnansweredSend(string ? 1 : n);
}

void MBEngine::ReceiveByteChunk(const uint8_t *data, qint64 size)
{
    std::array<uint8_t, 8192> &buf = *rawBuffer_;
    rxFrames_ += quint32(size);
    for (qint64 i = 0; i < size; ++i) {
        if (rawCount_ < buf.size())
            buf[rawCount_++] = data[i];
        rawFull_ = rawCount_ >= buf.size();
        ++perSecondCount_;
    }
    // One copy and one refresh for the whole batch: the same result as doing it byte by byte.
    emit frameTaken();
    area_->acceptRaw(buf.data(), rawCount_);
    emit rxDataCountChanged(area_->receivedDataNumber());
    emit frameCountersChanged();
    SetStatus(stOK);
    SetStatusNow(stnReady);
    if (ByteHandlerAssigned()) {
        emit OnMBReceivedAByte(area_->receivedDataNumber());
        rawCount_ = 0;
        rawFull_ = false;
    }
}

void MBEngine::ReceiveStringChunk(const uint8_t *data, qint64 size)
{
    std::array<uint8_t, 8192> &buf = *rawBuffer_;
    for (qint64 i = 0; i < size; ++i) {
        if (!stringArmed_ || !transportOpen_ || mode_ != modeString)
            return; // bytes outside an armed send are dropped
        if (rawCount_ < buf.size())
            buf[rawCount_++] = data[i];
        rawFull_ = rawCount_ >= buf.size();
        if (data[i] != stopByte_)
            continue;
        stringArmed_ = false;
        area_->acceptRaw(buf.data(), rawCount_);
        emit rxDataCountChanged(area_->receivedDataNumber());
        emit frameTaken();
        ++rxFrames_; // one per string, as the transmit and speed counters count
        emit frameCountersChanged();
        ++perSecondCount_;
        SetStatus(stOK);
        SetStatusNow(stnReady);
        if (StringHandlerAssigned())
            emit OnMBReceivedAString(QString::fromLatin1(reinterpret_cast<const char *>(area_->rxData()),
                                                         area_->receivedDataNumber()));
    }
}
