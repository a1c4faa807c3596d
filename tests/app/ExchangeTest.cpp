// The main window against a simulated instrument on a virtual serial cable: the port is opened
// on MB1's panel as a user does it, and the exchange cycle runs on its own from there.

#include "CalibrationPages.h"
#include "DUTHiba.h"
#include "ExchangeBench.h"
#include "MainControls.h"
#include "StaleValues.h"
#include "StatusTexts.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QImage>
#include <QPixmap>
#include <QLabel>
#include <QListWidget>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using apptest::Bench;
using apptest::kWait;

namespace {

QString withDp(QString s) { return s.replace(QLatin1Char('.'), QLocale().decimalPoint()); }

} // namespace

TEST(MainWindowExchange, AreasAppearWithTheFirstReplyAndATimeOutHidesThem)
{
    Bench b;
    ASSERT_TRUE(b.startInstrument());
    TForm_Main &w = b.window();
    EXPECT_FALSE(w.PageControl1->isVisible());
    ASSERT_TRUE(b.openPort(w));

    ASSERT_TRUE(testutil::waitUntil([&] { return w.PageControl1->isVisible(); }, kWait));
    EXPECT_TRUE(w.GroupBox_System->isVisible());
    EXPECT_TRUE(w.Label_KeszulekAltipus->isVisible());
    EXPECT_FALSE(w.GroupBox_ADCs->isVisible());
    EXPECT_EQ(w.Label_FormverVerzio->text(), QStringLiteral("V2016-11-11"));
    EXPECT_EQ(w.Label_KeszulekAltipus->text(), QStringLiteral("Instrument: VQ3580 V"));
    // The first reply filled the editors with the instrument's settings (factory data: 0..22 mA).
    EXPECT_FALSE(w.SpeedButton_ReadSettings->Down());
    EXPECT_EQ(w.Edit_InputHigh->text(), withDp(QStringLiteral("22.000")));
    EXPECT_EQ(w.Edit_OutputLow->text(), withDp(QStringLiteral("0.000")));
    EXPECT_FALSE(w.Label_Input->text().isEmpty());

    // The instrument falls silent: the areas go, the requests keep going out.
    b.instrument->stop();
    ASSERT_TRUE(testutil::waitUntil([&] { return !w.PageControl1->isVisible(); }, kWait));
    EXPECT_FALSE(w.GroupBox_System->isVisible());
    EXPECT_FALSE(w.Label_KeszulekAltipus->isVisible());
    const quint32 sent = w.MB1->MBNumberOfTxFrames();
    EXPECT_TRUE(testutil::waitUntil([&] { return w.MB1->MBNumberOfTxFrames() > sent + 1; }, kWait));
    EXPECT_TRUE(w.MB1->MBPortOpen());

    // It answers again: so do the areas.
    ASSERT_TRUE(b.instrument->start(b.cable.path(VirtualCable::B)));
    EXPECT_TRUE(testutil::waitUntil([&] { return w.PageControl1->isVisible(); }, kWait));
}

// Without the service switch the pages are hidden until an instrument answers, and their
// pictures are decoded only then: when they appear, every picture is there, as its file has it
// (the wiring pictures of the calibration steps scaled to their area), on the pages not yet
// looked at too.
TEST(MainWindowExchange, EveryPictureIsInPlaceWhenTheAreasAppear)
{
    Bench b;
    ASSERT_TRUE(b.startInstrument());
    TForm_Main &w = b.window();
    ASSERT_TRUE(w.PageControl1->isHidden());
    ASSERT_TRUE(b.openPort(w));
    ASSERT_TRUE(testutil::waitUntil([&] { return w.PageControl1->isVisible(); }, kWait));

    // Pixels compared premultiplied: a fully transparent pixel has no colour of its own.
    const auto pixels = [](const QPixmap &p) { return p.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied); };
    const auto picture = [](const QString &name) { return QPixmap(statustexts::picturePath(name)); };
    const auto shown = [&](const QLabel *label) { return pixels(label->pixmap()); };
    TInputCalibrationPage &in = *w.TabSheet_InputCalibration;
    TOutputCalibrationPage &out = *w.TabSheet_OutputCalibration;
    const std::pair<QLabel *, QString> asIs[] = {
        {w.Image_78, statustexts::kImage78},
        {w.Image_79, statustexts::kImage79},
        {w.Image_710, statustexts::kImage710},
        {w.Image_34, statustexts::kImage34},
        {w.Image_56, statustexts::kImage56},
        {in.Image_InputCalibrationOK, statustexts::kImageCalibrationOk},
        {out.Image_OutputCalibrationOK, statustexts::kImageCalibrationOk},
    };
    for (const auto &[label, name] : asIs) {
        SCOPED_TRACE(label->objectName().toStdString());
        const QImage expected = pixels(picture(name));
        ASSERT_FALSE(expected.isNull());
        EXPECT_TRUE(shown(label) == expected);
    }
    // Steps 1, 2 (current output) and 4, 5 (voltage output), 180 pixels high.
    for (size_t k = 0; k < out.Image_OutCalStep.size(); ++k) {
        SCOPED_TRACE(k);
        const QPixmap file = picture(k < 2 ? statustexts::kImage56 : statustexts::kImage34);
        const QImage expected = pixels(file.height() > 180 ? file.scaledToHeight(180, Qt::SmoothTransformation) : file);
        EXPECT_EQ(shown(out.Image_OutCalStep[k]).size(), expected.size());
        EXPECT_TRUE(shown(out.Image_OutCalStep[k]) == expected);
    }
    // Back and Next carry their pictures at the pictures' own size.
    const std::pair<QAbstractButton *, QString> buttons[] = {
        {in.SpeedButton_InputCalibrationBack, QStringLiteral("Image_Back")},
        {in.SpeedButton_InputCalibrationNext, QStringLiteral("Image_Next")},
        {out.SpeedButton_OutputCalibrationBack, QStringLiteral("Image_Back")},
        {out.SpeedButton_OutputCalibrationNext, QStringLiteral("Image_Next")},
    };
    for (const auto &[button, name] : buttons) {
        SCOPED_TRACE(button->objectName().toStdString());
        const QImage expected = pixels(picture(name));
        ASSERT_FALSE(expected.isNull());
        EXPECT_EQ(button->iconSize(), expected.size());
        EXPECT_TRUE(pixels(button->icon().pixmap(expected.size())) == expected);
    }
}

