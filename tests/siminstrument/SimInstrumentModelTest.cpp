// The simulated instrument's behaviour without ports: requests in, replies out, clock in hand.

#include "SimInstrumentModel.h"
#include "SimInstrumentState.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>
#include <functional>

#include <sys/stat.h>

using namespace sim;
using vq::ReplyBlock;
using vq::RequestBlock;

namespace {

struct Bench {
    int64_t now = 1000;
    std::vector<StoredMemory> saves;
    std::vector<std::string> events;
    SimInstrumentModel model;

    explicit Bench(ModelOptions o = {}, StoredMemory m = {})
        : model(o, std::move(m), now)
    {
        model.setSaveFunction([this](const StoredMemory &s) {
            saves.push_back(s);
            return true;
        });
        model.setEventFunction([this](const std::string &e) { events.push_back(e); });
    }

    ReplyBlock send(const RequestBlock &r, int64_t stepMs = 100)
    {
        now += stepMs;
        auto reply = model.exchange(r, vq::kRequestSize, now);
        EXPECT_TRUE(reply.has_value()) << "no answer at " << now;
        return reply.value_or(ReplyBlock{});
    }
    std::optional<ReplyBlock> trySend(const RequestBlock &r, int64_t stepMs = 100)
    {
        now += stepMs;
        return model.exchange(r, vq::kRequestSize, now);
    }
    // Lets the filtered averages settle on a steady input.
    ReplyBlock settle(const RequestBlock &r)
    {
        for (int i = 0; i < 60; ++i)
            send(r);
        return send(r);
    }
    int countEvents(const std::string &e) const { return int(std::count(events.begin(), events.end(), e)); }
};

RequestBlock dated(RequestBlock r = {})
{
    r.DateYear = 2016;
    r.DateMonth = 11;
    r.DateDay = 21;
    return r;
}

// The wizard's configuration for a range: channel, divider and gain forced as its steps do.
RequestBlock wizardForcing(int range)
{
    struct Step {
        int channel, divider, gain;
    };
    static constexpr Step steps[7] = {{1, 1, 2}, {1, 1, 1}, {1, 2, 1}, {1, 2, 2}, {1, 3, 3}, {1, 3, 1}, {0, 3, 1}};
    const Step s = steps[range];
    RequestBlock r = dated();
    r.GainForce = vq::force::gainCode(s.gain, s.channel);
    r.DividerForce = vq::force::dividerCode(s.divider);
    return r;
}

int32_t captured(const ReplyBlock &b, int range)
{
    return range == vq::kCurrentRange ? b.CurrentAdcAverage : b.VoltageAdcAverage;
}

} // namespace

TEST(SimInstrumentModel, StartsFromFactoryData)
{
    for (uint8_t variant : {vq::kVariantAnalog, vq::kVariantModbus}) {
        ModelOptions o;
        o.variant = variant;
        Bench b(o);
        const ReplyBlock r = b.send(dated());
        EXPECT_EQ(r.firmwareVersion(), 20161111u);
        EXPECT_EQ(r.uTypeOfInstrument, variant);
        EXPECT_EQ(r.Status & (vq::status::InputNotCalibrated | vq::status::OutputNotCalibrated),
                  vq::status::InputNotCalibrated | vq::status::OutputNotCalibrated);
        EXPECT_EQ(r.Status & vq::status::FramError, 0);
        EXPECT_EQ(r.Ram1Source, uint8_t(vq::DataSource::FactoryData));
        EXPECT_EQ(r.Ram2Source, uint8_t(vq::DataSource::FactoryData));
        EXPECT_EQ(r.CalibrationYear, 0);
        EXPECT_EQ(r.Acknowledge, 0);
        EXPECT_EQ(r.InputType, vq::kSignalCurrent);
        EXPECT_EQ(r.InputLow, variant == vq::kVariantModbus ? -25.0 : 0.0);
        EXPECT_EQ(r.InputHigh, variant == vq::kVariantModbus ? 25.0 : 22.0);
        EXPECT_EQ(r.OutputHigh, 22.0);
        EXPECT_EQ(r.ModbusParity, 1);
        EXPECT_EQ(r.ModbusBaudIndex, 2);
        EXPECT_EQ(r.RangeIndex, vq::kCurrentRange);
        EXPECT_GE(r.Temperature, 15.0);
        EXPECT_LE(r.Temperature, 45.0);
        EXPECT_LE(r.TemperatureMin, r.Temperature);
        EXPECT_GE(r.TemperatureMax, r.Temperature);
        EXPECT_GT(r.uADSamples, 0);
        EXPECT_TRUE(b.saves.empty()) << "nothing changed, nothing saved";
    }
}

TEST(SimInstrumentModel, WriteSettingsTakesEffectInTheSameReplyAndOnlyOnce)
{
    Bench b;
    RequestBlock r = dated();
    r.Commands = vq::command::WriteSettings;
    r.InputType = vq::kSignalVoltage;
    r.OutputType = vq::kSignalVoltage;
    r.InputLow = -10.0;
    r.InputHigh = 10.0;
    r.OutputLow = 0.0;
    r.OutputHigh = 10.0;
    r.ModbusProtocol = 1;
    r.ModbusParity = 2;
    r.ModbusBaudIndex = 5;
    r.ModbusAddress = 17;
    for (int repeat = 0; repeat < 3; ++repeat) {
        const ReplyBlock a = b.send(r);
        EXPECT_EQ(a.Acknowledge, vq::command::WriteSettings);
        EXPECT_EQ(a.InputType, vq::kSignalVoltage);
        EXPECT_EQ(a.OutputType, vq::kSignalVoltage);
        EXPECT_EQ(a.InputLow, -10.0);
        EXPECT_EQ(a.InputHigh, 10.0);
        EXPECT_EQ(a.OutputHigh, 10.0);
        EXPECT_EQ(a.ModbusProtocol, 1);
        EXPECT_EQ(a.ModbusParity, 2);
        EXPECT_EQ(a.ModbusBaudIndex, 5);
        EXPECT_EQ(a.ModbusAddress, 17);
    }
    EXPECT_EQ(b.countEvents("settings written"), 1);
    ASSERT_FALSE(b.saves.empty());
    ASSERT_TRUE(b.saves.back().calibration.has_value());
    EXPECT_EQ(b.saves.back().calibration->settings.ModbusAddress, 17);

    // The button is up again: no acknowledge, settings stay.
    const ReplyBlock after = b.send(dated());
    EXPECT_EQ(after.Acknowledge, 0);
    EXPECT_EQ(after.ModbusAddress, 17);
    // Voltage input now: the sweep runs on the voltage ranges.
    EXPECT_LE(after.RangeIndex, 5);
}

