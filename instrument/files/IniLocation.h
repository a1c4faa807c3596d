#pragma once

// The window's INI file: where it lives and the preferences it keeps (the last used port and
// the language), read and written through the plain INI file of io/.
//
// One rule finds it for every program (the window, vq3580-cli, anything that reads [History] or
// another of the window's sections): windowIniLocation(). The INI file belongs to the window
// program, VQ3580V_D; a program that is not the window looks for it beside itself (an installed
// system: /usr/bin/VQ3580V_D beside /usr/bin/vq3580-cli), then in the build tree's app folder
// beside its own (build/cli/vq3580-cli and build/app/VQ3580V_D, as scripts/run.sh builds them).
// From there iniFileLocation() applies: beside the window program while its folder can be
// written, else in the user's configuration folder ($XDG_CONFIG_HOME or ~/.config, VQ3580V_D).
// The window's sections are read from the file the window writes (writePath).

#include "IniFile.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <functional>

namespace inifile {

inline const QString kSectionCom = QStringLiteral("Com");
inline const QString kKeyLastUsedPort = QStringLiteral("MBLastUsedPort");
inline const QString kSectionLanguage = QStringLiteral("Language");
inline const QString kKeyLanguage = QStringLiteral("GsSelectedLanguage");
inline const QString kSectionDate = QStringLiteral("Date");
inline const QString kKeyDate = QStringLiteral("Date");

// Where the INI file lives. Beside the executable with its extension replaced by ".ini" while
// that folder can be written. Otherwise (an installed program) it is written in the user's
// configuration folder under the same file name, and read beside the executable when a file
// is there (put there by an installer or an administrator), else from the user's folder.
struct Location {
    QString readPath;
    QString writePath;
};
Location iniFileLocation(const QString &executablePath);
// The same with the folder test and the fallback folder supplied (for tests).
Location iniFileLocation(const QString &executablePath, const std::function<bool(const QString &dir)> &canWriteDir,
                         const QString &fallbackDir);
// The path written (iniFileLocation(...).writePath), with the folder test and the fallback
// folder supplied.
QString iniFilePath(const QString &executablePath, const std::function<bool(const QString &dir)> &canWriteDir,
                    const QString &fallbackDir);
// The ".ini" path beside the executable (no fallback).
QString iniPathBesideExecutable(const QString &executablePath);
// True when a file can really be created in the folder.
bool canWriteDir(const QString &dir);
// The system's program folders (/usr, /opt, ...): never written, even by root.
bool isSystemProgramFolder(const QString &dir);
// The user's configuration folder used as fallback: $XDG_CONFIG_HOME/VQ3580V_D (or
// ~/.config/VQ3580V_D), the same for every program.
QString fallbackConfigDir();

inline const QString kWindowProgram = QStringLiteral("VQ3580V_D");
// The window program as a program at programPath finds it (the program itself when it is the
// window): beside it, else in ../app/ from its folder (the build tree), else beside it although
// it is not there (the INI file is then looked for there, as before a window is installed).
QString windowProgramPath(const QString &programPath);
// The window's INI file as the program at programPath finds it, with the folder test and the
// fallback folder supplied (for tests).
Location windowIniLocation(const QString &programPath, const std::function<bool(const QString &dir)> &canWriteDir,
                           const QString &fallbackDir);
// The same for this program (QCoreApplication::applicationFilePath()).
Location windowIniLocation();

// The "Date" entry: short date + three blanks + long time (without the time-zone name).
QString dateEntryText(const QDateTime &localTime, const QLocale &locale = QLocale::system());

// The two preferences that survive a restart.
struct Preferences {
    QString lastUsedPort;                   // "" when missing
    QString language;                       // "magyar" when missing
};

// ReadIniFile: a missing file or missing keys give the defaults. A file that is there but
// cannot be read (not a regular file, no permission, too large) gives the defaults as well,
// and *problem says why (empty otherwise).
Preferences readPreferences(const QString &path, QString *problem = nullptr);
// WriteIniFile: "Date"/"Date", "Com"/"MBLastUsedPort", "Language"/"GsSelectedLanguage" in that
// order, keeping whatever else the file holds. On failure the old file stays as it was.
safefile::Status writePreferences(const QString &path, const Preferences &prefs,
                                  const QDateTime &now = QDateTime::currentDateTime(),
                                  const QLocale &locale = QLocale::system());

} // namespace inifile