// Each request goes out 50 ms after the previous answer was taken: neither at once nor much
// later (the upper bound leaves room for decoding the reply on a loaded machine).
TEST(MainWindowExchange, NextRequestFiftyMillisecondsAfterEachAnswer)
{
    Bench b;
    ASSERT_TRUE(b.startInstrument());
    TForm_Main &w = b.window();
    QElapsedTimer clock;
    clock.start();
    std::vector<std::pair<TMBStatusNow, qint64>> steps; // requests sent and answers taken, in order
    QObject::connect(w.MB1, &TMB::OnMBStatusNowChanged, [&](TMBStatusNow now, const QString &) {
        if (now == stnSending || (now == stnReady && w.MB1->MBNumberOfRxFrames() > 0))
            steps.emplace_back(now, clock.elapsed());
    });
    ASSERT_TRUE(b.openPort(w));
    ASSERT_TRUE(testutil::waitUntil([&] { return steps.size() >= 12; }, kWait));
    int gaps = 0;
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
        if (steps[i].first != stnReady)
            continue;
        ASSERT_EQ(steps[i + 1].first, stnSending) << i;
        const qint64 gap = steps[i + 1].second - steps[i].second;
        EXPECT_GE(gap, 50) << i;
        EXPECT_LE(gap, 50 + 300) << i;
        ++gaps;
    }
    EXPECT_GE(gaps, 5);
}

TEST(MainWindowExchange, ServiceModeKeepsTheAreasThroughTimeOuts)
{
    Bench b;
    ASSERT_TRUE(b.cable.open());
    TForm_Main &w = b.window({QStringLiteral("VQ3580V_D"), QStringLiteral("/KORVAX")});
    ASSERT_TRUE(b.openPort(w));
    QSignalSpy ends(w.MB1, &TMB::OnMBMasterEndOfEvent);
    // Nobody answers.
    ASSERT_TRUE(testutil::waitUntil([&] { return ends.count() >= 2; }, kWait));
    EXPECT_EQ(ends.at(0).at(0).value<TMBStatus>(), stTimeOut);
    EXPECT_TRUE(w.PageControl1->isVisible());
    EXPECT_TRUE(w.GroupBox_System->isVisible());
    EXPECT_TRUE(w.GroupBox_ADCs->isVisible());
    EXPECT_TRUE(w.Label_KeszulekAltipus->isVisible());
}

