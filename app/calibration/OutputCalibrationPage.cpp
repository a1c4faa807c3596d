// The Output Calibration page: its seven step pages, the PWM controls and the log, wired to the
// output calibration wizard.

#include "CalibrationPages.h"

#include "CalibrationChecks.h"
#include "MBarGraph.h"
#include "Main.h"
#include "MainControls.h"
#include "OutputCalibrationWizard.h"
#include "StatusTexts.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QListWidget>
#include <QSignalBlocker>
#include <QSlider>
#include <QStackedWidget>

using calibration::OutputCalibrationWizard;
using calibration::OutputStepMove;
using calibration::OutputStepView;
using calibration::TestGroup;
using calibration::TestPoint;

// --- list routines shared by both calibration pages -----------------------------------------

void RemoveLastListLines(QListWidget *list, int n)
{
    // The count test ends the loop early when n is larger than the list: with two lines and n = 3
    // the list just ends up empty, and n = 0 removes nothing. takeItem gives the item to the
    // caller, so it has to be deleted here or it would leak.
    for (int i = 0; i < n && list->count() > 0; ++i)
        delete list->takeItem(list->count() - 1);
    if (list->count() > 0) {
        // Making the last line current can also select it, so the selection is cleared afterwards;
        // otherwise the log would show a highlighted line after a step back.
        list->setCurrentRow(list->count() - 1);
        list->clearSelection();
        list->scrollToBottom();
    }
}

// A separator is a row of its own, placed before the text, so one call can add two rows.
// RemoveLastListLines counts rows, not calls: to undo an entry with a separator its n must be 2.
void AddOutputCalibrationLine(QListWidget *list, const QString &text, bool separator)
{
    if (separator)
        list->addItem(calibration::outputLogSeparator());
    list->addItem(text);
    list->setCurrentRow(list->count() - 1);
}

// --- the page -------------------------------------------------------------------------------

