#include "CertificateNumber.h"

#include "IniFile.h"
#include "RecordSettings.h"

namespace certify {

namespace {

bool fileNameCharacter(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
           || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || c == QLatin1Char('-') || c == QLatin1Char('.');
}

bool allDigits(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

} // namespace

std::optional<QString> prefixProblem(const QString &prefix)
{
    if (prefix.isEmpty())
        return QStringLiteral("the prefix is empty");
    if (prefix.size() > kMaxPrefixLength)
        return QStringLiteral("the prefix has more than %1 characters").arg(kMaxPrefixLength);
    for (const QChar c : prefix)
        if (!fileNameCharacter(c))
            return QStringLiteral("the prefix may hold letters, digits, '-' and '.' only ('%1' is none of them)").arg(c);
    if (prefix.startsWith(QLatin1Char('-')) || prefix.endsWith(QLatin1Char('-')))
        return QStringLiteral("the prefix may not start or end with '-'");
    return std::nullopt;
}

NumberSettings NumberSettings::fromIniText(const QString &text)
{
    IniFile ini;
    ini.setText(text);
    NumberSettings s;
    s.laboratory = ini.readString(calrecord::kLaboratorySection, QStringLiteral("Name")).trimmed();
    const QString prefix = ini.readString(kSection, QStringLiteral("Prefix")).trimmed();
    if (!prefix.isEmpty()) {
        if (const std::optional<QString> why = prefixProblem(prefix))
            s.warnings << QStringLiteral("[%1] Prefix=%2 is not used (%3): the prefix is %4")
                              .arg(kSection, prefix, *why, kDefaultPrefix);
        else
            s.prefix = prefix;
    }
    const QString digits = ini.readString(kSection, QStringLiteral("Digits")).trimmed();
    if (!digits.isEmpty()) {
        bool ok = false;
        const int d = digits.toInt(&ok);
        if (ok && d >= 3 && d <= 9)
            s.digits = d;
        else
            s.warnings << QStringLiteral("[%1] Digits=%2 is not 3 to 9: numbers have %3 digits")
                              .arg(kSection, digits)
                              .arg(kDefaultDigits);
    }
    return s;
}

NumberSettings NumberSettings::fromIni(const QString &iniPath)
{
    IniFile ini;
    (void)ini.load(iniPath); // missing or unreadable: the defaults
    return fromIniText(ini.text());
}

QString numberText(const QString &prefix, int year, qint64 sequence, int digits)
{
    const QString place = QString::number(sequence).rightJustified(digits, QLatin1Char('0'));
    const QString tail = QStringLiteral("%1-%2").arg(year, 4, 10, QLatin1Char('0')).arg(place);
    return prefix.isEmpty() ? tail : prefix + QLatin1Char('-') + tail;
}

std::optional<NumberParts> parseNumber(const QString &text)
{
    const QString t = text.trimmed();
    const qsizetype last = t.lastIndexOf(QLatin1Char('-'));
    if (last <= 0)
        return std::nullopt;
    const QString place = t.mid(last + 1);
    const qsizetype before = t.lastIndexOf(QLatin1Char('-'), last - 1);
    const QString year = t.mid(before + 1, last - before - 1);
    // Beyond 15 digits a place would not survive the history's numbers.
    if (!allDigits(place) || place.size() > 15 || !allDigits(year) || year.size() != 4)
        return std::nullopt;
    NumberParts p;
    p.prefix = before < 0 ? QString() : t.left(before);
    p.year = year.toInt();
    p.sequence = place.toLongLong();
    if (p.sequence <= 0 || (before >= 0 && p.prefix.isEmpty()))
        return std::nullopt;
    return p;
}

} // namespace certify
