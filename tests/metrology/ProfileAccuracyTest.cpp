// The accuracy lines of bench instrument profiles as the programs load them: the shipped profiles
// carry the typical figures word for word, good lines are read with the metrology parser as source
// or measure by the profile's kind, a profile without them stays usable, and bad figures are
// refused at load with the file and the line.

#include "BenchProfile.h"
#include "ReferenceAccuracy.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace metrology;
using autocal::BenchProfile;
using Kind = bench::InstrumentProfile::Kind;

namespace {

QString shippedPath(const char *name) { return QStringLiteral(VQ_PROFILE_DIR "/") + QString::fromLatin1(name); }

// A meter whose accuracy lines follow on lines 9 and 10.
QString meterWith(const QString &dcv, const QString &dci)
{
    QString text = QStringLiteral("kind = meter\n"                   // 1
                                  "identify = *IDN?\n"               // 2
                                  "reset = *RST\n"                   // 3
                                  "read-voltage = MEAS:VOLT:DC?\n"   // 4
                                  "read-current = MEAS:CURR:DC?\n"   // 5
                                  "error-query = SYST:ERR?\n"        // 6
                                  "\n"                               // 7
                                  "# the lab's own figures\n");      // 8
    text += dcv.isNull() ? QStringLiteral("# no dcv\n") : QStringLiteral("accuracy-dcv = ") + dcv + QLatin1Char('\n'); // 9
    text += dci.isNull() ? QStringLiteral("# no dci\n") : QStringLiteral("accuracy-dci = ") + dci + QLatin1Char('\n'); // 10
    return text;
}

// The same lines in a calibrator's profile, on lines 12 and 13.
QString calibratorWith(const QString &dcv, const QString &dci)
{
    QString text = QStringLiteral("kind = calibrator\n"                 // 1
                                  "identify = *IDN?\n"                  // 2
                                  "reset = *RST\n"                      // 3
                                  "set-voltage = VOLT {volts}\n"        // 4
                                  "set-current = CURR {amperes}\n"      // 5
                                  "level-query = SOUR:{function}?\n"    // 6
                                  "output-on = OUTP ON\n"               // 7
                                  "output-off = OUTP OFF\n"             // 8
                                  "output-query = OUTP?\n"              // 9
                                  "error-query = SYST:ERR?\n"           // 10
                                  "\n");                                // 11
    text += dcv.isNull() ? QStringLiteral("# no dcv\n") : QStringLiteral("accuracy-dcv = ") + dcv + QLatin1Char('\n'); // 12
    text += dci.isNull() ? QStringLiteral("# no dci\n") : QStringLiteral("accuracy-dci = ") + dci + QLatin1Char('\n'); // 13
    return text;
}

std::optional<BenchProfile> read(const QString &text, QString *error)
{
    const auto profile = bench::InstrumentProfile::parse(text, QStringLiteral("lab.profile"), error);
    if (!profile)
        return std::nullopt;
    return autocal::readAccuracy(*profile, error);
}

} // namespace

