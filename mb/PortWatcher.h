#pragma once

// Notices serial devices that are plugged in and pulled out, without opening any of them:
// opening a tty can raise or drop the control lines of a device that belongs to someone else.
//
// The system's devices come from the kernel's device tree (MBSystemPortList; a listing is a few
// dozen small reads, and runs only when /dev changed). The paths named in
// VQ3580_EXTRA_PORTS are looked at with stat() only, on every change in their folders (and
// the folders their links point into) and once a second, which also covers folders that do
// not exist yet and links left dangling. Changes are collected for a short while before a
// look, so a device that udev is still setting up is seen once it is usable.
//
// While stopped (the component's port is open) nothing is watched and no timer runs.

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "PortFollow.h"
#include "PortProbe.h"

class QFileSystemWatcher;

class MBPortWatcher : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool active READ isActive)

public:
    // How long changes are collected before a look, and the period of the look at the extra
    // paths that runs whatever the folders report.
    static constexpr int kSettleMs = 250;
    static constexpr int kExtraPollMs = 1000;

    explicit MBPortWatcher(QObject *parent = nullptr);
    ~MBPortWatcher() override;

    // Looks at the devices now and takes that as known: nothing already there is reported as
    // arrived later (a device that failed the port probe, e.g. held by another program, stays
    // out of the list until the next probe).
    void rebase();
    void rebase(const QList<MBSystemPort> &system); // with a listing just made
    // Starts watching; what changed since the last look is reported at once.
    void start();
    void stop();
    bool isActive() const { return active_; }

    // The identity of a device seen at the last look (see MBPortArrival), empty when unknown.
    QString identity(const QString &name) const;

signals:
    // Devices that can be used now and were not there before, and devices that went away.
    void portsChanged(const QList<MBPortArrival> &arrived, const QStringList &removed);

private:
    struct Device {
        quint64 id = 0;      // device number (st_rdev) and inode: a new device under an old name differs
        bool usable = false; // a character device this user may read and write, not locked
        QString identity;
    };
    using Snapshot = QHash<QString, Device>;

    void look(bool system);
    Snapshot lookAtSystem(const QList<MBSystemPort> &system) const;
    Snapshot lookAtExtras(const Snapshot &system) const;
    Snapshot merged() const;
    void watchFolders();
    void folderChanged(const QString &path);

    QFileSystemWatcher *folders_ = nullptr;
    QTimer settle_;
    QTimer poll_;
    Snapshot system_;      // the system's devices at the last listing
    Snapshot extras_;      // the extra paths present at the last look
    Snapshot known_;       // both, as last reported
    QSet<QString> pending_; // appeared but not usable yet (udev still setting permissions)
    bool systemChanged_ = false;
    bool active_ = false;
    bool stale_ = true;    // not looked at since the last stop
};
