#pragma once

// What a calibrator, a meter and a sensor have in common: a profile, a link (ScpiSession), the identity,
// reset and the error queue.
//
// Every operation is asynchronous and ends by calling its Done exactly once from the event loop,
// never from within the call. A failure of any operation (an instrument that does not answer in
// time, reports an error on its error queue, answers nonsense or whose link goes away) is
// reported with the instrument's own words by the failed() signal as well, so that whoever runs
// the bench can abort in one place. Operations cut short by a deliberate stop (Calibrator::
// standby) end with BenchResult::stopped and without failed(); one whose link went away ends with
// the link's own words.
//
// Link hygiene: every connection starts in step (ScpiSession's resynchronisation: a half-written
// command ended, stale answers read away, the profile's clear, then its opc-query until answered)
// and so does every request after a time-out. At connect the error queue is read until empty
// (what an earlier program left there is not this connection's failure). Every check of the error
// queue reads it until it says "no error" (at most kMaxErrorReads entries; a queue that never
// empties is a failure) and reports every error found. Every text quoting an instrument shows
// its control characters escaped (scpi::printable).

#include "BenchAddress.h"
#include "InstrumentProfile.h"
#include "ScpiSession.h"
#include "ScpiText.h"

#include <QObject>

#include <functional>
#include <limits>
#include <optional>

namespace bench {

struct BenchResult {
    bool ok = false;
    bool stopped = false; // cut short by a deliberate stop; not an instrument's failure
    QString error;        // what went wrong, with the instrument's own words where it spoke
    double value = std::numeric_limits<double>::quiet_NaN(); // a reading (V or A), an output state
    QString text;         // the instrument's answer where there was one

    static BenchResult failure(const QString &error, bool stopped = false)
    {
        BenchResult r;
        r.stopped = stopped;
        r.error = error;
        return r;
    }
};

class BenchInstrument : public QObject
{
    Q_OBJECT
public:
    using Done = std::function<void(const BenchResult &)>;

    const InstrumentProfile &profile() const { return profile_; }
    // "calibrator" or "meter": the start of every message.
    QString role() const { return InstrumentProfile::kindName(profile_.kind()); }
    const std::optional<BenchAddress> &address() const { return address_; }
    // Known once connectTo() or identify() succeeded.
    const std::optional<BenchIdentity> &identity() const { return identity_; }
    bool isConnected() const { return session_->isOpen(); }
    ScpiSession *session() { return session_; }

    // An error queue that still has entries after this many reads never empties.
    static constexpr int kMaxErrorReads = 32;

    // Opens the link (in step, see above), asks the identity and empties the error queue; done's
    // text is the *IDN? answer.
    void connectTo(const BenchAddress &address, Done done);
    virtual void disconnectFrom();

    void identify(Done done);
    // The profile's reset (and clear, when it has one), then the error queue.
    void reset(Done done);
    // The error queue read until it says "no error": ok when it had nothing, otherwise a failure
    // quoting every error the instrument reported.
    void checkErrors(Done done);

signals:
    void identified(const bench::BenchIdentity &identity);
    void failed(const QString &message);
    void connectionChanged(bool connected);

protected:
    BenchInstrument(const InstrumentProfile &profile, QObject *parent);

    using Next = std::function<void(const QString &answer)>;
    // Sends a profile's command (value fills its placeholder); on success next gets the answer
    // (empty for a command), on failure done gets it. Requests made before the last interrupt()
    // end as stopped.
    void send(const QString &key, double value, Next next, Done done);
    // The same for a command already made (query: it reads an answer).
    void sendText(const QString &command, bool query, Next next, Done done);
    // The command, then the error queue.
    void sendChecked(const QString &key, double value, Done done);
    void succeed(const Done &done, BenchResult result = {});
    void fail(const Done &done, const QString &message);
    // A failure that needs no safety action of its own (the instrument was not involved): only
    // reported, like fail().
    void report(const Done &done, const QString &message);
    void stopped(const Done &done, const QString &why);
    // Tells done of a failure without failed() and without a safety action (already reported).
    void failQuietly(const Done &done, const QString &message);
    // Why the link went away the last time (empty: it never did).
    const QString &lastLinkLoss() const { return lastLoss_; }
    // Makes every request in flight end as stopped.
    void interrupt() { ++epoch_; }
    quint64 epoch() const { return epoch_; }
    // Called on every failure, before the caller hears of it.
    virtual void onFailure() {}
    // Handed to every failure and stop after the role.
    QString qualify(const QString &message) const;

    InstrumentProfile profile_;
    ScpiSession *session_;

private:
    // Reads the error queue until "no error"; found: what earlier reads said. strict: errors are a
    // failure (else they are dropped: what was left before this connection).
    void readErrors(Done done, QStringList found, bool strict);

    std::optional<BenchAddress> address_;
    std::optional<BenchIdentity> identity_;
    Done connectDone_;
    quint64 epoch_ = 0;
    quint64 losses_ = 0; // links lost so far
    QString lastLoss_;
};

} // namespace bench
