#include "IniLocation.h"
#include "Language.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace {

// Removes the time-zone tokens ('t' runs outside quotes) from a QLocale time format: the
// entry shows the wall-clock time only.
QString withoutTimeZone(const QString &format)
{
    QString out;
    bool quoted = false;
    for (QChar c : format) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t'))
            continue;
        out += c;
    }
    return out.simplified();
}

} // namespace

namespace inifile {

QString iniPathBesideExecutable(const QString &executablePath)
{
    const QFileInfo exe(executablePath);
    const QString base = exe.suffix().isEmpty() ? exe.fileName() : exe.completeBaseName();
    return QDir(exe.absolutePath()).filePath(base + QStringLiteral(".ini"));
}

bool isSystemProgramFolder(const QString &dir)
{
    // A program installed by a package (or by "make install") lives in the system's folders;
    // a run under sudo could write there, and every user would then read that file.
    const QString canonical = QFileInfo(dir).canonicalFilePath();
    for (const char *folder : {"/bin", "/sbin", "/usr/bin", "/usr/sbin", "/usr/local/bin", "/usr/local/sbin"}) {
        if (canonical == QLatin1String(folder))
            return true;
    }
    for (const char *tree : {"/usr/lib/", "/usr/libexec/", "/usr/local/lib/", "/opt/"}) {
        if (canonical.startsWith(QLatin1String(tree)))
            return true;
    }
    return false;
}

bool canWriteDir(const QString &dir)
{
    // Permission bits alone do not tell (root, read-only mounts, ACLs): try it.
    if (!QFileInfo(dir).isDir() || isSystemProgramFolder(dir))
        return false;
    QTemporaryFile probe(QDir(dir).filePath(QStringLiteral(".ini-probe-XXXXXX")));
    return probe.open();
}

QString fallbackConfigDir()
{
    // Named after the window, not after the program that asks: the command-line tool finds the
    // window's file.
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty())
        base = QDir::home().filePath(QStringLiteral(".config"));
    return QDir(base).filePath(kWindowProgram);
}

QString windowProgramPath(const QString &programPath)
{
    const QFileInfo program(programPath);
    if (program.fileName() == kWindowProgram || program.completeBaseName() == kWindowProgram)
        return program.absoluteFilePath();
    const QDir folder = program.absoluteDir();
    const QString beside = folder.filePath(kWindowProgram);
    if (QFileInfo(beside).isFile())
        return beside;
    const QString buildTree = QDir::cleanPath(folder.filePath(QStringLiteral("../app/") + kWindowProgram));
    if (QFileInfo(buildTree).isFile())
        return buildTree;
    return beside;
}

Location windowIniLocation(const QString &programPath, const std::function<bool(const QString &)> &canWrite,
                           const QString &fallbackDir)
{
    return iniFileLocation(windowProgramPath(programPath), canWrite, fallbackDir);
}

Location windowIniLocation()
{
    return windowIniLocation(QCoreApplication::applicationFilePath(), canWriteDir, fallbackConfigDir());
}

Location iniFileLocation(const QString &executablePath, const std::function<bool(const QString &)> &canWrite,
                         const QString &fallbackDir)
{
    const QString beside = iniPathBesideExecutable(executablePath);
    const QFileInfo info(beside);
    if (fallbackDir.isEmpty() || canWrite(info.absolutePath()))
        return {beside, beside};
    const QString own = QDir(fallbackDir).filePath(info.fileName());
    // A file beside a program that cannot be written there was put there by whoever installed
    // it (language, port): it is read. Only without one do the user's own choices come back.
    // exists() follows links; a name that is there but not a file (a FIFO) is still "the file
    // beside the program", which reading then refuses.
    const bool besideThere = QFileInfo::exists(beside) || info.isSymLink();
    return {besideThere ? beside : own, own};
}

Location iniFileLocation(const QString &executablePath)
{
    return iniFileLocation(executablePath, canWriteDir, fallbackConfigDir());
}

QString iniFilePath(const QString &executablePath, const std::function<bool(const QString &)> &canWrite,
                    const QString &fallbackDir)
{
    return iniFileLocation(executablePath, canWrite, fallbackDir).writePath;
}

QString dateEntryText(const QDateTime &localTime, const QLocale &locale)
{
    return locale.toString(localTime.date(), QLocale::ShortFormat) + QStringLiteral("   ")
           + locale.toString(localTime.time(), withoutTimeZone(locale.timeFormat(QLocale::LongFormat)));
}

Preferences readPreferences(const QString &path, QString *problem)
{
    if (problem)
        problem->clear();
    IniFile ini;
    // A missing file is a first start: the defaults, without a word. Anything else that keeps
    // the file from being read (a FIFO, a folder, no permission) gives the defaults too, but
    // is told.
    if (const safefile::Status read = ini.load(path); !read && problem && QFileInfo(path).exists())
        *problem = read.error;
    Preferences prefs;
    prefs.lastUsedPort = ini.readString(kSectionCom, kKeyLastUsedPort, QString());
    prefs.language = ini.readString(kSectionLanguage, kKeyLanguage, language::kDefault);
    return prefs;
}

safefile::Status writePreferences(const QString &path, const Preferences &prefs, const QDateTime &now,
                                  const QLocale &locale)
{
    IniFile ini;
    // What else the file holds is kept; a file that is there but cannot be read is left alone
    // rather than replaced by one that has lost it.
    // (Something that is not a file at all is refused by the save below, in its own words.)
    if (const safefile::Status read = ini.load(path);
        !read && QFileInfo(path).exists() && !safefile::existsButIsNotRegular(path))
        return read;
    ini.writeString(kSectionDate, kKeyDate, dateEntryText(now, locale));
    ini.writeString(kSectionCom, kKeyLastUsedPort, prefs.lastUsedPort);
    ini.writeString(kSectionLanguage, kKeyLanguage, prefs.language);
    return ini.save(path);
}

} // namespace inifile
