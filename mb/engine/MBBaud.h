#pragma once

// The line speeds of TMBBaud: the one table of rates, for the engine, the panel's baud list and
// every program that takes a rate from its user.

#include "MBTypes.h"

#include <QString>

#include <array>
#include <optional>

// Bits per second of each TMBBaud value, in enum order.
inline constexpr std::array<quint32, 21> kMBBaudRates{75,    110,   134,   150,   300,    600,    1200,
                                                      1800,  2400,  4800,  7200,  9600,   14400,  19200,
                                                      38400, 57600, 115200, 128000, 230400, 460800, 921600};
static_assert(kMBBaudRates.size() == std::size_t(baud921600) + 1);

// The rate of a value (115200 for a value outside the enum).
constexpr quint32 MBBaudRate(TMBBaud baud)
{
    return std::size_t(baud) < kMBBaudRates.size() ? kMBBaudRates[baud] : 115200;
}

// The value whose rate this is; none for a rate outside the table.
constexpr std::optional<TMBBaud> MBBaudFromRate(quint32 bitsPerSecond)
{
    for (std::size_t i = 0; i < kMBBaudRates.size(); ++i)
        if (kMBBaudRates[i] == bitsPerSecond)
            return TMBBaud(i);
    return std::nullopt;
}

// The text of the panel's baud list: "75 baud" ... "921600 baud".
inline QString MBBaudText(TMBBaud baud)
{
    return QString::number(MBBaudRate(baud)) + QStringLiteral(" baud");
}
