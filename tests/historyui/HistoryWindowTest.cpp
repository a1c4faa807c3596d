// The calibration history in the window, against a simulated instrument on a virtual cable: the
// unit's serial asked before a store or a write and forgotten when the link drops, the window's
// calibrations, settings writes and records in the history under that serial, the status line,
// the History window's filters and export, the verification of a tampered history, and a history
// that cannot be written for a while.

#include "CalibrationBench.h"
#include "CertifyFixture.h"
#include "CalibrationRecords.h"
#include "DUTHiba.h"
#include "DataExtras.h"
#include "SettingsFile.h"
#include "HistoryUi.h"
#include "HistoryWindow.h"
#include "OpenActionsPanel.h"
#include "RecordDialog.h"
#include "UnitSerialDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

using apptest::kWait;
using history::Kind;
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
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The window and instrument with the additions attached as the program attaches them, the user's
// data folder in a temporary folder, the serial prompt answered from a list (an empty answer
// cancels).
struct HistoryBench : apptest::Workbench {
    QTemporaryDir data;
    QTemporaryDir folders;
    QMenuBar *menuBar = nullptr;
    CalibrationRecords *records = nullptr;
    HistoryUi *ui = nullptr;
    HistoryUi::Opening opening = HistoryUi::Opening::AtOnce;
    QStringList serialAnswers;
    int serialAsked = 0;
    QStringList messages;

    // The bench's key (made by the window and by the rows a test writes itself) in a folder of
    // this test's own, never the user's.
    HistoryBench() { qputenv("XDG_CONFIG_HOME", QFile::encodeName(data.filePath(QStringLiteral("config")))); }

    // iniHistory: a [History] section for the INI file, none for the defaults.
    bool startWithHistory(const QByteArray &iniHistory = {}, history::ClientOptions options = {})
    {
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        if (!start())
            return false;
        attach(iniHistory, options);
        return true;
    }

    // The additions on the window w, as the program attaches them.
    void attach(const QByteArray &iniHistory = {}, history::ClientOptions options = {})
    {
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        if (!iniHistory.isEmpty()) {
            QFile f(fixture.iniPath());
            EXPECT_TRUE(f.open(QIODevice::Append));
            f.write("\n" + iniHistory);
        }
        menuBar = new QMenuBar(w);
        records = new CalibrationRecords(w, menuBar);
        records->message = [](QMessageBox::Icon, const QString &) {};
        records->askFolder = [this](const QString &) { return folders.path(); };
        ui = new HistoryUi(w, menuBar, records, options, opening);
        ui->askSerial = [this] {
            ++serialAsked;
            return serialAnswers.isEmpty() ? QString() : serialAnswers.takeFirst();
        };
        ui->message = [this](QMessageBox::Icon, const QString &text) { messages << text; };
    }

    history::Store &store() { return ui->client().store(); }

    // A check started in the window (the history, or a document), waited for: what it said.
    QString checked(const std::function<bool()> &start)
    {
        QSignalSpy done(ui, &HistoryUi::checked);
        EXPECT_TRUE(start()) << "a check started";
        EXPECT_TRUE(waitUntil([&] { return done.count() == 1; }, kWait)) << "the check ended";
        return done.isEmpty() ? QString() : done.first().first().toString();
    }
    QString verified() { return checked([this] { return ui->verifyHistory(); }); }

    QList<history::Row> rows(Kind kind)
    {
        history::Filter f;
        f.kinds = {kind};
        return store().rows(f, {}, 0, 100);
    }

    // The output wizard through its seven steps, then its write button: stored when the
    // serial is given, withdrawn when the prompt is cancelled.
    void pressOutputWrite()
    {
        TOutputCalibrationPage &page = *w->TabSheet_OutputCalibration;
        w->PageControl1->setCurrentWidget(w->TabSheet_OutputCalibration);
        while (w->OutputCalibration->step() < 7)
            click(page.SpeedButton_OutputCalibrationNext);
        click(page.SpeedButton_WriteOutputCalibrationToDT);
    }
    void storeOutputCalibration()
    {
        QSignalSpy recorded(&ui->recorder(), &HistoryRecorder::recorded);
        pressOutputWrite();
        ASSERT_TRUE(waitUntil([&] { return recorded.count() == 1; }, kWait));
    }

    QLabel *status() { return ui->statusLabel(); }
};

// The serial is asked before the first command that a history records, kept while the unit
// answers, and asked again after the port was closed or the link dropped (a replug may be
// another unit). A cancelled prompt leaves the command unsent.
TEST(HistoryWindow, SerialIsAskedBeforeACommandAndKeptUntilTheLinkDrops)
{
    HistoryBench b;
    ASSERT_TRUE(b.startWithHistory());
    TForm_Main &w = *b.w;
    QSignalSpy serials(&w, &WindowFace::unitSerialChanged);

    // Cancelled: the write button stays up and nothing is sent or recorded.
    b.pressOutputWrite();
    EXPECT_EQ(b.serialAsked, 1);
    EXPECT_FALSE(w.TabSheet_OutputCalibration->SpeedButton_WriteOutputCalibrationToDT->Down());
    EXPECT_FALSE(w.request().Commands & vq::command::StoreOutputCalibration);
    QTest::qWait(300);
    EXPECT_TRUE(b.rows(Kind::OutputCalibration).isEmpty());

    // Given (with the blanks a scanner may add): stored under it.
    b.serialAnswers << QStringLiteral("  SN-1001 ");
    ASSERT_NO_FATAL_FAILURE(b.storeOutputCalibration());
    EXPECT_EQ(w.unitSerial(), QStringLiteral("SN-1001"));
    ASSERT_EQ(serials.count(), 1);
    ASSERT_EQ(b.rows(Kind::OutputCalibration).size(), 1);
    EXPECT_EQ(b.rows(Kind::OutputCalibration).first().serial, QStringLiteral("SN-1001"));

    // A settings write to the same unit asks nothing more.
    ASSERT_NO_FATAL_FAILURE(b.writeOutputScale(1, "0", "10"));
    EXPECT_EQ(b.serialAsked, 2);
    EXPECT_EQ(w.unitSerial(), QStringLiteral("SN-1001"));

    // The port closed: forgotten, and asked again for the next write.
    apptest::Bench::closePort(w);
    EXPECT_TRUE(w.unitSerial().isEmpty());
    ASSERT_TRUE(b.openPort(w));
    ASSERT_TRUE(waitUntil([&] { return w.lastReply().firmwareVersion() != 0 && !w.readSettingsPending(); }, kWait));
    b.serialAnswers << QStringLiteral("SN-1002");
    ASSERT_NO_FATAL_FAILURE(b.writeOutputScale(0, "4", "20"));
    EXPECT_EQ(b.serialAsked, 3);
    EXPECT_EQ(w.unitSerial(), QStringLiteral("SN-1002"));

    // The instrument stops answering, the port still open: forgotten too.
    QSignalSpy lost(&w, &WindowFace::linkLost);
    b.instrument->stop();
    ASSERT_TRUE(waitUntil([&] { return lost.count() >= 1; }, kWait));
    EXPECT_TRUE(w.portOpen());
    EXPECT_TRUE(w.unitSerial().isEmpty());
    EXPECT_EQ(b.status()->text().trimmed(), QString());

    // Both writes are in the history, each under the unit it went to.
    const QList<history::Row> writes = b.rows(Kind::SettingsWrite);
    ASSERT_EQ(writes.size(), 2);
    EXPECT_EQ(writes[0].serial, QStringLiteral("SN-1002")); // newest first
    EXPECT_EQ(writes[1].serial, QStringLiteral("SN-1001"));
}

