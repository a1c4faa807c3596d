#include "HistoryUi.h"

#include "CalibrationRecords.h"
#include "HistoryConfig.h"
#include "HistoryWindow.h"
#include "RecordSettings.h"
#include "SafeFile.h"
#include "UnitSerialDialog.h"

#include <QAction>
#include <QCoreApplication>
#include <QLabel>

#include <algorithm>
#include <cstdio>
#include <QMenu>
#include <QMenuBar>

HistoryUi::HistoryUi(WindowFace *window, QMenuBar *menuBar, CalibrationRecords *records,
                     const history::ClientOptions &options, Opening opening)
    : QObject(window), m_window(window), m_options(options)
{
    // The [History] section of the window's INI file (a missing or unreadable file: the defaults).
    QByteArray ini;
    (void)safefile::readFile(window->iniPath(), ini);
    m_settings = history::settingsFromIni(QString::fromUtf8(ini), window->iniPath());
    if (opening == Opening::AtOnce || m_settings.location.engine == history::Engine::Off) {
        m_client.open(m_settings, m_options);
        m_storeOpened = true;
    } else {
        // Every row comes from an instrument on an open port: the history is open before the
        // recorder (connected after this) can hand it one.
        connect(window, &WindowFace::portOpenedOrClosed, this, &HistoryUi::openStore);
    }

    m_recorder = new HistoryRecorder(window, &m_client, this);
    if (records) {
        m_recorder->technician = [records] { return records->settings().technician; };
        connect(records, &CalibrationRecords::recordSaved, m_recorder, &HistoryRecorder::recordSaved);
    }

    m_menu = menuBar->addMenu(QString());
    m_menu->setObjectName(QStringLiteral("HistoryMenu"));
    m_showAction = m_menu->addAction(QString(), this, [this] { showHistory(); });
    m_verifyAction = m_menu->addAction(QString(), this, [this] { verifyHistory(); });

    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("HistoryStatus"));
    m_status->setContentsMargins(8, 2, 8, 2);
    // Two lines: the unit's due date, and a problem of the history in plain words (its whole
    // text also as the tip, should it need more room).
    m_status->setWordWrap(true);
    m_status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_status->setFixedHeight(2 * m_status->fontMetrics().lineSpacing() + 6);
    m_status->setText(QStringLiteral(" "));
    window->addStatusLine(m_status);

    askSerial = [this] { return UnitSerialDialog::ask(m_texts, m_window); };
    message = [this](QMessageBox::Icon icon, const QString &text) {
        QMessageBox box(icon, m_texts.verifyTitle, text, QMessageBox::Ok, m_window);
        box.exec();
    };
    // The window may outlive this addition (a test deletes it first): the prompt then asks nothing.
    // With the history switched off nothing is recorded under the serial, and nothing is asked.
    if (m_settings.location.engine != history::Engine::Off) {
        window->setUnitSerialPrompt([self = QPointer<HistoryUi>(this)] {
            return self && self->askSerial ? self->askSerial() : QString();
        });
    }

    connect(window, &WindowFace::languageChanged, this, &HistoryUi::applyLanguage);
    connect(window, &WindowFace::unitSerialChanged, this, &HistoryUi::refreshUnit);
    connect(window, &WindowFace::portOpenedOrClosed, this, &HistoryUi::refreshUnit);
    // A row kept for later changes nothing to read (and a read would wait for the same lock).
    connect(m_recorder, &HistoryRecorder::recorded, this,
            [this](const history::Entry &, history::HistoryClient::Outcome outcome) {
                if (outcome != history::HistoryClient::Outcome::Stored)
                    return;
                refreshUnit();
                if (m_historyWindow)
                    m_historyWindow->refresh();
            });
    connect(&m_client, &history::HistoryClient::problemChanged, this, &HistoryUi::problemChanged);
    connect(&m_client, &history::HistoryClient::pendingChanged, this, [this](qint64 count) {
        m_pending = count;
        updateStatus();
    });
    connect(&m_client, &history::HistoryClient::setAsideChanged, this, &HistoryUi::updateStatus);
    m_problem = m_client.problem();
    m_pending = m_client.pendingCount();
    applyLanguage();
    refreshUnit();
}

