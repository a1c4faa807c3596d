// vq3580-cli: the configuration tool's exchange with a VQ3580 instrument for scripts and
// production lines (see Cli.h and 'vq3580-cli --help').

#include "Cli.h"

#include <QApplication>
#include <QLoggingCategory>

int main(int argc, char *argv[])
{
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
