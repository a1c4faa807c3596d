// The record of an unattended run started from the window: a run that stored something writes
// its PDF, CSV and JSON into the records' folder the record dialog uses and says where they went;
// without a usable folder it says so and "Save record..." writes the record elsewhere and
// remembers that folder; the history gets the record's files as from the record dialog; a run
// that stored nothing writes nothing.

#include "AutoBench.h"
#include "CalibrationRecords.h"
#include "HistoryUi.h"
#include "PdfText.h"
#include "RecordDialog.h"
#include "RecordSettings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>

using namespace autocaltest;

namespace {

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct RecordBench : AutoBench {
    QTemporaryDir data;    // the history's data folder
    QTemporaryDir folders; // records' folders
    CalibrationRecords *records = nullptr;
    HistoryUi *history = nullptr;
    QStringList folderAnswers;
    int folderAsked = 0;
    QStringList opened;

    // recordsFolder: the records' folder the INI names ("" for none).
    bool startWith(const QString &recordsFolder, bool withHistory = false)
    {
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        // The history's bench key in a folder of this test's own.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(data.filePath(QStringLiteral("config"))));
        if (!startAll())
            return false;
        calrecord::RecordSettings s = calrecord::readRecordSettings(fixture.iniPath());
        s.folder = recordsFolder;
        s.technician = QStringLiteral("Kiss Péter");
        EXPECT_TRUE(calrecord::writeRecordSettings(fixture.iniPath(), s));
        IniFile ini;
        (void)ini.load(fixture.iniPath());
        ini.writeString(QStringLiteral("Laboratory"), QStringLiteral("Name"), QStringLiteral("Example Calibration Laboratory Ltd."));
        EXPECT_TRUE(ini.save(fixture.iniPath()));
        // The record dialog's addition, made before the run as the program makes it.
        records = new CalibrationRecords(w, menuBar);
        records->message = [](QMessageBox::Icon, const QString &) {};
        if (withHistory) {
            history = new HistoryUi(w, menuBar, nullptr);
            // As the program hands a run's record to the history.
            QObject::connect(autoCal, &autocal::AutoCalibration::recordSaved, &history->recorder(),
                             &HistoryRecorder::recordSaved);
            autoCal->historyHead = [this] { return history->recordHead(); };
        }
        w->setUnitSerialPrompt([] { return QStringLiteral("SN-4711"); });
        return true;
    }

    QString folder(const QString &name)
    {
        QDir(folders.path()).mkdir(name);
        return QDir::cleanPath(folders.filePath(name));
    }

    // An output run from its page to its end, the record's prompts answered here.
    RunDialog *outputRun()
    {
        RunDialog *d = clickAutomatic(Page::OutputCalibration);
        if (!d)
            return nullptr;
        d->askFolder = [this](const QString &) {
            ++folderAsked;
            return folderAnswers.isEmpty() ? QString() : folderAnswers.takeFirst();
        };
        d->openFile = [this](const QString &path) { opened << path; };
        EXPECT_TRUE(runOn(d)) << d->log->toPlainText().toStdString();
        return d;
    }
};

// The record's three files in folder, checked for what the paper must name.
void expectRecordIn(const QString &folder, const autocal::RunResult &r)
{
    const QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 3) << files.join(' ').toStdString();
    for (const char *ext : {".pdf", ".csv", ".json"})
        EXPECT_EQ(files.filter(QStringLiteral("_output") + QLatin1String(ext)).size(), 1) << ext;
    const QString base = QDir(folder).filePath(files.filter(QStringLiteral(".csv")).value(0).chopped(4));
    const QString calSerial = r.calibrator.identity.serial, meterSerial = r.meter.identity.serial;
    ASSERT_FALSE(calSerial.isEmpty());
    ASSERT_FALSE(meterSerial.isEmpty());
    const QString csv = QString::fromUtf8(contents(base + QStringLiteral(".csv")));
    for (const QString &s : {calSerial, meterSerial, QStringLiteral("SN-4711"), QStringLiteral("Kiss Péter"), QStringLiteral("2027-05-01")})
        EXPECT_TRUE(csv.contains(s)) << s.toStdString() << " in\n" << csv.toStdString();
    const QString pdf = testutil::pdfFileText(base + QStringLiteral(".pdf"));
    for (const QString &s : {calSerial, meterSerial, QStringLiteral("SN-4711"), QStringLiteral("Kiss Péter"),
                             QStringLiteral("Example Calibration Laboratory Ltd."),
                             QStringLiteral("Automatic calibration: stored and verified")})
        EXPECT_TRUE(pdf.contains(s)) << s.toStdString() << " in\n" << pdf.toStdString();
    EXPECT_TRUE(contents(base + QStringLiteral(".json")).contains("\"stored_verified\""));
}

} // namespace

