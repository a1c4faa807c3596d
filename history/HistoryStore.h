#pragma once

// The calibration history on one database engine: an SQLite file (the default, one bench) or a
// PostgreSQL server (several benches on a line). The same rows, the same chain, the same
// queries on both.
//
// Rows are appended, never changed: each append is one transaction that takes the chain's head
// under a lock (SQLite: BEGIN IMMEDIATE; PostgreSQL: a transaction-level advisory lock, which
// needs no right beyond INSERT and lets readers read), so two benches or two programs appending
// at the same moment each get their own place and no row is lost. A row whose uuid is already
// there is not added again: a resend after a commit whose answer was lost is harmless.
//
// Every row is signed by the bench that writes it (HistoryKey.h); the bench's key is registered
// by a row of its own before the first row it signs. Each insert is checked: exactly one row
// added and read back equal to what was written, so a trigger or rule that silently drops or
// alters a row makes the append fail instead of reporting a row kept that is not.
//
// Where the store can refuse a change it does: SQLite triggers refuse UPDATE and DELETE of rows
// (the file is kept in WAL mode); PostgreSQL triggers refuse UPDATE, DELETE and TRUNCATE and
// stamp each row's recorded time and writing role (session_user) on the server. On a server set
// up by its administrator (setupServer()) the benches' roles hold INSERT and SELECT only.
//
// Opening. The schema is versioned (table history_schema, one row per migration applied) and
// brought up to date in place by numbered migrations, in one transaction. A database written by
// a newer program is opened read-only and never altered. A file that is not an intact SQLite
// database (checked from its first bytes and by SQLite's own quick check before anything is
// written) is refused and left byte for byte as it was; so is an intact database that holds
// something else.
//
// Everything runs on the calling thread (verify() checks signatures on helper threads of its own
// as well; the connection stays with the calling thread). SQLite waits at most the busy time-out
// for a lock; PostgreSQL at most the connect time-out for a server and the lock time-out for the
// chain.
//
// Errors come back as a Problem (HistoryProblem.h), never as exceptions.

#include "HistoryConfig.h"
#include "HistoryKey.h"
#include "HistoryProblem.h"
#include "HistoryTypes.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QSqlQuery;

namespace history {

// The newest schema this program writes; migrations 1..kSchemaVersion. Schema 3 brought the
// signed rows, the append-only triggers and the number series.
inline constexpr int kSchemaVersion = 3;
inline constexpr int kSignedSchema = 3;

struct OpenOptions {
    int schemaTarget = kSchemaVersion;  // migrate no further (tests of the upgrade)
    bool readOnly = false;
    int busyTimeoutMs = 2000;           // SQLite: wait this long for another writer's lock
    int connectTimeoutSeconds = 3;      // PostgreSQL (libpq takes no less than 2)
    int lockTimeoutMs = 10000;          // PostgreSQL: wait this long for the chain's lock
    // SQLite: each append waits until its rows are on the disk (synchronous = FULL), so a power
    // cut loses nothing that was reported written. Off only for measurements and tests that are
    // about something else (locking, the chain) on a slow disk.
    bool syncToDisk = true;
    // The bench's signing key: its file (made on the first append when missing; "" for
    // defaultKeyPath()), or a key given directly (benchmarks), which then wins.
    QString keyFile;
    std::shared_ptr<const BenchKey> key;
};

// Which rows a list shows. Empty fields filter nothing.
struct Filter {
    QString serial;
    QDateTime since;                    // inclusive
    QDateTime until;                    // exclusive
    QString technician;
    std::optional<Verdict> verdict;
    QList<Kind> kinds;
    bool includeSuperseded = false;     // rows a later row corrects
    qint64 maxSeq = 0;                  // > 0: rows appended up to then only (a stable export)
    // Rows about the history itself (benches' keys, reserved numbers) are not in the lists of
    // units' events unless asked for (or named in kinds).
    bool includeBookkeeping = false;
};

enum class SortColumn { Time, Unit, Kind, Technician, Verdict, Variant, Firmware, Bench, Recorded, Seq };
struct Sort {
    SortColumn column = SortColumn::Time;
    Qt::SortOrder order = Qt::DescendingOrder;  // newest first
};

struct AppendResult {
    enum class Status { Appended, AlreadyPresent, Failed };
    Status status = Status::Failed;
    qint64 seq = 0;                     // the row's place (also when it was already there)
    QString hash;
    Problem problem;                    // Failed