// With a real instrument on the line: its values turn old when it falls silent (the areas stay
// in service mode, showing what it last said) and live with its next reply; closing the port
// turns them old as well.
TEST(MainWindowExchange, ValuesTurnOldWhileTheInstrumentIsSilent)
{
    Bench b;
    ASSERT_TRUE(b.startInstrument());
    TForm_Main &w = b.window({QStringLiteral("VQ3580V_D"), QStringLiteral("/KORVAX")});
    const StaleValues &stale = *w.StaleDisplays;
    ASSERT_TRUE(b.openPort(w));
    ASSERT_TRUE(testutil::waitUntil([&] { return w.Label_FormverVerzio->text() == QStringLiteral("V2016-11-11"); }, kWait));
    EXPECT_FALSE(stale.isStale());
    EXPECT_EQ(w.Label_BemenoErtek->graphicsEffect(), nullptr);

    b.instrument->stop();
    ASSERT_TRUE(testutil::waitUntil([&] { return stale.isStale(); }, kWait));
    const QString shown = w.Label_BemenoErtek->text();
    EXPECT_FALSE(shown.isEmpty());
    EXPECT_NE(w.Label_BemenoErtek->graphicsEffect(), nullptr);
    EXPECT_TRUE(w.PageControl1->isVisible());
    QTest::qWait(300);
    EXPECT_EQ(w.Label_BemenoErtek->text(), shown);
    EXPECT_TRUE(stale.isStale());

    ASSERT_TRUE(b.instrument->start(b.cable.path(VirtualCable::B)));
    ASSERT_TRUE(testutil::waitUntil([&] { return !stale.isStale(); }, kWait));
    EXPECT_EQ(w.Label_BemenoErtek->graphicsEffect(), nullptr);

    Bench::closePort(w);
    EXPECT_TRUE(stale.isStale());
    EXPECT_NE(w.Label_BemenoErtek->graphicsEffect(), nullptr);
}

TEST(MainWindowExchange, RestartTravelsUntilAcknowledged)
{
    Bench b;
    ASSERT_TRUE(b.startInstrument());
    TForm_Main &w = b.window();
    ASSERT_TRUE(b.openPort(w));
    ASSERT_TRUE(testutil::waitUntil([&] { return w.PageControl1->isVisible(); }, kWait));

    w.SpeedButton_Reset->click();
    EXPECT_TRUE(w.SpeedButton_Reset->Down());
    ASSERT_TRUE(testutil::waitUntil([&] { return !w.SpeedButton_Reset->Down(); }, kWait));
    EXPECT_EQ(b.events.count(QStringLiteral("restarting")), 1);
    // Once released, the bit is no longer sent: the instrument comes back and keeps answering
    // without restarting again.
    const quint32 rx = w.MB1->MBNumberOfRxFrames();
    ASSERT_TRUE(testutil::waitUntil([&] { return w.MB1->MBNumberOfRxFrames() > rx + 3; }, kWait));
    EXPECT_EQ(b.events.count(QStringLiteral("restarting")), 1);
}

TEST(MainWindowExchange, WrittenSettingsAreAcknowledgedAndReadBack)
{
    Bench b;
    ASSERT_TRUE(b.startInstrument());
    TForm_Main &w = b.window();
    ASSERT_TRUE(b.openPort(w));
    ASSERT_TRUE(testutil::waitUntil([&] { return !w.SpeedButton_ReadSettings->Down(); }, kWait));

    // Typed values beyond the limit go out limited; the editors then show what the instrument
    // took over, not what was typed.
    w.RadioGroup_BemenetTipusa->button(1)->click(); // voltage
    w.Edit_InputLow->setText(QStringLiteral("-130"));
    w.Edit_InputHigh->setText(QStringLiteral("10"));
    w.RadioGroup_KimenetTipusa->button(1)->click();
    w.Edit_OutputLow->setText(QStringLiteral("0"));
    w.Edit_OutputHigh->setText(QStringLiteral("10"));
    w.SpeedButton_WriteSettings->click();
    ASSERT_TRUE(w.SpeedButton_WriteSettings->Down());
    ASSERT_TRUE(testutil::waitUntil([&] { return !w.SpeedButton_WriteSettings->Down(); }, kWait));
    EXPECT_FALSE(w.SpeedButton_ReadSettings->Down());
    EXPECT_TRUE(b.events.contains(QStringLiteral("settings written")));
    EXPECT_EQ(w.Edit_InputLow->text(), withDp(QStringLiteral("-125.00")));
    EXPECT_EQ(w.Edit_InputHigh->text(), withDp(QStringLiteral("10.000")));
    EXPECT_EQ(w.RadioGroup_BemenetTipusa->ItemIndex(), 1);
    EXPECT_EQ(w.Label_InputLowMertekegyseg->text(), QStringLiteral("V"));
    EXPECT_EQ(w.Edit_OutputHigh->text(), withDp(QStringLiteral("10.000")));
    const sim::InstrumentSettings stored = b.instrument->model()->activeCalibration().settings;
    EXPECT_EQ(stored.InputType, vq::kSignalVoltage);
    EXPECT_DOUBLE_EQ(stored.InputLow, -125.0);
    EXPECT_DOUBLE_EQ(stored.OutputHigh, 10.0);
}

