// Instrument addresses as a user types them: what each form means, and what a mistake says.

#include "BenchAddress.h"
#include "BenchTransport.h"

#include <gtest/gtest.h>

using bench::BenchAddress;
using bench::BenchTransport;
using Kind = BenchAddress::Kind;

TEST(BenchAddress, ReadsEachFormWithItsDefaults)
{
    struct Case {
        const char *text;
        Kind kind;
        const char *pathOrHost;
        int baudOrPort;
        const char *canonical;
    };
    const Case cases[] = {
        {"serial:/dev/ttyUSB0", Kind::Serial, "/dev/ttyUSB0", 9600, "serial:/dev/ttyUSB0@9600"},
        {"serial:/dev/ttyS1@115200", Kind::Serial, "/dev/ttyS1", 115200, "serial:/dev/ttyS1@115200"},
        {"SERIAL:/tmp/a@b/port@19200", Kind::Serial, "/tmp/a@b/port", 19200, "serial:/tmp/a@b/port@19200"},
        {"  tcp:192.0.2.7  ", Kind::Tcp, "192.0.2.7", 5025, "tcp:192.0.2.7:5025"},
        {"tcp:cal.lab.example:5555", Kind::Tcp, "cal.lab.example", 5555, "tcp:cal.lab.example:5555"},
        {"tcp:[::1]:6000", Kind::Tcp, "::1", 6000, "tcp:[::1]:6000"},
        {"tcp:[fe80::1]", Kind::Tcp, "fe80::1", 5025, "tcp:[fe80::1]:5025"},
        // A zone with a '%' and a digit: never taken for a placeholder on the way into a message.
        {"tcp:[fe80::1%2]:5025", Kind::Tcp, "fe80::1%2", 5025, "tcp:[fe80::1%2]:5025"},
        {"serial:/tmp/%1%2/port@19200", Kind::Serial, "/tmp/%1%2/port", 19200, "serial:/tmp/%1%2/port@19200"},
        {"usbtmc:/dev/usbtmc0", Kind::UsbTmc, "/dev/usbtmc0", 0, "usbtmc:/dev/usbtmc0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        QString error;
        const auto a = BenchAddress::parse(QString::fromUtf8(c.text), &error);
        ASSERT_TRUE(a.has_value()) << error.toStdString();
        EXPECT_EQ(a->kind, c.kind);
        if (c.kind == Kind::Tcp) {
            EXPECT_EQ(a->host.toStdString(), c.pathOrHost);
            EXPECT_EQ(a->port, c.baudOrPort);
        } else {
            EXPECT_EQ(a->path.toStdString(), c.pathOrHost);
            if (c.kind == Kind::Serial) {
                EXPECT_EQ(a->baud, c.baudOrPort);
            }
        }
        EXPECT_EQ(a->toString().toStdString(), c.canonical);
        // The canonical form reads back as the same address.
        EXPECT_EQ(BenchAddress::parse(a->toString()), a);
        // The link says where it goes in the same words.
        EXPECT_EQ(BenchTransport::create(*a)->description().toStdString(), c.canonical);
    }
}

TEST(BenchAddress, RefusesMistakesSayingWhatIsWrong)
{
    struct Case {
        const char *text;
        const char *says;
    };
    const Case cases[] = {
        {"", "serial:PATH[@BAUD], tcp:HOST[:PORT] or usbtmc:PATH"},
        {"/dev/ttyUSB0", "is not an instrument address"},
        {"gpib:22", "unknown kind of address 'gpib:'"},
        {"serial:", "the serial port's path is missing"},
        {"serial:@9600", "the serial port's path is missing"},
        {"serial:/dev/ttyS0@", "baud rate must be a whole number"},
        {"serial:/dev/ttyS0@fast", "baud rate must be a whole number"},
        {"serial:/dev/ttyS0@0", "baud rate must be a whole number"},
        {"serial:/dev/ttyS0@99999999", "baud rate must be a whole number"},
        {"tcp:", "the host is missing"},
        {"tcp::5025", "the host is missing"},
        {"tcp:host:", "the port after ':' is missing"},
        {"tcp:host:0", "port must be a whole number from 1 to 65535"},
        {"tcp:host:65536", "port must be a whole number from 1 to 65535"},
        {"tcp:host:50x", "port must be a whole number from 1 to 65535"},
        {"tcp:::1", "in brackets"},
        {"tcp:[::1", "']' is missing"},
        {"tcp:[::1]5025", "only ':PORT' may follow"},
        {"tcp:[not-v6]:5025", "is not an IPv6 address"},
        {"tcp:my host", "is not a host name or address"},
        {"usbtmc:", "the device's path is missing"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        QString error;
        EXPECT_FALSE(BenchAddress::parse(QString::fromUtf8(c.text), &error).has_value());
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.says))) << error.toStdString();
    }
}
