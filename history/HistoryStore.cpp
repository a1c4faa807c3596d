#include "HistoryStore.h"

#include "HistoryHeads.h"
#include "HistoryJson.h"
#include "SafeFile.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <QSet>

#include <algorithm>
#include <future>
#include <set>
#include <thread>
#include <vector>

namespace history {

namespace {

const QLatin1String kSqliteDriver("QSQLITE");
const QLatin1String kPostgresDriver("QPSQL");

// An SQLite file starts with these 16 bytes; its header is 100 bytes long.
constexpr char kSqliteMagic[] = "SQLite format 3";   // + the terminating zero byte
constexpr qint64 kSqliteHeaderBytes = 100;

// SQLite's primary result codes (QSqlError::nativeErrorCode() carries them as text).
enum SqliteCode { kBusy = 5, kLocked = 6, kReadOnly = 8, kIoErr = 10, kCorrupt = 11, kFull = 13, kCantOpen = 14, kNotADb = 26 };

// Advisory lock keys (any numbers, as long as only this program uses them): one serialises
// migrations, the other appends to the chain across every bench (schema 3 on; before it LOCK
// TABLE, which a role with INSERT alone may not take).
constexpr qint64 kMigrationLockKey = 358035800;
constexpr qint64 kChainLockKey = 358035801;

// The server's stamp of a row, the same expression in the trigger and in the writer's query: the
// transaction's start, so both agree.
const QString kPgStampExpr =
    QStringLiteral("to_char(transaction_timestamp() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')");

// --- the schema ----------------------------------------------------------------------------

struct Migration {
    int version;
    QStringList sqlite;
    QStringList postgres;
};

// Migrations are never edited once released: a change of the schema is a new one at the end.
const QList<Migration> &migrations()
{
    static const QList<Migration> list = {
        {1,
         {
             QStringLiteral("CREATE TABLE history_schema (version INTEGER PRIMARY KEY, applied TEXT NOT NULL, "
                            "program TEXT NOT NULL)"),
             // seq is SQLite's rowid: every index ends in it, so (x, seq) orders come free.
             QStringLiteral("CREATE TABLE history_entries (seq INTEGER PRIMARY KEY, uuid TEXT NOT NULL UNIQUE, "
                            "kind TEXT NOT NULL, occurred TEXT NOT NULL, recorded TEXT NOT NULL, unit TEXT NOT NULL, "
                            "variant TEXT NOT NULL, firmware INTEGER NOT NULL, technician TEXT NOT NULL, "
                            "verdict TEXT NOT NULL, corrects TEXT NOT NULL, bench TEXT NOT NULL, "
                            "content TEXT NOT NULL, prev_hash TEXT NOT NULL, hash TEXT NOT NULL)"),
         },
         {
             QStringLiteral("CREATE TABLE history_schema (version INTEGER PRIMARY KEY, applied TEXT NOT NULL, "
                            "program TEXT NOT NULL)"),
             QStringLiteral("CREATE TABLE history_entries (seq BIGINT PRIMARY KEY, uuid TEXT NOT NULL UNIQUE, "
                            "kind TEXT NOT NULL, occurred TEXT NOT NULL, recorded TEXT NOT NULL, unit TEXT NOT NULL, "
                            "variant TEXT NOT NULL, firmware BIGINT NOT NULL, technician TEXT NOT NULL, "
                            "verdict TEXT NOT NULL, corrects TEXT NOT NULL, bench TEXT NOT NULL, "
                            "content TEXT NOT NULL, prev_hash TEXT NOT NULL, hash TEXT NOT NULL)"),
         }},
        // The filters of the history list, each with the time order the list shows.
        {2,
         {
             QStringLiteral("CREATE INDEX history_by_time ON history_entries (occurred)"),
             QStringLiteral("CREATE INDEX history_by_unit ON history_entries (unit, occurred)"),
             QStringLiteral("CREATE INDEX history_by_technician ON history_entries (technician, occurred)"),
             QStringLiteral("CREATE INDEX history_by_verdict ON history_entries (verdict, occurred)"),
             QStringLiteral("CREATE INDEX history_by_kind ON history_entries (kind, occurred)"),
             QStringLiteral("CREATE INDEX history_by_corrects ON history_entries (corrects) WHERE corrects <> ''"),
         },
         {
             QStringLiteral("CREATE INDEX history_by_time ON history_entries (occurred, seq)"),
             QStringLiteral("CREATE INDEX history_by_unit ON history_entries (unit, occurred, seq)"),
             QStringLiteral("CREATE INDEX history_by_technician ON history_entries (technician, occurred, seq)"),
             QStringLiteral("CREATE INDEX history_by_verdict ON history_entries (verdict, occurred, seq)"),
             QStringLiteral("CREATE INDEX history_by_kind ON history_entries (kind, occurred, seq)"),
             QStringLiteral("CREATE INDEX history_by_corrects ON history_entries (corrects) WHERE corrects <> ''"),
         }},
        // Signed rows, the number series and append-only: rows, the schema's own rows and the
        // history's facts (its id, from which row on every row is signed) can no longer be
        // changed or removed through the database.
        {3,
         {
             QStringLiteral("ALTER TABLE history_entries ADD COLUMN writer TEXT NOT NULL DEFAULT ''"),
             QStringLiteral("ALTER TABLE history_entries ADD COLUMN key_id TEXT NOT NULL DEFAULT ''"),
             QStringLiteral("ALTER TABLE history_entries ADD COLUMN signature TEXT NOT NULL DEFAULT ''"),
             QStringLiteral("ALTER TABLE history_entries ADD COLUMN series TEXT NOT NULL DEFAULT ''"),
             QStringLiteral("ALTER TABLE history_entries ADD COLUMN number INTEGER NOT NULL DEFAULT 0"),
             QStringLiteral("CREATE INDEX history_by_series ON history_entries (series, number) WHERE series <> ''"),
             QStringLiteral("CREATE INDEX history_by_key ON history_entries (key_id) WHERE kind = 'bench-key'"),
             QStringLiteral("CREATE TABLE history_meta (name TEXT PRIMARY KEY, value TEXT NOT NULL)"),
             QStringLiteral("CREATE TRIGGER history_entries_no_update BEFORE UPDATE ON history_entries "
                            "BEGIN SELECT RAISE(ABORT, 'the calibration history is append-only: rows are never changed'); END"),
             QStringLiteral("CREATE TRIGGER history_entries_no_delete BEFORE DELETE ON history_entries "
                            "BEGIN SELECT RAISE(ABORT, 'the calibration history is append-only: rows are never removed'); END"),
             QStringLiteral("CREATE TRIGGER history_meta_no_update BEFORE UPDATE ON history_meta "
                            "BEGIN SELECT RAISE(ABORT, 'the calibration history is append-only: rows are never changed'); END"),
             QStringLiteral("CREATE TRIGGER history_meta_no_delete BEFORE DELETE ON history_meta "
                            "BEGIN SELECT RAISE(ABORT, 'the calibration history is append-only: rows are never removed'); END"),
             QStringLiteral("CREATE TRIGGER history_schema_no_update BEFORE UPDATE ON history_schema "
                            "BEGIN SELECT RAISE(ABORT, 'the calibration history is append-only: rows are never changed'); END"),
             QStringLiteral("CREATE TRIGGER history_schema_no_delete BEFORE DELETE ON history_schema "
                            "BEGIN SELECT RAISE(ABORT, 'the calibration history is append-only: rows are never removed'); END"),
         },
         {
             QStringLiteral("ALTER TABLE history_entries ADD COLUMN writer TEXT NOT NULL DEFAULT ''"),
             QStringLiteral("ALTER TABLE history_entries ADD COLUMN key_id TEXT NOT NULL DEFAULT ''"),
             QStringLiteral("ALTER TABLE history_entries ADD COLUMN signature TEXT NOT NULL DEFAULT ''"),
             QStringLiteral("ALTER TABLE history_entries ADD COLUMN series TEXT NOT NULL DEFAULT ''"),
             QStringLiteral("ALTER TABLE history_entries ADD COLUMN number BIGINT NOT NULL DEFAULT 0"),
             QStringLiteral("CREATE INDEX history_by_series ON history_entries (series, number) WHERE series <> ''"),
             QStringLiteral("CREATE INDEX history_by_key ON history_entries (key_id) WHERE kind = 'bench-key'"),
             QStringLiteral("CREATE TABLE history_meta (name TEXT PRIMARY KEY, value TEXT NOT NULL)"),
             QStringLiteral("CREATE OR REPLACE FUNCTION history_refuse_change() RETURNS trigger LANGUAGE plpgsql AS $$ "
                            "BEGIN RAISE EXCEPTION 'the calibration history is append-only: % on % refused', TG_OP, TG_TABLE_NAME; "
                            "END $$"),
             QStringLiteral("CREATE OR REPLACE FUNCTION history_stamp_row() RETURNS trigger LANGUAGE plpgsql AS $$ "
                            "BEGIN NEW.recorded := %1; NEW.writer := session_user; RETURN NEW; END $$")
                 .arg(kPgStampExpr),
             QStringLiteral("CREATE TRIGGER history_entries_stamp BEFORE INSERT ON history_entries "
                            "FOR EACH ROW EXECUTE FUNCTION history_stamp_row()"),
             QStringLiteral("CREATE TRIGGER history_entries_append_only BEFORE UPDATE OR DELETE ON history_entries "
                            "FOR EACH ROW EXECUTE FUNCTION history_refuse_change()"),
             QStringLiteral("CREATE TRIGGER history_entries_no_truncate BEFORE TRUNCATE ON history_entries "
                            "FOR EACH STATEMENT EXECUTE FUNCTION history_refuse_change()"),
             QStringLiteral("CREATE TRIGGER history_meta_append_only BEFORE UPDATE OR DELETE ON history_meta "
                            "FOR EACH ROW EXECUTE FUNCTION history_refuse_change()"),
             QStringLiteral("CREATE TRIGGER history_meta_no_truncate BEFORE TRUNCATE ON history_meta "
                            "FOR EACH STATEMENT EXECUTE FUNCTION history_refuse_change()"),
             QStringLiteral("CREATE TRIGGER history_schema_append_only BEFORE UPDATE OR DELETE ON history_schema "
                            "FOR EACH ROW EXECUTE FUNCTION history_refuse_change()"),
             QStringLiteral("CREATE TRIGGER history_schema_no_truncate BEFORE TRUNCATE ON history_schema "
                            "FOR EACH STATEMENT EXECUTE FUNCTION history_refuse_change()"),
         }},
    };
    return list;
}

// What a store of the signed schema holds, and nothing else: SQLite's objects with the text they
// were made with (a trigger replaced under its own name is found too), PostgreSQL's triggers on
// the history's tables.
struct KnownObject {
    const char *type;
    const char *name;
};
constexpr KnownObject kSqliteObjects[] = {
    {"table", "history_schema"},
    {"table", "history_entries"},
    {"table", "history_meta"},
    {"index", "sqlite_autoindex_history_entries_1"},
    {"index", "sqlite_autoindex_history_meta_1"},
    {"index", "history_by_time"},
    {"index", "history_by_unit"},
    {"index", "history_by_technician"},
    {"index", "history_by_verdict"},
    {"index", "history_by_kind"},
    {"index", "history_by_corrects"},
    {"index", "history_by_series"},
    {"index", "history_by_key"},
    {"trigger", "history_entries_no_update"},
    {"trigger", "history_entries_no_delete"},
    {"trigger", "history_meta_no_update"},
    {"trigger", "history_meta_no_delete"},
    {"trigger", "history_schema_no_update"},
    {"trigger", "history_schema_no_delete"},
};
constexpr const char *kPgTriggers[] = {
    "history_entries_stamp",     "history_entries_append_only", "history_entries_no_truncate",
    "history_meta_append_only",  "history_meta_no_truncate",    "history_schema_append_only",
    "history_schema_no_truncate",
};

// The statement that made a known SQLite object, as migrations() wrote it; "" when it is not
// checked by its text (tables: ALTER TABLE rewrites theirs; indexes SQLite makes itself).
QString knownSqliteSql(const QString &type, const QString &name)
{
    if (type != QLatin1String("trigger") && type != QLatin1String("index"))
        return {};
    for (const Migration &m : migrations())
        for (const QString &sql : m.sqlite)
            if (sql.startsWith(QStringLiteral("CREATE %1 %2 ").arg(type.toUpper(), name)))
                return sql;
    return {};
}

// The history's tables on PostgreSQL (the heads table of SQLite benches lives beside them).
const QStringList kPgTables = {QStringLiteral("history_schema"), QStringLiteral("history_entries"),
                               QStringLiteral("history_meta"), QStringLiteral("history_heads")};

const QString kRowColumns = QStringLiteral(
    "e.seq, e.uuid, e.kind, e.occurred, e.recorded, e.unit, e.variant, e.firmware, e.technician, e.verdict, "
    "e.corrects, e.bench");
// Corrections are few: the partial index holds only them, and the condition on c.corrects lets
// both engines use it (PostgreSQL otherwise hashes the whole table for every list).
const QString kSupersededExpr =
    QStringLiteral("EXISTS (SELECT 1 FROM history_entries c WHERE c.corrects <> '' AND c.corrects = e.uuid)");

QString sortColumnSql(SortColumn c)
{
    switch (c) {
    case SortColumn::Time: return QStringLiteral("e.occurred");
    case SortColumn::Unit: return QStringLiteral("e.unit");
    case SortColumn::Kind: return QStringLiteral("e.kind");
    case SortColumn::Technician: return QStringLiteral("e.technician");
    case SortColumn::Verdict: return QStringLiteral("e.verdict");
    case SortColumn::Variant: return QStringLiteral("e.variant");
    case SortColumn::Firmware: return QStringLiteral("e.firmware");
    case SortColumn::Bench: return QStringLiteral("e.bench");
    case SortColumn::Recorded: return QStringLiteral("e.recorded");
    case SortColumn::Seq: return QStringLiteral("e.seq");
    }
    return QStringLiteral("e.seq");
}

QString orderBy(const Sort &sort)
{
    const QString dir = sort.order == Qt::AscendingOrder ? QStringLiteral(" ASC") : QStringLiteral(" DESC");
    if (sort.column == SortColumn::Seq)
        return QStringLiteral(" ORDER BY e.seq") + dir;
    // seq breaks ties, so that paging never shows a row twice or skips one.
    return QStringLiteral(" ORDER BY ") + sortColumnSql(sort.column) + dir + QStringLiteral(", e.seq") + dir;
}

QString errorDetail(const QSqlError &error)
{
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.driverText().trimmed();
    return text;
}

QString currentSchema(const QSqlDatabase &db)
{
    QSqlQuery q(db);
    return q.exec(QStringLiteral("SELECT current_schema()")) && q.next() ? q.value(0).toString() : QStringLiteral("public");
}

int sqliteCode(const QSqlError &error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? (code & 0xFF) : -1;
}

QAtomicInteger<quint64> s_connections = 0;

// A null QString binds as SQL NULL; the columns hold text, empty when there is none.
QString notNull(const QString &text) { return text.isNull() ? QStringLiteral("") : text; }

Row rowFrom(const QSqlQuery &q)
{
    Row r;
    r.seq = q.value(0).toLongLong();
    r.uuid = q.value(1).toString();
    r.kind = kindFromName(q.value(2).toString()).value_or(Kind::InputCalibration);
    r.time = timeFromText(q.value(3).toString());
    r.recorded = timeFromText(q.value(4).toString());
    r.serial = q.value(5).toString();
    r.variant = q.value(6).toString();
    r.firmware = quint32(q.value(7).toLongLong());
    r.technician = q.value(8).toString();
    r.verdict = verdictFromName(q.value(9).toString()).value_or(Verdict::None);
    r.corrects = q.value(10).toString();
    r.bench = q.value(11).toString();
    return r;
}

// A CSV field: quoted when it holds a separator, a quote or a line end; text a spreadsheet would
// run as a formula gets a leading apostrophe.
QString csvField(QString text)
{
    if (!text.isEmpty() && QStringLiteral("=+-@").contains(text.front()))
        text.prepend(QLatin1Char('\''));
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\n'))
        || text.contains(QLatin1Char('\r'))) {
        text.replace(QLatin1String("\""), QLatin1String("\"\""));
        text = QLatin1Char('"') + text + QLatin1Char('"');
    }
    return text;
}

QString firmwareText(quint32 firmware)
{
    if (firmware == 0)
        return {};
    return QStringLiteral("V%1-%2-%3")
        .arg(firmware / 10000, 4, 10, QLatin1Char('0'))
        .arg((firmware / 100) % 100, 2, 10, QLatin1Char('0'))
        .arg(firmware % 100, 2, 10, QLatin1Char('0'));
}

} // namespace

