#pragma once

// The input calibration wizard as data and a small step machine, without widgets.
//
// The wizard walks through fourteen captures, an offset (Low) and a full-scale (High) reading for
// each of the seven input ranges, then offers the store command. Each set-up step puts the
// measuring chain into the range's configuration through the Test page's force selections and
// shows a title and an instruction; its waiting step captures the latest averaged ADC reading
// when Next has been pressed. Next and Back only raise requests: a tick of the 100 ms timer acts
// on them, and the following set-up step clears them, so presses are never queued.
//
// A capture is taken only from a live reading of the step shown: the port open, and a reply
// decoded after the step was set up that answers a request already carrying the step's forces
// (the first reply after the set-up may answer one packed before it, so the second is the first
// that counts), decoded at most kLiveReadingMaxAgeMs before the tick. Without one, a Next waits
// for it that long at most; then, or at once when the port is closed, it takes nothing and the
// update says that there was no live reading. A reply that came before the link was lost is
// therefore never captured, and the store check (CalibrationChecks.h) knows which captures were
// measured.
//
// tick() returns what the page has to change (forces, texts, buttons, log lines), so the page
// stays a thin view and the machine can be driven step by step in tests.

#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <span>

namespace calibration {

inline constexpr int kInputRangeCount = 7;

// Items of the Test page's force selections (radio group item indexes).
struct ForceSelection {
    int channelItem = 0; // RadioGroup_GainForceCH: 0 "CH0", 1 "CH1"
    int dividerItem = 0; // RadioGroup_DividerForce: 0 "Force Off", 1 "Minimum", 2 "Medium", 3 "Maximum Division"
    int gainItem = 0;    // RadioGroup_GainForce: 0 "Force Off", 1 "Au = 1", 2 "Au = 2", 3 "Au = 4", ...

    bool operator==(const ForceSelection &) const = default;
};

// Which averaged ADC reading of the reply a step captures.
enum class AdcSource { None, Current, Voltage };

struct InputCalibrationStep {
    int setupStep;          // 10, 20, ... 150; its waiting step is setupStep + 1
    const char *title;      // UTF-8; a full-scale title is followed directly by the reference
    char instruction;       // 'A' .. 'I'
    ForceSelection forces;
    AdcSource source;       // None on the save step
    bool high;              // captured into the range's High value, else into its Low value
    int range;              // 0..6 (InCalLow1 / InCalHigh1 belong to range 0)
    const char *listLabel;  // "Low1 = " ...
    const char *reference;  // "0,2 V" ... on full-scale steps, "" otherwise
};

// The fifteen set-up steps in order: fourteen captures, then the save step.
std::span<const InputCalibrationStep> inputCalibrationSteps();
// The row of a set-up step, nullptr for any other number.
const InputCalibrationStep *inputCalibrationStep(int setupStep);
// The title shown for a step: its text followed by its reference.
QString inputCalibrationTitle(const InputCalibrationStep &step);
// Instruction texts 'A' .. 'I'; empty for any other letter.
QString inputCalibrationInstruction(char letter);
// A captured value as the log shows it: pattern "0 000 000".
QString inputCaptureText(qint32 value);

// The fourteen captures: low[k] and high[k] are InCalLow(k+1) and InCalHigh(k+1).
struct InputCalibrationValues {
    std::array<qint32, kInputRangeCount> low{};
    std::array<qint32, kInputRangeCount> high{};