// The history switched off in the INI file: nothing is asked before a write, nothing is written,
// and the status line says why.
TEST(HistoryWindow, HistorySwitchedOffAsksNothing)
{
    HistoryBench b;
    ASSERT_TRUE(b.startWithHistory("[History]\nEngine=off\n"));
    ASSERT_NO_FATAL_FAILURE(b.writeOutputScale(1, "0", "10"));
    EXPECT_EQ(b.serialAsked, 0);
    EXPECT_TRUE(b.w->unitSerial().isEmpty());
    EXPECT_EQ(b.status()->text(), QStringLiteral("The history is switched off."));
    EXPECT_FALSE(QFile::exists(b.data.filePath(QStringLiteral("VQ3580V_D/history.sqlite"))));
}

// The program opens the history once its window is on the screen (Opening::Later). A port
// opened before that opens it then, so the first calibration is kept all the same; a history
// that cannot be opened is told on the status line as soon as it is tried.
TEST(HistoryWindow, HistoryOpenedAfterTheWindowAppearsMissesNothing)
{
    {
        HistoryBench b;
        b.opening = HistoryUi::Opening::Later;
        ASSERT_TRUE(b.startWithHistory());
        apptest::Bench::closePort(*b.w);
        ASSERT_TRUE(b.openPort(*b.w));
        EXPECT_TRUE(b.ui->storeOpened());
        ASSERT_TRUE(waitUntil([&] { return !b.w->readSettingsPending(); }, kWait));
        b.serialAnswers << QStringLiteral("SN-4001");
        ASSERT_NO_FATAL_FAILURE(b.storeOutputCalibration());
        ASSERT_EQ(b.rows(Kind::OutputCalibration).size(), 1);
        EXPECT_EQ(b.rows(Kind::OutputCalibration).first().serial, QStringLiteral("SN-4001"));
        EXPECT_TRUE(b.status()->text().startsWith(QStringLiteral("Unit SN-4001: last calibrated")))
            << b.status()->text().toStdString();
    }
    {
        HistoryBench b;
        b.opening = HistoryUi::Opening::Later;
        // A file where the history's folder should be.
        const QString notAFolder = b.data.filePath(QStringLiteral("not-a-folder"));
        QFile f(notAFolder);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        ASSERT_TRUE(b.startWithHistory("[History]\nPath=" + notAFolder.toUtf8() + "/history.sqlite\n"));
        b.ui->openStore();
        ASSERT_FALSE(b.ui->client().problem().isNone());
        EXPECT_TRUE(b.status()->text().contains(b.ui->client().problem().text())) << b.status()->text().toStdString();
        // Only the first call opens.
        QSignalSpy problems(&b.ui->client(), &history::HistoryClient::problemChanged);
        b.ui->openStore();
        EXPECT_EQ(problems.count(), 0);
    }
}

// The prompt itself: Enter (as a scanner sends it) accepts what was typed; an empty field
// accepts nothing, nor does a serial with a control or direction-changing character (checked as
// the command-line tool checks it), and the prompt says why.
TEST(HistoryWindow, SerialPromptAcceptsOnEnter)
{
    const HistoryTexts t = HistoryTexts::english();
    for (const auto &[typed, accepted] : std::initializer_list<std::pair<const char *, bool>>{
             {"SN-77\n", true}, {"   \n", false}}) {
        UnitSerialDialog d(t, nullptr);
        d.show();
        QTest::keyClicks(d.edit(), QString::fromLatin1(typed).chopped(1));
        QTest::keyClick(d.edit(), Qt::Key_Return);
        EXPECT_EQ(d.result() == QDialog::Accepted, accepted) << typed;
        if (accepted) {
            EXPECT_EQ(d.serial(), QStringLiteral("SN-77"));
        }
    }
    for (const char16_t c : {u'\u202E', u'\u2066', u'\u2069', u'\u200E', u'\u200F', u'\t', u'\x1b'}) {
        SCOPED_TRACE(int(c));
        UnitSerialDialog d(t, nullptr);
        d.show();
        d.edit()->setText(QStringLiteral("SN-7") + QChar(c) + QStringLiteral("7"));
        EXPECT_FALSE(d.okButton()->isEnabled());
        QLabel *why = d.findChild<QLabel *>(QStringLiteral("UnitSerialRefused"));
        ASSERT_NE(why, nullptr);
        EXPECT_TRUE(why->isVisible());
        EXPECT_EQ(why->text(), t.serialRefused);
        QTest::keyClick(d.edit(), Qt::Key_Return);
        EXPECT_NE(d.result(), QDialog::Accepted);
        d.edit()->setText(QStringLiteral("SN-77"));
        EXPECT_TRUE(d.okButton()->isEnabled());
        EXPECT_FALSE(why->isVisible());
    }
}

