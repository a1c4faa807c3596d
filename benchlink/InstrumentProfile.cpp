#include "InstrumentProfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cmath>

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
    {"opc-query", false, nullptr},
};
constexpr KeyRule kMeterKeys[] = {
    {"identify", true, nullptr},     {"reset", true, nullptr},     {"clear", false, nullptr},
    {"read-voltage", true, nullptr}, {"read-current", true, nullptr}, {"error-query", true, nullptr},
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
    return kind == InstrumentProfile::Kind::Calibrator ? findRule(kCalibratorKeys, key) : findRule(kMeterKeys, key);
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

} // namespace

bool InstrumentProfile::isQueryKey(const QString &key)
{
    static const QStringList queries = {QStringLiteral("identify"),     QStringLiteral("error-query"),
                                        QStringLiteral("output-query"), QStringLiteral("opc-query"),
                                        QStringLiteral("read-voltage"), QStringLiteral("read-current")};
    return queries.contains(key);
}

QString InstrumentProfile::kindName(Kind kind)
{
    return kind == Kind::Calibrator ? QStringLiteral("calibrator") : QStringLiteral("meter");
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
    if (rule && rule->placeholder)
        t.replace(QLatin1Char('{') + QLatin1String(rule->placeholder) + QLatin1Char('}'), formatNumber(value));
    return t;
}

std::optional<InstrumentProfile> InstrumentProfile::parse(const QString &text, const QString &origin, QString *error)
{
    InstrumentProfile p;
    p.origin_ = origin;
    const QString where = origin.isEmpty() ? QStringLiteral("profile") : origin;
    const auto fail = [&](int line, const QString &message) -> std::optional<InstrumentProfile> {
        if (error)
            *error = line > 0 ? QStringLiteral("%1, line %2: %3").arg(where).arg(line).arg(message)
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
            return fail(lineNo, QStringLiteral("'%1' given a second time (first on line %2)").arg(key).arg(seen.value(key)));
        seen.insert(key, lineNo);

        if (key == QLatin1String("kind")) {
            if (value.compare(QLatin1String("calibrator"), Qt::CaseInsensitive) == 0)
                p.kind_ = Kind::Calibrator;
            else if (value.compare(QLatin1String("meter"), Qt::CaseInsensitive) == 0)
                p.kind_ = Kind::Meter;
            else
                return fail(lineNo, QStringLiteral("kind must be calibrator or meter, not '%1'").arg(value));
            haveKind = true;
            continue;
        }
        if (!haveKind)
            return fail(lineNo, QStringLiteral("'kind = calibrator' or 'kind = meter' must come first"));
        if (key == QLatin1String("description")) {
            p.description_ = value;
        } else if (key == QLatin1String("write-termination") || key == QLatin1String("read-termination")) {
            const auto bytes = unescape(value);
            if (!bytes || bytes->isEmpty() || bytes->size() > 4)
                return fail(lineNo, QStringLiteral("%1 must be 1 to 4 characters, written with \\n, \\r, \\t or \\\\, not '%2'")
                                        .arg(key, value));
            (key == QLatin1String("write-termination") ? p.writeTermination_ : p.readTermination_) = *bytes;
        } else if (key == QLatin1String("timeout-ms") || key == QLatin1String("settle-ms")) {
            bool ok = false;
            const int v = value.toInt(&ok);
            const int lowest = key == QLatin1String("timeout-ms") ? 1 : 0;
            if (!ok || v < lowest || v > kLongestMs)
                return fail(lineNo, QStringLiteral("%1 must be a whole number of milliseconds from %2 to %3, not '%4'")
                                        .arg(key).arg(lowest).arg(kLongestMs).arg(value));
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
            if (rule->placeholder && !used)
                return fail(lineNo, QStringLiteral("'%1' must contain {%2}").arg(key, QLatin1String(rule->placeholder)));
            p.templates_.insert(key, value);
        }
    }
    if (!haveKind)
        return fail(0, QStringLiteral("no 'kind = calibrator' or 'kind = meter' line"));
    const auto checkRequired = [&](const auto &rules) -> std::optional<QString> {
        for (const KeyRule &r : rules)
            if (r.required && !p.templates_.contains(QLatin1String(r.key)))
                return QString::fromLatin1(r.key);
        return std::nullopt;
    };
    const auto missing = p.kind_ == Kind::Calibrator ? checkRequired(kCalibratorKeys) : checkRequired(kMeterKeys);
    if (missing)
        return fail(0, QStringLiteral("no '%1' line: a %2 profile needs that command").arg(*missing, kindName(p.kind_)));
    if (p.description_.isEmpty())
        p.description_ = QFileInfo(origin).completeBaseName();
    return p;
}

std::optional<InstrumentProfile> InstrumentProfile::load(const QString &path, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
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
