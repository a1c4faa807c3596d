// The calibration wizards worked through with the window's own buttons against a simulated
// instrument on a virtual cable: a signal applied to its input for each step, a meter on its
// output terminals, as a technician has them on the bench.

#include "CalibrationBench.h"
#include "CalibrationChecks.h"
#include "CalibrationPages.h"
#include "InputCalibrationWizard.h"
#include "MBarGraph.h"
#include "MainControls.h"
#include "OutputCalibrationWizard.h"

#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using apptest::Workbench;
using apptest::kWait;
using testutil::waitUntil;

namespace {

void click(QWidget *button)
{
    ASSERT_TRUE(button->isVisible()) << button->objectName().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
}

} // namespace

TEST(CalibrationExchange, InputWizardCapturesStoresAndEveryRangeReadsTrue)
{
    Workbench b;
    ASSERT_TRUE(b.start());
    TForm_Main &w = *b.w;
    TInputCalibrationPage &page = *w.TabSheet_InputCalibration;
    QSignalSpy stored(w.InputCalibration, &calibration::InputCalibrationWizard::stored);
    EXPECT_FALSE(w.Label_ADNincsKalibralva->isHidden());
    EXPECT_TRUE(page.Image_InputCalibrationOK->isHidden());

    // The fourteen captures, each within 400 counts of what a perfect calibration captures.
    ASSERT_NO_FATAL_FAILURE(b.captureInputSteps());

    // The save step, and the store acknowledged.
    ASSERT_TRUE(waitUntil([&] { return page.SpeedButton_ADCalBeiras->isVisible(); }, kWait));
    EXPECT_EQ(page.Label_InputCalibration1->text(), QStringLiteral("Kalibrálási adatok mentése."));
    EXPECT_TRUE(page.SpeedButton_InputCalibrationNext->isHidden());
    EXPECT_TRUE(page.SpeedButton_InputCalibrationBack->isHidden());
    click(page.SpeedButton_ADCalBeiras);
    // Captures a technician takes at the bench go out at once, without a word.
    EXPECT_TRUE(b.storeQuestions.isEmpty());
    EXPECT_TRUE(b.storeRefusals.isEmpty());
    EXPECT_EQ(w.BuildRequest().Commands, vq::command::StoreInputCalibration);
    ASSERT_TRUE(waitUntil([&] { return !page.SpeedButton_ADCalBeiras->Down(); }, kWait));
    EXPECT_EQ(w.BuildRequest().Commands, 0);
    EXPECT_EQ(stored.count(), 1);
    EXPECT_EQ(b.events.count(QStringLiteral("input calibration stored")), 1);
    const sim::CalibrationArea active = b.model().activeCalibration();
    EXPECT_TRUE(active.inputCalibrated);
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(active.inCalLow[size_t(k)], w.InputCalibration->low(k)) << k;
        EXPECT_EQ(active.inCalHigh[size_t(k)], w.InputCalibration->high(k)) << k;
    }
    ASSERT_TRUE(waitUntil([&] { return !page.Image_InputCalibrationOK->isHidden(); }, kWait));
    EXPECT_TRUE(w.Label_ADNincsKalibralva->isHidden());

    // Every range now reads what is applied (the range forced on the Test page).
    w.PageControl1->setCurrentWidget(w.TabSheet_Test);
    const std::pair<int, double> cases[] = {{0, 0.15}, {1, -0.4}, {2, 2.0}, {3, 8.0}, {4, -40.0}, {5, 110.0}, {6, 17.5}};
    for (const auto &[range, value] : cases) {
        w.RadioGroup_MereshatarForce->button(range + 1)->click();
        const bool current = range == vq::kCurrentRange;
        b.model().setAppliedSignals(current ? 0.0 : value, current ? value : 0.0);
        const double tolerance = 2e-4 * vq::kRanges[size_t(range)].fullScale;
        EXPECT_TRUE(waitUntil(
            [&] { return w.Reply.RangeIndex == range && std::fabs(w.Reply.InputValue - value) < tolerance; }, kWait))
            << "range " << range << " reads " << w.Reply.InputValue << " for " << value;
        EXPECT_NE(w.Label_BemenoErtek2->text(), QStringLiteral("Uncalibrated!"));
    }
}

