#include "SimInstrumentModel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace sim {

namespace {

using vq::kAdcFullScale;
using vq::kRangeCount;

// The measuring chain. The ADC converts +-0.6 V to +-8388607. The voltage input reaches the CH1
// amplifier through the terminal's attenuation (Uin1 direct, Uin2 one eighth) and the divider;
// the current input develops its voltage across a 20 ohm shunt in front of the CH0 amplifier.
// Each range's own configuration puts its full scale well inside the converter.
constexpr double kAdcReferenceVolts = 0.6;
constexpr double kShuntOhms = 20.0;
constexpr std::array<double, 3> kDividerFactor{1.0, 0.2, 0.02};
// Uin2 reaches the same node as Uin1 through a series resistor: one eighth of its voltage.
constexpr double kUin1Factor = 1.0;
constexpr double kUin2Factor = 0.125;
constexpr double rangeTerminalFactor(int range) { return range <= 2 ? kUin1Factor : kUin2Factor; }
// Up to the largest Uin1 range the signal is taken to be wired to Uin1, above it to Uin2, as the
// range table and the calibration instructions have the technician do.
constexpr double kUin1Limit = 2.5;
double appliedTerminalFactor(double volts) { return std::fabs(volts) <= kUin1Limit ? kUin1Factor : kUin2Factor; }

struct RangeChain {
    int gainBit;
    int divider;
};
// Per range: the amplifier gain (as a bit) and the CH1 divider the instrument picks by itself.
// The current range leaves CH1 on the divider and gain of the highest voltage range.
constexpr std::array<RangeChain, kRangeCount> kRangeChain{{
    {1, 0}, {0, 0}, {0, 1}, {1, 1}, {2, 2}, {0, 2}, {0, 2},
}};

// Physical output limits of the analog output.
constexpr double kMaxOutputMilliamps = 22.0;
constexpr double kMaxOutputVolts = 10.5;
// Input limits of the settings (what the instrument accepts as a scale end).
constexpr double kInputLimitMilliamps = 25.0;
constexpr double kInputLimitVolts = 125.0;

// How far outside its scale a reported output position may lie.
constexpr double kFractionLimit = 1000.0;

constexpr double kRawNoiseCounts = 1500.0;
constexpr double kAverageNoiseCounts = 60.0;
// The filtered average follows a step with this time constant. A full-scale step of a range
// (some five million counts) then comes within 500 counts, the spread the settling advice
// accepts, in about two seconds, as the calibration instructions tell the technician to wait;
// a filter of 0.2 s at 50 samples a second is what such an instrument's firmware would run.
constexpr double kAverageTimeConstantS = 0.2;
constexpr uint16_t kAdSamplesPerSecond = 50;

bool isVoltage(uint8_t type) { return type == vq::kSignalVoltage; }

// An applied signal well beyond every range, yet small enough that the chain's arithmetic stays
// finite: an absurd value typed in would otherwise leave the filtered averages at infinity or NaN.
constexpr double kAppliedLimit = 10000.0;
double sane(double v) { return std::isfinite(v) ? std::clamp(v, -kAppliedLimit, kAppliedLimit) : 0.0; }

int daysInMonth(int year, int month)
{
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

bool validDate(int year, int month, int day)
{
    return year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month);
}

uint16_t toPwm(double v)
{
    if (!std::isfinite(v))
        return 0;
    return uint16_t(std::nearbyint(std::clamp(v, 0.0, 65535.0)));
}

} // namespace

// ---------------------------------------------------------------------------------------------

