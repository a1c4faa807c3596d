// The service pages of PageControl1 (Input Calibration, Output Calibration, Output Check, Test
// Page): their controls, the fields they feed into every request, the displays the replies
// fill, and the page-change rule.
//
// The calibration wizards' step machines are added on top of these pages; what lives here is
// what the exchange needs from them at every cycle.

#include "Main.h"

#include "MBarGraph.h"
#include "MainControls.h"
#include "NumberFormat.h"
#include "StatusTexts.h"

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>

#include <cstdlib>
#include <iterator>

namespace {

QString groupedText(double value)
{
    return QString::fromStdString(mbcore::formatPattern(value, "# ### ##0"));
}

QWidget *addPage(QTabWidget *tabs, const QString &name, const QString &caption)
{
    auto *page = new QWidget;
    page->setObjectName(name);
    tabs->addTab(page, caption);
    return page;
}

QLabel *heading(QWidget *page, const QString &text)
{
    QLabel *l = placeLabel(page, QString(), text, 192, 12);
    l->setFont(fontPx(page->font(), 16, true));
    l->adjustSize();
    return l;
}

QLabel *checkMark(QWidget *page, const QString &name)
{
    auto *img = new QLabel(page);
    img->setObjectName(name);
    img->setGeometry(352, 4, 41, 41);
    img->setPixmap(QPixmap(statustexts::picturePath(statustexts::kImageCalibrationOk)));
    img->hide();
    return img;
}

QListWidget *captureLog(QWidget *page, const QString &name)
{
    auto *list = new QListWidget(page);
    list->setObjectName(name);
    list->setGeometry(504, 0, 217, 401);
    list->setFont(fontPx(page->font(), 13, true));
    return list;
}

QPushButton *button(QWidget *parent, const QString &name, const QString &caption, int x, int y, int w, int h)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setGeometry(x, y, w, h);
    return b;
}

} // namespace

void TForm_Main::CreateInputCalibrationPage()
{
    TabSheet_InputCalibration =
        addPage(PageControl1, QStringLiteral("TabSheet_InputCalibration"), QStringLiteral("Input Calibration"));
    QWidget *page = TabSheet_InputCalibration;
    heading(page, QStringLiteral("Input Calibration"));
    Image_InputCalibrationOK = checkMark(page, QStringLiteral("Image_InputCalibrationOK"));
    ListBox_InputCalibrated = captureLog(page, QStringLiteral("ListBox_InputCalibrated"));

    PageControl_InputCalibration = new QFrame(page);
    PageControl_InputCalibration->setObjectName(QStringLiteral("PageControl_InputCalibration"));
    PageControl_InputCalibration->setFrameShape(QFrame::StyledPanel);
    PageControl_InputCalibration->setGeometry(8, 60, 489, 405);
    QWidget *frame = PageControl_InputCalibration;
    Label_InputCalibration1 = placeLabel(frame, QStringLiteral("Label_InputCalibration1"), QString(), 8, 3, 465, 31);
    Label_InputCalibration1->setFont(fontPx(font(), 19, true));
    Label_InputCalibration1->setAlignment(Qt::AlignCenter);
    Memo_InputCalibration2 = new QTextEdit(frame);
    Memo_InputCalibration2->setObjectName(QStringLiteral("Memo_InputCalibration2"));
    Memo_InputCalibration2->setGeometry(8, 40, 465, 49);
    Memo_InputCalibration2->setReadOnly(true);
    Memo_InputCalibration2->setFont(fontPx(font(), 12, true));
    {
        QPalette p = Memo_InputCalibration2->palette();
        p.setColor(QPalette::Base, p.color(QPalette::Button));
        Memo_InputCalibration2->setPalette(p);
    }
    SpeedButton_ADCalBeiras =
        new TSpeedButton(QStringLiteral("Kalibrálási értékek tárolása a készülékben"), frame, 100, true);
    SpeedButton_ADCalBeiras->setObjectName(QStringLiteral("SpeedButton_ADCalBeiras"));
    SpeedButton_ADCalBeiras->setGeometry(80, 352, 313, 33);
    SpeedButton_ADCalBeiras->hide();
}

