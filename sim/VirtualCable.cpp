#include "VirtualCable.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Bytes one direction may hold (on the simulated line plus waiting for the receiving pty)
// before the cable stops reading the sender; the sender's pty buffer then fills and its
// writes wait, so nothing is lost however fast one side writes.
constexpr qsizetype kDirectionLimit = 64 * 1024;
constexpr qsizetype kReadChunk = 4096;
constexpr int kLongestGarbage = 4096;

QString systemError(const char *what, int err)
{
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(what), QString::fromLocal8Bit(std::strerror(err)));
}

// FIFO of bytes with cheap removal from the front.
class ByteQueue
{
public:
    qsizetype size() const { return buf_.size() - head_; }
    bool isEmpty() const { return size() == 0; }
    const char *data() const { return buf_.constData() + head_; }
    void append(const char *p, qsizetype n) { buf_.append(p, n); }
    void append(char c) { buf_.append(c); }
    void consume(qsizetype n)
    {
        head_ += n;
        if (head_ >= buf_.size()) {
            clear();
        } else if (head_ > 16 * 1024 && head_ * 2 > buf_.size()) {
            buf_.remove(0, head_);
            head_ = 0;
        }
    }
    void clear()
    {
        buf_.clear();
        head_ = 0;
    }

private:
    QByteArray buf_;
    qsizetype head_ = 0;
};

void closeFd(int &fd)
{
    if (fd >= 0) {
        while (::close(fd) < 0 && errno == EINTR) {
        }
    }
    fd = -1;
}

bool setFdFlags(int fd)
{
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0)
        return false;
    const int fdfl = ::fcntl(fd, F_GETFD);
    return fdfl >= 0 && ::fcntl(fd, F_SETFD, fdfl | FD_CLOEXEC) >= 0;
}

} // namespace

struct VirtualCable::Impl
{
    // One pseudo-terminal: the master we relay through and our own handle on the slave, kept
    // open so the master never reports EIO while the user's program has the slave closed.
    struct Port
    {
        int master = -1;
        int slave = -1;
        QString path;
        QSocketNotifier *reader = nullptr; // master readable: the program at this end wrote
        QSocketNotifier *writer = nullptr; // master writable again: room for the bytes towards it
        bool plugged = false;
        int watch = -1; // inotify watch on the slave's device node (see watchHolders)
    };

    // Bytes travelling from one end to the other.
    struct Direction
    {
        ByteQueue line; // read from the sender, not yet through the paced line
        ByteQueue out;  // through the line, waiting for room in the receiver's pty
        QTimer *pacer = nullptr;
        qint64 lineStartNs = 0; // when the first byte of the current run started on the line
        qint64 lineSent = 0;    // bytes of the current run already delivered
        Faults faults;
        std::mt19937 rng;
        uint64_t relayed = 0;

        qsizetype pending() const { return line.size() + out.size(); }
        bool faulty() const
        {
            return faults.corruptProbability > 0.0 || faults.dropProbability > 0.0
                   || faults.garbageProbability > 0.0;
        }
    };

    explicit Impl(VirtualCable *owner)
        : q(owner)
    {
    }

    VirtualCable *q;
    Port ports[2];
    Direction dirs[2]; // indexed by the sending end
    QStringList links;
    int inotify = -1;
    QSocketNotifier *holderEvents = nullptr;
    QElapsedTimer clock;
    uint32_t baud = 0;
    bool open = false;
    std::unique_ptr<sim::AnswerShaper> shaper; // answer faults of the instrument at shaperEnd
    int shaperEnd = 0;

    static int other(int end) { return 1 - end; }

    bool openPort(Port &p, QString *error);
    void releasePort(Port &p);
    void resetDirection(Direction &d);
    void onReadable(int from);
    void onWritable(int to);
    void accept(int from, const char *data, qsizetype n);
    void put(int from, const char *data, qsizetype n);
    void pace(int from);
    void schedulePacer(int from, qint64 nowNs);
    void flush(int from);
    void updateReader(int from);
    void watchHolders();
    void unwatch(Port &p);
    void onHolderEvents();
};

