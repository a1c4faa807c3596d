#include "InputCalibrationWizard.h"

#include "NumberFormat.h"

namespace calibration {

namespace {

// Items of the force selections.
constexpr int CH0 = 0, CH1 = 1;
constexpr int Off = 0, MinDiv = 1, MedDiv = 2, MaxDiv = 3;
constexpr int Au1 = 1, Au2 = 2, Au4 = 3;
constexpr bool Low = false, High = true;
constexpr AdcSource V = AdcSource::Voltage, I = AdcSource::Current;

// Offsets of one input before its full-scale points; each row's forces are the configuration
// the instrument measures that range with.
constexpr InputCalibrationStep kSteps[] = {
    {10, "Uin1 1/3 offszet kalibrálás", 'A', {CH1, MinDiv, Au2}, V, Low, 0, "Low1 = ", ""},
    {20, "Uin1 2/3 offszet kalibrálás", 'B', {CH1, MinDiv, Au1}, V, Low, 1, "Low2 = ", ""},
    {30, "Uin1 3/3 offszet kalibrálás", 'B', {CH1, MedDiv, Au1}, V, Low, 2, "Low3 = ", ""},
    {40, "Uin1 1/3 végérték kalibrálás: ", 'C', {CH1, MinDiv, Au2}, V, High, 0, "High1 = ", "0,2 V"},
    {50, "Uin1 2/3 végérték kalibrálás: ", 'C', {CH1, MinDiv, Au1}, V, High, 1, "High2 = ", "0,5 V"},
    {60, "Uin1 3/3 végérték kalibrálás: ", 'C', {CH1, MedDiv, Au1}, V, High, 2, "High3 = ", "2,5 V"},
    {70, "Uin2 1/3 offszet kalibrálás", 'D', {CH1, MedDiv, Au2}, V, Low, 3, "Low4 = ", ""},
    {80, "Uin2 2/3 offszet kalibrálás", 'E', {CH1, MaxDiv, Au4}, V, Low, 4, "Low5 = ", ""},
    {90, "Uin2 3/3 offszet kalibrálás", 'E', {CH1, MaxDiv, Au1}, V, Low, 5, "Low6 = ", ""},
    {100, "Uin2 1/3 végérték kalibrálás: ", 'F', {CH1, MedDiv, Au2}, V, High, 3, "High4 = ", "10 V"},
    {110, "Uin2 2/3 végérték kalibrálás: ", 'F', {CH1, MaxDiv, Au4}, V, High, 4, "High5 = ", "50 V"},
    {120, "Uin2 3/3 végérték kalibrálás: ", 'F', {CH1, MaxDiv, Au1}, V, High, 5, "High6 = ", "125 V"},
    {130, "Iin offszet kalibrálás", 'G', {CH0, MaxDiv, Au1}, I, Low, 6, "Low7 = ", ""},
    {140, "Iin végérték kalibrálás: ", 'H', {CH0, MaxDiv, Au1}, I, High, 6, "High7 = ", "20 mA"},
    {150, "Kalibrálási adatok mentése.", 'I', {CH0, Off, Off}, AdcSource::None, Low, 0, "", ""},
};

constexpr const char *kInstructions[] = {
    // A
    "Zárja össze az Uin1 és COM bemeneteket. Várja meg, hogy a feszültséget mérő ADC érték megnyugodjon. "
    "Ha kész, nyomjon Next gombot.",
    // B
    "Hagyja összezárva az Uin1 és COM bemeneteket. Várja meg, hogy a feszültséget mérő ADC érték megnyugodjon. "
    "Ha kész, nyomjon Next gombot.",
    // C
    "Kapcsolja a kalibráló feszültséget az Uin1 és COM bemenetek közé. Várja meg, hogy a feszültséget mérő ADC "
    "érték megnyugodjon. Ha kész, nyomjon Next gombot.",
    // D
    "Figyelem! Csatlakozó csere. Zárja össze az Ube2 és COM bemeneteket. Várja meg, hogy a feszültséget mérő ADC "
    "érték megnyugodjon. Ha kész, nyomjon Next gombot.",
    // E
    "Hagyja összezárva az Ube2 és COM bemeneteket. Várja meg, hogy a feszültséget mérő ADC érték megnyugodjon. "
    "Ha kész, nyomjon Next gombot.",
    // F
    "Kapcsolja a kalibráló feszültséget az Ube2 és COM bemenetek közé. Várja meg, hogy a feszültséget mérő ADC "
    "érték megnyugodjon. Ha kész, nyomjon Next gombot.",
    // G
    "Hagyja nyitva az Iin és COM bemeneteket. Várja meg, hogy az áramot mérő ADC érték megnyugodjon. Ha kész, "
    "nyomjon Next gombot.",
    // H
    "Folyassa az Iin és COM bemeneteken keresztül a megadott erősségű áramot. Várja meg, hogy az áramot mérő ADC "
    "érték megnyugodjon. Ha kész, nyomjon Next gombot.",
    // I
    "A kalibrálási adatok készülékbe töltéséhez nyomja meg a nyomógombot.",
};

bool validRange(int range) { return range >= 0 && range < kInputRangeCount; }

} // namespace

std::span<const InputCalibrationStep> inputCalibrationSteps() { return kSteps; }

const InputCalibrationStep *inputCalibrationStep(int setupStep)
{
    for (const InputCalibrationStep &s : kSteps)
        if (s.setupStep == setupStep)
            return &s;
    return nullptr;
}

QString inputCalibrationTitle(const InputCalibrationStep &step)
{
    return QString::fromUtf8(step.title) + QString::fromUtf8(step.reference);
}

QString inputCalibrationInstruction(char letter)
{
    const int index = letter - 'A';
    if (index < 0 || index >= int(std::size(kInstructions)))
        return QString();
    return QString::fromUtf8(kInstructions[index]);
}

QString inputCaptureText(qint32 value)
{
    return QString::fromStdString(mbcore::formatPattern(double(value), "0 000 000"));
}

// ---------------------------------------------------------------------------------------------

InputCalibrationWizard::InputCalibrationWizard(QObject *parent)
    : QObject(parent)
{
}

qint32 InputCalibrationWizard::low(int range) const { return validRange(range) ? m_values.low[size_t(range)] : 0; }

qint32 InputCalibrationWizard::high(int range) const { return validRange(range) ? m_values.high[size_t(range)] : 0; }

void InputCalibrationWizard::setValues(const InputCalibrationValues &values)
{
    m_values = values;
    m_live = CaptureLiveness{};
}

void InputCalibrationWizard::restart() { m_step = kFirstStep; }

const InputCalibrationStep *InputCalibrationWizard::waitingStep() const
{
    const InputCalibrationStep *s = m_step % 10 == 1 ? inputCalibrationStep(m_step - 1) : nullptr;
    return s && s->source != AdcSource::None ? s : nullptr;
}

InputCalibrationUpdate InputCalibrationWizard::tick(const LiveReading &latest, qint64 nowMs)
{
    // Set-up steps are multiples of ten, waiting steps one more; anything else (idle included)
    // does nothing.
    if (m_step % 10 == 0) {
        if (const InputCalibrationStep *s = inputCalibrationStep(m_step))
            return setUp(*s, latest);
    } else if (const InputCalibrationStep *s = waitingStep()) {
        return wait(*s, latest, nowMs);
    }
    return {};
}

bool InputCalibrationWizard::isLive(const LiveReading &latest, qint64 nowMs) const
{
    return latest.portOpen && latest.replyCount >= m_repliesAtSetUp + kFirstReplyOfAStep
           && nowMs - latest.decodedAtMs <= kLiveReadingMaxAgeMs;
}

InputCalibrationUpdate InputCalibrationWizard::setUp(const InputCalibrationStep &s, const LiveReading &latest)
{
    InputCalibrationUpdate u;
    u.forces = s.forces;
    u.title = inputCalibrationTitle(s);
    u.instruction = inputCalibrationInstruction(s.instruction);
    u.noLiveReading = false;
    m_repliesAtSetUp = latest.replyCount;
    m_nextWaitingSince.reset();
    if (s.setupStep == kSaveStep) {
        u.storeVisible = true;
        u.nextVisible = false;
        u.backVisible = false;
        m_step = kIdle;
        return u;
    }
    m_nextRequested = false;
    m_backRequested = false;
    if (s.setupStep == kFirstStep) {
        u.nextVisible = true;
        u.backVisible = false;
    } else if (s.setupStep == kFirstStep + 10) {
        u.backVisible = true;
    }
    m_step = s.setupStep + 1;
    return u;
}

InputCalibrationUpdate InputCalibrationWizard::wait(const InputCalibrationStep &s, const LiveReading &latest,
                                                    qint64 nowMs)
{
    InputCalibrationUpdate u;
    const int waiting = s.setupStep + 1;
    bool capturedNow = false;
    if (m_nextRequested && isLive(latest, nowMs)) {
        const qint32 value = s.source == AdcSource::Current ? latest.averages.current : latest.averages.voltage;
        (s.high ? m_values.high : m_values.low)[size_t(s.range)] = value;
        (s.high ? m_live.high : m_live.low)[size_t(s.range)] = true;
        u.appendLines << QString::fromUtf8(s.listLabel) + inputCaptureText(value);
        u.noLiveReading = false;
        m_step = s.setupStep + 10;
        m_nextWaitingSince.reset();
        capturedNow = true;
        emit captured(s.range, s.high, value);
    } else if (m_nextRequested) {
        // The reading at hand is not one of this step. While the port is open a reply may still
        // come: the press waits for it a while, then (or with the port closed, at once) it is
        // dropped, so that nothing is captured long after the technician pressed Next.
        if (!m_nextWaitingSince)
            m_nextWaitingSince = nowMs;
        if (!latest.portOpen || nowMs - *m_nextWaitingSince > kLiveReadingMaxAgeMs) {
            m_nextRequested = false;
            m_nextWaitingSince.reset();
            u.noLiveReading = true;
        }
    }
    // There is no step before the first one: Back is not even looked at there.
    if (waiting != kFirstStep + 1 && m_backRequested) {
        // Back repeats the previous measurement, so its line goes. When Next was handled in the
        // same tick, the line it just added goes as well: the log keeps listing exactly the
        // values captured on the way to the step shown.
        u.removeLines = capturedNow ? 2 : 1;
        m_step = waiting - 11;
    }
    return u;
}

void InputCalibrationWizard::storeAcknowledged() { emit stored(m_values); }

} // namespace calibration