// An Engine value the program does not know: nothing is asked, nothing is written anywhere, and
// the status line says why, not that the history is switched off.
TEST(HistoryWindow, AnUnknownEngineKeepsNoHistoryAndSaysWhy)
{
    HistoryBench b;
    ASSERT_TRUE(b.startWithHistory("[History]\nEngine=postgres ; shared server\n"));
    ASSERT_NO_FATAL_FAILURE(b.writeOutputScale(1, "0", "10"));
    EXPECT_EQ(b.serialAsked, 0);
    EXPECT_TRUE(b.status()->text().startsWith(QStringLiteral("No history is kept: [History] Engine=postgres ; shared server is not known")))
        << b.status()->text().toStdString();
    EXPECT_FALSE(QDir(b.data.filePath(QStringLiteral("VQ3580V_D"))).exists());
}

// A history locked and no queue file that can take the rows (the queue's file damaged, its
// second places taken by folders): the status line says the rows are kept only while the program
// runs, never that they wait; once the lock is gone they arrive, and the line says nothing more.
TEST(HistoryWindow, RowsNoQueueTakesAreSaidToBeInMemoryOnly)
{
    HistoryBench b;
    QTemporaryDir places;
    const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    const auto restore = qScopeGuard([&] {
        oldCache.isNull() ? qunsetenv("XDG_CACHE_HOME") : qputenv("XDG_CACHE_HOME", oldCache);
        oldRuntime.isNull() ? qunsetenv("XDG_RUNTIME_DIR") : qputenv("XDG_RUNTIME_DIR", oldRuntime);
    });
    qputenv("XDG_CACHE_HOME", QFile::encodeName(places.filePath(QStringLiteral("cache"))));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(places.filePath(QStringLiteral("runtime"))));
    ASSERT_TRUE(QDir().mkpath(places.filePath(QStringLiteral("cache/VQ3580V_D/history-queue.sqlite"))));
    ASSERT_TRUE(QDir().mkpath(places.filePath(QStringLiteral("runtime/VQ3580V_D/history-queue.sqlite"))));

    history::ClientOptions options;
    options.open.busyTimeoutMs = 100;
    options.retryIntervalMs = 3600 * 1000;
    ASSERT_TRUE(b.startWithHistory({}, options));
    {
        QFile damaged(history::defaultQueuePath());
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        damaged.write("not a queue");
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
        db.setDatabaseName(history::defaultDatabasePath());
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("BEGIN EXCLUSIVE")));

        b.serialAnswers << QStringLiteral("SN-5001");
        QSignalSpy recorded(&b.ui->recorder(), &HistoryRecorder::recorded);
        ASSERT_NO_FATAL_FAILURE(b.storeOutputCalibration());
        EXPECT_EQ(recorded.first().at(1).value<history::HistoryClient::Outcome>(), history::HistoryClient::Outcome::KeptInMemory);
        EXPECT_EQ(b.ui->client().memoryCount(), 1);
        const QString text = b.status()->text();
        EXPECT_TRUE(text.contains(QStringLiteral("Rows no queue file could take, kept only while the program runs: 1."))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("Rows waiting"))) << text.toStdString();
        ASSERT_TRUE(q.exec(QStringLiteral("ROLLBACK")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("locker"));
    b.ui->client().retryNow();
    EXPECT_EQ(b.ui->client().pendingCount(), 0);
    EXPECT_EQ(b.rows(Kind::OutputCalibration).size(), 1);
    EXPECT_FALSE(b.status()->text().contains(QStringLiteral("kept only while"))) << b.status()->text().toStdString();
}

