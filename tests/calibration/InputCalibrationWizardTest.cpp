// The input calibration wizard driven tick by tick, as the 100 ms timer drives it, with the
// averaged ADC readings a reply would carry and the link that brings the replies.

#include "InputCalibrationWizard.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace calibration;

namespace {

// The log as the page keeps it: lines appended first, then lines removed from the end.
struct Log {
    QStringList lines;
    void apply(const InputCalibrationUpdate &u)
    {
        lines += u.appendLines;
        for (int i = 0; i < u.removeLines && !lines.isEmpty(); ++i)
            lines.removeLast();
    }
};

struct Driver {
    InputCalibrationWizard wizard;
    Log log;
    ForceSelection forces;
    QString title, instruction;
    bool next = false, back = false, store = false;
    bool noLiveReading = false;
    // The link as the page reports it; a healthy one brings a reply every timer period.
    LiveReading link{{}, true, 0, 0};
    bool replying = true;
    qint64 now = 0;

    // One timer period: a reply with these readings is decoded (while the instrument answers),
    // then the timer ticks.
    InputCalibrationUpdate tick(AdcAverages latest = {})
    {
        now += 100;
        if (replying && link.portOpen) {
            link.averages = latest;
            ++link.replyCount;
            link.decodedAtMs = now;
        }
        const InputCalibrationUpdate u = wizard.tick(link, now);
        log.apply(u);
        noLiveReading = u.noLiveReading.value_or(noLiveReading);
        if (u.forces)
            forces = *u.forces;
        if (u.title)
            title = *u.title;
        if (u.instruction)
            instruction = *u.instruction;
        next = u.nextVisible.value_or(next);
        back = u.backVisible.value_or(back);
        store = u.storeVisible.value_or(store);
        return u;
    }
    // What entering the page does: restart and one tick at once.
    void enter(AdcAverages latest = {})
    {
        log.lines.clear();
        store = false;
        wizard.restart();
        tick(latest);
    }
    // The step's readings coming in for a while, as the technician waits for them to settle.
    void settle(AdcAverages latest)
    {
        tick(latest);
        tick(latest);
    }
    // Next pressed once the readings have settled, then the two ticks that capture and set up
    // the following step.
    void nextWith(AdcAverages latest)
    {
        settle(latest);
        wizard.requestNext();
        tick(latest);
        tick(latest);
    }
};

const QString kWait = QStringLiteral("Várja meg, hogy a feszültséget mérő ADC érték megnyugodjon. Ha kész, nyomjon Next gombot.");

} // namespace

