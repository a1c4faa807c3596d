// The bench dialog against the simulated bench over real links (a serial port on a virtual cable
// and a raw SCPI socket): "Test connection" shows each instrument's identity as its *IDN? gives
// it, or what went wrong in plain words in the window's language; Save keeps the [Bench]
// section beside everything else in the INI file.

#include "BenchDialog.h"
#include "BenchSettings.h"
#include "IniFile.h"
#include "OldGroupBoxSheet.h"
#include "SimBench.h"
#include "TestUtil.h"
#include "WindowTestUtil.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using autocal::BenchDialog;
using autocal::BenchSettings;
using language::Language;
using testutil::waitUntil;

namespace {

// The shipped profiles, found by name as the program finds them, and a folder for the test's own.
struct ProfileFolders {
    QTemporaryDir own;
    QByteArray previous = qgetenv("VQ3580_PROFILE_PATH");
    ProfileFolders()
    {
        qputenv("VQ3580_PROFILE_PATH", (own.path() + QStringLiteral(":") + QStringLiteral(VQ_PROFILE_DIR)).toUtf8());
    }
    ~ProfileFolders() { qputenv("VQ3580_PROFILE_PATH", previous); }
    // The shipped meter profile with a short time-out, as a lab's own profile file.
    QString quickMeter()
    {
        QByteArray text = testutil::readAll(QStringLiteral(VQ_PROFILE_DIR "/generic-scpi-meter.profile"));
        text.replace("timeout-ms = 5000", "timeout-ms = 400");
        const QString path = own.filePath(QStringLiteral("quick-meter.profile"));
        EXPECT_TRUE(testutil::writeAll(path, text));
        return path;
    }
    // The shipped calibrator profile without its output query, as some calibrators have none.
    QString calibratorWithoutOutputQuery()
    {
        QByteArray text = testutil::readAll(QStringLiteral(VQ_PROFILE_DIR "/generic-scpi-calibrator.profile"));
        text.replace("output-query = OUTPut:STATe?", "");
        const QString path = own.filePath(QStringLiteral("no-output-query.profile"));
        EXPECT_TRUE(testutil::writeAll(path, text));
        return path;
    }
};

// The simulated calibrator on a virtual serial cable, the meter on a socket.
struct Bench {
    sim::SimBench bench;
    QTemporaryDir dir;
    QString calibratorAddress, meterAddress;
    bool start()
    {
        QString error;
        const QString link = dir.filePath(QStringLiteral("calibrator"));
        if (!bench.calibratorServer().serveCable(link, &error) || !bench.meterServer().serveTcp(0, &error)) {
            ADD_FAILURE() << error.toStdString();
            return false;
        }
        calibratorAddress = QStringLiteral("serial:") + link;
        meterAddress = QStringLiteral("tcp:127.0.0.1:%1").arg(bench.meterServer().tcpPort());
        return true;
    }
};

QStringList identityShown(const BenchDialog::Fields &f)
{
    QStringList shown;
    for (QLabel *l : f.identity)
        shown << l->text();
    return shown;
}

bool testAndWait(BenchDialog &d)
{
    EXPECT_TRUE(d.testButton()->isEnabled());
    d.testButton()->click();
    EXPECT_FALSE(d.testButton()->isEnabled()); // one test at a time
    return waitUntil([&] { return !d.probe().running() && d.testButton()->isEnabled(); }, 15000);
}

} // namespace

