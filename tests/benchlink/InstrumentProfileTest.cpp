// Instrument profiles: the shipped ones load, and every kind of mistake in a hand-edited file is
// refused with the file and the line.

#include "InstrumentProfile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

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

// A sensor's profile: its own keys, the shipped one, and what a sensor has no use for.
TEST(InstrumentProfile, ASensorProfileReadsTheAmbient)
{
    QString error;
    const auto shippedSensor = InstrumentProfile::load(QStringLiteral(VQ_PROFILE_DIR "/generic-scpi-sensor.profile"), &error);
    ASSERT_TRUE(shippedSensor) << error.toStdString();
    EXPECT_EQ(shippedSensor->kind(), Kind::Sensor);
    EXPECT_EQ(InstrumentProfile::kindName(Kind::Sensor), QStringLiteral("sensor"));
    EXPECT_EQ(shippedSensor->command(QStringLiteral("read-temperature")), QStringLiteral("MEASure:TEMPerature?"));
    EXPECT_EQ(shippedSensor->command(QStringLiteral("read-humidity")), QStringLiteral("MEASure:HUMidity?"));
    EXPECT_TRUE(shippedSensor->has(QStringLiteral("opc-query")));
    EXPECT_TRUE(InstrumentProfile::isQueryKey(QStringLiteral("read-temperature")));
    EXPECT_TRUE(InstrumentProfile::isQueryKey(QStringLiteral("read-humidity")));

    // The smallest sensor: clear and opc-query left out.
    const QString sensor = QStringLiteral("kind = sensor\n"              // 1
                                          "identify = *IDN?\n"           // 2
                                          "reset = *RST\n"               // 3
                                          "read-temperature = TEMP?\n"   // 4
                                          "read-humidity = HUM?\n"       // 5
                                          "error-query = SYST:ERR?\n");  // 6
    const auto small = InstrumentProfile::parse(sensor, QStringLiteral("s.profile"), &error);
    ASSERT_TRUE(small) << error.toStdString();
    EXPECT_FALSE(small->has(QStringLiteral("clear")));
    EXPECT_EQ(small->description(), QStringLiteral("s"));

    struct Case {
        QString text;
        const char *says;
    };
    const Case cases[] = {
        {QString(sensor).replace(QStringLiteral("read-humidity = HUM?\n"), QString()), "s.profile: no 'read-humidity' line: a sensor profile needs that command"},
        {QString(sensor).replace(QStringLiteral("reset = *RST"), QStringLiteral("# no reset")), "s.profile: no 'reset' line"},
        {QString(sensor).replace(QStringLiteral("TEMP?"), QStringLiteral("TEMP")), "line 4: 'read-temperature' must be a query"},
        {sensor + QStringLiteral("read-voltage = MEAS:VOLT?\n"), "line 7: unknown key 'read-voltage' for a sensor"},
        {sensor + QStringLiteral("output-on = OUTP ON\n"), "line 7: unknown key 'output-on' for a sensor"},
        {sensor + QStringLiteral("settle-ms = 100\n"), "line 7: unknown key 'settle-ms' for a sensor"},
        {sensor + QStringLiteral("accuracy-dcv = 10 V: 1 %\n"), "line 7: unknown key 'accuracy-dcv' for a sensor"},
        {withLine(4, QStringLiteral("read-temperature = TEMP?")), "line 4: unknown key 'read-temperature' for a calibrator"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.says);
        EXPECT_FALSE(InstrumentProfile::parse(c.text, QStringLiteral("s.profile"), &error).has_value());
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.says))) << error.toStdString();
    }
    // Asked for by kind, a sensor is only ever a sensor.
    EXPECT_FALSE(InstrumentProfile::locate(QStringLiteral(VQ_PROFILE_DIR "/generic-scpi-sensor.profile"), Kind::Meter, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("is a sensor profile, not a meter profile"))) << error.toStdString();
    EXPECT_TRUE(InstrumentProfile::locate(QStringLiteral(VQ_PROFILE_DIR "/generic-scpi-sensor.profile"), Kind::Sensor, &error));
}