TEST(SimInstrumentModel, InvalidSettingsAreLimitedOrKept)
{
    struct Case {
        const char *what;
        void (*edit)(RequestBlock &);
        void (*check)(const ReplyBlock &);
    };
    const Case cases[] = {
        {"unknown input type kept", [](RequestBlock &r) { r.InputType = 7; },
         [](const ReplyBlock &a) { EXPECT_EQ(a.InputType, vq::kSignalCurrent); }},
        {"unknown output type kept", [](RequestBlock &r) { r.OutputType = 255; },
         [](const ReplyBlock &a) { EXPECT_EQ(a.OutputType, vq::kSignalCurrent); }},
        {"current input limited to 25 mA", [](RequestBlock &r) { r.InputLow = -40; r.InputHigh = 1e9; },
         [](const ReplyBlock &a) { EXPECT_EQ(a.InputLow, -25.0); EXPECT_EQ(a.InputHigh, 25.0); }},
        {"voltage input limited to 125 V",
         [](RequestBlock &r) { r.InputType = vq::kSignalVoltage; r.InputHigh = 130; },
         [](const ReplyBlock &a) { EXPECT_EQ(a.InputHigh, 125.0); }},
        {"output limited to what it can drive", [](RequestBlock &r) { r.OutputLow = -3; r.OutputHigh = 30; },
         [](const ReplyBlock &a) { EXPECT_EQ(a.OutputLow, 0.0); EXPECT_EQ(a.OutputHigh, 22.0); }},
        {"not-a-number ends kept", [](RequestBlock &r) { r.InputLow = std::nan(""); r.OutputHigh = INFINITY; },
         [](const ReplyBlock &a) { EXPECT_EQ(a.InputLow, 0.0); EXPECT_EQ(a.OutputHigh, 22.0); }},
        {"MODBUS values out of their lists kept",
         [](RequestBlock &r) { r.ModbusProtocol = 2; r.ModbusParity = 3; r.ModbusBaudIndex = 6; r.ModbusAddress = 248; },
         [](const ReplyBlock &a) {
             EXPECT_EQ(a.ModbusProtocol, 0);
             EXPECT_EQ(a.ModbusParity, 1);
             EXPECT_EQ(a.ModbusBaudIndex, 2);
             EXPECT_EQ(a.ModbusAddress, 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        RequestBlock r = dated();
        // Start from the factory settings so that only the edited fields differ.
        r.InputLow = 0;
        r.InputHigh = 22;
        r.OutputLow = 0;
        r.OutputHigh = 22;
        r.Commands = vq::command::WriteSettings;
        c.edit(r);
        const ReplyBlock a = b.send(r);
        EXPECT_EQ(a.Acknowledge, vq::command::WriteSettings);
        c.check(a);
        ASSERT_TRUE(b.model.memory().calibration.has_value());
        EXPECT_EQ(b.model.memory().calibration->settings, b.model.activeCalibration().settings);
    }
}

TEST(SimInstrumentModel, CalibrationStoresClearTheUncalibratedBitsAndSetTheDate)
{
    Bench b;
    RequestBlock r = dated();
    for (int k = 0; k < 7; ++k) {
        r.inCalLow(k) = 100 + k;
        r.inCalHigh(k) = 5000000 + k;
    }
    r.Commands = vq::command::StoreInputCalibration;
    ReplyBlock a = b.send(r);
    EXPECT_EQ(a.Acknowledge, vq::command::StoreInputCalibration);
    EXPECT_EQ(a.Status & vq::status::InputNotCalibrated, 0);
    EXPECT_NE(a.Status & vq::status::OutputNotCalibrated, 0);
    EXPECT_EQ(a.CalibrationYear, 2016);
    EXPECT_EQ(a.CalibrationMonth, 11);
    EXPECT_EQ(a.CalibrationDay, 21);
    ASSERT_TRUE(b.model.memory().calibration.has_value());
    EXPECT_EQ(b.model.memory().calibration->inCalLow[6], 106);
    EXPECT_EQ(b.model.memory().calibration->inCalHigh[3], 5000003);

    r = dated();
    r.DateDay = 22;
    r.Commands = vq::command::StoreOutputCalibration;
    r.OutCal4mA = 12000;
    r.OutCal20mA = 60000;
    r.OutCal2V = 12500;
    r.OutCal10V = 62000;
    a = b.send(r);
    EXPECT_EQ(a.Acknowledge, vq::command::StoreOutputCalibration);
    EXPECT_EQ(a.Status & (vq::status::InputNotCalibrated | vq::status::OutputNotCalibrated), 0);
    EXPECT_EQ(a.CalibrationDay, 22);
    EXPECT_EQ(b.model.memory().calibration->outCal10V, 62000);
    EXPECT_EQ(b.countEvents("input calibration stored"), 1);
    EXPECT_EQ(b.countEvents("output calibration stored"), 1);

    // An impossible date is not taken over; the constants are.
    r.DateMonth = 13;
    r.OutCal20mA = 59000;
    a = b.send(r);
    EXPECT_EQ(a.CalibrationMonth, 11);
    EXPECT_EQ(b.model.memory().calibration->outCal20mA, 59000);
}

TEST(SimInstrumentModel, RestartAcknowledgesThenFallsSilentForAboutASecond)
{
    Bench b;
    // Settings written first, so that after the restart RAM1 comes from the FRAM.
    RequestBlock w = dated();
    w.Commands = vq::command::WriteSettings;
    b.send(w);

    // Half a minute of warming up: the lowest temperature lies behind.
    for (int i = 0; i < 30; ++i)
        b.send(dated(), 1000);

    RequestBlock r = dated();
    r.Commands = vq::command::Restart;
    const ReplyBlock ack = b.send(r);
    EXPECT_EQ(ack.Acknowledge, vq::command::Restart);
    EXPECT_LT(ack.TemperatureMin, ack.Temperature - 0.5);
    const int64_t restartAt = b.now;
    // Silent while restarting, whatever arrives.
    EXPECT_FALSE(b.trySend(r, 10).has_value());
    EXPECT_FALSE(b.trySend(dated(), 900).has_value());
    // Back after the second; the bit still being sent is acknowledged, not carried out again.
    b.now = restartAt + 1000;
    const ReplyBlock back = b.send(r, 1);
    EXPECT_EQ(back.Acknowledge, vq::command::Restart);
    EXPECT_TRUE(b.trySend(dated()).has_value());
    EXPECT_EQ(b.countEvents("restarting"), 1);
    EXPECT_EQ(back.Ram1Source, uint8_t(vq::DataSource::FramArea1));
    EXPECT_NEAR(back.TemperatureMin, ack.TemperatureMin, 1e-6) << "the extremes survive a restart";
    EXPECT_GE(back.TemperatureMax, ack.TemperatureMax - 1e-6);

    // A new press (the bit went away and came back) restarts again.
    b.send(r);
    EXPECT_FALSE(b.trySend(r).has_value());
    EXPECT_EQ(b.countEvents("restarting"), 2);
}

TEST(SimInstrumentModel, MemoryClearReturnsToFactoryData)
{
    Bench b;
    RequestBlock r = dated();
    r.Commands = vq::command::WriteSettings | vq::command::StoreInputCalibration | vq::command::StoreOutputCalibration;
    r.InputType = vq::kSignalVoltage;
    r.inCalHigh(0) = 1234567;
    ReplyBlock a = b.send(r);
    EXPECT_EQ(a.Status & (vq::status::InputNotCalibrated | vq::status::OutputNotCalibrated), 0);

    r = dated();
    r.Commands = vq::command::ClearMemoryRestart;
    a = b.send(r);
    EXPECT_EQ(a.Acknowledge, vq::command::ClearMemoryRestart);
    EXPECT_EQ(a.InputType, vq::kSignalCurrent);
    EXPECT_EQ(a.CalibrationYear, 0);
    EXPECT_FALSE(b.model.memory().calibration.has_value());
    EXPECT_FALSE(b.trySend(r).has_value()) << "a memory clear restarts";
    b.now += 1000;
    a = b.send(dated());
    EXPECT_EQ(a.Status & (vq::status::InputNotCalibrated | vq::status::OutputNotCalibrated),
              vq::status::InputNotCalibrated | vq::status::OutputNotCalibrated);
    EXPECT_EQ(a.Ram1Source, uint8_t(vq::DataSource::FactoryData));
    EXPECT_EQ(a.Ram2Source, uint8_t(vq::DataSource::FactoryData));
    EXPECT_EQ(a.InputHigh, 22.0);
    EXPECT_EQ(b.countEvents("memory cleared"), 1);
}

TEST(SimInstrumentModel, TemperatureExtremesClearOncePerPress)
{
    Bench b;
    // Let the temperature wander for a while so that the extremes spread.
    ReplyBlock a;
    for (int i = 0; i < 300; ++i)
        a = b.send(dated(), 1000);
    EXPECT_GT(a.TemperatureMax - a.TemperatureMin, 1.0);

    RequestBlock r = dated();
    r.Commands = vq::command::ClearTemperatureExtremes;
    a = b.send(r);
    EXPECT_EQ(a.Acknowledge, vq::command::ClearTemperatureExtremes);
    EXPECT_EQ(a.TemperatureMin, a.Temperature);
    EXPECT_EQ(a.TemperatureMax, a.Temperature);
    for (int i = 0; i < 30; ++i)
        a = b.send(r, 1000);
    EXPECT_EQ(a.Acknowledge, vq::command::ClearTemperatureExtremes);
    EXPECT_EQ(b.countEvents("temperature extremes cleared"), 1);
    EXPECT_LT(a.TemperatureMin, a.TemperatureMax) << "not cleared again while the bit stays set";
}

TEST(SimInstrumentModel, UnknownBitsAndShortRequestsAreSurvived)
{
    Bench b;
    RequestBlock r = dated();
    r.Commands = 0x05; // bits without a command
    ReplyBlock a = b.send(r);
    EXPECT_EQ(a.Acknowledge, 0);

    // A short request is answered but neither its commands nor its forcings act.
    r = dated();
    r.Commands = vq::command::WriteSettings | vq::command::Restart;
    r.RangeForce = vq::force::rangeCode(1);
    r.InputType = vq::kSignalVoltage;
    for (std::size_t length : {std::size_t(0), std::size_t(3), std::size_t(50), std::size_t(101)}) {
        b.now += 100;
        const auto reply = b.model.exchange(r, length, b.now);
        ASSERT_TRUE(reply.has_value()) << length;
        EXPECT_EQ(reply->Acknowledge, 0);
        EXPECT_EQ(reply->InputType, vq::kSignalCurrent);
        EXPECT_EQ(reply->RangeIndex, vq::kCurrentRange);
    }
    EXPECT_TRUE(b.saves.empty());

    // Force codes outside their tables are no forcing.
    r = dated();
    r.RangeForce = 200;
    r.DividerForce = 131;
    r.GainForce = 0x80; // forcing on, but no gain bit
    a = b.send(r);
    EXPECT_EQ(a.RangeIndex, vq::kCurrentRange);
    EXPECT_EQ(a.GainCh0, 1);
    EXPECT_EQ(a.uDivider, 2);
}

TEST(SimInstrumentModel, RandomRequestsAndSignalsKeepRepliesAndMemorySane)
{
    // Any bytes, any length, any applied signal: the replies stay within their codes and the
    // memory always matches what the instrument runs with.
    Bench b;
    std::mt19937 rng(3580);
    std::uniform_int_distribution<int> byte(0, 255);
    const double applied[] = {0.0, 0.15, -2.4, 9.9, 124.0, -300.0, 1e6, 1e300, -1e308};
    for (int i = 0; i < 3000; ++i) {
        std::vector<uint8_t> bytes(vq::kRequestSize);
        for (uint8_t &x : bytes)
            x = uint8_t(byte(rng));
        if (i % 3 == 0) // mostly plain commands, so that settings and stores do happen
            bytes[2] &= vq::command::WriteSettings | vq::command::StoreInputCalibration | vq::command::StoreOutputCalibration;
        const std::size_t length = i % 7 == 0 ? std::size_t(byte(rng)) % vq::kRequestSize : vq::kRequestSize;
        if (i % 50 == 0)
            b.model.setAppliedSignals(applied[byte(rng) % 9], applied[byte(rng) % 9]);
        b.now += 100 + byte(rng) * 10;
        const auto reply = b.model.exchange(vq::decodeRequest(bytes), length, b.now);
        const CalibrationArea &active = b.model.activeCalibration();
        if (b.model.memory().calibration)
            ASSERT_EQ(*b.model.memory().calibration, active) << i;
        else
            ASSERT_EQ(active, SimInstrumentModel::factoryCalibration(vq::kVariantAnalog)) << i;
        if (!reply)
            continue;
        const ReplyBlock &a = *reply;
        ASSERT_LE(a.RangeIndex, 6) << i;
        ASSERT_TRUE(a.InputType == vq::kSignalCurrent || a.InputType == vq::kSignalVoltage) << i;
        ASSERT_TRUE(a.OutputType == vq::kSignalCurrent || a.OutputType == vq::kSignalVoltage) << i;
        ASSERT_LT(a.ModbusProtocol, 2) << i;
        ASSERT_LT(a.ModbusParity, 3) << i;
        ASSERT_LT(a.ModbusBaudIndex, 6) << i;
        ASSERT_LE(a.ModbusAddress, 247) << i;
        for (double v : {a.InputValue, a.OutputFraction, a.ScaleFraction, a.InputLow, a.InputHigh, a.OutputLow,
                         a.OutputHigh, a.Temperature})
            ASSERT_TRUE(std::isfinite(float(v))) << i << " " << v;
        ASSERT_LE(std::abs(a.VoltageAdcRaw), vq::kAdcFullScale) << i;
        ASSERT_LE(std::abs(a.CurrentAdcAverage), vq::kAdcFullScale) << i;
        ASSERT_GE(a.ScaleFraction, 0.0);
        ASSERT_LE(a.ScaleFraction, 1.0);
    }

    // An absurd signal leaves nothing behind once a sane one is applied again.
    Bench c;
    c.model.setAppliedSignals(1e300, -1e300);
    c.send(dated());
    c.send(dated());
    c.model.setAppliedSignals(0.0, 12.0);
    EXPECT_NEAR(c.settle(dated()).InputValue, 12.0, 0.2);
}

TEST(SimInstrumentModel, AutomaticAndForcedRange)
{
    Bench b;
    RequestBlock w = dated();
    w.Commands = vq::command::WriteSettings;
    w.InputType = vq::kSignalVoltage;
    w.InputLow = -125;
    w.InputHigh = 125;
    b.send(w);

    struct Case {
        double volts;
        int range;
        bool rangeError;
    };
    const Case cases[] = {{0.0, 0, false}, {0.15, 0, false}, {-0.3, 1, false}, {2.0, 2, false}, {7.5, 3, false},
                          {-30, 4, false}, {100, 5, false},  {140, 5, true}};
    for (const Case &c : cases) {
        b.model.setAppliedSignals(c.volts, 0.0);
        const ReplyBlock a = b.settle(dated());
        EXPECT_EQ(a.RangeIndex, c.range) << c.volts;
        EXPECT_EQ((a.Status & vq::status::InputRangeError) != 0, c.rangeError) << c.volts;
        if (!c.rangeError) {
            EXPECT_NEAR(a.InputValue, c.volts, 0.02 * vq::kRanges[std::size_t(c.range)].fullScale) << c.volts;
        }
    }

    // A forced range is used whatever the value; too small a range overflows.
    b.model.setAppliedSignals(5.0, 0.0);
    RequestBlock f = dated();
    f.RangeForce = vq::force::rangeCode(5 + 1); // "100 V" = index 5
    ReplyBlock a = b.settle(f);
    EXPECT_EQ(a.RangeIndex, 5);
    EXPECT_EQ(a.uDivider, 2);
    EXPECT_NEAR(a.InputValue, 5.0, 0.5);
    f.RangeForce = vq::force::rangeCode(0 + 1);
    a = b.settle(f);
    EXPECT_EQ(a.RangeIndex, 0);
    EXPECT_NE(a.Status & vq::status::InputRangeError, 0);
    EXPECT_EQ(a.VoltageAdcRaw, vq::kAdcFullScale);
}

TEST(SimInstrumentModel, ForcedGainAndDividerScaleTheAdcReadings)
{
    Bench b;
    b.model.setAppliedSignals(0.2, 5.0);
    // CH1 with minimum division: Au = 2 gives twice the reading of Au = 1.
    RequestBlock r = dated();
    r.DividerForce = vq::force::dividerCode(1);
    r.GainForce = vq::force::gainCode(1, 1);
    const double au1 = b.settle(r).VoltageAdcAverage;
    r.GainForce = vq::force::gainCode(2, 1);
    const ReplyBlock two = b.settle(r);
    EXPECT_EQ(two.GainCh1, 2);
    EXPECT_NEAR(double(two.VoltageAdcAverage) / au1, 2.0, 0.03);
    // Medium division divides by five.
    r.DividerForce = vq::force::dividerCode(2);
    const ReplyBlock medium = b.settle(r);
    EXPECT_EQ(medium.uDivider, 1);
    EXPECT_NEAR(double(medium.VoltageAdcAverage) / double(two.VoltageAdcAverage), 0.2, 0.01);
    // A gain forced on CH0 changes the current reading, not the voltage one.
    RequestBlock c = dated();
    c.GainForce = vq::force::gainCode(1, 0);
    const double i1 = b.settle(c).CurrentAdcAverage;
    c.GainForce = vq::force::gainCode(3, 0);
    const ReplyBlock four = b.settle(c);
    EXPECT_EQ(four.GainCh0, 4);
    EXPECT_NEAR(double(four.CurrentAdcAverage) / i1, 4.0, 0.06);
    // Raw readings scatter more than the averages.
    double rawSpread = 0, avgSpread = 0;
    ReplyBlock prev = b.send(c);
    for (int i = 0; i < 50; ++i) {
        const ReplyBlock now = b.send(c);
        rawSpread += std::fabs(double(now.CurrentAdcRaw) - prev.CurrentAdcRaw);
        avgSpread += std::fabs(double(now.CurrentAdcAverage) - prev.CurrentAdcAverage);
        prev = now;
    }
    EXPECT_GT(rawSpread, 4 * avgSpread);
}

TEST(SimInstrumentModel, InputCalibrationWizardMakesTheInputAccurate)
{
    // The wizard's fourteen captures: offsets with shorted (or open) inputs, full scale with the
    // reference applied, each in the range's forced configuration.
    Bench b;
    RequestBlock store = dated();
    for (int k = 0; k < 7; ++k) {
        const RequestBlock f = wizardForcing(k);
        const double reference = vq::kRanges[std::size_t(k)].calibrationReference;
        const bool current = k == vq::kCurrentRange;
        b.model.setAppliedSignals(0.0, 0.0);
        const int32_t low = captured(b.settle(f), k);
        b.model.setAppliedSignals(current ? 0.0 : reference, current ? reference : 0.0);
        const int32_t high = captured(b.settle(f), k);
        // Sensible captures: offsets small, full scale well inside the converter.
        EXPECT_LT(std::abs(low), 200000) << k;
        EXPECT_GT(high - low, 0.25 * vq::kAdcFullScale) << k;
        EXPECT_LT(high, vq::kAdcFullScale) << k;
        store.inCalLow(k) = low;
        store.inCalHigh(k) = high;
    }

    // Before storing, the factory constants leave an error; after, the value is right.
    b.model.setAppliedSignals(0.0, 12.0);
    const double before = b.settle(dated()).InputValue;
    store.Commands = vq::command::StoreInputCalibration;
    const ReplyBlock stored = b.send(store);
    EXPECT_EQ(stored.Status & vq::status::InputNotCalibrated, 0);
    const double after = b.settle(dated()).InputValue;
    EXPECT_NEAR(after, 12.0, 0.002);
    EXPECT_GT(std::fabs(before - 12.0), std::fabs(after - 12.0));

    RequestBlock w = dated();
    w.Commands = vq::command::WriteSettings;
    w.InputType = vq::kSignalVoltage;
    w.InputLow = -125;
    w.InputHigh = 125;
    b.send(w);
    for (double v : {0.1, -0.4, 1.7, 8.0, 42.0, -110.0}) {
        b.model.setAppliedSignals(v, 0.0);
        EXPECT_NEAR(b.settle(dated()).InputValue, v, 1e-3 * std::max(0.2, std::fabs(v))) << v;
    }
}

TEST(SimInstrumentModel, ScaleOutputAndPwm)
{
    Bench b;
    RequestBlock w = dated();
    w.Commands = vq::command::WriteSettings | vq::command::StoreOutputCalibration;
    w.InputLow = 4;
    w.InputHigh = 20;
    w.OutputLow = 4;
    w.OutputHigh = 20;
    w.OutCal4mA = 10000;
    w.OutCal20mA = 50000;
    b.send(w);

    // Uncalibrated, the input is a little off; the output follows what the instrument measures.
    b.model.setAppliedSignals(0.0, 12.0);
    ReplyBlock a = b.settle(dated());
    EXPECT_NEAR(a.ScaleFraction, 0.5, 0.01);
    EXPECT_NEAR(a.ScaleFraction, (a.InputValue - 4.0) / 16.0, 1e-9);
    EXPECT_EQ(a.OutputFraction, a.ScaleFraction);
    EXPECT_NEAR(a.PwmValue, 10000 + 40000 * a.OutputFraction, 1);
    EXPECT_EQ(a.Status & (vq::status::OutputRangeError | vq::status::InputRangeError), 0);

    // Below the scale: clamped at its start, output range error.
    b.model.setAppliedSignals(0.0, 2.0);
    a = b.settle(dated());
    EXPECT_EQ(a.ScaleFraction, 0.0);
    EXPECT_NE(a.Status & vq::status::OutputRangeError, 0);
    EXPECT_NEAR(a.PwmValue, 10000, 1);

    // Output check: the percentage of the output scale, whatever the input.
    RequestBlock c = dated();
    c.DirectControl = vq::kDirectControlOutputCheck;
    c.OutputCheckPercent = 75;
    a = b.send(c);
    EXPECT_DOUBLE_EQ(a.OutputFraction, 0.75);
    EXPECT_NEAR(a.PwmValue, 40000, 1);
    EXPECT_EQ(a.Status & vq::status::OutputRangeError, 0);
    c.OutputCheckPercent = 250; // beyond 100 % is full scale
    EXPECT_DOUBLE_EQ(b.send(c).OutputFraction, 1.0);
    c.DirectControl = 1; // only 255 means output check
    EXPECT_EQ(b.send(c).OutputFraction, 0.0);

    // A forced PWM is what the output stage gets.
    RequestBlock p = dated();
    p.PwmForce = 30000;
    a = b.send(p);
    EXPECT_EQ(a.PwmValue, 30000);
    EXPECT_NEAR(a.OutputFraction, 0.5, 1e-9);
}

TEST(SimInstrumentModel, OutputCalibrationFoundWithAMeterMakesTheOutputAccurate)
{
    // The output calibration wizard's way: force PWM values and watch a meter on the output
    // terminals until it shows each calibration point.
    Bench b;
    auto meter = [&](int pwm, bool volts) {
        RequestBlock f = dated();
        f.PwmForce = uint16_t(pwm);
        EXPECT_EQ(b.send(f).PwmValue, pwm);
        return volts ? b.model.outputVolts() : b.model.outputMilliamps();
    };
    auto find = [&](double target, bool volts) {
        int lo = 1, hi = 65535;
        while (hi - lo > 1) {
            const int mid = (lo + hi) / 2;
            (meter(mid, volts) < target ? lo : hi) = mid;
        }
        return uint16_t(std::fabs(meter(lo, volts) - target) <= std::fabs(meter(hi, volts) - target) ? lo : hi);
    };
    RequestBlock store = dated();
    store.OutCal4mA = find(4.0, false);
    store.OutCal20mA = find(20.0, false);
    store.OutCal2V = find(2.0, true);
    store.OutCal10V = find(10.0, true);
    // The wizard's check points are the midpoints of the calibrated ends.
    EXPECT_NEAR(meter((store.OutCal4mA + store.OutCal20mA + 1) / 2, false), 12.0, 0.002);
    EXPECT_NEAR(meter((store.OutCal2V + store.OutCal10V + 1) / 2, true), 6.0, 0.002);

    // Output check (own output control, a percentage of the output scale) before and after storing.
    auto check = [&](int percent) {
        RequestBlock c = dated();
        c.DirectControl = vq::kDirectControlOutputCheck;
        c.OutputCheckPercent = uint8_t(percent);
        const ReplyBlock r = b.send(c);
        EXPECT_EQ(r.Status & vq::status::OutputRangeError, 0) << percent;
        return r;
    };
    RequestBlock w = dated();
    w.Commands = vq::command::WriteSettings; // current output 4..20 mA
    b.send(w);
    check(100);
    const double before = b.model.outputMilliamps();

    store.Commands = vq::command::StoreOutputCalibration;
    const ReplyBlock stored = b.send(store);
    EXPECT_EQ(stored.Status & vq::status::OutputNotCalibrated, 0);
    EXPECT_NE(stored.Status & vq::status::InputNotCalibrated, 0);
    for (int percent : {0, 50, 100}) {
        check(percent);
        EXPECT_NEAR(b.model.outputMilliamps(), 4.0 + 0.16 * percent, 0.002) << percent;
    }
    EXPECT_GT(std::fabs(before - 20.0), 10 * std::fabs(b.model.outputMilliamps() - 20.0));

    w.OutputType = vq::kSignalVoltage;
    w.OutputLow = 1.0;
    w.OutputHigh = 10.0;
    b.send(w);
    for (int percent : {0, 50, 100}) {
        check(percent);
        EXPECT_NEAR(b.model.outputVolts(), 1.0 + 0.09 * percent, 0.001) << percent;
    }
}

TEST(SimInstrumentModel, AUnitCalibratedAtTheFactoryIsAccurateAndCanForgetIt)
{
    Bench b;
    // The exact constants are what the wizard's captures come to, less the noise.
    for (int k = 0; k < 7; ++k) {
        const bool current = k == vq::kCurrentRange;
        const double reference = vq::kRanges[std::size_t(k)].calibrationReference;
        b.model.setAppliedSignals(0.0, 0.0);
        const int32_t low = captured(b.settle(wizardForcing(k)), k);
        b.model.setAppliedSignals(current ? 0.0 : reference, current ? reference : 0.0);
        const int32_t high = captured(b.settle(wizardForcing(k)), k);
        const CalibrationArea exact = b.model.exactCalibration();
        EXPECT_NEAR(low, exact.inCalLow[std::size_t(k)], 300) << k;
        EXPECT_NEAR(high, exact.inCalHigh[std::size_t(k)], 300) << k;
    }

    const size_t savesBefore = b.saves.size();
    b.model.calibrateAtFactory(2016, 11, 21);
    ASSERT_EQ(b.saves.size(), savesBefore + 1);
    ASSERT_TRUE(b.saves.back().calibration.has_value());
    EXPECT_EQ(b.saves.back().calibration->calibrationDay, 21);
    ReplyBlock a = b.send(dated());
    EXPECT_EQ(a.Status & (vq::status::InputNotCalibrated | vq::status::OutputNotCalibrated), 0);
    EXPECT_EQ(a.Ram1Source, uint8_t(vq::DataSource::FramArea1));
    EXPECT_EQ(a.CalibrationYear, 2016);

    // Every range reads what is applied, the output gives what the output check asks for.
    const std::pair<int, double> applied[] = {{0, 0.15}, {1, -0.4}, {2, 2.0}, {3, 8.0}, {4, -40.0}, {5, 110.0}, {6, 17.5}};
    for (const auto &[range, value] : applied) {
        RequestBlock f = dated();
        f.RangeForce = vq::force::rangeCode(range + 1);
        const bool current = range == vq::kCurrentRange;
        b.model.setAppliedSignals(current ? 0.0 : value, current ? value : 0.0);
        EXPECT_NEAR(b.settle(f).InputValue, value, 2e-4 * vq::kRanges[std::size_t(range)].fullScale) << range;
    }
    RequestBlock w = dated();
    w.Commands = vq::command::WriteSettings; // current output 4..20 mA
    b.send(w);
    RequestBlock c = dated();
    c.DirectControl = vq::kDirectControlOutputCheck;
    for (int percent : {0, 50, 100}) {
        c.OutputCheckPercent = uint8_t(percent);
        b.send(c);
        EXPECT_NEAR(b.model.outputMilliamps(), 4.0 + 0.16 * percent, 0.001) << percent;
    }

    // Forgotten: both bits set, no date, the settings kept, the memory written.
    b.model.forgetCalibration();
    a = b.send(dated());
    EXPECT_EQ(a.Status & (vq::status::InputNotCalibrated | vq::status::OutputNotCalibrated),
              vq::status::InputNotCalibrated | vq::status::OutputNotCalibrated);
    EXPECT_EQ(a.CalibrationYear, 0);
    EXPECT_EQ(a.OutputLow, 4.0);
    ASSERT_TRUE(b.saves.back().calibration.has_value());
    EXPECT_FALSE(b.saves.back().calibration->outputCalibrated);
}

TEST(SimInstrumentModel, WorkingMinutesCountAndAreKept)
{
    ModelOptions o;
    o.startMinutes = 100;
    Bench b(o);
    EXPECT_EQ(b.send(dated()).WorkingMinutes, 100u);
    EXPECT_EQ(b.send(dated(), 59000).WorkingMinutes, 100u);
    EXPECT_EQ(b.send(dated(), 2000).WorkingMinutes, 101u);
    ASSERT_FALSE(b.saves.empty());
    ASSERT_TRUE(b.saves.back().running.has_value());
    EXPECT_EQ(b.saves.back().running->workingMinutes, 101u);

    // A later power-on goes on from the stored count.
    Bench again({}, b.model.memory());
    const ReplyBlock a = again.send(dated());
    EXPECT_EQ(a.WorkingMinutes, 101u);
    EXPECT_EQ(a.Ram2Source, uint8_t(vq::DataSource::FramArea2));
    EXPECT_EQ(a.Ram1Source, uint8_t(vq::DataSource::FactoryData));
}

TEST(SimInstrumentModel, StorageFailureShowsAsFramError)
{
    Bench b;
    b.model.setSaveFunction([](const StoredMemory &) { return false; });
    RequestBlock r = dated();
    r.Commands = vq::command::WriteSettings;
    r.InputHigh = 21;
    const ReplyBlock a = b.send(r);
    EXPECT_NE(a.Status & vq::status::FramError, 0);
    EXPECT_NE(a.ErrorCode, 0);
}

// The whole file is read, however much blank space it carries; only a file beyond any sensible
// size is refused, and then as too large (never cut short into a parse error). What is not a
// regular file is refused at once instead of being waited on.
TEST(SimInstrumentState, LargeFilesAndFilesThatAreNotFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("vq.json"));
    StoredMemory m;
    m.calibration = SimInstrumentModel::factoryCalibration(vq::kVariantAnalog);
    m.running = RunningArea{99, 20.0, 30.0};
    ASSERT_TRUE(saveStoredMemory(path, m));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        ASSERT_TRUE(f.write(QByteArray(1536 * 1024, ' ') + '\n') > 0);
    }
    ASSERT_GT(QFileInfo(path).size(), 1024 * 1024);
    StoredMemory back;
    QString error;
    EXPECT_TRUE(loadStoredMemory(path, &back, &error)) << error.toStdString();
    EXPECT_EQ(back, m);

    // Far too large (a sparse file: no disk space used).
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.resize(qint64(1) << 30));
    }
    EXPECT_FALSE(loadStoredMemory(path, &back, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("too large"))) << error.toStdString();

    const QString fifo = dir.filePath(QStringLiteral("fifo.json"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(loadStoredMemory(fifo, &back, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("not a regular file"))) << error.toStdString();
    EXPECT_FALSE(saveStoredMemory(fifo, m, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("not a regular file"))) << error.toStdString();
}

TEST(SimInstrumentState, FileRoundTripAndBadFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("vq.json"));

    StoredMemory m;
    EXPECT_TRUE(loadStoredMemory(path, &m)) << "a missing file is a fresh instrument";
    EXPECT_EQ(m, StoredMemory{});

    CalibrationArea c = SimInstrumentModel::factoryCalibration(vq::kVariantModbus);
    c.settings.InputLow = 0.1f; // a value a single holds inexactly survives unchanged
    c.inCalLow[2] = -123456;
    c.inCalHigh[6] = 7654321;
    c.inputCalibrated = true;
    c.calibrationYear = 2016;
    m.calibration = c;
    m.running = RunningArea{4242, 21.5, 39.25};
    ASSERT_TRUE(saveStoredMemory(path, m));
    StoredMemory back;
    ASSERT_TRUE(loadStoredMemory(path, &back));
    EXPECT_EQ(back, m);

    m.calibration.reset();
    ASSERT_TRUE(saveStoredMemory(path, m));
    ASSERT_TRUE(loadStoredMemory(path, &back));
    EXPECT_EQ(back, m);

    const char *bad[] = {
        "not json",
        "[1,2]",
        R"({"format": 2})",
        R"({"format": 1, "ram2": {"WorkingMinutes": -1, "TemperatureMin": 1, "TemperatureMax": 2}})",
        R"({"format": 1, "ram1": {"settings": {}}})",
    };
    for (const char *text : bad) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        QString error;
        EXPECT_FALSE(loadStoredMemory(path, &back, &error)) << text;
        EXPECT_FALSE(error.isEmpty()) << text;
    }

    // A well-formed file with one setting the instrument never stores.
    m.calibration = c;
    ASSERT_TRUE(saveStoredMemory(path, m));
    QFile good(path);
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    const QByteArray goodText = good.readAll();
    good.close();
    struct Setting {
        QByteArray key;
        int value;
        bool valid;
    };
    const Setting settings[] = {{"InputType", 7, false},       {"OutputType", 99, false},
                                {"OutputType", 101, true},     {"ModbusParity", 3, false},
                                {"ModbusBaudIndex", 6, false}, {"ModbusAddress", 248, false},
                                {"ModbusAddress", 247, true},  {"InputHigh", 126, false},
                                {"OutputHigh", 23, false}};
    for (const auto &[key, value, valid] : settings) {
        QByteArray text = goodText;
        const QByteArray field = "\"" + key + "\": ";
        const qsizetype at = text.indexOf(field);
        ASSERT_GE(at, 0) << key.toStdString();
        qsizetype end = at + field.size();
        while (end < text.size() && std::isdigit(uchar(text[end])))
            ++end;
        text.replace(at, end - at, field + QByteArray::number(value));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        EXPECT_EQ(loadStoredMemory(path, &back), valid) << key.toStdString() << " " << value;
    }
}

