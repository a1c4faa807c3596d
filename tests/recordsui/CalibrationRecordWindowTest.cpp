// Calibration records in the window, against a simulated instrument on a virtual cable: a
// wizard run through the window's own buttons, the record with its guided verification, and its
// PDF and CSV checked against what went on the wire and what the instrument read.

#include "CalibrationBench.h"
#include "CalibrationRecords.h"
#include "PdfText.h"
#include "RecordDialog.h"
#include "RecordSettings.h"

#include <QAction>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using apptest::kWait;
using calrecord::Kind;
using calrecord::SettlingDetector;
using testutil::waitUntil;

namespace {

void click(QWidget *button)
{
    ASSERT_TRUE(button->isVisible()) << button->objectName().toStdString();
    ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
}

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// A record's CSV: its name,value lines and its table rows, each row keyed by its first field.
struct Csv {
    std::map<QString, QString> values;
    std::map<QString, QStringList> rows;

    explicit Csv(const QByteArray &text)
    {
        for (const QString &line : QString::fromUtf8(text).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
            // The names and ranges here hold no quoted comma; a quoted field is the free text.
            QStringList f;
            if (line.contains(QLatin1Char('"')))
                f = {line.section(QLatin1Char(','), 0, 0), line.section(QLatin1Char(','), 1)};
            else
                f = line.split(QLatin1Char(','));
            if (f.size() == 2)
                values[f[0]] = f[1];
            rows[f[0]] = f;
        }
    }
};

// The window and instrument with the records attached as the program attaches them, the
// records' settings written in the INI first, messages and the folder prompt answered here.
struct RecordBench : apptest::Workbench {
    QTemporaryDir folders;
    QMenuBar *menuBar = nullptr;
    CalibrationRecords *records = nullptr;
    QList<std::pair<QMessageBox::Icon, QString>> messages;
    QStringList folderAnswers;

    bool startWithRecords(calrecord::RecordSettings settings)
    {
        if (!start())
            return false;
        EXPECT_TRUE(calrecord::writeRecordSettings(fixture.iniPath(), settings));
        menuBar = new QMenuBar(w);
        records = new CalibrationRecords(w, menuBar);
        records->message = [this](QMessageBox::Icon icon, const QString &text) { messages.append({icon, text}); };
        records->askFolder = [this](const QString &) { return folderAnswers.isEmpty() ? QString() : folderAnswers.takeFirst(); };
        return true;
    }
    QString folder(const QString &name)
    {
        const QString path = folders.filePath(name);
        QDir().mkpath(path);
        return path;
    }
    RecordDialog *dialog() { return records->dialog(); }

    // The output wizard through its seven steps without touching the PWM, then the write
    // acknowledged: an output calibration stored in a few seconds.
    void storeOutputCalibration()
    {
        TOutputCalibrationPage &page = *w->TabSheet_OutputCalibration;
        w->PageControl1->setCurrentWidget(w->TabSheet_OutputCalibration);
        while (w->OutputCalibration->step() < 7)
            click(page.SpeedButton_OutputCalibrationNext);
        QSignalSpy ready(records, &CalibrationRecords::recordReady);
        click(page.SpeedButton_WriteOutputCalibrationToDT);
        ASSERT_TRUE(waitUntil([&] { return ready.count() == 1; }, kWait));
    }

    // The input wizard's fourteen Next presses without waiting for anything, then the store
    // acknowledged: an input calibration stored in a few seconds (a poor one).
    void storeInputCalibrationQuickly()
    {
        TInputCalibrationPage &page = *w->TabSheet_InputCalibration;
        w->PageControl1->setCurrentWidget(w->TabSheet_InputCalibration);
        for (int i = 0; i < 14; ++i) {
            ASSERT_TRUE(waitUntil([&] { return w->InputCalibration->step() % 10 == 1; }, kWait));
            click(page.SpeedButton_InputCalibrationNext);
            ASSERT_TRUE(waitUntil([&] { return page.ListBox_InputCalibrated->count() == i + 1; }, kWait));
        }
        ASSERT_TRUE(waitUntil([&] { return page.SpeedButton_ADCalBeiras->isVisible(); }, kWait));
        QSignalSpy ready(records, &CalibrationRecords::recordReady);
        click(page.SpeedButton_ADCalBeiras);
        ASSERT_TRUE(waitUntil([&] { return ready.count() == 1; }, kWait));
    }
};

calrecord::RecordSettings settingsWith(const QString &technician, const QString &folder)
{
    calrecord::RecordSettings s;
    s.technician = technician;
    s.folder = folder;
    s.settlingSeconds = 1.0; // quicker advice; the instrument settles within half a second
    return s;
}

} // namespace

