#pragma once

// The calibration history on one database engine: an SQLite file (the default, one bench) or a
// PostgreSQL server (several benches on a line). The same rows, the same chain, the same
// queries on both.
//
// Rows are appended, never changed: each append is one transaction that takes the chain's head
// under a lock (SQLite: BEGIN IMMEDIATE; PostgreSQL: LOCK TABLE ... IN EXCLUSIVE MODE, which
// still lets readers read), so two benches or two programs appending at the same moment each get
// their own place and no row is lost. A row whose uuid is already there is not added again: a
// resend after a commit whose answer was lost is harmless.
//
// Opening. The schema is versioned (table history_schema, one row per migration applied) and
// brought up to date in place by numbered migrations, in one transaction. A database written by
// a newer program is opened read-only and never altered. A file that is not an intact SQLite
// database (checked from its first bytes and by SQLite's own quick check before anything is
// written) is refused and left byte for byte as it was; so is an intact database that holds
// something else.
//
// Everything runs on the calling thread. SQLite waits at most the busy time-out for a lock;
// PostgreSQL at most the connect time-out for a server and the lock time-out for the chain.
//
// Errors come back as a Problem (HistoryProblem.h), never as exceptions.

#include "HistoryConfig.h"
#include "HistoryProblem.h"
#include "HistoryTypes.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QSqlQuery;

namespace history {

// The newest schema this program writes; migrations 1..kSchemaVersion.
inline constexpr int kSchemaVersion = 2;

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

struct VerifyOptions {
    bool files = true;                  // also check the record files' SHA-256
    QStringList folders;                // where else to look for a record file by its name (an archive)
    qint64 batchRows = 1000;
};

struct VerifyIssue {
    enum class What { Row, File };
    What what = What::Row;
    qint64 seq = 0;                     // the row (for a file: the row that names it)
    QString uuid;
    QString path;                       // File
    QString reason;                     // in plain English: "its hash does not match its content"
    QString text() const;               // "row 17 (uuid): ..." / "file /x/y.pdf (row 17): ..."
};

struct VerifyResult {
    qint64 rows = 0;                    // rows checked
    qint64 files = 0;                   // files checked
    QList<VerifyIssue> issues;          // in the order found: the first is the first bad row or file
    Problem problem;                    // the history could not be read to the end
    bool ok() const { return issues.isEmpty() && problem.isNone(); }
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

    // Checks the chain from the first row to the last and, when asked, every record file.
    VerifyResult verify(const VerifyOptions &options = {});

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