TEST(InputCalibrationWizard, WalksTheFourteenCapturesInTheirOrder)
{
    // Channel item (0 CH0, 1 CH1), divider item (1 Minimum .. 3 Maximum), gain item (1 Au = 1,
    // 2 Au = 2, 3 Au = 4), which reading is captured, into which field, with which log label.
    struct Row {
        const char *title;
        char instruction;
        ForceSelection forces;
        bool current;
        bool high;
        int range;
        const char *label;
    };
    const Row rows[] = {
        {"Uin1 1/3 offszet kalibrálás", 'A', {1, 1, 2}, false, false, 0, "Low1 = "},
        {"Uin1 2/3 offszet kalibrálás", 'B', {1, 1, 1}, false, false, 1, "Low2 = "},
        {"Uin1 3/3 offszet kalibrálás", 'B', {1, 2, 1}, false, false, 2, "Low3 = "},
        {"Uin1 1/3 végérték kalibrálás: 0,2 V", 'C', {1, 1, 2}, false, true, 0, "High1 = "},
        {"Uin1 2/3 végérték kalibrálás: 0,5 V", 'C', {1, 1, 1}, false, true, 1, "High2 = "},
        {"Uin1 3/3 végérték kalibrálás: 2,5 V", 'C', {1, 2, 1}, false, true, 2, "High3 = "},
        {"Uin2 1/3 offszet kalibrálás", 'D', {1, 2, 2}, false, false, 3, "Low4 = "},
        {"Uin2 2/3 offszet kalibrálás", 'E', {1, 3, 3}, false, false, 4, "Low5 = "},
        {"Uin2 3/3 offszet kalibrálás", 'E', {1, 3, 1}, false, false, 5, "Low6 = "},
        {"Uin2 1/3 végérték kalibrálás: 10 V", 'F', {1, 2, 2}, false, true, 3, "High4 = "},
        {"Uin2 2/3 végérték kalibrálás: 50 V", 'F', {1, 3, 3}, false, true, 4, "High5 = "},
        {"Uin2 3/3 végérték kalibrálás: 125 V", 'F', {1, 3, 1}, false, true, 5, "High6 = "},
        {"Iin offszet kalibrálás", 'G', {0, 3, 1}, true, false, 6, "Low7 = "},
        {"Iin végérték kalibrálás: 20 mA", 'H', {0, 3, 1}, true, true, 6, "High7 = "},
    };
    Driver d;
    QSignalSpy captures(&d.wizard, &InputCalibrationWizard::captured);
    d.enter();
    QStringList expectedLog;
    for (int i = 0; i < 14; ++i) {
        const Row &r = rows[i];
        SCOPED_TRACE(r.title);
        EXPECT_EQ(d.wizard.step(), 10 * (i + 1) + 1);
        EXPECT_EQ(d.title, QString::fromUtf8(r.title));
        EXPECT_EQ(d.instruction, inputCalibrationInstruction(r.instruction));
        EXPECT_EQ(d.forces, r.forces);
        EXPECT_TRUE(d.next);
        EXPECT_EQ(d.back, i > 0);
        // Distinct readings on both channels: only the step's own channel may be captured.
        const qint32 current = 100000 + i;
        const qint32 voltage = -(200000 + i);
        d.nextWith({current, voltage});
        const qint32 captured = r.current ? current : voltage;
        EXPECT_EQ(r.high ? d.wizard.high(r.range) : d.wizard.low(r.range), captured);
        expectedLog << QString::fromUtf8(r.label) + inputCaptureText(captured);
        EXPECT_EQ(d.log.lines, expectedLog);
    }
    EXPECT_EQ(captures.count(), 14);

    // The save step: texts, forces off, only the store button.
    EXPECT_EQ(d.wizard.step(), 0);
    EXPECT_EQ(d.title, QStringLiteral("Kalibrálási adatok mentése."));
    EXPECT_EQ(d.instruction, QStringLiteral("A kalibrálási adatok készülékbe töltéséhez nyomja meg a nyomógombot."));
    EXPECT_EQ(d.forces, (ForceSelection{0, 0, 0}));
    EXPECT_FALSE(d.next);
    EXPECT_FALSE(d.back);
    EXPECT_TRUE(d.store);
    // Idle: further presses change nothing.
    const InputCalibrationValues before = d.wizard.values();
    d.wizard.requestNext();
    d.wizard.requestBack();
    EXPECT_TRUE(d.tick({1, 2}).isEmpty());
    EXPECT_EQ(d.wizard.values(), before);
    EXPECT_EQ(d.log.lines.size(), 14);
}

TEST(InputCalibrationWizard, InstructionTexts)
{
    EXPECT_EQ(inputCalibrationInstruction('A'), QStringLiteral("Zárja össze az Uin1 és COM bemeneteket. ") + kWait);
    EXPECT_EQ(inputCalibrationInstruction('B'), QStringLiteral("Hagyja összezárva az Uin1 és COM bemeneteket. ") + kWait);
    EXPECT_EQ(inputCalibrationInstruction('C'),
              QStringLiteral("Kapcsolja a kalibráló feszültséget az Uin1 és COM bemenetek közé. ") + kWait);
    EXPECT_EQ(inputCalibrationInstruction('D'),
              QStringLiteral("Figyelem! Csatlakozó csere. Zárja össze az Ube2 és COM bemeneteket. ") + kWait);
    EXPECT_EQ(inputCalibrationInstruction('E'), QStringLiteral("Hagyja összezárva az Ube2 és COM bemeneteket. ") + kWait);
    EXPECT_EQ(inputCalibrationInstruction('F'),
              QStringLiteral("Kapcsolja a kalibráló feszültséget az Ube2 és COM bemenetek közé. ") + kWait);
    EXPECT_EQ(inputCalibrationInstruction('G'),
              QStringLiteral("Hagyja nyitva az Iin és COM bemeneteket. Várja meg, hogy az áramot mérő ADC érték "
                             "megnyugodjon. Ha kész, nyomjon Next gombot."));
    EXPECT_EQ(inputCalibrationInstruction('H'),
              QStringLiteral("Folyassa az Iin és COM bemeneteken keresztül a megadott erősségű áramot. Várja meg, hogy "
                             "az áramot mérő ADC érték megnyugodjon. Ha kész, nyomjon Next gombot."));
    EXPECT_TRUE(inputCalibrationInstruction('J').isEmpty());
    EXPECT_TRUE(inputCalibrationInstruction('\0').isEmpty());
}