QString VerifyIssue::text() const
{
    switch (what) {
    case What::File: return QStringLiteral("file %1 (row %2): %3").arg(QDir::toNativeSeparators(path)).arg(seq).arg(reason);
    case What::Head: return QStringLiteral("head %1 (%2): %3").arg(seq).arg(path, reason);
    case What::Store: return QStringLiteral("store: %1").arg(reason);
    case What::Series: return QStringLiteral("number series %1: %2").arg(path, reason);
    case What::Row: break;
    }
    return QStringLiteral("row %1 (%2): %3").arg(seq).arg(uuid, reason);
}

Store::Store() = default;

Store::~Store() { close(); }

QSqlDatabase Store::database() const
{
    return m_connection.isEmpty() ? QSqlDatabase() : QSqlDatabase::database(m_connection, false);
}

bool Store::isOpen() const
{
    return !m_connection.isEmpty() && database().isOpen() && m_schema > 0;
}

void Store::close()
{
    if (m_connection.isEmpty())
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
    m_connection.clear();
    m_schema = 0;
    m_readOnly = false;
    m_keyRegistered = false;
    m_historyId.clear();
}

Problem Store::open(const Location &location, const OpenOptions &options)
{
    close();
    m_location = location;
    m_options = options;
    m_notice = {};
    m_lastProblem = {};
    m_connection = QStringLiteral("vq3580-history-%1").arg(++s_connections);

    Problem p;
    switch (location.engine) {
    case Engine::Off: p = {Problem::Code::NotOpen, location.describe(), {}}; break;
    case Engine::Sqlite: p = openSqlite(options); break;
    case Engine::Postgresql: p = openPostgres(options); break;
    }
    if (p) {
        close();
        m_lastProblem = p;
    }
    return p;
}

Problem Store::openSqlite(const OpenOptions &options)
{
    const QString where = m_location.describe();
    const QString path = m_location.path;
    if (path.isEmpty())
        return {Problem::Code::CannotOpen, where, QStringLiteral("no file named")};

    // Before SQLite sees the file: what does not start as an SQLite database is refused here,
    // so nothing can ever be written into it.
    const QFileInfo info(path);
    if (info.exists()) {
        if (safefile::existsButIsNotRegular(path))
            return {Problem::Code::CannotOpen, where, QStringLiteral("not a regular file")};
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {Problem::Code::CannotOpen, where, file.errorString()};
        const QByteArray head = file.read(kSqliteHeaderBytes);
        if (info.size() > 0
            && (head.size() < kSqliteHeaderBytes || !head.startsWith(QByteArray(kSqliteMagic, sizeof kSqliteMagic))))
            return {Problem::Code::Damaged, where, QStringLiteral("not an SQLite database")};
    } else {
        if (options.readOnly)
            return {Problem::Code::CannotOpen, where, QStringLiteral("no such file")};
        if (!QDir().mkpath(info.absolutePath()))
            return {Problem::Code::CannotOpen, where, QStringLiteral("its folder cannot be made")};
    }

    if (!QSqlDatabase::isDriverAvailable(kSqliteDriver))
        return {Problem::Code::CannotOpen, where,
                QStringLiteral("Qt's SQLite driver is missing (Debian package libqt6sql6-sqlite)")};
    QSqlDatabase db = QSqlDatabase::addDatabase(kSqliteDriver, m_connection);
    db.setDatabaseName(path);
    const QString busy = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(options.busyTimeoutMs);
    db.setConnectOptions(options.readOnly ? busy + QStringLiteral(";QSQLITE_OPEN_READONLY") : busy);
    if (!db.open())
        return {Problem::Code::CannotOpen, where, errorDetail(db.lastError())};

    {
        QSqlQuery check(db);
        if (!check.exec(QStringLiteral("PRAGMA quick_check"))) {
            const int code = sqliteCode(check.lastError());
            if (code == kBusy || code == kLocked)
                return {Problem::Code::Busy, where, errorDetail(check.lastError())};
            if (code == kCorrupt || code == kNotADb)
                return {Problem::Code::Damaged, where, errorDetail(check.lastError())};
            return {Problem::Code::CannotOpen, where, errorDetail(check.lastError())};
        }
        QStringList findings;
        while (check.next())
            findings << check.value(0).toString();
        if (findings != QStringList{QStringLiteral("ok")})
            return {Problem::Code::Damaged, where, findings.mid(0, 3).join(QLatin1String("; "))};
    }

    int version = 0;
    bool foreign = false;
    if (Problem p = readSchemaVersion(&version, &foreign))
        return p;
    if (foreign)
        return {Problem::Code::ForeignDatabase, where, {}};

    if (version > kSchemaVersion) {
        // Reopened read-only, so that not even SQLite's own housekeeping writes to it.
        db.close();
        db.setConnectOptions(busy + QStringLiteral(";QSQLITE_OPEN_READONLY"));
        if (!db.open())
            return {Problem::Code::CannotOpen, where, errorDetail(db.lastError())};
        m_readOnly = true;
        m_schema = version;
        m_notice = {Problem::Code::NewerSchema, where, {}, version, kSchemaVersion};
        return {};
    }
    m_readOnly = options.readOnly;
    if (!options.readOnly) {
        QSqlQuery q(db);
        // Write-ahead logging: readers (the History window, a verification) never wait for a
        // writer, and a crash in the middle of a commit leaves the last committed chain whole.
        q.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
        q.exec(options.syncToDisk ? QStringLiteral("PRAGMA synchronous = FULL") : QStringLiteral("PRAGMA synchronous = OFF"));
    }
    if (version < options.schemaTarget && !options.readOnly) {
        if (Problem p = migrate(options.schemaTarget))
            return p;
        if (Problem p = readSchemaVersion(&version, &foreign))
            return p;
    }
    if (version == 0)
        return {Problem::Code::CannotOpen, where, QStringLiteral("the history has not been made yet")};
    m_schema = version;
    return {};
}

Problem Store::openPostgres(const OpenOptions &options)
{
    const QString where = m_location.describe();
    if (!QSqlDatabase::isDriverAvailable(kPostgresDriver))
        return {Problem::Code::CannotOpen, where,
                QStringLiteral("Qt's PostgreSQL driver is missing (Debian package libqt6sql6-psql)")};
    QSqlDatabase db = QSqlDatabase::addDatabase(kPostgresDriver, m_connection);
    if (!m_location.host.isEmpty())
        db.setHostName(m_location.host);
    db.setPort(m_location.port);
    db.setDatabaseName(m_location.database);
    if (!m_location.user.isEmpty())
        db.setUserName(m_location.user);
    // No password here: libpq takes it from ~/.pgpass (PGPASSFILE) or PGPASSWORD. Keep-alives
    // notice a server that vanished in the middle of a transaction.
    db.setConnectOptions(QStringLiteral("connect_timeout=%1;keepalives=1;keepalives_idle=5;keepalives_interval=2;"
                                        "keepalives_count=3;application_name=vq3580")
                             .arg(std::max(2, options.connectTimeoutSeconds)));
    if (!db.open())
        return {Problem::Code::ServerUnreachable, where, errorDetail(db.lastError())};
    {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SET lock_timeout = %1").arg(std::max(1, options.lockTimeoutMs))))
            return {Problem::Code::ServerUnreachable, where, errorDetail(q.lastError())};
    }

    int version = 0;
    bool foreign = false;
    if (Problem p = readSchemaVersion(&version, &foreign))
        return p;
    if (foreign)
        return {Problem::Code::ForeignDatabase, where, {}};
    if (version > kSchemaVersion) {
        QSqlQuery q(db);
        q.exec(QStringLiteral("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"));
        m_readOnly = true;
        m_schema = version;
        m_notice = {Problem::Code::NewerSchema, where, {}, version, kSchemaVersion};
        return {};
    }
    m_readOnly = options.readOnly;
    if (options.readOnly) {
        QSqlQuery q(db);
        q.exec(QStringLiteral("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"));
    }
    if (version < options.schemaTarget && !options.readOnly) {
        if (Problem p = migrate(options.schemaTarget)) {
            // A server set up by its administrator belongs to that role: a bench's role cannot
            // bring it up to date, and says who can.
            if (p.detail.contains(QLatin1String("must be owner")) || p.detail.contains(QLatin1String("permission denied")))
                p.detail += QStringLiteral(" (the history on this server is older than this program: its administrator "
                                           "brings it up to date with vq3580-cli history --setup-server)");
            return p;
        }
        if (Problem p = readSchemaVersion(&version, &foreign))
            return p;
    }
    if (version == 0)
        return {Problem::Code::CannotOpen, where, QStringLiteral("the history has not been made yet")};
    m_schema = version;
    return {};
}

