// The guided verification of a calibration record as step machines, without a window: a window
// that keeps what is done to it, replies as an instrument sends them, a clock the test moves.

#include "ExchangeBlock.h"
#include "RecordVerification.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace calrecord;
using testutil::waitUntil;

namespace {

// The window as far as a verification touches it. The settings editors hold settings that a
// request writes as they are, unless a setting is one the editors cannot show exactly.
struct FakeWindow : VerificationWindow {
    QStringList calls;
    int forcedRange = -1; // -1: no range forced
    int outputPoint = -1;
    bool keptState = false;
    StoredSettings editors;
    bool editorsRound = false; // the editors round what they are given (an inexact write)
    bool writePending = false;
    bool readPending = true;
    int userEditorsRestored = 0;

    void keepState() override
    {
        keptState = true;
        calls << QStringLiteral("keep");
    }
    void restoreState(Kind kind) override
    {
        calls << (kind == Kind::Input ? QStringLiteral("restore input") : QStringLiteral("restore output"));
        forcedRange = -1;
    }
    void forceRange(int range) override
    {
        forcedRange = range;
        calls << QStringLiteral("range %1").arg(range);
    }
    bool rangeForced(int range) const override { return forcedRange == range; }
    void showOutputCheck() override { calls << QStringLiteral("output check"); }
    void driveOutputCheck(int percent) override
    {
        outputPoint = percent;
        calls << QStringLiteral("%1 %").arg(percent);
    }
    StoredSettings requestedSettings() const override
    {
        StoredSettings s = editors;
        if (editorsRound)
            s.inputLow = float(std::round(s.inputLow * 100.0f) / 100.0f);
        return s;
    }
    void fillSettingsEditors(const StoredSettings &s) override { editors = s; }
    void keepSettingsEditors() override { calls << QStringLiteral("keep editors"); }
    void restoreSettingsEditors() override
    {
        ++userEditorsRestored;
        calls << QStringLiteral("user editors");
    }
    bool writeSettingsPending() const override { return writePending; }
    void setWriteSettingsPending(bool pending) override { writePending = pending; }
    void setReadSettingsPending(bool pending) override { readPending = pending; }
};

StoredSettings currentOutput()
{
    return {vq::kSignalCurrent, vq::kSignalCurrent, 4.0f, 20.0f, 0.0f, 22.0f, 0, 1, 2, 0};
}

// A reply of an instrument holding these settings, with an input reading on a range.
vq::ReplyBlock reply(const StoredSettings &s, bool acknowledgesWrite = false)
{
    vq::ReplyBlock r;
    r.InputType = s.inputType;
    r.OutputType = s.outputType;
    r.InputLow = s.inputLow;
    r.InputHigh = s.inputHigh;
    r.OutputLow = s.outputLow;
    r.OutputHigh = s.outputHigh;
    r.ModbusProtocol = s.modbusProtocol;
    r.ModbusParity = s.modbusParity;
    r.ModbusBaudIndex = s.modbusBaudIndex;
    r.ModbusAddress = s.modbusAddress;
    r.Acknowledge = acknowledgesWrite ? vq::command::WriteSettings : 0;
    return r;
}

vq::ReplyBlock reading(int range, double value, quint8 status = 0)
{
    vq::ReplyBlock r = reply(currentOutput());
    r.RangeIndex = quint8(range);
    r.InputValue = value;
    r.Status = status;
    return r;
}

Record inputRecord()
{
    Record r;
    r.kind = Kind::Input;
    r.tolerancePercent = 0.1;
    return r;
}

Record outputRecord()
{
    Record r;
    r.kind = Kind::Output;
    r.tolerancePercent = 0.1;
    return r;
}

// The machine with its window, a clock the test moves and what it told.
struct Bench {
    FakeWindow window;
    RecordVerification v;
    qint64 now = 0;
    QList<int> rowsEntered;
    int movesEntered = 0;
    int switchesChanged = 0;
    int readingsChanged = 0;
    QList<std::pair<bool, SwitchFailure>> restores;

