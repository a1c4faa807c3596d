#include "RunRecordFiles.h"

#include <QJsonDocument>

namespace autocal {

RecordFiles writeRecordFiles(const QString &folder, const calrecord::Record &record, const RunResult &result,
                             const PdfWriter &writePdf)
{
    RecordFiles out;
    const QByteArray csv = csvWithRun(record, result);
    const QByteArray json = QJsonDocument(recordJson(record)).toJson(QJsonDocument::Indented);
    // The PDF is drawn from the JSON once that is on disk; its name is kept free with the rest.
    const calrecord::NewFileSet set = calrecord::createFileSet(
        folder, record, {{QStringLiteral(".csv"), csv}, {QStringLiteral(".json"), json}}, {QStringLiteral(".pdf")});
    if (!set.status) {
        out.problem = set.status.error;
        return out;
    }
    out.csvPath = set.base + QStringLiteral(".csv");
    out.jsonPath = set.base + QStringLiteral(".json");
    const QString pdfPath = set.base + QStringLiteral(".pdf");
    const safefile::Status st =
        writePdf ? writePdf(record, out.jsonPath, pdfPath) : safefile::Status::failure(QStringLiteral("no PDF writer"));
    if (!st) {
        out.problem = st.error;
        return out;
    }
    out.pdfPath = pdfPath;
    return out;
}

} // namespace autocal