SimInstrumentModel::SimInstrumentModel(const ModelOptions &options, StoredMemory memory, int64_t nowMs)
    : options_(options)
    , memory_(std::move(memory))
    , rng_(options.seed)
{
    // This unit's imperfections: a few hundred microvolts of amplifier offset, a few hundred
    // counts of converter offset, gain errors within half a percent.
    std::mt19937 unit(options.seed ^ 0x3580u);
    std::uniform_real_distribution<double> offset(-300e-6, 300e-6);
    std::uniform_real_distribution<double> adc(-400.0, 400.0);
    std::uniform_real_distribution<double> gain(-0.005, 0.005);
    for (int ch = 0; ch < 2; ++ch) {
        offsetVolts_[ch] = offset(unit);
        adcOffsetCounts_[ch] = adc(unit);
    }
    for (auto &row : gainErrorCh1_)
        for (double &e : row)
            e = gain(unit);
    for (double &e : gainErrorCh0_)
        e = gain(unit);
    // The output stage: gain errors of the same size, offsets of a few tens of microamperes and
    // millivolts.
    for (double &e : outputGainError_)
        e = gain(unit);
    outputOffset_[0] = std::uniform_real_distribution<double>(-0.06, 0.06)(unit);
    outputOffset_[1] = std::uniform_real_distribution<double>(-0.03, 0.03)(unit);

    if (!(std::isfinite(options_.outputTauSeconds) && options_.outputTauSeconds > 0.0))
        options_.outputTauSeconds = 0.0;
    if (!std::isfinite(options_.asymmetryPpm))
        options_.asymmetryPpm = 0.0;
    outputSince_ = nowMs;
    powerOnMs_ = nowMs;
    lastAdvanceMs_ = nowMs;
    lastMeasureMs_ = nowMs;
    minutesBaseMs_ = nowMs;
    minutesBase_ = options.startMinutes ? *options.startMinutes
                   : memory_.running    ? memory_.running->workingMinutes
                                        : 0;
    lastSavedMinutes_ = minutesBase_;

    active_ = memory_.calibration ? *memory_.calibration : factoryCalibration(options.variant);
    ram1Source_ = uint8_t(memory_.calibration ? vq::DataSource::FramArea1 : vq::DataSource::FactoryData);
    ram2Source_ = uint8_t(memory_.running ? vq::DataSource::FramArea2 : vq::DataSource::FactoryData);

    advance(nowMs);
    if (memory_.running) {
        temperatureMin_ = std::min(memory_.running->temperatureMin, temperature_);
        temperatureMax_ = std::max(memory_.running->temperatureMax, temperature_);
    } else {
        temperatureMin_ = temperatureMax_ = temperature_;
    }
}

CalibrationArea SimInstrumentModel::factoryCalibration(uint8_t variant)
{
    CalibrationArea c;
    if (variant == vq::kVariantModbus) {
        c.settings.InputLow = -25.0;
        c.settings.InputHigh = 25.0;
    }
    for (int r = 0; r < int(kRangeCount); ++r) {
        c.inCalLow[std::size_t(r)] = 0;
        c.inCalHigh[std::size_t(r)] = int32_t(std::lround(nominalReading(r, vq::kRanges[std::size_t(r)].calibrationReference)));
    }
    c.outCal4mA = toPwm(nominalPwm(vq::kSignalCurrent, 4.0));
    c.outCal20mA = toPwm(nominalPwm(vq::kSignalCurrent, 20.0));
    c.outCal2V = toPwm(nominalPwm(vq::kSignalVoltage, 2.0));
    c.outCal10V = toPwm(nominalPwm(vq::kSignalVoltage, 10.0));
    return c;
}

CalibrationArea SimInstrumentModel::exactCalibration() const
{
    CalibrationArea c = active_;
    for (int k = 0; k < int(kRangeCount); ++k) {
        // The range's own configuration, as the wizard forces it (and the instrument picks it).
        const bool current = k == vq::kCurrentRange;
        ChainState chain;
        chain.range = k;
        const RangeChain own = kRangeChain[std::size_t(k)];
        chain.divider = own.divider;
        chain.gainBitCh1 = current ? kRangeChain[vq::kCurrentRange - 1].gainBit : own.gainBit;
        chain.gainBitCh0 = current ? own.gainBit : 0;
        const Channel measured = current ? Ch0 : Ch1;
        const double reference = vq::kRanges[std::size_t(k)].calibrationReference;
        c.inCalLow[std::size_t(k)] = int32_t(std::lround(idealCounts(measured, chain, 0.0, 0.0)));
        c.inCalHigh[std::size_t(k)] =
            int32_t(std::lround(idealCounts(measured, chain, current ? 0.0 : reference, current ? reference : 0.0)));
    }
    // The PWM value at which a terminal gives a value: the inverse of outputMilliamps / outputVolts.
    const auto pwmFor = [this](int terminal, double value, double fullScale) {
        return toPwm((value - outputOffset_[terminal]) / (fullScale * (1.0 + outputGainError_[terminal])) * 65535.0);
    };
    c.outCal4mA = pwmFor(0, 4.0, kMaxOutputMilliamps);
    c.outCal20mA = pwmFor(0, 20.0, kMaxOutputMilliamps);
    c.outCal2V = pwmFor(1, 2.0, kMaxOutputVolts);
    c.outCal10V = pwmFor(1, 10.0, kMaxOutputVolts);
    c.inputCalibrated = true;
    c.outputCalibrated = true;
    c.calibrationYear = 0;
    c.calibrationMonth = 0;
    c.calibrationDay = 0;
    return c;
}

