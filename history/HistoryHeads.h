#pragma once

// What keeps a history honest from outside it: where the bench's signing key lives, and a
// PostgreSQL server that keeps the heads of a bench's own SQLite history.
//
// A history on one bench's disk can be cut short or put back to an older copy by anyone who can
// write the file; the chain and the signatures still verify. Its heads sent as they grow to a
// server the bench's role can only add to (the administrator sets it up: vq3580-cli history
// --setup-server) are found again by --verify, and a history that no longer holds one of them is
// reported. Two sections of the INI file, each of its own:
//
//     [HistorySigning]
//     KeyFile=/etc/vq3580/bench3.key     the bench's key; default bench-key in the user's
//                                        configuration folder (HistoryKey.h)
//     [HistoryHeads]
//     Host=db.line3.local                 a host name, or the folder of the server's Unix socket
//     Port=5432
//     Database=vq3580
//     User=bench3                         the password as for [History]: ~/.pgpass or PGPASSWORD
//
// Without a [HistoryHeads] Host (or Database) no heads are sent.

#include "HistoryConfig.h"
#include "HistoryTypes.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <optional>

namespace history {

inline const QString kSigningIniSection = QStringLiteral("HistorySigning");
inline const QString kHeadsIniSection = QStringLiteral("HistoryHeads");

struct TrustSettings {
    QString keyFile;                        // never empty: the INI's choice or the default
    std::optional<Location> headsServer;    // PostgreSQL
    QStringList warnings;                   // keys ignored, in plain words
};
TrustSettings trustSettingsFromIni(const QString &iniText);

// One head of a history as a server keeps it: which history, its row and hash, the key and bench
// that sent it, and when and as which role the server took it (the server's own stamps).
struct SentHead {
    QString historyId;
    Anchor head;
    QString keyId;
    QString bench;
    QString sent;       // the server's time, UTC
    QString writer;     // the role that sent it
};

// Makes the heads' table on db when it is missing (a server not set up by its administrator,
// whose role may make tables). "" when it is there, else why not.
QString ensureHeadsTable(QSqlDatabase &db);

// Sends a head to the server, which keeps it once (a head sent again is no second row). Opens and
// closes its own connection, so any thread may call it. "" when the server has it, else why not.
QString sendHead(const Location &server, const SentHead &head, int connectTimeoutSeconds = 3);
// Every head the server keeps of a history, oldest first. *error says why none could be read.
QList<SentHead> headsOnServer(const Location &server, const QString &historyId, QString *error,
                              int connectTimeoutSeconds = 3);

} // namespace history
