// vq3580-certificate: draws the PDF of a calibration certificate from its JSON (the file written
// beside its CSV, named after the certificate number). Qt's PDF writer needs Qt Gui (without a
// screen: the offscreen platform), which the command-line tool itself must not link; so it runs
// this program. The PDF is in the certificate's own language.
//
//   vq3580-certificate CERTIFICATE.json OUTPUT.pdf
//
// A draft's PDF replaces the one before it; an approved certificate's PDF is never written over
// an existing file.
//
// Exit codes: 0 written; 2 bad usage or a file that is not a certificate; 1 the PDF cannot be
// written.

#include "CertificateJson.h"
#include "CertificatePdf.h"
#include "SafeFile.h"

#include <QGuiApplication>
#include <QLoggingCategory>

#include <cstdio>

int main(int argc, char *argv[])
{
    // No screen is needed to draw a PDF.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QLoggingCategory::setFilterRules(QStringLiteral("default.warning=false\nqt.*.warning=false"));
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() != 2 || args[0].startsWith(QLatin1Char('-'))) {
        std::fprintf(stderr, "Usage: vq3580-certificate CERTIFICATE.json OUTPUT.pdf\n");
        return 2;
    }
    QByteArray bytes;
    if (const safefile::Status st = safefile::readFile(args[0], bytes); !st) {
        std::fprintf(stderr, "vq3580-certificate: %s\n", qPrintable(st.error));
        return 2;
    }
    QString error;
    const std::optional<certificate::Certificate> c = certificate::fromJsonText(bytes, &error);
    if (!c) {
        std::fprintf(stderr, "vq3580-certificate: %s is not a calibration certificate: %s\n", qPrintable(args[0]),
                     qPrintable(error));
        return 2;
    }
    if (const safefile::Status st = certificatepdf::writePdf(*c, args[1]); !st) {
        std::fprintf(stderr, "vq3580-certificate: %s\n", qPrintable(st.error));
        return 1;
    }
    return 0;
}
