// The calibrator's output that may still be on, in the window: each way a standby can fail
// during a run raises a red banner above the pages with the level and what to do, which stays
// until a later standby is confirmed (here by Bench > Calibrator to standby, with the port closed
// and on another page); a run and a Test connection put the calibrator in standby first; an abort
// waits for the run's confirmed end without holding the window up.

#include "AutoBench.h"
#include "BenchDialog.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

using namespace autocaltest;

namespace {

struct BannerFault {
    const char *name;
    const char *fault; // the simulated bench's console line, and the one that ends it
    const char *cleared;
};

class CalibratorBanner : public testing::TestWithParam<BannerFault>
{
};

bool consoleLine(AutoBench &b, const char *line)
{
    bool understood = false;
    return b.simBench.consoleLine(QString::fromLatin1(line), &understood) && understood;
}

// The form's own controls by their places, relative to the page control (the menu bar and the
// banners aside).
QList<QPoint> formPlaces(TForm_Main *w, const QList<QWidget *> &banners)
{
    QList<QPoint> places;
    for (QWidget *c : w->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (!c->isWindow() && !qobject_cast<QMenuBar *>(c) && !banners.contains(c))
            places << c->pos() - w->PageControl1->pos();
    return places;
}

} // namespace

TEST_P(CalibratorBanner, StaysUntilTheMenuEntryConfirmsTheCalibratorOff)
{
    const BannerFault &c = GetParam();
    AutoBench b;
    ASSERT_TRUE(b.startAll());
    QLabel *banner = b.autoCal->banner();
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->isHidden());
    const int heightBefore = b.w->height();
    const QPoint pagesBefore = b.w->PageControl1->pos();
    const QList<QPoint> placesBefore = formPlaces(b.w, {banner});

    RunDialog *d = b.clickAutomatic(Page::InputCalibration);
    ASSERT_NE(d, nullptr);
    bool injected = false;
    ASSERT_TRUE(b.runOn(d, [&] {
        const sim::SimCalibrator &cal = b.simBench.calibrator();
        if (!injected && cal.outputOn() && cal.volts() > 0.19 && cal.volts() < 0.21)
            injected = consoleLine(b, c.fault);
        return false;
    })) << d->log->toPlainText().toStdString();
    ASSERT_TRUE(injected);
    ASSERT_TRUE(d->result());
    const QString warning = QStringLiteral("THE CALIBRATOR'S OUTPUT MAY STILL BE ON (last level 0.2 V)");
    EXPECT_FALSE(d->result()->calibratorConfirmedOff);
    EXPECT_EQ(d->result()->calibratorWarning, warning);
    EXPECT_TRUE(d->log->toPlainText().contains(warning)) << d->log->toPlainText().toStdString();

    // The banner: shown, red, with the level and what to do, above the pages, which moved down
    // by its height as the window grew by as much; nothing else moved against the pages.
    EXPECT_FALSE(banner->isHidden());
    EXPECT_TRUE(banner->text().startsWith(warning)) << banner->text().toStdString();
    EXPECT_TRUE(banner->text().contains(QStringLiteral("Bench > Calibrator to standby")));
    EXPECT_TRUE(banner->text().contains(QStringLiteral("standby (output off) key")));
    EXPECT_EQ(banner->palette().color(QPalette::Window), QColor(200, 0, 0));
    EXPECT_GT(banner->height(), 0);
    EXPECT_EQ(b.w->height(), heightBefore + banner->height());
    EXPECT_EQ(b.w->PageControl1->pos(), pagesBefore + QPoint(0, banner->height()));
    EXPECT_LE(banner->geometry().bottom(), b.w->PageControl1->geometry().top());
    EXPECT_EQ(formPlaces(b.w, {banner}), placesBefore);
    EXPECT_TRUE(banner->isEnabled());

    // The run's own links are let go first (one standby each, unconfirmed); then the fault goes
    // and the menu entry is used with the port closed and on another page.
    ASSERT_TRUE(waitUntil([&] { return !d->calibrator() || !d->calibrator()->isConnected(); }, kWait));
    EXPECT_FALSE(banner->isHidden()) << "letting go of the calibrator confirms nothing";
    ASSERT_TRUE(consoleLine(b, c.cleared));
    apptest::Bench::closePort(*b.w);
    b.w->showPage(Page::Test);
    QAction *entry = b.autoCal->standbyAction();
    ASSERT_TRUE(entry->isEnabled());
    entry->trigger();
    EXPECT_FALSE(entry->isEnabled()) << "one at a time";
    EXPECT_TRUE(b.autoCal->standbyRunning());
    ASSERT_TRUE(waitUntil([&] { return !b.autoCal->standbyRunning(); }, kWait));
    EXPECT_TRUE(entry->isEnabled());
    EXPECT_TRUE(b.messages.last().startsWith(QStringLiteral("The calibrator's output is off"))) << b.messages.last().toStdString();
    EXPECT_FALSE(b.simBench.calibrator().outputOn());
    EXPECT_TRUE(banner->isHidden());
    EXPECT_EQ(b.w->height(), heightBefore);
    EXPECT_EQ(b.w->PageControl1->pos(), pagesBefore);
}

