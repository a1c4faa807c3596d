#include "DataExtras.h"

#include "FirmwareCheck.h"
#include "IniFile.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

namespace {

const QString kFilesSection = QStringLiteral("Files");
const QString kSettingsFolderKey = QStringLiteral("SettingsFolder");
const QString kRecordFolderKey = QStringLiteral("RecordFolder");

constexpr int kLabelRefreshMs = 250;

trend::Texts trendTexts(const ExtrasTexts &t)
{
    return {t.trendTitle, t.trendInput, t.trendOutput, t.trendTime, t.trendSpan, t.trendMinutes, t.trendClear,
            t.trendUncalibrated};
}

} // namespace

DataExtras::DataExtras(WindowFace *window) : QObject(window), m_window(window)
{
    setObjectName(QStringLiteral("DataExtras"));
    trendModule = [](QString *error) { return trendloader::module(error); };
    installDefaultPrompts();
    createMenuBar();
    // The menu's height depends on its texts.
    applyLanguage();
    makeRoomForMenuBar();

    connect(window, &WindowFace::ReplyDecoded, this, &DataExtras::replyDecoded);
    connect(window, &WindowFace::portOpenedOrClosed, this, &DataExtras::portOpenedOrClosed);
    connect(window, &WindowFace::languageChanged, this, &DataExtras::applyLanguage);

    m_labelTimer = new QTimer(this);
    m_labelTimer->setInterval(kLabelRefreshMs);
    connect(m_labelTimer, &QTimer::timeout, this, &DataExtras::updateRecordingLabel);
    updateActions();
}

DataExtras::~DataExtras() { m_recorder.stop(); }

// --- the menu bar --------------------------------------------------------------------------

void DataExtras::createMenuBar()
{
    m_menuBar = new QMenuBar(m_window);
    m_menuBar->setObjectName(QStringLiteral("ExtrasMenuBar"));
    m_fileMenu = m_menuBar->addMenu(QString());
    m_saveAction = m_fileMenu->addAction(QString());
    m_loadAction = m_fileMenu->addAction(QString());
    m_viewMenu = m_menuBar->addMenu(QString());
    m_trendAction = m_viewMenu->addAction(QString());
    m_recordMenu = m_menuBar->addMenu(QString());
    m_startAction = m_recordMenu->addAction(QString());
    m_stopAction = m_recordMenu->addAction(QString());
    m_recordingLabel = new QLabel(m_menuBar);
    m_recordingLabel->setObjectName(QStringLiteral("RecordingLabel"));

    connect(m_saveAction, &QAction::triggered, this, [this] {
        const QString path = askSavePath(folder(kSettingsFolderKey));
        if (path.isEmpty())
            return;
        const std::optional<QString> comment = askComment();
        if (comment)
            saveSettings(path, *comment);
    });
    connect(m_loadAction, &QAction::triggered, this, [this] {
        const QString path = askOpenPath(folder(kSettingsFolderKey));
        if (!path.isEmpty())
            loadSettings(path);
    });
    connect(m_trendAction, &QAction::triggered, this, &DataExtras::showTrend);
    connect(m_startAction, &QAction::triggered, this, [this] {
        const QString path = askRecordPath(folder(kRecordFolderKey));
        if (!path.isEmpty())
            startRecording(path);
    });
    connect(m_stopAction, &QAction::triggered, this, &DataExtras::stopRecording);
}

void DataExtras::makeRoomForMenuBar()
{
    m_window->addMenuBar(m_menuBar);
    updateRecordingLabel();
}

void DataExtras::applyLanguage()
{
    m_texts = ExtrasTexts::forLanguage(m_window->language());
    m_fileMenu->setTitle(m_texts.menuFile);
    m_saveAction->setText(m_texts.actionSaveSettings);
    m_loadAction->setText(m_texts.actionLoadSettings);
    m_viewMenu->setTitle(m_texts.menuView);
    m_trendAction->setText(m_texts.actionTrend);
    m_recordMenu->setTitle(m_texts.menuRecord);
    m_startAction->setText(m_texts.actionStartRecording);
    m_stopAction->setText(m_texts.actionStopRecording);
    if (m_trend)
        m_trendView->applyTexts(trendTexts(m_texts));
    m_shownRows = -1;
    updateRecordingLabel();
}

