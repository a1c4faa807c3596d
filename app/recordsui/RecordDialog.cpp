#include "RecordDialog.h"

#include "CalibrationRecords.h"
#include "ExchangeBlock.h"
#include "NameCheck.h"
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
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

using calrecord::Kind;
using calrecord::SwitchFailure;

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

// Why a serial number or a technician's name typed into the record cannot go into the unit's
// history (history::serialProblem, technicianProblem: the serial prompt's and every program's
// check), in the window's language; empty when it can.
QString nameRefusal(const std::optional<history::NameProblem> &problem, bool serial, const QString &typed, language::Language l)
{
    if (!problem)
        return {};
    const QString shown = history::visibleText(typed.trimmed());
    const bool magyar = l == language::Language::Magyar;
    if (problem->fault == history::NameFault::TooLong)
        return magyar ? (serial ? QStringLiteral("A gyári szám legfeljebb %1 karakter lehet.") : QStringLiteral("A kalibráló neve legfeljebb %1 karakter lehet."))
                            .arg(problem->limit)
                      : (serial ? QStringLiteral("A serial number has at most %1 characters.") : QStringLiteral("A technician's name has at most %1 characters."))
                            .arg(problem->limit);
    const QString character = QStringLiteral("U+") + QString::number(uint(problem->character), 16).toUpper().rightJustified(4, QLatin1Char('0'));
    if (magyar)
        return (serial ? QStringLiteral("A gyári szám (%1) nem tartalmazhat vezérlőkaraktert, sem a szöveg irányát megváltoztató karaktert (%2). Javítsa, majd mentse újra.")
                       : QStringLiteral("A kalibráló neve (%1) nem tartalmazhat vezérlőkaraktert, sem a szöveg irányát megváltoztató karaktert (%2). Javítsa, majd mentse újra."))
            .arg(shown, character);
    return (serial ? QStringLiteral("The serial number %1 cannot be kept: a serial number holds no control characters and none that change the direction of the text (%2 found). Correct it and save again.")
                   : QStringLiteral("The technician's name %1 cannot be kept: a name holds no control characters and none that change the direction of the text (%2 found). Correct it and save again."))
        .arg(shown, character);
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
    : QDialog(parent), m_owner(owner), m_kind(kind), m_window(*owner.window()), m_verification(kind, m_window, this)
{
    setObjectName(kind == Kind::Input ? QStringLiteral("InputCalibrationRecord") : QStringLiteral("OutputCalibrationRecord"));
    setWindowModality(Qt::WindowModal);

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
    connect(&m_verification, &calrecord::RecordVerification::rowEntered, this, &RecordDialog::rowEntered);
    connect(&m_verification, &calrecord::RecordVerification::moveEntered, this, &RecordDialog::moveEntered);
    connect(&m_verification, &calrecord::RecordVerification::switchChanged, this, &RecordDialog::refresh);
    connect(&m_verification, &calrecord::RecordVerification::readingChanged, this, &RecordDialog::showRow);
    connect(&m_verification, &calrecord::RecordVerification::restoreFinished, this, &RecordDialog::restoreDone);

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
    m_verification.recordReplaced();
    refresh();
}

// --- the guided verification ----------------------------------------------------------------------

void RecordDialog::startVerification()
{
    if (verifying() || restoring())
        return;
    const std::optional<vq::ReplyBlock> &live = m_owner.liveReply();
    if (!live) {
        m_owner.message(QMessageBox::Information, m_owner.texts().noInstrument);
        return;
    }
    m_verification.start(record(), *live, m_owner.settings().settlingSeconds);
    refresh();
}

void RecordDialog::rowEntered(int row)
{
    const calrecord::Record &r = record();
    m_value->setText(m_kind == Kind::Input ? calrecord::referenceText(r.inputChecks[row])
                                           : calrecord::meterText(r.outputChecks[row]));
    // The page change of the output check may have moved the focus to the window behind.
    activateWindow();
    m_value->setFocus();
    m_value->selectAll();
}

void RecordDialog::moveEntered()
{
    activateWindow();
    m_take->setFocus();
}

void RecordDialog::takeReading()
{
    if (!m_take->isEnabled())
        return;
    m_verification.take(record(), typedValue(), m_value->text());
    refresh();
}

void RecordDialog::skipRow()
{
    m_verification.skip(record());
    refresh();
}

void RecordDialog::backRow()
{
    m_verification.back(record());
    refresh();
}

void RecordDialog::stopVerification()
{
    m_verification.stop();
    refresh();
}

void RecordDialog::restoreDone(bool ok, SwitchFailure failure)
{
    refresh();
    if (!ok) {
        const calrecord::OutputScale original = calrecord::outputScaleOf(m_verification.originalSettings());
        const calrecord::OutputScale other = calrecord::otherOutputScale(original);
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

void RecordDialog::replyTaken(const vq::ReplyBlock &reply)
{
    m_verification.replyTaken(record(), reply);
    refresh();
}

void RecordDialog::portOpenedOrClosed()
{
    m_verification.portOpenedOrClosed();
    refresh();
}

QString RecordDialog::failureText(SwitchFailure failure) const
{
    const calrecord::RecordTexts &t = m_owner.texts();
    switch (failure) {
    case SwitchFailure::Pending:
        return t.reasonPending;
    case SwitchFailure::Inexact:
        return t.reasonInexact;
    case SwitchFailure::NoInstrument:
        return t.reasonNoInstrument;
    case SwitchFailure::NoAnswer:
    case SwitchFailure::None:
        break;
    }
    return t.reasonNoAnswer;
}

void RecordDialog::showRow()
{
    const calrecord::RecordTexts &t = m_owner.texts();
    const calrecord::RecordVerification &v = m_verification;
    const bool running = v.verifying();
    const bool moving = v.movingMeter();
    const bool idle = !running && !v.restoring();
    const int row = v.row();
    m_start->setEnabled(idle);
    m_stop->setEnabled(running);
    m_back->setEnabled(running && !moving && row > 0);
    m_skip->setEnabled(running);
    m_value->setEnabled(running && !moving);
    m_serial->setEnabled(!v.restoring());
    m_technician->setEnabled(idle);
    m_equipment->setEnabled(idle);
    m_tolerance->setEnabled(idle);
    m_save->setEnabled(idle);
    m_changeFolder->setEnabled(idle);
    m_guideTitle->setVisible(running);
    m_value->setVisible(running && !moving);
    m_valueUnit->setVisible(running && !moving);
    m_reading->setVisible(running);
    m_take->setText(moving ? t.continueLabel : t.takeReading);
    m_take->setEnabled(v.canTake(typedValue()));
    const auto outputName = [&t](const calrecord::OutputScale &s) { return s.volts ? t.voltageOutput : t.currentOutput; };
    if (v.restoring()) {
        const calrecord::OutputScale original = calrecord::outputScaleOf(v.originalSettings());
        m_guideText->setText(t.guideRestoring.arg(outputName(original), calrecord::scaleText(original)));
        return;
    }
    if (!running) {
        m_guideText->setText(v.finished() ? t.guideDone : t.guideIdle);
        return;
    }
    const calrecord::Record &r = record();
    if (m_kind == Kind::Input) {
        const calrecord::InputCheck &c = r.inputChecks[row];
        const QString unit = calrecord::inputUnit(c.range);
        const auto [input, number] = terminal(c.range);
        m_guideTitle->setText(t.guideInput.arg(row + 1).arg(rowCount()).arg(calrecord::rangeText(c.range)));
        m_guideText->setText(t.guideApply.arg(input).arg(number));
        m_valueUnit->setText(unit);
        if (const std::optional<double> reading = v.liveReading()) {
            const CalibrationRecords::SettlingWord word = m_owner.settlingWord(v.readingState());
            const QString advice = word.colour ? colourWord(word.text, *word.colour) : word.text.toHtmlEscaped();
            m_reading->setText(t.guideReading.arg(calrecord::readingText(c.range, *reading) + QLatin1Char(' ') + unit).toHtmlEscaped()
                               + QStringLiteral(" &nbsp; ") + advice);
        } else {
            m_reading->setText(t.guideWaiting.toHtmlEscaped());
        }
        return;
    }
    const calrecord::OutputCheck &c = r.outputChecks[row];
    const QString unit = calrecord::outputUnit(c.scale);
    const auto [plus, minus] = outputTerminals(c.scale);
    if (moving) {
        m_guideTitle->setText(t.guideMoveTitle.arg(outputName(c.scale)));
        m_guideText->setText(t.guideMoveText.arg(outputName(c.scale)).arg(plus).arg(minus).arg(calrecord::scaleText(c.scale)));
        QString state;
        if (v.switched())
            state = t.guideSwitched.arg(outputName(c.scale));
        else if (v.switchFailure() != SwitchFailure::None)
            state = t.switchFailed.arg(failureText(v.switchFailure()));
        else
            state = t.guideSwitching.arg(outputName(c.scale));
        m_reading->setText(state.toHtmlEscaped());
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
    // The serial and the technician go into the unit's history with the record: what the
    // history would refuse is refused here, before anything is written (an empty serial is the
    // window's own, asked for before the store).
    const language::Language l = m_owner.window()->language();
    const QString serial = m_serial->text();
    QString refusal = serial.trimmed().isEmpty() ? QString() : nameRefusal(history::serialProblem(serial), true, serial, l);
    QLineEdit *wrong = m_serial;
    if (refusal.isEmpty()) {
        refusal = nameRefusal(history::technicianProblem(m_technician->text()), false, m_technician->text(), l);
        wrong = m_technician;
    }
    if (!refusal.isEmpty()) {
        out.status = safefile::Status::failure(refusal);
        m_owner.message(QMessageBox::Warning, refusal);
        wrong->setFocus();
        return out;
    }
    rememberFields();
    if (m_owner.settings().folder.isEmpty() && !m_owner.chooseFolder()) {
        out.status = safefile::Status::failure(t.noFolder);
        return out;
    }
    refresh();
    // The files carry the history's head at their writing; the dialog's own record does not.
    calrecord::Record r = record();
    r.historyHead = m_owner.historyHead ? m_owner.historyHead() : std::nullopt;
    const QByteArray pdf = calrecord::renderPdf(r, t);
    const QByteArray csv = calrecord::csvText(r);
    out = calrecord::save(m_owner.settings().folder, r, pdf, csv);
    if (out.status)
        emit m_owner.recordSaved(r, {{out.pdfPath, pdf}, {out.csvPath, csv}});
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
    if (verifying() || restoring()) {
        m_closeResult = result;
        if (verifying())
            stopVerification();
        if (restoring())
            return;
        m_closeResult.reset();
    }
    rememberFields();
    QDialog::done(result);
}
