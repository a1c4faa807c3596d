/*
 * Distorts chosen answers of an instrument on their way to the requester: they go out late,
 * shortened, under another address, character by character or not at all. Rule texts become a plan
 * of faults; hear() counts the requests passing through, asks the plan about each and leaves the
 * result in pending_, and answer() collects the next whole answer frame for apply() to carry that
 * fault out. A request must pass hear() before its answer reaches answer(), otherwise no fault is
 * pending and the bytes go straight through. Bytes that come while an answer is delayed or
 * trickling wait in behind_ until release() sends them on. Both timers need a running event loop.
 */
#include "AnswerFaults.h"

#include <QRegularExpression>
#include <QTimer>

#include <algorithm>

namespace sim {

namespace {

constexpr int kLongestDelayMs = 600000;
constexpr int kDefaultTrickleGapMs = 2;

// Returns false in every case, so a parser can store its message and give up in one return
// statement; error may be null.
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// A whole number from 0 to max, decimal or with a 0x prefix.
std::optional<qint64> number(const QString &text, qint64 max)
{
    bool ok = false;
    const qint64 v = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toLongLong(&ok, 16)
                                                                                : text.toLongLong(&ok, 10);
    // Empty text, stray characters and values too large for 64 bits all leave ok false, so they
    // are refused like an out-of-range number.
    if (!ok || v < 0 || v > max)
        return std::nullopt;
    return v;
}

} // namespace

QString AnswerFault::describe() const
{
    switch (kind) {
    case Kind::None:
        return QStringLiteral("none");
    case Kind::Late:
        return QStringLiteral("late by %1 ms").arg(value);
    case Kind::Short:
        return value < 0 ? QStringLiteral("short: the last payload byte missing")
                         : QStringLiteral("short: %1 payload bytes").arg(value);
    case Kind::Address:
        return QStringLiteral("from address %1").arg(value);
    case Kind::Bytewise:
        return QStringLiteral("character by character, %1 ms apart").arg(value);
    case Kind::Silent:
        return QStringLiteral("silent");
    }
    return {};
}

// Builds the rule in a local copy and assigns it only at the end, so *rule is untouched when the
// text is refused. Both halves are trimmed and lowercased first: " 5 : LATE=1500" reads the same
// as "5:late=1500".
bool AnswerFaultPlan::parseRule(const QString &text, AnswerFaultRule *rule, QString *error)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return fail(error, QStringLiteral("'%1': a fault is WHEN:WHAT, e.g. 5:late=1500").arg(text));
    const QString when = text.left(colon).trimmed().toLower();
    const QString what = text.mid(colon + 1).trimmed().toLower();
    AnswerFaultRule r;

    // Group 2 is the dash with whatever follows, group 3 the digits after it: "5" has neither and
    // means request 5 alone, "5-" has an empty group 3 and runs on without end, "5-8" covers 5 to
    // 8 inclusive.
    static const QRegularExpression numbers(QStringLiteral("^(\\d+)(-(\\d*))?$"));
    const QRegularExpressionMatch m = numbers.match(when);
    if (when.startsWith(QLatin1String("commands="))) {
        const std::optional<qint64> bits = number(when.mid(9), 0xFF);
        // A mask of 0 would match no command, since faultFor() looks for at least one common bit.
        if (!bits || *bits == 0)
            return fail(error, QStringLiteral("'%1': commands= needs command bits from 1 to 0xFF").arg(when));
        r.commandBits = uint8_t(*bits);
    } else if (m.hasMatch()) {
        const std::optional<qint64> first = number(m.captured(1), std::numeric_limits<qint64>::max());
        if (!first || *first == 0)
            return fail(error, QStringLiteral("'%1': requests count from 1").arg(when));
        r.first = uint64_t(*first);
        r.last = r.first;
        if (m.hasCaptured(2)) {
            if (m.captured(3).isEmpty()) {
                r.last = AnswerFaultRule::kEveryLater;
            } else {
                const std::optional<qint64> last = number(m.captured(3), std::numeric_limits<qint64>::max());
                if (!last || uint64_t(*last) < r.first)
                    return fail(error, QStringLiteral("'%1': the run ends before it starts").arg(when));
                r.last = uint64_t(*last);
            }
        }
    } else {
        return fail(error, QStringLiteral("'%1': the requests are N, N-M, N- or commands=MASK").arg(when));
    }

