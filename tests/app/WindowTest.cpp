// The main window offscreen, without an instrument: INI file, languages, access mode, the
// request it packs, the settings editors and the status display fed with reply blocks.

#include "CalibrationPages.h"
#include "DUTHiba.h"
#include "ExchangeBlock.h"
#include "FirmwareCheck.h"
#include "IniLocation.h"
#include "InputCalibrationWizard.h"
#include "MBarGraph.h"
#include "MainControls.h"
#include "OutputCalibrationWizard.h"
#include "StaleValues.h"
#include "TestUtil.h"
#include "WindowTestUtil.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QGraphicsOpacityEffect>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QRadioButton>
#include <QSet>
#include <QSlider>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using apptest::WindowFixture;

namespace {

QString dp() { return QLocale().decimalPoint(); }

QString withDp(QString s) { return s.replace(QLatin1Char('.'), dp()); }

std::vector<uint8_t> hex(const char *text)
{
    std::vector<uint8_t> bytes;
    for (const QString &part : QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts))
        bytes.push_back(uint8_t(part.toUInt(nullptr, 16)));
    return bytes;
}

vq::ReplyBlock goodReply()
{
    vq::ReplyBlock r;
    r.FirmwareYear = 2016;
    r.FirmwareMonth = 11;
    r.FirmwareDay = 11;
    r.RangeIndex = 6;
    r.InputType = vq::kSignalCurrent;
    r.OutputType = vq::kSignalCurrent;
    r.InputValue = 12.3456;
    r.OutputLow = 4;
    r.OutputHigh = 20;
    r.OutputFraction = 0.5;
    r.InputLow = 4;
    r.InputHigh = 20;
    r.ModbusParity = 1;
    r.ModbusBaudIndex = 2;
    r.CalibrationYear = 2016;
    r.CalibrationMonth = 3;
    r.CalibrationDay = 7;
    r.Temperature = 31.25;
    return r;
}

class TodayGuard
{
public:
    explicit TodayGuard(const QDate &d) { TForm_Main::setTodayForTesting(d); }
    ~TodayGuard() { TForm_Main::setTodayForTesting(QDate()); }
};

} // namespace

// --- INI file and languages -----------------------------------------------------------------

TEST(MainWindowIni, FirstStartIsHungarianAndClosingWritesAllThreeSections)
{
    WindowFixture f;
    TForm_Main &w = f.create();
    EXPECT_EQ(w.SelectedLanguage, QStringLiteral("magyar"));
    EXPECT_TRUE(w.SpeedButton_Magyar->Down());
    EXPECT_FALSE(w.SpeedButton_Angol->Down());
    EXPECT_EQ(w.MB1->MBLastUsedPort(), QString());
    EXPECT_EQ(w.GroupBox1->title(), QStringLiteral("Hibakód"));
    EXPECT_EQ(w.PageControl1->tabText(0), QStringLiteral("Beállítások"));
    EXPECT_TRUE(w.windowTitle().startsWith(QStringLiteral("VQ3580 V beállító program   V2016-11-11")));

    // Only the panel and the language buttons before any reply.
    EXPECT_TRUE(w.MB1->isVisible());
    EXPECT_FALSE(w.PageControl1->isVisible());
    EXPECT_FALSE(w.GroupBox_System->isVisible());
    EXPECT_FALSE(w.Label_KeszulekAltipus->isVisible());
    EXPECT_FALSE(w.GroupBox_ADCs->isVisible());

    w.close();
    const QString text = QString::fromUtf8(f.readIni());
    const int date = text.indexOf(QStringLiteral("[Date]"));
    const int com = text.indexOf(QStringLiteral("[Com]"));
    const int lang = text.indexOf(QStringLiteral("[Language]"));
    ASSERT_GE(date, 0) << text.toStdString();
    EXPECT_LT(date, com);
    EXPECT_LT(com, lang);
    EXPECT_TRUE(text.contains(QStringLiteral("MBLastUsedPort=\n")) || text.contains(QStringLiteral("MBLastUsedPort=\r\n"))
                || text.endsWith(QStringLiteral("MBLastUsedPort=")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("GsSelectedLanguage=magyar"))) << text.toStdString();
}

TEST(MainWindowIni, PortNameAndLanguageRoundTrip)
{
    WindowFixture f;
    f.writeIni("[Com]\nMBLastUsedPort=\\\\.\\COM12,b;c\n[Language]\nGsSelectedLanguage=ENGLISH\n");
    {
        TForm_Main &w = f.create();
        EXPECT_EQ(w.MB1->MBLastUsedPort(), QStringLiteral("\\\\.\\COM12,b;c"));
        EXPECT_EQ(w.SelectedLanguage, QStringLiteral("english"));
        EXPECT_TRUE(w.SpeedButton_Angol->Down());
        EXPECT_EQ(w.GroupBox1->title(), QStringLiteral("Error code"));
        w.close();
    }
    const inifile::Preferences back = inifile::readPreferences(f.iniPath());
    EXPECT_EQ(back.lastUsedPort, QStringLiteral("\\\\.\\COM12,b;c"));
    EXPECT_EQ(back.language, QStringLiteral("english"));

    // A second start reads what the first one wrote.
    TForm_Main &again = f.create();
    EXPECT_EQ(again.MB1->MBLastUsedPort(), QStringLiteral("\\\\.\\COM12,b;c"));
    EXPECT_TRUE(again.SpeedButton_Angol->Down());
}

TEST(MainWindowIni, UnwritableProgramFolderFallsBackToTheUserFolder)
{
    QTemporaryDir fallback;
    const QString path = inifile::iniFilePath(QStringLiteral("/nonexistent-folder/VQ3580V_D"),
                                              [](const QString &) { return false; }, fallback.path());
    EXPECT_TRUE(path.startsWith(fallback.path())) << path.toStdString();
    {
        TForm_Main w(path);
        w.MB1->setMBRefreshListOnStartup(false);
        w.SpeedButton_Angol->click();
        w.close();
    }
    EXPECT_EQ(inifile::readPreferences(path).language, QStringLiteral("english"));

    // A path that cannot be written at all: the window still closes, without a word.
    TForm_Main w(QStringLiteral("/proc/version/VQ3580V_D.ini"));
    w.MB1->setMBRefreshListOnStartup(false);
    EXPECT_TRUE(w.close());
}

