#include "CliHistory.h"

#include "Cli.h"
#include "CliHistoryAudit.h"
#include "CliOutput.h"
#include "FirmwareCheck.h"
#include "HistoryClient.h"
#include "HistoryJson.h"
#include "HistoryStore.h"
#include "IniLocation.h"
#include "Issuer.h"
#include "NameCheck.h"
#include "SafeFile.h"
#include "SettingsFile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>

namespace cli {

const char *const kHistoryHelp =
    "Usage: vq3580-cli history [--unit SERIAL] [--since DATE] [--until DATE] [--json | --csv] [--verify]\n"
    "       vq3580-cli history --verify [--expect-head SEQ:HASH]... | --verify-document FILE | --head\n"
    "       vq3580-cli history --setup-server [--as ADMIN] [--bench-role ROLE]...\n"
    "       vq3580-cli history --open-actions [--unit SERIAL] [--json]\n"
    "       vq3580-cli history --close-action ID --by NAME --note TEXT\n"
    "\n"
    "Lists the calibration history: calibrations, settings writes and firmware refusals, oldest\n"
    "first, as a table (times in local time), or as JSON or CSV for other programs. Rows that a\n"
    "later row corrects are left out. No instrument is needed.\n"
    "\n"
    "  --unit SERIAL     only the rows of this unit\n"
    "  --since DATE      only rows from DATE on (yyyy-MM-dd, local time, or yyyy-MM-ddTHH:mm[:ss],\n"
    "                    with Z or an offset for a time that is not local)\n"
    "  --until DATE      only rows up to DATE; a date without a time includes that whole day\n"
    "  --json            a JSON array of the rows, each with its content, place, time and hash\n"
    "  --csv             CSV (comma separated, UTF-8, a header line), as the History window exports\n"
    "  --verify          instead of a list: checks the hash chain of every row, its signature, and the\n"
    "                    SHA-256 of every record file the rows name, and names the first that does\n"
    "                    not match; prints the head verified\n"
    "  --expect-head SEQ:HASH\n"
    "                    with --verify: a head kept from before (--head, a document); the history\n"
    "                    must still hold it (a cut tail or a rolled back copy is found). Repeatable\n"
    "  --verify-document FILE\n"
    "                    instead of a list: checks one record file (PDF, CSV, JSON) against the\n"
    "                    history: the rows naming it unchanged, the head it carries still in the chain\n"
    "  --head            prints the history's head (SEQ:HASH) for an auditor to keep\n"
    "  --setup-server    the administrator's one-time set-up of the PostgreSQL server the INI file\n"
    "                    names: run as the administrator's role (--as ROLE); the INI file's User and\n"
    "                    each --bench-role ROLE may then only add rows and read\n"
    "  --open-actions    instead of a list: the actions still open (a certificate's \"as found\" out of\n"
    "                    tolerance: the customer is to be notified), oldest first: the certificate\n"
    "                    number that names each, the unit, since when, what is to be done\n"
    "  --close-action ID --by NAME --note TEXT\n"
    "                    closes the open action ID (its certificate number): who closed it and\n"
    "                    what was done, as a row of the history\n"
    "  --ini FILE        the history named by FILE's [History] section instead of the window's INI\n"
    "  --database FILE   the SQLite history FILE\n"
    "\n"
    "The history is the window's: the [History] section of its INI file names it (by default\n"
    "history.sqlite in $XDG_DATA_HOME/VQ3580V_D, or ~/.local/share/VQ3580V_D). The INI file is the\n"
    "window's VQ3580V_D.ini beside the VQ3580V_D program (beside this one, or in the build tree's\n"
    "app folder), or in ~/.config/VQ3580V_D when that folder cannot be written; standard error\n"
    "names the INI file and the store used. Rows that wait in the local queue (written while the\n"
    "history could not take them) are sent first; a queued row that is no history row is set\n"
    "aside, named, and left in its queue file.\n"
    "\n"
    "Exit codes: 0 done (verified); 2 bad usage, an INI file or a document that cannot be read (or\n"
    "an INI file that names an engine that is not known); 10 --verify or --verify-document found\n"
    "something that does not match, or a row cannot be read (it is named on standard error, the\n"
    "other rows are listed); 11 the history cannot be opened or read (a damaged file, a file that\n"
    "is no history, a server that does not answer, the history switched off); 12 the history was\n"
    "written by a newer version of the program: it is listed but not checked, and left as it is.\n"
    "--close-action: 13 closed, but its row is not recorded (neither in the history nor in a queue\n"
    "file); 16 refused: no such action, or it is closed already.\n"
    "A history that cannot be used is never changed.\n";

namespace {

int usage(const QString &message) { return usageError(message, QStringLiteral("vq3580-cli history --help")); }

// An INI file is a few lines; anything larger is no INI file of ours.
constexpr qint64 kMaxIniBytes = 1 << 20;

// A local date and time; one that falls in the gap of a change to summer time (02:30 on the
// morning the clocks go from 02:00 to 03:00) is the first moment after the gap, as the clock on
// the wall shows it then.
QDateTime localMoment(const QDate &date, const QTime &time)
{
    QDateTime t(date, time);
    if (t.isValid() || !date.isValid() || !time.isValid())
        return t;
    // Gaps are whole minutes long and at most a day: the first valid minute after the time.
    const QDateTime wall(date, QTime(time.hour(), time.minute()), QTimeZone::utc());
    for (int minutes = 1; minutes <= 24 * 60; ++minutes) {
        const QDateTime next = wall.addSecs(60 * minutes);
        const QDateTime candidate(next.date(), next.time());
        if (candidate.isValid())
            return candidate;
    }
    return {};
}

// A date or a time as typed on the command line. A date alone is the start of that local day;
// endOfDay: the start of the next one (a bound that includes the whole day).
std::optional<QDateTime> parseWhen(const QString &text, bool endOfDay)
{
    const QString t = text.trimmed();
    const QDate date = QDate::fromString(t, QStringLiteral("yyyy-MM-dd"));
    if (date.isValid() && t.size() == 10) {
        const QDateTime start = (endOfDay ? date.addDays(1) : date).startOfDay();
        return start.isValid() ? std::optional(start) : std::nullopt;
    }
    for (const char *format : {"yyyy-MM-ddTHH:mm:ss", "yyyy-MM-ddTHH:mm", "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm"}) {
        const QString f = QLatin1String(format);
        // The date and the time apart: together, one in a summer-time gap would not be a time.
        const qsizetype split = f.indexOf(QLatin1Char('H')) - 1;
        if (t.size() != f.size() || t.at(split) != f.at(split))
            continue;
        const QDate d = QDate::fromString(t.left(split), f.left(split));
        const QTime clock = QTime::fromString(t.mid(split + 1), f.mid(split + 1));
        if (d.isValid() && clock.isValid()) {
            const QDateTime local = localMoment(d, clock);
            if (local.isValid())
                return local;
        }
    }
    const QDateTime withZone = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (withZone.isValid() && (t.endsWith(QLatin1Char('Z')) || t.contains(QLatin1Char('+')) || t.lastIndexOf(QLatin1Char('-')) > 10))
        return withZone;
    return std::nullopt;
}

QString localTimeText(const QDateTime &utc)
{
    return utc.isValid() ? utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QStringLiteral("-");
}

QString firmwareText(quint32 firmware)
{
    return firmware == 0 ? QStringLiteral("-") : firmwarecheck::formatVersion(firmware);
}

// What a certificate's or an action's row says, in one line.
QString certificateDetails(const history::Entry &e)
{
    using history::Kind;
    const history::CertificateEvent &c = e.certificate;
    QStringList files;
    for (const history::RecordFile &f : c.files)
        files << f.name();
    switch (e.kind) {
    case Kind::CertificateDraft:
        return QStringLiteral("certificate %1 (%2)%3; %4")
            .arg(c.number, c.service, e.corrects.isEmpty() ? QString() : QStringLiteral(", written again"),
                 files.join(QStringLiteral(", ")));
    case Kind::CertificateApproved:
        return QStringLiteral("certificate %1 issued, performed by %2; %3").arg(c.number, c.performedBy, files.join(QStringLiteral(", ")));
    case Kind::NumberVoid: return QStringLiteral("number %1 void: %2").arg(c.number, c.reason);
    case Kind::ActionOpened: return QStringLiteral("action %1 opened: %2").arg(e.action.id, e.action.what);
    case Kind::ActionClosed: return QStringLiteral("action %1 closed: %2").arg(e.action.id, e.action.note);
    default: return {};
    }
}

// What a row says beyond its columns, in one line.
QString details(const history::Entry &e)
{
    using history::Kind;
    switch (e.kind) {
    case Kind::SettingsWrite: {
        QStringList changes;
        for (const history::SettingChange &c : e.settings.changes)
            changes << QStringLiteral("%1 %2 -> %3").arg(c.key, c.before, c.after);
        QString t = changes.isEmpty() ? QStringLiteral("no setting changed") : changes.join(QStringLiteral(", "));
        if (!e.settings.source.isEmpty())
            t += QStringLiteral(" (from %1)").arg(QFileInfo(e.settings.source).fileName());
        return t;
    }
    case Kind::FirmwareRefusal: return e.refusal.reason;
    case Kind::BenchKey: return QStringLiteral("key %1 registered").arg(e.key.publicKey);
    case Kind::NumberReserved:
        return QStringLiteral("%1 %2 of %3: %4")
            .arg(e.number.series)
            .arg(e.number.number)
            .arg(e.number.laboratory.isEmpty() ? QStringLiteral("-") : e.number.laboratory, e.number.purpose);
    case Kind::CertificateDraft:
    case Kind::CertificateApproved:
    case Kind::NumberVoid:
    case Kind::ActionOpened:
    case Kind::ActionClosed: return certificateDetails(e);
    case Kind::InputCalibration:
    case Kind::OutputCalibration: {
        QStringList files;
        for (const history::RecordFile &f : e.calibration.files)
            files << f.name();
        QStringList refs;
        for (const history::Equipment &q : e.calibration.equipment)
            refs << q.name;
        QString t = QStringLiteral("as found %1").arg(history::verdictName(e.calibration.asFound.verdict));
        if (!refs.isEmpty())
            t += QStringLiteral("; against %1").arg(refs.join(QStringLiteral(", ")));
        if (!files.isEmpty())
            t += QStringLiteral("; %1").arg(files.join(QStringLiteral(", ")));
        if (!e.calibration.certificate.isEmpty())
            t += QStringLiteral("; certificate %1").arg(e.calibration.certificate);
        return t;
    }
    }
    return {};
}

QString oneLine(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

// The rows as a table with columns as wide as their widest cell; the details last, unpadded.
QString table(const QList<history::StoredEntry> &rows)
{
    const QStringList header{QStringLiteral("Seq"),     QStringLiteral("Time"),       QStringLiteral("Unit"),
                             QStringLiteral("Kind"),    QStringLiteral("Verdict"),    QStringLiteral("Firmware"),
                             QStringLiteral("Technician"), QStringLiteral("Bench"),   QStringLiteral("Details")};
    QList<QStringList> cells{header};
    for (const history::StoredEntry &s : rows) {
        const history::Entry &e = s.entry;
        const history::Verdict v = e.verdict();
        cells.append({QString::number(s.seq), localTimeText(e.time), oneLine(e.unit.serial), history::kindName(e.kind),
                      v == history::Verdict::None ? QStringLiteral("-") : history::verdictName(v),
                      firmwareText(e.unit.firmware), e.technician.isEmpty() ? QStringLiteral("-") : oneLine(e.technician),
                      e.bench.isEmpty() ? QStringLiteral("-") : oneLine(e.bench), oneLine(details(e))});
    }
    QList<qsizetype> width(header.size(), 0);
    for (const QStringList &line : cells)
        for (qsizetype i = 0; i < line.size(); ++i)
            width[i] = std::max(width[i], line[i].size());
    QString out;
    for (const QStringList &line : cells) {
        QString text;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const bool last = i + 1 == line.size();
            text += i == 0 ? line[i].rightJustified(width[i]) : (last ? line[i] : line[i].leftJustified(width[i]));
            if (!last)
                text += QStringLiteral("  ");
        }
        out += text.trimmed().isEmpty() ? QString() : text.remove(QRegularExpression(QStringLiteral("\\s+$")));
        out += QLatin1Char('\n');
    }
    return out;
}

// Exit code for a history that cannot be used.
int unusable(const history::Problem &p)
{
    err(p.text());
    return kExitHistoryUnusable;
}

// --- the auditor's options (CliHistoryAudit.h) -----------------------------------------------

struct AuditRequest {
    QList<history::Anchor> expectHeads;
    QString document;
    bool head = false;
    bool setupServer = false;
    bool verify = false;
    bool any() const { return !expectHeads.isEmpty() || !document.isEmpty() || head || verify; }
};

void addAuditOptions(QCommandLineParser &p)
{
    p.addOptions({
        {QStringLiteral("expect-head"), QString(), QStringLiteral("SEQ:HASH")},
        {QStringLiteral("verify-document"), QString(), QStringLiteral("FILE")},
        {QStringLiteral("head"), QString()},
        {QStringLiteral("setup-server"), QString()},
        {QStringLiteral("as"), QString(), QStringLiteral("ROLE")},
        {QStringLiteral("bench-role"), QString(), QStringLiteral("ROLE")},
    });
}

// What the options ask of the auditor's side; none (and the usage error said) when they do not go
// together.
std::optional<AuditRequest> auditRequest(const QCommandLineParser &p)
{
    AuditRequest a;
    a.verify = p.isSet(QStringLiteral("verify"));
    a.head = p.isSet(QStringLiteral("head"));
    a.setupServer = p.isSet(QStringLiteral("setup-server"));
    a.document = p.value(QStringLiteral("verify-document"));
    const bool listing = p.isSet(QStringLiteral("json")) || p.isSet(QStringLiteral("csv")) || p.isSet(QStringLiteral("unit"))
                         || p.isSet(QStringLiteral("since")) || p.isSet(QStringLiteral("until"));
    const int modes = int(a.verify) + int(a.head) + int(a.setupServer) + int(p.isSet(QStringLiteral("verify-document")));
    auto refuse = [](const QString &why) -> std::optional<AuditRequest> {
        usage(QStringLiteral("history: %1").arg(why));
        return std::nullopt;
    };
    if (modes > 1)
        return refuse(QStringLiteral("--verify, --verify-document, --head and --setup-server exclude each other"));
    if (modes == 1 && !a.verify && listing)
        return refuse(QStringLiteral("--verify-document, --head and --setup-server list nothing; leave out the list's options"));
    if (p.isSet(QStringLiteral("verify-document")) && a.document.trimmed().isEmpty())
        return refuse(QStringLiteral("--verify-document needs a file"));
    for (const QString &text : p.values(QStringLiteral("expect-head"))) {
        const std::optional<history::Anchor> head = history::Anchor::fromText(text);
        if (!head)
            return refuse(QStringLiteral("--expect-head %1: not a head (SEQ:HASH, as --head prints it)").arg(text));
        a.expectHeads << *head;
    }
    if (!a.expectHeads.isEmpty() && !a.verify)
        return refuse(QStringLiteral("--expect-head goes with --verify"));
    if ((p.isSet(QStringLiteral("as")) || p.isSet(QStringLiteral("bench-role"))) && !a.setupServer)
        return refuse(QStringLiteral("--as and --bench-role go with --setup-server"));
    if (a.setupServer && p.isSet(QStringLiteral("database")))
        return refuse(QStringLiteral("--setup-server sets up a PostgreSQL server, not an SQLite file"));
    return a;
}

int runSetupServer(const QCommandLineParser &p, const AuditRequest &)
{
    const HistorySetup setup = historySetup({p.value(QStringLiteral("ini")), QString()});
    if (!setup.error.isEmpty())
        return usage(setup.error);
    for (const QString &w : setup.settings.warnings)
        err(w);
    if (!setup.settings.refused.isEmpty())
        return usage(setup.settings.refused);
    return setupServerCommand(setup.settings, p.value(QStringLiteral("as")), p.values(QStringLiteral("bench-role")));
}

// A history that was never made: nothing in it to lose, so kept heads and documents cannot be in
// it either.
int auditWithoutHistory(const AuditRequest &a)
{
    if (!a.document.isEmpty()) {
        if (!QFileInfo(a.document).isFile()) {
            err(QStringLiteral("cannot read %1: no such file").arg(a.document));
            return kExitUsage;
        }
        print(stdout, QStringLiteral("mismatch: the history has no rows, so none names this document\n"));
        return kExitHistoryMismatch;
    }
    if (a.head) {
        print(stdout, history::Anchor{0, history::kGenesisHash}.text() + QLatin1Char('\n'));
        return kExitDone;
    }
    for (const history::Anchor &h : a.expectHeads)
        if (h.seq > 0) {
            print(stdout, QStringLiteral("first mismatch: head %1 (the head given with --expect-head): the history has no "
                                         "rows at all\n")
                              .arg(h.seq));
            return kExitHistoryMismatch;
        }
    print(stdout, QStringLiteral("history verified: no rows\n"));
    return kExitDone;
}

int runAudit(history::Store &store, const history::Settings &settings, const history::TrustSettings &trust,
             const AuditRequest &a)
{
    if (!a.document.isEmpty())
        return verifyDocumentCommand(store, a.document);
    if (a.head)
        return headCommand(store, settings, trust);
    return verifyHistory(store, settings, trust, a.expectHeads);
}

} // namespace

QString windowIniPath() { return inifile::windowIniLocation().writePath; }

QString HistorySetup::describe() const
{
    const history::Location &l = settings.location;
    QString store = l.engine == history::Engine::Off ? QStringLiteral("none") : l.describe();
    return QStringLiteral("history: %1 (%2)").arg(store, origin);
}

HistorySetup historySetup(const HistorySource &source)
{
    HistorySetup setup;
    if (!source.database.isEmpty()) {
        history::Settings &s = setup.settings;
        s.location.engine = history::Engine::Sqlite;
        s.location.path = history::expandPath(source.database);
        // Its own queue, named after it: rows for another file never mix with this one's.
        s.queuePath = history::defaultQueuePath(s.location);
        setup.origin = QStringLiteral("--database");
        return setup;
    }
    const QString iniPath = source.ini.isEmpty() ? windowIniPath() : history::expandPath(source.ini);
    setup.iniPath = iniPath;
    const QString shown = QDir::toNativeSeparators(iniPath);
    QString text;
    const bool there = QFileInfo::exists(iniPath) || QFileInfo(iniPath).isSymLink();
    if (there || !source.ini.isEmpty()) {
        QFile f(iniPath);
        if (safefile::existsButIsNotRegular(iniPath))
            setup.error = QStringLiteral("%1 is not a regular file").arg(shown);
        else if (!f.open(QIODevice::ReadOnly))
            setup.error = QStringLiteral("cannot read %1: %2").arg(source.ini.isEmpty() ? shown : source.ini, f.errorString());
        else if (f.size() > kMaxIniBytes)
            setup.error = QStringLiteral("%1 is too large for an INI file").arg(shown);
        else
            text = QString::fromUtf8(f.readAll());
    }
    setup.settings = history::settingsFromIni(text, iniPath);
    if (!there)
        setup.origin = QStringLiteral("the default: there is no INI file %1").arg(shown);
    else if (!history::hasIniSection(text))
        setup.origin = QStringLiteral("the default: %1 has no [History] section").arg(shown);
    else
        setup.origin = QStringLiteral("[History] in %1").arg(shown);
    return setup;
}

namespace {

// Rows of a queue that are never sent, and queue files that cannot be used: said once.
void tellQueueNotes(const history::HistoryClient &client)
{
    for (const history::SetAsideRow &r : client.setAside())
        err(QStringLiteral("queued row set aside, never sent and left in its file: %1").arg(r.text()));
    for (const QString &n : client.queueNotices())
        err(n);
}

} // namespace

// --- open actions (certify::Issuer) ------------------------------------------------------------

namespace {

void addActionOptions(QCommandLineParser &p)
{
    p.addOptions({
        {QStringLiteral("open-actions"), QString()},
        {QStringLiteral("close-action"), QString(), QStringLiteral("ID")},
        {QStringLiteral("by"), QString(), QStringLiteral("NAME")},
        {QStringLiteral("note"), QString(), QStringLiteral("TEXT")},
    });
}

bool asksForActions(const QCommandLineParser &p)
{
    return p.isSet(QStringLiteral("open-actions")) || p.isSet(QStringLiteral("close-action")) || p.isSet(QStringLiteral("by"))
           || p.isSet(QStringLiteral("note"));
}

QString actionsTable(const QList<certify::OpenAction> &actions)
{
    QList<QStringList> cells{{QStringLiteral("Number"), QStringLiteral("Unit"), QStringLiteral("Since"), QStringLiteral("Opened by"),
                              QStringLiteral("What")}};
    for (const certify::OpenAction &a : actions)
        cells.append({oneLine(a.id), oneLine(a.serial), localTimeText(a.since), a.openedBy.isEmpty() ? QStringLiteral("-") : oneLine(a.openedBy),
                      oneLine(a.what)});
    QList<qsizetype> width(cells.first().size(), 0);
    for (const QStringList &line : cells)
        for (qsizetype i = 0; i < line.size(); ++i)
            width[i] = std::max(width[i], line[i].size());
    QString out;
    for (const QStringList &line : cells) {
        QString text;
        for (qsizetype i = 0; i < line.size(); ++i)
            text += i + 1 == line.size() ? line[i] : line[i].leftJustified(width[i]) + QStringLiteral("  ");
        out += text + QLatin1Char('\n');
    }
    return out;
}

// history --open-actions [--unit SERIAL] [--json], and --close-action ID --by NAME --note TEXT.
int actionsCommand(const QCommandLineParser &p)
{
    const bool list = p.isSet(QStringLiteral("open-actions"));
    const bool close = p.isSet(QStringLiteral("close-action"));
    if (list == close)
        return usage(list ? QStringLiteral("history: --open-actions and --close-action exclude each other")
                          : QStringLiteral("history: --by and --note go with --close-action ID"));
    for (const char *other : {"verify", "verify-document", "head", "setup-server", "expect-head", "since", "until", "csv", "as",
                              "bench-role"})
        if (p.isSet(QLatin1String(other)))
            return usage(QStringLiteral("history: --%1 does not go with --%2")
                             .arg(QLatin1String(other), list ? QStringLiteral("open-actions") : QStringLiteral("close-action")));
    if (list && (p.isSet(QStringLiteral("by")) || p.isSet(QStringLiteral("note"))))
        return usage(QStringLiteral("history: --by and --note go with --close-action ID"));
    if (close && (p.isSet(QStringLiteral("unit")) || p.isSet(QStringLiteral("json"))))
        return usage(QStringLiteral("history: --close-action closes one action: leave out --unit and --json"));
    const QString serial = p.value(QStringLiteral("unit")).trimmed();
    if (list && p.isSet(QStringLiteral("unit")))
        if (const std::optional<QString> why = UnitHistory::serialProblem(serial))
            return usage(QStringLiteral("history: --unit %1").arg(*why));
    const QString id = p.value(QStringLiteral("close-action")).trimmed();
    const QString by = p.value(QStringLiteral("by")).trimmed();
    const QString note = p.value(QStringLiteral("note")).trimmed();
    if (close) {
        if (id.isEmpty())
            return usage(QStringLiteral("history: --close-action needs the action's ID (its certificate number)"));
        if (by.isEmpty())
            return usage(QStringLiteral("history: name who closes the action (--by NAME)"));
        if (const std::optional<QString> why = UnitHistory::technicianProblem(by))
            return usage(QStringLiteral("history: --by %1").arg(*why));
        if (note.isEmpty())
            return usage(QStringLiteral("history: say what was done (--note TEXT)"));
    }

    const HistorySource source{p.value(QStringLiteral("ini")), p.value(QStringLiteral("database"))};
    const HistorySetup setup = historySetup(source);
    if (!setup.error.isEmpty())
        return usage(setup.error);
    for (const QString &w : setup.settings.warnings)
        err(w);
    if (!setup.settings.refused.isEmpty()) {
        err(setup.settings.refused);
        return kExitUsage;
    }
    err(setup.describe());
    const history::Settings &settings = setup.settings;
    if (settings.location.engine == history::Engine::Off) {
        err(QStringLiteral("the history is switched off (Engine=off in the INI file's [History] section)"));
        return kExitHistoryUnusable;
    }
    // A history never made has no actions: it is not made here just to say so.
    if (settings.location.engine == history::Engine::Sqlite && !QFileInfo::exists(settings.location.path)) {
        err(QStringLiteral("no history yet: %1 does not exist").arg(QDir::toNativeSeparators(settings.location.path)));
        if (close) {
            err(QStringLiteral("there is no action %1 in the calibration history").arg(id));
            return kExitCertificateRefused;
        }
        print(stdout, p.isSet(QStringLiteral("json")) ? QStringLiteral("[]\n") : QStringLiteral("no open actions\n"));
        return kExitDone;
    }

    history::HistoryClient client;
    history::ClientOptions options;
    options.retryIntervalMs = 24 * 3600 * 1000; // no retry within a command
    const history::TrustSettings trust = trustSettings(source);
    options.open.keyFile = trust.keyFile;
    client.open(settings, options);
    tellQueueNotes(client);
    certify::Issuer issuer(client);

    if (list) {
        bool ok = false;
        const QList<certify::OpenAction> actions = issuer.openActions(serial, &ok);
        if (!ok) {
            err(issuer.message());
            return kExitHistoryUnusable;
        }
        if (p.isSet(QStringLiteral("json"))) {
            QJsonArray a;
            for (const certify::OpenAction &x : actions)
                a.append(QJsonObject{{QStringLiteral("id"), x.id},
                                     {QStringLiteral("unit"), x.serial},
                                     {QStringLiteral("since"), history::timeText(x.since)},
                                     {QStringLiteral("about"), x.about},
                                     {QStringLiteral("what"), x.what},
                                     {QStringLiteral("openedBy"), x.openedBy},
                                     {QStringLiteral("seq"), double(x.seq)}});
            print(stdout, QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Indented)));
        } else {
            print(stdout, actions.isEmpty() ? QStringLiteral("no open actions\n") : actionsTable(actions));
        }
        return kExitDone;
    }

