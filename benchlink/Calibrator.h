#pragma once

// A DC voltage and current calibrator driven through its profile, with the safety rules built
// in:
// - a level is sent only inside the limits the running step has set (setLimits), in the step's
//   own quantity; anything else is refused without a byte of it being sent;
// - a level above 30 V (either sign) also needs setAllowHighVoltage(true);
// - the output goes on only for a level that was set within the limits in force;
// - every failure (refusal, an error on the calibrator's error queue, no answer in time, a lost
//   link) puts the calibrator in standby before anyone hears of it; so does disconnectFrom()
//   and the destructor. standby() itself is always safe to call: it never waits for anything
//   queued, drops whatever was queued behind it, and does nothing on a closed link.

#include "BenchInstrument.h"

class QTimer;

namespace bench {

enum class Quantity { Voltage, Current };

// The levels a step may use: volts for Voltage, amperes for Current.
struct LevelLimits {
    Quantity quantity = Quantity::Voltage;
    double minimum = 0.0;
    double maximum = 0.0;
};

class Calibrator : public BenchInstrument
{
    Q_OBJECT
public:
    static constexpr double kHighVoltageVolts = 30.0;

    // The profile must be a calibrator's (InstrumentProfile::locate checks that).
    explicit Calibrator(const InstrumentProfile &profile, QObject *parent = nullptr);
    ~Calibrator() override;

    void setAllowHighVoltage(bool allow) { allowHighVoltage_ = allow; }
    bool allowHighVoltage() const { return allowHighVoltage_; }

    // An output that may be on at a level outside the new limits goes to standby.
    void setLimits(const LevelLimits &limits);
    // No step running: every level is refused, and an output that may be on goes to standby.
    void clearLimits();
    const std::optional<LevelLimits> &limits() const { return limits_; }

    // The function and level, then the error queue. A change of function while the output may
    // be on goes through standby first. With the output on, done follows the settling time.
    void setVoltage(double volts, Done done);
    void setCurrent(double amperes, Done done);
    // The output on for the level last set, then the error queue (and the output state, when
    // the profile can ask it), then the settling time.
    void outputOn(Done done);
    // Output off now, ahead of anything queued (which is dropped and ends as stopped). done (if
    // any) follows once the command is out.
    void standby(Done done = {});
    // The output state as the calibrator reports it (value 1 or 0); needs output-query.
    void queryOutput(Done done);

    // True from the moment an output-on command is queued until a standby has gone out.
    bool outputMayBeOn() const { return outputMayBeOn_; }
    std::optional<Quantity> function() const { return function_; }
    // The last level set (V or A), NaN when none.
    double level() const { return level_; }

    // Standby first, then the link closes once that is out (or after the profile's timeout).
    void disconnectFrom() override;

signals:
    void outputChanged(bool mayBeOn);

protected:
    void onFailure() override;

private:
    void setLevel(Quantity q, double value, Done done);
    // Why a level may not be sent now; empty when it may.
    QString refusal(Quantity q, double value) const;
    void settleThen(Done done);
    void markOutput(bool mayBeOn);
    // A level or switch-on refused before anything was sent: standby only when the output may
    // be on (an output known to be off needs no byte).
    void refuse(const Done &done, const QString &why);

    bool allowHighVoltage_ = false;
    std::optional<LevelLimits> limits_;
    std::optional<Quantity> function_;
    double level_;
    bool levelAccepted_ = false; // the calibrator took the last level without an error
    bool outputMayBeOn_ = false;
    bool inFailure_ = false;
};

} // namespace bench