// An installed program whose folder cannot be written: the INI an installer or administrator
// put beside it is read; what the user changes is written to the user's own folder, and comes
// back from there once no file lies beside the program.
TEST(MainWindowIni, IniBesideAReadOnlyProgramIsReadAndTheUsersFolderWritten)
{
    QTemporaryDir program;
    QTemporaryDir user;
    const QString exe = QDir(program.path()).filePath(QStringLiteral("VQ3580V_D"));
    const QByteArray installed = "[Com]\nMBLastUsedPort=/dev/ttyS3\n[Language]\nGsSelectedLanguage=english\n";
    {
        QFile f(exe + QStringLiteral(".ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(installed);
    }
    const auto readOnly = [](const QString &) { return false; };
    {
        TForm_Main w(inifile::iniFileLocation(exe, readOnly, user.path()));
        w.MB1->setMBRefreshListOnStartup(false);
        EXPECT_EQ(w.SelectedLanguage, QStringLiteral("english"));
        EXPECT_EQ(w.MB1->MBLastUsedPort(), QStringLiteral("/dev/ttyS3"));
        w.SpeedButton_Magyar->click();
        w.close();
    }
    QFile besideFile(exe + QStringLiteral(".ini"));
    ASSERT_TRUE(besideFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(besideFile.readAll(), installed) << "the installed file is left alone";
    besideFile.close();
    const QString own = QDir(user.path()).filePath(QStringLiteral("VQ3580V_D.ini"));
    EXPECT_EQ(inifile::readPreferences(own).language, QStringLiteral("magyar"));
    EXPECT_EQ(inifile::readPreferences(own).lastUsedPort, QStringLiteral("/dev/ttyS3"));

    // Without a file beside the program the user's own choices come back.
    ASSERT_TRUE(QFile::remove(exe + QStringLiteral(".ini")));
    TForm_Main again(inifile::iniFileLocation(exe, readOnly, user.path()));
    again.MB1->setMBRefreshListOnStartup(false);
    EXPECT_EQ(again.SelectedLanguage, QStringLiteral("magyar"));
    EXPECT_EQ(again.MB1->MBLastUsedPort(), QStringLiteral("/dev/ttyS3"));
}

TEST(MainWindowLanguage, OddValueAtStartEmptiesTheTextsAndAButtonRepairsThem)
{
    WindowFixture f;
    f.writeIni("[Language]\nGsSelectedLanguage=Klingon\n");
    TForm_Main &w = f.create();
    EXPECT_EQ(w.SelectedLanguage, QStringLiteral("klingon"));
    EXPECT_TRUE(w.SpeedButton_Angol->Down()); // the design state stays
    EXPECT_EQ(w.GroupBox1->title(), QString());
    EXPECT_EQ(w.SpeedButton_Reset->text(), QString());
    EXPECT_EQ(w.Label4->text(), QString());
    EXPECT_EQ(w.RadioGroup_BemenetTipusa->button(0)->text(), QString());
    EXPECT_EQ(w.RadioGroup_MODBUSParity->button(2)->text(), QString());
    EXPECT_EQ(w.Label_KeszulekAltipus->text(), QStringLiteral("VQ3580 V"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("   V2016-11-11   Zelmor Kft."));
    // The selections survive, so the requests still carry sound settings.
    EXPECT_EQ(w.RadioGroup_BemenetTipusa->ItemIndex(), 0);
    EXPECT_EQ(w.BuildRequest().ModbusParity, 1);

    w.SpeedButton_Magyar->click();
    EXPECT_EQ(w.SelectedLanguage, QStringLiteral("magyar"));
    EXPECT_EQ(w.GroupBox1->title(), QStringLiteral("Hibakód"));
    EXPECT_EQ(w.RadioGroup_BemenetTipusa->button(0)->text(), QStringLiteral("Áram"));
    EXPECT_EQ(w.RadioGroup_BemenetTipusa->ItemIndex(), 0);
    EXPECT_EQ(w.RadioGroup_MODBUSParity->ItemIndex(), 1);
    EXPECT_EQ(w.Label_KeszulekAltipus->text(), QStringLiteral("Készülék: VQ3580 V"));
}

TEST(MainWindowLanguage, OddValueIsSavedAgainUntilAButtonIsPressed)
{
    WindowFixture f;
    f.writeIni("[Language]\nGsSelectedLanguage=Klingon\n");
    f.create().close();
    EXPECT_EQ(inifile::readPreferences(f.iniPath()).language, QStringLiteral("klingon"));
}

TEST(MainWindowLanguage, SwitchKeepsSelectionsAndUnitLabels)
{
    WindowFixture f;
    TForm_Main &w = f.create();
    w.RadioGroup_BemenetTipusa->button(1)->click();
    w.RadioGroup_KimenetTipusa->button(1)->click();
    w.RadioGroup_MODBUSParity->button(2)->click();
    EXPECT_EQ(w.Label_InputLowMertekegyseg->text(), QStringLiteral("V"));

    w.SpeedButton_Angol->click();
    EXPECT_TRUE(w.SpeedButton_Angol->Down());
    EXPECT_FALSE(w.SpeedButton_Magyar->Down());
    EXPECT_EQ(w.RadioGroup_BemenetTipusa->ItemIndex(), 1);
    EXPECT_EQ(w.RadioGroup_BemenetTipusa->button(1)->text(), QStringLiteral("Voltage"));
    EXPECT_EQ(w.RadioGroup_KimenetTipusa->ItemIndex(), 1);
    EXPECT_EQ(w.RadioGroup_MODBUSParity->ItemIndex(), 2);
    EXPECT_EQ(w.RadioGroup_MODBUSParity->button(2)->text(), QStringLiteral("Odd"));
    EXPECT_EQ(w.Label_InputHighMertekegyseg->text(), QStringLiteral("V"));
    EXPECT_EQ(w.Label_OutputLowMertekegyseg->text(), QStringLiteral("V"));
    EXPECT_EQ(w.Label_KeszulekAltipus->text(), QStringLiteral("Instrument: VQ3580 V"));
    EXPECT_TRUE(w.windowTitle().startsWith(QStringLiteral("Configuration software for VQ3580 V   V2016-11-11")));

    // The button that is down stays down when clicked again, and nothing changes.
    w.SpeedButton_Angol->click();
    EXPECT_TRUE(w.SpeedButton_Angol->Down());
    EXPECT_EQ(w.SelectedLanguage, QStringLiteral("english"));

    // The service pages keep their design texts.
    EXPECT_EQ(w.PageControl1->tabText(4), QStringLiteral("Test Page"));
    EXPECT_EQ(w.GroupBox_ADCs->title(), QStringLiteral("ADCs"));
}

// --- layout ---------------------------------------------------------------------------------

TEST(MainWindowLayout, ControlsSitWhereTheFormPlacesThem)
{
    WindowFixture f;
    TForm_Main &w = f.create({QStringLiteral("VQ3580V_D"), QStringLiteral("/KORVAX")});
    struct Place {
        QWidget *control;
        QRect rect; // inside its parent
    };
    const Place places[] = {
        {w.MB1, {8, 8, 153, 145}},
        {w.Label_KeszulekAltipus, {312, 4, 729, 24}},
        {w.GroupBox_System, {8, 7, 289, 274}},
        {w.GroupBox_ADCs, {8, 287, 289, 170}},
        {w.PageControl1, {304, 32, 737, 497}},
        {w.SpeedButton_Angol, {8, 498, 57, 25}},
        {w.SpeedButton_Magyar, {88, 498, 57, 25}},
        {w.GroupBox1, {160, 11, 121, 33}},
        {w.Label_EEPROMHiba, {160, 48, 66, 15}},
        {w.Label_ADError, {227, 48, 54, 15}},
        {w.Label_ADNincsKalibralva, {160, 64, 121, 15}},
        {w.Label_KimenetNincsKalibralva, {160, 80, 121, 15}},
        {w.Label_ADOverflow, {160, 96, 121, 15}},
        {w.Label_OutputRangeError, {160, 112, 121, 15}},
        {w.GroupBox9, {192, 157, 89, 68}},
        {w.SpeedButton_Reset, {216, 240, 65, 25}},
        {w.MBarGraph_SkalaSzazalek, {8, 8, 713, 17}},
        {w.GroupBox_AnalogInput, {8, 24, 329, 217}},
        {w.GroupBox11, {8, 24, 209, 57}},
        {w.GroupBox_Input, {8, 88, 209, 57}},
        {w.GroupBox2, {8, 152, 209, 57}},
        {w.GroupBox_AnalogOutput, {392, 24, 329, 217}},
        {w.GroupBox_Settings, {8, 240, 713, 225}},
        {w.GroupBox_AnalogInputSettings, {16, 16, 201, 201}},
        {w.RadioGroup_BemenetTipusa, {16, 24, 169, 57}},
        {w.Edit_InputLow, {104, 96, 57, 22}},
        {w.Edit_InputHigh, {104, 128, 57, 22}},
        {w.GroupBox_AnalogOutputSettings, {256, 16, 225, 201}},
        {w.GroupBox_MODBUSOutputSettings, {256, 16, 225, 201}},
        {w.RadioGroup_MODBUSProtocol, {9, 17, 80, 62}},
        {w.RadioGroup_MODBUSParity, {97, 17, 121, 62}},
        {w.ComboBox_MODBUSBaudRate, {8, 104, 121, 22}},
        {w.ComboBox_MODBUSAddress, {136, 104, 81, 22}},
        {w.SpeedButton_ReadSettings, {496, 24, 209, 33}},
        {w.Button_GyariAlapSkala, {496, 72, 209, 25}},
        {w.SpeedButton_WriteSettings, {496, 184, 209, 33}},
    };
    for (const Place &p : places) {
        SCOPED_TRACE(p.control->objectName().toStdString());
        EXPECT_EQ(p.control->geometry(), p.rect);
    }
    EXPECT_EQ(w.MBarGraph_AD->width(), 249);
    EXPECT_EQ(w.MBarGraph_AD->height(), 17);
    EXPECT_EQ(w.MBarGraph_ADSzurt->height(), 9);

    // Arial 11 px everywhere, larger or bold where the form says so.
    struct Look {
        QWidget *control;
        int pixels;
        bool bold;
    };
    const Look looks[] = {
        {w.Label4, 11, false},           {w.Edit_InputLow, 11, false},     {w.Label_KeszulekAltipus, 16, true},
        {w.Label_FormverVerzio, 11, true}, {w.Label_MertHomerseklet, 11, true}, {w.Label_Input, 16, true},
        {w.Label_Output, 16, true},      {w.Label_BemenoErtek, 21, true},  {w.Label_OutputValue, 21, true},
    };
    for (const Look &l : looks) {
        SCOPED_TRACE(l.control->objectName().toStdString());
        EXPECT_EQ(l.control->font().family(), QStringLiteral("Arial"));
        EXPECT_EQ(l.control->font().pixelSize(), l.pixels);
        EXPECT_EQ(l.control->font().bold(), l.bold);
    }

    // The error flags: white text on red, hidden until the instrument reports them.
    for (QLabel *red : {w.Label_EEPROMHiba, w.Label_ADError, w.Label_ADNincsKalibralva, w.Label_KimenetNincsKalibralva,
                        w.Label_ADOverflow, w.Label_OutputRangeError}) {
        SCOPED_TRACE(red->objectName().toStdString());
        EXPECT_TRUE(red->isHidden());
        EXPECT_TRUE(red->autoFillBackground());
        EXPECT_EQ(red->palette().color(QPalette::Window), QColor(Qt::red));
        EXPECT_EQ(red->palette().color(QPalette::WindowText), QColor(Qt::white));
        EXPECT_TRUE(red->alignment() & Qt::AlignHCenter);
    }
}

// --- service access mode --------------------------------------------------------------------

TEST(MainWindowAccess, SwitchDecidesTabsAndAreas)
{
    struct Case {
        QStringList args;
        bool service;
    };
    const Case cases[] = {
        {{"VQ3580V_D", "/korvax"}, true},
        {{"VQ3580V_D", "x", "/KorVax"}, true},
        {{"VQ3580V_D", "KORVAX"}, false},
        {{"VQ3580V_D", "/KORVAX1"}, false},
        {{"VQ3580V_D"}, false},
    };
    for (const Case &c : cases) {
        WindowFixture f;
        TForm_Main &w = f.create(c.args);
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(w.ServiceMode, c.service);
        for (int i = 1; i < 5; ++i)
            EXPECT_EQ(w.PageControl1->isTabVisible(i), c.service);
        EXPECT_TRUE(w.PageControl1->isTabVisible(0));
        EXPECT_EQ(w.PageControl1->isVisible(), c.service);
        EXPECT_EQ(w.GroupBox_System->isVisible(), c.service);
        EXPECT_EQ(w.GroupBox_ADCs->isVisible(), c.service);
        EXPECT_EQ(w.Label_KeszulekAltipus->text().endsWith(QStringLiteral(" - Zelmor szintű hozzáférés")), c.service);
        EXPECT_EQ(w.PageControl1->currentWidget(), w.TabSheet_Uzemmod);
    }
}

// Every activation of the window, not only the first, sets the caption again and reads the
// command line again: coming back from another window, and after the version-mismatch dialog.
// The window's additions hear of its events through its face, each once the window has done its
// own part: they never depend on the order in which handlers were connected.
TEST(MainWindowFace, EventsComeOnceTheWindowHasDoneItsPart)
{
    WindowFixture f;
    f.writeIni("[Language]\nGsSelectedLanguage=english\n");
    TForm_Main &w = f.create();
    WindowFace &face = w;
    QStringList seen;
    QObject::connect(&face, &WindowFace::languageChanged, [&](language::Language l) {
        seen << QStringLiteral("%1: %2, %3, %4")
                    .arg(language::name(l), w.GroupBox1->title(), w.RadioGroup_BemenetTipusa->button(0)->text(),
                         w.windowTitle().left(9));
    });
    QObject::connect(&face, &WindowFace::accessModeChanged, [&](bool service) {
        seen << QStringLiteral("service %1: %2 tabs, %3").arg(service).arg(w.PageControl1->isTabVisible(1)).arg(w.Label_KeszulekAltipus->text());
    });
    QObject::connect(&face, &WindowFace::pageChanged, [&](WindowFace::Page page) {
        // The page's entry rule has run: the wizard restarted, the output check driving.
        seen << QStringLiteral("page %1: step %2, direct control %3")
                    .arg(int(page))
                    .arg(face.inputCalibration().step())
                    .arg(face.request().DirectControl);
    });

    w.SpeedButton_Magyar->click();
    w.SpeedButton_Magyar->click(); // the same language again, told again
    w.setArgumentsForTesting({QStringLiteral("VQ3580V_D"), QStringLiteral("/KORVAX")});
    w.CheckServiceSwitch();
    w.CheckServiceSwitch(); // no change, nothing told
    w.PageControl1->setCurrentWidget(w.TabSheet_InputCalibration);
    face.showPage(WindowFace::Page::OutputCheck);
    face.showPage(WindowFace::Page::OutputCheck); // already shown
    EXPECT_EQ(seen, (QStringList{
                        QStringLiteral("magyar: Hibakód, Áram, VQ3580 V "),
                        QStringLiteral("magyar: Hibakód, Áram, VQ3580 V "),
                        QStringLiteral("service 1: 1 tabs, Készülék: VQ3580 V - Zelmor szintű hozzáférés"),
                        QStringLiteral("page 1: step 11, direct control 0"),
                        QStringLiteral("page 3: step 11, direct control 255"),
                    }));
    EXPECT_EQ(face.currentPage(), WindowFace::Page::OutputCheck);
    EXPECT_EQ(face.language(), language::Language::Magyar);
}

// An odd language name at start leaves the window's own texts empty and its English button down:
// the additions' texts are English then, and follow the first button pressed.
TEST(MainWindowFace, AnOddLanguageNameGivesTheAdditionsEnglish)
{
    WindowFixture f;
    f.writeIni("[Language]\nGsSelectedLanguage=Klingon\n");
    TForm_Main &w = f.create();
    ASSERT_TRUE(w.SpeedButton_Angol->Down());
    EXPECT_EQ(w.language(), language::Language::English);
    EXPECT_EQ(memoryclear::question(w.language()).yes, QStringLiteral("Yes"));
    w.SpeedButton_Magyar->click();
    EXPECT_EQ(w.language(), language::Language::Magyar);
}

TEST(MainWindowAccess, ReactivationSetsTheCaptionAndReadsTheCommandLineAgain)
{
    WindowFixture f;
    f.writeIni("[Language]\nGsSelectedLanguage=english\n");
    TForm_Main &w = f.create();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    const QString caption = w.windowTitle();
    ASSERT_EQ(caption, QStringLiteral("Configuration software for VQ3580 V   V2016-11-11   Zelmor Kft."));
    ASSERT_FALSE(w.ServiceMode);

    // Something else changed the caption and the command line reads differently (a test hook:
    // a real process keeps its command line, so every activation yields the same mode).
    w.setWindowTitle(QStringLiteral("changed"));
    w.setArgumentsForTesting({QStringLiteral("VQ3580V_D"), QStringLiteral("/korvax")});
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("changed")) << "losing the focus changes nothing";
    EXPECT_FALSE(w.ServiceMode);

    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    EXPECT_EQ(w.windowTitle(), caption);
    EXPECT_TRUE(w.ServiceMode);
    EXPECT_TRUE(w.PageControl1->isTabVisible(4));
    EXPECT_TRUE(w.GroupBox_ADCs->isVisible());

    // The version-mismatch dialog takes the focus; when it closes the window is active again and
    // runs its activation once more.
    w.setWindowTitle(QStringLiteral("changed again"));
    w.setArgumentsForTesting({QStringLiteral("VQ3580V_D")});
    auto *dialog = new TForm_DUTHiba(&w);
    w.setDUTHibaDialog(dialog);
    QTimer presser;
    QObject::connect(&presser, &QTimer::timeout, [&] {
        if (dialog->isVisible() && QApplication::activeWindow() == dialog)
            dialog->Button_OK->click();
    });
    presser.start(20);
    vq::ReplyBlock r = goodReply();
    r.FirmwareYear = 2012;
    w.ApplyReply(r);
    presser.stop();
    ASSERT_TRUE(w.TerminationRequested());
    // A window manager gives the focus back to the window the dialog belonged to; the offscreen
    // platform has none, so the test does it.
    if (!w.isActiveWindow())
        w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    EXPECT_EQ(w.windowTitle(), caption);
    EXPECT_FALSE(w.ServiceMode);
    EXPECT_FALSE(w.PageControl1->isTabVisible(4));
}

// --- the request ----------------------------------------------------------------------------

TEST(MainWindowRequest, UntouchedWindowOn21November2016)
{
    TodayGuard today(QDate(2016, 11, 21));
    WindowFixture f;
    TForm_Main &w = f.create();
    const std::vector<uint8_t> expected = hex("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                                              "00 00 00 00 00 FF FF 00 00 FF FF E0 07 0B 15 00 "
                                              "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                                              "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                                              "00 00 00 00 00 00 00 00 00 00 00 64 64 00 00 80 "
                                              "40 00 00 A0 41 00 00 80 40 00 00 A0 41 00 00 00 "
                                              "00 00 00 01 02 00");
    ASSERT_EQ(expected.size(), vq::kRequestSize);
    EXPECT_EQ(vq::encodeRequest(w.BuildRequest()), expected);

    // Packing into MB1 puts the same block in its TX area and hands it over.
    w.SendExchangeRequest();
    EXPECT_EQ(w.MB1->MBDataNumberToSend(), vq::kRequestSize);
    EXPECT_EQ(w.MB1->MBMasterCommandToSlave(), 1);
    EXPECT_EQ(w.Label_CalibrationStep->text(), QStringLiteral("0"));
}

TEST(MainWindowRequest, SettingsFromEditsAreDefaultedAndLimited)
{
    struct Case {
        const char *inLow, *inHigh, *outLow, *outHigh;
        int inputType;
        double eInLow, eInHigh, eOutLow, eOutHigh;
    };
    const Case cases[] = {
        {"4", "abc", "4", "20", 0, 4, 20, 4, 20},
        {"-40", "20", "4", "20", 0, -25, 20, 4, 20},
        {"4", "130", "4", "20", 1, 4, 125, 4, 20},
        {"-130", "26", "x", "30", 1, -125, 26, 4, 30},
        {"2.5", "", "-1", "1e3", 0, 2.5, 20, -1, 1000},
    };
    WindowFixture f;
    TForm_Main &w = f.create();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.inLow);
        w.RadioGroup_BemenetTipusa->setItemIndex(c.inputType);
        w.Edit_InputLow->setText(withDp(QString::fromLatin1(c.inLow)));
        w.Edit_InputHigh->setText(withDp(QString::fromLatin1(c.inHigh)));
        w.Edit_OutputLow->setText(withDp(QString::fromLatin1(c.outLow)));
        w.Edit_OutputHigh->setText(withDp(QString::fromLatin1(c.outHigh)));
        const vq::RequestBlock q = w.BuildRequest();
        EXPECT_DOUBLE_EQ(q.InputLow, c.eInLow);
        EXPECT_DOUBLE_EQ(q.InputHigh, c.eInHigh);
        EXPECT_DOUBLE_EQ(q.OutputLow, c.eOutLow);
        EXPECT_DOUBLE_EQ(q.OutputHigh, c.eOutHigh);
        EXPECT_EQ(q.InputType, 100 + c.inputType);
        // The edits themselves are left alone.
        EXPECT_EQ(w.Edit_InputLow->text(), withDp(QString::fromLatin1(c.inLow)));
    }
}

TEST(MainWindowRequest, DirectControlFollowsTheOutputCheckPage)
{
    WindowFixture f;
    TForm_Main &w = f.create({QStringLiteral("VQ3580V_D"), QStringLiteral("/KORVAX")});
    w.TrackBar_OutCheck->setValue(7);
    w.PageControl1->setCurrentWidget(w.TabSheet_KimenetEllenorzes);
    vq::RequestBlock q = w.BuildRequest();
    EXPECT_EQ(q.DirectControl, 255);
    EXPECT_EQ(q.OutputCheckPercent, 35);
    EXPECT_EQ(q.PwmForce, 0);
    w.SendExchangeRequest();
    EXPECT_EQ(w.Label_CalibrationStep->text(), QStringLiteral("255"));

    w.PageControl1->setCurrentWidget(w.TabSheet_Test);
    q = w.BuildRequest();
    EXPECT_EQ(q.DirectControl, 0);
    EXPECT_EQ(q.OutputCheckPercent, 35);
    w.SendExchangeRequest();
    EXPECT_EQ(w.Label_CalibrationStep->text(), QStringLiteral("0"));

    w.Button_OutCheckMax->click();
    EXPECT_EQ(w.BuildRequest().OutputCheckPercent, 100);
    EXPECT_EQ(w.Label_OutputCheckPercent->text(), QStringLiteral("100 %"));
}

TEST(MainWindowRequest, ForcesAndCommandsFromTheServicePages)
{
    WindowFixture f;
    TForm_Main &w = f.create({QStringLiteral("VQ3580V_D"), QStringLiteral("/KORVAX")});
    w.PageControl1->setCurrentWidget(w.TabSheet_Test);
    w.RadioGroup_GainForceCH->button(1)->click();
    EXPECT_EQ(w.BuildRequest().GainForce, 64);
    w.RadioGroup_GainForce->button(3)->click(); // Au = 4
    EXPECT_EQ(w.BuildRequest().GainForce, 196);
    w.RadioGroup_DividerForce->button(3)->click();
    EXPECT_EQ(w.BuildRequest().DividerForce, 130);
    w.RadioGroup_MereshatarForce->button(7)->click(); // 20 mA
    EXPECT_EQ(w.BuildRequest().RangeForce, 134);

    // The two maintenance buttons exclude each other; the restart button is in another box.
    w.setAskFunction([](const YesNoQuestion &) { return true; }); // the memory clear is asked first
    w.SpeedButton_HomersekletMinMaxTorlese->click();
    EXPECT_EQ(w.BuildRequest().Commands, 0x02);
    w.SpeedButton_FRAMTorlesReset->click();
    EXPECT_FALSE(w.SpeedButton_HomersekletMinMaxTorlese->Down());
    EXPECT_EQ(w.BuildRequest().Commands, 0x08);
    w.SpeedButton_Reset->click();
    EXPECT_EQ(w.BuildRequest().Commands, 0x18);
    // Releasing by hand withdraws a command.
    w.SpeedButton_FRAMTorlesReset->click();
    EXPECT_EQ(w.BuildRequest().Commands, 0x10);

    // Leaving the page ends every forcing; returning to Settings also asks for a restart.
    w.SpeedButton_Reset->click();
    w.PageControl1->setCurrentWidget(w.TabSheet_Uzemmod);
    const vq::RequestBlock q = w.BuildRequest();
    EXPECT_EQ(q.GainForce, 0);
    EXPECT_EQ(q.DividerForce, 0);
    EXPECT_EQ(q.RangeForce, 0);
    EXPECT_EQ(q.Commands, 0x10);
    EXPECT_TRUE(w.SpeedButton_Reset->Down());

    // The calibration pages force the output with at least 1, the others do not.
    EXPECT_EQ(w.OutputCalibration->pwmSetting(), 0);
    EXPECT_EQ(w.BuildRequest().PwmForce, 0);
    w.PageControl1->setCurrentWidget(w.TabSheet_OutputCalibration);
    EXPECT_EQ(w.BuildRequest().PwmForce, 1);
    w.OutputCalibration->setPwmSetting(1234);
    w.PageControl1->setCurrentWidget(w.TabSheet_Uzemmod);
    EXPECT_EQ(w.BuildRequest().PwmForce, 0);
    w.PageControl1->setCurrentWidget(w.TabSheet_InputCalibration);
    EXPECT_EQ(w.BuildRequest().PwmForce, 1234);
    w.PageControl1->setCurrentWidget(w.TabSheet_Test);
    EXPECT_EQ(w.BuildRequest().PwmForce, 1234);
    w.PageControl1->setCurrentWidget(w.TabSheet_KimenetEllenorzes);
    EXPECT_EQ(w.BuildRequest().PwmForce, 0);
}

TEST(MainWindowRequest, ForcedRangeSelectsItsDivider)
{
    WindowFixture f;
    TForm_Main &w = f.create({QStringLiteral("VQ3580V_D"), QStringLiteral("/KORVAX")});
    w.PageControl1->setCurrentWidget(w.TabSheet_Test);
    // Range item -> divider item it selects ("Force Off" keeps the hand-set one).
    const int expected[8] = {1, 1, 1, 2, 2, 3, 3, 3};
    for (int range = 0; range < 8; ++range) {
        SCOPED_TRACE(range);
        w.RadioGroup_DividerForce->button(1)->click(); // "Minimum Division" by hand
        w.RadioGroup_MereshatarForce->button(range)->click();
        EXPECT_EQ(w.RadioGroup_DividerForce->ItemIndex(), expected[range]);
        EXPECT_EQ(w.BuildRequest().DividerForce, 127 + expected[range]);
        w.RadioGroup_MereshatarForce->button(0)->click();
    }
    // The divider can still be changed by hand afterwards.
    w.RadioGroup_MereshatarForce->button(4)->click(); // 10 V
    w.RadioGroup_DividerForce->button(3)->click();
    EXPECT_EQ(w.BuildRequest().DividerForce, 130);
    EXPECT_EQ(w.BuildRequest().RangeForce, 131);
}

TEST(MainWindowRequest, EnteringTheInputCalibrationPageRestartsTheWizard)
{
    WindowFixture f;
    TForm_Main &w = f.create({QStringLiteral("VQ3580V_D"), QStringLiteral("/KORVAX")});
    TInputCalibrationPage &page = *w.TabSheet_InputCalibration;
    page.SpeedButton_ADCalBeiras->show();
    page.ListBox_InputCalibrated->addItem(QStringLiteral("Low1 = 0 001 234"));
    ASSERT_EQ(w.InputCalibration->step(), 0);
    w.PageControl1->setCurrentWidget(w.TabSheet_InputCalibration);
    // Step 10 was set up at once: the wizard waits at step 11.
    EXPECT_EQ(w.InputCalibration->step(), 11);
    EXPECT_EQ(page.Label_InputCalibration1->text(), QStringLiteral("Uin1 1/3 offszet kalibrálás"));
    EXPECT_TRUE(w.Timer_InCal->isActive());
    EXPECT_EQ(w.Timer_InCal->interval(), 100);
    EXPECT_TRUE(page.SpeedButton_ADCalBeiras->isHidden());
    EXPECT_EQ(page.ListBox_InputCalibrated->count(), 0);
    EXPECT_EQ(w.BuildRequest().PwmForce, 1);
}

TEST(MainWindowRequest, CalibrationConstantsTravelInEveryRequest)
{
    WindowFixture f;
    TForm_Main &w = f.create();
    calibration::InputCalibrationValues in;
    for (int k = 0; k < 7; ++k) {
        in.low[size_t(k)] = -1000 * (k + 1);
        in.high[size_t(k)] = 1000 * (k + 1);
    }
    w.InputCalibration->setValues(in);
    calibration::OutputCalibrationValues out;
    out.outCal4mA = 11;
    out.outCal10V = 65000;
    w.OutputCalibration->setValues(out);
    w.TabSheet_InputCalibration->SpeedButton_ADCalBeiras->setDown(true);
    const vq::RequestBlock q = w.BuildRequest();
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(q.inCalLow(k), -1000 * (k + 1));
        EXPECT_EQ(q.inCalHigh(k), 1000 * (k + 1));
    }
    EXPECT_EQ(q.OutCal4mA, 11);
    EXPECT_EQ(q.OutCal10V, 65000);
    EXPECT_EQ(q.Commands, 0x80);
}