TEST(SimInstrumentModel, AnInputStepSettlesInAboutTwoSeconds)
{
    // What a technician sees at each capture of the input wizard: the applied signal steps from
    // 0 to the range's reference (the range and its configuration forced by the step), and the
    // averaged ADC reading moves to its new value. Settled: within the settling advice's
    // threshold of the value it comes to, for good. Replies come every 50 ms, as in the cycle.
    constexpr double kThresholdCounts = 500.0;
    constexpr int64_t kStepMs = 50;
    double slowest = 0.0;
    for (int k = 0; k < 7; ++k) {
        Bench b;
        const bool current = k == vq::kCurrentRange;
        const double reference = vq::kRanges[std::size_t(k)].calibrationReference;
        const RequestBlock f = wizardForcing(k);
        b.model.setAppliedSignals(0.0, 0.0);
        b.settle(f);
        const double target = b.model.exactCalibration().inCalHigh[std::size_t(k)];
        b.model.setAppliedSignals(current ? 0.0 : reference, current ? reference : 0.0);
        double settledAt = 0.0;
        for (int64_t t = kStepMs; t <= 10000; t += kStepMs)
            if (std::fabs(captured(b.send(f, kStepMs), k) - target) > kThresholdCounts)
                settledAt = double(t + kStepMs) / 1000.0;
        EXPECT_LE(settledAt, 2.5) << "range " << k;
        slowest = std::max(slowest, settledAt);
    }
    // The full-scale steps that stay on the same terminal take the longest.
    EXPECT_GE(slowest, 1.5);
    EXPECT_LE(slowest, 2.5);
}