Problem Store::readSchemaVersion(int *version, bool *foreign)
{
    *version = 0;
    *foreign = false;
    QSqlDatabase db = database();
    const bool sqlite = m_location.engine == Engine::Sqlite;
    QSqlQuery q(db);
    bool hasSchema = false;
    bool hasEntries = false;
    bool hasOthers = false;
    const QString tables = sqlite ? QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'")
                                  : QStringLiteral("SELECT table_name FROM information_schema.tables "
                                                   "WHERE table_schema = current_schema()");
    if (!q.exec(tables))
        return problemFrom(q, Problem::Code::CannotOpen);
    while (q.next()) {
        const QString name = q.value(0).toString();
        if (name == QLatin1String("history_schema"))
            hasSchema = true;
        else if (name == QLatin1String("history_entries"))
            hasEntries = true;
        else if (!name.startsWith(QLatin1String("sqlite_")))
            hasOthers = true;
    }
    // An SQLite file is the history's alone; a PostgreSQL database may hold other tables too.
    if ((hasEntries && !hasSchema) || (sqlite && hasOthers && !hasSchema)) {
        *foreign = true;
        return {};
    }
    if (!hasSchema)
        return {};
    if (!q.exec(QStringLiteral("SELECT MAX(version) FROM history_schema")) || !q.next())
        return problemFrom(q, Problem::Code::CannotOpen);
    *version = q.value(0).toInt();
    return {};
}

Problem Store::migrate(int target)
{
    QSqlDatabase db = database();
    const bool sqlite = m_location.engine == Engine::Sqlite;
    QSqlQuery q(db);
    auto failed = [&]() {
        // Out of the failed transaction first: on PostgreSQL a statement inside it (the probe
        // that tells a server gone from a refusal) would fail too.
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return problemFrom(q, Problem::Code::CannotOpen);
    };
    if (sqlite) {
        if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
            return failed();
    } else {
        if (!q.exec(QStringLiteral("BEGIN")) || !q.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kMigrationLockKey)))
            return failed();
    }
    // Another program may have brought it up to date while this one waited for the lock.
    int version = 0;
    bool foreign = false;
    if (Problem p = readSchemaVersion(&version, &foreign)) {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return p;
    }
    for (const Migration &m : migrations()) {
        if (m.version <= version || m.version > target)
            continue;
        for (const QString &sql : sqlite ? m.sqlite : m.postgres)
            if (!q.exec(sql))
                return failed();
        if (m.version == kSignedSchema) {
            // The history's own facts: an id of its own (a bench's heads and its key's
            // registration are kept under it) and the first row that must be signed: rows before
            // it were written by programs that did not sign, and the first signed row's chain
            // seals them.
            for (const auto &[name, value] :
                 {std::pair{QStringLiteral("history-id"), newUuid()},
                  std::pair{QStringLiteral("signing-from"), QString()}}) {
                if (name == QLatin1String("signing-from"))
                    q.prepare(QStringLiteral("INSERT INTO history_meta (name, value) "
                                             "SELECT ?, CAST(COALESCE(MAX(seq), 0) + 1 AS TEXT) FROM history_entries"));
                else
                    q.prepare(QStringLiteral("INSERT INTO history_meta (name, value) VALUES (?, ?)"));
                q.addBindValue(name);
                if (!value.isEmpty())
                    q.addBindValue(value);
                if (!q.exec())
                    return failed();
            }
        }
        q.prepare(QStringLiteral("INSERT INTO history_schema (version, applied, program) VALUES (?, ?, ?)"));
        q.addBindValue(m.version);
        q.addBindValue(timeText(QDateTime::currentDateTimeUtc()));
        q.addBindValue(QStringLiteral("%1 %2").arg(QCoreApplication::applicationName(),
                                                   QCoreApplication::applicationVersion()).trimmed());
        if (!q.exec())
            return failed();
    }
    if (!q.exec(QStringLiteral("COMMIT")))
        return failed();
    return {};
}

Problem Store::problemFrom(const QSqlQuery &query, Problem::Code fallback)
{
    const QSqlError error = query.lastError();
    const QString where = m_location.describe();
    Problem p{fallback, where, errorDetail(error)};
    if (m_location.engine == Engine::Sqlite) {
        switch (sqliteCode(error)) {
        case kBusy:
        case kLocked: p.code = Problem::Code::Busy; break;
        case kReadOnly:
        case kCantOpen: p.code = Problem::Code::ReadOnly; break;
        case kCorrupt:
        case kNotADb: p.code = Problem::Code::Damaged; break;
        case kFull:
        case kIoErr: p.code = fallback == Problem::Code::QueryFailed ? fallback : Problem::Code::WriteFailed; break;
        default: break;
        }
    } else {
        // insufficient_privilege: a role that may read but not write (not a server gone).
        if (fallback == Problem::Code::WriteFailed && error.nativeErrorCode() == QLatin1String("42501"))
            p.code = Problem::Code::NotPermitted;
        // A statement that failed on a connection that is gone: the server went away. Drop the
        // connection so that the next open starts afresh.
        QSqlQuery probe(database());
        if (!probe.exec(QStringLiteral("SELECT 1"))) {
            p.code = Problem::Code::ServerUnreachable;
            database().close();
        }
    }
    return p;
}

void Store::noteFailure(const QSqlQuery &query) { m_lastProblem = problemFrom(query, Problem::Code::QueryFailed); }

// --- writing ---------------------------------------------------------------------------------

AppendResult Store::append(const Entry &entry) { return appendRow(contentOf(entry), entry); }

AppendResult Store::appendContent(const QByteArray &content)
{
    QString why;
    const std::optional<Entry> parsed = entryFromContent(content, &why);
    if (!parsed) {
        AppendResult result;
        result.problem = {Problem::Code::WriteFailed, m_location.describe(), QStringLiteral("not a history row: %1").arg(why)};
        return result;
    }
    return appendRow(content, *parsed);
}

AppendResult Store::appendRow(const QByteArray &content, const Entry &e)
{
    return appendRows({content}, {e});
}

AppendResult Store::appendMany(const QList<Entry> &entries)
{
    QList<QByteArray> contents;
    contents.reserve(entries.size());
    for (const Entry &e : entries)
        contents.append(contentOf(e));
    return appendRows(contents, entries);
}