// --- the status display ---------------------------------------------------------------------

TEST(MainWindowStatus, FieldsAsShown)
{
    WindowFixture f;
    f.writeIni("[Language]\nGsSelectedLanguage=english\n");
    TForm_Main &w = f.create({QStringLiteral("VQ3580V_D"), QStringLiteral("/KORVAX")});

    vq::ReplyBlock r = goodReply();
    r.CurrentAdcRaw = 1234;
    r.VoltageAdcAverage = -8388607;
    r.Ram1Source = 4;
    r.Ram2Source = 9;
    r.ErrorCode = 17;
    r.PwmValue = 32768;
    r.uADSamples = 50;
    r.GainCh1 = 8;
    r.ScaleFraction = 0.25;
    w.ApplyReply(r);
    EXPECT_EQ(w.Label_FormverVerzio->text(), QStringLiteral("V2016-11-11"));
    EXPECT_EQ(w.Label_ADErtek->text(), QStringLiteral("0 001 234"));
    EXPECT_EQ(w.Label_ADErtekAtlagolt2->text(), QStringLiteral("-8 388 607"));
    EXPECT_DOUBLE_EQ(w.MBarGraph_AD2Szurt->MBGValue(), -1.0);
    EXPECT_EQ(w.Label_RAM1AdatForras->text(), QStringLiteral("GYÁRI ALAPADATOK"));
    EXPECT_EQ(w.Label_RAM2AdatForras->text(), QStringLiteral("????"));
    EXPECT_EQ(w.Label_ErrorNumber->text(), QStringLiteral("17"));
    EXPECT_EQ(w.Label_PWMErtek->text(), QStringLiteral("32 768"));
    EXPECT_EQ(w.Label_PWMErtek2->text(), QStringLiteral("32 768"));
    EXPECT_NEAR(w.MBarGraph_PWM->MBGValue(), 0.5, 1e-4);
    EXPECT_EQ(w.Label_uADSamples->text(), QStringLiteral("50"));
    EXPECT_EQ(w.Label_ErositesCH1->text(), QStringLiteral("8"));
    EXPECT_DOUBLE_EQ(w.MBarGraph_SkalaSzazalek->MBGValue(), 0.25);
    EXPECT_EQ(w.Label_KalibralasDatuma->text(), QStringLiteral("2016-03-07"));
    EXPECT_EQ(w.Label_MertHomerseklet->text(), withDp(QStringLiteral("31.2"))); // 31.25 to even
    EXPECT_EQ(w.Label_Input->text(), QStringLiteral("-25 mA ... +25 mA"));
    EXPECT_EQ(w.Label_InputSignalPlus->text(), QStringLiteral("IN+: terminal 8 (Iin)"));
    EXPECT_EQ(w.Label_BemenoErtek->text(), withDp(QStringLiteral("12.346 mA")));
    EXPECT_EQ(w.Label_BemenoErtek2->text(), w.Label_BemenoErtek->text());
    EXPECT_EQ(w.Label_Output->text(), QStringLiteral("0 ... +22 mA"));
    EXPECT_EQ(w.Label_OutputValue->text(), withDp(QStringLiteral("12.000 mA")));
    EXPECT_EQ(w.Label_NYAKCime->text(), QStringLiteral("255"));
    EXPECT_FALSE(w.Image_78->isHidden());
    EXPECT_TRUE(w.Image_79->isHidden());
    for (QLabel *img : {w.Image_78, w.Image_79, w.Image_710, w.Image_34, w.Image_56,
                        w.TabSheet_InputCalibration->Image_InputCalibrationOK})
        EXPECT_FALSE(img->pixmap().isNull()) << img->objectName().toStdString();

    // Another range and a voltage output move the pictures and the terminal texts.
    r.RangeIndex = 0;
    r.InputValue = 0.1234;
    r.OutputType = vq::kSignalVoltage;
    w.ApplyReply(r);
    EXPECT_EQ(w.Label_BemenoErtek->text(), withDp(QStringLiteral("123.40 mV")));
    EXPECT_FALSE(w.Image_79->isHidden());
    EXPECT_TRUE(w.Image_78->isHidden());
    EXPECT_TRUE(w.Image_710->isHidden());
    EXPECT_EQ(w.Label_Output->text(), QStringLiteral("0 ... +10.5 V"));
    EXPECT_EQ(w.Label_OutputSignalMinus->text(), QStringLiteral("OUT-: terminal 3 (-Uout)"));
    EXPECT_FALSE(w.Image_34->isHidden());
    EXPECT_TRUE(w.Image_56->isHidden());
}

