#include "SafeFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace safefile {

namespace {

QString shown(const QString &path) { return QDir::toNativeSeparators(path); }

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

Status cannotWrite(const QString &path, const QString &why)
{
    return Status::failure(QStringLiteral("Cannot write %1: %2").arg(shown(path), why));
}

Status cannotRead(const QString &path, const QString &why)
{
    return Status::failure(QStringLiteral("Cannot read %1: %2").arg(shown(path), why));
}

// Follows a chain of symbolic links to the path that would really be written. A dangling link
// gives its (missing) target, which is then created; a loop gives an empty string.
QString followLinks(const QString &path)
{
    QString current = QFileInfo(path).absoluteFilePath();
    for (int depth = 0; depth < 40; ++depth) {
        const QFileInfo info(current);
        if (!info.isSymLink())
            return current;
        current = info.symLinkTarget();
        if (current.isEmpty())
            return {};
    }
    return {};
}

bool statPath(const QString &path, struct stat &st)
{
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

bool existsButIsNotRegular(const QString &path)
{
    struct stat st {};
    return statPath(path, st) && !S_ISREG(st.st_mode);
}

Status writeFile(const QString &path, const QByteArray &data, Folder folder)
{
    if (path.isEmpty())
        return Status::failure(QStringLiteral("Cannot write a file without a name"));
    const QString target = followLinks(path);
    if (target.isEmpty())
        return cannotWrite(path, QStringLiteral("too many levels of symbolic links"));
    if (existsButIsNotRegular(target))
        return cannotWrite(path, QStringLiteral("it is not a regular file"));

    const QString dir = QFileInfo(target).absolutePath();
    if (!QFileInfo(dir).isDir()) {
        if (folder == Folder::MustExist)
            return cannotWrite(path, QStringLiteral("the folder %1 does not exist").arg(shown(dir)));
        if (!QDir().mkpath(dir))
            return cannotWrite(path, QStringLiteral("the folder %1 cannot be created").arg(shown(dir)));
    }

    QSaveFile file(target);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return cannotWrite(path, file.errorString());
    // The explicit flush is the point: its failure must cancel the commit, which would otherwise
    // rename a short temporary file over the original.
    if (file.write(data) != data.size() || !file.flush()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return cannotWrite(path, why);
    }
    // Some file systems (NFS, quotas, a failing disk) report a write error only when the data
    // reaches the disk; commit() would ignore it, so it is asked for here.
    if (::fsync(file.handle()) != 0 && errno != EINVAL) {
        const QString why = systemError(errno);
        file.cancelWriting();
        return cannotWrite(path, why);
    }
    if (!file.commit())
        return cannotWrite(path, file.errorString());
    return Status::success();
}

Status createNewFile(const QString &path, const QByteArray &data, bool *exists)
{
    if (exists)
        *exists = false;
    if (path.isEmpty())
        return Status::failure(QStringLiteral("Cannot write a file without a name"));
    const QString dir = QFileInfo(path).absolutePath();
    if (!QFileInfo(dir).isDir())
        return cannotWrite(path, QStringLiteral("the folder %1 does not exist").arg(shown(dir)));
    // O_EXCL makes "not there yet" and "now mine" one step: a file that appears meanwhile, or a
    // link in place of the name, is never written through.
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        if (exists)
            *exists = error == EEXIST;
        return cannotWrite(path, error == EEXIST ? QStringLiteral("a file of that name exists") : systemError(error));
    }
    const auto failAndRemove = [&](int error) {
        ::close(fd);
        ::unlink(name.constData());
        return cannotWrite(path, systemError(error));
    };
    const char *p = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return failAndRemove(n < 0 ? errno : ENOSPC);
        p += n;
        left -= n;
    }
    if (::fsync(fd) != 0 && errno != EINVAL)
        return failAndRemove(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(name.constData());
        return cannotWrite(path, systemError(error));
    }
    return Status::success();
}

Status createPrivateFile(const QString &path, const QByteArray &data, bool *exists)
{
    if (exists)
        *exists = false;
    if (path.isEmpty())
        return Status::failure(QStringLiteral("Cannot write a file without a name"));
    const QFileInfo info(path);
    const QString dir = info.absolutePath();
    if (!QFileInfo(dir).isDir())
        return cannotWrite(path, QStringLiteral("the folder %1 does not exist").arg(shown(dir)));
    // Written whole under a name of its own first, then linked to its name: link() refuses a name
    // that is taken, so the file appears whole or not at all.
    const QByteArray name = QFile::encodeName(info.absoluteFilePath());
    const QByteArray temporary = QFile::encodeName(
        QDir(dir).filePath(QStringLiteral(".%1.new-%2").arg(info.fileName()).arg(::getpid())));
    ::unlink(temporary.constData());
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return cannotWrite(path, systemError(errno));
    const auto failAndRemove = [&](int error) {
        ::close(fd);
        ::unlink(temporary.constData());
        return cannotWrite(path, systemError(error));
    };
    // The process's umask cannot widen 0600, but an inherited ACL could: the mode is set again.
    if (::fchmod(fd, 0600) != 0)
        return failAndRemove(errno);
    const char *p = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return failAndRemove(n < 0 ? errno : ENOSPC);
        p += n;
        left -= n;
    }
    if (::fsync(fd) != 0 && errno != EINVAL)
        return failAndRemove(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return cannotWrite(path, systemError(error));
    }
    const int linked = ::link(temporary.constData(), name.constData());
    const int error = errno;
    ::unlink(temporary.constData());
    if (linked != 0) {
        if (exists)
            *exists = error == EEXIST;
        return cannotWrite(path, error == EEXIST ? QStringLiteral("a file of that name exists") : systemError(error));
    }
    return Status::success();
}

