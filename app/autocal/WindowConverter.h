#pragma once

// The converter as an unattended run sees it, carried by the window's own exchange: every value
// the run sets goes where the window's controls put it (the Test page's forcings, the Output
// Calibration page's PWM setting, the Output Check page and its track bar, the wizards' values,
// the store and write buttons), so that each request the window packs carries it and the window
// shows it. Only through the window's face.
//
// The window's state the run changes is kept when the port is made and put back by restore()
// (also on destruction): the page, the forcings, the Output Check position and the PWM setting
// and force; the calibration values too, of each kind the run did not store.
//
// The link counts as lost when the window's port closes or no reply has come for
// kSilenceMs while the port is open.

#include "ConverterPort.h"
#include "WindowFace.h"

#include "InputCalibrationWizard.h"
#include "OutputCalibrationWizard.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <optional>

namespace autocal {

class WindowConverter : public ConverterPort
{
    Q_OBJECT
public:
    static constexpr int kSilenceMs = 3000;

    explicit WindowConverter(WindowFace *window, QObject *parent = nullptr);
    ~WindowConverter() override;

    bool isOpen() const override;
    const vq::ReplyBlock &latestReply() const override;
    quint64 replyCount() const override { return m_replies; }
    qint64 nowMs() const override { return m_clock.elapsed(); }
    qint64 latestReplyAtMs() const override { return m_replyAtMs; }
    void setForces(const calibration::ForceSelection &forces, quint8 rangeForce) override;
    void setPwmForce(quint16 pwmForce) override;
    void setOutputCheck(bool on, quint8 percent) override;
    void setInputCaptures(const calibration::InputCalibrationValues &values) override;
    void setOutputValues(const calibration::OutputCalibrationValues &values) override;
    void requestCommand(quint8 bit) override;
    void withdrawCommand(quint8 bit) override;

    // The window as it was before the run (what the run stored stays).
    void restore();

private:
    void applyForces();
    void applyPwm();
    void onReply();
    void lose(const QString &why);

    // The window while it is one: null once it is being destroyed (a closing window takes its
    // dialogs and this with it).
    WindowFace *window() const { return qobject_cast<WindowFace *>(m_windowObject.data()); }
    QPointer<QObject> m_windowObject;
    QElapsedTimer m_clock;
    quint64 m_replies = 0;
    qint64 m_replyAtMs = 0;
    QTimer m_silence;
    bool m_lost = false;

    // What the run asked for last; re-applied after a page change, whose entry rule resets them.
    std::optional<WindowFace::TestForcings> m_forces;
    std::optional<quint16> m_pwm;
    bool m_inputStored = false, m_outputStored = false;

    struct Kept {
        WindowFace::Page page;
        WindowFace::TestForcings forcings;
        int outputCheckPosition;
        qint32 pwmSetting;
        qint32 pwmForce;
        calibration::InputCalibrationValues input;
        calibration::OutputCalibrationValues output;
    };
    std::optional<Kept> m_kept;
};

} // namespace autocal