TEST(CalibrationExchange, OutputWizardFoundWithTheMeterMakesTheOutputCheckTrue)
{
    Workbench b;
    ASSERT_TRUE(b.start());
    TForm_Main &w = *b.w;
    TOutputCalibrationPage &page = *w.TabSheet_OutputCalibration;
    QSignalSpy stored(w.OutputCalibration, &calibration::OutputCalibrationWizard::stored);
    EXPECT_TRUE(page.Image_OutputCalibrationOK->isHidden());
    w.PageControl1->setCurrentWidget(w.TabSheet_OutputCalibration);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));

    // The step buttons from coarse to fine: +1000, +100, +10, +1 and their counterparts.
    const std::pair<QPushButton *, QPushButton *> stepButtons[] = {
        {page.Button[8], page.Button[1]},
        {page.Button[7], page.Button[2]},
        {page.Button[6], page.Button[3]},
        {page.Button[5], page.Button[4]},
    };
    const qint32 stepSizes[] = {1000, 100, 10, 1};
    // Clicks the buttons that move the PWM setting by delta, coarse to fine, each click moving it
    // by its own step.
    const auto clickSteps = [&](qint32 delta) {
        for (size_t k = 0; k < 4; ++k) {
            const auto &[up, down] = stepButtons[k];
            for (qint32 n = std::abs(delta) / stepSizes[k]; n > 0; --n) {
                const qint32 before = w.OutputCalibration->pwmSetting();
                click(delta > 0 ? up : down);
                EXPECT_EQ(w.OutputCalibration->pwmSetting(), before + (delta > 0 ? stepSizes[k] : -stepSizes[k]));
            }
            delta %= stepSizes[k];
        }
        EXPECT_EQ(w.OutputCalibration->pwmForce(), w.OutputCalibration->pwmSetting());
    };
    // Steers the PWM value with the page's controls until the meter reads the target, as a
    // technician with a meter does: the track bar for a first guess, then the steps the meter
    // says are missing (by the nominal PWM step, which the unit's gain and offset errors leave a
    // few steps off), read again, and the last steps one at a time.
    const auto steer = [&](double target, bool volts, double fullScale) {
        page.TrackBar_PWM->setFocus();
        EXPECT_TRUE(waitUntil([&] { return page.TrackBar_PWM->hasFocus(); }, kWait));
        page.TrackBar_PWM->setValue(int(std::lround(100.0 * target / fullScale)));
        for (int round = 0; round < 2; ++round)
            clickSteps(qint32(std::lround((target - b.meter(volts)) / fullScale * 65535.0)));
        while (b.meter(volts) < target && w.OutputCalibration->pwmSetting() < calibration::kPwmMax)
            click(page.Button[5]);
        while (b.meter(volts) > target && w.OutputCalibration->pwmSetting() > 0)
            click(page.Button[4]);
        // The meter is within one PWM step of the target now.
        EXPECT_NEAR(b.meter(volts), target, 1.5 * fullScale / 65535.0);
        return w.OutputCalibration->pwmForce();
    };
    const auto checkPoint = [&](TSpeedButton *button, double target, bool volts) {
        if (button)
            click(button);
        EXPECT_NEAR(b.meter(volts), target, volts ? 0.001 : 0.002) << target;
    };

    // Every step button, and the output follows: from the middle of the scale 1111 PWM steps up,
    // then down again.
    page.TrackBar_PWM->setFocus();
    ASSERT_TRUE(waitUntil([&] { return page.TrackBar_PWM->hasFocus(); }, kWait));
    page.TrackBar_PWM->setValue(50);
    const double start = b.meter(false);
    clickSteps(1111);
    EXPECT_NEAR(b.meter(false) - start, 1111 * 22.0 / 65535.0, 0.01 * 1111 * 22.0 / 65535.0);
    clickSteps(-1111);
    EXPECT_NEAR(b.meter(false), start, 1e-9);

    const qint32 pwm4mA = steer(4.0, false, 22.0);
    click(page.SpeedButton_OutputCalibrationNext);
    const qint32 pwm20mA = steer(20.0, false, 22.0);
    click(page.SpeedButton_OutputCalibrationNext);
    // Step 3: the bar instead of the manual controls, the midpoint forced at once.
    EXPECT_TRUE(page.GroupBox_PWMErtekValtoztatas->isHidden());
    EXPECT_FALSE(page.MBarGraph_OutputCalibration->isHidden());
    checkPoint(nullptr, 12.0, false);
    checkPoint(page.SpeedButton_Test4mA, 4.0, false);
    checkPoint(page.SpeedButton_Test20mA, 20.0, false);
    checkPoint(page.SpeedButton_Test12mA, 12.0, false);
    click(page.SpeedButton_OutputCalibrationNext);
    const qint32 pwm2V = steer(2.0, true, 10.5);
    click(page.SpeedButton_OutputCalibrationNext);
    const qint32 pwm10V = steer(10.0, true, 10.5);
    click(page.SpeedButton_OutputCalibrationNext);
    checkPoint(nullptr, 6.0, true);
    checkPoint(page.SpeedButton_Test2V, 2.0, true);
    checkPoint(page.SpeedButton_Test10V, 10.0, true);
    click(page.SpeedButton_OutputCalibrationNext);

    // Step 7: the four values in the log and in every request; the write acknowledged.
    ASSERT_EQ(w.OutputCalibration->step(), 7);
    EXPECT_EQ(w.OutputCalibration->values(),
              (calibration::OutputCalibrationValues{quint16(pwm4mA), quint16(pwm20mA), quint16(pwm2V), quint16(pwm10V)}));
    EXPECT_EQ(page.ListBox_OutputCalibrated->count(), 11);
    EXPECT_EQ(page.ListBox_OutputCalibrated->item(10)->text(),
              QStringLiteral("uOut10V = ") + calibration::outputValueText(pwm10V));
    click(page.SpeedButton_WriteOutputCalibrationToDT);
    EXPECT_TRUE(b.storeQuestions.isEmpty());
    EXPECT_EQ(w.BuildRequest().Commands, vq::command::StoreOutputCalibration);
    ASSERT_TRUE(waitUntil([&] { return !page.SpeedButton_WriteOutputCalibrationToDT->Down(); }, kWait));
    EXPECT_EQ(stored.count(), 1);
    EXPECT_EQ(b.events.count(QStringLiteral("output calibration stored")), 1);
    const sim::CalibrationArea active = b.model().activeCalibration();
    EXPECT_TRUE(active.outputCalibrated);
    EXPECT_EQ(active.outCal4mA, pwm4mA);
    EXPECT_EQ(active.outCal10V, pwm10V);
    ASSERT_TRUE(waitUntil([&] { return !page.Image_OutputCalibrationOK->isHidden(); }, kWait));

    // The output check: 0 %, 50 % and 100 % of the output scale, current and voltage.
    struct Scale {
        int typeItem;
        const char *low, *high;
        double lowValue, highValue;
        bool volts;
    };
    const Scale scales[] = {{0, "4", "20", 4.0, 20.0, false}, {1, "2", "10", 2.0, 10.0, true}};
    for (const Scale &s : scales) {
        b.writeOutputScale(s.typeItem, s.low, s.high);
        w.PageControl1->setCurrentWidget(w.TabSheet_KimenetEllenorzes);
        EXPECT_EQ(w.BuildRequest().PwmForce, 0);
        const std::pair<QPushButton *, int> points[] = {
            {w.Button_OutCheckMin, 0}, {w.Button_OutCheckMean, 50}, {w.Button_OutCheckMax, 100}};
        for (const auto &[button, percent] : points) {
            click(button);
            ASSERT_TRUE(waitUntil(
                [&] { return w.Reply.OutputType == 100 + s.typeItem && w.Reply.OutputFraction == percent / 100.0; },
                kWait));
            const double expected = s.lowValue + (s.highValue - s.lowValue) * percent / 100.0;
            const double measured = s.volts ? b.model().outputVolts() : b.model().outputMilliamps();
            EXPECT_NEAR(measured, expected, s.volts ? 0.001 : 0.002) << percent << " %";
        }
    }
}

