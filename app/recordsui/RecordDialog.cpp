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

// A live reading on screen: a fixed number of decimals for the range (about a millionth of its
// span), so that the figure does not jump in length; the record keeps the value as sent.
QString readingText(int range, double value)
{
    const double span = calrecord::inputSpan(range);
    const int decimals = span > 0.0 ? std::clamp(6 - int(std::ceil(std::log10(span))), 0, 7) : 6;
    return QString::number(value, 'f', decimals);
}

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
    : QDialog(parent), m_owner(owner), m_kind(kind)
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
    form->addRow(m_technicianLabel, m_technician);
    form->addRow(m_equipmentLabel, m_equipment);
    form->addRow(m_toleranceLabel, m_tolerance);
    for (QLineEdit *e : {m_technician, m_equipment})
        connect(e, &QLineEdit::textChanged, this, &RecordDialog::refresh);
    connect(m_tolerance, &QDoubleSpinBox::valueChanged, this, &RecordDialog::refresh);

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
            m_readingDetector.reset();
            m_readingState = SettlingDetector::State::Watching;
            showRow();
        }
    });
    stale->start();

    m_guide->setMinimumWidth(360);
    applyLanguage();
    // A first record asks for the name first; later ones start where the work is.
    (s.technician.isEmpty() ? static_cast<QWidget *>(m_technician) : m_start)->setFocus();
}

RecordDialog::~RecordDialog() = default;

calrecord::Record &RecordDialog::record() { return *m_owner.editableRecord(m_kind); }

int RecordDialog::rowCount() const
{
    const std::optional<calrecord::Record> &r = m_owner.record(m_kind);
    return r ? calrecord::rowCount(*r) : 0;
}

