// Deterministic answer faults: the rules as the simulator's option takes them, which request
// each one hits, and what the shaper puts on the wire for each fault.

#include "AnswerFaults.h"
#include "ExchangeBlock.h"
#include "NibbleFrame.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <vector>

using sim::AnswerFault;
using sim::AnswerFaultPlan;
using sim::AnswerFaultRule;
using Kind = sim::AnswerFault::Kind;

namespace {

// A frame's line characters: header, payload and CRC.
QByteArray line(uint8_t address, uint8_t command, const std::vector<uint8_t> &payload)
{
    // The buffer is sized for the payload plus the framing bytes, and the payload goes in at
    // offset 3, behind the header. It has to be there before finishFrame runs, because the CRC is
    // taken over the finished content.
    std::vector<uint8_t> frame(payload.size() + mbcore::kMinFrameLength);
    std::copy(payload.begin(), payload.end(), frame.begin() + 3);
    const std::size_t n = mbcore::finishFrame(frame.data(), address, 0, command, payload.size());
    std::vector<uint8_t> out;
    mbcore::encodeFrame(frame.data(), n, out);
    return QByteArray(reinterpret_cast<const char *>(out.data()), qsizetype(out.size()));
}

// An exchange request carrying these command bits, and an answer of the block's size.
QByteArray request(uint8_t commands = 0)
{
    // All fields stay zero except byte 2, the byte that command patterns are matched against, so a
    // request differs from a plain one just in its command bits.
    std::vector<uint8_t> payload(vq::kRequestSize, 0);
    payload[2] = commands;
    return line(0x01, vq::kExchangeCommand, payload);
}

std::vector<uint8_t> answerPayload()
{
    std::vector<uint8_t> payload(vq::kReplySize);
    // The step of 7 gives different values throughout the block (3, 10, 17, ...), so a payload
    // that was shifted, cut or reordered can't compare equal by accident.
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = uint8_t(i * 7 + 3);
    return payload;
}

// An answer carries the sender's address with the top bit set: 0x81 is address 1, and after an
// address fault of 2 the same frame reads 0x82.
QByteArray answer() { return line(0x81, 0, answerPayload()); }

struct Frame {
    uint8_t address = 0;
    std::vector<uint8_t> payload;
};

// The frames in line characters that pass the CRC check, and whether anything else was there.
std::vector<Frame> frames(const QByteArray &chars, bool *clean = nullptr)
{
    // The decoder is fed one character at a time and keeps its state between them, so several
    // frames run together in one array come out as separate entries.
    mbcore::NibbleDecoder d;
    d.check = mbcore::StartCheck::Diagnostic;
    std::vector<Frame> out;
    bool ok = true;
    for (const char c : chars) {
        const auto r = d.feed(uint8_t(c));
        // A Reset result marks the input as not clean but doesn't end the loop; frames accepted
        // after it are still collected.
        if (r == mbcore::NibbleDecoder::Result::Reset)
            ok = false;
        if (r == mbcore::NibbleDecoder::Result::Accepted) {
            Frame f;
            f.address = d.buffer()[0];
            // Three header bytes are skipped and the two CRC bytes dropped, so a 98-byte frame
            // yields 93 payload bytes. The copy must come before the reset below, which readies
            // the decoder for the next frame.
            f.payload.assign(d.buffer() + 3, d.buffer() + d.count() - 2);
            out.push_back(f);
            d.reset();
        }
    }
    if (clean)
        *clean = ok;
    return out;
}

// A shaper whose deliveries are recorded with the time each came.
struct Wire {
    // Started in the constructor, so recorded times count from the creation of the Wire and not
    // from the request; a lower bound on a delay still holds, since the request comes later.
    QElapsedTimer clock;
    QByteArray delivered;
    std::vector<qint64> times; // one per delivery
    std::vector<std::pair<uint64_t, AnswerFault>> reported;
    // Declared last, so that it is built after the members its callbacks write to and destroyed
    // before them. The callbacks hold this, so a Wire must stay where it was created.
    sim::AnswerShaper shaper;

    explicit Wire(AnswerFaultPlan plan = {})
        : shaper(std::move(plan), [this](const char *data, qsizetype n) {
            delivered.append(data, n);
            times.push_back(clock.elapsed());
        })
    {
        clock.start();
        shaper.setReport([this](uint64_t request, const AnswerFault &f) { reported.emplace_back(request, f); });
    }

