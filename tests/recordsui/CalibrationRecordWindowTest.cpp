// Calibration records in the window, against a simulated instrument on a virtual cable: a
// wizard run through the window's own buttons, the record with its guided verification, and its
// PDF and CSV checked against what went on the wire and what the instrument read; the window and
// the instrument's settings put back however the record is closed.

#include "CalibrationBench.h"
#include "CalibrationRecords.h"
#include "IniFile.h"
#include "MainControls.h"
#include "OldGroupBoxSheet.h"
#include "OutputSettings.h"
#include "PdfText.h"
#include "RecordDialog.h"
#include "RecordSettings.h"

#include <QAction>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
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
#include <ostream>

using apptest::kWait;
using calrecord::Advice;
using calrecord::Kind;
using testutil::waitUntil;

namespace calrecord {
// Settings in failure messages as a technician reads them.
void PrintTo(const StoredSettings &s, std::ostream *os)
{
    *os << "input " << int(s.inputType) << " " << s.inputLow << " ... " << s.inputHigh << ", output " << int(s.outputType)
        << " " << s.outputLow << " ... " << s.outputHigh << ", MODBUS " << int(s.modbusProtocol) << "/" << int(s.modbusParity)
        << "/" << int(s.modbusBaudIndex) << "/" << int(s.modbusAddress);
}
void PrintTo(const OutputScale &s, std::ostream *os) { *os << scaleText(s).toStdString() << (s.volts ? " (voltage)" : " (current)"); }
} // namespace calrecord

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
            // The output checks by output and point: "current 50", "voltage 100".
            if (f.size() == 9 && (f[0] == QStringLiteral("current") || f[0] == QStringLiteral("voltage")))
                rows[f[0] + QLatin1Char(' ') + f[4]] = f;
            else
                rows[f[0]] = f;
        }
    }
};

// The instrument's settings as it holds them.
calrecord::StoredSettings instrumentSettings(sim::SimInstrumentModel &m)
{
    const sim::InstrumentSettings &s = m.activeCalibration().settings;
    return {s.InputType,      s.OutputType,     float(s.InputLow),    float(s.InputHigh),   float(s.OutputLow),
            float(s.OutputHigh), s.ModbusProtocol, s.ModbusParity, s.ModbusBaudIndex, s.ModbusAddress};
}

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
    void writeLaboratory(const QString &name, const QString &address)
    {
        IniFile ini;
        (void)ini.load(fixture.iniPath());
        ini.writeString(calrecord::kLaboratorySection, QStringLiteral("Name"), name);
        ini.writeString(calrecord::kLaboratorySection, QStringLiteral("Address"), address);
        ASSERT_TRUE(ini.save(fixture.iniPath()));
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

    // The record of the output calibration from the menu, on whatever page the window shows.
    RecordDialog *openOutputRecord()
    {
        records->recordAction(Kind::Output)->trigger();
        RecordDialog *d = dialog();
        EXPECT_NE(d, nullptr);
        EXPECT_TRUE(d && waitUntil([&] { return d->isVisible(); }, kWait));
        return d;
    }

    // A row of the output verification: the point driven, then what typed() gives typed as the
    // meter reading (the meter's value, measured on the output the row checks), or Skip for "".
    void outputRow(RecordDialog *d, const std::function<QString(double meter)> &typed)
    {
        const calrecord::OutputCheck c = records->record(Kind::Output)->outputChecks[d->verificationRow()];
        ASSERT_FALSE(d->movingMeter());
        EXPECT_EQ(w->BuildRequest().DirectControl, 255);
        EXPECT_EQ(w->BuildRequest().OutputCheckPercent, c.percent);
        ASSERT_TRUE(waitUntil(
            [&] {
                return w->Reply.OutputFraction == c.percent / 100.0 && calrecord::outputScaleOf(w->Reply) == c.scale
                       && !w->SpeedButton_WriteSettings->Down();
            },
            kWait))
            << "the instrument drives the row's point on the row's output";
        const QString text = typed(c.scale.volts ? model().outputVolts() : model().outputMilliamps());
        if (text.isEmpty()) {
            click(d->skipButton());
            return;
        }
        d->valueEdit()->setText(text);
        click(d->takeButton());
    }

    // The prompt between the outputs: Continue once the instrument drives the other one.
    void passMovePrompt(RecordDialog *d)
    {
        ASSERT_TRUE(d->movingMeter());
        ASSERT_TRUE(waitUntil([&] { return d->takeButton()->isEnabled(); }, kWait)) << d->readingLabel()->text().toStdString();
        click(d->takeButton());
        ASSERT_FALSE(d->movingMeter());
    }
};

// The settling advice's window in these tests: the shortest the settings take. The bench's
// instrument settles within a reply or two, so half a second of replies is still a dozen or so
// readings that must hold still.
constexpr double kSettlingSeconds = 0.5;
constexpr int kSettlingMs = int(kSettlingSeconds * 1000);

calrecord::RecordSettings settingsWith(const QString &technician, const QString &folder)
{
    calrecord::RecordSettings s;
    s.technician = technician;
    s.folder = folder;
    s.settlingSeconds = kSettlingSeconds;
    return s;
}

} // namespace

