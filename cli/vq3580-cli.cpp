// vq3580-cli: the configuration tool's exchange with a VQ3580 instrument for scripts and
// production lines (see Cli.h and 'vq3580-cli --help').

#include "Cli.h"

#include <QApplication>
#include <QLoggingCategory>

#include <csignal>

int main(int argc, char *argv[])
{
    // A file size limit (ulimit -f) must end a write with an error the program handles (the
    // log stops after its last whole row, with a message and an exit code), not kill it with a
    // row cut in half.
    std::signal(SIGXFSZ, SIG_IGN);
    // The communication component is a widget; nothing is ever shown, so no display is needed
    // whatever the environment names.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Standard error carries this program's messages, not the toolkit's notes about a runtime
    // folder or fonts (QT_LOGGING_RULES brings them back).
    QLoggingCategory::setFilterRules(QStringLiteral("default.warning=false\nqt.*.warning=false"));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vq3580-cli"));
    return cli::run(QApplication::arguments());
}