TEST(InputCalibrationWizard, CaptureTexts)
{
    const std::pair<qint32, const char *> cases[] = {
        {1234, "0 001 234"}, {0, "0 000 000"}, {-1234, "-0 001 234"}, {8388607, "8 388 607"}, {12345678, "12 345 678"},
    };
    for (const auto &[value, text] : cases)
        EXPECT_EQ(inputCaptureText(value), QString::fromLatin1(text)) << value;
}

TEST(InputCalibrationWizard, BackRepeatsThePreviousMeasurement)
{
    Driver d;
    d.enter();
    d.nextWith({0, 1234});
    ASSERT_EQ(d.log.lines, QStringList{QStringLiteral("Low1 = 0 001 234")});
    ASSERT_EQ(d.wizard.step(), 21);
    EXPECT_TRUE(d.back);

    // Back at the second step: the Low1 line goes, step 1 is set up again.
    d.wizard.requestBack();
    d.tick({0, 999});
    EXPECT_EQ(d.wizard.step(), 10);
    EXPECT_TRUE(d.log.lines.isEmpty());
    d.tick({0, 999});
    EXPECT_EQ(d.wizard.step(), 11);
    EXPECT_FALSE(d.back);
    EXPECT_EQ(d.title, QStringLiteral("Uin1 1/3 offszet kalibrálás"));
    // The discarded capture keeps its value until step 1 captures again.
    EXPECT_EQ(d.wizard.low(0), 1234);
    d.nextWith({0, 4321});
    EXPECT_EQ(d.wizard.low(0), 4321);
    EXPECT_EQ(d.log.lines, QStringList{QStringLiteral("Low1 = 0 004 321")});

    // Back from a later step goes one step back, whatever the step.
    d.nextWith({0, 5});
    d.nextWith({0, 6}); // at High1 now
    ASSERT_EQ(d.wizard.step(), 41);
    d.wizard.requestBack();
    d.tick();
    EXPECT_EQ(d.wizard.step(), 30);
    EXPECT_EQ(d.log.lines.size(), 2);
}

TEST(InputCalibrationWizard, BackIsNotLookedAtOnTheFirstStep)
{
    Driver d;
    d.enter();
    d.wizard.requestBack();
    EXPECT_TRUE(d.tick().isEmpty());
    EXPECT_EQ(d.wizard.step(), 11);
    // The request stays until the next set-up step clears it: it does not carry over.
    d.nextWith({0, 7});
    EXPECT_EQ(d.wizard.step(), 21);
    EXPECT_FALSE(d.wizard.backRequested());
    EXPECT_EQ(d.log.lines.size(), 1);
}

TEST(InputCalibrationWizard, NextPressesAreNotQueued)
{
    Driver d;
    d.enter();
    d.settle({0, 1});
    // A double click before the tick: one capture.
    d.wizard.requestNext();
    d.wizard.requestNext();
    d.tick({0, 1});
    // Another press after the capture but before the next step is set up is cleared by it.
    d.wizard.requestNext();
    d.tick({0, 2});
    EXPECT_EQ(d.wizard.step(), 21);
    EXPECT_FALSE(d.wizard.nextRequested());
    for (int i = 0; i < 5; ++i)
        d.tick({0, 3});
    EXPECT_EQ(d.wizard.step(), 21);
    EXPECT_EQ(d.log.lines, QStringList{QStringLiteral("Low1 = 0 000 001")});
    EXPECT_EQ(d.wizard.low(1), 0);
}

