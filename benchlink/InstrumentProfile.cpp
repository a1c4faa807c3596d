#include "InstrumentProfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bench {

namespace {

struct KeyRule {
    const char *key;
    bool required;
    const char *placeholder; // the one it takes (and must contain), or nullptr
};

constexpr KeyRule kCalibratorKeys[] = {
    {"identify", true, nullptr},     {"reset", true, nullptr},        {"clear", false, nullptr},
    {"set-voltage", true, "volts"},  {"set-current", true, "amperes"}, {"output-on", true, nullptr},
    {"output-off", true, nullptr},   {"output-query", false, nullptr}, {"error-query", true, nullptr},
    {"opc-query", false, nullptr},   {"level-query", true, "function"},
};
constexpr KeyRule kMeterKeys[] = {
    {"identify", true, nullptr},     {"reset", true, nullptr},     {"clear", false, nullptr},
    {"read-voltage", true, nullptr}, {"read-current", true, nullptr}, {"error-query", true, nullptr},
    {"opc-query", false, nullptr},
};
constexpr KeyRule kSensorKeys[] = {
    {"identify", true, nullptr},         {"reset", true, nullptr},         {"clear", false, nullptr},
    {"read-temperature", true, nullptr}, {"read-humidity", true, nullptr}, {"error-query", true, nullptr},
    {"opc-query", false, nullptr},
};

template <std::size_t N>
const KeyRule *findRule(const KeyRule (&rules)[N], const QString &key)
{
    for (const KeyRule &r : rules)
        if (key == QLatin1String(r.key))
            return &r;
    return nullptr;
}

const KeyRule *ruleFor(InstrumentProfile::Kind kind, const QString &key)
{
    switch (kind) {
    case InstrumentProfile::Kind::Calibrator: return findRule(kCalibratorKeys, key);
    case InstrumentProfile::Kind::Meter: return findRule(kMeterKeys, key);
    case InstrumentProfile::Kind::Sensor: return findRule(kSensorKeys, key);
    }
    return nullptr;
}

// The reference's accuracy per function: kept as text for the layer above, which reads it with
// the metrology parser. A sensor has none.
bool isAccuracyKey(const QString &key)
{
    return key == QLatin1String("accuracy-dcv") || key == QLatin1String("accuracy-dci");
}

// "\n", "\r\n": the escapes a termination is written with.
std::optional<QByteArray> unescape(const QString &text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.unicode() > 127)
            return std::nullopt;
        if (c != QLatin1Char('\\')) {
            out.append(char(c.unicode()));
            continue;
        }
        if (++i >= text.size())
            return std::nullopt;
        switch (text.at(i).unicode()) {
        case 'n': out.append('\n'); break;
        case 'r': out.append('\r'); break;
        case 't': out.append('\t'); break;
        case '\\': out.append('\\'); break;
        default: return std::nullopt;
        }
    }
    return out;
}

bool isNumericPlaceholder(QLatin1String name) { return name == QLatin1String("volts") || name == QLatin1String("amperes"); }

QString escapedByte(char c)
{
    switch (c) {
    case '\n': return QStringLiteral("\\n");
    case '\r': return QStringLiteral("\\r");
    case '\t': return QStringLiteral("\\t");
    default: break;
    }
    const uchar u = uchar(c);
    if (u < 0x20 || u >= 0x7f)
        return QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
    return QStringLiteral("'%1'").arg(QLatin1Char(c));
}

// SCPI's boolean as a final parameter: true for ON or a number that is not zero, false for OFF
// or zero, nullopt for anything else.
std::optional<bool> booleanValue(const QString &token)
{
    if (token.compare(QLatin1String("ON"), Qt::CaseInsensitive) == 0)
        return true;
    if (token.compare(QLatin1String("OFF"), Qt::CaseInsensitive) == 0)
        return false;
    bool ok = false;
    const double v = token.toDouble(&ok);
    if (ok && std::isfinite(v))
        return std::lround(v) != 0;
    return std::nullopt;
}

