// The calibration pages in the window, offscreen and without an instrument: their layout, the
// wiring of buttons, timer, track bar and log to the wizards, and what a page change does.

#include "CalibrationChecks.h"
#include "CalibrationPages.h"
#include "ExchangeBlock.h"
#include "InputCalibrationWizard.h"
#include "MBarGraph.h"
#include "MainControls.h"
#include "OutputCalibrationWizard.h"
#include "TestUtil.h"
#include "WindowTestUtil.h"

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

using apptest::WindowFixture;

namespace {

const QStringList kService{QStringLiteral("VQ3580V_D"), QStringLiteral("/KORVAX")};

struct Place {
    QWidget *control;
    QRect rect; // inside its parent
};

void expectPlaces(std::initializer_list<Place> places)
{
    for (const Place &p : places) {
        SCOPED_TRACE(p.control->objectName().toStdString());
        EXPECT_EQ(p.control->geometry(), p.rect);
    }
}

void expectFont(QWidget *w, int pixels, bool bold)
{
    SCOPED_TRACE(w->objectName().toStdString());
    EXPECT_EQ(w->font().pixelSize(), pixels);
    EXPECT_EQ(w->font().bold(), bold);
}

QStringList lines(const QListWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

vq::ReplyBlock replyWithAverages(qint32 current, qint32 voltage)
{
    vq::ReplyBlock r;
    r.FirmwareYear = 2016;
    r.FirmwareMonth = 11;
    r.FirmwareDay = 11;
    r.CurrentAdcAverage = current;
    r.VoltageAdcAverage = voltage;
    return r;
}

} // namespace

TEST(CalibrationPages, LayoutAsTheFormPlacesIt)
{
    WindowFixture f;
    TForm_Main &w = f.create(kService);
    TInputCalibrationPage &in = *w.TabSheet_InputCalibration;
    TOutputCalibrationPage &out = *w.TabSheet_OutputCalibration;
    expectPlaces({
        {in.SpeedButton_InputCalibrationBack, {8, 4, 57, 41}},
        {in.SpeedButton_InputCalibrationNext, {648, 412, 73, 55}},
        {in.Image_InputCalibrationOK, {352, 4, 41, 41}},
        {in.ListBox_InputCalibrated, {504, 0, 217, 401}},
        {in.PageControl_InputCalibration, {8, 60, 489, 405}},
        {in.Label_InputCalibration1, {8, 3, 465, 31}},
        {in.Memo_InputCalibration2, {8, 40, 465, 49}},
        {in.Image_InputCalibration, {75, 96, 320, 240}},
        {in.SpeedButton_ADCalBeiras, {80, 352, 313, 33}},
        {out.SpeedButton_OutputCalibrationBack, {8, 4, 57, 41}},
        {out.SpeedButton_OutputCalibrationNext, {648, 412, 73, 55}},
        {out.Image_OutputCalibrationOK, {352, 4, 41, 41}},
        {out.ListBox_OutputCalibrated, {504, 0, 217, 401}},
        {out.PageControl4, {8, 60, 489, 233}},
        {out.Image_OutCalStep[0], {11, 40, 460, 180}},
        {out.SpeedButton_Test4mA, {32, 64, 113, 121}},
        {out.SpeedButton_Test12mA, {184, 64, 113, 121}},
        {out.SpeedButton_Test20mA, {336, 64, 113, 121}},
        {out.SpeedButton_Test2V, {32, 64, 113, 121}},
        {out.SpeedButton_Test10V, {336, 64, 113, 121}},
        {out.SpeedButton_WriteOutputCalibrationToDT, {144, 65, 169, 24}},
        {out.GroupBox_PWM, {8, 300, 489, 161}},
        {out.Label_BeallitottPWM, {128, 112, 241, 41}},
        {out.MBarGraph_OutputCalibration, {6, 32, 474, 33}},
        {out.GroupBox_PWMErtekValtoztatas, {6, 20, 475, 85}},
        {out.TrackBar_PWM, {24, 20, 425, 27}},
        {out.Button_Out0, {9, 20, 16, 25}},
        {out.Button_OutVegertek, {449, 20, 16, 25}},
        {out.Button_Out50Percents, {209, 7, 40, 15}},
        {w.MBarGraph_PWM, {48, 8, 625, 17}},
        {w.Label_OutputCheckPercent, {296, 43, 139, 19}},
        {w.TrackBar_OutCheck, {8, 80, 713, 41}},
        {w.Button_OutCheckMin, {8, 128, 57, 33}},
        {w.Button_OutCheckMean, {325, 128, 81, 33}},
        {w.Button_OutCheckMax, {664, 128, 57, 33}},
        {w.RadioGroup_GainForce, {16, 24, 81, 161}},
        {w.RadioGroup_GainForceCH, {104, 24, 89, 161}},
        {w.RadioGroup_DividerForce, {16, 192, 129, 89}},
        {w.RadioGroup_MereshatarForce, {280, 24, 81, 241}},
        {w.GroupBox8, {256, 272, 465, 193}},
        {w.MBarGraph_PWM2, {48, 364, 145, 17}},
    });
    expectFont(in.Label_InputCalibration1, 19, true);
    expectFont(in.Memo_InputCalibration2, 12, true);
    expectFont(in.ListBox_InputCalibrated, 13, true);
    expectFont(out.ListBox_OutputCalibrated, 13, true);
    expectFont(out.Label_BeallitottPWM, 32, true);
    expectFont(out.SpeedButton_Test12mA, 16, false);
    expectFont(w.Label_OutputCheckPercent, 16, true);

    // Back and Next are pictures without a caption.
    for (TSpeedButton *b : {in.SpeedButton_InputCalibrationBack, in.SpeedButton_InputCalibrationNext,
                            out.SpeedButton_OutputCalibrationBack, out.SpeedButton_OutputCalibrationNext}) {
        SCOPED_TRACE(b->objectName().toStdString());
        EXPECT_TRUE(b->text().isEmpty());
        EXPECT_FALSE(b->icon().isNull());
        EXPECT_LE(b->iconSize().width(), b->width());
        EXPECT_LE(b->iconSize().height(), b->height());
    }

    // The ten step buttons: one row at height 54, 25 high, from -10 000 at the left to +10 000.
    const char *captions[10] = {"-10 000", "-1000", "-100", "-10", "-1", "+1", "+10", "+100", "+1000", "+10 000"};
    for (int i = 0; i < 10; ++i) {
        QPushButton *b = out.Button[size_t(i)];
        EXPECT_EQ(b->objectName(), QStringLiteral("Button%1").arg(i + 1));
        EXPECT_EQ(b->text(), QString::fromLatin1(captions[i]));
        EXPECT_EQ(b->y(), 54);
        EXPECT_EQ(b->height(), 25);
        if (i > 0) {
            EXPECT_GT(b->x(), out.Button[size_t(i - 1)]->geometry().right());
        }
        EXPECT_LE(b->geometry().right(), out.GroupBox_PWMErtekValtoztatas->width());
    }
    EXPECT_EQ(out.TrackBar_PWM->maximum(), 100);
    EXPECT_EQ(out.TrackBar_PWM->pageStep(), 10);
    const char *stepCaptions[7] = {
        "Step 1/7: Change the PWM value until Iout = 4 mA",  "Step 2/7: Change the PWM value until Iout = 20 mA",
        "Step 3/7: Check the accuracy of current",            "Step 4/7: Change the PWM value until Uout = 2 V",
        "Step 5/7: Change the PWM value until Uout = 10 V",   "Step 6/7: Check the accuracy of voltage",
        "Step 7/7: Write Calibration to Device",
    };
    for (int i = 0; i < 7; ++i) {
        QWidget *page = out.TabSheet_OutCalStep[size_t(i)];
        EXPECT_EQ(page->objectName(), QStringLiteral("TabSheet_OutCalStep%1").arg(i + 1));
        const auto labels = page->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_FALSE(labels.isEmpty());
        EXPECT_EQ(labels.first()->text(), QString::fromUtf8(stepCaptions[i]));
        EXPECT_EQ(labels.first()->geometry(), QRect(8, 4, 465, 19));
    }
}

// An addition's widget gets the room under a calibration page's log, laid out by the page: beside
// Next, or in Next's place over the log's whole width.
TEST(CalibrationPages, AnAdditionGetsTheRoomUnderTheLog)
{
    WindowFixture f;
    TForm_Main &w = f.create(kService);
    struct Case {
        WindowFace::Page page;
        QWidget *tab;
        QWidget *log;
        QWidget *next;
        QWidget *back;
    };
    const TInputCalibrationPage &in = *w.TabSheet_InputCalibration;
    const TOutputCalibrationPage &out = *w.TabSheet_OutputCalibration;
    for (const Case &c : {Case{WindowFace::Page::InputCalibration, w.TabSheet_InputCalibration, in.ListBox_InputCalibrated,
                               in.SpeedButton_InputCalibrationNext, in.SpeedButton_InputCalibrationBack},
                          Case{WindowFace::Page::OutputCalibration, w.TabSheet_OutputCalibration, out.ListBox_OutputCalibrated,
                               out.SpeedButton_OutputCalibrationNext, out.SpeedButton_OutputCalibrationBack}}) {
        SCOPED_TRACE(c.tab->objectName().toStdString());
        w.PageControl1->setCurrentWidget(c.tab); // laid out in the page control
        auto *beside = new QLabel(&w);
        auto *under = new QPushButton(&w);
        w.placeOnCalibrationPage(c.page, WindowFace::CalibrationArea::BesideNext, beside);
        w.placeOnCalibrationPage(c.page, WindowFace::CalibrationArea::UnderLog, under);
        EXPECT_EQ(beside->parentWidget(), c.tab);
        EXPECT_EQ(under->parentWidget(), c.tab);
        EXPECT_EQ(beside->geometry(), QRect(504, 412, 138, 55));
        EXPECT_EQ(under->geometry(), QRect(504, 419, 217, 41));
        EXPECT_FALSE(beside->geometry().intersects(c.next->geometry()));
        for (QWidget *placed : {static_cast<QWidget *>(beside), static_cast<QWidget *>(under)}) {
            EXPECT_FALSE(placed->geometry().intersects(c.log->geometry()));
            EXPECT_FALSE(placed->geometry().intersects(c.back->geometry()));
            EXPECT_TRUE(c.tab->rect().contains(placed->geometry())) << c.tab->width() << "x" << c.tab->height();
        }
    }
}

TEST(CalibrationPages, InputPageFollowsTheTimerAndTheButtons)
{
    WindowFixture f;
    f.writeIni("[Language]\nGsSelectedLanguage=english\n");
    TForm_Main &w = f.create(kService);
    TInputCalibrationPage &page = *w.TabSheet_InputCalibration;

    w.PageControl1->setCurrentWidget(w.TabSheet_InputCalibration);
    // Step 1 at once: its title, Next only, CH1 on the minimum divider with gain 2 in the request.
    EXPECT_EQ(page.Label_InputCalibration1->text(), QStringLiteral("Uin1 1/3 offszet kalibrálás"));
    EXPECT_TRUE(page.Memo_InputCalibration2->toPlainText().startsWith(QStringLiteral("Zárja össze az Uin1")));
    EXPECT_FALSE(page.SpeedButton_InputCalibrationNext->isHidden());
    EXPECT_TRUE(page.SpeedButton_InputCalibrationBack->isHidden());
    EXPECT_FALSE(page.Image_InputCalibration->pixmap().isNull());
    EXPECT_TRUE(page.NoLiveReadingLabel->isHidden());
    vq::RequestBlock q = w.BuildRequest();
    EXPECT_EQ(q.GainForce, 64 + 130);
    EXPECT_EQ(q.DividerForce, 128);

    // Replies decoded while the step is shown, but the port is closed (the instrument gone, the
    // panel says so): Next takes nothing at the timer's tick, and the step says why.
    for (int i = 0; i < 3; ++i) {
        const vq::ReplyBlock r = replyWithAverages(55, 1234);
        w.ApplyReply(r);
        emit w.ReplyDecoded(r);
    }
    page.SpeedButton_InputCalibrationNext->click();
    ASSERT_TRUE(testutil::waitUntil([&] { return !w.InputCalibration->nextRequested(); }));
    EXPECT_EQ(w.InputCalibration->step(), 11);
    EXPECT_EQ(page.ListBox_InputCalibrated->count(), 0);
    EXPECT_EQ(w.BuildRequest().InCalLow1, 0);
    ASSERT_TRUE(testutil::waitUntil([&] { return page.NoLiveReadingLabel->isVisible(); }));
    EXPECT_EQ(page.NoLiveReadingLabel->text(), QStringLiteral("No live reading from the instrument: Next took nothing."));
    // It follows the window's language while shown.
    w.SpeedButton_Magyar->click();
    EXPECT_TRUE(testutil::waitUntil([&] {
        return page.NoLiveReadingLabel->text() == QStringLiteral("Nincs élő mérés a készüléktől: a Next nem rögzített értéket.");
    }));
    // Its own line in the frame, clear of every control of the step.
    const QRect line = page.NoLiveReadingLabel->geometry();
    EXPECT_EQ(page.NoLiveReadingLabel->parentWidget(), page.PageControl_InputCalibration);
    EXPECT_TRUE(page.PageControl_InputCalibration->contentsRect().contains(line));
    for (QWidget *control : std::initializer_list<QWidget *>{page.Label_InputCalibration1, page.Memo_InputCalibration2,
                                                             page.Image_InputCalibration, page.SpeedButton_ADCalBeiras})
        EXPECT_FALSE(control->geometry().intersects(line)) << control->objectName().toStdString();
    // A new step, or a page change, takes it away.
    w.PageControl1->setCurrentWidget(w.TabSheet_Test);
    w.PageControl1->setCurrentWidget(w.TabSheet_InputCalibration);
    EXPECT_TRUE(page.NoLiveReadingLabel->isHidden());

    // A store still waiting when the page is entered again is withdrawn with its hidden button.
    page.SpeedButton_ADCalBeiras->show();
    page.SpeedButton_ADCalBeiras->setDown(true);
    w.PageControl1->setCurrentWidget(w.TabSheet_Test);
    EXPECT_EQ(w.BuildRequest().Commands & vq::command::StoreInputCalibration, vq::command::StoreInputCalibration);
    w.PageControl1->setCurrentWidget(w.TabSheet_InputCalibration);
    EXPECT_TRUE(page.SpeedButton_ADCalBeiras->isHidden());
    EXPECT_EQ(w.BuildRequest().Commands, 0);

    // The wizard hears of an acknowledged store only when one was asked for.
    QSignalSpy stored(w.InputCalibration, &calibration::InputCalibrationWizard::stored);
    vq::ReplyBlock ack = replyWithAverages(0, 0);
    ack.Acknowledge = vq::command::StoreInputCalibration;
    w.ApplyReply(ack);
    EXPECT_EQ(stored.count(), 0);
    page.SpeedButton_ADCalBeiras->setDown(true);
    w.ApplyReply(ack);
    EXPECT_EQ(stored.count(), 1);
    EXPECT_FALSE(page.SpeedButton_ADCalBeiras->Down());
}

TEST(CalibrationPages, StoreButtonsJudgeTheValuesBeforeTheCommandGoes)
{
    WindowFixture f;
    f.writeIni("[Language]\nGsSelectedLanguage=english\n");
    TForm_Main &w = f.create(kService);
    TInputCalibrationPage &in = *w.TabSheet_InputCalibration;
    TOutputCalibrationPage &out = *w.TabSheet_OutputCalibration;
    QList<calibration::StoreVerdict> asked, told;
    bool answer = false;
    in.askStoreAnyway = [&](const calibration::StoreVerdict &v) {
        asked.append(v);
        return answer;
    };
    in.tellStoreRefused = [&](const calibration::StoreVerdict &v) { told.append(v); };
    out.askStoreAnyway = in.askStoreAnyway;

    // Input captures that were never measured by the wizard (plausible as numbers): refused,
    // the button stays up and no request carries the command.
    calibration::InputCalibrationValues values;
    for (size_t k = 0; k < 7; ++k) {
        values.low[k] = 100;
        values.high[k] = 5000000;
    }
    w.InputCalibration->setValues(values);
    w.PageControl1->setCurrentWidget(w.TabSheet_InputCalibration);
    in.SpeedButton_ADCalBeiras->show();
    QTest::mouseClick(in.SpeedButton_ADCalBeiras, Qt::LeftButton);
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told[0].kind, calibration::StoreVerdict::Kind::Refuse);
    EXPECT_TRUE(told[0].text.contains(QStringLiteral("Iin (-25 mA ... +25 mA): High7 was not measured from a live reading")));
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_FALSE(in.SpeedButton_ADCalBeiras->Down());
    EXPECT_EQ(w.BuildRequest().Commands, 0);

