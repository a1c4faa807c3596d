#pragma once

// The firmware window this tool's exchange block is valid for, and the explanation shown when
// an instrument lies outside it.

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace firmwarecheck {

// Both ends included.
inline constexpr quint32 kFirstCompatibleFirmware = 20131128;
inline constexpr quint32 kLastCompatibleFirmware = 20161111;

// year x 10000 + month x 100 + day
quint32 firmwareVersion(quint16 year, quint8 month, quint8 day);

bool isCompatibleFirmware(quint32 firmwareVersion);

// "V" + (n div 10000) "0000" + "-" + ((n mod 10000) div 100) "00" + "-" + (n mod 100) "00".
QString formatVersion(quint32 n);
// The version of a reply from its own fields, each number as it is: "V2016-11-11", and for
// fields no firmware date has (month or day above 99) "V65535-255-255", never the wrapped
// digits of the combined number ("V65537-57-55").
QString formatVersion(quint16 year, quint8 month, quint8 day);

// The lines of Memo_Megnevezes for SelectedLanguage ("english" or "magyar"; empty list for any
// other value). Empty strings are the empty lines.
QStringList mismatchMemoLines(const QString &selectedLanguage, quint32 foundVersion);
// The same with the version found shown from the reply's fields.
QStringList mismatchMemoLines(const QString &selectedLanguage, quint16 year, quint8 month, quint8 day);

// The dialog's design caption, before TextIncompatible replaces it.
inline const QString kDialogDesignCaption = QStringLiteral("Nem megfelelő szoftver verzió!");

} // namespace firmwarecheck
