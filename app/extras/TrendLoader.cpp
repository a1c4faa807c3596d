/*
 * Turns a list of possible paths into the loaded trend module, or into a text saying why there is
 * none. The free module() keeps a single static Loader whose paths are fixed at its first call;
 * setting a file after that changes nothing.
 */
#include "TrendLoader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>

namespace trendloader {

namespace {

QString g_moduleFile;

} // namespace

QString moduleFileName() { return QStringLiteral(VQ3580_TREND_MODULE_FILE); }

QStringList candidates(const QString &programDir)
{
    const QDir dir(programDir);
    return {dir.filePath(moduleFileName()),
            QDir::cleanPath(dir.filePath(QStringLiteral(VQ3580_TREND_MODULE_FROM_BINDIR "/") + moduleFileName()))};
}

trend::Module *Loader::module(QString *error)
{
    if (!m_tried) {
        // Set before the attempt, so a failure is remembered too: a module file added later is not
        // noticed until the program restarts.
        m_tried = true;
        QString path;
        for (const QString &candidate : m_candidates)
            if (QFileInfo(candidate).isFile()) {
                path = candidate;
                break;
            }
        if (path.isEmpty()) {
            QStringList tried;
            for (const QString &p : m_candidates)
                tried << QDir::toNativeSeparators(p);
            m_error = QStringLiteral("%1 is not installed (looked for %2)").arg(moduleFileName(), tried.join(QStringLiteral(", ")));
        } else {
            // Destroying a QPluginLoader does not unload its library, so m_module stays valid
            // after this local is gone.
            QPluginLoader loader(path);
            // Null both when loading fails and when the plugin does not offer the trend::Module
            // interface.
            m_module = qobject_cast<trend::Module *>(loader.instance());
            if (!m_module)
                m_error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), loader.errorString());
        }
    }
    if (error)
        *error = m_error;
    return m_module;
}

void setModuleFile(const QString &path) { g_moduleFile = path; }

trend::Module *module(QString *error)
{
    static Loader loader(g_moduleFile.isEmpty() ? candidates(QCoreApplication::applicationDirPath())
                                                : QStringList{g_moduleFile});
    return loader.module(error);
}

} // namespace trendloader
