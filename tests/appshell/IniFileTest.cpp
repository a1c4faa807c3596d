#include "FileFaults.h"
#include "IniLocation.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <functional>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

class IniFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("VQ3580V_D.ini")); }
};

TEST_F(IniFileTest, ValuesAreKeptVerbatimThroughAFile)
{
    const QStringList values{
        QStringLiteral("\\\\.\\COM12"),          // Windows device path of a high port number
        QStringLiteral("a,b,c"),
        QStringLiteral("x; not a comment"),
        QStringLiteral("\"quoted\" = still=text"),
        QStringLiteral("/dev/ttyUSB0"),
        QStringLiteral("Fényes ÁRVÍZTŰRŐ"),
        QString(),
    };
    IniFile out;
    for (int i = 0; i < values.size(); ++i)
        out.writeString(QStringLiteral("Com"), QStringLiteral("K%1").arg(i), values[i]);
    ASSERT_TRUE(out.save(path()));

    IniFile in;
    ASSERT_TRUE(in.load(path()));
    for (int i = 0; i < values.size(); ++i) {
        EXPECT_TRUE(in.contains(QStringLiteral("Com"), QStringLiteral("K%1").arg(i)));
        EXPECT_EQ(in.readString(QStringLiteral("Com"), QStringLiteral("K%1").arg(i), QStringLiteral("default")), values[i]);
    }
    EXPECT_TRUE(readAll(path()).contains("K0=\\\\.\\COM12\n"));
}