// What is wrong with the shape of a template, or nothing. A template is one SCPI command or
// query exactly as it goes on the wire, so it may not carry a second command, anything that
// changes the level written into it, or a switch of the output the wrong way.
QString shapeProblem(const QString &key, const QString &value, QLatin1String placeholder)
{
    for (const QChar c : value)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QStringLiteral("the command of '%1' contains the control character \\x%2")
                .arg(key, QStringLiteral("%1").arg(uint(c.unicode()), 2, 16, QLatin1Char('0')));
    // A ';' outside a quoted string starts a second command; a quote left open swallows the rest.
    QChar quote;
    bool question = false;
    for (const QChar c : value) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char(';')) {
            return QStringLiteral("'%1' holds a second command (';'): one command a key").arg(key);
        } else if (c == QLatin1Char('?')) {
            question = true;
        }
    }
    if (!quote.isNull())
        return QStringLiteral("'%1' leaves a quoted string open").arg(key);
    const QString header = value.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
    if (InstrumentProfile::isQueryKey(key)) {
        if (!header.endsWith(QLatin1Char('?')))
            return QStringLiteral("'%1' must be a query (its header ends in '?'), not '%2'").arg(key, value);
    } else if (question) {
        return QStringLiteral("'%1' must be a command, not a query ('%2' would leave its answer unread)").arg(key, value);
    }
    if (!placeholder.isEmpty()) {
        const QString token = QLatin1Char('{') + placeholder + QLatin1Char('}');
        const qsizetype at = value.indexOf(token);
        if (at >= 0 && value.indexOf(token, at + 1) >= 0)
            return QStringLiteral("'%1' may contain %2 only once").arg(key, token);
        if (at >= 0 && isNumericPlaceholder(placeholder)) {
            // The level alone as one number: nothing glued to it before or after (an exponent, a
            // sign, a second placeholder), and no suffix after it that would scale it.
            const QChar before = at > 0 ? value.at(at - 1) : QChar();
            const QString after = value.mid(at + token.size()).trimmed();
            if (at == 0 || !(before.isSpace() || before == QLatin1Char(',')))
                return QStringLiteral("%1 must stand alone as the number in '%2' (found '%3')").arg(token, key, value);
            if (!after.isEmpty() && !after.startsWith(QLatin1Char(',')))
                return QStringLiteral("%1 must stand alone as the number in '%2': nothing may follow it but the next parameter (found '%3')")
                    .arg(token, key, value);
        }
        if (at >= 0 && placeholder == QLatin1String("function")) {
            const QChar before = at > 0 ? value.at(at - 1) : QChar();
            const QChar after = at + token.size() < value.size() ? value.at(at + token.size()) : QChar();
            if (!(before.isNull() || before == QLatin1Char(':'))
                || !(after == QLatin1Char(':') || after == QLatin1Char('?') || after.isSpace()))
                return QStringLiteral("{function} must stand for a whole node of the header in '%1' (found '%2')").arg(key, value);
        }
    }
    if (key == QLatin1String("output-on") || key == QLatin1String("output-off")) {
        // The final parameter decides what the command does to the output.
        const QStringList tokens = value.mid(header.size()).split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
        const std::optional<bool> last = tokens.isEmpty() ? std::nullopt : booleanValue(tokens.last());
        if (key == QLatin1String("output-off") && last == true)
            return QStringLiteral("output-off would switch the output on ('%1')").arg(value);
        if (key == QLatin1String("output-on") && last == false)
            return QStringLiteral("output-on would switch the output off ('%1')").arg(value);
    }
    return QString();
}

} // namespace

bool InstrumentProfile::isQueryKey(const QString &key)
{
    static const QStringList queries = {QStringLiteral("identify"),     QStringLiteral("error-query"),
                                        QStringLiteral("output-query"), QStringLiteral("opc-query"),
                                        QStringLiteral("read-voltage"), QStringLiteral("read-current"),
                                        QStringLiteral("level-query"),  QStringLiteral("read-temperature"),
                                        QStringLiteral("read-humidity")};
    return queries.contains(key);
}

