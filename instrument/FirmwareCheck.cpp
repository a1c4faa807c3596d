#include "FirmwareCheck.h"

#include "Language.h"
#include "NumberFormat.h"

namespace firmwarecheck {

namespace {
QString fmt(double value, const char *pattern) { return QString::fromStdString(mbcore::formatPattern(value, pattern)); }
} // namespace

quint32 firmwareVersion(quint16 year, quint8 month, quint8 day)
{
    return quint32(year) * 10000u + quint32(month) * 100u + quint32(day);
}

bool isCompatibleFirmware(quint32 version)
{
    return version >= kFirstCompatibleFirmware && version <= kLastCompatibleFirmware;
}

QString formatVersion(quint32 n)
{
    return QStringLiteral("V") + fmt(n / 10000, "0000") + QLatin1Char('-') + fmt((n % 10000) / 100, "00")
           + QLatin1Char('-') + fmt(n % 100, "00");
}

QString formatVersion(quint16 year, quint8 month, quint8 day)
{
    return QStringLiteral("V") + fmt(year, "0000") + QLatin1Char('-') + fmt(month, "00") + QLatin1Char('-')
           + fmt(day, "00");
}

namespace {
QStringList memoLines(const QString &selectedLanguage, const QString &found)
{
    // Lines only for the two names; any other leaves the memo empty.
    const std::optional<language::Language> l = language::fromName(selectedLanguage);
    if (!l)
        return {};
    const QString from = formatVersion(kFirstCompatibleFirmware);
    const QString to = formatVersion(kLastCompatibleFirmware);
    return language::pick(*l,
                          QStringList{
                              QStringLiteral("The firmware of instrument is ") + found,
                              QString(),
                              QStringLiteral("This configuration software"),
                              QStringLiteral("can handle firmware versions"),
                              from + QStringLiteral(" ... ") + to + QStringLiteral(" only."),
                              QString(),
                              QStringLiteral("Use the appropriate software version"),
                              QStringLiteral("istead of this software."),
                          },
                          QStringList{
                              QStringLiteral("A készülékben lévő förmver verziószáma: ") + found,
                              QString(),
                              QStringLiteral("Ez a beállító program a"),
                              from + QStringLiteral(" ... ") + to,
                              QStringLiteral("förmverű készülékek beállítására alkalmas."),
                              QString(),
                              QStringLiteral("E program helyett használja a"),
                              QStringLiteral("megfelelő verziószámú programot!"),
                          });
}
} // namespace

QStringList mismatchMemoLines(const QString &selectedLanguage, quint32 foundVersion)
{
    return memoLines(selectedLanguage, formatVersion(foundVersion));
}

QStringList mismatchMemoLines(const QString &selectedLanguage, quint16 year, quint8 month, quint8 day)
{
    return memoLines(selectedLanguage, formatVersion(year, month, day));
}

} // namespace firmwarecheck
