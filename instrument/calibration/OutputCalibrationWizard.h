#pragma once

// The output calibration wizard as data and a small step machine, without widgets.
//
// Seven steps: find the PWM values for 4 mA and 20 mA, check the current at three points, find
// the PWM values for 2 V and 10 V, check the voltage at three points, write the four values to
// the instrument. The machine keeps the PWM setting chosen by the technician, the value forced
// on the instrument's output (PwmForce), the four calibration values and the test point chosen on
// each check step. The page shows what view() describes and appends or removes the log lines a
// move returns.

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace calibration {

inline constexpr qint32 kPwmMax = 65535;

// The four calibration values: PWM values for 4 mA, 20 mA, 2 V and 10 V.
struct OutputCalibrationValues {
    quint16 outCal4mA = 0;
    quint16 outCal20mA = kPwmMax;
    quint16 outCal2V = 0;
    quint16 outCal10V = kPwmMax;

    bool operator==(const OutputCalibrationValues &) const = default;
};

enum class OutputPoint { Current4mA, Current20mA, Voltage2V, Voltage10V };

// The check steps: step 3 checks the current, step 6 the voltage, each at three points.
enum class TestGroup { Current, Voltage };
enum class TestPoint { Low, Middle, High }; // 4 mA / 12 mA / 20 mA, 2 V / 6 V / 10 V

struct OutputLogLine {
    QString text;
    bool separator = false; // a separator line goes before the text

    bool operator==(const OutputLogLine &) const = default;
};

// What a Next or Back did: the lines to remove from the end of the log, then the lines to append.
struct OutputStepMove {
    bool moved = false;
    int removeLines = 0;
    QList<OutputLogLine> lines;

    bool operator==(const OutputStepMove &) const = default;
};

// How the active step shows the controls. Unset fields are left as they are.
struct OutputStepView {
    int step = 1;
    bool nextVisible = true;
    bool backVisible = false;
    std::optional<bool> manualControlsVisible; // the PWM buttons and track bar
    std::optional<bool> barVisible;            // the bar that shows the forced PWM instead
    bool pwmGroupVisible = true;
    bool applySetting = true;                  // the setting was (re)chosen for this step
    bool clearLog = false;
    std::optional<TestGroup> testGroup;        // a check step: its group and chosen point
    TestPoint testPoint = TestPoint::Middle;

    bool operator==(const OutputStepView &) const = default;
};

// The separator line of the log: 43 hyphens.
QString outputLogSeparator();
// A recorded value as the log shows it: pattern "## ##0".
QString outputValueText(qint32 value);
// A PWM setting as the page shows it: pattern "00 000".
QString pwmSettingText(qint32 setting);
// A PWM setting in percent of full scale, to the nearest integer.
int pwmPercent(qint32 setting);
// The setting for a track bar position 0..100: position x 65535 / 100, exact halves to the even
// neighbour.
qint32 pwmForTrackBar(int position);

class OutputCalibrationWizard : public QObject
{
    Q_OBJECT

public:
    static constexpr int kStepCount = 7;

    explicit OutputCalibrationWizard(QObject *parent = nullptr);

    // The state at program start: step 1, setting and force 0, the initial calibration values.
    void reset();

    int step() const { return m_step; }
    qint32 pwmSetting() const { return m_setting; }
    // The value the request's PWM-force word carries: 0 = output not forced.
    qint32 pwmForce() const { return m_force; }

    // The four values; they live until the program ends and are never read back.
    const OutputCalibrationValues &values() const { return m_values; }
    void setValues(const OutputCalibrationValues &values) { m_values = values; }
    quint16 value(OutputPoint point) const;

    // Setting operations; each applies the setting (PwmForce follows it, at least 1).
    void setPwmSetting(qint32 setting);   // clamped to 0..65535
    void changePwmSetting(qint32 delta);  // the step buttons, clamped to 0..65535
    void setPwmFromTrackBar(int position);

    // The page-change rule: the calibration pages force the setting (at least 1), the Settings
    // and Output Check pages release the output.
    void forceSetting();
    void releaseForce() { m_force = 0; }

    // The check steps' test points.
    TestPoint testPoint(TestGroup group) const;
    quint16 testPointValue(TestGroup group, TestPoint point) const;
    void selectTestPoint(TestGroup group, TestPoint point);

    // Next and Back from the active step; a step they cannot leave (Next on 7, Back on 1) gives
    // moved = false and changes nothing. A move records what it records, enters the new step
    // (its setting or test point) and says which log lines go and come.
    OutputStepMove next();
    OutputStepMove back();
    // How the active step shows the controls.
    OutputStepView view() const;

    // The instrument acknowledged the write command: it holds values() now.
    void storeAcknowledged();

signals:
    void recorded(calibration::OutputPoint point, quint16 value);
    void stored(const calibration::OutputCalibrationValues &values);

private:
    void applySetting();
    void enterStep();

    int m_step = 1;
    qint32 m_setting = 0;
    qint32 m_force = 0;
    OutputCalibrationValues m_values;
    TestPoint m_currentPoint = TestPoint::Middle;
    TestPoint m_voltagePoint = TestPoint::Middle;
};

} // namespace calibration