bool VirtualCable::Impl::openPort(Port &p, QString *error)
{
    const auto fail = [&](const char *what) {
        if (error)
            *error = systemError(what, errno);
        releasePort(p);
        return false;
    };

    p.master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (p.master < 0)
        return fail("posix_openpt");
    if (!setFdFlags(p.master))
        return fail("fcntl");
    if (::grantpt(p.master) < 0)
        return fail("grantpt");
    if (::unlockpt(p.master) < 0)
        return fail("unlockpt");
    char name[128];
    if (::ptsname_r(p.master, name, sizeof name) != 0)
        return fail("ptsname_r");

    // Raw at once: before anybody opens the slave, nothing may be echoed back or translated.
    p.slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (p.slave < 0)
        return fail("open slave");
    termios tio {};
    if (::tcgetattr(p.slave, &tio) < 0)
        return fail("tcgetattr");
    ::cfmakeraw(&tio);
    if (::tcsetattr(p.slave, TCSANOW, &tio) < 0)
        return fail("tcsetattr");

    p.path = QString::fromLocal8Bit(name);
    p.plugged = true;
    return true;
}

void VirtualCable::Impl::releasePort(Port &p)
{
    // Our own handle's close is no program letting go of the end.
    unwatch(p);
    // Notifiers go before their descriptor: a notifier on a closed (or reused) fd would make
    // the event dispatcher poll the wrong thing. Our handlers never call out to user code, so
    // a notifier is never deleted from inside its own activation.
    for (QSocketNotifier **n : { &p.reader, &p.writer }) {
        if (*n) {
            (*n)->setEnabled(false);
            delete *n;
            *n = nullptr;
        }
    }
    closeFd(p.master);
    closeFd(p.slave);
    p.path.clear();
    p.plugged = false;
}

void VirtualCable::Impl::resetDirection(Direction &d)
{
    if (d.pacer)
        d.pacer->stop();
    d.line.clear();
    d.out.clear();
    d.lineSent = 0;
}

