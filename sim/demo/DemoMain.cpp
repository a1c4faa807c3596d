// mb-demo: the communication component's master and slave panels on a virtual serial cable.
//
//   mb-demo          select the ports and press Open on both panels
//   mb-demo --open   opens both ports once the panels have listed them
//   mb-demo --open --quit-after 5000
//                    a smoke run: closes the window after 5 s and exits with 0 only when the
//                    master got answers

#include "DemoWindow.h"
#include "VirtualCable.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("mb-demo"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Master and slave panels on a virtual serial cable."));
    parser.addHelpOption();
    QCommandLineOption openOption(QStringLiteral("open"), QStringLiteral("Open both ports at start."));
    QCommandLineOption baudOption(QStringLiteral("pace"),
                                  QStringLiteral("Line rate the cable imitates (0: no pacing)."),
                                  QStringLiteral("baud"), QStringLiteral("115200"));
    QCommandLineOption quitOption(QStringLiteral("quit-after"),
                                  QStringLiteral("Close the window after this many milliseconds."),
                                  QStringLiteral("ms"));
    parser.addOption(openOption);
    parser.addOption(baudOption);
    parser.addOption(quitOption);
    parser.process(app);

    VirtualCable cable;
    QString error;
    if (!cable.open(&error)) {
        QMessageBox::critical(nullptr, QStringLiteral("mb-demo"),
                              QStringLiteral("The virtual cable cannot be set up:\n%1").arg(error));
        return 1;
    }
    cable.setPacingBaud(parser.value(baudOption).toUInt());

    // The panels probe their ports one second after they are created; by then they must know
    // the cable's ends.
    QByteArray extra = qgetenv("VQ3580_EXTRA_PORTS");
    if (!extra.isEmpty())
        extra += ':';
    extra += (cable.path(VirtualCable::A) + QLatin1Char(':') + cable.path(VirtualCable::B)).toLocal8Bit();
    qputenv("VQ3580_EXTRA_PORTS", extra);

    DemoWindow window(cable);
    window.show();
    if (parser.isSet(openOption))
        QTimer::singleShot(1500, &window, &DemoWindow::openBoth);
    if (parser.isSet(quitOption))
        QTimer::singleShot(parser.value(quitOption).toInt(), &window, &QWidget::close);
    const int rc = app.exec();
    if (rc != 0 || !parser.isSet(quitOption))
        return rc;
    const quint32 answers = window.master()->MBNumberOfRxFrames();
    std::printf("mb-demo: %u requests, %u answers\n", unsigned(window.master()->MBNumberOfTxFrames()),
                unsigned(answers));
    return parser.isSet(openOption) && answers == 0 ? 1 : 0;
}
