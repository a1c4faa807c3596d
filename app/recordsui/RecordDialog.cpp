#include "RecordDialog.h"

#include "CalibrationPages.h"
#include "CalibrationRecords.h"
#include "ExchangeBlock.h"
#include "Main.h"
#include "MainControls.h"
#include "RecordPdf.h"

#include <QDir>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using calrecord::Kind;
using calrecord::SettlingDetector;

namespace {

// The input terminal a range is measured on, and its terminal number.
std::pair<QString, int> terminal(int range)
{
    const vq::RangeInfo *r = vq::rangeInfo(range);
    if (!r || r->input == vq::InputTerminal::Iin)
        return {QStringLiteral("Iin"), 8};
    return r->input == vq::InputTerminal::Uin1 ? std::pair{QStringLiteral("Uin1"), 9} : std::pair{QStringLiteral("Uin2"), 10};
}

// The terminals of an output: OUT+ and OUT-.
std::pair<int, int> outputTerminals(const calrecord::OutputScale &scale) { return scale.volts ? std::pair{4, 3} : std::pair{6, 5}; }

QString colourWord(const QString &word, const QColor &colour)
{
    return QStringLiteral("<b style=\"color:%1\">%2</b>").arg(colour.name(), word.toHtmlEscaped());
}

} // namespace

template <typename Slot>
QPushButton *RecordDialog::addButton(QWidget *parent, QBoxLayout *row, const char *name, Slot slot)
{
    auto *b = new QPushButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    // Enter in a field must neither close the dialog nor save half a record.
    b->setAutoDefault(false);
    row->addWidget(b);
    connect(b, &QPushButton::clicked, this, slot);
    return b;
}

