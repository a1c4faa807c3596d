// Unattended calibration started from the window's calibration pages, against a simulated
// instrument on a virtual cable and the simulated bench (calibrator on a cable, meter on a
// socket) wired to its model: the run goes through the window's own exchange and leaves what it
// stores in the instrument; an abort, a closing window or a lost link leave the calibrator in
// standby and nothing stored; while it runs, nothing on the window can be clicked.

#include "AutoBench.h"

#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace autocaltest;

TEST(AutoRunWindow, InputRunFromThePageStoresThroughTheWindowAndLocksItMeanwhile)
{
    AutoBench b;
    ASSERT_TRUE(b.startAll());
    const sim::CalibrationArea before = b.model().activeCalibration();
    ASSERT_FALSE(before.inputCalibrated);
    RunDialog *d = b.clickAutomatic(Page::InputCalibration);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isVisible());
    // Nothing of the form can be clicked from the start of the run (connecting included).
    EXPECT_FALSE(b.anyClickable());
    EXPECT_FALSE(b.autoCal->automaticButton(Page::InputCalibration)->isEnabled());

    // The 50 V and 125 V steps ask first, before anything is applied.
    ASSERT_TRUE(waitUntil([&] { return d->state() != RunDialog::State::Connecting; }, kWait));
    ASSERT_EQ(d->state(), RunDialog::State::ConfirmHighVoltage) << d->outcomeText().toStdString();
    EXPECT_FALSE(b.simBench.calibrator().outputOn());
    EXPECT_TRUE(d->pauseText->text().contains(QStringLiteral("125 V")));

    // Mid-way (the calibrator on a full-scale level), the window's own requests carry the run's
    // forcings and the run shows its step, level, reading and progress.
    bool sawMidway = false, lockedThroughout = true, forcedByWindow = false;
    const bool ended = b.runOn(d, [&] {
        lockedThroughout = lockedThroughout && (d->state() == RunDialog::State::Finished || !b.anyClickable());
        if (d->run() && d->run()->progress().stepIndex >= 4 && b.simBench.calibrator().outputOn() && !sawMidway) {
            const vq::RequestBlock q = b.w->BuildRequest();
            forcedByWindow = q.GainForce != 0 && q.DividerForce != 0;
            sawMidway = true;
            EXPECT_GT(d->progressBar->value(), 0);
            EXPECT_LT(d->progressBar->value(), 1000);
            EXPECT_FALSE(d->stepLabel->text().isEmpty());
            EXPECT_NE(d->appliedLabel->text(), QStringLiteral("standby"));
        }
        return false;
    });
    ASSERT_TRUE(ended) << d->log->toPlainText().toStdString();
    EXPECT_TRUE(sawMidway);
    EXPECT_TRUE(forcedByWindow);
    EXPECT_TRUE(lockedThroughout);
    ASSERT_TRUE(d->result());
    const autocal::RunResult &r = *d->result();
    EXPECT_TRUE(r.inputStored) << d->log->toPlainText().toStdString();
    EXPECT_NE(r.outcome, autocal::Outcome::AbortedNothingStored) << r.abortReason.toStdString();
    // What the instrument holds is what the run captured, stored through the window's store
    // command; the window's wizard carries the same.
    const sim::CalibrationArea after = b.model().activeCalibration();
    EXPECT_TRUE(after.inputCalibrated);
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(after.inCalLow[size_t(k)], r.captures.low[size_t(k)]) << k;
        EXPECT_EQ(after.inCalHigh[size_t(k)], r.captures.high[size_t(k)]) << k;
    }
    EXPECT_EQ(b.w->inputCalibration().values(), r.captures);
    EXPECT_FALSE(b.w->calibrationStorePending(Page::InputCalibration));
    // The calibrator is left in standby and the window is the technician's again.
    EXPECT_TRUE(waitUntil([&] { return !b.simBench.calibrator().outputOn(); }, kWait));
    for (QWidget *c : b.userControls())
        EXPECT_TRUE(c->isEnabled()) << c->objectName().toStdString();
    EXPECT_EQ(b.w->testForcings(), (WindowFace::TestForcings{2, 1, 1, 0})) << "the input wizard's first step again";
    EXPECT_EQ(d->abortButton->text(), QStringLiteral("Close"));
    EXPECT_FALSE(d->resultLabel->text().isEmpty());
}

