// The Input Calibration page: its controls, and the wiring of the timer, the Next and Back
// buttons, the log and the store button to the input calibration wizard.

#include "CalibrationPages.h"

#include "CalibrationChecks.h"
#include "InputCalibrationWizard.h"
#include "MB.h"
#include "Main.h"
#include "MainControls.h"
#include "StatusTexts.h"

#include <QFrame>
#include <QKeySequence>
#include <QListWidget>
#include <QPalette>
#include <QTextDocument>
#include <QTextEdit>

using calibration::InputCalibrationUpdate;

TInputCalibrationPage::TInputCalibrationPage(TForm_Main &form, calibration::InputCalibrationWizard &wizard)
    : m_form(form), m_wizard(wizard)
{
    const QFont base = form.font();
    const servicepages::CalibrationPageParts parts =
        servicepages::calibrationPageParts(form.PageControl1, this, base, QStringLiteral("Input"));
    SpeedButton_InputCalibrationBack = parts.back;
    SpeedButton_InputCalibrationNext = parts.next;
    Image_InputCalibrationOK = parts.checkMark;
    ListBox_InputCalibrated = parts.log;

    // A page control with a single page whose tab is hidden: a framed panel.
    PageControl_InputCalibration = new QFrame(this);
    PageControl_InputCalibration->setObjectName(QStringLiteral("PageControl_InputCalibration"));
    PageControl_InputCalibration->setFrameShape(QFrame::StyledPanel);
    PageControl_InputCalibration->setGeometry(8, 60, 489, 405);
    QWidget *frame = PageControl_InputCalibration;
    Label_InputCalibration1 = placeLabel(frame, QStringLiteral("Label_InputCalibration1"), QString(), 8, 3, 465, 31);
    Label_InputCalibration1->setFont(fontPx(base, 19, true));
    Label_InputCalibration1->setAlignment(Qt::AlignCenter);
    Memo_InputCalibration2 = new QTextEdit(frame);
    Memo_InputCalibration2->setObjectName(QStringLiteral("Memo_InputCalibration2"));
    Memo_InputCalibration2->setGeometry(8, 40, 465, 49);
    Memo_InputCalibration2->setReadOnly(true);
    Memo_InputCalibration2->setFont(fontPx(base, 12, true));
    // Three lines of instruction fit the memo's 49 pixels, as in the form, only with a slim margin.
    Memo_InputCalibration2->document()->setDocumentMargin(1);
    {
        QPalette p = Memo_InputCalibration2->palette();
        p.setColor(QPalette::Base, p.color(QPalette::Button));
        Memo_InputCalibration2->setPalette(p);
    }
    Image_InputCalibration = servicepages::pictureArea(frame, QStringLiteral("Image_InputCalibration"), 75, 96, 320, 240);
    SpeedButton_ADCalBeiras =
        new TSpeedButton(QStringLiteral("Kalibrálási értékek tárolása a készülékben"), frame, 100, true);
    SpeedButton_ADCalBeiras->setObjectName(QStringLiteral("SpeedButton_ADCalBeiras"));
    SpeedButton_ADCalBeiras->setGeometry(80, 352, 313, 33);
    SpeedButton_ADCalBeiras->hide();

    // A line of its own under the store button's place, clear of every control of the frame.
    NoLiveReadingLabel = placeLabel(frame, QStringLiteral("NoLiveReadingLabel"), QString(), 8, 387, 465, 15);
    NoLiveReadingLabel->setFont(fontPx(base, 12, true));
    NoLiveReadingLabel->setAlignment(Qt::AlignCenter);
    {
        QPalette p = NoLiveReadingLabel->palette();
        p.setColor(QPalette::WindowText, Qt::red);
        NoLiveReadingLabel->setPalette(p);
    }
    NoLiveReadingLabel->hide();

    connect(SpeedButton_InputCalibrationNext, &QPushButton::clicked, this,
            &TInputCalibrationPage::SpeedButton_InputCalibrationNextClick);
    connect(SpeedButton_InputCalibrationBack, &QPushButton::clicked, this,
            &TInputCalibrationPage::SpeedButton_InputCalibrationBackClick);
    connect(SpeedButton_ADCalBeiras, &QPushButton::clicked, this, &TInputCalibrationPage::SpeedButton_ADCalBeirasClick);
    servicepages::addShortcuts(SpeedButton_InputCalibrationNext,
                               {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter), QKeySequence(Qt::ALT | Qt::Key_Right)});
    servicepages::addShortcuts(SpeedButton_InputCalibrationBack, {QKeySequence(Qt::ALT | Qt::Key_Left)});

    askStoreAnyway = [this](const calibration::StoreVerdict &v) { return servicepages::askStoreAnywayDialog(this, v); };
    tellStoreRefused = [this](const calibration::StoreVerdict &v) { servicepages::tellStoreRefusedDialog(this, v); };

    // A capture is taken only from a reply decoded while its step is shown: the page keeps the
    // readings of each decoded reply with its count and time.
    m_clock.start();
    connect(&form, &TForm_Main::ReplyDecoded, this,
            [this](const vq::ReplyBlock &r) { replyDecoded(r.CurrentAdcAverage, r.VoltageAdcAverage); });
}

void TInputCalibrationPage::SpeedButton_InputCalibrationNextClick() { m_wizard.requestNext(); }