    explicit Bench(Kind kind) : v(kind, window)
    {
        v.setClockForTesting([this] { return now; });
        v.outputSwitch().setAnswerTimeoutForTesting(200);
        QObject::connect(&v, &RecordVerification::rowEntered, [this](int row) { rowsEntered << row; });
        QObject::connect(&v, &RecordVerification::moveEntered, [this] { ++movesEntered; });
        QObject::connect(&v, &RecordVerification::switchChanged, [this] { ++switchesChanged; });
        QObject::connect(&v, &RecordVerification::readingChanged, [this] { ++readingsChanged; });
        QObject::connect(&v, &RecordVerification::restoreFinished,
                         [this](bool ok, SwitchFailure failure) { restores.append({ok, failure}); });
    }

    // The instrument answers with these settings; as the window does, an acknowledge releases the
    // write command before the reply is handed on.
    void instrumentHolds(const Record &record, const StoredSettings &s, bool acknowledges)
    {
        if (acknowledges)
            window.writePending = false;
        v.replyTaken(record, reply(s, acknowledges));
    }

    // Output rows 0..2 left blank: the machine at the prompt to move the meter.
    void toTheMovePrompt(Record &record)
    {
        v.start(record, reply(currentOutput()), 1.0);
        for (int i = 0; i < 3; ++i)
            v.skip(record);
        ASSERT_TRUE(v.movingMeter());
    }
};

} // namespace

TEST(GuidedVerification, InputRowsTakeTheReadingOfTheForcedRangeOnly)
{
    Bench b(Kind::Input);
    Record r = inputRecord();
    EXPECT_FALSE(b.v.verifying());
    b.v.start(r, reply(currentOutput()), 1.0);
    ASSERT_EQ(r.inputChecks.size(), 7);
    EXPECT_EQ(b.window.calls, (QStringList{QStringLiteral("keep"), QStringLiteral("range 0")}));
    EXPECT_EQ(b.v.row(), 0);
    EXPECT_EQ(b.rowsEntered, QList<int>{0});

    // What does not count as a reading of the row's range: another range, an uncalibrated input,
    // a value that is no number, the range no longer forced.
    struct NoReading {
        const char *name;
        vq::ReplyBlock reply;
        bool unforce = false;
    };
    for (const NoReading &c : {NoReading{"another range", reading(1, 0.2)},
                               NoReading{"uncalibrated", reading(0, 0.2, vq::status::InputNotCalibrated)},
                               NoReading{"not a number", reading(0, std::nan(""))},
                               NoReading{"range not forced", reading(0, 0.2), true}}) {
        SCOPED_TRACE(c.name);
        b.window.forcedRange = 0;
        b.v.replyTaken(r, reading(0, 0.2));
        ASSERT_TRUE(b.v.liveReading());
        if (c.unforce)
            b.window.forcedRange = -1;
        b.v.replyTaken(r, c.reply);
        EXPECT_FALSE(b.v.liveReading());
        EXPECT_FALSE(b.v.canTake(0.2));
    }
    b.window.forcedRange = 0;

    // Beyond the range: a reading, but none to take, however quiet.
    for (int i = 0; i < 20; ++i) {
        b.now += 100;
        b.v.replyTaken(r, reading(0, 0.2004, vq::status::InputRangeError));
    }
    EXPECT_TRUE(b.v.liveReading());
    EXPECT_EQ(b.v.readingState(), Advice::InputRangeError);
    EXPECT_FALSE(b.v.canTake(0.2));

    // Within it: moving by more than a quarter of the tolerance band (0.05 mV here) is not
    // settled; quiet for the settling time (1 s here) is.
    b.v.replyTaken(r, reading(0, 0.19995));
    EXPECT_EQ(b.v.readingState(), Advice::Unsettled);
    for (int i = 0; i < 10; ++i) {
        b.now += 100;
        b.v.replyTaken(r, reading(0, 0.19995 + (i % 2) * 0.00004));
    }
    EXPECT_EQ(b.v.readingState(), Advice::Unsettled) << "the readings beyond the range are still in the window";
    b.now += 100;
    b.v.replyTaken(r, reading(0, 0.19995));
    EXPECT_EQ(b.v.readingState(), Advice::Settled);
    // Taken with the reference typed, never with a reference of 0 or none; settled or not.
    EXPECT_FALSE(b.v.canTake(0.0));
    EXPECT_FALSE(b.v.canTake(std::nullopt));
    EXPECT_TRUE(b.v.canTake(0.2));
    b.v.take(r, 0.2, QStringLiteral("0,2000"));
    EXPECT_EQ(r.inputChecks[0].reading, 0.19995);
    EXPECT_EQ(r.inputChecks[0].reference, 0.2);
    EXPECT_EQ(r.inputChecks[0].referenceText, QStringLiteral("0.2000"));
    EXPECT_EQ(b.v.row(), 1);
    EXPECT_EQ(b.window.forcedRange, 1);
    EXPECT_FALSE(b.v.liveReading()) << "each row starts without a reading";

    // Back repeats the previous range; its reading stays until it is taken again.
    b.v.back(r);
    EXPECT_EQ(b.v.row(), 0);
    EXPECT_EQ(b.window.forcedRange, 0);
    EXPECT_EQ(r.inputChecks[0].reading, 0.19995);
    b.v.skip(r);
    EXPECT_FALSE(r.inputChecks[0].reading) << "skipped: not checked";
    for (int row = 1; row < 6; ++row)
        b.v.skip(r);
    EXPECT_EQ(b.v.row(), 6);
    b.v.skip(r);

    // Finished: the window put back once, as an input verification left it.
    EXPECT_FALSE(b.v.verifying());
    EXPECT_TRUE(b.v.finished());
    EXPECT_EQ(b.window.calls.filter(QStringLiteral("restore")), QStringList{QStringLiteral("restore input")});
    EXPECT_EQ(b.rowsEntered, (QList<int>{0, 1, 0, 1, 2, 3, 4, 5, 6}));
    b.v.stop();
    EXPECT_EQ(b.window.calls.filter(QStringLiteral("restore")).size(), 1);
}

