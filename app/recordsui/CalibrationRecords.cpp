#include "CalibrationRecords.h"

#include "FirmwareCheck.h"
#include "OutputCalibrationWizard.h"
#include "OutputSettings.h"
#include "RecordDialog.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

using calrecord::Advice;
using calrecord::Kind;
using Page = WindowFace::Page;

CalibrationRecords::CalibrationRecords(WindowFace *window, QMenuBar *menuBar) : QObject(window), m_window(window)
{
    setObjectName(QStringLiteral("CalibrationRecords"));
    m_clock.start();
    m_settings = calrecord::readRecordSettings(window->iniPath());
    m_laboratory = calrecord::readLaboratory(window->iniPath());
    m_settling.detector().setWindowMs(qint64(m_settings.settlingSeconds * 1000.0));
    m_settling.detector().setThreshold(m_settings.settlingCounts);

    message = [this](QMessageBox::Icon icon, const QString &text) {
        // Open, not exec: the message waits for the user while replies keep coming.
        QWidget *parent = m_dialog ? static_cast<QWidget *>(m_dialog.data()) : m_window;
        auto *box = new QMessageBox(icon, m_texts.savedTitle, text, QMessageBox::Ok, parent);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    };
    askFolder = [this](const QString &start) {
        QWidget *parent = m_dialog ? static_cast<QWidget *>(m_dialog.data()) : m_window;
        return QFileDialog::getExistingDirectory(parent, m_texts.chooseFolder, start);
    };

    createControls(menuBar);
    applyLanguage();

    connect(window, &WindowFace::ReplyDecoded, this, &CalibrationRecords::replyDecoded);
    connect(window, &WindowFace::portOpenedOrClosed, this, &CalibrationRecords::portOpenedOrClosed);
    connect(&window->inputCalibration(), &calibration::InputCalibrationWizard::stored, this, &CalibrationRecords::inputStored);
    connect(&window->outputCalibration(), &calibration::OutputCalibrationWizard::stored, this,
            &CalibrationRecords::outputStored);
    // The wizard moves on a tick of its timer: the advice and the buttons follow at once.
    connect(window, &WindowFace::inputCalibrationTicked, this, [this] {
        updateSettlingAdvice(nullptr);
        updateVisibility();
    });
    connect(window, &WindowFace::pageChanged, this, [this] { updateVisibility(); });
    connect(window, &WindowFace::languageChanged, this, &CalibrationRecords::applyLanguage);
    // The service mode is known once the window has been activated; the menu follows it.
    connect(window, &WindowFace::accessModeChanged, this, [this] { updateVisibility(); });
    updateVisibility();
}

CalibrationRecords::~CalibrationRecords() = default;

void CalibrationRecords::createControls(QMenuBar *menuBar)
{
    m_menu = menuBar->addMenu(QString());
    m_menu->setObjectName(QStringLiteral("CalibrationRecordsMenu"));
    m_inputAction = m_menu->addAction(QString(), this, [this] { openRecord(Kind::Input); });
    m_outputAction = m_menu->addAction(QString(), this, [this] { openRecord(Kind::Output); });
    m_menu->addSeparator();
    m_folderAction = m_menu->addAction(QString(), this, [this] { chooseFolder(); });

    const auto pageButton = [this](Page page, const QString &name, Kind kind) {
        auto *b = new QPushButton(m_window);
        b->setObjectName(name);
        b->hide();
        // Next is hidden while the button shows: it takes Next's place, the log's whole width.
        m_window->placeOnCalibrationPage(page, WindowFace::CalibrationArea::UnderLog, b);
        connect(b, &QPushButton::clicked, this, [this, kind] { openRecord(kind); });
        return b;
    };
    m_inputButton = pageButton(Page::InputCalibration, QStringLiteral("InputCalibrationRecordButton"), Kind::Input);
    m_outputButton = pageButton(Page::OutputCalibration, QStringLiteral("OutputCalibrationRecordButton"), Kind::Output);

    m_settlingLabel = new QLabel(m_window);
    m_settlingLabel->setObjectName(QStringLiteral("SettlingAdvice"));
    m_settlingLabel->setAlignment(Qt::AlignCenter);
    m_settlingLabel->setWordWrap(true);
    m_settlingLabel->setTextFormat(Qt::RichText);
    m_settlingLabel->hide();
    m_window->placeOnCalibrationPage(Page::InputCalibration, WindowFace::CalibrationArea::BesideNext, m_settlingLabel);
}

void CalibrationRecords::applyLanguage()
{
    m_texts = calrecord::RecordTexts::forLanguage(m_window->language());
    m_menu->setTitle(m_texts.menu);
    m_inputAction->setText(m_texts.actionInputRecord);
    m_outputAction->setText(m_texts.actionOutputRecord);
    m_folderAction->setText(m_texts.actionFolder);
    m_inputButton->setText(m_texts.pageButton);
    m_outputButton->setText(m_texts.pageButton);
    updateSettlingAdvice(nullptr);
    if (m_dialog)
        m_dialog->applyLanguage();
}

