// The output calibration wizard without a window: PWM setting arithmetic, the seven steps with
// their log lines and views, the check points.

#include "OutputCalibrationWizard.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace calibration;

namespace {

// The log as the page keeps it: lines removed from the end first, then lines appended.
struct Log {
    QStringList lines;
    void apply(const OutputStepMove &m)
    {
        for (int i = 0; i < m.removeLines && !lines.isEmpty(); ++i)
            lines.removeLast();
        for (const OutputLogLine &l : m.lines) {
            if (l.separator)
                lines << outputLogSeparator();
            lines << l.text;
        }
    }
};

struct Driver {
    OutputCalibrationWizard wizard;
    Log log;
    Driver()
    {
        wizard.reset();
        wizard.forceSetting(); // the Output Calibration page is shown
    }
    void next() { moved(wizard.next()); }
    void back() { moved(wizard.back()); }
    // The log after a move, as the page shows it.
    void moved(const OutputStepMove &m)
    {
        ASSERT_TRUE(m.moved);
        log.apply(m);
        if (wizard.view().clearLog)
            log.lines.clear();
    }
};

} // namespace

TEST(OutputCalibrationWizard, Texts)
{
    EXPECT_EQ(outputLogSeparator(), QStringLiteral("-------------------------------------------"));
    EXPECT_EQ(outputLogSeparator().size(), 43);
    EXPECT_EQ(pwmSettingText(32768), QStringLiteral("32 768"));
    EXPECT_EQ(pwmSettingText(5), QStringLiteral("00 005"));
    EXPECT_EQ(pwmSettingText(0), QStringLiteral("00 000"));
    EXPECT_EQ(outputValueText(32768), QStringLiteral("32 768"));
    EXPECT_EQ(outputValueText(1), QStringLiteral("1"));
    EXPECT_EQ(outputValueText(65535), QStringLiteral("65 535"));
}

TEST(OutputCalibrationWizard, SettingOperationsStayWithinTheirRange)
{
    struct Case {
        qint32 from;
        qint32 delta;
        qint32 expected;
    };
    const Case cases[] = {
        {0, -1, 0},          {65535, 1, 65535},  {9999, -10000, 0},     {60000, 10000, 65535}, {10000, -10000, 0},
        {999, -1000, 0},     {99, -100, 0},      {9, -10, 0},           {1, -1, 0},            {65530, 10, 65535},
        {65500, 100, 65535}, {65000, 1000, 65535}, {32768, -1000, 31768}, {32768, 10, 32778},
    };
    OutputCalibrationWizard w;
    for (const Case &c : cases) {
        w.setPwmSetting(c.from);
        w.changePwmSetting(c.delta);
        EXPECT_EQ(w.pwmSetting(), c.expected) << c.from << " " << c.delta;
        EXPECT_EQ(w.pwmForce(), std::max(c.expected, 1));
    }
    w.setPwmSetting(-5);
    EXPECT_EQ(w.pwmSetting(), 0);
    w.setPwmSetting(70000);
    EXPECT_EQ(w.pwmSetting(), 65535);
}

TEST(OutputCalibrationWizard, TrackBarAndPercentRoundExactHalvesToEven)
{
    const std::pair<int, qint32> track[] = {{0, 0}, {30, 19660}, {50, 32768}, {1, 655}, {99, 64880}, {100, 65535}};
    for (const auto &[position, setting] : track) {
        EXPECT_EQ(pwmForTrackBar(position), setting) << position;
        EXPECT_EQ(pwmPercent(setting), position) << setting;
    }
    EXPECT_EQ(pwmForTrackBar(10), 6554); // 6553.5 goes up to the even neighbour
    EXPECT_EQ(pwmPercent(32768), 50);
    EXPECT_EQ(pwmPercent(327), 0);
    EXPECT_EQ(pwmPercent(328), 1);
    OutputCalibrationWizard w;
    w.setPwmFromTrackBar(30);
    EXPECT_EQ(w.pwmSetting(), 19660);
    EXPECT_EQ(w.pwmForce(), 19660);
}

TEST(OutputCalibrationWizard, ASettingOfZeroIsForcedAndRecordedAsOne)
{
    Driver d;
    EXPECT_EQ(d.wizard.pwmSetting(), 0);
    EXPECT_EQ(pwmSettingText(d.wizard.pwmSetting()), QStringLiteral("00 000"));
    EXPECT_EQ(d.wizard.pwmForce(), 1);
    d.next();
    EXPECT_EQ(d.wizard.values().outCal4mA, 1);
    EXPECT_EQ(d.log.lines, (QStringList{QStringLiteral("Step 1:"), QStringLiteral("uOut4mA = 1")}));
}