    const certify::Outcome r = issuer.closeAction(id, by, note);
    if (r.stored)
        sendHeadToServer(client.store(), settings, trust);
    if (r.status == certify::Status::NotRecorded)
        client.keepOnDisk();
    switch (r.status) {
    case certify::Status::Done:
    case certify::Status::Queued:
        out(QStringLiteral("action %1 closed").arg(id));
        if (r.status == certify::Status::Queued)
            err(r.message);
        return kExitDone;
    case certify::Status::NotRecorded: err(r.message); return kExitHistoryNotRecorded;
    case certify::Status::Refused: err(r.message); return kExitCertificateRefused;
    case certify::Status::Mismatch:
    case certify::Status::HistoryUnusable:
    case certify::Status::FilesNotWritten: break;
    }
    err(r.message);
    return kExitHistoryUnusable;
}

} // namespace

int historyCommand(const QStringList &arguments, bool help)
{
    QCommandLineParser p;
    p.addOptions({
        {QStringLiteral("unit"), QString(), QStringLiteral("SERIAL")},
        {QStringLiteral("since"), QString(), QStringLiteral("DATE")},
        {QStringLiteral("until"), QString(), QStringLiteral("DATE")},
        {QStringLiteral("json"), QString()},
        {QStringLiteral("csv"), QString()},
        {QStringLiteral("verify"), QString()},
        {QStringLiteral("ini"), QString(), QStringLiteral("FILE")},
        {QStringLiteral("database"), QString(), QStringLiteral("FILE")},
        {{QStringLiteral("h"), QStringLiteral("help")}, QString()},
    });
    addAuditOptions(p);
    addActionOptions(p);
    if (!p.parse(QStringList{QStringLiteral("vq3580-cli")} + arguments))
        return usage(p.errorText());
    if (help || p.isSet(QStringLiteral("help"))) {
        print(stdout, QString::fromLatin1(kHistoryHelp));
        return kExitDone;
    }
    if (!p.positionalArguments().isEmpty())
        return usage(QStringLiteral("history: unexpected argument '%1'").arg(p.positionalArguments().first()));
    const bool json = p.isSet(QStringLiteral("json"));
    const bool csv = p.isSet(QStringLiteral("csv"));
    const bool verify = p.isSet(QStringLiteral("verify"));
    if (json && csv)
        return usage(QStringLiteral("history: --json and --csv exclude each other"));
    if (verify && (json || csv))
        return usage(QStringLiteral("history: --verify checks the history and lists nothing; leave out --json and --csv"));
    if (p.isSet(QStringLiteral("ini")) && p.isSet(QStringLiteral("database")))
        return usage(QStringLiteral("history: --ini and --database exclude each other"));
    if (asksForActions(p))
        return actionsCommand(p);
    const std::optional<AuditRequest> audit = auditRequest(p);
    if (!audit)
        return kExitUsage;
    if (audit->setupServer)
        return runSetupServer(p, *audit);

    history::Filter filter;
    if (p.isSet(QStringLiteral("unit"))) {
        filter.serial = p.value(QStringLiteral("unit")).trimmed();
        if (const std::optional<QString> why = UnitHistory::serialProblem(filter.serial))
            return usage(QStringLiteral("history: --unit %1").arg(*why));
    }
    for (const char *name : {"since", "until"}) {
        const QString option = QLatin1String(name);
        if (!p.isSet(option))
            continue;
        const std::optional<QDateTime> when = parseWhen(p.value(option), option == QLatin1String("until"));
        if (!when)
            return usage(QStringLiteral("history: --%1 %2: not a date (yyyy-MM-dd) or a time (yyyy-MM-ddTHH:mm)")
                             .arg(option, p.value(option)));
        (option == QLatin1String("since") ? filter.since : filter.until) = when->toUTC();
    }
    if (filter.since.isValid() && filter.until.isValid() && filter.since >= filter.until)
        return usage(QStringLiteral("history: --since must come before --until"));
    // The history's times end with the year 9999: --until 9999-12-31 (the start of the year
    // 10000) bounds nothing, and a --since after the last moment it can hold takes no row.
    const QDateTime lastMoment(QDate(9999, 12, 31), QTime(23, 59, 59, 999), QTimeZone::utc());
    if (filter.until.isValid() && filter.until > lastMoment)
        filter.until = QDateTime();
    if (filter.since.isValid() && filter.since > lastMoment)
        filter.since = lastMoment;

    const HistorySetup setup = historySetup({p.value(QStringLiteral("ini")), p.value(QStringLiteral("database"))});
    if (!setup.error.isEmpty())
        return usage(setup.error);
    const history::Settings &settings = setup.settings;
    for (const QString &w : settings.warnings)
        err(w);
    if (!settings.refused.isEmpty()) {
        err(settings.refused);
        return kExitUsage;
    }
    err(setup.describe());
    if (settings.location.engine == history::Engine::Off) {
        err(QStringLiteral("the history is switched off (Engine=off in the INI file's [History] section)"));
        return kExitHistoryUnusable;
    }

    // A history that was never made is an empty one: it is not made here just to be listed.
    const bool sqlite = settings.location.engine == history::Engine::Sqlite;
    const QStringList places = history::queuePlaces(settings);
    // (An empty queue file a full disk left holds no row.)
    const bool anyQueue = std::any_of(places.begin(), places.end(), [](const QString &q) { return QFileInfo(q).size() > 0; });
    if (sqlite && !QFileInfo::exists(settings.location.path) && !anyQueue) {
        err(QStringLiteral("no history yet: %1 does not exist").arg(QDir::toNativeSeparators(settings.location.path)));
        if (audit->any())
            return auditWithoutHistory(*audit);
        if (verify)
            print(stdout, QStringLiteral("history verified: no rows\n"));
        else if (json)
            print(stdout, QStringLiteral("[]\n"));
        else if (!csv)
            print(stdout, QStringLiteral("no rows\n"));
        return kExitDone;
    }

    // Opened as the window opens it: rows that wait in the local queue go in first, so the list
    // is complete. A history that cannot be used is refused by the store before anything is
    // written to it.
    history::HistoryClient client;
    history::ClientOptions options;
    options.retryIntervalMs = 24 * 3600 * 1000; // no retry within a command
    const history::TrustSettings trust = trustSettings({p.value(QStringLiteral("ini")), p.value(QStringLiteral("database"))});
    options.open.keyFile = trust.keyFile;
    client.open(settings, options);
    tellQueueNotes(client);
    history::Store &store = client.store();
    if (!store.isOpen())
        return unusable(client.problem() ? client.problem() : store.lastProblem());
    for (const history::WaitingRows &w : client.waiting())
        err(QStringLiteral("%1 in the local queue %2 and %3 not in this list: %4")
                .arg(w.rows == 1 ? QStringLiteral("1 row still waits") : QStringLiteral("%1 rows still wait").arg(w.rows),
                     QDir::toNativeSeparators(w.file), QLatin1String(w.rows == 1 ? "is" : "are"), client.problem().text()));
    const bool newer = store.isReadOnly() && store.openNotice().code == history::Problem::Code::NewerSchema;
    if (newer)
        err(store.openNotice().text());

    if (verify || audit->any()) {
        if (newer) {
            err(QStringLiteral("not verified: this version cannot check a newer program's rows"));
            return kExitHistoryNewer;
        }
        return runAudit(store, settings, trust, *audit);
    }

    const history::Sort oldestFirst{history::SortColumn::Time, Qt::AscendingOrder};
    // Rows that cannot be read are named, the others listed; its own exit code.
    auto done = [&store, newer] {
        for (const history::Store::UnreadableRow &u : store.unreadableRows())
            err(QStringLiteral("row %1 cannot be read and is not listed: %2").arg(u.seq).arg(u.reason));
        if (newer)
            return kExitHistoryNewer;
        return store.unreadableRows().isEmpty() ? kExitDone : kExitHistoryMismatch;
    };
    if (json || csv) {
        const QByteArray bytes = json ? store.exportJson(filter, oldestFirst) : store.exportCsv(filter, oldestFirst);
        if (store.lastProblem())
            return unusable(store.lastProblem());
        std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
        if (json && !bytes.endsWith('\n'))
            std::fputc('\n', stdout);
        std::fflush(stdout);
        return done();
    }
    QList<history::StoredEntry> rows;
    const bool read = store.forEach(filter, oldestFirst, [&rows](const history::StoredEntry &s) {
        rows.append(s);
        return true;
    });
    if (!read || store.lastProblem())
        return unusable(store.lastProblem() ? store.lastProblem()
                                            : history::Problem{history::Problem::Code::QueryFailed, store.location().describe(), {}});
    print(stdout, rows.isEmpty() ? QStringLiteral("no rows\n") : table(rows));
    return done();
}

