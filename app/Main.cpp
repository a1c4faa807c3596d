// The main window's shell: its controls and their places, creation, activation and closing,
// the INI file, the language switch and the service access mode.

#include "Main.h"

#include "CalibrationPages.h"
#include "DUTHiba.h"
#include "FramedGroupBoxStyle.h"
#include "IniLocation.h"
#include "MB.h"
#include "MBarGraph.h"
#include "MainControls.h"
#include "OutputCalibrationWizard.h"
#include "SettingsRules.h"
#include "StaleValues.h"
#include "StatusTexts.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>

// The pictures live in a resource object inside a static library: name its initialiser so that
// the linker keeps it.
static void initPictures() { Q_INIT_RESOURCE(resources); }

namespace {

QDate g_todayForTesting;

// One line on standard error, prefixed with the program's name as command-line tools do.
void tellOnStandardError(const QString &text)
{
    const QString name = QCoreApplication::instance() ? QCoreApplication::applicationName() : QString();
    std::fprintf(stderr, "%s%s\n", qUtf8Printable(name.isEmpty() ? QString() : name + QStringLiteral(": ")),
                 qUtf8Printable(text));
    std::fflush(stderr);
}

// VCL colour constants used by the form (red in the low byte).
constexpr quint32 kClWhite = 0xFFFFFF;
constexpr quint32 kClBlue = 0xFF0000;
constexpr quint32 kClYellow = 0x00FFFF;
constexpr quint32 kClAqua = 0xFFFF00;
constexpr quint32 kCurrentAdcColour = 12615935; // a light orange

// Labels on red that tell of an error: white text, centred, hidden until the bit is set.
QLabel *redLabel(QWidget *parent, const QString &name, const QString &text, int x, int y, int w, int h)
{
    QLabel *l = placeLabel(parent, name, text, x, y, w, h);
    l->setAlignment(Qt::AlignCenter);
    l->setAutoFillBackground(true);
    QPalette p = l->palette();
    p.setColor(QPalette::Window, Qt::red);
    p.setColor(QPalette::WindowText, Qt::white);
    l->setPalette(p);
    l->hide();
    return l;
}

QFrame *verticalLine(QWidget *parent, const QString &name, int x, int y, int h)
{
    auto *line = new QFrame(parent);
    line->setObjectName(name);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(x, y, 2, h);
    return line;
}

QLabel *picture(QWidget *pages, QWidget *parent, const QString &name, int x, int y, int w, int h, bool visible)
{
    auto *img = new QLabel(parent);
    img->setObjectName(name);
    img->setGeometry(x, y, w, h);
    img->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Decoded once the pages are shown: the window starts without them.
    servicepages::whenFirstShown(pages, [img, name] { img->setPixmap(QPixmap(statustexts::picturePath(name))); });
    img->setVisible(visible);
    return img;
}

void setBarColours(TMBarGraph *bar, quint32 at1Minus, quint32 at1Plus)
{
    bar->setMBGMinusColorAt0(TMBarGraph::fromTColor(kClWhite));
    bar->setMBGPlusColorAt0(TMBarGraph::fromTColor(kClWhite));
    bar->setMBGMinusColorAt1(TMBarGraph::fromTColor(at1Minus));
    bar->setMBGPlusColorAt1(TMBarGraph::fromTColor(at1Plus));
}

} // namespace

// ---------------------------------------------------------------------------------------------

TForm_Main::TForm_Main(const QString &iniPath, QWidget *parent)
    : TForm_Main(iniPath.isEmpty() ? inifile::windowIniLocation() : inifile::Location{iniPath, iniPath},
                 parent)
{
}

TForm_Main::TForm_Main(const inifile::Location &ini, QWidget *parent)
    : WindowFace(parent), m_ini(ini)
{
    setObjectName(QStringLiteral("Form_Main"));
    initPictures();
    m_terminate = [] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    };
    m_ask = [this](const YesNoQuestion &question) { return memoryclear::askModal(this, question); };
    CreateControls();
    // Clearing the instrument's memory erases its calibration and settings: asked first.
    SpeedButton_FRAMTorlesReset->setConfirmDown([this] { return ConfirmMemoryClear(); });
    // The unit the settings are written to is named first, for its history (when one is kept).
    SpeedButton_WriteSettings->setConfirmDown([this] { return ensureUnitSerial(); });
    StaleDisplays = new StaleValues(*this);
    FormCreate();
}

TForm_Main::~TForm_Main()
{
    if (m_ownsDutHiba)
        delete m_dutHiba;
}

void TForm_Main::setDUTHibaDialog(TForm_DUTHiba *dialog)
{
    if (m_ownsDutHiba)
        delete m_dutHiba;
    m_dutHiba = dialog;
    m_ownsDutHiba = false;
}

void TForm_Main::setTodayForTesting(const QDate &date) { g_todayForTesting = date; }

QDate TForm_Main::today() { return g_todayForTesting.isValid() ? g_todayForTesting : QDate::currentDate(); }

QString TForm_Main::decimalPoint() const { return QLocale().decimalPoint(); }

// --- controls -------------------------------------------------------------------------------