void DataExtras::updateActions()
{
    m_saveAction->setEnabled(m_lastReply.has_value());
    m_loadAction->setEnabled(instrumentAnswering());
    m_startAction->setEnabled(!m_recorder.isRecording());
    m_stopAction->setEnabled(m_recorder.isRecording());
}

QString DataExtras::folder(const QString &key) const
{
    IniFile ini;
    ini.load(m_window->iniPath());
    const QString dir = ini.readString(kFilesSection, key);
    // A folder that has gone (a stick, a network share) is no place to start a dialog in.
    return !dir.isEmpty() && QFileInfo(dir).isDir() ? dir : QDir::homePath();
}

void DataExtras::rememberFolder(const QString &key, const QString &filePath)
{
    const QString dir = QFileInfo(filePath).absolutePath();
    IniFile ini;
    ini.load(m_window->iniPath());
    if (ini.readString(kFilesSection, key) == dir)
        return;
    ini.writeString(kFilesSection, key, dir);
    // Like the window's own preferences: a folder that is not remembered is not worth a message.
    (void)ini.save(m_window->iniPath());
}

// --- what the cycle brings ----------------------------------------------------------------

void DataExtras::portOpenedOrClosed(bool open)
{
    m_answeredSinceOpen = false;
    if (!open && m_write.pending()) {
        m_write.linkLost();
        tellWrite();
    }
    updateActions();
}

bool DataExtras::instrumentAnswering() const
{
    return m_lastReply && m_answeredSinceOpen && m_window->portOpen();
}

void DataExtras::replyDecoded(const vq::ReplyBlock &reply)
{
    // Values of an instrument the tool refuses are not this block's: nothing is kept of them.
    if (!firmwarecheck::isCompatibleFirmware(reply.firmwareVersion()))
        return;
    const bool first = !m_answeredSinceOpen;
    m_lastReply = reply;
    m_answeredSinceOpen = true;

    const replyrecord::Reading r = replyrecord::fromReply(reply, QDateTime::currentDateTime());
    // An uncalibrated instrument's values are drawn too (a technician calibrating it wants to
    // see the signal); the trend says that they are uncalibrated.
    m_trendBuffer.append(r.time.toMSecsSinceEpoch(), r.inputUnit.isEmpty() ? std::nullopt : std::optional(r.input),
                         r.inputUnit, r.output, r.outputUnit);
    if (m_trend)
        m_trendView->setCalibrated(r.inputCalibrated(), r.outputCalibrated());

    if (m_recorder.isRecording() && !m_recorder.record(r)) {
        m_recordingFailed = true;
        m_labelTimer->stop();
        updateRecordingLabel();
        updateActions();
        message(QMessageBox::Warning, m_texts.recordTitle, recordStoppedText());
    }
    if (m_write.pending()) {
        // The window has released the write command if this reply acknowledges it.
        m_write.replyTaken(reply, m_window->writeSettingsPending());
        if (!m_write.pending())
            tellWrite();
    }
    if (first)
        updateActions();
}

// --- settings files ------------------------------------------------------------------------

bool DataExtras::saveSettings(const QString &path, const QString &comment)
{
    if (!m_lastReply) {
        message(QMessageBox::Information, m_texts.settingsTitle, m_texts.noInstrument);
        return false;
    }
    settingsfile::Settings s = settingsfile::fromReply(*m_lastReply);
    s.saved = QDateTime::currentDateTime();
    s.comment = comment;
    const safefile::Status st = settingsfile::save(path, s);
    rememberFolder(kSettingsFolderKey, path);
    if (!st)
        message(QMessageBox::Warning, m_texts.settingsTitle, st.error);
    return bool(st);
}

