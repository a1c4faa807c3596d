// How long the component waits: the master's answer timer (the request's time on the line plus
// MBMasterTimeOut), the spacing of its retries, a delayed start, and the slave's answer delay.
// Timers never fire early, so the lower bounds are exact; the upper bounds leave room for a
// loaded machine, and the waits are long enough that a wrong length falls outside them.

#include "MBTestUtil.h"

#include <QSignalSpy>

using namespace mbtest;

namespace {

constexpr qint64 kLateMs = 300; // how late a timer event may come on a loaded machine

// Moments (ms since the start of the test) at which the master starts sending a request, first
// send and retries alike, and at which its transactions end.
struct SendClock {
    QElapsedTimer clock;
    std::vector<qint64> sends;
    std::vector<qint64> ends;
    std::vector<qint64> readies; // answers taken
    QObject context;

    explicit SendClock(TMB &mb)
    {
        clock.start();
        QObject::connect(&mb, &TMB::OnMBStatusNowChanged, &context, [this](TMBStatusNow now, const QString &) {
            if (now == stnSending)
                sends.push_back(clock.elapsed());
            else if (now == stnReady)
                readies.push_back(clock.elapsed());
        });
        QObject::connect(&mb, &TMB::OnMBMasterEndOfEvent, &context,
                         [this](TMBStatus, const QString &) { ends.push_back(clock.elapsed()); });
    }
};

} // namespace

TEST_F(CableTest, AnswerTimerIsTheSendingTimePlusTheTimeOutForEveryTry)
{
    RawEnd far; // takes the requests and never answers
    ASSERT_TRUE(far.open(b));
    auto master = makeTmb(modeMaster);
    ASSERT_TRUE(openAsUser(*master, a));
    struct Case {
        TMBBaud baud;
        quint16 dataBytes, timeOut;
        quint8 tries;
        quint16 sendingTime; // (N + 5) x 2 x 10 bits at the rate, in ms, rounded, plus 1
    };
    const Case cases[] = {
        {baud115200, 102, 1000, 1, 20}, // the instrument's request: 1020 ms, not 1000
        {baud001200, 100, 100, 2, 1751}, // a slow line: the sending time dominates
        {baud009600, 0, 300, 3, 11},
    };
    for (const Case &c : cases) {
        const std::string what = "row " + std::to_string(&c - cases);
        master->setMBBaud(c.baud);
        master->setMBMasterTimeOut(c.timeOut);
        master->setMBMasterMaxTryNumber(c.tries);
        master->MBClearTXBuffer();
        master->setMBDataNumberToSend(c.dataBytes);
        SendClock times(*master);
        master->MBSendAfterDelay(0);
        EXPECT_EQ(master->MBCalculatedTimeOfSending(), c.sendingTime) << what;
        const qint64 perTry = qint64(c.sendingTime) + c.timeOut;
        ASSERT_TRUE(testutil::waitUntil([&] { return !times.ends.empty(); }, int(c.tries * (perTry + kLateMs)) + 5000))
            << what;
        ASSERT_EQ(times.sends.size(), std::size_t(c.tries)) << what;
        // From each send to the next retry, and from the last one to the time-out.
        std::vector<qint64> moments = times.sends;
        moments.push_back(times.ends.front());
        for (std::size_t i = 1; i < moments.size(); ++i) {
            const qint64 waited = moments[i] - moments[i - 1];
            EXPECT_GE(waited, perTry) << what << ", try " << i;
            EXPECT_LE(waited, perTry + kLateMs) << what << ", try " << i;
        }
        EXPECT_EQ(master->MBStatus(), stTimeOut) << what;
        EXPECT_TRUE(testutil::waitUntil([&] { return decodeAll(far.received).size() == c.tries; })) << what;
        far.received.clear();
    }
}

// The exchange cycle of a host: the next request MBSendAfterDelay(50) from the end event goes
// out 50 ms after the answer was taken, when the RX lamp's 50 ms are over: it is dark again.
TEST_F(CableTest, DelayedStartFromTheEndEvent)
{
    auto master = makeTmb(modeMaster);
    auto slave = makeTmb(modeSlave);
    ASSERT_TRUE(openAsUser(*master, a));
    ASSERT_TRUE(openAsUser(*slave, b));
    SendClock times(*master);
    std::vector<QColor> rxLampAtSend;
    QObject::connect(master.get(), &TMB::OnMBStatusNowChanged, [&](TMBStatusNow now, const QString &) {
        if (now == stnSending)
            rxLampAtSend.push_back(background(*master, "RxLamp"));
    });
    QObject::connect(master.get(), &TMB::OnMBMasterEndOfEvent, [&](TMBStatus, const QString &) {
        if (times.ends.size() < 6)
            master->MBSendAfterDelay(50);
    });
    master->MBSendAfterDelay(0);
    ASSERT_TRUE(testutil::waitUntil([&] { return times.ends.size() == 6; }, 20000));
    ASSERT_GE(times.sends.size(), 6u);
    ASSERT_EQ(times.readies.size(), 6u);
    for (std::size_t i = 1; i < 6; ++i) {
        const qint64 gap = times.sends[i] - times.readies[i - 1];
        EXPECT_GE(gap, 50) << i;
        EXPECT_LE(gap, 50 + kLateMs) << i;
        EXPECT_EQ(rxLampAtSend.at(i), MBSpeedGraph::faceColor()) << i;
    }
}