void TForm_Main::CreateControls()
{
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(11);
    setFont(f);
    // Style sheets take their default font from the application, not from the parent widget:
    // make it the form's font so that every control ends up in Arial 11 px.
    QApplication::setFont(f);
    // Group boxes as the form was designed: the caption sits on the frame line, and the
    // child places count from the box's own top left. A style of their own rather than a style
    // sheet on the form: a style sheet would polish and draw every control of the form and its
    // dialogs through the style-sheet style, a tenth of the start-up.
    FramedGroupBoxStyle::install(this);
    // The design's outer size is 1056 x 569 with a standard Windows frame; the client area it
    // leaves is what the control places refer to.
    resize(1048, 535);

    // The instrument areas first, so that MB1, which shares its corner with GroupBox_System,
    // lies above it.
    CreateSystemGroup();
    CreateAdcGroup();

    Label_KeszulekAltipus = placeLabel(this, QStringLiteral("Label_KeszulekAltipus"), QString(), 312, 4, 729, 24);
    Label_KeszulekAltipus->setFont(fontPx(font(), 16, true));
    Label_KeszulekAltipus->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label_KeszulekAltipus->hide();

    // The input calibration page runs on this timer.
    Timer_InCal = new QTimer(this);
    Timer_InCal->setObjectName(QStringLiteral("Timer_InCal"));
    Timer_InCal->setInterval(100);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setGeometry(304, 32, 737, 497);
    PageControl1->hide();
    CreateSettingsPage();
    CreateInputCalibrationPage();
    CreateOutputCalibrationPage();
    CreateOutputCheckPage();
    CreateTestPage();
    connect(PageControl1, &QTabWidget::currentChanged, this, [this](int) {
        if (!m_pageChangeByProgram)
            PageControl1Change();
        emit pageChanged(currentPage());
    });

    MB1 = new TMB(this);
    MB1->setObjectName(QStringLiteral("MB1"));
    MB1->setMBMode(modeMaster);
    MB1->setTitle(QStringLiteral("Master v2016.10.11."));
    MB1->setPort(QStringLiteral("COM1"));
    MB1->setWinQSizeIn(8192);
    MB1->setWinQSizeOut(8192);
    MB1->setMBSlaveName(QStringLiteral("MB Slave On PC"));
    MB1->setMBBaudEditVisible(false);
    MB1->setMinimumSize(153, 145);
    MB1->setMaximumSize(153, 145);
    MB1->setGeometry(8, 8, 153, 145);
    MB1->raise();
    connect(MB1, &TMB::OnMBPortOpenedOrClosed, this, &TForm_Main::MB1MBPortOpenedOrClosed);
    connect(MB1, &TMB::OnMBMasterEndOfEvent, this, &TForm_Main::MB1MBMasterEndOfEvent);

    SpeedButton_Angol = new TSpeedButton(QStringLiteral("English"), this, 30, false);
    SpeedButton_Angol->setObjectName(QStringLiteral("SpeedButton_Angol"));
    SpeedButton_Angol->setGeometry(8, 498, 57, 25);
    SpeedButton_Magyar = new TSpeedButton(QStringLiteral("Magyar"), this, 30, false);
    SpeedButton_Magyar->setObjectName(QStringLiteral("SpeedButton_Magyar"));
    SpeedButton_Magyar->setGeometry(88, 498, 57, 25);
    SpeedButton_Angol->setDown(true);
    connect(SpeedButton_Angol, &QPushButton::clicked, this, [this] { SpeedButton_AngolClick(SpeedButton_Angol); });
    connect(SpeedButton_Magyar, &QPushButton::clicked, this, [this] { SpeedButton_AngolClick(SpeedButton_Magyar); });

    // Centred on the desktop.
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect avail = screen->availableGeometry();
        move(avail.center() - QPoint(width() / 2, height() / 2));
    }
}