AppendResult Store::appendRows(const QList<QByteArray> &contents, const QList<Entry> &entries)
{
    // A key's registration and a reserved number are the store's own rows, made under the chain's
    // lock with what it reads there; handed in from outside they could skip or repeat a number.
    for (const Entry &e : entries)
        if (e.kind == Kind::BenchKey || e.kind == Kind::NumberReserved) {
            AppendResult refused;
            refused.problem = {Problem::Code::WriteFailed, m_location.describe(),
                               QStringLiteral("a %1 row is made by the history itself").arg(kindName(e.kind))};
            return refused;
        }
    if (m_schema >= kSignedSchema)
        return appendSigned(contents, entries, {});
    // A history of an older schema (kept at it for a test of the upgrade): rows as that schema
    // wrote them, unsigned.
    AppendResult result;
    for (const Entry &e : entries)
        if (e.uuid.isEmpty() || !e.time.isValid()) {
            result.problem = {Problem::Code::WriteFailed, m_location.describe(), QStringLiteral("a row needs a uuid and a time")};
            return result;
        }
    if (!isOpen()) {
        result.problem = m_lastProblem ? m_lastProblem : Problem{Problem::Code::NotOpen, m_location.describe(), {}};
        return result;
    }
    if (m_readOnly) {
        result.problem = m_notice ? m_notice : Problem{Problem::Code::ReadOnly, m_location.describe(), QStringLiteral("opened read-only")};
        return result;
    }
    if (entries.isEmpty()) {
        result.status = AppendResult::Status::AlreadyPresent;
        return result;
    }
    QSqlDatabase db = database();
    const bool sqlite = m_location.engine == Engine::Sqlite;
    QSqlQuery q(db);
    bool begun = false;
    auto fail = [&](const QSqlQuery &failed) {
        result.status = AppendResult::Status::Failed;
        // Out of the failed transaction before the failure is told apart (a role that may not
        // write is no server gone: the probe must not run inside the aborted transaction).
        if (begun && db.isOpen())
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        result.problem = problemFrom(failed, Problem::Code::WriteFailed);
        m_lastProblem = result.problem;
        return result;
    };

    // The chain's head is taken under a lock that every other writer waits for.
    if (sqlite) {
        if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
            return fail(q);
        begun = true;
    } else {
        if (!q.exec(QStringLiteral("BEGIN")))
            return fail(q);
        begun = true;
        if (!q.exec(QStringLiteral("LOCK TABLE history_entries IN EXCLUSIVE MODE")))
            return fail(q);
    }
    if (!q.exec(QStringLiteral("SELECT seq, hash FROM history_entries ORDER BY seq DESC LIMIT 1")))
        return fail(q);
    qint64 seq = 0;
    QString prev = kGenesisHash;
    if (q.next()) {
        seq = q.value(0).toLongLong();
        prev = q.value(1).toString();
    }
    q.finish();

    QSqlQuery present(db);
    present.prepare(QStringLiteral("SELECT seq, hash FROM history_entries WHERE uuid = ?"));
    q.prepare(QStringLiteral("INSERT INTO history_entries (seq, uuid, kind, occurred, recorded, unit, variant, firmware, "
                             "technician, verdict, corrects, bench, content, prev_hash, hash) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    bool appended = false;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const Entry &e = entries[i];
        // A row that is there already (sent before, its commit's answer lost) is not added again.
        present.addBindValue(notNull(e.uuid));
        if (!present.exec())
            return fail(present);
        if (present.next()) {
            result.seq = present.value(0).toLongLong();
            result.hash = present.value(1).toString();
            present.finish();
            continue;
        }
        present.finish();
        const QString recorded = timeText(QDateTime::currentDateTimeUtc());
        const QString hash = chainHash(++seq, recorded, prev, contents[i]);
        q.addBindValue(seq);
        q.addBindValue(notNull(e.uuid));
        q.addBindValue(kindName(e.kind));
        q.addBindValue(timeText(e.time));
        q.addBindValue(recorded);
        q.addBindValue(notNull(e.unit.serial));
        q.addBindValue(notNull(e.unit.variant));
        q.addBindValue(qint64(e.unit.firmware));
        q.addBindValue(notNull(e.technician));
        q.addBindValue(verdictName(e.verdict()));
        q.addBindValue(notNull(e.corrects));
        q.addBindValue(notNull(e.bench));
        q.addBindValue(QString::fromLatin1(contents[i]));
        q.addBindValue(prev);
        q.addBindValue(hash);
        if (!q.exec())
            return fail(q);
        prev = hash;
        result.seq = seq;
        result.hash = hash;
        appended = true;
    }
    if (!appended) {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        result.status = AppendResult::Status::AlreadyPresent;
        return result;
    }
    if (!q.exec(QStringLiteral("COMMIT")))
        return fail(q);
    result.status = AppendResult::Status::Appended;
    m_lastProblem = {};
    return result;
}

const BenchKey *Store::signingKey(QString *why)
{
    if (m_key) {
        why->clear();
        return m_key.get();
    }
    if (m_options.key) {
        m_key = m_options.key;
        return m_key.get();
    }
    // Made on first need: a history only read never makes a key.
    const QString path = m_options.keyFile.isEmpty() ? defaultKeyPath() : m_options.keyFile;
    BenchKey::Loaded loaded = BenchKey::loadOrCreate(path);
    if (!loaded.key) {
        *why = loaded.error;
        return nullptr;
    }
    m_key = std::make_shared<const BenchKey>(*loaded.key);
    return m_key.get();
}

QString Store::signingKeyId()
{
    QString why;
    const BenchKey *key = signingKey(&why);
    return key ? key->publicKey() : QString();
}

namespace {

// The columns a signed insert writes and its read-back compares, in this order.
const QString kInsertColumns = QStringLiteral(
    "seq, uuid, kind, occurred, recorded, unit, variant, firmware, technician, verdict, corrects, bench, content, "
    "prev_hash, hash, writer, key_id, signature, series, number");

struct SignedRow {
    qint64 seq = 0;
    RowColumns columns;
    QString recorded, writer, keyId, signature, prev, hash;
    QByteArray content;

    QVariantList values() const
    {
        const RowColumns &c = columns;
        return {seq, notNull(c.uuid), c.kind, c.time, recorded, notNull(c.unit), notNull(c.variant), c.firmware,
                notNull(c.technician), c.verdict, notNull(c.corrects), notNull(c.bench), QString::fromLatin1(content),
                prev, hash, notNull(writer), keyId, signature, notNull(c.series), c.number};
    }
};

SignedRow signedRow(qint64 seq, const Entry &e, const QByteArray &content, const QString &prev, const QString &recorded,
                    const QString &writer, const BenchKey &key)
{
    SignedRow r;
    r.seq = seq;
    r.columns = columnsOf(e);
    r.recorded = recorded;
    r.writer = writer;
    r.keyId = key.publicKey();
    r.prev = prev;
    r.content = content;
    r.hash = signedRowHash(seq, recorded, writer, r.keyId, prev, columnsText(r.columns), content);
    r.signature = key.sign(signatureMessage(r.hash));
    return r;
}

} // namespace

AppendResult Store::appendSigned(QList<QByteArray> contents, QList<Entry> entries,
                                 const std::function<QString(QSqlQuery &, QList<Entry> &, QList<QByteArray> &)> &prepare)
{
    AppendResult result;
    for (const Entry &e : entries)
        if (e.uuid.isEmpty() || !e.time.isValid()) {
            result.problem = {Problem::Code::WriteFailed, m_location.describe(), QStringLiteral("a row needs a uuid and a time")};
            return result;
        }
    if (!isOpen()) {
        result.problem = m_lastProblem ? m_lastProblem : Problem{Problem::Code::NotOpen, m_location.describe(), {}};
        return result;
    }
    if (m_readOnly) {
        result.problem = m_notice ? m_notice : Problem{Problem::Code::ReadOnly, m_location.describe(), QStringLiteral("opened read-only")};
        return result;
    }
    if (entries.isEmpty()) {
        result.status = AppendResult::Status::AlreadyPresent;
        return result;
    }
    // No row without its signature: a bench that cannot sign keeps its rows until it can.
    QString keyWhy;
    const BenchKey *key = signingKey(&keyWhy);
    if (!key) {
        result.problem = {Problem::Code::WriteFailed, m_location.describe(), keyWhy};
        m_lastProblem = result.problem;
        return result;
    }
    QSqlDatabase db = database();
    const bool sqlite = m_location.engine == Engine::Sqlite;
    QSqlQuery q(db);
    bool begun = false;
    auto rollback = [&] {
        if (begun && db.isOpen())
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        begun = false;
    };
    auto fail = [&](const QSqlQuery &failed) {
        result.status = AppendResult::Status::Failed;
        // Out of the failed transaction before the failure is told apart (a role that may not
        // write is no server gone: the probe must not run inside the aborted transaction). The
        // query's error is kept by the query itself.
        rollback();
        result.problem = problemFrom(failed, Problem::Code::WriteFailed);
        m_lastProblem = result.problem;
        return result;
    };
    auto refuse = [&](const QString &why) {
        rollback();
        result.status = AppendResult::Status::Failed;
        result.problem = {Problem::Code::WriteFailed, m_location.describe(), why};
        m_lastProblem = result.problem;
        return result;
    };

    // The chain's head is taken under a lock that every other writer waits for.
    if (sqlite) {
        if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
            return fail(q);
        begun = true;
    } else {
        if (!q.exec(QStringLiteral("BEGIN")))
            return fail(q);
        begun = true;
        if (!q.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kChainLockKey)))
            return fail(q);
    }
    if (!q.exec(QStringLiteral("SELECT seq, hash FROM history_entries ORDER BY seq DESC LIMIT 1")))
        return fail(q);
    qint64 seq = 0;
    QString prev = kGenesisHash;
    if (q.next()) {
        seq = q.value(0).toLongLong();
        prev = q.value(1).toString();
    }
    q.finish();

    // When and by whom: PostgreSQL stamps both itself (a trigger); the writer takes the same
    // values in the same transaction, so that the signed hash covers what the server keeps.
    QString recorded = timeText(QDateTime::currentDateTimeUtc());
    QString writer;
    if (!sqlite) {
        if (!q.exec(QStringLiteral("SELECT %1, session_user").arg(kPgStampExpr)) || !q.next())
            return fail(q);
        recorded = q.value(0).toString();
        writer = q.value(1).toString();
        q.finish();
    }

    if (prepare) {
        if (const QString why = prepare(q, entries, contents); !why.isEmpty())
            return q.lastError().isValid() ? fail(q) : refuse(why);
    }

    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO history_entries (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                       .arg(kInsertColumns));
    QSqlQuery readBack(db);
    readBack.prepare(QStringLiteral("SELECT %1 FROM history_entries WHERE seq = ?").arg(kInsertColumns));
    QList<SignedRow> written;
    // Every insert is checked: one row added, and that row read back equal to what was written.
    // A trigger or rule of the store's own that drops or alters a row fails the append here.
    auto insertChecked = [&](const SignedRow &row) -> QString {
        for (const QVariant &v : row.values())
            insert.addBindValue(v);
        if (!insert.exec())
            return QStringLiteral("\n");
        const int added = insert.numRowsAffected();
        insert.finish();
        if (added != 1)
            return QStringLiteral("the history did not take the row (%1 rows added instead of one): "
                                  "a trigger or rule that is not this program's drops rows")
                .arg(added);
        readBack.addBindValue(row.seq);
        if (!readBack.exec())
            return QStringLiteral("\n");
        if (!readBack.next())
            return QStringLiteral("the row written is not there when read back: a trigger or rule that is not this "
                                  "program's drops rows");
        const QVariantList expected = row.values();
        static const QStringList names = kInsertColumns.split(QStringLiteral(", "));
        QStringList differ;
        for (int i = 0; i < expected.size(); ++i) {
            const QVariant got = readBack.value(i);
            const bool same = expected[i].typeId() == QMetaType::LongLong || expected[i].typeId() == QMetaType::Int
                                  ? got.toLongLong() == expected[i].toLongLong()
                                  : got.toString() == expected[i].toString();
            if (!same)
                differ << names.value(i);
        }
        readBack.finish();
        if (!differ.isEmpty())
            return QStringLiteral("the row read back differs from the row written (%1): a trigger or rule that is not "
                                  "this program's changes rows")
                .arg(differ.join(QLatin1String(", ")));
        return {};
    };
    auto failInsert = [&](const QString &why) {
        if (why == QLatin1String("\n"))
            return fail(insert.lastError().isValid() ? insert : readBack);
        return refuse(why);
    };

    // The key that signs is registered before the first row it signs, by a row signed with it.
    bool registeredNow = false;
    if (!m_keyRegistered) {
        QSqlQuery known(db);
        known.prepare(QStringLiteral("SELECT seq FROM history_entries WHERE kind = 'bench-key' AND key_id = ? LIMIT 1"));
        known.addBindValue(key->publicKey());
        if (!known.exec())
            return fail(known);
        if (!known.next()) {
            Entry k = newEntry(Kind::BenchKey);
            k.bench = entries.first().bench.isEmpty() ? localBenchName() : entries.first().bench;
            k.key = {key->publicKey(), QStringLiteral("ed25519")};
            k.comment = QStringLiteral("the key that signs this bench's rows from here on");
            const SignedRow row = signedRow(++seq, k, contentOf(k), prev, recorded, writer, *key);
            if (const QString why = insertChecked(row); !why.isEmpty())
                return failInsert(why);
            prev = row.hash;
            written.append(row);
            registeredNow = true;
        }
    }

    QSqlQuery present(db);
    present.prepare(QStringLiteral("SELECT seq, hash FROM history_entries WHERE uuid = ?"));
    bool appended = false;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const Entry &e = entries[i];
        // A row that is there already (sent before, its commit's answer lost) is not added again.
        present.addBindValue(notNull(e.uuid));
        if (!present.exec())
            return fail(present);
        if (present.next()) {
            result.seq = present.value(0).toLongLong();
            result.hash = present.value(1).toString();
            present.finish();
            continue;
        }
        present.finish();
        const SignedRow row = signedRow(++seq, e, contents[i], prev, recorded, writer, *key);
        if (const QString why = insertChecked(row); !why.isEmpty())
            return failInsert(why);
        prev = row.hash;
        written.append(row);
        result.seq = row.seq;
        result.hash = row.hash;
        appended = true;
    }
    if (!appended) {
        rollback();
        result.status = AppendResult::Status::AlreadyPresent;
        return result;
    }
    if (!q.exec(QStringLiteral("COMMIT")))
        return fail(q);
    begun = false;
    result.status = AppendResult::Status::Appended;
    m_lastProblem = {};
    m_keyRegistered = true;
    if (registeredNow) {
        // Kept beside the key: this bench knows where its key was registered, so a history
        // rewritten under another key is told apart here.
        const QString why = key->noteRegistration({historyId(), written.first().seq, written.first().hash});
        if (!why.isEmpty())
            qWarning("vq3580 history: %s", qPrintable(why));
    }
    return result;
}

std::optional<Anchor> Store::head()
{
    if (!isOpen())
        return std::nullopt;
    QSqlQuery q(database());
    if (!q.exec(QStringLiteral("SELECT seq, hash FROM history_entries ORDER BY seq DESC LIMIT 1"))) {
        noteFailure(q);
        return std::nullopt;
    }
    if (!q.next())
        return Anchor{0, kGenesisHash};
    return Anchor{q.value(0).toLongLong(), q.value(1).toString()};
}

QString Store::historyId()
{
    if (!m_historyId.isEmpty() || !isOpen() || m_schema < kSignedSchema)
        return m_historyId;
    QSqlQuery q(database());
    if (q.exec(QStringLiteral("SELECT value FROM history_meta WHERE name = 'history-id'")) && q.next())
        m_historyId = q.value(0).toString();
    return m_historyId;
}

QString Store::storedColumns(const QString &prefix) const
{
    QString columns = QStringLiteral("%1seq, %1recorded, %1content, %1prev_hash, %1hash").arg(prefix);
    if (m_schema >= kSignedSchema)
        return columns + QStringLiteral(", %1writer, %1key_id, %1signature").arg(prefix);
    return columns + QStringLiteral(", '', '', ''");
}

Store::Reservation Store::reserveNumber(const QString &series, const QString &laboratory, Entry base)
{
    Reservation out;
    if (series.trimmed().isEmpty()) {
        out.append.problem = {Problem::Code::WriteFailed, m_location.describe(), QStringLiteral("a number series needs a name")};
        return out;
    }
    if (m_schema < kSignedSchema) {
        out.append.problem = {Problem::Code::WriteFailed, m_location.describe(),
                              QStringLiteral("this history's schema keeps no number series")};
        return out;
    }
    base.kind = Kind::NumberReserved;
    if (base.uuid.isEmpty())
        base.uuid = newUuid();
    if (!base.time.isValid())
        base.time = QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch(), Qt::UTC);
    if (base.bench.isEmpty())
        base.bench = localBenchName();
    base.number.series = series;
    base.number.laboratory = laboratory;
    const QString key = seriesKey(series, laboratory);
    // The series' last number is read under the chain's lock: no other bench can take the same.
    out.append = appendSigned({QByteArray()}, {base},
                              [&](QSqlQuery &q, QList<Entry> &entries, QList<QByteArray> &contents) -> QString {
                                  q.prepare(QStringLiteral("SELECT MAX(number) FROM history_entries WHERE series = ?"));
                                  q.addBindValue(key);
                                  if (!q.exec() || !q.next())
                                      return QStringLiteral("the series cannot be read");
                                  entries[0].number.number = q.value(0).toLongLong() + 1;
                                  q.finish();
                                  contents[0] = contentOf(entries[0]);
                                  out.number = entries[0].number.number;
                                  return {};
                              });
    if (out.append.status != AppendResult::Status::Appended)
        out.number = 0;
    return out;
}

std::optional<StoredEntry> Store::numberRow(const QString &series, const QString &laboratory, qint64 number)
{
    if (!isOpen() || m_schema < kSignedSchema)
        return std::nullopt;
    QSqlQuery q(database());
    q.prepare(QStringLiteral("SELECT %1 FROM history_entries WHERE series = ? AND number = ? ORDER BY seq LIMIT 1")
                  .arg(storedColumns()));
    q.addBindValue(seriesKey(series, laboratory));
    q.addBindValue(number);
    if (!q.exec()) {
        noteFailure(q);
        return std::nullopt;
    }
    return q.next() ? storedFrom(q) : std::nullopt;
}