TEST(CalibrationRecordWindow, InputRecordHoldsWhatWentOnTheWireAndWhatTheInstrumentRead)
{
    TForm_Main::setTodayForTesting(QDate(2016, 11, 21));
    const auto realToday = qScopeGuard([] { TForm_Main::setTodayForTesting(QDate()); });
    RecordBench b;
    ASSERT_TRUE(b.startWithRecords(settingsWith(QStringLiteral("Kovács Péter"), QString())));
    ASSERT_NO_FATAL_FAILURE(b.writeLaboratory(QStringLiteral("Kalibráló Labor Kft."),
                                              QStringLiteral("Fő utca 1.\\n1117 Budapest")));
    const QString records = b.folder(QStringLiteral("records"));
    b.folderAnswers << records;
    TForm_Main &w = *b.w;

    // The settling advice through every capture: each step is watched afresh (never settled at
    // its first reading) and Next is pressed once it says settled.
    std::map<int, QList<Advice>> advice;
    QObject::connect(b.records, &CalibrationRecords::replyTaken, [&] {
        if (b.records->settlingLabel()->isVisible())
            advice[w.InputCalibration->step()].append(b.records->settlingState());
    });
    ASSERT_NO_FATAL_FAILURE(b.captureInputSteps([&](int) {
        ASSERT_TRUE(waitUntil([&] { return b.records->settlingState() == Advice::Settled; }, kWait));
        EXPECT_TRUE(b.records->settlingLabel()->text().contains(QStringLiteral("Settled")));
    }));
    ASSERT_EQ(advice.size(), 14u);
    for (const auto &[step, states] : advice) {
        EXPECT_EQ(step % 10, 1);
        EXPECT_NE(states.front(), Advice::Settled) << step;
        EXPECT_EQ(states.back(), Advice::Settled) << step;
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
    // The unit's serial number from a scanner: typed keys ending with Return, which moves on.
    EXPECT_EQ(d->focusWidget(), d->serialEdit()) << "a record starts at the serial number";
    QTest::keyClicks(d->serialEdit(), QStringLiteral("VQ3580-0042 "));
    QTest::keyClick(d->serialEdit(), Qt::Key_Return);
    EXPECT_TRUE(d->isVisible()) << "Return neither closes the dialog nor saves";
    EXPECT_EQ(d->focusWidget(), d->startButton()) << "on to the verification: the name is known";
    EXPECT_FALSE(d->verifying());
    EXPECT_EQ(b.messages.size(), 0);
    EXPECT_EQ(b.records->record(Kind::Input)->instrument.serial, QStringLiteral("VQ3580-0042"));

    // The verification: each range forced in turn, its reference applied (49.8 V instead of
    // 50 V on the 50 V range: 0.4 % of span, beyond the tolerance), the reading taken settled.
    click(d->startButton());
    std::array<double, 7> taken{};
    for (int range = 0; range < 7; ++range) {
        SCOPED_TRACE(range);
        const double reference = vq::kRanges[size_t(range)].calibrationReference;
        const double applied = range == 4 ? 49.8 : reference;
        const bool current = range == vq::kCurrentRange;
        EXPECT_EQ(d->verificationRow(), range);
        EXPECT_EQ(w.BuildRequest().RangeForce, vq::force::On + range);
        EXPECT_EQ(w.BuildRequest().GainForce, 0);
        EXPECT_EQ(d->valueEdit()->text(), calrecord::valueText(reference));
        if (range == 4) {
            // Beyond the range's end the instrument reports an input range error: however quiet,
            // that is no reading of the range.
            b.model().setAppliedSignals(50.2, 0.0);
            ASSERT_TRUE(waitUntil([&] { return d->readingState() == Advice::InputRangeError; }, kWait));
            EXPECT_TRUE(d->readingLabel()->text().contains(QStringLiteral("Input range error")));
            EXPECT_FALSE(d->takeButton()->isEnabled());
            testutil::spin(2 * kSettlingMs); // quiet readings would have settled by now
            EXPECT_EQ(d->readingState(), Advice::InputRangeError) << "never settled";
        }
        if (range == 1)
            d->valueEdit()->setText(QStringLiteral("0,50000")); // the calibrator's value, as typed
        b.model().setAppliedSignals(current ? 0.0 : applied, current ? applied : 0.0);
        ASSERT_TRUE(waitUntil(
            [&] {
                return d->readingState() == Advice::Settled && d->liveReading()
                       && std::fabs(*d->liveReading() - applied) < 1e-3 * reference && d->takeButton()->isEnabled();
            },
            kWait));
        taken[size_t(range)] = *d->liveReading();
        // What the instrument read: the reading of the last decoded reply, on the forced range.
        EXPECT_EQ(taken[size_t(range)], w.Reply.InputValue);
        EXPECT_EQ(w.Reply.RangeIndex, range);
        // On screen as the record prints it.
        EXPECT_TRUE(d->readingLabel()->text().contains(calrecord::readingText(range, taken[size_t(range)])))
            << d->readingLabel()->text().toStdString();
        click(d->takeButton());
    }
    EXPECT_FALSE(d->verifying());
    EXPECT_EQ(w.BuildRequest().RangeForce, 0) << "the forcing ends with the verification";
    EXPECT_EQ(w.BuildRequest().DividerForce, 0);

    // On screen before it is saved: what was typed and read, in the window's language.
    for (const QString &s : {QStringLiteral("Calibrator CX-2, s/n 4711"), calrecord::readingText(4, taken[4]) + QStringLiteral(" V"),
                             QStringLiteral("FAIL"), QStringLiteral("VQ3580-0042"), QStringLiteral("Kalibráló Labor Kft.")})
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
        EXPECT_EQ(row[1], k == 1 ? QStringLiteral("0.50000") : calrecord::valueText(info.calibrationReference));
        // The reading as the instrument resolves it: a millionth of the span, never 8 or 9 digits.
        EXPECT_EQ(row[3], calrecord::readingText(k, taken[size_t(k)]));
        EXPECT_EQ(row[3].section(QLatin1Char('.'), 1).size(), calrecord::readingDecimals(k));
        EXPECT_EQ(row[4], calrecord::errorText((row[3].toDouble() - info.calibrationReference) / info.calibrationReference * 100.0));
        EXPECT_EQ(row[5], k == 4 ? QStringLiteral("fail") : QStringLiteral("pass"));
    }
    EXPECT_EQ(csv.values.at(QStringLiteral("serial_number")), QStringLiteral("VQ3580-0042"));
    EXPECT_EQ(csv.values.at(QStringLiteral("laboratory")), QStringLiteral("Kalibráló Labor Kft."));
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
                             calrecord::readingText(4, taken[4]) + QStringLiteral(" V"), QStringLiteral("FAIL"),
                             QStringLiteral("VQ3580-0042"), QStringLiteral("Kalibráló Labor Kft."), QStringLiteral("1117 Budapest")})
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

