// What the port list shows, selects, remembers and holds when devices come and go while the
// port is closed, when it is refreshed, and when the user picks an entry.

#include "PortFollow.h"

#include <gtest/gtest.h>

#include <ostream>

// Readable failures.
void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

const QString usb0 = QStringLiteral("/dev/ttyUSB0");
const QString usb1 = QStringLiteral("/dev/ttyUSB1");
const QString usb10 = QStringLiteral("/dev/ttyUSB10");
const QString s0 = QStringLiteral("/dev/ttyS0");
const QString acm0 = QStringLiteral("/dev/ttyACM0");

// ports, selected, last used port, port to come back to, held while away, held entry
MBPortListState state(QStringList ports, QString selected, QString lastUsed, QString follow, bool hold = false,
                      QString held = {})
{
    return {std::move(ports), std::move(selected), std::move(lastUsed), std::move(follow), hold, std::move(held)};
}

void expectState(const MBPortListState &got, const MBPortListState &want, const char *what)
{
    EXPECT_EQ(got.ports, want.ports) << what;
    EXPECT_EQ(got.selected, want.selected) << what;
    EXPECT_EQ(got.lastUsedPort, want.lastUsedPort) << what;
    EXPECT_EQ(got.follow, want.follow) << what;
    EXPECT_EQ(got.holdFollow, want.holdFollow) << what;
    EXPECT_EQ(got.held, want.held) << what;
}

struct PlugCase {
    const char *what;
    MBPortListState before;
    QStringList removed;
    QList<MBPortArrival> arrived;
    QString followIdentity;
    MBPortListState after;
};

} // namespace

TEST(PortFollow, SelectionAndRememberedPortAsDevicesComeAndGo)
{
    const PlugCase cases[] = {
        {"the port to come back to reappears: selected again, remembered again, held from now on",
         state({s0}, s0, s0, usb0), {}, {{usb0, {}}}, {},
         state({usb0, s0}, usb0, usb0, usb0, true)},
        {"a port handed in and never listed is not held: no entry of its own",
         state({usb1, s0}, usb1, usb1, acm0), {}, {{usb0, {}}}, {},
         state({usb1, usb0, s0}, usb1, usb1, acm0)},
        {"the held port is pulled: it keeps its entry, selected and remembered",
         state({usb1, usb0, s0}, usb0, usb0, usb0, true), {usb0}, {}, {},
         state({usb1, usb0, s0}, usb0, usb0, usb0, true, usb0)},
        {"another device arrives while it is away: it joins, the held entry stays selected",
         state({usb1, usb0, s0}, usb0, usb0, usb0, true, usb0), {}, {{acm0, {}}}, {},
         state({usb1, usb0, s0, acm0}, usb0, usb0, usb0, true, usb0)},
        {"another device goes while it is away: the held entry stays",
         state({usb1, usb0, s0}, usb0, usb0, usb0, true, usb0), {usb1}, {}, {},
         state({usb0, s0}, usb0, usb0, usb0, true, usb0)},
        {"it comes back: an ordinary entry again, selected",
         state({usb1, usb0, s0}, usb0, usb0, usb0, true, usb0), {}, {{usb0, {}}}, {},
         state({usb1, usb0, s0}, usb0, usb0, usb0, true)},
        {"the last present device goes too: only the held entry is left",
         state({usb0, s0}, usb0, usb0, usb0, true, usb0), {s0}, {}, {},
         state({usb0}, usb0, usb0, usb0, true, usb0)},
        {"nothing to come back to: the remembered port follows the selection",
         state({s0}, s0, s0, {}), {}, {{usb0, {}}}, {},
         state({usb0, s0}, s0, s0, {})},
        {"the selected device goes and nothing is remembered: first entry, remembered",
         state({usb0, s0}, usb0, usb0, {}), {usb0}, {}, {},
         state({s0}, s0, s0, {})},
        {"an arrival into an empty list is selected",
         state({}, {}, {}, {}), {}, {{usb0, {}}}, {},
         state({usb0}, usb0, usb0, {})},
        {"highest first in natural order",
         state({usb1}, usb1, usb1, usb1, true), {}, {{usb10, {}}, {usb0, {}}}, {},
         state({usb10, usb1, usb0}, usb1, usb1, usb1, true)},
        {"the same adapter under a new name is followed, and its old entry goes",
         state({usb0, s0}, usb0, usb0, usb0, true, usb0), {}, {{usb1, "403:6001:A5XK3RJT"}}, "403:6001:A5XK3RJT",
         state({usb1, s0}, usb1, usb1, usb1, true)},
        {"another adapter of the same kind is not",
         state({usb0, s0}, usb0, usb0, usb0, true, usb0), {}, {{usb1, "403:6001:OTHER"}}, "403:6001:A5XK3RJT",
         state({usb1, usb0, s0}, usb0, usb0, usb0, true, usb0)},
        {"adapters without a serial number are followed by name only",
         state({s0}, s0, s0, usb0), {}, {{usb1, {}}}, {},
         state({usb1, s0}, s0, s0, usb0)},
        {"a device both gone and back in one look stays listed",
         state({usb0, s0}, usb0, usb0, usb0, true), {usb0}, {{usb0, {}}}, {},
         state({usb0, s0}, usb0, usb0, usb0, true)},
    };
    for (const PlugCase &c : cases)
        expectState(MBFollowPlugging(c.before, c.removed, c.arrived, c.followIdentity), c.after, c.what);
}