TEST(BenchDialog, TestConnectionShowsBothIdentitiesOverSerialAndTcp)
{
    ProfileFolders profiles;
    Bench b;
    ASSERT_TRUE(b.start());
    QTemporaryDir dir;
    BenchDialog d(dir.filePath(QStringLiteral("tool.ini")), Language::English);
    // Both shipped profiles are offered, each only where it fits.
    EXPECT_EQ(BenchDialog::profileNames(true), QStringList{QStringLiteral("generic-scpi-calibrator")});
    EXPECT_EQ(BenchDialog::profileNames(false), QStringList{QStringLiteral("generic-scpi-meter")});
    EXPECT_EQ(d.calibratorFields().profile->currentText(), QStringLiteral("generic-scpi-calibrator"));
    EXPECT_EQ(d.meterFields().profile->currentText(), QStringLiteral("generic-scpi-meter"));

    d.calibratorFields().address->setText(b.calibratorAddress);
    d.meterFields().address->setText(b.meterAddress);
    d.show();
    ASSERT_TRUE(testAndWait(d));
    EXPECT_EQ(identityShown(d.calibratorFields()).join(QLatin1Char(',')), b.bench.calibrator().identity());
    EXPECT_EQ(identityShown(d.meterFields()).join(QLatin1Char(',')), b.bench.meter().identity());
    EXPECT_EQ(d.calibratorFields().status->text(), QStringLiteral("Connected"));
    EXPECT_EQ(d.meterFields().status->text(), QStringLiteral("Connected"));
    // The serial number is the instrument's own, not a placeholder.
    EXPECT_FALSE(d.calibratorFields().identity[2]->text().isEmpty());
    // The test leaves the calibrator in standby and both links closed again.
    EXPECT_FALSE(b.bench.calibrator().outputOn());
}