void TForm_Main::CreateOutputCalibrationPage()
{
    TabSheet_OutputCalibration =
        addPage(PageControl1, QStringLiteral("TabSheet_OutputCalibration"), QStringLiteral("Output Calibration"));
    QWidget *page = TabSheet_OutputCalibration;
    heading(page, QStringLiteral("Output Calibration"));
    Image_OutputCalibrationOK = checkMark(page, QStringLiteral("Image_OutputCalibrationOK"));
    ListBox_OutputCalibrated = captureLog(page, QStringLiteral("ListBox_OutputCalibrated"));

    static const char *const kStepCaptions[7] = {
        "Step 1/7: Change the PWM value until Iout = 4 mA",  "Step 2/7: Change the PWM value until Iout = 20 mA",
        "Step 3/7: Check the accuracy of current",            "Step 4/7: Change the PWM value until Uout = 2 V",
        "Step 5/7: Change the PWM value until Uout = 10 V",   "Step 6/7: Check the accuracy of voltage",
        "Step 7/7: Write Calibration to Device",
    };
    PageControl4 = new QStackedWidget(page);
    PageControl4->setObjectName(QStringLiteral("PageControl4"));
    PageControl4->setFrameShape(QFrame::StyledPanel);
    PageControl4->setGeometry(8, 60, 489, 233);
    for (int i = 0; i < 7; ++i) {
        auto *step = new QWidget;
        step->setObjectName(QStringLiteral("TabSheet_OutCalStep%1").arg(i + 1));
        QLabel *caption = placeLabel(step, QString(), QString::fromUtf8(kStepCaptions[i]), 8, 4, 465, 19);
        caption->setFont(fontPx(font(), 16, true));
        caption->setAlignment(Qt::AlignCenter);
        PageControl4->addWidget(step);
        TabSheet_OutCalStep[size_t(i)] = step;
    }
    SpeedButton_WriteOutputCalibrationToDT =
        new TSpeedButton(QStringLiteral("Write Calibration to Device"), TabSheet_OutCalStep[6], 9, true);
    SpeedButton_WriteOutputCalibrationToDT->setObjectName(QStringLiteral("SpeedButton_WriteOutputCalibrationToDT"));
    SpeedButton_WriteOutputCalibrationToDT->setGeometry(144, 65, 169, 24);

    GroupBox_PWM = new QGroupBox(QStringLiteral("PWM Value"), page);
    GroupBox_PWM->setObjectName(QStringLiteral("GroupBox_PWM"));
    GroupBox_PWM->setGeometry(8, 300, 489, 161);
    Label_BeallitottPWM = placeLabel(GroupBox_PWM, QStringLiteral("Label_BeallitottPWM"), QStringLiteral("00 000"), 128, 112, 241, 41);
    Label_BeallitottPWM->setFont(fontPx(font(), 32, true));
    Label_BeallitottPWM->setAlignment(Qt::AlignCenter);
}

