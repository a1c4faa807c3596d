// vq3580-record: draws the PDF of a calibration record from the JSON that 'vq3580-cli calibrate'
// writes beside its CSV. Qt's PDF writer needs Qt Gui (without a screen: the offscreen
// platform), which the command-line tool itself must not link; so it runs this program.
//
//   vq3580-record RECORD.json OUTPUT.pdf [--hungarian]
//
// Exit codes: 0 written; 2 bad usage or a record that cannot be read; 1 the PDF cannot be written.

#include "AutoCalRecord.h"
#include "RecordPdf.h"
#include "SafeFile.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <cstdio>

int main(int argc, char *argv[])
{
    // No screen is needed to draw a PDF.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QLoggingCategory::setFilterRules(QStringLiteral("default.warning=false\nqt.*.warning=false"));
    QGuiApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    const bool hungarian = args.removeAll(QStringLiteral("--hungarian")) > 0;
    if (args.size() != 2) {
        std::fprintf(stderr, "Usage: vq3580-record RECORD.json OUTPUT.pdf [--hungarian]\n");
        return 2;
    }
    QByteArray bytes;
    if (const safefile::Status st = safefile::readFile(args[0], bytes); !st) {
        std::fprintf(stderr, "vq3580-record: %s\n", qPrintable(st.error));
        return 2;
    }
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &pe);
    const auto record = doc.isObject() ? autocal::recordFromJson(doc.object()) : std::nullopt;
    if (!record) {
        std::fprintf(stderr, "vq3580-record: %s is not a calibration record\n", qPrintable(args[0]));
        return 2;
    }
    const calrecord::RecordTexts texts = hungarian ? calrecord::RecordTexts::magyar() : calrecord::RecordTexts::english();
    if (const safefile::Status st = safefile::writeFile(args[1], calrecord::renderPdf(*record, texts)); !st) {
        std::fprintf(stderr, "vq3580-record: %s\n", qPrintable(st.error));
        return 1;
    }
    return 0;
}