TEST(GuidedVerification, AReadingNotRepeatedForASecondIsNoReading)
{
    Bench b(Kind::Input);
    Record r = inputRecord();
    b.v.start(r, reply(currentOutput()), 1.0);
    b.v.replyTaken(r, reading(0, 0.2));
    b.now += RecordVerification::kStaleReadingMs;
    b.v.checkStale();
    EXPECT_TRUE(b.v.liveReading()) << "not older than the limit yet";
    EXPECT_EQ(b.readingsChanged, 0);
    b.now += 1;
    b.v.checkStale();
    EXPECT_FALSE(b.v.liveReading());
    EXPECT_EQ(b.v.readingState(), Advice::Watching);
    EXPECT_EQ(b.readingsChanged, 1);
    EXPECT_FALSE(b.v.canTake(0.2));

    // The machine looks by itself, on its own timer.
    b.v.replyTaken(r, reading(0, 0.2));
    b.now += 5000;
    EXPECT_TRUE(waitUntil([&] { return !b.v.liveReading(); }, 2000));
    EXPECT_EQ(b.readingsChanged, 2);
}

TEST(GuidedVerification, OutputPointsOnBothOutputsWithTheInstrumentSwitchedOverAndBack)
{
    Bench b(Kind::Output);
    Record r = outputRecord();
    const StoredSettings original = currentOutput();
    const StoredSettings switched = withOutput(original, {true, 2.0, 10.0});
    b.window.editors = original;
    b.v.start(r, reply(original), 1.0);
    EXPECT_EQ(b.window.calls,
              (QStringList{QStringLiteral("keep"), QStringLiteral("keep editors"), QStringLiteral("output check"),
                           QStringLiteral("0 %")}));
    ASSERT_EQ(r.outputChecks.size(), 6);
    EXPECT_EQ(r.outputScale, (OutputScale{false, 0.0, 22.0}));
    EXPECT_TRUE(b.v.holdsOutputSettings());

    // The configured output: a meter reading, a point left blank, a meter reading.
    EXPECT_FALSE(b.v.canTake(std::nullopt));
    b.v.take(r, 0.0021, QStringLiteral("0,0021"));
    EXPECT_EQ(b.window.outputPoint, 50);
    b.v.skip(r);
    EXPECT_EQ(b.window.outputPoint, 100);
    b.v.take(r, 21.998, QStringLiteral("21.998"));
    EXPECT_EQ(r.outputChecks[0].meterText, QStringLiteral("0.0021"));
    EXPECT_FALSE(r.outputChecks[1].meter);
    EXPECT_EQ(r.outputChecks[2].meter, 21.998);

    // The prompt: the instrument is switched over by a write of the window's editors.
    ASSERT_TRUE(b.v.movingMeter());
    EXPECT_EQ(b.v.row(), 3);
    EXPECT_EQ(b.movesEntered, 1);
    EXPECT_EQ(b.window.editors, switched);
    EXPECT_TRUE(b.window.writePending);
    EXPECT_FALSE(b.v.canTake(1.0)) << "not before the instrument drives the other output";
    // A reply to a request sent before the write: nothing yet.
    b.instrumentHolds(r, original, false);
    // The acknowledge, with the settings written: told from the event loop.
    b.instrumentHolds(r, switched, true);
    EXPECT_FALSE(b.v.switched());
    ASSERT_TRUE(waitUntil([&] { return b.v.switched(); }, 1000));
    EXPECT_EQ(b.switchesChanged, 1);
    EXPECT_TRUE(b.v.canTake(std::nullopt)) << "Continue needs nothing typed";

    // The other output's points; Back from its first one returns to the prompt without a new write.
    b.v.take(r, std::nullopt, QString());
    EXPECT_FALSE(b.v.movingMeter());
    EXPECT_EQ(b.window.outputPoint, 0);
    b.v.back(r);
    EXPECT_TRUE(b.v.movingMeter());
    EXPECT_FALSE(b.window.writePending);
    b.v.take(r, std::nullopt, QString());
    for (double meter : {2.001, 6.0, 9.999})
        b.v.take(r, meter, QString::number(meter));
    EXPECT_EQ(r.outputChecks[5].meter, 9.999);

    // Finished: the instrument's settings are put back first, then the window.
    EXPECT_FALSE(b.v.verifying());
    ASSERT_TRUE(b.v.restoring());
    EXPECT_TRUE(b.v.holdsOutputSettings());
    EXPECT_EQ(b.window.editors, original);
    EXPECT_TRUE(b.window.writePending);
    EXPECT_TRUE(b.window.calls.filter(QStringLiteral("restore")).isEmpty()) << "the window waits for the instrument";
    b.instrumentHolds(r, original, true);
    ASSERT_TRUE(waitUntil([&] { return !b.restores.isEmpty(); }, 1000));
    EXPECT_EQ(b.restores, (QList<std::pair<bool, SwitchFailure>>{{true, SwitchFailure::None}}));
    EXPECT_FALSE(b.v.restoring());
    EXPECT_FALSE(b.v.holdsOutputSettings());
    EXPECT_EQ(b.window.userEditorsRestored, 1) << "the editors as the user left them";
    EXPECT_EQ(b.window.calls.mid(b.window.calls.size() - 2),
              (QStringList{QStringLiteral("user editors"), QStringLiteral("restore output")}));
    EXPECT_EQ(b.v.originalSettings(), original);
}