INSTANTIATE_TEST_SUITE_P(Faults, CalibratorBanner,
                         testing::Values(BannerFault{"Silent", "calibrator silent on", "calibrator silent off"},
                                         BannerFault{"LinkDropsOnOutputOff", "calibrator drop-on-off on", "calibrator drop-on-off off"},
                                         BannerFault{"OutputRejected", "calibrator reject-output on", "calibrator reject-output off"},
                                         BannerFault{"StuckOn", "calibrator stuck-on on", "calibrator stuck-on off"}),
                         [](const testing::TestParamInfo<BannerFault> &i) { return std::string(i.param.name); });

// A run and a Test connection put a calibrator left on (by a killed program) in standby first
// and confirm it: the run before its high-voltage question, the test before it says
// "Connected". One whose standby cannot be confirmed starts no run, and the banner says so until
// a Test connection confirms it off.
TEST(CalibratorBanner, ARunAndATestConnectionConfirmTheStandbyFirst)
{
    AutoBench b;
    ASSERT_TRUE(b.startAll());
    sim::SimCalibrator &cal = b.simBench.calibrator();
    const auto leaveOn = [&cal] {
        cal.execute(QStringLiteral("SOUR:VOLT 10"));
        cal.execute(QStringLiteral("OUTP ON"));
        ASSERT_TRUE(cal.outputOn());
    };

    leaveOn();
    QPointer<RunDialog> d = b.clickAutomatic(Page::InputCalibration);
    ASSERT_FALSE(d.isNull());
    ASSERT_TRUE(waitUntil([&] { return d->state() != RunDialog::State::Connecting; }, kWait));
    EXPECT_EQ(d->state(), RunDialog::State::ConfirmHighVoltage);
    EXPECT_FALSE(cal.outputOn()) << "off before the question";
    d->abortRun(QStringLiteral("test over"));
    ASSERT_TRUE(waitUntil([&] { return d.isNull() || !d->active(); }, kWait));
    // Closed, it lets go of the calibrator's port (one program at a time on a serial port).
    d->close();
    ASSERT_TRUE(waitUntil([&] { return d.isNull(); }, kWait));

    // Stuck on: the run's first standby cannot be confirmed, so nothing starts.
    leaveOn();
    cal.stuckOn = true;
    d = b.clickAutomatic(Page::InputCalibration);
    ASSERT_FALSE(d.isNull());
    ASSERT_TRUE(waitUntil([&] { return d->state() == RunDialog::State::Finished; }, kWait));
    EXPECT_EQ(d->run(), nullptr) << d->log->toPlainText().toStdString();
    EXPECT_TRUE(d->result()->abortReason.contains(QStringLiteral("standby not confirmed"))) << d->result()->abortReason.toStdString();
    EXPECT_FALSE(d->result()->calibratorWarning.isEmpty());
    EXPECT_FALSE(b.autoCal->banner()->isHidden());
    EXPECT_TRUE(b.autoCal->banner()->text().contains(QStringLiteral("(last level unknown)"))) << b.autoCal->banner()->text().toStdString();
    // In the window's language.
    b.w->SpeedButton_Magyar->click();
    EXPECT_TRUE(b.autoCal->banner()->text().startsWith(QStringLiteral("A KALIBRÁTOR KIMENETE MÉG BEKAPCSOLVA LEHET")));
    b.w->SpeedButton_Angol->click();
    d->close();
    ASSERT_TRUE(waitUntil([&] { return d.isNull(); }, kWait));

    // A Test connection with the fault still there says so; without it, it confirms the
    // calibrator off and the banner goes.
    autocal::BenchDialog *bench = b.autoCal->openBenchDialog();
    ASSERT_NE(bench, nullptr);
    bench->testConnection();
    ASSERT_TRUE(waitUntil([&] { return !bench->probe().running(); }, kWait));
    EXPECT_FALSE(bench->probe().calibrator().ok());
    EXPECT_FALSE(b.autoCal->banner()->isHidden());
    cal.stuckOn = false;
    leaveOn();
    bench->testConnection();
    ASSERT_TRUE(waitUntil([&] { return !bench->probe().running(); }, kWait));
    EXPECT_TRUE(bench->probe().calibrator().ok()) << bench->probe().calibrator().error.toStdString();
    EXPECT_FALSE(cal.outputOn());
    EXPECT_TRUE(b.autoCal->banner()->isHidden());
}

