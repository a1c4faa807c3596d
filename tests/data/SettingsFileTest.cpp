/*
 * Checks the text form of an instrument's settings, first in memory and then on disk. format
 * writes Settings as key = value lines and parse reads them back, giving either settings or a
 * problem with a line number; differences, checkForInstrument and applyToRequest then set a file
 * against an instrument. The last two tests go through save and load, with refused saves that must
 * leave the old file as it was. The tests work on copies of two sample settings, one per variant,
 * and of one hand-made text.
 */
#include "ChildProcess.h"
#include "SettingsFile.h"
#include "TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace settingsfile;

namespace {

// The comment holds characters with a meaning elsewhere in the file: ';' opens a comment line and
// '=' parts key from value. -0.2 and 0.1 have no exact binary form, and 10.5 is the highest
// voltage output that parse accepts.
Settings analogSettings()
{
    Settings s;
    s.variant = vq::kVariantAnalog;
    s.firmware = 20161111;
    s.saved = QDateTime(QDate(2016, 11, 21), QTime(14, 5, 33), QTimeZone(3600));
    s.comment = QStringLiteral("pump 3, \"spare\"; ünit = 2");
    s.inputType = vq::kSignalVoltage;
    s.inputLow = -0.2;
    s.inputHigh = 125.0;
    s.outputType = vq::kSignalVoltage;
    s.outputLow = 0.1;
    s.outputHigh = 10.5;
    return s;
}

// saved and comment keep their defaults, so the round trip also covers settings without them.
// Parity and rate are codes, not the text in the file: parity 2 is written as odd, rate index 5 as
// 38400. -25 mA and address 247 are ends of their accepted ranges.
Settings modbusSettings()
{
    Settings s;
    s.variant = vq::kVariantModbus;
    s.firmware = 20131128;
    s.inputType = vq::kSignalCurrent;
    s.inputLow = -25.0;
    s.inputHigh = 0.001;
    s.modbusProtocol = 1;
    s.modbusParity = 2;
    s.modbusBaudIndex = 5;
    s.modbusAddress = 247;
    return s;
}

const QByteArray kGoodV = "; hand-made\n"
                          "[VQ3580 settings]\n"
                          "Format = 1\n"
                          "Variant = VQ3580 V\n"
                          "Comment =\n"
                          "InputType = current\n"
                          "InputLow = 4 mA\n"
                          "InputHigh = 20\n"
                          "OutputType = voltage\n"
                          "OutputLow = 0 V\n"
                          "OutputHigh = 10 V\n";

} // namespace

