// The window's exchange cycle against answers that go wrong in one exact way, aimed at one
// request each: late past the time-out, from another address, short, character by character,
// or not at all. Each takes one path of the cycle, every time.

#include "ExchangeBench.h"
#include "MainControls.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QTabWidget>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <vector>

using apptest::Bench;
using apptest::kWait;
using sim::AnswerFault;
using Kind = sim::AnswerFault::Kind;
using testutil::waitUntil;

namespace {

// How one transaction of the cycle ended, as the window and its MB1 panel saw it then.
struct Ending {
    TMBStatus status = stOK;
    int tryNumber = 0;
    QString tryDisplay;
    bool areasShown = false;
    qint64 atMs = 0; // since the window's bench started watching
    int length = 0;  // payload bytes of the frame taken last
    int decoded = 0; // replies decoded so far
    quint32 rxFrames = 0; // frames the component took so far
    uint64_t heard = 0;   // requests the instrument heard so far
    vq::ReplyBlock reply; // the window's last decoded values
};

// The window in normal mode on the simulated instrument, with the instrument's answers open to
// faults aimed at the next request it hears, and every transaction's end recorded.
struct FaultBench : Bench {
    TForm_Main *w = nullptr;
    std::vector<Ending> endings;
    // Each fault as its request was heard: when, and the index in endings its transaction's end
    // gets (the request belongs to the transaction under way).
    std::vector<std::pair<qint64, size_t>> faults;
    int decoded = 0;
    QElapsedTimer clock;

    bool start(int timeOutMs, int tries)
    {
        if (!startInstrument())
            return false;
        cable.setAnswerFaults(VirtualCable::B);
        w = &window();
        w->MB1->setMBMasterTimeOut(quint16(timeOutMs));
        w->MB1->setMBMasterMaxTryNumber(quint8(tries));
        clock.start();
        QObject::connect(w, &TForm_Main::ReplyDecoded, w, [this] { ++decoded; });
        auto *tryDisplay = w->MB1->findChild<QLabel *>(QStringLiteral("TryDisplay"));
        EXPECT_NE(tryDisplay, nullptr);
        // After the window's own handler, which has decoded the reply and shown or hidden the
        // instrument areas; the next request is 50 ms away, so the try number is still this one's.
        QObject::connect(w->MB1, &TMB::OnMBMasterEndOfEvent, w, [this, tryDisplay](TMBStatus status, const QString &) {
            endings.push_back({status, int(w->MB1->MBMasterTryNumber()), tryDisplay ? tryDisplay->text() : QString(),
                               w->PageControl1->isVisible(), clock.elapsed(), int(w->MB1->MBReceivedDataNumber()), decoded,
                               w->MB1->MBNumberOfRxFrames(), cable.requestsHeard(), w->Reply});
        });
        QObject::connect(&cable, &VirtualCable::answerFaulted, w,
                         [this] { faults.emplace_back(clock.elapsed(), endings.size()); });
        return openPort(*w) && waitUntil([&] { return decoded >= 2 && w->PageControl1->isVisible(); }, kWait);
    }

    // Aims the fault at the next count requests the instrument hears; returns the index in
    // endings of the first transaction they belong to, once that and the one after it have
    // ended (the cycle went on). A transaction may be under way when the fault is aimed, so
    // counts are compared between endings, never with what they were at the call; the index
    // is at least 1, so endings[i - 1] is the transaction before the fault's.
    size_t aim(const AnswerFault &fault, int count = 1)
    {
        const size_t faultsBefore = faults.size();
        cable.answerFaults()->injectNext(fault, count);
        EXPECT_TRUE(waitUntil([&] { return faults.size() >= faultsBefore + size_t(count); }, kWait));
        const size_t first = faults.size() > faultsBefore ? faults[faultsBefore].second : endings.size();
        EXPECT_TRUE(waitUntil([&] { return endings.size() >= first + 2; }, kWait));
        return first;
    }
    // When the request of the fault aimed last was heard.
    qint64 faultAtMs() const { return faults.empty() ? 0 : faults.back().first; }
};

} // namespace

