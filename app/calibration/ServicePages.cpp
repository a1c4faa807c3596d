// The service pages of PageControl1 (Input Calibration, Output Calibration, Output Check, Test
// Page): the Output Check and Test pages' controls and handlers, the parts all service pages
// share, and the page-change rule. The two calibration pages live in InputCalibrationPage.cpp
// and OutputCalibrationPage.cpp.

#include "Main.h"

#include "CalibrationChecks.h"
#include "CalibrationPages.h"
#include "InputCalibrationWizard.h"
#include "MBarGraph.h"
#include "OutputCalibrationWizard.h"
#include "MainControls.h"
#include "NumberFormat.h"
#include "StatusTexts.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QIcon>
#include <QGroupBox>
#include <QLabel>
#include <QKeySequence>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QStyledItemDelegate>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>

#include <cstdlib>
#include <iterator>
#include <vector>

namespace {

// What waits for the first show of a widget (see servicepages::whenFirstShown).
class FirstShowLoads : public QObject
{
public:
    // Being a child of the watched widget, the object is deleted with it, and whenFirstShown can
    // find it again among the widget's children.
    explicit FirstShowLoads(QWidget *watched) : QObject(watched) { watched->installEventFilter(this); }
    void add(std::function<void()> load) { m_loads.push_back(std::move(load)); }

protected:
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        // Sent whenever the widget is shown by the program, also while its window is not on
        // the screen (as in tests), and before anything of it is painted.
        if (e->type() == QEvent::ShowToParent) {
            // Taken off before the functions run, so a later show of the widget, even one caused
            // by a load, does not come through here again.
            watched->removeEventFilter(this);
            // The list is moved into a local one, so the list being walked cannot change if a load
            // adds another.
            const std::vector<std::function<void()>> loads = std::move(m_loads);
            m_loads.clear();
            for (const auto &load : loads)
                load();
            // The object is still inside its own event handler, so it must not delete itself
            // directly; the event loop does it later.
            deleteLater();
        }
        // False lets the widget receive the event as usual; this filter just listens.
        return false;
    }

private:
    std::vector<std::function<void()>> m_loads;
};

// Takes a double so that it serves both the qint32 limits, which a double holds exactly, and their
// span, which can be larger than a qint32.
QString groupedText(double value)
{
    return QString::fromStdString(mbcore::formatPattern(value, "# ### ##0"));
}

// Log lines 16 pixels apart whatever the font and style would give.
class FixedLineHeight : public QStyledItemDelegate
{
public:
    FixedLineHeight(int height, QObject *parent) : QStyledItemDelegate(parent), m_height(height) {}
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The width stays what the style computes from the text; the height alone is replaced.
        return {QStyledItemDelegate::sizeHint(option, index).width(), m_height};
    }

private:
    int m_height;
};

} // namespace

namespace servicepages {

// addTab gives the page to the tab widget, so a caller may pass a freshly created widget without a
// parent. The page is returned so that creating, adding and keeping it fit in one statement.
QWidget *addPage(QTabWidget *tabs, QWidget *page, const QString &name, const QString &caption)
{
    page->setObjectName(name);
    tabs->addTab(page, caption);
    return page;
}

static QLabel *heading(QWidget *page, const QFont &base, const QString &text)
{
    QLabel *l = placeLabel(page, QString(), text, 192, 12);
    l->setFont(fontPx(base, 16, true));
    // The label was made before it got its larger font, so its size has to be fitted again or the
    // text could be cut off.
    l->adjustSize();
    return l;
}

static QLabel *checkMark(QWidget *pages, QWidget *page, const QString &name)
{
    auto *img = new QLabel(page);
    img->setObjectName(name);
    img->setGeometry(352, 4, 41, 41);
    // The picture loads when the tab control is first shown, not when the mark is, so it is ready
    // by the time ShowCalibrated makes the mark visible.
    whenFirstShown(pages, [img] { img->setPixmap(QPixmap(statustexts::picturePath(statustexts::kImageCalibrationOk))); });
    // Hidden explicitly, so that showing the page does not show the mark along with it.
    img->hide();
    return img;
}

// The capture log at the right of a calibration page: bold 13 px lines, 16 px apart.
static QListWidget *captureLog(QWidget *page, const QFont &base, const QString &name)
{
    auto *list = new QListWidget(page);
    list->setObjectName(name);
    list->setGeometry(504, 0, 217, 401);
    list->setFont(fontPx(base, 13, true));
    list->setUniformItemSizes(true);
    // The view does not take ownership of a delegate, so the list is made its parent and deletes
    // it. The 16 pixels replace the height the font would give.
    list->setItemDelegate(new FixedLineHeight(16, list));
    return list;
}

QPushButton *button(QWidget *parent, const QString &name, const QString &caption, int x, int y, int w, int h)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setGeometry(x, y, w, h);
    return b;
}