TEST(MainWindowStatus, EdgeCases)
{
    WindowFixture f;
    f.writeIni("[Language]\nGsSelectedLanguage=english\n");
    TForm_Main &w = f.create({QStringLiteral("VQ3580V_D"), QStringLiteral("/KORVAX")});

    vq::ReplyBlock r = goodReply();
    r.Status = 0x80;
    w.ApplyReply(r);
    EXPECT_FALSE(w.Label_ADNincsKalibralva->isHidden());
    EXPECT_TRUE(w.Label_EEPROMHiba->isHidden());
    EXPECT_EQ(w.Label_BemenoErtek->text(), QStringLiteral("Uncalibrated!"));
    EXPECT_EQ(w.Label_BemenoErtek2->text(), QStringLiteral("Uncalibrated!"));
    EXPECT_TRUE(w.TabSheet_InputCalibration->Image_InputCalibrationOK->isHidden());
    EXPECT_FALSE(w.TabSheet_OutputCalibration->Image_OutputCalibrationOK->isHidden());

    // Every status bit has its label.
    r.Status = 0x7C;
    w.ApplyReply(r);
    for (QLabel *l : {w.Label_EEPROMHiba, w.Label_KimenetNincsKalibralva, w.Label_OutputRangeError, w.Label_ADOverflow,
                      w.Label_ADError})
        EXPECT_FALSE(l->isHidden()) << l->objectName().toStdString();
    EXPECT_TRUE(w.Label_ADNincsKalibralva->isHidden());
    EXPECT_EQ(w.Label_OutputValue->text(), QStringLiteral("Uncalibrated!"));
    EXPECT_TRUE(w.TabSheet_OutputCalibration->Image_OutputCalibrationOK->isHidden());

    r.Status = 0;
    r.CalibrationYear = 0;
    r.Temperature = -200.0;
    r.WorkingMinutes = 59;
    w.ApplyReply(r);
    EXPECT_EQ(w.Label_KalibralasDatuma->text(), QStringLiteral("?"));
    EXPECT_EQ(w.Label_MertHomerseklet->text(), QStringLiteral("--.-"));
    EXPECT_EQ(w.Label_Uzemorak->text(), QStringLiteral("0 hours  59 minutes."));

    r.Temperature = float(-199.9);
    r.WorkingMinutes = 60;
    w.ApplyReply(r);
    EXPECT_EQ(w.Label_MertHomerseklet->text(), withDp(QStringLiteral("-199.9")));
    EXPECT_EQ(w.Label_Uzemorak->text(), QStringLiteral("1 hours  00 minutes."));

    // Values outside the tables: nothing read outside them, the decoding goes on.
    r.RangeIndex = 200;
    r.OutputType = 7;
    r.ErrorCode = 3;
    w.ApplyReply(r);
    EXPECT_EQ(w.Label_Input->text(), QString());
    EXPECT_EQ(w.Label_Output->text(), QString());
    EXPECT_EQ(w.Label_ErrorNumber->text(), QStringLiteral("3"));

    // The working time follows the language from the next reply on.
    w.SpeedButton_Magyar->click();
    w.ApplyReply(r);
    EXPECT_EQ(w.Label_Uzemorak->text(), QStringLiteral("1 óra  00 perc."));
}

// The working time sits left of the Restart button in a label of fixed width: a text too long
// for it is cut off with "…" and shown whole as the tool tip, never painted under the button.
TEST(MainWindowStatus, LongWorkingTimeFitsItsLabel)
{
    WindowFixture f;
    f.writeIni("[Language]\nGsSelectedLanguage=english\n");
    TForm_Main &w = f.create();
    QLabel *label = w.Label_Uzemorak;
    EXPECT_LE(label->geometry().right(), w.SpeedButton_Reset->geometry().left());
    const auto shownWidth = [label] { return label->fontMetrics().horizontalAdvance(label->text()); };

    vq::ReplyBlock r = goodReply();
    struct Case {
        quint32 minutes;
        const char *english;
    };
    for (const Case c : {Case{12345 * 60 + 45, "12345 hours  45 minutes."}, Case{0xFFFFFFFFu, "71582788 hours  15 minutes."}}) {
        SCOPED_TRACE(c.english);
        r.WorkingMinutes = c.minutes;
        w.ApplyReply(r);
        EXPECT_EQ(label->toolTip(), QString::fromUtf8(c.english));
        EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
        EXPECT_TRUE(QString::fromUtf8(c.english).startsWith(label->text().chopped(1)));
        EXPECT_LE(shownWidth(), label->contentsRect().width());
    }

    // Short again: the whole text, no tool tip.
    r.WorkingMinutes = 1234 * 60 + 5;
    w.ApplyReply(r);
    EXPECT_EQ(label->text(), QStringLiteral("1234 hours  05 minutes."));
    EXPECT_TRUE(label->toolTip().isEmpty());
    EXPECT_LE(shownWidth(), label->contentsRect().width());
}

// The values that change with every reply repaint their own labels and nothing behind them (the
// group boxes, the page and the form each painted again for every reply used to cost half of a
// reply), and their filled background cannot be told from the window behind it.
TEST(MainWindowStatus, ANewValueRepaintsItsLabelAloneAndLooksTheSame)
{
    WindowFixture f;
    TForm_Main &w = f.create({QStringLiteral("VQ3580V_D"), QStringLiteral("/KORVAX")});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    vq::ReplyBlock r = goodReply();
    w.ApplyReply(r);
    QCoreApplication::processEvents();

    struct PaintLog : QObject {
        QSet<QObject *> painted;
        bool eventFilter(QObject *o, QEvent *e) override
        {
            if (e->type() == QEvent::Paint)
                painted.insert(o);
            return false;
        }
    } log;
    qApp->installEventFilter(&log);
    r.InputValue = 7.6543;
    r.OutputFraction = 0.25;
    r.Temperature = 35.5;
    w.ApplyReply(r);
    QCoreApplication::processEvents();
    qApp->removeEventFilter(&log);

    const QList<QLabel *> live = {w.Label_BemenoErtek, w.Label_OutputValue, w.Label_MertHomerseklet};
    for (QLabel *label : live) {
        SCOPED_TRACE(label->objectName().toStdString());
        EXPECT_TRUE(log.painted.contains(label));
        for (QWidget *behind = label->parentWidget(); behind; behind = behind->parentWidget())
            EXPECT_FALSE(log.painted.contains(behind)) << behind->objectName().toStdString();
    }

    // Each page in turn, every label that changes with the replies drawn filled and transparent.
    const QList<QLabel *> all = {w.Label_BemenoErtek, w.Label_BemenoErtek2, w.Label_OutputValue,
                                 w.Label_ADErtek, w.Label_ADErtek2, w.Label_ADErtekAtlagolt,
                                 w.Label_ADErtekAtlagolt2, w.Label_MertHomerseklet, w.Label_MertHomersekletMin,
                                 w.Label_MertHomersekletMax, w.Label_PWMErtek, w.Label_PWMErtek2};
    const auto grabWith = [&](bool filled) {
        for (QLabel *label : all)
            label->setAutoFillBackground(filled);
        return w.grab().toImage();
    };
    QSet<QLabel *> seen;
    for (int page = 0; page < w.PageControl1->count(); ++page) {
        w.PageControl1->setCurrentIndex(page);
        QCoreApplication::processEvents();
        for (QLabel *label : all)
            if (label->isVisible())
                seen.insert(label);
        EXPECT_EQ(grabWith(true), grabWith(false)) << "page " << page;
    }
    EXPECT_EQ(seen.size(), all.size());
}

// A new palette (the desktop switching to a dark theme) reaches the filled value labels as well:
// they still cannot be told from what lies behind them, on the pages and beside them.
TEST(MainWindowStatus, FilledValueLabelsFollowANewPalette)
{
    WindowFixture f;
    TForm_Main &w = f.create({QStringLiteral("VQ3580V_D"), QStringLiteral("/KORVAX")});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.ApplyReply(goodReply());
    struct PaletteBack {
        const QPalette before = QApplication::palette();
        ~PaletteBack() { QApplication::setPalette(before); } // for the tests that follow
    } restore;
    QPalette dark = restore.before;
    dark.setColor(QPalette::Window, QColor(40, 44, 52));
    QApplication::setPalette(dark);
    QCoreApplication::processEvents();

    const QList<QLabel *> shown = {w.Label_BemenoErtek, w.Label_OutputValue, w.Label_MertHomerseklet,
                                   w.Label_MertHomersekletMin, w.Label_MertHomersekletMax};
    const auto grabWith = [&](bool filled) {
        for (QLabel *label : shown)
            label->setAutoFillBackground(filled);
        return w.grab().toImage();
    };
    for (QLabel *label : shown)
        ASSERT_TRUE(label->isVisible()) << label->objectName().toStdString();
    EXPECT_EQ(grabWith(true), grabWith(false));
}