void SimInstrumentModel::calibrateAtFactory(uint16_t year, uint8_t month, uint8_t day)
{
    active_ = exactCalibration();
    if (validDate(year, month, day)) {
        active_.calibrationYear = year;
        active_.calibrationMonth = month;
        active_.calibrationDay = day;
    }
    ram1Source_ = uint8_t(vq::DataSource::FramArea1);
    commitCalibration();
    tell("calibrated at the factory");
}

void SimInstrumentModel::forgetCalibration()
{
    // Factory data (nominal constants, uncalibrated, no date) with the settings in use.
    CalibrationArea forgotten = factoryCalibration(options_.variant);
    forgotten.settings = active_.settings;
    active_ = forgotten;
    if (memory_.calibration)
        commitCalibration();
    tell("calibration forgotten");
}

double SimInstrumentModel::nominalReading(int range, double value)
{
    range = std::clamp(range, 0, int(kRangeCount) - 1);
    const RangeChain rc = kRangeChain[std::size_t(range)];
    const double gain = double(1 << rc.gainBit);
    const double volts = range == vq::kCurrentRange ? value * 1e-3 * kShuntOhms * gain
                                                    : value * rangeTerminalFactor(range) * kDividerFactor[std::size_t(rc.divider)] * gain;
    return volts / kAdcReferenceVolts * kAdcFullScale;
}

double SimInstrumentModel::nominalPwm(uint8_t outputType, double value)
{
    return value / (isVoltage(outputType) ? kMaxOutputVolts : kMaxOutputMilliamps) * 65535.0;
}

double SimInstrumentModel::terminalMilliamps(double level) const
{
    const double v = level / 65535.0 * kMaxOutputMilliamps * (1.0 + outputGainError_[0]) + outputOffset_[0];
    return std::max(0.0, v);
}

double SimInstrumentModel::terminalVolts(double level) const
{
    const double v = level / 65535.0 * kMaxOutputVolts * (1.0 + outputGainError_[1]) + outputOffset_[1];
    return std::max(0.0, v);
}

double SimInstrumentModel::outputLevelAt(int64_t nowMs) const
{
    const double target = double(outputPwm_);
    const double tau = options_.outputTauSeconds;
    if (!(tau > 0.0))
        return target;
    // Both terminals are linear in the PWM value, so the lag of the stage is the lag of each.
    const double dt = double(std::max<int64_t>(0, nowMs - outputSince_)) / 1000.0;
    return target + (outputFrom_ - target) * std::exp(-dt / tau);
}

double SimInstrumentModel::outputMilliampsAt(int64_t nowMs) const { return terminalMilliamps(outputLevelAt(nowMs)); }

double SimInstrumentModel::outputVoltsAt(int64_t nowMs) const { return terminalVolts(outputLevelAt(nowMs)); }

double SimInstrumentModel::settledOutputMilliamps() const { return terminalMilliamps(double(outputPwm_)); }

double SimInstrumentModel::settledOutputVolts() const { return terminalVolts(double(outputPwm_)); }

void SimInstrumentModel::setOutputTau(double seconds)
{
    // The lag goes on from where the output is now; a time constant of 0 puts it at its value.
    outputFrom_ = outputLevelAt(lastAdvanceMs_);
    outputSince_ = lastAdvanceMs_;
    options_.outputTauSeconds = std::isfinite(seconds) && seconds > 0.0 ? seconds : 0.0;
}

void SimInstrumentModel::setAsymmetryPpm(double ppm) { options_.asymmetryPpm = std::isfinite(ppm) ? ppm : 0.0; }

// --- stimulus ---------------------------------------------------------------------------------

void SimInstrumentModel::setSweep(double periodSeconds)
{
    stimulus_.mode = Stimulus::Sweep;
    stimulus_.period = periodSeconds > 0.1 ? periodSeconds : 60.0;
}

void SimInstrumentModel::setFixedInput(double value)
{
    stimulus_.mode = Stimulus::Fixed;
    stimulus_.fixed = sane(value);
}

void SimInstrumentModel::setAppliedSignals(double volts, double milliamps)
{
    stimulus_.mode = Stimulus::Applied;
    stimulus_.volts = sane(volts);
    stimulus_.milliamps = sane(milliamps);
}