// An answer that comes after the first try's time-out but inside the second's: the retry goes
// unheard (the instrument is busy), the late answer is the second try's, and the window never
// sees a failed transaction.
TEST(ExchangeFaults, ALateAnswerIsTakenAtTheRetry)
{
    FaultBench b;
    ASSERT_TRUE(b.start(600, 2));
    const size_t i = b.aim({Kind::Late, 900});
    ASSERT_GE(i, 1u);
    const Ending &before = b.endings[i - 1];
    const Ending &e = b.endings[i];
    EXPECT_EQ(e.status, stOK);
    EXPECT_EQ(e.tryNumber, 2);
    EXPECT_EQ(e.tryDisplay, QStringLiteral("2/2"));
    EXPECT_TRUE(e.areasShown);
    // 900 ms after its request, later than the first try's 620 ms, and taken as it came.
    EXPECT_GE(e.atMs - b.faultAtMs(), 900);
    EXPECT_LT(e.atMs - b.faultAtMs(), 900 + 500);
    EXPECT_EQ(b.endings[i + 1].heard, before.heard + 2) << "the faulted request and the next one; the retry unheard";
    EXPECT_EQ(b.endings[i + 1].decoded, before.decoded + 2);
    EXPECT_EQ(b.endings[i + 1].tryNumber, 1);
    for (const Ending &any : b.endings)
        EXPECT_EQ(any.status, stOK);
}

// An answer from another address and no answer at all look alike to the window: the try times
// out and the request goes again; only when every try goes unanswered does the transaction fail,
// the instrument areas go (outside the service mode) and come back with the next reply.
TEST(ExchangeFaults, AForeignAnswerOrNoneIsRetriedAndOnlyEveryTryLostFails)
{
    FaultBench b;
    ASSERT_TRUE(b.start(300, 2));
    for (const AnswerFault f : {AnswerFault{Kind::Address, 2}, AnswerFault{Kind::Silent, 0}}) {
        SCOPED_TRACE(f.describe().toStdString());
        const size_t i = b.aim(f);
        ASSERT_GE(i, 1u);
        const Ending &before = b.endings[i - 1];
        const Ending &e = b.endings[i];
        EXPECT_EQ(e.status, stOK);
        EXPECT_EQ(e.tryNumber, 2);
        EXPECT_EQ(e.tryDisplay, QStringLiteral("2/2"));
        EXPECT_TRUE(e.areasShown);
        EXPECT_GE(e.atMs - b.faultAtMs(), 300) << "the first try ran out";
        // Within the second try's time (2 x 319 ms), with room for a loaded machine.
        EXPECT_LT(e.atMs - b.faultAtMs(), 2 * 319 + 400) << "the retry's answer, taken as it came";
        // One frame taken and one reply decoded for each of the two transactions: the foreign
        // answer was never taken for the instrument's.
        EXPECT_EQ(b.endings[i + 1].rxFrames, before.rxFrames + 2);
        EXPECT_EQ(b.endings[i + 1].decoded, before.decoded + 2);
        EXPECT_EQ(b.endings[i + 1].heard, before.heard + 3) << "the request, its retry and the next one";
    }

    // Both tries unanswered: the transaction times out, the areas go, and the next reply shows
    // them again.
    for (const AnswerFault f : {AnswerFault{Kind::Address, 2}, AnswerFault{Kind::Silent, 0}}) {
        SCOPED_TRACE(f.describe().toStdString());
        const size_t i = b.aim(f, 2);
        ASSERT_GE(i, 1u);
        EXPECT_EQ(b.endings[i].status, stTimeOut);
        EXPECT_EQ(b.endings[i].tryNumber, 2);
        EXPECT_FALSE(b.endings[i].areasShown);
        EXPECT_EQ(b.endings[i + 1].status, stOK);
        EXPECT_TRUE(b.endings[i + 1].areasShown);
        EXPECT_EQ(b.endings[i + 1].decoded, b.endings[i - 1].decoded + 1);
    }
}