TEST(SettingsFile, WhatIsWrittenReadsBackTheSameInBothVariants)
{
    for (const Settings &s : {analogSettings(), modbusSettings()}) {
        const QByteArray text = format(s);
        const ParseResult r = parse(text);
        // The optional is dereferenced next, so a refusal has to end the test here.
        ASSERT_TRUE(r.settings) << r.problem.text().toStdString() << "\n" << text.toStdString();
        const Settings &t = *r.settings;
        EXPECT_EQ(t.variant, s.variant);
        EXPECT_EQ(t.firmware, s.firmware);
        EXPECT_EQ(t.saved, s.saved);
        EXPECT_EQ(t.comment, s.comment);
        EXPECT_EQ(t.inputType, s.inputType);
        // The instrument keeps single precision: the file holds exactly that value.
        EXPECT_EQ(float(t.inputLow), float(s.inputLow));
        EXPECT_EQ(float(t.inputHigh), float(s.inputHigh));
        EXPECT_TRUE(differences(s, t).isEmpty());
        if (s.analogOutput()) {
            EXPECT_EQ(t.outputType, s.outputType);
            EXPECT_EQ(float(t.outputLow), float(s.outputLow));
            EXPECT_EQ(float(t.outputHigh), float(s.outputHigh));
        } else {
            EXPECT_EQ(t.modbusProtocol, s.modbusProtocol);
            EXPECT_EQ(t.modbusParity, s.modbusParity);
            EXPECT_EQ(t.modbusBaudIndex, s.modbusBaudIndex);
            EXPECT_EQ(t.modbusAddress, s.modbusAddress);
        }
    }
    // A human reads it: units, names and plain numbers, and each variant only its own lines.
    const QString v = QString::fromUtf8(format(analogSettings()));
    EXPECT_TRUE(v.contains(QStringLiteral("\nVariant = VQ3580 V\n")));
    EXPECT_TRUE(v.contains(QStringLiteral("\nFirmware = V2016-11-11\n")));
    EXPECT_TRUE(v.contains(QStringLiteral("\nSaved = 2016-11-21T14:05:33+01:00\n")));
    EXPECT_TRUE(v.contains(QStringLiteral("\nInputLow = -0.2 V\n")));
    EXPECT_TRUE(v.contains(QStringLiteral("\nOutputHigh = 10.5 V\n")));
    EXPECT_FALSE(v.contains(QStringLiteral("Modbus")));
    const QString m = QString::fromUtf8(format(modbusSettings()));
    EXPECT_TRUE(m.contains(QStringLiteral("\nModbusParity = odd\n")));
    EXPECT_TRUE(m.contains(QStringLiteral("\nModbusBaudRate = 38400\n")));
    EXPECT_TRUE(m.contains(QStringLiteral("\nInputHigh = 0.001 mA\n")));
    EXPECT_FALSE(m.contains(QStringLiteral("Output")));

    // Hand-made: units left out, other letter case, CRLF line ends, a byte order mark.
    QByteArray crlf = "\xEF\xBB\xBF" + kGoodV;
    crlf.replace("\n", "\r\n").replace("Variant", "variant").replace("current", "Current");
    const ParseResult hand = parse(crlf);
    ASSERT_TRUE(hand.settings) << hand.problem.text().toStdString();
    EXPECT_EQ(hand.settings->inputHigh, 20.0);
    EXPECT_EQ(hand.settings->outputType, vq::kSignalVoltage);
    EXPECT_EQ(hand.lines.value(QStringLiteral("OutputHigh")), 11);
}