QString InstrumentProfile::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Calibrator: return QStringLiteral("calibrator");
    case Kind::Meter: return QStringLiteral("meter");
    case Kind::Sensor: return QStringLiteral("sensor");
    }
    return QString();
}

std::optional<InstrumentProfile::ProfileLine> InstrumentProfile::accuracyLine(const QString &key) const
{
    const auto it = accuracy_.constFind(key);
    if (it == accuracy_.cend())
        return std::nullopt;
    return *it;
}

QString InstrumentProfile::formatNumber(double value)
{
    if (!std::isfinite(value))
        return QString();
    QString s = QString::number(value, 'f', 9);
    while (s.endsWith(QLatin1Char('0')))
        s.chop(1);
    if (s.endsWith(QLatin1Char('.')))
        s.chop(1);
    if (s == QLatin1String("-0"))
        s = QStringLiteral("0");
    return s;
}

QString InstrumentProfile::command(const QString &key, double value) const
{
    QString t = templates_.value(key);
    const KeyRule *rule = ruleFor(kind_, key);
    if (rule && rule->placeholder && isNumericPlaceholder(QLatin1String(rule->placeholder)))
        t.replace(QLatin1Char('{') + QLatin1String(rule->placeholder) + QLatin1Char('}'), formatNumber(value));
    return t;
}

QString InstrumentProfile::levelQuery(Quantity function) const
{
    QString t = templates_.value(QStringLiteral("level-query"));
    t.replace(QStringLiteral("{function}"),
              function == Quantity::Voltage ? QStringLiteral("VOLTage") : QStringLiteral("CURRent"));
    return t;
}