// The shipped generic profiles carry the typical figures of the metrology library, word for word,
// so that what a lab copies and what the library documents are the same.
TEST(ProfileAccuracy, TheShippedProfilesCarryTheTypicalFigures)
{
    struct Case {
        const char *file;
        Kind kind;
        const char *dcv;
        const char *dci;
        Direction direction;
    };
    const Case cases[] = {
        {"generic-scpi-calibrator.profile", Kind::Calibrator, kTypicalCalibratorDcv, kTypicalCalibratorDci, Direction::Source},
        {"generic-scpi-meter.profile", Kind::Meter, kTypicalMeterDcv, kTypicalMeterDci, Direction::Measure},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        QString error;
        const auto p = autocal::locateBenchProfile(shippedPath(c.file), c.kind, &error);
        ASSERT_TRUE(p) << error.toStdString();
        ASSERT_TRUE(p->instrument.accuracyLine(QStringLiteral("accuracy-dcv")));
        ASSERT_TRUE(p->instrument.accuracyLine(QStringLiteral("accuracy-dci")));
        EXPECT_EQ(p->instrument.accuracyLine(QStringLiteral("accuracy-dcv"))->text, QString::fromUtf8(c.dcv));
        EXPECT_EQ(p->instrument.accuracyLine(QStringLiteral("accuracy-dci"))->text, QString::fromUtf8(c.dci));
        ASSERT_TRUE(p->voltage && p->current);
        EXPECT_EQ(p->voltage->direction(), c.direction);
        EXPECT_EQ(p->current->direction(), c.direction);
        EXPECT_EQ(p->accuracy(Quantity::Voltage)->quantity(), Quantity::Voltage);
        EXPECT_EQ(p->accuracy(Quantity::Current)->quantity(), Quantity::Current);
        EXPECT_EQ(p->voltage->text(), ReferenceAccuracy::parse(QString::fromUtf8(c.dcv), Quantity::Voltage, c.direction)->text());
        EXPECT_EQ(p->current->text(), ReferenceAccuracy::parse(QString::fromUtf8(c.dci), Quantity::Current, c.direction)->text());
        // The texts are what the file says: the comment names them typical, to be replaced.
        QFile f(shippedPath(c.file));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString file = QString::fromUtf8(f.readAll());
        EXPECT_TRUE(file.contains(QStringLiteral("typical figures of a generic"))) << c.file;
        EXPECT_TRUE(file.contains(QStringLiteral("replace them with your own"))) << c.file;
    }
    // The sensor carries none and needs none.
    QString error;
    const auto sensor = autocal::locateBenchProfile(shippedPath("generic-scpi-sensor.profile"), Kind::Sensor, &error);
    ASSERT_TRUE(sensor) << error.toStdString();
    EXPECT_FALSE(sensor->voltage || sensor->current);
}