TOutputCalibrationPage::TOutputCalibrationPage(TForm_Main &form, OutputCalibrationWizard &wizard)
    : m_form(form), m_wizard(wizard)
{
    const QFont base = form.font();
    // "Output" goes into the heading and the object names, for example
    // SpeedButton_OutputCalibrationBack and ListBox_OutputCalibrated, so changing it also renames
    // the widgets.
    const servicepages::CalibrationPageParts parts =
        servicepages::calibrationPageParts(form.PageControl1, this, base, QStringLiteral("Output"));
    SpeedButton_OutputCalibrationBack = parts.back;
    SpeedButton_OutputCalibrationNext = parts.next;
    Image_OutputCalibrationOK = parts.checkMark;
    ListBox_OutputCalibrated = parts.log;

    // The order is that of the wizard's steps: entry i belongs to step i + 1, and
    // ShowOutputCalibrationStep goes back from step to index with step - 1.
    static const char *const kStepCaptions[7] = {
        "Step 1/7: Change the PWM value until Iout = 4 mA",  "Step 2/7: Change the PWM value until Iout = 20 mA",
        "Step 3/7: Check the accuracy of current",            "Step 4/7: Change the PWM value until Uout = 2 V",
        "Step 5/7: Change the PWM value until Uout = 10 V",   "Step 6/7: Check the accuracy of voltage",
        "Step 7/7: Write Calibration to Device",
    };
    PageControl4 = new QStackedWidget(this);
    PageControl4->setObjectName(QStringLiteral("PageControl4"));
    PageControl4->setFrameShape(QFrame::StyledPanel);
    PageControl4->setGeometry(8, 60, 489, 233);
    // Counts the steps that have a picture, while i counts all seven. Step 4 (i = 3) is the third
    // one with a picture, so picture is 2 there and its label is named Image26.
    size_t picture = 0;
    for (int i = 0; i < 7; ++i) {
        // Created without a parent; addWidget below hands it to the stacked widget, which then
        // owns it.
        auto *step = new QWidget;
        step->setObjectName(QStringLiteral("TabSheet_OutCalStep%1").arg(i + 1));
        QLabel *caption = placeLabel(step, QString(), QString::fromUtf8(kStepCaptions[i]), 8, 4, 465, 19);
        caption->setFont(fontPx(base, 16, true));
        caption->setAlignment(Qt::AlignCenter);
        // The adjustment steps show the output terminals the meter goes on.
        if (i == 0 || i == 1 || i == 3 || i == 4) {
            QLabel *area = servicepages::pictureArea(step, QStringLiteral("Image%1").arg(24 + picture), 11, 40, 460, 180);
            const QString name = i < 2 ? statustexts::kImage56 : statustexts::kImage34;
            // Loading waits until the tab control is first shown. The label pointer and the name
            // are captured by value because the function can run long after this loop has ended.
            servicepages::whenFirstShown(form.PageControl1, [area, name] { servicepages::showPicture(area, name); });
            Image_OutCalStep[picture++] = area;
        }
        PageControl4->addWidget(step);
        TabSheet_OutCalStep[size_t(i)] = step;
    }

    // The check points: one group of three on step 3 (current) and one on step 6 (voltage).
    const QFont testFont = fontPx(base, 16);
    // stepIndex counts from 0, so 2 is step 3 and 5 is step 6. The step widgets must already
    // exist, which is why this comes after the loop above. The two check steps use different group
    // numbers, 1 and 2.
    const auto testButton = [&](int stepIndex, const char *name, const char *caption, int x, int group) {
        auto *b = new TSpeedButton(QString::fromLatin1(caption), TabSheet_OutCalStep[size_t(stepIndex)], group, false);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(x, 64, 113, 121);
        b->setFont(testFont);
        return b;
    };
    SpeedButton_Test4mA = testButton(2, "SpeedButton_Test4mA", "4 mA", 32, 1);
    SpeedButton_Test12mA = testButton(2, "SpeedButton_Test12mA", "12 mA", 184, 1);
    SpeedButton_Test20mA = testButton(2, "SpeedButton_Test20mA", "20 mA", 336, 1);
    // The middle point is the preset in both groups. When a step is shown,
    // ShowOutputCalibrationStep presses the button the wizard's view names, which may be a
    // different one.
    SpeedButton_Test12mA->setDown(true);
    SpeedButton_Test2V = testButton(5, "SpeedButton_Test2V", "2 V", 32, 2);
    SpeedButton_Test6V = testButton(5, "SpeedButton_Test6V", "6 V", 184, 2);
    SpeedButton_Test10V = testButton(5, "SpeedButton_Test10V", "10 V", 336, 2);
    SpeedButton_Test6V->setDown(true);

    SpeedButton_WriteOutputCalibrationToDT =
        new TSpeedButton(QStringLiteral("Write Calibration to Device"), TabSheet_OutCalStep[6], 9, true);
    SpeedButton_WriteOutputCalibrationToDT->setObjectName(QStringLiteral("SpeedButton_WriteOutputCalibrationToDT"));
    SpeedButton_WriteOutputCalibrationToDT->setGeometry(144, 65, 169, 24);

    // ApplyPwmSetting uses the label, the track bar and the bar without checking them for null, so
    // they have to be built before any handler or ShowInitialState can run.
    createPwmControls(base);

    connect(SpeedButton_OutputCalibrationNext, &QPushButton::clicked, this,
            &TOutputCalibrationPage::SpeedButton_OutputCalibrationNextClick2);
    connect(SpeedButton_OutputCalibrationBack, &QPushButton::clicked, this,
            &TOutputCalibrationPage::SpeedButton_OutputCalibrationBackClick3);
    connect(SpeedButton_Test4mA, &QPushButton::clicked, this, &TOutputCalibrationPage::SpeedButton_Test4mAClick2);
    connect(SpeedButton_Test12mA, &QPushButton::clicked, this, &TOutputCalibrationPage::SpeedButton_Test12mAClick2);
    connect(SpeedButton_Test20mA, &QPushButton::clicked, this, &TOutputCalibrationPage::SpeedButton_Test20mAClick2);
    connect(SpeedButton_Test2V, &QPushButton::clicked, this, &TOutputCalibrationPage::SpeedButton_Test2VClick2);
    connect(SpeedButton_Test6V, &QPushButton::clicked, this, &TOutputCalibrationPage::SpeedButton_Test6VClick2);
    connect(SpeedButton_Test10V, &QPushButton::clicked, this, &TOutputCalibrationPage::SpeedButton_Test10VClick2);
    connect(SpeedButton_WriteOutputCalibrationToDT, &QPushButton::clicked, this,
            &TOutputCalibrationPage::SpeedButton_WriteOutputCalibrationToDTClick);
    // Return and the keypad's Enter are different keys in Qt, so both are listed. They are plain
    // keys, which addShortcuts suspends while a text field has the focus; Alt+Right goes on
    // working there.
    servicepages::addShortcuts(SpeedButton_OutputCalibrationNext,
                               {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter), QKeySequence(Qt::ALT | Qt::Key_Right)});
    servicepages::addShortcuts(SpeedButton_OutputCalibrationBack, {QKeySequence(Qt::ALT | Qt::Key_Left)});

    // The write handler passes this function to storeAllowed, which calls it for a verdict of kind
    // Ask and takes an empty function as a no.
    askStoreAnyway = [this](const calibration::StoreVerdict &v) { return servicepages::askStoreAnywayDialog(this, v); };
}

