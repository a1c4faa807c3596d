#include "WindowVerification.h"

#include "OutputCalibrationWizard.h"
#include "SettingsRules.h"

void WindowVerification::keepState()
{
    m_kept = State{m_window.testForcings(), m_window.currentPage(), m_window.outputCheckPosition(),
                   m_window.outputCalibration().pwmForce()};
}

void WindowVerification::restoreState(calrecord::Kind kind)
{
    if (!m_kept)
        return;
    const State s = *m_kept;
    m_kept.reset();
    if (kind == calrecord::Kind::Output) {
        m_window.setOutputCheckPosition(s.outputCheckPosition);
        // Back to the page it was on, through the window's own page change, as a click on its
        // tab: the page's entry rule runs (Settings restarts the instrument into its normal
        // operation, the output wizard forces its setting again, the input wizard restarts).
        m_window.showPage(s.page);
        // The Test page keeps the PWM force it found; the Output Check page released it.
        m_window.restorePwmForce(s.pwmForce);
        // The input wizard sets its own forcings on entry.
        if (m_window.currentPage() == WindowFace::Page::InputCalibration)
            return;
    }
    m_window.setTestForcings(s.forcings);
}

calrecord::StoredSettings WindowVerification::requestedSettings() const
{
    return calrecord::writtenSettings(m_window.request());
}

// The editors as the window's own read-back fills them from a reply holding these settings.
void WindowVerification::fillSettingsEditors(const calrecord::StoredSettings &s)
{
    WindowFace::SettingsEdits e;
    e.inputType = int(s.inputType) - vq::kSignalCurrent;
    e.outputType = int(s.outputType) - vq::kSignalCurrent;
    e.inputLow = settingsrules::readBackInputText(double(s.inputLow));
    e.inputHigh = settingsrules::readBackInputText(double(s.inputHigh));
    e.outputLow = settingsrules::readBackOutputText(double(s.outputLow));
    e.outputHigh = settingsrules::readBackOutputText(double(s.outputHigh));
    e.modbusProtocol = s.modbusProtocol;
    e.modbusParity = s.modbusParity;
    e.modbusBaudIndex = s.modbusBaudIndex;
    e.modbusAddress = s.modbusAddress;
    m_window.editSettings(e);
}
