#pragma once

// An unattended calibration: the bench calibrator and meter do what the technician's hands do,
// and the run presses Next, searches the PWM value and stores through the very wizard step
// machines the pages drive, so what it stores is what the clicks would store.
//
// Input: for each of the fourteen steps the calibrator goes to standby, gets the step's own
// level (0 on an offset step) as its only allowed value and is switched on; then the wizard sets
// up the step (the measuring chain restarts its filter on the level already applied), the
// averaged reading is watched until it settles (SettlingDetector, a time-out per step), checked
// (not at the converter's limit; an offset near zero; a full-scale reading moved up from its
// offset by a sensible span) and captured by a Next. After the last capture the store check
// (CalibrationChecks) must pass before the store command goes out.
//
// Output: for each of 4 mA, 20 mA, 2 V and 10 V a secant search of the forced PWM value until the
// meter reads the target within max(the meter's resolution, 0.005 % of span); the check steps
// are read at their three points; then the store check and the write.
//
// As found (optional) and as left, the same points in the same order: the input at 0, 50 and
// 100 % of each range (the range forced) from the calibrator, the output at 0, 50 and 100 % of
// the configured output (Output Check drive) and of the other output (the unit's calibration
// points forced), read on the meter; verdicts against the tolerance.
//
// Safety: the run starts by resetting both instruments (the profile's reset and clear, the error
// queues emptied) and confirming the calibrator's standby; the calibrator is in standby between
// steps, at the end and on every abort, and every one of those standbys is confirmed
// (Calibrator::standby). A standby that cannot be confirmed stops the run at once (what was
// stored stays reported as stored); RunResult says whether the calibrator was confirmed off at
// the end and, if not, why and at which level it may still be. An error or time-out of either
// instrument, the converter's link lost or abort() stop the run at once with the words that
// explain it. Before a store nothing is stored; after it the verification is reported as not
// done. Nothing here blocks: every wait is a timer or a signal.
//
// The end: once the run stops (running() false) the calibrator's end standby is confirmed, and
// then finished() reports the result (within a few of the calibrator's time-outs; finishing() in
// between). result() holds everything but the end standby's confirmation meanwhile.
//
// Wiring: where the calibrator's or the meter's leads must move the run says so by
// wiringNeeded() and waits for continueAfterWiring() (never with assumeWired).

#include "AutoCalTypes.h"
#include "ConverterPort.h"
#include "RemainingTime.h"
#include "InputCalibrationWizard.h"
#include "OutputCalibrationWizard.h"
#include "SettlingDetector.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <functional>
#include <vector>

namespace bench {
class Calibrator;
class Meter;
}

namespace autocal {

class AutoCalRun : public QObject
{
    Q_OBJECT
public:
    // The instruments must be connected (their identities known); all three must outlive the run.
    AutoCalRun(ConverterPort *port, bench::Calibrator *calibrator, bench::Meter *meter, const RunOptions &options,
               QObject *parent = nullptr);
    ~AutoCalRun() override;

    void start();
    // Stops the run now (calibrator to standby); why goes into the result.
    void abort(const QString &why);
    // The leads are where wiringNeeded() asked for them.
    void continueAfterWiring();

    bool running() const { return running_; }
    // Stopped, waiting for the end standby's confirmation before finished().
    bool finishing() const { return finishing_; }
    bool waitingForWiring() const { return waitingForWiring_; }
    const RunResult &result() const { return result_; }
    const Progress &progress() const { return progress_; }
    // The step machines driven (for a view that shows them).
    const calibration::InputCalibrationWizard &inputWizard() const { return inputWizard_; }
    const calibration::OutputCalibrationWizard &outputWizard() const { return outputWizard_; }

    // Steps that need the high-voltage permission with these options (the 50 V and 125 V points).
    static bool needsHighVoltage(const RunOptions &options);

signals:
    void progressChanged(const autocal::Progress &progress);
    void wiringNeeded(const autocal::WiringPause &pause);
    // A line for a log: a step done, a value captured or found, a verdict.
    void message(const QString &text);
    void finished(const autocal::RunResult &result);

private:
    using Task = std::function<void()>;
    struct PlannedTask {
        QString name;
        Task run;
        bool counts = true; // a step of the progress bar
        StepKind kind = StepKind::InputLevel; // of a counted step: for the remaining time
    };