    // A request heard in full, then the instrument's answer to it.
    void exchange(uint8_t commands = 0)
    {
        const QByteArray r = request(commands);
        // What hear returns is what gets through to the instrument. It must be the whole request
        // here, so this helper can't be used while a late answer is still being held.
        EXPECT_EQ(shaper.hear(r.constData(), r.size()), r);
        const QByteArray a = answer();
        // Without a fault the delivery happens inside this call. Late and bytewise answers are
        // delivered after it returns, so those tests have to wait before they look at the result.
        shaper.answer(a.constData(), a.size());
    }
};

} // namespace

TEST(AnswerFaultPlan, RulesAsTheOptionTakesThem)
{
    constexpr uint64_t every = AnswerFaultRule::kEveryLater;
    // The rule's fields are first request, last request, command pattern and fault. A pattern rule
    // keeps 1 and 1 as its range. A missing value becomes -1 for short and 2 for bytewise, while
    // late has no default and is rejected without one.
    const struct {
        const char *text;
        AnswerFaultRule rule;
    } good[] = {
        {"5:late=1500", {5, 5, std::nullopt, {Kind::Late, 1500}}},
        {"2-4:short=40", {2, 4, std::nullopt, {Kind::Short, 40}}},
        {"7-:short", {7, every, std::nullopt, {Kind::Short, -1}}},
        {" 1 : address=2 ", {1, 1, std::nullopt, {Kind::Address, 2}}},
        {"3:bytewise", {3, 3, std::nullopt, {Kind::Bytewise, 2}}},
        {"3:bytewise=0", {3, 3, std::nullopt, {Kind::Bytewise, 0}}},
        {"1:silent", {1, 1, std::nullopt, {Kind::Silent, 0}}},
        {"commands=0x10:late=50", {1, 1, uint8_t(0x10), {Kind::Late, 50}}},
        {"COMMANDS=160:Silent", {1, 1, uint8_t(0xA0), {Kind::Silent, 0}}},
    };
    for (const auto &g : good) {
        AnswerFaultRule r;
        QString error;
        EXPECT_TRUE(AnswerFaultPlan::parseRule(QString::fromLatin1(g.text), &r, &error)) << g.text << ": " << error.toStdString();
        EXPECT_EQ(r, g.rule) << g.text;
    }
    // Among these are request numbers below 1, reversed ranges, values out of range, a value given
    // to a fault that takes none, and command patterns that are zero or don't fit in a byte.
    const char *const bad[] = {"5",           "late=10",      "0:silent",   "4-2:silent", "x:silent",   "5:late",
                               "5:late=-1",   "5:late=abc",   "5:address=16", "5:silent=3", "5:slow",    "commands=0:silent",
                               "commands=0x100:silent", "5:short=9000", "5-x:silent", ":silent"};
    for (const char *text : bad) {
        AnswerFaultRule r;
        QString error;
        EXPECT_FALSE(AnswerFaultPlan::parseRule(QString::fromLatin1(text), &r, &error)) << text;
        // A refusal must come with a message, so that the user of the option can be told what was
        // wrong.
        EXPECT_FALSE(error.isEmpty()) << text;
    }
}

