// The advice beside Next: a quiet reading is not always one to capture. A saturated converter
// and a full-scale step without its reference are as quiet as a settled reading.

#include "OutputSettings.h"
#include "SettlingAdvice.h"

#include "ExchangeBlock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace calrecord;

namespace {

constexpr qint32 kLimit = vq::kAdcFullScale;
constexpr quint8 kRangeError = vq::status::InputRangeError;

// Replies every 90 ms from t0 to t1, the same reading each time (a saturated converter, an
// input without its reference) with a little noise on the average unless quiet.
void feed(SettlingAdvice &a, qint64 t0, qint64 t1, qint32 average, qint32 raw, quint8 status = 0)
{
    for (qint64 t = t0; t <= t1; t += 90)
        a.add(t, average, raw, status);
}

} // namespace

TEST(SettlingAdvice, AQuietReadingIsNotSettledWhenItCannotBeTaken)
{
    struct Case {
        const char *what;
        bool fullScale;
        qint32 offset;     // the range's offset capture
        qint32 average, raw;
        quint8 status;
        Advice advice;     // after more than a window of these replies
    };
    const Case cases[] = {
        {"settled offset", false, 0, 1200, 1900, 0, Advice::Settled},
        {"settled full scale", true, 1200, 5593605, 5594100, 0, Advice::Settled},
        {"averaged reading at the limit", false, 0, kLimit, kLimit, 0, Advice::InputRangeError},
        {"at the negative limit", true, 0, -kLimit, -kLimit, 0, Advice::InputRangeError},
        {"raw reading clipped, average just below", true, 0, kLimit - 300, kLimit, 0, Advice::InputRangeError},
        {"the instrument says input range error", true, 0, 5000000, 5000400, kRangeError, Advice::InputRangeError},
        {"range error on an offset step", false, 0, 300, 500, kRangeError, Advice::InputRangeError},
        {"a broken reply's most negative value", false, 0, std::numeric_limits<qint32>::min(), 0, 0,
         Advice::InputRangeError},
        {"reference not connected: the offset again", true, 1200, 1350, 2100, 0, Advice::NotYet},
        {"reference not connected, offset far from zero", true, -450000, -449000, -447000, 0, Advice::NotYet},
        {"just short of the minimum movement", true, 1000, 1000 + kReferenceMinimumCounts - 1, 1000000, 0,
         Advice::NotYet},
        {"the minimum movement", true, 1000, 1000 + kReferenceMinimumCounts, 1000000, 0, Advice::Settled},
        {"a reference of the wrong sign has moved the reading", true, 0, -5590000, -5590400, 0, Advice::Settled},
        {"an offset step never says not yet", false, 1200, 1300, 1500, 0, Advice::Settled},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SettlingAdvice a(2000, 500);
        a.startStep(c.fullScale, c.offset);
        feed(a, 0, 2500, c.average, c.raw, c.status);
        EXPECT_EQ(a.advice(2500), c.advice);
        EXPECT_EQ(a.spread(2500), 0.0) << "quiet in every case";
    }
}

TEST(SettlingAdvice, FollowsTheLatestReadingAndForgetsAStaleOne)
{
    SettlingAdvice a(2000, 500);
    a.startStep(true, 1000);
    EXPECT_EQ(a.advice(0), Advice::Watching) << "nothing seen yet";
    // The reference is not connected yet: not yet, before a whole window and after it.
    feed(a, 0, 500, 1100, 1500);
    EXPECT_EQ(a.advice(500), Advice::NotYet);
    feed(a, 590, 2600, 1100, 1500);
    EXPECT_EQ(a.advice(2600), Advice::NotYet);
    // Connected: the reading jumps, which is no settled reading until the old level has left.
    feed(a, 2690, 3000, 5590000, 5590500);
    EXPECT_EQ(a.advice(3000), Advice::Unsettled);
    feed(a, 3090, 5200, 5590000, 5590500);
    EXPECT_EQ(a.advice(5200), Advice::Settled);
    // Overdriven (a wrong range on the calibrator): range error at once, settled again after.
    a.add(5290, 5590000, 5590500, kRangeError);
    EXPECT_EQ(a.advice(5290), Advice::InputRangeError);
    feed(a, 5380, 5380, 5590000, 5590500);
    EXPECT_EQ(a.advice(5380), Advice::Settled) << "the range error is gone with the next reply";
    // No replies for longer than the window: no advice on what was seen.
    EXPECT_EQ(a.advice(7500), Advice::Watching);
    // A new step forgets the readings, also a saturated one.
    a.add(7600, kLimit, kLimit, 0);
    ASSERT_EQ(a.advice(7600), Advice::InputRangeError);
    a.startStep(false, 0);
    EXPECT_EQ(a.advice(7600), Advice::Watching);
}

TEST(OutputSettings, OnlyTheOutputChangesAndNothingUnexactIsEverEqual)
{
    vq::ReplyBlock reply;
    reply.InputType = vq::kSignalVoltage;
    reply.OutputType = vq::kSignalCurrent;
    reply.InputLow = double(-0.1f);
    reply.InputHigh = 10.0;
    reply.OutputLow = 0.0;
    reply.OutputHigh = 22.0;
    reply.ModbusProtocol = 1;
    reply.ModbusParity = 2;
    reply.ModbusBaudIndex = 5;
    reply.ModbusAddress = 247;
    const StoredSettings held = storedSettings(reply);
    EXPECT_EQ(outputScaleOf(held), (OutputScale{false, 0.0, 22.0}));
    EXPECT_EQ(outputScaleOf(reply), (OutputScale{false, 0.0, 22.0}));

    // The request that writes the voltage output's calibration points: everything else as held.
    const StoredSettings target = withOutput(held, {true, 2.0, 10.0});
    vq::RequestBlock q;
    q.InputType = reply.InputType;
    q.OutputType = vq::kSignalVoltage;
    q.InputLow = -0.1; // what the editor's text gives, not the single the instrument holds
    q.InputHigh = 10.0;
    q.OutputLow = 2.0;
    q.OutputHigh = 10.0;
    q.ModbusProtocol = 1;
    q.ModbusParity = 2;
    q.ModbusBaudIndex = 5;
    q.ModbusAddress = 247;
    EXPECT_EQ(writtenSettings(q), target) << "equal in the precision the instrument keeps";
    EXPECT_EQ(outputScaleOf(target), (OutputScale{true, 2.0, 10.0}));
    EXPECT_EQ(withOutput(target, outputScaleOf(held)), held) << "and back";

    // Anything else that would change makes the write another one.
    vq::RequestBlock rounded = q;
    rounded.InputLow = -0.10001; // an editor's format rounding a finer scale end
    EXPECT_FALSE(writtenSettings(rounded) == target);
    vq::RequestBlock address = q;
    address.ModbusAddress = 0;
    EXPECT_FALSE(writtenSettings(address) == target);
    // A setting that is no number equals nothing, not even itself.
    reply.OutputHigh = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(storedSettings(reply) == storedSettings(reply));
}
