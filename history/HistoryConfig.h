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
//     Queue=                   the local file that keeps rows while the history cannot take
//                              them; empty: a file named after the history in the user's data
//                              folder (history-queue.sqlite for the default history)
//     Bench=                   this bench's name in the rows; empty: the computer's name
//     DueMonths=12             calibration interval
//
// The password never sits in the INI file: the PostgreSQL client library finds it in the
// server's own password file (~/.pgpass, or the file PGPASSFILE names) or in PGPASSWORD. A
// Password key is ignored and said so.
//
// The user's data folder is $XDG_DATA_HOME when set, else ~/.local/share; the history lives in
// its VQ3580V_D folder, shared by the window and the command-line tool. A Path or Queue that
// starts with ~/ is in the home folder; one that is relative is beside the INI file.
//
// A queue belongs to one history: its file is named after that history, and every row in it
// carries the history it was made for (Location::destination()), so that a row reaches no
// other, whatever queue file two INI files may share. When its file cannot take a row (damaged,
// locked, a full disk), the row goes to a queue file of the same name in the user's cache folder,
// then in the user's runtime folder (queuePlaces()).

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
    // The history a queued row is for, the same text for the same settings on every program:
    // "sqlite:/abs/path/history.sqlite", "postgresql://bench3@db:5432/vq3580".
    QString destination() const;
};

struct Settings {
    Location location;
    QString queuePath;          // the local queue's first place (queuePlaces() for all of them)
    QString bench;
    int dueMonths = 12;
    // Keys that were ignored, in plain words (a password, a bad number).
    QStringList warnings;
    // Why these settings name no history at all (an Engine value that is not known): the engine
    // is then Off, nothing is recorded or read, and this is said instead of "switched off".
    QString refused;
};

inline const QString kIniSection = QStringLiteral("History");
inline constexpr int kDefaultDueMonths = 12;

// The [History] section of the INI file's text (sections and keys without regard to letter
// case, blanks around values trimmed, ';' and '#' lines are comments). A missing section gives
// the defaults: SQLite in the user's data folder. iniPath: the file the text came from, for
// relative paths ("" takes them from the working folder).
Settings settingsFromIni(const QString &iniText, const QString &iniPath = {});
// Whether the text has a [History] section at all.
bool hasIniSection(const QString &iniText);

QString dataFolder();                 // $XDG_DATA_HOME/VQ3580V_D or ~/.local/share/VQ3580V_D
QString defaultDatabasePath();        // dataFolder()/history.sqlite
QString defaultQueuePath();           // dataFolder()/history-queue.sqlite: the default history's

// A path as the INI file or the command line gives it: a leading ~/ (or ~ alone) is the home
// folder; a relative one is taken from base (the working folder when base is empty).
QString expandPath(const QString &path, const QString &base = {});

// The queue file of a history: history-queue.sqlite for the default history, else
// history-queue-NAME-HASH.sqlite, NAME from the file or database, HASH from its destination.
QString queueFileName(const Location &location);
QString defaultQueuePath(const Location &location);   // dataFolder()/queueFileName(location)
// Where the rows of these settings may wait, in the order they are tried: the queue file
// (settings.queuePath), then the same name in the user's cache folder ($XDG_CACHE_HOME or
// ~/.cache, VQ3580V_D) and in the user's runtime folder ($XDG_RUNTIME_DIR/VQ3580V_D, emptied at
// logout), when there is one.
QStringList queuePlaces(const Settings &settings);
// True for a place in the user's runtime folder (what waits there is gone after a logout).
bool isRuntimePlace(const QString &path);

} // namespace history
