// The window's additions on the real window, against a simulated instrument on a virtual cable:
// the menu bar and the places of the form's controls, settings files in and out, the recorder
// and the trend.

#include "DataExtras.h"
#include "MainControls.h"
#include "PanelPort.h"
#include "SimOnCable.h"
#include "TestUtil.h"
#include "TrendLoader.h"
#include "WindowTestUtil.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QValueAxis>

#include <gtest/gtest.h>

#include <memory>

using apptest::WindowFixture;

namespace {

constexpr int kWait = 15000;

// The trend window's chart, as the trend module built it (the test sees it through Qt Charts
// only, as the program sees the window only through the module's interface).
struct TrendChart {
    explicit TrendChart(QWidget *window)
    {
        auto *view = window ? window->findChild<QChartView *>(QStringLiteral("TrendChartView")) : nullptr;
        chart = view ? view->chart() : nullptr;
        if (!chart)
            return;
        const QList<QAbstractSeries *> series = chart->series();
        input = series.size() == 2 ? qobject_cast<QLineSeries *>(series[0]) : nullptr;
        output = series.size() == 2 ? qobject_cast<QLineSeries *>(series[1]) : nullptr;
        for (QAbstractAxis *a : chart->axes()) {
            if (a->alignment() == Qt::AlignBottom)
                time = qobject_cast<QDateTimeAxis *>(a);
            else if (a->alignment() == Qt::AlignLeft)
                inputAxis = qobject_cast<QValueAxis *>(a);
            else if (a->alignment() == Qt::AlignRight)
                outputAxis = qobject_cast<QValueAxis *>(a);
        }
        span = window->findChild<QComboBox *>(QStringLiteral("TrendSpan"));
    }
    bool complete() const { return chart && input && output && time && inputAxis && outputAxis && span; }
    void setSpanMinutes(int minutes) { span->setCurrentIndex(span->findData(minutes)); }

    QChart *chart = nullptr;
    QLineSeries *input = nullptr, *output = nullptr;
    QDateTimeAxis *time = nullptr;
    QValueAxis *inputAxis = nullptr, *outputAxis = nullptr;
    QComboBox *span = nullptr;
};

struct Message {
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

struct Bench : testutil::SimOnCable {
    WindowFixture fixture;
    TForm_Main *window = nullptr;
    DataExtras *extras = nullptr;
    QList<Message> messages;
    QList<QList<settingsfile::Difference>> shown; // what each confirmation showed
    DataExtras::Choice answer = DataExtras::Choice::Write;

    bool startInstrument(uint8_t variant = vq::kVariantAnalog) { return start(options(variant)); }

    void create()
    {
        fixture.writeIni("[Language]\nGsSelectedLanguage=english\n");
        window = &fixture.create();
        window->MB1->setMBMasterTimeOut(300);
        window->MB1->setMBMasterMaxTryNumber(2);
        extras = new DataExtras(window);
        // Answers in place of the dialogs.
        extras->message = [this](QMessageBox::Icon icon, const QString &title, const QString &text) {
            messages.append({icon, title, text});
        };
        extras->confirm = [this](const QString &, const settingsfile::Settings &,
                                 const QList<settingsfile::Difference> &d) {
            shown.append(d);
            return answer;
        };
    }

    // Opens the port and waits until the first reply has filled the editors.
    bool connect()
    {
        if (!cable.isOpen() && !cable.open())
            return false;
        QString error;
        if (!testutil::openOnPanel(window->MB1, cable.path(VirtualCable::A), &error)) {
            ADD_FAILURE() << error.toStdString();
            return false;
        }
        return testutil::waitUntil(
            [&] { return window->PageControl1->isVisible() && !window->SpeedButton_ReadSettings->Down(); }, kWait);
    }

