// The VQ3580V_D program as a user starts it, with its INI file beside it: whatever lies in the
// INI's place, the window comes up, ends on SIGTERM, and leaves that thing as it was.

#include "FileFaults.h"
#include "TestUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// A copy of the program in a folder of its own, so that its INI file (beside it) is the test's.
struct ProgramCopy {
    QTemporaryDir dir{QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("program-XXXXXX"))};
    QString exe = dir.filePath(QStringLiteral("VQ3580V_D"));
    QString ini = dir.filePath(QStringLiteral("VQ3580V_D.ini"));

    bool make() const
    {
        const QByteArray from = QFile::encodeName(QStringLiteral(VQ3580V_D_PROGRAM));
        return dir.isValid()
               && (::link(from.constData(), QFile::encodeName(exe).constData()) == 0
                   || QFile::copy(QStringLiteral(VQ3580V_D_PROGRAM), exe));
    }
};

struct Outcome {
    bool cameUp = false;
    bool ended = false;
    int exitCode = -1;
    QByteArray log;
};

// Starts the program offscreen, waits until its window is up (it then catches SIGTERM), ends it
// with SIGTERM as a logout would, and collects what it said on standard error.
Outcome runAndTerminate(const ProgramCopy &program, const std::function<void(QProcess &)> &prepare = {})
{
    Outcome run;
    QProcess tool;
    const auto cleanup = testutil::killAtScopeEnd(tool);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The calibration history goes into the user's data folder: the copy's own, not the tester's.
    env.insert(QStringLiteral("XDG_DATA_HOME"), program.dir.filePath(QStringLiteral("data")));
    tool.setProcessEnvironment(env);
    if (prepare)
        prepare(tool);
    tool.start(program.exe, {});
    if (!tool.waitForStarted(20000))
        return run;
    run.cameUp = testutil::waitUntilCatches(tool, SIGTERM, 60000);
    if (run.cameUp) {
        ::kill(pid_t(tool.processId()), SIGTERM);
        run.ended = tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit;
        run.exitCode = tool.exitCode();
    }
    run.log = tool.readAllStandardError();
    return run;
}

mode_t fileType(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

} // namespace

// A FIFO, or a link to a device node (with sudo, common for serial-port access, a link to
// /dev/null would otherwise have the system's /dev/null replaced), in place of the INI file:
// the program comes up with the defaults, says why on standard error, ends on SIGTERM, and the
// thing is still what it was.
TEST(Program, WhatIsNotAFileInPlaceOfTheIniIsNeitherWaitedOnNorReplaced)
{
    struct Case {
        const char *what;
        mode_t type;
    };
    for (const Case c : {Case{"FIFO", S_IFIFO}, Case{"link to a device node", S_IFCHR}}) {
        SCOPED_TRACE(c.what);
        ProgramCopy program;
        ASSERT_TRUE(program.make());
        QString thing = program.ini;
        if (c.type == S_IFIFO) {
            ASSERT_EQ(::mkfifo(QFile::encodeName(program.ini).constData(), 0600), 0);
        } else {
            // As root a node of our own (the device of /dev/null), so that a fault would replace
            // only that one; otherwise the real /dev/null, which only root could replace.
            thing = QStringLiteral("/dev/null");
            if (::geteuid() == 0) {
                thing = program.dir.filePath(QStringLiteral("null-device"));
                ASSERT_EQ(::mknod(QFile::encodeName(thing).constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
            }
            ASSERT_TRUE(QFile::link(thing, program.ini));
        }

        const Outcome run = runAndTerminate(program);
        EXPECT_TRUE(run.cameUp) << "the program hangs before its window appears\n" << run.log.toStdString();
        EXPECT_TRUE(run.ended) << run.log.toStdString();
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_TRUE(run.log.contains("not a regular file; the default port and language are used")) << run.log.toStdString();
        EXPECT_TRUE(run.log.contains("not a regular file; the port and language were not saved")) << run.log.toStdString();
        EXPECT_EQ(fileType(thing), c.type) << "still what it was";
    }
}

// Closing on a full disk (here: a file-size limit on the program) leaves the INI file exactly as
// it was, so that the next start still has the language and the port, and says so.
TEST(Program, AFullDiskAtCloseLeavesTheIniAsItWas)
{
    ProgramCopy program;
    ASSERT_TRUE(program.make());
    QByteArray ini = "[Com]\nMBLastUsedPort=/dev/ttyUSB0\n[Language]\nGsSelectedLanguage=english\n; ";
    ini += QByteArray(3000 - ini.size() - 1, 'x') + '\n';
    {
        QFile f(program.ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(ini), ini.size());
    }

    const Outcome run = runAndTerminate(program, [](QProcess &tool) { testutil::startWithFileSizeLimit(tool, 16); });
    EXPECT_TRUE(run.cameUp) << run.log.toStdString();
    EXPECT_TRUE(run.ended) << run.log.toStdString();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.log.contains("the port and language were not saved")) << run.log.toStdString();
    QFile f(program.ini);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll() == ini) << "the INI file was changed";
    EXPECT_EQ(QDir(program.dir.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("VQ3580V_D"), QStringLiteral("VQ3580V_D.ini")}));
}