const std::optional<calrecord::Record> &CalibrationRecords::record(Kind kind) const { return kept(kind).record; }

calrecord::Record *CalibrationRecords::editableRecord(Kind kind)
{
    std::optional<calrecord::Record> &r = kept(kind).record;
    return r ? &*r : nullptr;
}

QAction *CalibrationRecords::recordAction(Kind kind) const { return kind == Kind::Input ? m_inputAction : m_outputAction; }

QPushButton *CalibrationRecords::recordButton(Kind kind) const { return kind == Kind::Input ? m_inputButton : m_outputButton; }

void CalibrationRecords::saveSettings()
{
    // Like the window's own preferences: what cannot be remembered is not worth a message.
    (void)calrecord::writeRecordSettings(m_window->iniPath(), m_settings);
}

// --- what the window brings -------------------------------------------------------------------

void CalibrationRecords::inputStored() { stored(Kind::Input); }

void CalibrationRecords::outputStored() { stored(Kind::Output); }

void CalibrationRecords::stored(Kind kind)
{
    calrecord::Record r;
    r.kind = kind;
    r.stored = QDateTime::currentDateTime();
    r.instrument.variant = m_window->variantName();
    r.instrument.boardId = m_window->boardId();
    // The serial the technician gave the window for this unit, if any.
    r.instrument.serial = m_window->unitSerial();
    r.laboratoryName = m_laboratory.name;
    r.laboratoryAddress = m_laboratory.address;
    if (kind == Kind::Input) {
        r.captures = m_window->inputCalibration().values();
        r.inputChecks = calrecord::inputCheckRows();
    } else {
        r.pwm = m_window->outputCalibration().values();
        // The acknowledge is decoded inside its reply, which the window holds already.
        r.outputScale = calrecord::outputScaleOf(m_window->lastReply());
        r.outputChecks = calrecord::outputCheckRows(r.outputScale);
    }
    kept(kind) = {r, true, true};
    // The acknowledge is decoded in the middle of its reply: the instrument's data of that reply
    // (working time, calibration date) is taken once the whole reply has been decoded.
    if (m_dialog && m_dialog->kind() == kind)
        m_dialog->recordReplaced();
    updateVisibility();
}

void CalibrationRecords::followInstrument(calrecord::Record &r, const vq::ReplyBlock &reply, bool identity)
{
    if (identity) {
        r.instrument.variant = m_window->variantName();
        r.instrument.firmware = reply.firmwareVersion();
        r.instrument.boardId = m_window->boardId();
        r.instrument.workingMinutes = reply.WorkingMinutes;
    } else if (reply.firmwareVersion() != r.instrument.firmware || m_window->variantName() != r.instrument.variant) {
        return;
    }
    // The date the instrument gives its calibration is reported after the store; until the port
    // closes, the latest report counts.
    const QDate date(reply.CalibrationYear, reply.CalibrationMonth, reply.CalibrationDay);
    if (reply.CalibrationYear != 0 && date.isValid())
        r.instrument.calibrationDate = date;
    // So does the output scale the instrument is configured for, except while a verification has
    // the instrument switched over to its other output.
    const bool held = m_dialog && m_dialog->kind() == Kind::Output && m_dialog->holdsOutputSettings();
    if (r.kind == Kind::Output && !held)
        calrecord::followOutputScale(r, calrecord::outputScaleOf(reply));
}

void CalibrationRecords::replyDecoded(const vq::ReplyBlock &reply)
{
    // Values of an instrument the tool refuses are not this block's: nothing is kept of them.
    if (!firmwarecheck::isCompatibleFirmware(reply.firmwareVersion()))
        return;
    m_liveReply = reply;
    for (Kept &k : m_kept) {
        if (!k.record || !(k.waitsForReply || k.follows))
            continue;
        const bool first = k.waitsForReply;
        followInstrument(*k.record, reply, first);
        k.waitsForReply = false;
        if (first)
            emit recordReady(k.record->kind);
    }
    updateSettlingAdvice(&reply);
    updateVisibility();
    if (m_dialog)
        m_dialog->replyTaken(reply);
    emit replyTaken(reply);
}

void CalibrationRecords::portOpenedOrClosed(bool open)
{
    Q_UNUSED(open);
    // Another instrument may answer after the next opening: the records stop following replies.
    // A record still waiting for its reply takes the last one decoded.
    m_liveReply.reset();
    for (Kept &k : m_kept) {
        if (k.record && k.waitsForReply) {
            followInstrument(*k.record, m_window->lastReply(), true);
            emit recordReady(k.record->kind);
        }
        k.waitsForReply = false;
        k.follows = false;
    }
    updateSettlingAdvice(nullptr);
    updateVisibility();
    if (m_dialog)
        m_dialog->portOpenedOrClosed();
}

