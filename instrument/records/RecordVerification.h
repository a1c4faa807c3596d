#pragma once

// The guided verification "as left" of a calibration record, as step machines without widgets.
// The record dialog shows their state and forwards the technician's actions; what they change
// in the window they change through VerificationWindow, which the window's face provides.
//
// Verification of the input: range by range, the range is forced (an instrument picks a larger
// range near full scale by itself), the technician applies the reference and takes the
// instrument's reading once it is there: a reading of a calibrated instrument on the forced range,
// within the range (no input range error), not older than kStaleReadingMs. How settled it is
// the dialog shows; nothing waits on that.
//
// Verification of the output: the Output Check page drives 0 %, 50 % and 100 % of the configured
// output scale in turn and the technician types what the meter shows, or leaves it blank; then,
// at a prompt to move the meter, the instrument is switched over to its other output on that
// output's calibration points (OutputSwitch) and the same three points are checked there. Back
// from the other output's first point returns to the prompt.
//
// Stopping, or finishing, puts the window back as it was (the forcings, the page, the Output
// Check position, the forced PWM) and the instrument's settings too: while they may differ from
// the original ones the verification is restoring, and the window is put back once the
// instrument confirms them, or the attempt fails (restoreFinished() says which).

#include "CalibrationRecord.h"
#include "OutputSettings.h"
#include "SettlingAdvice.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

namespace vq {
struct ReplyBlock;
}

namespace calrecord {

// What a verification does to the window, each as the window's own controls do it.
class VerificationWindow
{
public:
    virtual ~VerificationWindow() = default;

    // What a verification changes in the window: the Test page's forcings, the page shown, the
    // Output Check position and the forced PWM. keepState() takes them as they are;
    // restoreState() puts them back. For an output verification the position, the page (through
    // its entry rule), the forced PWM and then the forcings, except on the input calibration page,
    // whose entry sets its own; for an input verification the forcings.
    virtual void keepState() = 0;
    virtual void restoreState(Kind kind) = 0;
    // Input: one range forced (0..6) with its own divider, nothing else; whether it still is.
    virtual void forceRange(int range) = 0;
    virtual bool rangeForced(int range) const = 0;
    // Output: the Output Check page shown; one of its points (0, 50, 100 %) driven.
    virtual void showOutputCheck() = 0;
    virtual void driveOutputCheck(int percent) = 0;

    // The settings editors and their commands, for the switch to the other output.
    // The settings a request would write now (with the write command).
    virtual StoredSettings requestedSettings() const = 0;
    // The editors filled as the window's read-back fills them from a reply holding these.
    virtual void fillSettingsEditors(const StoredSettings &settings) = 0;
    // The editors as the user left them (unsaved edits included), and back to that.
    virtual void keepSettingsEditors() = 0;
    virtual void restoreSettingsEditors() = 0;
    virtual bool writeSettingsPending() const = 0;
    virtual void setWriteSettingsPending(bool pending) = 0;
    virtual void setReadSettingsPending(bool pending) = 0;
};

// Why a settings write of the output switch did not go through.
enum class SwitchFailure {
    None,
    Pending,      // a write of the user's own was still on its way
    Inexact,      // the editors cannot write the other settings back exactly as they are
    NoAnswer,     // no acknowledge showing the settings written, in time or after retries
    NoInstrument, // no instrument answering (the port was closed or opened since)
};

// The output verification's settings writes, done as a user does them: the editors filled in
// and the write command given, until the instrument acknowledges the write and its reply shows
// the settings written.
//
// The instrument drives only the output type it is configured for, so the other output can be
// checked only with the instrument switched over to it, and switched back afterwards. Nothing
// but the output type and scale may change: every other setting is written as the instrument
// holds it, and a write whose other settings would not come out exactly as they are (an editor's
// format rounding a scale, a setting outside a control's list) is not sent at all.
//
// A session keeps the editors as the user left them (unsaved edits included) and puts them back
// at its end, once the instrument holds its original settings again; if that cannot be
// confirmed, the editors are left holding the original settings, ready to be written by hand.
// Nothing is ever written to an instrument that answers after the port has been closed.
class OutputSwitch : public QObject
{
    Q_OBJECT
public:
    // How long a write may wait for its acknowledge while replies come.
    static constexpr int kAnswerTimeoutMs = 5000;
    // Acknowledges that did not show the settings written (a reply to an earlier request) before
    // the write counts as failed.
    static constexpr int kMaxAttempts = 3;

    explicit OutputSwitch(VerificationWindow &window, QObject *parent = nullptr);

    // Starts a session: the instrument's settings as the latest reply reports them, the editors as
    // the user left them.
    void begin(const vq::ReplyBlock &latest);
    bool active() const { return m_original.has_value(); }
    StoredSettings original() const { return m_original.value_or(StoredSettings()); }

    // Writes the original settings with this output type and scale; finished() follows (also on
    // a refusal, then from the event loop).
    void switchOutput(const OutputScale &scale);
    // Writes the original settings back; finished() follows.
    void restore();
    bool writing() const { return m_target.has_value(); }
    // The instrument may hold other settings than at begin(): a write was sent and no reply has
    // shown the original settings since.
    bool mayDiffer() const;
    // Ends the session and puts the editors back as the user left them; while mayDiffer() they
    // hold the original settings instead, for the user to write them by hand.
    void end();

    // The window decoded a reply.
    void replyTaken(const vq::ReplyBlock &reply);
    // The port was opened or closed: whatever answers next may be another instrument.
    void portOpenedOrClosed();