TEST(CalibrationExchange, PageChangesMidWizardEndTheForcesAndKeepTheOutputStep)
{
    Workbench b;
    ASSERT_TRUE(b.start());
    TForm_Main &w = *b.w;
    TInputCalibrationPage &in = *w.TabSheet_InputCalibration;
    b.model().setAppliedSignals(0.0, 0.0);

    // The input wizard at its second step: CH1 forced on the minimum divider with gain 1.
    w.PageControl1->setCurrentWidget(w.TabSheet_InputCalibration);
    ASSERT_TRUE(waitUntil([&] { return w.Reply.uDivider == 0 && w.Reply.GainCh1 == 2; }, kWait));
    click(in.SpeedButton_InputCalibrationNext);
    ASSERT_TRUE(waitUntil([&] { return w.InputCalibration->step() == 21; }, kWait));
    const qint32 low1 = w.InputCalibration->low(0);
    vq::RequestBlock q = w.BuildRequest();
    EXPECT_EQ(q.GainForce, 64 + 129);
    EXPECT_EQ(q.DividerForce, 128);

    // Away to the Output Check page: no force byte in the next request, the instrument back in
    // its own configuration (current input: the current range, CH1 on the maximum divider).
    w.PageControl1->setCurrentWidget(w.TabSheet_KimenetEllenorzes);
    q = w.BuildRequest();
    EXPECT_EQ(q.GainForce, 0);
    EXPECT_EQ(q.DividerForce, 0);
    EXPECT_EQ(q.RangeForce, 0);
    EXPECT_EQ(q.DirectControl, 255);
    EXPECT_EQ(q.PwmForce, 0);
    ASSERT_TRUE(waitUntil([&] { return w.Reply.RangeIndex == 6 && w.Reply.uDivider == 2; }, kWait));
    // The timer goes on, the waiting wizard does not force again.
    QTest::qWait(300);
    EXPECT_EQ(w.InputCalibration->step(), 21);
    EXPECT_EQ(w.BuildRequest().GainForce, 0);

    // Back: the wizard starts again with an empty log; the earlier capture still travels.
    w.PageControl1->setCurrentWidget(w.TabSheet_InputCalibration);
    EXPECT_EQ(w.InputCalibration->step(), 11);
    EXPECT_EQ(in.ListBox_InputCalibrated->count(), 0);
    q = w.BuildRequest();
    EXPECT_EQ(q.InCalLow1, low1);
    EXPECT_EQ(q.GainForce, 64 + 130);

    // The output wizard keeps its step across page changes; only the forced output comes and goes.
    TOutputCalibrationPage &out = *w.TabSheet_OutputCalibration;
    w.PageControl1->setCurrentWidget(w.TabSheet_OutputCalibration);
    click(out.SpeedButton_OutputCalibrationNext);
    click(out.SpeedButton_OutputCalibrationNext);
    ASSERT_EQ(w.OutputCalibration->step(), 3);
    const qint32 midpoint = w.OutputCalibration->pwmForce();
    ASSERT_TRUE(waitUntil([&] { return w.Reply.PwmValue == midpoint; }, kWait));
    w.PageControl1->setCurrentWidget(w.TabSheet_KimenetEllenorzes);
    EXPECT_EQ(w.BuildRequest().PwmForce, 0);
    ASSERT_TRUE(waitUntil([&] { return w.Reply.PwmValue != midpoint; }, kWait));
    w.PageControl1->setCurrentWidget(w.TabSheet_OutputCalibration);
    EXPECT_EQ(out.PageControl4->currentIndex(), 2);
    EXPECT_FALSE(out.MBarGraph_OutputCalibration->isHidden());
    EXPECT_EQ(w.BuildRequest().PwmForce, midpoint);
    EXPECT_TRUE(waitUntil([&] { return w.Reply.PwmValue == midpoint; }, kWait));
    EXPECT_EQ(out.ListBox_OutputCalibrated->count(), 5);
}