void SimInstrumentModel::setInputOverride(std::optional<AppliedInput> input)
{
    if (input)
        input = AppliedInput{sane(input->volts), sane(input->milliamps)};
    inputOverride_ = input;
}

void SimInstrumentModel::appliedSignals(int64_t nowMs, double &volts, double &milliamps) const
{
    volts = 0.0;
    milliamps = 0.0;
    if (inputOverride_) {
        volts = inputOverride_->volts;
        milliamps = inputOverride_->milliamps;
        return;
    }
    const bool voltage = isVoltage(active_.settings.InputType);
    double value = 0.0;
    switch (stimulus_.mode) {
    case Stimulus::Applied:
        volts = stimulus_.volts;
        milliamps = stimulus_.milliamps;
        return;
    case Stimulus::Fixed:
        value = stimulus_.fixed;
        break;
    case Stimulus::Sweep: {
        const double limit = voltage ? kInputLimitVolts : kInputLimitMilliamps;
        double lo = std::min(active_.settings.InputLow, active_.settings.InputHigh);
        double hi = std::max(active_.settings.InputLow, active_.settings.InputHigh);
        const double span = hi - lo;
        lo = std::max(lo - 0.05 * span, -limit);
        hi = std::min(hi + 0.05 * span, limit);
        const double t = double(nowMs - powerOnMs_) / 1000.0;
        const double phase = std::fmod(t / stimulus_.period, 1.0);
        const double tri = phase < 0.5 ? 2.0 * phase : 2.0 - 2.0 * phase;
        value = lo + (hi - lo) * tri;
        break;
    }
    }
    (voltage ? volts : milliamps) = value;
}

// --- time ---------------------------------------------------------------------------------------

void SimInstrumentModel::advance(int64_t nowMs)
{
    if (nowMs < lastAdvanceMs_)
        nowMs = lastAdvanceMs_; // a clock never runs backwards here
    lastAdvanceMs_ = nowMs;

    // Warms up by about 14 degrees over the first quarter hour, then wanders by a degree.
    const double t = double(nowMs - powerOnMs_) / 1000.0;
    temperature_ = 23.0 + 14.0 * (1.0 - std::exp(-t / 480.0)) + 1.2 * std::sin(2.0 * std::numbers::pi * t / 300.0)
                   + gauss(0.02);
    temperatureMin_ = std::min(temperatureMin_, temperature_);
    temperatureMax_ = std::max(temperatureMax_, temperature_);

    const uint32_t minutes = minutesBase_ + uint32_t((nowMs - minutesBaseMs_) / 60000);
    if (minutes != lastSavedMinutes_) {
        lastSavedMinutes_ = minutes;
        commitRunning();
    }
}

// --- commands -----------------------------------------------------------------------------------

