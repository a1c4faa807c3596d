#pragma once

// The one way our CSV files are written: comma separated, UTF-8, a field quoted when it holds a
// comma, a quote or a line break (a quote inside doubled), and a line end chosen once per kind
// of file. Text a person typed (or wrote by hand into a file) can be guarded so that a
// spreadsheet does not run it as a formula.
//
// The two line ends in use are each file's own and stay so, because scripts read them: the
// recorder's rows are a stream that also goes to a program's standard output, line by line
// (LF); a calibration record is a document made for spreadsheets and archives (CRLF).

#include <QByteArray>
#include <QString>

#include <initializer_list>
#include <utility>

namespace csv {

enum class LineEnd { Lf, CrLf };

// How a field's text is treated beyond the quoting.
enum class Text {
    Plain,   // the tool's own words and numbers: written as they are
    Typed,   // typed by a person or read from a hand-edited file: when it starts with = + - @,
             // a tab or a carriage return, it gets a leading apostrophe, so a spreadsheet shows
             // it instead of running it as a formula
};

// One field as it is written.
QByteArray field(const QString &text, Text kind = Text::Plain);

struct Cell {
    Cell(const QString &t, Text k = Text::Plain) : text(t), kind(k) {}
    Cell(const char *latin1, Text k = Text::Plain) : text(QString::fromLatin1(latin1)), kind(k) {}
    QString text;
    Text kind;
};

// Lines of fields with the file's line end.
class Writer
{
public:
    explicit Writer(LineEnd end) : m_end(end == LineEnd::CrLf ? "\r\n" : "\n") {}

    // One line of fields.
    Writer &line(std::initializer_list<Cell> cells);
    // A field at a time; endLine() ends the line (a line without fields is an empty line).
    Writer &add(const Cell &cell);
    Writer &endLine();

    const QByteArray &text() const { return m_text; }
    QByteArray take() { return std::exchange(m_text, {}); }

private:
    QByteArray m_text;
    const char *m_end;
    bool m_lineStarted = false;
};

} // namespace csv