TEST(CalibrationExchange, InputWizardTakesNothingOnceTheInstrumentIsGone)
{
    Workbench b;
    ASSERT_TRUE(b.start());
    TForm_Main &w = *b.w;
    TInputCalibrationPage &page = *w.TabSheet_InputCalibration;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    const auto steps = calibration::inputCalibrationSteps();
    w.PageControl1->setCurrentWidget(w.TabSheet_InputCalibration);

    // Low1 from the keyboard: Enter is Next.
    b.applyStepSignal(steps[0]);
    ASSERT_TRUE(b.waitForSettledReading(steps[0]));
    QTest::keyClick(&w, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return page.ListBox_InputCalibrated->count() == 1; }, kWait));
    EXPECT_NEAR(w.InputCalibration->low(0), b.exactCapture(steps[0]), 400);
    ASSERT_TRUE(waitUntil([&] { return w.InputCalibration->step() == 21; }, kWait));

    // The simulator is stopped mid-wizard. Next on the following steps keeps the last decoded
    // reply in the window, but takes nothing: after waiting a second for a reply it says so.
    QSignalSpy replies(&w, &TForm_Main::ReplyDecoded);
    b.instrument->stop();
    QElapsedTimer pressed;
    pressed.start();
    QTest::keyClick(&w, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return page.NoLiveReadingLabel->isVisible(); }, kWait));
    // The wizard's second of waiting, checked at its 100 ms ticks: not much later than that.
    EXPECT_GE(pressed.elapsed(), 900);
    EXPECT_LE(pressed.elapsed(), 1000 + 100 + 600);
    EXPECT_EQ(page.NoLiveReadingLabel->text(), QStringLiteral("No live reading from the instrument: Next took nothing."));
    for (int press = 0; press < 3; ++press) {
        QTest::keyClick(&w, Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return !w.InputCalibration->nextRequested(); }, kWait));
    }
    EXPECT_LE(replies.count(), 1) << "a reply already on its way when the instrument stopped";
    EXPECT_EQ(w.InputCalibration->step(), 21);
    EXPECT_EQ(page.ListBox_InputCalibrated->count(), 1);
    EXPECT_EQ(w.InputCalibration->low(1), 0);
    EXPECT_EQ(w.BuildRequest().InCalLow2, 0);

    // The port closed on the panel: a Next is turned down at once.
    if (w.MB1->MBPortOpen()) {
        ASSERT_NO_FATAL_FAILURE(apptest::Bench::closePort(w));
    }
    page.SpeedButton_InputCalibrationNext->click();
    ASSERT_TRUE(waitUntil([&] { return !w.InputCalibration->nextRequested(); }, kWait));
    EXPECT_TRUE(page.NoLiveReadingLabel->isVisible());
    EXPECT_EQ(page.ListBox_InputCalibrated->count(), 1);

    // The simulator back and Open pressed: once its reading has come, Next takes it.
    ASSERT_TRUE(b.startInstrument());
    ASSERT_TRUE(b.openPort(w));
    b.applyStepSignal(steps[1]);
    ASSERT_TRUE(b.waitForSettledReading(steps[1]));
    QTest::keyClick(&w, Qt::Key_Right, Qt::AltModifier);
    ASSERT_TRUE(waitUntil([&] { return page.ListBox_InputCalibrated->count() == 2; }, kWait));
    EXPECT_NEAR(w.InputCalibration->low(1), b.exactCapture(steps[1]), 400);
    EXPECT_TRUE(page.NoLiveReadingLabel->isHidden());
    // Alt+Left is Back: the Low2 line goes, the step is shown again.
    ASSERT_TRUE(waitUntil([&] { return w.InputCalibration->step() == 31; }, kWait));
    QTest::keyClick(&w, Qt::Key_Left, Qt::AltModifier);
    ASSERT_TRUE(waitUntil([&] { return w.InputCalibration->step() == 21; }, kWait));
    EXPECT_EQ(page.ListBox_InputCalibrated->count(), 1);
}