void TForm_Main::CreateSystemGroup()
{
    GroupBox_System = groupBox(this, QStringLiteral("GroupBox_System"), QString(), 8, 7, 289, 274);
    GroupBox_System->hide();
    QWidget *g = GroupBox_System;

    GroupBox1 = groupBox(g, QStringLiteral("GroupBox1"), QStringLiteral("Error code"), 160, 11, 121, 33);
    Label_ErrorNumber = placeLabel(GroupBox1, QStringLiteral("Label_ErrorNumber"), QStringLiteral("0"), 56, 14, 40, 15);

    Label_EEPROMHiba = redLabel(g, QStringLiteral("Label_EEPROMHiba"), QStringLiteral("FRAM error"), 160, 48, 66, 15);
    Label_ADError = redLabel(g, QStringLiteral("Label_ADError"), QStringLiteral("ADC error"), 227, 48, 54, 15);
    Label_ADNincsKalibralva =
        redLabel(g, QStringLiteral("Label_ADNincsKalibralva"), QStringLiteral("Uncalibrated input"), 160, 64, 121, 15);
    Label_KimenetNincsKalibralva = redLabel(g, QStringLiteral("Label_KimenetNincsKalibralva"),
                                            QStringLiteral("Uncalibrated output"), 160, 80, 121, 15);
    Label_ADOverflow = redLabel(g, QStringLiteral("Label_ADOverflow"), QStringLiteral("Input range error"), 160, 96, 121, 15);
    Label_OutputRangeError =
        redLabel(g, QStringLiteral("Label_OutputRangeError"), QStringLiteral("Output range error"), 160, 112, 121, 15);

    Label7 = placeLabel(g, QStringLiteral("Label7"), QStringLiteral("Firmware:"), 8, 160, 86, 15);
    Label_FormverVerzio = placeLabel(g, QStringLiteral("Label_FormverVerzio"), QStringLiteral("????"), 96, 160, 92, 15);
    Label_FormverVerzio->setFont(fontPx(font(), 11, true));
    Label9 = placeLabel(g, QStringLiteral("Label9"), QStringLiteral("Last calibration:"), 8, 180, 86, 15);
    Label_KalibralasDatuma = placeLabel(g, QStringLiteral("Label_KalibralasDatuma"), QString(), 96, 180, 92, 15);

    GroupBox9 = groupBox(g, QStringLiteral("GroupBox9"), QStringLiteral("Temperature"), 192, 157, 89, 68);
    placeLabel(GroupBox9, QStringLiteral("Label_TMax"), QStringLiteral("T max.:"), 8, 16, 40, 14);
    QLabel *tLabel = placeLabel(GroupBox9, QStringLiteral("Label_T"), QStringLiteral("T:"), 8, 32, 40, 14);
    tLabel->setFont(fontPx(font(), 11, true));
    placeLabel(GroupBox9, QStringLiteral("Label_TMin"), QStringLiteral("T min.:"), 8, 48, 40, 14);
    Label_MertHomersekletMax = placeLabel(GroupBox9, QStringLiteral("Label_MertHomersekletMax"), QStringLiteral("--.-"), 50, 16, 36, 14);
    Label_MertHomerseklet = placeLabel(GroupBox9, QStringLiteral("Label_MertHomerseklet"), QStringLiteral("--.-"), 50, 32, 36, 14);
    Label_MertHomerseklet->setFont(fontPx(font(), 11, true));
    Label_MertHomersekletMin = placeLabel(GroupBox9, QStringLiteral("Label_MertHomersekletMin"), QStringLiteral("--.-"), 50, 48, 36, 14);

    Label5 = placeLabel(g, QStringLiteral("Label5"), QStringLiteral("Working time:"), 8, 248, 86, 15);
    Label_Uzemorak = placeLabel(g, QStringLiteral("Label_Uzemorak"), QStringLiteral("0.0"), 96, 248, 118, 15);

    SpeedButton_Reset = new TSpeedButton(QStringLiteral("Restart"), g, 5, true);
    SpeedButton_Reset->setObjectName(QStringLiteral("SpeedButton_Reset"));
    SpeedButton_Reset->setGeometry(216, 240, 65, 25);
}

void TForm_Main::CreateAdcGroup()
{
    GroupBox_ADCs = groupBox(this, QStringLiteral("GroupBox_ADCs"), QStringLiteral("ADCs"), 8, 287, 289, 170);
    GroupBox_ADCs->hide();
    QWidget *g = GroupBox_ADCs;

    // Per channel: its title, a row with the raw and the averaged reading, the raw bar (17 px)
    // and the averaged bar (9 px) under it.
    struct Channel {
        QLabel **title, **raw, **avg, **rawValue, **avgValue;
        TMBarGraph **rawBar, **avgBar;
        const char *titleName, *rawName, *avgName, *rawValueName, *avgValueName, *rawBarName, *avgBarName;
        const char *titleText;
        quint32 colour;
        int top;
    };
    const Channel channels[] = {
        {&Label30, &Label1, &Label24, &Label_ADErtek, &Label_ADErtekAtlagolt, &MBarGraph_AD, &MBarGraph_ADSzurt,
         "Label30", "Label1", "Label24", "Label_ADErtek", "Label_ADErtekAtlagolt", "MBarGraph_AD", "MBarGraph_ADSzurt",
         "Current measuring ADC:", kCurrentAdcColour, 14},
        {&Label33, &Label10, &Label40, &Label_ADErtek2, &Label_ADErtekAtlagolt2, &MBarGraph_AD2, &MBarGraph_AD2Szurt,
         "Label33", "Label10", "Label40", "Label_ADErtek2", "Label_ADErtekAtlagolt2", "MBarGraph_AD2",
         "MBarGraph_AD2Szurt", "Voltage measuring ADC:", kClAqua, 90},
    };
    for (const Channel &c : channels) {
        *c.title = placeLabel(g, QString::fromLatin1(c.titleName), QString::fromLatin1(c.titleText), 8, c.top, 270, 15);
        (*c.title)->setFont(fontPx(font(), 11, true));
        *c.raw = placeLabel(g, QString::fromLatin1(c.rawName), QStringLiteral("Raw:"), 20, c.top + 16, 52, 15);
        *c.rawValue = placeLabel(g, QString::fromLatin1(c.rawValueName), QStringLiteral("0 000 000"), 72, c.top + 16, 64, 15);
        *c.avg = placeLabel(g, QString::fromLatin1(c.avgName), QStringLiteral("Average:"), 150, c.top + 16, 56, 15);
        *c.avgValue = placeLabel(g, QString::fromLatin1(c.avgValueName), QStringLiteral("0 000 000"), 206, c.top + 16, 64, 15);
        *c.rawBar = barGraph(g, QString::fromLatin1(c.rawBarName), 20, c.top + 33, 249, 17);
        *c.avgBar = barGraph(g, QString::fromLatin1(c.avgBarName), 20, c.top + 52, 249, 9);
        for (TMBarGraph *bar : {*c.rawBar, *c.avgBar}) {
            bar->setMBGMode(modeSigned);
            bar->setMBGShowText(false);
            setBarColours(bar, c.colour, c.colour);
            bar->setMBGValue(0.0);
        }
    }
}