std::optional<vq::ReplyBlock> SimInstrumentModel::exchange(const vq::RequestBlock &request, std::size_t receivedLength,
                                                           int64_t nowMs)
{
    advance(nowMs);
    if (restarting(nowMs))
        return std::nullopt;

    const bool valid = receivedLength >= vq::kRequestSize;
    const vq::RequestBlock none{};
    const vq::RequestBlock &r = valid ? request : none;

    uint8_t commands = 0;
    uint8_t rising = 0;
    if (valid) {
        commands = uint8_t(r.Commands & vq::command::All);
        rising = uint8_t(commands & ~lastCommands_);
        lastCommands_ = commands;
        runCommands(r);
        if (rising & vq::command::ClearTemperatureExtremes)
            clearTemperatureExtremes();
        if (rising & vq::command::ClearMemoryRestart) {
            memory_ = StoredMemory{};
            active_ = factoryCalibration(options_.variant);
            persist();
            tell("memory cleared");
        }
    }

    vq::ReplyBlock out;
    out.FirmwareYear = options_.firmwareYear;
    out.FirmwareMonth = options_.firmwareMonth;
    out.FirmwareDay = options_.firmwareDay;
    out.Ram1Source = ram1Source_;
    out.Ram2Source = ram2Source_;
    out.Acknowledge = commands;
    measure(r, valid, nowMs, out);
    out.InputType = active_.settings.InputType;
    out.OutputType = active_.settings.OutputType;
    out.WorkingMinutes = lastSavedMinutes_;
    out.CalibrationYear = active_.calibrationYear;
    out.CalibrationMonth = active_.calibrationMonth;
    out.CalibrationDay = active_.calibrationDay;
    out.Temperature = temperature_;
    out.TemperatureMin = temperatureMin_;
    out.TemperatureMax = temperatureMax_;
    out.uADSamples = kAdSamplesPerSecond;
    out.ErrorCode = storageError_ ? 1 : 0;
    out.InputLow = active_.settings.InputLow;
    out.InputHigh = active_.settings.InputHigh;
    out.OutputLow = active_.settings.OutputLow;
    out.OutputHigh = active_.settings.OutputHigh;
    out.ReservedReal = 0.0;
    out.uTypeOfInstrument = options_.variant;
    out.ModbusProtocol = active_.settings.ModbusProtocol;
    out.ModbusParity = active_.settings.ModbusParity;
    out.ModbusBaudIndex = active_.settings.ModbusBaudIndex;
    out.ModbusAddress = active_.settings.ModbusAddress;
    if (!active_.inputCalibrated)
        out.Status |= vq::status::InputNotCalibrated;
    if (!active_.outputCalibrated)
        out.Status |= vq::status::OutputNotCalibrated;
    if (storageError_)
        out.Status |= vq::status::FramError;

    // The acknowledge goes out first; the instrument reboots after it. The running data is saved
    // continuously on the instrument; here it is saved once a minute, so once more before a
    // plain restart, lest the extremes of the last minute be lost.
    if (rising & (vq::command::Restart | vq::command::ClearMemoryRestart)) {
        if (!(rising & vq::command::ClearMemoryRestart))
            commitRunning();
        restart(nowMs);
    }
    return out;
}

void SimInstrumentModel::runCommands(const vq::RequestBlock &r)
{
    // Storing is idempotent: a command repeated until its acknowledge is seen stores the same
    // data again, and only a real change reaches the memory.
    if (r.Commands & vq::command::WriteSettings)
        writeSettings(r);
    if (r.Commands & vq::command::StoreInputCalibration)
        storeInputCalibration(r);
    if (r.Commands & vq::command::StoreOutputCalibration)
        storeOutputCalibration(r);
}

void SimInstrumentModel::writeSettings(const vq::RequestBlock &r)
{
    // Fields the instrument cannot take keep their stored value; scale ends are limited to what
    // the input and output can carry.
    InstrumentSettings s = active_.settings;
    if (r.InputType == vq::kSignalCurrent || r.InputType == vq::kSignalVoltage)
        s.InputType = r.InputType;
    if (r.OutputType == vq::kSignalCurrent || r.OutputType == vq::kSignalVoltage)
        s.OutputType = r.OutputType;
    const double inLimit = isVoltage(s.InputType) ? kInputLimitVolts : kInputLimitMilliamps;
    const double outLimit = isVoltage(s.OutputType) ? kMaxOutputVolts : kMaxOutputMilliamps;
    auto take = [](double v, double lo, double hi, double &into) {
        if (std::isfinite(v))
            into = std::clamp(v, lo, hi);
    };
    take(r.InputLow, -inLimit, inLimit, s.InputLow);
    take(r.InputHigh, -inLimit, inLimit, s.InputHigh);
    take(r.OutputLow, 0.0, outLimit, s.OutputLow);
    take(r.OutputHigh, 0.0, outLimit, s.OutputHigh);
    // A type change without usable new ends still has to leave ends the type can carry.
    s.InputLow = std::clamp(s.InputLow, -inLimit, inLimit);
    s.InputHigh = std::clamp(s.InputHigh, -inLimit, inLimit);
    s.OutputLow = std::clamp(s.OutputLow, 0.0, outLimit);
    s.OutputHigh = std::clamp(s.OutputHigh, 0.0, outLimit);
    if (r.ModbusProtocol < vq::kModbusProtocolCount)
        s.ModbusProtocol = r.ModbusProtocol;
    if (r.ModbusParity < vq::kModbusParityCount)
        s.ModbusParity = r.ModbusParity;
    if (r.ModbusBaudIndex < vq::kModbusBaudRates.size())
        s.ModbusBaudIndex = r.ModbusBaudIndex;
    if (r.ModbusAddress <= vq::kModbusMaxAddress)
        s.ModbusAddress = r.ModbusAddress;
    const bool changed = !(s == active_.settings);
    active_.settings = s;
    if (changed || !memory_.calibration) {
        commitCalibration();
        tell("settings written");
    }
}