TEST(CalibrationExchange, AnImplausibleInputStoreIsAskedAndNoKeepsItBack)
{
    Workbench b;
    ASSERT_TRUE(b.start());
    TForm_Main &w = *b.w;
    TInputCalibrationPage &page = *w.TabSheet_InputCalibration;
    b.answerStoreAnyway = false;

    // Fourteen quick captures with nothing ever applied to the input: every full-scale reading
    // is the offset again.
    b.model().setAppliedSignals(0.0, 0.0);
    w.PageControl1->setCurrentWidget(w.TabSheet_InputCalibration);
    for (int i = 0; i < 14; ++i) {
        ASSERT_TRUE(waitUntil([&] { return w.InputCalibration->step() % 10 == 1; }, kWait));
        click(page.SpeedButton_InputCalibrationNext);
        ASSERT_TRUE(waitUntil([&] { return page.ListBox_InputCalibrated->count() == i + 1; }, kWait));
    }
    ASSERT_TRUE(waitUntil([&] { return page.SpeedButton_ADCalBeiras->isVisible(); }, kWait));

    // Asked, every range named; No: the button stays up and the bit never travels.
    click(page.SpeedButton_ADCalBeiras);
    ASSERT_EQ(b.storeQuestions.size(), 1);
    const calibration::StoreVerdict &asked = b.storeQuestions.first();
    EXPECT_EQ(asked.kind, calibration::StoreVerdict::Kind::Ask);
    for (int k = 0; k < 7; ++k)
        EXPECT_TRUE(asked.text.contains(calibration::inputRangeName(k) + QStringLiteral(": the full-scale reading")))
            << asked.text.toStdString();
    EXPECT_FALSE(page.SpeedButton_ADCalBeiras->Down());
    QSignalSpy replies(&w, &TForm_Main::ReplyDecoded);
    ASSERT_TRUE(waitUntil([&] { return replies.count() >= 3; }, kWait));
    EXPECT_EQ(b.events.count(QStringLiteral("input calibration stored")), 0);
    EXPECT_FALSE(b.model().activeCalibration().inputCalibrated);

    // "Store anyway" is the technician's to say: then it goes as any store.
    b.answerStoreAnyway = true;
    click(page.SpeedButton_ADCalBeiras);
    EXPECT_EQ(b.storeQuestions.size(), 2);
    EXPECT_EQ(w.BuildRequest().Commands, vq::command::StoreInputCalibration);
    ASSERT_TRUE(waitUntil([&] { return !page.SpeedButton_ADCalBeiras->Down(); }, kWait));
    EXPECT_EQ(b.events.count(QStringLiteral("input calibration stored")), 1);
    EXPECT_EQ(b.model().activeCalibration().inCalHigh[3], w.InputCalibration->high(3));
}
