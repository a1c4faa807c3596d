#pragma once

// Reading what SCPI instruments answer: the identity (*IDN?), the error queue (SYSTem:ERRor?),
// numbers and readings with a unit, and showing an instrument's words safely in a message.

#include <QString>

#include <optional>

namespace bench {

// What a level or a reading is: volts for Voltage, amperes for Current.
enum class Quantity { Voltage, Current };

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

// An instrument's words as they may be shown on a terminal, in a window or in a log: control
// characters (C0, DEL and C1) written as \xHH, so that an echoed escape sequence or a stray
// carriage return cannot rewrite what the user sees; at most maxLength characters ("..." after).
QString printable(const QString &text, qsizetype maxLength = 200);

// Four comma-separated fields (surrounding blanks dropped; commas beyond the third belong to the
// firmware field). nullopt with *error for fewer fields or an empty maker or model. The fields
// are kept printable() (an identity goes into messages and records).
std::optional<BenchIdentity> parseIdentity(const QString &answer, QString *error = nullptr);

struct ErrorAnswer {
    bool error = true; // false: the queue is empty ("0,\"No error\"")
    qint64 code = 0;   // a code beyond 64 bits keeps error true and reads as 0 here
    QString message;   // the instrument's own words, quotes removed
};
// `+0,"No error"`, `0,"No Error"`, `-222,"Data out of range"`, `-113,Undefined header`. A leading
// code of any number of digits decides (0 and only 0 is "no error"); an answer without one counts
// as "no error" only when it says so.
ErrorAnswer parseErrorAnswer(const QString &answer);

// A plain number as SCPI writes it (NR1/NR2/NR3: "12", "-0.5", "+1.00000000E+01"). nullopt for
// anything else (a unit too: see parseReading), infinities and NaN.
std::optional<double> parseNumber(const QString &answer);

// A reading or a level of the given quantity, in volts or amperes: a number optionally followed
// by a suffix (IEEE 488.2 suffix program data, 7.7.3), with or without a blank between them.
// The suffix is case-insensitive and is a multiplier followed by the unit:
//   unit        V or VDC for a voltage, A or ADC for a current; nothing else (no AC, no other
//               quantity) is taken;
//   multiplier  EX 1e18, PE 1e15, T 1e12, G 1e9, MA 1e6, K 1e3, M 1e-3, U (or µ) 1e-6, N 1e-9,
//               P 1e-12, F 1e-15, A 1e-18.
// The unit is matched at the end of the suffix first and the multiplier is what stands before
// it. So "mV"/"MV" is millivolt and "MAV" megavolt, as the standard has it (M is milli whatever
// its case, MA mega); "mA"/"MA" is milliampere (the unit A after the multiplier M), "MAA"
// megaampere, "AA" attoampere. A multiplier without a unit ("5 k", "5 M") is refused: without the
// unit M is ambiguous and nothing says what was measured. Never is a suffix dropped: anything not
// understood is refused, with the answer quoted in *error.
std::optional<double> parseReading(const QString &answer, Quantity quantity, QString *error = nullptr);

// SCPI's "overload" and "not a number" values: 9.9E37 and 9.91E37.
bool isOverload(double value);

// A sensor's ambient reading: a number, optionally followed by its unit (with or without a blank,
// any case): for a temperature C or CEL (degrees Celsius, SCPI's CEL), for a relative humidity %
// or PCT. Nothing else is taken: no multiplier, no other unit (K, F, FAR, %RH, °C: a sensor set
// to another unit reads nonsense in these, so it is refused, never converted), no overload
// (9.9E37), and no figure beyond what a room has: -40 ... 80 °C, 0 ... 100 %. nullopt with the
// answer quoted in *error.
inline constexpr double kLowestCelsius = -40.0;
inline constexpr double kHighestCelsius = 80.0;
std::optional<double> parseTemperature(const QString &answer, QString *error = nullptr);
std::optional<double> parseHumidity(const QString &answer, QString *error = nullptr);

} // namespace scpi
} // namespace bench