// A calibration stored through the window appears in the history under the unit's serial, with
// its values; the status line then tells when the unit is due, in the window's language; a
// settings write is kept with its values before and after; a record saved later is a new row that
// points at the calibration and carries the files' SHA-256, and the History window lists the
// calibration once, in its newest version, and opens its PDF.
TEST(HistoryWindow, StoredCalibrationIsKeptUnderTheUnitsSerial)
{
    HistoryBench b;
    ASSERT_TRUE(b.startWithHistory());
    TForm_Main &w = *b.w;
    EXPECT_EQ(b.ui->client().store().location().path, b.data.filePath(QStringLiteral("VQ3580V_D/history.sqlite")));

    b.serialAnswers << QStringLiteral("SN-2001");
    ASSERT_NO_FATAL_FAILURE(b.storeOutputCalibration());
    const QList<history::Row> cals = b.rows(Kind::OutputCalibration);
    ASSERT_EQ(cals.size(), 1);
    EXPECT_EQ(cals[0].serial, QStringLiteral("SN-2001"));
    EXPECT_EQ(cals[0].variant, QStringLiteral("VQ3580 V"));
    EXPECT_EQ(cals[0].firmware, 20161111u);
    const auto stored = b.store().entry(cals[0].seq);
    ASSERT_TRUE(stored);
    const calibration::OutputCalibrationValues pwm = w.outputCalibration().values();
    ASSERT_EQ(stored->entry.calibration.pwm.size(), 4);
    EXPECT_EQ(stored->entry.calibration.pwm[0].value, pwm.outCal4mA);
    EXPECT_EQ(stored->entry.calibration.pwm[3].value, pwm.outCal10V);
    // The instrument's own date of the calibration, from the reply after the store.
    EXPECT_EQ(stored->entry.calibration.instrumentDate, TForm_Main::today());

    // The status line, in both languages.
    const QDate today = QDate::currentDate();
    const QString due = today.addMonths(12).toString(Qt::ISODate);
    EXPECT_EQ(b.status()->text(), QStringLiteral("Unit SN-2001: last calibrated %1, due %2").arg(today.toString(Qt::ISODate), due));
    click(w.SpeedButton_Magyar);
    EXPECT_EQ(b.status()->text(),
              QStringLiteral("SN-2001 készülék: utolsó kalibrálás %1, esedékes %2").arg(today.toString(Qt::ISODate), due));
    click(w.SpeedButton_Angol);

    // A settings write: each changed setting before and after (the new unit's factory scale
    // was 0 ... 22 mA).
    ASSERT_NO_FATAL_FAILURE(b.writeOutputScale(1, "0", "10"));
    const QList<history::Row> writes = b.rows(Kind::SettingsWrite);
    ASSERT_EQ(writes.size(), 1);
    const auto write = b.store().entry(writes[0].seq);
    ASSERT_TRUE(write);
    QStringList changes;
    for (const history::SettingChange &c : write->entry.settings.changes)
        changes << c.key + QLatin1Char('=') + c.before + QStringLiteral("->") + c.after;
    EXPECT_EQ(changes, QStringList({QStringLiteral("OutputType=current->voltage"), QStringLiteral("OutputLow=0 mA->0 V"),
                                    QStringLiteral("OutputHigh=22 mA->10 V")}))
        << changes.join(QLatin1Char(' ')).toStdString();

    // The record starts with the unit's serial; saving it adds a row with its files.
    b.records->recordAction(calrecord::Kind::Output)->trigger();
    RecordDialog *d = b.records->dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->serialEdit()->text(), QStringLiteral("SN-2001"));
    const calrecord::SavedFiles saved = d->saveRecord();
    ASSERT_TRUE(saved.status) << saved.status.error.toStdString();
    d->close();
    history::Filter all;
    all.kinds = {Kind::OutputCalibration};
    all.includeSuperseded = true;
    const QList<history::Row> versions = b.store().rows(all, {}, 0, 10);
    ASSERT_EQ(versions.size(), 2);
    EXPECT_EQ(versions[0].corrects, cals[0].uuid);
    EXPECT_TRUE(versions[1].superseded);
    const auto withFiles = b.store().entry(versions[0].seq);
    ASSERT_TRUE(withFiles);
    ASSERT_EQ(withFiles->entry.calibration.files.size(), 2);
    for (const history::RecordFile &f : withFiles->entry.calibration.files) {
        EXPECT_TRUE(f.path == saved.pdfPath || f.path == saved.csvPath) << f.path.toStdString();
        EXPECT_EQ(f.sha256, QString::fromLatin1(QCryptographicHash::hash(contents(f.path), QCryptographicHash::Sha256).toHex()));
    }

    // The History window: one calibration (its newest version) and the write; its PDF opens.
    HistoryWindow *hw = b.ui->showHistory();
    ASSERT_NE(hw, nullptr);
    EXPECT_EQ(hw->model()->rowCount(), 2);
    QList<QUrl> opened;
    hw->openUrl = [&](const QUrl &url) {
        opened << url;
        return true;
    };
    QStringList said;
    hw->message = [&](QMessageBox::Icon, const QString &text) { said << text; };
    for (int row = 0; row < hw->model()->rowCount(); ++row) {
        hw->table()->selectRow(row);
        const bool calibration = hw->model()->rowAt(row)->kind == Kind::OutputCalibration;
        EXPECT_EQ(hw->openSelectedRecord(), calibration);
    }
    EXPECT_EQ(opened, QList<QUrl>({QUrl::fromLocalFile(saved.pdfPath)}));
    EXPECT_EQ(said, QStringList({b.ui->texts().noRecordFile}));
    // A desktop without a PDF viewer, and a record file moved away: each said in words.
    hw->openUrl = [](const QUrl &) { return false; };
    for (int row = 0; row < hw->model()->rowCount(); ++row) {
        if (hw->model()->rowAt(row)->kind == Kind::OutputCalibration)
            hw->table()->selectRow(row);
    }
    EXPECT_FALSE(hw->openSelectedRecord());
    ASSERT_TRUE(QFile::rename(saved.pdfPath, saved.pdfPath + QStringLiteral(".moved")));
    EXPECT_FALSE(hw->openSelectedRecord());
    ASSERT_TRUE(QFile::rename(saved.pdfPath + QStringLiteral(".moved"), saved.pdfPath));
    EXPECT_EQ(said.mid(1), QStringList({b.ui->texts().noViewer.arg(saved.pdfPath), b.ui->texts().recordFileMissing.arg(saved.pdfPath)}));
    // Rows: the bench's key, the calibration, the write, the calibration with its record.
    EXPECT_TRUE(b.verified().startsWith(QStringLiteral("The history is intact: 4 rows and 2 record files")))
        << b.messages.join(QLatin1Char('\n')).toStdString();

    // The record's files carry the history's head at their writing (row 3, the write), and so
    // does the row that names them; the document checks out against the history.
    const history::StoredEntry headRow = *b.store().entry(3);
    const QString head = QStringLiteral("3:%1").arg(headRow.hash);
    EXPECT_TRUE(contents(saved.csvPath).contains(("\r\nhistory_head," + head + "\r\n").toLatin1()));
    EXPECT_TRUE(contents(saved.pdfPath).contains(("<vq:historyHead>" + head + "</vq:historyHead>").toLatin1()));
    ASSERT_TRUE(withFiles->entry.calibration.anchor);
    EXPECT_EQ(withFiles->entry.calibration.anchor->text(), head);
    for (const QString &file : {saved.pdfPath, saved.csvPath}) {
        const QString text = b.checked([&] { return b.ui->verifyDocument(file); });
        EXPECT_TRUE(text.startsWith(QStringLiteral("The document %1 is in the history, unchanged: 4. It was written after row 3")
                                        .arg(QDir::toNativeSeparators(file))))
            << text.toStdString();
    }
    // The History window's button asks for the document the same way, and shows the head.
    b.ui->askDocument = [&] { return saved.csvPath; };
    hw->refresh();
    EXPECT_EQ(hw->headLabel()->text(), QStringLiteral("Head: 4:%1").arg(withFiles->hash));
    const QString viaButton = b.checked([&] {
        click(hw->verifyDocumentButton());
        return true;
    });
    EXPECT_TRUE(viaButton.startsWith(QStringLiteral("The document "))) << viaButton.toStdString();

    // The history cut back to before the record's row (past its triggers): the document says so.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("cut"));
        db.setDatabaseName(b.store().location().path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("DROP TRIGGER history_entries_no_delete")));
        ASSERT_TRUE(q.exec(QStringLiteral("DELETE FROM history_entries WHERE seq = 4")));
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("cut"));
    const QString cut = b.checked([&] { return b.ui->verifyDocument(saved.pdfPath); });
    EXPECT_TRUE(cut.contains(QStringLiteral("does not match the history"))) << cut.toStdString();
    EXPECT_TRUE(cut.contains(QStringLiteral("no row of the history names this document"))) << cut.toStdString();
}

