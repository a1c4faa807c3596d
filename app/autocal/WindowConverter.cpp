#include "WindowConverter.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace autocal {

using Page = WindowFace::Page;

WindowConverter::WindowConverter(WindowFace *window, QObject *parent) : ConverterPort(parent), m_windowObject(window)
{
    m_clock.start();
    m_kept = Kept{window->currentPage(),
                  window->testForcings(),
                  window->outputCheckPosition(),
                  window->outputCalibration().pwmSetting(),
                  window->outputCalibration().pwmForce(),
                  window->inputCalibration().values(),
                  window->outputCalibration().values()};
    connect(window, &WindowFace::ReplyDecoded, this, &WindowConverter::onReply);
    connect(window, &WindowFace::portOpenedOrClosed, this, [this](bool open) {
        if (!open)
            lose(QStringLiteral("the port to the converter was closed"));
    });
    // The acknowledge comes inside a reply: the page releases its button and its wizard says so.
    connect(&window->inputCalibration(), &calibration::InputCalibrationWizard::stored, this, [this] {
        m_inputStored = true;
        emit commandAcknowledged(vq::command::StoreInputCalibration);
    });
    connect(&window->outputCalibration(), &calibration::OutputCalibrationWizard::stored, this, [this] {
        m_outputStored = true;
        emit commandAcknowledged(vq::command::StoreOutputCalibration);
    });
    m_silence.setSingleShot(true);
    m_silence.setInterval(kSilenceMs);
    connect(&m_silence, &QTimer::timeout, this, [this] {
        lose(QStringLiteral("the converter has not answered for %1 s").arg(kSilenceMs / 1000));
    });
    if (window->portOpen())
        m_silence.start();
}

WindowConverter::~WindowConverter() { restore(); }

bool WindowConverter::isOpen() const { return window() && window()->portOpen() && !m_lost; }

const vq::ReplyBlock &WindowConverter::latestReply() const
{
    static const vq::ReplyBlock none{};
    const WindowFace *w = window();
    return w ? w->lastReply() : none;
}

void WindowConverter::onReply()
{
    ++m_replies;
    m_replyAtMs = m_clock.elapsed();
    if (!m_lost)
        m_silence.start();
    emit replyDecoded();
}

void WindowConverter::lose(const QString &why)
{
    if (m_lost)
        return;
    m_lost = true;
    m_silence.stop();
    emit linkLost(why);
}

void WindowConverter::setForces(const calibration::ForceSelection &forces, quint8 rangeForce)
{
    // RangeForce 128 + range is the Test page's range item range + 1; anything else is off.
    const int rangeItem = rangeForce >= 128 && rangeForce < 128 + 7 ? rangeForce - 127 : 0;
    m_forces = WindowFace::TestForcings{forces.gainItem, forces.channelItem, forces.dividerItem, rangeItem};
    applyForces();
}

void WindowConverter::applyForces()
{
    if (window() && m_forces && window()->testForcings() != *m_forces)
        window()->setTestForcings(*m_forces);
}

void WindowConverter::setPwmForce(quint16 pwmForce)
{
    m_pwm = pwmForce;
    applyPwm();
}

void WindowConverter::applyPwm()
{
    if (!window() || !m_pwm)
        return;
    // Through the Output Calibration page's setting, which the page shows; 0 releases the output.
    if (*m_pwm == 0)
        window()->restorePwmForce(0);
    else if (window()->outputCalibration().pwmSetting() != *m_pwm || window()->outputCalibration().pwmForce() != *m_pwm)
        window()->setPwmSetting(*m_pwm);
}

void WindowConverter::setOutputCheck(bool on, quint8 percent)
{
    if (!window())
        return;
    const bool shown = window()->currentPage() == Page::OutputCheck;
    if (on) {
        // The Output Check page drives the output while it is shown, from its track bar (5 % steps).
        if (!shown)
            window()->showPage(Page::OutputCheck);
        window()->setOutputCheckPosition(int(std::lround(std::clamp(int(percent), 0, 100) / 5.0)));
    } else if (shown) {
        // Not back to the Input Calibration page, whose entry restarts its wizard and withdraws a
        // store; the Output Calibration page only forces its setting again, the Test page nothing.
        const bool output = m_kept && m_kept->page == Page::OutputCalibration;
        window()->showPage(output ? Page::OutputCalibration : Page::Test);
    } else {
        return;
    }
    // The page's entry rule reset the forcings and the PWM force; the run's hold.
    applyForces();
    applyPwm();
}

void WindowConverter::setInputCaptures(const calibration::InputCalibrationValues &values)
{
    if (window() && window()->inputCalibration().values() != values)
        window()->setInputCalibrationValues(values);
}

void WindowConverter::setOutputValues(const calibration::OutputCalibrationValues &values)
{
    if (window() && window()->outputCalibration().values() != values)
        window()->setOutputCalibrationValues(values);
}

void WindowConverter::requestCommand(quint8 bit)
{
    if (!window())
        return;
    if (bit & vq::command::StoreInputCalibration)
        window()->setCalibrationStorePending(Page::InputCalibration, true);
    if (bit & vq::command::StoreOutputCalibration)
        window()->setCalibrationStorePending(Page::OutputCalibration, true);
}

void WindowConverter::withdrawCommand(quint8 bit)
{
    if (!window())
        return;
    if (bit & vq::command::StoreInputCalibration)
        window()->setCalibrationStorePending(Page::InputCalibration, false);
    if (bit & vq::command::StoreOutputCalibration)
        window()->setCalibrationStorePending(Page::OutputCalibration, false);
}

void WindowConverter::restore()
{
    m_silence.stop();
    if (!window() || !m_kept)
        return;
    const Kept k = *std::exchange(m_kept, std::nullopt);
    WindowFace &w = *window();
    // Nothing the run asked for travels on.
    w.setCalibrationStorePending(Page::InputCalibration, false);
    w.setCalibrationStorePending(Page::OutputCalibration, false);
    // Values of a kind that was not stored are not the unit's: the window's own come back.
    if (!m_inputStored)
        w.setInputCalibrationValues(k.input);
    if (!m_outputStored)
        w.setOutputCalibrationValues(k.output);
    w.setOutputCheckPosition(k.outputCheckPosition);
    // Back on the page, as its tab would show it (an Input Calibration page restarts its wizard);
    // then the forcings and the PWM as the technician left them.
    const bool reentered = w.currentPage() != k.page;
    if (reentered)
        w.showPage(k.page);
    w.setPwmSetting(k.pwmSetting);
    w.restorePwmForce(k.pwmForce);
    // A restarted input wizard has set its first step's forcings.
    if (!(reentered && k.page == Page::InputCalibration))
        w.setTestForcings(k.forcings);
}

} // namespace autocal