TEST(CalibrationRecordWindow, InputRecordHoldsWhatWentOnTheWireAndWhatTheInstrumentRead)
{
    TForm_Main::setTodayForTesting(QDate(2016, 11, 21));
    const auto realToday = qScopeGuard([] { TForm_Main::setTodayForTesting(QDate()); });
    RecordBench b;
    ASSERT_TRUE(b.startWithRecords(settingsWith(QStringLiteral("Kovács Péter"), QString())));
    const QString records = b.folder(QStringLiteral("records"));
    b.folderAnswers << records;
    TForm_Main &w = *b.w;

    // The settling advice through every capture: each step is watched afresh (never settled at
    // its first reading) and Next is pressed once it says settled.
    std::map<int, QList<SettlingDetector::State>> advice;
    QObject::connect(b.records, &CalibrationRecords::replyTaken, [&] {
        if (b.records->settlingLabel()->isVisible())
            advice[w.InputCalibration->step()].append(b.records->settlingState());
    });
    ASSERT_NO_FATAL_FAILURE(b.captureInputSteps([&](int) {
        ASSERT_TRUE(waitUntil([&] { return b.records->settlingState() == SettlingDetector::State::Settled; }, kWait));
        EXPECT_TRUE(b.records->settlingLabel()->text().contains(QStringLiteral("Settled")));
    }));
    ASSERT_EQ(advice.size(), 14u);
    for (const auto &[step, states] : advice) {
        EXPECT_EQ(step % 10, 1);
        EXPECT_NE(states.front(), SettlingDetector::State::Settled) << step;
        EXPECT_EQ(states.back(), SettlingDetector::State::Settled) << step;
    }
    EXPECT_FALSE(b.records->settlingLabel()->isVisible()) << "no advice on the save step";

    // No record before the instrument has acknowledged the store.
    TInputCalibrationPage &page = *w.TabSheet_InputCalibration;
    QPushButton *recordButton = b.records->recordButton(Kind::Input);
    EXPECT_FALSE(recordButton->isVisible());
    EXPECT_FALSE(b.records->recordAction(Kind::Input)->isEnabled());
    QSignalSpy ready(b.records, &CalibrationRecords::recordReady);
    click(page.SpeedButton_ADCalBeiras);
    ASSERT_TRUE(waitUntil([&] { return ready.count() == 1; }, kWait));
    EXPECT_TRUE(b.records->recordAction(Kind::Input)->isEnabled());
    click(recordButton);
    RecordDialog *d = b.dialog();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(waitUntil([&] { return d->isVisible(); }, kWait));

    // Who, what and when: the date the request carried, stored and reported back.
    const calrecord::Record &r = *b.records->record(Kind::Input);
    EXPECT_EQ(r.instrument.variant, QStringLiteral("VQ3580 V"));
    EXPECT_EQ(r.instrument.firmware, 20161111u);
    EXPECT_EQ(r.instrument.boardId, 255);
    EXPECT_EQ(r.instrument.calibrationDate, QDate(2016, 11, 21));
    EXPECT_EQ(w.Reply.CalibrationYear, 2016);
    EXPECT_EQ(d->technicianEdit()->text(), QStringLiteral("Kovács Péter"));
    d->equipmentEdit()->setText(QStringLiteral("Calibrator CX-2, s/n 4711"));

    // The verification: each range forced in turn, its reference applied (50.2 V instead of
    // 50 V on the 50 V range: 0.4 % of span, beyond the tolerance), the reading taken settled.
    click(d->startButton());
    std::array<double, 7> taken{};
    for (int range = 0; range < 7; ++range) {
        SCOPED_TRACE(range);
        const double reference = vq::kRanges[size_t(range)].calibrationReference;
        const double applied = range == 4 ? 50.2 : reference;
        const bool current = range == vq::kCurrentRange;
        b.model().setAppliedSignals(current ? 0.0 : applied, current ? applied : 0.0);
        EXPECT_EQ(d->verificationRow(), range);
        EXPECT_EQ(w.BuildRequest().RangeForce, vq::force::On + range);
        EXPECT_EQ(w.BuildRequest().GainForce, 0);
        ASSERT_TRUE(waitUntil(
            [&] {
                return d->readingState() == SettlingDetector::State::Settled && d->liveReading()
                       && std::fabs(*d->liveReading() - applied) < 1e-3 * reference && d->takeButton()->isEnabled();
            },
            kWait));
        taken[size_t(range)] = *d->liveReading();
        // What the instrument read: the reading of the last decoded reply, on the forced range.
        EXPECT_EQ(taken[size_t(range)], w.Reply.InputValue);
        EXPECT_EQ(w.Reply.RangeIndex, range);
        EXPECT_EQ(d->valueEdit()->text(), calrecord::valueText(reference));
        click(d->takeButton());
    }
    EXPECT_FALSE(d->verifying());
    EXPECT_EQ(w.BuildRequest().RangeForce, 0) << "the forcing ends with the verification";
    EXPECT_EQ(w.BuildRequest().DividerForce, 0);

    // On screen before it is saved: what was typed and read, in the window's language.
    for (const QString &s : {QStringLiteral("Calibrator CX-2, s/n 4711"), calrecord::valueText(taken[4]) + QStringLiteral(" V"),
                             QStringLiteral("FAIL")})
        EXPECT_TRUE(d->preview()->toPlainText().contains(s)) << s.toStdString();
    w.SpeedButton_Magyar->click();
    EXPECT_TRUE(d->preview()->toPlainText().contains(QStringLiteral("NEM FELELT MEG")));
    w.SpeedButton_Angol->click();
    EXPECT_TRUE(d->preview()->toPlainText().contains(QStringLiteral("Input calibration record")));

    click(d->saveButton());
    ASSERT_EQ(b.messages.size(), 1);
    EXPECT_EQ(b.messages[0].first, QMessageBox::Information) << b.messages[0].second.toStdString();
    const QString base = records + QStringLiteral("/VQ3580-V_board-255_") + r.stored.date().toString(Qt::ISODate)
                         + QStringLiteral("_input");
    ASSERT_TRUE(QFile::exists(base + QStringLiteral(".pdf")));
    ASSERT_TRUE(QFile::exists(base + QStringLiteral(".csv")));

    // The CSV: the captures as the instrument stored them from the wire, the readings as it sent them.
    const Csv csv(contents(base + QStringLiteral(".csv")));
    const sim::CalibrationArea stored = b.model().activeCalibration();
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(csv.rows.at(calrecord::captureName(k, false)).value(2), QString::number(stored.inCalLow[size_t(k)]));
        EXPECT_EQ(csv.rows.at(calrecord::captureName(k, true)).value(2), QString::number(stored.inCalHigh[size_t(k)]));
        EXPECT_EQ(stored.inCalHigh[size_t(k)], w.InputCalibration->high(k));
    }
    for (int k = 0; k < 7; ++k) {
        SCOPED_TRACE(k);
        const vq::RangeInfo &info = vq::kRanges[size_t(k)];
        const QStringList row = csv.rows.at(QString::fromLatin1(info.text.data(), qsizetype(info.text.size())));
        ASSERT_EQ(row.size(), 6);
        EXPECT_EQ(row[1].toDouble(), info.calibrationReference);
        EXPECT_EQ(row[3].toFloat(), float(taken[size_t(k)]));
        EXPECT_EQ(row[4], calrecord::errorText((taken[size_t(k)] - info.calibrationReference) / info.calibrationReference * 100.0));
        EXPECT_EQ(row[5], k == 4 ? QStringLiteral("fail") : QStringLiteral("pass"));
    }
    EXPECT_EQ(csv.values.at(QStringLiteral("calibration_date")), QStringLiteral("2016-11-21"));
    EXPECT_EQ(csv.values.at(QStringLiteral("technician")), QStringLiteral("Kovács Péter"));
    EXPECT_EQ(csv.values.at(QStringLiteral("reference_equipment")), QStringLiteral("\"Calibrator CX-2, s/n 4711\""));
    EXPECT_EQ(csv.values.at(QStringLiteral("result")), QStringLiteral("fail"));
    EXPECT_EQ(csv.values.at(QStringLiteral("working_minutes")), QString::number(r.instrument.workingMinutes));

    // The PDF holds the same.
    const QString pdf = testutil::pdfFileText(base + QStringLiteral(".pdf"));
    for (const QString &s : {QStringLiteral("Input calibration record"), QStringLiteral("Kovács Péter"),
                             QStringLiteral("Calibrator CX-2, s/n 4711"), QStringLiteral("2016-11-21"),
                             QStringLiteral("InCalHigh7 = %1").arg(stored.inCalHigh[6]),
                             calrecord::valueText(taken[4]) + QStringLiteral(" V"), QStringLiteral("FAIL")})
        EXPECT_TRUE(pdf.contains(s)) << s.toStdString() << "\n" << pdf.toStdString();

    // Entered once: the next record starts with the name, the equipment and the folder.
    const calrecord::RecordSettings remembered = calrecord::readRecordSettings(b.fixture.iniPath());
    EXPECT_EQ(remembered.technician, QStringLiteral("Kovács Péter"));
    EXPECT_EQ(remembered.equipment, QStringLiteral("Calibrator CX-2, s/n 4711"));
    EXPECT_EQ(remembered.folder, QDir::cleanPath(records));

    // Saved again: a second pair beside the first, which stays as it was.
    const QByteArray firstPdf = contents(base + QStringLiteral(".pdf"));
    click(d->saveButton());
    EXPECT_TRUE(QFile::exists(base + QStringLiteral("_2.pdf")));
    EXPECT_TRUE(QFile::exists(base + QStringLiteral("_2.csv")));
    EXPECT_EQ(contents(base + QStringLiteral(".pdf")), firstPdf);
    EXPECT_TRUE(b.folderAnswers.isEmpty()) << "the folder was asked for once";
}

