#pragma once

// The one reading of a number a person typed: in a settings editor, in the record dialog, in a
// hand-edited INI or settings file. One rule for all of them:
//
//   [blanks] [+|-] digits [separator digits] [e|E [+|-] digits] [blanks]
//
// with at least one digit before the exponent (".5" and "5." are numbers), ASCII digits only,
// no blanks or thousands separators inside, no hexadecimal, no "inf" or "nan", and a value a
// double holds (1e999 and 1e-400 are not numbers). What differs between the places is only which decimal
// separators a text may use, and each says so where it reads:
//   - the settings editors: the locale's separator only (the editors turn a typed "," or "."
//     into it as it is typed);
//   - the record dialog and the INI file: a point or a comma, whatever the locale;
//   - settings files: a point only, so that a file reads the same on every computer.

#include <QString>
#include <QStringView>

#include <initializer_list>
#include <optional>

namespace typednumber {

struct Number {
    double value = 0.0;
    // The number as typed in C notation: its digits with "." as the separator, a "-" kept and a
    // "+" dropped, blanks around removed ("+4,00" -> "4.00", "-0.0010" stays, ".5" stays).
    QString plain;
    bool exponent = false;   // typed with an exponent ("1e3")
};

// The number in text, or none. separators: the decimal separators the text may use (an empty
// one is ignored); a text holding more than one separator is not a number.
std::optional<Number> read(QStringView text, std::initializer_list<QStringView> separators);

// Just the value.
std::optional<double> value(QStringView text, std::initializer_list<QStringView> separators);

} // namespace typednumber
