#include "BenchAddress.h"

#include <QHostAddress>

namespace bench {

namespace {

constexpr qint32 kHighestBaud = 4000000;

QString forms()
{
    return QStringLiteral("serial:PATH[@BAUD], tcp:HOST[:PORT] or usbtmc:PATH");
}

std::optional<BenchAddress> fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return std::nullopt;
}

// A port or rate written as plain decimal digits, within [1, max].
std::optional<qint64> wholeNumber(const QString &text, qint64 max)
{
    if (text.isEmpty() || text.size() > 10)
        return std::nullopt;
    for (const QChar c : text)
        if (!c.isDigit() || c.unicode() > 127)
            return std::nullopt;
    const qint64 v = text.toLongLong();
    if (v < 1 || v > max)
        return std::nullopt;
    return v;
}

} // namespace

QString BenchAddress::toString() const
{
    switch (kind) {
    case Kind::Serial:
        return QStringLiteral("serial:%1@%2").arg(path, QString::number(baud));
    case Kind::Tcp:
        return host.contains(QLatin1Char(':')) ? QStringLiteral("tcp:[%1]:%2").arg(host, QString::number(port))
                                                : QStringLiteral("tcp:%1:%2").arg(host, QString::number(port));
    case Kind::UsbTmc:
        return QStringLiteral("usbtmc:") + path;
    }
    return {};
}

std::optional<BenchAddress> BenchAddress::parse(const QString &input, QString *error)
{
    const QString text = input.trimmed();
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return fail(error, QStringLiteral("'%1' is not an instrument address: write %2").arg(text, forms()));
    const QString scheme = text.left(colon).toLower();
    const QString rest = text.mid(colon + 1);

    BenchAddress a;
    if (scheme == QLatin1String("serial")) {
        a.kind = Kind::Serial;
        // The rate follows the last '@', so a path may itself hold one.
        const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
        a.path = at >= 0 ? rest.left(at) : rest;
        if (a.path.isEmpty())
            return fail(error, QStringLiteral("'%1': the serial port's path is missing (serial:/dev/ttyUSB0@9600)").arg(text));
        if (at >= 0) {
            const auto baud = wholeNumber(rest.mid(at + 1), kHighestBaud);
            if (!baud)
                return fail(error, QStringLiteral("'%1': the baud rate must be a whole number from 1 to %2")
                                       .arg(text, QString::number(kHighestBaud)));
            a.baud = qint32(*baud);
        }
        return a;
    }
    if (scheme == QLatin1String("tcp")) {
        a.kind = Kind::Tcp;
        QString portText;
        if (rest.startsWith(QLatin1Char('['))) {
            const qsizetype close = rest.indexOf(QLatin1Char(']'));
            if (close < 0)
                return fail(error, QStringLiteral("'%1': the IPv6 address's ']' is missing").arg(text));
            a.host = rest.mid(1, close - 1);
            const QString after = rest.mid(close + 1);
            if (!after.isEmpty()) {
                if (!after.startsWith(QLatin1Char(':')))
                    return fail(error, QStringLiteral("'%1': only ':PORT' may follow the IPv6 address").arg(text));
                portText = after.mid(1);
                if (portText.isEmpty())
                    return fail(error, QStringLiteral("'%1': the port after ':' is missing").arg(text));
            }
            if (QHostAddress(a.host).protocol() != QAbstractSocket::IPv6Protocol)
                return fail(error, QStringLiteral("'%1': '%2' is not an IPv6 address").arg(text, a.host));
        } else {
            const qsizetype c = rest.indexOf(QLatin1Char(':'));
            if (c >= 0 && rest.indexOf(QLatin1Char(':'), c + 1) >= 0)
                return fail(error, QStringLiteral("'%1': write an IPv6 address in brackets, e.g. tcp:[::1]:5025").arg(text));
            a.host = c >= 0 ? rest.left(c) : rest;
            if (c >= 0) {
                portText = rest.mid(c + 1);
                if (portText.isEmpty())
                    return fail(error, QStringLiteral("'%1': the port after ':' is missing").arg(text));
            }
        }
        if (a.host.isEmpty())
            return fail(error, QStringLiteral("'%1': the host is missing (tcp:192.0.2.7:5025)").arg(text));
        for (const QChar ch : a.host)
            if (ch.isSpace() || ch == QLatin1Char('/') || ch == QLatin1Char('@'))
                return fail(error, QStringLiteral("'%1': '%2' is not a host name or address").arg(text, a.host));
        if (!portText.isEmpty()) {
            const auto port = wholeNumber(portText, 65535);
            if (!port)
                return fail(error, QStringLiteral("'%1': the port must be a whole number from 1 to 65535").arg(text));
            a.port = quint16(*port);
        }
        return a;
    }
    if (scheme == QLatin1String("usbtmc")) {
        a.kind = Kind::UsbTmc;
        a.path = rest;
        if (a.path.isEmpty())
            return fail(error, QStringLiteral("'%1': the device's path is missing (usbtmc:/dev/usbtmc0)").arg(text));
        return a;
    }
    return fail(error, QStringLiteral("'%1': unknown kind of address '%2:' (write %3)").arg(text, text.left(colon), forms()));
}

} // namespace bench
