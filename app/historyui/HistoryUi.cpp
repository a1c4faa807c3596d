#include "HistoryUi.h"

#include "CalibrationRecords.h"
#include "HistoryConfig.h"
#include "HistoryDocument.h"
#include "HistoryKey.h"
#include "HistoryWindow.h"
#include "RecordSettings.h"
#include "SafeFile.h"
#include "UnitSerialDialog.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>

#include <algorithm>
#include <cstdio>
#include <QMenu>
#include <QMenuBar>
#include <QThread>

#include <cstdio>

HistoryUi::HistoryUi(WindowFace *window, QMenuBar *menuBar, CalibrationRecords *records,
                     const history::ClientOptions &options, Opening opening)
    : QObject(window), m_window(window), m_options(options)
{
    // The [History] section of the window's INI file (a missing or unreadable file: the defaults).
    QByteArray ini;
    (void)safefile::readFile(window->iniPath(), ini);
    m_settings = history::settingsFromIni(QString::fromUtf8(ini), window->iniPath());
    // The bench's key and its heads server: sections of their own.
    m_trust = history::trustSettingsFromIni(QString::fromUtf8(ini));
    if (m_options.open.keyFile.isEmpty())
        m_options.open.keyFile = m_trust.keyFile;
    else
        m_trust.keyFile = m_options.open.keyFile;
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
        records->historyHead = [self = QPointer<HistoryUi>(this)]() -> std::optional<calrecord::HistoryHead> {
            return self ? self->recordHead() : std::nullopt;
        };
    }

    m_menu = menuBar->addMenu(QString());
    m_menu->setObjectName(QStringLiteral("HistoryMenu"));
    m_showAction = m_menu->addAction(QString(), this, [this] { showHistory(); });
    m_verifyAction = m_menu->addAction(QString(), this, [this] { verifyHistory(); });
    m_verifyDocumentAction = m_menu->addAction(QString(), this, [this] {
        const QString path = askDocument ? askDocument() : QString();
        if (!path.isEmpty())
            verifyDocument(path);
    });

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
    askDocument = [this] {
        QString title = m_texts.actionVerifyDocument;
        return QFileDialog::getOpenFileName(m_window, title.remove(QLatin1Char('&')), QDir::homePath(), m_texts.documentFilter);
    };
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
                sendHead();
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
    // A check or a head on its way is not left running behind the window: stopped, then joined.
    if (m_cancel)
        m_cancel->store(true);
    for (QThread *t : {m_checkThread, m_headThread})
        if (t) {
            t->wait();
            delete t;
        }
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
    sendHead();
}

std::optional<calrecord::HistoryHead> HistoryUi::recordHead()
{
    if (m_settings.location.engine == history::Engine::Off)
        return std::nullopt;
    openStore();
    // Only an open history: a server that is away is not waited for while a record is written.
    if (!m_client.store().isOpen())
        return std::nullopt;
    const std::optional<history::Anchor> head = m_client.store().head();
    if (!head)
        return std::nullopt;
    return calrecord::HistoryHead{head->seq, head->hash};
}

// --- the heads server --------------------------------------------------------------------------

void HistoryUi::sendHead()
{
    if (!m_trust.headsServer || m_settings.location.engine != history::Engine::Sqlite || !m_client.store().isOpen())
        return;
    m_headToSend = m_client.store().head();
    if (!m_headToSend || m_headThread)
        return;
    const history::BenchKey::Loaded key = history::BenchKey::load(m_trust.keyFile);
    const history::SentHead sent{m_client.store().historyId(), *m_headToSend, key.key ? key.key->publicKey() : QString(),
                                 m_settings.bench.isEmpty() ? history::localBenchName() : m_settings.bench, {}, {}};
    m_headToSend.reset();
    if (sent.historyId.isEmpty())
        return;
    const history::Location server = *m_trust.headsServer;
    // The server may be slow or away: never on the window's thread.
    auto result = std::make_shared<QString>();
    m_headThread = QThread::create([server, sent, result] { *result = history::sendHead(server, sent); });
    connect(m_headThread, &QThread::finished, this, [this, result, sent] {
        m_headThread->deleteLater();
        m_headThread = nullptr;
        // Said once per problem, on standard error as the window's other notices.
        if (!result->isEmpty() && *result != m_headProblem)
            std::fprintf(stderr, "VQ3580V_D: the history's head (row %lld) was not sent to the heads server: %s\n",
                         static_cast<long long>(sent.head.seq), qPrintable(*result));
        m_headProblem = *result;
        if (m_headToSend)
            sendHead();
    });
    m_headThread->start();
}