RecordDialog::RecordDialog(CalibrationRecords &owner, Kind kind, QWidget *parent)
    : QDialog(parent), m_owner(owner), m_kind(kind), m_writer(*owner.form(), this)
{
    setObjectName(kind == Kind::Input ? QStringLiteral("InputCalibrationRecord") : QStringLiteral("OutputCalibrationRecord"));
    setWindowModality(Qt::WindowModal);
    m_clock.start();

    auto *main = new QHBoxLayout(this);
    m_preview = new QTextBrowser(this);
    m_preview->setObjectName(QStringLiteral("RecordPreview"));
    m_preview->setMinimumSize(640, 560);
    main->addWidget(m_preview, 1);

    auto *side = new QVBoxLayout;
    main->addLayout(side);
    auto *form = new QFormLayout;
    side->addLayout(form);
    const calrecord::RecordSettings &s = m_owner.settings();
    // The unit's serial number, typed or scanned from its label: a barcode scanner types like a
    // keyboard and ends with Return, which moves on to the next field.
    m_serialLabel = new QLabel(this);
    m_serial = new QLineEdit(record().instrument.serial, this);
    m_serial->setObjectName(QStringLiteral("SerialNumber"));
    m_serial->setMaxLength(64);
    connect(m_serial, &QLineEdit::returnPressed, this, &RecordDialog::serialEntered);
    m_technicianLabel = new QLabel(this);
    m_technician = new QLineEdit(s.technician, this);
    m_technician->setObjectName(QStringLiteral("Technician"));
    m_equipmentLabel = new QLabel(this);
    m_equipment = new QLineEdit(s.equipment, this);
    m_equipment->setObjectName(QStringLiteral("ReferenceEquipment"));
    m_toleranceLabel = new QLabel(this);
    m_tolerance = new QDoubleSpinBox(this);
    m_tolerance->setObjectName(QStringLiteral("Tolerance"));
    m_tolerance->setDecimals(3);
    m_tolerance->setRange(0.001, 100.0);
    m_tolerance->setSingleStep(0.01);
    m_tolerance->setSuffix(QStringLiteral(" %"));
    m_tolerance->setValue(s.tolerancePercent);
    form->addRow(m_serialLabel, m_serial);
    form->addRow(m_technicianLabel, m_technician);
    form->addRow(m_equipmentLabel, m_equipment);
    form->addRow(m_toleranceLabel, m_tolerance);
    // Typing shows in the preview once the typist pauses: a scanner types a dozen characters in
    // a moment, and laying the whole record out again for each would hold the keys up.
    m_typing.setSingleShot(true);
    m_typing.setInterval(150);
    connect(&m_typing, &QTimer::timeout, this, &RecordDialog::refresh);
    for (QLineEdit *e : {m_serial, m_technician, m_equipment})
        connect(e, &QLineEdit::textChanged, &m_typing, qOverload<>(&QTimer::start));
    connect(m_tolerance, &QDoubleSpinBox::valueChanged, &m_typing, qOverload<>(&QTimer::start));

    // The guided verification.
    m_guide = new QGroupBox(this);
    m_guide->setObjectName(QStringLiteral("Verification"));
    side->addWidget(m_guide);
    auto *g = new QVBoxLayout(m_guide);
    m_guideTitle = new QLabel(m_guide);
    m_guideTitle->setObjectName(QStringLiteral("GuideTitle"));
    QFont bold = m_guideTitle->font();
    bold.setBold(true);
    m_guideTitle->setFont(bold);
    m_guideTitle->setWordWrap(true);
    m_guideText = new QLabel(m_guide);
    m_guideText->setObjectName(QStringLiteral("GuideText"));
    m_guideText->setWordWrap(true);
    // Room for two lines, so that the buttons below never jump when a text wraps.
    m_guideText->setMinimumHeight(2 * m_guideText->fontMetrics().lineSpacing() + 2);
    m_guideText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto *valueRow = new QHBoxLayout;
    m_value = new QLineEdit(m_guide);
    m_value->setObjectName(QStringLiteral("GuideValue"));
    m_valueUnit = new QLabel(m_guide);
    valueRow->addWidget(m_value, 1);
    valueRow->addWidget(m_valueUnit);
    // Hidden at the prompt to move the meter, where nothing is typed: the buttons stay in place.
    for (QWidget *keep : {static_cast<QWidget *>(m_value), static_cast<QWidget *>(m_valueUnit)}) {
        QSizePolicy policy = keep->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        keep->setSizePolicy(policy);
    }
    m_reading = new QLabel(m_guide);
    m_reading->setObjectName(QStringLiteral("GuideReading"));
    m_reading->setWordWrap(true);
    m_reading->setTextFormat(Qt::RichText);
    m_reading->setMinimumHeight(2 * m_reading->fontMetrics().height());
    g->addWidget(m_guideTitle);
    g->addWidget(m_guideText);
    g->addLayout(valueRow);
    g->addWidget(m_reading);
    auto *steps = new QHBoxLayout;
    m_back = addButton(m_guide, steps, "GuideBack", &RecordDialog::backRow);
    m_skip = addButton(m_guide, steps, "GuideSkip", &RecordDialog::skipRow);
    m_take = addButton(m_guide, steps, "GuideTake", &RecordDialog::takeReading);
    g->addLayout(steps);
    auto *startStop = new QHBoxLayout;
    m_start = addButton(m_guide, startStop, "GuideStart", &RecordDialog::startVerification);
    m_stop = addButton(m_guide, startStop, "GuideStop", &RecordDialog::stopVerification);
    g->addLayout(startStop);
    connect(m_value, &QLineEdit::textChanged, this, &RecordDialog::showRow);
    connect(m_value, &QLineEdit::returnPressed, this, [this] {
        if (m_take->isEnabled())
            takeReading();
    });
    connect(&m_writer, &OutputSettingsWriter::finished, this, [this](bool ok, OutputSettingsWriter::Failure failure) {
        if (m_restoring)
            restoreDone(ok, failure);
        else
            settingsWritten(ok, failure);
    });

    side->addStretch(1);
    auto *folderBox = new QHBoxLayout;
    m_folderCaption = new QLabel(this);
    m_folder = new QLabel(this);
    m_folder->setObjectName(QStringLiteral("RecordFolder"));
    m_folder->setWordWrap(true);
    m_folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    folderBox->addWidget(m_folderCaption);
    folderBox->addWidget(m_folder, 1);
    m_changeFolder = addButton(this, folderBox, "ChangeFolder", [this] { m_owner.chooseFolder(); });
    side->addLayout(folderBox);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_save = addButton(this, buttons, "SaveRecord", [this] { saveRecord(); });
    m_close = addButton(this, buttons, "CloseRecord", &QDialog::reject);
    side->addLayout(buttons);

    // A reading the instrument has not repeated for a while (a pulled cable, a closed port) is
    // no reading to take.
    auto *stale = new QTimer(this);
    stale->setInterval(250);
    connect(stale, &QTimer::timeout, this, [this] {
        if (m_liveReading && m_clock.elapsed() - m_readingAtMs > kStaleReadingMs) {
            m_liveReading.reset();
            m_rangeError = false;
            m_readingDetector.reset();
            m_readingState = calrecord::Advice::Watching;
            showRow();
        }
    });
    stale->start();

    m_guide->setMinimumWidth(360);
    applyLanguage();
    // The unit's serial number first (a scanner at hand types it there), then a first record's
    // name; later ones start where the work is.
    if (m_serial->text().isEmpty())
        m_serial->setFocus();
    else
        (s.technician.isEmpty() ? static_cast<QWidget *>(m_technician) : m_start)->setFocus();
}

