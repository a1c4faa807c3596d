#pragma once

// The two languages of the tool and its version date: facts the window, the command-line
// tool and the records all state, kept in one place.

#include <QString>

namespace language {

// The lower-case names the INI file keeps and every text table is chosen by.
inline const QString kEnglish = QStringLiteral("english");
inline const QString kMagyar = QStringLiteral("magyar");
// The language used when the INI file names none.
inline const QString kDefault = kMagyar;

enum class Language { English, Magyar };

// The language a name selects without regard to letter case; nothing for another name.
inline bool fromName(const QString &name, Language *out)
{
    if (name.compare(kEnglish, Qt::CaseInsensitive) == 0) {
        *out = Language::English;
        return true;
    }
    if (name.compare(kMagyar, Qt::CaseInsensitive) == 0) {
        *out = Language::Magyar;
        return true;
    }
    return false;
}

inline const QString &name(Language l) { return l == Language::English ? kEnglish : kMagyar; }

// A text in the language a name selects; Hungarian, the tool's default, for any other name.
inline QString pick(const QString &languageName, const QString &english, const QString &magyar)
{
    return languageName.compare(kEnglish, Qt::CaseInsensitive) == 0 ? english : magyar;
}

} // namespace language

// The tool's own version date as its caption, records and files show it: "2016-11-11".
inline QString toolVersionDate() { return QStringLiteral("2016-11-11"); }
