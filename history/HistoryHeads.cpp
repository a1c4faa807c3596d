#include "HistoryHeads.h"

#include "HistoryKey.h"

#include <QAtomicInteger>
#include <QDir>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>

namespace history {

namespace {

// The entries of one section, keys in lower case, the first of a repeated key.
QHash<QString, QString> sectionEntries(const QString &text, const QString &section)
{
    QHash<QString, QString> out;
    bool inSection = false;
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            qsizetype close = line.indexOf(QLatin1Char(']'));
            if (close < 0)
                close = line.size();
            inSection = line.mid(1, close - 1).trimmed().compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (!inSection || eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed().toLower();
        if (!out.contains(key))
            out.insert(key, line.mid(eq + 1).trimmed());
    }
    return out;
}

QAtomicInteger<quint64> s_connections = 0;

QString errorText(const QSqlError &e)
{
    const QString t = e.databaseText().trimmed();
    return t.isEmpty() ? e.driverText().trimmed() : t;
}

// A connection of its own for one call, on the calling thread, removed when it goes.
class Connection
{
public:
    Connection(const Location &l, int timeoutSeconds)
        : m_name(QStringLiteral("vq3580-heads-%1").arg(++s_connections))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
        if (!l.host.isEmpty())
            db.setHostName(l.host);
        db.setPort(l.port);
        db.setDatabaseName(l.database);
        if (!l.user.isEmpty())
            db.setUserName(l.user);
        db.setConnectOptions(QStringLiteral("connect_timeout=%1;application_name=vq3580-heads").arg(std::max(2, timeoutSeconds)));
        if (!db.open())
            m_error = QStringLiteral("%1: %2").arg(l.describe(), errorText(db.lastError()));
    }
    ~Connection()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }
    const QString &error() const { return m_error; }

private:
    QString m_name;
    QString m_error;
};

const QString kStampExpr =
    QStringLiteral("to_char(transaction_timestamp() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')");

} // namespace

TrustSettings trustSettingsFromIni(const QString &iniText)
{
    TrustSettings t;
    const QHash<QString, QString> signing = sectionEntries(iniText, kSigningIniSection);
    t.keyFile = signing.value(QStringLiteral("keyfile"));
    if (!t.keyFile.isEmpty() && QDir::isRelativePath(t.keyFile))
        t.keyFile = QDir::home().filePath(t.keyFile);
    if (t.keyFile.isEmpty())
        t.keyFile = defaultKeyPath();

    const QHash<QString, QString> heads = sectionEntries(iniText, kHeadsIniSection);
    if (!heads.value(QStringLiteral("host")).isEmpty() || !heads.value(QStringLiteral("database")).isEmpty()) {
        Location l;
        l.engine = Engine::Postgresql;
        l.host = heads.value(QStringLiteral("host"));
        if (const QString port = heads.value(QStringLiteral("port")); !port.isEmpty()) {
            bool ok = false;
            const int p = port.toInt(&ok);
            if (ok && p > 0 && p < 65536)
                l.port = p;
            else
                t.warnings << QStringLiteral("[HistoryHeads] Port=%1 is no port number: 5432 is used").arg(port);
        }
        if (const QString db = heads.value(QStringLiteral("database")); !db.isEmpty())
            l.database = db;
        l.user = heads.value(QStringLiteral("user"));
        t.headsServer = l;
    }
    if (heads.contains(QStringLiteral("password")))
        t.warnings << QStringLiteral("[HistoryHeads] Password is ignored: a password does not belong in the INI file. "
                                     "Put it in ~/.pgpass (or the file PGPASSFILE names) or in PGPASSWORD");
    return t;
}