void RecordDialog::serialEntered()
{
    m_serial->setText(m_serial->text().trimmed());
    refresh();
    (m_technician->text().isEmpty() ? static_cast<QWidget *>(m_technician) : m_start)->setFocus();
}

RecordDialog::~RecordDialog() = default;

calrecord::Record &RecordDialog::record() { return *m_owner.editableRecord(m_kind); }

int RecordDialog::rowCount() const
{
    const std::optional<calrecord::Record> &r = m_owner.record(m_kind);
    return r ? calrecord::rowCount(*r) : 0;
}

int RecordDialog::otherOutputRow() const { return m_kind == Kind::Output ? 3 : -1; }

void RecordDialog::applyLanguage()
{
    const calrecord::RecordTexts &t = m_owner.texts();
    setWindowTitle(m_kind == Kind::Input ? t.titleInput : t.titleOutput);
    m_serialLabel->setText(t.serialNumber);
    m_technicianLabel->setText(t.technician);
    m_equipmentLabel->setText(t.equipment);
    m_toleranceLabel->setText(t.toleranceLabel);
    static_cast<QGroupBox *>(m_guide)->setTitle(t.verification);
    m_start->setText(t.startVerification);
    m_stop->setText(t.stop);
    m_back->setText(t.back);
    m_skip->setText(t.skip);
    m_take->setText(t.takeReading);
    m_folderCaption->setText(t.folder + QLatin1Char(':'));
    m_changeFolder->setText(t.changeFolder);
    m_save->setText(t.saveRecord);
    m_close->setText(t.close);
    const QString folder = m_owner.settings().folder;
    m_folder->setText(folder.isEmpty() ? QStringLiteral("-") : QDir::toNativeSeparators(folder));
    m_shownRecord.reset();
    refresh();
}

std::optional<double> RecordDialog::typedValue() const { return calrecord::parseNumber(m_value->text()); }

// --- the record on screen -------------------------------------------------------------------------

void RecordDialog::refresh()
{
    m_typing.stop();
    calrecord::Record &r = record();
    const calrecord::Laboratory &lab = m_owner.laboratory();
    r.laboratoryName = lab.name;
    r.laboratoryAddress = lab.address;
    r.instrument.serial = m_serial->text().trimmed();
    r.technician = m_technician->text().trimmed();
    r.equipment = m_equipment->text().trimmed();
    r.tolerancePercent = m_tolerance->value();
    // Replies come ten times a second; the preview is built and laid out again only when the
    // record changes (or the language: applyLanguage forgets what is shown).
    if (m_shownRecord != r) {
        // Where the technician has scrolled to stays in view.
        const int scroll = m_preview->verticalScrollBar()->value();
        m_preview->setHtml(calrecord::recordHtml(r, m_owner.texts()));
        m_shownRecord = r;
        m_preview->verticalScrollBar()->setValue(scroll);
    }
    showRow();
}

void RecordDialog::recordReplaced()
{
    if (verifying())
        stopVerification();
    m_finished = false;
    refresh();
}

// --- the guided verification ----------------------------------------------------------------------