// Every real the reply carries that reaches the screen: a value that is not a number shows the
// "no value" form, never "0.0", "nan" or the last good value.
TEST(MainWindowStatus, ReadingsThatAreNotNumbersShowNoValue)
{
    WindowFixture f;
    f.writeIni("[Language]\nGsSelectedLanguage=english\n");
    TForm_Main &w = f.create({QStringLiteral("VQ3580V_D"), QStringLiteral("/KORVAX")});
    QLabel *scaleText = w.MBarGraph_SkalaSzazalek->findChild<QLabel *>(QStringLiteral("TextLabel"));
    ASSERT_NE(scaleText, nullptr);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    struct Case {
        const char *name;
        double value;
    };
    for (const Case c : {Case{"NaN", nan}, Case{"+inf", inf}, Case{"-inf", -inf}}) {
        SCOPED_TRACE(c.name);
        // A good reply first, so that a label left as it was would show a number.
        vq::ReplyBlock r = goodReply();
        r.TemperatureMin = 20.5;
        r.TemperatureMax = 40.5;
        r.ScaleFraction = 0.25;
        w.ApplyReply(r);
        ASSERT_EQ(w.Label_MertHomersekletMax->text(), withDp(QStringLiteral("40.5")));
        ASSERT_EQ(scaleText->text(), withDp(QStringLiteral("25.0%")));

        w.SpeedButton_ReadSettings->click();
        ASSERT_TRUE(w.SpeedButton_ReadSettings->Down());
        r.Temperature = c.value;
        r.TemperatureMin = c.value;
        r.TemperatureMax = c.value;
        r.ScaleFraction = c.value;
        r.InputValue = c.value;
        r.OutputFraction = c.value;
        r.InputLow = c.value;
        r.OutputHigh = c.value;
        w.ApplyReply(r);
        EXPECT_EQ(w.Label_MertHomerseklet->text(), QStringLiteral("--.-"));
        EXPECT_EQ(w.Label_MertHomersekletMin->text(), QStringLiteral("--.-"));
        EXPECT_EQ(w.Label_MertHomersekletMax->text(), QStringLiteral("--.-"));
        EXPECT_EQ(scaleText->text(), QStringLiteral("--.-%"));
        EXPECT_TRUE(std::isnan(w.MBarGraph_SkalaSzazalek->MBGValue())) << "an empty bar";
        EXPECT_EQ(w.Label_BemenoErtek->text(), QStringLiteral("--.- mA"));
        EXPECT_EQ(w.Label_BemenoErtek2->text(), QStringLiteral("--.- mA"));
        EXPECT_EQ(w.Label_OutputValue->text(), QStringLiteral("--.- mA"));
        EXPECT_EQ(w.Edit_InputLow->text(), QStringLiteral("--.-"));
        EXPECT_EQ(w.Edit_OutputHigh->text(), QStringLiteral("--.-"));
        EXPECT_EQ(w.Edit_InputHigh->text(), withDp(QStringLiteral("20.000")));
        // Written back as they stand, the settings that are not numbers go out as the defaults.
        const vq::RequestBlock q = w.BuildRequest();
        EXPECT_EQ(q.InputLow, 4.0);
        EXPECT_EQ(q.OutputHigh, 20.0);
    }
}

TEST(MainWindowStatus, InstrumentTypeLaysOutTheVariantOncePerConnection)
{
    WindowFixture f;
    f.writeIni("[Language]\nGsSelectedLanguage=english\n");
    TForm_Main &w = f.create();
    vq::ReplyBlock r = goodReply();
    r.uTypeOfInstrument = 1;
    w.ApplyReply(r);
    EXPECT_EQ(w.InstrumentType, 1);
    EXPECT_FALSE(w.GroupBox_MODBUSOutputSettings->isHidden());
    EXPECT_TRUE(w.GroupBox_AnalogOutputSettings->isHidden());
    EXPECT_TRUE(w.GroupBox_AnalogOutput->isHidden());
    EXPECT_EQ(w.Label_KeszulekAltipus->text(), QStringLiteral("Instrument: VQ3580 M"));
    EXPECT_EQ(w.Label_iTypeOfInstrument->text(), QStringLiteral("1"));

    // Same type again: no new layout (a hand-made change survives).
    w.GroupBox_AnalogOutput->show();
    w.ApplyReply(r);
    EXPECT_FALSE(w.GroupBox_AnalogOutput->isHidden());

    // An unknown type hides both output groups and keeps the name.
    r.uTypeOfInstrument = 5;
    w.ApplyReply(r);
    EXPECT_TRUE(w.GroupBox_MODBUSOutputSettings->isHidden());
    EXPECT_TRUE(w.GroupBox_AnalogOutputSettings->isHidden());
    EXPECT_TRUE(w.GroupBox_AnalogOutput->isHidden());
    EXPECT_EQ(w.VariantName, QStringLiteral("VQ3580 M"));

    r.uTypeOfInstrument = 0;
    w.ApplyReply(r);
    EXPECT_FALSE(w.GroupBox_AnalogOutputSettings->isHidden());
    EXPECT_FALSE(w.GroupBox_AnalogOutput->isHidden());
    EXPECT_TRUE(w.GroupBox_MODBUSOutputSettings->isHidden());
    EXPECT_EQ(w.Label_KeszulekAltipus->text(), QStringLiteral("Instrument: VQ3580 V"));
}

TEST(MainWindowStatus, AcknowledgeReleasesTheCommandButtons)
{
    WindowFixture f;
    TForm_Main &w = f.create();
    for (TSpeedButton *b : {w.TabSheet_InputCalibration->SpeedButton_ADCalBeiras,
                            w.TabSheet_OutputCalibration->SpeedButton_WriteOutputCalibrationToDT, w.SpeedButton_WriteSettings,
                            w.SpeedButton_Reset, w.SpeedButton_FRAMTorlesReset})
        b->setDown(true);
    vq::ReplyBlock r = goodReply();
    r.Acknowledge = 0x10 | 0x08;
    w.ApplyReply(r);
    EXPECT_FALSE(w.SpeedButton_Reset->Down());
    EXPECT_FALSE(w.SpeedButton_FRAMTorlesReset->Down());
    EXPECT_TRUE(w.SpeedButton_WriteSettings->Down());
    EXPECT_EQ(w.CommandBits(), 0x80 | 0x40 | 0x20);

    // Write acknowledged: the settings of that same reply reach the editors.
    r.Acknowledge = 0xE0;
    r.InputType = vq::kSignalVoltage;
    r.InputLow = -10;
    r.InputHigh = 10;
    r.OutputLow = 0;
    r.OutputHigh = 22;
    w.ApplyReply(r);
    EXPECT_EQ(w.CommandBits(), 0);
    EXPECT_FALSE(w.SpeedButton_ReadSettings->Down());
    EXPECT_EQ(w.RadioGroup_BemenetTipusa->ItemIndex(), 1);
    EXPECT_EQ(w.Edit_InputLow->text(), withDp(QStringLiteral("-10.000")));
    EXPECT_EQ(w.Edit_OutputHigh->text(), withDp(QStringLiteral("22.000")));
    EXPECT_EQ(w.Label_InputLowMertekegyseg->text(), QStringLiteral("V"));

    // A write acknowledged again after the button went up still reads the settings back.
    ASSERT_FALSE(w.SpeedButton_WriteSettings->Down());
    w.Edit_InputLow->setText(QStringLiteral("7"));
    r.Acknowledge = 0x20;
    w.ApplyReply(r);
    EXPECT_EQ(w.Edit_InputLow->text(), withDp(QStringLiteral("-10.000")));
    EXPECT_FALSE(w.SpeedButton_ReadSettings->Down());
    EXPECT_FALSE(w.SpeedButton_WriteSettings->Down());
}

TEST(MainWindowStatus, ReadBackOnlyWhileTheReadButtonIsDown)
{
    WindowFixture f;
    TForm_Main &w = f.create();
    ASSERT_TRUE(w.SpeedButton_ReadSettings->Down());
    vq::ReplyBlock r = goodReply();
    r.InputLow = 0.2;
    r.InputHigh = 2.5;
    r.ModbusProtocol = 1;
    r.ModbusParity = 2;
    r.ModbusBaudIndex = 5;
    r.ModbusAddress = 247;
    w.ApplyReply(r);
    EXPECT_FALSE(w.SpeedButton_ReadSettings->Down());
    EXPECT_EQ(w.Edit_InputLow->text(), withDp(QStringLiteral("0.20000")));
    EXPECT_EQ(w.Edit_InputHigh->text(), withDp(QStringLiteral("2.5000")));
    EXPECT_EQ(w.RadioGroup_MODBUSProtocol->ItemIndex(), 1);
    EXPECT_EQ(w.RadioGroup_MODBUSParity->ItemIndex(), 2);
    EXPECT_EQ(w.ComboBox_MODBUSBaudRate->currentIndex(), 5);
    EXPECT_EQ(w.ComboBox_MODBUSAddress->currentIndex(), 247);

    // Not down: a reply leaves the editors alone.
    w.Edit_InputLow->setText(QStringLiteral("7"));
    w.ApplyReply(r);
    EXPECT_EQ(w.Edit_InputLow->text(), QStringLiteral("7"));

    // Settings outside the lists leave those controls as they were.
    w.SpeedButton_ReadSettings->click();
    r.InputType = 150;
    r.ModbusParity = 9;
    r.ModbusBaudIndex = 6;
    r.ModbusAddress = 250;
    w.ApplyReply(r);
    EXPECT_EQ(w.RadioGroup_BemenetTipusa->ItemIndex(), 0);
    EXPECT_EQ(w.RadioGroup_MODBUSParity->ItemIndex(), 2);
    EXPECT_EQ(w.ComboBox_MODBUSBaudRate->currentIndex(), 5);
    EXPECT_EQ(w.ComboBox_MODBUSAddress->currentIndex(), 247);
    const vq::RequestBlock q = w.BuildRequest();
    EXPECT_EQ(q.InputType, 100);
    EXPECT_EQ(q.ModbusParity, 2);
}

TEST(MainWindowStatus, IncompatibleFirmwareExplainsInTheChosenLanguageAndEnds)
{
    struct Case {
        const char *language;
        quint16 year;
        quint8 month, day;
        bool rejected;
        const char *caption;
        const char *firstLine;
    };
    const Case cases[] = {
        {"english", 2012, 5, 2, true, "This software is not compatible with the instrument.",
         "The firmware of instrument is V2012-05-02"},
        {"magyar", 2016, 11, 12, true, "Ez a szoftver és a készülék nem kompatibilis egymással.",
         "A készülékben lévő förmver verziószáma: V2016-11-12"},
        {"english", 2013, 11, 28, false, "", ""},
        {"magyar", 2016, 11, 11, false, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.year * 10000 + c.month * 100 + c.day);
        WindowFixture f;
        f.writeIni(QByteArray("[Language]\nGsSelectedLanguage=") + c.language + "\n");
        TForm_Main &w = f.create();
        auto *dialog = new TForm_DUTHiba(&w);
        w.setDUTHibaDialog(dialog);
        int shown = 0;
        QString caption;
        QStringList lines;
        QTimer presser;
        QObject::connect(&presser, &QTimer::timeout, [&] {
            if (dialog->isVisible()) {
                ++shown;
                caption = dialog->windowTitle();
                lines = dialog->MemoLines();
                QTest::keyClick(dialog, Qt::Key_Escape); // works OK
            }
        });
        presser.start(20);
        vq::ReplyBlock r = goodReply();
        r.FirmwareYear = c.year;
        r.FirmwareMonth = c.month;
        r.FirmwareDay = c.day;
        r.ErrorCode = 42;
        w.ApplyReply(r);
        presser.stop();
        EXPECT_EQ(shown, c.rejected ? 1 : 0);
        EXPECT_EQ(w.TerminationRequested(), c.rejected);
        // The reply is decoded to its end in any case.
        EXPECT_EQ(w.Label_ErrorNumber->text(), QStringLiteral("42"));
        if (c.rejected) {
            EXPECT_EQ(caption, QString::fromUtf8(c.caption));
            ASSERT_EQ(lines.size(), 8);
            EXPECT_EQ(lines[0], QString::fromUtf8(c.firstLine));
            // The dialog shows every line of the memo as the check words it (compared line by
            // line with the full table in the check's own test).
            EXPECT_EQ(lines, firmwarecheck::mismatchMemoLines(QString::fromLatin1(c.language),
                                                               c.year * 10000u + c.month * 100u + c.day));
            EXPECT_FALSE(dialog->isVisible());
        }
    }
}

// --- settings editors -----------------------------------------------------------------------

