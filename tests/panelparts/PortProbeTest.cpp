#include "PortProbe.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <optional>

#include <pty.h>
#include <unistd.h>

namespace {

// A pseudo-terminal whose slave side is a serial device path nobody holds yet.
class Pty
{
public:
    Pty()
    {
        int slave = -1;
        char name[256] = {};
        if (::openpty(&master_, &slave, name, nullptr, nullptr) == 0) {
            ::close(slave);
            path_ = QString::fromLocal8Bit(name);
        }
    }
    ~Pty()
    {
        if (master_ >= 0)
            ::close(master_);
    }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    const QString &path() const { return path_; }

private:
    int master_ = -1;
    QString path_;
};

// Sets VQ3580_EXTRA_PORTS for one test and restores the old value afterwards.
class ExtraPorts
{
public:
    explicit ExtraPorts(const QString &value)
        : had_(qEnvironmentVariableIsSet("VQ3580_EXTRA_PORTS")), old_(qgetenv("VQ3580_EXTRA_PORTS"))
    {
        qputenv("VQ3580_EXTRA_PORTS", value.toLocal8Bit());
    }
    ~ExtraPorts()
    {
        if (had_)
            qputenv("VQ3580_EXTRA_PORTS", old_);
        else
            qunsetenv("VQ3580_EXTRA_PORTS");
    }

private:
    bool had_;
    QByteArray old_;
};

// A lock file as another program would leave it, removed again at the end of the test.
class LockFile
{
public:
    LockFile(const QString &devicePath, qint64 pid)
    {
        for (const QString &dir : MBLockDirectories()) {
            if (QFileInfo(dir).isWritable()) {
                path_ = dir + QLatin1Char('/') + MBLockFileName(devicePath);
                break;
            }
        }
        QFile f(path_);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(QByteArray::number(pid) + "\nsomeprogram\nsomehost\n");
        else
            path_.clear();
    }
    ~LockFile()
    {
        if (!path_.isEmpty())
            QFile::remove(path_);
    }
    bool ok() const { return !path_.isEmpty(); }

private:
    QString path_;
};

// A process that lives for the duration of a test.
class OtherProcess
{
public:
    OtherProcess()
    {
        proc_.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        proc_.waitForStarted(5000);
    }
    ~OtherProcess() { stop(); }
    qint64 pid() const { return proc_.processId(); }
    void stop()
    {
        if (proc_.state() != QProcess::NotRunning) {
            proc_.kill();
            proc_.waitForFinished(5000);
        }
    }

private:
    QProcess proc_;
};

bool listed(const QString &path) { return MBListPorts().contains(path); }

} // namespace

