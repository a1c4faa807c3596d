#include "RunDialog.h"

#include "BenchAddress.h"
#include "BenchProfile.h"
#include "Calibrator.h"
#include "InstrumentProfile.h"
#include "Meter.h"
#include "RecordSettings.h"
#include "SafeFile.h"
#include "StatusTexts.h"
#include "WindowConverter.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace autocal {

namespace {

QString levelText(double value, const QString &unit)
{
    return QString::number(value, 'g', 7) + QLatin1Char(' ') + unit;
}

QString duration(qint64 ms)
{
    const qint64 s = (ms + 500) / 1000;
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// The page's picture for where the leads go.
QString wiringPicture(const WiringPause &pause)
{
    switch (pause.input) {
    case InputWiring::Uin1: return statustexts::kImage79;
    case InputWiring::Uin2: return statustexts::kImage710;
    case InputWiring::Iin: return statustexts::kImage78;
    case InputWiring::None: break;
    }
    switch (pause.output) {
    case OutputWiring::Current: return statustexts::kImage56;
    case OutputWiring::Voltage: return statustexts::kImage34;
    case OutputWiring::None: break;
    }
    return {};
}

} // namespace

RunDialog::RunDialog(WindowFace *window, const BenchSettings &bench, const RunOptions &options, QWidget *parent)
    : QDialog(parent), m_windowObject(window), m_bench(bench), m_options(options)
{
    setObjectName(QStringLiteral("AutoCalRunDialog"));
    if (window) {
        m_iniPath = window->iniPath();
        // Named before the run (the window asks first).
        m_unitSerial = window->unitSerial();
    }
    askFolder = [this](const QString &start) { return QFileDialog::getExistingDirectory(this, m_texts.chooseFolder, start); };
    openFile = [](const QString &path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    confirmCloseWithoutRecord = [this] {
        return QMessageBox::question(this, m_texts.runTitle, m_texts.recordUnsavedClose, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No)
               == QMessageBox::Yes;
    };
    auto *layout = new QVBoxLayout(this);
    phaseLabel = new QLabel(this);
    phaseLabel->setObjectName(QStringLiteral("RunPhase"));
    QFont big = phaseLabel->font();
    big.setBold(true);
    big.setPixelSize(16);
    phaseLabel->setFont(big);
    layout->addWidget(phaseLabel);

    auto *grid = new QGridLayout;
    stepLabel = row(grid, 0, &m_captions[0]);
    appliedLabel = row(grid, 1, &m_captions[1]);
    readingLabel = row(grid, 2, &m_captions[2]);
    settlingLabel = row(grid, 3, &m_captions[3]);
    meterLabel = row(grid, 4, &m_captions[4]);
    elapsedLabel = row(grid, 5, &m_captions[5]);
    remainingLabel = row(grid, 6, &m_captions[6]);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("RunProgress"));
    progressBar->setRange(0, 1000);
    progressBar->setValue(0);
    progressBar->setFormat(QStringLiteral("%p %"));
    layout->addWidget(progressBar);

    pausePanel = new QFrame(this);
    pausePanel->setObjectName(QStringLiteral("RunPause"));
    pausePanel->setFrameShape(QFrame::StyledPanel);
    auto *pauseLayout = new QHBoxLayout(pausePanel);
    pausePicture = new QLabel(pausePanel);
    pausePicture->setObjectName(QStringLiteral("RunWiringPicture"));
    pausePicture->setAlignment(Qt::AlignCenter);
    pausePicture->setFixedSize(240, 180);
    pauseText = new QLabel(pausePanel);
    pauseText->setObjectName(QStringLiteral("RunPauseText"));
    pauseText->setWordWrap(true);
    QFont bold = pauseText->font();
    bold.setBold(true);
    pauseText->setFont(bold);
    pauseLayout->addWidget(pausePicture);
    pauseLayout->addWidget(pauseText, 1);
    pausePanel->hide();
    layout->addWidget(pausePanel);

    resultLabel = new QLabel(this);
    resultLabel->setObjectName(QStringLiteral("RunResult"));
    resultLabel->setWordWrap(true);
    resultLabel->setFont(bold);
    resultLabel->hide();
    layout->addWidget(resultLabel);

    recordLabel = new QLabel(this);
    recordLabel->setObjectName(QStringLiteral("RunRecord"));
    recordLabel->setWordWrap(true);
    recordLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    recordLabel->hide();
    layout->addWidget(recordLabel);

    log = new QPlainTextEdit(this);
    log->setObjectName(QStringLiteral("RunLog"));
    log->setReadOnly(true);
    log->setMaximumBlockCount(2000);
    log->setMinimumHeight(110);
    layout->addWidget(log, 1);

    auto *buttons = new QHBoxLayout;
    continueButton = new QPushButton(this);
    continueButton->setObjectName(QStringLiteral("RunContinue"));
    continueButton->hide();
    abortButton = new QPushButton(this);
    abortButton->setObjectName(QStringLiteral("RunAbort"));
    openPdfButton = new QPushButton(this);
    openPdfButton->setObjectName(QStringLiteral("RunOpenPdf"));
    openPdfButton->hide();
    saveRecordButton = new QPushButton(this);
    saveRecordButton->setObjectName(QStringLiteral("RunSaveRecord"));
    saveRecordButton->hide();
    buttons->addWidget(openPdfButton);
    buttons->addWidget(saveRecordButton);
    buttons->addStretch();
    buttons->addWidget(continueButton);
    buttons->addWidget(abortButton);
    layout->addLayout(buttons);
    // Enter must never confirm a pause or the high voltage by accident.
    continueButton->setAutoDefault(false);
    abortButton->setAutoDefault(false);
    openPdfButton->setAutoDefault(false);
    saveRecordButton->setAutoDefault(false);

    connect(continueButton, &QPushButton::clicked, this, &RunDialog::continueClicked);
    connect(openPdfButton, &QPushButton::clicked, this, [this] {
        for (const QString &pdf : m_records.pdfPaths())
            openFile(pdf);
    });
    connect(saveRecordButton, &QPushButton::clicked, this, [this] { saveRecordElsewhere(); });
    connect(abortButton, &QPushButton::clicked, this, [this] {
        if (active())
            abortRun(m_texts.abortedByUser);
        else if (mayClose())
            accept();
    });

    applyLanguage(window ? window->language() : language::Language::English);
    resize(620, 560);
}

bench::Calibrator *RunDialog::calibrator() const { return m_calibrator; }

bench::Meter *RunDialog::meter() const { return m_meter; }

RunDialog::~RunDialog()
{
    // A run still going when the dialog goes (the window closing): stopped, calibrator in standby.
    if (active())
        abortRun(m_texts.windowClosed);
    releaseBench();
}

QLabel *RunDialog::row(QGridLayout *grid, int r, QLabel **caption)
{
    *caption = new QLabel(this);
    auto *value = new QLabel(this);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(*caption, r, 0);
    grid->addWidget(value, r, 1);
    return value;
}

void RunDialog::applyLanguage(language::Language language)
{
    m_language = language;
    m_texts = AutoCalTexts::forLanguage(language);
    setWindowTitle(m_texts.runTitle);
    openPdfButton->setText(m_texts.openPdf);
    saveRecordButton->setText(m_texts.saveRecord);
    const QString *captions[7] = {&m_texts.step,         &m_texts.applied, &m_texts.reading,  &m_texts.settling,
                                  &m_texts.meterReading, &m_texts.elapsed, &m_texts.remaining};
    for (int i = 0; i < 7; ++i)
        m_captions[i]->setText(*captions[i]);
    continueButton->setText(m_state == State::ConfirmHighVoltage ? m_texts.highVoltageApply.arg(m_texts.highVoltageLevels)
                                                                 : m_texts.continueRun);
    abortButton->setText(active() ? m_texts.abort : m_texts.close);
    if (m_state == State::Connecting)
        phaseLabel->setText(m_texts.connecting);
    else if (m_state == State::Stopping)
        phaseLabel->setText(m_texts.stopping);
    else if (m_state != State::Finished)
        showProgress(m_progress);
    if (m_state == State::WiringPause)
        showWiring(m_pause);
    if (m_state == State::ConfirmHighVoltage)
        askHighVoltage();
    if (m_state == State::Finished) {
        resultLabel->setText(outcomeText());
        showRecords();
    }
}

void RunDialog::setState(State state)
{
    m_state = state;
    abortButton->setText(active() ? m_texts.abort : m_texts.close);
    // Stopping: a second abort would change nothing.
    abortButton->setEnabled(state != State::Stopping);
    const bool paused = state == State::WiringPause || state == State::ConfirmHighVoltage;
    pausePanel->setVisible(paused);
    continueButton->setVisible(paused);
    emit stateChanged(state);
}

void RunDialog::addLog(const QString &line)
{
    log->appendPlainText(line);
    // The latest line stays in view, wherever the technician scrolled.
    log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum());
}