TEST(CalibrationRecordWindow, OutputRecordChecksBothOutputsWithTheMeter)
{
    RecordBench b;
    const QString records = b.folder(QStringLiteral("records"));
    ASSERT_TRUE(b.startWithRecords(settingsWith(QStringLiteral("K. P."), records)));
    TForm_Main &w = *b.w;
    w.TrackBar_OutCheck->setValue(7);
    // An edit on the Settings page not written yet: the verification's settings writes must
    // neither send it nor lose it.
    w.Edit_OutputHigh->setText(QStringLiteral("21"));
    const calrecord::StoredSettings before = instrumentSettings(b.model());
    ASSERT_EQ(calrecord::outputScaleOf(before), (calrecord::OutputScale{false, 0.0, 22.0}));
    ASSERT_NO_FATAL_FAILURE(b.storeOutputCalibration());

    // From the menu, which the service mode shows.
    EXPECT_TRUE(b.records->menu()->menuAction()->isVisible());
    RecordDialog *d = b.openOutputRecord();
    ASSERT_NE(d, nullptr);
    click(d->startButton());
    EXPECT_EQ(w.PageControl1->currentWidget(), w.TabSheet_KimenetEllenorzes);

    // The configured current output, 0 ... 22 mA: the meter at 0 % and 100 %, 50 % left blank;
    // typed with a comma and trailing zeros.
    std::map<QString, QString> typed;
    const auto meter = [&](const char *key, bool skip) {
        return [&typed, key, skip](double value) {
            if (skip)
                return QString();
            typed[QString::fromLatin1(key)] = QString::number(value, 'f', 4);
            return QString(typed[QString::fromLatin1(key)]).replace(QLatin1Char('.'), QLatin1Char(','));
        };
    };
    ASSERT_NO_FATAL_FAILURE(b.outputRow(d, meter("current 0", false)));
    ASSERT_NO_FATAL_FAILURE(b.outputRow(d, meter("current 50", true)));
    ASSERT_NO_FATAL_FAILURE(b.outputRow(d, meter("current 100", false)));

    // Between the outputs: move the meter; the instrument is switched to its voltage output on
    // the calibration points, only its output settings changed, through the window's own write.
    ASSERT_TRUE(d->movingMeter());
    EXPECT_TRUE(d->guideText()->text().contains(QStringLiteral("OUT+ terminal 4"))) << d->guideText()->text().toStdString();
    EXPECT_FALSE(d->backButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return d->takeButton()->isEnabled(); }, kWait)) << d->readingLabel()->text().toStdString();
    EXPECT_EQ(d->takeButton()->text(), QStringLiteral("Continue"));
    EXPECT_EQ(instrumentSettings(b.model()), calrecord::withOutput(before, {true, 2.0, 10.0}));
    EXPECT_EQ(w.BuildRequest().Commands & vq::command::WriteSettings, 0) << "no write left pending";
    ASSERT_NO_FATAL_FAILURE(b.passMovePrompt(d));
    EXPECT_EQ(d->verificationRow(), 3);
    ASSERT_NO_FATAL_FAILURE(b.outputRow(d, meter("voltage 0", false)));
    ASSERT_NO_FATAL_FAILURE(b.outputRow(d, meter("voltage 50", false)));
    ASSERT_NO_FATAL_FAILURE(b.outputRow(d, meter("voltage 100", false)));

    // Finished: the instrument's settings as they were, then the window: the page, the track
    // bar and the editors with the unwritten edit.
    EXPECT_FALSE(d->verifying());
    ASSERT_TRUE(waitUntil([&] { return !d->restoring(); }, kWait));
    EXPECT_EQ(instrumentSettings(b.model()), before);
    EXPECT_EQ(w.PageControl1->currentWidget(), w.TabSheet_OutputCalibration) << "back where it started";
    EXPECT_EQ(w.TrackBar_OutCheck->value(), 7);
    EXPECT_EQ(w.BuildRequest().DirectControl, 0);
    EXPECT_EQ(w.Edit_OutputHigh->text(), QStringLiteral("21"));
    EXPECT_EQ(w.RadioGroup_KimenetTipusa->ItemIndex(), 0);
    EXPECT_FALSE(w.SpeedButton_WriteSettings->Down());
    EXPECT_TRUE(b.messages.isEmpty());
    testutil::spin(500);
    EXPECT_EQ(instrumentSettings(b.model()), before) << "the unwritten edit stays unwritten";

    const calrecord::SavedFiles saved = d->saveRecord();
    ASSERT_TRUE(saved.status) << saved.status.error.toStdString();
    const Csv csv(contents(saved.csvPath));
    const sim::CalibrationArea stored = b.model().activeCalibration();
    EXPECT_EQ(csv.rows.at(QStringLiteral("OutCal4mA")).value(2), QString::number(stored.outCal4mA));
    EXPECT_EQ(csv.rows.at(QStringLiteral("OutCal20mA")).value(2), QString::number(stored.outCal20mA));
    EXPECT_EQ(csv.rows.at(QStringLiteral("OutCal2V")).value(2), QString::number(stored.outCal2V));
    EXPECT_EQ(csv.rows.at(QStringLiteral("OutCal10V")).value(2), QString::number(stored.outCal10V));
    // The configured scale the instrument reports, each row on the scale it ran on, the typed
    // readings with their digits and their verdicts.
    EXPECT_EQ(csv.values.at(QStringLiteral("output_unit")), QStringLiteral("mA"));
    EXPECT_EQ(csv.values.at(QStringLiteral("output_scale_low")), QStringLiteral("0"));
    EXPECT_EQ(csv.values.at(QStringLiteral("output_scale_high")), QStringLiteral("22"));
    for (const auto &[key, text] : typed) {
        SCOPED_TRACE(key.toStdString());
        const QStringList row = csv.rows.at(key);
        ASSERT_EQ(row.size(), 9);
        const calrecord::OutputScale scale = key.startsWith(QStringLiteral("voltage")) ? calrecord::OutputScale{true, 2.0, 10.0}
                                                                                      : calrecord::OutputScale{false, 0.0, 22.0};
        const int percent = key.section(QLatin1Char(' '), 1).toInt();
        EXPECT_EQ(row[1], calrecord::valueText(scale.low));
        EXPECT_EQ(row[2], calrecord::valueText(scale.high));
        EXPECT_EQ(row[3], calrecord::outputUnit(scale));
        EXPECT_EQ(row[5], calrecord::valueText(calrecord::outputExpected(scale, percent)));
        EXPECT_EQ(row[6], text) << "as typed, with a point";
        const std::optional<calrecord::Verdict> v =
            calrecord::verdict(calrecord::OutputCheck{scale, percent, text.toDouble(), text}, 0.1);
        ASSERT_TRUE(v);
        EXPECT_EQ(row[7], calrecord::errorText(v->errorPercent));
        EXPECT_EQ(row[8], v->pass ? QStringLiteral("pass") : QStringLiteral("fail"));
    }
    EXPECT_EQ(csv.rows.at(QStringLiteral("current 50")).value(6), QString());
    EXPECT_EQ(csv.rows.at(QStringLiteral("current 50")).value(8), QStringLiteral("not checked"));
    EXPECT_EQ(csv.values.at(QStringLiteral("checked")), QStringLiteral("5 of 6"));
    const QString pdf = testutil::pdfFileText(saved.pdfPath);
    for (const QString &s : {QStringLiteral("Output calibration record"), QStringLiteral("OutCal20mA = %1").arg(stored.outCal20mA),
                             QStringLiteral("Current output, 0 ... 22 mA"), QStringLiteral("Voltage output, 2 ... 10 V"),
                             typed.at(QStringLiteral("voltage 50")) + QStringLiteral(" V")})
        EXPECT_TRUE(pdf.contains(s)) << s.toStdString() << "\n" << pdf.toStdString();
}

