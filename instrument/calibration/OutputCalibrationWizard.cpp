#include "OutputCalibrationWizard.h"

#include "NumberFormat.h"

#include <algorithm>

namespace calibration {

namespace {

// num / den (den > 0) to the nearest integer, an exact half to the even neighbour.
qint64 divideRoundingHalfEven(qint64 num, qint64 den)
{
    qint64 q = num / den;
    qint64 r = num % den;
    if (r < 0) {
        r += den;
        --q;
    }
    if (2 * r > den || (2 * r == den && (q % 2 != 0)))
        ++q;
    return q;
}

qint32 clampPwm(qint64 v) { return qint32(std::clamp<qint64>(v, 0, kPwmMax)); }

// The field that holds a point's value, for reading (const values) and recording alike.
template <typename Values>
auto *pointField(Values &values, OutputPoint point)
{
    switch (point) {
    case OutputPoint::Current4mA:
        return &values.outCal4mA;
    case OutputPoint::Current20mA:
        return &values.outCal20mA;
    case OutputPoint::Voltage2V:
        return &values.outCal2V;
    case OutputPoint::Voltage10V:
        return &values.outCal10V;
    }
    return static_cast<decltype(&values.outCal4mA)>(nullptr);
}

struct NextRow {
    const char *stepLine; // nullptr: the step records nothing
    bool separator;
    const char *valueLabel;
    OutputPoint point;
};

// Indexed by the step Next leaves (1..6); an adjustment step's row names the value it adjusts.
constexpr NextRow kNext[] = {
    {"Step 1:", false, "uOut4mA = ", OutputPoint::Current4mA},
    {"Step 2:", true, "uOut20mA = ", OutputPoint::Current20mA},
    {nullptr, false, nullptr, OutputPoint::Current4mA},
    {"Step 4:", true, "uOut2V = ", OutputPoint::Voltage2V},
    {"Step 5:", true, "uOut10V = ", OutputPoint::Voltage10V},
    {nullptr, false, nullptr, OutputPoint::Current4mA},
};

// Lines that the Next into a step appended, so Back from that step removes them (index: step 1..7).
constexpr int kBackRemoves[] = {0, 2, 3, 0, 3, 3, 0};

} // namespace

QString outputLogSeparator() { return QString(43, QLatin1Char('-')); }

QString outputValueText(qint32 value) { return QString::fromStdString(mbcore::formatPattern(double(value), "## ##0")); }

QString pwmSettingText(qint32 setting) { return QString::fromStdString(mbcore::formatPattern(double(setting), "00 000")); }

int pwmPercent(qint32 setting) { return int(divideRoundingHalfEven(qint64(setting) * 100, kPwmMax)); }

qint32 pwmForTrackBar(int position) { return clampPwm(divideRoundingHalfEven(qint64(position) * kPwmMax, 100)); }

// ---------------------------------------------------------------------------------------------

OutputCalibrationWizard::OutputCalibrationWizard(QObject *parent)
    : QObject(parent)
{
}

void OutputCalibrationWizard::reset()
{
    m_step = 1;
    m_setting = 0;
    m_force = 0;
    m_values = OutputCalibrationValues{};
    m_currentPoint = TestPoint::Middle;
    m_voltagePoint = TestPoint::Middle;
}

quint16 OutputCalibrationWizard::value(OutputPoint point) const
{
    const quint16 *field = pointField(m_values, point);
    return field ? *field : 0;
}

void OutputCalibrationWizard::applySetting()
{
    // A forced PWM of 0 would mean "not forced": the lowest forced value is 1.
    m_force = std::max<qint32>(m_setting, 1);
}

void OutputCalibrationWizard::setPwmSetting(qint32 setting)
{
    m_setting = clampPwm(setting);
    applySetting();
}

void OutputCalibrationWizard::changePwmSetting(qint32 delta) { setPwmSetting(clampPwm(qint64(m_setting) + delta)); }

void OutputCalibrationWizard::setPwmFromTrackBar(int position) { setPwmSetting(pwmForTrackBar(position)); }

void OutputCalibrationWizard::forceSetting() { applySetting(); }

TestPoint OutputCalibrationWizard::testPoint(TestGroup group) const
{
    return group == TestGroup::Current ? m_currentPoint : m_voltagePoint;
}

quint16 OutputCalibrationWizard::testPointValue(TestGroup group, TestPoint point) const
{
    const quint16 low = group == TestGroup::Current ? m_values.outCal4mA : m_values.outCal2V;
    const quint16 high = group == TestGroup::Current ? m_values.outCal20mA : m_values.outCal10V;
    switch (point) {
    case TestPoint::Low:
        return low;
    case TestPoint::High:
        return high;
    case TestPoint::Middle:
        break;
    }
    // The middle points (12 mA, 6 V) lie halfway between the calibrated ends.
    return quint16(divideRoundingHalfEven(qint64(low) + high, 2));
}

void OutputCalibrationWizard::selectTestPoint(TestGroup group, TestPoint point)
{
    (group == TestGroup::Current ? m_currentPoint : m_voltagePoint) = point;
    setPwmSetting(testPointValue(group, point));
}

void OutputCalibrationWizard::enterStep()
{
    // A check step starts at its middle point, an adjustment step at the value it recorded last.
    if (m_step == 3 || m_step == 6)
        selectTestPoint(m_step == 3 ? TestGroup::Current : TestGroup::Voltage, TestPoint::Middle);
    else if (m_step >= 1 && m_step < kStepCount)
        setPwmSetting(value(kNext[m_step - 1].point));
}

OutputStepMove OutputCalibrationWizard::next()
{
    OutputStepMove move;
    if (m_step < 1 || m_step >= kStepCount)
        return move;
    const NextRow &row = kNext[m_step - 1];
    if (row.stepLine) {
        // What the instrument was driven with, not the setting: a setting of 0 went out as 1.
        const quint16 value = quint16(clampPwm(m_force));
        *pointField(m_values, row.point) = value;
        move.lines = {{QString::fromLatin1(row.stepLine), row.separator},
                      {QString::fromLatin1(row.valueLabel) + outputValueText(value), false}};
        emit recorded(row.point, value);
    }
    ++m_step;
    move.moved = true;
    enterStep();
    return move;
}

OutputStepMove OutputCalibrationWizard::back()
{
    OutputStepMove move;
    if (m_step <= 1 || m_step > kStepCount)
        return move;
    move.removeLines = kBackRemoves[m_step - 1];
    --m_step;
    move.moved = true;
    enterStep();
    return move;
}

OutputStepView OutputCalibrationWizard::view() const
{
    OutputStepView v;
    v.step = m_step;
    v.nextVisible = m_step < kStepCount;
    v.backVisible = m_step > 1;
    switch (m_step) {
    case 3:
    case 6:
        v.manualControlsVisible = false;
        v.barVisible = true;
        v.testGroup = m_step == 3 ? TestGroup::Current : TestGroup::Voltage;
        v.testPoint = testPoint(*v.testGroup);
        break;
    case kStepCount:
        v.pwmGroupVisible = false;
        v.applySetting = false;
        break;
    default:
        v.manualControlsVisible = true;
        v.barVisible = false;
        break;
    }
    v.clearLog = m_step == 1;
    return v;
}

void OutputCalibrationWizard::storeAcknowledged() { emit stored(m_values); }

} // namespace calibration