    // The output wizard walked through without touching the PWM: 1, 65535, 1, 65535. Asked in
    // the window's language; No keeps the command back.
    w.PageControl1->setCurrentWidget(w.TabSheet_OutputCalibration);
    for (int i = 0; i < 6; ++i)
        out.SpeedButton_OutputCalibrationNextClick2();
    ASSERT_EQ(w.OutputCalibration->step(), 7);
    w.SpeedButton_Magyar->click();
    QTest::mouseClick(out.SpeedButton_WriteOutputCalibrationToDT, Qt::LeftButton);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].title, QStringLiteral("Valószínűtlen kimeneti kalibrálás"));
    EXPECT_TRUE(asked[0].text.contains(QStringLiteral("A 20 mA-es pont (PWM 65 535) a PWM-tartomány szélén van")));
    EXPECT_EQ(asked[0].noButton, QStringLiteral("Nem"));
    EXPECT_FALSE(out.SpeedButton_WriteOutputCalibrationToDT->Down());
    EXPECT_EQ(w.BuildRequest().Commands, 0);
    // "Write anyway": down, and the request is the one a plain press always sent.
    answer = true;
    QTest::mouseClick(out.SpeedButton_WriteOutputCalibrationToDT, Qt::LeftButton);
    EXPECT_EQ(asked.size(), 2);
    EXPECT_TRUE(out.SpeedButton_WriteOutputCalibrationToDT->Down());
    vq::RequestBlock q = w.BuildRequest();
    EXPECT_EQ(q.Commands, vq::command::StoreOutputCalibration);
    EXPECT_EQ(q.OutCal4mA, 1);
    EXPECT_EQ(q.OutCal20mA, 65535);
    // Released by hand: withdrawn, nothing asked.
    QTest::mouseClick(out.SpeedButton_WriteOutputCalibrationToDT, Qt::LeftButton);
    EXPECT_EQ(asked.size(), 2);
    EXPECT_FALSE(out.SpeedButton_WriteOutputCalibrationToDT->Down());

    // Values found at the bench: the command goes at once, without a question.
    for (int i = 0; i < 6; ++i)
        out.SpeedButton_OutputCalibrationBackClick3();
    const qint32 found[4] = {11900, 59600, 12500, 62400};
    int point = 0;
    for (int i = 0; i < 6; ++i) {
        if (i != 2 && i != 5)
            w.OutputCalibration->setPwmSetting(found[point++]);
        out.SpeedButton_OutputCalibrationNextClick2();
    }
    ASSERT_EQ(w.OutputCalibration->step(), 7);
    QTest::mouseClick(out.SpeedButton_WriteOutputCalibrationToDT, Qt::LeftButton);
    EXPECT_EQ(asked.size(), 2);
    EXPECT_TRUE(out.SpeedButton_WriteOutputCalibrationToDT->Down());
    q = w.BuildRequest();
    EXPECT_EQ(q.Commands, vq::command::StoreOutputCalibration);
    EXPECT_EQ(q.OutCal4mA, 11900);
    EXPECT_EQ(q.OutCal20mA, 59600);
    EXPECT_EQ(q.OutCal2V, 12500);
    EXPECT_EQ(q.OutCal10V, 62400);
}

