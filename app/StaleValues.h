#pragma once

// When the link to the instrument is lost, the window keeps showing what the last good reply
// said: values, flags, bars. Left alone they look exactly as if they were live. This addition
// shows them as old instead: faded, with the local time of the last good reply in their tool
// tips (in the window's language), until the next good reply makes them live again. Their texts
// stay as the reply left them.
//
// The link counts as lost when a transaction ends in a time-out or finds the port closed, when
// the port closes, or when no good reply has come for a few exchange periods (an instrument
// answering with errors only, a cycle that stalled).
//
// Each reply costs a clock reading and a few comparisons; the widgets are touched only when the
// displays turn old or live again.

#include "Language.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <vector>

class QWidget;
class TForm_Main;
enum TMBStatus : uint8_t;

// When the shown values stop being live, without widgets. Times are milliseconds of a monotonic
// clock.
//
// The exchange period is timed from one end of a transaction to the next (the cycle starts the
// next request at each end, and the first one when the port opens), over the transactions the
// instrument answered: a slow line makes the silence allowed longer, a time-out does not.
class ReplyFreshness
{
public:
    // Silence for this many exchange periods counts as a lost link...
    static constexpr int kSilentPeriods = 4;
    // ...but never less than this, so that a slow paint or a busy machine does not flicker the
    // displays at the fastest line rates.
    static constexpr qint64 kMinimumSilenceMs = 1000;
    // The exchange period assumed until one has been timed.
    static constexpr qint64 kFirstPeriodMs = 250;

    enum class Outcome {
        Reply,       // a good reply, shown
        ErrorAnswer, // the instrument answered, but with an error: no values
        NoAnswer,    // the transaction timed out
    };

    // The port opened: the cycle's first exchange is timed from now, and replaces the period
    // timed on the last connection.
    void portOpened(qint64 nowMs);
    // The port closed: the next opening starts the timing again.
    void portClosed() { m_timing = false; }
    // A transaction ended. True when a reply ends a spell of old values.
    bool exchangeEnded(qint64 nowMs, Outcome outcome);
    // The link is lost. True when this starts a spell of old values: only values some reply has
    // shown can turn old, and they turn old once.
    bool linkLost();
    // Time left until the silence since the last reply counts as a lost link (0 or less: it does).
    qint64 silenceLeft(qint64 nowMs) const { return m_lastReplyMs + silenceLimitMs() - nowMs; }
    qint64 silenceLimitMs() const;

    bool isStale() const { return m_stale; }
    bool hasShownReply() const { return m_hasReply; }
    qint64 lastReplyMs() const { return m_lastReplyMs; }
    // The exchange period as the instrument has answered lately (a running average).
    double periodMs() const { return m_periodMs; }

private:
    bool m_hasReply = false;
    bool m_stale = false;
    qint64 m_lastReplyMs = 0;
    bool m_timing = false;        // m_lastEndMs holds the start of the exchange under way
    qint64 m_lastEndMs = 0;
    bool m_periodTimed = false;
    double m_periodMs = kFirstPeriodMs;
};

namespace stalevalues {
// The tool tip line of an old value: when the instrument last answered, in the window's language.
// The date is told too when it was not today.
QString note(language::Language language, const QDateTime &lastReply, const QDate &today);
} // namespace stalevalues

// Fades the window's reply displays while their values are old, and tells why in their tool tips.
class StaleValues : public QObject
{
    Q_OBJECT

public:
    // Follows the window's MB1; the window owns it.
    explicit StaleValues(TForm_Main &window);

    bool isStale() const { return m_freshness.isStale(); }
    // Local time of the last good reply (invalid before any).
    QDateTime lastReplyTime() const;
    // The displays filled from the replies, as they are faded.
    const std::vector<QPointer<QWidget>> &displays() const { return m_displays; }
    // The tool tip line now, in the window's current language.
    QString note() const;
    const ReplyFreshness &freshness() const { return m_freshness; }

    // Bound to MB1's events.
    void transactionEnded(TMBStatus status);
    void portOpenedOrClosed(bool open);
    // Run by the watchdog timer: turns the values old when the silence has lasted too long.
    void checkSilence();

    // --- hooks for tests ---
    void setClocksForTesting(std::function<qint64()> monotonicMs, std::function<QDateTime()> localNow);
    bool watchdogArmed() const { return m_watchdog.isActive(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void turnOld();
    void showOld(bool old);

    TForm_Main &m_window;
    ReplyFreshness m_freshness;
    QTimer m_watchdog;
    QDateTime m_lastReplyTime;
    std::vector<QPointer<QWidget>> m_displays;
    std::function<qint64()> m_monotonicMs;
    std::function<QDateTime()> m_localNow;
};
