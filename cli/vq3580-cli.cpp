// vq3580-cli: the configuration tool's exchange with a VQ3580 instrument for scripts and
// production lines (see Cli.h and 'vq3580-cli --help').

#include "Cli.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <csignal>

int main(int argc, char *argv[])
{
    // A file size limit (ulimit -f) must end a write with an error the program handles (the
    // log stops after its last whole row, with a message and an exit code), not kill it with a
    // row cut in half.
    std::signal(SIGXFSZ, SIG_IGN);
    // Standard error carries this program's messages, not the toolkit's notes
    // (QT_LOGGING_RULES brings them back).
    QLoggingCategory::setFilterRules(QStringLiteral("default.warning=false\nqt.*.warning=false"));
    // No screen and no window: the communication engine alone, on the plain event loop.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vq3580-cli"));
    return cli::run(QCoreApplication::arguments());
}
