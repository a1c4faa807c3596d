#include "RecordVerification.h"

#include "ExchangeBlock.h"

#include <cmath>

namespace calrecord {

// --- OutputSwitch ------------------------------------------------------------------------------

OutputSwitch::OutputSwitch(VerificationWindow &window, QObject *parent) : QObject(parent), m_window(window)
{
    m_timeout.setSingleShot(true);
    m_timeout.setInterval(kAnswerTimeoutMs);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        if (writing())
            fail(SwitchFailure::NoAnswer);
    });
}

void OutputSwitch::begin(const vq::ReplyBlock &latest)
{
    m_original = storedSettings(latest);
    m_lastReported = *m_original;
    m_target.reset();
    m_window.keepSettingsEditors();
    m_sent = false;
    m_answering = true;
    m_attempts = 0;
}

void OutputSwitch::switchOutput(const OutputScale &scale) { write(withOutput(original(), scale)); }

void OutputSwitch::restore() { write(original()); }

void OutputSwitch::write(const StoredSettings &target)
{
    if (!m_original || !m_answering) {
        ++m_generation;
        fail(SwitchFailure::NoInstrument);
        return;
    }
    // A write of the user's own still on its way: its settings are not ours to replace.
    if (!writing() && m_window.writeSettingsPending()) {
        ++m_generation;
        fail(SwitchFailure::Pending);
        return;
    }
    ++m_generation;
    m_target = target;
    m_attempts = 1;
    m_window.fillSettingsEditors(target);
    send();
}

bool OutputSwitch::send()
{
    // What the request would write, checked before it is sent: the settings not meant to change
    // must come out exactly as the instrument holds them.
    if (!(m_window.requestedSettings() == *m_target)) {
        fail(SwitchFailure::Inexact);
        return false;
    }
    m_window.setWriteSettingsPending(true);
    m_sent = true;
    m_timeout.start();
    return true;
}

void OutputSwitch::replyTaken(const vq::ReplyBlock &reply)
{
    m_lastReported = storedSettings(reply);
    if (!writing() || m_window.writeSettingsPending())
        return;
    // Acknowledged; the window has read this reply's settings back into the editors.
    if (m_lastReported == *m_target) {
        succeed();
        return;
    }
    // An acknowledge of an earlier request (a write that was still going out when the target
    // changed), or settings the instrument did not take as written: once more, then give up.
    if (m_attempts >= kMaxAttempts) {
        fail(SwitchFailure::NoAnswer);
        return;
    }
    ++m_attempts;
    m_window.fillSettingsEditors(*m_target);
    send();
}

void OutputSwitch::portOpenedOrClosed()
{
    m_answering = false;
    if (writing())
        fail(SwitchFailure::NoInstrument);
}

bool OutputSwitch::mayDiffer() const
{
    return m_original && (writing() || (m_sent && !(m_lastReported == *m_original)));
}

void OutputSwitch::succeed()
{
    m_timeout.stop();
    m_target.reset();
    tell(true, SwitchFailure::None);
}

// Told from the event loop, so that a caller never sees an outcome inside its own call; an
// outcome of a write another one has replaced meanwhile is not told.
void OutputSwitch::tell(bool ok, SwitchFailure failure)
{
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, generation, ok, failure] {
            if (generation == m_generation)
                emit finished(ok, failure);
        },
        Qt::QueuedConnection);
}

void OutputSwitch::fail(SwitchFailure failure)
{
    m_timeout.stop();
    // A write command left pending would go to whatever instrument answers next.
    if (writing())
        m_window.setWriteSettingsPending(false);
    m_target.reset();
    tell(false, failure);
}

void OutputSwitch::end()
{
    if (!m_original)
        return;
    m_timeout.stop();
    if (writing())
        m_window.setWriteSettingsPending(false);
    m_target.reset();
    ++m_generation; // nothing more is told of this session
    if (mayDiffer()) {
        // The instrument may not hold its own settings: the editors hold them, for the Settings
        // page's write command, and no read-back replaces them.
        m_window.fillSettingsEditors(*m_original);
        m_window.setReadSettingsPending(false);
    } else {
        m_window.restoreSettingsEditors();
    }
    m_original.reset();
    m_sent = false;
}

// --- RecordVerification ------------------------------------------------------------------------

RecordVerification::RecordVerification(Kind kind, VerificationWindow &window, QObject *parent)
    : QObject(parent), m_kind(kind), m_window(window), m_switch(window, this)
{
    m_clock.start();
    m_now = [this] { return m_clock.elapsed(); };
    connect(&m_switch, &OutputSwitch::finished, this, &RecordVerification::switchFinished);
    m_stale.setInterval(kStaleCheckMs);
    connect(&m_stale, &QTimer::timeout, this, &RecordVerification::checkStale);
    m_stale.start();
}

bool RecordVerification::canTake(std::optional<double> typed) const
{
    if (!verifying())
        return false;
    if (m_kind == Kind::Input)
        // A reference of 0 has no sign to check against, and a reading within the range is needed.
        return m_liveReading.has_value() && !m_rangeError && typed && *typed != 0.0;
    if (m_moving)
        return m_switched;
    return typed.has_value();
}

void RecordVerification::start(Record &record, const vq::ReplyBlock &live, double settlingSeconds)
{
    if (verifying() || m_restoring)
        return;
    m_settlingSeconds = settlingSeconds;
    m_window.keepState();
    m_kept = true;
    if (m_kind == Kind::Input) {
        record.inputChecks = inputCheckRows();
    } else {
        // The configured output as the instrument reports it now, then the other one; the
        // instrument's settings are kept to be put back after the other output's check.
        record.outputScale = outputScaleOf(live);
        record.outputChecks = outputCheckRows(record.outputScale);
        m_switch.begin(live);
        m_originalSettings = m_switch.original();
        m_switched = false;
        m_switchFailure = SwitchFailure::None;
        // The Output Check page: the instrument drives its output to the chosen percentage.
        m_window.showOutputCheck();
    }
    m_finished = false;
    enterRow(record, 0);
}