void RecordDialog::startVerification()
{
    TForm_Main &w = *m_owner.form();
    const std::optional<vq::ReplyBlock> &live = m_owner.liveReply();
    if (verifying() || m_restoring)
        return;
    if (!live) {
        m_owner.message(QMessageBox::Information, m_owner.texts().noInstrument);
        return;
    }
    m_saved = WindowState{{w.RadioGroup_GainForce->ItemIndex(), w.RadioGroup_GainForceCH->ItemIndex(),
                           w.RadioGroup_DividerForce->ItemIndex(), w.RadioGroup_MereshatarForce->ItemIndex()},
                          w.PageControl1->currentWidget(),
                          w.TrackBar_OutCheck->value(),
                          w.OutputCalibration->pwmForce()};
    calrecord::Record &r = record();
    if (m_kind == Kind::Input) {
        r.inputChecks = calrecord::inputCheckRows();
        // Nothing but the range is forced: the instrument measures as it does in use.
        w.RadioGroup_GainForce->setItemIndex(0);
        w.RadioGroup_GainForceCH->setItemIndex(0);
    } else {
        // The configured output as the instrument reports it now, then the other one; the
        // instrument's settings are kept to be put back after the other output's check.
        r.outputScale = calrecord::outputScaleOf(*live);
        r.outputChecks = calrecord::outputCheckRows(r.outputScale);
        m_writer.begin(*live);
        m_switched = false;
        m_switchFailure = OutputSettingsWriter::Failure::None;
        // The Output Check page: the instrument drives its output to the chosen percentage.
        if (w.PageControl1->currentWidget() != w.TabSheet_KimenetEllenorzes)
            w.PageControl1->setCurrentWidget(w.TabSheet_KimenetEllenorzes);
    }
    m_finished = false;
    enterRow(0);
}

void RecordDialog::enterRow(int row)
{
    TForm_Main &w = *m_owner.form();
    m_moving = false;
    m_row = row;
    m_liveReading.reset();
    m_rangeError = false;
    m_readingDetector.reset();
    m_readingDetector.setWindowMs(qint64(m_owner.settings().settlingSeconds * 1000.0));
    m_readingState = calrecord::Advice::Watching;
    calrecord::Record &r = record();
    if (m_kind == Kind::Input) {
        const calrecord::InputCheck &c = r.inputChecks[row];
        // The range's own divider comes with it (the Test page's rule).
        w.RadioGroup_MereshatarForce->setItemIndex(c.range + 1);
        // Settled: the reading moves by less than a quarter of the tolerance band.
        m_readingDetector.setThreshold(r.tolerancePercent / 100.0 * calrecord::inputSpan(c.range) / 4.0);
        m_value->setText(calrecord::referenceText(c));
    } else {
        const calrecord::OutputCheck &c = r.outputChecks[row];
        QPushButton *point = c.percent == 0 ? w.Button_OutCheckMin : c.percent == 50 ? w.Button_OutCheckMean : w.Button_OutCheckMax;
        point->click();
        m_value->setText(calrecord::meterText(c));
    }
    // The page change of the output check may have moved the focus to the window behind.
    activateWindow();
    m_value->setFocus();
    m_value->selectAll();
    refresh();
}

// Between the two outputs: the technician moves the meter while the instrument is switched over
// to the other output.
void RecordDialog::enterMove()
{
    m_moving = true;
    m_row = otherOutputRow();
    m_liveReading.reset();
    if (!m_switched && !m_writer.writing()) {
        m_switchFailure = OutputSettingsWriter::Failure::None;
        m_writer.switchOutput(record().outputChecks[m_row].scale);
    }
    activateWindow();
    m_take->setFocus();
    refresh();
}

void RecordDialog::settingsWritten(bool ok, OutputSettingsWriter::Failure failure)
{
    // An answer that comes after the technician has moved on changes nothing.
    if (!movingMeter() || m_switched)
        return;
    m_switched = ok;
    m_switchFailure = failure;
    refresh();
}

void RecordDialog::takeReading()
{
    if (!verifying() || !m_take->isEnabled())
        return;
    if (m_moving) {
        // Continue: the meter is on the other output.
        enterRow(m_row);
        return;
    }
    calrecord::Record &r = record();
    if (m_kind == Kind::Input) {
        calrecord::InputCheck &c = r.inputChecks[m_row];
        c.reference = *typedValue();
        c.referenceText = calrecord::typedNumberText(m_value->text());
        c.reading = *m_liveReading;
    } else {
        calrecord::OutputCheck &c = r.outputChecks[m_row];
        c.meter = typedValue();
        c.meterText = calrecord::typedNumberText(m_value->text());
    }
    if (m_row + 1 == otherOutputRow())
        enterMove();
    else if (m_row + 1 < rowCount())
        enterRow(m_row + 1);
    else
        finishVerification();
}