    QString path(const QString &name) const { return fixture.dir.filePath(name); }
};

QString withDp(QString s) { return s.replace(QLatin1Char('.'), QLocale().decimalPoint()); }

// What the window would send now, without the date (which changes at midnight).
QByteArray requestWithoutDate(const TForm_Main &w)
{
    vq::RequestBlock q = w.BuildRequest();
    q.DateYear = 0;
    q.DateMonth = q.DateDay = 0;
    const std::vector<uint8_t> bytes = vq::encodeRequest(q);
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

} // namespace

TEST(WindowExtras, TheMenuBarSitsAboveTheFormAndEveryControlKeepsItsPlace)
{
    WindowFixture f;
    f.writeIni("[Language]\nGsSelectedLanguage=english\n");
    TForm_Main &w = f.create();
    struct Place {
        QPointer<QWidget> widget;
        QRect rect; // in form coordinates
    };
    QList<Place> before;
    for (QWidget *c : w.findChildren<QWidget *>())
        if (!c->objectName().isEmpty() && c->window() == &w)
            before.append({c, QRect(c->mapTo(&w, QPoint(0, 0)), c->size())});
    ASSERT_GT(before.size(), 100);
    const QSize size = w.size();

    auto *extras = new DataExtras(&w);
    const int h = extras->menuBar()->height();
    EXPECT_GT(h, 10);
    EXPECT_EQ(extras->menuBar()->geometry(), QRect(0, 0, size.width(), h));
    EXPECT_EQ(w.size(), QSize(size.width(), size.height() + h));
    for (const Place &p : before) {
        ASSERT_TRUE(p.widget);
        EXPECT_EQ(QRect(p.widget->mapTo(&w, QPoint(0, 0)), p.widget->size()), p.rect.translated(0, h))
            << p.widget->objectName().toStdString();
    }

    // The menus follow the window's language buttons.
    const QList<QAction *> menus = extras->menuBar()->actions();
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0]->text(), QStringLiteral("&File"));
    w.SpeedButton_Magyar->click();
    EXPECT_EQ(w.SelectedLanguage, QStringLiteral("magyar"));
    EXPECT_EQ(menus[0]->text(), QStringLiteral("&Fájl"));
    EXPECT_EQ(menus[2]->menu()->actions()[0]->text(), QStringLiteral("Felvétel &indítása CSV fájlba..."));
    w.SpeedButton_Angol->click();
    EXPECT_EQ(menus[1]->text(), QStringLiteral("&View"));

    // Nothing to save or load before an instrument has answered.
    EXPECT_FALSE(menus[0]->menu()->actions()[0]->isEnabled());
    EXPECT_FALSE(menus[0]->menu()->actions()[1]->isEnabled());
}

