#include "SimScpi.h"

#include <QRegularExpression>

#include <cmath>

namespace sim {

QString scpierr::text(int code)
{
    switch (code) {
    case CommandError: return QStringLiteral("Command error");
    case SyntaxError: return QStringLiteral("Syntax error");
    case DataTypeError: return QStringLiteral("Data type error");
    case ParameterNotAllowed: return QStringLiteral("Parameter not allowed");
    case MissingParameter: return QStringLiteral("Missing parameter");
    case UndefinedHeader: return QStringLiteral("Undefined header");
    case InvalidSuffix: return QStringLiteral("Invalid suffix");
    case DataOutOfRange: return QStringLiteral("Data out of range");
    case IllegalParameterValue: return QStringLiteral("Illegal parameter value");
    case QueueOverflow: return QStringLiteral("Queue overflow");
    case OutputOverload: return QStringLiteral("Output overload");
    default: return QStringLiteral("Device-specific error");
    }
}

void ScpiParser::add(const QString &pattern, bool query, Handler handler)
{
    Entry e;
    e.query = query;
    e.handler = std::move(handler);
    if (pattern.startsWith(QLatin1Char('*'))) {
        e.common = true;
        e.nodes.push_back({pattern.toUpper(), false});
    } else {
        // "SOURce:VOLTage[:LEVel]": a node in brackets may be left out.
        static const QRegularExpression nodeRe(QStringLiteral("(\\[)?:?([A-Za-z0-9]+)\\]?"));
        for (auto it = nodeRe.globalMatch(pattern); it.hasNext();) {
            const auto m = it.next();
            e.nodes.push_back({m.captured(2), !m.captured(1).isEmpty()});
        }
    }
    entries_.push_back(std::move(e));
}

bool ScpiParser::nodeMatches(const QString &written, const QString &patternNode)
{
    QString shortForm;
    for (const QChar c : patternNode)
        if (c.isUpper() || c.isDigit())
            shortForm.append(c);
    return written.compare(shortForm, Qt::CaseInsensitive) == 0 || written.compare(patternNode, Qt::CaseInsensitive) == 0;
}

bool ScpiParser::matchNodes(const std::vector<Node> &pattern, std::size_t p, const QStringList &written, std::size_t w)
{
    if (p == pattern.size())
        return w == std::size_t(written.size());
    if (w < std::size_t(written.size()) && nodeMatches(written.at(qsizetype(w)), pattern[p].name)
        && matchNodes(pattern, p + 1, written, w + 1))
        return true;
    return pattern[p].optional && matchNodes(pattern, p + 1, written, w);
}

const ScpiParser::Entry *ScpiParser::find(const QStringList &nodes, bool common, bool query) const
{
    for (const Entry &e : entries_) {
        if (e.common != common || e.query != query)
            continue;
        if (common ? nodes.size() == 1 && nodes.first().compare(e.nodes.front().name, Qt::CaseInsensitive) == 0
                   : matchNodes(e.nodes, 0, nodes, 0))
            return &e;
    }
    return nullptr;
}

void ScpiParser::run(const QString &unitText, QStringList &path, QStringList &answers)
{
    const QString unit = unitText.trimmed();
    if (unit.isEmpty())
        return;
    qsizetype space = 0;
    while (space < unit.size() && !unit.at(space).isSpace())
        ++space;
    QString header = unit.left(space);
    const QString rest = unit.mid(space).trimmed();
    const bool query = header.endsWith(QLatin1Char('?'));
    if (query)
        header.chop(1);
    QStringList params;
    if (!rest.isEmpty())
        for (const QString &p : rest.split(QLatin1Char(',')))
            params << p.trimmed();

    const bool common = header.startsWith(QLatin1Char('*'));
    QStringList nodes;
    if (common) {
        nodes << header;
    } else {
        const bool absolute = header.startsWith(QLatin1Char(':'));
        const QStringList own = (absolute ? header.mid(1) : header).split(QLatin1Char(':'));
        for (const QString &n : own) {
            if (n.isEmpty() || n.contains(QLatin1Char('?'))) {
                pushError(scpierr::SyntaxError, header);
                return;
            }
        }
        nodes = absolute ? own : path + own;
        // The next header without a leading ':' continues from here.
        path = nodes.mid(0, nodes.size() - 1);
    }
    const Entry *e = find(nodes, common, query);
    if (!e && !common && !path.isEmpty() && !header.startsWith(QLatin1Char(':'))) {
        // Not found relative to the previous path: try it from the root.
        const QStringList own = header.split(QLatin1Char(':'));
        e = find(own, false, query);
        if (e)
            path = own.mid(0, own.size() - 1);
    }
    if (!e) {
        pushError(scpierr::UndefinedHeader, header + (query ? QStringLiteral("?") : QString()));
        return;
    }
    const QString answer = e->handler(params);
    // A null answer: the query was refused (an error queued instead), nothing goes back.
    if (query && !answer.isNull())
        answers << answer;
}

std::optional<QString> ScpiParser::execute(const QString &line)
{
    QStringList answers;
    QStringList path;
    // ';' separates commands except inside a quoted string.
    QString unit;
    QChar quote;
    for (const QChar c : line) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char(';')) {
            run(unit, path, answers);
            unit.clear();
            continue;
        }
        unit.append(c);
    }
    run(unit, path, answers);
    if (answers.isEmpty())
        return std::nullopt;
    return answers.join(QLatin1Char(';'));
}

