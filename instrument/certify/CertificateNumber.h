#pragma once

// A certificate's number as it is printed, and the settings it is made from.
//
// The history keeps one gapless series per laboratory (Store::reserveNumber: the series
// "certificate" of the [Laboratory] Name); on a PostgreSQL history every bench draws from that one
// series. A number's text is the laboratory's prefix, the year of its reservation (local time)
// and its place in the series, zero-padded: KL-2026-00017. The series does not start again with
// the year: the year only says when the number was reserved, the place alone makes it unique.
//
// Benches that keep their history in an SQLite file of their own each have a series of their
// own, so each needs a prefix of its own (KL-B1, KL-B2) or two of them would print the same
// number. The prefix is the INI file's, in a section of its own:
//
//   [Certificates]
//   Prefix=KL-B3
//   Digits=5
//
// Prefix: letters, digits, '-' and '.' (what a file name keeps), at most 24 characters, not
// starting or ending with '-' (default "CAL"). Digits: 3 to 9 (default 5); a place beyond them
// is printed whole, never cut.

#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>

namespace certify {

inline const QString kSection = QStringLiteral("Certificates");
inline const QString kSeries = QStringLiteral("certificate");
inline const QString kDefaultPrefix = QStringLiteral("CAL");
inline constexpr int kDefaultDigits = 5;
inline constexpr int kMaxPrefixLength = 24;

struct NumberSettings {
    QString laboratory;                 // whose series: the [Laboratory] Name ("" for none)
    QString prefix = kDefaultPrefix;
    int digits = kDefaultDigits;
    // What was wrong in the INI file and left at its default, in words.
    QStringList warnings;

    // The [Laboratory] Name and the [Certificates] section of the INI file (a missing or
    // unreadable file: the defaults).
    static NumberSettings fromIni(const QString &iniPath);
    static NumberSettings fromIniText(const QString &text);
};

// Why a prefix cannot be printed in a certificate number, or nothing.
std::optional<QString> prefixProblem(const QString &prefix);

// "KL-2026-00017": the prefix, the year, the place padded to the digits.
QString numberText(const QString &prefix, int year, qint64 sequence, int digits = kDefaultDigits);

struct NumberParts {
    QString prefix;
    int year = 0;
    qint64 sequence = 0;
};
// The parts of a number's text, read from its end: nothing when it is no PREFIX-YEAR-PLACE.
std::optional<NumberParts> parseNumber(const QString &text);

} // namespace certify