// Rows of several units, technicians, dates and verdicts, written to the history before the
// window starts.
struct Sample {
    const char *serial;
    const char *technician;
    int daysAgo;
    history::Verdict verdict;
};
const Sample kSamples[] = {
    {"SN-A", "Anna", 400, history::Verdict::Pass}, {"SN-A", "Bela", 30, history::Verdict::Fail},
    {"SN-B", "Anna", 20, history::Verdict::Pass},  {"SN-B", "Anna", 10, history::Verdict::NotVerified},
    {"SN-C", "Bela", 5, history::Verdict::Pass},
};

QList<history::Entry> sampleEntries(const QString &recordFile)
{
    QList<history::Entry> out;
    for (const Sample &s : kSamples) {
        history::Entry e = history::newEntry(Kind::InputCalibration,
                                             QDateTime::currentDateTime().addDays(-s.daysAgo).toUTC());
        e.unit.serial = QString::fromLatin1(s.serial);
        e.unit.variant = QStringLiteral("VQ3580 V");
        e.technician = QString::fromLatin1(s.technician);
        e.calibration.asLeft.verdict = s.verdict;
        out << e;
    }
    // The last one has a record file.
    out.last().calibration.files = {history::recordFile(recordFile, contents(recordFile))};
    return out;
}

// The History window's filters, one at a time and together, its CSV export of the rows shown,
// an overdue unit on the status line, and the verification naming a tampered record file and
// then a tampered row (the first one wins).
TEST(HistoryWindow, FiltersExportAndVerification)
{
    HistoryBench b;
    qputenv("XDG_DATA_HOME", b.data.path().toUtf8());
    const QString pdf = b.folders.filePath(QStringLiteral("SN-C.pdf"));
    {
        QFile f(pdf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4 a record");
    }
    {
        history::Store store;
        history::Location at;
        at.path = history::defaultDatabasePath();
        ASSERT_TRUE(store.open(at).isNone());
        ASSERT_TRUE(store.appendMany(sampleEntries(pdf)).ok());
    }
    ASSERT_TRUE(b.startWithHistory("[History]\nDueMonths=12\n"));
    HistoryWindow *hw = b.ui->showHistory();
    ASSERT_EQ(hw->model()->rowCount(), 5);
    EXPECT_EQ(hw->unitFilter()->count(), 4); // none and the three units

    struct Case {
        const char *what;
        std::function<void()> set;
        QStringList serials; // newest first
    };
    const auto reset = [&] {
        hw->unitFilter()->setCurrentText(QString());
        hw->technicianFilter()->setCurrentText(QString());
        hw->verdictFilter()->setCurrentIndex(0);
        hw->sinceEnabled()->setChecked(false);
        hw->untilEnabled()->setChecked(false);
    };
    const QDate today = QDate::currentDate();
    const QList<Case> cases = {
        {"unit typed", [&] { QTest::keyClicks(hw->unitFilter(), QStringLiteral("SN-B")); QTest::keyClick(hw->unitFilter(), Qt::Key_Return); },
         {QStringLiteral("SN-B"), QStringLiteral("SN-B")}},
        {"technician chosen", [&] { hw->technicianFilter()->setCurrentText(QStringLiteral("Bela")); emit hw->technicianFilter()->activated(0); },
         {QStringLiteral("SN-C"), QStringLiteral("SN-A")}},
        {"verdict", [&] { hw->verdictFilter()->setCurrentIndex(1); },
         {QStringLiteral("SN-C"), QStringLiteral("SN-B"), QStringLiteral("SN-A")}},
        {"since, the day itself included", [&] { hw->sinceDate()->setDate(today.addDays(-20)); hw->sinceEnabled()->setChecked(true); },
         {QStringLiteral("SN-C"), QStringLiteral("SN-B"), QStringLiteral("SN-B")}},
        {"until, the day itself included", [&] { hw->untilDate()->setDate(today.addDays(-20)); hw->untilEnabled()->setChecked(true); },
         {QStringLiteral("SN-B"), QStringLiteral("SN-A"), QStringLiteral("SN-A")}},
        {"unit and verdict", [&] { hw->unitFilter()->setCurrentText(QStringLiteral("SN-A")); emit hw->unitFilter()->activated(0); hw->verdictFilter()->setCurrentIndex(2); },
         {QStringLiteral("SN-A")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        c.set();
        QStringList shown;
        for (int row = 0; row < hw->model()->rowCount(); ++row)
            shown << hw->model()->data(hw->model()->index(row, history::HistoryTableModel::UnitColumn)).toString();
        EXPECT_EQ(shown, c.serials);
        EXPECT_EQ(hw->countLabel()->text(), QStringLiteral("%1 rows").arg(c.serials.size()));
    }

    // A click on the unit's header sorts by unit.
    reset();
    hw->table()->horizontalHeader()->setSortIndicator(history::HistoryTableModel::UnitColumn, Qt::AscendingOrder);
    EXPECT_EQ(hw->model()->data(hw->model()->index(0, history::HistoryTableModel::UnitColumn)).toString(), QStringLiteral("SN-A"));
    EXPECT_EQ(hw->model()->data(hw->model()->index(4, history::HistoryTableModel::UnitColumn)).toString(), QStringLiteral("SN-C"));

    // The export holds the rows shown, in their order; a folder that is not there writes nothing.
    hw->technicianFilter()->setCurrentText(QStringLiteral("Anna"));
    emit hw->technicianFilter()->activated(0);
    const QString csvPath = b.folders.filePath(QStringLiteral("export.csv"));
    ASSERT_TRUE(hw->exportTo(csvPath));
    const QStringList lines = QString::fromUtf8(contents(csvPath)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral(",SN-A,")) && lines[3].contains(QStringLiteral(",SN-B,")))
        << lines.join(QLatin1Char('|')).toStdString();
    QStringList said;
    hw->message = [&](QMessageBox::Icon, const QString &text) { said << text; };
    EXPECT_FALSE(hw->exportTo(b.folders.filePath(QStringLiteral("gone/export.csv"))));
    ASSERT_EQ(said.size(), 1);
    EXPECT_FALSE(QFile::exists(b.folders.filePath(QStringLiteral("gone/export.csv"))));

    // A unit connected and named: its last calibration and due date, overdue once the interval
    // has passed.
    b.w->setUnitSerial(QStringLiteral("SN-A"));
    EXPECT_TRUE(b.status()->text().startsWith(QStringLiteral("Unit SN-A: last calibrated %1, due %2")
                                                   .arg(today.addDays(-30).toString(Qt::ISODate),
                                                        today.addDays(-30).addMonths(12).toString(Qt::ISODate))))
        << b.status()->text().toStdString();
    EXPECT_EQ(b.status()->styleSheet(), QString());
    history::Entry old = history::newEntry(Kind::OutputCalibration, QDateTime::currentDateTime().addDays(-400).toUTC());
    old.unit.serial = QStringLiteral("SN-OLD");
    ASSERT_TRUE(b.store().append(old).ok());
    b.w->setUnitSerial(QStringLiteral("SN-OLD"));
    EXPECT_EQ(b.status()->text(), QStringLiteral("Unit SN-OLD: last calibrated %1, overdue since %2")
                                      .arg(today.addDays(-400).toString(Qt::ISODate),
                                           today.addDays(-400).addMonths(12).toString(Qt::ISODate)));
    EXPECT_FALSE(b.status()->styleSheet().isEmpty()) << "overdue is shown in red";
    b.w->setUnitSerial(QStringLiteral("SN-Z"));
    EXPECT_EQ(b.status()->text(), QStringLiteral("Unit SN-Z: no calibration in the history"));

    // Intact, then a record file edited, then a row: each time the first mismatch is named. The
    // check runs in a thread of its own; the window's actions wait for it.
    const QString intact = b.verified();
    EXPECT_TRUE(intact.startsWith(QStringLiteral("The history is intact: 7 rows and 1 record files"))) << intact.toStdString();
    EXPECT_TRUE(intact.contains(QStringLiteral("Its head, to keep for a later check"))) << intact.toStdString();
    {
        QFile f(pdf);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(" edited");
    }
    EXPECT_TRUE(b.verified().contains(QStringLiteral("First mismatch: file ") + QDir::toNativeSeparators(pdf)))
        << b.messages.last().toStdString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("tamper"));
        db.setDatabaseName(history::defaultDatabasePath());
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        // Refused by the history itself; past its trigger, found.
        EXPECT_FALSE(q.exec(QStringLiteral("UPDATE history_entries SET technician = 'Zoe' WHERE seq = 2")));
        ASSERT_TRUE(q.exec(QStringLiteral("DROP TRIGGER history_entries_no_update")));
        ASSERT_TRUE(q.exec(QStringLiteral("UPDATE history_entries SET technician = 'Zoe' WHERE seq = 2")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("tamper"));
    EXPECT_TRUE(b.verified().contains(QStringLiteral("First mismatch: store: the trigger history_entries_no_update is missing")))
        << b.messages.last().toStdString();
    const QList<history::VerifyIssue> issues = b.store().verify().issues;
    EXPECT_TRUE(std::any_of(issues.begin(), issues.end(), [](const history::VerifyIssue &i) {
        return i.what == history::VerifyIssue::What::Row && i.seq == 2;
    })) << "and the row itself";
    EXPECT_EQ(b.messages.size(), 3);
}

// A history that another program holds locked: the calibration and the settings write are
// stored in the instrument as always, the status line says once, in plain words, that the rows
// wait, and once the lock is gone they arrive, none lost and none twice.
TEST(HistoryWindow, LockedHistoryIsReportedOnceAndLosesNothing)
{
    HistoryBench b;
    history::ClientOptions options;
    options.open.busyTimeoutMs = 100;
    options.retryIntervalMs = 3600 * 1000; // retried here, when the test says
    ASSERT_TRUE(b.startWithHistory({}, options));
    QSignalSpy problems(&b.ui->client(), &history::HistoryClient::problemChanged);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
        db.setDatabaseName(history::defaultDatabasePath());
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("BEGIN EXCLUSIVE")));

        b.serialAnswers << QStringLiteral("SN-3001");
        ASSERT_NO_FATAL_FAILURE(b.storeOutputCalibration());
        ASSERT_NO_FATAL_FAILURE(b.writeOutputScale(1, "0", "10"));
        ASSERT_TRUE(waitUntil([&] { return b.ui->client().pendingCount() == 2; }, kWait));
        ASSERT_EQ(problems.count(), 1);
        const history::Problem p = problems.first().first().value<history::Problem>();
        EXPECT_EQ(p.code, history::Problem::Code::Busy);
        EXPECT_TRUE(b.status()->text().contains(p.text())) << b.status()->text().toStdString();
        EXPECT_TRUE(b.status()->text().contains(QStringLiteral("Rows waiting to be written to the history: 2."))) << b.status()->text().toStdString();
        // The history (in WAL mode) is still read past another program's write lock: the unit
        // has no calibration in it yet, and the line below says that its rows wait.
        EXPECT_TRUE(b.status()->text().startsWith(QStringLiteral("Unit SN-3001: no calibration in the history\n")))
            << b.status()->text().toStdString();
        // The instrument has the calibration whatever the history does.
        EXPECT_EQ(b.model().activeCalibration().outCal4mA, b.w->outputCalibration().values().outCal4mA);

        // Still locked: tried again, nothing new to tell.
        b.ui->client().retryNow();
        EXPECT_EQ(problems.count(), 1);
        ASSERT_TRUE(q.exec(QStringLiteral("ROLLBACK")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("locker"));

    b.ui->client().retryNow();
    EXPECT_EQ(b.ui->client().pendingCount(), 0);
    ASSERT_EQ(problems.count(), 2);
    EXPECT_TRUE(problems.last().first().value<history::Problem>().isNone());
    EXPECT_EQ(b.rows(Kind::OutputCalibration).size(), 1);
    EXPECT_EQ(b.rows(Kind::SettingsWrite).size(), 1);
    EXPECT_FALSE(b.status()->text().contains(QStringLiteral("Rows waiting")));
    EXPECT_TRUE(b.status()->text().startsWith(QStringLiteral("Unit SN-3001: last calibrated"))) << b.status()->text().toStdString();
    b.ui->client().retryNow();
    EXPECT_EQ(b.store().count(), 2);
    EXPECT_TRUE(b.store().verify().ok());
}

// A row whose content cannot be read: the export holds the others and says which row is left
// out and why.
TEST(HistoryWindow, AnExportNamesTheRowsThatCannotBeRead)
{
    HistoryBench b;
    ASSERT_TRUE(b.startWithHistory());
    for (const char *serial : {"SN-A", "SN-B", "SN-C"}) {
        history::Entry e = history::newEntry(Kind::OutputCalibration);
        e.unit.serial = QLatin1String(serial);
        ASSERT_TRUE(b.store().append(e).ok());
    }
    // Past the append-only triggers, as someone with the file's rights would.
    QSqlQuery q(b.store().database());
    ASSERT_TRUE(q.exec(QStringLiteral("DROP TRIGGER history_entries_no_update")));
    ASSERT_TRUE(q.exec(QStringLiteral("UPDATE history_entries SET content = 'x' WHERE unit = 'SN-B'")));
    const qint64 broken = b.store().headSeq() - 1;
    HistoryWindow *hw = b.ui->showHistory();
    QStringList said;
    hw->message = [&](QMessageBox::Icon, const QString &text) { said << text; };
    const QString csvPath = b.folders.filePath(QStringLiteral("export.csv"));
    ASSERT_TRUE(hw->exportTo(csvPath));
    const QString csv = QString::fromUtf8(contents(csvPath));
    EXPECT_EQ(csv.count(QStringLiteral("\r\n")), 3) << csv.toStdString();
    EXPECT_FALSE(csv.contains(QStringLiteral(",SN-B,"))) << csv.toStdString();
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said[0].startsWith(QStringLiteral("Exported to %1, without the rows that cannot be read (row: why): %2: ").arg(csvPath).arg(broken)))
        << said[0].toStdString();
}