TEST_F(IniFileTest, SectionsAndKeysIgnoreCaseAndBlanksAroundValuesAreTrimmed)
{
    IniFile ini;
    ini.setText(QStringLiteral("[COM]\n  mblastusedport =  COM7  \n[language]\nGSSELECTEDLANGUAGE=ENGLISH\n"));
    EXPECT_EQ(ini.readString(QStringLiteral("Com"), QStringLiteral("MBLastUsedPort")), QStringLiteral("COM7"));
    EXPECT_EQ(ini.readString(QStringLiteral("Language"), QStringLiteral("GsSelectedLanguage")), QStringLiteral("ENGLISH"));
    EXPECT_EQ(ini.readString(QStringLiteral("Com"), QStringLiteral("Missing"), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(ini.readString(QStringLiteral("Nope"), QStringLiteral("MBLastUsedPort"), QStringLiteral("d")), QStringLiteral("d"));

    // Rewriting matches the existing entry instead of adding a second one.
    ini.writeString(QStringLiteral("com"), QStringLiteral("MBLASTUSEDPORT"), QStringLiteral("COM8"));
    EXPECT_EQ(ini.text(), QStringLiteral("[COM]\nmblastusedport=COM8\n[language]\nGSSELECTEDLANGUAGE=ENGLISH\n"));
}

TEST_F(IniFileTest, KeysOfOtherSectionsAreNotFound)
{
    IniFile ini;
    ini.setText(QStringLiteral("GsSelectedLanguage=stray\n[Com]\nGsSelectedLanguage=wrong\n[Language]\n"));
    EXPECT_EQ(ini.readString(QStringLiteral("Language"), QStringLiteral("GsSelectedLanguage"), QStringLiteral("magyar")),
              QStringLiteral("magyar"));
}

TEST_F(IniFileTest, ForeignContentSurvivesARewrite)
{
    writeAll(path(), "; written by hand\r\n"
                     "[Other]\r\n"
                     "Colour=blue, green ; keep\r\n"
                     "\r\n"
                     "[Com]\r\n"
                     "Speed=115200\r\n"
                     "MBLastUsedPort=COM1\r\n"
                     "\r\n"
                     "[Tail]\r\n"
                     "x=1\r\n");
    inifile::Preferences prefs{QStringLiteral("COM4"), QStringLiteral("english")};
    ASSERT_TRUE(inifile::writePreferences(path(), prefs, QDateTime(QDate(2016, 11, 21), QTime(14, 5, 33)),
                                          QLocale(QLocale::Hungarian, QLocale::Hungary)));
    EXPECT_EQ(readAll(path()), QByteArray("; written by hand\r\n"
                                          "[Other]\r\n"
                                          "Colour=blue, green ; keep\r\n"
                                          "\r\n"
                                          "[Com]\r\n"
                                          "Speed=115200\r\n"
                                          "MBLastUsedPort=COM4\r\n"
                                          "\r\n"
                                          "[Tail]\r\n"
                                          "x=1\r\n"
                                          "[Date]\r\n"
                                          "Date=2016. 11. 21.   14:05:33\r\n"
                                          "[Language]\r\n"
                                          "GsSelectedLanguage=english\r\n"));
}

TEST_F(IniFileTest, NewKeyGoesToTheEndOfItsSectionBeforeTheBlankLines)
{
    IniFile ini;
    ini.setText(QStringLiteral("[Com]\nA=1\n\n[Language]\nB=2\n"));
    ini.writeString(QStringLiteral("Com"), QStringLiteral("MBLastUsedPort"), QStringLiteral("COM2"));
    EXPECT_EQ(ini.text(), QStringLiteral("[Com]\nA=1\nMBLastUsedPort=COM2\n\n[Language]\nB=2\n"));
}

TEST_F(IniFileTest, AFreshFileHasTheThreeSectionsInWritingOrder)
{
    ASSERT_FALSE(QFile::exists(path()));
    const inifile::Preferences defaults = inifile::readPreferences(path());
    EXPECT_EQ(defaults.lastUsedPort, QString());
    EXPECT_EQ(defaults.language, QStringLiteral("magyar"));

    ASSERT_TRUE(inifile::writePreferences(path(), {QStringLiteral("COM3"), QStringLiteral("english")},
                                          QDateTime(QDate(2016, 11, 21), QTime(14, 5, 33)),
                                          QLocale(QLocale::Hungarian, QLocale::Hungary)));
    EXPECT_EQ(readAll(path()), QByteArray("[Date]\n"
                                          "Date=2016. 11. 21.   14:05:33\n"
                                          "[Com]\n"
                                          "MBLastUsedPort=COM3\n"
                                          "[Language]\n"
                                          "GsSelectedLanguage=english\n"));
    const inifile::Preferences back = inifile::readPreferences(path());
    EXPECT_EQ(back.lastUsedPort, QStringLiteral("COM3"));
    EXPECT_EQ(back.language, QStringLiteral("english"));
}

TEST_F(IniFileTest, EmptyValuesAreReadAsEmptyNotAsDefault)
{
    ASSERT_TRUE(inifile::writePreferences(path(), {QString(), QString()}));
    const inifile::Preferences back = inifile::readPreferences(path());
    EXPECT_EQ(back.lastUsedPort, QString());
    EXPECT_EQ(back.language, QString());
}

TEST_F(IniFileTest, TheDateEntryIsRewrittenAndNotDuplicated)
{
    for (int minute : {1, 2}) {
        ASSERT_TRUE(inifile::writePreferences(path(), {QStringLiteral("COM1"), QStringLiteral("magyar")},
                                              QDateTime(QDate(2020, 1, 2), QTime(3, minute, 5)), QLocale::c()));
    }
    const QByteArray bytes = readAll(path());
    EXPECT_EQ(bytes.count("Date="), 1);
    EXPECT_TRUE(bytes.contains("03:02:05")) << bytes.constData();
}

TEST_F(IniFileTest, AWindowsAnsiFileKeepsItsBytes)
{
    // "Kérem" in a Windows 8-bit code page: not UTF-8.
    writeAll(path(), "[Note]\nText=K\xE9rem\n[Com]\nMBLastUsedPort=COM1\n");
    IniFile ini;
    ASSERT_TRUE(ini.load(path()));
    ini.writeString(QStringLiteral("Com"), QStringLiteral("MBLastUsedPort"), QStringLiteral("COM2"));
    ASSERT_TRUE(ini.save(path()));
    EXPECT_EQ(readAll(path()), QByteArray("[Note]\nText=K\xE9rem\n[Com]\nMBLastUsedPort=COM2\n"));
}

// A file that is not UTF-8 (a Windows program's code page) keeps the bytes of every line that
// is not changed; what Latin-1 cannot hold ("ő", "ű") is written in UTF-8 rather than lost, and
// every value reads back as it was stored, also after further rewrites.
TEST_F(IniFileTest, AnEightBitFileLosesNoCharacterStoredInIt)
{
    const QByteArray original = "[Note]\r\nText=K\xE9rem\r\n[Com]\r\nMBLastUsedPort=COM1\r\n";
    writeAll(path(), original);
    const QString technician = QStringLiteral("Kőváry Győző");
    const QString folder = QStringLiteral("/home/meres/Jegyzőkönyvek");
    const QString fits = QStringLiteral("Kovács Éva");
    const QString lookalike = QString::fromUtf8("\xC3\x83\xC2\xA9");   // "Ã©": its Latin-1 bytes are UTF-8 of "é"

    IniFile ini;
    ASSERT_TRUE(ini.load(path()));
    EXPECT_EQ(ini.readString(QStringLiteral("Note"), QStringLiteral("Text")), QStringLiteral("Kérem"));
    ini.writeString(QStringLiteral("CalibrationRecords"), QStringLiteral("Technician"), technician);
    ini.writeString(QStringLiteral("CalibrationRecords"), QStringLiteral("Folder"), folder);
    ini.writeString(QStringLiteral("CalibrationRecords"), QStringLiteral("ReferenceEquipment"), fits);
    ini.writeString(QStringLiteral("CalibrationRecords"), QStringLiteral("Odd"), lookalike);
    ASSERT_TRUE(ini.save(path()));

    const QByteArray bytes = readAll(path());
    EXPECT_TRUE(bytes.startsWith(original)) << "the lines not changed keep their bytes";
    EXPECT_TRUE(bytes.contains("\r\nTechnician=" + technician.toUtf8() + "\r\n"));
    EXPECT_TRUE(bytes.contains("\r\nFolder=" + folder.toUtf8() + "\r\n"));
    EXPECT_TRUE(bytes.contains("\r\nReferenceEquipment=Kov\xE1" "cs \xC9va\r\n")) << "what fits stays in the file's encoding";
    EXPECT_FALSE(bytes.contains('?'));

    // Read back, and through two more rewrites of other keys, every value is what was stored.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        IniFile back;
        ASSERT_TRUE(back.load(path()));
        EXPECT_EQ(back.readString(QStringLiteral("Note"), QStringLiteral("Text")), QStringLiteral("Kérem"));
        EXPECT_EQ(back.readString(QStringLiteral("CalibrationRecords"), QStringLiteral("Technician")), technician);
        EXPECT_EQ(back.readString(QStringLiteral("CalibrationRecords"), QStringLiteral("Folder")), folder);
        EXPECT_EQ(back.readString(QStringLiteral("CalibrationRecords"), QStringLiteral("ReferenceEquipment")), fits);
        EXPECT_EQ(back.readString(QStringLiteral("CalibrationRecords"), QStringLiteral("Odd")), lookalike);
        ASSERT_TRUE(inifile::writePreferences(path(), {QStringLiteral("COM%1").arg(round + 2), QStringLiteral("magyar")}));
    }
    EXPECT_EQ(inifile::readPreferences(path()).lastUsedPort, QStringLiteral("COM4"));
    EXPECT_TRUE(readAll(path()).startsWith("[Note]\r\nText=K\xE9rem\r\n"));

    // Writing a value that is already there changes no byte of its line.
    writeAll(path(), "[Com]\nMBLastUsedPort =  COM1\n; K\xE9rem\n");
    IniFile same;
    ASSERT_TRUE(same.load(path()));
    same.writeString(QStringLiteral("Com"), QStringLiteral("MBLastUsedPort"), QStringLiteral("COM1"));
    ASSERT_TRUE(same.save(path()));
    EXPECT_EQ(readAll(path()), QByteArray("[Com]\nMBLastUsedPort =  COM1\n; K\xE9rem\n"));
}

TEST_F(IniFileTest, ValueWithLineBreaksStaysOnOneLine)
{
    IniFile ini;
    ini.writeString(QStringLiteral("Com"), QStringLiteral("MBLastUsedPort"), QStringLiteral("COM1\n[Evil]\nx=1"));
    ini.writeString(QStringLiteral("Language"), QStringLiteral("GsSelectedLanguage"), QStringLiteral("magyar"));
    IniFile back;
    back.setText(ini.text());
    EXPECT_FALSE(back.contains(QStringLiteral("Evil"), QStringLiteral("x")));
    EXPECT_EQ(back.readString(QStringLiteral("Language"), QStringLiteral("GsSelectedLanguage")), QStringLiteral("magyar"));
}

TEST_F(IniFileTest, SavingReplacesTheFileAtomically)
{
    writeAll(path(), "[Com]\nMBLastUsedPort=COM1\n");
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &before), 0);

    ASSERT_TRUE(inifile::writePreferences(path(), {QStringLiteral("COM9"), QStringLiteral("english")}));

    // A new file renamed over the old one: a reader sees the old or the new content, never a mix.
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("VQ3580V_D.ini")});
    EXPECT_EQ(inifile::readPreferences(path()).lastUsedPort, QStringLiteral("COM9"));
}