void TForm_Main::CreateSettingsPage()
{
    TabSheet_Uzemmod = new QWidget;
    TabSheet_Uzemmod->setObjectName(QStringLiteral("TabSheet_Uzemmod"));
    PageControl1->addTab(TabSheet_Uzemmod, QStringLiteral("Settings"));
    QWidget *page = TabSheet_Uzemmod;

    MBarGraph_SkalaSzazalek = barGraph(page, QStringLiteral("MBarGraph_SkalaSzazalek"), 8, 8, 713, 17);
    MBarGraph_SkalaSzazalek->setMBGMode(modeUnsigned);
    MBarGraph_SkalaSzazalek->setMBGShowText(true);
    MBarGraph_SkalaSzazalek->setMBGTextPosition(tpAuto);
    MBarGraph_SkalaSzazalek->setMBGDecimals(1);
    setBarColours(MBarGraph_SkalaSzazalek, kClBlue, kClYellow);
    MBarGraph_SkalaSzazalek->setMBGValue(0.0); // nothing measured before the first reply

    // Inputs: connectors, range, value and the wiring picture of the range in use.
    GroupBox_AnalogInput = groupBox(page, QStringLiteral("GroupBox_AnalogInput"), QStringLiteral("Inputs"), 8, 24, 329, 217);
    GroupBox11 = groupBox(GroupBox_AnalogInput, QStringLiteral("GroupBox11"), QStringLiteral("Input connectors:"), 8, 24, 209, 57);
    Label_InputCommon = placeLabel(GroupBox11, QStringLiteral("Label_InputCommon"), statustexts::kInputCommonText, 10, 18, 195, 15);
    Label_InputSignalPlus =
        placeLabel(GroupBox11, QStringLiteral("Label_InputSignalPlus"), QStringLiteral("IN+: terminal 8 (Iin)"), 10, 35, 195, 15);
    GroupBox_Input = groupBox(GroupBox_AnalogInput, QStringLiteral("GroupBox_Input"), QStringLiteral("Input range"), 8, 88, 209, 57);
    Label_Input = placeLabel(GroupBox_Input, QStringLiteral("Label_Input"), QString(), 2, 22, 205, 22);
    Label_Input->setFont(fontPx(font(), 16, true));
    Label_Input->setAlignment(Qt::AlignCenter);
    GroupBox2 = groupBox(GroupBox_AnalogInput, QStringLiteral("GroupBox2"), QStringLiteral("Input value"), 8, 152, 209, 57);
    Label_BemenoErtek = placeLabel(GroupBox2, QStringLiteral("Label_BemenoErtek"), QString(), 2, 19, 205, 28);
    Label_BemenoErtek->setFont(fontPx(font(), 21, true));
    Label_BemenoErtek->setAlignment(Qt::AlignCenter);
    Image_78 = picture(PageControl1, GroupBox_AnalogInput, statustexts::kImage78, 224, 24, 97, 185, true);
    Image_79 = picture(PageControl1, GroupBox_AnalogInput, statustexts::kImage79, 224, 24, 97, 185, false);
    Image_710 = picture(PageControl1, GroupBox_AnalogInput, statustexts::kImage710, 224, 24, 97, 185, false);

    verticalLine(page, QStringLiteral("Bevel_InputOutput"), 364, 32, 205);

    // Outputs, built the same way.
    GroupBox_AnalogOutput = groupBox(page, QStringLiteral("GroupBox_AnalogOutput"), QStringLiteral("Outputs"), 392, 24, 329, 217);
    GroupBox10 = groupBox(GroupBox_AnalogOutput, QStringLiteral("GroupBox10"), QStringLiteral("Output connectors:"), 8, 24, 209, 57);
    Label_OutputSignalMinus =
        placeLabel(GroupBox10, QStringLiteral("Label_OutputSignalMinus"), QStringLiteral("OUT-: terminal 5 (-Iout)"), 10, 18, 195, 15);
    Label_OutputSignalPlus =
        placeLabel(GroupBox10, QStringLiteral("Label_OutputSignalPlus"), QStringLiteral("OUT+: terminal 6 (+Iout)"), 10, 35, 195, 15);
    GroupBox_Output = groupBox(GroupBox_AnalogOutput, QStringLiteral("GroupBox_Output"), QStringLiteral("Output range"), 8, 88, 209, 57);
    Label_Output = placeLabel(GroupBox_Output, QStringLiteral("Label_Output"), QString(), 2, 22, 205, 22);
    Label_Output->setFont(fontPx(font(), 16, true));
    Label_Output->setAlignment(Qt::AlignCenter);
    GroupBox3 = groupBox(GroupBox_AnalogOutput, QStringLiteral("GroupBox3"), QStringLiteral("Output value"), 8, 152, 209, 57);
    Label_OutputValue = placeLabel(GroupBox3, QStringLiteral("Label_OutputValue"), QString(), 2, 19, 205, 28);
    Label_OutputValue->setFont(fontPx(font(), 21, true));
    Label_OutputValue->setAlignment(Qt::AlignCenter);
    Image_34 = picture(PageControl1, GroupBox_AnalogOutput, statustexts::kImage34, 224, 24, 97, 185, false);
    Image_56 = picture(PageControl1, GroupBox_AnalogOutput, statustexts::kImage56, 224, 24, 97, 185, true);

    CreateSettingsEditors(page);
}