// A settings file written from the menu: its row names the file (as the command-line tool names
// it); a write from the editors afterwards names none.
TEST(HistoryWindow, ASettingsWriteFromAFileNamesTheFile)
{
    HistoryBench b;
    ASSERT_TRUE(b.startWithHistory());
    TForm_Main &w = *b.w;
    auto *extras = new DataExtras(&w);
    QObject::connect(extras, &DataExtras::settingsFileWriteStarted, &b.ui->recorder(), &HistoryRecorder::settingsFileWriting);
    QStringList told;
    extras->message = [&told](QMessageBox::Icon, const QString &, const QString &text) { told << text; };
    extras->confirm = [](const QString &, const settingsfile::Settings &, const QList<settingsfile::Difference> &) {
        return DataExtras::Choice::Write;
    };
    QSignalSpy replies(&w, &WindowFace::ReplyDecoded);
    ASSERT_TRUE(waitUntil([&] { return replies.count() > 0; }, kWait)) << "the addition has seen the instrument";
    settingsfile::Settings file = settingsfile::fromReply(w.lastReply());
    file.outputHigh = 20.0; // the new unit's factory scale is 0 ... 22 mA
    const QString path = b.folders.filePath(QStringLiteral("line-7.ini"));
    ASSERT_TRUE(settingsfile::save(path, file));

    b.serialAnswers << QStringLiteral("SN-4001");
    extras->loadSettings(path);
    ASSERT_TRUE(waitUntil([&] { return extras->writeState() == DataExtras::WriteState::Verified; }, kWait))
        << told.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(waitUntil([&] { return b.rows(Kind::SettingsWrite).size() == 1; }, kWait));
    const auto fromFile = b.store().entry(b.rows(Kind::SettingsWrite)[0].seq);
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(fromFile->entry.settings.source, QFileInfo(path).absoluteFilePath());
    ASSERT_EQ(fromFile->entry.settings.changes.size(), 1);
    EXPECT_EQ(fromFile->entry.settings.changes[0].key, QStringLiteral("OutputHigh"));

    ASSERT_NO_FATAL_FAILURE(b.writeOutputScale(0, "4", "20"));
    ASSERT_TRUE(waitUntil([&] { return b.rows(Kind::SettingsWrite).size() == 2; }, kWait));
    const QList<history::Row> writes = b.rows(Kind::SettingsWrite);
    for (const history::Row &row : writes) {
        const auto e = b.store().entry(row.seq);
        ASSERT_TRUE(e);
        if (e->entry.settings.source.isEmpty()) {
            EXPECT_EQ(e->entry.settings.changes.size(), 1) << "the editors' write: OutputLow 0 -> 4 mA";
        }
    }
    EXPECT_EQ(std::count_if(writes.begin(), writes.end(),
                            [&](const history::Row &row) { return b.store().entry(row.seq)->entry.settings.source.isEmpty(); }),
              1);
    delete extras;
}