// The record takes the output scale from the latest reply, opened or saved.
TEST(CalibrationRecordWindow, TheOutputRecordTakesTheScaleTheInstrumentReports)
{
    RecordBench b;
    const QString records = b.folder(QStringLiteral("records"));
    ASSERT_TRUE(b.startWithRecords(settingsWith(QStringLiteral("K. P."), records)));
    ASSERT_NO_FATAL_FAILURE(b.storeOutputCalibration());
    RecordDialog *d = b.openOutputRecord();
    ASSERT_NE(d, nullptr);
    // Opened: the scale the instrument is set to, not a default.
    EXPECT_EQ(b.records->record(Kind::Output)->outputScale, (calrecord::OutputScale{false, 0.0, 22.0}));
    EXPECT_TRUE(d->preview()->toPlainText().contains(QStringLiteral("current output, 0 ... 22 mA")))
        << d->preview()->toPlainText().toStdString();
    EXPECT_TRUE(d->preview()->toPlainText().contains(QStringLiteral("11 mA")));
    click(d->closeButton());
    ASSERT_TRUE(waitUntil([&] { return b.dialog() == nullptr; }, kWait));

    // 4 ... 20 mA written on the Settings page: the record saved afterwards says so.
    ASSERT_NO_FATAL_FAILURE(b.writeOutputScale(0, "4", "20"));
    ASSERT_TRUE(waitUntil([&] { return b.w->Reply.OutputLow == 4.0; }, kWait));
    d = b.openOutputRecord();
    ASSERT_NE(d, nullptr);
    const calrecord::SavedFiles saved = d->saveRecord();
    ASSERT_TRUE(saved.status) << saved.status.error.toStdString();
    const Csv csv(contents(saved.csvPath));
    EXPECT_EQ(csv.values.at(QStringLiteral("output_scale_low")), QStringLiteral("4"));
    EXPECT_EQ(csv.values.at(QStringLiteral("output_scale_high")), QStringLiteral("20"));
    EXPECT_EQ(csv.rows.at(QStringLiteral("current 50")).value(5), QStringLiteral("12"));
    EXPECT_EQ(csv.rows.at(QStringLiteral("voltage 50")).value(5), QStringLiteral("6"));

    // A voltage output configured: the other output checked is the current one, on 4 ... 20 mA.
    click(d->closeButton());
    ASSERT_TRUE(waitUntil([&] { return b.dialog() == nullptr; }, kWait));
    ASSERT_NO_FATAL_FAILURE(b.writeOutputScale(1, "0", "10"));
    ASSERT_TRUE(waitUntil([&] { return b.w->Reply.OutputType == vq::kSignalVoltage; }, kWait));
    const QList<calrecord::OutputCheck> rows = b.records->record(Kind::Output)->outputChecks;
    EXPECT_EQ(rows, calrecord::outputCheckRows({true, 0.0, 10.0}));
    EXPECT_EQ(rows[3].scale, (calrecord::OutputScale{false, 4.0, 20.0}));
}