QString ensureHeadsTable(QSqlDatabase &db)
{
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("SELECT 1 FROM information_schema.tables WHERE table_schema = current_schema() "
                              "AND table_name = 'history_heads'"))
        && q.next())
        return {};
    // Kept once per history and row; the server stamps when and as whom, and nothing is ever
    // changed or removed.
    const QStringList statements = {
        QStringLiteral("CREATE TABLE IF NOT EXISTS history_heads (history_id TEXT NOT NULL, seq BIGINT NOT NULL, "
                       "hash TEXT NOT NULL, key_id TEXT NOT NULL, bench TEXT NOT NULL, sent TEXT NOT NULL, "
                       "writer TEXT NOT NULL, PRIMARY KEY (history_id, seq))"),
        QStringLiteral("CREATE OR REPLACE FUNCTION history_refuse_change() RETURNS trigger LANGUAGE plpgsql AS $$ "
                       "BEGIN RAISE EXCEPTION 'the calibration history is append-only: % on % refused', TG_OP, TG_TABLE_NAME; "
                       "END $$"),
        QStringLiteral("CREATE OR REPLACE FUNCTION history_stamp_head() RETURNS trigger LANGUAGE plpgsql AS $$ "
                       "BEGIN NEW.sent := %1; NEW.writer := session_user; RETURN NEW; END $$")
            .arg(kStampExpr),
        QStringLiteral("DROP TRIGGER IF EXISTS history_heads_stamp ON history_heads"),
        QStringLiteral("CREATE TRIGGER history_heads_stamp BEFORE INSERT ON history_heads "
                       "FOR EACH ROW EXECUTE FUNCTION history_stamp_head()"),
        QStringLiteral("DROP TRIGGER IF EXISTS history_heads_append_only ON history_heads"),
        QStringLiteral("CREATE TRIGGER history_heads_append_only BEFORE UPDATE OR DELETE ON history_heads "
                       "FOR EACH ROW EXECUTE FUNCTION history_refuse_change()"),
        QStringLiteral("DROP TRIGGER IF EXISTS history_heads_no_truncate ON history_heads"),
        QStringLiteral("CREATE TRIGGER history_heads_no_truncate BEFORE TRUNCATE ON history_heads "
                       "FOR EACH STATEMENT EXECUTE FUNCTION history_refuse_change()"),
    };
    if (!q.exec(QStringLiteral("BEGIN")))
        return errorText(q.lastError());
    for (const QString &s : statements)
        if (!q.exec(s)) {
            const QString why = errorText(q.lastError());
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            return why;
        }
    if (!q.exec(QStringLiteral("COMMIT")))
        return errorText(q.lastError());
    return {};
}

QString sendHead(const Location &server, const SentHead &head, int connectTimeoutSeconds)
{
    Connection c(server, connectTimeoutSeconds);
    if (!c.error().isEmpty())
        return c.error();
    QSqlDatabase db = c.db();
    if (const QString why = ensureHeadsTable(db); !why.isEmpty())
        return QStringLiteral("%1 keeps no heads: %2").arg(server.describe(), why);
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO history_heads (history_id, seq, hash, key_id, bench, sent, writer) "
                             "VALUES (?, ?, ?, ?, ?, '', '') ON CONFLICT (history_id, seq) DO NOTHING"));
    q.addBindValue(head.historyId);
    q.addBindValue(head.head.seq);
    q.addBindValue(head.head.hash);
    q.addBindValue(head.keyId);
    q.addBindValue(head.bench);
    if (!q.exec())
        return QStringLiteral("%1: %2").arg(server.describe(), errorText(q.lastError()));
    return {};
}

QList<SentHead> headsOnServer(const Location &server, const QString &historyId, QString *error, int connectTimeoutSeconds)
{
    QList<SentHead> out;
    error->clear();
    Connection c(server, connectTimeoutSeconds);
    if (!c.error().isEmpty()) {
        *error = c.error();
        return out;
    }
    QSqlQuery q(c.db());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT seq, hash, key_id, bench, sent, writer FROM history_heads WHERE history_id = ? ORDER BY seq"));
    q.addBindValue(historyId);
    if (!q.exec()) {
        // A server that was never sent a head has no table yet: it holds no heads.
        if (q.lastError().nativeErrorCode() == QLatin1String("42P01"))
            return out;
        *error = QStringLiteral("%1: %2").arg(server.describe(), errorText(q.lastError()));
        return out;
    }
    while (q.next())
        out.append({historyId, {q.value(0).toLongLong(), q.value(1).toString()}, q.value(2).toString(),
                    q.value(3).toString(), q.value(4).toString(), q.value(5).toString()});
    return out;
}

} // namespace history
