#include "ScpiText.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>

namespace bench {

QString BenchIdentity::text() const
{
    return QStringLiteral("%1 %2, serial number %3, firmware %4").arg(maker, model, serial, firmware);
}

namespace scpi {

std::optional<BenchIdentity> parseIdentity(const QString &answer, QString *error)
{
    const QStringList parts = answer.trimmed().split(QLatin1Char(','));
    if (parts.size() < 4) {
        if (error)
            *error = QStringLiteral("the identity '%1' does not have four comma-separated fields "
                                    "(maker, model, serial number, firmware)").arg(answer.trimmed());
        return std::nullopt;
    }
    BenchIdentity id;
    id.maker = parts.at(0).trimmed();
    id.model = parts.at(1).trimmed();
    id.serial = parts.at(2).trimmed();
    id.firmware = parts.mid(3).join(QLatin1Char(',')).trimmed();
    if (id.maker.isEmpty() || id.model.isEmpty()) {
        if (error)
            *error = QStringLiteral("the identity '%1' names no maker or no model").arg(answer.trimmed());
        return std::nullopt;
    }
    return id;
}

ErrorAnswer parseErrorAnswer(const QString &answer)
{
    static const QRegularExpression re(QStringLiteral("^\\s*([+-]?\\d{1,9})\\s*(?:,\\s*(.*))?$"),
                                       QRegularExpression::DotMatchesEverythingOption);
    ErrorAnswer e;
    const QString text = answer.trimmed();
    const auto m = re.match(text);
    if (!m.hasMatch()) {
        e.error = !text.contains(QLatin1String("no error"), Qt::CaseInsensitive);
        e.message = text;
        return e;
    }
    e.code = m.captured(1).toInt();
    e.error = e.code != 0;
    QString message = m.captured(2).trimmed();
    if (message.size() >= 2 && message.startsWith(QLatin1Char('"')) && message.endsWith(QLatin1Char('"')))
        message = message.mid(1, message.size() - 2);
    e.message = message;
    return e;
}

std::optional<double> parseNumber(const QString &answer)
{
    static const QRegularExpression re(
        QStringLiteral("^\\s*([+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?)\\s*([A-Za-z]{0,4})\\s*$"));
    const auto m = re.match(answer);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double v = m.captured(1).toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

bool isOverload(double value) { return std::fabs(value) >= 9.8e37; }

} // namespace scpi
} // namespace bench