void VirtualCable::Impl::onReadable(int from)
{
    Port &p = ports[from];
    Direction &d = dirs[from];
    if (!p.plugged)
        return;
    const qsizetype room = kDirectionLimit - d.pending();
    if (room <= 0) {
        p.reader->setEnabled(false);
        return;
    }
    char buf[kReadChunk];
    const ssize_t n = ::read(p.master, buf, size_t(std::min(room, kReadChunk)));
    if (n > 0) {
        accept(from, buf, qsizetype(n));
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    // EOF or EIO: the master has nothing more to give. Leaving the notifier on would make it
    // fire in a loop, so this end stops sending (it cannot happen while we hold the slave).
    p.reader->setEnabled(false);
}

void VirtualCable::Impl::onWritable(int to)
{
    const int from = other(to);
    flush(from);
    updateReader(from); // the sender may have been held back while the queue was full
}

void VirtualCable::Impl::accept(int from, const char *data, qsizetype n)
{
    if (shaper && from == shaperEnd && ports[other(from)].plugged) {
        // The instrument's answers go through its fault plan first; they reach the line now,
        // later or never (put).
        shaper->answer(data, n);
        updateReader(from);
        return;
    }
    put(from, data, n);
}

void VirtualCable::Impl::put(int from, const char *data, qsizetype n)
{
    Direction &d = dirs[from];
    if (!ports[other(from)].plugged)
        return; // nobody at the far end: the bytes fall out of the loose plug

    const bool wasIdle = d.line.isEmpty();
    ByteQueue &dest = baud ? d.line : d.out;
    // Towards an instrument with answer faults: what it hears (after the line's noise) tells
    // the plan which request comes, and a busy instrument hears nothing.
    ByteQueue heard;
    const bool listening = shaper && from == other(shaperEnd);
    ByteQueue &into = listening ? heard : dest;
    if (!d.faulty()) {
        into.append(data, n);
    } else {
        // The same number of draws per byte whatever the outcome, so a seed gives the same
        // faults for the same traffic however the reads happen to chunk it.
        const Faults &f = d.faults;
        const auto hit = [](uint32_t r, double p) { return double(r) * (1.0 / 4294967296.0) < p; };
        for (qsizetype i = 0; i < n; ++i) {
            char c = data[i];
            const uint32_t rGarbage = d.rng(), rDrop = d.rng(), rCorrupt = d.rng();
            if (hit(rGarbage, f.garbageProbability)) {
                const uint32_t len = 1 + d.rng() % uint32_t(std::clamp(f.garbageMaxLength, 1, kLongestGarbage));
                for (uint32_t k = 0; k < len; ++k)
                    into.append(char(d.rng() & 0xFF));
            }
            if (hit(rDrop, f.dropProbability))
                continue;
            if (hit(rCorrupt, f.corruptProbability))
                c = char(uint8_t(c) ^ uint8_t(1u << (d.rng() % 8)));
            into.append(c);
        }
    }
    if (listening) {
        const QByteArray passed = shaper->hear(heard.data(), heard.size());
        dest.append(passed.constData(), passed.size());
    }

    if (baud) {
        if (wasIdle && !d.line.isEmpty()) {
            // A new run starts on the line now: its first byte arrives one byte time later.
            d.lineStartNs = clock.nsecsElapsed();
            d.lineSent = 0;
            schedulePacer(from, d.lineStartNs);
        }
    } else {
        flush(from);
    }
    updateReader(from);
}

void VirtualCable::Impl::pace(int from)
{
    Direction &d = dirs[from];
    if (!baud) {
        d.out.append(d.line.data(), d.line.size());
        d.line.clear();
    } else if (!d.line.isEmpty()) {
        const qint64 now = clock.nsecsElapsed();
        const double bitsDone = double(now - d.lineStartNs) * double(baud) * 1e-9;
        const qint64 through = qint64(bitsDone / 10.0) - d.lineSent;
        const qsizetype count = qsizetype(std::clamp<qint64>(through, 0, d.line.size()));
        if (count > 0) {
            d.out.append(d.line.data(), count);
            d.line.consume(count);
            d.lineSent += count;
        }
        if (!d.line.isEmpty())
            schedulePacer(from, now);
    }
    flush(from);
    updateReader(from);
}

void VirtualCable::Impl::schedulePacer(int from, qint64 nowNs)
{
    Direction &d = dirs[from];
    // Next byte's arrival, at millisecond granularity: the timer only ticks while bytes wait.
    const double byteNs = 1e10 / double(baud);
    const double dueNs = double(d.lineStartNs) + double(d.lineSent + 1) * byteNs;
    const int ms = std::max(1, int(std::ceil((dueNs - double(nowNs)) * 1e-6)));
    d.pacer->start(ms);
}

void VirtualCable::Impl::flush(int from)
{
    Direction &d = dirs[from];
    Port &p = ports[other(from)];
    if (!p.plugged) {
        d.out.clear();
        return;
    }
    while (!d.out.isEmpty()) {
        const ssize_t n = ::write(p.master, d.out.data(), size_t(d.out.size()));
        if (n > 0) {
            d.out.consume(qsizetype(n));
            d.relayed += uint64_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            p.writer->setEnabled(true); // the receiver's input queue is full: wait for room
            return;
        }
        d.out.clear(); // the pty refuses the bytes for good
        break;
    }
    p.writer->setEnabled(false);
}

void VirtualCable::Impl::updateReader(int from)
{
    Port &p = ports[from];
    if (p.reader)
        p.reader->setEnabled(p.plugged && dirs[from].pending() < kDirectionLimit);
}

// A program that opens an end the way QSerialPort does puts the tty into exclusive mode
// (TIOCEXCL), and takes it out again when it closes the port. One that dies first (killed,
// Ctrl+C, a broken pipe) leaves the mode set, and the kernel keeps it for as long as the
// pseudo-terminal exists: ours holds a handle on each slave, so every later open by an
// ordinary user fails with EBUSY, and the port probe (which sees the mode) leaves the end out
// of every list, root's included, until the cable is made anew. A cable in a real socket has
// no such memory: the next program simply opens it.
//
// So the cable watches each slave's device node (inotify reports every close, also the one the
// kernel makes for a process that died) and, after a close, clears the exclusive mode through
// its own handle when no other handle on the slave is left. The events only say that something
// closed: inotify merges like events that wait unread, so they cannot be counted. Who still
// holds the slave is read from /proc instead, as fuser does.
void VirtualCable::Impl::watchHolders()
{
    inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify < 0)
        return; // no way to notice: the ends still work, a dead program's mark stays
    for (Port &p : ports) {
        const QByteArray native = QFile::encodeName(p.path);
        p.watch = ::inotify_add_watch(inotify, native.constData(), IN_CLOSE);
    }
    holderEvents = new QSocketNotifier(inotify, QSocketNotifier::Read, q);
    QObject::connect(holderEvents, &QSocketNotifier::activated, q, [this] { onHolderEvents(); });
}

void VirtualCable::Impl::unwatch(Port &p)
{
    if (inotify >= 0 && p.watch >= 0)
        ::inotify_rm_watch(inotify, p.watch);
    p.watch = -1;
}

