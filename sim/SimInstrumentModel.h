#pragma once

// The behaviour of a simulated VQ3580 instrument as plain code: one request block in, one reply
// block out, with the clock passed in by the caller. No ports, no timers, no files: the wiring
// to a TMB slave, the state file and the program live elsewhere.
//
// What is simulated:
// - identity: variant, firmware date, working minutes, a slowly drifting temperature with its
//   extremes;
// - stored memory in two areas as the instrument keeps them: "RAM1" (settings, fourteen input
//   calibration constants, four output calibration values, calibration date) and "RAM2"
//   (working time and temperature extremes). Either may be absent, in which case factory data
//   is in use. Every change is handed to a save function;
// - the commands of the request, each acknowledged while its bit is set. Storing commands are
//   idempotent and simply take the request's data; restart, memory clear and the clearing of
//   the temperature extremes act on the rising edge of their bit only, so a bit the tool keeps
//   sending until it sees the acknowledge is carried out once;
// - the measuring chain: a current channel (CH0, shunt) and a voltage channel (CH1, terminal
//   attenuation, divider, amplifier) feeding 24-bit ADCs, each with its own offset and gain error,
//   noisy raw readings and a filtered average; automatic range choice; gain, divider and range
//   forcing; the calibrated input value, the scale and output positions and the output PWM;
// - the analog output stage: the PWM value drives a current terminal and a voltage terminal at
//   once, each with its own gain and offset error, so that an output calibration found with a
//   meter on the terminals (outputMilliamps / outputVolts) is what makes the output accurate;
//   optionally the terminals answer a change of the PWM value as a first-order lag (its time
//   constant on the instrument's clock), so an output read too early reads wrong;
// - optionally an asymmetry of the input: a gain error on the negative half of every range, which
//   an adjustment at 0 and at +full scale cannot see and so leaves in place.

#include "ExchangeBlock.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>

namespace sim {

struct InstrumentSettings {
    uint8_t InputType = vq::kSignalCurrent;
    uint8_t OutputType = vq::kSignalCurrent;
    double InputLow = 0.0;
    double InputHigh = 22.0;
    double OutputLow = 0.0;
    double OutputHigh = 22.0;
    uint8_t ModbusProtocol = 0;
    uint8_t ModbusParity = 1;
    uint8_t ModbusBaudIndex = 2;
    uint8_t ModbusAddress = 0;

    bool operator==(const InstrumentSettings &) const = default;
};

// "RAM1": calibration and settings.
struct CalibrationArea {
    InstrumentSettings settings;
    bool inputCalibrated = false;
    std::array<int32_t, vq::kRangeCount> inCalLow{};
    std::array<int32_t, vq::kRangeCount> inCalHigh{};
    bool outputCalibrated = false;
    uint16_t outCal4mA = 0;
    uint16_t outCal20mA = 0;
    uint16_t outCal2V = 0;
    uint16_t outCal10V = 0;
    uint16_t calibrationYear = 0; // 0 = never calibrated
    uint8_t calibrationMonth = 0;
    uint8_t calibrationDay = 0;

    bool operator==(const CalibrationArea &) const = default;
};

// "RAM2": the continuously saved running data.
struct RunningArea {
    uint32_t workingMinutes = 0;
    double temperatureMin = 0.0;
    double temperatureMax = 0.0;

    bool operator==(const RunningArea &) const = default;
};

// The instrument's non-volatile memory. An absent area means it was never written (or was
// cleared): factory data is then in use for it.
struct StoredMemory {
    std::optional<CalibrationArea> calibration;
    std::optional<RunningArea> running;

    bool operator==(const StoredMemory &) const = default;
};

struct ModelOptions {
    uint8_t variant = vq::kVariantAnalog;
    uint16_t firmwareYear = 2016;
    uint8_t firmwareMonth = 11;
    uint8_t firmwareDay = 11;
    // Working minutes at power-on; without it the stored running area's count goes on (or 0).
    std::optional<uint32_t> startMinutes;
    uint32_t seed = 1;             // noise and this unit's chain imperfections
    int64_t restartSilenceMs = 1000; // no answer for this long after a restart is acknowledged
    // The output terminals follow a change of the PWM value as a first-order lag with this time
    // constant, in seconds of the instrument's clock; 0: at once.
    double outputTauSeconds = 0.0;
    // A gain error on the negative half of every input range, in ppm of the value: -100 % of a
    // range reads this much beyond -100 %, 0 and the positive half are as they were.
    double asymmetryPpm = 0.0;
};

// What the measuring chain is doing for one reply (exposed for tests and the program's log).
struct ChainState {
    int range = 0;      // 0..6
    int gainBitCh0 = 0; // gain = 1 << bit
    int gainBitCh1 = 0;
    int divider = 0;    // CH1 divider 0..2
};

class SimInstrumentModel
{
public:
    using SaveFunction = std::function<bool(const StoredMemory &)>;
    using EventFunction = std::function<void(const std::string &)>;