TEST(PortNameOrder, NaturalOrderOnTheWholePath)
{
    struct Case {
        const char *a;
        const char *b;
        bool less;
    };
    const Case cases[] = {
        {"/dev/ttyUSB9", "/dev/ttyUSB10", true},
        {"/dev/ttyUSB10", "/dev/ttyUSB9", false},
        {"/dev/ttyS2", "/dev/ttyS10", true},
        {"/dev/ttyS10", "/dev/ttyS2", false},
        {"/dev/pts/3", "/dev/pts/12", true},
        {"/dev/ttyACM0", "/dev/ttyUSB0", true},   // text decides before numbers
        {"/dev/ttyS1", "/dev/ttyS1", false},      // irreflexive
        {"/dev/ttyS01", "/dev/ttyS1", true},      // equal by value, still strictly ordered
        {"/dev/ttyS1", "/dev/ttyS01", false},
        {"/dev/ttyS", "/dev/ttyS0", true},        // a prefix comes first
        {"/dev/ttyUSB2", "/dev/ttyUSB2a", true},
        {"/dev/ttyS99999999999999999999", "/dev/ttyS100000000000000000000", true}, // no overflow
    };
    for (const Case &c : cases)
        EXPECT_EQ(MBPortNameLess(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.less)
            << c.a << " < " << c.b;

    QStringList names{"/dev/ttyUSB10", "/dev/ttyS2", "/dev/ttyUSB9", "/dev/ttyS10", "/dev/ttyUSB0"};
    std::sort(names.begin(), names.end(), MBPortNameLess);
    EXPECT_EQ(names, (QStringList{"/dev/ttyS2", "/dev/ttyS10", "/dev/ttyUSB0", "/dev/ttyUSB9", "/dev/ttyUSB10"}));
}

TEST(PortProbe, LockFileNamesFollowTheNameGiven)
{
    EXPECT_EQ(MBLockFileName("/dev/pts/3"), "LCK..pts_3");
    EXPECT_EQ(MBLockFileName("/dev/ttyUSB0"), "LCK..ttyUSB0");
    EXPECT_EQ(MBLockFileName("ttyS1"), "LCK..ttyS1");
    EXPECT_EQ(MBLockFileName("/tmp/vq/port"), "LCK.._tmp_vq_port");
}

TEST(PortProbe, ExtraPortsAreParsedAndDuplicatesDropped)
{
    Pty a, b;
    ASSERT_FALSE(a.path().isEmpty());
    ASSERT_FALSE(b.path().isEmpty());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath("cable-end");
    ASSERT_TRUE(QFile::link(a.path(), link));

    {
        // Empty parts are skipped; a link to a device already named counts once.
        ExtraPorts env(a.path() + "::" + link + ":" + b.path() + ":" + " :ttyVQNOSUCH");
        const QStringList candidates = MBCandidatePorts();
        EXPECT_EQ(candidates.count(a.path()), 1);
        EXPECT_EQ(candidates.count(link), 0);
        EXPECT_EQ(candidates.count(b.path()), 1);
        EXPECT_EQ(candidates.count("/dev/ttyVQNOSUCH"), 1); // bare names mean /dev/<name>
        EXPECT_LT(candidates.indexOf(a.path()), candidates.indexOf(b.path()));
        EXPECT_LT(candidates.indexOf(b.path()), candidates.indexOf("/dev/ttyVQNOSUCH"));
    }
    {
        // The first name given wins, even when it is the link.
        ExtraPorts env(link + ":" + a.path());
        const QStringList candidates = MBCandidatePorts();
        EXPECT_EQ(candidates.count(link), 1);
        EXPECT_EQ(candidates.count(a.path()), 0);
    }
    {
        ExtraPorts env{QString()};
        const QStringList candidates = MBCandidatePorts();
        EXPECT_FALSE(candidates.contains(a.path()));
        EXPECT_FALSE(candidates.contains(b.path()));
    }
}

TEST(PortProbe, ListsOpenableTerminalsHighestFirst)
{
    std::vector<std::unique_ptr<Pty>> ptys;
    for (int i = 0; i < 3; ++i) {
        ptys.push_back(std::make_unique<Pty>());
        ASSERT_FALSE(ptys.back()->path().isEmpty());
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plainFile = dir.filePath("not-a-tty");
    {
        QFile f(plainFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QString extra;
    for (const auto &p : ptys)
        extra += p->path() + ":";
    ExtraPorts env(extra + plainFile + ":" + dir.filePath("missing"));

    const QStringList ports = MBListPorts();
    QStringList ours;
    for (const QString &name : ports)
        if (std::any_of(ptys.begin(), ptys.end(), [&](const auto &p) { return p->path() == name; }))
            ours << name;
    ASSERT_EQ(ours.size(), 3);
    EXPECT_TRUE(MBPortNameLess(ours[1], ours[0]));
    EXPECT_TRUE(MBPortNameLess(ours[2], ours[1]));
    for (qsizetype i = 1; i < ports.size(); ++i)
        EXPECT_FALSE(MBPortNameLess(ports[i - 1], ports[i])) << "list not highest first";
    EXPECT_FALSE(ports.contains(plainFile));
    EXPECT_FALSE(ports.contains(dir.filePath("missing")));
}

TEST(PortProbe, PortHeldByQSerialPortIsNotListed)
{
    Pty pty;
    ASSERT_FALSE(pty.path().isEmpty());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath("held-end");
    ASSERT_TRUE(QFile::link(pty.path(), link));
    ExtraPorts env(pty.path());

    ASSERT_TRUE(listed(pty.path()));
    {
        QSerialPort port;
        port.setPortName(pty.path());
        ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
        EXPECT_TRUE(MBPortLocked(pty.path()));
        EXPECT_FALSE(MBProbePort(pty.path()));
        EXPECT_FALSE(MBProbePort(link)); // another name of the same device
        EXPECT_FALSE(listed(pty.path()));
        // The probe must leave the holder's exclusive mode alone.
        EXPECT_FALSE(MBProbePort(pty.path()));
    }
    EXPECT_TRUE(listed(pty.path()));

    {
        // Held under the link's name: the lock file is per name, the device still counts.
        QSerialPort port;
        port.setPortName(link);
        ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
        EXPECT_TRUE(MBPortLocked(link));
        EXPECT_FALSE(MBProbePort(link));
        EXPECT_FALSE(MBProbePort(pty.path()));
    }
    EXPECT_TRUE(MBProbePort(link));
}

TEST(PortProbe, LockOfAnotherLiveProcessHidesThePortAndAStaleOneDoesNot)
{
    Pty pty;
    ASSERT_FALSE(pty.path().isEmpty());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath("locked-end");
    ASSERT_TRUE(QFile::link(pty.path(), link));
    ExtraPorts env(pty.path());

    OtherProcess other;
    ASSERT_GT(other.pid(), 0);
    {
        LockFile lock(pty.path(), other.pid());
        ASSERT_TRUE(lock.ok());
        EXPECT_TRUE(MBPortLocked(pty.path()));
        EXPECT_TRUE(MBPortLocked(link)); // checked under the canonical name too
        EXPECT_FALSE(listed(pty.path()));
    }
    {
        LockFile lock(link, other.pid()); // locked under the link's name only
        ASSERT_TRUE(lock.ok());
        EXPECT_TRUE(MBPortLocked(link));
        EXPECT_FALSE(MBProbePort(link));
        EXPECT_FALSE(MBPortLocked(pty.path()));
    }

    const qint64 deadPid = other.pid();
    other.stop();
    {
        LockFile lock(pty.path(), deadPid);
        ASSERT_TRUE(lock.ok());
        EXPECT_FALSE(MBPortLocked(pty.path()));
        EXPECT_TRUE(listed(pty.path()));
    }
    {
        // Unreadable content names no owner: ignored like a stale lock.
        LockFile lock(pty.path(), 0);
        ASSERT_TRUE(lock.ok());
        EXPECT_FALSE(MBPortLocked(pty.path()));
    }
}