// Whatever keeps the instrument from being switched over is said at the prompt, nothing is
// written, and Skip ends the verification without the other output.
TEST(GuidedVerification, ASwitchThatCannotBeDoneIsToldAndNothingIsLeftPending)
{
    struct Case {
        const char *name;
        std::function<void(Bench &, Record &)> before; // before the prompt
        std::function<void(Bench &, Record &)> after;  // at the prompt
        SwitchFailure failure;
    };
    const StoredSettings original = currentOutput();
    const std::vector<Case> cases{
        {"a write of the user's own on its way", [](Bench &b, Record &) { b.window.writePending = true; }, nullptr,
         SwitchFailure::Pending},
        {"settings the editors cannot write back", [](Bench &b, Record &) { b.window.editorsRound = true; }, nullptr,
         SwitchFailure::Inexact},
        {"the port closed and opened", [](Bench &b, Record &) { b.v.portOpenedOrClosed(); }, nullptr,
         SwitchFailure::NoInstrument},
        {"no acknowledge in time", nullptr, nullptr, SwitchFailure::NoAnswer},
        {"acknowledged with other settings, three times",
         nullptr,
         [original](Bench &b, Record &r) {
             for (int i = 0; i < OutputSwitch::kMaxAttempts; ++i) {
                 ASSERT_TRUE(b.window.writePending) << "written again";
                 b.instrumentHolds(r, original, true);
             }
         },
         SwitchFailure::NoAnswer},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(Kind::Output);
        Record r = outputRecord();
        StoredSettings odd = original;
        odd.inputLow = 4.123456f; // what the rounding editors of one case cannot write
        b.window.editors = odd;
        const bool userWrite = std::string(c.name).find("user") != std::string::npos;
        b.v.start(r, reply(odd), 1.0);
        if (c.before)
            c.before(b, r);
        for (int i = 0; i < 3; ++i)
            b.v.skip(r);
        ASSERT_TRUE(b.v.movingMeter());
        if (c.after)
            c.after(b, r);
        ASSERT_TRUE(waitUntil([&] { return b.v.switchFailure() != SwitchFailure::None; }, 2000));
        EXPECT_EQ(b.v.switchFailure(), c.failure);
        EXPECT_FALSE(b.v.switched());
        EXPECT_FALSE(b.v.canTake(std::nullopt));
        EXPECT_EQ(b.window.writePending, userWrite) << "no write of the verification's left pending";
        if (userWrite) {
            EXPECT_EQ(b.window.editors, odd) << "the user's write is not replaced";
        }

        b.v.skip(r);
        EXPECT_FALSE(b.v.verifying());
        // Nothing went out that the instrument showed: no restoring, the editors as the user left them.
        if (c.failure == SwitchFailure::NoAnswer && c.after) {
            // The instrument reported other settings after the writes: they are put back.
            EXPECT_TRUE(b.v.restoring());
            continue;
        }
        EXPECT_FALSE(b.v.restoring());
        EXPECT_EQ(b.window.userEditorsRestored, 1);
        EXPECT_TRUE(b.window.calls.contains(QStringLiteral("restore output")));
        testutil::spin(50);
        EXPECT_TRUE(b.restores.isEmpty());
    }
}

