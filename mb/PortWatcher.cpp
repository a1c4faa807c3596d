/*
 * Keeps snapshots of the serial devices present and reports the difference between one look and
 * the next. A folder change starts a short settle timer, and a slower poll covers the extra paths;
 * both end in look(), which renews the snapshots, compares them with known_, emits portsChanged
 * and brings the watched folders up to date. rebase() replaces the base of that comparison without
 * emitting anything. stop() marks the base as stale, so the next start() looks at once unless
 * rebase() has run in between.
 */
#include "PortWatcher.h"

#include "PortProbe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// folderChanged compares the reported path with this spelling, so the same constant goes to the
// folder watcher.
const QString kDevFolder = QStringLiteral("/dev");

// stat() follows links: a link whose device is gone counts as absent.
bool lookAt(const QString &path, quint64 *id, bool *usable)
{
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    if (::stat(native.constData(), &st) != 0)
        return false;
    *id = (quint64(st.st_rdev) << 32) ^ quint64(st.st_ino);
    *usable = S_ISCHR(st.st_mode) && ::access(native.constData(), R_OK | W_OK) == 0 && !MBPortLocked(path);
    // True means present, usable or not: an unusable device must enter the snapshot too, so that
    // look() can hold it as pending.
    return true;
}

} // namespace

MBPortWatcher::MBPortWatcher(QObject *parent)
    : QObject(parent)
{
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    settle_.setTimerType(Qt::CoarseTimer);
    // The flag is read when the timer fires, so it covers every change collected meanwhile;
    // changes in the extra folders alone leave it false and spare the listing.
    connect(&settle_, &QTimer::timeout, this, [this] { look(systemChanged_); });
    poll_.setInterval(kExtraPollMs);
    poll_.setTimerType(Qt::CoarseTimer);
    connect(&poll_, &QTimer::timeout, this, [this] {
        // A look of its own only when the folders have not asked for one already.
        if (!settle_.isActive())
            look(false);
    });
}

MBPortWatcher::~MBPortWatcher() = default;

void MBPortWatcher::rebase()
{
    rebase(MBSystemPortList());
}

void MBPortWatcher::rebase(const QList<MBSystemPort> &system)
{
    system_ = lookAtSystem(system);
    // Needs the new system_, against which the extra paths are checked for duplicates.
    extras_ = lookAtExtras(system_);
    known_ = merged();
    pending_.clear();
    systemChanged_ = false;
    stale_ = false;
    if (active_)
        watchFolders();
}

void MBPortWatcher::start()
{
    if (active_)
        return;
    active_ = true;
    if (!folders_) {
        folders_ = new QFileSystemWatcher(this);
        connect(folders_, &QFileSystemWatcher::directoryChanged, this, &MBPortWatcher::folderChanged);
    }
    watchFolders();
    if (!MBExtraPorts().isEmpty())
        poll_.start();
    // The folders are watched before this look, so a change during it still leads to another one.
    if (stale_)
        look(true);
}

void MBPortWatcher::stop()
{
    if (!active_)
        return;
    active_ = false;
    stale_ = true;
    settle_.stop();
    poll_.stop();
    // Qt prints a warning when it is handed an empty list, hence the checks here and in
    // watchFolders.
    if (folders_ && !folders_->directories().isEmpty())
        folders_->removePaths(folders_->directories());
}

QString MBPortWatcher::identity(const QString &name) const
{
    return known_.value(name).identity;
}

void MBPortWatcher::folderChanged(const QString &path)
{
    if (!active_)
        return;
    if (path == kDevFolder)
        systemChanged_ = true;
    // Not restarted while it runs: the look comes 250 ms after the first change, however many
    // follow.
    if (!settle_.isActive())
        settle_.start();
}

MBPortWatcher::Snapshot MBPortWatcher::lookAtSystem(const QList<MBSystemPort> &system) const
{
    Snapshot now;
    for (const MBSystemPort &port : system) {
        Device d;
        if (lookAt(port.location, &d.id, &d.usable)) {
            d.identity = port.identity;
            now.insert(port.location, d);
        }
    }
    return now;
}

MBPortWatcher::Snapshot MBPortWatcher::lookAtExtras(const Snapshot &system) const
{
    // The same device under two names counts once, under its first name: the system's name
    // before an extra link to it, as in the port probe.
    QSet<QString> seen;
    for (auto it = system.cbegin(); it != system.cend(); ++it)
        seen.insert(MBDeviceKey(it.key()));
    Snapshot now;
    for (const QString &name : MBExtraPorts()) {
        Device d;
        if (!lookAt(name, &d.id, &d.usable))
            continue;
        const QString key = MBDeviceKey(name);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        now.insert(name, d);
    }
    return now;
}

MBPortWatcher::Snapshot MBPortWatcher::merged() const
{
    Snapshot all = system_;
    for (auto it = extras_.cbegin(); it != extras_.cend(); ++it)
        all.insert(it.key(), it.value());
    return all;
}

void MBPortWatcher::look(bool system)
{
    settle_.stop();
    if (system) {
        system_ = lookAtSystem(MBSystemPortList());
        systemChanged_ = false;
    }
    extras_ = lookAtExtras(system_);
    const Snapshot now = merged();
    stale_ = false;

    QStringList removed;
    for (auto it = known_.cbegin(); it != known_.cend(); ++it)
        if (!now.contains(it.key()))
            removed << it.key();
    QList<MBPortArrival> arrived;
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        const auto before = known_.constFind(it.key());
        // An adapter swapped between two looks keeps its name, say ttyUSB0, but has another id: it
        // is reported as arrived without having been reported as removed.
        const bool isNew = before == known_.cend() || before->id != it->id || pending_.contains(it.key());
        if (!isNew)
            continue;
        if (it->usable) {
            pending_.remove(it.key());
            arrived << MBPortArrival{it.key(), it->identity};
        } else {
            pending_.insert(it.key());
        }
    }
    for (const QString &name : std::as_const(removed))
        pending_.remove(name);
    // Stored before the signal goes out, so that a slot calling identity() gets the result of this
    // look.
    known_ = now;

    // Links may have been made or changed: their folders are watched from now on.
    watchFolders();
    if (!arrived.isEmpty() || !removed.isEmpty())
        emit portsChanged(arrived, removed);
}

void MBPortWatcher::watchFolders()
{
    if (!active_ || !folders_)
        return;
    QStringList wanted{kDevFolder};
    for (const QString &name : MBExtraPorts()) {
        const QFileInfo info(name);
        wanted << info.absolutePath();
        // A link into /dev/pts (a virtual cable) goes stale when the device behind it goes.
        const QString target = info.isSymLink() ? info.symLinkTarget() : QString();
        if (!target.isEmpty())
            wanted << QFileInfo(target).absolutePath();
    }
    QStringList add;
    for (const QString &dir : std::as_const(wanted))
        if (!add.contains(dir) && QFileInfo(dir).isDir())
            add << dir;
    const QStringList watched = folders_->directories();
    QStringList drop;
    for (const QString &dir : watched)
        if (!add.contains(dir))
            drop << dir;
    // Only after drop has been worked out from the full list; the other way round, every folder
    // already watched and still wanted would be dropped.
    add.removeIf([&](const QString &dir) { return watched.contains(dir); });
    if (!drop.isEmpty())
        folders_->removePaths(drop);
    if (!add.isEmpty())
        folders_->addPaths(add);
}
