#pragma once

// Helpers for tests of the main window: a window with its own INI file in a temporary folder,
// shown on the offscreen platform, whose port list is not probed behind the test's back.

#include "Main.h"
#include "MB.h"

#include <QTemporaryDir>
#include <QWidget>

#include <memory>

namespace apptest {

struct WindowFixture {
    QTemporaryDir dir;
    std::unique_ptr<TForm_Main> window;

    QString iniPath() const { return dir.filePath(QStringLiteral("VQ3580V_D.ini")); }

    // Writes the INI file the window will read at creation.
    void writeIni(const QByteArray &text) const
    {
        QFile f(iniPath());
        f.open(QIODevice::WriteOnly);
        f.write(text);
    }

    QByteArray readIni() const
    {
        QFile f(iniPath());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

    TForm_Main &create(const QStringList &arguments = {QStringLiteral("VQ3580V_D")}, bool probePorts = false)
    {
        window = std::make_unique<TForm_Main>(iniPath());
        window->setArgumentsForTesting(arguments);
        // The first panel tick would probe the machine's ports and replace the remembered one.
        window->MB1->setMBRefreshListOnStartup(probePorts);
        window->setTerminateFunction([] {});
        window->show();
        return *window;
    }
};

} // namespace apptest