// The output from its page: the PWM search on the meter goes through the Output Calibration
// page's setting (the page shows it), the check points through the Output Check page; the write
// command is the page's; the window comes back to the page as it was.
TEST(AutoRunWindow, OutputRunFromThePageWritesThroughTheWindow)
{
    AutoBench b;
    ASSERT_TRUE(b.startAll());
    const calibration::OutputCalibrationValues initial = b.w->outputCalibration().values();
    // In a Hungarian window the run's own steps and pauses are Hungarian too.
    b.w->SpeedButton_Magyar->click();
    RunDialog *d = b.clickAutomatic(Page::OutputCalibration);
    ASSERT_NE(d, nullptr);
    QSet<qint32> settingsShown;
    bool outputCheckShown = false;
    const QMetaObject::Connection watching = QObject::connect(b.w, &TForm_Main::ReplyDecoded, b.w, [&] {
        settingsShown.insert(b.w->outputCalibration().pwmSetting());
        outputCheckShown = outputCheckShown || b.w->currentPage() == Page::OutputCheck;
    });
    // No high voltage here: the run starts without asking.
    ASSERT_TRUE(waitUntil([&] { return d->state() != RunDialog::State::Connecting; }, kWait));
    EXPECT_NE(d->state(), RunDialog::State::ConfirmHighVoltage);
    ASSERT_TRUE(b.runOn(d)) << d->log->toPlainText().toStdString();
    QObject::disconnect(watching);
    ASSERT_TRUE(d->result());
    const autocal::RunResult &r = *d->result();
    EXPECT_EQ(r.outcome, autocal::Outcome::StoredVerified) << r.abortReason.toStdString() << "\n"
                                                            << d->log->toPlainText().toStdString();
    EXPECT_TRUE(r.outputStored);
    EXPECT_EQ(r.outputVerdict, calrecord::Overall::Pass);
    EXPECT_TRUE(d->log->toPlainText().contains(QStringLiteral("kiadáskor: kimenet"))) << d->log->toPlainText().toStdString();
    EXPECT_FALSE(d->log->toPlainText().contains(QStringLiteral("as left: output")));
    // The instrument holds what the run found; so does the window's wizard.
    const sim::CalibrationArea after = b.model().activeCalibration();
    EXPECT_TRUE(after.outputCalibrated);
    EXPECT_EQ(after.outCal4mA, r.pwm.outCal4mA);
    EXPECT_EQ(after.outCal20mA, r.pwm.outCal20mA);
    EXPECT_EQ(after.outCal2V, r.pwm.outCal2V);
    EXPECT_EQ(after.outCal10V, r.pwm.outCal10V);
    EXPECT_NE(r.pwm, initial);
    EXPECT_EQ(b.w->outputCalibration().values(), r.pwm);
    // The search was seen on the page's own setting, and the check on the Output Check page.
    EXPECT_GT(settingsShown.size(), 8);
    EXPECT_TRUE(outputCheckShown);
    EXPECT_EQ(b.w->currentPage(), Page::OutputCalibration);
    EXPECT_FALSE(b.w->calibrationStorePending(Page::OutputCalibration));
    EXPECT_FALSE(b.w->userInputLocked());
}

// Abort by Esc in the middle, the window closing, the converter's link lost: each leaves the
// calibrator in standby, nothing stored, the window's values and controls as they were.
TEST(AutoRunWindow, StopsLeaveTheCalibratorInStandbyAndNothingStored)
{
    enum class Stop { Escape, AbortButton, LinkLost, WindowClosed };
    for (Stop stop : {Stop::Escape, Stop::AbortButton, Stop::LinkLost, Stop::WindowClosed}) {
        SCOPED_TRACE(int(stop));
        AutoBench b;
        ASSERT_TRUE(b.startAll());
        calibration::InputCalibrationValues own;
        own.low.fill(11);
        own.high.fill(22);
        b.w->setInputCalibrationValues(own);
        const sim::CalibrationArea before = b.model().activeCalibration();
        RunDialog *d = b.clickAutomatic(Page::InputCalibration);
        ASSERT_NE(d, nullptr);
        // Until the calibrator drives a full-scale level mid-way through the steps.
        ASSERT_TRUE(b.runOn(d, [&] {
            return d->run() && d->run()->progress().stepIndex >= 4 && b.simBench.calibrator().outputOn();
        }));
        ASSERT_NE(d->state(), RunDialog::State::Finished) << d->outcomeText().toStdString();
        QElapsedTimer sinceStop;
        sinceStop.start();
        switch (stop) {
        case Stop::Escape:
            QTest::keyClick(d, Qt::Key_Escape);
            break;
        case Stop::AbortButton:
            QTest::mouseClick(d->abortButton, Qt::LeftButton);
            break;
        case Stop::LinkLost:
            b.instrument->stop(); // the converter goes silent
            break;
        case Stop::WindowClosed:
            b.w->close();
            break;
        }
        // Standby quickly: at once for a stop by hand, within the silence a lost link takes.
        ASSERT_TRUE(waitUntil([&] { return !b.simBench.calibrator().outputOn(); }, kWait));
        EXPECT_LT(sinceStop.elapsed(), stop == Stop::LinkLost ? 6000 : 1500);
        if (stop == Stop::WindowClosed) {
            EXPECT_EQ(b.model().activeCalibration().inCalLow, before.inCalLow);
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return d->state() == RunDialog::State::Finished; }, kWait));
        ASSERT_TRUE(d->result());
        EXPECT_EQ(d->result()->outcome, autocal::Outcome::AbortedNothingStored);
        EXPECT_TRUE(d->resultLabel->text().startsWith(QStringLiteral("Aborted, nothing stored"))) << d->resultLabel->text().toStdString();
        EXPECT_FALSE(b.model().activeCalibration().inputCalibrated);
        EXPECT_EQ(b.model().activeCalibration().inCalLow, before.inCalLow);
        EXPECT_EQ(b.model().activeCalibration().inCalHigh, before.inCalHigh);
        // The window carries its own values again and no store command.
        EXPECT_EQ(b.w->inputCalibration().values(), own);
        EXPECT_FALSE(b.w->calibrationStorePending(Page::InputCalibration));
        EXPECT_EQ(b.w->BuildRequest().Commands & vq::command::StoreInputCalibration, 0);
        for (QWidget *c : b.userControls())
            EXPECT_TRUE(c->isEnabled()) << c->objectName().toStdString();
        // A stopped run does not hang on: the dialog closes with Esc now.
        QTest::keyClick(d, Qt::Key_Escape);
        EXPECT_TRUE(waitUntil([&] { return b.autoCal->runDialog() == nullptr; }, kWait));
    }
}

