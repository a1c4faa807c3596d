// What the port list shows, selects and remembers when devices come and go while the port is
// closed.

#include "PortFollow.h"

#include <gtest/gtest.h>

#include <ostream>

// Readable failures.
void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

struct Case {
    const char *what;
    MBPortListState before;
    QStringList removed;
    QList<MBPortArrival> arrived;
    QString followIdentity;
    MBPortListState after;
};

const QString usb0 = QStringLiteral("/dev/ttyUSB0");
const QString usb1 = QStringLiteral("/dev/ttyUSB1");
const QString usb10 = QStringLiteral("/dev/ttyUSB10");
const QString s0 = QStringLiteral("/dev/ttyS0");
const QString acm0 = QStringLiteral("/dev/ttyACM0");

} // namespace

TEST(PortFollow, SelectionAndRememberedPortAsDevicesComeAndGo)
{
    const Case cases[] = {
        {"the port to come back to reappears: selected again, remembered again",
         {{s0}, s0, s0, usb0}, {}, {{usb0, {}}}, {},
         {{usb0, s0}, usb0, usb0, usb0}},
        {"it is pulled: the selection falls to the first entry, the remembered port stays",
         {{usb1, usb0, s0}, usb0, usb0, usb0}, {usb0}, {}, {},
         {{usb1, s0}, usb1, usb0, usb0}},
        {"another device arrives while it is away: the selection stays",
         {{usb1, s0}, s0, usb0, usb0}, {}, {{acm0, {}}}, {},
         {{usb1, s0, acm0}, s0, usb0, usb0}},
        {"nothing to come back to: the remembered port follows the selection",
         {{s0}, s0, s0, {}}, {}, {{usb0, {}}}, {},
         {{usb0, s0}, s0, s0, {}}},
        {"the selected device goes and nothing is remembered: first entry, remembered",
         {{usb0, s0}, usb0, usb0, {}}, {usb0}, {}, {},
         {{s0}, s0, s0, {}}},
        {"an arrival into an empty list is selected",
         {{}, {}, {}, {}}, {}, {{usb0, {}}}, {},
         {{usb0}, usb0, usb0, {}}},
        {"the last device goes: empty list, nothing selected, remembered port kept",
         {{usb0}, usb0, usb0, usb0}, {usb0}, {}, {},
         {{}, {}, usb0, usb0}},
        {"highest first in natural order",
         {{usb1}, usb1, usb1, usb1}, {}, {{usb10, {}}, {usb0, {}}}, {},
         {{usb10, usb1, usb0}, usb1, usb1, usb1}},
        {"the same adapter under a new name is followed",
         {{s0}, s0, s0, usb0}, {}, {{usb1, "403:6001:A5XK3RJT"}}, "403:6001:A5XK3RJT",
         {{usb1, s0}, usb1, usb1, usb1}},
        {"another adapter of the same kind is not",
         {{s0}, s0, s0, usb0}, {}, {{usb1, "403:6001:OTHER"}}, "403:6001:A5XK3RJT",
         {{usb1, s0}, s0, s0, usb0}},
        {"adapters without a serial number are followed by name only",
         {{s0}, s0, s0, usb0}, {}, {{usb1, {}}}, {},
         {{usb1, s0}, s0, s0, usb0}},
        {"a device both gone and back in one look stays listed",
         {{usb0, s0}, usb0, usb0, usb0}, {usb0}, {{usb0, {}}}, {},
         {{usb0, s0}, usb0, usb0, usb0}},
    };
    for (const Case &c : cases) {
        const MBPortListState got = MBFollowPlugging(c.before, c.removed, c.arrived, c.followIdentity);
        EXPECT_EQ(got.ports, c.after.ports) << c.what;
        EXPECT_EQ(got.selected, c.after.selected) << c.what;
        EXPECT_EQ(got.lastUsedPort, c.after.lastUsedPort) << c.what;
        EXPECT_EQ(got.follow, c.after.follow) << c.what;
    }
}
