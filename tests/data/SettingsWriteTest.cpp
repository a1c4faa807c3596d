// A settings file written to the instrument and checked, without a window or a port: replies as
// the instrument sends them, as the window and the command-line tool hand them in.

#include "SettingsWrite.h"

#include <gtest/gtest.h>

#include <vector>

using namespace settingsfile;
using State = SettingsWrite::State;

namespace {

Settings fileSettings()
{
    Settings s;
    s.variant = vq::kVariantAnalog;
    s.inputType = vq::kSignalVoltage;
    s.inputLow = 0.0;
    s.inputHigh = 10.0;
    s.outputType = vq::kSignalCurrent;
    s.outputLow = 4.0;
    s.outputHigh = 20.0;
    return s;
}

// A reply of an instrument holding these settings, acknowledging the write or not.
vq::ReplyBlock reply(const Settings &s, bool acknowledges)
{
    vq::ReplyBlock r;
    r.uTypeOfInstrument = s.variant;
    r.InputType = s.inputType;
    r.InputLow = s.inputLow;
    r.InputHigh = s.inputHigh;
    r.OutputType = s.outputType;
    r.OutputLow = s.outputLow;
    r.OutputHigh = s.outputHigh;
    r.Acknowledge = acknowledges ? vq::command::WriteSettings : 0;
    return r;
}

Settings otherHigh(double inputHigh)
{
    Settings s = fileSettings();
    s.inputHigh = inputHigh;
    return s;
}

// One reply handed in: what the instrument holds, whether it acknowledges, whether the command
// was still being sent.
struct Step {
    Settings holds;
    bool acknowledges;
    bool commandStillSent = true;
};

struct Case {
    const char *name;
    SettingsWrite::Options options;
    std::vector<Step> replies;
    std::vector<State> states; // after each reply
    QStringList differences;   // keys, at the end
    bool linkLostAtEnd = false;
    State finalState = State::Idle; // with linkLostAtEnd
};

} // namespace

TEST(SettingsWrite, DecidesOnTheAcknowledgingReplyAndTheOneAfterIt)
{
    const Settings file = fileSettings();
    const Settings before = otherHigh(20.0);
    const SettingsWrite::Options window{};
    const SettingsWrite::Options cli{3, true};
    const std::vector<Case> cases{
        // The window: the acknowledging reply decides.
        {"taken", window, {{before, false}, {before, false}, {file, true}}, {State::Sending, State::Sending, State::Verified}, {}},
        {"taken otherwise", window, {{otherHigh(9.5), true}}, {State::Differs}, {QStringLiteral("InputHigh")}},
        // The window releases the write command on the acknowledge, before the reply is handed in.
        {"acknowledged as the command went up", window, {{file, true, false}}, {State::Verified}, {}},
        {"withdrawn by the user", window, {{before, false}, {before, false, false}}, {State::Sending, State::Withdrawn}, {}},
        {"waits as long as the command goes", window, std::vector<Step>(20, Step{before, false}),
         std::vector<State>(20, State::Sending), {}},
        {"port closed while waiting", window, {{before, false}}, {State::Sending}, {}, true, State::NotConfirmed},
        {"nothing after the outcome", window, {{file, true}, {before, false, false}, {before, true}},
         {State::Verified, State::Verified, State::Verified}, {}},
        // The command-line tool: a limited wait, and one more reply read back.
        {"read back equal", cli, {{before, false}, {file, true}, {file, false}},
         {State::Sending, State::ReadingBack, State::Verified}, {}},
        {"not kept", cli, {{file, true}, {otherHigh(12.0), false}}, {State::ReadingBack, State::Differs},
         {QStringLiteral("InputHigh")}},
        // The acknowledging reply's differences are told, after the reply read back.
        {"taken otherwise, read back", cli, {{otherHigh(9.5), true}, {file, false}}, {State::ReadingBack, State::Differs},
         {QStringLiteral("InputHigh")}},
        {"never acknowledged", cli, {{before, false}, {before, false}, {before, false}},
         {State::Sending, State::Sending, State::NotAcknowledged}, {}},
        {"acknowledged on the last reply allowed", cli, {{before, false}, {before, false}, {file, true}, {file, false}},
         {State::Sending, State::Sending, State::ReadingBack, State::Verified}, {}},
        {"no answer to the read-back", cli, {{file, true}}, {State::ReadingBack}, {}, true, State::NotConfirmed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SettingsWrite w;
        EXPECT_EQ(w.state(), State::Idle);
        EXPECT_FALSE(w.sendsCommand());
        w.start(file, c.options);
        EXPECT_TRUE(w.sendsCommand());
        ASSERT_EQ(c.replies.size(), c.states.size());
        for (std::size_t i = 0; i < c.replies.size(); ++i) {
            const Step &s = c.replies[i];
            EXPECT_EQ(w.replyTaken(reply(s.holds, s.acknowledges), s.commandStillSent), c.states[i]) << "reply " << i;
            // The command goes with the requests until the instrument has acknowledged it.
            EXPECT_EQ(w.sendsCommand(), c.states[i] == State::Sending);
            EXPECT_EQ(w.pending(), c.states[i] == State::Sending || c.states[i] == State::ReadingBack);
        }
        if (c.linkLostAtEnd) {
            EXPECT_EQ(w.linkLost(), c.finalState);
            EXPECT_FALSE(w.pending());
        }
        QStringList keys;
        for (const Difference &d : w.differences())
            keys << d.key;
        EXPECT_EQ(keys, c.differences);
    }
}

TEST(SettingsWrite, TheDifferencesNameWhatTheInstrumentHoldsAndWhatTheFileSays)
{
    SettingsWrite w;
    w.start(fileSettings());
    Settings held = otherHigh(9.5);
    held.outputType = vq::kSignalVoltage;
    held.outputLow = 0.0;
    held.outputHigh = 10.0;
    ASSERT_EQ(w.replyTaken(reply(held, true)), State::Differs);
    ASSERT_EQ(w.differences().size(), 4);
    EXPECT_EQ(w.differences()[0].key, QStringLiteral("InputHigh"));
    EXPECT_EQ(w.differences()[0].instrument, QStringLiteral("9.5 V"));
    EXPECT_EQ(w.differences()[0].file, QStringLiteral("10 V"));
    EXPECT_EQ(w.differences()[1].key, QStringLiteral("OutputType"));

    // A new write starts afresh; a link lost after the outcome changes nothing.
    w.start(fileSettings());
    EXPECT_TRUE(w.differences().isEmpty());
    EXPECT_EQ(w.replyTaken(reply(fileSettings(), true)), State::Verified);
    EXPECT_EQ(w.linkLost(), State::Verified);
}