    // eq tells a missing value from an empty one: "short" keeps its default, while "short=" goes
    // to needValue() and is refused.
    const qsizetype eq = what.indexOf(QLatin1Char('='));
    const QString name = eq < 0 ? what : what.left(eq);
    const QString value = eq < 0 ? QString() : what.mid(eq + 1);
    const auto needValue = [&](qint64 max, int *into) {
        const std::optional<qint64> v = number(value, max);
        if (!v)
            return fail(error, QStringLiteral("'%1': %2 needs a whole number from 0 to %3").arg(what, name).arg(max));
        *into = int(*v);
        return true;
    };
    using Kind = AnswerFault::Kind;
    if (name == QLatin1String("late")) {
        r.fault.kind = Kind::Late;
        if (!needValue(kLongestDelayMs, &r.fault.value))
            return false;
    } else if (name == QLatin1String("short")) {
        r.fault.kind = Kind::Short;
        // A negative value stands for "all but the last payload byte"; needValue() cannot produce
        // one, so it never collides with a typed count.
        r.fault.value = -1;
        if (eq >= 0 && !needValue(qint64(mbcore::kBufferSize), &r.fault.value))
            return false;
    } else if (name == QLatin1String("address")) {
        r.fault.kind = Kind::Address;
        if (!needValue(15, &r.fault.value))
            return false;
    } else if (name == QLatin1String("bytewise")) {
        r.fault.kind = Kind::Bytewise;
        r.fault.value = kDefaultTrickleGapMs;
        if (eq >= 0 && !needValue(10000, &r.fault.value))
            return false;
    } else if (name == QLatin1String("silent") && eq < 0) {
        r.fault.kind = Kind::Silent;
    } else {
        return fail(error,
                    QStringLiteral("'%1': the fault is late=MS, short[=BYTES], address=A, bytewise[=MS] or silent").arg(what));
    }
    *rule = r;
    return true;
}

// Queues one entry per request to be hit; a count of zero or less queues nothing.
void AnswerFaultPlan::injectNext(const AnswerFault &fault, int count)
{
    for (int i = 0; i < count; ++i)
        injected_.push_back(fault);
}

// Injected faults come first and are used up one per request; after them the first matching rule
// in list order wins. A command rule ignores the request number and tests the third payload byte:
// mask 0x10 hits 0x30, because they share bit 0x10, and a payload of two bytes or fewer never
// matches.
AnswerFault AnswerFaultPlan::faultFor(uint64_t number, std::span<const uint8_t> payload)
{
    if (!injected_.empty()) {
        const AnswerFault f = injected_.front();
        injected_.pop_front();
        return f;
    }
    for (const AnswerFaultRule &r : rules_) {
        const bool hit = r.commandBits ? payload.size() > 2 && (payload[2] & *r.commandBits) != 0
                                       : number >= r.first && number <= r.last;
        if (hit)
            return r.fault;
    }
    return {};
}

// ---------------------------------------------------------------------------------------------

AnswerShaper::AnswerShaper(AnswerFaultPlan plan, Deliver deliver)
    : plan_(std::move(plan))
    , deliver_(std::move(deliver))
    , lateTimer_(std::make_unique<QTimer>())
    , trickleTimer_(std::make_unique<QTimer>())
{
    requests_.check = mbcore::StartCheck::Diagnostic;
    answers_.check = mbcore::StartCheck::Diagnostic;
    for (QTimer *t : {lateTimer_.get(), trickleTimer_.get()}) {
        t->setSingleShot(true);
        t->setTimerType(Qt::PreciseTimer);
    }
    QObject::connect(lateTimer_.get(), &QTimer::timeout, lateTimer_.get(), [this] {
        // Done with the slow work: the answer goes, and the instrument listens again.
        deaf_ = false;
        // late_ is emptied and deaf_ cleared before release() runs; otherwise busy() would still
        // be true there and the bytes in behind_ would stay put.
        release(std::exchange(late_, QByteArray()));
    });
    QObject::connect(trickleTimer_.get(), &QTimer::timeout, trickleTimer_.get(), [this] { trickle(); });
}

AnswerShaper::~AnswerShaper() = default;

bool AnswerShaper::busy() const
{
    return deaf_ || !late_.isEmpty() || !trickling_.isEmpty();
}

// Returns the bytes the instrument is to receive: all of them unchanged, or none while it is deaf.
// Requests lost that way are not decoded, so they neither count nor use up an injected fault.
QByteArray AnswerShaper::hear(const char *data, qsizetype n)
{
    if (deaf_)
        return {};
    for (qsizetype i = 0; i < n; ++i) {
        if (requests_.feed(uint8_t(data[i])) != mbcore::NibbleDecoder::Result::Accepted)
            continue;
        const uint8_t *frame = requests_.buffer();
        const std::size_t len = requests_.count();
        // Answers (address byte with bit 7) never travel this way; a frame that claims to be
        // one is no request.
        if (len >= mbcore::kMinFrameLength && !(frame[0] & 0x80)) {
            // Incremented before the plan is asked, so the first request has number 1, as the
            // rules count.
            ++heard_;
            // A new request: whatever was pending for an answer that never came is over.
            pending_ = plan_.faultFor(heard_, std::span<const uint8_t>(frame + 3, len - mbcore::kMinFrameLength));
            collecting_.clear();
            answers_.reset();
            if (pending_.kind != AnswerFault::Kind::None && report_)
                report_(heard_, pending_);
        }
        requests_.reset();
    }
    return QByteArray(data, n);
}

