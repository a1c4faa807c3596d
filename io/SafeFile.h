#pragma once

// Every file the programs write goes through here: the INI file, the simulator's state, settings
// files, records and logs.
//
// QSaveFile alone is not enough. It buffers small writes, and when the flush inside commit()
// fails (a full disk) it still renames the short temporary file over the original, so an INI
// that was fine becomes empty. These routines check every write and the flush before they
// commit, and they never replace what is not a regular file: a symbolic link to a device node
// (think of /dev/null under sudo) or a FIFO is refused, not overwritten or waited on.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <memory>

namespace safefile {

// The outcome of an operation: ok, or a sentence a user can act on ("... : No space left on
// device"), naming the file.
struct Status {
    bool ok = true;
    QString error;

    explicit operator bool() const { return ok; }
    static Status success() { return {}; }
    static Status failure(const QString &message) { return {false, message}; }
};

enum class Folder {
    MustExist,      // a missing folder is an error (a vanished or unmounted folder stays visible)
    CreateMissing,  // create the folders on the way, as for a first start
};

// Replaces the file at path with data, or leaves the old file exactly as it was and says why.
// A symbolic link is followed and its target replaced (the link stays a link); a target that
// exists and is not a regular file is refused. The permissions of an existing file are kept.
Status writeFile(const QString &path, const QByteArray &data, Folder folder = Folder::MustExist);

// Creates a new file holding data, for records that must never replace an earlier one. A name
// that is taken (a file, a folder, a link, even a dangling one) is refused, and *exists says so,
// so that the caller can pick another name. Every write and the flush are checked; on failure
// the partly written new file is removed again. The folder must exist.
Status createNewFile(const QString &path, const QByteArray &data, bool *exists = nullptr);

// The same for a secret (a signing key): the file is readable and writable by its user only
// (mode 0600) from its first byte, and it appears under its name only once it is whole, so that
// another program making the same file at the same moment either finds it whole or finds none
// (and *exists says so).
Status createPrivateFile(const QString &path, const QByteArray &data, bool *exists = nullptr);

// Reads a whole regular file. Refuses, at once and without blocking, what is not a regular file
// (a FIFO, a device, a folder), and a file larger than maxBytes ("too large", not a cut-off read).
constexpr qint64 kDefaultReadLimit = 64 * 1024 * 1024;
Status readFile(const QString &path, QByteArray &data, qint64 maxBytes = kDefaultReadLimit);

// True when path names something that exists but is not a regular file (after following links).
bool existsButIsNotRegular(const QString &path);

// A file that grows by whole records (a log, a recorder's rows). Every append is written whole
// and handed to the operating system before it returns, so what was appended survives a crash
// of the program. An append that cannot be written whole, or that finds the file removed or
// replaced since it was opened (its folder deleted, a disk unmounted), fails and closes the
// file: nothing is written after a failure.
class Appender
{
public:
    Appender();
    ~Appender();
    Appender(const Appender &) = delete;
    Appender &operator=(const Appender &) = delete;

    enum class Mode { Truncate, Append };
    Status open(const QString &path, Mode mode = Mode::Truncate);
    Status append(const QByteArray &data);
    void close();
    bool isOpen() const;
    QString path() const { return m_path; }
    qint64 bytesWritten() const { return m_written; }

private:
    Status fail(const QString &why); // closes, and says "Cannot write <path>: <why>"

    std::unique_ptr<QFile> m_file;
    QString m_path;
    qint64 m_written = 0;
    quint64 m_device = 0;
    quint64 m_inode = 0;
};

} // namespace safefile