qint64 Store::lastNumber(const QString &series, const QString &laboratory)
{
    if (!isOpen() || m_schema < kSignedSchema)
        return 0;
    QSqlQuery q(database());
    q.prepare(QStringLiteral("SELECT MAX(number) FROM history_entries WHERE series = ?"));
    q.addBindValue(seriesKey(series, laboratory));
    if (!q.exec() || !q.next()) {
        noteFailure(q);
        return 0;
    }
    return q.value(0).toLongLong();
}

// --- reading ---------------------------------------------------------------------------------

QString Store::whereClause(const Filter &filter, QVariantList *binds) const
{
    QStringList parts;
    if (!filter.serial.isEmpty()) {
        parts << QStringLiteral("e.unit = ?");
        *binds << filter.serial;
    }
    if (filter.since.isValid()) {
        parts << QStringLiteral("e.occurred >= ?");
        *binds << timeText(filter.since);
    }
    if (filter.until.isValid()) {
        parts << QStringLiteral("e.occurred < ?");
        *binds << timeText(filter.until);
    }
    if (!filter.technician.isEmpty()) {
        parts << QStringLiteral("e.technician = ?");
        *binds << filter.technician;
    }
    if (filter.verdict) {
        parts << QStringLiteral("e.verdict = ?");
        *binds << verdictName(*filter.verdict);
    }
    if (!filter.kinds.isEmpty()) {
        QStringList marks;
        for (Kind k : filter.kinds) {
            marks << QStringLiteral("?");
            *binds << kindName(k);
        }
        parts << QStringLiteral("e.kind IN (%1)").arg(marks.join(QLatin1String(", ")));
    }
    if (filter.maxSeq > 0) {
        parts << QStringLiteral("e.seq <= ?");
        *binds << filter.maxSeq;
    }
    if (!filter.includeBookkeeping && !filter.kinds.contains(Kind::BenchKey) && !filter.kinds.contains(Kind::NumberReserved))
        parts << QStringLiteral("e.kind NOT IN ('bench-key', 'number-reserved')");
    if (!filter.includeSuperseded)
        parts << QStringLiteral("NOT ") + kSupersededExpr;
    return parts.isEmpty() ? QString() : QStringLiteral(" WHERE ") + parts.join(QLatin1String(" AND "));
}

qint64 Store::count(const Filter &filter)
{
    if (!isOpen())
        return 0;
    QVariantList binds;
    QSqlQuery q(database());
    q.prepare(QStringLiteral("SELECT COUNT(*) FROM history_entries e") + whereClause(filter, &binds));
    for (const QVariant &b : binds)
        q.addBindValue(b);
    if (!q.exec() || !q.next()) {
        noteFailure(q);
        return 0;
    }
    m_lastProblem = {};
    return q.value(0).toLongLong();
}

QList<Row> Store::rows(const Filter &filter, const Sort &sort, qint64 offset, int limit)
{
    if (!isOpen() || limit <= 0)
        return {};
    QVariantList binds;
    const QString where = whereClause(filter, &binds);
    return selectRows(where, binds, sort, QStringLiteral(" LIMIT %1 OFFSET %2").arg(limit).arg(std::max<qint64>(0, offset)));
}

QList<Row> Store::rowsAfter(const Filter &filter, const Sort &sort, const Row &after, int limit)
{
    if (!isOpen() || limit <= 0)
        return {};
    QVariantList binds;
    QString where = whereClause(filter, &binds);
    QVariant value;
    switch (sort.column) {
    case SortColumn::Time: value = timeText(after.time); break;
    case SortColumn::Unit: value = notNull(after.serial); break;
    case SortColumn::Kind: value = kindName(after.kind); break;
    case SortColumn::Technician: value = notNull(after.technician); break;
    case SortColumn::Verdict: value = verdictName(after.verdict); break;
    case SortColumn::Variant: value = notNull(after.variant); break;
    case SortColumn::Firmware: value = qint64(after.firmware); break;
    case SortColumn::Bench: value = notNull(after.bench); break;
    case SortColumn::Recorded: value = timeText(after.recorded); break;
    case SortColumn::Seq: break;
    }
    const QString op = sort.order == Qt::AscendingOrder ? QStringLiteral(">") : QStringLiteral("<");
    QString seek;
    if (sort.column == SortColumn::Seq) {
        seek = QStringLiteral("e.seq %1 ?").arg(op);
        binds << after.seq;
    } else {
        const QString column = sortColumnSql(sort.column);
        seek = QStringLiteral("(%1 %2 ? OR (%1 = ? AND e.seq %2 ?))").arg(column, op);
        binds << value << value << after.seq;
    }
    where += (where.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND ")) + seek;
    return selectRows(where, binds, sort, QStringLiteral(" LIMIT %1").arg(limit));
}

QList<Row> Store::selectRows(const QString &where, const QVariantList &binds, const Sort &sort, const QString &limit)
{
    QList<Row> out;
    QSqlQuery q(database());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT ") + kRowColumns + QStringLiteral(", ") + kSupersededExpr
              + QStringLiteral(" FROM history_entries e") + where + orderBy(sort) + limit);
    for (const QVariant &b : binds)
        q.addBindValue(b);
    if (!q.exec()) {
        noteFailure(q);
        return out;
    }
    while (q.next()) {
        Row r = rowFrom(q);
        r.superseded = q.value(12).toBool();
        out.append(r);
    }
    m_lastProblem = {};
    return out;
}

std::optional<StoredEntry> Store::storedFrom(QSqlQuery &q)
{
    // storedColumns(): seq, recorded, content, prev_hash, hash, writer, key_id, signature
    StoredEntry s;
    s.seq = q.value(0).toLongLong();
    s.recorded = timeFromText(q.value(1).toString());
    s.content = q.value(2).toString().toUtf8();
    s.prevHash = q.value(3).toString();
    s.hash = q.value(4).toString();
    s.writer = q.value(5).toString();
    s.keyId = q.value(6).toString();
    s.signature = q.value(7).toString();
    QString why;
    std::optional<Entry> e = entryFromContent(s.content, &why);
    if (!e) {
        m_lastProblem = {Problem::Code::QueryFailed, m_location.describe(), QStringLiteral("row %1: %2").arg(s.seq).arg(why)};
        return std::nullopt;
    }
    s.entry = std::move(*e);
    return s;
}

std::optional<StoredEntry> Store::entry(qint64 seq)
{
    if (!isOpen())
        return std::nullopt;
    QSqlQuery q(database());
    q.prepare(QStringLiteral("SELECT %1 FROM history_entries WHERE seq = ?").arg(storedColumns()));
    q.addBindValue(seq);
    if (!q.exec()) {
        noteFailure(q);
        return std::nullopt;
    }
    return q.next() ? storedFrom(q) : std::nullopt;
}

std::optional<StoredEntry> Store::entryByUuid(const QString &uuid)
{
    if (!isOpen())
        return std::nullopt;
    QSqlQuery q(database());
    q.prepare(QStringLiteral("SELECT %1 FROM history_entries WHERE uuid = ?").arg(storedColumns()));
    q.addBindValue(uuid);
    if (!q.exec()) {
        noteFailure(q);
        return std::nullopt;
    }
    return q.next() ? storedFrom(q) : std::nullopt;
}

QList<StoredEntry> Store::versionsOf(const QString &uuid)
{
    QList<StoredEntry> out;
    std::optional<StoredEntry> root = entryByUuid(uuid);
    // Back to the original (a chain of corrections is short; the bound guards against a loop).
    for (int i = 0; root && !root->entry.corrects.isEmpty() && i < 1000; ++i) {
        std::optional<StoredEntry> older = entryByUuid(root->entry.corrects);
        if (!older)
            break;
        root = older;
    }
    if (!root)
        return out;
    QStringList todo{root->entry.uuid};
    std::set<QString> seen;
    out.append(*root);
    while (!todo.isEmpty() && out.size() < 1000) {
        const QString u = todo.takeFirst();
        if (!seen.insert(u).second)
            continue;
        QSqlQuery q(database());
        q.prepare(QStringLiteral("SELECT %1 FROM history_entries WHERE corrects <> '' AND corrects = ? ORDER BY seq")
                      .arg(storedColumns()));
        q.addBindValue(u);
        if (!q.exec()) {
            noteFailure(q);
            break;
        }
        while (q.next())
            if (std::optional<StoredEntry> s = storedFrom(q)) {
                out.append(*s);
                todo.append(s->entry.uuid);
            }
    }
    std::sort(out.begin(), out.end(), [](const StoredEntry &a, const StoredEntry &b) { return a.seq < b.seq; });
    return out;
}

qint64 Store::headSeq()
{
    if (!isOpen())
        return 0;
    QSqlQuery q(database());
    if (!q.exec(QStringLiteral("SELECT MAX(seq) FROM history_entries")) || !q.next()) {
        noteFailure(q);
        return 0;
    }
    return q.value(0).toLongLong();
}

bool Store::forEach(const Filter &filter, const Sort &sort, const std::function<bool(const StoredEntry &)> &visit)
{
    // What an earlier call (a failed append) left says nothing about this read.
    m_lastProblem = {};
    m_unreadable.clear();
    if (!isOpen())
        return false;
    Filter f = filter;
    if (f.maxSeq <= 0)
        f.maxSeq = headSeq();   // rows appended meanwhile do not shift the pages
    constexpr int kBatch = 500;
    for (qint64 offset = 0;; offset += kBatch) {
        QVariantList binds;
        QSqlQuery q(database());
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("SELECT %1 FROM history_entries e").arg(storedColumns(QStringLiteral("e.")))
                  + whereClause(f, &binds) + orderBy(sort) + QStringLiteral(" LIMIT %1 OFFSET %2").arg(kBatch).arg(offset));
        for (const QVariant &b : binds)
            q.addBindValue(b);
        if (!q.exec()) {
            noteFailure(q);
            return false;
        }
        int n = 0;
        while (q.next()) {
            ++n;
            std::optional<StoredEntry> s = storedFrom(q);
            if (!s) {
                // One row that cannot be read hides no other: it is named, the rest are visited.
                QString why;
                entryFromContent(q.value(2).toString().toUtf8(), &why);
                m_unreadable.append({q.value(0).toLongLong(), why});
                m_lastProblem = {};
                continue;
            }
            if (!visit(*s))
                return true;
        }
        if (n < kBatch)
            return true;
    }
}

QList<UnitSummary> Store::units()
{
    QList<UnitSummary> out;
    if (!isOpen())
        return out;
    QSqlDatabase db = database();
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral(
            "SELECT e.unit, MIN(e.occurred), MAX(e.occurred), "
            "SUM(CASE WHEN e.kind IN ('input-calibration', 'output-calibration') AND e.corrects = '' THEN 1 ELSE 0 END), "
            "(SELECT v.variant FROM history_entries v WHERE v.unit = e.unit ORDER BY v.occurred DESC, v.seq DESC LIMIT 1) "
            "FROM history_entries e WHERE e.unit <> '' GROUP BY e.unit ORDER BY e.unit"))) {
        noteFailure(q);
        return out;
    }
    QHash<QString, int> index;
    while (q.next()) {
        UnitSummary u;
        u.serial = q.value(0).toString();
        u.firstSeen = timeFromText(q.value(1).toString());
        u.lastSeen = timeFromText(q.value(2).toString());
        u.calibrations = q.value(3).toLongLong();
        u.variant = q.value(4).toString();
        index.insert(u.serial, int(out.size()));
        out.append(u);
    }
    if (!q.exec(QStringLiteral("SELECT DISTINCT unit, firmware FROM history_entries WHERE unit <> '' AND firmware <> 0 "
                               "ORDER BY unit, firmware"))) {
        noteFailure(q);
        return out;
    }
    while (q.next()) {
        const auto it = index.constFind(q.value(0).toString());
        if (it != index.constEnd())
            out[*it].firmwares.append(quint32(q.value(1).toLongLong()));
    }
    m_lastProblem = {};
    return out;
}

QStringList Store::technicians()
{
    QStringList out;
    if (!isOpen())
        return out;
    QSqlQuery q(database());
    if (!q.exec(QStringLiteral("SELECT DISTINCT technician FROM history_entries WHERE technician <> '' ORDER BY technician"))) {
        noteFailure(q);
        return out;
    }
    while (q.next())
        out << q.value(0).toString();
    return out;
}

std::optional<Row> Store::lastCalibration(const QString &serial, std::optional<Kind> kind)
{
    Filter f;
    f.serial = serial;
    f.kinds = kind ? QList<Kind>{*kind} : QList<Kind>{Kind::InputCalibration, Kind::OutputCalibration};
    const QList<Row> r = rows(f, {SortColumn::Time, Qt::DescendingOrder}, 0, 1);
    return r.isEmpty() ? std::nullopt : std::optional<Row>(r.first());
}