    bool ok() const { return status != Status::Failed; }
};

// A head of the chain known from outside the history: kept by an auditor, printed on a document,
// sent to a server, noted beside the bench's key. The chain must still hold it.
struct KnownHead {
    Anchor head;
    QString source;                     // in words: "the kept head", "the head sent to ... at ..."
};

struct VerifyOptions {
    bool files = true;                  // also check the record files' SHA-256
    QStringList folders;                // where else to look for a record file by its name (an archive)
    qint64 batchRows = 2000;
    QList<KnownHead> knownHeads;
    // This bench's key file: the registrations noted beside it are known heads of this history
    // ("" for none; a file that is not there is no finding: the bench may never have written).
    // With benchName (this bench's name in the rows): a key registered in this bench's name is
    // found when it is not the key in this file, and so is this key missing from a history that
    // holds rows in this bench's name: a history rewritten under a key of the forger's own.
    QString keyFile;
    QString benchName;
    int threads = 0;                    // signature checks in parallel; 0: one per core
    // Set (from another thread) to stop a long verification: it ends with a problem.
    const std::atomic<bool> *cancel = nullptr;
};

struct VerifyIssue {
    enum class What { Row, File, Head, Store, Series };
    What what = What::Row;
    qint64 seq = 0;                     // the row (for a file: the row that names it; a head: its row)
    QString uuid;
    QString path;                       // File; Head and Store: what it is about
    QString reason;                     // in plain English: "its hash does not match its content"
    // "row 17 (uuid): ...", "file /x/y.pdf (row 17): ...", "head 17 (the kept head): ...",
    // "store: ...", "number series certificate: ..."
    QString text() const;
};

struct VerifyResult {
    qint64 rows = 0;                    // rows checked
    qint64 signedRows = 0;              // of which signed
    qint64 files = 0;                   // files checked
    qint64 heads = 0;                   // known heads checked
    Anchor head;                        // the chain's head as read
    QStringList keys;                   // the keys registered, in their order
    QList<VerifyIssue> issues;          // in the order found: the first is the first bad row or file
    Problem problem;                    // the history could not be read to the end
    bool ok() const { return issues.isEmpty() && problem.isNone(); }
};

// The administrator's one-time set-up of a PostgreSQL server for benches (setupServer()).
struct ServerSetup {
    QStringList benchRoles;             // roles that append and read; they get INSERT and SELECT only
    bool heads = true;                  // also the table where SQLite benches send their heads
};
struct ServerSetupResult {
    Problem problem;
    QStringList done;                   // what was done, in words, one step a line
};

class Store
{
public:
    Store();
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    // Opens (and creates, for SQLite, with its folder) the history at the location. Returns the
    // problem that keeps it from being used; a newer schema opens read-only and is reported as
    // openNotice(), not as a failure.
    Problem open(const Location &location, const OpenOptions &options = {});
    void close();
    bool isOpen() const;
    bool isReadOnly() const { return m_readOnly; }
    const Problem &openNotice() const { return m_notice; }
    int schemaVersion() const { return m_schema; }
    const Location &location() const { return m_location; }

    // --- writing ----------------------------------------------------------------------------

    AppendResult append(const Entry &entry);
    // The same with the content already made (a queued row keeps the exact text it was made with).
    AppendResult appendContent(const QByteArray &content);
    // Many rows in one transaction, in their order (an import of earlier records): all or none.
    // Rows already there are skipped; the result names the last row.
    AppendResult appendMany(const QList<Entry> &entries);

    // --- reading ----------------------------------------------------------------------------
    // A query that fails returns empty results and sets lastProblem().

    qint64 count(const Filter &filter = {});
    QList<Row> rows(const Filter &filter, const Sort &sort, qint64 offset, int limit);
    // The rows that follow `after` in the sort's order: the next page of a list, found through
    // the index instead of counting past every row before it as an offset does.
    QList<Row> rowsAfter(const Filter &filter, const Sort &sort, const Row &after, int limit);
    std::optional<StoredEntry> entry(qint64 seq);
    std::optional<StoredEntry> entryByUuid(const QString &uuid);
    // The original row and every correction of it, oldest first.
    QList<StoredEntry> versionsOf(const QString &uuid);
    // Every row the filter takes, in the sort's order, read in batches. A row whose content
    // cannot be read is not visited: it is named in unreadableRows(), and the others are.
    bool forEach(const Filter &filter, const Sort &sort, const std::function<bool(const StoredEntry &)> &visit);
    struct UnreadableRow {
        qint64 seq = 0;
        QString reason;
    };
    // The rows the last forEach() (or export) could not read.
    const QList<UnreadableRow> &unreadableRows() const { return m_unreadable; }
    qint64 headSeq();
    // The chain's head: the last row's place and hash ({0, the genesis hash} for no rows); none
    // when it cannot be read.
    std::optional<Anchor> head();
    // The id made when the history got its signed schema; a bench's heads and its key's
    // registration are kept under it. "" before schema 3.
    QString historyId();
    // The public key this store signs with ("" when it has none or cannot load it).
    QString signingKeyId();

    QList<UnitSummary> units();
    QStringList technicians();
    std::optional<Row> lastCalibration(const QString &serial, std::optional<Kind> kind = std::nullopt);
    // Due when today (local date of now) has reached the last calibration's local date plus
    // the interval.
    DueState dueState(const QString &serial, int intervalMonths, const QDateTime &now = QDateTime::currentDateTime());

    // CSV (comma separated, UTF-8, CRLF, a header line; text a spreadsheet would take for a
    // formula gets a leading apostrophe) and JSON (an array of rows: each row's content with
    // its seq, recorded time and hash) of the rows the filter takes.
    QByteArray exportCsv(const Filter &filter, const Sort &sort = {});
    QByteArray exportJson(const Filter &filter, const Sort &sort = {});

