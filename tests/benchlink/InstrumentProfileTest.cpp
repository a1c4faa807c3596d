// Instrument profiles: the shipped ones load, and every kind of mistake in a hand-edited file is
// refused with the file and the line.

#include "InstrumentProfile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using bench::InstrumentProfile;
using Kind = InstrumentProfile::Kind;

namespace {

QString shipped(const char *name)
{
    QFile f(QStringLiteral(VQ_PROFILE_DIR "/") + QString::fromLatin1(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return QString::fromUtf8(f.readAll());
}

// A small calibrator profile whose line numbers the cases below rely on.
const char *const kCalibrator = "# test calibrator\n"             // 1
                                "kind = calibrator\n"              // 2
                                "identify = *IDN?\n"               // 3
                                "reset = *RST\n"                   // 4
                                "set-voltage = VOLT {volts}\n"     // 5
                                "set-current = CURR {amperes}\n"   // 6
                                "output-on = OUTP ON\n"            // 7
                                "output-off = OUTP OFF\n"          // 8
                                "error-query = SYST:ERR?\n"        // 9
                                "timeout-ms = 1500\n"              // 10
                                "level-query = SOUR:{function}?\n"; // 11

QString withLine(int line, const QString &replacement)
{
    QStringList lines = QString::fromUtf8(kCalibrator).split(QLatin1Char('\n'));
    lines[line - 1] = replacement;
    return lines.join(QLatin1Char('\n'));
}

} // namespace

TEST(InstrumentProfile, ShippedProfilesLoadWithTheirCommands)
{
    QString error;
    const auto cal = InstrumentProfile::load(QStringLiteral(VQ_PROFILE_DIR "/generic-scpi-calibrator.profile"), &error);
    ASSERT_TRUE(cal) << error.toStdString();
    EXPECT_EQ(cal->kind(), Kind::Calibrator);
    EXPECT_EQ(cal->description(), QStringLiteral("Generic SCPI calibrator"));
    EXPECT_EQ(cal->command(QStringLiteral("set-voltage"), 12.5), QStringLiteral("SOURce:VOLTage:LEVel 12.5"));
    EXPECT_EQ(cal->command(QStringLiteral("set-current"), 0.02), QStringLiteral("SOURce:CURRent:LEVel 0.02"));
    EXPECT_EQ(cal->command(QStringLiteral("output-off")), QStringLiteral("OUTPut:STATe OFF"));
    EXPECT_EQ(cal->writeTermination(), QByteArray("\n"));
    EXPECT_EQ(cal->readTermination(), QByteArray("\n"));
    EXPECT_GT(cal->timeoutMs(), 0);
    EXPECT_GT(cal->settleMs(), 0);

    const auto meter = InstrumentProfile::load(QStringLiteral(VQ_PROFILE_DIR "/generic-scpi-meter.profile"), &error);
    ASSERT_TRUE(meter) << error.toStdString();
    EXPECT_EQ(meter->kind(), Kind::Meter);
    EXPECT_EQ(meter->command(QStringLiteral("read-voltage")), QStringLiteral("MEASure:VOLTage:DC?"));
    EXPECT_EQ(meter->command(QStringLiteral("read-current")), QStringLiteral("MEASure:CURRent:DC?"));
    EXPECT_TRUE(InstrumentProfile::isQueryKey(QStringLiteral("read-current")));
    EXPECT_FALSE(InstrumentProfile::isQueryKey(QStringLiteral("reset")));
}

TEST(InstrumentProfile, LevelsAreWrittenAsPlainDecimals)
{
    const auto p = InstrumentProfile::parse(QString::fromUtf8(kCalibrator), QStringLiteral("t.profile"));
    ASSERT_TRUE(p);
    const std::pair<double, const char *> cases[] = {
        {125.0, "VOLT 125"}, {0.2, "VOLT 0.2"}, {-0.000001, "VOLT -0.000001"}, {0.0, "VOLT 0"},
        {-0.0, "VOLT 0"},    {1e-12, "VOLT 0"}, {2.5, "VOLT 2.5"},             {1234.000000001, "VOLT 1234.000000001"},
    };
    for (const auto &[v, text] : cases)
        EXPECT_EQ(p->command(QStringLiteral("set-voltage"), v).toStdString(), text) << v;
    EXPECT_EQ(p->timeoutMs(), 1500);
    EXPECT_EQ(p->settleMs(), 0);
    EXPECT_EQ(p->description(), QStringLiteral("t")); // none given: the file's name
}

TEST(InstrumentProfile, MistakesAreRefusedNamingTheLine)
{
    struct Case {
        QString text;
        const char *says;
    };
    const Case cases[] = {
        {withLine(6, QStringLiteral("# set-current gone")), "t.profile: no 'set-current' line"},
        {withLine(9, QString()), "t.profile: no 'error-query' line"},
        {withLine(5, QStringLiteral("set-voltage = VOLT {volt}")),
         "t.profile, line 5: unknown placeholder {volt} in 'set-voltage' (it takes {volts})"},
        {withLine(5, QStringLiteral("set-voltage = VOLT {amperes}")), "line 5: unknown placeholder {amperes}"},
        {withLine(7, QStringLiteral("output-on = OUTP {volts}")), "line 7: unknown placeholder {volts} in 'output-on' (it takes none)"},
        {withLine(5, QStringLiteral("set-voltage = VOLT 10")), "line 5: 'set-voltage' must contain {volts}"},
        {withLine(5, QStringLiteral("set-voltage = VOLT {volts")), "line 5: unmatched brace"},
        {withLine(4, QStringLiteral("reset *RST")), "line 4: expected 'key = value', found 'reset *RST'"},
        {withLine(4, QStringLiteral("= *RST")), "line 4: the key before '=' is missing"},
        {withLine(4, QStringLiteral("reset =")), "line 4: the command of 'reset' is empty"},
        {withLine(4, QStringLiteral("identify = *IDN?")), "line 4: 'identify' given a second time (first on line 3)"},
        {withLine(4, QStringLiteral("read-voltage = MEAS:VOLT?")), "line 4: unknown key 'read-voltage' for a calibrator"},
        {withLine(4, QStringLiteral("rset = *RST")), "line 4: unknown key 'rset'"},
        {withLine(10, QStringLiteral("timeout-ms = soon")), "line 10: timeout-ms must be a whole number of milliseconds"},
        {withLine(10, QStringLiteral("timeout-ms = 0")), "line 10: timeout-ms must be a whole number"},
        {withLine(10, QStringLiteral("settle-ms = -5")), "line 10: settle-ms must be a whole number"},
        {withLine(10, QStringLiteral("read-termination = \\q")), "line 10: read-termination must be 1 to 4 characters"},
        {withLine(10, QStringLiteral("write-termination =")), "line 10: write-termination must be 1 to 4 characters"},
        {withLine(2, QStringLiteral("kind = oscilloscope")), "line 2: kind must be calibrator or meter"},
        {withLine(2, QStringLiteral("# no kind")), "line 3: 'kind = calibrator' or 'kind = meter' must come first"},
        {QStringLiteral("# nothing\n\n"), "t.profile: no 'kind = calibrator' or 'kind = meter' line"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.says);
        QString error;
        EXPECT_FALSE(InstrumentProfile::parse(c.text, QStringLiteral("t.profile"), &error).has_value());
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.says))) << error.toStdString();
    }
}

