#pragma once

// A small SCPI command parser for the simulated bench instruments: headers in short or long
// form and any case ("SOUR:VOLT", "source:voltage:level"), optional nodes written in brackets
// in a pattern ("SOURce:VOLTage[:LEVel]"), common commands ("*IDN?"), several commands on a line
// separated by ';' (a header without a leading ':' continues the previous command's path), and
// the standard error queue read by SYSTem:ERRor?.

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace sim {

namespace scpierr {
constexpr int CommandError = -100;
constexpr int SyntaxError = -102;
constexpr int DataTypeError = -104;
constexpr int ParameterNotAllowed = -108;
constexpr int MissingParameter = -109;
constexpr int UndefinedHeader = -113;
constexpr int InvalidSuffix = -131;
constexpr int DataOutOfRange = -222;
constexpr int IllegalParameterValue = -224;
constexpr int QueueOverflow = -350;
// Device-specific: the output tripped, its level beyond the set compliance.
constexpr int OutputOverload = 501;
QString text(int code);
} // namespace scpierr

class ScpiParser
{
public:
    // params: the comma-separated parameters, trimmed. A query's handler returns its answer (a
    // null QString: none, the query was refused).
    using Handler = std::function<QString(const QStringList &params)>;

    static constexpr std::size_t kErrorQueueLength = 20;

    // pattern: "SOURce:VOLTage[:LEVel]" or "*IDN"; query: registered as "...?".
    void add(const QString &pattern, bool query, Handler handler);

    // Runs one line (without its termination); the answers of its queries joined by ';', or
    // nullopt when it asked nothing.
    std::optional<QString> execute(const QString &line);

    void pushError(int code, const QString &detail = QString());
    // An error in the instrument's own words (a device-specific one).
    void pushErrorText(int code, const QString &message);
    // The oldest error, as "-113,\"Undefined header\"", or "0,\"No error\"".
    QString popError();
    void clearErrors() { errors_.clear(); }
    std::size_t errorCount() const { return errors_.size(); }

    // Parameter helpers: on a bad parameter they put the error on the queue and return nullopt.
    // A number with an optional suffix of the given base unit ("V": V, MV, UV, KV).
    std::optional<double> number(const QStringList &params, const QString &unit);
    // ON, OFF, 1 or 0.
    std::optional<bool> boolean(const QStringList &params);
    // No parameter allowed.
    bool none(const QStringList &params);

    // True when a header node written by a client matches a pattern node ("VOLT", "voltage"
    // against "VOLTage").
    static bool nodeMatches(const QString &written, const QString &patternNode);

private:
    struct Node {
        QString name;
        bool optional = false;
    };
    struct Entry {
        std::vector<Node> nodes;
        bool common = false; // "*IDN"
        bool query = false;
        Handler handler;
    };

    static bool matchNodes(const std::vector<Node> &pattern, std::size_t p, const QStringList &written, std::size_t w);
    const Entry *find(const QStringList &nodes, bool common, bool query) const;
    void run(const QString &unit, QStringList &path, QStringList &answers);

    std::vector<Entry> entries_;
    std::deque<QString> errors_;
};

} // namespace sim
