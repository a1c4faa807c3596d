// The calibration history in the window, against a simulated instrument on a virtual cable: the
// unit's serial asked before a store or a write and forgotten when the link drops, the window's
// calibrations, settings writes and records in the history under that serial, the status line,
// the History window's filters and export, the verification of a tampered history, and a history
// that cannot be written for a while.

#include "CalibrationBench.h"
#include "CalibrationRecords.h"
#include "HistoryUi.h"
#include "HistoryWindow.h"
#include "RecordDialog.h"
#include "UnitSerialDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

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
    QStringList serialAnswers;
    int serialAsked = 0;
    QStringList messages;

    // iniHistory: a [History] section for the INI file, none for the defaults.
    bool startWithHistory(const QByteArray &iniHistory = {}, history::ClientOptions options = {})
    {
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        if (!start())
            return false;
        if (!iniHistory.isEmpty()) {
            QFile f(fixture.iniPath());
            EXPECT_TRUE(f.open(QIODevice::Append));
            f.write("\n" + iniHistory);
        }
        menuBar = new QMenuBar(w);
        records = new CalibrationRecords(w, menuBar);
        records->message = [](QMessageBox::Icon, const QString &) {};
        records->askFolder = [this](const QString &) { return folders.path(); };
        ui = new HistoryUi(w, menuBar, records, options);
        ui->askSerial = [this] {
            ++serialAsked;
            return serialAnswers.isEmpty() ? QString() : serialAnswers.takeFirst();
        };
        ui->message = [this](QMessageBox::Icon, const QString &text) { messages << text; };
        return true;
    }

    history::Store &store() { return ui->client().store(); }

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

// The prompt itself: Enter (as a scanner sends it) accepts what was typed; an empty field
// accepts nothing.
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
}

} // namespace
