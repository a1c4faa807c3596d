#pragma once

// Runs a piece of a test in a child process under conditions the test process itself should
// not live in: without root's right to write anywhere, or with a limit on the size of files,
// as on a full disk.

#include <csignal>
#include <functional>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace childprocess {

struct Conditions {
    // Drop root's privileges (to "nobody"), so that a folder's permissions hold.
    bool withoutRoot = false;
    // Files may grow to at most this many bytes: a write beyond fails (EFBIG), as on a full disk.
    rlim_t fileSizeLimit = RLIM_INFINITY;
};

// The child's exit code is body's result: 0 for true, 1 for false; 3 when the conditions could
// not be set up; 100 + the signal that ended it.
inline int run(const Conditions &c, const std::function<bool()> &body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (c.fileSizeLimit != RLIM_INFINITY) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{c.fileSizeLimit, c.fileSizeLimit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(3);
        }
        if (c.withoutRoot && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

} // namespace childprocess