// Abort stops the run at once but the dialog waits, without holding the window up, for the
// run's end: its result then says the calibrator was confirmed off. A second abort, Esc and a
// close meanwhile change nothing but the close, which follows the end.
TEST(CalibratorBanner, AnAbortWaitsForTheConfirmedEndWithoutBlocking)
{
    AutoBench b;
    ASSERT_TRUE(b.startAll());
    QPointer<RunDialog> d = b.clickAutomatic(Page::InputCalibration);
    ASSERT_FALSE(d.isNull());
    std::optional<autocal::RunResult> result;
    int ends = 0;
    QObject::connect(d, &RunDialog::runFinished, [&](const autocal::RunResult &r) {
        result = r;
        ++ends;
    });
    ASSERT_TRUE(b.runOn(d, [&] { return d->run() && d->run()->progress().stepIndex >= 4 && b.simBench.calibrator().outputOn(); }));
    // The calibrator answers late: its standby takes a while to be confirmed.
    b.simBench.calibrator().misbehaviour.answerDelayMs = 700;
    QElapsedTimer took;
    took.start();
    d->abortRun(QStringLiteral("stopped by the test"));
    EXPECT_LT(took.elapsed(), 300) << "the abort returns at once";
    EXPECT_EQ(d->state(), RunDialog::State::Stopping);
    EXPECT_FALSE(d->result());
    EXPECT_FALSE(d->abortButton->isEnabled());
    EXPECT_TRUE(d->active());
    d->abortRun(QStringLiteral("a second abort"));
    QTest::keyClick(d, Qt::Key_Escape);
    d->close();
    EXPECT_FALSE(d.isNull());
    EXPECT_EQ(d->state(), RunDialog::State::Stopping);
    ASSERT_TRUE(waitUntil([&] { return !b.simBench.calibrator().outputOn(); }, 1500));
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, kWait));
    // The result carries the end standby: confirmed off.
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(result->abortReason, QStringLiteral("stopped by the test"));
    EXPECT_EQ(result->outcome, autocal::Outcome::AbortedNothingStored);
    EXPECT_TRUE(result->calibratorConfirmedOff);
    EXPECT_TRUE(result->calibratorWarning.isEmpty());
    // The close asked for meanwhile follows the end.
    ASSERT_TRUE(waitUntil([&] { return d.isNull(); }, kWait));
    EXPECT_TRUE(b.autoCal->banner()->isHidden());
    EXPECT_FALSE(b.w->userInputLocked());
    EXPECT_EQ(ends, 1);
}

// The window's banner place, on its own: hidden it takes no room; shown, it lies under the menu
// bar over the window's width, the form moves down by its height and the window grows by as
// much; locking the window's input leaves it as it is; hidden again, all is as before. The menu
// entry without a calibrator set up says so.
TEST(CalibratorBanner, ThePlaceAboveThePagesAndTheMenuEntryWithoutACalibrator)
{
    AutoBench b;
    ASSERT_TRUE(b.startAll());
    const int heightBefore = b.w->height();
    const QRect pagesBefore = b.w->PageControl1->geometry();
    auto *label = new QLabel(QStringLiteral("A banner of a test"));
    const QList<QPoint> placesBefore = formPlaces(b.w, {label, b.autoCal->banner()});
    label->setMinimumHeight(30);
    label->hide();
    b.w->addBanner(label);
    EXPECT_EQ(b.w->height(), heightBefore);
    label->show();
    EXPECT_EQ(label->geometry().top(), b.menuBar->geometry().bottom() + 1);
    EXPECT_EQ(label->width(), b.w->width());
    EXPECT_EQ(b.w->height(), heightBefore + label->height());
    EXPECT_EQ(b.w->PageControl1->geometry(), pagesBefore.translated(0, label->height()));
    EXPECT_EQ(formPlaces(b.w, {label, b.autoCal->banner()}), placesBefore);
    b.w->setUserInputLocked(true);
    EXPECT_TRUE(label->isEnabled());
    EXPECT_FALSE(b.w->PageControl1->isEnabled());
    b.w->setUserInputLocked(false);
    label->hide();
    EXPECT_EQ(b.w->height(), heightBefore);
    EXPECT_EQ(b.w->PageControl1->geometry(), pagesBefore);

    ASSERT_TRUE(autocal::writeBenchSettings(b.fixture.iniPath(), {}));
    EXPECT_FALSE(b.autoCal->calibratorToStandby());
    ASSERT_FALSE(b.messages.isEmpty());
    EXPECT_TRUE(b.messages.last().startsWith(QStringLiteral("No calibrator is set up"))) << b.messages.last().toStdString();
}
