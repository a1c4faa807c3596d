#pragma once

// What an unattended calibration is asked to do, what it tells while it runs and what it leaves.

#include "CalibrationRecord.h"
#include "ExchangeBlock.h"
#include "Language.h"
#include "InputCalibrationWizard.h"
#include "OutputCalibrationWizard.h"
#include "ScpiText.h"

#include <QDate>
#include <QList>
#include <QString>

#include <optional>

namespace autocal {

struct RunOptions {
    bool input = true;
    bool output = true;
    bool asFound = false;          // read the unit before adjusting, at the as-left points
    // The four PWM values the unit holds, where the caller knows them (the link never reads them
    // back). The as-found pass forces the output the converter is not configured for at these
    // points, as the as-left pass does at the values just written; unknown, those rows stay in
    // the table unread rather than read at guessed values.
    std::optional<calibration::OutputCalibrationValues> storedOutput;
    bool assumeWired = false;      // a fixture switches the leads: no wiring pauses
    bool allowHighVoltage = false; // the steps above 30 V (50 V and 125 V ranges)
    double tolerancePercent = calrecord::kDefaultTolerancePercent;
    // The language of the run's own texts (progress, pauses, reasons); an instrument's words stay
    // its own.
    language::Language language = language::Language::English;

    // Settling of the averaged ADC reading: its spread over the window within the threshold.
    qint64 settleWindowMs = 1000;
    double settleThresholdCounts = 500.0;
    qint64 stepTimeoutMs = 30000;  // a step that does not settle within this aborts the run
    // Replies a store or write may take before it counts as not acknowledged.
    int acknowledgeReplies = 20;

    // The output search: done when the meter reads the target within max(meter resolution,
    // this part of the span); at most maxSearchReads meter readings a point.
    double searchTolerancePercent = 0.005;
    // One count of the meter at a value, as a fraction of the value's decade (6½ digits: 1e-6
    // of the full scale of a range of twice the decade).
    double meterResolutionFraction = 2e-6;
    int maxSearchReads = 16;

    // The reference equipment's calibration due dates (invalid: not known).
    QDate calibratorDue;
    QDate meterDue;
};

// Where the leads go.
enum class InputWiring { None, Uin1, Uin2, Iin };
enum class OutputWiring { None, Current, Voltage };

struct WiringPause {
    InputWiring input = InputWiring::None;   // None: the calibrator's leads stay
    OutputWiring output = OutputWiring::None; // None: the meter's leads stay
    QString text;                            // what to connect, in plain words
};
QString wiringText(InputWiring input, language::Language language = language::Language::English);
QString wiringText(OutputWiring output, language::Language language = language::Language::English);

// The title of an input calibration step in the run's language: in Magyar the wizard's own, as
// the Input Calibration page shows it; in English its words, "Uin1 1/3 offset calibration",
// "Uin1 1/3 full-scale calibration: 0.2 V", "Iin full-scale calibration: 20 mA".
QString inputStepTitle(const calibration::InputCalibrationStep &step, language::Language language = language::Language::English);

enum class Phase { Starting, AsFound, Input, Output, Verification, Finished };
QString phaseName(Phase phase, language::Language language = language::Language::English);

enum class Settling { None, Watching, Settled, Unsettled };

struct Progress {
    Phase phase = Phase::Starting;
    QString step;                     // the step in words
    int stepIndex = 0;                // 1.. of stepCount
    int stepCount = 0;
    std::optional<double> applied;    // what the calibrator applies (V or mA)
    QString appliedUnit;
    std::optional<qint32> adcAverage; // the live averaged ADC reading of the step
    std::optional<double> inputValue; // the converter's input value (V or mA)
    Settling settling = Settling::None;
    double spreadCounts = 0.0;
    std::optional<double> meter;      // the meter's last reading (V or mA)
    QString meterUnit;
    std::optional<int> pwm;           // the PWM forced while searching
    double fraction = 0.0;            // 0..1 of the whole run
    qint64 elapsedMs = 0;
    std::optional<qint64> remainingMs;
};

// How long one step took, and where the time went.
struct StepTiming {
    QString step;
    qint64 totalMs = 0;
    qint64 calibratorMs = 0; // setting the calibrator (its own settling time included)
    qint64 settleMs = 0;     // waiting for the converter's reading to settle
    qint64 meterMs = 0;      // meter readings
    int searchReads = 0;     // meter readings of an output search
};

enum class Outcome {
    StoredVerified,           // everything asked for stored, verified and within tolerance
    StoredVerificationFailed, // stored; the verification found a row out of tolerance
    StoredNotVerified,        // something was stored, then the run stopped: verification not done
    AbortedNothingStored,     // stopped before any store: the converter holds what it held
};
QString outcomeName(Outcome outcome, language::Language language = language::Language::English);

struct Equipment {
    bench::BenchIdentity identity;
    QDate due;
};

struct RunResult {
    Outcome outcome = Outcome::AbortedNothingStored;
    QString abortReason;        // empty when it ran to its end
    bool inputStored = false;
    bool outputStored = false;
    calibration::InputCalibrationValues captures;
    calibration::OutputCalibrationValues pwm;
    // As found (before adjusting) and as left (after the store), in the record's rows.
    QList<calrecord::InputCheck> inputAsFound, inputAsLeft;
    QList<calrecord::OutputCheck> outputAsFound, outputAsLeft;
    calrecord::OutputScale outputScale; // the output as configured in the converter
    calrecord::Overall inputVerdict = calrecord::Overall::NotVerified;
    calrecord::Overall outputVerdict = calrecord::Overall::NotVerified;
    Equipment calibrator;
    Equipment meter;
    vq::ReplyBlock lastReply;   // the converter after the run
    QDateTime inputStoredAt, outputStoredAt;
    QList<StepTiming> timings;
    qint64 elapsedMs = 0;
    // The calibrator at the end: its standby confirmed (the output reported off), or why that
    // could not be shown, the level its output may still be at ("10 V"; empty when not known) and
    // the words to show for it ("THE CALIBRATOR'S OUTPUT MAY STILL BE ON (last level 10 V)").
    bool calibratorConfirmedOff = false;
    QString calibratorStandbyProblem;
    QString calibratorLastLevel;
    QString calibratorWarning;
};

} // namespace autocal