    void plan();
    void planAsFound();
    void planInput();
    void planOutput();
    void planInputVerification(QList<calrecord::InputCheck> *rows, Phase phase);
    void planOutputVerification(QList<calrecord::OutputCheck> *rows, Phase phase, bool asLeft);
    // A task that is no step of the progress bar (counts false), or a counted step of a kind.
    void add(const QString &name, Task task, bool counts);
    void addStep(StepKind kind, const QString &name, Task task);
    // What each kind of step is likely to take with these options and instruments.
    void setPriors();
    void next();
    void runNext();
    void finish();
    void fail(const QString &why);
    // The end standby's outcome into the result, then finished().
    // mayBeOn: the output may be on though the calibrator cannot say (it is gone).
    void endStandby(bool confirmed, const QString &problem, bool mayBeOn = false);

    // Building blocks; each ends by calling next() (or fail()).
    void wire(InputWiring input, OutputWiring output);
    void applyLevel(bool current, double value, std::function<void()> then); // value V or mA
    void waitReplies(int count, std::function<void()> then);
    void waitSettled(bool currentChannel, std::function<void()> then);
    void readMeter(bool current, std::function<void(double)> then); // V or mA
    // The calibrator to standby (its limits cleared), then then(); a standby that cannot be sent
    // ends the run.
    void standbyThen(std::function<void()> then);
    void driveOutput(const calrecord::OutputCheck &row);

    void inputStep();
    void storeInput();
    void outputPoint(calibration::OutputPoint point);
    void outputCheckStep(calibration::TestGroup group);
    void writeOutput();
    void inputRow(QList<calrecord::InputCheck> *rows, int index);
    void outputRow(QList<calrecord::OutputCheck> *rows, int index);

    void onReply();
    void onLinkLost(const QString &why);
    void onAcknowledged(quint8 bit);
    void tickWizard();
    void publish();
    // A text of the run in the language of the options.
    QString say(const char *english, const char *magyar) const;
    void beginTiming(const QString &step);
    void endTiming();
    void armTimeout(qint64 ms, const QString &why);

    QPointer<ConverterPort> port_;
    QPointer<bench::Calibrator> calibrator_;
    QPointer<bench::Meter> meter_;
    RunOptions options_;

    calibration::InputCalibrationWizard inputWizard_;
    calibration::OutputCalibrationWizard outputWizard_;
    calrecord::SettlingDetector settling_;

    std::deque<PlannedTask> tasks_;
    int stepCount_ = 0;
    int stepsDone_ = 0;
    bool running_ = false;
    bool finishing_ = false;
    bool waitingForWiring_ = false;
    quint64 epoch_ = 0; // one more on every abort: late callbacks of the aborted run do nothing
    InputWiring inputWiring_ = InputWiring::None;
    OutputWiring outputWiring_ = OutputWiring::None;

    std::function<void()> onReply_;          // what the next reply is for
    std::function<void(quint8)> onAck_;
    QTimer timeout_;
    QString timeoutWhy_;

    QElapsedTimer clock_;
    StepTiming timing_;
    bool timing = false;
    RemainingTime remaining_;
    Progress progress_;
    RunResult result_;
    quint8 rangeForce_ = 0;
    calibration::ForceSelection forces_;
    bool storedSomething_ = false;
    std::function<void(int)> searchStep_; // one reading of the output search at a PWM value
    int searchReads_ = 0;
    std::function<void()> checkStep_;     // one point of a check step
    QList<calibration::TestPoint> checkPoints_;
    InputWiring pendingInput_ = InputWiring::None;
    OutputWiring pendingOutput_ = OutputWiring::None;
    std::deque<std::pair<qint64, double>> samples_;     // input values of the settling window
    std::vector<std::pair<int, double>> currentTried_;  // (PWM, meter mA) of the searches
    std::vector<std::pair<int, double>> voltageTried_;  // (PWM, meter V)
};

} // namespace autocal