// The asymmetry of the input: an adjustment at 0 and +full scale (the wizard's captures, here
// averaged so that the noise does not hide a few ppm) leaves a gain error on the negative half,
// which a check at -100 % sees and one at +100 % does not.
TEST(SimInstrumentModel, AnAsymmetryOutlivesATwoPointCalibration)
{
    constexpr int kReplies = 16;
    const auto mean = [](Bench &b, const RequestBlock &r, const std::function<double(const ReplyBlock &)> &of) {
        b.settle(r);
        double sum = 0.0;
        for (int i = 0; i < kReplies; ++i)
            sum += of(b.send(r));
        return sum / kReplies;
    };
    for (const double ppm : {0.0, 800.0, -500.0}) {
        SCOPED_TRACE(ppm);
        ModelOptions o;
        o.asymmetryPpm = ppm;
        Bench b(o);
        EXPECT_EQ(b.model.asymmetryPpm(), ppm);
        RequestBlock store = dated();
        for (int k = 0; k < 7; ++k) {
            const bool current = k == vq::kCurrentRange;
            const double reference = vq::kRanges[std::size_t(k)].calibrationReference;
            const auto apply = [&](double v) { b.model.setAppliedSignals(current ? 0.0 : v, current ? v : 0.0); };
            const auto adc = [k](const ReplyBlock &r) { return double(captured(r, k)); };
            apply(0.0);
            store.inCalLow(k) = int32_t(std::lround(mean(b, wizardForcing(k), adc)));
            apply(reference);
            store.inCalHigh(k) = int32_t(std::lround(mean(b, wizardForcing(k), adc)));
        }
        store.Commands = vq::command::StoreInputCalibration;
        b.send(store);

        for (int k = 0; k < 7; ++k) {
            SCOPED_TRACE(k);
            const bool current = k == vq::kCurrentRange;
            const double reference = vq::kRanges[std::size_t(k)].calibrationReference;
            RequestBlock f = dated();
            f.RangeForce = vq::force::rangeCode(k + 1);
            const auto value = [](const ReplyBlock &r) { return r.InputValue; };
            const auto readAt = [&](double v) {
                b.model.setAppliedSignals(current ? 0.0 : v, current ? v : 0.0);
                return mean(b, f, value);
            };
            const double plusError = (readAt(reference) - reference) / reference * 1e6;
            const double minusError = (-readAt(-reference) - reference) / reference * 1e6; // how far beyond -100 %
            EXPECT_NEAR(plusError, 0.0, 25.0) << "+100 % is what the adjustment made right";
            EXPECT_NEAR(minusError, ppm, 25.0) << "-100 % keeps the asymmetry";
            EXPECT_NEAR(readAt(0.0) / reference * 1e6, 0.0, 25.0);
        }
    }
    // At the prompt it can change while the unit runs; a figure that is no number is none.
    Bench b;
    b.model.setAsymmetryPpm(120.0);
    EXPECT_EQ(b.model.asymmetryPpm(), 120.0);
    b.model.setAsymmetryPpm(std::nan(""));
    EXPECT_EQ(b.model.asymmetryPpm(), 0.0);
}