// An instrument whose firmware the window refuses: the refusal is in the history before the
// dialog that ends the program is even closed.
TEST(HistoryWindow, FirmwareRefusalIsRecordedBeforeTheProgramEnds)
{
    HistoryBench b;
    qputenv("XDG_DATA_HOME", b.data.path().toUtf8());
    ASSERT_TRUE(b.startInstrument(vq::kVariantAnalog, 2012, 5, 2));
    b.w = &b.window();
    b.attach();
    TForm_Main &w = *b.w;
    auto *dialog = new TForm_DUTHiba(&w);
    w.setDUTHibaDialog(dialog);
    int terminations = 0;
    w.setTerminateFunction([&] {
        ++terminations;
        w.MB1->MBClose();
    });
    qsizetype rowsWhileShown = -1;
    QTimer presser;
    QObject::connect(&presser, &QTimer::timeout, [&] {
        if (!dialog->isVisible())
            return;
        rowsWhileShown = b.rows(Kind::FirmwareRefusal).size();
        dialog->Button_OK->click();
        presser.stop();
    });
    presser.start(20);
    ASSERT_TRUE(b.openPort(w));
    ASSERT_TRUE(waitUntil([&] { return terminations > 0; }, kWait));
    EXPECT_EQ(rowsWhileShown, 1);
    const QList<history::Row> rows = b.rows(Kind::FirmwareRefusal);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].firmware, 20120502u);
    const auto e = b.store().entry(rows[0].seq);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->entry.refusal.reason.startsWith(QStringLiteral("The firmware of instrument is V2012-05-02")))
        << e->entry.refusal.reason.toStdString();
}