// Closing the record puts back what its verification changed: the instrument's settings, then
// the Test page's forcings, the Output Check track bar and the page, however it is closed and
// wherever the verification stood.
TEST(CalibrationRecordWindow, ClosingPutsTheInstrumentAndTheWindowBack)
{
    RecordBench b;
    ASSERT_TRUE(b.startWithRecords(settingsWith(QStringLiteral("K. P."), QString())));
    TForm_Main &w = *b.w;
    ASSERT_NO_FATAL_FAILURE(b.storeOutputCalibration());
    const calrecord::StoredSettings original = instrumentSettings(b.model());

    enum class Until { Finished, ConfiguredRow, Switching, OtherRow };
    enum class Close { Button, Escape, WindowClose };
    struct Case {
        const char *what;
        QWidget *page;
        int trackBar;
        bool forcings; // the Test page's forcings set
        Until until;
        Close close;
    };
    const Case cases[] = {
        {"after the whole verification, from the output wizard", w.TabSheet_OutputCalibration, 3, false, Until::Finished,
         Close::Button},
        {"mid-way on the other output, from the Test page", w.TabSheet_Test, 0, true, Until::OtherRow, Close::WindowClose},
        {"mid-way on the configured output, from the Settings page", w.TabSheet_Uzemmod, 20, false, Until::ConfiguredRow,
         Close::Escape},
        {"while the instrument is being switched over, from the Output Check", w.TabSheet_KimenetEllenorzes, 13, false,
         Until::Switching, Close::Button},
        {"after the whole verification, from the Test page", w.TabSheet_Test, 4, true, Until::Finished, Close::Escape},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        w.PageControl1->setCurrentWidget(c.page);
        ASSERT_TRUE(waitUntil([&] { return !w.SpeedButton_Reset->Down(); }, kWait)) << "the Settings page's restart done";
        w.TrackBar_OutCheck->setValue(c.trackBar);
        if (c.forcings) {
            w.RadioGroup_MereshatarForce->setItemIndex(4); // "10 V", with "Medium Division"
            w.RadioGroup_GainForceCH->setItemIndex(1);
            w.RadioGroup_GainForce->setItemIndex(3);
        }
        const vq::RequestBlock request = w.BuildRequest();
        const QString editedHigh = w.Edit_OutputHigh->text();

        RecordDialog *d = b.openOutputRecord();
        ASSERT_NE(d, nullptr);
        click(d->startButton());
        const auto skipTo = [&](int row) {
            while (d->verifying() && !d->movingMeter() && d->verificationRow() < row)
                b.outputRow(d, [](double) { return QString(); });
        };
        switch (c.until) {
        case Until::Finished:
            skipTo(3);
            ASSERT_NO_FATAL_FAILURE(b.passMovePrompt(d));
            skipTo(6);
            ASSERT_FALSE(d->verifying());
            // Put back at the end of the verification, before anything is closed.
            ASSERT_TRUE(waitUntil([&] { return !d->restoring(); }, kWait));
            EXPECT_EQ(w.PageControl1->currentWidget(), c.page);
            EXPECT_EQ(w.TrackBar_OutCheck->value(), c.trackBar);
            break;
        case Until::ConfiguredRow:
            skipTo(1);
            ASSERT_EQ(d->verificationRow(), 1);
            break;
        case Until::Switching:
            skipTo(3);
            ASSERT_TRUE(d->movingMeter());
            ASSERT_FALSE(d->takeButton()->isEnabled()) << "closed before the instrument has confirmed the switch";
            break;
        case Until::OtherRow:
            skipTo(3);
            ASSERT_NO_FATAL_FAILURE(b.passMovePrompt(d));
            ASSERT_NO_FATAL_FAILURE(b.outputRow(d, [](double) { return QString(); }));
            ASSERT_EQ(d->verificationRow(), 4);
            ASSERT_TRUE(calrecord::outputScaleOf(w.Reply).volts);
            break;
        }
        switch (c.close) {
        case Close::Button:
            click(d->closeButton());
            break;
        case Close::Escape:
            QTest::keyClick(d, Qt::Key_Escape);
            break;
        case Close::WindowClose:
            d->close();
            break;
        }
        ASSERT_TRUE(waitUntil([&] { return b.dialog() == nullptr; }, kWait));
        EXPECT_EQ(instrumentSettings(b.model()), original);
        EXPECT_EQ(calrecord::storedSettings(w.Reply), original);
        EXPECT_EQ(w.PageControl1->currentWidget(), c.page);
        EXPECT_EQ(w.TrackBar_OutCheck->value(), c.trackBar);
        EXPECT_EQ(w.Edit_OutputHigh->text(), editedHigh);
        EXPECT_TRUE(b.messages.isEmpty()) << b.messages.value(0).second.toStdString();
        // What the window sends is what it sent before: forcings, output check, PWM force.
        const vq::RequestBlock after = w.BuildRequest();
        EXPECT_EQ(after.DirectControl, request.DirectControl);
        EXPECT_EQ(after.OutputCheckPercent, request.OutputCheckPercent);
        EXPECT_EQ(after.PwmForce, request.PwmForce);
        EXPECT_EQ(after.GainForce, request.GainForce);
        EXPECT_EQ(after.DividerForce, request.DividerForce);
        EXPECT_EQ(after.RangeForce, request.RangeForce);
        EXPECT_EQ(after.Commands & vq::command::WriteSettings, 0);
    }
}

