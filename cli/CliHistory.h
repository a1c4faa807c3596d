#pragma once

// The calibration history from the command line: the `history` command (a list of a unit's
// calibrations, settings writes and firmware refusals, as a table, JSON or CSV, and a check of
// the hash chain and the record files), and the rows that commands writing to an instrument
// record under the unit's serial number (--unit).
//
// Which history: the one the window uses, named by the [History] section of the window's INI
// file (SQLite in the user's data folder when the section is missing), or another INI file
// (--ini FILE) or an SQLite file (--database FILE) given on the command line.

#include "ExchangeBlock.h"
#include "HistoryConfig.h"
#include "HistoryTypes.h"

#include <QString>
#include <QStringList>

#include <optional>

// The lines of the --unit options in the help of the commands that write to an instrument (a
// literal, so that it joins theirs).
#define VQ_CLI_UNIT_OPTIONS_HELP                                                                   \
    "  --unit SERIAL      record the write (every setting before and after), or the firmware\n"   \
    "                     refusal, in the calibration history under this unit's serial number.\n" \
    "                     A history that cannot take the row now does not fail the write: the\n"  \
    "                     row waits in the local queue, is sent the next time the history is\n"   \
    "                     opened, and the exit code stays the write's\n"                            \
    "  --technician NAME  who did it, for the history (default: the login name)\n"                \
    "  --ini FILE         the history named by FILE's [History] section, not the window's INI\n"   \
    "  --database FILE    the SQLite history FILE\n"

namespace cli {

// Where the history is, as the command line says.
struct HistorySource {
    QString ini;        // --ini FILE: an INI file with a [History] section
    QString database;   // --database FILE: an SQLite history file
};

// The window's INI file as the window finds it from this program's folder: the program
// VQ3580V_D lives beside vq3580-cli.
QString windowIniPath();

// The history's settings for the source; *error says why the INI file cannot be read.
history::Settings historySettings(const HistorySource &source, QString *error);

// `vq3580-cli history [OPTIONS]`: arguments after the command's name. help: --help was given
// before the command.
int historyCommand(const QStringList &arguments, bool help);

// The help text of the history command.
extern const char *const kHistoryHelp;

// The rows of one command that writes to an instrument, recorded under the unit. The history is
// opened only when a row is recorded, after the instrument has done its part: a history that is
// slow or away never holds up or fails the write. A row it cannot take now is kept in the local
// queue and sent the next time the history is opened, and said once on standard error.
class UnitHistory
{
public:
    // Why a typed or scanned serial number cannot name a unit, or nothing (blanks around it,
    // such as a scanner's line end, are dropped first).
    static std::optional<QString> serialProblem(const QString &serial);

    UnitHistory(const HistorySource &source, const QString &serial, const QString &technician);

    const QString &serial() const { return m_serial; }

    // A settings write the instrument acknowledged: every setting that the reply before it and
    // the last reply after it report differently, the file it came from, and a note when the
    // instrument did not take the file as it is.
    void settingsWritten(const vq::ReplyBlock &before, const vq::ReplyBlock &after, const QString &file,
                         const QString &comment = {});
    // The instrument's firmware was refused; reason is what the tool said.
    void firmwareRefused(const vq::ReplyBlock &reply, const QString &reason);

private:
    void record(history::Entry entry, const char *what);

    HistorySource m_source;
    QString m_serial;
    QString m_technician;
};

} // namespace cli
