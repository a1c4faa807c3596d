#include "OutputSettingsWriter.h"

#include "ExchangeBlock.h"
#include "Main.h"
#include "MainControls.h"
#include "SettingsRules.h"

#include <QComboBox>
#include <QLineEdit>

namespace {

void select(TRadioGroup *group, int item)
{
    if (item >= 0 && item < group->count())
        group->setItemIndex(item);
}

void select(QComboBox *box, int item)
{
    if (item >= 0 && item < box->count())
        box->setCurrentIndex(item);
}

// A radio group back to its item, or to none with the item it remembers.
void restoreItem(TRadioGroup *group, int item, int kept)
{
    if (item >= 0) {
        group->setItemIndex(item);
        return;
    }
    if (kept >= 0)
        group->setItemIndex(kept);
    group->setItemIndex(-1);
}

} // namespace

OutputSettingsWriter::OutputSettingsWriter(TForm_Main &window, QObject *parent) : QObject(parent), m_w(window)
{
    m_timeout.setSingleShot(true);
    m_timeout.setInterval(kAnswerTimeoutMs);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        if (writing())
            fail(Failure::NoAnswer);
    });
}

// Nothing of the window is touched here: the dialog goes with the window, whose controls may be
// gone by then.
OutputSettingsWriter::~OutputSettingsWriter() = default;

void OutputSettingsWriter::begin(const vq::ReplyBlock &latest)
{
    m_original = calrecord::storedSettings(latest);
    m_lastReported = *m_original;
    m_target.reset();
    m_userEditors = editors();
    m_sent = false;
    m_answering = true;
    m_attempts = 0;
}

OutputSettingsWriter::Editors OutputSettingsWriter::editors() const
{
    Editors e;
    e.inputType = m_w.RadioGroup_BemenetTipusa->ItemIndex();
    e.inputTypeKept = m_w.RadioGroup_BemenetTipusa->KeptIndex();
    e.outputType = m_w.RadioGroup_KimenetTipusa->ItemIndex();
    e.outputTypeKept = m_w.RadioGroup_KimenetTipusa->KeptIndex();
    e.protocol = m_w.RadioGroup_MODBUSProtocol->ItemIndex();
    e.protocolKept = m_w.RadioGroup_MODBUSProtocol->KeptIndex();
    e.parity = m_w.RadioGroup_MODBUSParity->ItemIndex();
    e.parityKept = m_w.RadioGroup_MODBUSParity->KeptIndex();
    e.inputLow = m_w.Edit_InputLow->text();
    e.inputHigh = m_w.Edit_InputHigh->text();
    e.outputLow = m_w.Edit_OutputLow->text();
    e.outputHigh = m_w.Edit_OutputHigh->text();
    e.baud = m_w.ComboBox_MODBUSBaudRate->currentIndex();
    e.address = m_w.ComboBox_MODBUSAddress->currentIndex();
    e.readDown = m_w.SpeedButton_ReadSettings->Down();
    return e;
}

void OutputSettingsWriter::setEditors(const Editors &e)
{
    restoreItem(m_w.RadioGroup_BemenetTipusa, e.inputType, e.inputTypeKept);
    restoreItem(m_w.RadioGroup_KimenetTipusa, e.outputType, e.outputTypeKept);
    restoreItem(m_w.RadioGroup_MODBUSProtocol, e.protocol, e.protocolKept);
    restoreItem(m_w.RadioGroup_MODBUSParity, e.parity, e.parityKept);
    m_w.Edit_InputLow->setText(e.inputLow);
    m_w.Edit_InputHigh->setText(e.inputHigh);
    m_w.Edit_OutputLow->setText(e.outputLow);
    m_w.Edit_OutputHigh->setText(e.outputHigh);
    m_w.ComboBox_MODBUSBaudRate->setCurrentIndex(e.baud);
    m_w.ComboBox_MODBUSAddress->setCurrentIndex(e.address);
    m_w.SpeedButton_ReadSettings->setDown(e.readDown);
}