// The instrument gone while it is switched over: the technician is told, the editors hold its
// own settings for the Settings page, and nothing is written to whatever answers next.
TEST(CalibrationRecordWindow, AnInstrumentLostWhileSwitchedOverIsToldAndNeverWrittenBehindTheBack)
{
    RecordBench b;
    ASSERT_TRUE(b.startWithRecords(settingsWith(QStringLiteral("K. P."), QString())));
    TForm_Main &w = *b.w;
    ASSERT_NO_FATAL_FAILURE(b.storeOutputCalibration());
    const calrecord::StoredSettings original = instrumentSettings(b.model());
    const calrecord::StoredSettings switched = calrecord::withOutput(original, {true, 2.0, 10.0});
    RecordDialog *d = b.openOutputRecord();
    ASSERT_NE(d, nullptr);
    click(d->startButton());
    for (int i = 0; i < 3; ++i)
        ASSERT_NO_FATAL_FAILURE(b.outputRow(d, [](double) { return QString(); }));
    ASSERT_NO_FATAL_FAILURE(b.passMovePrompt(d));
    ASSERT_EQ(instrumentSettings(b.model()), switched);

    ASSERT_NO_FATAL_FAILURE(apptest::Bench::closePort(w));
    click(d->stopButton());
    ASSERT_TRUE(waitUntil([&] { return !d->restoring() && !b.messages.isEmpty(); }, kWait));
    ASSERT_EQ(b.messages.size(), 1);
    EXPECT_EQ(b.messages[0].first, QMessageBox::Warning);
    EXPECT_TRUE(b.messages[0].second.contains(QStringLiteral("could not be put back"))) << b.messages[0].second.toStdString();
    EXPECT_TRUE(b.messages[0].second.contains(QStringLiteral("voltage output (2 ... 10 V)")));
    EXPECT_TRUE(b.messages[0].second.contains(QStringLiteral("current output, 0 ... 22 mA")));
    // The editors hold the instrument's own settings, no write pending, no read to replace them.
    EXPECT_EQ(w.RadioGroup_KimenetTipusa->ItemIndex(), 0);
    EXPECT_EQ(calrecord::writtenSettings(w.BuildRequest()), original);
    EXPECT_FALSE(w.SpeedButton_WriteSettings->Down());
    EXPECT_FALSE(w.SpeedButton_ReadSettings->Down());
    EXPECT_EQ(w.PageControl1->currentWidget(), w.TabSheet_OutputCalibration);

    // The port opened again: the instrument keeps what it has until the technician writes.
    ASSERT_TRUE(b.openPort(w));
    QSignalSpy replies(b.records, &CalibrationRecords::replyTaken);
    ASSERT_TRUE(waitUntil([&] { return replies.count() >= 5; }, kWait));
    EXPECT_EQ(instrumentSettings(b.model()), switched);
    w.SpeedButton_WriteSettings->click();
    ASSERT_TRUE(waitUntil([&] { return !w.SpeedButton_WriteSettings->Down(); }, kWait));
    EXPECT_EQ(instrumentSettings(b.model()), original);
}

