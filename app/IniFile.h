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

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <functional>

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

namespace inifile {

inline const QString kSectionCom = QStringLiteral("Com");
inline const QString kKeyLastUsedPort = QStringLiteral("MBLastUsedPort");
inline const QString kSectionLanguage = QStringLiteral("Language");
inline const QString kKeyLanguage = QStringLiteral("GsSelectedLanguage");
inline const QString kSectionDate = QStringLiteral("Date");
inline const QString kKeyDate = QStringLiteral("Date");

// Where the INI file lives. Beside the executable with its extension replaced by ".ini" while
// that folder can be written. Otherwise (an installed program) it is written in the user's
// configuration folder under the same file name, and read beside the executable when a file
// is there (put there by an installer or an administrator), else from the user's folder.
struct Location {
    QString readPath;
    QString writePath;
};
Location iniFileLocation(const QString &executablePath);
// The same with the folder test and the fallback folder supplied (for tests).
Location iniFileLocation(const QString &executablePath, const std::function<bool(const QString &dir)> &canWriteDir,
                         const QString &fallbackDir);
// The path written (iniFileLocation(...).writePath), with the folder test and the fallback
// folder supplied.
QString iniFilePath(const QString &executablePath, const std::function<bool(const QString &dir)> &canWriteDir,
                    const QString &fallbackDir);
// The ".ini" path beside the executable (no fallback).
QString iniPathBesideExecutable(const QString &executablePath);
// True when a file can really be created in the folder.
bool canWriteDir(const QString &dir);
// The system's program folders (/usr, /opt, ...): never written, even by root.
bool isSystemProgramFolder(const QString &dir);
// The user's configuration folder used as fallback.
QString fallbackConfigDir();

// The "Date" entry: short date + three blanks + long time (without the time-zone name).
QString dateEntryText(const QDateTime &localTime, const QLocale &locale = QLocale::system());

// The two preferences that survive a restart.
struct Preferences {
    QString lastUsedPort;                   // "" when missing
    QString language;                       // "magyar" when missing
};

// ReadIniFile: a missing file or missing keys give the defaults. A file that is there but
// cannot be read (not a regular file, no permission, too large) gives the defaults as well,
// and *problem says why (empty otherwise).
Preferences readPreferences(const QString &path, QString *problem = nullptr);
// WriteIniFile: "Date"/"Date", "Com"/"MBLastUsedPort", "Language"/"GsSelectedLanguage" in that
// order, keeping whatever else the file holds. On failure the old file stays as it was.
safefile::Status writePreferences(const QString &path, const Preferences &prefs,
                                  const QDateTime &now = QDateTime::currentDateTime(),
                                  const QLocale &locale = QLocale::system());

} // namespace inifile