// --- connecting ------------------------------------------------------------------------------

void RunDialog::begin()
{
    setState(State::Connecting);
    phaseLabel->setText(m_texts.connecting);
    if (window())
        window()->setUserInputLocked(true);
    struct One {
        const BenchInstrumentSettings *settings;
        bench::InstrumentProfile::Kind kind;
        QString name;
    };
    const One ones[2] = {{&m_bench.calibrator, bench::InstrumentProfile::Kind::Calibrator, m_texts.calibrator},
                         {&m_bench.meter, bench::InstrumentProfile::Kind::Meter, m_texts.meter}};
    std::optional<bench::BenchAddress> addresses[2];
    std::optional<bench::InstrumentProfile> profiles[2];
    for (int i = 0; i < 2; ++i) {
        QString error;
        if (ones[i].settings->address.isEmpty()) {
            endWithout(ones[i].name + QStringLiteral(": ") + m_texts.noAddress);
            return;
        }
        addresses[i] = bench::BenchAddress::parse(ones[i].settings->address, &error);
        if (!addresses[i]) {
            endWithout(ones[i].name + QStringLiteral(": ") + m_texts.badAddress.arg(error));
            return;
        }
        profiles[i] = autocal::locateProfile(ones[i].settings->profile, ones[i].kind, &error);
        if (!profiles[i]) {
            endWithout(ones[i].name + QStringLiteral(": ") + m_texts.badProfile.arg(error));
            return;
        }
    }
    m_calibrator = new bench::Calibrator(*profiles[0], this);
    emit calibratorCreated(m_calibrator);
    connect(m_calibrator, &bench::Calibrator::outputChanged, this, [this] {
        if (m_state == State::Running || m_state == State::WiringPause)
            showProgress(m_progress);
    });
    m_meter = new bench::Meter(*profiles[1], this);
    const auto connected = [this](const bench::BenchResult &r) {
        if (m_state != State::Connecting)
            return;
        if (!r.ok) {
            endWithout(r.error);
            return;
        }
        instrumentConnected();
    };
    m_calibrator->connectTo(*addresses[0], [this](const bench::BenchResult &r) { calibratorConnected(r); });
    m_meter->connectTo(*addresses[1], connected);
}