TEST(InputCalibrationWizard, NextAndBackInOneTickKeepTheLogTrue)
{
    Driver d;
    d.enter();
    d.nextWith({0, 11});
    d.nextWith({0, 22});
    ASSERT_EQ(d.wizard.step(), 31);
    d.settle({0, 33});
    // Both pressed within one timer period: Next captures Low3, Back then returns to the step
    // before (Low2), and neither the new line nor the repeated one stays in the log.
    d.wizard.requestNext();
    d.wizard.requestBack();
    d.tick({0, 33});
    EXPECT_EQ(d.wizard.step(), 20);
    EXPECT_EQ(d.wizard.low(2), 33);
    EXPECT_EQ(d.log.lines, QStringList{QStringLiteral("Low1 = 0 000 011")});
    d.tick();
    d.nextWith({0, 44});
    EXPECT_EQ(d.log.lines, (QStringList{QStringLiteral("Low1 = 0 000 011"), QStringLiteral("Low2 = 0 000 044")}));
}

TEST(InputCalibrationWizard, RestartKeepsTheCapturesAndStoreReportsThem)
{
    Driver d;
    d.enter();
    d.nextWith({0, 11});
    d.nextWith({0, 22});
    // Leaving the page and coming back starts at step 1 with an empty log; the captures stay.
    d.enter();
    EXPECT_EQ(d.wizard.step(), 11);
    EXPECT_TRUE(d.log.lines.isEmpty());
    EXPECT_EQ(d.wizard.low(0), 11);
    EXPECT_EQ(d.wizard.low(1), 22);
    EXPECT_EQ(d.forces, (ForceSelection{1, 1, 2}));

    QSignalSpy stored(&d.wizard, &InputCalibrationWizard::stored);
    d.wizard.storeAcknowledged();
    ASSERT_EQ(stored.count(), 1);
    EXPECT_EQ(stored.first().first().value<InputCalibrationValues>(), d.wizard.values());
}

TEST(InputCalibrationWizard, StepTableLookups)
{
    EXPECT_EQ(inputCalibrationSteps().size(), 15u);
    for (int n : {0, 5, 11, 141, 151, 160, -10})
        EXPECT_EQ(inputCalibrationStep(n), nullptr) << n;
    ASSERT_NE(inputCalibrationStep(150), nullptr);
    EXPECT_EQ(inputCalibrationStep(150)->source, AdcSource::None);
    // A step number the machine never sets does nothing at all.
    InputCalibrationWizard w;
    w.requestNext();
    EXPECT_TRUE(w.tick({{1, 1}, true, 5, 100}, 100).isEmpty());
    EXPECT_EQ(w.step(), 0);
    EXPECT_EQ(w.values(), InputCalibrationValues{});
}

// --- a capture needs a live reading of the step shown -----------------------------------------

