#pragma once

// Why the history cannot do what was asked, in words a technician can act on, in the window's
// two languages. The engine's own words travel along as the detail (they stay untranslated).

#include <QString>

namespace history {

struct Problem {
    enum class Code {
        None,
        Damaged,            // the file is no intact history database: refused, left as it is
        ForeignDatabase,    // an intact database that holds something else: refused, left as it is
        NewerSchema,        // written by a newer program: opened read-only
        CannotOpen,         // the file or its folder cannot be opened or made
        ServerUnreachable,  // the PostgreSQL server does not answer or refuses the login
        Busy,               // another program holds the database locked
        ReadOnly,           // the database or its folder cannot be written
        WriteFailed,        // a write failed (a full disk, an I/O error, the server's error)
        NotPermitted,       // the server lets this user read the history, not write to it
        QueryFailed,        // a list or a count could not be read
        NotOpen,            // no history is open (switched off, or refused at opening)
    };

    Code code = Code::None;
    QString where;          // the file or the server, as Location::describe() says
    QString detail;         // the engine's own message
    int version = 0;        // NewerSchema: the database's schema
    int known = 0;          // NewerSchema: the newest this program knows

    bool isNone() const { return code == Code::None; }
    explicit operator bool() const { return !isNone(); }
    bool operator==(const Problem &) const = default;

    // The message in "english" or "magyar" (the window's language names).
    QString text(const QString &language = QStringLiteral("english")) const;
};

} // namespace history
