#include "PortLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <unistd.h>

namespace {

bool processAlive(qint64 pid)
{
    if (pid <= 0 || pid > 0x7FFFFFFF)
        return false;
    // EPERM: the process exists but belongs to someone else.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// Owner of a lock file. QLockFile writes the PID as the first text line; older UUCP tools
// write it as ten padded ASCII digits or as a raw 4-byte integer. 0 when unreadable.
qint64 lockOwner(const QString &lockPath)
{
    QFile f(lockPath);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray content = f.read(256);
    bool ok = false;
    const qint64 pid = content.split('\n').value(0).trimmed().toLongLong(&ok);
    if (ok)
        return pid;
    if (content.size() == 4) {
        int32_t raw = 0;
        std::memcpy(&raw, content.constData(), 4);
        return raw;
    }
    return 0;
}

bool lockHeldByLiveProcess(const QString &lockName)
{
    for (const QString &dir : MBLockDirectories()) {
        const QString lockPath = dir + QLatin1Char('/') + lockName;
        if (QFileInfo::exists(lockPath) && processAlive(lockOwner(lockPath)))
            return true;
    }
    return false;
}

} // namespace

QString MBLockFileName(const QString &path)
{
    QString name = MBPortSystemLocation(path);
    if (name.startsWith(QLatin1String("/dev/")))
        name = name.mid(5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("LCK..") + name;
}

QStringList MBLockDirectories()
{
    // QSerialPort takes the first of these that it can use; another program may have chosen
    // differently, so every one of them is looked at.
    QStringList dirs{QStringLiteral("/var/lock"),       QStringLiteral("/etc/locks"),
                     QStringLiteral("/var/spool/locks"), QStringLiteral("/var/spool/uucp"),
                     QStringLiteral("/tmp"),            QStringLiteral("/var/tmp"),
                     QStringLiteral("/var/lock/lockdev"), QStringLiteral("/run/lock"),
                     QStandardPaths::writableLocation(QStandardPaths::TempLocation)};
    QStringList result;
    QSet<QString> seen;
    for (const QString &dir : std::as_const(dirs)) {
        if (dir.isEmpty())
            continue;
        const QString key = MBPortDeviceKey(dir);
        if (seen.contains(key) || !QFileInfo(dir).isDir())
            continue;
        seen.insert(key);
        result << dir;
    }
    return result;
}

bool MBPortLocked(const QString &path)
{
    const QString location = MBPortSystemLocation(path);
    if (lockHeldByLiveProcess(MBLockFileName(location)))
        return true;
    const QString canonical = QFileInfo(location).canonicalFilePath();
    return !canonical.isEmpty() && canonical != location
        && lockHeldByLiveProcess(MBLockFileName(canonical));
}

QString MBPortSystemLocation(const QString &name)
{
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1String("./"))
        || name.startsWith(QLatin1String("../")))
        return name;
    return QStringLiteral("/dev/") + name;
}

QString MBPortDeviceKey(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}