// --- rows of the commands that write to an instrument ---------------------------------------

std::optional<QString> UnitHistory::serialProblem(const QString &serial)
{
    const std::optional<history::NameProblem> p = history::serialProblem(serial);
    if (!p)
        return std::nullopt;
    if (p->fault == history::NameFault::Empty)
        return p->text(QStringLiteral("a serial number"));
    return QStringLiteral("'%1': %2").arg(history::visibleText(serial.trimmed().left(history::kMaxSerialLength)),
                                          p->text(QStringLiteral("a serial number")));
}

std::optional<QString> UnitHistory::technicianProblem(const QString &name)
{
    const std::optional<history::NameProblem> p = history::technicianProblem(name);
    if (!p)
        return std::nullopt;
    return QStringLiteral("'%1': %2").arg(history::visibleText(name.trimmed().left(history::kMaxTechnicianLength)),
                                          p->text(QStringLiteral("a technician's name")));
}

UnitHistory::UnitHistory(const HistorySource &source, const QString &serial, const QString &technician)
    : m_source(source), m_serial(serial.trimmed()), m_technician(technician.trimmed())
{
    if (m_technician.isEmpty()) {
        m_technician = qEnvironmentVariable("USER");
        if (m_technician.isEmpty())
            m_technician = qEnvironmentVariable("LOGNAME");
        // A login name the history would refuse from a person is left out rather than kept.
        if (history::technicianProblem(m_technician))
            m_technician.clear();
    }
}