TEST(CalibrationPages, ListRoutines)
{
    QListWidget list;
    for (int i = 0; i < 5; ++i)
        list.addItem(QString::number(i));
    list.setCurrentRow(1);
    RemoveLastListLines(&list, 2);
    EXPECT_EQ(lines(&list), (QStringList{"0", "1", "2"}));
    EXPECT_EQ(list.currentRow(), 2);
    EXPECT_TRUE(list.selectedItems().isEmpty());
    RemoveLastListLines(&list, 10);
    EXPECT_EQ(list.count(), 0);

    AddOutputCalibrationLine(&list, QStringLiteral("Step 1:"), false);
    AddOutputCalibrationLine(&list, QStringLiteral("Step 2:"), true);
    EXPECT_EQ(lines(&list), (QStringList{"Step 1:", QString(43, QLatin1Char('-')), "Step 2:"}));
    ASSERT_EQ(list.selectedItems().size(), 1);
    EXPECT_EQ(list.selectedItems().first(), list.item(2));
}

TEST(CalibrationPages, OutputPageControlsTheSetting)
{
    WindowFixture f;
    TForm_Main &w = f.create(kService);
    TOutputCalibrationPage &page = *w.TabSheet_OutputCalibration;
    // As the program starts.
    EXPECT_EQ(page.PageControl4->currentIndex(), 0);
    EXPECT_TRUE(page.SpeedButton_OutputCalibrationBack->isHidden());
    EXPECT_FALSE(page.SpeedButton_OutputCalibrationNext->isHidden());
    EXPECT_EQ(page.Label_BeallitottPWM->text(), QStringLiteral("00 000"));
    EXPECT_TRUE(page.MBarGraph_OutputCalibration->isHidden());
    EXPECT_TRUE(page.SpeedButton_Test12mA->Down());
    EXPECT_TRUE(page.SpeedButton_Test6V->Down());

    w.PageControl1->setCurrentWidget(w.TabSheet_OutputCalibration);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    EXPECT_EQ(w.BuildRequest().PwmForce, 1);
    page.Button_OutVegertek->click();
    EXPECT_EQ(page.Label_BeallitottPWM->text(), QStringLiteral("65 535"));
    EXPECT_EQ(page.TrackBar_PWM->value(), 100);
    EXPECT_DOUBLE_EQ(page.MBarGraph_OutputCalibration->MBGValue(), 1.0);
    page.Button_Out50Percents->click();
    EXPECT_EQ(page.Label_BeallitottPWM->text(), QStringLiteral("32 768"));
    EXPECT_EQ(page.TrackBar_PWM->value(), 50);
    EXPECT_EQ(w.BuildRequest().PwmForce, 32768);
    page.Button[0]->click(); // -10 000
    page.Button[8]->click(); // +1000
    page.Button[5]->click(); // +1
    EXPECT_EQ(page.Label_BeallitottPWM->text(), QStringLiteral("23 769"));
    page.Button_Out0->click();
    EXPECT_EQ(page.Label_BeallitottPWM->text(), QStringLiteral("00 000"));
    EXPECT_EQ(w.BuildRequest().PwmForce, 1);

    // The track bar acts only while it has the focus.
    page.TrackBar_PWM->setValue(70);
    EXPECT_EQ(w.OutputCalibration->pwmSetting(), 0);
    page.TrackBar_PWM->setFocus();
    ASSERT_TRUE(testutil::waitUntil([&] { return page.TrackBar_PWM->hasFocus(); }));
    page.TrackBar_PWM->setValue(30);
    EXPECT_EQ(w.OutputCalibration->pwmSetting(), 19660);
    EXPECT_EQ(page.Label_BeallitottPWM->text(), QStringLiteral("19 660"));
    EXPECT_EQ(page.TrackBar_PWM->value(), 30);
    // A click in its groove moves it a page, as a drag does: whole percents.
    page.TrackBar_PWM->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(w.OutputCalibration->pwmSetting(), 26214);
    // A button takes the focus from it; the track bar then follows the setting.
    QTest::mouseClick(page.Button[9], Qt::LeftButton); // +10 000
    EXPECT_EQ(w.OutputCalibration->pwmSetting(), 36214);
    EXPECT_EQ(page.TrackBar_PWM->value(), 55);

    // Steps 1 and 2 recorded; the log's last line selected; step 3 forces the midpoint.
    page.SpeedButton_OutputCalibrationNext->click();
    EXPECT_EQ(lines(page.ListBox_OutputCalibrated), (QStringList{"Step 1:", "uOut4mA = 36 214"}));
    EXPECT_EQ(page.ListBox_OutputCalibrated->currentRow(), 1);
    EXPECT_EQ(page.Label_BeallitottPWM->text(), QStringLiteral("65 535"));
    page.SpeedButton_OutputCalibrationNext->click();
    EXPECT_EQ(page.ListBox_OutputCalibrated->count(), 5);
    EXPECT_EQ(page.ListBox_OutputCalibrated->item(2)->text(), QString(43, QLatin1Char('-')));
    EXPECT_EQ(page.PageControl4->currentIndex(), 2);
    EXPECT_TRUE(page.GroupBox_PWMErtekValtoztatas->isHidden());
    EXPECT_FALSE(page.MBarGraph_OutputCalibration->isHidden());
    EXPECT_EQ(w.BuildRequest().PwmForce, 50874); // (36214 + 65535) / 2 = 50874.5 -> even

    // The check points exclude each other; clicking the one that is down applies it again.
    page.SpeedButton_Test4mA->click();
    EXPECT_FALSE(page.SpeedButton_Test12mA->Down());
    EXPECT_EQ(w.BuildRequest().PwmForce, 36214);
    page.SpeedButton_Test4mA->click();
    EXPECT_TRUE(page.SpeedButton_Test4mA->Down());
    EXPECT_EQ(w.BuildRequest().PwmForce, 36214);

    // The step survives page changes; Output Check releases the output, coming back forces it.
    w.PageControl1->setCurrentWidget(w.TabSheet_KimenetEllenorzes);
    EXPECT_EQ(w.BuildRequest().PwmForce, 0);
    w.PageControl1->setCurrentWidget(w.TabSheet_OutputCalibration);
    EXPECT_EQ(page.PageControl4->currentIndex(), 2);
    EXPECT_EQ(w.BuildRequest().PwmForce, 36214);
    EXPECT_TRUE(page.SpeedButton_Test4mA->Down());

    // Step 7: no Next, no PWM group; leaving it withdraws a write still waiting.
    for (int i = 0; i < 4; ++i)
        page.SpeedButton_OutputCalibrationNext->click();
    ASSERT_EQ(page.PageControl4->currentIndex(), 6);
    EXPECT_TRUE(page.SpeedButton_OutputCalibrationNext->isHidden());
    EXPECT_TRUE(page.GroupBox_PWM->isHidden());
    EXPECT_FALSE(page.SpeedButton_WriteOutputCalibrationToDT->isHidden());
    // (20 mA was recorded at the end of the PWM range: written only when the technician says so.)
    int asked = 0;
    page.askStoreAnyway = [&](const calibration::StoreVerdict &) { return ++asked; };
    page.SpeedButton_WriteOutputCalibrationToDT->click();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(w.BuildRequest().Commands, vq::command::StoreOutputCalibration);
    page.SpeedButton_OutputCalibrationBack->click();
    EXPECT_EQ(page.PageControl4->currentIndex(), 5);
    EXPECT_EQ(w.BuildRequest().Commands, 0);
    EXPECT_FALSE(page.GroupBox_PWM->isHidden());

    // Back to step 1 empties the log and starts from the recorded 4 mA value.
    for (int i = 0; i < 5; ++i)
        page.SpeedButton_OutputCalibrationBack->click();
    EXPECT_EQ(page.PageControl4->currentIndex(), 0);
    EXPECT_EQ(page.ListBox_OutputCalibrated->count(), 0);
    EXPECT_EQ(page.Label_BeallitottPWM->text(), QStringLiteral("36 214"));
    EXPECT_TRUE(page.SpeedButton_OutputCalibrationBack->isHidden());
    EXPECT_FALSE(page.GroupBox_PWMErtekValtoztatas->isHidden());
}