TEST(OutputCalibrationWizard, WalkingThroughRecordsTheForcedValuesAndLogsThem)
{
    Driver d;
    QSignalSpy recorded(&d.wizard, &OutputCalibrationWizard::recorded);
    const QString sep = outputLogSeparator();
    d.wizard.setPwmSetting(11800);
    d.next(); // 4 mA
    EXPECT_EQ(d.wizard.step(), 2);
    EXPECT_EQ(d.wizard.pwmSetting(), 65535); // starts from the last 20 mA value
    d.wizard.setPwmSetting(59001);
    d.next(); // 20 mA
    EXPECT_EQ(d.wizard.step(), 3);
    EXPECT_EQ(d.wizard.pwmSetting(), 35400); // (11800 + 59001) / 2 = 35400.5 -> even
    d.wizard.selectTestPoint(TestGroup::Current, TestPoint::Low);
    EXPECT_EQ(d.wizard.pwmForce(), 11800);
    d.next(); // check: nothing recorded
    EXPECT_EQ(d.wizard.step(), 4);
    EXPECT_EQ(d.wizard.pwmSetting(), 0);
    d.wizard.changePwmSetting(12483);
    d.next(); // 2 V
    d.wizard.setPwmSetting(62410);
    d.next(); // 10 V
    EXPECT_EQ(d.wizard.step(), 6);
    EXPECT_EQ(d.wizard.pwmSetting(), 37446); // (12483 + 62410) / 2 = 37446.5 -> even
    d.next();
    EXPECT_EQ(d.wizard.step(), 7);
    EXPECT_FALSE(d.wizard.next().moved);

    EXPECT_EQ(d.wizard.values(), (OutputCalibrationValues{11800, 59001, 12483, 62410}));
    EXPECT_EQ(d.log.lines, (QStringList{"Step 1:", "uOut4mA = 11 800", sep, "Step 2:", "uOut20mA = 59 001", sep,
                                        "Step 4:", "uOut2V = 12 483", sep, "Step 5:", "uOut10V = 62 410"}));
    ASSERT_EQ(recorded.count(), 4);
    EXPECT_EQ(recorded.at(3).at(0).value<OutputPoint>(), OutputPoint::Voltage10V);
    EXPECT_EQ(recorded.at(3).at(1).value<quint16>(), 62410);

    // Back all the way: each step removes exactly what the Next into it appended.
    const int expectedSizes[] = {11, 8, 5, 5, 2, 0}; // after Back from 7, 6, 5, 4, 3, 2
    for (int i = 0; i < 6; ++i) {
        d.back();
        EXPECT_EQ(d.log.lines.size(), expectedSizes[i]) << "back to step " << d.wizard.step();
    }
    EXPECT_EQ(d.wizard.step(), 1);
    EXPECT_EQ(d.wizard.pwmSetting(), 11800);
    EXPECT_FALSE(d.wizard.back().moved);
}

TEST(OutputCalibrationWizard, UntouchedWalkUsesTheInitialValues)
{
    Driver d;
    d.next();
    d.next();
    EXPECT_EQ(d.wizard.values().outCal4mA, 1);
    EXPECT_EQ(d.wizard.values().outCal20mA, 65535);
    EXPECT_EQ(d.wizard.pwmForce(), 32768); // (1 + 65535) / 2
    d.next();
    EXPECT_EQ(d.wizard.pwmForce(), 1); // step 4 from OutCal2V = 0, forced as 1
    d.next();
    d.next();
    EXPECT_EQ(d.wizard.values().outCal2V, 1);
    EXPECT_EQ(d.wizard.values().outCal10V, 65535);
    EXPECT_EQ(d.wizard.pwmForce(), 32768);
}

TEST(OutputCalibrationWizard, NextNextBackBackLeavesAnEmptyLogAndThe4mAValue)
{
    Driver d;
    d.wizard.setPwmSetting(1000);
    d.next();
    d.next();
    d.back();
    d.back();
    EXPECT_TRUE(d.log.lines.isEmpty());
    EXPECT_EQ(d.wizard.step(), 1);
    EXPECT_EQ(d.wizard.pwmSetting(), 1000);
}

