#include "UsbTmcTransport.h"

#include <QFile>
#include <QMetaObject>
#include <QTimer>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <linux/usb/tmc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace bench {

namespace {

enum ResultKind { Sent = 0, Received = 1, Failed = 2 };

QString systemError(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

} // namespace

struct UsbTmcTransport::Worker {
    struct Job {
        bool read = false;
        bool clear = false; // the device's clear request
        QByteArray bytes; // to write
        int timeoutMs = 0;
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool stop = false;
    UsbTmcTransport *owner = nullptr; // guarded by mutex; null once the owner is gone
    int fd = -1;
    int wakePipe[2] = {-1, -1};
    bool usbtmc = false; // the kernel's usbtmc driver (reads block until the answer)
    std::thread thread;

    // Hands a result to the owner on its own thread, if there still is one.
    void post(int kind, const QByteArray &bytes = {}, const QString &error = {})
    {
        std::lock_guard lock(mutex);
        if (!owner)
            return;
        QMetaObject::invokeMethod(
            owner, [o = owner, kind, bytes, error] { o->workerResult(kind, bytes, error); }, Qt::QueuedConnection);
    }

    bool stopping()
    {
        std::lock_guard lock(mutex);
        return stop;
    }

    // Waits until fd is ready for the given events, the time is up or the worker is woken.
    // 1 ready, 0 time up, -1 woken or failed (errno kept).
    int waitFor(short events, int timeoutMs)
    {
        pollfd fds[2] = {{fd, events, 0}, {wakePipe[0], POLLIN, 0}};
        for (;;) {
            const int n = ::poll(fds, 2, timeoutMs);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return -1;
            if (n == 0)
                return 0;
            if (fds[1].revents) {
                errno = 0;
                return -1;
            }
            if (fds[0].revents & (POLLERR | POLLNVAL)) {
                errno = EIO;
                return -1;
            }
            return 1;
        }
    }

    bool writeAll(const QByteArray &bytes, QString *error)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN) {
                // Only a stand-in device is non-blocking; give it a while to take the bytes, but
                // not past a close (which must not wait for a device that takes nothing).
                pollfd p[2] = {{fd, POLLOUT, 0}, {wakePipe[0], POLLIN, 0}};
                if (::poll(p, 2, 2000) <= 0 || (p[0].revents & (POLLERR | POLLNVAL)) || !(p[0].revents & POLLOUT)) {
                    *error = QStringLiteral("the device takes no data");
                    return false;
                }
                continue;
            }
            if (n <= 0) {
                *error = systemError(n < 0 ? errno : EIO);
                return false;
            }
            done += n;
        }
        return true;
    }

    void readAnswer(int timeoutMs)
    {
        char buf[4096];
        if (!usbtmc) {
            const int w = waitFor(POLLIN, timeoutMs);
            if (w == 0)
                return; // the session's own timer reports the silence
            if (w < 0) {
                if (errno != 0)
                    post(Failed, {}, systemError(errno));
                return;
            }
        } else {
            // The driver's wait for this answer ends with the session's.
            __u32 t = __u32(std::max(timeoutMs, 100));
            ::ioctl(fd, USBTMC_IOCTL_SET_TIMEOUT, &t);
        }
        ssize_t n;
        do {
            n = ::read(fd, buf, sizeof buf);
        } while (n < 0 && errno == EINTR);
        if (n > 0) {
            post(Received, QByteArray(buf, n));
        } else if (n < 0 && (errno == ETIMEDOUT || errno == EAGAIN || errno == EWOULDBLOCK)) {
            // No answer yet: the session's timer reports it.
        } else {
            post(Failed, {}, n == 0 ? QStringLiteral("the device was closed") : systemError(errno));
        }
    }

    void run()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stop || !jobs.empty(); });
                if (jobs.empty())
                    break;
                // Bytes still queued at a stop (a last standby command) go out; reads do not.
                job = std::move(jobs.front());
                jobs.pop_front();
                if (stop && (job.read || job.clear))
                    continue;
            }
            if (job.clear) {
                // INITIATE_CLEAR and its status polling: the kernel does both and returns once
                // the device has emptied its buffers (or failed to). A device that is gone shows
                // on the next read or write.
                if (usbtmc)
                    ::ioctl(fd, USBTMC_IOCTL_CLEAR);
            } else if (job.read) {
                readAnswer(job.timeoutMs);
            } else {
                QString error;
                if (writeAll(job.bytes, &error))
                    post(Sent);
                else if (!error.isEmpty())
                    post(Failed, {}, error);
            }
        }
        ::close(fd);
        ::close(wakePipe[0]);
        ::close(wakePipe[1]);
    }
};