TEST(CalibrationPages, BothWizardsFromTheKeyboard)
{
    WindowFixture f;
    TForm_Main &w = f.create(kService);
    TOutputCalibrationPage &out = *w.TabSheet_OutputCalibration;
    TInputCalibrationPage &in = *w.TabSheet_InputCalibration;
    w.PageControl1->setCurrentWidget(w.TabSheet_OutputCalibration);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));

    // Enter or Alt+Right is Next, Alt+Left is Back, wherever the focus is in the window; the
    // buttons keep their pictures and still take no focus.
    QWidget *focus = out.Button[5]; // "+1"
    focus->setFocus();
    ASSERT_TRUE(testutil::waitUntil([&] { return focus->hasFocus(); }));
    QTest::keyClick(focus, Qt::Key_Return);
    EXPECT_EQ(w.OutputCalibration->step(), 2);
    QTest::keyClick(focus, Qt::Key_Right, Qt::AltModifier);
    EXPECT_EQ(w.OutputCalibration->step(), 3);
    QTest::keyClick(focus, Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(w.OutputCalibration->step(), 2);
    QTest::keyClick(focus, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(w.OutputCalibration->step(), 3);
    // A key held down steps once: its repeats do nothing.
    QTest::simulateEvent(focus, true, Qt::Key_Return, Qt::NoModifier, QString(), false);
    for (int i = 0; i < 5; ++i)
        QTest::simulateEvent(focus, true, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QTest::simulateEvent(focus, false, Qt::Key_Return, Qt::NoModifier, QString(), false);
    EXPECT_EQ(w.OutputCalibration->step(), 4);
    for (TSpeedButton *b : {out.SpeedButton_OutputCalibrationNext, out.SpeedButton_OutputCalibrationBack,
                            in.SpeedButton_InputCalibrationNext, in.SpeedButton_InputCalibrationBack}) {
        EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
        EXPECT_TRUE(b->text().isEmpty());
    }
    // A field being typed into keeps its Enter (any text entry in the window); Alt+Right is
    // still Next there.
    auto *typing = new QLineEdit(&w);
    typing->setGeometry(8, 460, 100, 20);
    typing->show();
    QSignalSpy entered(typing, &QLineEdit::returnPressed);
    typing->setFocus();
    ASSERT_TRUE(testutil::waitUntil([&] { return typing->hasFocus(); }));
    QTest::keyClick(typing, Qt::Key_Return);
    EXPECT_EQ(entered.count(), 1);
    EXPECT_EQ(w.OutputCalibration->step(), 4);
    QTest::keyClick(typing, Qt::Key_Right, Qt::AltModifier);
    EXPECT_EQ(w.OutputCalibration->step(), 5);
    QTest::keyClick(typing, Qt::Key_Left, Qt::AltModifier);
    focus->setFocus();
    ASSERT_TRUE(testutil::waitUntil([&] { return focus->hasFocus(); }));
    delete typing;

    // Back to step 1: Back is hidden there, and so is its key.
    QTest::keyClick(focus, Qt::Key_Left, Qt::AltModifier);
    QTest::keyClick(focus, Qt::Key_Left, Qt::AltModifier);
    QTest::keyClick(focus, Qt::Key_Left, Qt::AltModifier);
    ASSERT_EQ(w.OutputCalibration->step(), 1);
    QTest::keyClick(focus, Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(w.OutputCalibration->step(), 1);

    // The track bar's keys nudge the PWM value by 1, 10 and 100; the label shows it exactly and
    // the track bar follows without turning it into whole percents.
    out.Button_Out50Percents->click();
    out.TrackBar_PWM->setFocus();
    ASSERT_TRUE(testutil::waitUntil([&] { return out.TrackBar_PWM->hasFocus(); }));
    const std::pair<std::pair<Qt::Key, Qt::KeyboardModifiers>, qint32> nudges[] = {
        {{Qt::Key_Right, Qt::NoModifier}, 32769},   {{Qt::Key_Up, Qt::NoModifier}, 32770},
        {{Qt::Key_Left, Qt::NoModifier}, 32769},    {{Qt::Key_Down, Qt::NoModifier}, 32768},
        {{Qt::Key_Right, Qt::ControlModifier}, 32778}, {{Qt::Key_Left, Qt::ControlModifier}, 32768},
        {{Qt::Key_PageUp, Qt::NoModifier}, 32868},  {{Qt::Key_PageDown, Qt::NoModifier}, 32768},
        {{Qt::Key_PageDown, Qt::NoModifier}, 32668},
    };
    for (const auto &[key, expected] : nudges) {
        QTest::keyClick(out.TrackBar_PWM, key.first, key.second);
        EXPECT_EQ(w.OutputCalibration->pwmSetting(), expected) << key.first << " " << int(key.second);
    }
    EXPECT_EQ(out.Label_BeallitottPWM->text(), QStringLiteral("32 668"));
    EXPECT_EQ(w.BuildRequest().PwmForce, 32668);
    EXPECT_EQ(out.TrackBar_PWM->value(), 50);
    // Within the PWM's range.
    out.Button_Out0->click();
    QTest::keyClick(out.TrackBar_PWM, Qt::Key_PageDown);
    EXPECT_EQ(w.OutputCalibration->pwmSetting(), 0);
    EXPECT_EQ(w.BuildRequest().PwmForce, 1);
    out.Button_OutVegertek->click();
    QTest::keyClick(out.TrackBar_PWM, Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(w.OutputCalibration->pwmSetting(), 65535);
    // Many nudges move the track bar along: 655 steps of 100 later it is near the start.
    out.Button_Out0->click();
    for (int i = 0; i < 66; ++i)
        QTest::keyClick(out.TrackBar_PWM, Qt::Key_PageUp);
    EXPECT_EQ(w.OutputCalibration->pwmSetting(), 6600);
    EXPECT_EQ(out.TrackBar_PWM->value(), 10);
    // Home and End and the mouse keep the track bar's own way: whole percents.
    QTest::keyClick(out.TrackBar_PWM, Qt::Key_End);
    EXPECT_EQ(w.OutputCalibration->pwmSetting(), 65535);
    QTest::keyClick(out.TrackBar_PWM, Qt::Key_Home);
    EXPECT_EQ(w.OutputCalibration->pwmSetting(), 0);
    out.TrackBar_PWM->setValue(30);
    EXPECT_EQ(w.OutputCalibration->pwmSetting(), 19660);

    // The input page: Enter presses Next there (with no instrument it takes nothing and says
    // so); the output page's keys are gone with its page.
    w.PageControl1->setCurrentWidget(w.TabSheet_InputCalibration);
    QTest::keyClick(&w, Qt::Key_Return);
    EXPECT_EQ(w.OutputCalibration->step(), 1);
    EXPECT_TRUE(w.InputCalibration->nextRequested());
    EXPECT_TRUE(testutil::waitUntil([&] { return in.NoLiveReadingLabel->isVisible(); }));
    EXPECT_EQ(w.InputCalibration->step(), 11);
}