TEST(InstrumentProfile, ToleratesCommentsBlanksCaseAndWindowsLineEnds)
{
    QString text = shipped("generic-scpi-meter.profile");
    text.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    text.replace(QLatin1String("read-voltage ="), QLatin1String("   READ-VOLTAGE   ="));
    text.replace(QLatin1String("read-termination = \\n"), QLatin1String("read-termination = \\r\\n"));
    QString error;
    const auto p = InstrumentProfile::parse(text, QStringLiteral("m.profile"), &error);
    ASSERT_TRUE(p) << error.toStdString();
    EXPECT_EQ(p->command(QStringLiteral("read-voltage")), QStringLiteral("MEASure:VOLTage:DC?"));
    EXPECT_EQ(p->readTermination(), QByteArray("\r\n"));
}

TEST(InstrumentProfile, LocatesByNameAndChecksTheKind)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile own(dir.filePath(QStringLiteral("lab-meter.profile")));
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    own.write(shipped("generic-scpi-meter.profile").toUtf8().replace("MEASure:VOLTage:DC?", "VAL?"));
    own.close();
    qputenv("VQ3580_PROFILE_PATH", (dir.path() + QStringLiteral(":") + QStringLiteral(VQ_PROFILE_DIR)).toUtf8());

    QString error;
    auto p = InstrumentProfile::locate(QStringLiteral("lab-meter"), Kind::Meter, &error);
    ASSERT_TRUE(p) << error.toStdString();
    EXPECT_EQ(p->command(QStringLiteral("read-voltage")), QStringLiteral("VAL?"));
    p = InstrumentProfile::locate(QStringLiteral("generic-scpi-calibrator"), Kind::Calibrator, &error);
    ASSERT_TRUE(p) << error.toStdString();
    // By path too.
    p = InstrumentProfile::locate(own.fileName(), Kind::Meter, &error);
    ASSERT_TRUE(p) << error.toStdString();

    EXPECT_FALSE(InstrumentProfile::locate(QStringLiteral("generic-scpi-meter"), Kind::Calibrator, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("is a meter profile, not a calibrator profile"))) << error.toStdString();
    EXPECT_FALSE(InstrumentProfile::locate(QStringLiteral("no-such-meter"), Kind::Meter, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("no instrument profile 'no-such-meter'"))) << error.toStdString();
    EXPECT_TRUE(error.contains(dir.path())) << error.toStdString();
    EXPECT_FALSE(InstrumentProfile::locate(dir.filePath(QStringLiteral("gone.profile")), Kind::Meter, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("cannot be read"))) << error.toStdString();
    qunsetenv("VQ3580_PROFILE_PATH");
}