// The readout, the bar and the force controls are all children of GroupBox_PWM, directly or
// through the inner box, so hiding that one group hides everything. The inner box and the bar are
// also switched separately by ShowOutputCalibrationStep.
void TOutputCalibrationPage::createPwmControls(const QFont &base)
{
    GroupBox_PWM = groupBox(this, QStringLiteral("GroupBox_PWM"), QStringLiteral("PWM Value"), 8, 300, 489, 161);
    Label_BeallitottPWM =
        placeLabel(GroupBox_PWM, QStringLiteral("Label_BeallitottPWM"), calibration::pwmSettingText(0), 128, 112, 241, 41);
    Label_BeallitottPWM->setFont(fontPx(base, 32, true));
    Label_BeallitottPWM->setAlignment(Qt::AlignCenter);

    // The bar lies where the track bar lies; only one of the two is shown at a time.
    MBarGraph_OutputCalibration =
        servicepages::pwmBar(GroupBox_PWM, QStringLiteral("MBarGraph_OutputCalibration"), 6, 32, 474, 33);
    MBarGraph_OutputCalibration->hide();

    GroupBox_PWMErtekValtoztatas =
        groupBox(GroupBox_PWM, QStringLiteral("GroupBox_PWMErtekValtoztatas"), QStringLiteral("PWM Force"), 6, 20, 475, 85);
    QWidget *g = GroupBox_PWMErtekValtoztatas;
    // The range is 0 to 100, so a position is a whole percent, and a page step is 10 percent.
    TrackBar_PWM = servicepages::trackBar(g, QStringLiteral("TrackBar_PWM"), 100, 10, 24, 20, 425, 27);
    Button_Out0 = servicepages::button(g, QStringLiteral("Button_Out0"), QStringLiteral("0"), 9, 20, 16, 25);
    Button_OutVegertek = servicepages::button(g, QStringLiteral("Button_OutVegertek"), QStringLiteral("F"), 449, 20, 16, 25);
    Button_Out50Percents =
        servicepages::button(g, QStringLiteral("Button_Out50Percents"), QStringLiteral("50 %"), 209, 7, 40, 15);

    // One row from -10 000 at the left to +10 000 at the right.
    static const char *const kStepCaptions[10] = {"-10 000", "-1000", "-100", "-10", "-1",
                                                   "+1",      "+10",   "+100", "+1000", "+10 000"};
    // The buttons are 44 wide and 46 apart, which leaves gaps of 2. The last one starts at 9 + 9 *
    // 46 = 423 and ends at 467, inside the box of 475.
    for (int i = 0; i < 10; ++i)
        Button[size_t(i)] = servicepages::button(g, QStringLiteral("Button%1").arg(i + 1),
                                                 QString::fromLatin1(kStepCaptions[i]), 9 + i * 46, 54, 44, 25);

    connect(TrackBar_PWM, &QSlider::valueChanged, this, &TOutputCalibrationPage::TrackBar_PWMChange);
    // The filter gets the track bar's events before the track bar does, which lets eventFilter
    // replace the slider's own key steps.
    TrackBar_PWM->installEventFilter(this);
    connect(Button_Out0, &QPushButton::clicked, this, &TOutputCalibrationPage::Button_Out0Click2);
    connect(Button_OutVegertek, &QPushButton::clicked, this, &TOutputCalibrationPage::Button_OutVegertekClick2);
    connect(Button_Out50Percents, &QPushButton::clicked, this, &TOutputCalibrationPage::Button_Out50PercentsClick);
    // The index ties caption, button and handler together, so this table must keep the order of
    // kStepCaptions. For i = 4 that is "-1", Button5 and Button5Click2, which calls stepBy(-1).
    void (TOutputCalibrationPage::*const stepHandlers[10])() = {
        &TOutputCalibrationPage::Button1Click2, &TOutputCalibrationPage::Button2Click2,
        &TOutputCalibrationPage::Button3Click2, &TOutputCalibrationPage::Button4Click2,
        &TOutputCalibrationPage::Button5Click2, &TOutputCalibrationPage::Button6Click2,
        &TOutputCalibrationPage::Button7Click2, &TOutputCalibrationPage::Button8Click2,
        &TOutputCalibrationPage::Button9Click2, &TOutputCalibrationPage::Button10Click2,
    };
    for (int i = 0; i < 10; ++i)
        connect(Button[size_t(i)], &QPushButton::clicked, this, stepHandlers[i]);
}