DueState Store::dueState(const QString &serial, int intervalMonths, const QDateTime &now)
{
    DueState d;
    d.last = lastCalibration(serial);
    if (!d.last)
        return d;
    d.dueDate = d.last->time.toLocalTime().date().addMonths(intervalMonths);
    d.status = now.toLocalTime().date() >= d.dueDate ? DueState::Status::Due : DueState::Status::InDate;
    return d;
}

QByteArray Store::exportCsv(const Filter &filter, const Sort &sort)
{
    static const QStringList header = {
        QStringLiteral("seq"), QStringLiteral("time (UTC)"), QStringLiteral("unit"), QStringLiteral("variant"),
        QStringLiteral("firmware"), QStringLiteral("board"), QStringLiteral("kind"), QStringLiteral("technician"),
        QStringLiteral("verdict"), QStringLiteral("as found"), QStringLiteral("reference equipment"),
        QStringLiteral("record files"), QStringLiteral("changes"), QStringLiteral("reason"), QStringLiteral("bench"),
        QStringLiteral("comment"), QStringLiteral("corrects"), QStringLiteral("uuid"), QStringLiteral("recorded (UTC)"),
        QStringLiteral("hash")};
    QString out = header.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    forEach(filter, sort, [&out](const StoredEntry &s) {
        const Entry &e = s.entry;
        QStringList equipment;
        for (const Equipment &q : e.calibration.equipment)
            equipment << (q.due.isValid() ? QStringLiteral("%1 (due %2)").arg(q.name, dateText(q.due)) : q.name);
        QStringList files;
        for (const RecordFile &f : e.calibration.files)
            files << f.name();
        QStringList changes;
        for (const SettingChange &c : e.settings.changes)
            changes << QStringLiteral("%1: %2 -> %3").arg(c.key, c.before, c.after);
        const QStringList fields = {
            QString::number(s.seq), timeText(e.time), e.unit.serial, e.unit.variant, firmwareText(e.unit.firmware),
            e.unit.boardId >= 0 ? QString::number(e.unit.boardId) : QString(), kindName(e.kind), e.technician,
            verdictName(e.verdict()),
            isCalibration(e.kind) ? verdictName(e.calibration.asFound.verdict) : QString(),
            equipment.join(QLatin1String("; ")), files.join(QLatin1String("; ")), changes.join(QLatin1String("; ")),
            e.refusal.reason, e.bench, e.comment, e.corrects, e.uuid, timeText(s.recorded), s.hash};
        QStringList quoted;
        for (const QString &f : fields)
            quoted << csvField(f);
        out += quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n");
        return true;
    });
    return out.toUtf8();
}

QByteArray Store::exportJson(const Filter &filter, const Sort &sort)
{
    QJsonArray rows;
    forEach(filter, sort, [&rows](const StoredEntry &s) {
        QJsonObject o = QJsonDocument::fromJson(s.content).object();
        o.insert(QStringLiteral("seq"), double(s.seq));
        o.insert(QStringLiteral("recorded"), timeText(s.recorded));
        o.insert(QStringLiteral("hash"), s.hash);
        rows.append(o);
        return true;
    });
    return QJsonDocument(rows).toJson(QJsonDocument::Indented);
}

// --- verification ----------------------------------------------------------------------------

namespace {

// A row as verify() reads it, and what the checks that need no other row found.
struct VerifyRow {
    qint64 seq = 0;
    RowColumns columns;
    QString recorded, writer, keyId, signature, prev, hash;
    QByteArray content;
    // Found by checkRow():
    bool hashOk = false;
    bool signatureOk = false;
    QString contentProblem;             // the content does not read, or its columns differ from it
    QList<RecordFile> files;            // when asked for
    QString keyInContent;               // a bench-key row's public key, as its content says
};

// The checks of one row on its own, run on every core: its hash (and the columns of an unsigned
// row against its content, since its hash does not cover them), its signature, and its content
// when it is needed (record files, a key's registration).
void checkRow(VerifyRow &r, bool files)
{
    const bool isSigned = !r.signature.isEmpty();
    // An issued certificate's files are checked as a record's are; a draft's are not: it is
    // rewritten until approved, so its earlier rows no longer match its files by design.
    const bool needContent = !isSigned || r.columns.kind == QLatin1String("bench-key")
                             || (files && (r.columns.kind == QLatin1String("input-calibration")
                                           || r.columns.kind == QLatin1String("output-calibration")
                                           || r.columns.kind == QLatin1String("certificate-approved")));
    if (isSigned) {
        r.hashOk = signedRowHash(r.seq, r.recorded, r.writer, r.keyId, r.prev, columnsText(r.columns), r.content) == r.hash;
        r.signatureOk = BenchKey::verify(r.keyId, signatureMessage(r.hash), r.signature);
    } else {
        r.hashOk = chainHash(r.seq, r.recorded, r.prev, r.content) == r.hash;
    }
    if (!needContent)
        return;
    QString why;
    const std::optional<Entry> e = entryFromContent(r.content, &why);
    if (!e) {
        r.contentProblem = QStringLiteral("its content cannot be read: %1").arg(why);
        return;
    }
    r.files = e->calibration.files;
    if (e->kind == Kind::CertificateApproved)
        r.files += e->certificate.files;
    r.keyInContent = e->key.publicKey;
    // A signed row's hash covers its columns; an older row's columns are checked against its
    // content, which its hash covers.
    const RowColumns c = columnsOf(*e);
    QStringList differ;
    if (r.columns.uuid != c.uuid) differ << QStringLiteral("uuid");
    if (r.columns.kind != c.kind) differ << QStringLiteral("kind");
    if (r.columns.time != c.time) differ << QStringLiteral("time");
    if (r.columns.unit != c.unit) differ << QStringLiteral("unit");
    if (r.columns.variant != c.variant) differ << QStringLiteral("variant");
    if (r.columns.firmware != c.firmware) differ << QStringLiteral("firmware");
    if (r.columns.technician != c.technician) differ << QStringLiteral("technician");
    if (r.columns.verdict != c.verdict) differ << QStringLiteral("verdict");
    if (r.columns.corrects != c.corrects) differ << QStringLiteral("corrects");
    if (r.columns.bench != c.bench) differ << QStringLiteral("bench");
    if (r.columns.series != c.series || r.columns.number != c.number) differ << QStringLiteral("series");
    if (!timeFromText(r.recorded).isValid()) differ << QStringLiteral("recorded");
    if (!differ.isEmpty())
        r.contentProblem = QStringLiteral("its columns differ from its content (%1)").arg(differ.join(QLatin1String(", ")));
}

} // namespace

QList<VerifyIssue> Store::checkStoreObjects()
{
    QList<VerifyIssue> out;
    auto finding = [&out](const QString &what, const QString &why) { out.append({VerifyIssue::What::Store, 0, {}, what, why}); };
    QSqlQuery q(database());
    q.setForwardOnly(true);
    if (m_location.engine == Engine::Sqlite) {
        // Every object of the file, with the text it was made with.
        if (!q.exec(QStringLiteral("SELECT type, name, COALESCE(sql, '') FROM sqlite_master ORDER BY type, name"))) {
            finding(QString(), QStringLiteral("its list of tables and triggers cannot be read: %1").arg(errorDetail(q.lastError())));
            return out;
        }
        QSet<QString> seen;
        while (q.next()) {
            const QString type = q.value(0).toString();
            const QString name = q.value(1).toString();
            const QString sql = q.value(2).toString();
            const bool known = std::any_of(std::begin(kSqliteObjects), std::end(kSqliteObjects), [&](const KnownObject &k) {
                return type == QLatin1String(k.type) && name == QLatin1String(k.name);
            });
            if (!known) {
                finding(name, QStringLiteral("the %1 %2 is not this program's: %3").arg(type, name, sql.simplified().left(200)));
                continue;
            }
            seen.insert(type + QLatin1Char(' ') + name);
            if (const QString expected = knownSqliteSql(type, name); !expected.isEmpty() && expected.simplified() != sql.simplified())
                finding(name, QStringLiteral("the %1 %2 has been replaced: %3").arg(type, name, sql.simplified().left(200)));
        }
        for (const KnownObject &k : kSqliteObjects)
            if (!seen.contains(QLatin1String(k.type) + QLatin1Char(' ') + QLatin1String(k.name)))
                finding(QLatin1String(k.name), QStringLiteral("the %1 %2 is missing").arg(QLatin1String(k.type), QLatin1String(k.name)));
        return out;
    }
    // PostgreSQL: the triggers and rules on the history's tables (a database may hold other
    // tables of its own; those are not the history's business).
    if (!q.exec(QStringLiteral("SELECT c.relname, t.tgname, t.tgenabled FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid "
                               "WHERE NOT t.tgisinternal AND c.relnamespace = current_schema()::regnamespace "
                               "AND c.relname IN ('history_schema', 'history_entries', 'history_meta') ORDER BY 1, 2"))) {
        finding(QString(), QStringLiteral("its triggers cannot be read: %1").arg(errorDetail(q.lastError())));
        return out;
    }
    QSet<QString> seen;
    while (q.next()) {
        const QString table = q.value(0).toString();
        const QString name = q.value(1).toString();
        const QString enabled = q.value(2).toString();
        const bool known = std::any_of(std::begin(kPgTriggers), std::end(kPgTriggers),
                                       [&](const char *k) { return name == QLatin1String(k); });
        if (!known) {
            finding(name, QStringLiteral("the trigger %1 on %2 is not this program's").arg(name, table));
            continue;
        }
        seen.insert(name);
        if (enabled == QLatin1String("D"))
            finding(name, QStringLiteral("the trigger %1 on %2 is switched off").arg(name, table));
    }
    for (const char *k : kPgTriggers)
        if (!seen.contains(QLatin1String(k)))
            finding(QLatin1String(k), QStringLiteral("the trigger %1 is missing").arg(QLatin1String(k)));
    // A table beside the history's own that takes its name (the database may hold others).
    if (q.exec(QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema() "
                              "AND table_name LIKE 'history\\_%' ESCAPE '\\'")))
        while (q.next())
            if (!kPgTables.contains(q.value(0).toString()))
                finding(q.value(0).toString(), QStringLiteral("the table %1 is not this program's").arg(q.value(0).toString()));
    if (q.exec(QStringLiteral("SELECT tablename, rulename FROM pg_rules WHERE schemaname = current_schema() "
                              "AND tablename IN ('history_schema', 'history_entries', 'history_meta')")))
        while (q.next())
            finding(q.value(1).toString(),
                    QStringLiteral("the rule %1 on %2 is not this program's").arg(q.value(1).toString(), q.value(0).toString()));
    return out;
}