namespace {

// True when a handle on the device is open in the process whose fd folder is given, other
// than ownFd (-1: none of ours). The links are read, never followed: a file on a hung file
// system would block a stat().
bool handleIn(const char *fdFolder, const QByteArray &device, int ownFd)
{
    DIR *fds = ::opendir(fdFolder);
    if (!fds)
        return false; // gone meanwhile, or another user's (who cannot open our pty anyway)
    bool held = false;
    char link[PATH_MAX];
    while (const dirent *f = ::readdir(fds)) {
        if (f->d_name[0] == '.' || (ownFd >= 0 && std::atoi(f->d_name) == ownFd))
            continue;
        const ssize_t n = ::readlinkat(::dirfd(fds), f->d_name, link, sizeof link);
        if (n == device.size() && std::memcmp(link, device.constData(), size_t(n)) == 0) {
            held = true;
            break;
        }
    }
    ::closedir(fds);
    return held;
}

// True when a handle on the device is open in any process we may look at, other than our own
// one given. This process comes first: the program on the other end of the cable often runs
// in it (the simulator's instrument), and then the look at every other process is spared.
bool heldByAnotherHandle(const QByteArray &device, int ownFd)
{
    if (handleIn("/proc/self/fd", device, ownFd))
        return true;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return true; // cannot tell: keep the mark rather than take it from a live program
    const long self = long(::getpid());
    bool held = false;
    while (!held) {
        const dirent *p = ::readdir(proc);
        if (!p)
            break;
        char *endp = nullptr;
        const long pid = std::strtol(p->d_name, &endp, 10);
        if (pid <= 0 || *endp != '\0' || pid == self)
            continue;
        char fdFolder[64];
        std::snprintf(fdFolder, sizeof fdFolder, "/proc/%ld/fd", pid);
        held = handleIn(fdFolder, device, -1);
    }
    ::closedir(proc);
    return held;
}

} // namespace

void VirtualCable::Impl::onHolderEvents()
{
    // A program on a hung-up end of this process (a test, the simulator's own instrument) learns
    // of it from a read of nothing, and QSerialPort names that error after errno: whatever the
    // last failing call left. This handler's own EAGAIN must not change what it reports.
    const int savedErrno = errno;
    bool closed[2] = {false, false};
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = ::read(inotify, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        for (ssize_t i = 0; i + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto *e = reinterpret_cast<const inotify_event *>(buf + i);
            i += ssize_t(sizeof(inotify_event)) + e->len;
            for (int end = 0; end < 2; ++end) {
                // Lost events (a queue overflow) may have hidden a close: look at both ends.
                if ((e->mask & IN_Q_OVERFLOW) || (ports[end].watch >= 0 && e->wd == ports[end].watch
                                                  && (e->mask & IN_CLOSE)))
                    closed[end] = true;
            }
        }
    }
    for (int end = 0; end < 2; ++end) {
        Port &p = ports[end];
        int exclusive = 0;
        if (!closed[end] || p.slave < 0 || ::ioctl(p.slave, TIOCGEXCL, &exclusive) != 0 || exclusive == 0)
            continue;
        // A program that still has the end keeps its exclusive use, whoever else opened and
        // closed the end meanwhile (a port probe does).
        if (!heldByAnotherHandle(QFile::encodeName(p.path), p.slave))
            ::ioctl(p.slave, TIOCNXCL);
    }
    errno = savedErrno;
}

VirtualCable::VirtualCable(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Impl>(this))
{
    for (int e = 0; e < 2; ++e) {
        auto *t = new QTimer(this);
        t->setSingleShot(true);
        t->setTimerType(Qt::PreciseTimer);
        connect(t, &QTimer::timeout, this, [this, e] { d->pace(e); });
        d->dirs[e].pacer = t;
        d->dirs[e].rng.seed(d->dirs[e].faults.seed);
    }
}

VirtualCable::~VirtualCable()
{
    close();
}

bool VirtualCable::open(QString *error)
{
    if (d->open) {
        if (error)
            *error = QStringLiteral("The cable is already open");
        return false;
    }
    for (auto &p : d->ports) {
        if (!d->openPort(p, error)) {
            close();
            return false;
        }
    }
    d->clock.start();
    for (int e = 0; e < 2; ++e) {
        Impl::Port &p = d->ports[e];
        p.reader = new QSocketNotifier(p.master, QSocketNotifier::Read, this);
        connect(p.reader, &QSocketNotifier::activated, this, [this, e] { d->onReadable(e); });
        p.writer = new QSocketNotifier(p.master, QSocketNotifier::Write, this);
        p.writer->setEnabled(false);
        connect(p.writer, &QSocketNotifier::activated, this, [this, e] { d->onWritable(e); });
        Impl::Direction &dir = d->dirs[e];
        d->resetDirection(dir);
        dir.relayed = 0;
        dir.rng.seed(dir.faults.seed);
    }
    d->watchHolders();
    d->open = true;
    return true;
}