// The folder the record dialog uses takes the run's record: the dialog's end names each file in
// its result area and log (in the window's language), opens the PDF, and the history gets a row
// with the files and their SHA-256, as for a record saved from the record dialog.
TEST(AutoRunRecord, AStoringRunWritesItsRecordIntoTheRecordsFolderAndTheHistory)
{
    RecordBench b;
    const QString records = b.folder(QStringLiteral("records"));
    ASSERT_TRUE(b.startWith(records, true));
    QSignalSpy saved(b.autoCal, &autocal::AutoCalibration::recordSaved);
    RunDialog *d = b.outputRun();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->result());
    ASSERT_EQ(d->result()->outcome, autocal::Outcome::StoredVerified) << d->log->toPlainText().toStdString();
    expectRecordIn(records, *d->result());

    ASSERT_EQ(d->records().entries().size(), 1);
    const autocal::RecordFiles &files = d->records().entries()[0].files;
    ASSERT_TRUE(files.complete()) << files.problem.toStdString();
    EXPECT_TRUE(d->recordLabel->isVisible());
    for (const QString &f : {files.pdfPath, files.csvPath, files.jsonPath}) {
        EXPECT_TRUE(d->recordLabel->text().contains(QDir::toNativeSeparators(f))) << d->recordLabel->text().toStdString();
        EXPECT_TRUE(d->log->toPlainText().contains(QStringLiteral("Record saved: ") + QDir::toNativeSeparators(f)));
    }
    EXPECT_FALSE(d->saveRecordButton->isVisible());
    ASSERT_TRUE(d->openPdfButton->isVisible());
    QTest::mouseClick(d->openPdfButton, Qt::LeftButton);
    EXPECT_EQ(b.opened, QStringList{files.pdfPath});
    EXPECT_EQ(b.folderAsked, 0);

    // The history: the calibration's row, corrected by one that carries the record's files.
    ASSERT_EQ(saved.count(), 1);
    history::Filter all;
    all.kinds = {history::Kind::OutputCalibration};
    all.includeSuperseded = true;
    ASSERT_TRUE(waitUntil([&] { return b.history->client().store().rows(all, {}, 0, 10).size() == 2; }, kWait));
    const QList<history::Row> versions = b.history->client().store().rows(all, {}, 0, 10);
    const auto withFiles = b.history->client().store().entry(versions[0].seq);
    ASSERT_TRUE(withFiles);
    EXPECT_EQ(withFiles->entry.unit.serial, QStringLiteral("SN-4711"));
    // Every file of the record, the JSON too, with the history's head it carries.
    ASSERT_EQ(withFiles->entry.calibration.files.size(), 3);
    for (const history::RecordFile &f : withFiles->entry.calibration.files) {
        EXPECT_TRUE(f.path == files.pdfPath || f.path == files.csvPath || f.path == files.jsonPath) << f.path.toStdString();
        EXPECT_EQ(f.sha256, QString::fromLatin1(QCryptographicHash::hash(contents(f.path), QCryptographicHash::Sha256).toHex()));
    }
    ASSERT_TRUE(withFiles->entry.calibration.anchor);
    EXPECT_TRUE(contents(files.jsonPath).contains(("\"historyHead\": \"" + withFiles->entry.calibration.anchor->text() + "\"").toLatin1()));

    // The end follows the window's language.
    b.w->SpeedButton_Magyar->click();
    EXPECT_TRUE(d->recordLabel->text().startsWith(QStringLiteral("A jegyzőkönyv elmentve:"))) << d->recordLabel->text().toStdString();
    EXPECT_EQ(d->openPdfButton->text(), QStringLiteral("PDF megnyitása"));
}