// Settings the window's editors cannot write back exactly are never written at all.
TEST(CalibrationRecordWindow, TheOtherOutputIsNotSwitchedToWhenTheSettingsCouldNotBePutBack)
{
    RecordBench b;
    ASSERT_TRUE(b.startWithRecords(settingsWith(QStringLiteral("K. P."), QString())));
    TForm_Main &w = *b.w;
    // An input scale finer than the editor shows it (0.12346 mA): written as typed, before
    // the edit is left and reformatted.
    w.Edit_InputLow->setText(QStringLiteral("0.123456"));
    w.SpeedButton_WriteSettings->click();
    ASSERT_TRUE(waitUntil([&] { return !w.SpeedButton_WriteSettings->Down() && !w.SpeedButton_ReadSettings->Down(); }, kWait));
    ASSERT_EQ(float(b.model().activeCalibration().settings.InputLow), 0.123456f);
    ASSERT_NO_FATAL_FAILURE(b.storeOutputCalibration());
    const calrecord::StoredSettings original = instrumentSettings(b.model());

    RecordDialog *d = b.openOutputRecord();
    ASSERT_NE(d, nullptr);
    click(d->startButton());
    for (int i = 0; i < 3; ++i)
        ASSERT_NO_FATAL_FAILURE(b.outputRow(d, [](double) { return QString(); }));
    ASSERT_TRUE(d->movingMeter());
    ASSERT_TRUE(waitUntil([&] { return d->readingLabel()->text().contains(QStringLiteral("not switched over")); }, kWait))
        << d->readingLabel()->text().toStdString();
    EXPECT_TRUE(d->readingLabel()->text().contains(QStringLiteral("written back exactly")));
    EXPECT_FALSE(d->takeButton()->isEnabled());
    testutil::spin(500);
    EXPECT_EQ(instrumentSettings(b.model()), original);
    // Skip finishes without the other output; nothing to put back.
    click(d->skipButton());
    EXPECT_FALSE(d->verifying());
    EXPECT_FALSE(d->restoring());
    EXPECT_EQ(calrecord::checkedRows(*b.records->record(Kind::Output)), 0);
    EXPECT_EQ(w.PageControl1->currentWidget(), w.TabSheet_OutputCalibration);
    EXPECT_EQ(instrumentSettings(b.model()), original);
    EXPECT_TRUE(b.messages.isEmpty());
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
    EXPECT_NE(b.records->settlingState(), Advice::Settled);
    click(page.SpeedButton_InputCalibrationNext);
    ASSERT_TRUE(waitUntil([&] { return page.ListBox_InputCalibrated->count() == 1; }, kWait));
    EXPECT_EQ(page.ListBox_InputCalibrated->item(0)->text(),
              QStringLiteral("Low1 = ") + calibration::inputCaptureText(w.InputCalibration->low(0)));

    // Away from the page, no advice.
    w.PageControl1->setCurrentWidget(w.TabSheet_Test);
    ASSERT_TRUE(replies.wait(kWait));
    EXPECT_FALSE(b.records->settlingLabel()->isVisible());
}

// A converter at its limit, or a full-scale step without its reference, reads as quietly as a
// settled input: the advice says so instead of "Settled".
TEST(CalibrationRecordWindow, TheAdviceNamesQuietReadingsThatCannotBeTaken)
{
    RecordBench b;
    ASSERT_TRUE(b.startWithRecords(settingsWith(QString(), QString())));
    TForm_Main &w = *b.w;
    TInputCalibrationPage &page = *w.TabSheet_InputCalibration;
    b.model().setAppliedSignals(0.0, 0.0);
    w.PageControl1->setCurrentWidget(w.TabSheet_InputCalibration);
    // The three offsets of Uin1, each taken once settled.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(waitUntil([&] { return w.InputCalibration->step() % 10 == 1 && b.records->settlingState() == Advice::Settled; },
                              kWait));
        click(page.SpeedButton_InputCalibrationNext);
        ASSERT_TRUE(waitUntil([&] { return page.ListBox_InputCalibrated->count() == i + 1; }, kWait));
    }
    ASSERT_TRUE(waitUntil([&] { return w.InputCalibration->step() == 41; }, kWait)) << "the 0.2 V full scale";

    QList<Advice> seen;
    QObject::connect(b.records, &CalibrationRecords::replyTaken, [&] { seen.append(b.records->settlingState()); });
    // Three settling windows, and at least ten replies: quiet readings would settle in one.
    const auto watch = [&] {
        seen.clear();
        QElapsedTimer watched;
        watched.start();
        EXPECT_TRUE(waitUntil([&] { return watched.elapsed() >= 3 * kSettlingMs && seen.size() >= 10; }, kWait));
        return seen;
    };
    // The reference not connected yet: the offset again, quiet, and not yet.
    const QList<Advice> unconnected = watch();
    ASSERT_GE(unconnected.size(), 10);
    EXPECT_FALSE(unconnected.contains(Advice::Settled));
    EXPECT_EQ(unconnected.back(), Advice::NotYet);
    EXPECT_TRUE(b.records->settlingLabel()->text().contains(QStringLiteral("Not yet")))
        << b.records->settlingLabel()->text().toStdString();

    // Overdriven (1 V on the 0.2 V range): the converter at its limit, an input range error.
    b.model().setAppliedSignals(1.0, 0.0);
    ASSERT_TRUE(waitUntil([&] { return b.records->settlingState() == Advice::InputRangeError; }, kWait));
    const QList<Advice> saturated = watch();
    EXPECT_FALSE(saturated.contains(Advice::Settled));
    EXPECT_EQ(saturated.back(), Advice::InputRangeError);
    EXPECT_EQ(w.Reply.VoltageAdcAverage, vq::kAdcFullScale);
    EXPECT_TRUE(b.records->settlingLabel()->text().contains(QStringLiteral("Input range error")));
    w.SpeedButton_Magyar->click();
    ASSERT_TRUE(waitUntil(
        [&] { return b.records->settlingLabel()->text().contains(QStringLiteral("Bemeneti tartomány hiba")); }, kWait));
    w.SpeedButton_Angol->click();

    // The reference itself: settled, and the capture is what it was meant to be.
    b.model().setAppliedSignals(0.2, 0.0);
    ASSERT_TRUE(waitUntil([&] { return b.records->settlingState() == Advice::Settled; }, kWait));
    EXPECT_TRUE(b.records->settlingLabel()->text().contains(QStringLiteral("Settled")));
    click(page.SpeedButton_InputCalibrationNext);
    ASSERT_TRUE(waitUntil([&] { return page.ListBox_InputCalibrated->count() == 4; }, kWait));
    EXPECT_NEAR(w.InputCalibration->high(0), b.model().exactCalibration().inCalHigh[0], 400);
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