// Can be called with pieces of any size: an unfinished frame stays in collecting_ and the decoder
// until a later call completes it.
void AnswerShaper::answer(const char *data, qsizetype n)
{
    if (busy()) {
        behind_.append(data, n);
        return;
    }
    if (pending_.kind == AnswerFault::Kind::None) {
        deliver_(data, n);
        return;
    }
    for (qsizetype i = 0; i < n; ++i) {
        collecting_.append(data[i]);
        const mbcore::NibbleDecoder::Result r = answers_.feed(uint8_t(data[i]));
        if (r == mbcore::NibbleDecoder::Result::Reset) {
            // Not a frame: let it pass as it came, and keep waiting for the answer.
            deliver_(collecting_.constData(), collecting_.size());
            collecting_.clear();
        } else if (r == mbcore::NibbleDecoder::Result::Accepted) {
            // The frame is copied because resetting the decoder gives up its buffer, and the reset
            // has to come before apply(), which may lead back into answer() through release().
            const std::vector<uint8_t> frame(answers_.buffer(), answers_.buffer() + answers_.count());
            answers_.reset();
            apply(frame.data(), frame.size());
            // apply() has cleared pending_, so the remainder passes unchanged, or queues in
            // behind_ if the answer just handled is being delayed or trickled.
            if (i + 1 < n)
                answer(data + i + 1, n - i - 1);
            return;
        }
    }
}

void AnswerShaper::apply(const uint8_t *frame, std::size_t len)
{
    // Both members are emptied before anything is delivered, so a fault strikes one answer only.
    const AnswerFault f = std::exchange(pending_, AnswerFault{});
    QByteArray original = std::exchange(collecting_, QByteArray());
    const std::size_t payload = len - mbcore::kMinFrameLength;
    // Copies the three leading bytes, keep payload bytes and room for two closing bytes, then has
    // the frame finished and encoded anew for its new address and length. keep must not exceed the
    // original payload, or the copy would read past the frame.
    const auto rebuilt = [&](uint8_t address, std::size_t keep) {
        std::vector<uint8_t> out(frame, frame + 3 + keep + 2);
        const std::size_t n = mbcore::finishFrame(out.data(), address, frame[1], frame[2], keep);
        std::vector<uint8_t> line;
        mbcore::encodeFrame(out.data(), n, line);
        return QByteArray(reinterpret_cast<const char *>(line.data()), qsizetype(line.size()));
    };
    switch (f.kind) {
    case AnswerFault::Kind::None:
        release(original);
        break;
    case AnswerFault::Kind::Late:
        late_ = original;
        deaf_ = true;
        lateTimer_->start(f.value);
        break;
    case AnswerFault::Kind::Short: {
        // With a payload of 4, the default keeps 3 and a value of 10 keeps all 4; an empty payload
        // stays empty.
        const std::size_t keep = f.value < 0 ? (payload > 0 ? payload - 1 : 0) : std::min<std::size_t>(std::size_t(f.value), payload);
        release(rebuilt(frame[0], keep));
        break;
    }
    case AnswerFault::Kind::Address:
        // Only the low four bits change, so the answer mark in bit 7 survives: 0x83 with value 5
        // becomes 0x85.
        release(rebuilt(uint8_t((frame[0] & 0xF0) | (f.value & 0x0F)), payload));
        break;
    case AnswerFault::Kind::Bytewise:
        trickling_ = original;
        trickleGapMs_ = f.value;
        // The first character leaves at once and each further one after a gap, so 10 characters at
        // 2 ms take about 18 ms.
        trickle();
        break;
    case AnswerFault::Kind::Silent:
        break;
    }
}

void AnswerShaper::trickle()
{
    if (trickling_.isEmpty())
        return;
    // The character is copied out and removed before delivery, since deliver_ gets a pointer that
    // must outlive the change to trickling_.
    const char c = trickling_.at(0);
    trickling_.remove(0, 1);
    deliver_(&c, 1);
    if (!trickling_.isEmpty())
        trickleTimer_->start(trickleGapMs_);
    else
        release({});
}

void AnswerShaper::release(const QByteArray &bytes)
{
    if (!bytes.isEmpty())
        deliver_(bytes.constData(), bytes.size());
    // What the instrument sent while its answer was held goes after it, through the plan again.
    if (!busy() && !behind_.isEmpty()) {
        // behind_ is emptied first because answer() may meet another fault that makes the shaper
        // busy, and then appends the remaining bytes to it again.
        const QByteArray next = std::exchange(behind_, QByteArray());
        answer(next.constData(), next.size());
    }
}

// Drops all held bytes, half-read frames and the pending fault without delivering anything. heard_
// and the plan stay, so request numbers run on and injected faults not yet used still apply.
void AnswerShaper::reset()
{
    lateTimer_->stop();
    trickleTimer_->stop();
    deaf_ = false;
    pending_ = {};
    collecting_.clear();
    late_.clear();
    trickling_.clear();
    behind_.clear();
    requests_.reset();
    answers_.reset();
}

} // namespace sim
