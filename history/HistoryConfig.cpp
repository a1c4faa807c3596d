#include "HistoryConfig.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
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

// A folder of the user's from an XDG variable: only an absolute path counts, as the
// specification says.
QString xdgFolder(const char *variable, const QString &fallback)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return value;
    return fallback;
}

} // namespace

QString Location::destination() const
{
    switch (engine) {
    case Engine::Off: return QStringLiteral("off:");
    case Engine::Sqlite: return QStringLiteral("sqlite:") + QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    case Engine::Postgresql:
        return QStringLiteral("postgresql://%1@%2:%3/%4").arg(user, host).arg(port).arg(database);
    }
    return {};
}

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

QString expandPath(const QString &path, const QString &base)
{
    if (path.isEmpty())
        return path;
    QString p = path;
    if (p == QLatin1String("~"))
        p = QDir::homePath();
    else if (p.startsWith(QLatin1String("~/")))
        p = QDir::homePath() + p.mid(1);
    if (QDir::isRelativePath(p))
        p = base.isEmpty() ? QFileInfo(p).absoluteFilePath() : QDir(base).absoluteFilePath(p);
    return QDir::cleanPath(p);
}

QString queueFileName(const Location &location)
{
    if (location.engine == Engine::Sqlite
        && QDir::cleanPath(QFileInfo(location.path).absoluteFilePath()) == QDir::cleanPath(defaultDatabasePath()))
        return QStringLiteral("history-queue.sqlite");
    // A name a person recognises, and a hash that keeps two histories of that name apart.
    QString name = location.engine == Engine::Postgresql ? location.database : QFileInfo(location.path).completeBaseName();
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]+"));
    name.replace(unsafe, QStringLiteral("_"));
    name = name.left(40);
    const QByteArray hash =
        QCryptographicHash::hash(location.destination().toUtf8(), QCryptographicHash::Sha256).toHex().left(10);
    return QStringLiteral("history-queue-%1-%2.sqlite").arg(name, QString::fromLatin1(hash));
}

QString defaultQueuePath(const Location &location) { return QDir(dataFolder()).filePath(queueFileName(location)); }

namespace {

QString cacheFolder()
{
    return QDir(xdgFolder("XDG_CACHE_HOME", QDir::home().filePath(QStringLiteral(".cache")))).filePath(QStringLiteral("VQ3580V_D"));
}

QString runtimeFolder()
{
    // No runtime folder of the user's without the variable (Qt would make one under /tmp).
    const QString base = xdgFolder("XDG_RUNTIME_DIR", QString());
    return base.isEmpty() || !QFileInfo(base).isDir() ? QString() : QDir(base).filePath(QStringLiteral("VQ3580V_D"));
}

} // namespace

QStringList queuePlaces(const Settings &settings)
{
    QStringList places{QDir::cleanPath(settings.queuePath.isEmpty() ? defaultQueuePath(settings.location) : settings.queuePath)};
    const QString name = queueFileName(settings.location);
    for (const QString &folder : {cacheFolder(), runtimeFolder()}) {
        if (folder.isEmpty())
            continue;
        const QString place = QDir::cleanPath(QDir(folder).filePath(name));
        if (!places.contains(place))
            places << place;
    }
    return places;
}

bool isRuntimePlace(const QString &path)
{
    const QString folder = runtimeFolder();
    return !folder.isEmpty() && QDir::cleanPath(path).startsWith(QDir::cleanPath(folder) + QLatin1Char('/'));
}

bool hasIniSection(const QString &iniText)
{
    for (QString line : iniText.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (!line.startsWith(QLatin1Char('[')))
            continue;
        qsizetype close = line.indexOf(QLatin1Char(']'));
        if (close < 0)
            close = line.size();
        if (line.mid(1, close - 1).trimmed().compare(kIniSection, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

Settings settingsFromIni(const QString &iniText, const QString &iniPath)
{
    Settings s;
    const QHash<QString, QString> e = sectionEntries(iniText, kIniSection);
    auto value = [&e](const char *key) { return e.value(QString::fromLatin1(key).toLower()); };
    const QString base = iniPath.isEmpty() ? QString() : QFileInfo(iniPath).absolutePath();

    const QString engine = value("Engine").toLower();
    if (engine.isEmpty() || engine == QLatin1String("sqlite")) {
        s.location.engine = Engine::Sqlite;
    } else if (engine == QLatin1String("postgresql") || engine == QLatin1String("postgres")) {
        s.location.engine = Engine::Postgresql;
    } else if (engine == QLatin1String("off") || engine == QLatin1String("none")) {
        s.location.engine = Engine::Off;
    } else {
        // Never another store than the one asked for: nothing is recorded until it is corrected.
        s.location.engine = Engine::Off;
        s.refused = QStringLiteral("[History] Engine=%1 is not known (sqlite, postgresql or off): no history is kept "
                                   "or read until it is corrected")
                        .arg(value("Engine"));
        if (engine.contains(QLatin1Char(';')) || engine.contains(QLatin1Char('#')))
            s.refused += QStringLiteral(" (a comment after a value is part of the value: put it on a line of its own)");
    }

    s.location.path = expandPath(value("Path"), base);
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
    s.queuePath = expandPath(value("Queue"), base);
    if (s.queuePath.isEmpty())
        s.queuePath = defaultQueuePath(s.location);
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