void VirtualCable::close()
{
    if (d->shaper)
        d->shaper->reset();
    for (auto &dir : d->dirs)
        d->resetDirection(dir);
    for (auto &p : d->ports)
        d->releasePort(p);
    delete d->holderEvents;
    d->holderEvents = nullptr;
    closeFd(d->inotify);
    for (const QString &link : std::as_const(d->links)) {
        if (QFileInfo(link).isSymLink())
            QFile::remove(link);
    }
    d->links.clear();
    d->open = false;
}

bool VirtualCable::isOpen() const
{
    return d->open;
}

QString VirtualCable::path(End end) const
{
    if (end > B)
        return {};
    return d->ports[end].path;
}

bool VirtualCable::createLink(End end, const QString &linkPath, QString *error)
{
    const QString target = end > B ? QString() : d->ports[end].path;
    if (target.isEmpty()) {
        if (error)
            *error = QStringLiteral("End %1 has no device").arg(end == A ? 'A' : 'B');
        return false;
    }
    const QFileInfo info(linkPath);
    if (info.isSymLink()) {
        if (!QFile::remove(linkPath)) {
            if (error)
                *error = QStringLiteral("Cannot remove the old link %1").arg(linkPath);
            return false;
        }
    } else if (info.exists()) {
        if (error)
            *error = QStringLiteral("%1 exists and is not a link").arg(linkPath);
        return false;
    }
    if (!QFile::link(target, linkPath)) {
        if (error)
            *error = QStringLiteral("Cannot create the link %1").arg(linkPath);
        return false;
    }
    if (!d->links.contains(linkPath))
        d->links.append(linkPath);
    return true;
}

void VirtualCable::setPacingBaud(uint32_t baud)
{
    if (baud == d->baud)
        return;
    d->baud = baud;
    if (!d->open)
        return;
    for (int e = 0; e < 2; ++e) {
        Impl::Direction &dir = d->dirs[e];
        dir.pacer->stop();
        if (baud && !dir.line.isEmpty()) {
            // Bytes already on the line continue at the new rate from now.
            dir.lineStartNs = d->clock.nsecsElapsed();
            dir.lineSent = 0;
            d->schedulePacer(e, dir.lineStartNs);
        } else {
            d->pace(e);
        }
    }
}

uint32_t VirtualCable::pacingBaud() const
{
    return d->baud;
}

void VirtualCable::setFaults(End from, const Faults &faults)
{
    if (from > B)
        return;
    Impl::Direction &dir = d->dirs[from];
    dir.faults = faults;
    dir.rng.seed(faults.seed);
}

void VirtualCable::setAnswerFaults(End instrument, const sim::AnswerFaultPlan &plan)
{
    if (instrument > B)
        return;
    d->shaperEnd = instrument;
    d->shaper = std::make_unique<sim::AnswerShaper>(plan, [this, instrument](const char *data, qsizetype n) {
        d->put(instrument, data, n);
    });
    d->shaper->setReport([this](uint64_t request, const sim::AnswerFault &fault) {
        emit answerFaulted(quint64(request), fault.describe());
    });
}

void VirtualCable::clearAnswerFaults()
{
    d->shaper.reset();
}

sim::AnswerFaultPlan *VirtualCable::answerFaults()
{
    return d->shaper ? &d->shaper->plan() : nullptr;
}

uint64_t VirtualCable::requestsHeard() const
{
    return d->shaper ? d->shaper->requestsHeard() : 0;
}

void VirtualCable::unplug(End end)
{
    if (end > B || !d->open || !d->ports[end].plugged)
        return;
    Impl::Port &p = d->ports[end];
    // Closing our master and our slave handle together hangs the slave up: the program
    // holding it gets a hangup on its next read, as when a USB adapter is pulled out.
    d->releasePort(p);
    d->resetDirection(d->dirs[end]);
    d->resetDirection(d->dirs[Impl::other(end)]);
    if (d->shaper)
        d->shaper->reset();
    // The far end keeps being drained so its writes don't pile up in its pty; they are lost.
    d->updateReader(Impl::other(end));
    emit unplugged(end);
}

bool VirtualCable::isPlugged(End end) const
{
    return end <= B && d->ports[end].plugged;
}

uint64_t VirtualCable::bytesRelayed(End from) const
{
    return from > B ? 0 : d->dirs[from].relayed;
}