VerifyResult Store::verify(const VerifyOptions &options)
{
    VerifyResult result;
    if (!isOpen()) {
        result.problem = m_lastProblem ? m_lastProblem : Problem{Problem::Code::NotOpen, m_location.describe(), {}};
        return result;
    }
    constexpr int kMaxIssues = 1000;
    auto issue = [&result](VerifyIssue::What what, qint64 seq, const QString &uuid, const QString &path, const QString &why) {
        if (result.issues.size() < kMaxIssues)
            result.issues.append({what, seq, uuid, path, why});
    };
    const bool signedSchema = m_schema >= kSignedSchema;
    if (signedSchema)
        result.issues += checkStoreObjects();

    // The first row that must be signed, as the history noted when it got its signed schema.
    qint64 signingFrom = 0;
    if (signedSchema) {
        QSqlQuery q(database());
        if (q.exec(QStringLiteral("SELECT value FROM history_meta WHERE name = 'signing-from'")) && q.next())
            signingFrom = q.value(0).toLongLong();
        else
            issue(VerifyIssue::What::Store, 0, {}, {}, QStringLiteral("it does not say from which row on every row is signed"));
    }

    // Heads known from outside: each must still be in the chain, with its hash.
    QMultiHash<qint64, KnownHead> known;
    for (const KnownHead &h : options.knownHeads)
        known.insert(h.head.seq, h);
    if (!options.keyFile.isEmpty() && signedSchema)
        for (const BenchKey::Registration &r : BenchKey::registrations(options.keyFile))
            if (r.historyId == historyId())
                known.insert(r.seq, {{r.seq, r.hash}, QStringLiteral("this bench's key registration noted in %1.registered")
                                                          .arg(QDir::toNativeSeparators(options.keyFile))});
    result.heads = known.size();

    QHash<QString, QString> fileChecked;   // path + hash -> the reason it failed, "" when good
    auto checkFile = [&](qint64 seq, const RecordFile &f) {
        const QString key = f.path + QLatin1Char('\n') + f.sha256;
        if (const auto it = fileChecked.constFind(key); it != fileChecked.constEnd()) {
            if (!it->isEmpty())
                issue(VerifyIssue::What::File, seq, {}, f.path, *it);
            return;
        }
        ++result.files;
        QString path = f.path;
        if (!QFileInfo::exists(path)) {
            path.clear();
            for (const QString &folder : options.folders) {
                const QString candidate = QDir(folder).filePath(f.name());
                if (QFileInfo::exists(candidate)) {
                    path = candidate;
                    break;
                }
            }
        }
        QString why;
        if (path.isEmpty()) {
            why = QStringLiteral("the file is missing");
        } else {
            QByteArray bytes;
            if (const safefile::Status read = safefile::readFile(path, bytes); !read)
                why = QStringLiteral("cannot be read: %1").arg(read.error);
            else if (sha256Hex(bytes) != f.sha256)
                why = QStringLiteral("its content does not match the SHA-256 recorded when it was written");
        }
        fileChecked.insert(key, why);
        if (!why.isEmpty())
            issue(VerifyIssue::What::File, seq, {}, path.isEmpty() ? f.path : path, why);
    };

    const qint64 batchRows = std::max<qint64>(1, options.batchRows);
    const QString columns = signedSchema ? QStringLiteral("writer, key_id, signature, series, number")
                                         : QStringLiteral("'', '', '', '', 0");
    auto fetch = [&](qint64 after, std::vector<VerifyRow> &rows) -> bool {
        rows.clear();
        QSqlQuery q(database());
        q.setForwardOnly(true);
        // SQLite hands the content over as its bytes (no round trip through UTF-16).
        q.prepare(QStringLiteral("SELECT seq, uuid, kind, occurred, recorded, unit, variant, firmware, technician, verdict, "
                                 "corrects, bench, %1, prev_hash, hash, %2 FROM history_entries WHERE seq > ? "
                                 "ORDER BY seq LIMIT %3")
                      .arg(m_location.engine == Engine::Sqlite ? QStringLiteral("CAST(content AS BLOB)") : QStringLiteral("content"))
                      .arg(columns)
                      .arg(batchRows));
        q.addBindValue(after);
        if (!q.exec()) {
            result.problem = problemFrom(q, Problem::Code::QueryFailed);
            return false;
        }
        rows.reserve(size_t(batchRows));
        while (q.next()) {
            VerifyRow r;
            r.seq = q.value(0).toLongLong();
            r.columns.uuid = q.value(1).toString();
            r.columns.kind = q.value(2).toString();
            r.columns.time = q.value(3).toString();
            r.recorded = q.value(4).toString();
            r.columns.unit = q.value(5).toString();
            r.columns.variant = q.value(6).toString();
            r.columns.firmware = q.value(7).toLongLong();
            r.columns.technician = q.value(8).toString();
            r.columns.verdict = q.value(9).toString();
            r.columns.corrects = q.value(10).toString();
            r.columns.bench = q.value(11).toString();
            const QVariant content = q.value(12);
            r.content = content.typeId() == QMetaType::QByteArray ? content.toByteArray() : content.toString().toUtf8();
            r.prev = q.value(13).toString();
            r.hash = q.value(14).toString();
            r.writer = q.value(15).toString();
            r.keyId = q.value(16).toString();
            r.signature = q.value(17).toString();
            r.columns.series = q.value(18).toString();
            r.columns.number = q.value(19).toLongLong();
            rows.push_back(std::move(r));
        }
        return true;
    };

    // The rows' own checks run on every core: helper threads take rows of the batch in small
    // slices while this thread reads the next batch, then takes slices too. What needs the rows
    // before it (the chain, the keys, the series) follows here in order.
    const int threads = std::max(1, options.threads > 0 ? options.threads : int(std::thread::hardware_concurrency()));
    constexpr size_t kSlice = 32;
    auto checkSlices = [files = options.files](std::vector<VerifyRow> &rows, std::atomic<size_t> &next) {
        for (;;) {
            const size_t from = next.fetch_add(kSlice);
            if (from >= rows.size())
                return;
            for (size_t i = from; i < std::min(rows.size(), from + kSlice); ++i)
                checkRow(rows[i], files);
        }
    };

    // This bench's own public key, when its file is there (read only: verifying makes no key).
    QString ownKey;
    if (!options.keyFile.isEmpty() && !options.benchName.isEmpty() && signedSchema)
        if (const BenchKey::Loaded own = BenchKey::load(options.keyFile); own.key)
            ownKey = own.key->publicKey();
    QList<qint64> foreignKeyRows;           // keys registered in this bench's name that are not its own

    qint64 expectedSeq = 1;
    QString prevHash = kGenesisHash;
    qint64 firstSigned = 0;
    QHash<QString, qint64> keys;                // registered key -> its row
    QHash<QString, qint64> series;              // series -> its last number
    std::vector<VerifyRow> batch, next;
    if (!fetch(0, batch))
        return result;
    while (!batch.empty()) {
        std::atomic<size_t> slice{0};
        std::vector<std::future<void>> helpers;
        for (int t = 1; t < threads; ++t)
            helpers.push_back(std::async(std::launch::async, [&] { checkSlices(batch, slice); }));
        const bool more = qint64(batch.size()) == batchRows;
        const bool fetched = more ? fetch(batch.back().seq, next) : (next.clear(), true);
        checkSlices(batch, slice);
        for (std::future<void> &h : helpers)
            h.get();
        for (const VerifyRow &r : batch) {
            ++result.rows;
            auto bad = [&](const QString &why) { issue(VerifyIssue::What::Row, r.seq, r.columns.uuid, {}, why); };
            if (r.seq != expectedSeq)
                bad(r.seq > expectedSeq ? QStringLiteral("rows %1 to %2 are missing").arg(expectedSeq).arg(r.seq - 1)
                                        : QStringLiteral("out of order"));
            if (r.prev != prevHash)
                bad(QStringLiteral("it does not follow the row before it (its previous hash differs)"));
            const bool isSigned = !r.signature.isEmpty();
            if (!r.hashOk)
                bad(QStringLiteral("its hash does not match its content"));
            if (!r.contentProblem.isEmpty())
                bad(r.contentProblem);
            if (isSigned) {
                ++result.signedRows;
                if (firstSigned == 0)
                    firstSigned = r.seq;
                if (!r.signatureOk)
                    bad(QStringLiteral("its signature is not its key's signature of it (the row was changed, or signed "
                                       "without the bench's key)"));
                if (r.columns.kind == QLatin1String("bench-key")) {
                    // A key registers itself: the row names the key that signs it.
                    if (r.keyInContent != r.keyId)
                        bad(QStringLiteral("a key's registration signed by another key"));
                    else if (!keys.contains(r.keyId)) {
                        keys.insert(r.keyId, r.seq);
                        result.keys << r.keyId;
                    }
                    if (!ownKey.isEmpty() && r.columns.bench == options.benchName && r.keyId != ownKey)
                        foreignKeyRows << r.seq;
                } else if (!keys.contains(r.keyId)) {
                    bad(QStringLiteral("signed by a key that is not registered before it (%1...)").arg(r.keyId.left(16)));
                }
            } else if (firstSigned > 0 || (signingFrom > 0 && r.seq >= signingFrom)) {
                bad(QStringLiteral("it is not signed, though every row from row %1 on is")
                        .arg(firstSigned > 0 ? std::min(firstSigned, signingFrom > 0 ? signingFrom : firstSigned) : signingFrom));
            } else if (!r.keyId.isEmpty() || !r.writer.isEmpty()) {
                bad(QStringLiteral("it names a key or a writer but carries no signature"));
            }
            if (!r.columns.series.isEmpty()) {
                const qint64 last = series.value(r.columns.series, 0);
                if (r.columns.number != last + 1) {
                    const QString why =
                        r.columns.number <= last
                            ? QStringLiteral("number %1 is reserved again at row %2 (the last was %3)").arg(r.columns.number).arg(r.seq).arg(last)
                            : QStringLiteral("number %1 at row %2 follows number %3: %4 missing")
                                  .arg(r.columns.number)
                                  .arg(r.seq)
                                  .arg(last)
                                  .arg(r.columns.number == last + 2 ? QStringLiteral("number %1 is").arg(last + 1)
                                                                    : QStringLiteral("numbers %1 to %2 are").arg(last + 1).arg(r.columns.number - 1));
                    issue(VerifyIssue::What::Series, r.seq, r.columns.uuid, r.columns.series, why);
                }
                series.insert(r.columns.series, std::max(last, r.columns.number));
            }
            for (auto it = known.constFind(r.seq); it != known.constEnd() && it.key() == r.seq; ++it)
                if (it->head.hash != r.hash)
                    issue(VerifyIssue::What::Head, r.seq, r.columns.uuid, it->source,
                          QStringLiteral("the history's row %1 is not the row of that head (its hash %2..., the head's %3...): "
                                         "the history was rewritten or replaced from this row on, or before it")
                              .arg(r.seq)
                              .arg(r.hash.left(12), it->head.hash.left(12)));
            if (options.files)
                for (const RecordFile &f : r.files)
                    checkFile(r.seq, f);
            expectedSeq = r.seq + 1;
            prevHash = r.hash;
        }
        if (!fetched)
            return result;
        if (options.cancel && options.cancel->load()) {
            result.problem = {Problem::Code::QueryFailed, m_location.describe(), QStringLiteral("the verification was stopped")};
            return result;
        }
        batch.swap(next);
    }
    result.head = {expectedSeq - 1, prevHash};
    if (!ownKey.isEmpty() && !foreignKeyRows.isEmpty() && !keys.contains(ownKey))
        issue(VerifyIssue::What::Row, foreignKeyRows.first(), {}, {},
              QStringLiteral("a key registered in this bench's name (%1) that is not the key in %2, which this history "
                             "does not hold: the history was rewritten under another key")
                  .arg(options.benchName, QDir::toNativeSeparators(options.keyFile)));
    // Heads beyond the last row: the history is shorter than it once was.
    for (const KnownHead &h : std::as_const(known))
        if (h.head.seq >= expectedSeq)
            issue(VerifyIssue::What::Head, h.head.seq, {}, h.source,
                  QStringLiteral("the history ends at row %1, before this head: its last rows were cut off, or it was "
                                 "rolled back to an older copy")
                      .arg(expectedSeq - 1));
        else if (h.head.seq == 0 && h.head.hash != kGenesisHash)
            issue(VerifyIssue::What::Head, 0, {}, h.source, QStringLiteral("not a head of any history"));
    return result;
}

