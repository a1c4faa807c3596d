#pragma once

// A plain Windows-style INI file: "[Section]" lines and "key=value" lines.
//
// Values are kept verbatim (only the surrounding blanks are trimmed, as the Windows profile
// routines do): backslashes, commas and semicolons inside a value are ordinary characters.
//
// Text encoding: a file is UTF-8 unless it is not valid UTF-8, as one written by a Windows
// program in its 8-bit code page; such a file is read line by line, each line as UTF-8 when it
// is valid UTF-8 and as Latin-1 (byte for byte) otherwise. A rewrite keeps the bytes of every
// line it does not change. A changed or new line of an 8-bit file is written in Latin-1 when
// that holds it and reads back the same; otherwise (a name with "ő" or "ű", which Latin-1 has
// not) it is written in UTF-8, so nothing stored is ever lost to a "?".
// Sections and keys match without regard to letter case. Everything else in an existing file
// (comments, foreign sections and keys, their order, blank lines) survives a rewrite. New keys
// go to the end of their section, new sections to the end of the file in the order written.

#include "SafeFile.h"

#include <QString>
#include <QStringList>


class IniFile
{
public:
    IniFile() = default;

    // Replaces the content with the file's; a failure (and an empty content) when it cannot be
    // read: missing, not a regular file (never waited on), larger than kMaxFileSize.
    safefile::Status load(const QString &path);
    static constexpr qint64 kMaxFileSize = 1024 * 1024;
    // Parses INI text (what load() does after reading the bytes).
    void setText(const QString &text);
    // The content as it would be written.
    QString text() const;

    QString readString(const QString &section, const QString &key, const QString &defaultValue = {}) const;
    bool contains(const QString &section, const QString &key) const;
    void writeString(const QString &section, const QString &key, const QString &value);

    // Writes the content atomically (safefile::writeFile), creating the folder when needed. Line
    // ends and the text encoding of a loaded file are kept. On any error the old file stays as
    // it was and the status says why.
    safefile::Status save(const QString &path) const;

private:
    int findSection(const QString &section) const;               // index of the "[...]" line, -1
    int findKey(int sectionLine, const QString &key) const;       // index of the key line, -1
    int sectionEnd(int sectionLine) const;                        // one past its last non-blank line

#ifdef Q_OS_WIN
    static constexpr bool kNativeCrlf = true;
#else
    static constexpr bool kNativeCrlf = false;
#endif
    void setLine(int index, const QString &line);
    void insertLine(int index, const QString &line);
    QByteArray encodeLine(int index) const;

    QStringList m_lines;
    // The bytes each line was loaded from (without its line end), kept while the line is not
    // changed; a null array for a line set or added since.
    QList<QByteArray> m_raw;
    bool m_crlf = kNativeCrlf;   // line ends of a loaded file are kept, a new one gets the platform's
    bool m_latin1 = false;   // the loaded file was not valid UTF-8: an 8-bit file
    bool m_bom = false;
};
