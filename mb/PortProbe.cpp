#include "PortProbe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Compares runs of digits by value, everything else character by character.
int naturalCompare(const QString &a, const QString &b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ie = i, je = j;
            while (ie < a.size() && a[ie].isDigit())
                ++ie;
            while (je < b.size() && b[je].isDigit())
                ++je;
            qsizetype is = i, js = j;
            while (is + 1 < ie && a[is] == QLatin1Char('0'))
                ++is;
            while (js + 1 < je && b[js] == QLatin1Char('0'))
                ++js;
            if (ie - is != je - js)
                return ie - is < je - js ? -1 : 1;
            for (; is < ie; ++is, ++js)
                if (a[is] != b[js])
                    return a[is] < b[js] ? -1 : 1;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j] ? -1 : 1;
            ++i;
            ++j;
        }
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

} // namespace

namespace {

// One line of a sysfs attribute, trimmed; empty when it cannot be read.
QByteArray readAttribute(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    return f.read(256).trimmed();
}

// "vendor:product:serial" of the USB device a tty belongs to, when it reports a serial number:
// the attributes of the nearest USB device above it in the device tree.
QString usbIdentity(const QString &deviceDir, const QString &devicesRoot)
{
    QString dir = QFileInfo(deviceDir).canonicalFilePath();
    while (dir.startsWith(devicesRoot)) {
        if (QFileInfo::exists(dir + QLatin1String("/idVendor"))) {
            bool vendorOk = false;
            bool productOk = false;
            const uint vendor = readAttribute(dir + QLatin1String("/idVendor")).toUInt(&vendorOk, 16);
            const uint product = readAttribute(dir + QLatin1String("/idProduct")).toUInt(&productOk, 16);
            const QString serial = QString::fromLatin1(readAttribute(dir + QLatin1String("/serial")));
            if (!vendorOk || !productOk || serial.isEmpty())
                return {};
            return QString::number(vendor, 16) + QLatin1Char(':') + QString::number(product, 16) + QLatin1Char(':')
                + serial;
        }
        dir = QFileInfo(dir).path();
    }
    return {};
}

} // namespace

QList<MBSystemPort> MBSystemPortList(const QString &sysfs)
{
    // The system's serial devices as the serial port library finds them, read from the kernel's
    // device tree directly: a terminal backed by a device, or one of the virtual kinds that
    // stand for a serial line (Bluetooth RFCOMM, tty0tty null modems, USB gadget serial). A UART
    // slot that the kernel knows has no UART behind it (type 0, unknown) is left out; the
    // library opens such a device to find that out, and the device stays closed here.
    QList<MBSystemPort> ports;
    const QString classDir = sysfs + QLatin1String("/class/tty");
    const QString devicesRoot = QFileInfo(sysfs).canonicalFilePath() + QLatin1String("/devices/");
    const QStringList names = QDir(classDir).entryList(QDir::Dirs | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        const QString base = classDir + QLatin1Char('/') + name;
        const QString device = base + QLatin1String("/device");
        if (QFileInfo::exists(device)) {
            if (QFileInfo::exists(base + QLatin1String("/type"))) {
                bool ok = false;
                const int type = readAttribute(base + QLatin1String("/type")).toInt(&ok);
                if (ok && type == 0)
                    continue;
            }
        } else if (!name.startsWith(QLatin1String("rfcomm")) && !name.startsWith(QLatin1String("tnt"))
                   && !name.startsWith(QLatin1String("ttyGS"))) {
            continue;
        }
        QString node = name;
        node.replace(QLatin1Char('!'), QLatin1Char('/')); // a device in a subfolder of /dev
        ports.append({QStringLiteral("/dev/") + node, usbIdentity(device, devicesRoot)});
    }
    return ports;
}

QStringList MBSystemPorts()
{
    QStringList names;
    for (const MBSystemPort &port : MBSystemPortList())
        names << port.location;
    return names;
}

QStringList MBExtraPorts()
{
    QStringList names;
    const QString extra = qEnvironmentVariable("VQ3580_EXTRA_PORTS");
    for (const QString &part : extra.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString name = part.trimmed();
        if (!name.isEmpty())
            names << MBPortSystemLocation(name);
    }
    return names;
}

QString MBDeviceKey(const QString &path)
{
    return MBPortDeviceKey(path);
}

QStringList MBCandidatePorts()
{
    return MBCandidatePorts(MBSystemPortList());
}

QStringList MBCandidatePorts(const QList<MBSystemPort> &system)
{
    QStringList names;
    for (const MBSystemPort &port : system)
        names << port.location;
    names += MBExtraPorts();
    QStringList result;
    QSet<QString> seen;
    for (const QString &name : names) {
        const QString key = MBPortDeviceKey(name);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        result << name;
    }
    return result;
}

bool MBProbePort(const QString &path)
{
    if (path.isEmpty() || MBPortLocked(path))
        return false;
    const QByteArray device = QFile::encodeName(MBPortSystemLocation(path));
    const int fd = ::open(device.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool usable = ::isatty(fd) == 1;
#ifdef TIOCGEXCL
    // A privileged open passes TIOCEXCL; the flag still tells that another handle holds it.
    int exclusive = 0;
    if (usable && ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0)
        usable = false;
#endif
    ::close(fd);
    return usable;
}

bool MBPortNameLess(const QString &a, const QString &b)
{
    const int c = naturalCompare(a, b);
    // Names equal by value ("ttyS01", "ttyS1") still need a strict order.
    return c != 0 ? c < 0 : a < b;
}

QStringList MBListPorts()
{
    return MBListPorts(MBSystemPortList());
}

QStringList MBListPorts(const QList<MBSystemPort> &system)
{
    QStringList ports;
    const QStringList candidates = MBCandidatePorts(system);
    for (const QString &name : candidates)
        if (MBProbePort(name))
            ports << name;
    std::sort(ports.begin(), ports.end(), [](const QString &a, const QString &b) { return MBPortNameLess(b, a); });
    return ports;
}