TEST_F(IniFileTest, AFailedSaveReportsItAndLeavesTheOldFile)
{
    // A directory where the file should be: nothing can be written there.
    const QString blocked = dir.filePath(QStringLiteral("blocked.ini"));
    ASSERT_TRUE(QDir().mkpath(blocked));
    EXPECT_FALSE(inifile::writePreferences(blocked, {QStringLiteral("COM1"), QStringLiteral("magyar")}));
    EXPECT_TRUE(QFileInfo(blocked).isDir());
    EXPECT_FALSE(inifile::writePreferences(QStringLiteral("/proc/vq-no-such/VQ3580V_D.ini"), {}));
}

// A write that fails part-way (a full disk) leaves the old file exactly as it was, whatever its
// size: small files are the dangerous case, their bytes wait in a buffer for the final flush.
TEST_F(IniFileTest, AFullDiskLeavesTheOldFileAsItWas)
{
    for (const int size : {88, 3000, 40000}) {
        SCOPED_TRACE(size);
        QByteArray old = "[Com]\nMBLastUsedPort=COM3\n[Language]\nGsSelectedLanguage=english\n; ";
        old += QByteArray(size - old.size() - 1, 'x') + '\n';
        ASSERT_EQ(old.size(), size);
        writeAll(path(), old);
        const int result = testutil::inChildWithFileSizeLimit(16, [&] {
            return bool(inifile::writePreferences(path(), {QStringLiteral("COM9"), QStringLiteral("magyar")}));
        });
        EXPECT_EQ(result, 1) << "the failure is reported";
        EXPECT_EQ(readAll(path()), old);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("VQ3580V_D.ini")});
    }
}

