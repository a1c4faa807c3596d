#include "StaleValues.h"

#include "CalibrationPages.h"
#include "MB.h"
#include "MBarGraph.h"
#include "Main.h"

#include <QGraphicsOpacityEffect>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <chrono>

namespace {

// Faded this far the values still read, and cannot be taken for live ones beside live captions.
constexpr qreal kOldOpacity = 0.35;

const QString kVeilName = QStringLiteral("StaleVeil");

// The watchdog looks again at least this often (a timer takes an int of milliseconds).
constexpr qint64 kLongestWaitMs = 60000;

// A bar's parts paint themselves opaquely, which an opacity effect on the bar does not reach (they
// stay bright on screen): over a bar lies a veil of the window's colour instead, which fades it
// the same way.
class Veil : public QWidget
{
public:
    explicit Veil(QWidget *bar) : QWidget(bar)
    {
        setObjectName(kVeilName);
        setAttribute(Qt::WA_TransparentForMouseEvents); // the bar's tool tip still shows
        hide();
    }
    void cover()
    {
        setGeometry(parentWidget()->rect());
        raise();
        show();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QColor colour = palette().color(QPalette::Window);
        colour.setAlphaF(1.0 - kOldOpacity);
        QPainter(this).fillRect(rect(), colour);
    }
};

qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// --- ReplyFreshness -------------------------------------------------------------------------

void ReplyFreshness::portOpened(qint64 nowMs)
{
    m_timing = true;
    m_lastEndMs = nowMs;
    // Another connection may run at another rate: its first exchange sets the period afresh.
    m_periodTimed = false;
}

bool ReplyFreshness::exchangeEnded(qint64 nowMs, Outcome outcome)
{
    if (m_timing && outcome != Outcome::NoAnswer) {
        const double period = double(std::max<qint64>(nowMs - m_lastEndMs, 0));
        // The first exchange timed replaces the guess; later ones are averaged in.
        m_periodMs = m_periodTimed ? (3 * m_periodMs + period) / 4 : period;
        m_periodTimed = true;
    }
    m_timing = true;
    m_lastEndMs = nowMs;
    if (outcome != Outcome::Reply)
        return false;
    m_hasReply = true;
    m_lastReplyMs = nowMs;
    const bool wasStale = m_stale;
    m_stale = false;
    return wasStale;
}

bool ReplyFreshness::linkLost()
{
    if (!m_hasReply || m_stale)
        return false;
    m_stale = true;
    return true;
}

qint64 ReplyFreshness::silenceLimitMs() const
{
    return std::max(kMinimumSilenceMs, qRound64(kSilentPeriods * m_periodMs));
}

// --- texts ----------------------------------------------------------------------------------

namespace stalevalues {

QString note(language::Language language, const QDateTime &lastReply, const QDate &today)
{
    const QString time = lastReply.time().toString(QStringLiteral("HH:mm:ss"));
    if (lastReply.date() == today)
        return language::pick(language, QStringLiteral("Old value: the instrument last answered at %1."),
                              QStringLiteral("Régi érték: a készülék utoljára %1-kor válaszolt."))
            .arg(time);
    const QString date = lastReply.date().toString(QStringLiteral("yyyy-MM-dd"));
    return language::pick(language, QStringLiteral("Old value: the instrument last answered on %1 at %2."),
                          QStringLiteral("Régi érték: a készülék utoljára %1 %2-kor válaszolt."))
        .arg(date, time);
}

} // namespace stalevalues

// --- StaleValues ----------------------------------------------------------------------------

StaleValues::StaleValues(TForm_Main &window)
    : QObject(&window), m_window(window), m_monotonicMs(steadyMs), m_localNow([] { return QDateTime::currentDateTime(); })
{
    setObjectName(QStringLiteral("StaleValues"));
    m_watchdog.setSingleShot(true);
    connect(&m_watchdog, &QTimer::timeout, this, &StaleValues::checkSilence);
    // After the window's own handlers: the reply is on screen and the next request under way.
    connect(window.MB1, &TMB::OnMBMasterEndOfEvent, this, [this](TMBStatus status, const QString &) { transactionEnded(status); });
    connect(window.MB1, &TMB::OnMBPortOpenedOrClosed, this, &StaleValues::portOpenedOrClosed);

    const TForm_Main &w = window;
    const std::initializer_list<QWidget *> displays = {
        // The system box: error code and flags, firmware, calibration date, temperatures, hours.
        w.Label_ErrorNumber, w.Label_EEPROMHiba, w.Label_ADError, w.Label_ADNincsKalibralva,
        w.Label_KimenetNincsKalibralva, w.Label_ADOverflow, w.Label_OutputRangeError, w.Label_FormverVerzio,
        w.Label_KalibralasDatuma, w.Label_MertHomersekletMax, w.Label_MertHomerseklet, w.Label_MertHomersekletMin,
        w.Label_Uzemorak,
        // The converter readings.
        w.Label_ADErtek, w.Label_ADErtekAtlagolt, w.Label_ADErtek2, w.Label_ADErtekAtlagolt2, w.MBarGraph_AD,
        w.MBarGraph_ADSzurt, w.MBarGraph_AD2, w.MBarGraph_AD2Szurt,
        // Settings page: scale position, range in use with its terminals and wiring, values.
        w.MBarGraph_SkalaSzazalek, w.Label_InputSignalPlus, w.Label_Input, w.Label_BemenoErtek, w.Image_78, w.Image_79,
        w.Image_710, w.Label_OutputSignalMinus, w.Label_OutputSignalPlus, w.Label_Output, w.Label_OutputValue,
        w.Image_34, w.Image_56,
        // The calibration pages' check marks.
        w.TabSheet_InputCalibration->Image_InputCalibrationOK, w.TabSheet_OutputCalibration->Image_OutputCalibrationOK,
        // Output Check page.
        w.Label_PWMErtek, w.MBarGraph_PWM,
        // Test page: statistics, internal state, input value and PWM.
        w.Label_Min0, w.Label_Max0, w.Label_Delta0, w.MBarGraph_Delta0, w.Label_Min1, w.Label_Max1, w.Label_Delta1,
        w.MBarGraph_Delta1, w.Label_ErositesCH0, w.Label_ErositesCH1, w.Label_uDivider, w.Label_uADSamples,
        w.Label_RAM1AdatForras, w.Label_RAM2AdatForras, w.Label_iTypeOfInstrument, w.Label_BemenoErtek2,
        w.MBarGraph_PWM2, w.Label_PWMErtek2,
    };
    m_displays.reserve(displays.size());
    for (QWidget *display : displays)
        if (display)
            m_displays.emplace_back(display);
}

void StaleValues::setClocksForTesting(std::function<qint64()> monotonicMs, std::function<QDateTime()> localNow)
{
    m_monotonicMs = std::move(monotonicMs);
    m_localNow = std::move(localNow);
}

QDateTime StaleValues::lastReplyTime() const
{
    if (!m_freshness.hasShownReply())
        return {};
    // Worked out when asked, so that a reply costs no reading of the local time.
    if (m_freshness.isStale())
        return m_lastReplyTime;
    return m_localNow().addMSecs(m_freshness.lastReplyMs() - m_monotonicMs());
}

QString StaleValues::note() const
{
    return stalevalues::note(m_window.language(), lastReplyTime(), m_localNow().date());
}

void StaleValues::transactionEnded(TMBStatus status)
{
    switch (status) {
    case stOK:
        if (m_freshness.exchangeEnded(m_monotonicMs(), ReplyFreshness::Outcome::Reply))
            showOld(false);
        // Armed once and moved on lazily when it fires: a reply does not touch the timer.
        if (!m_watchdog.isActive())
            m_watchdog.start(int(std::min<qint64>(m_freshness.silenceLimitMs(), kLongestWaitMs)));
        break;
    case stSlaveError:
        // An answer, but not the reply: the watchdog decides when that has gone on too long.
        m_freshness.exchangeEnded(m_monotonicMs(), ReplyFreshness::Outcome::ErrorAnswer);
        break;
    case stTimeOut:
        m_freshness.exchangeEnded(m_monotonicMs(), ReplyFreshness::Outcome::NoAnswer);
        turnOld();
        break;
    case stClosedPort:
        m_freshness.portClosed();
        turnOld();
        break;
    }
}

void StaleValues::portOpenedOrClosed(bool open)
{
    if (open) {
        m_freshness.portOpened(m_monotonicMs());
        return;
    }
    m_freshness.portClosed();
    turnOld();
}

void StaleValues::checkSilence()
{
    if (m_freshness.isStale())
        return;
    const qint64 left = m_freshness.silenceLeft(m_monotonicMs());
    if (left > 0)
        m_watchdog.start(int(std::min(left, kLongestWaitMs)));
    else
        turnOld();
}

void StaleValues::turnOld()
{
    m_watchdog.stop();
    // The time is fixed now, before the spell begins, from the monotonic age of the last reply.
    const QDateTime last = lastReplyTime();
    if (!m_freshness.linkLost())
        return;
    m_lastReplyTime = last;
    showOld(true);
}

void StaleValues::showOld(bool old)
{
    for (const QPointer<QWidget> &display : m_displays) {
        if (!display)
            continue;
        if (qobject_cast<TMBarGraph *>(display)) {
            // (Found by name: the veil has no meta-object of its own to be found by.)
            auto *veil = static_cast<Veil *>(display->findChild<QWidget *>(kVeilName, Qt::FindDirectChildrenOnly));
            if (old)
                (veil ? veil : new Veil(display))->cover();
            else if (veil)
                veil->hide();
        } else if (old) {
            auto *fade = new QGraphicsOpacityEffect(display);
            fade->setOpacity(kOldOpacity);
            display->setGraphicsEffect(fade);
        } else {
            display->setGraphicsEffect(nullptr);
        }
        if (old)
            display->installEventFilter(this);
        else
            display->removeEventFilter(this);
    }
}

bool StaleValues::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ToolTip && m_freshness.isStale()) {
        auto *display = static_cast<QWidget *>(watched);
        // A tool tip of the display's own (the whole of a text cut short) is kept above the note.
        const QString own = display->toolTip();
        const QString line = note();
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(),
                           own.isEmpty() ? line : own + QStringLiteral("\n") + line, display);
        return true;
    }
    return QObject::eventFilter(watched, event);
}
