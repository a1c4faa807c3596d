// Start-up of the main window: the program's own steps (application, window with MB1 and every
// page, INI file, language) up to the first paint of the shown window, then exit. For hyperfine
// and /usr/bin/time -v.

#include "DUTHiba.h"
#include "MB.h"
#include "Main.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    TForm_Main formMain(dir.filePath(QStringLiteral("startup.ini")));
    formMain.setDUTHibaDialog(new TForm_DUTHiba(&formMain));
    formMain.show();
    // Queued behind the first expose and paint of the window.
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}