// The tick marks stand one page step apart: the PWM bar with 100 and 10 has a tick at every tenth
// percent, the output check bar with 20 and 1 at every position.
QSlider *trackBar(QWidget *parent, const QString &name, int maximum, int pageStep, int x, int y, int w, int h)
{
    auto *bar = new QSlider(Qt::Horizontal, parent);
    bar->setObjectName(name);
    bar->setRange(0, maximum);
    bar->setPageStep(pageStep);
    bar->setTickPosition(QSlider::TicksBelow);
    bar->setTickInterval(pageStep);
    bar->setGeometry(x, y, w, h);
    return bar;
}

// The value is set as a fraction, as ApplyPwmSetting does with percent / 100.0, and the text is
// shown without decimals.
TMBarGraph *pwmBar(QWidget *parent, const QString &name, int x, int y, int w, int h)
{
    TMBarGraph *bar = barGraph(parent, name, x, y, w, h);
    bar->setMBGMode(modeUnsigned);
    bar->setMBGShowText(true);
    bar->setMBGDecimals(0);
    bar->setMBGValue(0.0);
    return bar;
}

// A picture button without a caption (Back, Next).
static TSpeedButton *pictureButton(QWidget *pages, QWidget *parent, const QString &name, const QString &picture,
                                   const QString &accessibleName, int x, int y, int w, int h)
{
    auto *b = new TSpeedButton(QString(), parent);
    b->setObjectName(name);
    b->setGeometry(x, y, w, h);
    // The picture name is captured by value: the parameter is a reference that may be gone when
    // the function runs.
    whenFirstShown(pages, [b, picture] {
        const QPixmap pixmap(statustexts::picturePath(picture));
        b->setIcon(QIcon(pixmap));
        // Without this the icon would be limited to the style's default icon size, and a larger
        // picture would be scaled down.
        b->setIconSize(pixmap.size());
    });
    // With no caption on the button, this is the text a screen reader can announce.
    b->setAccessibleName(accessibleName);
    return b;
}

CalibrationPageParts calibrationPageParts(QWidget *pages, QWidget *page, const QFont &base, const QString &which)
{
    heading(page, base, which + QStringLiteral(" Calibration"));
    // The parts are returned by position, in the order back, next, check mark, log. With which =
    // "Output" the log, for example, is named ListBox_OutputCalibrated.
    return {
        pictureButton(pages, page, QStringLiteral("SpeedButton_%1CalibrationBack").arg(which), QStringLiteral("Image_Back"),
                      QStringLiteral("Back"), 8, 4, 57, 41),
        pictureButton(pages, page, QStringLiteral("SpeedButton_%1CalibrationNext").arg(which), QStringLiteral("Image_Next"),
                      QStringLiteral("Next"), 648, 412, 73, 55),
        checkMark(pages, page, QStringLiteral("Image_%1CalibrationOK").arg(which)),
        captureLog(page, base, QStringLiteral("ListBox_%1Calibrated").arg(which)),
    };
}

