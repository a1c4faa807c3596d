/*
 * Takes one write from start() to an outcome, driven by the replies handed in; once it has left
 * Sending and ReadingBack, later replies and link losses change nothing until the next start().
 */
#include "SettingsWrite.h"

namespace settingsfile {

void SettingsWrite::start(const Settings &file, Options options)
{
    m_file = file;
    m_options = options;
    m_state = State::Sending;
    m_replies = 0;
    m_differences.clear();
}

SettingsWrite::State SettingsWrite::replyTaken(const vq::ReplyBlock &reply, bool commandStillSent)
{
    switch (m_state) {
    case State::Sending:
        if (reply.Acknowledge & vq::command::WriteSettings) {
            // This reply carries what the instrument now holds.
            compare(reply);
            if (m_options.readBack)
                m_state = State::ReadingBack;
            else
                decide();
        } else if (!commandStillSent) {
            m_state = State::Withdrawn;
        } else if (m_options.maxReplies > 0 && ++m_replies >= m_options.maxReplies) {
            // With maxReplies = 3 the third reply without the acknowledge ends the write; an
            // acknowledge in that third reply still counts, because it is tested first.
            m_state = State::NotAcknowledged;
        }
        break;
    case State::ReadingBack:
        // The first differences found are the ones told.
        if (m_differences.isEmpty())
            compare(reply);
        // Differences kept from the acknowledging reply give Differs even when this reply matches
        // the file.
        decide();
        break;
    default:
        break;
    }
    return m_state;
}

SettingsWrite::State SettingsWrite::linkLost()
{
    // An outcome already reached stands, but a loss while reading back gives NotConfirmed even if
    // the first comparison matched.
    if (pending())
        m_state = State::NotConfirmed;
    return m_state;
}

void SettingsWrite::compare(const vq::ReplyBlock &reply) { m_differences = settingsfile::differences(fromReply(reply), m_file); }

void SettingsWrite::decide() { m_state = m_differences.isEmpty() ? State::Verified : State::Differs; }

} // namespace settingsfile
