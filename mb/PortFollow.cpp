#include "PortFollow.h"

#include "PortProbe.h"

#include <algorithm>

MBPortListState MBFollowPlugging(const MBPortListState &current, const QStringList &removed,
                                 const QList<MBPortArrival> &arrived, const QString &followIdentity)
{
    MBPortListState next = current;
    next.ports.removeIf([&](const QString &p) { return removed.contains(p); });
    for (const MBPortArrival &a : arrived)
        if (!a.name.isEmpty() && !next.ports.contains(a.name))
            next.ports << a.name;
    std::sort(next.ports.begin(), next.ports.end(),
              [](const QString &a, const QString &b) { return MBPortNameLess(b, a); });

    if (!next.follow.isEmpty() && !next.ports.contains(next.follow) && !followIdentity.isEmpty()) {
        for (const MBPortArrival &a : arrived) {
            if (a.identity == followIdentity && next.ports.contains(a.name)) {
                next.follow = a.name;
                break;
            }
        }
    }

    if (!next.follow.isEmpty() && next.ports.contains(next.follow))
        next.selected = next.follow;
    else if (!next.ports.contains(next.selected))
        next.selected = next.ports.value(0);

    if (!next.selected.isEmpty() && (next.follow.isEmpty() || next.selected == next.follow))
        next.lastUsedPort = next.selected;
    return next;
}
