// The simulated bench without sockets: the SCPI forms its instruments take, their error queue,
// the calibrator's output on the instrument model's input and the meter on its output terminals.

#include "SimBench.h"
#include "SimInstrumentModel.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace sim;

namespace {

std::string run(SimScpiDevice &d, const char *line)
{
    const auto a = d.execute(QString::fromUtf8(line));
    return a ? a->toStdString() : std::string("<none>");
}

vq::RequestBlock dated()
{
    vq::RequestBlock r;
    r.DateYear = 2016;
    r.DateMonth = 11;
    r.DateDay = 21;
    return r;
}

} // namespace

TEST(SimScpi, CalibratorTakesShortAndLongFormsInAnyCase)
{
    struct Case {
        const char *line;
        const char *answer; // "<none>" for a command
        const char *error;  // what SYST:ERR? then says
    };
    const Case cases[] = {
        {"*IDN?", "VQ-SIM,Simulated Calibrator SC-100,", "0,\"No error\""},
        {"*idn?", "VQ-SIM,Simulated Calibrator SC-100,", "0,\"No error\""},
        {"SOUR:VOLT 5", "<none>", "0,\"No error\""},
        {"sour:volt?", "+5.00000000E+00", "0,\"No error\""},
        {"SOURce:VOLTage:LEVel 2.5", "<none>", "0,\"No error\""},
        {"source:voltage:level?", "+2.50000000E+00", "0,\"No error\""},
        {":SOUR:VOLT:LEV 1500 mV", "<none>", "0,\"No error\""},
        {"SOUR:VOLT?", "+1.50000000E+00", "0,\"No error\""},
        {"sour:curr 0.004", "<none>", "0,\"No error\""},
        {"SOURCE:CURRENT:LEVEL?", "+4.00000000E-03", "0,\"No error\""},
        {"SOUR:CURR 20MA", "<none>", "0,\"No error\""},
        {"SOUR:CURR?", "+2.00000000E-02", "0,\"No error\""},
        {"OUTP ON", "<none>", "0,\"No error\""},
        {"OUTP?", "1", "0,\"No error\""},
        {"outp:stat 0", "<none>", "0,\"No error\""},
        {"OUTPut:STATe?", "0", "0,\"No error\""},
        {"output:state 1", "<none>", "0,\"No error\""},
        {"Output Off", "<none>", "0,\"No error\""},
        {"*OPC?", "1", "0,\"No error\""},
        {"SOUR:VOLT 1;:OUTP ON;OUTP?", "1", "0,\"No error\""},
        {"SOUR:VOLT 2;VOLT?", "+2.00000000E+00", "0,\"No error\""},
        {"OUTP OFF;*OPC?", "1", "0,\"No error\""},
        // Mistakes, each with its standard error.
        {"SOURC:VOLT 1", "<none>", "-113,\"Undefined header; SOURC:VOLT\""},
        {"SOUR:VOLTS 1", "<none>", "-113,\"Undefined header"},
        {"*IDN", "<none>", "-113,\"Undefined header"},
        {"MEAS:VOLT:DC?", "<none>", "-113,\"Undefined header"},
        {"SOUR:VOLT", "<none>", "-109,\"Missing parameter\""},
        {"SOUR:VOLT ten", "<none>", "-104,\"Data type error"},
        {"SOUR:VOLT 5 OHM", "<none>", "-131,\"Invalid suffix"},
        {"SOUR:VOLT 1,2", "<none>", "-108,\"Parameter not allowed\""},
        {"SOUR:VOLT 2000", "<none>", "-222,\"Data out of range"},
        {"SOUR:CURR 0.5", "<none>", "-222,\"Data out of range"},
        {"OUTP MAYBE", "<none>", "-224,\"Illegal parameter value"},
        {"SOUR::VOLT 1", "<none>", "-102,\"Syntax error"},
    };
    SimCalibrator cal(3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const std::string answer = run(cal, c.line);
        EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << answer;
        const std::string error = run(cal, "SYST:ERR?");
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
    // A failed command changes nothing.
    EXPECT_EQ(run(cal, "SOUR:VOLT?"), "+2.00000000E+00");
    EXPECT_FALSE(cal.outputOn());
}

TEST(SimScpi, ErrorQueueKeepsOrderOverflowsAndClears)
{
    SimMeter meter(1);
    EXPECT_EQ(run(meter, "FOO"), "<none>");
    EXPECT_EQ(run(meter, "MEAS:VOLT:DC? 1"), "+9.91000000E+37");
    EXPECT_EQ(run(meter, "SYSTem:ERRor:NEXT?"), "-113,\"Undefined header; FOO\"");
    EXPECT_EQ(run(meter, "syst:err?"), "-108,\"Parameter not allowed\"");
    EXPECT_EQ(run(meter, "syst:err?"), "0,\"No error\"");
    for (int i = 0; i < 25; ++i)
        run(meter, "BAD");
    EXPECT_EQ(meter.parser().errorCount(), ScpiParser::kErrorQueueLength);
    for (std::size_t i = 0; i + 1 < ScpiParser::kErrorQueueLength; ++i)
        EXPECT_EQ(run(meter, "SYST:ERR?").rfind("-113", 0), 0u);
    EXPECT_EQ(run(meter, "SYST:ERR?"), "-350,\"Queue overflow\"");
    run(meter, "BAD");
    run(meter, "*CLS");
    EXPECT_EQ(run(meter, "SYST:ERR?"), "0,\"No error\"");
    // *RST leaves the queue alone, as SCPI has it.
    run(meter, "BAD");
    run(meter, "*RST");
    EXPECT_EQ(run(meter, "SYST:ERR?").rfind("-113", 0), 0u);
}

TEST(SimScpi, CalibratorOutputIsTheInstrumentInputOnlyWhileOn)
{
    SimInstrumentModel model(ModelOptions{}, StoredMemory{}, 0);
    model.calibrateAtFactory(2016, 11, 1);
    model.setAppliedSignals(0.0, 15.0); // what 'milliamps 15' at the prompt sets
    SimBench bench(5);
    bench.attach(&model);
    SimCalibrator &cal = bench.calibrator();
    int64_t now = 0;
    const auto settledInput = [&] {
        vq::ReplyBlock r;
        for (int i = 0; i < 40; ++i)
            r = model.exchange(dated(), vq::kRequestSize, now += 100).value_or(vq::ReplyBlock{});
        return r.InputValue; // the factory setting: a current input, in mA
    };
    EXPECT_NEAR(settledInput(), 15.0, 0.05);

    run(cal, "SOUR:CURR 0.008");
    EXPECT_FALSE(model.inputOverride()); // set, but in standby
    EXPECT_NEAR(settledInput(), 15.0, 0.05);
    run(cal, "OUTP ON");
    ASSERT_TRUE(model.inputOverride());
    EXPECT_DOUBLE_EQ(model.inputOverride()->milliamps, 8.0);
    EXPECT_DOUBLE_EQ(model.inputOverride()->volts, 0.0);
    EXPECT_NEAR(settledInput(), 8.0, 0.05);
    run(cal, "SOUR:CURR 0.0195"); // a change while on reaches the input at once
    EXPECT_NEAR(settledInput(), 19.5, 0.05);
    run(cal, "SOUR:VOLT 50"); // voltage now: on the voltage input, no current
    EXPECT_DOUBLE_EQ(model.inputOverride()->volts, 50.0);
    EXPECT_DOUBLE_EQ(model.inputOverride()->milliamps, 0.0);
    EXPECT_NEAR(settledInput(), 0.0, 0.05);
    run(cal, "OUTP OFF");
    EXPECT_FALSE(model.inputOverride());
    EXPECT_NEAR(settledInput(), 15.0, 0.05);

    // Beyond its compliance the output trips to standby with an overload on the queue.
    cal.complianceVolts = 30.0;
    run(cal, "SOUR:VOLT 10;:OUTP ON");
    EXPECT_TRUE(cal.outputOn());
    run(cal, "SOUR:VOLT 40");
    EXPECT_FALSE(cal.outputOn());
    EXPECT_FALSE(model.inputOverride());
    EXPECT_EQ(run(cal, "SYST:ERR?").rfind("501,\"Output overload", 0), 0u);
    // *RST is standby too.
    cal.complianceVolts = std::numeric_limits<double>::infinity();
    run(cal, "OUTP ON");
    ASSERT_TRUE(model.inputOverride());
    run(cal, "*RST");
    EXPECT_FALSE(model.inputOverride());
    EXPECT_EQ(run(cal, "OUTP?"), "0");
    bench.attach(nullptr);
}

TEST(SimScpi, MeterReadsTheOutputTerminalsWithItsOwnSmallError)
{
    SimInstrumentModel model(ModelOptions{}, StoredMemory{}, 0);
    SimBench bench(11);
    bench.attach(&model);
    SimMeter &meter = bench.meter();
    int64_t now = 0;
    vq::RequestBlock r = dated();
    r.PwmForce = 30000;
    ASSERT_TRUE(model.exchange(r, vq::kRequestSize, now += 100));
    const double volts = model.outputVolts();
    const double amps = model.outputMilliamps() / 1000.0;
    ASSERT_GT(volts, 4.0);
    ASSERT_GT(amps, 0.009);

    const double vRes = SimMeter::resolution(volts, false);
    const double aRes = SimMeter::resolution(amps, true);
    EXPECT_DOUBLE_EQ(vRes, 10e-6); // 10 V range, 6½ digits
    EXPECT_DOUBLE_EQ(aRes, 10e-9); // 10 mA range
    std::set<std::string> seen;
    for (int i = 0; i < 30; ++i) {
        const std::string v = run(meter, i % 2 ? "MEAS:VOLT:DC?" : "measure:voltage?");
        seen.insert(v);
        const double reading = QString::fromStdString(v).toDouble();
        // Within the meter's own gain and offset error and its last digit, and on its grid.
        EXPECT_NEAR(reading, volts, 30e-6 * volts + 5e-6 + 2 * vRes) << v;
        EXPECT_NEAR(std::remainder(reading, vRes), 0.0, vRes * 1e-3) << v;
        const double current = QString::fromStdString(run(meter, "MEAS:CURR:DC?")).toDouble();
        EXPECT_NEAR(current, amps, 80e-6 * amps + 0.2e-6 + 2 * aRes);
    }
    // Noise in the last digit: more than one value, never more than three.
    EXPECT_GE(seen.size(), 2u);
    EXPECT_LE(seen.size(), 3u);
    // The meter's own error is there, and small.
    EXPECT_NE(meter.gainErrorVolts(), 0.0);
    EXPECT_LT(std::fabs(meter.gainErrorVolts()), 30e-6);

    // Nothing on the terminals beyond the top range reads as an overload.
    EXPECT_FALSE(meter.reading(2000.0, false));
    EXPECT_FALSE(meter.reading(5.0, true));
    EXPECT_TRUE(meter.reading(0.0, false));
    bench.attach(nullptr);
}

TEST(SimScpi, ConsoleLinesMakeTheInstrumentsMisbehave)
{
    SimBench bench(1);
    EXPECT_FALSE(bench.consoleLine(QStringLiteral("volts 5")));
    EXPECT_EQ(bench.consoleLine(QStringLiteral("calibrator silent on")), QStringLiteral("calibrator: silent"));
    EXPECT_TRUE(bench.calibrator().misbehaviour.silent);
    EXPECT_EQ(bench.consoleLine(QStringLiteral("Calibrator  silent  off")), QStringLiteral("calibrator: answering again"));
    EXPECT_FALSE(bench.calibrator().misbehaviour.silent);
    EXPECT_EQ(bench.consoleLine(QStringLiteral("meter delay 1500")), QStringLiteral("meter: answers 1500 ms late"));
    EXPECT_EQ(bench.meter().misbehaviour.answerDelayMs, 1500);
    EXPECT_TRUE(bench.consoleLine(QStringLiteral("meter"))->contains(QStringLiteral("answers 1500 ms late")));
    bench.consoleLine(QStringLiteral("meter error -330 Self-test failed"));
    EXPECT_EQ(bench.meter().parser().popError(), QStringLiteral("-330,\"Self-test failed\""));
    bench.consoleLine(QStringLiteral("calibrator compliance 40 0.025"));
    EXPECT_EQ(bench.calibrator().complianceVolts, 40.0);
    EXPECT_EQ(bench.calibrator().complianceAmperes, 0.025);
    bench.consoleLine(QStringLiteral("calibrator compliance off"));
    EXPECT_TRUE(std::isinf(bench.calibrator().complianceVolts));
    // A mistake gets the usage, and changes nothing.
    EXPECT_TRUE(bench.consoleLine(QStringLiteral("meter delay soon"))->contains(QStringLiteral("delay MS")));
    EXPECT_TRUE(bench.consoleLine(QStringLiteral("meter compliance 3"))->contains(QStringLiteral("silent on|off")));
    EXPECT_EQ(bench.meter().misbehaviour.answerDelayMs, 1500);
}

// The faults a calibrator or meter nobody here wrote shows, typed at the prompt.
TEST(SimScpi, ConsoleLinesInjectTheFaultsOfForeignInstruments)
{
    SimBench bench(1);
    SimCalibrator &cal = bench.calibrator();
    EXPECT_EQ(bench.consoleLine(QStringLiteral("calibrator reject-output on")), QStringLiteral("calibrator: rejects every OUTPut command"));
    cal.execute(QStringLiteral("SOUR:VOLT 10"));
    EXPECT_FALSE(cal.execute(QStringLiteral("OUTP ON;:OUTP?"))); // no answer to the query either
    EXPECT_FALSE(cal.outputOn());
    EXPECT_EQ(cal.parser().popError(), QStringLiteral("-113,\"Undefined header; OUTPut\""));
    EXPECT_EQ(cal.parser().popError(), QStringLiteral("-113,\"Undefined header; OUTPut?\""));
    EXPECT_TRUE(bench.consoleLine(QStringLiteral("calibrator"))->contains(QStringLiteral("rejects OUTPut")));
    bench.consoleLine(QStringLiteral("calibrator reject-output off"));

    EXPECT_EQ(bench.consoleLine(QStringLiteral("calibrator stuck-on on")), QStringLiteral("calibrator: output stuck on"));
    cal.execute(QStringLiteral("OUTP ON"));
    cal.execute(QStringLiteral("OUTP OFF;*RST"));
    EXPECT_TRUE(cal.outputOn());
    EXPECT_EQ(cal.execute(QStringLiteral("OUTP?")), QStringLiteral("1"));
    EXPECT_EQ(cal.parser().errorCount(), 0u); // it takes the command without a word
    bench.consoleLine(QStringLiteral("calibrator stuck-on off"));
    cal.execute(QStringLiteral("OUTP OFF"));
    EXPECT_FALSE(cal.outputOn());

    int drops = 0;
    cal.onDropLink = [&] { ++drops; };
    EXPECT_EQ(bench.consoleLine(QStringLiteral("calibrator drop-on-off on")), QStringLiteral("calibrator: drops its link on output off"));
    cal.execute(QStringLiteral("OUTP ON"));
    cal.execute(QStringLiteral("OUTP 0"));
    EXPECT_EQ(drops, 1);
    EXPECT_TRUE(cal.outputOn()); // the command went with the link
    bench.consoleLine(QStringLiteral("calibrator drop-on-off off"));
    cal.execute(QStringLiteral("OUTP 0"));
    EXPECT_FALSE(cal.outputOn());

    EXPECT_EQ(bench.consoleLine(QStringLiteral("calibrator level-offset 19.8")), QStringLiteral("calibrator: level read back off by 19.8"));
    cal.execute(QStringLiteral("SOUR:VOLT 0.2"));
    EXPECT_EQ(cal.execute(QStringLiteral("SOUR:VOLT?")), QStringLiteral("+2.00000000E+01"));
    EXPECT_DOUBLE_EQ(cal.volts(), 0.2);
    EXPECT_TRUE(bench.consoleLine(QStringLiteral("calibrator"))->contains(QStringLiteral("level read back off by 19.8")));
    bench.consoleLine(QStringLiteral("calibrator level-offset 0"));
    EXPECT_EQ(cal.execute(QStringLiteral("SOURce:VOLTage:LEVel?")), QStringLiteral("+2.00000000E-01"));

    EXPECT_EQ(bench.consoleLine(QStringLiteral("meter units on")), QStringLiteral("meter: answers with units"));
    const QRegularExpression withUnit(QStringLiteral("^-?[0-9.]+(e[-+]?[0-9]+)? (m|u)?A$"));
    EXPECT_TRUE(withUnit.match(*bench.meter().execute(QStringLiteral("MEAS:CURR?"))).hasMatch());

    // Mistakes get the usage and change nothing.
    EXPECT_TRUE(bench.consoleLine(QStringLiteral("calibrator stuck-on maybe"))->contains(QStringLiteral("stuck-on on|off")));
    EXPECT_TRUE(bench.consoleLine(QStringLiteral("calibrator level-offset lots"))->contains(QStringLiteral("level-offset X")));
    EXPECT_TRUE(bench.consoleLine(QStringLiteral("meter stuck-on on"))->contains(QStringLiteral("units on|off")));
    EXPECT_TRUE(bench.consoleLine(QStringLiteral("calibrator units on"))->contains(QStringLiteral("reject-output")));
    EXPECT_FALSE(cal.stuckOn);
    EXPECT_EQ(cal.levelOffset, 0.0);
}
