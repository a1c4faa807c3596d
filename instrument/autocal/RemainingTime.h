#pragma once

// The remaining time of an unattended run, as a technician wants to read it: steady, counting
// down within a step, and never going up while one step lasts.
//
// Why not "elapsed x remaining steps / steps done": the steps of a run differ by an order of
// magnitude (an input step waits for the calibrator and for the reading to settle, a verification
// row of the output reads the meter once), so that ratio swings with every kind of step it
// passes, and it is recomputed on every reply, so within one slow step it climbs (1:46, 3:26,
// then 1:41 once the step ends).
//
// Here every planned step has a kind. A kind's expected duration is the mean of the steps of that
// kind measured so far; a kind not yet measured takes its prior (what the run's settings make it
// likely to take) scaled by how the measured steps compared with their priors, so one measured
// step already corrects the whole plan for a slow or fast bench. When a step starts, the estimate
// is fixed as the expected durations of the steps after it plus the expected duration of this one;
// while the step lasts, only the time spent in it is taken off, down to the steps after it (a step
// that overruns holds the estimate there instead of letting it rise). The next step start takes in
// what was measured. Time outside the counted steps (a wiring pause, waiting for the technician)
// is measured in no kind, and the estimate holds still meanwhile.
//
// No estimate before the first step has been measured: priors alone say little about a bench.

#include <QtGlobal>

#include <array>
#include <optional>
#include <vector>

namespace autocal {

enum class StepKind {
    InputLevel,   // an input calibration step: calibrator level, settling, capture
    Store,        // a store or write command and its acknowledge
    OutputSearch, // the search of one output calibration point on the meter
    OutputCheck,  // the check step of an output (three points on the meter)
    InputRow,     // a verification row of the input (calibrator level, settling)
    OutputRow,    // a verification row of the output (one meter reading)
};
inline constexpr int kStepKinds = 6;

class RemainingTime
{
public:
    // What a kind is expected to take before one has been measured (default 1 s).
    void setPrior(StepKind kind, qint64 ms);
    // The counted steps of the run in order; forgets every measurement.
    void plan(std::vector<StepKind> steps);
    // Step index (0-based, of the plan) starts now; a step still running ends first.
    void stepStarted(int index, qint64 nowMs);
    // The running step ended now: its duration is measured for its kind.
    void stepEnded(qint64 nowMs);

    // The estimate at nowMs (nullopt before the first measured step).
    std::optional<qint64> remainingMs(qint64 nowMs) const;
    // What a step of this kind is expected to take now.
    qint64 expectedMs(StepKind kind) const;

private:
    // Expected durations of the steps after index.
    qint64 restAfter(int index) const;

    std::array<qint64, kStepKinds> prior_{1000, 1000, 1000, 1000, 1000, 1000};
    std::array<qint64, kStepKinds> measuredMs_{};
    std::array<int, kStepKinds> measuredCount_{};
    std::vector<StepKind> steps_;
    int current_ = -1;      // the running step, -1 between steps
    int last_ = -1;         // the last step started
    qint64 startedAt_ = 0;
    qint64 restMs_ = 0;     // fixed at the start (or end) of a step: the steps after it
    qint64 currentMs_ = 0;  // fixed at the start of a step: what it is expected to take
};

} // namespace autocal