    SimInstrumentModel(const ModelOptions &options, StoredMemory memory, int64_t nowMs);

    // Called with the whole memory after every change; false marks a storage (FRAM) error.
    void setSaveFunction(SaveFunction f) { save_ = std::move(f); }
    // Told about every command carried out and every restart, in plain words.
    void setEventFunction(EventFunction f) { event_ = std::move(f); }

    // Input stimulus. Sweep (the default): a slow triangle across the configured input scale and
    // a little beyond, clipped to the measuring limits. Fixed: a constant value in the unit of the
    // configured input (mA or V). Applied: both signals set explicitly, regardless of the input
    // type (the current flowing into Iin, the voltage on the terminal the range measures).
    void setSweep(double periodSeconds = 60.0);
    void setFixedInput(double value);
    void setAppliedSignals(double volts, double milliamps);

    // An input driven from outside (a bench calibrator with its output on): while set, it takes
    // the place of the stimulus above, which applies again unchanged once it is cleared.
    struct AppliedInput {
        double volts = 0.0;
        double milliamps = 0.0;
    };
    void setInputOverride(std::optional<AppliedInput> input);
    const std::optional<AppliedInput> &inputOverride() const { return inputOverride_; }

    // One exchange. receivedLength is the number of payload bytes that arrived: a request shorter
    // than the block is answered but carries neither commands nor forcings. No reply (nullopt)
    // while the instrument is restarting.
    std::optional<vq::ReplyBlock> exchange(const vq::RequestBlock &request, std::size_t receivedLength,
                                           int64_t nowMs);

    // Lets time pass without an exchange: working minutes, temperature, filters.
    void advance(int64_t nowMs);
    bool restarting(int64_t nowMs) const { return nowMs < silentUntil_; }
    // When the restart under way ends (in the past when none is).
    int64_t silentUntil() const { return silentUntil_; }

    const StoredMemory &memory() const { return memory_; }
    const CalibrationArea &activeCalibration() const { return active_; }
    const ChainState &chain() const { return chain_; }
    // What a meter on the output terminals reads for the PWM value of the last reply (forced or
    // the instrument's own), whatever the configured output type. 0 before the first reply. With
    // an output lag: at the given moment of the instrument's clock (the plain ones: at the last
    // moment the model was told of, an exchange or advance()); the settled ones: where the lag
    // ends.
    double outputMilliamps() const { return outputMilliampsAt(lastAdvanceMs_); }
    double outputVolts() const { return outputVoltsAt(lastAdvanceMs_); }
    double outputMilliampsAt(int64_t nowMs) const;
    double outputVoltsAt(int64_t nowMs) const;
    double settledOutputMilliamps() const;
    double settledOutputVolts() const;
    // The output lag's time constant (seconds; 0: none) and the input's asymmetry (ppm), as the
    // options set them; they may change while the instrument runs (the lag goes on from where
    // the output is).
    double outputTauSeconds() const { return options_.outputTauSeconds; }
    void setOutputTau(double seconds);
    double asymmetryPpm() const { return options_.asymmetryPpm; }
    void setAsymmetryPpm(double ppm);
    double temperature() const { return temperature_; }