// The instrument gone while switched over: the settings cannot be put back, which is told, and
// the editors keep the instrument's own settings for a write by hand, with no read-back to
// replace them.
TEST(GuidedVerification, SettingsThatCannotBePutBackStayInTheEditors)
{
    Bench b(Kind::Output);
    Record r = outputRecord();
    const StoredSettings original = currentOutput();
    const StoredSettings switched = withOutput(original, {true, 2.0, 10.0});
    b.window.editors = original;
    ASSERT_NO_FATAL_FAILURE(b.toTheMovePrompt(r));
    b.instrumentHolds(r, switched, true);
    ASSERT_TRUE(waitUntil([&] { return b.v.switched(); }, 1000));

    b.v.portOpenedOrClosed();
    b.window.editors = switched; // the read-back of the switch
    b.v.stop();
    ASSERT_TRUE(b.v.restoring());
    ASSERT_TRUE(waitUntil([&] { return !b.restores.isEmpty(); }, 1000));
    EXPECT_EQ(b.restores, (QList<std::pair<bool, SwitchFailure>>{{false, SwitchFailure::NoInstrument}}));
    EXPECT_EQ(b.window.editors, original);
    EXPECT_FALSE(b.window.writePending);
    EXPECT_FALSE(b.window.readPending);
    EXPECT_EQ(b.window.userEditorsRestored, 0);
    EXPECT_TRUE(b.window.calls.contains(QStringLiteral("restore output")));
    EXPECT_FALSE(b.v.restoring());
}

// A switch still on its way when the technician skips the other output: its outcome is not told,
// the settings are put back, and only that outcome ends the restoring.
TEST(GuidedVerification, AnOutcomeOverTakenByTheTechnicianChangesNothing)
{
    Bench b(Kind::Output);
    Record r = outputRecord();
    const StoredSettings original = currentOutput();
    const StoredSettings switched = withOutput(original, {true, 2.0, 10.0});
    b.window.editors = original;
    ASSERT_NO_FATAL_FAILURE(b.toTheMovePrompt(r));
    ASSERT_TRUE(b.window.writePending);
    b.v.skip(r); // finished without the other output, the switch not acknowledged yet
    ASSERT_TRUE(b.v.restoring());
    EXPECT_EQ(b.window.editors, original) << "the restore replaces the switch in the editors";
    // The instrument took the switch meanwhile; the restore goes out again until it shows.
    b.instrumentHolds(r, switched, true);
    ASSERT_TRUE(b.window.writePending);
    testutil::spin(50);
    EXPECT_EQ(b.switchesChanged, 0);
    EXPECT_TRUE(b.restores.isEmpty());
    b.instrumentHolds(r, original, true);
    ASSERT_TRUE(waitUntil([&] { return !b.restores.isEmpty(); }, 1000));
    EXPECT_EQ(b.restores.front(), (std::pair<bool, SwitchFailure>{true, SwitchFailure::None}));
    EXPECT_EQ(b.window.userEditorsRestored, 1);
}