void RunDialog::calibratorConnected(const bench::BenchResult &r)
{
    if (m_state != State::Connecting)
        return;
    if (!r.ok) {
        endWithout(r.error);
        return;
    }
    // Its output off, and confirmed, before anything else: before the high-voltage question,
    // before the run (which confirms it again at its start).
    m_calibrator->standby([this](const bench::BenchResult &s) {
        if (m_state != State::Connecting)
            return;
        if (!s.ok) {
            endWithout(s.error);
            return;
        }
        instrumentConnected();
    });
}

void RunDialog::instrumentConnected()
{
    if (++m_connected < 2)
        return;
    addLog(m_texts.calibrator + QStringLiteral(": ") + m_calibrator->identity()->text());
    addLog(m_texts.meter + QStringLiteral(": ") + m_meter->identity()->text());
    if (AutoCalRun::needsHighVoltage(m_options))
        askHighVoltage();
    else
        startRun();
}

void RunDialog::askHighVoltage()
{
    setState(State::ConfirmHighVoltage);
    phaseLabel->setText(m_texts.highVoltageTitle);
    pausePicture->setPixmap(QPixmap(statustexts::picturePath(statustexts::kImage710)).scaled(pausePicture->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pauseText->setText(m_texts.highVoltageText.arg(m_texts.highVoltageLevels));
    continueButton->setText(m_texts.highVoltageApply.arg(m_texts.highVoltageLevels));
}

// --- running ---------------------------------------------------------------------------------

void RunDialog::startRun()
{
    if (!window()) {
        endWithout(m_texts.windowClosed);
        return;
    }
    m_options.calibratorDue = m_bench.calibrator.due;
    m_options.meterDue = m_bench.meter.due;
    m_port = std::make_unique<WindowConverter>(window());
    m_run = std::make_unique<AutoCalRun>(m_port.get(), m_calibrator, m_meter, m_options);
    connect(m_run.get(), &AutoCalRun::progressChanged, this, &RunDialog::showProgress);
    connect(m_run.get(), &AutoCalRun::message, this, &RunDialog::addLog);
    connect(m_run.get(), &AutoCalRun::wiringNeeded, this, &RunDialog::showWiring);
    connect(m_run.get(), &AutoCalRun::finished, this, &RunDialog::runEnded);
    setState(State::Running);
    m_run->start();
}

void RunDialog::showProgress(const Progress &p)
{
    m_progress = p;
    static const QString none = QStringLiteral("—");
    QString phase;
    switch (p.phase) {
    case Phase::Starting: phase = m_texts.phaseStarting; break;
    case Phase::AsFound: phase = m_texts.phaseAsFound; break;
    case Phase::Input: phase = m_texts.phaseInput; break;
    case Phase::Output: phase = m_texts.phaseOutput; break;
    case Phase::Verification: phase = m_texts.phaseVerification; break;
    case Phase::Finished: phase = m_texts.phaseFinished; break;
    }
    if (m_state == State::Running || m_state == State::WiringPause)
        phaseLabel->setText(phase);
    stepLabel->setText(p.stepCount > 0 ? QStringLiteral("%1 / %2   %3").arg(p.stepIndex).arg(p.stepCount).arg(p.step) : p.step);
    // What the calibrator really does: a level only while its output may be on.
    const bool on = m_calibrator && m_calibrator->outputMayBeOn();
    appliedLabel->setText(p.applied && on ? levelText(*p.applied, p.appliedUnit) : m_texts.standby);
    QString reading = p.adcAverage ? QString::number(*p.adcAverage) : none;
    if (p.adcAverage && p.inputValue)
        reading += QStringLiteral("   (%1)").arg(levelText(*p.inputValue, p.appliedUnit));
    if (p.pwm)
        reading = QStringLiteral("PWM %1").arg(*p.pwm);
    readingLabel->setText(reading);
    switch (p.settling) {
    case Settling::None: settlingLabel->setText(none); break;
    case Settling::Watching:
        settlingLabel->setText(m_texts.notSettled);
        break;
    case Settling::Unsettled:
        settlingLabel->setText(QStringLiteral("%1 (± %2)").arg(m_texts.notSettled).arg(qRound64(p.spreadCounts)));
        break;
    case Settling::Settled:
        settlingLabel->setText(QStringLiteral("%1 (± %2)").arg(m_texts.settled).arg(qRound64(p.spreadCounts)));
        break;
    }
    meterLabel->setText(p.meter ? levelText(*p.meter, p.meterUnit) : none);
    progressBar->setValue(int(std::lround(std::clamp(p.fraction, 0.0, 1.0) * 1000)));
    elapsedLabel->setText(duration(p.elapsedMs));
    remainingLabel->setText(p.remainingMs ? duration(*p.remainingMs) : none);
}

void RunDialog::showWiring(const WiringPause &pause)
{
    m_pause = pause;
    setState(State::WiringPause);
    phaseLabel->setText(m_texts.wiringTitle);
    QStringList lines;
    switch (pause.input) {
    case InputWiring::Uin1: lines << m_texts.wiringUin1; break;
    case InputWiring::Uin2: lines << m_texts.wiringUin2; break;
    case InputWiring::Iin: lines << m_texts.wiringIin; break;
    case InputWiring::None: break;
    }
    switch (pause.output) {
    case OutputWiring::Current: lines << m_texts.wiringCurrentOut; break;
    case OutputWiring::Voltage: lines << m_texts.wiringVoltageOut; break;
    case OutputWiring::None: break;
    }
    pauseText->setText(lines.join(QLatin1Char('\n')));
    const QString picture = wiringPicture(pause);
    if (picture.isEmpty())
        pausePicture->clear();
    else
        pausePicture->setPixmap(QPixmap(statustexts::picturePath(picture)).scaled(pausePicture->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    continueButton->setText(m_texts.continueRun);
}

void RunDialog::continueClicked()
{
    if (m_state == State::ConfirmHighVoltage) {
        // The permission holds for this run only.
        m_options.allowHighVoltage = true;
        startRun();
    } else if (m_state == State::WiringPause && m_run) {
        setState(State::Running);
        m_run->continueAfterWiring();
    }
}

void RunDialog::abortRun(const QString &why)
{
    if (!active() || m_state == State::Stopping)
        return;
    if (m_run && (m_run->running() || m_run->finishing())) {
        // The run puts the calibrator in standby now and reports its end by finished() once that
        // standby is confirmed (or known not to be): the result then says which. Until then the
        // dialog says it is stopping; nothing here waits.
        setState(State::Stopping);
        phaseLabel->setText(m_texts.stopping);
        m_run->abort(why);
        return;
    }
    endWithout(why);
}

void RunDialog::runEnded(const RunResult &result)
{
    if (m_state == State::Finished)
        return;
    m_result = result;
    if (m_port)
        m_port->restore();
    releaseBench();
    setState(State::Finished);
    phaseLabel->setText(m_texts.phaseFinished);
    resultLabel->setText(outcomeText());
    QPalette p = resultLabel->palette();
    p.setColor(QPalette::WindowText, result.outcome == Outcome::StoredVerified ? QColor(0, 128, 0) : QColor(192, 0, 0));
    resultLabel->setPalette(p);
    resultLabel->show();
    addLog(outcomeText());
    // The calibrator's own end: said loudly where its standby could not be confirmed (the window's
    // banner says it too, until a later standby confirms it off).
    if (!result.calibratorWarning.isEmpty())
        addLog(result.calibratorWarning);
    if (window())
        window()->setUserInputLocked(false);
    // The record of what the run stored, into the folder the record dialog uses (as the INI
    // holds it now); a run that stored nothing has none.
    if (!m_iniPath.isEmpty()) {
        RecordContext context;
        const calrecord::RecordSettings settings = calrecord::readRecordSettings(m_iniPath);
        const calrecord::Laboratory laboratory = calrecord::readLaboratory(m_iniPath);
        context.technician = settings.technician;
        context.unitSerial = m_unitSerial;
        context.laboratoryName = laboratory.name;
        context.laboratoryAddress = laboratory.address;
        m_records = RunRecords(result, context, m_options.tolerancePercent);
        if (!m_records.isEmpty())
            writeRecords(settings.folder);
    }
    emit runFinished(result);
    // A close asked for while the run was stopping: now (asking first about an unwritten record).
    if (m_closeWhenEnded)
        QTimer::singleShot(0, this, &QWidget::close);
}

// --- the record ------------------------------------------------------------------------------

void RunDialog::writeRecords(const QString &folder)
{
    using Kind = RecordProblem::Kind;
    m_recordProblem = {};
    m_recordProblem.folder = folder;
    if (folder.isEmpty()) {
        m_recordProblem.kind = Kind::NoFolder;
    } else if (!QFileInfo(folder).isDir()) {
        m_recordProblem.kind = Kind::FolderGone;
    } else {
        const RunRecords::Attempt attempt = m_records.saveTo(folder, m_language, historyHead ? historyHead() : std::nullopt);
        for (const int i : attempt.saved) {
            const RunRecords::Entry &e = m_records.entries()[i];
            for (const QString &f : {e.files.pdfPath, e.files.csvPath, e.files.jsonPath})
                addLog(m_texts.recordSaved + QLatin1Char(' ') + QDir::toNativeSeparators(f));
            // The history keeps the files it can check again, every one of them: their names and
            // contents as they are on the disk now.
            QList<calrecord::WrittenFile> written;
            for (const QString &f : {e.files.pdfPath, e.files.csvPath, e.files.jsonPath}) {
                QByteArray bytes;
                if (safefile::readFile(f, bytes))
                    written.append({f, bytes});
            }
            if (written.size() == 3)
                emit recordSaved(e.record, written);
        }
        if (!attempt.problem.isEmpty()) {
            bool halfWritten = false;
            for (const RunRecords::Entry &e : m_records.entries())
                halfWritten = halfWritten || (e.files.written() && !e.files.complete());
            m_recordProblem.kind = halfWritten ? Kind::PdfMissing : Kind::NotWritten;
            m_recordProblem.detail = attempt.problem;
        }
    }
    showRecords();
    if (m_recordProblem.kind != Kind::None)
        addLog(recordProblemText());
}

QString RunDialog::recordProblemText() const
{
    const QString folder = QDir::toNativeSeparators(m_recordProblem.folder);
    switch (m_recordProblem.kind) {
    case RecordProblem::Kind::None: break;
    case RecordProblem::Kind::NoFolder: return m_texts.recordNoFolder;
    case RecordProblem::Kind::FolderGone: return m_texts.recordFolderGone.arg(folder);
    case RecordProblem::Kind::NotWritten: return m_texts.recordNotWritten.arg(folder, m_recordProblem.detail);
    case RecordProblem::Kind::PdfMissing: return m_texts.recordPdfMissing.arg(m_recordProblem.detail);
    }
    return {};
}

void RunDialog::showRecords()
{
    if (m_records.isEmpty()) {
        recordLabel->hide();
        openPdfButton->hide();
        saveRecordButton->hide();
        return;
    }
    QStringList lines;
    bool any = false;
    for (const RunRecords::Entry &e : m_records.entries()) {
        if (!e.files.complete())
            continue;
        if (!any)
            lines << m_texts.recordSaved;
        any = true;
        for (const QString &f : {e.files.pdfPath, e.files.csvPath, e.files.jsonPath})
            lines << QDir::toNativeSeparators(f);
    }
    if (m_recordProblem.kind != RecordProblem::Kind::None)
        lines << recordProblemText();
    recordLabel->setText(lines.join(QLatin1Char('\n')));
    recordLabel->show();
    // The label takes its room from the log once the layout has run: the log's last lines (where
    // the files went) stay in view.
    QTimer::singleShot(0, log, [this] { log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum()); });
    openPdfButton->setVisible(!m_records.pdfPaths().isEmpty());
    saveRecordButton->setVisible(!m_records.allSaved());
}

bool RunDialog::saveRecordElsewhere()
{
    if (m_records.isEmpty() || m_records.allSaved())
        return false;
    const QString current = calrecord::readRecordSettings(m_iniPath).folder;
    const QString start = !current.isEmpty() && QFileInfo(current).isDir() ? current : QDir::homePath();
    const QString chosen = askFolder ? askFolder(start) : QString();
    if (chosen.isEmpty())
        return false;
    const QString folder = QDir::cleanPath(chosen);
    writeRecords(folder);
    if (!m_records.allSaved())
        return false;
    // The records' folder from now on, for the record dialog as for the next run.
    calrecord::RecordSettings settings = calrecord::readRecordSettings(m_iniPath);
    if (settings.folder != folder) {
        settings.folder = folder;
        (void)calrecord::writeRecordSettings(m_iniPath, settings);
    }
    return true;
}

void RunDialog::endWithout(const QString &why)
{
    if (m_state == State::Finished)
        return;
    m_endWords = why;
    RunResult r;
    r.abortReason = why;
    // What is known of the calibrator's output at this moment (a standby that could not be
    // confirmed before the run, or none yet).
    if (m_calibrator) {
        r.calibratorConfirmedOff = m_calibrator->outputState() == bench::Calibrator::OutputState::ConfirmedOff;
        if (m_calibrator->outputMayBeOn()) {
            r.calibratorStandbyProblem = m_calibrator->standbyProblem();
            if (const std::optional<bench::Level> last = m_calibrator->lastLevel())
                r.calibratorLastLevel = bench::Calibrator::levelText(*last);
            r.calibratorWarning = m_calibrator->outputWarning();
        }
    }
    runEnded(r);
}

QString RunDialog::outcomeText() const
{
    if (!m_result)
        return {};
    const QString why = m_result->abortReason;
    switch (m_result->outcome) {
    case Outcome::StoredVerified: return m_texts.finishedStored;
    case Outcome::StoredVerificationFailed: return m_texts.finishedVerifyFailed;
    case Outcome::StoredNotVerified: return m_texts.finishedNotVerified.arg(why);
    case Outcome::AbortedNothingStored: return m_texts.aborted.arg(why);
    }
    return {};
}

void RunDialog::releaseBench()
{
    // Standby first; each link closes once that is out.
    if (m_calibrator) {
        m_calibrator->standby();
        m_calibrator->disconnectFrom();
    }
    if (m_meter)
        m_meter->disconnectFrom();
}

void RunDialog::reject()
{
    // Esc aborts a run; once it is over, it closes the dialog.
    if (active()) {
        abortRun(m_texts.abortedByUser);
        return;
    }
    if (mayClose())
        QDialog::reject();
}

void RunDialog::closeEvent(QCloseEvent *event)
{
    if (active()) {
        abortRun(m_texts.abortedByUser);
        // A run that reports its end later: the dialog closes then, with the result in hand.
        if (active()) {
            m_closeWhenEnded = true;
            event->ignore();
            return;
        }
    }
    // A run stopped by the close may just have stored something: its record is asked for too.
    if (!mayClose()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void RunDialog::windowClosing()
{
    if (!mayClose())
        saveRecordElsewhere();
}

bool RunDialog::mayClose()
{
    // The record lives only here until it is written: closing loses it, so the technician says so.
    if (m_records.isEmpty() || m_records.allSaved())
        return true;
    return !confirmCloseWithoutRecord || confirmCloseWithoutRecord();
}

} // namespace autocal