void SimInstrumentModel::storeCalibrationDate(const vq::RequestBlock &r)
{
    if (validDate(r.DateYear, r.DateMonth, r.DateDay)) {
        active_.calibrationYear = r.DateYear;
        active_.calibrationMonth = r.DateMonth;
        active_.calibrationDay = r.DateDay;
    }
}

void SimInstrumentModel::storeInputCalibration(const vq::RequestBlock &r)
{
    const CalibrationArea before = active_;
    for (int k = 0; k < int(kRangeCount); ++k) {
        active_.inCalLow[std::size_t(k)] = r.inCalLow(k);
        active_.inCalHigh[std::size_t(k)] = r.inCalHigh(k);
    }
    active_.inputCalibrated = true;
    storeCalibrationDate(r);
    if (!(active_ == before) || !memory_.calibration) {
        commitCalibration();
        tell("input calibration stored");
    }
}

void SimInstrumentModel::storeOutputCalibration(const vq::RequestBlock &r)
{
    const CalibrationArea before = active_;
    active_.outCal4mA = r.OutCal4mA;
    active_.outCal20mA = r.OutCal20mA;
    active_.outCal2V = r.OutCal2V;
    active_.outCal10V = r.OutCal10V;
    active_.outputCalibrated = true;
    storeCalibrationDate(r);
    if (!(active_ == before) || !memory_.calibration) {
        commitCalibration();
        tell("output calibration stored");
    }
}

void SimInstrumentModel::clearTemperatureExtremes()
{
    temperatureMin_ = temperatureMax_ = temperature_;
    commitRunning();
    tell("temperature extremes cleared");
}

void SimInstrumentModel::restart(int64_t nowMs)
{
    // What a power-up does: load both areas from memory, or factory data where an area is absent.
    active_ = memory_.calibration ? *memory_.calibration : factoryCalibration(options_.variant);
    ram1Source_ = uint8_t(memory_.calibration ? vq::DataSource::FramArea1 : vq::DataSource::FactoryData);
    ram2Source_ = uint8_t(memory_.running ? vq::DataSource::FramArea2 : vq::DataSource::FactoryData);
    if (memory_.running) {
        temperatureMin_ = std::min(memory_.running->temperatureMin, temperature_);
        temperatureMax_ = std::max(memory_.running->temperatureMax, temperature_);
    } else {
        temperatureMin_ = temperatureMax_ = temperature_;
    }
    averageValid_ = {false, false};
    silentUntil_ = nowMs + options_.restartSilenceMs;
    tell("restarting");
}

void SimInstrumentModel::commitCalibration()
{
    memory_.calibration = active_;
    persist();
}

void SimInstrumentModel::commitRunning()
{
    memory_.running = RunningArea{lastSavedMinutes_, temperatureMin_, temperatureMax_};
    persist();
}

void SimInstrumentModel::persist()
{
    if (save_)
        storageError_ = !save_(memory_);
}

void SimInstrumentModel::tell(const std::string &text) const
{
    if (event_)
        event_(text);
}

double SimInstrumentModel::gauss(double sigma)
{
    std::normal_distribution<double> d(0.0, sigma);
    return d(rng_);
}

// --- measurement --------------------------------------------------------------------------------

ChainState SimInstrumentModel::chooseChain(const vq::RequestBlock &r, double volts) const
{
    ChainState c;
    if (r.RangeForce >= vq::force::On && r.RangeForce < vq::force::On + kRangeCount) {
        c.range = r.RangeForce - vq::force::On;
    } else if (!isVoltage(active_.settings.InputType)) {
        c.range = vq::kCurrentRange;
    } else {
        // The smallest range that holds the value; beyond the largest, the largest.
        c.range = vq::kCurrentRange - 1;
        for (int k = 0; k < int(vq::kCurrentRange); ++k) {
            if (std::fabs(volts) <= vq::kRanges[std::size_t(k)].fullScale) {
                c.range = k;
                break;
            }
        }
    }
    const RangeChain own = kRangeChain[std::size_t(c.range)];
    c.divider = own.divider;
    c.gainBitCh1 = c.range == vq::kCurrentRange ? kRangeChain[vq::kCurrentRange - 1].gainBit : own.gainBit;
    c.gainBitCh0 = c.range == vq::kCurrentRange ? own.gainBit : 0;

    const uint8_t gainBits = r.GainForce & vq::force::GainBitsMask;
    if ((r.GainForce & vq::force::On) && gainBits != 0) {
        const int bit = std::countr_zero(unsigned(gainBits));
        ((r.GainForce & vq::force::GainChannel1) ? c.gainBitCh1 : c.gainBitCh0) = bit;
    }
    if (r.DividerForce >= vq::force::DividerMinimum && r.DividerForce <= vq::force::DividerMaximum)
        c.divider = r.DividerForce - vq::force::DividerMinimum;
    return c;
}