TEST(InputCalibrationWizard, NextTakesNothingWithoutALiveReading)
{
    // How the link behaves around one Next press at the first step (the readings: CH1 4321).
    // Each case runs the wizard's first step with the link so, then presses Next and lets the
    // timer tick until the press is taken or dropped.
    struct Case {
        const char *what;
        bool portOpen;
        bool replying;           // the instrument answers while the step is shown
        int repliesBeforeStep;   // replies decoded before the step was set up
        bool capture;            // the press takes a reading in the end
        int ticksUntilDecided;   // timer ticks from the press until it is taken or dropped
    };
    const Case cases[] = {
        // Nothing decoded yet since the program started: a 0 is no reading.
        {"no reply ever", true, false, 0, false, 12},
        // The instrument was answering, then vanished; the port stays open (time-outs).
        {"replies stopped before the step", true, false, 5, false, 12},
        // The port closed: nothing can come, the press is dropped at once.
        {"port closed", false, false, 5, false, 1},
        // A healthy link: the press waits for the second reply after the set-up.
        {"live link", true, true, 5, true, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Driver d;
        d.replying = true;
        for (int i = 0; i < c.repliesBeforeStep; ++i)
            d.tick({0, -777}); // idle wizard: replies with an old reading
        d.replying = c.replying;
        d.link.portOpen = c.portOpen;
        d.enter({0, 4321});
        ASSERT_EQ(d.wizard.step(), 11);
        d.wizard.requestNext();
        int ticks = 0;
        while (d.wizard.step() == 11 && d.wizard.nextRequested() && ticks < 50) {
            d.tick({0, 4321});
            ++ticks;
        }
        EXPECT_EQ(ticks, c.ticksUntilDecided);
        if (c.capture) {
            EXPECT_EQ(d.wizard.step(), 20);
            EXPECT_EQ(d.wizard.low(0), 4321);
            EXPECT_TRUE(d.wizard.liveness().low[0]);
            EXPECT_EQ(d.log.lines, QStringList{QStringLiteral("Low1 = 0 004 321")});
            EXPECT_FALSE(d.noLiveReading);
        } else {
            // Nothing taken, nothing logged, the step still shown; the update says why.
            EXPECT_FALSE(d.wizard.nextRequested());
            EXPECT_EQ(d.wizard.step(), 11);
            EXPECT_EQ(d.wizard.low(0), 0);
            EXPECT_FALSE(d.wizard.liveness().low[0]);
            EXPECT_TRUE(d.log.lines.isEmpty());
            EXPECT_TRUE(d.noLiveReading);
        }
    }
}

TEST(InputCalibrationWizard, ThePressWaitsOneSecondForALiveReadingAtMost)
{
    Driver d;
    d.enter({0, 10});
    d.settle({0, 10});
    // The instrument falls silent with the port open (time-outs); its last reply ages.
    d.replying = false;
    for (int i = 0; i < 15; ++i)
        d.tick();
    d.wizard.requestNext();
    const qint64 pressed = d.now;
    while (d.wizard.nextRequested())
        d.tick();
    // Waited for a reply as long as the limit, and no more than a tick beyond it.
    EXPECT_GT(d.now - pressed, kLiveReadingMaxAgeMs);
    EXPECT_LE(d.now - pressed, kLiveReadingMaxAgeMs + 200);
    EXPECT_TRUE(d.noLiveReading);
    EXPECT_EQ(d.wizard.step(), 11);
    EXPECT_EQ(d.wizard.low(0), 0);

    // A reply decoded shortly before the press is a live reading: the press takes it.
    d.replying = true;
    d.settle({0, 20});
    d.replying = false;
    d.wizard.requestNext();
    d.tick();
    EXPECT_EQ(d.wizard.low(0), 20);
    EXPECT_FALSE(d.noLiveReading);
    EXPECT_EQ(d.wizard.step(), 20);
}

TEST(InputCalibrationWizard, AReadingFromBeforeTheLinkWasLostIsNeverCaptured)
{
    // The fault seen at the bench: the instrument gone mid-wizard, Next pressed on each of the
    // remaining steps, the last decoded reply captured again and again.
    Driver d;
    d.enter();
    d.nextWith({0, 100});
    d.nextWith({0, 200});
    ASSERT_EQ(d.wizard.step(), 31);
    d.replying = false;
    d.link.portOpen = false;
    for (int press = 0; press < 3; ++press) {
        d.wizard.requestNext();
        d.tick();
        EXPECT_TRUE(d.noLiveReading);
        EXPECT_EQ(d.wizard.step(), 31);
    }
    EXPECT_EQ(d.log.lines.size(), 2);
    EXPECT_EQ(d.wizard.low(2), 0);

    // The port open again, the instrument not answering yet: the old reply (decoded before this
    // step was shown) is still no reading of this step, however long ago the port opened.
    d.link.portOpen = true;
    d.wizard.requestNext();
    for (int i = 0; i < 20; ++i)
        d.tick();
    EXPECT_EQ(d.wizard.low(2), 0);
    EXPECT_TRUE(d.noLiveReading);

    // Answering again: the first fresh reply may answer a request packed before, the second is
    // taken; the line goes.
    d.replying = true;
    d.wizard.requestNext();
    d.tick({0, 300});
    EXPECT_EQ(d.wizard.low(2), 0);
    d.tick({0, 301});
    EXPECT_EQ(d.wizard.low(2), 301);
    EXPECT_FALSE(d.noLiveReading);
    EXPECT_EQ(d.log.lines.last(), QStringLiteral("Low3 = 0 000 301"));
}

TEST(InputCalibrationWizard, OnlyItsOwnCapturesCountAsMeasured)
{
    Driver d;
    d.enter();
    for (int i = 0; i < 14; ++i)
        d.nextWith({1000 + i, 2000 + i});
    CaptureLiveness all;
    all.low.fill(true);
    all.high.fill(true);
    EXPECT_EQ(d.wizard.liveness(), all);
    // Values put in from elsewhere were not measured here.
    d.wizard.setValues(d.wizard.values());
    EXPECT_EQ(d.wizard.liveness(), CaptureLiveness{});
}