// The accuracy lines are kept as text with their line for the layer that reads them; this
// library refuses only what cannot be figures at all, and keeps a profile without them.
TEST(InstrumentProfile, AccuracyLinesAreKeptWithTheirLines)
{
    QString error;
    const QString text = QString::fromUtf8(kCalibrator) + QStringLiteral("\n# figures\n"     // 12, 13
                                                                         "accuracy-dci =  20 mA: 2 uA \n"); // 14
    const auto p = InstrumentProfile::parse(text, QStringLiteral("t.profile"), &error);
    ASSERT_TRUE(p) << error.toStdString();
    const auto dci = p->accuracyLine(QStringLiteral("accuracy-dci"));
    ASSERT_TRUE(dci);
    EXPECT_EQ(dci->text, QStringLiteral("20 mA: 2 uA"));
    EXPECT_EQ(dci->line, 14);
    EXPECT_FALSE(p->accuracyLine(QStringLiteral("accuracy-dcv")));
    EXPECT_FALSE(p->has(QStringLiteral("accuracy-dci"))) << "figures are no command";

    const auto without = InstrumentProfile::parse(QString::fromUtf8(kCalibrator), QStringLiteral("t.profile"), &error);
    ASSERT_TRUE(without) << error.toStdString();
    EXPECT_FALSE(without->accuracyLine(QStringLiteral("accuracy-dci")));

    const auto meter = InstrumentProfile::load(QStringLiteral(VQ_PROFILE_DIR "/generic-scpi-meter.profile"), &error);
    ASSERT_TRUE(meter) << error.toStdString();
    ASSERT_TRUE(meter->accuracyLine(QStringLiteral("accuracy-dcv")));
    EXPECT_TRUE(meter->accuracyLine(QStringLiteral("accuracy-dcv"))->text.startsWith(QStringLiteral("over-range 20 %;")));

    EXPECT_FALSE(InstrumentProfile::parse(text + QStringLiteral("accuracy-dci = 20 mA: 3 uA\n"), QStringLiteral("t.profile"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("line 15: 'accuracy-dci' given a second time (first on line 14)"))) << error.toStdString();
    EXPECT_FALSE(InstrumentProfile::parse(withLine(4, QStringLiteral("accuracy-dcv =")), QStringLiteral("t.profile"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("line 4: the figures of 'accuracy-dcv' are empty"))) << error.toStdString();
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
        {withLine(2, QStringLiteral("kind = oscilloscope")), "line 2: kind must be calibrator, meter or sensor, not 'oscilloscope'"},
        {withLine(2, QStringLiteral("# no kind")), "line 3: 'kind = calibrator', 'kind = meter' or 'kind = sensor' must come first"},
        {QStringLiteral("# nothing\n\n"), "t.profile: no 'kind = calibrator', 'kind = meter' or 'kind = sensor' line"},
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

// A template is one command exactly as it goes on the wire: nothing in a profile may change the
// level written into it, add a second command, end it early or switch the output the wrong way.
TEST(InstrumentProfile, HostileTemplatesAreRefusedNamingTheLine)
{
    struct Case {
        int line;
        QString replacement;
        const char *says;
    };
    const Case cases[] = {
        {5, QStringLiteral("set-voltage = SOURce:VOLTage:LEVel {volts}E2"), "line 5: {volts} must stand alone as the number in 'set-voltage'"},
        {5, QStringLiteral("set-voltage = VOLT {volts}{volts}"), "line 5: 'set-voltage' may contain {volts} only once"},
        {5, QStringLiteral("set-voltage = VOLT {volts} {volts}"), "line 5: 'set-voltage' may contain {volts} only once"},
        {5, QStringLiteral("set-voltage = VOLT -{volts}"), "line 5: {volts} must stand alone"},
        {5, QStringLiteral("set-voltage = VOLT {volts} mV"), "line 5: {volts} must stand alone as the number in 'set-voltage': nothing may follow"},
        {5, QStringLiteral("set-voltage = VOLT{volts}"), "line 5: {volts} must stand alone"},
        {6, QStringLiteral("set-current = CURR {amperes}E-3"), "line 6: {amperes} must stand alone"},
        {5, QStringLiteral("set-voltage = VOLT {volts};:OUTPut:STATe ON"), "line 5: 'set-voltage' holds a second command (';')"},
        {7, QStringLiteral("output-on = OUTP ON;*RST"), "line 7: 'output-on' holds a second command"},
        {8, QStringLiteral("output-off = OUTPut:STATe ON"), "line 8: output-off would switch the output on"},
        {8, QStringLiteral("output-off = OUTP 1"), "line 8: output-off would switch the output on"},
        {8, QStringLiteral("output-off = OUTP:STAT on"), "line 8: output-off would switch the output on"},
        {7, QStringLiteral("output-on = OUTPut:STATe OFF"), "line 7: output-on would switch the output off"},
        {7, QStringLiteral("output-on = OUTP 0"), "line 7: output-on would switch the output off"},
        {8, QStringLiteral("output-off = OUTP ON"), "output-off would switch the output on"},
        {5, QStringLiteral("set-voltage = VOLT {volts}\rOUTP ON"), "line 5: the command of 'set-voltage' contains the control character \\x0d"},
        {5, QStringLiteral("set-voltage = VOLT\t{volts}"), "line 5: the command of 'set-voltage' contains the control character \\x09"},
        {4, QStringLiteral("reset = *RST\x1b"), "line 4: the command of 'reset' contains the control character \\x1b"},
        {4, QStringLiteral("reset = SYST:COMM \"abc"), "line 4: 'reset' leaves a quoted string open"},
        {4, QStringLiteral("reset = *RST?"), "line 4: 'reset' must be a command, not a query"},
        {9, QStringLiteral("error-query = SYST:ERR"), "line 9: 'error-query' must be a query"},
        {11, QStringLiteral("level-query = SOUR:{function}:{function}?"), "line 11: 'level-query' may contain {function} only once"},
        {11, QStringLiteral("level-query = SOUR:X{function}?"), "line 11: {function} must stand for a whole node"},
        {11, QStringLiteral("level-query = SOUR:VOLT? {volts}"), "line 11: unknown placeholder {volts} in 'level-query' (it takes {function})"},
        {11, QStringLiteral("# level-query gone"), "t.profile: no 'level-query' line"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.says);
        QString error;
        EXPECT_FALSE(InstrumentProfile::parse(withLine(c.line, c.replacement), QStringLiteral("t.profile"), &error).has_value());
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.says))) << error.toStdString();
    }

    // A termination of the profile's own inside a template, wherever the termination is given.
    QString text = withLine(7, QStringLiteral("output-on = OUTP#ON")) + QStringLiteral("write-termination = #\n");
    QString error;
    EXPECT_FALSE(InstrumentProfile::parse(text, QStringLiteral("t.profile"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("line 7: the command of 'output-on' contains the termination character '#'")))
        << error.toStdString();
    text = withLine(4, QStringLiteral("reset = *RST!")) + QStringLiteral("read-termination = !\n");
    EXPECT_FALSE(InstrumentProfile::parse(text, QStringLiteral("t.profile"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("line 4: the command of 'reset' contains the termination character '!'")))
        << error.toStdString();
    EXPECT_FALSE(InstrumentProfile::parse(withLine(8, QStringLiteral("output-off = outp on")), QStringLiteral("t.profile"), &error));
    EXPECT_FALSE(InstrumentProfile::parse(withLine(8, QStringLiteral("output-off = OUTP  ON")), QStringLiteral("t.profile"), &error));

    // What stays allowed: a quoted ';', a second parameter after the level, no parameter at all.
    for (const auto &[line, replacement] :
         {std::pair{5, QStringLiteral("set-voltage = APPLy {volts},0.1")}, std::pair{5, QStringLiteral("set-voltage = VOLT {volts} ")},
          std::pair{4, QStringLiteral("reset = DISP:TEXT \"a;b\"")}, std::pair{8, QStringLiteral("output-off = OUTPut:STBY")},
          std::pair{8, QStringLiteral("output-off = OUTP OFF")}, std::pair{11, QStringLiteral("level-query = VOLT?")}}) {
        SCOPED_TRACE(replacement.toStdString());
        QString e;
        EXPECT_TRUE(InstrumentProfile::parse(withLine(line, replacement), QStringLiteral("t.profile"), &e)) << e.toStdString();
    }
}

TEST(InstrumentProfile, TheLevelQueryNamesTheFunctionLastSet)
{
    QString error;
    const auto cal = InstrumentProfile::load(QStringLiteral(VQ_PROFILE_DIR "/generic-scpi-calibrator.profile"), &error);
    ASSERT_TRUE(cal) << error.toStdString();
    EXPECT_EQ(cal->levelQuery(bench::Quantity::Voltage), QStringLiteral("SOURce:VOLTage:LEVel?"));
    EXPECT_EQ(cal->levelQuery(bench::Quantity::Current), QStringLiteral("SOURce:CURRent:LEVel?"));
    EXPECT_TRUE(InstrumentProfile::isQueryKey(QStringLiteral("level-query")));
    const auto plain = InstrumentProfile::parse(withLine(11, QStringLiteral("level-query = SOUR:LEV?")), QStringLiteral("t.profile"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->levelQuery(bench::Quantity::Current), QStringLiteral("SOUR:LEV?"));
}

// A profile path that is a FIFO, a device or a folder is refused at once: nothing waits for a
// writer that never comes.
TEST(InstrumentProfile, OnlyRegularFilesAreRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("cal.profile"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QElapsedTimer clock;
    clock.start();
    for (const QString &path : {fifo, QStringLiteral("/dev/zero"), dir.path()}) {
        SCOPED_TRACE(path.toStdString());
        QString error;
        EXPECT_FALSE(InstrumentProfile::locate(path, Kind::Calibrator, &error));
        EXPECT_TRUE(error.contains(QStringLiteral("not a regular file"))) << error.toStdString();
    }
    EXPECT_LT(clock.elapsed(), 2000);
    // By name too: a FIFO in a profile folder is passed over, not waited on.
    qputenv("VQ3580_PROFILE_PATH", dir.path().toUtf8());
    QString error;
    EXPECT_FALSE(InstrumentProfile::locate(QStringLiteral("cal"), Kind::Calibrator, &error));
    qunsetenv("VQ3580_PROFILE_PATH");
    EXPECT_LT(clock.elapsed(), 2000);
}
