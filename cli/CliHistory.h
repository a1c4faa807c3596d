#pragma once

// The calibration history from the command line: the `history` command (a list of a unit's
// calibrations, settings writes and firmware refusals, as a table, JSON or CSV, and a check of
// the hash chain and the record files), and the rows that commands writing to an instrument
// record under the unit's serial number (--unit: write-settings and calibrate).
//
// Which history: the one the window uses, named by the [History] section of the window's INI
// file (found by the rule every program shares, inifile::windowIniLocation; SQLite in the user's
// data folder when the section is missing), or another INI file (--ini FILE) or an SQLite file
// (--database FILE) given on the command line. Every command that uses the history says on
// standard error which INI file and which store it used.

#include "ExchangeBlock.h"
#include "HistoryClient.h"
#include "HistoryConfig.h"
#include "HistoryHeads.h"
#include "HistoryTypes.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The lines of the --unit options in the help of the commands that write to an instrument (a
// literal, so that it joins theirs).
#define VQ_CLI_UNIT_OPTIONS_HELP                                                                   \
    "  --unit SERIAL      record the write (every setting before and after), or the firmware\n"   \
    "                     refusal, in the calibration history under this unit's serial number.\n" \
    "                     A history that cannot take the row now does not fail the write: the\n"  \
    "                     row waits in the local queue, is sent the next time the history is\n"   \
    "                     opened, and the exit code stays the write's. A row that no queue can\n"  \
    "                     take either is not recorded: said so, exit code 13\n"                     \
    "  --technician NAME  who did it, for the history (default: the login name)\n"                \
    "  --ini FILE         the history named by FILE's [History] section, not the window's INI\n"   \
    "  --database FILE    the SQLite history FILE\n"

namespace cli {

// Where the history is, as the command line says.
struct HistorySource {
    QString ini;        // --ini FILE: an INI file with a [History] section
    QString database;   // --database FILE: an SQLite history file
};

// The window's INI file, as the window finds it (inifile::windowIniLocation).
QString windowIniPath();

// The history's settings for a source, and where they came from.
struct HistorySetup {
    history::Settings settings;
    QString iniPath;    // the INI file the settings come from ("" with --database)
    QString error;      // why the INI file cannot be read ("" when it can, or is not there)
    QString origin;     // where the store was named, in words

    // "history: /home/u/.local/share/VQ3580V_D/history.sqlite (the default: no [History] section
    // in /opt/vq/VQ3580V_D.ini)", for standard error.
    QString describe() const;
};
HistorySetup historySetup(const HistorySource &source);

// `vq3580-cli history [OPTIONS]`: arguments after the command's name. help: --help was given
// before the command.
int historyCommand(const QStringList &arguments, bool help);

// The help text of the history command.
extern const char *const kHistoryHelp;

// The rows of one command that writes to an instrument, recorded under the unit. The history is
// opened only when a row is recorded, after the instrument has done its part: a history that is
// slow or away never holds up or fails the write. Each row that is not in the history is said on
// standard error: where it waits (a queue file, sent the next time the history is opened), or
// that it was not recorded.
class UnitHistory
{
public:
    // Why a typed or scanned serial number cannot name a unit, or nothing (blanks around it,
    // such as a scanner's line end, are dropped first); history::serialProblem in words.
    static std::optional<QString> serialProblem(const QString &serial);
    // The same for a technician's name (--technician).
    static std::optional<QString> technicianProblem(const QString &name);

    UnitHistory(const HistorySource &source, const QString &serial, const QString &technician);
    ~UnitHistory();

    const QString &serial() const { return m_serial; }
    const QString &technician() const { return m_technician; }

    // A settings write the instrument acknowledged: every setting that the reply before it and
    // the last reply after it report differently, the file it came from, and a note when the
    // instrument did not take the file as it is.
    void settingsWritten(const vq::ReplyBlock &before, const vq::ReplyBlock &after, const QString &file,
                         const QString &comment = {});
    // The instrument's firmware was refused; reason is what the tool said.
    void firmwareRefused(const vq::ReplyBlock &reply, const QString &reason);

    // What became of a row, once finish() has looked a last time.
    struct RowResult {
        QString uuid;
        QString kind;
        bool stored = false;        // in the history
        QString waitsIn;            // the queue file it waits in
        bool notRecorded = false;   // neither
    };
    // The history's head now, for the documents written before their rows; none when the history
    // cannot be read (the documents then carry none).
    std::optional<history::Anchor> head();
    // Any row (a calibration); what names it in messages ("the input-calibration").
    void record(history::Entry entry, const QString &what);

    // After the last row: rows kept in memory go to a queue file if one takes them now, and every
    // row that is nowhere is said. The program's exit code: commandCode, or
    // kExitHistoryNotRecorded when the command did its work (kExitDone) and a row was not
    // recorded.
    int finish(int commandCode);
    const QList<RowResult> &results() const { return m_results; }

    // The history's client, opened on first use; null when the settings name no history (said on
    // standard error). For rows made elsewhere (certify::Issuer: a calibration's certificate),
    // whose outcome their maker reports.
    history::HistoryClient *client();

private:
    void notRecorded(RowResult &row, const QString &what, const QString &why);

    HistorySource m_source;
    QString m_serial;
    QString m_technician;
    std::optional<HistorySetup> m_setup;
    std::unique_ptr<history::HistoryClient> m_client;
    history::TrustSettings m_trust;   // the bench's key and its heads server
    QList<RowResult> m_results;
    QStringList m_whats;        // per result: what names it
    bool m_finished = false;
};

} // namespace cli