    bool operator==(const InputCalibrationValues &) const = default;
};

// The latest decoded averaged ADC readings.
struct AdcAverages {
    qint32 current = 0; // CurrentAdcAverage (CH0)
    qint32 voltage = 0; // VoltageAdcAverage (CH1)
};

// The latest decoded reply as far as a capture is concerned: its readings, and what tells
// whether they are a live reading.
struct LiveReading {
    AdcAverages averages;
    bool portOpen = false;
    quint64 replyCount = 0; // replies decoded so far (0: none yet); one more with every reply
    qint64 decodedAtMs = 0; // when the latest of them was decoded, on the clock tick() is given
};

// How old the reply a capture takes may be: about ten exchange periods of a healthy link at the
// window's 115 200 baud, long enough for a reply that needed a retry.
inline constexpr qint64 kLiveReadingMaxAgeMs = 1000;
// The reply, counted from the set-up of a step, whose request carried the step's forces.
inline constexpr quint64 kFirstReplyOfAStep = 2;

// Which of the fourteen captures were taken from a live reading by the wizard.
struct CaptureLiveness {
    std::array<bool, kInputRangeCount> low{};
    std::array<bool, kInputRangeCount> high{};

    bool operator==(const CaptureLiveness &) const = default;
};

// What one tick asks of the page. Unset fields are left as they are; the lines are appended
// first, then removeLines lines are removed from the end of the log.
struct InputCalibrationUpdate {
    std::optional<ForceSelection> forces;
    std::optional<QString> title;
    std::optional<QString> instruction;
    std::optional<bool> nextVisible;
    std::optional<bool> backVisible;
    std::optional<bool> storeVisible;
    QStringList appendLines;
    int removeLines = 0;
    // true: a Next found no live reading and took nothing (say so); false: a capture was taken
    // or a step set up (the saying goes).
    std::optional<bool> noLiveReading;

    bool operator==(const InputCalibrationUpdate &) const = default;
    bool isEmpty() const { return *this == InputCalibrationUpdate{}; }
};

class InputCalibrationWizard : public QObject
{
    Q_OBJECT

public:
    static constexpr int kIdle = 0;
    static constexpr int kFirstStep = 10;
    static constexpr int kSaveStep = 150;

    explicit InputCalibrationWizard(QObject *parent = nullptr);

    // InCalStep: 0 idle, 10..150 set-up steps, 11..141 waiting steps.
    int step() const { return m_step; }
    // The capture a Next would take: the row of the waiting step shown; nullptr while a step is
    // being set up and while idle.
    const InputCalibrationStep *waitingStep() const;
    bool nextRequested() const { return m_nextRequested; }
    bool backRequested() const { return m_backRequested; }

    // The captures; all 0 at start, never reset, each overwritten only by its own capture.
    const InputCalibrationValues &values() const { return m_values; }
    qint32 low(int range) const;
    qint32 high(int range) const;
    // Values from elsewhere: none of them counts as measured.
    void setValues(const InputCalibrationValues &values);
    // Which captures were taken from a live reading.
    const CaptureLiveness &liveness() const { return m_live; }

    // Starts again at the first step (the page was entered).
    void restart();
    // The Next and Back buttons.
    void requestNext() { m_nextRequested = true; }
    void requestBack() { m_backRequested = true; }
    // One timer tick with the latest decoded reply, at nowMs (the clock of latest.decodedAtMs).
    InputCalibrationUpdate tick(const LiveReading &latest, qint64 nowMs);

    // The instrument acknowledged the store command: it holds values() now.
    void storeAcknowledged();

signals:
    // A Next took one reading.
    void captured(int range, bool high, qint32 value);
    // The instrument took over these captures.
    void stored(const calibration::InputCalibrationValues &values);

private:
    InputCalibrationUpdate setUp(const InputCalibrationStep &step, const LiveReading &latest);
    InputCalibrationUpdate wait(const InputCalibrationStep &step, const LiveReading &latest, qint64 nowMs);
    bool isLive(const LiveReading &latest, qint64 nowMs) const;

    int m_step = kIdle;
    bool m_nextRequested = false;
    bool m_backRequested = false;
    InputCalibrationValues m_values;
    CaptureLiveness m_live;
    quint64 m_repliesAtSetUp = 0;              // replies decoded when the step shown was set up
    std::optional<qint64> m_nextWaitingSince; // a Next waiting for a live reading since then
};

} // namespace calibration