void RecordDialog::applyLanguage()
{
    const calrecord::RecordTexts &t = m_owner.texts();
    setWindowTitle(m_kind == Kind::Input ? t.titleInput : t.titleOutput);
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
    calrecord::Record &r = record();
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
    if (!live) {
        m_owner.message(QMessageBox::Information, m_owner.texts().noInstrument);
        return;
    }
    if (!verifying()) {
        m_saved = WindowState{{w.RadioGroup_GainForce->ItemIndex(), w.RadioGroup_GainForceCH->ItemIndex(),
                               w.RadioGroup_DividerForce->ItemIndex(), w.RadioGroup_MereshatarForce->ItemIndex()},
                              w.PageControl1->currentWidget(),
                              w.TrackBar_OutCheck->value()};
    }
    calrecord::Record &r = record();
    if (m_kind == Kind::Input) {
        r.inputChecks = calrecord::inputCheckRows();
        // Nothing but the range is forced: the instrument measures as it does in use.
        w.RadioGroup_GainForce->setItemIndex(0);
        w.RadioGroup_GainForceCH->setItemIndex(0);
    } else {
        r.outputChecks = calrecord::outputCheckRows();
        r.outputScale = {live->OutputType == vq::kSignalVoltage, live->OutputLow, live->OutputHigh};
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
    m_row = row;
    m_liveReading.reset();
    m_readingDetector.reset();
    m_readingDetector.setWindowMs(qint64(m_owner.settings().settlingSeconds * 1000.0));
    m_readingState = SettlingDetector::State::Watching;
    calrecord::Record &r = record();
    if (m_kind == Kind::Input) {
        const calrecord::InputCheck &c = r.inputChecks[row];
        // The range's own divider comes with it (the Test page's rule).
        w.RadioGroup_MereshatarForce->setItemIndex(c.range + 1);
        // Settled: the reading moves by less than a quarter of the tolerance band.
        m_readingDetector.setThreshold(r.tolerancePercent / 100.0 * calrecord::inputSpan(c.range) / 4.0);
        m_value->setText(calrecord::valueText(c.reference));
    } else {
        const calrecord::OutputCheck &c = r.outputChecks[row];
        QPushButton *point = c.percent == 0 ? w.Button_OutCheckMin : c.percent == 50 ? w.Button_OutCheckMean : w.Button_OutCheckMax;
        point->click();
        m_value->setText(c.meter ? calrecord::valueText(*c.meter) : QString());
    }
    // The page change of the output check may have moved the focus to the window behind.
    activateWindow();
    m_value->setFocus();
    m_value->selectAll();
    refresh();
}

void RecordDialog::takeReading()
{
    if (!verifying() || !m_take->isEnabled())
        return;
    calrecord::Record &r = record();
    if (m_kind == Kind::Input) {
        calrecord::InputCheck &c = r.inputChecks[m_row];
        c.reference = *typedValue();
        c.reading = *m_liveReading;
    } else {
        r.outputChecks[m_row].meter = typedValue();
    }
    if (m_row + 1 < rowCount())
        enterRow(m_row + 1);
    else
        finishVerification();
}

void RecordDialog::skipRow()
{
    if (!verifying())
        return;
    calrecord::Record &r = record();
    if (m_kind == Kind::Input)
        r.inputChecks[m_row].reading.reset();
    else
        r.outputChecks[m_row].meter.reset();
    if (m_row + 1 < rowCount())
        enterRow(m_row + 1);
    else
        finishVerification();
}

void RecordDialog::backRow()
{
    if (verifying() && m_row > 0)
        enterRow(m_row - 1);
}

void RecordDialog::finishVerification()
{
    m_row = -1;
    m_finished = true;
    restoreWindow();
    refresh();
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
    if (m_kind == Kind::Input) {
        // The range first: its click rule sets the divider, which is then put back too.
        w.RadioGroup_MereshatarForce->setItemIndex(s.forces[3]);
        w.RadioGroup_DividerForce->setItemIndex(s.forces[2]);
        w.RadioGroup_GainForceCH->setItemIndex(s.forces[1]);
        w.RadioGroup_GainForce->setItemIndex(s.forces[0]);
    } else {
        w.TrackBar_OutCheck->setValue(s.outputCheckPosition);
        // Back to the output wizard where it was; any other page would restart or force
        // something on its entry, so the Output Check page stays.
        if (s.page == w.TabSheet_OutputCalibration)
            w.PageControl1->setCurrentWidget(w.TabSheet_OutputCalibration);
    }
}

void RecordDialog::replyTaken(const vq::ReplyBlock &reply)
{
    if (verifying() && m_kind == Kind::Input) {
        const int range = record().inputChecks[m_row].range;
        const TForm_Main &w = *m_owner.form();
        // A reading counts only from the forced range of this row, calibrated.
        const bool onRange = reply.RangeIndex == range && w.RadioGroup_MereshatarForce->ItemIndex() == range + 1
                             && !(reply.Status & vq::status::InputNotCalibrated) && std::isfinite(reply.InputValue);
        const qint64 now = m_clock.elapsed();
        if (onRange) {
            m_liveReading = reply.InputValue;
            m_readingAtMs = now;
            m_readingDetector.add(now, reply.InputValue);
        } else {
            m_liveReading.reset();
            m_readingDetector.reset();
        }
        m_readingState = m_readingDetector.state(now);
    }
    refresh();
}

void RecordDialog::showRow()
{
    const calrecord::RecordTexts &t = m_owner.texts();
    const bool running = verifying();
    m_start->setEnabled(!running);
    m_stop->setEnabled(running);
    m_back->setEnabled(running && m_row > 0);
    m_skip->setEnabled(running);
    m_value->setEnabled(running);
    m_technician->setEnabled(!running);
    m_equipment->setEnabled(!running);
    m_tolerance->setEnabled(!running);
    m_save->setEnabled(!running);
    m_changeFolder->setEnabled(!running);
    m_guideTitle->setVisible(running);
    m_value->setVisible(running);
    m_valueUnit->setVisible(running);
    m_reading->setVisible(running);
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
            m_reading->setText(t.guideReading.arg(readingText(c.range, *m_liveReading) + QLatin1Char(' ') + unit).toHtmlEscaped()
                               + QStringLiteral(" &nbsp; ") + advice);
        } else {
            m_reading->setText(t.guideWaiting.toHtmlEscaped());
        }
        // A reference of 0 has no sign to check against, and a reading is needed.
        m_take->setEnabled(m_liveReading.has_value() && typed && *typed != 0.0);
    } else {
        const calrecord::OutputCheck &c = r.outputChecks[m_row];
        const QString unit = calrecord::outputUnit(r.outputScale);
        m_guideTitle->setText(
            t.guideOutput.arg(c.percent).arg(calrecord::valueText(calrecord::outputExpected(r.outputScale, c.percent))).arg(unit));
        m_guideText->setText(t.guideMeter);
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
    // Whatever ends the dialog puts the window back and keeps what was typed.
    if (verifying()) {
        m_row = -1;
        restoreWindow();
    }
    rememberFields();
    QDialog::done(result);
}