TEST(WindowExtras, SettingsGoToAFileAndBackThroughTheWriteButton)
{
    Bench b;
    ASSERT_TRUE(b.startInstrument());
    b.create();
    ASSERT_TRUE(b.connect());
    TForm_Main &w = *b.window;

    // Save what the instrument holds (factory data: 0 ... 22 mA in and out).
    const QString saved = b.path(QStringLiteral("unit.vqs"));
    ASSERT_TRUE(b.extras->saveSettings(saved, QStringLiteral("pump 3")));
    const settingsfile::ParseResult file = settingsfile::load(saved);
    ASSERT_TRUE(file.settings) << file.problem.text().toStdString();
    EXPECT_EQ(file.settings->comment, QStringLiteral("pump 3"));
    EXPECT_EQ(file.settings->inputHigh, 22.0);
    EXPECT_TRUE(b.messages.isEmpty());
    // The folder is remembered in a section of its own.
    EXPECT_TRUE(b.fixture.readIni().contains(
        QStringLiteral("[Files]\nSettingsFolder=%1").arg(QFileInfo(saved).absolutePath()).toUtf8()));

    // Someone changes the instrument the window's way.
    w.Edit_InputHigh->setText(withDp(QStringLiteral("10")));
    w.SpeedButton_WriteSettings->setDown(true);
    ASSERT_TRUE(testutil::waitUntil([&] { return float(b.settings().InputHigh) == 10.0f; }, kWait));
    ASSERT_TRUE(testutil::waitUntil([&] { return !w.SpeedButton_WriteSettings->Down(); }, kWait));

    // The file goes back in: the differences are shown first, then written and read back.
    QSignalSpy finished(b.extras, &DataExtras::writeFinished);
    b.extras->loadSettings(saved);
    ASSERT_EQ(b.shown.size(), 1);
    ASSERT_EQ(b.shown[0].size(), 1);
    EXPECT_EQ(b.shown[0][0].key, QStringLiteral("InputHigh"));
    EXPECT_EQ(b.shown[0][0].instrument, QStringLiteral("10 mA"));
    EXPECT_EQ(b.shown[0][0].file, QStringLiteral("22 mA"));
    EXPECT_TRUE(w.SpeedButton_WriteSettings->Down());
    ASSERT_TRUE(finished.wait(kWait) || finished.count() == 1);
    EXPECT_EQ(b.extras->writeState(), DataExtras::WriteState::Verified);
    EXPECT_EQ(float(b.settings().InputHigh), 22.0f);
    ASSERT_EQ(b.messages.size(), 1);
    EXPECT_EQ(b.messages[0].icon, QMessageBox::Information);
    EXPECT_TRUE(b.messages[0].text.contains(QStringLiteral("unit.vqs"))) << b.messages[0].text.toStdString();
    // The read-back that followed the acknowledgement shows the instrument's values.
    EXPECT_EQ(w.Edit_InputHigh->text(), withDp(QStringLiteral("22.000")));

    // Another file, into the editors only: the request carries it, nothing is written.
    QByteArray other = testutil::readAll(saved);
    other.replace("OutputType = current", "OutputType = voltage")
        .replace("OutputLow = 0 mA", "OutputLow = 0.5 V")
        .replace("OutputHigh = 22 mA", "OutputHigh = 10 V")
        .replace("InputLow = 0 mA", "InputLow = 4.125 mA");
    const QString otherPath = b.path(QStringLiteral("other.vqs"));
    ASSERT_TRUE(testutil::writeAll(otherPath, other));
    b.answer = DataExtras::Choice::LoadIntoEditors;
    b.extras->loadSettings(otherPath);
    ASSERT_EQ(b.shown.size(), 2);
    EXPECT_EQ(b.shown[1].size(), 4);
    EXPECT_FALSE(w.SpeedButton_WriteSettings->Down());
    EXPECT_EQ(w.RadioGroup_KimenetTipusa->ItemIndex(), 1);
    EXPECT_EQ(w.Label_OutputHighMertekegyseg->text(), QStringLiteral("V"));
    EXPECT_EQ(w.Edit_InputLow->text(), withDp(QStringLiteral("4.125")));
    const vq::RequestBlock q = w.BuildRequest();
    EXPECT_EQ(q.OutputType, vq::kSignalVoltage);
    EXPECT_EQ(float(q.OutputLow), 0.5f);
    EXPECT_EQ(float(q.InputLow), 4.125f);
    EXPECT_EQ(q.Commands, 0);
    testutil::spin(300);
    EXPECT_EQ(b.settings().OutputType, vq::kSignalCurrent);
    EXPECT_EQ(w.Edit_InputLow->text(), withDp(QStringLiteral("4.125"))) << "no read-back over the loaded values";
}