void TInputCalibrationPage::SpeedButton_InputCalibrationBackClick() { m_wizard.requestBack(); }

void TInputCalibrationPage::Timer_InCalTimer() { InputCalibrationTick(); }

void TInputCalibrationPage::replyDecoded(qint32 currentAverage, qint32 voltageAverage)
{
    m_currentAverage = currentAverage;
    m_voltageAverage = voltageAverage;
    ++m_replies;
    m_decodedAtMs = m_clock.elapsed();
}

void TInputCalibrationPage::InputCalibrationTick()
{
    calibration::LiveReading latest;
    latest.averages = {m_currentAverage, m_voltageAverage};
    latest.portOpen = m_form.MB1 && m_form.MB1->MBPortOpen();
    latest.replyCount = m_replies;
    latest.decodedAtMs = m_decodedAtMs;
    apply(m_wizard.tick(latest, m_clock.elapsed()));
    // The line follows the window's language, also when it is switched while shown.
    showNoLiveReading();
}

void TInputCalibrationPage::showNoLiveReading()
{
    if (!m_noLiveReading) {
        NoLiveReadingLabel->hide();
        return;
    }
    const QString text = calibration::noLiveReadingText(m_form.language());
    if (NoLiveReadingLabel->text() != text)
        NoLiveReadingLabel->setText(text);
    NoLiveReadingLabel->show();
}

void TInputCalibrationPage::SpeedButton_ADCalBeirasClick()
{
    // Released by hand: the command is withdrawn, nothing to judge.
    if (!SpeedButton_ADCalBeiras->Down())
        return;
    // Up while the captures are judged and while a question is open: no request carries the
    // command before the technician has agreed.
    SpeedButton_ADCalBeiras->setDown(false);
    const calibration::InputCalibrationValues judged = m_wizard.values();
    const calibration::StoreVerdict verdict =
        calibration::inputStoreVerdict(judged, m_wizard.liveness(), m_form.language());
    if (!servicepages::storeAllowed(verdict, askStoreAnyway, tellStoreRefused))
        return;
    // The unit the calibration is stored in, for its history.
    if (!m_form.ensureUnitSerial())
        return;
    // The answer came from a modal question: the save step must still be shown with the very
    // captures that were judged.
    if (!SpeedButton_ADCalBeiras->isVisibleTo(this) || m_wizard.values() != judged)
        return;
    SpeedButton_ADCalBeiras->setDown(true);
}

void TInputCalibrationPage::Restart()
{
    // A store still waiting for its acknowledge would go on travelling behind a hidden button
    // and store whatever the restarted wizard captures next: it is withdrawn with the button.
    SpeedButton_ADCalBeiras->setDown(false);
    SpeedButton_ADCalBeiras->hide();
    ListBox_InputCalibrated->clear();
    m_wizard.restart();
}

void TInputCalibrationPage::StoreAcknowledged()
{
    if (!SpeedButton_ADCalBeiras->Down())
        return;
    SpeedButton_ADCalBeiras->setDown(false);
    m_wizard.storeAcknowledged();
}

void TInputCalibrationPage::ShowCalibrated(bool calibrated) { Image_InputCalibrationOK->setVisible(calibrated); }

void TInputCalibrationPage::placeAddition(WindowFace::CalibrationArea area, QWidget *widget)
{
    servicepages::placeAddition({SpeedButton_InputCalibrationBack, SpeedButton_InputCalibrationNext,
                                 Image_InputCalibrationOK, ListBox_InputCalibrated},
                                area, widget);
}

void TInputCalibrationPage::apply(const InputCalibrationUpdate &u)
{
    if (u.isEmpty())
        return;
    if (u.forces) {
        // The forces of the step, on the Test page's selections that every request packs.
        m_form.RadioGroup_GainForceCH->setItemIndex(u.forces->channelItem);
        m_form.RadioGroup_DividerForce->setItemIndex(u.forces->dividerItem);
        m_form.RadioGroup_GainForce->setItemIndex(u.forces->gainItem);
    }
    if (u.title)
        Label_InputCalibration1->setText(*u.title);
    if (u.instruction) {
        Memo_InputCalibration2->setPlainText(*u.instruction);
        Memo_InputCalibration2->setAlignment(Qt::AlignCenter);
    }
    if (u.title) {
        // The wiring of the input the new step measures; none on the save step.
        QString picture;
        if (const calibration::InputCalibrationStep *s = m_wizard.waitingStep()) {
            picture = s->source == calibration::AdcSource::Current ? statustexts::kImage78
                      : s->range <= 2                               ? statustexts::kImage79
                                                                    : statustexts::kImage710;
        }
        servicepages::showPicture(Image_InputCalibration, picture);
    }
    if (u.nextVisible)
        SpeedButton_InputCalibrationNext->setVisible(*u.nextVisible);
    if (u.backVisible)
        SpeedButton_InputCalibrationBack->setVisible(*u.backVisible);
    if (u.storeVisible)
        SpeedButton_ADCalBeiras->setVisible(*u.storeVisible);
    for (const QString &line : u.appendLines)
        ListBox_InputCalibrated->addItem(line);
    if (u.removeLines > 0)
        RemoveLastListLines(ListBox_InputCalibrated, u.removeLines);
    else if (!u.appendLines.isEmpty())
        ListBox_InputCalibrated->scrollToBottom();
    if (u.noLiveReading)
        m_noLiveReading = *u.noLiveReading;
}