HistoryUi::~HistoryUi()
{
    // The program ends: rows only in memory go to a queue file if one takes them now; the ones
    // that cannot are said where a person who started it from a terminal sees it.
    if (m_client.memoryCount() > 0 && !m_client.keepOnDisk()) {
        const QString text = QStringLiteral("%1: %2 %3 not recorded in the calibration history: %4\n")
                                 .arg(QCoreApplication::applicationName())
                                 .arg(m_client.memoryCount())
                                 .arg(QLatin1String(m_client.memoryCount() == 1 ? "row was" : "rows were"), m_client.problem().text());
        std::fputs(text.toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
    }
}

void HistoryUi::openStore()
{
    if (m_storeOpened)
        return;
    m_storeOpened = true;
    m_client.open(m_settings, m_options);
    m_problem = m_client.problem();
    m_pending = m_client.pendingCount();
    updateStatus();
}

void HistoryUi::applyLanguage()
{
    m_texts = HistoryTexts::forLanguage(m_window->language());
    m_menu->setTitle(m_texts.menuHistory);
    m_showAction->setText(m_texts.actionShow);
    m_verifyAction->setText(m_texts.actionVerify);
    if (m_historyWindow)
        m_historyWindow->setLanguage(m_window->language());
    updateStatus();
}

void HistoryUi::refreshUnit()
{
    const QString serial = m_window->portOpen() ? m_window->unitSerial() : QString();
    if (serial != m_unitSerial)
        m_unitDue.reset();
    m_unitSerial = serial;
    if (!serial.isEmpty())
        openStore();
    if (!serial.isEmpty() && m_settings.location.engine != history::Engine::Off && m_client.ensureOpen()) {
        const history::DueState due = m_client.store().dueState(serial, m_client.settings().dueMonths);
        // A read that failed (a lock held too long) says nothing of the unit: what was read
        // before for it stays.
        if (m_client.store().lastProblem().isNone())
            m_unitDue = due;
    }
    updateStatus();
}

QString HistoryUi::unitStatusText()
{
    if (m_unitSerial.isEmpty())
        return {};
    if (!m_unitDue)
        return m_texts.unitUnread.arg(m_unitSerial);
    if (!m_unitDue->last)
        return m_texts.unitNever.arg(m_unitSerial);
    const QString last = m_unitDue->last->time.toLocalTime().date().toString(Qt::ISODate);
    const QString dueDate = m_unitDue->dueDate.toString(Qt::ISODate);
    return (m_unitDue->status == history::DueState::Status::Due ? m_texts.unitOverdue : m_texts.unitInDate)
        .arg(m_unitSerial, last, dueDate);
}

void HistoryUi::updateStatus()
{
    QStringList parts;
    bool alarm = false;
    if (!m_settings.refused.isEmpty()) {
        // Settings that name no store are not taken for "off", nor for another store.
        parts << m_texts.historyRefused.arg(m_settings.refused);
        alarm = true;
    } else if (m_settings.location.engine == history::Engine::Off) {
        parts << m_texts.historyOff;
    } else {
        if (const QString unit = unitStatusText(); !unit.isEmpty()) {
            parts << unit;
            alarm = m_unitDue && m_unitDue->status == history::DueState::Status::Due;
        }
        // Only rows a queue file holds are said to wait; the ones in memory are said as they are.
        const qint64 inMemory = m_client.memoryCount();
        const qint64 queued = std::max<qint64>(0, m_client.pendingCount() - inMemory);
        const qint64 setAside = m_client.setAside().size();
        QStringList problem;
        if (m_problem)
            problem << m_problem.text(language::name(m_window->language()));
        if (m_problem && queued > 0)
            problem << m_texts.pendingRows.arg(queued);
        if (inMemory > 0)
            problem << m_texts.rowsInMemory.arg(inMemory);
        if (setAside > 0)
            problem << m_texts.rowsSetAside.arg(setAside);
        if (!problem.isEmpty()) {
            parts << problem.join(QLatin1Char(' '));
            alarm = true;
        }
    }
    const QString text = parts.isEmpty() ? QStringLiteral(" ") : parts.join(QLatin1Char('\n'));
    if (m_status->text() != text) {
        m_status->setText(text);
        m_status->setToolTip(parts.join(QLatin1Char('\n')));
    }
    m_status->setStyleSheet(alarm ? QStringLiteral("color: #c00000;") : QString());
}

void HistoryUi::problemChanged(const history::Problem &problem)
{
    // The client tells a problem once when it begins or changes kind, and once when it is over;
    // the line keeps it in view until then, without a message box in the technician's way.
    m_problem = problem;
    // Rows kept while the history could not take them may have arrived: read the unit again.
    if (problem.isNone())
        refreshUnit();
    else
        updateStatus();
}

HistoryWindow *HistoryUi::historyWindow() const { return m_historyWindow; }

HistoryWindow *HistoryUi::showHistory()
{
    openStore();
    if (!m_historyWindow)
        m_historyWindow = new HistoryWindow(&m_client, m_window->language(), m_window);
    else
        m_historyWindow->refresh();
    m_historyWindow->show();
    m_historyWindow->raise();
    m_historyWindow->activateWindow();
    return m_historyWindow;
}

QString HistoryUi::verifyHistory()
{
    openStore();
    QString text;
    QMessageBox::Icon icon = QMessageBox::Information;
    if (!m_client.ensureOpen()) {
        text = m_texts.verifyUnreadable.arg(m_client.problem().text(language::name(m_window->language())));
        icon = QMessageBox::Warning;
    } else {
        const history::VerifyResult r = m_client.store().verify();
        if (!r.issues.isEmpty()) {
            text = m_texts.verifyBad.arg(r.issues.first().text());
            icon = QMessageBox::Critical;
        } else if (r.problem) {
            text = m_texts.verifyUnreadable.arg(r.problem.text(language::name(m_window->language())));
            icon = QMessageBox::Warning;
        } else {
            text = m_texts.verifyOk.arg(r.rows).arg(r.files);
        }
    }
    if (message)
        message(icon, text);
    return text;
}