TEST(WindowExtras, ABadFileIsNeverHalfLoadedAndNothingIsSent)
{
    Bench b;
    ASSERT_TRUE(b.startInstrument());
    b.create();
    TForm_Main &w = *b.window;
    const QString good = b.path(QStringLiteral("good.vqs"));

    // Before any instrument has answered, a good file is not taken either.
    {
        settingsfile::Settings s;
        ASSERT_TRUE(settingsfile::save(good, s));
    }
    b.extras->loadSettings(good);
    ASSERT_EQ(b.messages.size(), 1);
    EXPECT_EQ(b.messages[0].text, b.extras->texts().noInstrument);

    ASSERT_TRUE(b.connect());
    const QByteArray text = testutil::readAll(good);
    struct Case {
        const char *name;
        QByteArray text;
        const char *says;
    };
    const std::vector<Case> cases{
        {"other variant",
         "[VQ3580 settings]\nFormat = 1\nVariant = VQ3580 M\nInputType = voltage\nInputLow = 0\nInputHigh = 10\n"
         "ModbusProtocol = ASCII\nModbusParity = odd\nModbusBaudRate = 2400\nModbusAddress = 99\n",
         "line 3: Variant = VQ3580 M: the file is for a VQ3580 M, the instrument is a VQ3580 V"},
        {"cut short", text.left(text.indexOf("OutputHigh")), "OutputHigh is missing"},
        {"hand-edited value", QByteArray(text).replace("OutputHigh = 20 mA", "OutputHigh = 23 mA"),
         "line 11: OutputHigh = 23 mA: the current output takes 0 ... 22 mA"},
        {"not a settings file", "[Com]\nMBLastUsedPort=/dev/ttyUSB0\n", "line 1: [Com]: not a VQ3580 settings file"},
    };
    const QString inputHigh = w.Edit_InputHigh->text();
    const QByteArray request = requestWithoutDate(w);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        b.messages.clear();
        const QString path = b.path(QStringLiteral("bad.vqs"));
        ASSERT_TRUE(testutil::writeAll(path, c.text));
        b.extras->loadSettings(path);
        ASSERT_EQ(b.messages.size(), 1);
        EXPECT_EQ(b.messages[0].icon, QMessageBox::Warning);
        EXPECT_TRUE(b.messages[0].text.startsWith(QStringLiteral("bad.vqs\n\n"))) << b.messages[0].text.toStdString();
        EXPECT_TRUE(b.messages[0].text.contains(QLatin1String(c.says))) << b.messages[0].text.toStdString();
        EXPECT_TRUE(b.shown.isEmpty());
        EXPECT_EQ(w.Edit_InputHigh->text(), inputHigh);
        EXPECT_EQ(requestWithoutDate(w), request);
        EXPECT_EQ(b.extras->writeState(), DataExtras::WriteState::None);
    }
    testutil::spin(200);
    EXPECT_FALSE(b.events.contains(QStringLiteral("settings written")));

    // A folder that vanished, a name that is a folder: a message, and the window goes on.
    b.messages.clear();
    EXPECT_FALSE(b.extras->saveSettings(b.path(QStringLiteral("gone/unit.vqs")), QString()));
    EXPECT_FALSE(b.extras->saveSettings(b.fixture.dir.path(), QString()));
    ASSERT_EQ(b.messages.size(), 2);
    EXPECT_TRUE(b.messages[0].text.contains(QStringLiteral("unit.vqs"))) << b.messages[0].text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(b.path(QStringLiteral("gone"))));
}