TEST(SettingsFile, ABadFileIsRefusedWholeWithItsLineAndValue)
{
    struct Case {
        const char *name;
        QByteArray text;
        // Counted from 1; 0 means that the problem belongs to no single line, as with an empty
        // file or a missing key.
        int line;
        QStringList words; // each must appear in the message
    };
    // Works on a copy of kGoodV. QByteArray::replace changes every match, so the text to replace
    // has to occur just once, which is why some cases include the "= " or the line end. A text
    // that does not occur leaves the file good, and the case then fails because parse accepts it.
    auto edit = [](const QByteArray &from, const QByteArray &to) { return QByteArray(kGoodV).replace(from, to); };
    const QByteArray modbusHead = "[VQ3580 settings]\nFormat = 1\nVariant = VQ3580 M\nInputType = voltage\n"
                                  "InputLow = 0\nInputHigh = 10\n";
    const std::vector<Case> cases{
        {"empty", "\n  \n", 0, {"empty"}},
        {"the tool's INI", "[Com]\nMBLastUsedPort=/dev/ttyUSB0\n", 1, {"[Com]", "not a VQ3580 settings file"}},
        {"no section", "Format = 1\n", 1, {"not a VQ3580 settings file"}},
        {"second section", kGoodV + "[Other]\n", 12, {"[Other]"}},
        {"typo in a key", edit("InputHigh", "InputHihg"), 8, {"InputHihg", "unknown key"}},
        {"not key = value", edit("Comment =", "Comment"), 5, {"Comment", "key = value"}},
        {"given twice", kGoodV + "InputLow = 5\n", 12, {"InputLow", "twice", "line 7"}},
        {"cut short", kGoodV.left(kGoodV.indexOf("OutputHigh")), 0, {"OutputHigh", "missing"}},
        {"newer format", edit("Format = 1", "Format = 2"), 3, {"Format = 2", "newer"}},
        {"other variant name", edit("VQ3580 V", "VQ3580 X"), 4, {"VQ3580 X"}},
        {"MODBUS line in a V file", kGoodV + "ModbusAddress = 5\n", 12, {"ModbusAddress = 5", "VQ3580 V"}},
        {"output line in an M file", modbusHead + "OutputType = current\n", 7, {"OutputType = current"}},
        {"unknown type", edit("= voltage", "= ampere"), 9, {"OutputType = ampere"}},
        {"comma as separator", edit("4 mA", "4,5 mA"), 7, {"InputLow = 4,5 mA", "point"}},
        {"not a number", edit("4 mA", "nan"), 7, {"InputLow = nan", "not a number"}},
        {"unit of the other type", edit("4 mA", "4 V"), 7, {"InputLow = 4 V", "mA"}},
        {"input beyond the current input", edit("= 20\n", "= 30 mA\n"), 8, {"InputHigh = 30 mA", "-25 ... 25 mA"}},
        {"negative voltage output", edit("OutputLow = 0 V", "OutputLow = -1 V"), 10, {"OutputLow = -1 V", "0 ... 10.5 V"}},
        {"output beyond the voltage output", edit("10 V", "10.6"), 11, {"OutputHigh = 10.6", "0 ... 10.5 V"}},
        {"input scale without span", edit("= 20\n", "= 4.0\n"), 8, {"InputHigh = 4.0", "span"}},
        {"input span the instrument cannot measure", edit("= 20\n", "= 4.0000000001\n"), 8,
         {"InputHigh = 4.0000000001", "span of at least 0.025 mA", "0.1 % of the 25 mA range"}},
        {"input span below the 200 mV range's", edit("InputType = current\nInputLow = 4 mA\nInputHigh = 20",
                                                     "InputType = voltage\nInputLow = 0.1 V\nInputHigh = 0.10015"),
         8, {"InputHigh = 0.10015", "at least 0.0002 V", "0.2 V range"}},
        {"bad firmware", kGoodV + "Firmware = 2016/11/11\n", 12, {"Firmware = 2016/11/11"}},
        {"firmware that is not a date", kGoodV + "Firmware = V2016-02-30\n", 12, {"Firmware = V2016-02-30", "not a date"}},
        {"firmware month 13", kGoodV + "Firmware = V2016-13-01\n", 12, {"Firmware = V2016-13-01"}},
        {"bad time", kGoodV + "Saved = yesterday\n", 12, {"Saved = yesterday"}},
        {"zero byte", edit("Comment =", QByteArray("Comment = a\0b", 13)), 5, {"zero byte"}},
        {"not UTF-8", edit("Comment =", "Comment = \xC3\x28"), 5, {"UTF-8"}},
        {"MODBUS address", modbusHead + "ModbusProtocol = RTU\nModbusParity = even\nModbusBaudRate = 9600\n"
                                        "ModbusAddress = 248\n",
         10, {"ModbusAddress = 248", "0 ... 247"}},
        {"MODBUS rate", modbusHead + "ModbusProtocol = RTU\nModbusParity = even\nModbusBaudRate = 115200\n"
                                     "ModbusAddress = 1\n",
         9, {"ModbusBaudRate = 115200"}},
        {"MODBUS parity", modbusHead + "ModbusProtocol = RTU\nModbusParity = mark\nModbusBaudRate = 9600\n"
                                       "ModbusAddress = 1\n",
         8, {"ModbusParity = mark"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ParseResult r = parse(c.text);
        EXPECT_FALSE(r.settings.has_value());
        EXPECT_EQ(r.problem.line, c.line) << r.problem.text().toStdString();
        for (const QString &w : c.words)
            EXPECT_TRUE(r.problem.message.contains(w)) << r.problem.text().toStdString() << " lacks " << w.toStdString();
        if (c.line > 0) {
            EXPECT_TRUE(r.problem.text().startsWith(QStringLiteral("line %1: ").arg(c.line)));
        }
    }
}

// What a file is written with reads back: a narrow span that the range still measures, a leap
// day's firmware, a save time in a zone without offset ("+00:00", not "Z"). A firmware version
// that is no date (a damaged reply) is left out rather than written as a line no file may hold.
TEST(SettingsFile, EdgesThatAreWrittenAreReadBack)
{
    Settings s = analogSettings();
    s.inputType = vq::kSignalCurrent;
    s.inputLow = 4.0;
    // 4.025 - 4 = 0.025 mA, which is 0.1 % of the 25 mA range: the least span itself is still
    // accepted.
    s.inputHigh = 4.025;
    s.firmware = 20160229;
    s.saved = QDateTime(QDate(2016, 11, 21), QTime(14, 5, 33), QTimeZone::utc());
    const QByteArray text = format(s);
    EXPECT_TRUE(text.contains("\nFirmware = V2016-02-29\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\nSaved = 2016-11-21T14:05:33+00:00\n")) << text.toStdString();
    const ParseResult r = parse(text);
    ASSERT_TRUE(r.settings) << r.problem.text().toStdString();
    EXPECT_EQ(r.settings->saved, s.saved);
    EXPECT_EQ(r.settings->firmware, 20160229u);

    // Read as year, month and day, 20160230 is 30 February and 20140255 has day 55. parse refuses
    // a Firmware line that is not a date, so writing one would give a file that cannot be loaded.
    // Without the line the version reads back as 0.
    for (const quint32 odd : {20140255u, 655375755u, 20160230u}) {
        SCOPED_TRACE(odd);
        s.firmware = odd;
        const QByteArray t = format(s);
        EXPECT_FALSE(t.contains("Firmware")) << t.toStdString();
        const ParseResult back = parse(t);
        ASSERT_TRUE(back.settings) << back.problem.text().toStdString();
        EXPECT_EQ(back.settings->firmware, 0u);
    }
}

TEST(SettingsFile, ComparesWithTheInstrumentAsItKeepsTheValues)
{
    const Settings inst = analogSettings();
    Settings file = inst;
    // What the instrument reports is the single-precision value of what the file says.
    file.inputLow = double(float(-0.2));
    // inst still holds the double -0.2, file the value of the float, about -0.200000003. Compared
    // as doubles they would count as a difference.
    EXPECT_TRUE(differences(inst, file).isEmpty());

    file.outputType = vq::kSignalCurrent;
    file.outputHigh = 20.0;
    file.comment = QStringLiteral("another comment is no difference");
    // The instrument goes first and the file second; swapped, the two texts of each entry would
    // change places.
    const QList<Difference> d = differences(inst, file);
    ASSERT_EQ(d.size(), 3);
    EXPECT_EQ(d[0].key, QStringLiteral("OutputType"));
    EXPECT_EQ(d[0].instrument, QStringLiteral("voltage"));
    EXPECT_EQ(d[0].file, QStringLiteral("current"));
    // The same number of another unit is another setting.
    EXPECT_EQ(d[1].key, QStringLiteral("OutputLow"));
    EXPECT_EQ(d[1].instrument, QStringLiteral("0.1 V"));
    EXPECT_EQ(d[1].file, QStringLiteral("0.1 mA"));
    EXPECT_EQ(d[2].key, QStringLiteral("OutputHigh"));
    EXPECT_EQ(d[2].instrument, QStringLiteral("10.5 V"));
    EXPECT_EQ(d[2].file, QStringLiteral("20 mA"));

    // A MODBUS file compares the MODBUS settings, whatever the output fields hold.
    Settings mInst = modbusSettings();
    Settings mFile = mInst;
    mInst.outputHigh = 3.0;
    mFile.modbusAddress = 17;
    const QList<Difference> md = differences(mInst, mFile);
    ASSERT_EQ(md.size(), 1);
    EXPECT_EQ(md[0].key, QStringLiteral("ModbusAddress"));
    EXPECT_EQ(md[0].file, QStringLiteral("17"));

    // A file for the other variant is named by its Variant line.
    const ParseResult r = parse(kGoodV);
    ASSERT_TRUE(r.settings);
    EXPECT_FALSE(checkForInstrument(r, vq::kVariantAnalog));
    const std::optional<Problem> p = checkForInstrument(r, vq::kVariantModbus);
    ASSERT_TRUE(p);
    // This file parsed without a problem, so the line number comes from where its Variant line
    // stands.
    EXPECT_EQ(p->line, 4);
    EXPECT_TRUE(p->message.contains(QStringLiteral("for a VQ3580 V, the instrument is a VQ3580 M")));

    // Applied to a request, a file changes only the fields its variant holds.
    vq::RequestBlock q;
    // A marker value: the V file has no ModbusAddress, so the 9 has to survive applyToRequest.
    q.ModbusAddress = 9;
    applyToRequest(*r.settings, q);
    EXPECT_EQ(q.InputType, vq::kSignalCurrent);
    EXPECT_EQ(q.OutputType, vq::kSignalVoltage);
    EXPECT_EQ(q.OutputHigh, 10.0);
    EXPECT_EQ(q.ModbusAddress, 9);
}

TEST(SettingsFile, SavingAndLoadingFiles)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("unit.vqs"));
    ASSERT_TRUE(save(path, analogSettings()));
    const ParseResult r = load(path);
    ASSERT_TRUE(r.settings) << r.problem.text().toStdString();
    EXPECT_EQ(r.settings->comment, analogSettings().comment);

    // Settings an instrument reports but no file may hold are not saved, and the old file stays.
    Settings odd = analogSettings();
    // The file stores the type by name, current or voltage, and 102 has none. parse would refuse
    // such a file, so save has to refuse it first and leave the earlier one in place.
    odd.inputType = 102;
    const safefile::Status st = save(path, odd);
    EXPECT_FALSE(st);
    EXPECT_TRUE(st.error.contains(QStringLiteral("InputType = code 102"))) << st.error.toStdString();
    // The bytes can be compared because format adds nothing that changes between calls; the Saved
    // time comes from the settings, not from the clock.
    EXPECT_EQ(testutil::readAll(path), format(analogSettings()));

    // A folder that vanished: a message naming the file, and nothing created.
    const QString gone = dir.filePath(QStringLiteral("gone/unit.vqs"));
    const safefile::Status vanished = save(gone, analogSettings());
    EXPECT_FALSE(vanished);
    EXPECT_TRUE(vanished.error.contains(QStringLiteral("unit.vqs"))) << vanished.error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("gone"))));

    // What is not a settings file at all is refused with a message, never read half.
    EXPECT_FALSE(load(dir.filePath(QStringLiteral("missing.vqs"))).settings);
    EXPECT_FALSE(load(dir.path()).settings);
    const QString big = dir.filePath(QStringLiteral("big.vqs"));
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kGoodV);
        // The padding starts on a line of its own, where ';' makes it a comment, so only the size
        // is wrong with this file. The text plus kMaxFileBytes of padding is over the limit
        // whatever that constant is.
        f.write(QByteArray(kMaxFileBytes, ';'));
    }
    const ParseResult tooBig = load(big);
    EXPECT_FALSE(tooBig.settings);
    EXPECT_TRUE(tooBig.problem.message.contains(QStringLiteral("too large"))) << tooBig.problem.text().toStdString();
}