TEST(CalibrationRecordWindow, OutputRecordWithTheMeterAtTheOutputChecksPoints)
{
    RecordBench b;
    const QString records = b.folder(QStringLiteral("records"));
    ASSERT_TRUE(b.startWithRecords(settingsWith(QStringLiteral("K. P."), records)));
    TForm_Main &w = *b.w;
    w.TrackBar_OutCheck->setValue(7);
    ASSERT_NO_FATAL_FAILURE(b.storeOutputCalibration());

    // From the menu, which the service mode shows.
    EXPECT_TRUE(b.records->menu()->menuAction()->isVisible());
    b.records->recordAction(Kind::Output)->trigger();
    RecordDialog *d = b.dialog();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(waitUntil([&] { return d->isVisible(); }, kWait));
    click(d->startButton());
    EXPECT_EQ(w.PageControl1->currentWidget(), w.TabSheet_KimenetEllenorzes);

    // The meter at 0 % and 100 %; 50 % left blank.
    std::map<int, double> meter;
    for (const int percent : {0, 50, 100}) {
        SCOPED_TRACE(percent);
        const vq::RequestBlock q = w.BuildRequest();
        EXPECT_EQ(q.DirectControl, 255);
        EXPECT_EQ(q.PwmForce, 0);
        EXPECT_EQ(q.OutputCheckPercent, percent);
        ASSERT_TRUE(waitUntil([&] { return w.Reply.OutputFraction == percent / 100.0; }, kWait));
        if (percent == 50) {
            click(d->skipButton());
            continue;
        }
        meter[percent] = b.model().outputMilliamps();
        d->valueEdit()->setText(QString::number(meter[percent], 'f', 4).replace(QLatin1Char('.'), QLatin1Char(',')));
        click(d->takeButton());
    }
    EXPECT_FALSE(d->verifying());
    EXPECT_EQ(w.PageControl1->currentWidget(), w.TabSheet_OutputCalibration) << "back where it started";
    EXPECT_EQ(w.TrackBar_OutCheck->value(), 7);
    EXPECT_EQ(w.BuildRequest().DirectControl, 0);

    const calrecord::SavedFiles saved = d->saveRecord();
    ASSERT_TRUE(saved.status) << saved.status.error.toStdString();
    const Csv csv(contents(saved.csvPath));
    const sim::CalibrationArea stored = b.model().activeCalibration();
    EXPECT_EQ(csv.rows.at(QStringLiteral("OutCal4mA")).value(2), QString::number(stored.outCal4mA));
    EXPECT_EQ(csv.rows.at(QStringLiteral("OutCal20mA")).value(2), QString::number(stored.outCal20mA));
    EXPECT_EQ(csv.rows.at(QStringLiteral("OutCal2V")).value(2), QString::number(stored.outCal2V));
    EXPECT_EQ(csv.rows.at(QStringLiteral("OutCal10V")).value(2), QString::number(stored.outCal10V));
    // The scale the instrument reports, the expected values, the typed readings and their verdicts.
    const calrecord::OutputScale scale{false, w.Reply.OutputLow, w.Reply.OutputHigh};
    EXPECT_EQ(csv.values.at(QStringLiteral("output_scale_high")), calrecord::valueText(w.Reply.OutputHigh));
    for (const int percent : {0, 100}) {
        SCOPED_TRACE(percent);
        const QStringList row = csv.rows.at(QString::number(percent));
        const double typed = QString::number(meter[percent], 'f', 4).toDouble();
        EXPECT_EQ(row[1], calrecord::valueText(calrecord::outputExpected(scale, percent)));
        EXPECT_EQ(row[2], QStringLiteral("mA"));
        EXPECT_EQ(row[3].toDouble(), typed);
        const std::optional<calrecord::Verdict> v = calrecord::verdict(calrecord::OutputCheck{percent, typed}, scale, 0.1);
        ASSERT_TRUE(v);
        EXPECT_EQ(row[4], calrecord::errorText(v->errorPercent));
        EXPECT_EQ(row[5], v->pass ? QStringLiteral("pass") : QStringLiteral("fail"));
    }
    EXPECT_EQ(csv.rows.at(QStringLiteral("50")).value(3), QString());
    EXPECT_EQ(csv.rows.at(QStringLiteral("50")).value(5), QStringLiteral("not checked"));
    EXPECT_EQ(csv.values.at(QStringLiteral("checked")), QStringLiteral("2 of 3"));
    const QString pdf = testutil::pdfFileText(saved.pdfPath);
    EXPECT_TRUE(pdf.contains(QStringLiteral("Output calibration record")));
    EXPECT_TRUE(pdf.contains(QStringLiteral("OutCal20mA = %1").arg(stored.outCal20mA))) << pdf.toStdString();
}