void DataExtras::loadSettings(const QString &path)
{
    rememberFolder(kSettingsFolderKey, path);
    const settingsfile::ParseResult file = settingsfile::load(path);
    const QString name = QFileInfo(path).fileName();
    if (!file.settings) {
        message(QMessageBox::Warning, m_texts.settingsTitle, QStringLiteral("%1\n\n%2").arg(name, file.problem.text()));
        return;
    }
    // The editors are filled from the instrument at its first answer; before it they would be
    // overwritten, and a file is only ever written after a look at what it changes.
    if (!instrumentAnswering()) {
        message(QMessageBox::Information, m_texts.settingsTitle, m_texts.noInstrument);
        return;
    }
    if (const std::optional<settingsfile::Problem> p =
            settingsfile::checkForInstrument(file, m_lastReply->uTypeOfInstrument)) {
        message(QMessageBox::Warning, m_texts.settingsTitle, QStringLiteral("%1\n\n%2").arg(name, p->text()));
        return;
    }
    const QList<settingsfile::Difference> diff =
        settingsfile::differences(settingsfile::fromReply(*m_lastReply), *file.settings);
    const Choice choice = confirm(path, *file.settings, diff);
    if (choice == Choice::Cancel)
        return;
    // The instrument may have gone while the dialog was open.
    if (!instrumentAnswering()) {
        message(QMessageBox::Information, m_texts.settingsTitle, m_texts.noInstrument);
        return;
    }
    applyToEditors(*file.settings);
    if (choice == Choice::Write) {
        m_write.start(*file.settings);
        m_pendingPath = path;
        m_window->setWriteSettingsPending(true);
        // Not when the button stayed up (the unit's serial was not given): nothing goes.
        if (m_window->writeSettingsPending())
            emit settingsFileWriteStarted(path);
    }
}

void DataExtras::applyToEditors(const settingsfile::Settings &s)
{
    // A read-back still to come would put the instrument's values over the file's.
    m_window->setReadSettingsPending(false);
    // The editors take the full value (what the request then carries), not the rounded form
    // an edit shows once it is left, so that what is written is exactly what the file holds.
    const QString dp = QLocale().decimalPoint();
    auto text = [&dp](double v) { return settingsfile::numberText(v).replace(QLatin1Char('.'), dp); };
    WindowFace::SettingsEdits e;
    e.inputType = s.inputType - vq::kSignalCurrent;
    e.inputLow = text(s.inputLow);
    e.inputHigh = text(s.inputHigh);
    if (s.analogOutput()) {
        e.outputType = s.outputType - vq::kSignalCurrent;
        e.outputLow = text(s.outputLow);
        e.outputHigh = text(s.outputHigh);
    } else {
        e.modbusProtocol = s.modbusProtocol;
        e.modbusParity = s.modbusParity;
        e.modbusBaudIndex = s.modbusBaudIndex;
        e.modbusAddress = s.modbusAddress;
    }
    m_window->editSettings(e);
}

DataExtras::WriteState DataExtras::writeState() const
{
    using State = settingsfile::SettingsWrite::State;
    switch (m_write.state()) {
    case State::Idle:
        return WriteState::None;
    case State::Sending:
    case State::ReadingBack:
        return WriteState::Pending;
    case State::Verified:
        return WriteState::Verified;
    case State::Differs:
        return WriteState::Differs;
    case State::Withdrawn:
        return WriteState::Withdrawn;
    case State::NotConfirmed:
    case State::NotAcknowledged:
        break;
    }
    return WriteState::NotConfirmed;
}