TEST(WindowExtras, TheRecorderStopsWhenItsFolderVanishesAndKeepsItsRows)
{
    Bench b;
    ASSERT_TRUE(b.startInstrument());
    b.create();
    ASSERT_TRUE(b.connect());
    const QString folder = b.path(QStringLiteral("records"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(b.extras->startRecording(folder + QStringLiteral("/run.csv")));
    ASSERT_TRUE(testutil::waitUntil([&] { return b.extras->recorder().rows() >= 3; }, kWait));
    ASSERT_TRUE(testutil::waitUntil(
        [&] { return b.extras->recordingLabel()->text().contains(QStringLiteral("Recording: ")); }, kWait));
    EXPECT_TRUE(b.extras->recordingLabel()->text().endsWith(QStringLiteral(" rows to run.csv")));
    // All of it on the menu bar, right of the menus.
    const QRect label = b.extras->recordingLabel()->geometry();
    EXPECT_TRUE(b.extras->menuBar()->rect().contains(label));
    EXPECT_GE(label.width(), b.extras->recordingLabel()->sizeHint().width());
    EXPECT_GT(label.left(), b.extras->menuBar()->actionGeometry(b.extras->menuBar()->actions().last()).right());

    const QString moved = b.path(QStringLiteral("moved"));
    ASSERT_TRUE(QDir().rename(folder, moved));
    ASSERT_TRUE(testutil::waitUntil([&] { return !b.extras->recorder().isRecording(); }, kWait));
    const qint64 rows = b.extras->recorder().rows();
    ASSERT_EQ(b.messages.size(), 1);
    EXPECT_EQ(b.messages[0].icon, QMessageBox::Warning);
    // The rows are where the folder went, not in the file the recording was started on.
    EXPECT_TRUE(b.messages[0].text.startsWith(
        QStringLiteral("Recording stopped after %1 rows; the file is no longer where they were written").arg(rows)))
        << b.messages[0].text.toStdString();
    EXPECT_EQ(b.extras->recordingLabel()->text(), QStringLiteral("Recording stopped: %1 rows in run.csv").arg(rows));

    const QList<QByteArray> lines = testutil::readAll(moved + QStringLiteral("/run.csv")).split('\n');
    ASSERT_EQ(lines.size(), rows + 2) << "header, every row counted, and the end of the last line";
    EXPECT_TRUE(lines.last().isEmpty());
    EXPECT_EQ(lines[0] + '\n', replyrecord::csvHeader());
    EXPECT_TRUE(lines[1].contains(",mA,")) << lines[1].toStdString();
    // The cycle went on.
    const quint32 replies = b.window->MB1->MBNumberOfRxFrames();
    EXPECT_TRUE(testutil::waitUntil([&] { return b.window->MB1->MBNumberOfRxFrames() > replies + 2; }, kWait));
}

// A file of the recording's name is replaced only by the first row: a recording started while
// no instrument answers, and stopped again, leaves it as it was.
TEST(WindowExtras, TheRecorderLeavesAnEarlierFileUntilItsFirstRow)
{
    Bench b;
    ASSERT_TRUE(b.startInstrument());
    b.create();
    const QString csv = b.path(QStringLiteral("run.csv"));
    ASSERT_TRUE(testutil::writeAll(csv, "yesterday's rows\n"));
    ASSERT_TRUE(b.extras->startRecording(csv));
    EXPECT_TRUE(b.extras->recorder().isRecording());
    testutil::spin(300);
    b.extras->stopRecording();
    EXPECT_EQ(testutil::readAll(csv), "yesterday's rows\n");
    EXPECT_EQ(QDir(b.fixture.dir.path()).entryList({QStringLiteral("run.csv*")}, QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("run.csv")});
    EXPECT_EQ(b.extras->recordingLabel()->text(), QStringLiteral("Recording stopped: 0 rows in run.csv"));

    // With an instrument answering, the first row puts the new file in its place.
    ASSERT_TRUE(b.extras->startRecording(csv));
    ASSERT_TRUE(b.connect());
    ASSERT_TRUE(testutil::waitUntil([&] { return b.extras->recorder().rows() >= 2; }, kWait));
    b.extras->stopRecording();
    const QList<QByteArray> lines = testutil::readAll(csv).split('\n');
    EXPECT_EQ(lines[0] + '\n', replyrecord::csvHeader());
    EXPECT_EQ(lines.size(), b.extras->recorder().rows() + 2);
    EXPECT_TRUE(b.messages.isEmpty());
}

// An input scale whose ends the instrument cannot tell apart is never written from the
// window's editors: the write button comes back up, the instrument keeps its scale, and the
// editors keep what was typed. A scale with a span the range can measure is written.
TEST(WindowExtras, AnInputScaleWithoutAMeasurableSpanIsNotWritten)
{
    Bench b;
    ASSERT_TRUE(b.startInstrument());
    b.create();
    ASSERT_TRUE(b.connect());
    TForm_Main &w = *b.window;
    w.Edit_InputLow->setText(withDp(QStringLiteral("4")));
    w.Edit_InputHigh->setText(withDp(QStringLiteral("4.0000000001")));
    w.SpeedButton_WriteSettings->setDown(true);
    EXPECT_FALSE(w.BuildRequest().Commands & vq::command::WriteSettings);
    ASSERT_TRUE(testutil::waitUntil([&] { return !w.SpeedButton_WriteSettings->Down(); }, kWait));
    testutil::spin(300);
    EXPECT_FALSE(b.events.contains(QStringLiteral("settings written")));
    EXPECT_EQ(float(b.settings().InputHigh), 22.0f);
    EXPECT_EQ(w.Edit_InputHigh->text(), withDp(QStringLiteral("4.0000000001")));

    w.Edit_InputHigh->setText(withDp(QStringLiteral("4.5")));
    w.SpeedButton_WriteSettings->setDown(true);
    ASSERT_TRUE(testutil::waitUntil([&] { return float(b.settings().InputHigh) == 4.5f; }, kWait));
    EXPECT_TRUE(b.events.contains(QStringLiteral("settings written")));
}

TEST(WindowExtras, TheTrendShowsWhatTheCycleDecodes)
{
    Bench b;
    ASSERT_TRUE(b.startInstrument());
    b.create();
    ASSERT_TRUE(b.connect());
    trendloader::setModuleFile(QStringLiteral(VQ3580_TREND_MODULE_PATH));
    b.extras->showTrend();
    ASSERT_NE(b.extras->trendWindow(), nullptr);
    EXPECT_TRUE(b.extras->trendWindow()->isVisible());
    TrendChart t(b.extras->trendWindow());
    ASSERT_TRUE(t.complete());
    ASSERT_TRUE(testutil::waitUntil([&] { return t.input->count() >= 3; }, kWait));
    EXPECT_GE(t.output->count(), 3);
    EXPECT_EQ(t.inputAxis->titleText(), QStringLiteral("Input (mA)"));
    EXPECT_EQ(t.outputAxis->titleText(), QStringLiteral("Output (mA)"));
    EXPECT_EQ(t.input->name(), QStringLiteral("Input (mA), uncalibrated"));
    EXPECT_TRUE(t.outputAxis->isVisible());
    // The points are the replies' values at their times, inside the window shown.
    const QPointF last = t.input->at(t.input->count() - 1);
    EXPECT_NEAR(last.y(), 12.0, 1.0);
    EXPECT_GE(last.x(), double(t.time->min().toMSecsSinceEpoch()));
    EXPECT_LE(last.x(), double(t.time->max().toMSecsSinceEpoch()));
    EXPECT_LE(t.inputAxis->min(), last.y());
    EXPECT_GE(t.inputAxis->max(), last.y());
    EXPECT_EQ(t.time->max().toMSecsSinceEpoch() - t.time->min().toMSecsSinceEpoch(), 5 * 60'000);
    t.setSpanMinutes(1);
    EXPECT_EQ(t.time->max().toMSecsSinceEpoch() - t.time->min().toMSecsSinceEpoch(), 60'000);

    b.window->SpeedButton_Magyar->click();
    EXPECT_EQ(t.inputAxis->titleText(), QStringLiteral("Bemenet (mA)"));
    EXPECT_EQ(b.extras->trendWindow()->windowTitle(), QStringLiteral("Trend - VQ3580"));
}

TEST(WindowExtras, TheTrendOfAModbusInstrumentHasNoOutput)
{
    Bench b;
    ASSERT_TRUE(b.startInstrument(vq::kVariantModbus));
    b.create();
    trendloader::setModuleFile(QStringLiteral(VQ3580_TREND_MODULE_PATH));
    b.extras->showTrend();
    ASSERT_TRUE(b.connect());
    TrendChart t(b.extras->trendWindow());
    ASSERT_TRUE(t.complete());
    ASSERT_TRUE(testutil::waitUntil([&] { return t.input->count() >= 2; }, kWait));
    EXPECT_EQ(t.output->count(), 0);
    EXPECT_FALSE(t.output->isVisible());
    EXPECT_FALSE(t.outputAxis->isVisible());
}

// The trend's module is loaded only when the trend is first opened. Without it (a damaged
// installation) the menu entry says why, and nothing else changes: the window goes on, and the
// trend opens once the module is there.
TEST(WindowExtras, AMissingTrendModuleIsReportedWhenTheTrendIsOpened)
{
    Bench b;
    ASSERT_TRUE(b.startInstrument());
    b.create();
    ASSERT_TRUE(b.connect());
    const QString missing = b.path(QStringLiteral("gone/vq3580-trend.so"));
    trendloader::Loader absent({missing});
    b.extras->trendModule = [&](QString *error) { return absent.module(error); };
    b.extras->showTrend();
    EXPECT_EQ(b.extras->trendWindow(), nullptr);
    ASSERT_EQ(b.messages.size(), 1);
    EXPECT_EQ(b.messages[0].icon, QMessageBox::Warning);
    EXPECT_EQ(b.messages[0].title, QStringLiteral("Trend"));
    EXPECT_TRUE(b.messages[0].text.startsWith(QStringLiteral("The trend cannot be shown."))) << b.messages[0].text.toStdString();
    EXPECT_TRUE(b.messages[0].text.contains(QDir::toNativeSeparators(missing))) << b.messages[0].text.toStdString();
    // A file that is no module is refused the same way.
    QFile notAModule(b.path(QStringLiteral("vq3580-trend.so")));
    ASSERT_TRUE(notAModule.open(QIODevice::WriteOnly));
    notAModule.write("not a library");
    notAModule.close();
    trendloader::Loader broken({missing, notAModule.fileName()});
    b.extras->trendModule = [&](QString *error) { return broken.module(error); };
    b.extras->showTrend();
    EXPECT_EQ(b.extras->trendWindow(), nullptr);
    ASSERT_EQ(b.messages.size(), 2);
    EXPECT_TRUE(b.messages[1].text.contains(QDir::toNativeSeparators(notAModule.fileName())))
        << b.messages[1].text.toStdString();

    QSignalSpy replies(b.window, &TForm_Main::ReplyDecoded);
    ASSERT_TRUE(testutil::waitUntil([&] { return replies.count() >= 3; }, kWait)) << "the cycle goes on";
    trendloader::Loader installed({missing, QStringLiteral(VQ3580_TREND_MODULE_PATH)});
    b.extras->trendModule = [&](QString *error) { return installed.module(error); };
    b.extras->showTrend();
    ASSERT_NE(b.extras->trendWindow(), nullptr);
    EXPECT_TRUE(TrendChart(b.extras->trendWindow()).complete());
    EXPECT_EQ(b.messages.size(), 2);
}

// Installed, the module lies in the package's own folder under the library folder, found from
// the program's folder; in a build tree, beside the program.
TEST(WindowExtras, TheTrendModuleIsLookedForBesideTheProgramAndWhereThePackagePutsIt)
{
    const QStringList places = trendloader::candidates(QStringLiteral("/usr/bin"));
    ASSERT_EQ(places.size(), 2);
    EXPECT_EQ(places[0], QStringLiteral("/usr/bin/vq3580-trend.so"));
    EXPECT_TRUE(places[1] == QStringLiteral("/usr/lib/vq3580-tool/vq3580-trend.so")
                || places[1] == QStringLiteral("/usr/lib/x86_64-linux-gnu/vq3580-tool/vq3580-trend.so"))
        << places[1].toStdString();
    EXPECT_EQ(QFileInfo(QStringLiteral(VQ3580_TREND_MODULE_PATH)).fileName(), trendloader::moduleFileName());
}