// Certificates in the History window: the draft a run wrote is approved from its row by a second
// person (the PDF drawn in the window's own process, the draft mark gone from every page), the
// technician's own approval refused in words; the open action its "as found" left is listed
// below the table and closed there with a name and a note.
TEST(HistoryWindow, ApproveACertificateAndCloseItsAction)
{
    HistoryBench b;
    ASSERT_TRUE(b.startWithHistory());
    b.ui->openStore();
    certify::NumberSettings numbers;
    numbers.laboratory = certifytest::kLaboratory;
    certify::Issuer issuer(b.ui->client(), numbers);
    certificate::Certificate c = certifytest::runCertificate(QStringLiteral("VQ-16110042"));
    const certify::Reservation number = issuer.reserve(c.item.serial, certifytest::kTechnician);
    ASSERT_EQ(number.status, certify::Status::Done) << number.message.toStdString();
    c.number = number.number;
    const certify::DraftResult draft = issuer.writeDraft(c, b.folders.path(), certificatepdf::pdfWriter());
    ASSERT_EQ(draft.status, certify::Status::Done) << draft.message.toStdString();
    certificate::Certificate fine = certifytest::passingCertificate(QStringLiteral("VQ-2"));
    fine.number = issuer.reserve(fine.item.serial, certifytest::kTechnician).number;
    ASSERT_EQ(issuer.writeDraft(fine, b.folders.path(), certificatepdf::pdfWriter()).status, certify::Status::Done);

    HistoryWindow *hw = b.ui->showHistory();
    QStringList said;
    hw->message = [&](QMessageBox::Icon, const QString &text) { said << text; };
    QStringList approvers{certifytest::kTechnician, certifytest::kApprover};
    hw->askApprover = [&](const QString &asked) {
        EXPECT_EQ(asked, c.number);
        return approvers.takeFirst();
    };
    // The draft's row: Approve offered; a settings row of another unit offers none.
    const auto selectKind = [&](Kind kind, const QString &serial) {
        for (int row = 0; row < hw->model()->rowCount(); ++row) {
            const std::optional<history::Row> r = hw->model()->rowAt(row);
            if (r && r->kind == kind && r->serial == serial) {
                hw->table()->selectRow(row);
                return true;
            }
        }
        return false;
    };
    EXPECT_FALSE(hw->approveButton()->isEnabled()) << "nothing selected";
    ASSERT_TRUE(selectKind(Kind::CertificateDraft, c.item.serial));
    EXPECT_EQ(hw->selectedCertificate(), c.number);
    // The draft can be read before it is approved.
    QList<QUrl> opened;
    hw->openUrl = [&](const QUrl &url) {
        opened << url;
        return true;
    };
    EXPECT_TRUE(hw->openSelectedRecord());
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(draft.files.pdfPath)});
    click(hw->approveButton());
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said[0].contains(QStringLiteral("second person"))) << said[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(QDir(b.folders.path()).filePath(c.number + QStringLiteral(".pdf"))));
    // A calibration the certificate states leads to it too.
    ASSERT_TRUE(selectKind(Kind::InputCalibration, c.item.serial));
    QSignalSpy recorded(hw, &HistoryWindow::rowsRecorded);
    click(hw->approveButton());
    ASSERT_EQ(said.size(), 2);
    EXPECT_TRUE(said[1].startsWith(QStringLiteral("Certificate %1 approved by Nagy Éva").arg(c.number))) << said[1].toStdString();
    EXPECT_EQ(recorded.count(), 1);
    const QString issued = QDir(b.folders.path()).filePath(c.number + QStringLiteral(".pdf"));
    const QStringList pages = certifytest::pdfPages(issued);
    ASSERT_FALSE(pages.isEmpty());
    for (const QString &page : pages)
        EXPECT_FALSE(page.contains(QStringLiteral("DRAFT"))) << page.left(300).toStdString();
    const QList<history::Row> approvals = b.rows(Kind::CertificateApproved);
    ASSERT_EQ(approvals.size(), 1);
    EXPECT_EQ(approvals[0].technician, certifytest::kApprover);
    // Shown in the window at once, and the verification takes its files.
    bool shown = false;
    for (int row = 0; row < hw->model()->rowCount(); ++row)
        shown = shown || hw->model()->rowAt(row)->kind == Kind::CertificateApproved;
    EXPECT_TRUE(shown);
    EXPECT_TRUE(b.verified().startsWith(QStringLiteral("The history is intact:"))) << b.messages.last().toStdString();

    // The open action of the drifted unit, none of the one found within its tolerance.
    OpenActionsPanel *actions = hw->actionsPanel();
    ASSERT_EQ(actions->actions().size(), 1);
    ASSERT_EQ(actions->table()->rowCount(), 1);
    EXPECT_EQ(actions->table()->item(0, 0)->text(), c.number);
    EXPECT_EQ(actions->table()->item(0, 1)->text(), c.item.serial);
    EXPECT_EQ(actions->table()->item(0, 3)->text(), QStringLiteral("As found out of tolerance: the customer is to be notified"));
    EXPECT_FALSE(actions->closeButton()->isEnabled()) << "nothing selected";
    actions->table()->selectRow(0);
    QStringList closingAsked;
    actions->askClosing = [&](const QString &id) {
        closingAsked << id;
        return std::optional<OpenActionsPanel::Closing>({certifytest::kApprover, QStringLiteral("Customer phoned; letter sent.")});
    };
    click(actions->closeButton());
    EXPECT_EQ(closingAsked, QStringList{c.number});
    EXPECT_TRUE(actions->actions().isEmpty());
    EXPECT_EQ(actions->table()->rowCount(), 0);
    EXPECT_EQ(recorded.count(), 2);
    const QList<history::Row> closings = b.rows(Kind::ActionClosed);
    ASSERT_EQ(closings.size(), 1);
    EXPECT_EQ(closings[0].technician, certifytest::kApprover);
    EXPECT_EQ(said.size(), 2) << "a closing that went in says nothing more";

    // In Hungarian the box speaks Hungarian, the action's words too.
    certificate::Certificate other = certifytest::runCertificate(QStringLiteral("VQ-3"));
    other.number = issuer.reserve(other.item.serial, certifytest::kTechnician).number;
    ASSERT_EQ(issuer.writeDraft(other, b.folders.path(), certificatepdf::pdfWriter()).status, certify::Status::Done);
    hw->refresh();
    hw->setLanguage(language::Language::Magyar);
    EXPECT_EQ(actions->title(), QStringLiteral("Nyitott teendők"));
    ASSERT_EQ(actions->table()->rowCount(), 1);
    EXPECT_EQ(actions->table()->item(0, 3)->text(), QStringLiteral("Beérkezéskor tűrésen kívül: a megrendelőt értesíteni kell"));
}

} // namespace