TEST(AutoRunWindow, ARunIsRefusedWithTheReasonWithoutPortOrBench)
{
    AutoBench b;
    ASSERT_TRUE(b.startAll());
    // No bench set up.
    ASSERT_TRUE(autocal::writeBenchSettings(b.fixture.iniPath(), {}));
    EXPECT_EQ(b.clickAutomatic(Page::OutputCalibration), nullptr);
    ASSERT_EQ(b.messages.size(), 1);
    EXPECT_TRUE(b.messages[0].startsWith(QStringLiteral("No bench instruments are set up")));
    EXPECT_FALSE(b.w->userInputLocked());
    // The port closed: the buttons are unavailable, and a run is refused all the same.
    apptest::Bench::closePort(*b.w);
    EXPECT_FALSE(b.autoCal->automaticButton(Page::InputCalibration)->isEnabled());
    EXPECT_EQ(b.autoCal->startRun(Page::InputCalibration), nullptr);
    EXPECT_EQ(b.messages.value(1), QStringLiteral("Open the port to the instrument first."));
}

// The unit is named before a run as before a store by hand; a cancelled prompt starts nothing.
TEST(AutoRunWindow, ARunAsksForTheUnitFirstAndACancelStartsNothing)
{
    AutoBench b;
    ASSERT_TRUE(b.startAll());
    int asked = 0;
    QString answer;
    b.w->setUnitSerialPrompt([&] {
        ++asked;
        return answer;
    });
    EXPECT_EQ(b.clickAutomatic(Page::InputCalibration), nullptr);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(b.messages.isEmpty());
    EXPECT_FALSE(b.w->userInputLocked());
    EXPECT_TRUE(b.w->unitSerial().isEmpty());

    answer = QStringLiteral(" SN-4711 ");
    QPointer<RunDialog> d = b.clickAutomatic(Page::InputCalibration);
    ASSERT_FALSE(d.isNull());
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(b.w->unitSerial(), QStringLiteral("SN-4711"));
    d->abortRun(QStringLiteral("test over"));
    EXPECT_TRUE(waitUntil([&] { return d.isNull() || !d->active(); }, kWait));
}

TEST(AutoRunWindow, TheButtonSitsBesideTheHeadingClearOfThePagesControls)
{
    AutoBench b;
    ASSERT_TRUE(b.startAll());
    for (Page page : {Page::InputCalibration, Page::OutputCalibration}) {
        b.w->showPage(page);
        QPushButton *button = b.autoCal->automaticButton(page);
        QWidget *tab = button->parentWidget();
        ASSERT_NE(tab, nullptr);
        EXPECT_TRUE(tab->rect().contains(button->geometry()));
        for (QWidget *other : tab->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (other != button && !other->isHidden()) {
                EXPECT_FALSE(other->geometry().intersects(button->geometry())) << other->objectName().toStdString();
            }
        }
        // Its caption fits.
        EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()) + 8);
    }
    // It follows the window's language.
    b.w->SpeedButton_Magyar->click();
    EXPECT_EQ(b.autoCal->automaticButton(Page::InputCalibration)->text(), QStringLiteral("Automatikus"));
}