void ScpiParser::pushError(int code, const QString &detail)
{
    QString message = scpierr::text(code);
    if (!detail.isEmpty())
        message += QStringLiteral("; ") + detail;
    pushErrorText(code, message);
}

void ScpiParser::pushErrorText(int code, const QString &message)
{
    const QString entry = QString::number(code) + QStringLiteral(",\"") + QString(message).remove(QLatin1Char('"')) + QLatin1Char('"');
    if (errors_.size() >= kErrorQueueLength) {
        errors_.back() = QString::number(scpierr::QueueOverflow) + QStringLiteral(",\"") + scpierr::text(scpierr::QueueOverflow)
                         + QLatin1Char('"');
        return;
    }
    errors_.push_back(entry);
}

QString ScpiParser::popError()
{
    if (errors_.empty())
        return QStringLiteral("0,\"No error\"");
    QString e = errors_.front();
    errors_.pop_front();
    return e;
}

std::optional<double> ScpiParser::number(const QStringList &params, const QString &unit)
{
    if (params.isEmpty()) {
        pushError(scpierr::MissingParameter);
        return std::nullopt;
    }
    if (params.size() > 1) {
        pushError(scpierr::ParameterNotAllowed);
        return std::nullopt;
    }
    static const QRegularExpression re(
        QStringLiteral("^([+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?)\\s*([A-Za-z]*)$"));
    const auto m = re.match(params.first());
    if (!m.hasMatch()) {
        pushError(scpierr::DataTypeError, params.first());
        return std::nullopt;
    }
    double v = m.captured(1).toDouble();
    const QString suffix = m.captured(2).toUpper();
    const QString base = unit.toUpper();
    if (!suffix.isEmpty()) {
        // SCPI suffixes are case-insensitive, so "M" is milli (mega is "MA" only for ohms).
        if (suffix == base)
            ;
        else if (suffix == QStringLiteral("M") + base)
            v *= 1e-3;
        else if (suffix == QStringLiteral("U") + base)
            v *= 1e-6;
        else if (suffix == QStringLiteral("K") + base)
            v *= 1e3;
        else {
            pushError(scpierr::InvalidSuffix, params.first());
            return std::nullopt;
        }
    }
    if (!std::isfinite(v)) {
        pushError(scpierr::DataOutOfRange, params.first());
        return std::nullopt;
    }
    return v;
}

std::optional<bool> ScpiParser::boolean(const QStringList &params)
{
    if (params.isEmpty()) {
        pushError(scpierr::MissingParameter);
        return std::nullopt;
    }
    if (params.size() > 1) {
        pushError(scpierr::ParameterNotAllowed);
        return std::nullopt;
    }
    const QString p = params.first().toUpper();
    if (p == QLatin1String("ON") || p == QLatin1String("1"))
        return true;
    if (p == QLatin1String("OFF") || p == QLatin1String("0"))
        return false;
    pushError(scpierr::IllegalParameterValue, params.first());
    return std::nullopt;
}

bool ScpiParser::none(const QStringList &params)
{
    if (params.isEmpty())
        return true;
    pushError(scpierr::ParameterNotAllowed);
    return false;
}

} // namespace sim