std::optional<InstrumentProfile> InstrumentProfile::parse(const QString &text, const QString &origin, QString *error)
{
    InstrumentProfile p;
    p.origin_ = origin;
    const QString where = origin.isEmpty() ? QStringLiteral("profile") : origin;
    const auto fail = [&](int line, const QString &message) -> std::optional<InstrumentProfile> {
        if (error)
            *error = line > 0 ? QStringLiteral("%1, line %2: %3").arg(where, QString::number(line), message)
                              : QStringLiteral("%1: %2").arg(where, message);
        return std::nullopt;
    };

    QMap<QString, int> seen; // key -> line
    bool haveKind = false;
    const QStringList lines = text.split(QLatin1Char('\n'));
    static const QRegularExpression placeholderRe(QStringLiteral("\\{([^{}]*)\\}"));
    for (int n = 0; n < lines.size(); ++n) {
        const int lineNo = n + 1;
        QString line = lines.at(n);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
        if (eq < 0)
            return fail(lineNo, QStringLiteral("expected 'key = value', found '%1'").arg(trimmed));
        const QString key = trimmed.left(eq).trimmed().toLower();
        const QString value = trimmed.mid(eq + 1).trimmed();
        if (key.isEmpty())
            return fail(lineNo, QStringLiteral("the key before '=' is missing"));
        if (seen.contains(key))
            return fail(lineNo, QStringLiteral("'%1' given a second time (first on line %2)").arg(key, QString::number(seen.value(key))));
        seen.insert(key, lineNo);

        if (key == QLatin1String("kind")) {
            if (value.compare(QLatin1String("calibrator"), Qt::CaseInsensitive) == 0)
                p.kind_ = Kind::Calibrator;
            else if (value.compare(QLatin1String("meter"), Qt::CaseInsensitive) == 0)
                p.kind_ = Kind::Meter;
            else if (value.compare(QLatin1String("sensor"), Qt::CaseInsensitive) == 0)
                p.kind_ = Kind::Sensor;
            else
                return fail(lineNo, QStringLiteral("kind must be calibrator, meter or sensor, not '%1'").arg(value));
            haveKind = true;
            continue;
        }
        if (!haveKind)
            return fail(lineNo, QStringLiteral("'kind = calibrator', 'kind = meter' or 'kind = sensor' must come first"));
        if (key == QLatin1String("description")) {
            p.description_ = value;
        } else if (key == QLatin1String("write-termination") || key == QLatin1String("read-termination")) {
            const auto bytes = unescape(value);
            if (!bytes || bytes->isEmpty() || bytes->size() > 4)
                return fail(lineNo, QStringLiteral("%1 must be 1 to 4 characters, written with \\n, \\r, \\t or \\\\, not '%2'")
                                        .arg(key, value));
            (key == QLatin1String("write-termination") ? p.writeTermination_ : p.readTermination_) = *bytes;
        } else if (key == QLatin1String("settle-ms") && p.kind_ == Kind::Sensor) {
            // A sensor's readings are waited for by whoever asks; a settling time would be
            // silently ignored.
            return fail(lineNo, QStringLiteral("unknown key 'settle-ms' for a sensor (it has no settling time)"));
        } else if (isAccuracyKey(key)) {
            if (p.kind_ == Kind::Sensor)
                return fail(lineNo, QStringLiteral("unknown key '%1' for a sensor (accuracy figures are a calibrator's or a meter's)")
                                        .arg(key));
            if (value.isEmpty())
                return fail(lineNo, QStringLiteral("the figures of '%1' are empty (leave the line out when there are none)").arg(key));
            p.accuracy_.insert(key, ProfileLine{value, lineNo});
        } else if (key == QLatin1String("timeout-ms") || key == QLatin1String("settle-ms")) {
            bool ok = false;
            const int v = value.toInt(&ok);
            const int lowest = key == QLatin1String("timeout-ms") ? 1 : 0;
            if (!ok || v < lowest || v > kLongestMs)
                return fail(lineNo, QStringLiteral("%1 must be a whole number of milliseconds from %2 to %3, not '%4'")
                                        .arg(key, QString::number(lowest), QString::number(kLongestMs), value));
            (key == QLatin1String("timeout-ms") ? p.timeoutMs_ : p.settleMs_) = v;
        } else {
            const KeyRule *rule = ruleFor(p.kind_, key);
            if (!rule)
                return fail(lineNo, QStringLiteral("unknown key '%1' for a %2").arg(key, kindName(p.kind_)));
            if (value.isEmpty())
                return fail(lineNo, QStringLiteral("the command of '%1' is empty").arg(key));
            // Every {name} must be the one placeholder this key takes, and a key that takes one
            // must use it; a stray brace is a typo too.
            bool used = false;
            QString rest = value;
            for (auto it = placeholderRe.globalMatch(value); it.hasNext();) {
                const auto m = it.next();
                const QString name = m.captured(1);
                if (!rule->placeholder || name != QLatin1String(rule->placeholder)) {
                    return fail(lineNo, rule->placeholder
                                            ? QStringLiteral("unknown placeholder {%1} in '%2' (it takes {%3})")
                                                  .arg(name, key, QLatin1String(rule->placeholder))
                                            : QStringLiteral("unknown placeholder {%1} in '%2' (it takes none)").arg(name, key));
                }
                used = true;
                rest.replace(m.captured(0), QString());
            }
            if (rest.contains(QLatin1Char('{')) || rest.contains(QLatin1Char('}')))
                return fail(lineNo, QStringLiteral("unmatched brace in '%1'").arg(key));
            if (rule->placeholder && !used && isNumericPlaceholder(QLatin1String(rule->placeholder)))
                return fail(lineNo, QStringLiteral("'%1' must contain {%2}").arg(key, QLatin1String(rule->placeholder)));
            if (const QString why = shapeProblem(key, value, rule->placeholder ? QLatin1String(rule->placeholder) : QLatin1String());
                !why.isEmpty())
                return fail(lineNo, why);
            p.templates_.insert(key, value);
        }
    }
    if (!haveKind)
        return fail(0, QStringLiteral("no 'kind = calibrator', 'kind = meter' or 'kind = sensor' line"));
    const auto checkRequired = [&](const auto &rules) -> std::optional<QString> {
        for (const KeyRule &r : rules)
            if (r.required && !p.templates_.contains(QLatin1String(r.key)))
                return QString::fromLatin1(r.key);
        return std::nullopt;
    };
    const auto missing = p.kind_ == Kind::Calibrator ? checkRequired(kCalibratorKeys)
                         : p.kind_ == Kind::Meter    ? checkRequired(kMeterKeys)
                                                     : checkRequired(kSensorKeys);
    if (missing)
        return fail(0, QStringLiteral("no '%1' line: a %2 profile needs that command").arg(*missing, kindName(p.kind_)));
    // The terminations may come after the templates: checked once all is read. A termination
    // inside a template would end the command early and send the rest as a command of its own.
    QByteArray ends = p.writeTermination_ + p.readTermination_ + QByteArrayLiteral("\r\n");
    for (auto it = p.templates_.cbegin(); it != p.templates_.cend(); ++it) {
        for (const char c : std::as_const(ends)) {
            if (it.value().contains(QLatin1Char(c)))
                return fail(seen.value(it.key()), QStringLiteral("the command of '%1' contains the termination character %2")
                                                      .arg(it.key(), escapedByte(c)));
        }
    }
    if (p.kind_ == Kind::Calibrator
        && p.templates_.value(QStringLiteral("output-on")).simplified().compare(
               p.templates_.value(QStringLiteral("output-off")).simplified(), Qt::CaseInsensitive) == 0)
        return fail(seen.value(QStringLiteral("output-off")), QStringLiteral("output-off is the same command as output-on"));
    if (p.description_.isEmpty())
        p.description_ = QFileInfo(origin).completeBaseName();
    return p;
}

