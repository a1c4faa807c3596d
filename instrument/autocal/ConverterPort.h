#pragma once

// What an unattended calibration run needs of the converter, whatever carries the exchange (the
// window's component, the command-line tool's headless engine, a test's own link): the latest
// decoded reply, the request fields the wizards and the checks set, the store and write commands
// with their acknowledgement, and the news that the link is gone.
//
// A port keeps the exchange cycle going by itself; every request it packs carries the values set
// here at that moment, and a command bit stays in every request until a reply acknowledges it
// (then commandAcknowledged) or it is withdrawn.

#include "ExchangeBlock.h"
#include "InputCalibrationWizard.h"
#include "OutputCalibrationWizard.h"

#include <QObject>
#include <QString>

namespace autocal {

class ConverterPort : public QObject
{
    Q_OBJECT
public:
    explicit ConverterPort(QObject *parent = nullptr) : QObject(parent) {}
    ~ConverterPort() override = default;

    // The link is up and exchanging.
    virtual bool isOpen() const = 0;
    // The latest decoded reply (meaningful once replyCount() > 0).
    virtual const vq::ReplyBlock &latestReply() const = 0;
    // Replies decoded so far; one more with every reply.
    virtual quint64 replyCount() const = 0;
    // A monotonic clock in milliseconds, and when the latest reply was decoded on it.
    virtual qint64 nowMs() const = 0;
    virtual qint64 latestReplyAtMs() const = 0;

    // The Test page's force selections (the wizard's) and the forced range (0 = off, else
    // 128 + range), as the next request carries them.
    virtual void setForces(const calibration::ForceSelection &forces, quint8 rangeForce) = 0;
    // The PWM force word (0: output not forced).
    virtual void setPwmForce(quint16 pwmForce) = 0;
    // The Output Check drive: on with a percentage 0..100 (DirectControl 255), or off.
    virtual void setOutputCheck(bool on, quint8 percent) = 0;
    // The values every request carries.
    virtual void setInputCaptures(const calibration::InputCalibrationValues &values) = 0;
    virtual void setOutputValues(const calibration::OutputCalibrationValues &values) = 0;
    // A command bit (vq::command::StoreInputCalibration or StoreOutputCalibration) sent in every
    // request until acknowledged or withdrawn.
    virtual void requestCommand(quint8 bit) = 0;
    virtual void withdrawCommand(quint8 bit) = 0;

signals:
    void replyDecoded();
    void commandAcknowledged(quint8 bit);
    // The converter cannot be reached any more; why, in plain words.
    void linkLost(const QString &why);
};

} // namespace autocal