void TForm_Main::CreateSettingsEditors(QWidget *page)
{
    GroupBox_Settings = groupBox(page, QStringLiteral("GroupBox_Settings"), QStringLiteral("Settings"), 8, 240, 713, 225);
    QWidget *g = GroupBox_Settings;

    auto makeEdit = [this](QWidget *parent, const QString &name, const QString &text, int x, int y) {
        auto *e = new QLineEdit(text, parent);
        e->setObjectName(name);
        e->setGeometry(x, y, 57, 22);
        e->installEventFilter(this);
        return e;
    };
    const QStringList signalItems{QStringLiteral("Current"), QStringLiteral("Voltage")};

    GroupBox_AnalogInputSettings =
        groupBox(g, QStringLiteral("GroupBox_AnalogInputSettings"), QStringLiteral("Input"), 16, 16, 201, 201);
    RadioGroup_BemenetTipusa = new TRadioGroup(QStringLiteral("Input signal"), signalItems, GroupBox_AnalogInputSettings);
    RadioGroup_BemenetTipusa->setObjectName(QStringLiteral("RadioGroup_BemenetTipusa"));
    RadioGroup_BemenetTipusa->setGeometry(16, 24, 169, 57);
    Label4 = placeLabel(GroupBox_AnalogInputSettings, QStringLiteral("Label4"), QStringLiteral("Initial value:"), 16, 100, 86, 15);
    Edit_InputLow = makeEdit(GroupBox_AnalogInputSettings, QStringLiteral("Edit_InputLow"), QStringLiteral("4"), 104, 96);
    Label_InputLowMertekegyseg =
        placeLabel(GroupBox_AnalogInputSettings, QStringLiteral("Label_InputLowMertekegyseg"), QStringLiteral("mA"), 168, 100, 28, 15);
    Label11 = placeLabel(GroupBox_AnalogInputSettings, QStringLiteral("Label11"), QStringLiteral("End value:"), 16, 132, 86, 15);
    Edit_InputHigh = makeEdit(GroupBox_AnalogInputSettings, QStringLiteral("Edit_InputHigh"), QStringLiteral("20"), 104, 128);
    Label_InputHighMertekegyseg =
        placeLabel(GroupBox_AnalogInputSettings, QStringLiteral("Label_InputHighMertekegyseg"), QStringLiteral("mA"), 168, 132, 28, 15);

    verticalLine(g, QStringLiteral("Bevel_Settings"), 235, 20, 197);

    GroupBox_AnalogOutputSettings =
        groupBox(g, QStringLiteral("GroupBox_AnalogOutputSettings"), QStringLiteral("Output"), 256, 16, 225, 201);
    RadioGroup_KimenetTipusa = new TRadioGroup(QStringLiteral("Output signal"), signalItems, GroupBox_AnalogOutputSettings);
    RadioGroup_KimenetTipusa->setObjectName(QStringLiteral("RadioGroup_KimenetTipusa"));
    RadioGroup_KimenetTipusa->setGeometry(16, 24, 169, 57);
    Label15 = placeLabel(GroupBox_AnalogOutputSettings, QStringLiteral("Label15"), QStringLiteral("Initial value:"), 16, 100, 86, 15);
    Edit_OutputLow = makeEdit(GroupBox_AnalogOutputSettings, QStringLiteral("Edit_OutputLow"), QStringLiteral("4"), 104, 96);
    Label_OutputLowMertekegyseg =
        placeLabel(GroupBox_AnalogOutputSettings, QStringLiteral("Label_OutputLowMertekegyseg"), QStringLiteral("mA"), 168, 100, 28, 15);
    Label32 = placeLabel(GroupBox_AnalogOutputSettings, QStringLiteral("Label32"), QStringLiteral("End value:"), 16, 132, 86, 15);
    Edit_OutputHigh = makeEdit(GroupBox_AnalogOutputSettings, QStringLiteral("Edit_OutputHigh"), QStringLiteral("20"), 104, 128);
    Label_OutputHighMertekegyseg =
        placeLabel(GroupBox_AnalogOutputSettings, QStringLiteral("Label_OutputHighMertekegyseg"), QStringLiteral("mA"), 168, 132, 28, 15);

    GroupBox_MODBUSOutputSettings =
        groupBox(g, QStringLiteral("GroupBox_MODBUSOutputSettings"), QStringLiteral("MODBUS kimenet"), 256, 16, 225, 201);
    GroupBox_MODBUSOutputSettings->hide();
    QWidget *m = GroupBox_MODBUSOutputSettings;
    RadioGroup_MODBUSProtocol =
        new TRadioGroup(QStringLiteral("Protokoll"), {QStringLiteral("RTU"), QStringLiteral("ASCII")}, m);
    RadioGroup_MODBUSProtocol->setObjectName(QStringLiteral("RadioGroup_MODBUSProtocol"));
    RadioGroup_MODBUSProtocol->setGeometry(9, 17, 80, 62);
    RadioGroup_MODBUSParity = new TRadioGroup(
        QStringLiteral("Paritás bit"),
        {QStringLiteral("Nincs (None)"), QStringLiteral("Páros (Even)"), QStringLiteral("Páratlan (Odd)")}, m);
    RadioGroup_MODBUSParity->setObjectName(QStringLiteral("RadioGroup_MODBUSParity"));
    RadioGroup_MODBUSParity->setGeometry(97, 17, 121, 62);
    Label35 = placeLabel(m, QStringLiteral("Label35"), QStringLiteral("Adatátviteli sebesség:"), 11, 86, 120, 15);
    ComboBox_MODBUSBaudRate = new QComboBox(m);
    ComboBox_MODBUSBaudRate->setObjectName(QStringLiteral("ComboBox_MODBUSBaudRate"));
    for (quint32 rate : vq::kModbusBaudRates)
        ComboBox_MODBUSBaudRate->addItem(QStringLiteral("%1 bit/sec.").arg(rate));
    ComboBox_MODBUSBaudRate->setGeometry(8, 104, 121, 22);
    Label36 = placeLabel(m, QStringLiteral("Label36"), QStringLiteral("Készülékcím:"), 139, 86, 80, 15);
    ComboBox_MODBUSAddress = new QComboBox(m);
    ComboBox_MODBUSAddress->setObjectName(QStringLiteral("ComboBox_MODBUSAddress"));
    for (int a = 0; a <= vq::kModbusMaxAddress; ++a)
        ComboBox_MODBUSAddress->addItem(QString::number(a));
    ComboBox_MODBUSAddress->setGeometry(136, 104, 81, 22);

    SpeedButton_ReadSettings = new TSpeedButton(QStringLiteral("Read settings from istrument"), g, 101, true);
    SpeedButton_ReadSettings->setObjectName(QStringLiteral("SpeedButton_ReadSettings"));
    SpeedButton_ReadSettings->setGeometry(496, 24, 209, 33);
    Button_GyariAlapSkala = new QPushButton(QStringLiteral("View the factory defaults"), g);
    Button_GyariAlapSkala->setObjectName(QStringLiteral("Button_GyariAlapSkala"));
    Button_GyariAlapSkala->setGeometry(496, 72, 209, 25);
    SpeedButton_WriteSettings = new TSpeedButton(QStringLiteral("Write settings to instrument"), g, 101, true);
    SpeedButton_WriteSettings->setObjectName(QStringLiteral("SpeedButton_WriteSettings"));
    SpeedButton_WriteSettings->setGeometry(496, 184, 209, 33);

    // Design-time selections; the handlers are bound afterwards, as a loaded form does.
    RadioGroup_BemenetTipusa->setItemIndex(settingsrules::kItemCurrent);
    RadioGroup_KimenetTipusa->setItemIndex(settingsrules::kItemCurrent);
    RadioGroup_MODBUSProtocol->setItemIndex(0);
    RadioGroup_MODBUSParity->setItemIndex(1);
    ComboBox_MODBUSBaudRate->setCurrentIndex(2);
    ComboBox_MODBUSAddress->setCurrentIndex(0);
    SpeedButton_ReadSettings->setDown(true);

    connect(RadioGroup_BemenetTipusa, &TRadioGroup::itemClicked, this, &TForm_Main::RadioGroup_BemenetTipusaClick);
    connect(RadioGroup_KimenetTipusa, &TRadioGroup::itemClicked, this, &TForm_Main::RadioGroup_KimenetTipusaClick);
    connect(Button_GyariAlapSkala, &QPushButton::clicked, this, &TForm_Main::Button_GyariAlapSkalaClick);
}

