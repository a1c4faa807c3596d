#pragma once

// Number patterns of the user interface ("# ### ##0", "0.0", "00 000", ...) written with the
// decimal separator of the user's locale.

#include <QString>

QString MBFormatPattern(double value, const char *pattern);
// Decimal separator of the user's locale (QLocale()).
QString MBDecimalSeparator();

// A count as the pattern "# ### ### ##0" shows it (digits grouped in threes by single spaces, no
// leading blanks), built directly for the frame counters, which change with every frame.
QString MBFormatCount(quint32 value);
