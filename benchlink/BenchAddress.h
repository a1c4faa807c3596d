#pragma once

// Where a bench instrument (calibrator, meter) is reached, as the user writes it:
//   serial:PATH[@BAUD]   a serial port (8 data bits, no parity, 1 stop bit, no flow control;
//                        9600 baud unless given), e.g. serial:/dev/ttyUSB0@19200
//   tcp:HOST[:PORT]      a raw SCPI socket, port 5025 unless given; an IPv6 address goes in
//                        brackets: tcp:[::1]:5025
//   usbtmc:PATH          a USB-TMC character device the kernel provides, e.g. usbtmc:/dev/usbtmc0

#include <QString>

#include <optional>

namespace bench {

struct BenchAddress {
    enum class Kind { Serial, Tcp, UsbTmc };

    static constexpr qint32 kDefaultBaud = 9600;
    static constexpr quint16 kDefaultScpiPort = 5025;

    Kind kind = Kind::Serial;
    QString path;                   // serial and usbtmc
    qint32 baud = kDefaultBaud;     // serial
    QString host;                   // tcp
    quint16 port = kDefaultScpiPort; // tcp

    // The address written back in its canonical form (defaults spelled out).
    QString toString() const;

    // nullopt with *error saying what is wrong and what is expected.
    static std::optional<BenchAddress> parse(const QString &text, QString *error = nullptr);

    bool operator==(const BenchAddress &) const = default;
};

} // namespace bench