// --- PWM setting ----------------------------------------------------------------------------

void TOutputCalibrationPage::ApplyPwmSetting()
{
    // The setting is read back from the wizard instead of being passed in, so the page shows what
    // the wizard really holds. Callers therefore change the wizard first and call this afterwards.
    const qint32 setting = m_wizard.pwmSetting();
    Label_BeallitottPWM->setText(calibration::pwmSettingText(setting));
    const int percent = calibration::pwmPercent(setting);
    // Moved by the program only while the user is not holding it: its change handler acts only
    // while it has the focus, so this never feeds back.
    if (!TrackBar_PWM->hasFocus())
        TrackBar_PWM->setValue(percent);
    // The bar takes a fraction, not a percentage: 50 percent is passed as 0.5. Dividing by 100.0
    // avoids an integer division, which would give 0 for everything below 100.
    MBarGraph_OutputCalibration->setMBGValue(percent / 100.0);
    // PwmForce follows the setting inside the wizard.
}

void TOutputCalibrationPage::Button_Out0Click2()
{
    m_wizard.setPwmSetting(0);
    ApplyPwmSetting();
}

void TOutputCalibrationPage::Button_OutVegertekClick2()
{
    m_wizard.setPwmSetting(calibration::kPwmMax);
    ApplyPwmSetting();
}

void TOutputCalibrationPage::Button_Out50PercentsClick()
{
    // Half of 65536, written as a number and not derived from kPwmMax, so a change of kPwmMax does
    // not move it.
    m_wizard.setPwmSetting(32768);
    ApplyPwmSetting();
}

