#include "PortProbe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QSet>

#include <algorithm>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// QSerialPort accepts bare names ("ttyS0") and means /dev/ttyS0; paths stay as they are.
QString systemLocation(const QString &name)
{
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1String("./"))
        || name.startsWith(QLatin1String("../")))
        return name;
    return QStringLiteral("/dev/") + name;
}

// Identity of a device for duplicate removal: its resolved path when it exists.
QString deviceKey(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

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

QStringList MBSystemPorts()
{
    QStringList names;
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos)
        names << info.systemLocation();
    return names;
}

QStringList MBExtraPorts()
{
    QStringList names;
    const QString extra = qEnvironmentVariable("VQ3580_EXTRA_PORTS");
    for (const QString &part : extra.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString name = part.trimmed();
        if (!name.isEmpty())
            names << systemLocation(name);
    }
    return names;
}

QString MBDeviceKey(const QString &path)
{
    return deviceKey(path);
}

QStringList MBCandidatePorts()
{
    const QStringList names = MBSystemPorts() + MBExtraPorts();
    QStringList result;
    QSet<QString> seen;
    for (const QString &name : names) {
        const QString key = deviceKey(name);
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
    const QByteArray device = QFile::encodeName(systemLocation(path));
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
    QStringList ports;
    const QStringList candidates = MBCandidatePorts();
    for (const QString &name : candidates)
        if (MBProbePort(name))
            ports << name;
    std::sort(ports.begin(), ports.end(), [](const QString &a, const QString &b) { return MBPortNameLess(b, a); });
    return ports;
}
