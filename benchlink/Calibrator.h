#pragma once

// A DC voltage and current calibrator driven through its profile, with the safety rules built
// in:
// - a level is sent only inside the limits the running step has set (setLimits), in the step's
//   own quantity; anything else is refused without a byte of it being sent;
// - a level above 30 V (either sign) also needs setAllowHighVoltage(true);
// - the output goes on only for a level that was set within the limits in force, and only once
//   the calibrator has read back that very level (level-query; see levelsMatch());
// - every failure (refusal, an error on the calibrator's error queue, no answer in time, a lost
//   link) puts the calibrator in standby before anyone hears of it; so does disconnectFrom()
//   and the destructor. standby() itself is always safe to call: the output-off command goes out
//   at once, ahead of anything queued (which is dropped).
//
// Standby is never assumed, it is confirmed: after the output-off command the profile's
// output-query must answer off (where the profile has one; otherwise the error queue must read
// "no error" after the command). Until then, and whenever that cannot be shown (no answer, the
// link gone, the command rejected, the output still reported on), outputState() is MayBeOn and
// lastLevel() the level the output may be at; standbyUnconfirmed() says so every time, whoever
// asked for the standby (a caller, a failure, BenchGuard, the run, the destructor). A later
// standby that confirms the output off (also on a new connection, e.g. a one-shot
// CalibratorStandby) clears it. outputWarning() / mayBeOnText() give the words to show:
// "THE CALIBRATOR'S OUTPUT MAY STILL BE ON (last level 10 V)".

#include "BenchInstrument.h"

class QTimer;

namespace bench {

// The levels a step may use: volts for Voltage, amperes for Current.
struct LevelLimits {
    Quantity quantity = Quantity::Voltage;
    double minimum = 0.0;
    double maximum = 0.0;
};

// A level with its quantity (V or A).
struct Level {
    Quantity quantity = Quantity::Voltage;
    double value = 0.0;
    bool operator==(const Level &) const = default;
};

class Calibrator : public BenchInstrument
{
    Q_OBJECT
public:
    static constexpr double kHighVoltageVolts = 30.0;
    // The read-back level equals the level sent within this many parts per million of it, plus
    // kLevelFloor (so that 0 V reads back as 0 V): a calibrator may round to its own resolution,
    // never by more than that.
    static constexpr double kLevelPpm = 5.0;
    static constexpr double kLevelFloor = 1e-9; // 1 nV / 1 nA

    enum class OutputState {
        Unknown,      // this object has not switched the output on and not confirmed it off
        ConfirmedOff, // a standby was confirmed and nothing has switched it on since
        MayBeOn,      // switched on, or a standby could not be confirmed
    };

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
    // be on goes through standby first. With the output on, the level is read back and done
    // follows the settling time.
    void setVoltage(double volts, Done done);
    void setCurrent(double amperes, Done done);
    // The level read back (level-query) and compared with the one sent, then the output on, the
    // error queue (and the output state, when the profile can ask it), then the settling time.
    // A level read back that differs is a failure (the output stays off, the calibrator goes to
    // standby).
    void outputOn(Done done);
    // Asked right before the output-on command would go out (and before the level is read back
    // for it): a non-empty answer refuses the switch-on with those words, as any other refusal
    // (nothing sent, standby where the output may be on). BenchGuard installs one that holds
    // once a termination signal has arrived, however soon after it the event loop hears of it.
    void setOutputInterlock(std::function<QString()> interlock) { interlock_ = std::move(interlock); }
    // Output off now, ahead of anything queued (which is dropped and ends as stopped), then
    // confirmed (see above). done (if any) is ok once confirmed; its failure says why not. A
    // standby asked for while another is being confirmed sends the command again and answers
    // both with the newer confirmation.
    void standby(Done done = {});
    // The output state as the calibrator reports it (value 1 or 0); needs output-query.
    void queryOutput(Done done);
    // The level as the calibrator reports it (level-query for the function last set), in V or A.
    void queryLevel(Done done);

    OutputState outputState() const { return outputState_; }
    // True until a standby has been confirmed after the output went on (or after a standby that
    // could not be confirmed).
    bool outputMayBeOn() const { return outputState_ == OutputState::MayBeOn; }
    bool standbyInProgress() const { return standbyRunning_; }
    // The level the output may be at while outputMayBeOn(); nullopt when not known.
    std::optional<Level> lastLevel() const { return lastLevel_; }
    // Why the last standby could not be confirmed; empty once one was.
    QString standbyProblem() const { return standbyProblem_; }
    // "THE CALIBRATOR'S OUTPUT MAY STILL BE ON (last level 10 V)" while outputMayBeOn(), else empty.
    QString outputWarning() const;
    static QString mayBeOnText(const std::optional<Level> &last);
    // "10 V", "20 mA", "0.2 V", "-1.5 A".
    static QString levelText(const Level &level);
    // The level read back equals the one sent (the text sent, as a number): see kLevelPpm.
    static bool levelsMatch(double sent, double readBack);

    std::optional<Quantity> function() const { return function_; }
    // The last level set (V or A), NaN when none.
    double level() const { return level_; }

    // Standby (confirmed, or reported as not) first, then the link closes.
    void disconnectFrom() override;

signals:
    void outputChanged(bool mayBeOn);
    // A standby was confirmed: the output is off.
    void standbyConfirmed();
    // A standby could not be confirmed: message says why ("calibrator: standby not confirmed:
    // ..."); outputWarning() has the words for the user.
    void standbyUnconfirmed(const QString &message);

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
    // The level read back must be the one sent; then next().
    void verifyLevel(std::function<void()> next, Done done);

    // The steps of a standby's confirmation; generation: the standby they belong to.
    void confirmOutputState(quint64 generation);
    void confirmErrors(quint64 generation, QStringList found, bool stateConfirmed);
    void endStandby(quint64 generation, bool confirmed, const QString &why, const QString &note = QString());

    std::function<QString()> interlock_;
    bool allowHighVoltage_ = false;
    std::optional<LevelLimits> limits_;
    std::optional<Quantity> function_;
    double level_;
    bool levelAccepted_ = false; // the calibrator took the last level without an error
    OutputState outputState_ = OutputState::Unknown;
    std::optional<Level> lastLevel_;
    QString standbyProblem_;
    bool inFailure_ = false;
    bool standbyRunning_ = false;
    quint64 standbyGeneration_ = 0;
    std::vector<Done> standbyWaiters_;
};

} // namespace bench