TEST(AnswerFaultPlan, InjectedFaultsFirstThenTheFirstRuleThatMatches)
{
    AnswerFaultPlan plan;
    EXPECT_TRUE(plan.isEmpty());
    // The order of adding matters: requests 2 and 3 fall to this rule, although the next one also
    // covers 3 and everything after it.
    plan.add({2, 3, std::nullopt, {Kind::Silent, 0}});
    plan.add({3, AnswerFaultRule::kEveryLater, std::nullopt, {Kind::Late, 10}});
    plan.add({1, 1, uint8_t(vq::command::Restart), {Kind::Address, 4}});
    const std::vector<uint8_t> plain(vq::kRequestSize, 0);
    std::vector<uint8_t> restart = plain;
    // A second bit is set beside Restart to show that a pattern needn't equal the whole command
    // byte.
    restart[2] = vq::command::Restart | vq::command::WriteSettings;
    const std::vector<uint8_t> tooShort(2, 0xFF);

    EXPECT_EQ(plan.faultFor(1, plain), AnswerFault{});
    EXPECT_EQ(plan.faultFor(1, restart), (AnswerFault{Kind::Address, 4})) << "a pattern matches whatever the number";
    EXPECT_EQ(plan.faultFor(1, tooShort), AnswerFault{}) << "no command byte, no match";
    EXPECT_EQ(plan.faultFor(2, plain), (AnswerFault{Kind::Silent, 0}));
    EXPECT_EQ(plan.faultFor(3, restart), (AnswerFault{Kind::Silent, 0})) << "the first rule that matches";
    EXPECT_EQ(plan.faultFor(4, plain), (AnswerFault{Kind::Late, 10}));
    EXPECT_EQ(plan.faultFor(1000000, plain), (AnswerFault{Kind::Late, 10}));

    // Injected faults are consumed by the faultFor calls themselves, whatever request number is
    // passed. Two are queued, so the third call below falls back to the rules.
    plan.injectNext({Kind::Bytewise, 1}, 2);
    EXPECT_EQ(plan.faultFor(1, plain), (AnswerFault{Kind::Bytewise, 1}));
    EXPECT_EQ(plan.faultFor(2, plain), (AnswerFault{Kind::Bytewise, 1}));
    EXPECT_EQ(plan.faultFor(2, plain), (AnswerFault{Kind::Silent, 0})) << "an injected fault is used up";
}

// Each fault as it leaves the shaper: what is delivered, when, and whether it is still a frame.
TEST(AnswerShaper, EachFaultOnTheWire)
{
    const std::vector<uint8_t> payload = answerPayload();
    const QByteArray original = answer();

    {
        SCOPED_TRACE("no fault: as it came, at once");
        Wire wire;
        wire.exchange();
        EXPECT_EQ(wire.delivered, original);
        EXPECT_EQ(wire.times.size(), 1u);
        EXPECT_TRUE(wire.reported.empty());
    }
    {
        SCOPED_TRACE("short: fewer payload bytes, a valid frame");
        // Each pair is the fault's value and the payload bytes left of 93: -1 takes one off,
        // giving 92, 0 leaves an empty but valid frame, and 500 is capped at the full 93.
        for (const auto &[value, kept] : {std::pair{40, 40}, std::pair{-1, 92}, std::pair{0, 0}, std::pair{500, 93}}) {
            Wire wire;
            wire.shaper.plan().injectNext({Kind::Short, value});
            wire.exchange();
            bool clean = false;
            const std::vector<Frame> f = frames(wire.delivered, &clean);
            EXPECT_TRUE(clean);
            ASSERT_EQ(f.size(), 1u);
            EXPECT_EQ(f[0].address, 0x81);
            EXPECT_EQ(f[0].payload, std::vector<uint8_t>(payload.begin(), payload.begin() + kept)) << value;
        }
    }
    {
        SCOPED_TRACE("address: another sender, a valid frame");
        Wire wire;
        wire.shaper.plan().injectNext({Kind::Address, 2});
        wire.exchange();
        bool clean = false;
        const std::vector<Frame> f = frames(wire.delivered, &clean);
        EXPECT_TRUE(clean);
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0].address, 0x82);
        EXPECT_EQ(f[0].payload, payload);
        ASSERT_EQ(wire.reported.size(), 1u);
        // Requests are numbered from 1, the same numbering the rules use.
        EXPECT_EQ(wire.reported[0].first, 1u);
        EXPECT_EQ(wire.reported[0].second.describe(), QStringLiteral("from address 2"));
    }
    {
        SCOPED_TRACE("silent: nothing, and the next answer as usual");
        Wire wire;
        wire.shaper.plan().injectNext({Kind::Silent, 0});
        wire.exchange();
        EXPECT_TRUE(wire.delivered.isEmpty());
        wire.exchange();
        EXPECT_EQ(wire.delivered, original);
        // The silenced request counts as heard too; the fault drops the answer, not the request.
        EXPECT_EQ(wire.shaper.requestsHeard(), 2u);
    }
    {
        SCOPED_TRACE("bytewise: one character at a time, the gap apart");
        Wire wire;
        wire.shaper.plan().injectNext({Kind::Bytewise, 3});
        wire.exchange();
        // The characters go out on timers, so the shaper is still busy when exchange returns.
        EXPECT_TRUE(wire.shaper.busy());
        ASSERT_TRUE(testutil::waitUntil([&] { return !wire.shaper.busy(); }, 10000));
        EXPECT_EQ(wire.delivered, original);
        ASSERT_EQ(wire.times.size(), std::size_t(original.size()));
        // Timers never fire early; a loaded machine makes them late, never a whole second late.
        EXPECT_GE(wire.times.back() - wire.times.front(), 3 * (original.size() - 1));
        // The 98 bytes make 196 characters and so 195 gaps: at 3 ms each, the span must be at
        // least 585 ms and below 3585 ms.
        EXPECT_LT(wire.times.back() - wire.times.front(), 3 * (original.size() - 1) + 3000);
    }
    {
        SCOPED_TRACE("late: held, deaf meanwhile, then whole");
        Wire wire;
        wire.shaper.plan().injectNext({Kind::Late, 150});
        wire.exchange();
        EXPECT_TRUE(wire.delivered.isEmpty());
        // The request's retry while the instrument is busy: not heard, not counted.
        const QByteArray retry = request();
        // An empty result means the retry never reaches the instrument, so no second answer can
        // follow the held one.
        EXPECT_TRUE(wire.shaper.hear(retry.constData(), retry.size()).isEmpty());
        EXPECT_EQ(wire.shaper.requestsHeard(), 1u);
        ASSERT_TRUE(testutil::waitUntil([&] { return !wire.delivered.isEmpty(); }, 10000));
        EXPECT_GE(wire.times.front(), 150);
        EXPECT_LT(wire.times.front(), 150 + 3000);
        EXPECT_EQ(wire.delivered, original);
        // Listening again.
        wire.delivered.clear();
        wire.exchange();
        EXPECT_EQ(wire.delivered, original);
        EXPECT_EQ(wire.shaper.requestsHeard(), 2u);
    }
}