// --- life cycle -----------------------------------------------------------------------------

void TForm_Main::FormCreate()
{
    ReadIniFile();
    SetInitialState();
}

void TForm_Main::SetInitialState()
{
    InstrumentType = -1;
    VariantName = statustexts::kVariantV;
    BoardId = 255;
    OutputCalibration->reset();
    TabSheet_OutputCalibration->ShowInitialState();
}

void TForm_Main::ReadIniFile()
{
    QString problem;
    const inifile::Preferences prefs = inifile::readPreferences(m_ini.readPath, &problem);
    // The window shows no messages; a file that is there and cannot be read is told on
    // standard error, so that whoever wonders why the port and language were forgotten can see.
    if (!problem.isEmpty())
        tellOnStandardError(problem + QStringLiteral("; the default port and language are used"));
    MB1->setMBLastUsedPort(prefs.lastUsedPort);
    ApplyLanguage(prefs.language);
}

void TForm_Main::WriteIniFile()
{
    inifile::Preferences prefs;
    prefs.lastUsedPort = MB1->MBLastUsedPort();
    prefs.language = SelectedLanguage;
    // The window closes in any case; a failure leaves the old file as it was and is told.
    if (const safefile::Status written = inifile::writePreferences(m_ini.writePath, prefs); !written)
        tellOnStandardError(written.error + QStringLiteral("; the port and language were not saved"));
}

