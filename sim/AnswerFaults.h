#pragma once

// Deterministic faults in a simulated instrument's answers, chosen request by request: the
// answer to a given request comes late, short, from another address, character by character,
// or not at all. Nothing is random: the same plan and the same requests give the same faults,
// so a test can aim at one path of the tool's exchange (its time-out and retry, its address
// check, its length check, a reply that trickles in) instead of waiting for line noise to find
// it.
//
// The plan says which requests a fault hits: the N-th request the instrument hears, a run of
// them, every one from N on, or every request whose command bits match; a test can also aim at
// whatever request comes next. The shaper applies the plan on the wire, between the instrument
// and the line: it watches the requests on their way in, counts them, and holds, rewrites or
// trickles the instrument's next answer. Requests are nibble-pair frames with a valid CRC.

#include "NibbleFrame.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class QTimer;

namespace sim {

struct AnswerFault {
    enum class Kind : uint8_t {
        None,
        Late,     // the answer leaves value ms late; the instrument is busy and hears nothing meanwhile
        Short,    // the answer keeps value payload bytes (-1: all but the last), with a valid CRC
        Address,  // the answer comes from address value (0..15), with a valid CRC
        Bytewise, // the answer's characters go one by one, value ms apart
        Silent,   // no answer at all
    };
    Kind kind = Kind::None;
    int value = 0;

    bool operator==(const AnswerFault &) const = default;
    // "late 1500 ms", "short (40 bytes)", ...: for a log.
    QString describe() const;
};

// Which requests a fault hits. Request numbers count from 1, in the order the instrument hears
// them.
struct AnswerFaultRule {
    uint64_t first = 1;
    uint64_t last = 1; // kEveryLater: every request from first on
    // Instead of numbers: every request whose command bits (payload byte 2) share a bit with this.
    std::optional<uint8_t> commandBits;
    AnswerFault fault;

    static constexpr uint64_t kEveryLater = std::numeric_limits<uint64_t>::max();
    bool operator==(const AnswerFaultRule &) const = default;
};

class AnswerFaultPlan
{
public:
    // One rule as the simulator's --fault option takes it, WHEN:WHAT, where WHEN is N, N-M, N-
    // (from N on) or commands=MASK (decimal or 0x hex), and WHAT is late=MS, short[=BYTES],
    // address=A, bytewise[=MS] (2 ms by default) or silent. False with *error filled when the
    // text is none of these.
    static bool parseRule(const QString &text, AnswerFaultRule *rule, QString *error = nullptr);

    void add(const AnswerFaultRule &rule) { rules_.push_back(rule); }
    // The next count requests heard get this fault, whatever their number; before any rule.
    void injectNext(const AnswerFault &fault, int count = 1);
    bool isEmpty() const { return rules_.empty() && injected_.empty(); }
    const std::vector<AnswerFaultRule> &rules() const { return rules_; }

    // The fault for the answer to the request numbered number with this payload: an injected
    // one first (used up), else the first rule that matches, else none.
    AnswerFault faultFor(uint64_t number, std::span<const uint8_t> payload);

private:
    std::vector<AnswerFaultRule> rules_;
    std::deque<AnswerFault> injected_;
};

// Applies a plan to the bytes between an instrument and its line. Runs on the event loop (its
// delays are single-shot timers), never blocks.
class AnswerShaper
{
public:
    // What reaches the line from the instrument's side: now, later, rewritten or never.
    using Deliver = std::function<void(const char *data, qsizetype n)>;
    // Told of every fault as its request is heard.
    using Report = std::function<void(uint64_t request, const AnswerFault &fault)>;

    AnswerShaper(AnswerFaultPlan plan, Deliver deliver);
    ~AnswerShaper();
    AnswerShaper(const AnswerShaper &) = delete;
    AnswerShaper &operator=(const AnswerShaper &) = delete;

    AnswerFaultPlan &plan() { return plan_; }
    void setReport(Report report) { report_ = std::move(report); }

    // Characters from the tool on their way to the instrument; returns those it hears (none
    // while it is busy with a late answer).
    QByteArray hear(const char *data, qsizetype n);
    // Characters the instrument sends.
    void answer(const char *data, qsizetype n);
    // Drops whatever is held or still trickling, as a line that was cut (the count stays).
    void reset();

    uint64_t requestsHeard() const { return heard_; }
    // An answer is held back or still trickling out.
    bool busy() const;

private:
    void apply(const uint8_t *frame, std::size_t len);
    void trickle();
    void release(const QByteArray &bytes);

    AnswerFaultPlan plan_;
    Deliver deliver_;
    Report report_;
    mbcore::NibbleDecoder requests_;
    mbcore::NibbleDecoder answers_;
    uint64_t heard_ = 0;
    AnswerFault pending_;   // for the next answer
    QByteArray collecting_; // characters of the answer the pending fault waits for
    QByteArray late_;       // an answer held back
    QByteArray trickling_;  // characters still to go one by one
    int trickleGapMs_ = 0;
    QByteArray behind_;     // what the instrument sent meanwhile, after the one held or trickling
    bool deaf_ = false;
    std::unique_ptr<QTimer> lateTimer_;
    std::unique_ptr<QTimer> trickleTimer_;
};

} // namespace sim
