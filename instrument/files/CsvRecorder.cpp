#include "CsvRecorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString shown(const QString &path) { return QDir::toNativeSeparators(path); }

safefile::Status cannotWrite(const QString &path, const QString &why)
{
    return safefile::Status::failure(QStringLiteral("Cannot write %1: %2").arg(shown(path), why));
}

// The file a name really leads to: a link is followed (and stays a link), so that the new file
// takes the place of its target. A dangling link gives its missing target; a loop, nothing.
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

// The reason of a failure the safe routines word as "Cannot write <path>: <reason>".
QString reason(const safefile::Status &st, const QString &path)
{
    const QString prefix = QStringLiteral("Cannot write %1: ").arg(shown(path));
    return st.error.startsWith(prefix) ? st.error.mid(prefix.size()) : st.error;
}

bool statPath(const QString &path, struct stat &st)
{
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

CsvRecorder::~CsvRecorder() { stop(); }

bool CsvRecorder::isRecording() const { return !m_pending.isEmpty() || m_file.isOpen(); }

safefile::Status CsvRecorder::start(const QString &path)
{
    stop();
    m_path = path;
    m_target.clear();
    m_rows = 0;
    m_error.clear();
    m_device = m_inode = 0;
    auto refuse = [this](const safefile::Status &st) {
        m_error = st.error;
        return st;
    };
    if (path.isEmpty())
        return refuse(safefile::Status::failure(QStringLiteral("Cannot write a file without a name")));
    m_target = followLinks(path);
    if (m_target.isEmpty())
        return refuse(cannotWrite(path, QStringLiteral("too many levels of symbolic links")));
    if (safefile::existsButIsNotRegular(m_target))
        return refuse(cannotWrite(path, QStringLiteral("it is not a regular file")));
    if (!QFileInfo(QFileInfo(m_target).absolutePath()).isDir())
        return refuse(cannotWrite(path, QStringLiteral("the folder does not exist")));
    // The file is replaced, not written into: one its user may not write stays protected.
    if (QFileInfo::exists(m_target) && ::access(QFile::encodeName(m_target).constData(), W_OK) != 0)
        return refuse(cannotWrite(path, QString::fromLocal8Bit(std::strerror(errno))));
    // The new file is made now, empty: a folder that takes no new file is found out at the
    // start, not at the first row.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const QString candidate = QStringLiteral("%1.new-%2").arg(m_target).arg(
            QRandomGenerator::global()->bounded(1000000), 6, 10, QLatin1Char('0'));
        bool exists = false;
        const safefile::Status st = safefile::createNewFile(candidate, QByteArray(), &exists);
        if (st) {
            m_pending = candidate;
            return st;
        }
        if (!exists)
            return refuse(cannotWrite(path, reason(st, candidate)));
    }
    return refuse(cannotWrite(path, QStringLiteral("no free name for a new file beside it")));
}

safefile::Status CsvRecorder::putInPlace(const QByteArray &firstRows)
{
    auto fail = [this](const QString &why) {
        discardPending();
        const safefile::Status st = cannotWrite(m_path, why);
        m_error = st.error;
        return st;
    };
    if (safefile::Status st = m_file.open(m_pending, safefile::Appender::Mode::Append); !st)
        return fail(reason(st, m_pending));
    if (safefile::Status st = m_file.append(firstRows); !st)
        return fail(reason(st, m_pending));
    m_file.close();
    const QByteArray from = QFile::encodeName(m_pending);
    const QByteArray to = QFile::encodeName(m_target);
    // The file replaced keeps its permissions.
    struct stat old {};
    if (statPath(m_target, old) && S_ISREG(old.st_mode))
        (void)::chmod(from.constData(), old.st_mode & 07777);
    if (::rename(from.constData(), to.constData()) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    m_pending.clear();
    m_rows = 1;
    struct stat placed {};
    if (statPath(m_target, placed)) {
        m_device = quint64(placed.st_dev);
        m_inode = quint64(placed.st_ino);
    }
    // From here on rows are appended to the file under its own name; the appender checks at
    // every row that the name still leads to it.
    const safefile::Status st = m_file.open(m_target, safefile::Appender::Mode::Append);
    if (!st)
        m_error = st.error;
    return st;
}

safefile::Status CsvRecorder::record(const replyrecord::Reading &reading)
{
    if (!m_pending.isEmpty())
        return putInPlace(replyrecord::csvHeader() + replyrecord::csvRow(reading));
    const safefile::Status st = m_file.append(replyrecord::csvRow(reading));
    if (st)
        ++m_rows;
    else
        m_error = st.error; // the appender has closed the file: nothing is written after this
    return st;
}

bool CsvRecorder::rowsInFile() const
{
    if (m_rows == 0 || m_target.isEmpty())
        return false;
    struct stat st {};
    return statPath(m_target, st) && quint64(st.st_dev) == m_device && quint64(st.st_ino) == m_inode;
}

void CsvRecorder::discardPending()
{
    m_file.close();
    if (!m_pending.isEmpty())
        (void)::unlink(QFile::encodeName(m_pending).constData());
    m_pending.clear();
}

void CsvRecorder::stop()
{
    discardPending();
    m_file.close();
}