// The outcome of a write, once it is known: a message (none when the user withdrew it).
void DataExtras::tellWrite()
{
    const QString name = QFileInfo(m_pendingPath).fileName();
    const WriteState state = writeState();
    switch (state) {
    case WriteState::Verified:
        message(QMessageBox::Information, m_texts.settingsTitle, m_texts.writeVerified.arg(name));
        break;
    case WriteState::Differs: {
        QString text = m_texts.writeDiffers.arg(name);
        for (const settingsfile::Difference &d : m_write.differences())
            text += QStringLiteral("\n%1: %2 (%3: %4)").arg(d.key, d.instrument, m_texts.columnFile, d.file);
        message(QMessageBox::Warning, m_texts.settingsTitle, text);
        break;
    }
    case WriteState::NotConfirmed:
        message(QMessageBox::Warning, m_texts.settingsTitle, m_texts.writeNotConfirmed.arg(name));
        break;
    case WriteState::None:
    case WriteState::Pending:
    case WriteState::Withdrawn:
        break;
    }
    emit writeFinished(state);
}

// --- recorder and trend --------------------------------------------------------------------

bool DataExtras::startRecording(const QString &path)
{
    rememberFolder(kRecordFolderKey, path);
    const safefile::Status st = m_recorder.start(path);
    m_recordingFailed = !st;
    m_shownRows = -1;
    if (st)
        m_labelTimer->start();
    else
        message(QMessageBox::Warning, m_texts.recordTitle, st.error);
    updateRecordingLabel();
    updateActions();
    return bool(st);
}

QString DataExtras::recordStoppedText() const
{
    // Rows are said to be kept only where they are: in the file under its name.
    if (m_recorder.rows() == 0)
        return m_texts.recordStoppedNoRows.arg(m_recorder.lastError());
    const QString &text = m_recorder.rowsInFile() ? m_texts.recordStoppedMessage : m_texts.recordStoppedFileGone;
    return text.arg(m_recorder.rows()).arg(m_recorder.lastError());
}

void DataExtras::stopRecording()
{
    m_recorder.stop();
    m_labelTimer->stop();
    updateRecordingLabel();
    updateActions();
}

void DataExtras::updateRecordingLabel()
{
    if (m_recorder.rows() == m_shownRows && m_recorder.isRecording())
        return;
    m_shownRows = m_recorder.rows();
    const QString file = QFileInfo(m_recorder.path()).fileName();
    if (m_recorder.isRecording()) {
        m_recordingLabel->setStyleSheet(QStringLiteral("color: #c00000; font-weight: bold;"));
        m_recordingLabel->setText(QStringLiteral("\u25CF ") + m_texts.recording.arg(m_shownRows).arg(file));
    } else if (!m_recorder.path().isEmpty()) {
        m_recordingLabel->setStyleSheet(m_recordingFailed ? QStringLiteral("color: #c00000;") : QString());
        m_recordingLabel->setText(m_texts.recordingStopped.arg(m_shownRows).arg(file));
    } else {
        m_recordingLabel->clear();
    }
    // At the right end of the menu bar, as wide as its text (a corner widget of the menu bar
    // would keep the width it had when it was empty).
    m_recordingLabel->adjustSize();
    m_recordingLabel->move(m_menuBar->width() - m_recordingLabel->width() - 8,
                           (m_menuBar->height() - m_recordingLabel->height()) / 2);
}

void DataExtras::showTrend()
{
    if (!m_trend) {
        // The module with Qt Charts is loaded here, the first time: the program starts without it.
        QString error;
        trend::Module *module = trendModule(&error);
        if (!module) {
            message(QMessageBox::Warning, m_texts.trendTitle, m_texts.trendUnavailable.arg(error));
            return;
        }
        m_trendView = module->createView(&m_trendSource, m_window);
        m_trend = m_trendView->widget();
        m_trend->setAttribute(Qt::WA_DeleteOnClose);
        m_trendView->applyTexts(trendTexts(m_texts));
        if (m_lastReply)
            m_trendView->setCalibrated(!(m_lastReply->Status & vq::status::InputNotCalibrated),
                                       !(m_lastReply->Status & vq::status::OutputNotCalibrated));
    }
    m_trend->show();
    m_trend->raise();
    m_trend->activateWindow();
}
