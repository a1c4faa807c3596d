#include "IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryFile>

namespace {

bool isSectionLine(const QString &line) { return line.trimmed().startsWith(QLatin1Char('[')); }

// The name between the brackets; text after the closing bracket is ignored.
QString sectionName(const QString &line)
{
    const QString t = line.trimmed();
    qsizetype close = t.indexOf(QLatin1Char(']'));
    if (close < 0)
        close = t.size();
    return t.mid(1, close - 1).trimmed();
}

bool isComment(const QString &line)
{
    const QString t = line.trimmed();
    return t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('#'));
}

// Splits "key=value"; false for lines that hold no entry.
bool splitEntry(const QString &line, QString *key, QString *value)
{
    if (isComment(line) || isSectionLine(line))
        return false;
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0)
        return false;
    *key = line.left(eq).trimmed();
    if (key->isEmpty())
        return false;
    if (value)
        *value = line.mid(eq + 1).trimmed();
    return true;
}

bool isUtf8(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8.decode(bytes);   // decode() only decodes when converted
    return !utf8.hasError();
}

// A line of an 8-bit file: UTF-8 when it is valid UTF-8 (plain ASCII, or a line this class
// wrote in UTF-8 because Latin-1 could not hold it), else its bytes as Latin-1.
QString decodeLine(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

bool sameName(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// A value must stay on its own line.
QString oneLine(QString value)
{
    value.replace(QLatin1Char('\r'), QLatin1Char(' '));
    value.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return value;
}

} // namespace

safefile::Status IniFile::load(const QString &path)
{
    m_lines.clear();
    m_crlf = kNativeCrlf;
    m_latin1 = false;
    m_bom = false;

    // An INI file is a few hundred bytes; a larger limit only guards against a wrong file.
    QByteArray bytes;
    if (const safefile::Status read = safefile::readFile(path, bytes, kMaxFileSize); !read)
        return read;

    if (bytes.startsWith("\xEF\xBB\xBF")) {
        m_bom = true;
        bytes.remove(0, 3);
    }
    if (!isUtf8(bytes)) {
        // An INI file written by a Windows program in its ANSI code page, or one of those with
        // lines of ours added in UTF-8: each line is read as what it is, and kept as it was.
        m_latin1 = true;
    }
    QList<QByteArray> raw = bytes.split('\n');
    if (!raw.isEmpty() && raw.last().isEmpty())
        raw.removeLast();   // the terminator of the last line
    m_lines.clear();
    m_raw.clear();
    for (QByteArray &line : raw) {
        if (line.endsWith('\r'))
            line.chop(1);
        m_lines << decodeLine(line);
        m_raw << line;
    }
    if (bytes.contains('\n'))
        m_crlf = bytes.contains("\r\n");
    return safefile::Status::success();
}

void IniFile::setText(const QString &text)
{
    m_lines = text.split(QLatin1Char('\n'));
    for (QString &line : m_lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    if (!m_lines.isEmpty() && m_lines.last().isEmpty())
        m_lines.removeLast();   // the terminator of the last line
    m_raw = QList<QByteArray>(m_lines.size());
    if (text.contains(QLatin1Char('\n')))
        m_crlf = text.contains(QLatin1String("\r\n"));
}

void IniFile::setLine(int index, const QString &line)
{
    if (m_lines[index] == line)
        return;   // unchanged: its bytes stay as they were
    m_lines[index] = line;
    m_raw[index] = QByteArray();
}

void IniFile::insertLine(int index, const QString &line)
{
    m_lines.insert(index, line);
    m_raw.insert(index, QByteArray());
}

QByteArray IniFile::encodeLine(int index) const
{
    const QString &line = m_lines[index];
    if (!m_raw[index].isNull())
        return m_raw[index];
    if (m_latin1) {
        // The file's own 8-bit encoding, when it holds the line and the line reads back the same
        // (a Latin-1 line that happens to be valid UTF-8 would not).
        const QByteArray latin1 = line.toLatin1();
        if (QString::fromLatin1(latin1) == line && decodeLine(latin1) == line)
            return latin1;
    }
    return line.toUtf8();
}

QString IniFile::text() const
{
    const QString eol = m_crlf ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QString out;
    for (const QString &line : m_lines) {
        out += line;
        out += eol;
    }
    return out;
}

int IniFile::findSection(const QString &section) const
{
    for (int i = 0; i < m_lines.size(); ++i)
        if (isSectionLine(m_lines[i]) && sameName(sectionName(m_lines[i]), section.trimmed()))
            return i;
    return -1;
}

int IniFile::findKey(int sectionLine, const QString &key) const
{
    for (int i = sectionLine + 1; i < m_lines.size() && !isSectionLine(m_lines[i]); ++i) {
        QString k;
        if (splitEntry(m_lines[i], &k, nullptr) && sameName(k, key.trimmed()))
            return i;
    }
    return -1;
}

int IniFile::sectionEnd(int sectionLine) const
{
    int end = sectionLine + 1;
    for (int i = sectionLine + 1; i < m_lines.size() && !isSectionLine(m_lines[i]); ++i)
        if (!m_lines[i].trimmed().isEmpty())
            end = i + 1;
    return end;
}

QString IniFile::readString(const QString &section, const QString &key, const QString &defaultValue) const
{
    const int s = findSection(section);
    if (s < 0)
        return defaultValue;
    const int k = findKey(s, key);
    if (k < 0)
        return defaultValue;
    QString name, value;
    splitEntry(m_lines[k], &name, &value);
    return value;
}

bool IniFile::contains(const QString &section, const QString &key) const
{
    const int s = findSection(section);
    return s >= 0 && findKey(s, key) >= 0;
}

void IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    const QString entry = key.trimmed() + QLatin1Char('=') + oneLine(value);
    const int s = findSection(section);
    if (s < 0) {
        insertLine(int(m_lines.size()), QLatin1Char('[') + section.trimmed() + QLatin1Char(']'));
        insertLine(int(m_lines.size()), entry);
        return;
    }
    const int k = findKey(s, key);
    if (k >= 0) {
        // Keep the key as the file spells it, and the whole line as it was when the value is
        // the same.
        QString existing, old;
        splitEntry(m_lines[k], &existing, &old);
        if (old != oneLine(value).trimmed())
            setLine(k, existing + QLatin1Char('=') + oneLine(value));
        return;
    }
    insertLine(sectionEnd(s), entry);
}

safefile::Status IniFile::save(const QString &path) const
{
    QByteArray bytes;
    if (m_bom)
        bytes = "\xEF\xBB\xBF";
    const QByteArray eol = m_crlf ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
    for (int i = 0; i < m_lines.size(); ++i)
        bytes += encodeLine(i) + eol;
    return safefile::writeFile(path, bytes, safefile::Folder::CreateMissing);
}