// What a technician gets wrong or meets at the bench, each in plain words; the other instrument
// is tested all the same.
TEST(BenchDialog, FaultsAreToldInPlainWordsInTheWindowsLanguage)
{
    ProfileFolders profiles;
    Bench b;
    ASSERT_TRUE(b.start());
    const QString quickMeter = profiles.quickMeter();
    struct Case {
        const char *name;
        Language language;
        QString calibratorAddress, calibratorProfile;
        QString meterAddress, meterProfile;
        std::function<void(sim::SimBench &)> misbehave;
        QString calibratorStatus; // a prefix of what is shown
        QString meterStatus;
        bool calibratorIdentified, meterIdentified;
    };
    const QString ok = QStringLiteral("Connected");
    const QString okHu = QStringLiteral("Kapcsolódva");
    const QList<Case> cases = {
        {"no address", Language::English, QString(), QStringLiteral("generic-scpi-calibrator"), b.meterAddress,
         QStringLiteral("generic-scpi-meter"), {}, QStringLiteral("No address given."), ok, false, true},
        {"no address, Hungarian", Language::Magyar, QString(), QStringLiteral("generic-scpi-calibrator"), b.meterAddress,
         QStringLiteral("generic-scpi-meter"), {}, QStringLiteral("Nincs megadva cím."), okHu, false, true},
        {"unusable address", Language::English, QStringLiteral("gpib:7"), QStringLiteral("generic-scpi-calibrator"),
         b.meterAddress, QStringLiteral("generic-scpi-meter"), {}, QStringLiteral("The address is not usable: "), ok, false, true},
        {"unknown profile", Language::English, b.calibratorAddress, QStringLiteral("no-such-calibrator"), b.meterAddress,
         QStringLiteral("generic-scpi-meter"), {}, QStringLiteral("The profile is not usable: "), ok, false, true},
        {"a meter's profile for the calibrator", Language::English, b.calibratorAddress,
         QStringLiteral("generic-scpi-meter"), b.meterAddress, QStringLiteral("generic-scpi-meter"), {},
         QStringLiteral("The profile is not usable: "), ok, false, true},
        {"nothing listens", Language::English, b.calibratorAddress, QStringLiteral("generic-scpi-calibrator"),
         QStringLiteral("tcp:127.0.0.1:1"), QStringLiteral("generic-scpi-meter"), {}, ok,
         QStringLiteral("No connection: meter: "), true, false},
        {"a meter that does not answer", Language::English, b.calibratorAddress, QStringLiteral("generic-scpi-calibrator"),
         b.meterAddress, quickMeter, [](sim::SimBench &s) { s.meter().misbehaviour.silent = true; }, ok,
         QStringLiteral("No connection: meter: "), true, false},
        // What an earlier program left on the queue is cleared at connect: a second test passes.
        {"an error left waiting in the calibrator, Hungarian", Language::Magyar, b.calibratorAddress,
         QStringLiteral("generic-scpi-calibrator"), b.meterAddress, QStringLiteral("generic-scpi-meter"),
         [](sim::SimBench &s) { ASSERT_TRUE(s.consoleLine(QStringLiteral("calibrator error -222 Data out of range"))); },
         okHu, okHu, true, true},
        // A calibrator that refuses the profile's output commands is found before any run.
        {"a calibrator that rejects its output commands", Language::English, b.calibratorAddress,
         QStringLiteral("generic-scpi-calibrator"), b.meterAddress, QStringLiteral("generic-scpi-meter"),
         [](sim::SimBench &s) { ASSERT_TRUE(s.consoleLine(QStringLiteral("calibrator reject-output on"))); },
         QStringLiteral("No connection: calibrator: standby not confirmed: "), ok, true, true},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        b.bench.meter().misbehaviour = {};
        b.bench.calibrator().misbehaviour = {};
        b.bench.calibrator().rejectOutput = false;
        if (c.misbehave)
            c.misbehave(b.bench);
        BenchDialog d(dir.filePath(QStringLiteral("tool.ini")), c.language);
        d.setSettings({{c.calibratorAddress, c.calibratorProfile, QDate()}, {c.meterAddress, c.meterProfile, QDate()}});
        ASSERT_TRUE(testAndWait(d));
        const QString cal = d.calibratorFields().status->text();
        const QString met = d.meterFields().status->text();
        EXPECT_TRUE(cal.startsWith(c.calibratorStatus)) << cal.toStdString();
        EXPECT_TRUE(met.startsWith(c.meterStatus)) << met.toStdString();
        EXPECT_EQ(!d.calibratorFields().identity[0]->text().isEmpty(), c.calibratorIdentified);
        EXPECT_EQ(!d.meterFields().identity[0]->text().isEmpty(), c.meterIdentified);
        EXPECT_FALSE(b.bench.calibrator().outputOn());
    }
    // The instrument's own words reach the technician.
    BenchDialog d(dir.filePath(QStringLiteral("tool.ini")), Language::English);
    d.setSettings({{b.calibratorAddress, profiles.calibratorWithoutOutputQuery(), QDate()},
                   {b.meterAddress, QStringLiteral("generic-scpi-meter"), QDate()}});
    ASSERT_TRUE(b.bench.consoleLine(QStringLiteral("calibrator reject-output on")));
    ASSERT_TRUE(testAndWait(d));
    EXPECT_TRUE(d.calibratorFields().status->text().contains(QStringLiteral("-113,\"Undefined header; OUTPut\"")))
        << d.calibratorFields().status->text().toStdString();
    b.bench.calibrator().rejectOutput = false;
}