// The ten step buttons and the track bar's keys all end here. The range is not checked on this
// side; delta goes to the wizard as it is.
void TOutputCalibrationPage::stepBy(int delta)
{
    m_wizard.changePwmSetting(delta);
    ApplyPwmSetting();
}

// These amounts must agree with the captions in createPwmControls. The keyboard uses some of these
// handlers too, through nudgeFromKeyboard, so a change here also changes what the arrow and page
// keys do.
void TOutputCalibrationPage::Button1Click2() { stepBy(-10000); }
void TOutputCalibrationPage::Button2Click2() { stepBy(-1000); }
void TOutputCalibrationPage::Button3Click2() { stepBy(-100); }
void TOutputCalibrationPage::Button4Click2() { stepBy(-10); }
void TOutputCalibrationPage::Button5Click2() { stepBy(-1); }
void TOutputCalibrationPage::Button6Click2() { stepBy(1); }
void TOutputCalibrationPage::Button7Click2() { stepBy(10); }
void TOutputCalibrationPage::Button8Click2() { stepBy(100); }
void TOutputCalibrationPage::Button9Click2() { stepBy(1000); }
void TOutputCalibrationPage::Button10Click2() { stepBy(10000); }

void TOutputCalibrationPage::TrackBar_PWMChange()
{
    // Only the user moves it with the focus on it; a position set by the program is not a new
    // setting.
    if (!TrackBar_PWM->hasFocus())
        return;
    // The track bar has the focus here, so ApplyPwmSetting refreshes the readout and the bar but
    // leaves the slider where the user has put it.
    m_wizard.setPwmFromTrackBar(TrackBar_PWM->value());
    ApplyPwmSetting();
}

