#pragma once

// A settings file written to the instrument and checked, as a small step machine without a
// window or a port: whoever runs the exchange sends the file's settings with the write command
// while sendsCommand() says so, and hands in every reply that comes back.
//
// The instrument takes the write when a reply acknowledges the command; that reply already
// carries the settings it now holds, which are compared with the file (as the instrument keeps
// them, in single precision). With a read-back, one more reply (to a request without the
// command) is compared as well, to show that the instrument keeps what it took; the outcome is
// told after that reply, whatever the first comparison found.
//
// A write ends without a verdict when the command is no longer sent before it was acknowledged
// (the user withdrew it), when the link is lost, or after a given number of replies without the
// acknowledge.

#include "SettingsFile.h"

#include <QList>

namespace settingsfile {

class SettingsWrite
{
public:
    enum class State {
        Idle,            // nothing started
        Sending,         // the command goes with every request until acknowledged
        ReadingBack,     // acknowledged; the next reply is compared too
        Verified,        // the instrument holds the file's settings
        Differs,         // it acknowledged, but reports other values (differences())
        Withdrawn,       // the command stopped before it was acknowledged
        NotConfirmed,    // the link was lost before the outcome was known
        NotAcknowledged, // no acknowledge within the replies allowed
    };

    struct Options {
        // Replies to wait for the acknowledge; 0 waits as long as the command is sent.
        int maxReplies = 0;
        // Compare one more reply after the acknowledging one.
        bool readBack = false;
    };

    void start(const Settings &file, Options options);
    void start(const Settings &file) { start(file, Options{}); }

    State state() const { return m_state; }
    // Started and not decided yet.
    bool pending() const { return m_state == State::Sending || m_state == State::ReadingBack; }
    // The next request carries the write command.
    bool sendsCommand() const { return m_state == State::Sending; }
    const Settings &file() const { return m_file; }
    // Differs: the settings of the file the instrument reports otherwise, from the first reply
    // that showed them.
    const QList<Difference> &differences() const { return m_differences; }

    // A decoded reply. commandStillSent: the write command is still being sent (false once the
    // user has withdrawn it; the window drops it when the instrument acknowledges it, so an
    // acknowledging reply counts whatever this says). Returns the new state.
    State replyTaken(const vq::ReplyBlock &reply, bool commandStillSent = true);
    // The port closed, or an exchange got no answer: the outcome cannot be known.
    State linkLost();

private:
    void compare(const vq::ReplyBlock &reply);
    void decide();

    State m_state = State::Idle;
    Settings m_file;
    Options m_options;
    int m_replies = 0;
    QList<Difference> m_differences;
};

} // namespace settingsfile
