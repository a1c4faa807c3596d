#include "AutoCalibration.h"

#include "BenchDialog.h"
#include "BenchSettings.h"
#include "RecordSettings.h"
#include "RunDialog.h"

#include <QAction>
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

} // namespace autocal