bool TOutputCalibrationPage::eventFilter(QObject *watched, QEvent *event)
{
    // With the focus on the track bar, its keys would move the PWM value by whole percents (655
    // at a time): too coarse to find 4 mA. They act as the step buttons instead: the arrows
    // +-1, with Ctrl +-10, Page Up and Page Down +-100. Home, End, the mouse and the wheel keep
    // the track bar's own behaviour.
    if (watched == TrackBar_PWM && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Arrows on the numeric keypad arrive with KeypadModifier set. Without removing it they
        // would count as an unsupported combination below and move the slider by its own step.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        // True for Ctrl alone. Ctrl+Shift or anything with Alt is passed on by the next test,
        // while Shift alone acts like no modifier.
        const bool ctrl = mods == Qt::ControlModifier;
        if (mods != Qt::NoModifier && mods != Qt::ShiftModifier && !ctrl)
            return QWidget::eventFilter(watched, event);
        using Page = TOutputCalibrationPage;
        // Returning true consumes the key. If it were passed on, the slider would also move by
        // itself and its change handler would set a whole percent over the fine step.
        switch (key->key()) {
        case Qt::Key_Left:
        case Qt::Key_Down:
            nudgeFromKeyboard(ctrl ? &Page::Button4Click2 : &Page::Button5Click2);
            return true;
        case Qt::Key_Right:
        case Qt::Key_Up:
            nudgeFromKeyboard(ctrl ? &Page::Button7Click2 : &Page::Button6Click2);
            return true;
        case Qt::Key_PageDown:
            nudgeFromKeyboard(&Page::Button3Click2);
            return true;
        case Qt::Key_PageUp:
            nudgeFromKeyboard(&Page::Button8Click2);
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Takes the button's click handler, so a key does exactly what its button does, ApplyPwmSetting
// included.
void TOutputCalibrationPage::nudgeFromKeyboard(void (TOutputCalibrationPage::*stepButtonClick)())
{
    (this->*stepButtonClick)();
    // The track bar has the focus, so the setting did not move it; it follows here without
    // reporting a change, which would make the setting a whole percent again.
    const QSignalBlocker quiet(TrackBar_PWM);
    TrackBar_PWM->setValue(calibration::pwmPercent(m_wizard.pwmSetting()));
}

// --- check points ---------------------------------------------------------------------------

TSpeedButton *TOutputCalibrationPage::testPointButton(TestGroup group, TestPoint point) const
{
    const bool current = group == TestGroup::Current;
    switch (point) {
    case TestPoint::Low:
        return current ? SpeedButton_Test4mA : SpeedButton_Test2V;
    case TestPoint::Middle:
        return current ? SpeedButton_Test12mA : SpeedButton_Test6V;
    case TestPoint::High:
        return current ? SpeedButton_Test20mA : SpeedButton_Test10V;
    }
    // Reached only if point holds none of the three values. ShowOutputCalibrationStep uses the
    // result without a null test, so a new TestPoint needs its own case above.
    return nullptr;
}

void TOutputCalibrationPage::testPointClicked(TSpeedButton *button, TestGroup group, TestPoint point)
{
    // A click that leaves the button up chooses no point, so the setting stays as it is.
    if (!button->Down())
        return;
    // The wizard takes the point first; ApplyPwmSetting then shows the setting it holds for it.
    m_wizard.selectTestPoint(group, point);
    ApplyPwmSetting();
}

// Button, group and point must match the mapping in testPointButton, through which the wizard's
// view presses these same buttons.
void TOutputCalibrationPage::SpeedButton_Test4mAClick2() { testPointClicked(SpeedButton_Test4mA, TestGroup::Current, TestPoint::Low); }
void TOutputCalibrationPage::SpeedButton_Test12mAClick2() { testPointClicked(SpeedButton_Test12mA, TestGroup::Current, TestPoint::Middle); }
void TOutputCalibrationPage::SpeedButton_Test20mAClick2() { testPointClicked(SpeedButton_Test20mA, TestGroup::Current, TestPoint::High); }
void TOutputCalibrationPage::SpeedButton_Test2VClick2() { testPointClicked(SpeedButton_Test2V, TestGroup::Voltage, TestPoint::Low); }
void TOutputCalibrationPage::SpeedButton_Test6VClick2() { testPointClicked(SpeedButton_Test6V, TestGroup::Voltage, TestPoint::Middle); }
void TOutputCalibrationPage::SpeedButton_Test10VClick2() { testPointClicked(SpeedButton_Test10V, TestGroup::Voltage, TestPoint::High); }

// --- steps ----------------------------------------------------------------------------------

void TOutputCalibrationPage::SpeedButton_OutputCalibrationNextClick2()
{
    // The wizard decides whether the step may be left. If it refuses, neither the log nor the page
    // changes.
    const OutputStepMove move = m_wizard.next();
    if (!move.moved)
        return;
    for (const calibration::OutputLogLine &line : move.lines)
        AddOutputCalibrationLine(ListBox_OutputCalibrated, line.text, line.separator);
    // Comes after the log lines because the new step's view may ask for the log to be cleared, and
    // that then takes the lines just added as well.
    ShowOutputCalibrationStep();
}

void TOutputCalibrationPage::SpeedButton_OutputCalibrationBackClick3()
{
    // Leaving the write step hides the write button: a write still waiting for its acknowledge
    // would go on travelling behind it and store whatever is recorded next, so it is withdrawn.
    if (m_wizard.step() == OutputCalibrationWizard::kStepCount)
        SpeedButton_WriteOutputCalibrationToDT->setDown(false);
    // back() changes the step, so the test for the write step has to come before it.
    const OutputStepMove move = m_wizard.back();
    if (!move.moved)
        return;
    // The number counts log rows, and a separator is one of them.
    if (move.removeLines > 0)
        RemoveLastListLines(ListBox_OutputCalibrated, move.removeLines);
    ShowOutputCalibrationStep();
}

void TOutputCalibrationPage::ShowOutputCalibrationStep()
{
    // Shows the wizard's state on the page and decides nothing itself. Steps count from 1 and the
    // stacked widget from 0, so step 7 is index 6.
    const OutputStepView v = m_wizard.view();
    PageControl4->setCurrentIndex(v.step - 1);
    SpeedButton_OutputCalibrationNext->setVisible(v.nextVisible);
    SpeedButton_OutputCalibrationBack->setVisible(v.backVisible);
    // An empty optional means "leave it as it is", not "hide": the force controls and the bar then
    // keep their visibility from the step before.
    if (v.manualControlsVisible)
        GroupBox_PWMErtekValtoztatas->setVisible(*v.manualControlsVisible);
    if (v.barVisible)
        MBarGraph_OutputCalibration->setVisible(*v.barVisible);
    GroupBox_PWM->setVisible(v.pwmGroupVisible);
    // Pressed before the setting is applied, so the button that is down and the PWM value shown
    // belong to the same check point.
    if (v.testGroup)
        testPointButton(*v.testGroup, v.testPoint)->setDown(true);
    if (v.applySetting)
        ApplyPwmSetting();
    if (v.clearLog)
        ListBox_OutputCalibrated->clear();
}

void TOutputCalibrationPage::ShowInitialState()
{
    // Shows the first step without asking the wizard for its step, so the wizard must be on its
    // first step when this is called. The PWM value does come from the wizard, through
    // ApplyPwmSetting.
    PageControl4->setCurrentIndex(0);
    ListBox_OutputCalibrated->clear();
    SpeedButton_OutputCalibrationBack->hide();
    SpeedButton_OutputCalibrationNext->show();
    ApplyPwmSetting();
}

void TOutputCalibrationPage::SpeedButton_WriteOutputCalibrationToDTClick()
{
    // Released by hand: the command is withdrawn, nothing to judge.
    if (!SpeedButton_WriteOutputCalibrationToDT->Down())
        return;
    // Up while the values are judged and while a question is open: no request carries the
    // command before the technician has agreed.
    SpeedButton_WriteOutputCalibrationToDT->setDown(false);
    // A copy, kept so that the values can be compared again after the questions below, during
    // which events go on being handled.
    const calibration::OutputCalibrationValues judged = m_wizard.values();
    const calibration::StoreVerdict verdict = calibration::outputStoreVerdict(judged, m_form.language());
    // The empty last argument means that a refusal ends here without a message of its own.
    if (!servicepages::storeAllowed(verdict, askStoreAnyway, {}))
        return;
    // The unit the calibration is stored in, for its history.
    if (!m_form.ensureUnitSerial())
        return;
    // The answer came from a modal question: the write step must still be shown with the very
    // values that were judged.
    if (m_wizard.step() != OutputCalibrationWizard::kStepCount || m_wizard.values() != judged)
        return;
    // From here on the button being down stands for a write that is waiting. StoreAcknowledged
    // lifts it when the answer arrives; a click by hand or the Back handler withdraws it.
    SpeedButton_WriteOutputCalibrationToDT->setDown(true);
}

void TOutputCalibrationPage::StoreAcknowledged()
{
    // An acknowledge that arrives with the button up belongs to a write that was withdrawn or
    // never ordered from here, so the wizard is not told of it.
    if (!SpeedButton_WriteOutputCalibrationToDT->Down())
        return;
    SpeedButton_WriteOutputCalibrationToDT->setDown(false);
    m_wizard.storeAcknowledged();
}

void TOutputCalibrationPage::ShowCalibrated(bool calibrated) { Image_OutputCalibrationOK->setVisible(calibrated); }

void TOutputCalibrationPage::placeAddition(WindowFace::CalibrationArea area, QWidget *widget)
{
    // The parts are filled by position, so they must stand in the order of the structure: back,
    // next, check mark, log.
    servicepages::placeAddition({SpeedButton_OutputCalibrationBack, SpeedButton_OutputCalibrationNext,
                                 Image_OutputCalibrationOK, ListBox_OutputCalibrated},
                                area, widget);
}
