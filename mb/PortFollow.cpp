/*
 * Computes the next port list state from the current one without touching devices: each operation
 * edits a copy and returns it. Plugging and refresh first drop the held entry, then let holdAway
 * restore it if the followed port is still not listed; otherwise they choose a selection and let
 * holdOnceSelected update the hold. A pick sets selection, follow and hold directly.
 */
#include "PortFollow.h"

#include "PortProbe.h"

#include <algorithm>

namespace {

void sortHighestFirst(QStringList &ports)
{
    std::sort(ports.begin(), ports.end(), [](const QString &a, const QString &b) { return MBPortNameLess(b, a); });
}

// The port to come back to is not listed: held, it gets its entry back, selected.
bool holdAway(MBPortListState &s)
{
    if (!s.holdFollow || s.follow.isEmpty() || s.ports.contains(s.follow))
        return false;
    s.held = s.follow;
    s.ports << s.follow;
    sortHighestFirst(s.ports);
    s.selected = s.follow;
    s.lastUsedPort = s.follow;
    return true;
}

// Once the list has shown the port to come back to selected, it is the port the user means to
// open: from then on it is held while away.
void holdOnceSelected(MBPortListState &s)
{
    if (!s.follow.isEmpty() && s.selected == s.follow)
        s.holdFollow = true;
}

} // namespace

MBPortListState MBFollowPlugging(const MBPortListState &current, const QStringList &removed,
                                 const QList<MBPortArrival> &arrived, const QString &followIdentity)
{
    MBPortListState next = current;
    // A held entry stands for an absent port. Left in, it would make follow look listed, blocking
    // both the identity match and holdAway below.
    if (!next.held.isEmpty())
        next.ports.removeAll(next.held);
    next.held.clear();
    next.ports.removeIf([&](const QString &p) { return removed.contains(p); });
    // Arrivals are added after removals, so a port named in both stays listed.
    for (const MBPortArrival &a : arrived)
        if (!a.name.isEmpty() && !next.ports.contains(a.name))
            next.ports << a.name;
    sortHighestFirst(next.ports);

    // With follow ttyUSB0 gone, an arrival ttyUSB1 of the same identity becomes follow. An empty
    // identity matches nothing.
    if (!next.follow.isEmpty() && !next.ports.contains(next.follow) && !followIdentity.isEmpty()) {
        for (const MBPortArrival &a : arrived) {
            if (a.identity == followIdentity && next.ports.contains(a.name)) {
                next.follow = a.name;
                break;
            }
        }
    }

    if (holdAway(next))
        return next;
    if (!next.follow.isEmpty() && next.ports.contains(next.follow))
        next.selected = next.follow;
    else if (!next.ports.contains(next.selected))
        next.selected = next.ports.value(0);

    // While follow is away and not held, a fallback selection must not overwrite the remembered
    // port.
    if (!next.selected.isEmpty() && (next.follow.isEmpty() || next.selected == next.follow))
        next.lastUsedPort = next.selected;
    holdOnceSelected(next);
    return next;
}

MBPortListState MBRefreshPorts(const MBPortListState &current, const QStringList &found)
{
    MBPortListState next = current;
    next.ports = found;
    next.held.clear();
    if (holdAway(next))
        return next;
    // value(0) gives an empty string for an empty list, and lastUsedPort then stays unchanged.
    next.selected = found.contains(next.lastUsedPort) ? next.lastUsedPort : found.value(0);
    if (!next.selected.isEmpty())
        next.lastUsedPort = next.selected;
    holdOnceSelected(next);
    return next;
}

MBPortListState MBPickPort(const MBPortListState &current, const QString &picked)
{
    MBPortListState next = current;
    if (picked.isEmpty() || !next.ports.contains(picked))
        return next;
    // Picking the held entry itself keeps it held, since its port is still away.
    if (!next.held.isEmpty() && next.held != picked) {
        next.ports.removeAll(next.held);
        next.held.clear();
    }
    next.selected = picked;
    next.lastUsedPort = picked;
    next.follow = picked;
    next.holdFollow = true;
    return next;
}