TEST(MainWindowExchange, ReopeningThePortLaysOutTheVariantAgain)
{
    Bench b;
    ASSERT_TRUE(b.startInstrument(vq::kVariantAnalog));
    TForm_Main &w = b.window();
    ASSERT_TRUE(b.openPort(w));
    ASSERT_TRUE(testutil::waitUntil([&] { return w.AppliedInstrumentType == 0; }, kWait));
    EXPECT_FALSE(w.GroupBox_AnalogOutputSettings->isHidden());
    EXPECT_TRUE(w.GroupBox_MODBUSOutputSettings->isHidden());

    Bench::closePort(w);
    b.instrument->stop();
    ASSERT_TRUE(b.startInstrument(vq::kVariantModbus));
    ASSERT_TRUE(b.openPort(w));
    ASSERT_TRUE(testutil::waitUntil([&] { return w.AppliedInstrumentType == 1; }, kWait));
    EXPECT_TRUE(w.GroupBox_AnalogOutputSettings->isHidden());
    EXPECT_TRUE(w.GroupBox_AnalogOutput->isHidden());
    EXPECT_FALSE(w.GroupBox_MODBUSOutputSettings->isHidden());
    EXPECT_EQ(w.Label_KeszulekAltipus->text(), QStringLiteral("Instrument: VQ3580 M"));
}

TEST(MainWindowExchange, IncompatibleFirmwareEndsTheProgramAfterOK)
{
    Bench b;
    ASSERT_TRUE(b.startInstrument(vq::kVariantAnalog, 2012, 5, 2));
    TForm_Main &w = b.window();
    auto *dialog = new TForm_DUTHiba(&w);
    w.setDUTHibaDialog(dialog);
    int terminations = 0;
    // The program would leave its message loop now; here the port is closed instead, so that
    // no further reply brings the dialog up again.
    w.setTerminateFunction([&] {
        ++terminations;
        w.MB1->MBClose();
    });
    QStringList lines;
    QString caption;
    bool cycleSuspended = true;
    QTimer presser;
    QObject::connect(&presser, &QTimer::timeout, [&] {
        if (!dialog->isVisible())
            return;
        caption = dialog->windowTitle();
        lines = dialog->MemoLines();
        // No request goes out while the dialog is open.
        const quint32 sent = w.MB1->MBNumberOfTxFrames();
        QTest::qWait(200);
        cycleSuspended = cycleSuspended && w.MB1->MBNumberOfTxFrames() == sent;
        dialog->Button_OK->click();
        presser.stop();
    });
    presser.start(20);
    ASSERT_TRUE(b.openPort(w));
    ASSERT_TRUE(testutil::waitUntil([&] { return terminations > 0; }, kWait));
    EXPECT_TRUE(w.TerminationRequested());
    EXPECT_TRUE(cycleSuspended);
    EXPECT_EQ(caption, QStringLiteral("This software is not compatible with the instrument."));
    ASSERT_EQ(lines.size(), 8);
    EXPECT_EQ(lines[0], QStringLiteral("The firmware of instrument is V2012-05-02"));
    EXPECT_EQ(lines[4], QStringLiteral("V2013-11-28 ... V2016-11-11 only."));
    // The reply that failed the check was still decoded to its end.
    EXPECT_EQ(w.Label_FormverVerzio->text(), QStringLiteral("V2012-05-02"));
    EXPECT_EQ(w.Label_NYAKCime->text(), QStringLiteral("255"));
    EXPECT_EQ(terminations, 1);
}

TEST(MainWindowExchange, AFaultWhileDecodingEndsThatReplyOnly)
{
    Bench b;
    ASSERT_TRUE(b.startInstrument(vq::kVariantAnalog, 2012, 5, 2));
    TForm_Main &w = b.window();
    auto *dialog = new TForm_DUTHiba(&w);
    w.setDUTHibaDialog(dialog);
    // Whatever goes wrong in the middle of a reply (here: right after the firmware check) must
    // not stop the cycle.
    w.setTerminateFunction([] { throw std::runtime_error("fault while decoding"); });
    int shown = 0;
    QTimer presser;
    QObject::connect(&presser, &QTimer::timeout, [&] {
        if (dialog->isVisible()) {
            ++shown;
            dialog->Button_OK->click();
        }
    });
    presser.start(10);
    ASSERT_TRUE(b.openPort(w));
    ASSERT_TRUE(testutil::waitUntil([&] { return shown >= 3; }, kWait));
    presser.stop();
    w.MB1->MBClose();
    EXPECT_GE(w.DecodeFailures, 3);
    // Applied up to the fault, nothing after it.
    EXPECT_EQ(w.Label_FormverVerzio->text(), QStringLiteral("V2012-05-02"));
    EXPECT_EQ(w.Label_Uzemorak->text(), QStringLiteral("0.0"));
}
