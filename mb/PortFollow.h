#pragma once

// How the port list follows devices that are plugged in and pulled out while the port is
// closed, and what a refresh shows: which entries it holds, which one it selects and what it
// remembers. Plain logic, no widgets, no devices.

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
    QStringList ports;    // the entries, highest first, the held one (below) included
    QString selected;     // empty when the list is empty
    QString lastUsedPort; // what the component keeps as MBLastUsedPort
    QString follow;       // the port to come back to: last opened, picked, or handed in by the host
    // The port to come back to has been selected in this run (picked, opened, or selected for
    // the user because it was remembered): it is the port the user means to open. While it
    // cannot be listed (its adapter pulled out, or another program holding it) it keeps an
    // entry of its own, selected, so that the next Open is not sent to whatever other device
    // is listed: the Open fails instead, and the user sees why. A port handed in by the host
    // that has not been listed yet is not held: a start without it selects the first entry.
    bool holdFollow = false;
    QString held; // that entry while the port is away (one of ports); empty when none
};

// The list after some devices vanished and others arrived:
// - vanished entries go, arrived ones join, the order stays highest first;
// - the port to come back to is selected whenever it is listed; a device that arrives with
//   its identity (the same adapter under a new name) is selected instead and becomes it;
// - while it is away and held, its entry stays (held) and selected; once selected, it is held;
// - otherwise the selection stays where it was, or falls to the first entry when its device
//   went away;
// - the remembered last used port follows the selection, except that it keeps naming the
//   port to come back to while that one is away (so it is not replaced by whatever happens
//   to be listed first).
MBPortListState MBFollowPlugging(const MBPortListState &current, const QStringList &removed,
                                 const QList<MBPortArrival> &arrived, const QString &followIdentity);

// The list after a refresh found the given ports (highest first): the remembered last used
// port is selected when it is listed, else the first entry, which it then names; a held port
// to come back to that was not found keeps its entry, selected and remembered, instead.
// Selecting the port to come back to makes it held.
MBPortListState MBRefreshPorts(const MBPortListState &current, const QStringList &found);

// The user picked an entry: a held entry other than it goes, and the pick is the port to
// come back to, held while away.
MBPortListState MBPickPort(const MBPortListState &current, const QString &picked);