TEST(PortFollow, RefreshKeepsTheHeldPortAndOtherwiseTheFirstEntryRule)
{
    const struct {
        const char *what;
        MBPortListState before;
        QStringList found;
        MBPortListState after;
    } cases[] = {
        {"the remembered port is found: selected wherever it stands, and held from now on",
         state({}, {}, s0, s0), {usb1, usb0, s0},
         state({usb1, usb0, s0}, s0, s0, s0, true)},
        {"a port handed in at start is missing: the first entry is selected and remembered",
         state({}, {}, usb0, usb0), {usb1, s0},
         state({usb1, s0}, usb1, usb1, usb0)},
        {"nothing found: empty list, the remembered port stays",
         state({}, {}, usb0, usb0), {},
         state({}, {}, usb0, usb0)},
        {"the held port is still away: its entry stays, selected",
         state({usb1, usb0, s0}, usb0, usb0, usb0, true, usb0), {usb1, s0},
         state({usb1, usb0, s0}, usb0, usb0, usb0, true, usb0)},
        {"the held port was pulled since the last look: it gets its entry",
         state({usb1, usb0, s0}, usb0, usb0, usb0, true), {usb1, s0},
         state({usb1, usb0, s0}, usb0, usb0, usb0, true, usb0)},
        {"with nothing else found, the held entry is the whole list",
         state({usb0}, usb0, usb0, usb0, true, usb0), {},
         state({usb0}, usb0, usb0, usb0, true, usb0)},
        {"the held port is back: an ordinary entry, selected",
         state({usb1, usb0}, usb0, usb0, usb0, true, usb0), {usb1, usb0},
         state({usb1, usb0}, usb0, usb0, usb0, true)},
    };
    for (const auto &c : cases)
        expectState(MBRefreshPorts(c.before, c.found), c.after, c.what);
}

TEST(PortFollow, PickingAnotherPortLetsTheHeldOneGo)
{
    const struct {
        const char *what;
        MBPortListState before;
        QString picked;
        MBPortListState after;
    } cases[] = {
        {"another entry picked: the held entry goes, the pick is remembered and held",
         state({usb1, usb0, s0}, usb0, usb0, usb0, true, usb0), s0,
         state({usb1, s0}, s0, s0, s0, true)},
        {"a pick without a held entry",
         state({usb1, s0}, usb1, usb1, usb1, true), s0,
         state({usb1, s0}, s0, s0, s0, true)},
        {"the held entry itself: it stays",
         state({usb1, usb0}, usb0, usb0, usb0, true, usb0), usb0,
         state({usb1, usb0}, usb0, usb0, usb0, true, usb0)},
        {"a name that is not listed changes nothing",
         state({usb1, usb0}, usb0, usb0, usb0, true, usb0), acm0,
         state({usb1, usb0}, usb0, usb0, usb0, true, usb0)},
    };
    for (const auto &c : cases)
        expectState(MBPickPort(c.before, c.picked), c.after, c.what);
}