ServerSetupResult Store::setupServer(const Location &location, const ServerSetup &setup)
{
    ServerSetupResult out;
    if (location.engine != Engine::Postgresql) {
        out.problem = {Problem::Code::CannotOpen, location.describe(), QStringLiteral("the set-up is for a PostgreSQL server")};
        return out;
    }
    // Opened as the administrator: the history is made, or brought up to date, by that role.
    Store store;
    if (Problem p = store.open(location)) {
        out.problem = p;
        return out;
    }
    if (store.isReadOnly()) {
        out.problem = store.openNotice();
        return out;
    }
    out.done << QStringLiteral("the history's tables are at schema %1").arg(store.schemaVersion());
    QSqlDatabase db = store.database();
    QSqlQuery q(db);
    auto failed = [&](const QString &step) {
        out.problem = {Problem::Code::WriteFailed, location.describe(), QStringLiteral("%1: %2").arg(step, errorDetail(q.lastError()))};
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return out;
    };
    const QSqlDriver *driver = db.driver();
    auto ident = [driver](const QString &name) { return driver->escapeIdentifier(name, QSqlDriver::TableName); };
    for (const QString &role : setup.benchRoles) {
        q.prepare(QStringLiteral("SELECT rolsuper FROM pg_roles WHERE rolname = ?"));
        q.addBindValue(role);
        if (!q.exec())
            return failed(QStringLiteral("the roles cannot be read"));
        if (!q.next()) {
            out.problem = {Problem::Code::WriteFailed, location.describe(),
                           QStringLiteral("there is no role %1: make it first (CREATE ROLE %1 LOGIN PASSWORD '...')").arg(role)};
            return out;
        }
        if (q.value(0).toBool()) {
            out.problem = {Problem::Code::WriteFailed, location.describe(),
                           QStringLiteral("%1 is a superuser, which no grant can hold back: benches need roles of their own").arg(role)};
            return out;
        }
    }
    if (setup.heads) {
        if (const QString why = ensureHeadsTable(db); !why.isEmpty()) {
            out.problem = {Problem::Code::WriteFailed, location.describe(), QStringLiteral("the heads' table: %1").arg(why)};
            return out;
        }
    }
    if (!q.exec(QStringLiteral("BEGIN")))
        return failed(QStringLiteral("begin"));
    QStringList tables = {QStringLiteral("history_schema"), QStringLiteral("history_entries"), QStringLiteral("history_meta")};
    if (setup.heads)
        tables << QStringLiteral("history_heads");
    // The administrator owns everything: no bench role can drop or alter a table, switch a
    // trigger off or grant itself more.
    for (const QString &t : tables)
        if (!q.exec(QStringLiteral("ALTER TABLE %1 OWNER TO CURRENT_USER").arg(t)))
            return failed(QStringLiteral("%1 cannot be given to the administrator's role (run --setup-server as a superuser, "
                                         "or as a member of the role that owns it)").arg(t));
    for (const char *f : {"history_refuse_change()", "history_stamp_row()", "history_stamp_head()"}) {
        QSqlQuery exists(db);
        if (exists.exec(QStringLiteral("SELECT to_regprocedure('%1')").arg(QLatin1String(f))) && exists.next() && !exists.value(0).isNull())
            if (!q.exec(QStringLiteral("ALTER FUNCTION %1 OWNER TO CURRENT_USER").arg(QLatin1String(f))))
                return failed(QStringLiteral("the function %1").arg(QLatin1String(f)));
    }
    out.done << QStringLiteral("tables %1 owned by the administrator's role, with the triggers that refuse UPDATE, "
                               "DELETE and TRUNCATE and stamp each row's time and role")
                    .arg(tables.join(QLatin1String(", ")));
    for (const QString &t : tables)
        if (!q.exec(QStringLiteral("REVOKE ALL ON %1 FROM PUBLIC").arg(t)))
            return failed(QStringLiteral("revoke on %1").arg(t));
    for (const QString &role : setup.benchRoles) {
        const QString r = ident(role);
        if (!q.exec(QStringLiteral("REVOKE ALL ON %1 FROM %2").arg(tables.join(QLatin1String(", ")), r))
            || !q.exec(QStringLiteral("GRANT SELECT ON history_schema, history_meta TO %1").arg(r))
            || !q.exec(QStringLiteral("GRANT SELECT, INSERT ON history_entries TO %1").arg(r))
            || (setup.heads && !q.exec(QStringLiteral("GRANT SELECT, INSERT ON history_heads TO %1").arg(r)))
            || !q.exec(QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2").arg(ident(currentSchema(db)), r)))
            return failed(QStringLiteral("the grants of %1").arg(role));
        out.done << QStringLiteral("%1 may read the history and add rows (INSERT, SELECT), nothing else").arg(role);
    }
    if (!q.exec(QStringLiteral("COMMIT")))
        return failed(QStringLiteral("commit"));
    // Nobody but the administrator makes objects beside the history (PostgreSQL 15 has it so).
    QSqlQuery schema(db);
    if (schema.exec(QStringLiteral("REVOKE CREATE ON SCHEMA %1 FROM PUBLIC").arg(ident(currentSchema(db)))))
        out.done << QStringLiteral("PUBLIC may not make tables in schema %1").arg(currentSchema(db));
    else
        out.done << QStringLiteral("note: CREATE on schema %1 could not be taken from PUBLIC (%2)")
                        .arg(currentSchema(db), errorDetail(schema.lastError()));
    return out;
}

QList<StoredEntry> Store::rowsNamingFile(const QString &sha256)
{
    if (sha256.size() != 64)
        return {};
    // The content is canonical ASCII: a file's hash appears in it exactly so.
    return rowsWhoseContentIsLike(QStringLiteral("%\"sha256\":\"%1\"%").arg(sha256.toLower()));
}

QList<StoredEntry> Store::rowsNamingFileName(const QString &fileName)
{
    if (fileName.isEmpty())
        return {};
    // The name as the canonical content writes it inside a path, then each row's files compared.
    QByteArray escaped = canonicalJson(fileName);
    escaped = escaped.mid(1, escaped.size() - 2);
    escaped.replace('%', "\\%").replace('_', "\\_");
    QList<StoredEntry> out;
    for (const StoredEntry &s : rowsWhoseContentIsLike(QStringLiteral("%") + QString::fromLatin1(escaped) + QStringLiteral("\"%")))
        for (const RecordFile &f : s.entry.calibration.files + s.entry.certificate.files)
            if (f.name() == fileName) {
                out.append(s);
                break;
            }
    return out;
}

namespace {

// The LIKE pattern that finds a member with this text in canonical content: "member":"text".
QString memberPattern(const QString &member, const QString &text)
{
    QByteArray needle = canonicalJson(member) + ':' + canonicalJson(text);
    needle.replace('\\', "\\\\").replace('%', "\\%").replace('_', "\\_");
    return QStringLiteral("%") + QString::fromLatin1(needle) + QStringLiteral("%");
}

QString kindList(const QList<Kind> &kinds, QVariantList *binds)
{
    QStringList marks;
    for (Kind k : kinds) {
        marks << QStringLiteral("?");
        *binds << kindName(k);
    }
    return marks.join(QLatin1String(", "));
}

} // namespace

QList<StoredEntry> Store::rowsNaming(const QList<Kind> &kinds, const QString &member, const QString &text)
{
    QList<StoredEntry> out;
    m_lastProblem = {};
    if (!isOpen() || kinds.isEmpty())
        return out;
    QVariantList binds;
    const QString in = kindList(kinds, &binds);
    binds << memberPattern(member, text);
    QSqlQuery q(database());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT %1 FROM history_entries WHERE kind IN (%2) AND content LIKE ? ESCAPE '\\' ORDER BY seq")
                  .arg(storedColumns(), in));
    for (const QVariant &b : binds)
        q.addBindValue(b);
    if (!q.exec()) {
        noteFailure(q);
        return out;
    }
    while (q.next())
        if (std::optional<StoredEntry> stored = storedFrom(q))
            out.append(std::move(*stored));
    return out;
}

AppendResult Store::appendUnlessNamed(const QList<Entry> &entries, const NamedRows &named,
                                      const std::function<QString(const QList<StoredEntry> &)> &conflict, QString *refused)
{
    if (refused)
        refused->clear();
    if (m_schema < kSignedSchema) {
        AppendResult result;
        result.problem = {Problem::Code::WriteFailed, m_location.describe(),
                          QStringLiteral("this history's schema keeps no certificates")};
        return result;
    }
    for (const Entry &e : entries)
        if (e.kind == Kind::BenchKey || e.kind == Kind::NumberReserved) {
            AppendResult result;
            result.problem = {Problem::Code::WriteFailed, m_location.describe(),
                              QStringLiteral("a %1 row is made by the history itself").arg(kindName(e.kind))};
            return result;
        }
    QList<QByteArray> contents;
    for (const Entry &e : entries)
        contents.append(contentOf(e));
    QString why;
    // The rows that stand in the way are read under the chain's lock: a row appended by another
    // bench a moment before is among them.
    AppendResult result = appendSigned(contents, entries, [&](QSqlQuery &q, QList<Entry> &, QList<QByteArray> &) -> QString {
        QVariantList binds;
        const QString in = kindList(named.kinds, &binds);
        binds << memberPattern(named.member, named.text);
        q.prepare(QStringLiteral("SELECT %1 FROM history_entries WHERE kind IN (%2) AND content LIKE ? ESCAPE '\\' ORDER BY seq")
                      .arg(storedColumns(), in));
        for (const QVariant &b : binds)
            q.addBindValue(b);
        if (!q.exec())
            return QStringLiteral("the rows of %1 cannot be read").arg(named.text);
        QList<StoredEntry> found;
        while (q.next())
            if (std::optional<StoredEntry> stored = storedFrom(q))
                found.append(std::move(*stored));
        q.finish();
        why = conflict ? conflict(found) : QString();
        return why;
    });
    if (!why.isEmpty() && refused)
        *refused = why;
    return result;
}

QList<StoredEntry> Store::rowsWhoseContentIsLike(const QString &pattern)
{
    QList<StoredEntry> out;
    if (!isOpen())
        return out;
    QSqlQuery q(database());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT %1 FROM history_entries WHERE content LIKE ? ESCAPE '\\' ORDER BY seq").arg(storedColumns()));
    q.addBindValue(pattern);
    if (!q.exec()) {
        noteFailure(q);
        return out;
    }
    while (q.next()) {
        StoredEntry s;
        s.seq = q.value(0).toLongLong();
        s.recorded = timeFromText(q.value(1).toString());
        s.content = q.value(2).toString().toUtf8();
        s.prevHash = q.value(3).toString();
        s.hash = q.value(4).toString();
        s.writer = q.value(5).toString();
        s.keyId = q.value(6).toString();
        s.signature = q.value(7).toString();
        // A row whose content no longer reads still names the file; its check says what is wrong.
        if (std::optional<Entry> e = entryFromContent(s.content))
            s.entry = std::move(*e);
        out.append(s);
    }
    return out;
}

QList<VerifyIssue> Store::verifyRange(qint64 from, qint64 to)
{
    QList<VerifyIssue> out;
    if (!isOpen() || from > to)
        return out;
    const bool signedSchema = m_schema >= kSignedSchema;
    const QString columns = signedSchema ? QStringLiteral("writer, key_id, signature, series, number")
                                         : QStringLiteral("'', '', '', '', 0");
    // Not forward-only: the loop asks for a key's registration as it goes, and PostgreSQL's
    // forward-only results (read a row at a time) are lost to a second query on the connection.
    QSqlQuery q(database());
    q.prepare(QStringLiteral("SELECT seq, uuid, kind, occurred, recorded, unit, variant, firmware, technician, verdict, "
                             "corrects, bench, content, prev_hash, hash, %1 FROM history_entries WHERE seq >= ? AND seq <= ? "
                             "ORDER BY seq")
                  .arg(columns));
    q.addBindValue(std::max<qint64>(1, from));
    q.addBindValue(to);
    if (!q.exec()) {
        m_lastProblem = problemFrom(q, Problem::Code::QueryFailed);
        return out;
    }
    QSet<QString> keysSeen;
    qint64 expected = std::max<qint64>(1, from);
    QString prev;
    while (q.next()) {
        VerifyRow r;
        r.seq = q.value(0).toLongLong();
        r.columns = {q.value(1).toString(), q.value(2).toString(), q.value(3).toString(), q.value(5).toString(),
                     q.value(6).toString(), q.value(7).toLongLong(), q.value(8).toString(), q.value(9).toString(),
                     q.value(10).toString(), q.value(11).toString(), q.value(18).toString(), q.value(19).toLongLong()};
        r.recorded = q.value(4).toString();
        r.content = q.value(12).toString().toUtf8();
        r.prev = q.value(13).toString();
        r.hash = q.value(14).toString();
        r.writer = q.value(15).toString();
        r.keyId = q.value(16).toString();
        r.signature = q.value(17).toString();
        checkRow(r, false);
        auto bad = [&](const QString &why) { out.append({VerifyIssue::What::Row, r.seq, r.columns.uuid, {}, why}); };
        if (r.seq != expected)
            bad(QStringLiteral("rows %1 to %2 are missing").arg(expected).arg(r.seq - 1));
        if (!prev.isEmpty() && r.prev != prev)
            bad(QStringLiteral("it does not follow the row before it (its previous hash differs)"));
        if (!r.hashOk)
            bad(QStringLiteral("its hash does not match its content"));
        if (!r.contentProblem.isEmpty())
            bad(r.contentProblem);
        if (!r.signature.isEmpty()) {
            if (!r.signatureOk)
                bad(QStringLiteral("its signature is not its key's signature of it (the row was changed, or signed "
                                   "without the bench's key)"));
            // Its key registered in the history before it, by a row signed with that key.
            if (!keysSeen.contains(r.keyId)) {
                QSqlQuery k(database());
                k.prepare(QStringLiteral("SELECT seq FROM history_entries WHERE kind = 'bench-key' AND key_id = ? AND seq <= ? "
                                         "ORDER BY seq LIMIT 1"));
                k.addBindValue(r.keyId);
                k.addBindValue(r.seq);
                if (k.exec() && k.next())
                    keysSeen.insert(r.keyId);
                else
                    bad(QStringLiteral("signed by a key that is not registered before it (%1...)").arg(r.keyId.left(16)));
            }
        }
        expected = r.seq + 1;
        prev = r.hash;
    }
    if (expected <= to)
        out.append({VerifyIssue::What::Row, expected, {}, {},
                    expected == to ? QStringLiteral("the row is missing") : QStringLiteral("rows %1 to %2 are missing").arg(expected).arg(to)});
    return out;
}

} // namespace history