UnitHistory::~UnitHistory() = default;

namespace {

history::Unit unitOf(const QString &serial, const vq::ReplyBlock &reply)
{
    history::Unit u;
    u.serial = serial;
    u.variant = settingsfile::variantName(reply.uTypeOfInstrument);
    u.firmware = reply.firmwareVersion();
    return u;
}

QString waitsText(const QString &file)
{
    QString t = QStringLiteral("it waits in %1 and is sent the next time the history is opened")
                    .arg(QDir::toNativeSeparators(file));
    if (history::isRuntimePlace(file))
        t += QStringLiteral(" (a folder that is emptied when you log out: open the history before then, e.g. "
                            "with 'vq3580-cli history')");
    return t;
}

} // namespace

void UnitHistory::settingsWritten(const vq::ReplyBlock &before, const vq::ReplyBlock &after, const QString &file,
                                  const QString &comment)
{
    history::Entry e = history::newEntry(history::Kind::SettingsWrite);
    e.unit = unitOf(m_serial, after);
    e.technician = m_technician;
    e.comment = comment;
    e.settings.source = file.isEmpty() ? QString() : QFileInfo(file).absoluteFilePath();
    // What the instrument held before and holds after, as a settings file writes them.
    for (const settingsfile::Difference &d : settingsfile::differences(settingsfile::fromReply(before), settingsfile::fromReply(after)))
        e.settings.changes.append({d.key, d.instrument, d.file});
    record(e, QStringLiteral("the settings write"));
}

