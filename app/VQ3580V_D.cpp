// Program entry of the VQ3580 configuration, calibration and test tool.

#include "DUTHiba.h"
#include "Main.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TForm_Main formMain;
    // Hidden until an instrument with an unsupported firmware answers; owned by the window.
    formMain.setDUTHibaDialog(new TForm_DUTHiba(&formMain));
    formMain.show();
    return app.exec();
}