void TForm_Main::FormActivate()
{
    ShowWindowCaption();
    CheckServiceSwitch();
}

void TForm_Main::FormClose()
{
    MB1->MBClose();
    try {
        WriteIniFile();
    } catch (...) {
    }
}

bool TForm_Main::event(QEvent *e)
{
    // These labels get a new text with nearly every reply. A transparent label makes every
    // widget behind it paint again (its group boxes with their captions, the page, the form),
    // which was most of what a reply cost; filled with the colour behind it, a label repaints
    // alone and looks the same. The colour is the style's, so it is taken again when the style
    // or the palette changes.
    if ((e->type() == QEvent::Show && !e->spontaneous()) || e->type() == QEvent::StyleChange
        || e->type() == QEvent::PaletteChange) {
        // (A style sheet set while the form is still being built finds some of them not there yet.)
        fillLikeBackdrop({Label_BemenoErtek, Label_BemenoErtek2, Label_OutputValue, Label_ADErtek, Label_ADErtek2,
                          Label_ADErtekAtlagolt, Label_ADErtekAtlagolt2, Label_MertHomerseklet,
                          Label_MertHomersekletMin, Label_MertHomersekletMax, Label_PWMErtek, Label_PWMErtek2},
                         PageControl1);
    }
    // Showing the window activates it as far as this form is concerned, also where no window
    // manager hands out the focus (a bare X server, the offscreen platform).
    if (e->type() == QEvent::WindowActivate || (e->type() == QEvent::Show && !e->spontaneous()))
        FormActivate();
    return QWidget::event(e);
}

void TForm_Main::closeEvent(QCloseEvent *e)
{
    // An addition that drives the instrument or a bench stops first, while the port is open.
    emit closing();
    FormClose();
    e->accept();
}

void TForm_Main::ShowWindowCaption() { setWindowTitle(uitexts::windowCaption(Texts)); }

// --- language -------------------------------------------------------------------------------

void TForm_Main::SpeedButton_AngolClick(TSpeedButton *button)
{
    if (button && button->Down())
        ApplyLanguage(button->text());
}

void TForm_Main::ApplyLanguage(const QString &name)
{
    SelectedLanguage = name.toLower();
    // An unknown name fills nothing: the table keeps what it had (empty at start).
    if (Texts.fillForLanguage(SelectedLanguage))
        (language() == language::Language::English ? SpeedButton_Angol : SpeedButton_Magyar)->setDown(true);
    ApplyTextsToControls();
    ApplyAccessMode();
    ShowWindowCaption();
    MB1->MBSetPanelLanguage(SelectedLanguage); // the mark of a port that is away
    // The window's own texts are in place: now the additions follow.
    emit languageChanged(language());
}

language::Language TForm_Main::language() const
{
    // An odd name leaves the buttons as they were: at start the English one is down.
    return language::fromName(SelectedLanguage).value_or(language::Language::English);
}

