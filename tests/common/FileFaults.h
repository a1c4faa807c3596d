#pragma once

// Real file-system faults for tests: a write that fails part-way as on a full disk, and the
// moment a program under test is ready for SIGTERM.

#include <QFile>
#include <QProcess>
#include <QString>

#include <csignal>
#include <functional>

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestUtil.h"

namespace testutil {

// Makes the calling process's files unable to grow beyond limitBytes: the write beyond fails
// with EFBIG (SIGXFSZ ignored) instead of killing the process, as a full disk makes it fail.
// The limit and the ignored signal are kept across exec.
inline bool limitFileSize(rlim_t limitBytes)
{
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{limitBytes, limitBytes};
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// Runs body in a child process under limitFileSize(limitBytes). The child's exit code is
// body's result: 0 for success, 1 for a reported failure (3: the limit could not be set).
inline int inChildWithFileSizeLimit(rlim_t limitBytes, const std::function<bool()> &body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!limitFileSize(limitBytes))
            ::_exit(3);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Runs body in a child process that cannot write where its user may not: as root the child
// becomes the user "nobody" first (root writes into read-only folders). The exit code is body's
// result as in inChildWithFileSizeLimit (4: the user could not be changed).
inline int inChildWithoutPrivileges(const std::function<bool()> &body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(4);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// A program started by process runs under a file size limit as "ulimit -f" in a shell sets it:
// SIGXFSZ keeps its default action (the end of the process) unless the program ignores it
// itself, so a test sees what the program does, not what limitFileSize() would arrange for it.
inline void startWithFileSizeLimit(QProcess &process, rlim_t limitBytes)
{
    process.setChildProcessModifier([limitBytes] {
        std::signal(SIGXFSZ, SIG_DFL);
        const rlimit limit{limitBytes, limitBytes};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(3);
    });
}

// True once the process catches sig (its handler is installed), read from /proc: a program
// that has come this far has passed its start-up.
inline bool catchesSignal(qint64 pid, int sig)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (sig - 1)) & 1u;
    return false;
}

inline bool waitUntilCatches(const QProcess &process, int sig, int timeoutMs)
{
    return waitUntil([&] { return process.state() == QProcess::Running && catchesSignal(process.processId(), sig); },
                     timeoutMs);
}

} // namespace testutil
