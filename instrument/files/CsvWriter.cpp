#include "CsvWriter.h"

namespace csv {

namespace {

bool looksLikeFormula(const QString &text)
{
    if (text.isEmpty())
        return false;
    const QChar c = text.front();
    return c == QLatin1Char('=') || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('@')
        || c == QLatin1Char('\t') || c == QLatin1Char('\r');
}

} // namespace

QByteArray field(const QString &text, Text kind)
{
    QByteArray f = text.toUtf8();
    if (kind == Text::Typed && looksLikeFormula(text))
        f.prepend('\'');
    if (f.contains(',') || f.contains('"') || f.contains('\n') || f.contains('\r')) {
        f.replace("\"", "\"\"");
        f.prepend('"');
        f.append('"');
    }
    return f;
}

Writer &Writer::add(const Cell &cell)
{
    if (m_lineStarted)
        m_text += ',';
    m_text += field(cell.text, cell.kind);
    m_lineStarted = true;
    return *this;
}

Writer &Writer::endLine()
{
    m_text += m_end;
    m_lineStarted = false;
    return *this;
}

Writer &Writer::line(std::initializer_list<Cell> cells)
{
    for (const Cell &c : cells)
        add(c);
    return endLine();
}

} // namespace csv