TEST(CalibrationRecordWindow, AVanishedFolderKeepsTheRecordUntilAnotherIsChosen)
{
    RecordBench b;
    const QString stick = b.folder(QStringLiteral("stick"));
    ASSERT_TRUE(b.startWithRecords(settingsWith(QStringLiteral("K. P."), stick)));
    TForm_Main &w = *b.w;
    ASSERT_NO_FATAL_FAILURE(b.storeOutputCalibration());
    click(b.records->recordButton(Kind::Output));
    RecordDialog *d = b.dialog();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(waitUntil([&] { return d->isVisible(); }, kWait));

    // Closing in the middle of a verification puts the window back.
    click(d->startButton());
    EXPECT_EQ(w.BuildRequest().DirectControl, 255);
    click(d->closeButton());
    ASSERT_TRUE(waitUntil([&] { return b.dialog() == nullptr; }, kWait));
    EXPECT_EQ(w.PageControl1->currentWidget(), w.TabSheet_OutputCalibration);
    EXPECT_EQ(w.BuildRequest().DirectControl, 0);

    // The stick is pulled out: the save says so, writes nothing anywhere, and the record stays.
    click(b.records->recordButton(Kind::Output));
    d = b.dialog();
    ASSERT_NE(d, nullptr);
    d->equipmentEdit()->setText(QStringLiteral("DMM-7"));
    ASSERT_TRUE(QDir(stick).removeRecursively());
    EXPECT_FALSE(d->saveRecord().status);
    ASSERT_EQ(b.messages.size(), 1);
    EXPECT_EQ(b.messages[0].first, QMessageBox::Warning);
    EXPECT_TRUE(b.messages[0].second.contains(QStringLiteral("is not there"))) << b.messages[0].second.toStdString();
    EXPECT_FALSE(QFileInfo::exists(stick)) << "not made again on the local disk";
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(calrecord::readRecordSettings(b.fixture.iniPath()).folder, stick) << "the stick may come back";

    // Another folder, chosen in the dialog, takes the same record.
    const QString other = b.folder(QStringLiteral("share"));
    b.folderAnswers << other;
    click(d->changeFolderButton());
    EXPECT_EQ(d->folderLabel()->text(), QDir::toNativeSeparators(other));
    const calrecord::SavedFiles saved = d->saveRecord();
    ASSERT_TRUE(saved.status) << saved.status.error.toStdString();
    EXPECT_TRUE(saved.csvPath.startsWith(other));
    EXPECT_TRUE(contents(saved.csvPath).contains("reference_equipment,DMM-7"));
    EXPECT_EQ(calrecord::readRecordSettings(b.fixture.iniPath()).folder, other);
}