double SimInstrumentModel::transfer(Channel ch, const ChainState &c, double terminal) const
{
    if (ch == Ch0) {
        const double gain = double(1 << c.gainBitCh0) * (1.0 + gainErrorCh0_[std::size_t(c.gainBitCh0)]);
        return 1e-3 * kShuntOhms * gain / kAdcReferenceVolts * kAdcFullScale;
    }
    const double gain = double(1 << c.gainBitCh1) * (1.0 + gainErrorCh1_[std::size_t(c.divider)][std::size_t(c.gainBitCh1)]);
    return terminal * kDividerFactor[std::size_t(c.divider)] * gain / kAdcReferenceVolts * kAdcFullScale;
}

double SimInstrumentModel::idealCounts(Channel ch, const ChainState &c, double volts, double milliamps) const
{
    const double gain = double(1 << (ch == Ch0 ? c.gainBitCh0 : c.gainBitCh1));
    const double offset = offsetVolts_[ch] * gain / kAdcReferenceVolts * kAdcFullScale + adcOffsetCounts_[ch];
    double signal = ch == Ch0 ? milliamps : volts;
    // The asymmetry: the negative half of the input sees a gain of its own, which the two
    // calibration points (0 and +full scale) never show.
    if (signal < 0.0)
        signal *= 1.0 + options_.asymmetryPpm * 1e-6;
    return offset + signal * transfer(ch, c, appliedTerminalFactor(volts));
}

void SimInstrumentModel::measure(const vq::RequestBlock &r, bool controlValid, int64_t nowMs, vq::ReplyBlock &out)
{
    double volts = 0.0;
    double milliamps = 0.0;
    appliedSignals(nowMs, volts, milliamps);
    const vq::RequestBlock none{};
    chain_ = chooseChain(controlValid ? r : none, volts);

    // Filtered averages follow the signal with a short time constant and start afresh when the
    // channel's configuration changes, as the instrument's filter does on a range switch.
    const double dt = std::max(0.0, double(nowMs - lastMeasureMs_) / 1000.0);
    lastMeasureMs_ = nowMs;
    const double alpha = 1.0 - std::exp(-dt / kAverageTimeConstantS);
    std::array<double, 2> ideal{};
    std::array<int32_t, 2> raw{};
    std::array<int32_t, 2> avg{};
    for (int ch = 0; ch < 2; ++ch) {
        const Channel c = Channel(ch);
        ideal[ch] = idealCounts(c, chain_, volts, milliamps);
        const ChainState &prev = averageChain_[ch];
        const bool sameChain = c == Ch0 ? prev.gainBitCh0 == chain_.gainBitCh0
                                        : prev.gainBitCh1 == chain_.gainBitCh1 && prev.divider == chain_.divider
                                              && averageTerminal_ == appliedTerminalFactor(volts);
        if (!averageValid_[ch] || !sameChain) {
            average_[ch] = ideal[ch];
            averageValid_[ch] = true;
            averageChain_[ch] = chain_;
            if (c == Ch1)
                averageTerminal_ = appliedTerminalFactor(volts);
        } else {
            average_[ch] += alpha * (ideal[ch] - average_[ch]);
        }
        auto clip = [](double v) { return int32_t(std::lround(std::clamp(v, -double(kAdcFullScale), double(kAdcFullScale)))); };
        raw[ch] = clip(ideal[ch] + gauss(kRawNoiseCounts));
        avg[ch] = clip(average_[ch] + gauss(kAverageNoiseCounts));
    }
    out.CurrentAdcRaw = raw[Ch0];
    out.VoltageAdcRaw = raw[Ch1];
    out.CurrentAdcAverage = avg[Ch0];
    out.VoltageAdcAverage = avg[Ch1];
    out.GainCh0 = uint8_t(1 << chain_.gainBitCh0);
    out.GainCh1 = uint8_t(1 << chain_.gainBitCh1);
    out.uDivider = uint8_t(chain_.divider);
    out.RangeIndex = uint8_t(chain_.range);

    // The calibrated value on the range in use. Constants that cannot define a line (equal ends)
    // fall back to the nominal ones; a forced gain or divider other than the range's own is
    // accounted for by the ratio of the nominal transfers.
    const int k = chain_.range;
    const vq::RangeInfo &info = vq::kRanges[std::size_t(k)];
    const Channel measured = k == vq::kCurrentRange ? Ch0 : Ch1;
    double low = active_.inCalLow[std::size_t(k)];
    double high = active_.inCalHigh[std::size_t(k)];
    if (high == low) {
        low = 0.0;
        high = nominalReading(k, info.calibrationReference);
    }
    const RangeChain own = kRangeChain[std::size_t(k)];
    double ratio;
    if (measured == Ch0)
        ratio = double(1 << own.gainBit) / double(1 << chain_.gainBitCh0);
    else
        ratio = (kDividerFactor[std::size_t(own.divider)] * double(1 << own.gainBit))
                / (kDividerFactor[std::size_t(chain_.divider)] * double(1 << chain_.gainBitCh1));
    const double value = (double(avg[measured]) - low) / (high - low) * info.calibrationReference * ratio;
    out.InputValue = std::isfinite(value) ? value : 0.0;

    const double signal = measured == Ch0 ? milliamps : volts;
    const bool overflow = std::fabs(ideal[measured]) >= double(kAdcFullScale) || std::fabs(signal) > info.fullScale;
    if (overflow)
        out.Status |= vq::status::InputRangeError;

    // Position within the input scale; outside it the output cannot follow.
    const double span = active_.settings.InputHigh - active_.settings.InputLow;
    double fraction = span != 0.0 ? (out.InputValue - active_.settings.InputLow) / span : 0.0;
    if (!std::isfinite(fraction))
        fraction = 0.0;
    const bool outside = fraction < 0.0 || fraction > 1.0;
    out.ScaleFraction = std::clamp(fraction, 0.0, 1.0);
    output(r, controlValid, out.ScaleFraction, outside, nowMs, out);
}

