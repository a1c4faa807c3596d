#pragma once

// A virtual serial cable: two pseudo-terminals whose master sides this process relays both
// ways. Each end is a device path that QSerialPort opens like a real port. The relay runs on
// the event loop (socket notifiers and timers), never busy-waits and never sleeps.
//
// Options: pace each direction at a line rate (10 bit times a byte), inject seeded faults
// (corrupt a byte, drop a byte, insert a garbage burst), fault an instrument's answers request by
// request (AnswerFaults.h), and unplug one end (hang it up at once, as a USB adapter pulled out
// of its socket).
//
// Like a real port, an end is free for the next program as soon as the one before lets go of
// it, also when that one died without closing it: the exclusive mode (TIOCEXCL) a dead
// program leaves on the tty is cleared once no other program holds the end.

#include "AnswerFaults.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

class VirtualCable : public QObject
{
    Q_OBJECT
public:
    enum End : uint8_t { A = 0, B = 1 };
    Q_ENUM(End)

    struct Faults {
        double corruptProbability = 0.0; // per byte: one random bit flipped
        double dropProbability = 0.0;    // per byte: the byte is lost
        double garbageProbability = 0.0; // per byte: a burst of random bytes inserted before it
        int garbageMaxLength = 16;       // burst length 1..garbageMaxLength (at most 4096)
        uint32_t seed = 1;               // same seed, same faults for the same traffic
    };

    explicit VirtualCable(QObject *parent = nullptr);
    ~VirtualCable() override;

    // Creates both pseudo-terminals and starts relaying. False (and *error filled) on failure.
    bool open(QString *error = nullptr);
    // Stops relaying and releases both ends; their device paths disappear.
    void close();
    bool isOpen() const;

    // Device path of an end, e.g. "/dev/pts/7"; empty when closed or unplugged (the kernel may
    // hand the same name to the next pseudo-terminal created).
    QString path(End end) const;
    // Creates a symbolic link to an end's device path (replacing a stale link); removed by close().
    bool createLink(End end, const QString &linkPath, QString *error = nullptr);

    // 0 (default) relays at once; otherwise each direction carries at most baud/10 bytes a second.
    void setPacingBaud(uint32_t baud);
    uint32_t pacingBaud() const;

    // Faults on the bytes travelling from the given end to the other one.
    void setFaults(End from, const Faults &faults);

    // Deterministic faults in the answers of the instrument at the given end, chosen for each
    // request from the other end by the plan (which the cable keeps and answerFaults() hands
    // out, e.g. for a test to aim at the next request). The answers are shaped before the
    // random faults and the pacing of the line; the count of requests starts anew.
    void setAnswerFaults(End instrument, const sim::AnswerFaultPlan &plan = {});
    void clearAnswerFaults();
    // The plan in force; nullptr without one.
    sim::AnswerFaultPlan *answerFaults();
    // Requests the instrument has heard since setAnswerFaults (none while it was busy).
    uint64_t requestsHeard() const;

    // Hangs one end up at once: the program that has it open sees the device vanish. A
    // QSerialPort holding it reports errorOccurred within a fraction of a millisecond:
    // ReadError (the hung-up tty reads as end of file, so its error string is a stale errno),
    // and ResourceError ("Input/output error") for a write still pending. It keeps reporting,
    // spinning its event loop, until its owner closes it. Bytes on their way to or from that
    // end are lost; the other end keeps working and what it sends is discarded.
    void unplug(End end);
    bool isPlugged(End end) const;

    // Bytes delivered from the given end to the other one since open() (injected garbage included).
    uint64_t bytesRelayed(End from) const;

signals:
    void unplugged(VirtualCable::End end);
    // An answer fault is on its way: the request it answers (counted from 1) and what it is.
    void answerFaulted(quint64 request, const QString &fault);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
