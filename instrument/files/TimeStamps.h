#pragma once

// Time stamps as the data files and the command-line tool write them: ISO 8601 local time with
// its offset from UTC, "2016-11-21T14:05:33.120+01:00". The offset is always written as hours
// and minutes, also when it is zero ("+00:00"): a "Z" would say the stamp is in UTC, which is
// not what a reader of a local-time column should have to work out from the machine's zone.

#include <QDateTime>
#include <QString>

namespace timestamps {

enum class Precision { Seconds, Milliseconds };

// The wall-clock time of the stamp's own zone (local time for QDateTime::currentDateTime())
// followed by that zone's offset at that moment. An invalid date-time gives an empty string.
QString isoWithOffset(const QDateTime &time, Precision precision = Precision::Milliseconds);

} // namespace timestamps