// Something that is not a regular file in place of the INI: reading gives the defaults at once
// (never waits on a FIFO) and says why; writing refuses and leaves it as it is. A link to a
// device node (think of /dev/null under sudo) must never have the node replaced.
TEST_F(IniFileTest, WhatIsNotARegularFileIsNeitherWaitedOnNorReplaced)
{
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // As root, a device node of our own (the same device as /dev/null), so that a fault would
    // replace only this one; otherwise the real /dev/null, which only root could replace.
    QString device = QStringLiteral("/dev/null");
    if (::geteuid() == 0) {
        device = dir.filePath(QStringLiteral("null-device"));
        ASSERT_EQ(::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
    }
    const QString toDevice = dir.filePath(QStringLiteral("to-device.ini"));
    ASSERT_TRUE(QFile::link(device, toDevice));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.ini")));

    for (const QString &name : {fifo, toDevice, dir.filePath(QStringLiteral("folder.ini"))}) {
        SCOPED_TRACE(name.toStdString());
        QString problem;
        const inifile::Preferences prefs = inifile::readPreferences(name, &problem);
        EXPECT_EQ(prefs.language, QStringLiteral("magyar"));
        EXPECT_EQ(prefs.lastUsedPort, QString());
        EXPECT_TRUE(problem.contains(QStringLiteral("not a regular file"))) << problem.toStdString();

        const safefile::Status written = inifile::writePreferences(name, {QStringLiteral("COM1"), QStringLiteral("english")});
        EXPECT_FALSE(written);
        EXPECT_TRUE(written.error.contains(QStringLiteral("not a regular file"))) << written.error.toStdString();
    }
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(fifo).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(::stat(QFile::encodeName(device).constData(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device node is still a device node";
    EXPECT_TRUE(QFileInfo(toDevice).isSymLink());

    // A missing file is a first start: the defaults without a word.
    QString problem = QStringLiteral("stale");
    inifile::readPreferences(dir.filePath(QStringLiteral("missing.ini")), &problem);
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
}

// A file that is there but cannot be read is not replaced by one that has lost what it held.
TEST_F(IniFileTest, AFileThatCannotBeReadIsNotOverwritten)
{
    QByteArray big = "[Com]\nMBLastUsedPort=COM5\n[Notes]\n";
    big += QByteArray(IniFile::kMaxFileSize, ';') + '\n';
    writeAll(path(), big);
    QString problem;
    EXPECT_EQ(inifile::readPreferences(path(), &problem).lastUsedPort, QString());
    EXPECT_TRUE(problem.contains(QStringLiteral("too large"))) << problem.toStdString();
    EXPECT_FALSE(inifile::writePreferences(path(), {QStringLiteral("COM1"), QStringLiteral("english")}));
    EXPECT_EQ(readAll(path()), big);
}

TEST_F(IniFileTest, SaveCreatesAMissingConfigurationFolder)
{
    const QString nested = dir.filePath(QStringLiteral("a/b/VQ3580V_D.ini"));
    EXPECT_TRUE(inifile::writePreferences(nested, {QStringLiteral("COM1"), QStringLiteral("magyar")}));
    EXPECT_EQ(inifile::readPreferences(nested).lastUsedPort, QStringLiteral("COM1"));
}

TEST(IniPath, ExtensionIsReplacedByIni)
{
    EXPECT_EQ(inifile::iniPathBesideExecutable(QStringLiteral("/opt/vq/VQ3580V_D")), QStringLiteral("/opt/vq/VQ3580V_D.ini"));
    EXPECT_EQ(inifile::iniPathBesideExecutable(QStringLiteral("/opt/vq/VQ3580V_D.exe")), QStringLiteral("/opt/vq/VQ3580V_D.ini"));
    EXPECT_EQ(inifile::iniPathBesideExecutable(QStringLiteral("/opt/v.q/tool.v2.exe")), QStringLiteral("/opt/v.q/tool.v2.ini"));
}

TEST(IniPath, FallsBackToTheUserFolderWhenTheProgramFolderIsNotWritable)
{
    QTemporaryDir writable;
    const QString fallback = QStringLiteral("/home/user/.config/vq");
    const auto never = [](const QString &) { return false; };
    const auto always = [](const QString &) { return true; };

    EXPECT_EQ(inifile::iniFilePath(QStringLiteral("/usr/bin/VQ3580V_D"), never, fallback),
              QStringLiteral("/home/user/.config/vq/VQ3580V_D.ini"));
    EXPECT_EQ(inifile::iniFilePath(QStringLiteral("/usr/bin/VQ3580V_D"), always, fallback),
              QStringLiteral("/usr/bin/VQ3580V_D.ini"));

    // The real test tries to create a file, which tells even for root.
    EXPECT_TRUE(inifile::canWriteDir(writable.path()));
    EXPECT_FALSE(inifile::canWriteDir(QStringLiteral("/proc")));
    // Not even root (sudo for the serial port) leaves a file in an installed program's folder.
    EXPECT_FALSE(inifile::canWriteDir(QStringLiteral("/usr/bin")));
    EXPECT_FALSE(inifile::canWriteDir(QStringLiteral("/usr/local/bin")));
    EXPECT_FALSE(inifile::isSystemProgramFolder(writable.path()));
    EXPECT_FALSE(inifile::canWriteDir(writable.filePath(QStringLiteral("missing/dir"))));
    EXPECT_EQ(QDir(writable.path()).entryList(QDir::Files | QDir::Hidden), QStringList());   // probe cleaned up

    EXPECT_EQ(inifile::iniFilePath(QStringLiteral("/proc/VQ3580V_D"), inifile::canWriteDir, writable.path()),
              QDir(writable.path()).filePath(QStringLiteral("VQ3580V_D.ini")));
    const QString beside = QDir(writable.path()).filePath(QStringLiteral("VQ3580V_D"));
    EXPECT_EQ(inifile::iniFilePath(beside, inifile::canWriteDir, fallback), beside + QStringLiteral(".ini"));

    // The default fallback is a real, absolute folder.
    EXPECT_TRUE(QDir::isAbsolutePath(inifile::fallbackConfigDir()));
}

// Beside the program when its folder can be written. Otherwise written in the user's folder,
// and read beside the program when a file is there (put there by whoever installed it), else
// from the user's folder.
TEST(IniPath, ReadBesideTheProgramWhenThereWrittenWhereItCanBe)
{
    QTemporaryDir program;
    QTemporaryDir user;
    const QString exe = QDir(program.path()).filePath(QStringLiteral("VQ3580V_D"));
    const QString beside = exe + QStringLiteral(".ini");
    const QString own = QDir(user.path()).filePath(QStringLiteral("VQ3580V_D.ini"));
    const auto never = [](const QString &) { return false; };

    struct Case {
        const char *what;
        bool writable;
        bool besideThere;
        QString read, write;
    };
    const Case cases[] = {
        {"writable folder, no file", true, false, beside, beside},
        {"writable folder, file there", true, true, beside, beside},
        {"read-only folder, no file beside", false, false, own, own},
        {"read-only folder, file beside", false, true, beside, own},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(beside);
        if (c.besideThere) {
            QFile f(beside);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        const auto canWrite = [&c](const QString &) { return c.writable; };
        const inifile::Location at = inifile::iniFileLocation(exe, canWrite, user.path());
        EXPECT_EQ(at.readPath, c.read);
        EXPECT_EQ(at.writePath, c.write);
        EXPECT_EQ(inifile::iniFilePath(exe, canWrite, user.path()), c.write);
    }

    // Whatever is in place of the file beside the program (a FIFO, a link to a file not made
    // yet) is "the file beside it", not silently swapped for the user's: a FIFO is then refused
    // with a word, a dangling link reads as a missing file.
    QFile::remove(beside);
    ASSERT_EQ(::mkfifo(QFile::encodeName(beside).constData(), 0600), 0);
    EXPECT_EQ(inifile::iniFileLocation(exe, never, user.path()).readPath, beside);
    QFile::remove(beside);
    ASSERT_TRUE(QFile::link(QDir(program.path()).filePath(QStringLiteral("gone")), beside));
    EXPECT_EQ(inifile::iniFileLocation(exe, never, user.path()).readPath, beside);
}

// One rule for every program: the INI file is the window program's, found from the command-line
// tool (or any other program) beside it when installed, or in the build tree's app folder, and
// in the user's configuration folder when the window's folder cannot be written.
TEST(IniPath, EveryProgramFindsTheWindowsIniFile)
{
    QTemporaryDir root;
    QTemporaryDir user;
    const auto make = [&root](const QString &relative) {
        const QString path = root.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return path;
    };
    const QString buildWindow = make(QStringLiteral("build/app/VQ3580V_D"));
    const QString buildCli = make(QStringLiteral("build/cli/vq3580-cli"));
    const QString buildSim = make(QStringLiteral("build/sim/vq3580-sim"));
    const QString installedWindow = make(QStringLiteral("usr/bin/VQ3580V_D"));
    const QString installedCli = make(QStringLiteral("usr/bin/vq3580-cli"));
    // A tree with both: the window beside the program wins over the build tree's.
    make(QStringLiteral("both/app/VQ3580V_D"));
    const QString bothWindow = make(QStringLiteral("both/cli/VQ3580V_D"));
    const QString bothCli = make(QStringLiteral("both/cli/vq3580-cli"));
    const QString alone = root.filePath(QStringLiteral("alone/vq3580-cli"));
    const QString own = QDir(user.path()).filePath(QStringLiteral("VQ3580V_D.ini"));
    const auto always = [](const QString &) { return true; };
    const auto never = [](const QString &) { return false; };

    struct Case {
        const char *what;
        QString program;
        std::function<bool(const QString &)> canWrite;
        QString window;
        QString ini;
    };
    const QList<Case> cases{
        {"the window itself, in the build tree", buildWindow, always, buildWindow, buildWindow + QStringLiteral(".ini")},
        {"vq3580-cli in the build tree: build/app's", buildCli, always, buildWindow, buildWindow + QStringLiteral(".ini")},
        {"another program of the build tree", buildSim, always, buildWindow, buildWindow + QStringLiteral(".ini")},
        {"installed: the window's folder cannot be written", installedCli, never, installedWindow, own},
        {"installed, the window itself", installedWindow, never, installedWindow, own},
        {"the window beside the program first", bothCli, always, bothWindow, bothWindow + QStringLiteral(".ini")},
        {"no window anywhere: beside the program", alone, always, root.filePath(QStringLiteral("alone/VQ3580V_D")),
         root.filePath(QStringLiteral("alone/VQ3580V_D.ini"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(inifile::windowProgramPath(c.program), c.window);
        const inifile::Location at = inifile::windowIniLocation(c.program, c.canWrite, user.path());
        EXPECT_EQ(at.writePath, c.ini);
        EXPECT_EQ(at.readPath, c.ini);
    }
    // The user's configuration folder is the window's for every program, under $XDG_CONFIG_HOME.
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    const auto restore = qScopeGuard([&old] { old.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", old); });
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(user.path()));
    EXPECT_EQ(inifile::fallbackConfigDir(), QDir(user.path()).filePath(QStringLiteral("VQ3580V_D")));
    EXPECT_EQ(inifile::windowIniLocation(installedCli, never, inifile::fallbackConfigDir()).writePath,
              QDir(user.path()).filePath(QStringLiteral("VQ3580V_D/VQ3580V_D.ini")));
}

TEST(IniDate, ShortDateThreeBlanksLongTimeWithoutZone)
{
    const QDateTime t(QDate(2016, 11, 21), QTime(14, 5, 33));
    EXPECT_EQ(inifile::dateEntryText(t, QLocale(QLocale::Hungarian, QLocale::Hungary)), QStringLiteral("2016. 11. 21.   14:05:33"));
    EXPECT_EQ(inifile::dateEntryText(t, QLocale(QLocale::English, QLocale::UnitedKingdom)), QStringLiteral("21/11/2016   14:05:33"));
    EXPECT_EQ(inifile::dateEntryText(t, QLocale(QLocale::English, QLocale::UnitedStates)), QStringLiteral("11/21/16   2:05:33 PM"));
}

} // namespace