Status readFile(const QString &path, QByteArray &data, qint64 maxBytes)
{
    data.clear();
    if (path.isEmpty())
        return Status::failure(QStringLiteral("Cannot read a file without a name"));
    // Opening without blocking and checking what was opened: a FIFO put in place of the file
    // would otherwise hang the program until something writes to it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return cannotRead(path, systemError(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return cannotRead(path, QStringLiteral("it is not a regular file"));
    }
    if (st.st_size > maxBytes) {
        ::close(fd);
        return cannotRead(path, QStringLiteral("the file is too large (%1 bytes; at most %2 are read)")
                                    .arg(qint64(st.st_size))
                                    .arg(maxBytes));
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return cannotRead(path, file.errorString());
    }
    // Read to the end, whatever size the file had when it was opened (it may grow meanwhile),
    // but never more than one byte beyond the limit: that byte tells a file that grew too large.
    // The buffer grows with what arrives instead of being sized for the limit.
    QByteArray bytes;
    bytes.reserve(qsizetype(std::min<qint64>(st.st_size, maxBytes)) + 1);
    for (;;) {
        const qint64 room = maxBytes + 1 - bytes.size();
        if (room <= 0)
            break;
        const qsizetype used = bytes.size();
        const qint64 spare = bytes.capacity() - used;
        const qint64 chunk = std::min<qint64>(room, spare > 0 ? spare : 64 * 1024);
        bytes.resize(used + qsizetype(chunk));
        const qint64 n = file.read(bytes.data() + used, chunk);
        bytes.resize(used + qsizetype(std::max<qint64>(n, 0)));
        if (n < 0)
            return cannotRead(path, file.errorString());
        if (n == 0)
            break;
    }
    if (bytes.size() > maxBytes)
        return cannotRead(path, QStringLiteral("the file is too large (more than %1 bytes)").arg(maxBytes));
    data = std::move(bytes);
    return Status::success();
}

// --- Appender -------------------------------------------------------------------------------

Appender::Appender() = default;

Appender::~Appender() { close(); }

bool Appender::isOpen() const { return m_file && m_file->isOpen(); }

void Appender::close()
{
    if (m_file)
        m_file->close();
    m_file.reset();
}

Status Appender::fail(const QString &why)
{
    close();
    return cannotWrite(m_path, why);
}

Status Appender::open(const QString &path, Mode mode)
{
    close();
    m_path = path;
    m_written = 0;
    if (path.isEmpty())
        return Status::failure(QStringLiteral("Cannot write a file without a name"));
    if (existsButIsNotRegular(path))
        return cannotWrite(path, QStringLiteral("it is not a regular file"));
    if (!QFileInfo(QFileInfo(path).absolutePath()).isDir())
        return cannotWrite(path, QStringLiteral("the folder does not exist"));

    m_file = std::make_unique<QFile>(path);
    QIODevice::OpenMode how = QIODevice::WriteOnly | QIODevice::Unbuffered;
    how |= mode == Mode::Append ? QIODevice::Append : QIODevice::Truncate;
    if (!m_file->open(how))
        return fail(m_file->errorString());
    struct stat st {};
    if (::fstat(m_file->handle(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(QStringLiteral("it is not a regular file"));
    m_device = quint64(st.st_dev);
    m_inode = quint64(st.st_ino);
    m_written = m_file->size();
    return Status::success();
}

Status Appender::append(const QByteArray &data)
{
    if (!isOpen())
        return Status::failure(QStringLiteral("Cannot write %1: the file is not open").arg(shown(m_path)));
    // Writing on into a file whose folder was deleted succeeds and goes nowhere: check that the
    // name still leads to the file this appender writes.
    struct stat st {};
    if (!statPath(m_path, st) || quint64(st.st_dev) != m_device || quint64(st.st_ino) != m_inode)
        return fail(QStringLiteral("the file or its folder was removed or replaced"));
    const qint64 before = m_written;
    const qint64 n = m_file->write(data);
    if (n != data.size()) {
        const QString why = n < 0 ? m_file->errorString() : QStringLiteral("the disk is full or the file too large");
        // A record cut in half would be read as a record: the file ends after the last whole one.
        if (n > 0)
            (void)::ftruncate(m_file->handle(), before);
        return fail(why);
    }
    m_written += n;
    return Status::success();
}

} // namespace safefile
