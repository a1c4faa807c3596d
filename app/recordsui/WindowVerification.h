#pragma once

// What a record's guided verification does to the window, done through the window's face: the
// Test page's forcings, the Output Check page, the settings editors and their commands, kept and
// put back as they were.

#include "RecordVerification.h"
#include "WindowFace.h"

#include <optional>

class WindowVerification : public calrecord::VerificationWindow
{
public:
    explicit WindowVerification(WindowFace &window) : m_window(window) {}

    void keepState() override;
    void restoreState(calrecord::Kind kind) override;
    void forceRange(int range) override { m_window.forceRange(range); }
    bool rangeForced(int range) const override { return m_window.testForcings().range == range + 1; }
    void showOutputCheck() override { m_window.showPage(WindowFace::Page::OutputCheck); }
    void driveOutputCheck(int percent) override { m_window.driveOutputCheck(percent); }

    calrecord::StoredSettings requestedSettings() const override;
    void fillSettingsEditors(const calrecord::StoredSettings &settings) override;
    void keepSettingsEditors() override { m_userEditors = m_window.settingsEditors(); }
    void restoreSettingsEditors() override { m_window.restoreSettingsEditors(m_userEditors); }
    bool writeSettingsPending() const override { return m_window.writeSettingsPending(); }
    void setWriteSettingsPending(bool pending) override { m_window.setWriteSettingsPending(pending); }
    void setReadSettingsPending(bool pending) override { m_window.setReadSettingsPending(pending); }

private:
    struct State {
        WindowFace::TestForcings forcings;
        WindowFace::Page page = WindowFace::Page::Settings;
        int outputCheckPosition = 0;
        qint32 pwmForce = 0;
    };

    WindowFace &m_window;
    std::optional<State> m_kept;
    WindowFace::SettingsEditors m_userEditors;
};