TEST(MainWindowSettings, TypedSeparatorsAndExitPatterns)
{
    WindowFixture f;
    TForm_Main &w = f.create();
    w.activateWindow();
    (void)QTest::qWaitForWindowActive(&w, 2000);
    w.Edit_InputLow->setFocus();
    w.Edit_InputLow->clear();
    QTest::keyClicks(w.Edit_InputLow, QStringLiteral("2,5"));
    EXPECT_EQ(w.Edit_InputLow->text(), QStringLiteral("2") + dp() + QStringLiteral("5"));
    w.Edit_InputLow->clear();
    QTest::keyClicks(w.Edit_InputLow, QStringLiteral("2.5"));
    EXPECT_EQ(w.Edit_InputLow->text(), QStringLiteral("2") + dp() + QStringLiteral("5"));
    w.Edit_InputLowExit(w.Edit_InputLow);
    EXPECT_EQ(w.Edit_InputLow->text(), withDp(QStringLiteral("2.5000")));

    struct Case {
        QLineEdit *edit;
        const char *typed;
        const char *shown;
    };
    const Case cases[] = {
        {w.Edit_InputHigh, "0.25", "0.25000"}, {w.Edit_InputHigh, "125", "125.00"}, {w.Edit_InputHigh, "10", "10.000"},
        {w.Edit_InputLow, "-0.1", "-0.10000"}, {w.Edit_InputLow, "abc", "0.00000"}, {w.Edit_OutputLow, "abc", "0.000"},
        {w.Edit_OutputHigh, "20", "20.000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        c.edit->setText(withDp(QString::fromLatin1(c.typed)));
        if (c.edit == w.Edit_InputLow || c.edit == w.Edit_InputHigh)
            w.Edit_InputLowExit(c.edit);
        else
            w.Edit_OutputLowExit(c.edit);
        EXPECT_EQ(c.edit->text(), withDp(QString::fromLatin1(c.shown)));
    }

    // Leaving an edit by focus runs the exit rule.
    w.Edit_OutputLow->setText(QStringLiteral("4"));
    w.Edit_OutputLow->setFocus();
    w.Edit_OutputHigh->setFocus();
    EXPECT_TRUE(testutil::waitUntil([&] { return w.Edit_OutputLow->text() == withDp(QStringLiteral("4.000")); }));

    // Switching to another window or opening the context menu does not leave the edit.
    for (Qt::FocusReason reason : {Qt::ActiveWindowFocusReason, Qt::PopupFocusReason}) {
        w.Edit_InputHigh->setText(QStringLiteral("12"));
        QFocusEvent out(QEvent::FocusOut, reason);
        QCoreApplication::sendEvent(w.Edit_InputHigh, &out);
        EXPECT_EQ(w.Edit_InputHigh->text(), QStringLiteral("12")) << int(reason);
    }
    QFocusEvent byTab(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(w.Edit_InputHigh, &byTab);
    EXPECT_EQ(w.Edit_InputHigh->text(), withDp(QStringLiteral("12.000")));
}

TEST(MainWindowSettings, FactoryDefaultsByInstrumentType)
{
    WindowFixture f;
    TForm_Main &w = f.create();
    w.RadioGroup_BemenetTipusa->setItemIndex(1);
    w.RadioGroup_MODBUSParity->setItemIndex(2);
    w.ComboBox_MODBUSAddress->setCurrentIndex(9);
    w.Edit_InputLow->setText(QStringLiteral("7"));

    // Before any reply only the groups are reset.
    w.Button_GyariAlapSkala->click();
    EXPECT_EQ(w.RadioGroup_BemenetTipusa->ItemIndex(), 0);
    EXPECT_EQ(w.Label_InputLowMertekegyseg->text(), QStringLiteral("mA"));
    EXPECT_EQ(w.RadioGroup_MODBUSParity->ItemIndex(), 1);
    EXPECT_EQ(w.ComboBox_MODBUSAddress->currentIndex(), 0);
    EXPECT_EQ(w.ComboBox_MODBUSBaudRate->currentIndex(), 2);
    EXPECT_EQ(w.Edit_InputLow->text(), QStringLiteral("7"));

    w.InstrumentType = 0;
    w.Button_GyariAlapSkala->click();
    EXPECT_EQ(w.Edit_InputLow->text(), withDp(QStringLiteral("0.00000")));
    EXPECT_EQ(w.Edit_InputHigh->text(), withDp(QStringLiteral("22.000")));
    EXPECT_EQ(w.Edit_OutputLow->text(), withDp(QStringLiteral("0.000")));
    EXPECT_EQ(w.Edit_OutputHigh->text(), withDp(QStringLiteral("22.000")));

    w.InstrumentType = 1;
    w.Button_GyariAlapSkala->click();
    EXPECT_EQ(w.Edit_InputLow->text(), withDp(QStringLiteral("-25.000")));
    EXPECT_EQ(w.Edit_InputHigh->text(), withDp(QStringLiteral("25.000")));
}

TEST(MainWindowSettings, SpeedButtonGroupsFollowTheirContainer)
{
    WindowFixture f;
    TForm_Main &w = f.create();
    // Read and Write exclude each other but both may be up.
    w.SpeedButton_WriteSettings->click();
    EXPECT_TRUE(w.SpeedButton_WriteSettings->Down());
    EXPECT_FALSE(w.SpeedButton_ReadSettings->Down());
    w.SpeedButton_WriteSettings->click();
    EXPECT_FALSE(w.SpeedButton_WriteSettings->Down());
    EXPECT_FALSE(w.SpeedButton_ReadSettings->Down());
    // Restart (group 5 in GroupBox_System) and the Test page buttons (group 5 in GroupBox8)
    // do not affect each other.
    w.SpeedButton_Reset->click();
    w.SpeedButton_HomersekletMinMaxTorlese->setDown(true);
    EXPECT_TRUE(w.SpeedButton_Reset->Down());
    EXPECT_TRUE(w.SpeedButton_HomersekletMinMaxTorlese->Down());
}

// --- commands that need a yes ---------------------------------------------------------------

// "FRAM törlése -> Reset" erases the instrument's calibration and settings: a click asks first, in
// the window's language. While the question is open nothing changes; a no leaves everything as
// it was; only a yes puts the button down, and from there the command lives as any other.
TEST(MainWindowCommands, ClearingTheMemoryAsksFirst)
{
    WindowFixture f;
    f.writeIni("[Language]\nGsSelectedLanguage=english\n");
    TForm_Main &w = f.create({QStringLiteral("VQ3580V_D"), QStringLiteral("/KORVAX")});
    w.PageControl1->setCurrentWidget(w.TabSheet_Test);
    TSpeedButton *clear = w.SpeedButton_FRAMTorlesReset;
    TSpeedButton *temperature = w.SpeedButton_HomersekletMinMaxTorlese;

    QList<YesNoQuestion> asked;
    bool answer = false;
    bool temperatureDownWhileAsked = false;
    w.setAskFunction([&](const YesNoQuestion &q) {
        asked.append(q);
        // The question is open: the button is still up and its bit not in the request.
        EXPECT_FALSE(clear->Down());
        EXPECT_EQ(w.BuildRequest().Commands & vq::command::ClearMemoryRestart, 0);
        temperatureDownWhileAsked = temperature->Down();
        return answer;
    });

    QTest::mouseClick(temperature, Qt::LeftButton);
    ASSERT_TRUE(temperature->Down());

    // No: as if the click had not happened.
    QTest::mouseClick(clear, Qt::LeftButton);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].text.contains(QStringLiteral("FRAM")));
    EXPECT_TRUE(asked[0].text.contains(QStringLiteral("calibration")));
    EXPECT_EQ(asked[0].yes, QStringLiteral("Yes"));
    EXPECT_EQ(asked[0].no, QStringLiteral("No"));
    EXPECT_FALSE(clear->Down());
    EXPECT_TRUE(temperature->Down());
    EXPECT_EQ(w.BuildRequest().Commands, vq::command::ClearTemperatureExtremes);

    // Yes: down, releasing the temperature button (which stays down while the question is
    // open), and only its bit goes out.
    answer = true;
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_EQ(asked.size(), 2);
    EXPECT_TRUE(temperatureDownWhileAsked);
    EXPECT_TRUE(clear->Down());
    EXPECT_FALSE(temperature->Down());
    EXPECT_EQ(w.BuildRequest().Commands, vq::command::ClearMemoryRestart);

    // Released by hand without a question; pressed again, asked again.
    answer = false;
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_EQ(asked.size(), 2);
    EXPECT_FALSE(clear->Down());
    EXPECT_EQ(w.BuildRequest().Commands, 0);
    clear->click();
    EXPECT_EQ(asked.size(), 3);
    EXPECT_FALSE(clear->Down());

    // Down after a yes, it stays down until the instrument acknowledges bit 3.
    answer = true;
    clear->click();
    vq::ReplyBlock r = goodReply();
    r.Acknowledge = vq::command::ClearTemperatureExtremes;
    w.ApplyReply(r);
    EXPECT_TRUE(clear->Down());
    r.Acknowledge = vq::command::ClearMemoryRestart;
    w.ApplyReply(r);
    EXPECT_FALSE(clear->Down());

    // In Hungarian the question is Hungarian.
    answer = false;
    w.SpeedButton_Magyar->click();
    QTest::mouseClick(clear, Qt::LeftButton);
    ASSERT_EQ(asked.size(), 5);
    EXPECT_TRUE(asked.last().text.contains(QStringLiteral("kalibrációját")));
    EXPECT_EQ(asked.last().yes, QStringLiteral("Igen"));
    EXPECT_EQ(asked.last().no, QStringLiteral("Nem"));
    EXPECT_FALSE(clear->Down());
}

// The question as the user meets it: a modal box whose default is No, where Esc and Enter both
// keep the memory, and only the Yes button clears it.
TEST(MainWindowCommands, MemoryClearQuestionDefaultsToNo)
{
    struct Case {
        const char *language;
        const char *yes;
        const char *no;
    };
    for (const Case &c : {Case{"english", "Yes", "No"}, Case{"magyar", "Igen", "Nem"}}) {
        SCOPED_TRACE(c.language);
        WindowFixture f;
        f.writeIni(QByteArray("[Language]\nGsSelectedLanguage=") + c.language + "\n");
        TForm_Main &w = f.create({QStringLiteral("VQ3580V_D"), QStringLiteral("/KORVAX")});
        w.PageControl1->setCurrentWidget(w.TabSheet_Test);

        // Clicks the button and, once the box is open, acts on it; returns whether a box opened.
        const auto clickAndAnswer = [&](const std::function<void(QMessageBox *)> &act) {
            bool seen = false;
            QTimer answerer;
            QObject::connect(&answerer, &QTimer::timeout, [&] {
                auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                if (!box || !box->isVisible())
                    return;
                answerer.stop();
                seen = true;
                EXPECT_FALSE(w.SpeedButton_FRAMTorlesReset->Down());
                ASSERT_NE(box->defaultButton(), nullptr);
                EXPECT_EQ(box->defaultButton()->text(), QString::fromUtf8(c.no));
                ASSERT_NE(box->escapeButton(), nullptr);
                EXPECT_EQ(box->escapeButton(), box->defaultButton());
                QStringList captions;
                for (QAbstractButton *b : box->buttons())
                    captions << b->text();
                captions.sort();
                QStringList expected{QString::fromUtf8(c.yes), QString::fromUtf8(c.no)};
                expected.sort();
                EXPECT_EQ(captions, expected);
                EXPECT_EQ(box->text(), memoryclear::question(*language::fromName(QString::fromLatin1(c.language))).text);
                act(box);
            });
            answerer.start(10);
            QTest::mouseClick(w.SpeedButton_FRAMTorlesReset, Qt::LeftButton);
            answerer.stop();
            return seen;
        };

        EXPECT_TRUE(clickAndAnswer([](QMessageBox *box) { QTest::keyClick(box, Qt::Key_Escape); }));
        EXPECT_FALSE(w.SpeedButton_FRAMTorlesReset->Down()) << "Esc";
        EXPECT_TRUE(clickAndAnswer([](QMessageBox *box) { QTest::keyClick(box, Qt::Key_Return); }));
        EXPECT_FALSE(w.SpeedButton_FRAMTorlesReset->Down()) << "Enter";
        EXPECT_TRUE(clickAndAnswer([](QMessageBox *box) { box->close(); }));
        EXPECT_FALSE(w.SpeedButton_FRAMTorlesReset->Down()) << "closed";
        EXPECT_TRUE(clickAndAnswer([&](QMessageBox *box) {
            for (QAbstractButton *b : box->buttons())
                if (b->text() == QString::fromUtf8(c.yes))
                    b->click();
        }));
        EXPECT_TRUE(w.SpeedButton_FRAMTorlesReset->Down()) << "Yes";
        EXPECT_EQ(w.BuildRequest().Commands, vq::command::ClearMemoryRestart);
    }
}

// Every acknowledge bit releases its own command button and no other.
TEST(MainWindowStatus, EachAcknowledgeBitReleasesItsOwnButton)
{
    WindowFixture f;
    TForm_Main &w = f.create({QStringLiteral("VQ3580V_D"), QStringLiteral("/KORVAX")});
    TSpeedButton *const input = w.TabSheet_InputCalibration->SpeedButton_ADCalBeiras;
    TSpeedButton *const output = w.TabSheet_OutputCalibration->SpeedButton_WriteOutputCalibrationToDT;
    struct Case {
        quint8 bit;
        TSpeedButton *button; // null: no button has that bit
    };
    const Case cases[] = {
        {7, input},           {6, output},
        {5, w.SpeedButton_WriteSettings},           {4, w.SpeedButton_Reset},
        {3, w.SpeedButton_FRAMTorlesReset},         {1, w.SpeedButton_HomersekletMinMaxTorlese},
        {2, nullptr},         {0, nullptr},
    };
    const QList<TSpeedButton *> commands = {input, output, w.SpeedButton_WriteSettings, w.SpeedButton_Reset,
                                            w.SpeedButton_HomersekletMinMaxTorlese};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.bit));
        // As many commands pending as can be at once (the two Test page buttons exclude each other).
        for (TSpeedButton *b : commands)
            b->setDown(true);
        if (c.button == w.SpeedButton_FRAMTorlesReset)
            c.button->setDown(true);
        QHash<TSpeedButton *, bool> before;
        for (TSpeedButton *b : commands + QList<TSpeedButton *>{w.SpeedButton_FRAMTorlesReset})
            before[b] = b->Down();
        const quint8 bitsBefore = w.CommandBits();

        vq::ReplyBlock r = goodReply();
        r.Acknowledge = quint8(1u << c.bit);
        w.ApplyReply(r);
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            EXPECT_EQ(it.key()->Down(), it.key() == c.button ? false : it.value()) << it.key()->objectName().toStdString();
        EXPECT_EQ(w.CommandBits(), c.button ? bitsBefore & ~r.Acknowledge : bitsBefore);
    }
}