void RecordVerification::resetReading()
{
    m_liveReading.reset();
    m_rangeError = false;
    m_readingDetector.reset();
    m_readingState = Advice::Watching;
}

void RecordVerification::enterRow(Record &record, int row)
{
    m_moving = false;
    m_row = row;
    resetReading();
    m_readingDetector.setWindowMs(qint64(m_settlingSeconds * 1000.0));
    if (m_kind == Kind::Input) {
        const InputCheck &c = record.inputChecks[row];
        // Nothing but the range is forced: the instrument measures as it does in use.
        m_window.forceRange(c.range);
        // Settled: the reading moves by less than a quarter of the tolerance band.
        m_readingDetector.setThreshold(record.tolerancePercent / 100.0 * inputSpan(c.range) / 4.0);
    } else {
        m_window.driveOutputCheck(record.outputChecks[row].percent);
    }
    emit rowEntered(row);
}

// Between the two outputs: the technician moves the meter while the instrument is switched over
// to the other output.
void RecordVerification::enterMove(Record &record)
{
    m_moving = true;
    m_row = otherOutputRow();
    m_liveReading.reset();
    if (!m_switched && !m_switch.writing()) {
        m_switchFailure = SwitchFailure::None;
        m_switch.switchOutput(record.outputChecks[m_row].scale);
    }
    emit moveEntered();
}

void RecordVerification::next(Record &record)
{
    if (m_row + 1 == otherOutputRow())
        enterMove(record);
    else if (m_row + 1 < rowCount(record))
        enterRow(record, m_row + 1);
    else
        finish();
}

void RecordVerification::take(Record &record, std::optional<double> typed, const QString &typedText)
{
    if (!canTake(typed))
        return;
    if (m_moving) {
        // Continue: the meter is on the other output.
        enterRow(record, m_row);
        return;
    }
    if (m_kind == Kind::Input) {
        InputCheck &c = record.inputChecks[m_row];
        c.reference = *typed;
        c.referenceText = typedNumberText(typedText);
        c.reading = *m_liveReading;
    } else {
        OutputCheck &c = record.outputChecks[m_row];
        c.meter = typed;
        c.meterText = typedNumberText(typedText);
    }
    next(record);
}

void RecordVerification::skip(Record &record)
{
    if (!verifying())
        return;
    if (m_moving) {
        // Finished without the other output.
        finish();
        return;
    }
    if (m_kind == Kind::Input) {
        record.inputChecks[m_row].reading.reset();
    } else {
        record.outputChecks[m_row].meter.reset();
        record.outputChecks[m_row].meterText.clear();
    }
    next(record);
}

void RecordVerification::back(Record &record)
{
    if (!verifying() || m_moving || m_row <= 0)
        return;
    // From the other output's first point back to the prompt; the configured output's points
    // are measured again by a new verification (the instrument is switched over now).
    if (m_row == otherOutputRow())
        enterMove(record);
    else
        enterRow(record, m_row - 1);
}

void RecordVerification::stop()
{
    if (verifying())
        finish();
}

void RecordVerification::recordReplaced()
{
    stop();
    m_finished = false;
}

void RecordVerification::finish()
{
    m_row = -1;
    m_moving = false;
    m_finished = true;
    if (m_switch.active()) {
        if (m_switch.mayDiffer()) {
            // The window is put back once the instrument holds its own settings again.
            m_restoring = true;
            m_switch.restore();
            return;
        }
        m_switch.end();
    }
    if (m_kept) {
        m_kept = false;
        m_window.restoreState(m_kind);
    }
}

void RecordVerification::switchFinished(bool ok, SwitchFailure failure)
{
    if (m_restoring) {
        m_restoring = false;
        m_switch.end();
        if (m_kept) {
            m_kept = false;
            m_window.restoreState(m_kind);
        }
        emit restoreFinished(ok, failure);
        return;
    }
    // An answer that comes after the technician has moved on changes nothing.
    if (!movingMeter() || m_switched)
        return;
    m_switched = ok;
    m_switchFailure = failure;
    emit switchChanged();
}

void RecordVerification::replyTaken(const Record &record, const vq::ReplyBlock &reply)
{
    m_switch.replyTaken(reply);
    if (!verifying() || m_moving || m_kind != Kind::Input)
        return;
    const int range = record.inputChecks[m_row].range;
    // A reading counts only from the forced range of this row, calibrated.
    const bool onRange = reply.RangeIndex == range && m_window.rangeForced(range)
                         && !(reply.Status & vq::status::InputNotCalibrated) && std::isfinite(reply.InputValue);
    const qint64 now = m_now();
    if (onRange) {
        m_liveReading = reply.InputValue;
        m_rangeError = reply.Status & vq::status::InputRangeError;
        m_readingAtMs = now;
        m_readingDetector.add(now, reply.InputValue);
    } else {
        m_liveReading.reset();
        m_rangeError = false;
        m_readingDetector.reset();
    }
    // A reading beyond the range is no reading of it, however quiet.
    m_readingState = m_rangeError ? Advice::InputRangeError : adviceOf(m_readingDetector.state(now));
}

void RecordVerification::portOpenedOrClosed() { m_switch.portOpenedOrClosed(); }

void RecordVerification::checkStale()
{
    if (m_liveReading && m_now() - m_readingAtMs > kStaleReadingMs) {
        resetReading();
        emit readingChanged();
    }
}

} // namespace calrecord