// The output's lag: after a new PWM value the terminals move towards it as a first-order lag
// of the time constant on the instrument's clock; the settled value is what it was without one.
TEST(SimInstrumentModel, TheOutputAnswersAChangeAsAFirstOrderLag)
{
    ModelOptions o;
    o.outputTauSeconds = 2.0;
    Bench b(o);
    RequestBlock f = dated();
    f.PwmForce = 10000;
    b.send(f);
    b.now += 60000; // long settled
    b.model.advance(b.now);
    const double from = b.model.outputVolts();
    const double fromMa = b.model.outputMilliamps();
    EXPECT_NEAR(from, b.model.settledOutputVolts(), 1e-9);

    f.PwmForce = 50000;
    const int64_t t0 = b.now + 100;
    b.send(f, 100);
    const double to = b.model.settledOutputVolts();
    const double toMa = b.model.settledOutputMilliamps();
    ASSERT_GT(to - from, 5.0);
    struct Point {
        int64_t afterMs;
        double remaining; // of the step, still to go
    };
    const Point points[] = {{0, 1.0}, {100, std::exp(-0.05)}, {2000, std::exp(-1.0)}, {4000, std::exp(-2.0)}, {10000, std::exp(-5.0)}};
    for (const Point &p : points) {
        SCOPED_TRACE(p.afterMs);
        EXPECT_NEAR(b.model.outputVoltsAt(t0 + p.afterMs), to - (to - from) * p.remaining, 1e-9);
        EXPECT_NEAR(b.model.outputMilliampsAt(t0 + p.afterMs), toMa - (toMa - fromMa) * p.remaining, 1e-9);
    }
    // The same reply's PWM again does not start the lag anew; a reply halfway through is where
    // the output is, on its way.
    b.send(f, 1000);
    EXPECT_NEAR(b.model.outputVoltsAt(t0 + 2000), to - (to - from) * std::exp(-1.0), 1e-9);
    EXPECT_NEAR(b.model.outputVolts(), to - (to - from) * std::exp(-0.5), 1e-9);

    // A step back down from halfway sets off from where the output is.
    const double halfway = b.model.outputVoltsAt(t0 + 1000);
    f.PwmForce = 10000;
    b.send(f, 0);
    EXPECT_NEAR(b.model.outputVoltsAt(t0 + 1000), halfway, 1e-9);
    EXPECT_NEAR(b.model.outputVoltsAt(t0 + 3000), from + (halfway - from) * std::exp(-1.0), 1e-9);

    // Told at the prompt that there is no lag, the output is where it goes at once; a new time
    // constant goes on from where the output is.
    b.model.setOutputTau(0.0);
    EXPECT_EQ(b.model.outputTauSeconds(), 0.0);
    EXPECT_NEAR(b.model.outputVolts(), from, 1e-9);
    f.PwmForce = 50000;
    b.send(f);
    EXPECT_DOUBLE_EQ(b.model.outputVolts(), to);
    b.model.setOutputTau(-3.0);
    EXPECT_EQ(b.model.outputTauSeconds(), 0.0);
}
