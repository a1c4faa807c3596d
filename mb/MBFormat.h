#pragma once

// Number patterns of the user interface ("# ### ##0", "0.0", "00 000", ...) written with the
// decimal separator of the user's locale.

#include <QString>

QString MBFormatPattern(double value, const char *pattern);
// Decimal separator of the user's locale (QLocale()).
QString MBDecimalSeparator();
