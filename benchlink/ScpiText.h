#pragma once

// Reading what SCPI instruments answer: the identity (*IDN?), the error queue (SYSTem:ERRor?)
// and numbers.

#include <QString>

#include <optional>

namespace bench {

// The four fields of an *IDN? answer.
struct BenchIdentity {
    QString maker;
    QString model;
    QString serial;
    QString firmware;

    // "maker model, serial number S, firmware F": for a display or a record.
    QString text() const;
    bool operator==(const BenchIdentity &) const = default;
};

namespace scpi {

// Four comma-separated fields (surrounding blanks dropped; commas beyond the third belong to the
// firmware field). nullopt with *error for fewer fields or an empty maker or model.
std::optional<BenchIdentity> parseIdentity(const QString &answer, QString *error = nullptr);

struct ErrorAnswer {
    bool error = true; // false: the queue is empty ("0,\"No error\"")
    int code = 0;
    QString message;   // the instrument's own words, quotes removed
};
// `+0,"No error"`, `0,"No Error"`, `-222,"Data out of range"`, `-113,Undefined header`. An answer
// without a leading code counts as "no error" only when it says so.
ErrorAnswer parseErrorAnswer(const QString &answer);

// A number as SCPI writes it (NR1/NR2/NR3: "12", "-0.5", "+1.00000000E+01"), optionally
// followed by a unit ("VDC", " A"). nullopt for anything else, infinities and NaN.
std::optional<double> parseNumber(const QString &answer);

// SCPI's "overload" and "not a number" values: 9.9E37 and 9.91E37.
bool isOverload(double value);

} // namespace scpi
} // namespace bench