void TForm_Main::ApplyTextsToControls()
{
    const UiTexts &t = Texts;
    GroupBox1->setTitle(t.GroupBox1);
    Label_EEPROMHiba->setText(t.Label_EEPROMHiba);
    Label_ADError->setText(t.Label_ADError);
    Label_ADNincsKalibralva->setText(t.Label_ADNincsKalibralva);
    Label_KimenetNincsKalibralva->setText(t.Label_KimenetNincsKalibralva);
    Label_ADOverflow->setText(t.Label_ADOverflow);
    Label_OutputRangeError->setText(t.Label_OutputRangeError);
    Label30->setText(t.Label30);
    Label1->setText(t.Label1);
    Label10->setText(t.Label1);
    Label24->setText(t.Label24);
    Label40->setText(t.Label24);
    Label33->setText(t.Label33);
    Label7->setText(t.Label7);
    Label9->setText(t.Label9);
    GroupBox9->setTitle(t.GroupBox9);
    Label5->setText(t.Label5);
    SpeedButton_Reset->setText(t.SpeedButton_Reset);
    PageControl1->setTabText(PageControl1->indexOf(TabSheet_Uzemmod), t.TabSheet_Uzemmod);
    GroupBox_Settings->setTitle(t.TabSheet_Uzemmod);
    GroupBox11->setTitle(t.GroupBox11);
    GroupBox10->setTitle(t.GroupBox10);
    GroupBox_Input->setTitle(t.GroupBox_Input);
    GroupBox_Output->setTitle(t.GroupBox_Output);
    GroupBox2->setTitle(t.GroupBox2);
    GroupBox3->setTitle(t.GroupBox3);
    GroupBox_AnalogInputSettings->setTitle(t.GroupBox_AnalogInputSettings);
    GroupBox_AnalogOutputSettings->setTitle(t.GroupBox_AnalogOutputSettings);
    RadioGroup_BemenetTipusa->setTitle(t.RadioGroup_BemenetTipusa);
    RadioGroup_KimenetTipusa->setTitle(t.RadioGroup_KimenetTipusa);
    Label4->setText(t.Label4);
    Label15->setText(t.Label4);
    Label11->setText(t.Label11);
    Label32->setText(t.Label11);
    SpeedButton_ReadSettings->setText(t.SpeedButton_ReadSettings);
    Button_GyariAlapSkala->setText(t.Button_GyariAlapSkala);
    SpeedButton_WriteSettings->setText(t.SpeedButton_WriteSettings);
    GroupBox_AnalogInput->setTitle(t.GroupBox_AnalogInput);
    GroupBox_AnalogOutput->setTitle(t.GroupBox_AnalogOutput);
    RadioGroup_MODBUSProtocol->setTitle(t.RadioGroup_MODBUSProtocol);
    RadioGroup_MODBUSParity->setTitle(t.RadioGroup_MODBUSParity);
    Label35->setText(t.Label35);
    Label36->setText(t.Label36);
    GroupBox_MODBUSOutputSettings->setTitle(t.GroupBox_MODBUSOutputSettings);

    // New items clear a group's selection; selecting the same item again runs its handler as
    // a user's click would, so the unit labels follow.
    const auto reItem = [](TRadioGroup *group, const QStringList &items) {
        const int index = group->ItemIndex() >= 0 ? group->ItemIndex() : group->KeptIndex();
        group->setItems(items);
        group->setItemIndex(index);
    };
    reItem(RadioGroup_BemenetTipusa, {t.TextCurrent, t.TextVoltage});
    reItem(RadioGroup_KimenetTipusa, {t.TextCurrent, t.TextVoltage});
    reItem(RadioGroup_MODBUSParity, {t.TextParityNone, t.TextParityEven, t.TextParityOdd});
}

// --- service access mode --------------------------------------------------------------------

void TForm_Main::CheckServiceSwitch()
{
    const QStringList args = m_arguments.isEmpty() ? QCoreApplication::arguments() : m_arguments;
    ServiceMode = uitexts::isServiceSwitch(args);
    ApplyAccessMode();
}

void TForm_Main::ApplyAccessMode()
{
    Label_KeszulekAltipus->setText(uitexts::instrumentLine(Texts, VariantName, ServiceMode));
    m_pageChangeByProgram = true;
    for (QWidget *page : std::initializer_list<QWidget *>{TabSheet_InputCalibration, TabSheet_OutputCalibration,
                                                          TabSheet_KimenetEllenorzes, TabSheet_Test})
        PageControl1->setTabVisible(PageControl1->indexOf(page), ServiceMode);
    m_pageChangeByProgram = false;
    GroupBox_ADCs->setVisible(ServiceMode);
    if (ServiceMode)
        ShowInstrumentAreas(true);
    if (ServiceMode != m_announcedServiceMode) {
        m_announcedServiceMode = ServiceMode;
        emit accessModeChanged(ServiceMode);
    }
}

void TForm_Main::ShowInstrumentAreas(bool visible)
{
    // Called after every transaction: only a change of state touches the widgets.
    if (PageControl1->isHidden() != visible && GroupBox_System->isHidden() != visible
        && Label_KeszulekAltipus->isHidden() != visible)
        return;
    PageControl1->setVisible(visible);
    GroupBox_System->setVisible(visible);
    Label_KeszulekAltipus->setVisible(visible);
    MB1->raise();
}

// --- edits ----------------------------------------------------------------------------------

bool TForm_Main::eventFilter(QObject *watched, QEvent *e)
{
    // An addition's banner shown or hidden: the form makes or gives back its room.
    if ((e->type() == QEvent::ShowToParent || e->type() == QEvent::HideToParent)
        && m_banners.contains(qobject_cast<QWidget *>(watched))) {
        layoutBanners();
        return QWidget::eventFilter(watched, e);
    }
    auto *edit = qobject_cast<QLineEdit *>(watched);
    if (edit && (edit == Edit_InputLow || edit == Edit_InputHigh || edit == Edit_OutputLow || edit == Edit_OutputHigh)) {
        if (e->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(e);
            const QString typed = key->text();
            if (typed == QLatin1String(",") || typed == QLatin1String(".")) {
                edit->insert(settingsrules::mapEditKey(typed, decimalPoint()));
                return true;
            }
        } else if (e->type() == QEvent::FocusOut) {
            // Switching to another window or opening the edit's context menu does not leave
            // the edit: the text being typed must not be reformatted under the user's hands.
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(e)->reason();
            if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
                return QWidget::eventFilter(watched, e);
            if (edit == Edit_InputLow || edit == Edit_InputHigh)
                Edit_InputLowExit(edit);
            else
                Edit_OutputLowExit(edit);
        }
    }
    return QWidget::eventFilter(watched, e);
}

bool TForm_Main::ConfirmMemoryClear()
{
    return m_ask && m_ask(memoryclear::question(language()));
}

void TForm_Main::RequestTermination()
{
    m_terminationRequested = true;
    if (m_terminate)
        m_terminate();
}