// A reading that stops coming (the port closed, a cable pulled) cannot be taken.
TEST(CalibrationRecordWindow, AReadingThatStopsComingCannotBeTaken)
{
    RecordBench b;
    ASSERT_TRUE(b.startWithRecords(settingsWith(QStringLiteral("K. P."), QString())));
    ASSERT_NO_FATAL_FAILURE(b.storeInputCalibrationQuickly());
    b.records->openRecord(Kind::Input);
    RecordDialog *d = b.dialog();
    ASSERT_NE(d, nullptr);
    b.model().setAppliedSignals(0.2, 0.0);
    click(d->startButton());
    ASSERT_TRUE(waitUntil([&] { return d->liveReading() && d->takeButton()->isEnabled(); }, kWait));
    ASSERT_NO_FATAL_FAILURE(apptest::Bench::closePort(*b.w));
    EXPECT_TRUE(waitUntil([&] { return !d->liveReading() && !d->takeButton()->isEnabled(); }, kWait));
    EXPECT_TRUE(d->readingLabel()->text().contains(QStringLiteral("waiting"))) << d->readingLabel()->text().toStdString();
    // Stopped without a reading: the record says so.
    click(d->stopButton());
    EXPECT_EQ(calrecord::overall(*b.records->record(Kind::Input)), calrecord::Overall::NotVerified);
    EXPECT_EQ(b.w->BuildRequest().RangeForce, 0);
}

