#include "PortProbe.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSerialPort>
#include <QSerialPortInfo>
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

namespace {

// A small device tree in the layout of the kernel's: class/tty holds a link per terminal into
// devices/, a terminal backed by a device has a "device" link, a serial-core port a "type".
struct FakeSysfs {
    QTemporaryDir root;

    // A terminal; parent: its device's folder under devices/ (empty: a virtual terminal).
    void terminal(const QString &name, const QString &parent, std::optional<int> uartType = std::nullopt)
    {
        const QString dir = root.filePath(parent.isEmpty() ? "devices/virtual/tty/" + name : "devices/" + parent + "/tty/" + name);
        ASSERT_TRUE(QDir().mkpath(dir));
        ASSERT_TRUE(QDir().mkpath(root.filePath("class/tty")));
        ASSERT_TRUE(QFile::link(dir, root.filePath("class/tty/" + name)));
        if (!parent.isEmpty()) {
            ASSERT_TRUE(QFile::link(root.filePath("devices/" + parent), dir + "/device"));
        }
        if (uartType)
            attribute(dir + "/type", QByteArray::number(*uartType) + "\n");
    }
    static void attribute(const QString &path, const QByteArray &text)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    void usbDevice(const QString &folder, const QByteArray &vendor, const QByteArray &product, const QByteArray &serial)
    {
        const QString dir = root.filePath("devices/" + folder);
        ASSERT_TRUE(QDir().mkpath(dir));
        attribute(dir + "/idVendor", vendor + "\n");
        attribute(dir + "/idProduct", product + "\n");
        if (!serial.isEmpty())
            attribute(dir + "/serial", serial + "\n");
    }
};

} // namespace

// The system's serial devices are read from the device tree without opening any: terminals
// backed by a device, the virtual kinds that stand for a serial line, never an empty UART slot;
// a USB adapter that reports a serial number carries its identity.
TEST(PortProbe, SystemPortsFromTheDeviceTree)
{
    FakeSysfs sys;
    ASSERT_TRUE(sys.root.isValid());
    sys.terminal("tty0", QString());                        // a console: not a serial line
    sys.terminal("ptmx", QString());
    sys.terminal("ttyS0", "pnp0/00:01/00:01:0/00:01:0.0", 4); // a 16550A
    sys.terminal("ttyS1", "platform/serial8250/serial8250:0/serial8250:0.1", 0); // no UART behind it
    sys.terminal("rfcomm0", QString());                      // Bluetooth serial
    sys.terminal("ttyGS0", QString());                       // USB gadget serial
    sys.terminal("tnt0", QString());                         // tty0tty null modem
    sys.usbDevice("pci0000:00/0000:00:14.0/usb1/1-2", "0403", "6001", "A50285BI");
    sys.terminal("ttyUSB0", "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0");
    sys.usbDevice("pci0000:00/0000:00:14.0/usb1/1-3", "1a86", "7523", QByteArray()); // no serial number
    sys.terminal("ttyUSB1", "pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/ttyUSB1");
    sys.terminal("ttyACM0", "pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0"); // no USB device attributes above it
    sys.terminal("serial!ttyXR0", "pci0000:00/0000:00:1c.0/0000:02:00.0");

    QStringList locations;
    QStringList identities;
    for (const MBSystemPort &port : MBSystemPortList(sys.root.path())) {
        locations << port.location;
        identities << port.identity;
    }
    const QStringList expected{"/dev/rfcomm0", "/dev/serial/ttyXR0", "/dev/tnt0",  "/dev/ttyACM0",
                               "/dev/ttyGS0",  "/dev/ttyS0",         "/dev/ttyUSB0", "/dev/ttyUSB1"};
    EXPECT_EQ(locations, expected);
    EXPECT_EQ(identities.value(int(locations.indexOf("/dev/ttyUSB0"))), "403:6001:A50285BI");
    for (const char *bare : {"/dev/ttyUSB1", "/dev/ttyACM0", "/dev/ttyS0", "/dev/rfcomm0"})
        EXPECT_TRUE(identities.value(int(locations.indexOf(QString::fromLatin1(bare)))).isEmpty()) << bare;

    // Nothing there, nothing listed.
    EXPECT_TRUE(MBSystemPortList(sys.root.filePath("nowhere")).isEmpty());
}

// On this machine: the devices the serial port library reports, less empty UART slots (which
// it finds only by opening them, and which cannot carry a byte).
TEST(PortProbe, SystemPortsAreTheSerialLibrarysOwn)
{
    QStringList library;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        const QString type = "/sys/class/tty/" + info.portName() + "/type";
        QFile f(type);
        if (f.open(QIODevice::ReadOnly) && f.readAll().trimmed() == "0")
            continue;
        library << info.systemLocation();
    }
    QStringList ours = MBSystemPorts();
    library.sort();
    ours.sort();
    EXPECT_EQ(ours, library);
}
