#pragma once

// The output verification's settings writes, done as a user does them: the window's settings
// editors filled in and its "Write settings to instrument" button put down, until the instrument
// acknowledges the write and its reply shows the settings written.
//
// The instrument drives only the output type it is configured for, so the other output can be
// checked only with the instrument switched over to it, and switched back afterwards. Nothing
// but the output type and scale may change: every other setting is written as the instrument
// holds it, and a write whose other settings would not come out exactly as they are (an editor's
// format rounding a scale, a setting outside a control's list) is not sent at all.
//
// A session keeps the editors as the user left them (unsaved edits included) and puts them back
// at its end, once the instrument holds its original settings again; if that cannot be
// confirmed, the editors are left holding the original settings, ready to be written by hand.
// Nothing is ever written to an instrument that answers after the port has been closed.

#include "OutputSettings.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

class TForm_Main;
namespace vq {
struct ReplyBlock;
}

class OutputSettingsWriter : public QObject
{
    Q_OBJECT
public:
    enum class Failure { None, Pending, Inexact, NoAnswer, NoInstrument };

    // How long a write may wait for its acknowledge while replies come.
    static constexpr int kAnswerTimeoutMs = 5000;
    // Acknowledges that did not show the settings written (a reply to an earlier request) before
    // the write counts as failed.
    static constexpr int kMaxAttempts = 3;

    explicit OutputSettingsWriter(TForm_Main &window, QObject *parent = nullptr);
    ~OutputSettingsWriter() override;

    // Starts a session: the instrument's settings as the latest reply reports them, the editors as
    // the user left them.
    void begin(const vq::ReplyBlock &latest);
    bool active() const { return m_original.has_value(); }
    calrecord::StoredSettings original() const { return m_original.value_or(calrecord::StoredSettings()); }

    // Writes the original settings with this output type and scale; finished() follows (also on
    // a refusal, then from the event loop).
    void switchOutput(const calrecord::OutputScale &scale);
    // Writes the original settings back; finished() follows.
    void restore();
    bool writing() const { return m_target.has_value(); }
    // The instrument may hold other settings than at begin(): a write was sent and no reply has
    // shown the original settings since.
    bool mayDiffer() const;
    // Ends the session and puts the editors back as the user left them; while mayDiffer() they
    // hold the original settings instead, for the user to write them by hand.
    void end();

    // The window decoded a reply.
    void replyTaken(const vq::ReplyBlock &reply);
    // The port was opened or closed: whatever answers next may be another instrument.
    void portOpenedOrClosed();

signals:
    void finished(bool ok, OutputSettingsWriter::Failure failure);

private:
    struct Editors {
        int inputType = -1, inputTypeKept = -1;
        int outputType = -1, outputTypeKept = -1;
        int protocol = -1, protocolKept = -1;
        int parity = -1, parityKept = -1;
        QString inputLow, inputHigh, outputLow, outputHigh;
        int baud = -1, address = -1;
        bool readDown = false;
    };
    Editors editors() const;
    void setEditors(const Editors &e);
    void fillEditors(const calrecord::StoredSettings &s);
    void write(const calrecord::StoredSettings &target);
    bool send();
    void succeed();
    void fail(Failure failure);
    void tell(bool ok, Failure failure);

    TForm_Main &m_w;
    std::optional<calrecord::StoredSettings> m_original;
    std::optional<calrecord::StoredSettings> m_target;
    calrecord::StoredSettings m_lastReported;
    Editors m_userEditors;
    bool m_sent = false;
    bool m_answering = false;
    int m_attempts = 0;
    quint64 m_generation = 0; // counts the writes; only the latest one's outcome is told
    QTimer m_timeout;
};
