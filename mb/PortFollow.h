#pragma once

// How the port list follows devices that are plugged in and pulled out while the port is
// closed: which entries it shows, which one it selects and what it remembers. Plain logic,
// no widgets, no devices.

#include <QList>
#include <QString>
#include <QStringList>

struct MBPortArrival {
    QString name;
    // "vendor:product:serial" of a USB device that reports a serial number, else empty: the
    // same adapter plugged into another socket comes back under another name.
    QString identity;
};

struct MBPortListState {
    QStringList ports;    // highest first
    QString selected;     // empty when the list is empty
    QString lastUsedPort; // what the component keeps as MBLastUsedPort
    QString follow;       // the port to come back to: last opened, or picked by the user
};

// The list after some devices vanished and others arrived:
// - vanished entries go, arrived ones join, the order stays highest first;
// - the port to come back to is selected whenever it is listed; a device that arrives with
//   its identity (the same adapter under a new name) is selected instead and becomes it;
// - otherwise the selection stays where it was, or falls to the first entry when its device
//   went away;
// - the remembered last used port follows the selection, except that it keeps naming the
//   port to come back to while that one is away (so it is not replaced by whatever happens
//   to be listed first).
MBPortListState MBFollowPlugging(const MBPortListState &current, const QStringList &removed,
                                 const QList<MBPortArrival> &arrived, const QString &followIdentity);