void UnitHistory::firmwareRefused(const vq::ReplyBlock &reply, const QString &reason)
{
    history::Entry e = history::newEntry(history::Kind::FirmwareRefusal);
    e.unit = unitOf(m_serial, reply);
    e.technician = m_technician;
    e.refusal.reason = reason;
    record(e, QStringLiteral("the firmware refusal"));
}

history::HistoryClient *UnitHistory::client()
{
    if (m_setup)
        return m_client.get();
    m_setup = historySetup(m_source);
    const HistorySetup &setup = *m_setup;
    if (!setup.error.isEmpty())
        return nullptr;
    for (const QString &w : setup.settings.warnings)
        err(w);
    if (!setup.settings.refused.isEmpty())
        return nullptr;
    err(setup.describe());
    if (setup.settings.location.engine == history::Engine::Off)
        return nullptr;
    m_client = std::make_unique<history::HistoryClient>();
    history::ClientOptions options;
    options.retryIntervalMs = 24 * 3600 * 1000; // this process ends soon: the next opening retries
    m_trust = trustSettings(m_source);
    options.open.keyFile = m_trust.keyFile;
    m_client->open(setup.settings, options);
    tellQueueNotes(*m_client);
    return m_client.get();
}

std::optional<history::Anchor> UnitHistory::head()
{
    history::HistoryClient *c = client();
    if (!c || !c->ensureOpen())
        return std::nullopt;
    return c->store().head();
}

