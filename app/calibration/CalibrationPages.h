#pragma once

// The two calibration pages of PageControl1: their controls, and the handlers that wire the
// timer, buttons, lists and labels to the wizards' step machines (InputCalibrationWizard,
// OutputCalibrationWizard). Each page is the tab sheet itself, so the page-change rule still
// compares PageControl1's current page with TabSheet_InputCalibration and
// TabSheet_OutputCalibration.
//
// As on the main window, controls are public members named as in the form design and the
// handlers are public so that tests can run them as the toolkit would.

#include "WindowFace.h"

#include <QElapsedTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <initializer_list>

class QAbstractButton;
class QFrame;
class QGroupBox;
class QKeySequence;
class QLabel;
class QListWidget;
class QPushButton;
class QSlider;
class QStackedWidget;
class QTabWidget;
class QTextEdit;
class TForm_Main;
class TMBarGraph;
class TSpeedButton;

namespace calibration {
class InputCalibrationWizard;
class OutputCalibrationWizard;
struct InputCalibrationUpdate;
struct StoreVerdict;
enum class TestGroup;
enum class TestPoint;
} // namespace calibration

// Asked before a store command whose values do not look like a calibration: true stores anyway.
using AskStoreAnyway = std::function<bool(const calibration::StoreVerdict &verdict)>;
// Told when a store command is refused.
using TellStoreRefused = std::function<void(const calibration::StoreVerdict &verdict)>;

// Deletes the last n lines of a list (as many as there are), then makes the last remaining line
// the current one without selecting it, so that the list shows its end with nothing highlighted.
void RemoveLastListLines(QListWidget *list, int n);
// Appends a line (after the 43-hyphen separator line when separator is set) and selects the
// last line.
void AddOutputCalibrationLine(QListWidget *list, const QString &text, bool separator);

class TInputCalibrationPage : public QWidget
{
    Q_OBJECT

public:
    TInputCalibrationPage(TForm_Main &form, calibration::InputCalibrationWizard &wizard);

    TSpeedButton *SpeedButton_InputCalibrationBack = nullptr;
    TSpeedButton *SpeedButton_InputCalibrationNext = nullptr;
    QLabel *Image_InputCalibrationOK = nullptr;
    QListWidget *ListBox_InputCalibrated = nullptr;
    QFrame *PageControl_InputCalibration = nullptr;
    QLabel *Label_InputCalibration1 = nullptr;
    QTextEdit *Memo_InputCalibration2 = nullptr;
    QLabel *Image_InputCalibration = nullptr; // the wiring of the input the step measures
    TSpeedButton *SpeedButton_ADCalBeiras = nullptr;
    // Below the store button's place: says that a Next found no live reading and took nothing.
    QLabel *NoLiveReadingLabel = nullptr;

    void SpeedButton_InputCalibrationNextClick();
    void SpeedButton_InputCalibrationBackClick();
    void Timer_InCalTimer();
    void InputCalibrationTick();
    // The store button clicked: a store goes out only with captures that could be a calibration,
    // or with the technician's explicit "store anyway".
    void SpeedButton_ADCalBeirasClick();

    // --- interaction, replaceable (tests answer without dialogs) ------------------------------
    AskStoreAnyway askStoreAnyway;     // a modal question whose default is No
    TellStoreRefused tellStoreRefused; // a message that leaves the exchange cycle running

    // Entering the page: an empty log, the store button hidden (and its command withdrawn), the
    // wizard at its first step, shown at once.
    void Restart();
    // A reply acknowledged the store command.
    void StoreAcknowledged();
    // Status bit 7 (input not calibrated) of the latest reply.
    void ShowCalibrated(bool calibrated);
    // An addition's widget in the room under the log.
    void placeAddition(WindowFace::CalibrationArea area, QWidget *widget);

private:
    void apply(const calibration::InputCalibrationUpdate &update);
    void replyDecoded(qint32 currentAverage, qint32 voltageAverage);
    void showNoLiveReading();

    TForm_Main &m_form;
    calibration::InputCalibrationWizard &m_wizard;
    // The latest decoded reply, how many came so far and when, on m_clock.
    QElapsedTimer m_clock;
    qint32 m_currentAverage = 0;
    qint32 m_voltageAverage = 0;
    quint64 m_replies = 0;
    qint64 m_decodedAtMs = 0;
    bool m_noLiveReading = false;
};

class TOutputCalibrationPage : public QWidget
{
    Q_OBJECT

public:
    TOutputCalibrationPage(TForm_Main &form, calibration::OutputCalibrationWizard &wizard);

    TSpeedButton *SpeedButton_OutputCalibrationBack = nullptr;
    TSpeedButton *SpeedButton_OutputCalibrationNext = nullptr;
    QLabel *Image_OutputCalibrationOK = nullptr;
    QListWidget *ListBox_OutputCalibrated = nullptr;
    QStackedWidget *PageControl4 = nullptr;
    std::array<QWidget *, 7> TabSheet_OutCalStep{};
    std::array<QLabel *, 4> Image_OutCalStep{}; // the picture areas of steps 1, 2, 4 and 5
    TSpeedButton *SpeedButton_Test4mA = nullptr, *SpeedButton_Test12mA = nullptr, *SpeedButton_Test20mA = nullptr;
    TSpeedButton *SpeedButton_Test2V = nullptr, *SpeedButton_Test6V = nullptr, *SpeedButton_Test10V = nullptr;
    TSpeedButton *SpeedButton_WriteOutputCalibrationToDT = nullptr;

