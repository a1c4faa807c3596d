#pragma once

// An instrument profile: the commands a bench instrument understands, kept in a small text file
// so that a lab adds its own equipment without recompiling.
//
// Format (UTF-8 text, one setting a line):
//   # a comment                       lines starting with '#' and blank lines are ignored
//   kind = calibrator                 or meter, or sensor; must come before any other line
//   description = Generic SCPI calibrator
//   set-voltage = SOURce:VOLTage {volts}
//   write-termination = \n            escapes \n \r \t \\ ; what ends every command sent
//   read-termination = \n             what ends every answer
//   timeout-ms = 3000                 the longest wait for an answer (1 .. 600000)
//   settle-ms = 500                   settling time after a change (0 .. 600000; not a sensor's)
//   accuracy-dcv = 10 V: 0.0035 % + 0.0005 %   a calibrator's or a meter's accuracy (see below)
//
// Templates of a calibrator: identify, reset, set-voltage ({volts}), set-current ({amperes}),
// output-on, output-off, error-query, level-query (all required); clear, output-query, opc-query
// (optional). Templates of a meter: identify, reset, read-voltage, read-current, error-query
// (required); clear, opc-query (optional). Templates of a sensor (ambient temperature and relative
// humidity): identify, reset, read-temperature (answered in °C), read-humidity (in %RH),
// error-query (required); clear, opc-query (optional). clear and opc-query bring the link into step (see
// ScpiSession): without opc-query an answer that comes very late may still be misread. Keys that end in a query (identify, error-query, output-query,
// opc-query, level-query, read-voltage, read-current, read-temperature, read-humidity) read one answer each; the others are sent
// without one. {volts} and {amperes} are replaced by the level in volts or amperes as a plain
// decimal number ("12.5", "0.02", "-0.000001"). level-query reads back the level last set, in
// volts or amperes (a unit suffix is allowed); its {function} (optional) is replaced by VOLTage or
// CURRent, the function last set: "SOURce:{function}:LEVel?".
//
// Every template is one command exactly as it goes on the wire, and is refused at load (with the
// file and the line) unless:
// - {volts} / {amperes} appears once and stands alone as the number: after a blank or ',', and
//   followed by nothing but the next parameter (",..."): "{volts}E2", "-{volts}", "{volts} mV" or
//   "{volts}{volts}" would change the level sent; {function} stands for a whole header node;
// - it holds no control character and no termination character (the profile's own terminations,
//   CR, LF), and no second command (';' outside a quoted string); quotes are closed;
// - a query key's header ends in '?', and a command key holds no '?' (its answer would be left
//   unread and taken for the next query's);
// - output-off does not switch the output on, output-on does not switch it off (judged by the
//   final parameter: ON or a number that is not zero is on, OFF or zero is off), and the two are
//   not the same command.
// Accuracy figures (calibrator and meter only, each optional): accuracy-dcv and accuracy-dci hold
// the instrument's specification per range for DC voltage and DC current, in the syntax of
// instrument/metrology/ReferenceAccuracy.h (sourced for a calibrator, measured for a meter). This
// library sits below the metrology and keeps only their text and line (accuracyLine()); the
// programs read them with the metrology parser when they load a profile and refuse bad figures
// with the file and the line, as any other fault here. A function without its line has no figures:
// the profile stays usable, but the uncertainty this reference contributes cannot be evaluated
// (whoever states results must say so).
//
// A missing required template, an unknown key or placeholder, a key given twice or a bad number
// is an error that names the file and the line. Only a regular file is read (a FIFO or a device
// is refused without waiting on it).

#include "ScpiText.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace bench {

class InstrumentProfile
{
public:
    enum class Kind { Calibrator, Meter, Sensor };

    // The value of a line kept as text, with its line number (1 for the first line).
    struct ProfileLine {
        QString text;
        int line = 0;
    };

    static constexpr int kDefaultTimeoutMs = 3000;
    static constexpr int kLongestMs = 600000;

    Kind kind() const { return kind_; }
    QString description() const { return description_; }
    // The file it came from (or the origin given to parse()).
    QString origin() const { return origin_; }
    QByteArray writeTermination() const { return writeTermination_; }
    QByteArray readTermination() const { return readTermination_; }
    int timeoutMs() const { return timeoutMs_; }
    int settleMs() const { return settleMs_; }

    bool has(const QString &key) const { return templates_.contains(key); }
    QString templateOf(const QString &key) const { return templates_.value(key); }
    // True for keys whose command reads an answer.
    static bool isQueryKey(const QString &key);
    // The command for a key with its placeholder filled (volts or amperes; ignored for keys
    // without one). Empty when the profile has no such key.
    QString command(const QString &key, double value = 0.0) const;
    // level-query with {function} filled for the function last set.
    QString levelQuery(Quantity function) const;
    // The text of accuracy-dcv or accuracy-dci and its line; nullopt when the profile has none.
    std::optional<ProfileLine> accuracyLine(const QString &key) const;

    // Reads a profile; nullopt with *error naming the origin and the line.
    static std::optional<InstrumentProfile> parse(const QString &text, const QString &origin, QString *error = nullptr);
    static std::optional<InstrumentProfile> load(const QString &path, QString *error = nullptr);
    // Loads a profile given by a file path or by the name of a shipped or user profile
    // ("generic-scpi-meter", found as generic-scpi-meter.profile in searchFolders()), and checks
    // its kind.
    static std::optional<InstrumentProfile> locate(const QString &nameOrPath, Kind kind, QString *error = nullptr);
    // Where named profiles are looked for, first match wins: the folders in VQ3580_PROFILE_PATH
    // (separated by ':'), the user's own (~/.local/share/vq3580-tool/profiles), then the shipped
    // ones beside the program (../share/vq3580-tool/profiles, as installed and in the build tree).
    static QStringList searchFolders();

    // The level written into a template: plain decimal, at most nine decimals, no exponent.
    static QString formatNumber(double value);
    static QString kindName(Kind kind);

private:
    Kind kind_ = Kind::Calibrator;
    QString description_;
    QString origin_;
    QMap<QString, QString> templates_;
    QMap<QString, ProfileLine> accuracy_;
    QByteArray writeTermination_ = "\n";
    QByteArray readTermination_ = "\n";
    int timeoutMs_ = kDefaultTimeoutMs;
    int settleMs_ = 0;
};

} // namespace bench