void UnitHistory::notRecorded(RowResult &row, const QString &what, const QString &why)
{
    row.notRecorded = true;
    err(QStringLiteral("%1 of unit %2 was not recorded in the history: %3").arg(what, m_serial, why));
}

void UnitHistory::record(history::Entry entry, const QString &what)
{
    if (entry.technician.isEmpty())
        entry.technician = m_technician;
    // Its uuid is made here, so that its end can be looked up at finish().
    if (entry.uuid.isEmpty())
        entry.uuid = history::newUuid();
    history::HistoryClient *c = client();
    const HistorySetup &setup = *m_setup;
    // The bench's name from the INI file, as the window's rows carry it.
    if (!setup.settings.bench.isEmpty())
        entry.bench = setup.settings.bench;
    RowResult row;
    row.uuid = entry.uuid;
    row.kind = history::kindName(entry.kind);
    m_whats << what;
    if (!c) {
        // The work is done; only its row is not kept, and that is said plainly.
        if (!setup.error.isEmpty())
            notRecorded(row, what, setup.error);
        else if (!setup.settings.refused.isEmpty())
            notRecorded(row, what, setup.settings.refused);
        else
            notRecorded(row, what, QStringLiteral("the history is switched off in the INI file"));
        m_results << row;
        return;
    }
    const history::HistoryClient::Outcome outcome = c->record(entry);
    row.uuid = entry.uuid;
    switch (outcome) {
    case history::HistoryClient::Outcome::Stored:
        row.stored = true;
        sendHeadToServer(c->store(), setup.settings, m_trust);
        break;
    case history::HistoryClient::Outcome::Queued:
        row.waitsIn = c->lastQueueFile();
        err(QStringLiteral("%1 of unit %2 is not in the history yet: %3; %4")
                .arg(what, m_serial, c->problem().text(), waitsText(row.waitsIn)));
        break;
    case history::HistoryClient::Outcome::KeptInMemory:
        // Said at the end: a later row's attempt may still take it.
        break;
    case history::HistoryClient::Outcome::Off: notRecorded(row, what, QStringLiteral("the history is switched off")); break;
    }
    m_results << row;
}