// Good lines in a lab's own profile: read as the profile's kind says (source for a calibrator,
// measure for a meter), each function on its own; without them the profile loads all the same.
TEST(ProfileAccuracy, GoodLinesAreReadAndNoneIsNoFault)
{
    struct Case {
        QString text;
        bool dcv, dci;
        Direction direction;
        double at10V; // the limit at 10 V, or 0 without voltage figures
    };
    const Case cases[] = {
        {meterWith(QStringLiteral("10 V: 0.0035 % + 0.0005 %"), QStringLiteral("20 mA: 2 uA")), true, true, Direction::Measure, 0.0004},
        {meterWith(QString(), QStringLiteral("over-range 20 %; 10 mA: 0.05 % + 0.02 %")), false, true, Direction::Measure, 0.0},
        {meterWith(QStringLiteral("resolution 1 ppm; 10 V: 40 ppm of reading + 5 ppm of range"), QString()), true, false, Direction::Measure, 0.00045},
        {meterWith(QString(), QString()), false, false, Direction::Measure, 0.0},
        {calibratorWith(QStringLiteral("33 V: 10 ppm + 20 uV"), QStringLiteral("33 mA: 100 ppm + 250 nA")), true, true, Direction::Source, 0.00012},
        {calibratorWith(QStringLiteral("33 V: 10 ppm"), QString()), true, false, Direction::Source, 0.0001},
        {calibratorWith(QString(), QString()), false, false, Direction::Source, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QString error;
        const auto p = read(c.text, &error);
        ASSERT_TRUE(p) << error.toStdString();
        EXPECT_EQ(p->voltage.has_value(), c.dcv);
        EXPECT_EQ(p->current.has_value(), c.dci);
        for (const auto &a : {p->voltage, p->current}) {
            if (a) {
                EXPECT_EQ(a->direction(), c.direction);
            }
        }
        if (p->voltage) {
            ASSERT_TRUE(p->voltage->limit(10.0));
            EXPECT_NEAR(*p->voltage->limit(10.0), c.at10V, 1e-12);
        }
    }
}

// Bad figures are refused at load, naming the file, the line and the fault, as any other fault
// of a profile; whatever the line is, the program never starts with it.
TEST(ProfileAccuracy, BadLinesAreRefusedWithTheFileAndTheLine)
{
    struct Case {
        QString text;
        const char *says;
    };
    const Case cases[] = {
        {meterWith(QStringLiteral("10 V: 0,0035 %"), QString()), "lab.profile, line 9: accuracy-dcv: \"10 V: 0,0035 %\": \"0,0035\": write the decimal point as \".\""},
        {meterWith(QStringLiteral("10 V: 0.0035 %"), QStringLiteral("10 V: 0.05 %")),
         "lab.profile, line 10: accuracy-dci: \"10 V: 0.05 %\": \"10 V\" is a voltage range; this specification is for current"},
        {meterWith(QStringLiteral("10 mA: 0.05 %"), QString()), "line 9: accuracy-dcv: \"10 mA: 0.05 %\": \"10 mA\" is a current range"},
        {meterWith(QStringLiteral("10 V: 0.0035 %; 1 V: 0.004 %"), QString()), "line 9: accuracy-dcv: \"1 V: 0.004 %\": \"1 V\" comes after \"10 V\""},
        {meterWith(QString(), QStringLiteral("20 mA: 0 % + 0 uA")), "line 10: accuracy-dci: "},
        {meterWith(QStringLiteral("over-range 150 %; 10 V: 0.1 %"), QString()), "line 9: accuracy-dcv: "},
        {meterWith(QStringLiteral("10 V"), QString()), "line 9: accuracy-dcv: "},
        {meterWith(QStringLiteral("over-range 20 %"), QString()), "line 9: accuracy-dcv: no ranges given"},
        {calibratorWith(QStringLiteral("33 V: 10 ppm + 3 mA"), QString()), "lab.profile, line 12: accuracy-dcv: \"33 V: 10 ppm + 3 mA\": \"3 mA\" is not a voltage"},
        {calibratorWith(QString(), QStringLiteral("33 mA: 1e-4")), "lab.profile, line 13: accuracy-dci: "},
        {calibratorWith(QStringLiteral("33 V: 100 %"), QString()), "line 12: accuracy-dcv: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.says);
        QString error;
        EXPECT_FALSE(read(c.text, &error).has_value());
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.says))) << error.toStdString();
    }

    // From a file, by path and by name, as the window and the command line find it: the error
    // names the file found.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("lab-meter.profile"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(meterWith(QStringLiteral("10 V: 0.0035 % 0.0005 %"), QString()).toUtf8());
    f.close();
    const QString expected = path + QStringLiteral(", line 9: accuracy-dcv: ");
    QString error;
    EXPECT_FALSE(autocal::locateBenchProfile(path, Kind::Meter, &error));
    EXPECT_TRUE(error.startsWith(expected)) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("join them with \"+\""))) << error.toStdString();
    error.clear();
    EXPECT_FALSE(autocal::loadBenchProfile(path, &error));
    EXPECT_TRUE(error.startsWith(expected)) << error.toStdString();
    qputenv("VQ3580_PROFILE_PATH", dir.path().toUtf8());
    error.clear();
    EXPECT_FALSE(autocal::locateProfile(QStringLiteral("lab-meter"), Kind::Meter, &error));
    EXPECT_TRUE(error.startsWith(expected)) << error.toStdString();
    qunsetenv("VQ3580_PROFILE_PATH");
    // The faults of the profile itself still come first and in its own words.
    EXPECT_FALSE(autocal::locateProfile(path, Kind::Calibrator, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("is a meter profile, not a calibrator profile"))) << error.toStdString();
    // Mended, it loads, and the instrument's part is what benchlink read.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(meterWith(QStringLiteral("10 V: 0.0035 % + 0.0005 %"), QString()).toUtf8());
    f.close();
    const auto mended = autocal::locateProfile(path, Kind::Meter, &error);
    ASSERT_TRUE(mended) << error.toStdString();
    EXPECT_EQ(mended->command(QStringLiteral("read-voltage")), QStringLiteral("MEAS:VOLT:DC?"));
}