    QGroupBox *GroupBox_PWM = nullptr;
    QLabel *Label_BeallitottPWM = nullptr;
    TMBarGraph *MBarGraph_OutputCalibration = nullptr;
    QGroupBox *GroupBox_PWMErtekValtoztatas = nullptr;
    QSlider *TrackBar_PWM = nullptr;
    QPushButton *Button_Out0 = nullptr, *Button_OutVegertek = nullptr, *Button_Out50Percents = nullptr;
    std::array<QPushButton *, 10> Button{}; // Button1 .. Button10: -10 000 .. +10 000

    void Button_Out0Click2();
    void Button_OutVegertekClick2();
    void Button_Out50PercentsClick();
    void Button1Click2();
    void Button2Click2();
    void Button3Click2();
    void Button4Click2();
    void Button5Click2();
    void Button6Click2();
    void Button7Click2();
    void Button8Click2();
    void Button9Click2();
    void Button10Click2();
    void TrackBar_PWMChange();
    void SpeedButton_Test4mAClick2();
    void SpeedButton_Test12mAClick2();
    void SpeedButton_Test20mAClick2();
    void SpeedButton_Test2VClick2();
    void SpeedButton_Test6VClick2();
    void SpeedButton_Test10VClick2();
    void SpeedButton_OutputCalibrationNextClick2();
    void SpeedButton_OutputCalibrationBackClick3();
    void ShowOutputCalibrationStep();
    void ApplyPwmSetting();
    // The write button clicked: the write goes out only with values that could be a calibration,
    // or with the technician's explicit "write anyway".
    void SpeedButton_WriteOutputCalibrationToDTClick();

    // --- interaction, replaceable (tests answer without dialogs) ------------------------------
    AskStoreAnyway askStoreAnyway; // a modal question whose default is No

    // The page as the program starts: step 1, empty log, Back hidden, Next shown.
    void ShowInitialState();
    // A reply acknowledged the write command.
    void StoreAcknowledged();
    // Status bit 5 (output not calibrated) of the latest reply.
    void ShowCalibrated(bool calibrated);
    // An addition's widget in the room under the log.
    void placeAddition(WindowFace::CalibrationArea area, QWidget *widget);

protected:
    // The PWM track bar's keys: nudges of 1, 10 and 100 in place of its percent steps.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createPwmControls(const QFont &base);
    void stepBy(int delta);
    void nudgeFromKeyboard(void (TOutputCalibrationPage::*stepButtonClick)());
    void testPointClicked(TSpeedButton *button, calibration::TestGroup group, calibration::TestPoint point);
    TSpeedButton *testPointButton(calibration::TestGroup group, calibration::TestPoint point) const;

    TForm_Main &m_form;
    calibration::OutputCalibrationWizard &m_wizard;
};

// Parts the service pages share, defined with the pages in ServicePages.cpp.
namespace servicepages {
QWidget *addPage(QTabWidget *tabs, QWidget *page, const QString &name, const QString &caption);
QPushButton *button(QWidget *parent, const QString &name, const QString &caption, int x, int y, int w, int h);
// A horizontal track bar from 0 to maximum with a tick below every page step.
QSlider *trackBar(QWidget *parent, const QString &name, int maximum, int pageStep, int x, int y, int w, int h);
// A bar that shows a PWM value as a whole percentage of full scale, empty at first.
TMBarGraph *pwmBar(QWidget *parent, const QString &name, int x, int y, int w, int h);
// What both calibration pages have: the heading "<which> Calibration", Back and Next, the
// check mark and the log, named after the page ("Input" or "Output").
struct CalibrationPageParts {
    TSpeedButton *back;
    TSpeedButton *next;
    QLabel *checkMark;
    QListWidget *log;
};
// Their pictures (Back, Next, the check mark) are put in when `pages` is first shown.
CalibrationPageParts calibrationPageParts(QWidget *pages, QWidget *page, const QFont &base, const QString &which);
// An addition's widget under a calibration page's log: beside Next, or the log's whole width where
// Next stands (while it is hidden). The widget becomes a child of the page.
void placeAddition(const CalibrationPageParts &parts, WindowFace::CalibrationArea area, QWidget *widget);
// One of the wiring pictures, scaled down when it is taller than the area, centred in it.
QLabel *pictureArea(QWidget *parent, const QString &name, int x, int y, int w, int h);
void showPicture(QLabel *area, const QString &picture);
// Runs load the first time `pages` is shown (at once when it is not hidden). The window starts
// with its pages hidden until an instrument answers; decoding their pictures before that put
// about a tenth of the start-up's work in front of the window's first picture.
void whenFirstShown(QWidget *pages, std::function<void()> load);
// Keys that click a button while it is shown (its page current, the button not hidden), without
// touching its look or its focus: held down, a key clicks once. A key without modifiers (Enter)
// is left to a field being typed into.
void addShortcuts(QAbstractButton *button, std::initializer_list<QKeySequence> keys);
// Whether a store command may go out: plausible values go at once, refused ones are told,
// doubtful ones go only when ask says so.
bool storeAllowed(const calibration::StoreVerdict &verdict, const AskStoreAnyway &ask, const TellStoreRefused &tell);
// The default interaction: a modal question (default No), a message left open.
bool askStoreAnywayDialog(QWidget *parent, const calibration::StoreVerdict &verdict);
void tellStoreRefusedDialog(QWidget *parent, const calibration::StoreVerdict &verdict);
} // namespace servicepages
