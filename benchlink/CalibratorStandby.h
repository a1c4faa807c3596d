#pragma once

// "Calibrator to standby" in one go, for a technician who finds (or a program that was told)
// that the calibrator's output may still be on: connects to the address with the profile, brings
// the link into step (a half-written command ended, answers a killed program left unread thrown
// away, the profile's clear, its opc-query answered: see ScpiSession), sends the output-off
// command, confirms it (Calibrator::standby), closes the link and reports once by finished().
//
// The output-off command goes out even when the calibrator does not identify itself: whatever
// answers on that address gets it. The report is what a command line or a window shows:
//   confirmedOff  the calibrator reported its output off after the command;
//   warning       otherwise "THE CALIBRATOR'S OUTPUT MAY STILL BE ON (last level unknown)";
//   problem       why it is not confirmed (no link, no answer, the command rejected, still on);
//   identity      the *IDN? answer's fields as text, when it answered.

#include "BenchAddress.h"
#include "InstrumentProfile.h"

#include <QObject>
#include <QPointer>

namespace bench {

class Calibrator;

struct StandbyReport {
    bool confirmedOff = false;
    bool reached = false; // the link opened
    QString identity;
    QString problem;
    QString warning;
};

class CalibratorStandby : public QObject
{
    Q_OBJECT
public:
    explicit CalibratorStandby(QObject *parent = nullptr);
    ~CalibratorStandby() override;

    // Starts (a second start while one runs is ignored: false).
    bool start(const BenchAddress &address, const InstrumentProfile &profile);
    bool running() const { return running_; }
    const StandbyReport &report() const { return report_; }

signals:
    void finished(const bench::StandbyReport &report);

private:
    void end(bool confirmed, const QString &problem);

    QPointer<Calibrator> calibrator_;
    StandbyReport report_;
    bool running_ = false;
};

} // namespace bench