// A short reply is a good frame the component takes, but not a whole reply block: the window
// leaves its last values as they are, the pending commands stay pending, and the cycle goes on.
TEST(ExchangeFaults, AShortReplyIsNotDecodedAndTheCycleGoesOn)
{
    FaultBench b;
    ASSERT_TRUE(b.start(300, 2));
    TForm_Main &w = *b.w;
    for (const int kept : {-1, 4, 0}) {
        SCOPED_TRACE(kept);
        const int shortReplies = w.ShortReplies;
        const size_t i = b.aim({Kind::Short, kept});
        ASSERT_GE(i, 1u);
        const Ending &e = b.endings[i];
        // The short reply's transaction ends well; nothing of it is decoded.
        EXPECT_EQ(e.status, stOK);
        EXPECT_EQ(e.tryNumber, 1);
        EXPECT_EQ(e.length, kept < 0 ? int(vq::kReplySize) - 1 : kept);
        EXPECT_EQ(e.decoded, b.endings[i - 1].decoded);
        EXPECT_EQ(e.reply, b.endings[i - 1].reply) << "the last decoded values stay";
        EXPECT_EQ(w.ShortReplies, shortReplies + 1);
        // The next reply is whole and decoded.
        EXPECT_EQ(b.endings[i + 1].status, stOK);
        EXPECT_EQ(b.endings[i + 1].length, int(vq::kReplySize));
        EXPECT_EQ(b.endings[i + 1].decoded, e.decoded + 1);
    }

    // A write of the settings that the instrument carries out, but whose acknowledges come in
    // short replies: never seen, so the button stays down and the bit goes again until a whole
    // reply acknowledges it; the editors keep what was typed meanwhile.
    sim::AnswerFaultPlan shortAcknowledges;
    shortAcknowledges.add({1, 1, uint8_t(vq::command::WriteSettings), {Kind::Short, -1}});
    b.cable.setAnswerFaults(VirtualCable::B, shortAcknowledges);
    w.Edit_InputHigh->setText(QStringLiteral("18"));
    w.SpeedButton_WriteSettings->click();
    const int shortReplies = w.ShortReplies;
    ASSERT_TRUE(waitUntil([&] { return w.ShortReplies >= shortReplies + 2; }, kWait));
    EXPECT_EQ(b.settings().InputHigh, 18.0) << "carried out all the same";
    EXPECT_TRUE(w.SpeedButton_WriteSettings->Down());
    EXPECT_EQ(w.Edit_InputHigh->text(), QStringLiteral("18"));
    b.cable.setAnswerFaults(VirtualCable::B);
    ASSERT_TRUE(waitUntil([&] { return !w.SpeedButton_WriteSettings->Down(); }, kWait));
    EXPECT_EQ(w.Reply.InputHigh, 18.0);
}

// A reply that arrives one character at a time, the gaps far below the time-out, is taken on
// the first try like any other.
TEST(ExchangeFaults, AReplyThatTricklesInIsTaken)
{
    FaultBench b;
    ASSERT_TRUE(b.start(1000, 2));
    const size_t i = b.aim({Kind::Bytewise, 2});
    ASSERT_GE(i, 1u);
    const Ending &e = b.endings[i];
    EXPECT_EQ(e.status, stOK);
    EXPECT_EQ(e.tryNumber, 1);
    EXPECT_TRUE(e.areasShown);
    // 196 characters 2 ms apart: it did trickle.
    EXPECT_GE(e.atMs - b.faultAtMs(), 2 * 195);
    EXPECT_LT(e.atMs - b.faultAtMs(), 1019 + 400) << "inside the first try's time";
    EXPECT_EQ(e.decoded, b.endings[i - 1].decoded + 1);
    EXPECT_EQ(e.length, int(vq::kReplySize));
    EXPECT_EQ(e.reply.firmwareVersion(), 20161111u);
}