void TForm_Main::CreateOutputCheckPage()
{
    TabSheet_KimenetEllenorzes =
        addPage(PageControl1, QStringLiteral("TabSheet_KimenetEllenorzes"), QStringLiteral("Output Check"));
    QWidget *page = TabSheet_KimenetEllenorzes;
    placeLabel(page, QStringLiteral("Label_PWMCaption"), QStringLiteral("PWM:"), 8, 8);
    MBarGraph_PWM = barGraph(page, QStringLiteral("MBarGraph_PWM"), 48, 8, 625, 17);
    MBarGraph_PWM->setMBGMode(modeUnsigned);
    MBarGraph_PWM->setMBGShowText(true);
    MBarGraph_PWM->setMBGDecimals(0);
    MBarGraph_PWM->setMBGValue(0.0);
    Label_PWMErtek = placeLabel(page, QStringLiteral("Label_PWMErtek"), QStringLiteral("0"), 680, 8, 48, 15);
    Label_OutputCheckPercent = placeLabel(page, QStringLiteral("Label_OutputCheckPercent"), QStringLiteral("0 %"), 296, 43, 139, 19);
    Label_OutputCheckPercent->setFont(fontPx(font(), 16, true));
    Label_OutputCheckPercent->setAlignment(Qt::AlignCenter);
    TrackBar_OutCheck = new QSlider(Qt::Horizontal, page);
    TrackBar_OutCheck->setObjectName(QStringLiteral("TrackBar_OutCheck"));
    TrackBar_OutCheck->setRange(0, 20);
    TrackBar_OutCheck->setPageStep(1);
    TrackBar_OutCheck->setTickPosition(QSlider::TicksBelow);
    TrackBar_OutCheck->setTickInterval(1);
    TrackBar_OutCheck->setGeometry(8, 80, 713, 41);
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
    TabSheet_Test = addPage(PageControl1, QStringLiteral("TabSheet_Test"), QStringLiteral("Test Page"));
    QWidget *page = TabSheet_Test;

    const auto radioGroup = [page](const QString &name, const QString &caption, const QStringList &items, int x, int y,
                                   int w, int h) {
        auto *g = new TRadioGroup(caption, items, page);
        g->setObjectName(name);
        g->setGeometry(x, y, w, h);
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
    RadioGroup_MereshatarForce =
        radioGroup(QStringLiteral("RadioGroup_MereshatarForce"), QStringLiteral("Range Force"),
                   {QStringLiteral("Force Off"), QStringLiteral("150 mV"), QStringLiteral("450 mV"), QStringLiteral("2,3 V"),
                    QStringLiteral("10 V"), QStringLiteral("40 V"), QStringLiteral("100 V"), QStringLiteral("20 mA")},
                   280, 24, 81, 241);
    connect(RadioGroup_MereshatarForce, &TRadioGroup::itemClicked, this, &TForm_Main::RadioGroup_MereshatarForceClick);

    // Min-max statistics of both ADC channels.
    const QFont big = fontPx(font(), 16);
    const auto minMaxGroup = [&](int ch, int top, QLabel *&minL, QLabel *&maxL, QLabel *&deltaL, TMBarGraph *&bar,
                                 QPushButton *&clear) {
        auto *g = new QGroupBox(QStringLiteral("CH%1 Min-Max").arg(ch), page);
        g->setObjectName(QStringLiteral("GroupBox_MinMax%1").arg(ch));
        g->setGeometry(376, top, 281, 113);
        const char *captions[3] = {"Min:", "Max:", "Delta max.:"};
        const int rows[3] = {19, 35, 59};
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
    minMaxGroup(1, 152, Label_Min1, Label_Max1, Label_Delta1, MBarGraph_Delta1, Button_MinMaxTorles1);
    connect(Button_MinMaxTorles0, &QPushButton::clicked, this, &TForm_Main::Button_MinMaxTorles0Click);
    connect(Button_MinMaxTorles1, &QPushButton::clicked, this, &TForm_Main::Button_MinMaxTorles1Click);

    // Internal state of the instrument, for the maker's staff.
    GroupBox8 = new QGroupBox(QStringLiteral("Csak a Zelmorra tartozó adatok"), page);
    GroupBox8->setObjectName(QStringLiteral("GroupBox8"));
    GroupBox8->setGeometry(256, 272, 465, 193);
    struct Row {
        const char *caption;
        QLabel **value;
        const char *name;
        const char *text;
    };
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
    MBarGraph_PWM2 = barGraph(page, QStringLiteral("MBarGraph_PWM2"), 48, 364, 145, 17);
    MBarGraph_PWM2->setMBGMode(modeUnsigned);
    MBarGraph_PWM2->setMBGShowText(true);
    MBarGraph_PWM2->setMBGDecimals(0);
    MBarGraph_PWM2->setMBGValue(0.0);
    Label_PWMErtek2 = placeLabel(page, QStringLiteral("Label_PWMErtek2"), QStringLiteral("0"), 200, 368, 50, 15);
}

// --- page change ----------------------------------------------------------------------------

void TForm_Main::PageControl1Change()
{
    // A forcing never outlives the page that set it.
    RadioGroup_GainForce->setItemIndex(0);
    RadioGroup_DividerForce->setItemIndex(0);
    RadioGroup_GainForceCH->setItemIndex(0);
    RadioGroup_MereshatarForce->setItemIndex(0);

    QWidget *page = PageControl1->currentWidget();
    const qint32 forcedSetting = PwmSetting < 1 ? 1 : PwmSetting;
    if (page == TabSheet_Uzemmod) {
        PwmForce = 0;
        // Back on the Settings page the instrument restarts into its normal operation.
        SpeedButton_Reset->setDown(true);
    } else if (page == TabSheet_InputCalibration) {
        PwmForce = forcedSetting;
        SpeedButton_ADCalBeiras->hide();
        ListBox_InputCalibrated->clear();
        InCalStep = 10;
        Timer_InCal->stop();
        Timer_InCal->setInterval(100);
        Timer_InCal->start();
        if (StartInputCalibration)
            StartInputCalibration(); // the wizard restarts at its first step
    } else if (page == TabSheet_OutputCalibration) {
        PwmForce = forcedSetting;
    } else if (page == TabSheet_KimenetEllenorzes) {
        PwmForce = 0;
    }
}

// --- test page forcings --------------------------------------------------------------------

void TForm_Main::RadioGroup_MereshatarForceClick()
{
    // A forced range needs the CH1 divider that range is measured with; the divider can still
    // be changed by hand afterwards. "Force Off" leaves it alone.
    static constexpr int kDividerForRange[] = {-1, 1, 1, 2, 2, 3, 3, 3};
    const int item = RadioGroup_MereshatarForce->ItemIndex();
    if (item < 0 || item >= int(std::size(kDividerForRange)) || kDividerForRange[item] < 0)
        return;
    RadioGroup_DividerForce->setItemIndex(kDividerForRange[item]);
}

// --- output check ---------------------------------------------------------------------------

void TForm_Main::TrackBar_OutCheckChange()
{
    Label_OutputCheckPercent->setText(QString::number(TrackBar_OutCheck->value() * 5) + QStringLiteral(" %"));
}

void TForm_Main::Button_OutCheckMinClick() { TrackBar_OutCheck->setValue(0); }
void TForm_Main::Button_OutCheckMeanClick() { TrackBar_OutCheck->setValue(10); }
void TForm_Main::Button_OutCheckMaxClick() { TrackBar_OutCheck->setValue(20); }

// --- test page statistics -------------------------------------------------------------------

void TForm_Main::UpdateMinMax(int channel, qint32 value)
{
    qint32 &mn = channel == 0 ? Ch0Min : Ch1Min;
    qint32 &mx = channel == 0 ? Ch0Max : Ch1Max;
    qint32 &last = channel == 0 ? Ch0Last : Ch1Last;
    QLabel *minL = channel == 0 ? Label_Min0 : Label_Min1;
    QLabel *maxL = channel == 0 ? Label_Max0 : Label_Max1;
    QLabel *deltaL = channel == 0 ? Label_Delta0 : Label_Delta1;
    TMBarGraph *bar = channel == 0 ? MBarGraph_Delta0 : MBarGraph_Delta1;

    if (value < mn)
        mn = value;
    if (value > mx)
        mx = value;
    const double span = std::abs(double(mx) - double(mn));
    minL->setText(groupedText(mn));
    maxL->setText(groupedText(mx));
    deltaL->setText(groupedText(span));
    // No spread yet: the bar shows no movement rather than an undefined ratio.
    bar->setMBGValue(span > 0 ? std::abs(double(value) - double(last)) / span : 0.0);
    last = value;
}

void TForm_Main::Button_MinMaxTorles0Click() { Ch0Min = Ch0Max = Reply.CurrentAdcAverage; }
void TForm_Main::Button_MinMaxTorles1Click() { Ch1Min = Ch1Max = Reply.VoltageAdcAverage; }