// The record dialog beside the window, as the window's group box style sheet used to draw it:
// the same places and pixels in both languages (the port closed, so that nothing live changes).
TEST(CalibrationRecordWindow, TheDialogLooksAsBesideTheWindowsOldGroupBoxSheet)
{
    RecordBench b;
    ASSERT_TRUE(b.startWithRecords(settingsWith(QStringLiteral("K. P."), b.folder(QStringLiteral("records")))));
    ASSERT_NO_FATAL_FAILURE(b.storeOutputCalibration());
    RecordDialog *d = b.openOutputRecord();
    ASSERT_NE(d, nullptr);
    ASSERT_NO_FATAL_FAILURE(apptest::Bench::closePort(*b.w));
    ASSERT_GE(d->findChildren<QGroupBox *>().size(), 1);
    for (TSpeedButton *language : {b.w->SpeedButton_Angol, b.w->SpeedButton_Magyar}) {
        click(language);
        b.w->setStyleSheet(QString());
        QCoreApplication::processEvents();
        const apptest::Look styled(*d);
        b.w->setStyleSheet(QLatin1String(apptest::kOldGroupBoxSheet));
        QCoreApplication::processEvents();
        const apptest::Look sheet(*d);
        const QStringList found = apptest::differences(styled, sheet);
        EXPECT_TRUE(found.isEmpty()) << language->objectName().toStdString() << ": "
                                     << found.join(QStringLiteral("; ")).toStdString();
        if (qEnvironmentVariableIsSet("GS_DEBUG")) {
            styled.image.save(QStringLiteral("/tmp/gs_record_%1_new.png").arg(language->objectName()));
            sheet.image.save(QStringLiteral("/tmp/gs_record_%1_old.png").arg(language->objectName()));
        }
    }
}

// The serial number and the technician typed into the record go into the unit's history with it:
// what the history's check refuses (a scanner's tab, a direction mark, too long) is refused at
// Save, in the window's language, before anything is written or handed to the history; the
// corrected record then saves.
TEST(CalibrationRecordWindow, ASerialOrTechnicianTheHistoryRefusesIsRefusedAtSave)
{
    struct Case {
        const char *name;
        QString serial;
        QString technician;
        bool hungarian;
        const char *says;
        bool serialAtFault;
    };
    const QList<Case> cases{
        {"a tab in the serial", QStringLiteral("SN\t42"), QStringLiteral("K. P."), false, "The serial number SN<U+0009>42 cannot be kept", true},
        {"a direction mark in the serial", QStringLiteral("SN-\u202E24"), QStringLiteral("K. P."), false, "U+202E found", true},
        {"a serial too long", QString(65, QLatin1Char('7')), QStringLiteral("K. P."), false, "at most 64 characters", true},
        {"an escape in the technician's name", QStringLiteral("SN-42"), QStringLiteral("K.\x1b[2J P."), false,
         "The technician's name K.<U+001B>[2J P. cannot be kept", false},
        {"in Hungarian", QStringLiteral("SN\t42"), QStringLiteral("K. P."), true, "nem tartalmazhat vezérlőkaraktert", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordBench b;
        const QString records = b.folder(QStringLiteral("records"));
        ASSERT_TRUE(b.startWithRecords(settingsWith(QStringLiteral("K. P."), records)));
        if (c.hungarian)
            b.w->SpeedButton_Magyar->click();
        ASSERT_NO_FATAL_FAILURE(b.storeOutputCalibration());
        RecordDialog *d = b.openOutputRecord();
        ASSERT_NE(d, nullptr);
        QSignalSpy saved(b.records, &CalibrationRecords::recordSaved);
        // setText: a line edit's own length limit would cut a pasted text short unseen.
        d->serialEdit()->setMaxLength(200);
        d->serialEdit()->setText(c.serial);
        d->technicianEdit()->setText(c.technician);
        const calrecord::SavedFiles refused = d->saveRecord();
        EXPECT_FALSE(refused.status);
        EXPECT_EQ(saved.count(), 0);
        EXPECT_TRUE(QDir(records).entryList(QDir::Files).isEmpty());
        ASSERT_FALSE(b.messages.isEmpty());
        EXPECT_EQ(b.messages.last().first, QMessageBox::Warning);
        EXPECT_TRUE(b.messages.last().second.contains(QString::fromUtf8(c.says))) << b.messages.last().second.toStdString();
        EXPECT_EQ(d->focusWidget(), c.serialAtFault ? d->serialEdit() : d->technicianEdit());
        // Corrected, it saves and the history gets it.
        d->serialEdit()->setText(QStringLiteral("SN-42"));
        d->technicianEdit()->setText(QStringLiteral("K. P."));
        const calrecord::SavedFiles ok = d->saveRecord();
        EXPECT_TRUE(ok.status) << ok.status.error.toStdString();
        EXPECT_EQ(saved.count(), 1);
    }
}
