#pragma once

// What an auditor does with the calibration history from the command line, beside the list
// (CliHistory.h): verify it whole, against heads kept from before (--expect-head SEQ:HASH) and
// those a SQLite bench sent to its [HistoryHeads] server; check one document against it
// (--verify-document FILE); print its head to keep (--head); and the administrator's one-time
// set-up of a shared PostgreSQL server (--setup-server).
//
// Exit codes as the history command's: 0 verified (or done), 10 a mismatch, 11 the history (or the
// server) cannot be used, 12 written by a newer program; 2 a document that cannot be read.

#include "CliHistory.h"
#include "HistoryHeads.h"
#include "HistoryStore.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace cli {

// The [HistorySigning] and [HistoryHeads] sections of the INI file the source names (the
// defaults when there is none or it cannot be read: historySettings() says so).
history::TrustSettings trustSettings(const HistorySource &source);

// --verify: the whole chain, the record files, the kept heads, the server's heads and the note
// beside this bench's key. A SQLite bench then sends its verified head to its heads server.
int verifyHistory(history::Store &store, const history::Settings &settings, const history::TrustSettings &trust,
                  const QList<history::Anchor> &expectHeads);
// --verify-document FILE
int verifyDocumentCommand(history::Store &store, const QString &path);
// --head: "SEQ:HASH" on standard output; a SQLite bench also sends it to its heads server.
int headCommand(history::Store &store, const history::Settings &settings, const history::TrustSettings &trust);
// --setup-server, run as the administrator's role (--as ROLE, else the PostgreSQL client's
// default: PGUSER or the login name); the INI file's User and each --bench-role get INSERT and
// SELECT.
int setupServerCommand(const history::Settings &settings, const QString &adminRole, const QStringList &benchRoles);

// A SQLite bench's head sent to its heads server, when the INI file names one; a failure is said
// on standard error (the row is kept all the same). For the commands that write rows.
void sendHeadToServer(history::Store &store, const history::Settings &settings, const history::TrustSettings &trust);

} // namespace cli