void placeAddition(const CalibrationPageParts &parts, WindowFace::CalibrationArea area, QWidget *widget)
{
    // The room the wizard's controls leave free: under the log down to the page's end, or beside the heading.
    const QRect log = parts.log->geometry();
    // The places are worked out from the controls as they lie now, so moving the log, Next, Back
    // or the mark moves the additions too.
    const QRect next = parts.next->geometry();
    constexpr int kGap = 6;   // between the widget and Next
    constexpr int kInset = 7; // above and below a widget in Next's place, to line up with it
    QRect place;
    if (area == WindowFace::CalibrationArea::BesideNext) {
        // With the geometry set above this starts at x = 504 and is 648 - 6 - 504 = 138 wide, as
        // high as Next.
        place = QRect(log.left(), next.top(), next.left() - kGap - log.left(), next.height());
    } else if (area == WindowFace::CalibrationArea::UnderLog) {
        // Spans the full width of the log and so covers the place of Next. It suits a widget that
        // is shown while Next is hidden.
        place = QRect(log.left(), next.top() + kInset, log.width(), next.height() - 2 * kInset);
    } else {
        // Right of the check mark up to the log, as high as Back, clear of the framed step area.
        const QRect mark = parts.checkMark->geometry();
        const QRect back = parts.back->geometry();
        // right() is the last pixel inside a QRect, hence the + 1. The mark covers 352 to 392, so
        // left is 401; up to the log at 504, less the gap, 97 pixels remain.
        const int left = mark.right() + 1 + kGap + 2;
        place = QRect(left, back.top() + 4, log.left() - kGap - left, back.height() - 8);
    }
    // Comes before setGeometry because the place is in the parent's coordinates. Qt hides a widget
    // when its parent changes, so one that was already visible has to be shown again by the
    // caller.
    widget->setParent(parts.next->parentWidget());
    widget->setGeometry(place);
}

QLabel *pictureArea(QWidget *parent, const QString &name, int x, int y, int w, int h)
{
    QLabel *area = placeLabel(parent, name, QString(), x, y, w, h);
    area->setAlignment(Qt::AlignCenter);
    return area;
}

void showPicture(QLabel *area, const QString &picture)
{
    // An empty name empties the area, so a caller can remove a picture through the same function.
    if (picture.isEmpty()) {
        area->clear();
        return;
    }
    QPixmap pixmap(statustexts::picturePath(picture));
    // Pictures are made smaller but not larger, and the height alone decides: one of 600 x 360
    // becomes 300 x 180 in an area 180 high. The width is not checked. A picture that could not be
    // loaded has height 0 and passes through as an empty one.
    if (pixmap.height() > area->height())
        pixmap = pixmap.scaledToHeight(area->height(), Qt::SmoothTransformation);
    area->setPixmap(pixmap);
}

void whenFirstShown(QWidget *pages, std::function<void()> load)
{
    // isHidden looks at this widget's own state, whether or not its window is on the screen. That
    // matches the ShowToParent event FirstShowLoads waits for. For a widget already shown the
    // event might not come again, so the load runs at once.
    if (!pages->isHidden()) {
        load();
        return;
    }
    FirstShowLoads *loads = nullptr;
    // One loader serves all the functions waiting for the same widget. The class has no Q_OBJECT
    // macro, so qobject_cast cannot find it and dynamic_cast is used.
    for (QObject *child : pages->children())
        if ((loads = dynamic_cast<FirstShowLoads *>(child)))
            break;
    if (!loads)
        loads = new FirstShowLoads(pages);
    // Functions run in the order in which they were added.
    loads->add(std::move(load));
}


// Whether a widget takes typed text, Enter included.
static bool takesText(const QWidget *w)
{
    // No focus widget means nobody is typing, so the plain keys stay active.
    if (!w)
        return false;
    // A read-only field can have the focus but takes no text, so Enter still works as Next there.
    if (const auto *edit = qobject_cast<const QLineEdit *>(w))
        return !edit->isReadOnly();
    if (const auto *edit = qobject_cast<const QTextEdit *>(w))
        return !edit->isReadOnly();
    if (const auto *edit = qobject_cast<const QPlainTextEdit *>(w))
        return !edit->isReadOnly();
    // An editable combo box holds the focus on behalf of the line edit inside it, so the line edit
    // test above does not catch it. The same is true of spin boxes, tested below.
    if (const auto *box = qobject_cast<const QComboBox *>(w))
        return box->isEditable();
    return qobject_cast<const QAbstractSpinBox *>(w) != nullptr;
}

// Gives a button any number of keys, each with its own shortcut object, so a plain key can be
// switched off while the button's other keys stay active.
void addShortcuts(QAbstractButton *button, std::initializer_list<QKeySequence> keys)
{
    for (const QKeySequence &key : keys) {
        // Owned by the button: a window-wide key that only works while the button is visible,
        // so the two pages' Next keys never meet. Not repeated while held: a key held down must
        // not walk through the steps.
        auto *shortcut = new QShortcut(key, button);
        shortcut->setContext(Qt::WindowShortcut);
        shortcut->setAutoRepeat(false);
        // click() takes the same path as the mouse, so the handlers connected to clicked need no
        // second entry for the keyboard.
        QObject::connect(shortcut, &QShortcut::activated, button, [button] {
            if (button->isVisible() && button->isEnabled())
                button->click();
        });
        // A plain key (Enter) stays with a field the user is typing into, wherever in the window.
        if (key.count() == 1 && key[0].keyboardModifiers() == Qt::NoModifier) {
            // focusChanged reports later changes only, so the state at this moment has to be set
            // by hand.
            shortcut->setEnabled(!takesText(QApplication::focusWidget()));
            // The shortcut is the receiver of this connection, which therefore ends when the
            // button deletes it; the application object outlives both.
            QObject::connect(qApp, &QApplication::focusChanged, shortcut,
                             [shortcut](QWidget *, QWidget *now) { shortcut->setEnabled(!takesText(now)); });
        }
    }
}