void RecordDialog::skipRow()
{
    if (!verifying())
        return;
    if (m_moving) {
        // Finished without the other output.
        finishVerification();
        return;
    }
    calrecord::Record &r = record();
    if (m_kind == Kind::Input) {
        r.inputChecks[m_row].reading.reset();
    } else {
        r.outputChecks[m_row].meter.reset();
        r.outputChecks[m_row].meterText.clear();
    }
    if (m_row + 1 == otherOutputRow())
        enterMove();
    else if (m_row + 1 < rowCount())
        enterRow(m_row + 1);
    else
        finishVerification();
}

void RecordDialog::backRow()
{
    if (!verifying() || m_moving || m_row <= 0)
        return;
    // From the other output's first point back to the prompt; the configured output's points
    // are measured again by a new verification (the instrument is switched over now).
    if (m_row == otherOutputRow())
        enterMove();
    else
        enterRow(m_row - 1);
}

void RecordDialog::finishVerification()
{
    m_row = -1;
    m_moving = false;
    m_finished = true;
    if (m_writer.active()) {
        if (m_writer.mayDiffer()) {
            // The window is put back once the instrument holds its own settings again.
            m_restoring = true;
            m_writer.restore();
            refresh();
            return;
        }
        m_writer.end();
    }
    restoreWindow();
    refresh();
}

void RecordDialog::restoreDone(bool ok, OutputSettingsWriter::Failure failure)
{
    if (!m_restoring)
        return;
    m_restoring = false;
    const calrecord::OutputScale original = calrecord::outputScaleOf(m_writer.original());
    const calrecord::OutputScale other = calrecord::otherOutputScale(original);
    m_writer.end();
    restoreWindow();
    refresh();
    if (!ok) {
        const calrecord::RecordTexts &t = m_owner.texts();
        const auto name = [&t](const calrecord::OutputScale &s) { return s.volts ? t.voltageOutput : t.currentOutput; };
        m_owner.message(QMessageBox::Warning, t.restoreFailed.arg(failureText(failure), name(other), calrecord::scaleText(other),
                                                                  name(original), calrecord::scaleText(original)));
    }
    if (m_closeResult) {
        const int result = *m_closeResult;
        m_closeResult.reset();
        rememberFields();
        QDialog::done(result);
    }
}

void RecordDialog::stopVerification()
{
    if (!verifying())
        return;
    finishVerification();
}

void RecordDialog::restoreWindow()
{
    if (!m_saved)
        return;
    TForm_Main &w = *m_owner.form();
    const WindowState s = *m_saved;
    m_saved.reset();
    if (m_kind == Kind::Output) {
        w.TrackBar_OutCheck->setValue(s.outputCheckPosition);
        // Back to the page it was on, through the window's own page change, as a click on its
        // tab: the page's entry rule runs (Settings restarts the instrument into its normal
        // operation, the output wizard forces its setting again, the input wizard restarts).
        if (s.page && w.PageControl1->currentWidget() != s.page)
            w.PageControl1->setCurrentWidget(s.page);
        // The Test page keeps the PWM force it found; the Output Check page released it.
        if (w.OutputCalibration->pwmForce() != s.pwmForce) {
            if (s.pwmForce == 0)
                w.OutputCalibration->releaseForce();
            else
                w.OutputCalibration->forceSetting();
        }
        // The input wizard sets its own forcings on entry.
        if (w.PageControl1->currentWidget() == w.TabSheet_InputCalibration)
            return;
    }
    // The range first: its click rule sets the divider, which is then put back too.
    w.RadioGroup_MereshatarForce->setItemIndex(s.forces[3]);
    w.RadioGroup_DividerForce->setItemIndex(s.forces[2]);
    w.RadioGroup_GainForceCH->setItemIndex(s.forces[1]);
    w.RadioGroup_GainForce->setItemIndex(s.forces[0]);
}