// --- the service pages keep their texts ------------------------------------------------------

// The calibration, output check and test pages keep their design texts in both languages: the
// Input Calibration wizard speaks Hungarian, the Output Calibration steps English, whichever
// language the rest of the window shows.
TEST(MainWindowLanguage, ServicePagesKeepTheirTextsAcrossASwitch)
{
    WindowFixture f;
    f.writeIni("[Language]\nGsSelectedLanguage=english\n");
    TForm_Main &w = f.create({QStringLiteral("VQ3580V_D"), QStringLiteral("/KORVAX")});
    w.PageControl1->setCurrentWidget(w.TabSheet_InputCalibration); // the input wizard on its first step
    const QList<QWidget *> pages = {w.TabSheet_InputCalibration, w.TabSheet_OutputCalibration,
                                    w.TabSheet_KimenetEllenorzes, w.TabSheet_Test};
    const auto texts = [&] {
        QStringList all;
        for (QWidget *page : pages) {
            all << w.PageControl1->tabText(w.PageControl1->indexOf(page));
            for (QLabel *l : page->findChildren<QLabel *>())
                all << l->objectName() + QStringLiteral(": ") + l->text();
            for (QAbstractButton *b : page->findChildren<QAbstractButton *>())
                all << b->objectName() + QStringLiteral(": ") + b->text();
            for (QGroupBox *g : page->findChildren<QGroupBox *>())
                all << g->objectName() + QStringLiteral(": ") + g->title();
            for (QTextEdit *e : page->findChildren<QTextEdit *>())
                all << e->objectName() + QStringLiteral(": ") + e->toPlainText();
        }
        return all;
    };
    const auto stepCaption = [&](int step) {
        for (QLabel *l : w.TabSheet_OutputCalibration->TabSheet_OutCalStep[size_t(step)]->findChildren<QLabel *>())
            if (l->text().startsWith(QStringLiteral("Step ")))
                return l->text();
        return QString();
    };
    TInputCalibrationPage &in = *w.TabSheet_InputCalibration;
    const QStringList english = texts();
    ASSERT_EQ(in.Label_InputCalibration1->text(), QStringLiteral("Uin1 1/3 offszet kalibrálás"));
    ASSERT_TRUE(in.Memo_InputCalibration2->toPlainText().startsWith(QStringLiteral("Zárja össze az Uin1")));
    ASSERT_EQ(stepCaption(0), QStringLiteral("Step 1/7: Change the PWM value until Iout = 4 mA"));
    ASSERT_EQ(stepCaption(6), QStringLiteral("Step 7/7: Write Calibration to Device"));

    for (TSpeedButton *language : {w.SpeedButton_Magyar, w.SpeedButton_Angol, w.SpeedButton_Magyar}) {
        SCOPED_TRACE(language->text().toStdString());
        language->click();
        in.InputCalibrationTick(); // the wizard's timer shows its step again
        EXPECT_EQ(texts(), english);
    }
    // The switch did happen where it should.
    EXPECT_EQ(w.PageControl1->tabText(0), QStringLiteral("Beállítások"));
    EXPECT_EQ(w.SpeedButton_Reset->text(), QStringLiteral("Újraindítás"));
}

// --- output check ---------------------------------------------------------------------------

// The track bar is 0..20 in steps of 5 %: the request carries 0..100, and a range that drifted
// past it is clamped, never wrapped into the byte.
TEST(MainWindowRequest, OutputCheckIsTwentyStepsOfFivePercent)
{
    WindowFixture f;
    TForm_Main &w = f.create({QStringLiteral("VQ3580V_D"), QStringLiteral("/KORVAX")});
    w.PageControl1->setCurrentWidget(w.TabSheet_KimenetEllenorzes);
    QSlider *bar = w.TrackBar_OutCheck;
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 20);
    EXPECT_EQ(bar->singleStep(), 1);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(w.Label_OutputCheckPercent->text(), QStringLiteral("0 %"));

    struct Step {
        std::function<void()> act;
        int percent;
    };
    const Step steps[] = {
        {[&] { w.Button_OutCheckMean->click(); }, 50},
        {[&] { QTest::keyClick(bar, Qt::Key_Right); }, 55},
        {[&] { QTest::keyClick(bar, Qt::Key_Left); QTest::keyClick(bar, Qt::Key_Left); }, 45},
        {[&] { QTest::keyClick(bar, Qt::Key_End); }, 100},
        {[&] { QTest::keyClick(bar, Qt::Key_Right); }, 100}, // the end of the range
        {[&] { w.Button_OutCheckMin->click(); }, 0},
        {[&] { QTest::keyClick(bar, Qt::Key_Left); }, 0},
        {[&] { w.Button_OutCheckMax->click(); }, 100},
    };
    for (const Step &s : steps) {
        s.act();
        SCOPED_TRACE(s.percent);
        EXPECT_EQ(w.Label_OutputCheckPercent->text(), QString::number(s.percent) + QStringLiteral(" %"));
        EXPECT_EQ(w.BuildRequest().OutputCheckPercent, s.percent);
    }

    // A range changed behind the page's back: 52 x 5 would wrap the byte to 4.
    bar->setMaximum(100);
    bar->setValue(52);
    EXPECT_EQ(w.BuildRequest().OutputCheckPercent, 100);
    bar->setMinimum(-1);
    bar->setValue(-1);
    EXPECT_EQ(w.BuildRequest().OutputCheckPercent, 0);
}

// --- test page statistics -------------------------------------------------------------------

// Min, Max and the spread of the averaged readings, per channel; "Törlés" starts a channel's
// spread again from the reading of the moment.
TEST(MainWindowTestPage, MinMaxFollowTheReadingsAndTorlesStartsThemAgain)
{
    WindowFixture f;
    TForm_Main &w = f.create({QStringLiteral("VQ3580V_D"), QStringLiteral("/KORVAX")});
    w.PageControl1->setCurrentWidget(w.TabSheet_Test);
    struct Shown {
        const char *min, *max, *delta;
        double bar;
    };
    const auto expectChannel = [&](int ch, const Shown &e) {
        SCOPED_TRACE(ch);
        EXPECT_EQ((ch ? w.Label_Min1 : w.Label_Min0)->text(), QString::fromUtf8(e.min));
        EXPECT_EQ((ch ? w.Label_Max1 : w.Label_Max0)->text(), QString::fromUtf8(e.max));
        EXPECT_EQ((ch ? w.Label_Delta1 : w.Label_Delta0)->text(), QString::fromUtf8(e.delta));
        EXPECT_NEAR((ch ? w.MBarGraph_Delta1 : w.MBarGraph_Delta0)->MBGValue(), e.bar, 1e-9);
    };
    vq::ReplyBlock r = goodReply();

    // Min and Max start at 0: the first spread reaches from 0 to the reading, and the reading
    // moved all of it.
    r.CurrentAdcAverage = 5000;
    r.VoltageAdcAverage = -1200;
    w.ApplyReply(r);
    expectChannel(0, {"0", "5 000", "5 000", 1.0});
    expectChannel(1, {"-1 200", "0", "1 200", 1.0});

    // "Törlés" on CH0 with a reading of 5000: the labels change with the next reply, 5003.
    w.Button_MinMaxTorles0->click();
    expectChannel(0, {"0", "5 000", "5 000", 1.0});
    r.CurrentAdcAverage = 5003;
    r.VoltageAdcAverage = -1100;
    w.ApplyReply(r);
    expectChannel(0, {"5 000", "5 003", "3", 1.0});
    expectChannel(1, {"-1 200", "0", "1 200", 100.0 / 1200.0}); // not cleared

    // A reading inside the spread moves the bar by its step only.
    r.CurrentAdcAverage = 5001;
    w.ApplyReply(r);
    expectChannel(0, {"5 000", "5 003", "3", 2.0 / 3.0});

    // "Törlés" on CH1 leaves CH0 alone.
    w.Button_MinMaxTorles1->click();
    r.VoltageAdcAverage = -1000;
    w.ApplyReply(r);
    expectChannel(1, {"-1 100", "-1 000", "100", 1.0});
    expectChannel(0, {"5 000", "5 003", "3", 0.0});
}

// No spread yet (all readings 0 so far, or a clear while the reading stands still): the ratio
// of the delta bar is undefined. The bar shows no movement, and the rest of the reply is shown.
TEST(MainWindowTestPage, NoSpreadYetLeavesTheRestOfTheReplyAlone)
{
    WindowFixture f;
    f.writeIni("[Language]\nGsSelectedLanguage=english\n");
    TForm_Main &w = f.create({QStringLiteral("VQ3580V_D"), QStringLiteral("/KORVAX")});
    vq::ReplyBlock r = goodReply();
    r.CurrentAdcAverage = 0;
    r.VoltageAdcAverage = 0;
    r.ErrorCode = 7;
    r.PwmValue = 32768;
    r.uADSamples = 50;
    r.WorkingMinutes = 61;
    w.ApplyReply(r);
    for (TMBarGraph *bar : {w.MBarGraph_Delta0, w.MBarGraph_Delta1}) {
        EXPECT_TRUE(std::isfinite(bar->MBGValue())) << bar->objectName().toStdString();
        EXPECT_EQ(bar->MBGValue(), 0.0);
    }
    EXPECT_EQ(w.Label_Delta0->text(), QStringLiteral("0"));
    EXPECT_EQ(w.Label_Delta1->text(), QStringLiteral("0"));
    // Everything after the statistics in the reply.
    EXPECT_EQ(w.Label_BemenoErtek2->text(), withDp(QStringLiteral("12.346 mA")));
    EXPECT_EQ(w.Label_Uzemorak->text(), QStringLiteral("1 hours  01 minutes."));
    EXPECT_EQ(w.Label_ErrorNumber->text(), QStringLiteral("7"));
    EXPECT_EQ(w.Label_PWMErtek2->text(), QStringLiteral("32 768"));
    EXPECT_EQ(w.Label_uADSamples->text(), QStringLiteral("50"));
    EXPECT_EQ(w.DecodeFailures, 0);

    // A clear while the reading stands still.
    r.CurrentAdcAverage = 4242;
    w.ApplyReply(r);
    w.Button_MinMaxTorles0->click();
    r.ErrorCode = 8;
    w.ApplyReply(r);
    EXPECT_EQ(w.Label_Min0->text(), QStringLiteral("4 242"));
    EXPECT_EQ(w.Label_Max0->text(), QStringLiteral("4 242"));
    EXPECT_EQ(w.Label_Delta0->text(), QStringLiteral("0"));
    EXPECT_EQ(w.MBarGraph_Delta0->MBGValue(), 0.0);
    EXPECT_EQ(w.Label_ErrorNumber->text(), QStringLiteral("8"));
    // Once it moves, the bar is back.
    r.CurrentAdcAverage = 4245;
    w.ApplyReply(r);
    EXPECT_EQ(w.Label_Delta0->text(), QStringLiteral("3"));
    EXPECT_DOUBLE_EQ(w.MBarGraph_Delta0->MBGValue(), 1.0);
}

// --- old values after a lost link -----------------------------------------------------------

namespace {

// The tool tip a hovering mouse brings up over a widget ("" when none shows).
QString hoverToolTip(QWidget *widget)
{
    // Gone at once (hiding it lets it linger for a moment, and it would be taken for a new one).
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->inherits("QTipLabel"))
            delete top;
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), widget->mapToGlobal(QPoint(2, 2)));
    QCoreApplication::sendEvent(widget, &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// What the window shows of each label and bar: text, value, shown or not.
QHash<QWidget *, QString> shownState(TForm_Main &w)
{
    QHash<QWidget *, QString> state;
    for (QWidget *child : w.findChildren<QWidget *>()) {
        QString s = child->isHidden() ? QStringLiteral("hidden|") : QStringLiteral("shown|");
        if (auto *label = qobject_cast<QLabel *>(child))
            state[child] = s + label->text();
        else if (auto *bar = qobject_cast<TMBarGraph *>(child))
            state[child] = s + QString::number(bar->MBGValue());
    }
    return state;
}

} // namespace