TEST(CalibrationRecordWindow, TheAdviceNeverHoldsTheCaptureBack)
{
    RecordBench b;
    ASSERT_TRUE(b.startWithRecords(settingsWith(QString(), QString())));
    TForm_Main &w = *b.w;
    TInputCalibrationPage &page = *w.TabSheet_InputCalibration;
    EXPECT_TRUE(b.records->menu()->menuAction()->isVisible());
    EXPECT_FALSE(b.records->recordAction(Kind::Input)->isEnabled()) << "nothing stored yet";

    // Next at the first reading of a step, long before the advice could say settled.
    w.PageControl1->setCurrentWidget(w.TabSheet_InputCalibration);
    QSignalSpy replies(b.records, &CalibrationRecords::replyTaken);
    ASSERT_TRUE(replies.wait(kWait));
    EXPECT_TRUE(b.records->settlingLabel()->isVisible());
    EXPECT_NE(b.records->settlingState(), SettlingDetector::State::Settled);
    click(page.SpeedButton_InputCalibrationNext);
    ASSERT_TRUE(waitUntil([&] { return page.ListBox_InputCalibrated->count() == 1; }, kWait));
    EXPECT_EQ(page.ListBox_InputCalibrated->item(0)->text(),
              QStringLiteral("Low1 = ") + calibration::inputCaptureText(w.InputCalibration->low(0)));

    // Away from the page, no advice.
    w.PageControl1->setCurrentWidget(w.TabSheet_Test);
    ASSERT_TRUE(replies.wait(kWait));
    EXPECT_FALSE(b.records->settlingLabel()->isVisible());
}

// The window learns of the service mode when it is activated, after the records are attached.
TEST(CalibrationRecordWindow, TheMenuBelongsToTheServiceMode)
{
    for (const bool service : {true, false}) {
        SCOPED_TRACE(service);
        apptest::WindowFixture f;
        TForm_Main w(f.iniPath());
        QStringList args{QStringLiteral("VQ3580V_D")};
        if (service)
            args << QStringLiteral("/KORVAX");
        w.setArgumentsForTesting(args);
        w.MB1->setMBRefreshListOnStartup(false);
        w.setTerminateFunction([] {});
        auto *records = new CalibrationRecords(&w, new QMenuBar(&w));
        EXPECT_FALSE(records->menu()->menuAction()->isVisible());
        w.show();
        w.activateWindow();
        ASSERT_TRUE(waitUntil([&] { return w.ServiceMode == service && w.isActiveWindow(); }, kWait));
        EXPECT_EQ(waitUntil([&] { return records->menu()->menuAction()->isVisible(); }, service ? kWait : 300), service);
    }
}
