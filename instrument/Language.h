#pragma once

// The two languages of the tool and its version date: facts the window, the command-line
// tool and the records all state, kept in one place.
//
// Every text the tool shows in both languages is chosen the same way: by a Language, never by
// comparing names. A table of texts is a struct with static english() and magyar() that fill it
// whole, deriving from Texts<Table> for its forLanguage(); a text of its own picks with pick().

#include <QString>

#include <optional>
#include <utility>

namespace language {

// The lower-case names the INI file keeps and the window's language buttons select.
inline const QString kEnglish = QStringLiteral("english");
inline const QString kMagyar = QStringLiteral("magyar");
// The language used when the INI file names none.
inline const QString kDefault = kMagyar;

enum class Language { English, Magyar };

// The language a name selects once put in lower case; nothing for another name.
inline std::optional<Language> fromName(const QString &name)
{
    const QString lower = name.toLower();
    if (lower == kEnglish)
        return Language::English;
    if (lower == kMagyar)
        return Language::Magyar;
    return std::nullopt;
}

inline const QString &name(Language l) { return l == Language::English ? kEnglish : kMagyar; }

// A text (or any value) in a language.
template <typename T>
T pick(Language l, T english, T magyar)
{
    return l == Language::English ? std::move(english) : std::move(magyar);
}

// A table of texts in both languages: Table has static english() and magyar().
template <typename Table>
struct Texts {
    static Table forLanguage(Language l) { return l == Language::English ? Table::english() : Table::magyar(); }
};

} // namespace language

// The tool's own version date as its caption, records and files show it: "2016-11-11".
inline QString toolVersionDate() { return QStringLiteral("2016-11-11"); }