    void setAnswerTimeoutForTesting(int ms) { m_timeout.setInterval(ms); }

signals:
    void finished(bool ok, calrecord::SwitchFailure failure);

private:
    void write(const StoredSettings &target);
    bool send();
    void succeed();
    void fail(SwitchFailure failure);
    void tell(bool ok, SwitchFailure failure);

    VerificationWindow &m_window;
    std::optional<StoredSettings> m_original;
    std::optional<StoredSettings> m_target;
    StoredSettings m_lastReported;
    bool m_sent = false;
    bool m_answering = false;
    int m_attempts = 0;
    quint64 m_generation = 0; // counts the writes; only the latest one's outcome is told
    QTimer m_timeout;
};

class RecordVerification : public QObject
{
    Q_OBJECT
public:
    // A reading the instrument has not repeated for this long (a pulled cable, a closed port) is
    // no reading to take; looked at this often.
    static constexpr qint64 kStaleReadingMs = 1000;
    static constexpr int kStaleCheckMs = 250;

    RecordVerification(Kind kind, VerificationWindow &window, QObject *parent = nullptr);

    Kind kind() const { return m_kind; }

    // -1 while none runs, else the row being checked (or, at the prompt to move the meter, the
    // first row of the other output).
    int row() const { return m_row; }
    bool verifying() const { return m_row >= 0; }
    // At the prompt to move the meter to the other output.
    bool movingMeter() const { return verifying() && m_moving; }
    // The instrument's settings are being put back.
    bool restoring() const { return m_restoring; }
    // A verification ran to its end or was stopped since the last start (or record).
    bool finished() const { return m_finished; }
    // The record must not follow the output scale the replies report: the verification has the
    // instrument switched over, or may have.
    bool holdsOutputSettings() const { return m_kind == Kind::Output && (verifying() || m_restoring); }
    // The first row of the other output (output records), -1 for input records.
    int otherOutputRow() const { return m_kind == Kind::Output ? 3 : -1; }
    // At the prompt: whether the instrument drives the other output now, or why it does not.
    bool switched() const { return m_switched; }
    SwitchFailure switchFailure() const { return m_switchFailure; }
    // The instrument's settings when the output verification began.
    StoredSettings originalSettings() const { return m_originalSettings; }
    OutputSwitch &outputSwitch() { return m_switch; }

    // Input: the latest reading on the row's range, none while the instrument is elsewhere; whether
    // it says "Input range error"; how settled it is.
    std::optional<double> liveReading() const { return m_liveReading; }
    bool rangeError() const { return m_rangeError; }
    Advice readingState() const { return m_readingState; }

    // Whether Take (Continue at the prompt) may go on, with this value typed (the reference applied,
    // or the meter reading): a live reading within the range and a reference other than 0; a
    // meter reading; at the prompt, the instrument switched over.
    bool canTake(std::optional<double> typed) const;

    // Starts on the record's rows (all unchecked again); live is the latest reply, which an output
    // verification takes the configured output and the instrument's settings from.
    // settlingSeconds: the window over which a reading counts as settled.
    void start(Record &record, const vq::ReplyBlock &live, double settlingSeconds);
    // Takes the row (the typed value and the live reading) and moves on; at the prompt, goes on
    // to the other output's first row. Nothing unless canTake(typed).
    void take(Record &record, std::optional<double> typed, const QString &typedText);
    // Leaves the row unchecked and moves on; at the prompt, finishes without the other output.
    void skip(Record &record);
    // Back to the previous row; from the other output's first row back to the prompt.
    void back(Record &record);
    void stop();
    // The record was replaced by a new calibration of its kind.
    void recordReplaced();

    // A decoded reply, and the port opened or closed.
    void replyTaken(const Record &record, const vq::ReplyBlock &reply);
    void portOpenedOrClosed();
    // Forgets a reading not repeated for kStaleReadingMs (run every kStaleCheckMs).
    void checkStale();

    void setClockForTesting(std::function<qint64()> monotonicMs) { m_now = std::move(monotonicMs); }

signals:
    // A row is shown: its value to type starts as the row's reference or meter text.
    void rowEntered(int row);
    // The prompt to move the meter is shown.
    void moveEntered();
    // The prompt's switch of the instrument succeeded or failed.
    void switchChanged();
    // The live reading went stale.
    void readingChanged();
    // Restoring ended: the window is back; ok false when the instrument's settings were not
    // confirmed (the editors then hold them for a write by hand).
    void restoreFinished(bool ok, calrecord::SwitchFailure failure);

private:
    void enterRow(Record &record, int row);
    void enterMove(Record &record);
    void next(Record &record);
    void finish();
    void switchFinished(bool ok, SwitchFailure failure);
    void resetReading();

    Kind m_kind;
    VerificationWindow &m_window;
    OutputSwitch m_switch;
    int m_row = -1;
    bool m_finished = false;
    bool m_kept = false;    // the window's state is kept, to be put back
    bool m_moving = false;
    bool m_switched = false;
    SwitchFailure m_switchFailure = SwitchFailure::None;
    StoredSettings m_originalSettings;
    bool m_restoring = false;
    double m_settlingSeconds = 2.0;
    std::optional<double> m_liveReading;
    bool m_rangeError = false;
    qint64 m_readingAtMs = 0;
    SettlingDetector m_readingDetector;
    Advice m_readingState = Advice::Watching;
    QElapsedTimer m_clock;
    std::function<qint64()> m_now;
    QTimer m_stale;
};

} // namespace calrecord