    // Factory data of a variant: the settings the tool's factory defaults name, nominal input
    // constants (offset 0, ideal full-scale reading) and nominal output PWM values.
    static CalibrationArea factoryCalibration(uint8_t variant);
    // What a perfect calibration of this very unit stores, with the settings in use and no date:
    // the noiseless offset and full-scale readings of each range in the configuration the
    // calibration wizard forces, and the PWM values that put the output terminals exactly on
    // 4 mA, 20 mA, 2 V and 10 V.
    CalibrationArea exactCalibration() const;
    // The unit as it leaves the factory: exactCalibration() stored with this date (a power-up
    // then loads it from memory).
    void calibrateAtFactory(uint16_t year, uint8_t month, uint8_t day);
    // Forgets the calibration (nominal constants, both uncalibrated bits set, no date) and keeps
    // the settings; the memory is written when it held a calibration area.
    void forgetCalibration();
    // The reading an ideal chain gives on a range's own configuration for a value (V or mA).
    static double nominalReading(int range, double value);
    // The nominal PWM value for an output value on a type (100 mA, 101 V).
    static double nominalPwm(uint8_t outputType, double value);

private:
    enum Channel { Ch0 = 0, Ch1 = 1 };
    struct Stimulus {
        enum Mode { Sweep, Fixed, Applied } mode = Sweep;
        double period = 60.0;
        double fixed = 0.0;
        double volts = 0.0;
        double milliamps = 0.0;
    };

    void runCommands(const vq::RequestBlock &r);
    void writeSettings(const vq::RequestBlock &r);
    void storeInputCalibration(const vq::RequestBlock &r);
    void storeOutputCalibration(const vq::RequestBlock &r);
    void storeCalibrationDate(const vq::RequestBlock &r);
    void clearTemperatureExtremes();
    void restart(int64_t nowMs);
    void commitCalibration();
    void commitRunning();
    void persist();
    void tell(const std::string &text) const;

    void appliedSignals(int64_t nowMs, double &volts, double &milliamps) const;
    ChainState chooseChain(const vq::RequestBlock &r, double volts) const;
    // ADC counts per V or mA; terminal is the attenuation of the terminal the voltage is on.
    double transfer(Channel ch, const ChainState &c, double terminal) const;
    double idealCounts(Channel ch, const ChainState &c, double volts, double milliamps) const;
    void measure(const vq::RequestBlock &r, bool controlValid, int64_t nowMs, vq::ReplyBlock &out);
    void output(const vq::RequestBlock &r, bool controlValid, double scaleFraction, bool inputOutsideScale,
                int64_t nowMs, vq::ReplyBlock &out);
    // The PWM value the output stage is at, on its way to outputPwm_ (the lag), as a real number.
    double outputLevelAt(int64_t nowMs) const;
    double terminalMilliamps(double level) const;
    double terminalVolts(double level) const;
    double gauss(double sigma);

    ModelOptions options_;
    StoredMemory memory_;
    CalibrationArea active_; // what the instrument runs with: stored RAM1 or factory data
    SaveFunction save_;
    EventFunction event_;
    std::mt19937 rng_;
    Stimulus stimulus_;
    std::optional<AppliedInput> inputOverride_;

    // This unit's imperfections, fixed by the seed.
    std::array<double, 2> offsetVolts_{};                  // amplifier input offset per channel
    std::array<double, 2> adcOffsetCounts_{};
    std::array<std::array<double, 6>, 3> gainErrorCh1_{}; // by divider and gain bit
    std::array<double, 6> gainErrorCh0_{};
    std::array<double, 2> outputGainError_{}; // current terminal, voltage terminal
    std::array<double, 2> outputOffset_{};    // mA, V
    uint16_t outputPwm_ = 0;
    double outputFrom_ = 0.0;  // the output stage's level when outputPwm_ was last changed
    int64_t outputSince_ = 0;  // and when

    int64_t powerOnMs_ = 0;
    int64_t lastAdvanceMs_ = 0;
    int64_t lastMeasureMs_ = 0;
    int64_t minutesBaseMs_ = 0;
    uint32_t minutesBase_ = 0;
    uint32_t lastSavedMinutes_ = 0;
    int64_t silentUntil_ = 0;
    uint8_t lastCommands_ = 0;
    uint8_t ram1Source_ = uint8_t(vq::DataSource::FactoryData);
    uint8_t ram2Source_ = uint8_t(vq::DataSource::FactoryData);
    bool storageError_ = false;

    double temperature_ = 0.0;
    double temperatureMin_ = 0.0;
    double temperatureMax_ = 0.0;

    ChainState chain_;
    std::array<bool, 2> averageValid_{};
    std::array<double, 2> average_{};
    std::array<ChainState, 2> averageChain_{};
    double averageTerminal_ = 1.0;
};

} // namespace sim