// Which request a fault hits: counted as heard, by pattern, and only the answer to that request.
TEST(AnswerShaper, AFaultHitsTheAnswerToItsOwnRequestOnly)
{
    AnswerFaultPlan plan;
    plan.add({2, 2, std::nullopt, {Kind::Silent, 0}});
    plan.add({1, 1, uint8_t(vq::command::WriteSettings), {Kind::Address, 3}});
    Wire wire(plan);
    const QByteArray original = answer();

    // With the plan above, four requests leave three frames: number 2 is silenced, and number 3 is
    // picked by its command bits, since no numbered rule covers it.
    wire.exchange();                             // 1: as it came
    wire.exchange();                             // 2: silent
    wire.exchange(vq::command::WriteSettings);   // 3: from address 3
    wire.exchange(vq::command::Restart);         // 4: no match
    const std::vector<Frame> f = frames(wire.delivered);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].address, 0x81);
    EXPECT_EQ(f[1].address, 0x83);
    EXPECT_EQ(f[2].address, 0x81);
    ASSERT_EQ(wire.reported.size(), 2u);
    EXPECT_EQ(wire.reported[0].first, 2u);
    EXPECT_EQ(wire.reported[1].first, 3u);

    // A request that gets no answer at all (a broadcast, a restarting instrument): its fault is
    // not carried over to the next request's answer.
    wire.delivered.clear();
    // A fault is tied to its request when that request is heard, not when an answer arrives. The
    // unanswered request therefore uses up this one, and the next exchange gets its answer
    // unchanged.
    wire.shaper.plan().injectNext({Kind::Silent, 0});
    const QByteArray unanswered = request();
    wire.shaper.hear(unanswered.constData(), unanswered.size());
    wire.exchange();
    EXPECT_EQ(wire.delivered, original);

    // Garbage and a request cut short are no requests; a request in pieces is one.
    const QByteArray r = request();
    wire.shaper.hear("\x01\x41\x02", 3);
    wire.shaper.hear(r.constData(), r.size() / 2);
    // Read after the fragments, so that the check below measures just the request that follows.
    // That request must be recognised although half of another one came directly before it, and
    // its two pieces must add one to the count.
    const uint64_t heard = wire.shaper.requestsHeard();
    wire.shaper.hear(r.constData(), 7);
    wire.shaper.hear(r.constData() + 7, r.size() - 7);
    EXPECT_EQ(wire.shaper.requestsHeard(), heard + 1);
}
