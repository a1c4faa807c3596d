#include "HistoryConfig.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>

namespace history {

namespace {

// The entries of one section, keys in lower case; a repeated key gives its first value, as the
// program's own INI reader does.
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
        if (!inSection)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed().toLower();
        if (!key.isEmpty() && !out.contains(key))
            out.insert(key, line.mid(eq + 1).trimmed());
    }
    return out;
}

} // namespace

QString Location::describe() const
{
    switch (engine) {
    case Engine::Off: return QStringLiteral("off");
    case Engine::Sqlite: return QDir::toNativeSeparators(path);
    case Engine::Postgresql: {
        QString where = host.isEmpty() ? QStringLiteral("localhost") : host;
        QString text = QStringLiteral("PostgreSQL %1 on %2:%3").arg(database, where).arg(port);
        if (!user.isEmpty())
            text += QStringLiteral(" as %1").arg(user);
        return text;
    }
    }
    return {};
}

QString dataFolder()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::home().filePath(QStringLiteral(".local/share"));
    return QDir(base).filePath(QStringLiteral("VQ3580V_D"));
}

QString defaultDatabasePath() { return QDir(dataFolder()).filePath(QStringLiteral("history.sqlite")); }
QString defaultQueuePath() { return QDir(dataFolder()).filePath(QStringLiteral("history-queue.sqlite")); }

Settings settingsFromIni(const QString &iniText)
{
    Settings s;
    const QHash<QString, QString> e = sectionEntries(iniText, kIniSection);
    auto value = [&e](const char *key) { return e.value(QString::fromLatin1(key).toLower()); };

    const QString engine = value("Engine").toLower();
    if (engine.isEmpty() || engine == QLatin1String("sqlite"))
        s.location.engine = Engine::Sqlite;
    else if (engine == QLatin1String("postgresql") || engine == QLatin1String("postgres"))
        s.location.engine = Engine::Postgresql;
    else if (engine == QLatin1String("off") || engine == QLatin1String("none"))
        s.location.engine = Engine::Off;
    else
        s.warnings << QStringLiteral("[History] Engine=%1 is not known (sqlite, postgresql or off): "
                                     "the history stays in the local SQLite file")
                          .arg(value("Engine"));

    s.location.path = value("Path");
    if (s.location.path.isEmpty())
        s.location.path = defaultDatabasePath();
    s.location.host = value("Host");
    if (const QString port = value("Port"); !port.isEmpty()) {
        bool ok = false;
        const int p = port.toInt(&ok);
        if (ok && p > 0 && p < 65536)
            s.location.port = p;
        else
            s.warnings << QStringLiteral("[History] Port=%1 is no port number: 5432 is used").arg(port);
    }
    if (const QString db = value("Database"); !db.isEmpty())
        s.location.database = db;
    s.location.user = value("User");
    s.queuePath = value("Queue");
    if (s.queuePath.isEmpty())
        s.queuePath = defaultQueuePath();
    s.bench = value("Bench");
    if (const QString months = value("DueMonths"); !months.isEmpty()) {
        bool ok = false;
        const int m = months.toInt(&ok);
        if (ok && m >= 1 && m <= 120)
            s.dueMonths = m;
        else
            s.warnings << QStringLiteral("[History] DueMonths=%1 is not a number of months from 1 to 120: %2 is used")
                              .arg(months)
                              .arg(kDefaultDueMonths);
    }
    if (e.contains(QStringLiteral("password")))
        s.warnings << QStringLiteral("[History] Password is ignored: a password does not belong in the INI file. "
                                     "Put it in ~/.pgpass (or the file PGPASSFILE names) or in PGPASSWORD");
    return s;
}

} // namespace history