void HistoryUi::applyLanguage()
{
    m_texts = HistoryTexts::forLanguage(m_window->language());
    m_menu->setTitle(m_texts.menuHistory);
    m_showAction->setText(m_texts.actionShow);
    m_verifyAction->setText(m_texts.actionVerify);
    m_verifyDocumentAction->setText(m_texts.actionVerifyDocument);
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
    if (!m_historyWindow) {
        m_historyWindow = new HistoryWindow(&m_client, m_window->language(), m_window);
        connect(m_historyWindow, &HistoryWindow::verifyDocumentRequested, m_verifyDocumentAction, &QAction::trigger);
        // An approval or a closed action: the heads server and the unit's status line hear of it.
        connect(m_historyWindow, &HistoryWindow::rowsRecorded, this, [this] {
            sendHead();
            refreshUnit();
        });
    } else {
        m_historyWindow->refresh();
    }
    m_historyWindow->show();
    m_historyWindow->raise();
    m_historyWindow->activateWindow();
    return m_historyWindow;
}

// --- checks in a thread of their own ---------------------------------------------------------

// What a check needs, copied for its thread: it opens the history itself (a connection belongs
// to the thread that made it) and only reads it.
struct HistoryUi::Check {
    history::Location location;
    history::OpenOptions open;
    history::VerifyOptions verify;
    std::optional<history::Location> headsServer;   // the heads this bench sent there are checked too
    QString document;                               // "" for the whole history
    HistoryTexts texts;
    QString language;
    // Out:
    QString text;
    QMessageBox::Icon icon = QMessageBox::Information;

    void run()
    {
        history::Store store;
        if (const history::Problem p = store.open(location, open)) {
            text = texts.verifyUnreadable.arg(p.text(language));
            icon = QMessageBox::Warning;
            return;
        }
        if (!document.isEmpty())
            return runDocument(store);
        QString headsNote;
        if (headsServer) {
            QString why;
            for (const history::SentHead &h : history::headsOnServer(*headsServer, store.historyId(), &why))
                verify.knownHeads.append({h.head, QStringLiteral("the head sent to %1 at %2").arg(headsServer->describe(), h.sent)});
            if (!why.isEmpty())
                headsNote = QLatin1Char('\n') + why;
        }
        const history::VerifyResult r = store.verify(verify);
        if (!r.issues.isEmpty()) {
            text = texts.verifyBad.arg(r.issues.first().text());
            icon = QMessageBox::Critical;
        } else if (r.problem) {
            text = texts.verifyUnreadable.arg(r.problem.text(language));
            icon = QMessageBox::Warning;
        } else {
            text = texts.verifyOk.arg(r.rows).arg(r.files) + QLatin1Char('\n') + texts.verifyHead.arg(r.head.text()) + headsNote;
        }
    }

    void runDocument(history::Store &store)
    {
        const history::DocumentCheck c = history::verifyDocument(store, document);
        const QString shown = QDir::toNativeSeparators(QFileInfo(document).absoluteFilePath());
        if (!c.readError.isEmpty()) {
            text = texts.documentUnreadable.arg(c.readError);
            icon = QMessageBox::Warning;
        } else if (c.problem) {
            text = texts.verifyUnreadable.arg(c.problem.text(language));
            icon = QMessageBox::Warning;
        } else if (!c.issues.isEmpty()) {
            text = texts.documentBad.arg(shown, c.issues.first().text());
            icon = QMessageBox::Critical;
        } else {
            QStringList rows;
            for (const history::StoredEntry &s : c.rows)
                rows << QString::number(s.seq);
            text = c.anchor.head ? texts.documentOk.arg(shown, rows.join(QLatin1String(", "))).arg(c.anchor.head->seq)
                                 : texts.documentNoHead.arg(shown, rows.join(QLatin1String(", ")));
        }
    }
};

bool HistoryUi::startCheck(std::shared_ptr<Check> check)
{
    if (m_checkRunning)
        return false;
    openStore();
    m_checkRunning = true;
    m_verifyAction->setEnabled(false);
    m_verifyDocumentAction->setEnabled(false);
    check->location = m_client.settings().location;
    check->open = m_options.open;
    check->open.readOnly = true;
    check->texts = m_texts;
    check->language = language::name(m_window->language());
    // The flag lives as long as the thread that reads it.
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    check->verify.cancel = m_cancel.get();
    if (m_checkThread) {
        m_checkThread->wait();
        delete m_checkThread;
    }
    m_checkThread = QThread::create([check, cancel = m_cancel] { check->run(); });
    connect(m_checkThread, &QThread::finished, this, [this, check] { checkEnded(check->text, check->icon); });
    m_checkThread->start();
    return true;
}

void HistoryUi::checkEnded(const QString &text, QMessageBox::Icon icon)
{
    m_checkRunning = false;
    m_verifyAction->setEnabled(true);
    m_verifyDocumentAction->setEnabled(true);
    emit checked(text);
    if (message)
        message(icon, text);
}

bool HistoryUi::verifyHistory()
{
    auto check = std::make_shared<Check>();
    check->verify.keyFile = m_trust.keyFile;
    check->verify.benchName = m_settings.bench.isEmpty() ? history::localBenchName() : m_settings.bench;
    if (m_trust.headsServer && m_settings.location.engine == history::Engine::Sqlite)
        check->headsServer = m_trust.headsServer;
    return startCheck(check);
}

bool HistoryUi::verifyDocument(const QString &path)
{
    auto check = std::make_shared<Check>();
    check->document = path;
    return startCheck(check);
}