void RecordDialog::replyTaken(const vq::ReplyBlock &reply)
{
    m_writer.replyTaken(reply);
    if (verifying() && !m_moving && m_kind == Kind::Input) {
        const int range = record().inputChecks[m_row].range;
        const TForm_Main &w = *m_owner.form();
        // A reading counts only from the forced range of this row, calibrated.
        const bool onRange = reply.RangeIndex == range && w.RadioGroup_MereshatarForce->ItemIndex() == range + 1
                             && !(reply.Status & vq::status::InputNotCalibrated) && std::isfinite(reply.InputValue);
        const qint64 now = m_clock.elapsed();
        if (onRange) {
            m_liveReading = reply.InputValue;
            m_rangeError = reply.Status & vq::status::InputRangeError;
            m_readingAtMs = now;
            m_readingDetector.add(now, reply.InputValue);
        } else {
            m_liveReading.reset();
            m_rangeError = false;
            m_readingDetector.reset();
        }
        // A reading beyond the range is no reading of it, however quiet.
        m_readingState = m_rangeError ? calrecord::Advice::InputRangeError : calrecord::adviceOf(m_readingDetector.state(now));
    }
    refresh();
}

void RecordDialog::portOpenedOrClosed()
{
    m_writer.portOpenedOrClosed();
    refresh();
}

QString RecordDialog::failureText(OutputSettingsWriter::Failure failure) const
{
    const calrecord::RecordTexts &t = m_owner.texts();
    switch (failure) {
    case OutputSettingsWriter::Failure::Pending:
        return t.reasonPending;
    case OutputSettingsWriter::Failure::Inexact:
        return t.reasonInexact;
    case OutputSettingsWriter::Failure::NoInstrument:
        return t.reasonNoInstrument;
    case OutputSettingsWriter::Failure::NoAnswer:
    case OutputSettingsWriter::Failure::None:
        break;
    }
    return t.reasonNoAnswer;
}