// Turns a verdict into yes or no. Plausible passes without a question, Refuse cannot be overruled,
// and Ask passes if the given function returns true. The dialogs come in as functions, so the rule
// itself does not depend on a window.
bool storeAllowed(const calibration::StoreVerdict &verdict, const AskStoreAnyway &ask, const TellStoreRefused &tell)
{
    using Kind = calibration::StoreVerdict::Kind;
    switch (verdict.kind) {
    case Kind::Plausible:
        return true;
    case Kind::Refuse:
        // Telling is optional: without a function the refusal still holds, it is just not
        // announced.
        if (tell)
            tell(verdict);
        return false;
    case Kind::Ask:
        // Without a function nobody can agree, so the answer is no.
        return ask && ask(verdict);
    }
    // A kind not handled above does not allow the store.
    return false;
}

bool askStoreAnywayDialog(QWidget *parent, const calibration::StoreVerdict &verdict)
{
    // Modal: the exchange goes on while it is open (the store button is up meanwhile), and an
    // Enter or Escape gives the safe answer.
    QMessageBox box(QMessageBox::Warning, verdict.title, verdict.text, QMessageBox::NoButton, parent);
    // The box owns both buttons and lives on the stack, so the pointers are valid for the
    // comparison at the end but not beyond this function.
    QPushButton *anyway = box.addButton(verdict.anywayButton, QMessageBox::AcceptRole);
    QPushButton *no = box.addButton(verdict.noButton, QMessageBox::RejectRole);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    // Compares with the one button that means yes, so every other way of closing the box counts as
    // no.
    return box.clickedButton() == anyway;
}

