#include "HistoryStore.h"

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

#include <algorithm>
#include <set>

namespace history {

namespace {

const QLatin1String kSqliteDriver("QSQLITE");
const QLatin1String kPostgresDriver("QPSQL");

// An SQLite file starts with these 16 bytes; its header is 100 bytes long.
constexpr char kSqliteMagic[] = "SQLite format 3";   // + the terminating zero byte
constexpr qint64 kSqliteHeaderBytes = 100;

// SQLite's primary result codes (QSqlError::nativeErrorCode() carries them as text).
enum SqliteCode { kBusy = 5, kLocked = 6, kReadOnly = 8, kIoErr = 10, kCorrupt = 11, kFull = 13, kCantOpen = 14, kNotADb = 26 };

// Serialises appends to the PostgreSQL chain across every bench; the advisory key serialises
// migrations (any number, as long as only this program uses it).
constexpr qint64 kMigrationLockKey = 358035800;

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
    };
    return list;
}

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
    if (what == What::File)
        return QStringLiteral("file %1 (row %2): %3").arg(QDir::toNativeSeparators(path)).arg(seq).arg(reason);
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
    // seq, recorded, content, prev_hash, hash
    StoredEntry s;
    s.seq = q.value(0).toLongLong();
    s.recorded = timeFromText(q.value(1).toString());
    s.content = q.value(2).toString().toUtf8();
    s.prevHash = q.value(3).toString();
    s.hash = q.value(4).toString();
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
    q.prepare(QStringLiteral("SELECT seq, recorded, content, prev_hash, hash FROM history_entries WHERE seq = ?"));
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
    q.prepare(QStringLiteral("SELECT seq, recorded, content, prev_hash, hash FROM history_entries WHERE uuid = ?"));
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
        q.prepare(QStringLiteral("SELECT seq, recorded, content, prev_hash, hash FROM history_entries WHERE corrects <> '' AND corrects = ? "
                                 "ORDER BY seq"));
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
        q.prepare(QStringLiteral("SELECT e.seq, e.recorded, e.content, e.prev_hash, e.hash FROM history_entries e")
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

    qint64 expectedSeq = 1;
    QString prevHash = kGenesisHash;
    qint64 last = 0;
    for (;;) {
        QSqlQuery q(database());
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("SELECT seq, uuid, kind, occurred, recorded, unit, variant, firmware, technician, verdict, "
                                 "corrects, bench, content, prev_hash, hash FROM history_entries WHERE seq > ? "
                                 "ORDER BY seq LIMIT %1")
                      .arg(std::max<qint64>(1, options.batchRows)));
        q.addBindValue(last);
        if (!q.exec()) {
            result.problem = problemFrom(q, Problem::Code::QueryFailed);
            return result;
        }
        qint64 n = 0;
        while (q.next()) {
            ++n;
            ++result.rows;
            const Row r = rowFrom(q);
            const QString recordedText = q.value(4).toString();
            const QByteArray content = q.value(12).toString().toUtf8();
            const QString storedPrev = q.value(13).toString();
            const QString storedHash = q.value(14).toString();
            last = r.seq;

            auto bad = [&](const QString &why) { issue(VerifyIssue::What::Row, r.seq, r.uuid, {}, why); };
            if (r.seq != expectedSeq)
                bad(r.seq > expectedSeq ? QStringLiteral("rows %1 to %2 are missing").arg(expectedSeq).arg(r.seq - 1)
                                        : QStringLiteral("out of order"));
            if (storedPrev != prevHash)
                bad(QStringLiteral("it does not follow the row before it (its previous hash differs)"));
            if (chainHash(r.seq, recordedText, storedPrev, content) != storedHash)
                bad(QStringLiteral("its hash does not match its content"));
            QString why;
            const std::optional<Entry> e = entryFromContent(content, &why);
            if (!e) {
                bad(QStringLiteral("its content cannot be read: %1").arg(why));
            } else {
                QStringList differ;
                if (r.uuid != e->uuid) differ << QStringLiteral("uuid");
                if (q.value(2).toString() != kindName(e->kind)) differ << QStringLiteral("kind");
                if (q.value(3).toString() != timeText(e->time)) differ << QStringLiteral("time");
                if (r.serial != e->unit.serial) differ << QStringLiteral("unit");
                if (r.variant != e->unit.variant) differ << QStringLiteral("variant");
                if (r.firmware != e->unit.firmware || q.value(7).toLongLong() != qint64(e->unit.firmware))
                    differ << QStringLiteral("firmware");
                if (r.technician != e->technician) differ << QStringLiteral("technician");
                if (q.value(9).toString() != verdictName(e->verdict())) differ << QStringLiteral("verdict");
                if (r.corrects != e->corrects) differ << QStringLiteral("corrects");
                if (r.bench != e->bench) differ << QStringLiteral("bench");
                if (!timeFromText(recordedText).isValid()) differ << QStringLiteral("recorded");
                if (!differ.isEmpty())
                    bad(QStringLiteral("its columns differ from its content (%1)").arg(differ.join(QLatin1String(", "))));
                if (options.files)
                    for (const RecordFile &f : e->calibration.files)
                        checkFile(r.seq, f);
            }
            expectedSeq = r.seq + 1;
            prevHash = storedHash;
        }
        if (n < std::max<qint64>(1, options.batchRows))
            break;
    }
    return result;
}

} // namespace history
