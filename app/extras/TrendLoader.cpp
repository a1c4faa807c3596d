#include "TrendLoader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>

namespace trendloader {

namespace {

QString g_moduleFile;
trend::Module *g_module = nullptr;
QString g_error;
bool g_tried = false;

} // namespace

QString moduleFileName() { return QStringLiteral(VQ3580_TREND_MODULE_FILE); }

QStringList candidates(const QString &programDir)
{
    const QDir dir(programDir);
    return {dir.filePath(moduleFileName()),
            QDir::cleanPath(dir.filePath(QStringLiteral(VQ3580_TREND_MODULE_FROM_BINDIR "/") + moduleFileName()))};
}

void setModuleFile(const QString &path)
{
    g_moduleFile = path;
    // A module once loaded stays; a failed look is tried again with the new file.
    if (!g_module)
        g_tried = false;
}

trend::Module *module(QString *error)
{
    if (!g_tried) {
        g_tried = true;
        QStringList tried = g_moduleFile.isEmpty() ? candidates(QCoreApplication::applicationDirPath())
                                                   : QStringList{g_moduleFile};
        QString path;
        for (const QString &candidate : tried)
            if (QFileInfo(candidate).isFile()) {
                path = candidate;
                break;
            }
        if (path.isEmpty()) {
            for (QString &p : tried)
                p = QDir::toNativeSeparators(p);
            g_error = QStringLiteral("%1 is not installed (looked for %2)").arg(moduleFileName(), tried.join(QStringLiteral(", ")));
        } else {
            // Kept loaded to the end of the program: its windows and their code live in it.
            QPluginLoader loader(path);
            g_module = qobject_cast<trend::Module *>(loader.instance());
            if (!g_module)
                g_error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), loader.errorString());
        }
    }
    if (error)
        *error = g_error;
    return g_module;
}

} // namespace trendloader