// No folder set, the folder gone, a folder that refuses files: the dialog says so in plain words
// and keeps the record; "Save record..." asks for a folder (a refused or cancelled one keeps it
// still), writes it there and remembers the folder where the record dialog looks for it.
TEST(AutoRunRecord, WithoutAUsableFolderSaveRecordWritesItElsewhereAndRemembersTheFolder)
{
    struct Case {
        const char *name;
        QString iniFolder;
        const char *says;
    };
    QTemporaryDir gone;
    const QString goneFolder = QDir::cleanPath(gone.path());
    gone.remove();
    for (const Case &c : {Case{"none set", QString(), "No folder is set for the calibration records"},
                          Case{"gone", goneFolder, "is not there"},
                          Case{"refusing files", QStringLiteral("/proc"), "could not be written into /proc"}}) {
        SCOPED_TRACE(c.name);
        RecordBench b;
        ASSERT_TRUE(b.startWith(c.iniFolder));
        RunDialog *d = b.outputRun();
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(d->result());
        ASSERT_TRUE(d->result()->outputStored);
        EXPECT_FALSE(d->records().isEmpty());
        EXPECT_FALSE(d->records().allSaved());
        EXPECT_TRUE(d->recordLabel->isVisible());
        EXPECT_TRUE(d->recordLabel->text().contains(QLatin1String(c.says))) << d->recordLabel->text().toStdString();
        EXPECT_TRUE(d->log->toPlainText().contains(QLatin1String(c.says)));
        EXPECT_TRUE(d->saveRecordButton->isVisible());
        EXPECT_FALSE(d->openPdfButton->isVisible());
        EXPECT_EQ(b.folderAsked, 0) << "nothing is asked before the technician asks to save";
        if (!c.iniFolder.isEmpty() && c.iniFolder != QLatin1String("/proc")) {
            EXPECT_FALSE(QFileInfo::exists(c.iniFolder)) << "a vanished folder is not made again";
        }

        // A cancelled prompt and a folder that refuses files keep the record for another try.
        b.folderAnswers << QString() << QStringLiteral("/proc");
        EXPECT_FALSE(d->saveRecordElsewhere());
        QTest::mouseClick(d->saveRecordButton, Qt::LeftButton);
        EXPECT_EQ(b.folderAsked, 2);
        EXPECT_TRUE(d->saveRecordButton->isVisible());
        EXPECT_TRUE(d->recordLabel->text().contains(QStringLiteral("could not be written into /proc")));
        EXPECT_EQ(calrecord::readRecordSettings(b.fixture.iniPath()).folder, c.iniFolder);

        // The record lives only in the dialog: closing it asks first, and a No keeps it open.
        int closeAsked = 0;
        d->confirmCloseWithoutRecord = [&] {
            ++closeAsked;
            return false;
        };
        QTest::keyClick(d, Qt::Key_Escape);
        QTest::mouseClick(d->abortButton, Qt::LeftButton);
        d->close();
        EXPECT_EQ(closeAsked, 3);
        ASSERT_EQ(b.autoCal->runDialog(), d);
        EXPECT_TRUE(d->isVisible());

        const QString elsewhere = b.folder(QStringLiteral("elsewhere"));
        b.folderAnswers << elsewhere;
        QTest::mouseClick(d->saveRecordButton, Qt::LeftButton);
        EXPECT_EQ(b.folderAsked, 3);
        ASSERT_TRUE(d->records().allSaved());
        expectRecordIn(elsewhere, *d->result());
        EXPECT_FALSE(d->saveRecordButton->isVisible());
        EXPECT_TRUE(d->openPdfButton->isVisible());
        EXPECT_TRUE(d->recordLabel->text().startsWith(QStringLiteral("Record saved:")));
        EXPECT_FALSE(d->recordLabel->text().contains(QLatin1String(c.says)));
        // The records' folder from now on, as if chosen in the record dialog.
        EXPECT_EQ(calrecord::readRecordSettings(b.fixture.iniPath()).folder, elsewhere);
        EXPECT_EQ(calrecord::readRecordSettings(b.fixture.iniPath()).technician, QStringLiteral("Kiss Péter"));
        // The record dialog, made before the folder was chosen, saves its records there too.
        b.records->openRecord(calrecord::Kind::Output);
        ASSERT_NE(b.records->dialog(), nullptr);
        EXPECT_EQ(b.records->dialog()->folderLabel()->text().toStdString(), QDir::toNativeSeparators(elsewhere).toStdString());
        b.records->dialog()->close();
        // Written: the run dialog closes without asking.
        QTest::keyClick(d, Qt::Key_Escape);
        EXPECT_EQ(closeAsked, 3);
        EXPECT_TRUE(waitUntil([&] { return b.autoCal->runDialog() == nullptr; }, kWait));
    }
}

// The window closed on a run's record that was never written: the record is offered once more,
// and a No to losing it asks for a folder.
TEST(AutoRunRecord, AWindowClosingOnAnUnsavedRecordOffersItOnceMore)
{
    RecordBench b;
    ASSERT_TRUE(b.startWith(QString()));
    RunDialog *d = b.outputRun();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->result());
    ASSERT_FALSE(d->records().allSaved());
    int closeAsked = 0;
    d->confirmCloseWithoutRecord = [&] {
        ++closeAsked;
        return false;
    };
    const QString elsewhere = b.folder(QStringLiteral("at-closing"));
    b.folderAnswers << elsewhere;
    b.w->close();
    EXPECT_EQ(closeAsked, 1);
    EXPECT_EQ(b.folderAsked, 1);
    expectRecordIn(elsewhere, *d->result());
}

// A run that stored nothing has no record: nothing is written, nothing offered.
TEST(AutoRunRecord, ARunThatStoredNothingWritesNothing)
{
    RecordBench b;
    const QString records = b.folder(QStringLiteral("records"));
    ASSERT_TRUE(b.startWith(records));
    RunDialog *d = b.clickAutomatic(Page::OutputCalibration);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(b.runOn(d, [&] { return d->run() && d->run()->progress().stepIndex >= 2; }));
    QTest::keyClick(d, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return d->state() == RunDialog::State::Finished; }, kWait));
    ASSERT_EQ(d->result()->outcome, autocal::Outcome::AbortedNothingStored);
    EXPECT_TRUE(d->records().isEmpty());
    EXPECT_FALSE(d->recordLabel->isVisible());
    EXPECT_FALSE(d->saveRecordButton->isVisible());
    EXPECT_FALSE(d->openPdfButton->isVisible());
    EXPECT_TRUE(QDir(records).entryList(QDir::Files).isEmpty());
}