// The editors as the window's own read-back fills them from a reply holding these settings.
void OutputSettingsWriter::fillEditors(const calrecord::StoredSettings &s)
{
    select(m_w.RadioGroup_BemenetTipusa, int(s.inputType) - vq::kSignalCurrent);
    select(m_w.RadioGroup_KimenetTipusa, int(s.outputType) - vq::kSignalCurrent);
    m_w.Edit_InputLow->setText(settingsrules::readBackInputText(double(s.inputLow)));
    m_w.Edit_InputHigh->setText(settingsrules::readBackInputText(double(s.inputHigh)));
    m_w.Edit_OutputLow->setText(settingsrules::readBackOutputText(double(s.outputLow)));
    m_w.Edit_OutputHigh->setText(settingsrules::readBackOutputText(double(s.outputHigh)));
    select(m_w.RadioGroup_MODBUSProtocol, s.modbusProtocol);
    select(m_w.RadioGroup_MODBUSParity, s.modbusParity);
    select(m_w.ComboBox_MODBUSBaudRate, s.modbusBaudIndex);
    select(m_w.ComboBox_MODBUSAddress, s.modbusAddress);
}

void OutputSettingsWriter::switchOutput(const calrecord::OutputScale &scale)
{
    write(calrecord::withOutput(original(), scale));
}

void OutputSettingsWriter::restore() { write(original()); }

void OutputSettingsWriter::write(const calrecord::StoredSettings &target)
{
    if (!m_original || !m_answering) {
        ++m_generation;
        fail(Failure::NoInstrument);
        return;
    }
    // A write of the user's own still on its way: its settings are not ours to replace.
    if (!writing() && m_w.SpeedButton_WriteSettings->Down()) {
        ++m_generation;
        fail(Failure::Pending);
        return;
    }
    ++m_generation;
    m_target = target;
    m_attempts = 1;
    fillEditors(target);
    send();
}

bool OutputSettingsWriter::send()
{
    // What the request would write, checked before it is sent: the settings not meant to change
    // must come out exactly as the instrument holds them.
    if (!(calrecord::writtenSettings(m_w.BuildRequest()) == *m_target)) {
        fail(Failure::Inexact);
        return false;
    }
    m_w.SpeedButton_WriteSettings->setDown(true);
    m_sent = true;
    m_timeout.start();
    return true;
}

void OutputSettingsWriter::replyTaken(const vq::ReplyBlock &reply)
{
    m_lastReported = calrecord::storedSettings(reply);
    if (!writing() || m_w.SpeedButton_WriteSettings->Down())
        return;
    // Acknowledged; the window has read this reply's settings back into the editors.
    if (m_lastReported == *m_target) {
        succeed();
        return;
    }
    // An acknowledge of an earlier request (a write that was still going out when the target
    // changed), or settings the instrument did not take as written: once more, then give up.
    if (m_attempts >= kMaxAttempts) {
        fail(Failure::NoAnswer);
        return;
    }
    ++m_attempts;
    fillEditors(*m_target);
    send();
}

void OutputSettingsWriter::portOpenedOrClosed()
{
    m_answering = false;
    if (writing())
        fail(Failure::NoInstrument);
}

bool OutputSettingsWriter::mayDiffer() const
{
    return m_original && (writing() || (m_sent && !(m_lastReported == *m_original)));
}

void OutputSettingsWriter::succeed()
{
    m_timeout.stop();
    m_target.reset();
    tell(true, Failure::None);
}

// Told from the event loop, so that a caller never sees an outcome inside its own call; an
// outcome of a write another one has replaced meanwhile is not told.
void OutputSettingsWriter::tell(bool ok, Failure failure)
{
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, generation, ok, failure] {
            if (generation == m_generation)
                emit finished(ok, failure);
        },
        Qt::QueuedConnection);
}

void OutputSettingsWriter::fail(Failure failure)
{
    m_timeout.stop();
    // A write command left down would go to whatever instrument answers next.
    if (writing())
        m_w.SpeedButton_WriteSettings->setDown(false);
    m_target.reset();
    tell(false, failure);
}

void OutputSettingsWriter::end()
{
    if (!m_original)
        return;
    m_timeout.stop();
    if (writing())
        m_w.SpeedButton_WriteSettings->setDown(false);
    m_target.reset();
    ++m_generation; // nothing more is told of this session
    if (mayDiffer()) {
        // The instrument may not hold its own settings: the editors hold them, for the Settings
        // page's write button, and no read-back replaces them.
        fillEditors(*m_original);
        m_w.SpeedButton_ReadSettings->setDown(false);
    } else {
        setEditors(m_userEditors);
    }
    m_original.reset();
    m_sent = false;
}