void RecordDialog::showRow()
{
    const calrecord::RecordTexts &t = m_owner.texts();
    const bool running = verifying();
    const bool idle = !running && !m_restoring;
    m_start->setEnabled(idle);
    m_stop->setEnabled(running);
    m_back->setEnabled(running && !m_moving && m_row > 0);
    m_skip->setEnabled(running);
    m_value->setEnabled(running && !m_moving);
    m_serial->setEnabled(!m_restoring);
    m_technician->setEnabled(idle);
    m_equipment->setEnabled(idle);
    m_tolerance->setEnabled(idle);
    m_save->setEnabled(idle);
    m_changeFolder->setEnabled(idle);
    m_guideTitle->setVisible(running);
    m_value->setVisible(running && !m_moving);
    m_valueUnit->setVisible(running && !m_moving);
    m_reading->setVisible(running);
    m_take->setText(m_moving ? t.continueLabel : t.takeReading);
    const auto outputName = [&t](const calrecord::OutputScale &s) { return s.volts ? t.voltageOutput : t.currentOutput; };
    if (m_restoring) {
        const calrecord::OutputScale original = calrecord::outputScaleOf(m_writer.original());
        m_guideText->setText(t.guideRestoring.arg(outputName(original), calrecord::scaleText(original)));
        m_take->setEnabled(false);
        return;
    }
    if (!running) {
        m_guideText->setText(m_finished ? t.guideDone : t.guideIdle);
        m_take->setEnabled(false);
        return;
    }
    const calrecord::Record &r = record();
    const std::optional<double> typed = typedValue();
    if (m_kind == Kind::Input) {
        const calrecord::InputCheck &c = r.inputChecks[m_row];
        const QString unit = calrecord::inputUnit(c.range);
        const auto [input, number] = terminal(c.range);
        m_guideTitle->setText(t.guideInput.arg(m_row + 1).arg(rowCount()).arg(calrecord::rangeText(c.range)));
        m_guideText->setText(t.guideApply.arg(input).arg(number));
        m_valueUnit->setText(unit);
        if (m_liveReading) {
            const CalibrationRecords::SettlingWord word = m_owner.settlingWord(m_readingState);
            const QString advice = word.colour ? colourWord(word.text, *word.colour) : word.text.toHtmlEscaped();
            m_reading->setText(t.guideReading.arg(calrecord::readingText(c.range, *m_liveReading) + QLatin1Char(' ') + unit).toHtmlEscaped()
                               + QStringLiteral(" &nbsp; ") + advice);
        } else {
            m_reading->setText(t.guideWaiting.toHtmlEscaped());
        }
        // A reference of 0 has no sign to check against, and a reading within the range is needed.
        m_take->setEnabled(m_liveReading.has_value() && !m_rangeError && typed && *typed != 0.0);
        return;
    }
    const calrecord::OutputCheck &c = r.outputChecks[m_row];
    const QString unit = calrecord::outputUnit(c.scale);
    const auto [plus, minus] = outputTerminals(c.scale);
    if (m_moving) {
        m_guideTitle->setText(t.guideMoveTitle.arg(outputName(c.scale)));
        m_guideText->setText(t.guideMoveText.arg(outputName(c.scale)).arg(plus).arg(minus).arg(calrecord::scaleText(c.scale)));
        QString state;
        if (m_switched)
            state = t.guideSwitched.arg(outputName(c.scale));
        else if (m_switchFailure != OutputSettingsWriter::Failure::None)
            state = t.switchFailed.arg(failureText(m_switchFailure));
        else
            state = t.guideSwitching.arg(outputName(c.scale));
        m_reading->setText(state.toHtmlEscaped());
        m_take->setEnabled(m_switched);
        return;
    }
    m_guideTitle->setText(t.guideOutput.arg(c.percent).arg(calrecord::valueText(calrecord::outputExpected(c.scale, c.percent))).arg(unit));
    m_guideText->setText(t.guideMeterOn.arg(outputName(c.scale)).arg(plus).arg(minus));
    m_valueUnit->setText(unit);
    const std::optional<vq::ReplyBlock> &live = m_owner.liveReply();
    if (live) {
        const double value = live->OutputLow + (live->OutputHigh - live->OutputLow) * live->OutputFraction;
        m_reading->setText(t.guideInstrument.arg(QString::number(value, 'f', 3) + QLatin1Char(' ') + unit)
                               .arg(live->PwmValue)
                               .toHtmlEscaped());
    } else {
        m_reading->setText(t.noInstrument.toHtmlEscaped());
    }
    m_take->setEnabled(typed.has_value());
}

// --- saving and closing -----------------------------------------------------------------------------

void RecordDialog::rememberFields()
{
    calrecord::RecordSettings &s = m_owner.settings();
    const calrecord::RecordSettings before = s;
    s.technician = m_technician->text().trimmed();
    s.equipment = m_equipment->text().trimmed();
    s.tolerancePercent = m_tolerance->value();
    if (!(s == before))
        m_owner.saveSettings();
}

calrecord::SavedFiles RecordDialog::saveRecord()
{
    const calrecord::RecordTexts &t = m_owner.texts();
    calrecord::SavedFiles out;
    if (verifying()) {
        out.status = safefile::Status::failure(t.notFinished);
        m_owner.message(QMessageBox::Information, t.notFinished);
        return out;
    }
    rememberFields();
    if (m_owner.settings().folder.isEmpty() && !m_owner.chooseFolder()) {
        out.status = safefile::Status::failure(t.noFolder);
        return out;
    }
    refresh();
    const calrecord::Record &r = record();
    out = calrecord::save(m_owner.settings().folder, r, calrecord::renderPdf(r, t), calrecord::csvText(r));
    if (out.status)
        m_owner.message(QMessageBox::Information,
                        t.saved.arg(QDir::toNativeSeparators(out.pdfPath), QDir::toNativeSeparators(out.csvPath)));
    else
        m_owner.message(QMessageBox::Warning, t.notSaved.arg(out.status.error));
    return out;
}

void RecordDialog::done(int result)
{
    // Whatever ends the dialog (Close, Esc, the window's close button, another record) puts the
    // instrument's settings and the window back and keeps what was typed. While the instrument's
    // settings are being put back the dialog stays, and closes once they are.
    if (verifying() || m_restoring) {
        m_closeResult = result;
        if (verifying())
            finishVerification();
        if (m_restoring)
            return;
        m_closeResult.reset();
    }
    rememberFields();
    QDialog::done(result);
}
