#include "CliOutput.h"

#include "Cli.h"

namespace cli {

void print(FILE *to, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), to);
    std::fflush(to);
}

void out(const QString &line) { print(stdout, line + QLatin1Char('\n')); }

void err(const QString &message) { print(stderr, QStringLiteral("vq3580-cli: ") + message + QLatin1Char('\n')); }

int usageError(const QString &message, const QString &helpHint)
{
    err(message);
    print(stderr, QStringLiteral("Try '%1'.\n").arg(helpHint));
    return kExitUsage;
}

} // namespace cli