void CalibrationRecords::updateVisibility()
{
    m_menu->menuAction()->setVisible(m_window->serviceMode());
    const Kept &input = kept(Kind::Input);
    const Kept &output = kept(Kind::Output);
    m_inputAction->setEnabled(input.ready());
    m_outputAction->setEnabled(output.ready());
    // The button stays in Next's place while the wizard rests on the calibration just stored.
    const calibration::InputCalibrationWizard &inputWizard = m_window->inputCalibration();
    const calibration::OutputCalibrationWizard &outputWizard = m_window->outputCalibration();
    const bool inputShown = input.ready() && inputWizard.step() == calibration::InputCalibrationWizard::kIdle
                            && m_window->inputStoreOffered() && inputWizard.values() == input.record->captures;
    const bool outputShown = output.ready() && outputWizard.step() == calibration::OutputCalibrationWizard::kStepCount
                             && outputWizard.values() == output.record->pwm;
    m_inputButton->setVisible(inputShown);
    m_outputButton->setVisible(outputShown);
}

void CalibrationRecords::updateSettlingAdvice(const vq::ReplyBlock *reply)
{
    const calibration::InputCalibrationWizard &wizard = m_window->inputCalibration();
    const calibration::InputCalibrationStep *s = wizard.waitingStep();
    const bool onPage = m_window->currentPage() == Page::InputCalibration;
    if (!s || !onPage || !m_liveReply) {
        m_settlingStep = nullptr;
        m_settling.reset();
        m_settlingState = Advice::Watching;
        m_settlingLabel->hide();
        return;
    }
    // Each capture watches its own reading from the moment its step is set up; a full-scale
    // capture against the offset its range captured before it.
    if (s != m_settlingStep) {
        m_settlingStep = s;
        m_settling.startStep(s->high, wizard.low(s->range));
    }
    const qint64 now = m_clock.elapsed();
    if (reply) {
        const bool current = s->source == calibration::AdcSource::Current;
        m_settling.add(now, current ? reply->CurrentAdcAverage : reply->VoltageAdcAverage,
                       current ? reply->CurrentAdcRaw : reply->VoltageAdcRaw, reply->Status);
    }
    m_settlingState = m_settling.advice(now);
    const SettlingWord word = settlingWord(m_settlingState);
    const QColor colour = word.colour.value_or(m_window->palette().color(QPalette::WindowText));
    QString detail;
    if (m_settlingState == Advice::InputRangeError)
        detail = m_texts.adviceLimit;
    else if (m_settlingState == Advice::NotYet)
        detail = m_texts.adviceNoReference;
    else
        detail = m_texts.spread.arg(qRound64(m_settling.spread(now))).arg(m_settling.detector().windowMs() / 1000.0);
    m_settlingLabel->setText(QStringLiteral("<b style=\"font-size:15px; color:%1\">%2</b><br>%3")
                                 .arg(colour.name(), word.text.toHtmlEscaped(), detail.toHtmlEscaped()));
    m_settlingLabel->show();
}

CalibrationRecords::SettlingWord CalibrationRecords::settlingWord(Advice state) const
{
    switch (state) {
    case Advice::Settled:
        return {m_texts.settled, QColor(0, 128, 0)};
    case Advice::Unsettled:
        return {m_texts.unsettled, QColor(249, 124, 0)};
    case Advice::NotYet:
        return {m_texts.notYet, QColor(249, 124, 0)};
    case Advice::InputRangeError:
        return {m_texts.inputRangeError, QColor(192, 0, 0)};
    case Advice::Watching:
        break;
    }
    return {m_texts.watching, std::nullopt};
}

// --- records ------------------------------------------------------------------------------------

RecordDialog *CalibrationRecords::dialog() const { return m_dialog; }

void CalibrationRecords::openRecord(Kind kind)
{
    if (!record(kind))
        return;
    // The laboratory's name and address as the INI file holds them now; so the records' folder,
    // which an unattended run's "Save record..." may have chosen since.
    m_laboratory = calrecord::readLaboratory(m_window->iniPath());
    if (const QString folder = calrecord::readRecordSettings(m_window->iniPath()).folder; !folder.isEmpty())
        m_settings.folder = folder;
    if (m_dialog) {
        if (m_dialog->kind() == kind) {
            m_dialog->raise();
            m_dialog->activateWindow();
            return;
        }
        m_dialog->close();
        // A dialog still putting the instrument's settings back stays until it has.
        if (m_dialog && m_dialog->isVisible()) {
            m_dialog->raise();
            return;
        }
    }
    m_dialog = new RecordDialog(*this, kind, m_window);
    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_dialog->open();
}

bool CalibrationRecords::chooseFolder()
{
    const QString start = !m_settings.folder.isEmpty() && QFileInfo(m_settings.folder).isDir() ? m_settings.folder : QDir::homePath();
    const QString chosen = askFolder(start);
    if (chosen.isEmpty())
        return false;
    m_settings.folder = QDir::cleanPath(chosen);
    saveSettings();
    if (m_dialog)
        m_dialog->applyLanguage();
    return true;
}