UsbTmcTransport::UsbTmcTransport(const QString &path, QObject *parent) : BenchTransport(parent), path_(path) {}

UsbTmcTransport::~UsbTmcTransport() { close(); }

QString UsbTmcTransport::description() const { return QStringLiteral("usbtmc:") + path_; }

bool UsbTmcTransport::isOpen() const { return open_; }

void UsbTmcTransport::open(int)
{
    close();
    const QByteArray path = QFile::encodeName(path_);
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const QString error = QStringLiteral("cannot open %1: %2").arg(path_, systemError(errno));
        QTimer::singleShot(0, this, [this, error] { emit failed(error); });
        return;
    }
    auto w = std::make_shared<Worker>();
    w->fd = fd;
    __u32 timeout = 0;
    w->usbtmc = ::ioctl(fd, USBTMC_IOCTL_GET_TIMEOUT, &timeout) == 0;
    if (!w->usbtmc)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); // reads wait in poll(), never in read()
    if (::pipe2(w->wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        const QString error = QStringLiteral("cannot open %1: %2").arg(path_, systemError(errno));
        ::close(fd);
        QTimer::singleShot(0, this, [this, error] { emit failed(error); });
        return;
    }
    w->owner = this;
    w->thread = std::thread([w] { w->run(); }); // the lambda keeps the worker alive until it ends
    worker_ = std::move(w);
    open_ = true;
    QTimer::singleShot(0, this, [this] {
        if (open_)
            emit opened();
    });
}

void UsbTmcTransport::close()
{
    open_ = false;
    if (!worker_)
        return;
    std::shared_ptr<Worker> w = std::move(worker_);
    {
        std::lock_guard lock(w->mutex);
        w->stop = true;
        w->owner = nullptr;
    }
    w->wake.notify_all();
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(w->wakePipe[1], &c, 1);
    if (w->usbtmc) {
        // A read in the driver ends by its own timeout; nobody waits for it.
        w->thread.detach();
    } else {
        w->thread.join(); // woken through the pipe: ends at once
    }
}

void UsbTmcTransport::send(const QByteArray &bytes)
{
    if (!open_)
        return;
    {
        std::lock_guard lock(worker_->mutex);
        worker_->jobs.push_back({false, false, bytes, 0});
    }
    worker_->wake.notify_all();
}

bool UsbTmcTransport::clearDevice()
{
    if (!open_)
        return false;
    {
        std::lock_guard lock(worker_->mutex);
        worker_->jobs.push_back({false, true, {}, 0});
    }
    worker_->wake.notify_all();
    return worker_->usbtmc;
}

void UsbTmcTransport::expectAnswer(int timeoutMs)
{
    if (!open_)
        return;
    {
        std::lock_guard lock(worker_->mutex);
        worker_->jobs.push_back({true, false, {}, timeoutMs});
    }
    worker_->wake.notify_all();
}

void UsbTmcTransport::workerResult(int kind, const QByteArray &bytes, const QString &error)
{
    if (!open_)
        return;
    switch (kind) {
    case Sent:
        emit sent();
        break;
    case Received:
        emit received(bytes);
        break;
    default: {
        const QString reason = QStringLiteral("the device %1 went away (%2)").arg(path_, error);
        close();
        emit failed(reason);
        break;
    }
    }
}

} // namespace bench