TEST(OutputCalibrationWizard, MiddleTestPoints)
{
    OutputCalibrationWizard w;
    w.setValues({1000, 2001, 1001, 2002});
    EXPECT_EQ(w.testPointValue(TestGroup::Current, TestPoint::Middle), 1500); // 1500.5 -> even
    EXPECT_EQ(w.testPointValue(TestGroup::Voltage, TestPoint::Middle), 1502); // 1501.5 -> even
    EXPECT_EQ(w.testPointValue(TestGroup::Current, TestPoint::Low), 1000);
    EXPECT_EQ(w.testPointValue(TestGroup::Voltage, TestPoint::High), 2002);
    w.setValues({65535, 65535, 0, 0});
    EXPECT_EQ(w.testPointValue(TestGroup::Current, TestPoint::Middle), 65535);
    EXPECT_EQ(w.testPointValue(TestGroup::Voltage, TestPoint::Middle), 0);
    w.selectTestPoint(TestGroup::Voltage, TestPoint::High);
    EXPECT_EQ(w.testPoint(TestGroup::Voltage), TestPoint::High);
    EXPECT_EQ(w.pwmSetting(), 0);
    EXPECT_EQ(w.pwmForce(), 1);
}

TEST(OutputCalibrationWizard, ViewOfEachStep)
{
    struct Row {
        bool next, back;
        std::optional<bool> manual, bar;
        bool group, apply, clear;
        std::optional<TestGroup> test;
    };
    const Row rows[7] = {
        {true, false, true, false, true, true, true, std::nullopt},
        {true, true, true, false, true, true, false, std::nullopt},
        {true, true, false, true, true, true, false, TestGroup::Current},
        {true, true, true, false, true, true, false, std::nullopt},
        {true, true, true, false, true, true, false, std::nullopt},
        {true, true, false, true, true, true, false, TestGroup::Voltage},
        {false, true, std::nullopt, std::nullopt, false, false, false, std::nullopt},
    };
    Driver d;
    for (int step = 1; step <= 7; ++step) {
        SCOPED_TRACE(step);
        const OutputStepView v = d.wizard.view();
        const Row &r = rows[step - 1];
        EXPECT_EQ(v.step, step);
        EXPECT_EQ(v.nextVisible, r.next);
        EXPECT_EQ(v.backVisible, r.back);
        EXPECT_EQ(v.manualControlsVisible, r.manual);
        EXPECT_EQ(v.barVisible, r.bar);
        EXPECT_EQ(v.pwmGroupVisible, r.group);
        EXPECT_EQ(v.applySetting, r.apply);
        EXPECT_EQ(v.clearLog, r.clear);
        EXPECT_EQ(v.testGroup, r.test);
        if (r.test) {
            EXPECT_EQ(v.testPoint, TestPoint::Middle);
        }
        if (step < 7)
            d.next();
    }
    // On step 7 the forced output stays what the voltage check left.
    EXPECT_EQ(d.wizard.pwmForce(), 32768);
}

TEST(OutputCalibrationWizard, PageChangesReleaseAndForceTheSetting)
{
    OutputCalibrationWizard w;
    w.reset();
    EXPECT_EQ(w.pwmForce(), 0);
    w.setPwmSetting(1234);
    w.releaseForce(); // Output Check
    EXPECT_EQ(w.pwmForce(), 0);
    EXPECT_EQ(w.pwmSetting(), 1234);
    w.forceSetting(); // back to a calibration page: the same setting again
    EXPECT_EQ(w.pwmForce(), 1234);
    w.setPwmSetting(0);
    w.releaseForce();
    w.forceSetting();
    EXPECT_EQ(w.pwmForce(), 1);
}

TEST(OutputCalibrationWizard, StoreReportsTheValues)
{
    OutputCalibrationWizard w;
    w.setValues({1, 2, 3, 4});
    QSignalSpy stored(&w, &OutputCalibrationWizard::stored);
    w.storeAcknowledged();
    ASSERT_EQ(stored.count(), 1);
    EXPECT_EQ(stored.first().first().value<OutputCalibrationValues>(), (OutputCalibrationValues{1, 2, 3, 4}));
    w.reset();
    EXPECT_EQ(w.values(), OutputCalibrationValues{});
    EXPECT_EQ(w.step(), 1);
}