// Every widget a reply changes is among the displays that turn old, so none of them can pass
// for live after the link is lost.
TEST(MainWindowStaleValues, EveryDisplayAReplyFillsCanTurnOld)
{
    WindowFixture f;
    f.writeIni("[Language]\nGsSelectedLanguage=english\n");
    TForm_Main &w = f.create({QStringLiteral("VQ3580V_D"), QStringLiteral("/KORVAX")});
    QSet<QWidget *> displays;
    for (const QPointer<QWidget> &d : w.StaleDisplays->displays())
        displays.insert(d);

    vq::ReplyBlock a = goodReply();
    w.ApplyReply(a); // reads the settings back once; the editors stay alone from here on
    const QHash<QWidget *, QString> before = shownState(w);
    // Every field different, the instrument type and a compatible firmware kept.
    vq::ReplyBlock b = a;
    b.FirmwareDay = 10;
    b.CurrentAdcRaw = 111;
    b.VoltageAdcRaw = 222;
    b.CurrentAdcAverage = 333;
    b.VoltageAdcAverage = 444;
    b.Ram1Source = 1;
    b.Ram2Source = 2;
    b.GainCh0 = 4;
    b.GainCh1 = 8;
    b.Status = 0xFC;
    b.RangeIndex = 0;
    b.OutputType = vq::kSignalVoltage;
    b.WorkingMinutes = 999;
    b.CalibrationYear = 2020;
    b.Temperature = 40;
    b.TemperatureMin = 10;
    b.TemperatureMax = 50;
    b.uADSamples = 60;
    b.ErrorCode = 9;
    b.PwmValue = 1234;
    b.uDivider = 2;
    b.ScaleFraction = 0.75;
    w.ApplyReply(b);
    b.Status = 0;       // the values behind "Uncalibrated!" as well
    w.ApplyReply(b);
    const QHash<QWidget *, QString> after = shownState(w);

    int changed = 0;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (before.value(it.key()) == it.value())
            continue;
        ++changed;
        bool covered = false;
        for (QWidget *x = it.key(); x && !covered; x = x->parentWidget())
            covered = displays.contains(x);
        EXPECT_TRUE(covered) << it.key()->objectName().toStdString() << ": " << it.value().toStdString();
    }
    EXPECT_GE(changed, 30) << "the reply changed what it should";
}

// A lost link fades every display that a reply filled, keeps its text, and tells in the tool tip
// when the instrument last answered, in the window's language; the next good reply brings the
// live look back.
TEST(MainWindowStaleValues, LostLinkShowsTheValuesAsOldUntilTheNextReply)
{
    qint64 now = 0;
    const QDateTime midnight(QDate(2024, 5, 6), QTime(0, 0));
    WindowFixture f;
    f.writeIni("[Language]\nGsSelectedLanguage=english\n");
    TForm_Main &w = f.create({QStringLiteral("VQ3580V_D"), QStringLiteral("/KORVAX")});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    StaleValues &stale = *w.StaleDisplays;
    stale.setClocksForTesting([&] { return now; }, [&] { return midnight.addMSecs(now); });

    // Nothing shown yet: nothing turns old.
    stale.transactionEnded(stTimeOut);
    EXPECT_FALSE(stale.isStale());
    EXPECT_TRUE(hoverToolTip(w.Label_BemenoErtek).isEmpty());

    vq::ReplyBlock r = goodReply();
    r.Status = 0x5C;                       // four red flags up
    r.WorkingMinutes = 12345 * 60 + 45;    // cut short in its label, whole in its tool tip
    now = (14 * 3600 + 5 * 60 + 33) * 1000;
    w.ApplyReply(r);
    stale.transactionEnded(stOK);
    QCoreApplication::processEvents();
    const auto looks = [&] {
        QHash<QWidget *, QImage> images;
        for (const QPointer<QWidget> &d : stale.displays())
            if (d->isVisible())
                images[d] = d->grab().toImage();
        return images;
    };
    const QHash<QWidget *, QImage> live = looks();
    const QHash<QWidget *, QString> texts = shownState(w);
    ASSERT_GE(live.size(), 20);

    // The transaction that follows times out.
    now += 2500;
    stale.transactionEnded(stTimeOut);
    ASSERT_TRUE(stale.isStale());
    EXPECT_EQ(stale.lastReplyTime(), QDateTime(QDate(2024, 5, 6), QTime(14, 5, 33)));
    const QHash<QWidget *, QImage> old = looks();
    for (auto it = live.cbegin(); it != live.cend(); ++it)
        EXPECT_NE(old.value(it.key()), it.value()) << "looks live: " << it.key()->objectName().toStdString();
    EXPECT_EQ(shownState(w), texts) << "texts and values stay as the reply left them";

    const QString english = QStringLiteral("Old value: the instrument last answered at 14:05:33.");
    EXPECT_EQ(hoverToolTip(w.Label_BemenoErtek), english);
    EXPECT_EQ(hoverToolTip(w.Label_EEPROMHiba), english);
    EXPECT_EQ(hoverToolTip(w.MBarGraph_SkalaSzazalek), english);
    EXPECT_EQ(hoverToolTip(w.Label_Uzemorak), QStringLiteral("12345 hours  45 minutes.\n") + english);
    EXPECT_TRUE(hoverToolTip(w.Label5).isEmpty()) << "captions are not values";

    // More failures change nothing, the time stays that of the last reply.
    now += 5000;
    stale.transactionEnded(stTimeOut);
    stale.transactionEnded(stClosedPort);
    EXPECT_EQ(hoverToolTip(w.Label_BemenoErtek), english);

    // In Hungarian, and with the date once the day has changed.
    w.SpeedButton_Magyar->click();
    EXPECT_EQ(hoverToolTip(w.Label_BemenoErtek2), QStringLiteral("Régi érték: a készülék utoljára 14:05:33-kor válaszolt."));
    now += 24 * 3600 * 1000;
    EXPECT_EQ(hoverToolTip(w.Label_BemenoErtek2),
              QStringLiteral("Régi érték: a készülék utoljára 2024-05-06 14:05:33-kor válaszolt."));
    w.SpeedButton_Angol->click();
    EXPECT_EQ(hoverToolTip(w.Label_BemenoErtek2),
              QStringLiteral("Old value: the instrument last answered on 2024-05-06 at 14:05:33."));

    // An error answer is no reply.
    stale.transactionEnded(stSlaveError);
    EXPECT_TRUE(stale.isStale());

    // The next good reply: live again, looking exactly as before.
    w.ApplyReply(r);
    stale.transactionEnded(stOK);
    EXPECT_FALSE(stale.isStale());
    QCoreApplication::processEvents();
    const QHash<QWidget *, QImage> again = looks();
    for (auto it = live.cbegin(); it != live.cend(); ++it)
        EXPECT_EQ(again.value(it.key()), it.value()) << "still looks old: " << it.key()->objectName().toStdString();
    EXPECT_TRUE(hoverToolTip(w.Label_BemenoErtek).isEmpty());
    EXPECT_EQ(hoverToolTip(w.Label_Uzemorak), QStringLiteral("12345 hours  45 minutes."));

    // The port closing turns them old as well (MB1's event, as the panel raises it).
    emit w.MB1->OnMBPortOpenedOrClosed(false);
    EXPECT_TRUE(stale.isStale());
    QToolTip::hideText();
}

// No reply for a few exchange periods counts as a lost link, however the transactions end:
// error answers keep the cycle going but bring no values.
TEST(MainWindowStaleValues, SilenceOfAFewExchangePeriodsCountsAsALostLink)
{
    qint64 now = 0;
    WindowFixture f;
    TForm_Main &w = f.create({QStringLiteral("VQ3580V_D"), QStringLiteral("/KORVAX")});
    StaleValues &stale = *w.StaleDisplays;
    stale.setClocksForTesting([&] { return now; }, [&] { return QDateTime(QDate(2024, 5, 6), QTime(9, 0)).addMSecs(now); });

    struct Case {
        const char *line;
        qint64 period;
        qint64 limit; // silence that counts as lost
    };
    for (const Case &c : {Case{"115200 bit/s", 90, 1000}, Case{"9600 bit/s", 480, 1920}, Case{"1200 bit/s", 3700, 14800}}) {
        SCOPED_TRACE(c.line);
        now += 10000;
        emit w.MB1->OnMBPortOpenedOrClosed(true);
        w.ApplyReply(goodReply());
        for (int i = 0; i < 12; ++i) {
            now += c.period;
            stale.transactionEnded(stOK);
        }
        EXPECT_FALSE(stale.isStale());
        EXPECT_TRUE(stale.watchdogArmed());
        EXPECT_EQ(stale.freshness().silenceLimitMs(), c.limit);
        const qint64 lastReply = now;

        // The instrument answers, but only with errors.
        for (now += c.period; now < lastReply + c.limit; now += c.period)
            stale.transactionEnded(stSlaveError);
        now = lastReply + c.limit - 1;
        stale.checkSilence();
        EXPECT_FALSE(stale.isStale());
        EXPECT_TRUE(stale.watchdogArmed()) << "looks again when the time is up";
        now = lastReply + c.limit;
        stale.checkSilence();
        EXPECT_TRUE(stale.isStale());
        EXPECT_FALSE(stale.watchdogArmed());
        EXPECT_EQ(stale.lastReplyTime(), QDateTime(QDate(2024, 5, 6), QTime(9, 0)).addMSecs(lastReply));

        emit w.MB1->OnMBPortOpenedOrClosed(false);
    }
}

// The watchdog runs on its own: silence after a reply turns the values old no sooner than the
// limit allows, and not much later.
TEST(MainWindowStaleValues, TheWatchdogNoticesSilenceByItself)
{
    WindowFixture f;
    TForm_Main &w = f.create({QStringLiteral("VQ3580V_D"), QStringLiteral("/KORVAX")});
    StaleValues &stale = *w.StaleDisplays;
    w.ApplyReply(goodReply());
    QElapsedTimer clock;
    clock.start();
    stale.transactionEnded(stOK);
    const qint64 limit = stale.freshness().silenceLimitMs();
    ASSERT_EQ(limit, ReplyFreshness::kMinimumSilenceMs);
    ASSERT_TRUE(testutil::waitUntil([&] { return stale.isStale(); }, 10000));
    EXPECT_GE(clock.elapsed(), limit);
    EXPECT_LE(clock.elapsed(), limit + 2000);
}

// The plain rule: the exchange period is timed over answered exchanges only, the first one
// replacing the guess; a lost link turns the values old once; a reply makes them live again.
TEST(ReplyFreshness, PeriodAndSpells)
{
    ReplyFreshness f;
    EXPECT_FALSE(f.linkLost()) << "nothing shown, nothing old";
    EXPECT_EQ(f.silenceLimitMs(), ReplyFreshness::kMinimumSilenceMs);

    f.portOpened(0);
    EXPECT_FALSE(f.exchangeEnded(700, ReplyFreshness::Outcome::Reply)); // the first one: 700 ms
    EXPECT_DOUBLE_EQ(f.periodMs(), 700);
    EXPECT_EQ(f.silenceLimitMs(), 2800);
    EXPECT_FALSE(f.exchangeEnded(800, ReplyFreshness::Outcome::ErrorAnswer)); // an answer: timed
    EXPECT_DOUBLE_EQ(f.periodMs(), (3 * 700 + 100) / 4.0);
    EXPECT_EQ(f.lastReplyMs(), 700);
    f.exchangeEnded(5800, ReplyFreshness::Outcome::NoAnswer); // a time-out: not a period
    EXPECT_DOUBLE_EQ(f.periodMs(), 550);
    EXPECT_EQ(f.silenceLeft(700 + 2199), 1);
    EXPECT_EQ(f.silenceLeft(700 + 2200), 0);

    EXPECT_TRUE(f.linkLost());
    EXPECT_TRUE(f.isStale());
    EXPECT_FALSE(f.linkLost()) << "once per spell";
    EXPECT_TRUE(f.exchangeEnded(5900, ReplyFreshness::Outcome::Reply));
    EXPECT_FALSE(f.isStale());
    EXPECT_FALSE(f.exchangeEnded(6000, ReplyFreshness::Outcome::Reply));

    // A closed port: the gap to the first exchange of the next opening is no period.
    f.portClosed();
    EXPECT_TRUE(f.linkLost());
    const double period = f.periodMs();
    EXPECT_TRUE(f.exchangeEnded(60000, ReplyFreshness::Outcome::Reply));
    EXPECT_DOUBLE_EQ(f.periodMs(), period);
}