TEST(BenchDialog, SaveKeepsTheBenchSectionBesideTheRestOfTheIniFile)
{
    ProfileFolders profiles;
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("tool.ini"));
    ASSERT_TRUE(testutil::writeAll(ini, "[Language]\nGsSelectedLanguage=english\n[Com]\nMBLastUsedPort=/dev/ttyS0\n"));
    {
        BenchDialog d(ini, Language::English);
        // Nothing saved yet: no address, the generic profiles, no due dates.
        EXPECT_EQ(d.settings(), BenchSettings{});
        EXPECT_EQ(d.calibratorFields().due->text(), QStringLiteral("not given"));
        d.calibratorFields().address->setText(QStringLiteral("  serial:/dev/ttyUSB0@19200 "));
        d.calibratorFields().due->setDate(QDate(2027, 3, 31));
        d.meterFields().address->setText(QStringLiteral("tcp:192.168.1.20"));
        d.meterFields().profile->setCurrentText(QStringLiteral("/opt/lab/our-meter.profile"));
        d.saveButton()->click();
        EXPECT_EQ(d.result(), QDialog::Accepted);
    }
    IniFile file;
    ASSERT_TRUE(file.load(ini));
    EXPECT_EQ(file.readString(QStringLiteral("Language"), QStringLiteral("GsSelectedLanguage")), QStringLiteral("english"));
    EXPECT_EQ(file.readString(QStringLiteral("Com"), QStringLiteral("MBLastUsedPort")), QStringLiteral("/dev/ttyS0"));
    EXPECT_EQ(file.readString(QStringLiteral("Bench"), QStringLiteral("CalibratorAddress")), QStringLiteral("serial:/dev/ttyUSB0@19200"));
    EXPECT_EQ(file.readString(QStringLiteral("Bench"), QStringLiteral("CalibratorDue")), QStringLiteral("2027-03-31"));
    EXPECT_EQ(file.readString(QStringLiteral("Bench"), QStringLiteral("MeterDue")), QString());
    const BenchSettings s = autocal::readBenchSettings(ini);
    EXPECT_EQ(s.calibrator.address, QStringLiteral("serial:/dev/ttyUSB0@19200"));
    EXPECT_EQ(s.calibrator.profile, QStringLiteral("generic-scpi-calibrator"));
    EXPECT_EQ(s.calibrator.due, QDate(2027, 3, 31));
    EXPECT_EQ(s.meter.profile, QStringLiteral("/opt/lab/our-meter.profile"));
    EXPECT_FALSE(s.meter.due.isValid());
    // Opened again, the dialog shows what was saved.
    BenchDialog again(ini, Language::Magyar);
    EXPECT_EQ(again.settings(), s);
    EXPECT_EQ(again.meterFields().due->text(), QStringLiteral("nincs megadva"));
    EXPECT_EQ(again.windowTitle(), QStringLiteral("Mérőpad eszközei"));
}

// Hand-edited values the settings cannot use give the defaults instead.
TEST(BenchSettings, OddValuesGiveTheDefaults)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("tool.ini"));
    ASSERT_TRUE(testutil::writeAll(ini, "[bench]\nCalibratorDue=31.03.2027\nMeterDue=2027-02-30\nCalibratorProfile=\n"
                                        "MeterAddress= tcp:meter \n"));
    const BenchSettings s = autocal::readBenchSettings(ini);
    EXPECT_FALSE(s.calibrator.due.isValid());
    EXPECT_FALSE(s.meter.due.isValid());
    EXPECT_EQ(s.calibrator.profile, autocal::kDefaultCalibratorProfile);
    EXPECT_EQ(s.meter.address, QStringLiteral("tcp:meter"));
    EXPECT_EQ(autocal::readBenchSettings(dir.filePath(QStringLiteral("missing.ini"))), BenchSettings{});
}

// The dialog beside the window, as the window's group box style sheet used to draw it: the same
// places and pixels, in both languages.
TEST(BenchDialog, LooksAsBesideTheWindowsOldGroupBoxSheet)
{
    ProfileFolders profiles;
    apptest::WindowFixture f;
    TForm_Main &w = f.create();
    for (Language language : {Language::English, Language::Magyar}) {
        w.setStyleSheet(QString());
        BenchDialog d(f.iniPath(), language, &w);
        d.show();
        ASSERT_GE(d.findChildren<QGroupBox *>().size(), 2);
        QCoreApplication::processEvents();
        const apptest::Look styled(d);
        w.setStyleSheet(QLatin1String(apptest::kOldGroupBoxSheet));
        QCoreApplication::processEvents();
        const apptest::Look sheet(d);
        const QStringList found = apptest::differences(styled, sheet);
        EXPECT_TRUE(found.isEmpty()) << found.join(QStringLiteral("; ")).toStdString();
        if (qEnvironmentVariableIsSet("GS_DEBUG")) {
            styled.image.save(QStringLiteral("/tmp/gs_bench_%1_new.png").arg(int(language)));
            sheet.image.save(QStringLiteral("/tmp/gs_bench_%1_old.png").arg(int(language)));
        }
    }
}
