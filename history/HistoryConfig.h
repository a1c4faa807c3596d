#pragma once

// Where the calibration history lives, as the INI file's [History] section says (the INI file
// knows no comment after a value: what follows '=' is the value, so the notes stand on the right
// here only):
//
//     [History]
//     Engine=sqlite            sqlite (the default), postgresql, or off
//     Path=                    the SQLite file; empty: history.sqlite in the user's data folder
//     Host=db.line3.local      PostgreSQL: a host name, or the folder of its Unix socket
//     Port=5432
//     Database=vq3580
//     User=bench3
//     Queue=                   PostgreSQL: the local file that keeps rows while the server is
//                              away; empty: history-queue.sqlite beside the default database
//     Bench=                   this bench's name in the rows; empty: the computer's name
//     DueMonths=12             calibration interval
//
// The password never sits in the INI file: the PostgreSQL client library finds it in the
// server's own password file (~/.pgpass, or the file PGPASSFILE names) or in PGPASSWORD. A
// Password key is ignored and said so.
//
// The user's data folder is $XDG_DATA_HOME when set, else ~/.local/share; the history lives in
// its VQ3580V_D folder, shared by the window and the command-line tool.

#include <QString>
#include <QStringList>

namespace history {

enum class Engine { Off, Sqlite, Postgresql };

struct Location {
    Engine engine = Engine::Sqlite;
    QString path;               // Sqlite
    QString host;               // Postgresql: name or Unix socket folder; "" for libpq's default
    int port = 5432;
    QString database = QStringLiteral("vq3580");
    QString user;               // "" for libpq's default (PGUSER, the login name)

    // "history.sqlite in /home/u/.local/share/VQ3580V_D", "PostgreSQL vq3580 on db:5432 as bench3"
    QString describe() const;
};

struct Settings {
    Location location;
    QString queuePath;          // Postgresql: the local queue
    QString bench;
    int dueMonths = 12;
    // Keys that were ignored, in plain words (a password, an unknown engine, a bad number).
    QStringList warnings;
};

inline const QString kIniSection = QStringLiteral("History");
inline constexpr int kDefaultDueMonths = 12;

// The [History] section of the INI file's text (sections and keys without regard to letter
// case, blanks around values trimmed, ';' and '#' lines are comments). A missing section gives
// the defaults: SQLite in the user's data folder.
Settings settingsFromIni(const QString &iniText);

QString dataFolder();                 // $XDG_DATA_HOME/VQ3580V_D or ~/.local/share/VQ3580V_D
QString defaultDatabasePath();        // dataFolder()/history.sqlite
QString defaultQueuePath();           // dataFolder()/history-queue.sqlite

} // namespace history