std::optional<InstrumentProfile> InstrumentProfile::load(const QString &path, QString *error)
{
    // Opened without blocking and looked at before a byte is read: a FIFO would wait for a
    // writer for ever, a device would never end.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("%1: cannot be read: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (error)
            *error = QStringLiteral("%1: not a regular file (a folder, a FIFO or a device is no instrument profile)").arg(path);
        return std::nullopt;
    }
    QFile f;
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (error)
            *error = QStringLiteral("%1: cannot be read: %2").arg(path, f.errorString());
        return std::nullopt;
    }
    // A profile is a few dozen lines; anything much larger is not one.
    const QByteArray bytes = f.read(256 * 1024 + 1);
    if (bytes.size() > 256 * 1024) {
        if (error)
            *error = QStringLiteral("%1: too large for an instrument profile").arg(path);
        return std::nullopt;
    }
    return parse(QString::fromUtf8(bytes), path, error);
}

QStringList InstrumentProfile::searchFolders()
{
    QStringList folders;
    for (const QString &f : qEnvironmentVariable("VQ3580_PROFILE_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders << f;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!data.isEmpty())
        folders << QDir(data).filePath(QStringLiteral("vq3580-tool/profiles"));
    const QString appDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    if (!appDir.isEmpty())
        folders << QDir::cleanPath(appDir + QStringLiteral("/../share/vq3580-tool/profiles"));
    return folders;
}

std::optional<InstrumentProfile> InstrumentProfile::locate(const QString &nameOrPath, Kind kind, QString *error)
{
    QString path;
    if (nameOrPath.contains(QLatin1Char('/')) || nameOrPath.endsWith(QLatin1String(".profile"))) {
        path = nameOrPath;
    } else {
        const QStringList folders = searchFolders();
        for (const QString &folder : folders) {
            const QString candidate = QDir(folder).filePath(nameOrPath + QStringLiteral(".profile"));
            if (QFileInfo(candidate).isFile()) {
                path = candidate;
                break;
            }
        }
        if (path.isEmpty()) {
            if (error)
                *error = QStringLiteral("no instrument profile '%1' (looked for %1.profile in %2)")
                             .arg(nameOrPath, folders.join(QStringLiteral(", ")));
            return std::nullopt;
        }
    }
    auto p = load(path, error);
    if (p && p->kind() != kind) {
        if (error)
            *error = QStringLiteral("%1 is a %2 profile, not a %3 profile").arg(path, kindName(p->kind()), kindName(kind));
        return std::nullopt;
    }
    return p;
}

} // namespace bench