void SimInstrumentModel::output(const vq::RequestBlock &r, bool controlValid, double scaleFraction,
                                bool inputOutsideScale, int64_t nowMs, vq::ReplyBlock &out)
{
    const InstrumentSettings &s = active_.settings;
    const bool voltage = isVoltage(s.OutputType);
    // The two calibration points of the output type: (value, PWM) pairs.
    const double v1 = voltage ? 2.0 : 4.0;
    const double v2 = voltage ? 10.0 : 20.0;
    const double p1 = voltage ? active_.outCal2V : active_.outCal4mA;
    const double p2 = voltage ? active_.outCal10V : active_.outCal20mA;
    const double limit = voltage ? kMaxOutputVolts : kMaxOutputMilliamps;
    const double span = s.OutputHigh - s.OutputLow;

    bool rangeError = false;
    double fraction = scaleFraction;
    uint16_t pwm;
    if (controlValid && r.PwmForce != 0) {
        // A forced PWM drives the output stage directly; report where that puts the output.
        pwm = r.PwmForce;
        const double value = p2 != p1 ? v1 + (double(pwm) - p1) * (v2 - v1) / (p2 - p1) : v1;
        fraction = span != 0.0 ? (value - s.OutputLow) / span : 0.0;
        if (!std::isfinite(fraction))
            fraction = 0.0;
        // A scale a hair wide would put the forced output beyond what a single can carry.
        fraction = std::clamp(fraction, -kFractionLimit, kFractionLimit);
    } else {
        if (controlValid && r.DirectControl == vq::kDirectControlOutputCheck)
            fraction = std::min<double>(r.OutputCheckPercent, 100.0) / 100.0;
        else
            rangeError = inputOutsideScale;
        double value = s.OutputLow + span * fraction;
        if (value < 0.0 || value > limit) {
            rangeError = true;
            value = std::clamp(value, 0.0, limit);
        }
        pwm = toPwm(p1 + (value - v1) * (p2 - p1) / (v2 - v1));
    }
    out.OutputFraction = fraction;
    out.PwmValue = pwm;
    if (pwm != outputPwm_) {
        // A new value: the stage sets off towards it from wherever it is on its way to the last.
        outputFrom_ = outputLevelAt(nowMs);
        outputSince_ = nowMs;
        outputPwm_ = pwm;
    }
    if (rangeError)
        out.Status |= vq::status::OutputRangeError;
}

} // namespace sim
