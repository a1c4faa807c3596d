#include "AutoCalibration.h"

#include "BenchAddress.h"
#include "BenchDialog.h"
#include "BenchSettings.h"
#include "CalibratorStandby.h"
#include "InstrumentProfile.h"
#include "RecordSettings.h"
#include "RunDialog.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>

namespace autocal {

using Page = WindowFace::Page;

AutoCalibration::AutoCalibration(WindowFace *window, QMenuBar *menuBar) : QObject(window), m_window(window)
{
    setObjectName(QStringLiteral("AutoCalibration"));
    message = [this](const QString &text) {
        auto *box = new QMessageBox(QMessageBox::Information, m_texts.runTitle, text, QMessageBox::Ok, m_window);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    };

    m_menu = menuBar->addMenu(QString());
    m_menu->setObjectName(QStringLiteral("BenchMenu"));
    m_benchAction = m_menu->addAction(QString(), this, [this] { openBenchDialog(); });
    m_standbyAction = m_menu->addAction(QString(), this, [this] { calibratorToStandby(); });
    m_standbyAction->setObjectName(QStringLiteral("CalibratorToStandby"));

    // The banner: white on red, over the window's width, above the pages; hidden until needed.
    m_banner = new QLabel;
    m_banner->setObjectName(QStringLiteral("CalibratorMayBeOnBanner"));
    m_banner->setWordWrap(true);
    m_banner->setMargin(6);
    m_banner->setAutoFillBackground(true);
    QPalette red = m_banner->palette();
    red.setColor(QPalette::Window, QColor(200, 0, 0));
    red.setColor(QPalette::WindowText, Qt::white);
    m_banner->setPalette(red);
    QFont bold = m_banner->font();
    bold.setBold(true);
    m_banner->setFont(bold);
    m_banner->hide();
    m_window->addBanner(m_banner);
    connect(&m_alarm, &CalibratorAlarm::changed, this, &AutoCalibration::showAlarm);

    const auto pageButton = [this](Page page, const QString &name) {
        auto *b = new QPushButton(m_window);
        b->setObjectName(name);
        // The page places it: beside its heading, clear of the wizard's controls.
        m_window->placeOnCalibrationPage(page, WindowFace::CalibrationArea::Heading, b);
        connect(b, &QPushButton::clicked, this, [this, page] { startRun(page); });
        return b;
    };
    m_inputButton = pageButton(Page::InputCalibration, QStringLiteral("InputAutomaticButton"));
    m_outputButton = pageButton(Page::OutputCalibration, QStringLiteral("OutputAutomaticButton"));

    connect(window, &WindowFace::languageChanged, this, &AutoCalibration::applyLanguage);
    connect(window, &WindowFace::accessModeChanged, this, &AutoCalibration::updateButtons);
    connect(window, &WindowFace::portOpenedOrClosed, this, &AutoCalibration::updateButtons);
    connect(window, &WindowFace::closing, this, &AutoCalibration::windowClosing);
    applyLanguage();
    updateButtons();
}

AutoCalibration::~AutoCalibration() = default;

BenchDialog *AutoCalibration::benchDialog() const { return m_benchDialog; }

RunDialog *AutoCalibration::runDialog() const { return m_runDialog; }

QPushButton *AutoCalibration::automaticButton(Page page) const
{
    return page == Page::InputCalibration ? m_inputButton : page == Page::OutputCalibration ? m_outputButton : nullptr;
}

void AutoCalibration::applyLanguage()
{
    m_texts = AutoCalTexts::forLanguage(m_window->language());
    m_menu->setTitle(m_texts.menu);
    m_benchAction->setText(m_texts.actionBench);
    m_standbyAction->setText(m_texts.actionStandby);
    showAlarm();
    for (QPushButton *b : {m_inputButton, m_outputButton}) {
        b->setText(m_texts.automatic);
        b->setToolTip(m_texts.automaticTip);
    }
    if (m_benchDialog)
        m_benchDialog->applyLanguage(m_window->language());
    if (m_runDialog)
        m_runDialog->applyLanguage(m_window->language());
}

void AutoCalibration::updateButtons()
{
    m_menu->menuAction()->setVisible(m_window->serviceMode());
    // A run needs replies; the button says so by being unavailable while the port is closed.
    const bool usable = m_window->portOpen() && !(m_runDialog && m_runDialog->active());
    m_inputButton->setEnabled(usable);
    m_outputButton->setEnabled(usable);
}

BenchDialog *AutoCalibration::openBenchDialog()
{
    if (m_benchDialog) {
        m_benchDialog->raise();
        m_benchDialog->activateWindow();
        return m_benchDialog;
    }
    m_benchDialog = new BenchDialog(m_window->iniPath(), m_window->language(), m_window);
    m_benchDialog->setAttribute(Qt::WA_DeleteOnClose);
    // A Test connection's standby counts for the banner like any other.
    connect(&m_benchDialog->probe(), &BenchProbe::calibratorCreated, &m_alarm, &CalibratorAlarm::watch);
    m_benchDialog->open();
    return m_benchDialog;
}

RunDialog *AutoCalibration::startRun(Page page)
{
    if (m_runDialog && m_runDialog->active())
        return m_runDialog;
    if (!m_window->portOpen()) {
        message(m_texts.noPort);
        return nullptr;
    }
    const BenchSettings bench = readBenchSettings(m_window->iniPath());
    if (bench.calibrator.address.isEmpty() || bench.meter.address.isEmpty()) {
        message(m_texts.noBench);
        return nullptr;
    }
    // Named before the run, as before a store by hand: the history keeps its calibration under
    // the unit. A cancelled prompt starts nothing.
    if (!m_window->ensureUnitSerial())
        return nullptr;
    if (m_runDialog)
        m_runDialog->close();
    // The records' tolerance and settling advice are the run's too.
    const calrecord::RecordSettings records = calrecord::readRecordSettings(m_window->iniPath());
    RunOptions options;
    options.input = page == Page::InputCalibration;
    options.output = page == Page::OutputCalibration;
    // The run's own texts (steps, wiring pauses, reasons) in the window's language at the start.
    options.language = m_window->language();
    options.tolerancePercent = records.tolerancePercent;
    options.settleWindowMs = qint64(records.settlingSeconds * 1000.0);
    options.settleThresholdCounts = records.settlingCounts;
    m_runDialog = new RunDialog(m_window, bench, options, m_window);
    m_runDialog->setAttribute(Qt::WA_DeleteOnClose);
    m_runDialog->historyHead = [self = QPointer<AutoCalibration>(this)]() -> std::optional<calrecord::HistoryHead> {
        return self && self->historyHead ? self->historyHead() : std::nullopt;
    };
    connect(m_runDialog, &RunDialog::calibratorCreated, &m_alarm, &CalibratorAlarm::watch);
    connect(m_runDialog, &RunDialog::stateChanged, this, &AutoCalibration::updateButtons);
    connect(m_runDialog, &RunDialog::recordSaved, this, &AutoCalibration::recordSaved);
    m_runDialog->open();
    m_runDialog->begin();
    updateButtons();
    return m_runDialog;
}

void AutoCalibration::windowClosing()
{
    // While the port is still open: the run stops, the calibrator goes to standby now.
    if (!m_runDialog)
        return;
    if (m_runDialog->active())
        m_runDialog->abortRun(m_texts.windowClosed);
    // A run's record that was never written (also one of a run the closing just stopped after
    // its store) would go with the window.
    m_runDialog->windowClosing();
}

void AutoCalibration::showAlarm()
{
    if (!m_alarm.mayBeOn()) {
        m_banner->hide();
        return;
    }
    const std::optional<bench::Level> level = m_alarm.lastLevel();
    m_banner->setText(m_texts.banner.arg(level ? bench::Calibrator::levelText(*level) : m_texts.levelUnknown));
    m_banner->setToolTip(m_alarm.problem());
    // Hidden and shown again, so that the window gives the new words their room.
    m_banner->hide();
    m_banner->show();
}

bool AutoCalibration::standbyRunning() const { return m_standby && m_standby->running(); }

bool AutoCalibration::calibratorToStandby()
{
    if (standbyRunning())
        return false;
    const BenchSettings bench = readBenchSettings(m_window->iniPath());
    QString error;
    const QString spec = bench.calibrator.address.trimmed();
    const std::optional<bench::BenchAddress> address = spec.isEmpty() ? std::nullopt : bench::BenchAddress::parse(spec, &error);
    if (spec.isEmpty()) {
        message(m_texts.noCalibrator);
        return false;
    }
    if (!address) {
        message(m_texts.calibrator + QStringLiteral(": ") + m_texts.badAddress.arg(error));
        return false;
    }
    const std::optional<bench::InstrumentProfile> profile =
        bench::InstrumentProfile::locate(bench.calibrator.profile.trimmed(), bench::InstrumentProfile::Kind::Calibrator, &error);
    if (!profile) {
        message(m_texts.calibrator + QStringLiteral(": ") + m_texts.badProfile.arg(error));
        return false;
    }
    if (!m_standby) {
        m_standby = new bench::CalibratorStandby(this);
        connect(m_standby, &bench::CalibratorStandby::finished, this, &AutoCalibration::standbyFinished);
    }
    // Not twice at once; the rest of the window goes on meanwhile.
    m_standbyAction->setEnabled(false);
    return m_standby->start(*address, *profile);
}

void AutoCalibration::standbyFinished(const bench::StandbyReport &report)
{
    m_standbyAction->setEnabled(true);
    m_alarm.standbyReported(report);
    if (report.confirmedOff)
        message(m_texts.standbyConfirmed.arg(report.identity));
    else
        message(m_texts.standbyNotConfirmed.arg(report.problem));
}

} // namespace autocal