    // --- number series ----------------------------------------------------------------------
    // Reserves the next number of a series (a laboratory's certificates): under the chain's lock
    // the number after the series' last is taken and a row of Kind::NumberReserved appended with
    // it (purpose, reference and the rest of base kept), so the numbers have no gaps and each is
    // explained by its row. On PostgreSQL every bench draws from the one series. Only while the
    // history takes rows: a number is never queued for later.
    struct Reservation {
        AppendResult append;
        qint64 number = 0;
    };
    Reservation reserveNumber(const QString &series, const QString &laboratory, Entry base);
    // The row that reserved a number, and the series' last number (0 for none).
    std::optional<StoredEntry> numberRow(const QString &series, const QString &laboratory, qint64 number);
    qint64 lastNumber(const QString &series, const QString &laboratory);

    // --- certificates and their actions (instrument/certify) ---------------------------------
    // The rows of these kinds whose content holds a member with exactly this text (a certificate's
    // "number", an action's "id"), oldest first, corrected ones too; found through the kinds'
    // index without reading every row. The caller compares the members (a LIKE may find more).
    QList<StoredEntry> rowsNaming(const QList<Kind> &kinds, const QString &member, const QString &text);
    // Appends rows, all or none, unless the rows already named so stand in their way: conflict is
    // given them, read under the chain's lock, and says why the rows cannot go in ("" lets them).
    // For what must happen once however many benches try at the same moment: a certificate's
    // approval, an action's closing. Refused by conflict: Failed, and *refused holds its words.
    struct NamedRows {
        QList<Kind> kinds;
        QString member;
        QString text;
    };
    AppendResult appendUnlessNamed(const QList<Entry> &entries, const NamedRows &named,
                                   const std::function<QString(const QList<StoredEntry> &)> &conflict, QString *refused = nullptr);

    // Checks the chain from the first row to the last: every row's hash and signature, that the
    // key signing a row was registered before it, that no row is unsigned after signing began,
    // the number series, the store's own tables and triggers, the known heads, and, when asked,
    // every record file. Signatures are checked on every core; the calling thread reads.
    VerifyResult verify(const VerifyOptions &options = {});

    // The rows that name a record file with this SHA-256, oldest first; and those naming a file of
    // this name (without its folder), whatever its SHA-256.
    QList<StoredEntry> rowsNamingFile(const QString &sha256);
    QList<StoredEntry> rowsNamingFileName(const QString &fileName);
    // Checks the rows from..to (inclusive) on their own: each one's hash and signature, and that
    // each follows the one before it. For a document's check without a pass over the whole chain.
    QList<VerifyIssue> verifyRange(qint64 from, qint64 to);

    // PostgreSQL, run by the administrator's role: the history's tables made or brought up to
    // date and owned by that role, the append-only triggers in place, the bench roles given
    // INSERT and SELECT only, PUBLIC nothing. Safe to run again (after an update of the program).
    static ServerSetupResult setupServer(const Location &location, const ServerSetup &setup);

    const Problem &lastProblem() const { return m_lastProblem; }

    // The connection, for tests that must reach past the store (an edited row) and for
    // QSqlQueryModel views.
    QSqlDatabase database() const;

private:
    Problem openSqlite(const OpenOptions &options);
    Problem openPostgres(const OpenOptions &options);
    Problem migrate(int target);
    Problem readSchemaVersion(int *version, bool *foreign);
    Problem problemFrom(const QSqlQuery &query, Problem::Code fallback);
    void noteFailure(const QSqlQuery &query);
    QString whereClause(const Filter &filter, QVariantList *binds) const;
    QList<Row> selectRows(const QString &where, const QVariantList &binds, const Sort &sort, const QString &limit);
    std::optional<StoredEntry> storedFrom(QSqlQuery &query);
    AppendResult appendRow(const QByteArray &content, const Entry &entry);
    AppendResult appendRows(const QList<QByteArray> &contents, const QList<Entry> &entries);
    // The rows of entries, under the chain's lock; prepare (when given) runs first under the lock
    // and may fill in the rows (a reserved number). Schema 3 and later: signed and checked.
    AppendResult appendSigned(QList<QByteArray> contents, QList<Entry> entries,
                              const std::function<QString(QSqlQuery &, QList<Entry> &, QList<QByteArray> &)> &prepare);
    const BenchKey *signingKey(QString *why);
    QString storedColumns(const QString &prefix = {}) const;
    QList<VerifyIssue> checkStoreObjects();
    QList<StoredEntry> rowsWhoseContentIsLike(const QString &pattern);

    std::shared_ptr<const BenchKey> m_key;
    QString m_keyProblem;
    bool m_keyRegistered = false;
    QString m_historyId;

    Location m_location;
    OpenOptions m_options;
    QString m_connection;
    bool m_readOnly = false;
    int m_schema = 0;
    Problem m_notice;
    Problem m_lastProblem;
    QList<UnreadableRow> m_unreadable;
};

} // namespace history