int UnitHistory::finish(int commandCode)
{
    if (!m_finished && m_client) {
        m_finished = true;
        m_client->keepOnDisk();
        for (qsizetype i = 0; i < m_results.size(); ++i) {
            RowResult &row = m_results[i];
            if (row.stored || row.notRecorded || !row.waitsIn.isEmpty())
                continue;
            // A row that was kept in memory: in the history by now, in a queue file, or nowhere.
            const std::optional<history::StoredEntry> there =
                m_client->store().isOpen() ? m_client->store().entryByUuid(row.uuid) : std::nullopt;
            if (there) {
                row.stored = true;
                continue;
            }
            row.waitsIn = m_client->queueFileOf(row.uuid);
            if (!row.waitsIn.isEmpty()) {
                err(QStringLiteral("%1 of unit %2 is not in the history yet: %3; %4")
                        .arg(m_whats.value(i), m_serial, m_client->problem().text(), waitsText(row.waitsIn)));
                continue;
            }
            QString why = m_client->problem().text();
            if (!m_client->queueNotices().isEmpty())
                why += QStringLiteral("; no queue file could take it (%1)").arg(m_client->queueNotices().join(QStringLiteral("; ")));
            else
                why += QStringLiteral("; no queue file could take it");
            notRecorded(row, m_whats.value(i), why);
        }
    }
    m_finished = true;
    const bool lost = std::any_of(m_results.begin(), m_results.end(), [](const RowResult &r) { return r.notRecorded; });
    return commandCode == kExitDone && lost ? kExitHistoryNotRecorded : commandCode;
}

} // namespace cli
