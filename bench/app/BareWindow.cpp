// A bare Qt window, the yardstick of the tool's start-up: an application and one empty top-level
// widget of the tool's size (with its menu bar), shown; nothing else. Timed and traced the same
// way as the tool (see FirstPaintExit.cpp).
//
//   app_bare_window [WIDTH HEIGHT] [--text]
//
// WIDTH HEIGHT: the client area (the tool's by default). --text: with one line of text in the
// tool's font, the least any window with words on it pays (Qt reads the system's font
// configuration the first time a text is measured or drawn).

#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    const bool text = args.removeAll(QStringLiteral("--text")) > 0;
    const int width = args.size() > 2 ? args[1].toInt() : 1048;
    const int height = args.size() > 2 ? args[2].toInt() : 553;
    QWidget window;
    window.resize(width, height);
    if (text) {
        QFont f(QStringLiteral("Arial"));
        f.setPixelSize(11);
        window.setFont(f);
        auto *label = new QLabel(QStringLiteral("VQ3580 V"), &window);
        label->move(8, 8);
    }
    window.show();
    return app.exec();
}