TEST(SettingsFile, AReadOnlyFolderKeepsItsFileAndSaysWhy)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("ro"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/unit.vqs");
    // Saved while the folder can still be written to. The file holds the MODBUS settings and the
    // child tries to save the analog ones, so a replaced file would show in the last check.
    ASSERT_TRUE(save(path, modbusSettings()));
    // QTemporaryDir makes its folder for the owner alone. The child may run as another user and
    // has to pass through it to reach unit.vqs; otherwise both save and load would fail for the
    // wrong reason.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                          | QFile::ExeOther);
    // Without write permission on the folder, no file can be created or renamed in it, so a new
    // file cannot take the old one's place either.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadOther);

    // Root writes anywhere: the save runs in a child without root's privileges.
    const int rc = childprocess::run({.withoutRoot = true}, [&] {
        // Failures that gtest records in the child would be lost with it, so the checks are joined
        // into one bool, which becomes the exit code, 0 for true. The load shows that the file can
        // still be read after the refusal.
        const safefile::Status st = save(path, analogSettings());
        return !st && st.error.contains(QStringLiteral("unit.vqs")) && load(path).settings.has_value();
    });
    // The owner gets write permission back so that QTemporaryDir can remove the file and the
    // folder at the end.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(testutil::readAll(path), format(modbusSettings()));
}