void tellStoreRefusedDialog(QWidget *parent, const calibration::StoreVerdict &verdict)
{
    // Open, not exec: nothing waits for the answer.
    auto *box = new QMessageBox(QMessageBox::Warning, verdict.title, verdict.text, QMessageBox::NoButton, parent);
    box->addButton(verdict.noButton, QMessageBox::AcceptRole);
    // The function returns while the box is still open and keeps no pointer to it, so the box has
    // to delete itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace servicepages

using servicepages::button;

void TForm_Main::CreateInputCalibrationPage()
{
    // The wizard comes first because the page's constructor takes it by reference.
    InputCalibration = new calibration::InputCalibrationWizard(this);
    TabSheet_InputCalibration = new TInputCalibrationPage(*this, *InputCalibration);
    servicepages::addPage(PageControl1, TabSheet_InputCalibration, QStringLiteral("TabSheet_InputCalibration"),
                          QStringLiteral("Input Calibration"));
    // The page handles the tick before the signal goes out, so whoever listens to
    // inputCalibrationTicked finds the state after the tick. Timer_InCal must exist before this
    // function is called.
    connect(Timer_InCal, &QTimer::timeout, this, [this] {
        TabSheet_InputCalibration->Timer_InCalTimer();
        emit inputCalibrationTicked();
    });
}

void TForm_Main::CreateOutputCalibrationPage()
{
    // Has to exist before the page, which takes it by reference, and before the first page change,
    // since PageControl1Change uses it without a null test.
    OutputCalibration = new calibration::OutputCalibrationWizard(this);
    TabSheet_OutputCalibration = new TOutputCalibrationPage(*this, *OutputCalibration);
    servicepages::addPage(PageControl1, TabSheet_OutputCalibration, QStringLiteral("TabSheet_OutputCalibration"),
                          QStringLiteral("Output Calibration"));
}

void TForm_Main::CreateOutputCheckPage()
{
    TabSheet_KimenetEllenorzes = servicepages::addPage(PageControl1, new QWidget, QStringLiteral("TabSheet_KimenetEllenorzes"),
                                                       QStringLiteral("Output Check"));
    QWidget *page = TabSheet_KimenetEllenorzes;
    placeLabel(page, QStringLiteral("Label_PWMCaption"), QStringLiteral("PWM:"), 8, 8);
    MBarGraph_PWM = servicepages::pwmBar(page, QStringLiteral("MBarGraph_PWM"), 48, 8, 625, 17);
    Label_PWMErtek = placeLabel(page, QStringLiteral("Label_PWMErtek"), QStringLiteral("0"), 680, 8, 48, 15);
    Label_OutputCheckPercent = placeLabel(page, QStringLiteral("Label_OutputCheckPercent"), QStringLiteral("0 %"), 296, 43, 139, 19);
    Label_OutputCheckPercent->setFont(fontPx(font(), 16, true));
    Label_OutputCheckPercent->setAlignment(Qt::AlignCenter);
    // Positions 0 to 20 stand for 0 to 100 % in steps of 5. A new slider stands at 0, which agrees
    // with the "0 %" the label is created with.
    TrackBar_OutCheck = servicepages::trackBar(page, QStringLiteral("TrackBar_OutCheck"), 20, 1, 8, 80, 713, 41);
    Button_OutCheckMin = button(page, QStringLiteral("Button_OutCheckMin"), QStringLiteral("0 %"), 8, 128, 57, 33);
    Button_OutCheckMean = button(page, QStringLiteral("Button_OutCheckMean"), QStringLiteral("50 %"), 325, 128, 81, 33);
    Button_OutCheckMax = button(page, QStringLiteral("Button_OutCheckMax"), QStringLiteral("100 %"), 664, 128, 57, 33);
    connect(TrackBar_OutCheck, &QSlider::valueChanged, this, &TForm_Main::TrackBar_OutCheckChange);
    connect(Button_OutCheckMin, &QPushButton::clicked, this, &TForm_Main::Button_OutCheckMinClick);
    connect(Button_OutCheckMean, &QPushButton::clicked, this, &TForm_Main::Button_OutCheckMeanClick);
    connect(Button_OutCheckMax, &QPushButton::clicked, this, &TForm_Main::Button_OutCheckMaxClick);
}

void TForm_Main::CreateTestPage()
{
    TabSheet_Test = servicepages::addPage(PageControl1, new QWidget, QStringLiteral("TabSheet_Test"), QStringLiteral("Test Page"));
    QWidget *page = TabSheet_Test;

    const auto radioGroup = [page](const QString &name, const QString &caption, const QStringList &items, int x, int y,
                                   int w, int h) {
        auto *g = new TRadioGroup(caption, items, page);
        g->setObjectName(name);
        g->setGeometry(x, y, w, h);
        // The first item is the neutral one, "Force Off" in three of the groups and CH0 in the
        // channel group. PageControl1Change goes back to the same item.
        g->setItemIndex(0);
        return g;
    };
    RadioGroup_GainForce = radioGroup(QStringLiteral("RadioGroup_GainForce"), QStringLiteral("Gain Force"),
                                      {QStringLiteral("Force Off"), QStringLiteral("Au = 1"), QStringLiteral("Au = 2"),
                                       QStringLiteral("Au = 4"), QStringLiteral("Au = 8"), QStringLiteral("Au = 16"),
                                       QStringLiteral("Au = 32")},
                                      16, 24, 81, 161);
    RadioGroup_GainForceCH = radioGroup(QStringLiteral("RadioGroup_GainForceCH"), QStringLiteral("Channel Force"),
                                        {QStringLiteral("CH0"), QStringLiteral("CH1")}, 104, 24, 89, 161);
    RadioGroup_DividerForce = radioGroup(QStringLiteral("RadioGroup_DividerForce"), QStringLiteral("CH1 Divider Force"),
                                         {QStringLiteral("Force Off"), QStringLiteral("Minimum Division"),
                                          QStringLiteral("Medium Division"), QStringLiteral("Maximum Division")},
                                         16, 192, 129, 89);
    // The position of a range in this list is its index into kDividerForRange in
    // RadioGroup_MereshatarForceClick. Adding or moving a range here means changing that table
    // too.
    RadioGroup_MereshatarForce =
        radioGroup(QStringLiteral("RadioGroup_MereshatarForce"), QStringLiteral("Range Force"),
                   {QStringLiteral("Force Off"), QStringLiteral("150 mV"), QStringLiteral("450 mV"), QStringLiteral("2,3 V"),
                    QStringLiteral("10 V"), QStringLiteral("40 V"), QStringLiteral("100 V"), QStringLiteral("20 mA")},
                   280, 24, 81, 241);
    connect(RadioGroup_MereshatarForce, &TRadioGroup::itemClicked, this, &TForm_Main::RadioGroup_MereshatarForceClick);

    // Min-max statistics of both ADC channels.
    const QFont big = fontPx(font(), 16);
    // Builds one channel's group and stores the new widgets in the form's members: the pointers
    // come in by reference, so what is assigned inside reaches Label_Min0 and the others.
    const auto minMaxGroup = [&](int ch, int top, QLabel *&minL, QLabel *&maxL, QLabel *&deltaL, TMBarGraph *&bar,
                                 QPushButton *&clear) {
        auto *g = new QGroupBox(QStringLiteral("CH%1 Min-Max").arg(ch), page);
        g->setObjectName(QStringLiteral("GroupBox_MinMax%1").arg(ch));
        g->setGeometry(376, top, 281, 113);
        const char *captions[3] = {"Min:", "Max:", "Delta max.:"};
        const int rows[3] = {19, 35, 59};
        // These are the addresses of the members behind the reference parameters, so the loop can
        // fill them by index, in the order of captions and names.
        QLabel **values[3] = {&minL, &maxL, &deltaL};
        const char *names[3] = {"Label_Min%1", "Label_Max%1", "Label_Delta%1"};
        for (int i = 0; i < 3; ++i) {
            QLabel *c = placeLabel(g, QString(), QString::fromLatin1(captions[i]), 13, rows[i], 84, 19);
            c->setFont(big);
            QLabel *v = placeLabel(g, QString::fromLatin1(names[i]).arg(ch), QStringLiteral("0"), 98, rows[i], 110, 19);
            v->setFont(big);
            v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            *values[i] = v;
        }
        clear = button(g, QStringLiteral("Button_MinMaxTorles%1").arg(ch), QStringLiteral("Törlés"), 224, 16, 41, 17);
        bar = barGraph(g, QStringLiteral("MBarGraph_Delta%1").arg(ch), 8, 96, 265, 9);
        bar->setMBGMode(modeUnsigned);
        bar->setMBGShowText(false);
        bar->setMBGValue(0.0);
    };
    minMaxGroup(0, 24, Label_Min0, Label_Max0, Label_Delta0, MBarGraph_Delta0, Button_MinMaxTorles0);
    // The second group starts 15 pixels below the first, which ends at 24 + 113 = 137.
    minMaxGroup(1, 152, Label_Min1, Label_Max1, Label_Delta1, MBarGraph_Delta1, Button_MinMaxTorles1);
    connect(Button_MinMaxTorles0, &QPushButton::clicked, this, &TForm_Main::Button_MinMaxTorles0Click);
    connect(Button_MinMaxTorles1, &QPushButton::clicked, this, &TForm_Main::Button_MinMaxTorles1Click);

    // Internal state of the instrument, for the maker's staff.
    GroupBox8 = new QGroupBox(QStringLiteral("Csak a Zelmorra tartozó adatok"), page);
    GroupBox8->setObjectName(QStringLiteral("GroupBox8"));
    GroupBox8->setGeometry(256, 272, 465, 193);
    // One caption and value pair. value is the address of the form's label pointer, which the loop
    // below fills in; text is what the label shows until a real value arrives.
    struct Row {
        const char *caption;
        QLabel **value;
        const char *name;
        const char *text;
    };
    // The order here is the order on the screen. Nine rows of 15 pixels from y = 16 end at 151,
    // just above the buttons at 158, so a tenth row would run into them.
    const Row rows[] = {
        {"Direct Control:", &Label_CalibrationStep, "Label_CalibrationStep", "0"},
        {"Áram bem. erősítés:", &Label_ErositesCH0, "Label_ErositesCH0", "0"},
        {"Fesz. bem. erősítés:", &Label_ErositesCH1, "Label_ErositesCH1", "0"},
        {"CH1 Osztás mértéke (0-2):", &Label_uDivider, "Label_uDivider", "0"},
        {"NYÁK cím (NYÁK azonosító):", &Label_NYAKCime, "Label_NYAKCime", "0"},
        {"AD SpS:", &Label_uADSamples, "Label_uADSamples", "0"},
        {"RAM1 (kalibrálás és beállítások): ", &Label_RAM1AdatForras, "Label_RAM1AdatForras", "????"},
        {"RAM2 (folyamatos mentések): ", &Label_RAM2AdatForras, "Label_RAM2AdatForras", "????"},
        {"uTypeOfInstrument:", &Label_iTypeOfInstrument, "Label_iTypeOfInstrument", "0"},
    };
    int y = 16;
    for (const Row &r : rows) {
        // The captions contain accented letters and are read as UTF-8; fromLatin1 would garble
        // them. The object names are plain ASCII.
        placeLabel(GroupBox8, QString(), QString::fromUtf8(r.caption), 8, y, 180, 15);
        *r.value = placeLabel(GroupBox8, QString::fromLatin1(r.name), QString::fromUtf8(r.text), 192, y, 140, 15);
        y += 15;
    }
    SpeedButton_HomersekletMinMaxTorlese =
        new TSpeedButton(QStringLiteral("Hőmérséklet min.- és max értékek törlése"), GroupBox8, 5, true);
    SpeedButton_HomersekletMinMaxTorlese->setObjectName(QStringLiteral("SpeedButton_HomersekletMinMaxTorlese"));
    SpeedButton_HomersekletMinMaxTorlese->setGeometry(8, 158, 249, 25);
    SpeedButton_FRAMTorlesReset = new TSpeedButton(QStringLiteral("FRAM törlése -> Reset"), GroupBox8, 5, true);
    SpeedButton_FRAMTorlesReset->setObjectName(QStringLiteral("SpeedButton_FRAMTorlesReset"));
    SpeedButton_FRAMTorlesReset->setGeometry(264, 158, 193, 25);

    // What the instrument measures and outputs, as on the Settings page.
    const QFont valueFont = fontPx(font(), 16, true);
    placeLabel(page, QString(), QStringLiteral("Input value:"), 8, 312);
    Label_BemenoErtek2 = placeLabel(page, QStringLiteral("Label_BemenoErtek2"), QString(), 96, 308, 157, 24);
    Label_BemenoErtek2->setFont(valueFont);
    placeLabel(page, QString(), QStringLiteral("Output value:"), 8, 336);
    Label_OutputValue2 = placeLabel(page, QStringLiteral("Label_OutputValue2"), QStringLiteral("0"), 96, 333, 157, 24);
    Label_OutputValue2->setFont(valueFont);
    placeLabel(page, QString(), QStringLiteral("PWM:"), 8, 368);
    MBarGraph_PWM2 = servicepages::pwmBar(page, QStringLiteral("MBarGraph_PWM2"), 48, 364, 145, 17);
    Label_PWMErtek2 = placeLabel(page, QStringLiteral("Label_PWMErtek2"), QStringLiteral("0"), 200, 368, 50, 15);
}

// --- page change ----------------------------------------------------------------------------

void TForm_Main::PageControl1Change()
{
    // A forcing never outlives the page that set it.
    RadioGroup_GainForce->setItemIndex(0);
    // The four groups are reset on every change, also on arriving at the Test page, which
    // therefore opens without a forcing. CreateTestPage must have run before the first change,
    // since these pointers are not checked.
    RadioGroup_DividerForce->setItemIndex(0);
    RadioGroup_GainForceCH->setItemIndex(0);
    RadioGroup_MereshatarForce->setItemIndex(0);

    // Pages without a branch below, the Test page among them, leave the wizard's force as it was
    // on the page before.
    QWidget *page = PageControl1->currentWidget();
    if (page == TabSheet_Uzemmod) {
        OutputCalibration->releaseForce();
        // Back on the Settings page the instrument restarts into its normal operation.
        SpeedButton_Reset->setDown(true);
    } else if (page == TabSheet_InputCalibration) {
        // Both calibration pages turn the wizard's force on, while Settings and Output Check
        // release it. A new page that drives the output has to choose one of the two.
        OutputCalibration->forceSetting();
        // Has to come before the tick at the end of this branch, so that the first thing shown is
        // the restarted sequence and not where it stood before.
        TabSheet_InputCalibration->Restart();
        Timer_InCal->stop();
        // In milliseconds, so the page is ticked about ten times a second.
        Timer_InCal->setInterval(100);
        Timer_InCal->start();
        // The first step shows at once, not a timer tick later.
        TabSheet_InputCalibration->InputCalibrationTick();
    } else if (page == TabSheet_OutputCalibration) {
        // The output wizard stays on its step; only the forced output comes back.
        OutputCalibration->forceSetting();
    } else if (page == TabSheet_KimenetEllenorzes) {
        OutputCalibration->releaseForce();
    }
}

// --- test page forcings --------------------------------------------------------------------

void TForm_Main::RadioGroup_MereshatarForceClick()
{
    // A forced range needs the CH1 divider that range is measured with; the divider can still
    // be changed by hand afterwards. "Force Off" leaves it alone.
    static constexpr int kDividerForRange[] = {-1, 1, 1, 2, 2, 3, 3, 3};
    // The item number is the index into the table: "2,3 V" is item 3, which gives divider item 2,
    // "Medium Division", and "20 mA" is item 7, which gives 3, "Maximum Division".
    const int item = RadioGroup_MereshatarForce->ItemIndex();
    // Catches no selection (-1), an item beyond the table, and the table's own -1 for "Force Off".
    // The divider then keeps what was chosen last.
    if (item < 0 || item >= int(std::size(kDividerForRange)) || kDividerForRange[item] < 0)
        return;
    RadioGroup_DividerForce->setItemIndex(kDividerForRange[item]);
}

// --- output check ---------------------------------------------------------------------------

void TForm_Main::TrackBar_OutCheckChange()
{
    // One position is 5 %, so position 7 shows "35 %" and the top position, 20, shows "100 %".
    Label_OutputCheckPercent->setText(QString::number(TrackBar_OutCheck->value() * 5) + QStringLiteral(" %"));
}

// The three buttons just move the track bar; the text follows through TrackBar_OutCheckChange. If
// the bar already stands there no change is reported, and the text is already right.
void TForm_Main::Button_OutCheckMinClick() { TrackBar_OutCheck->setValue(0); }
void TForm_Main::Button_OutCheckMeanClick() { TrackBar_OutCheck->setValue(10); }
void TForm_Main::Button_OutCheckMaxClick() { TrackBar_OutCheck->setValue(20); }

// --- test page statistics -------------------------------------------------------------------

void TForm_Main::UpdateMinMax(int channel, qint32 value)
{
    // References to the form's fields let one body serve both channels. Any channel other than 0
    // is treated as channel 1.
    qint32 &mn = channel == 0 ? Ch0Min : Ch1Min;
    qint32 &mx = channel == 0 ? Ch0Max : Ch1Max;
    qint32 &last = channel == 0 ? Ch0Last : Ch1Last;
    QLabel *minL = channel == 0 ? Label_Min0 : Label_Min1;
    QLabel *maxL = channel == 0 ? Label_Max0 : Label_Max1;
    QLabel *deltaL = channel == 0 ? Label_Delta0 : Label_Delta1;
    TMBarGraph *bar = channel == 0 ? MBarGraph_Delta0 : MBarGraph_Delta1;

    // Two separate tests, not an else, so that a single value can set both limits if they start
    // out the wrong way round.
    if (value < mn)
        mn = value;
    if (value > mx)
        mx = value;
    // Converted before subtracting: limits of -2 000 000 000 and 2 000 000 000 give a span of 4
    // 000 000 000, which would overflow a qint32.
    const double span = std::abs(double(mx) - double(mn));
    minL->setText(groupedText(mn));
    maxL->setText(groupedText(mx));
    deltaL->setText(groupedText(span));
    // No spread yet: the bar shows no movement rather than an undefined ratio.
    bar->setMBGValue(span > 0 ? std::abs(double(value) - double(last)) / span : 0.0);
    // Stored last, because the bar above compares the new value with the one before it. With
    // limits 100 and 300, a last value of 150 and a new one of 250, the bar gets 100 / 200 = 0.5.
    last = value;
}

// Both limits start again from the latest average, so the span is 0 until a different value comes
// in. Just the fields change here; the labels follow with the next UpdateMinMax for this channel.
void TForm_Main::Button_MinMaxTorles0Click() { Ch0Min = Ch0Max = Reply.CurrentAdcAverage; }
// Channel 1 starts again from the voltage average, where channel 0 uses the current average;
// swapping them would mix up the statistics of the two inputs.
void TForm_Main::Button_MinMaxTorles1Click() { Ch1Min = Ch1Max = Reply.VoltageAdcAverage; }
