#include "RunRecordFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace autocal {

namespace {

bool taken(const QString &path)
{
    // A dangling link is a name taken too.
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

} // namespace

RecordFiles writeRecordFiles(const QString &folder, const calrecord::Record &record, const RunResult &result,
                             const PdfWriter &writePdf)
{
    RecordFiles out;
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        out.problem = QStringLiteral("The folder %1 is not there.").arg(QDir::toNativeSeparators(folder));
        return out;
    }
    const QDir dir(folder);
    const QByteArray csv = csvWithRun(record, result);
    const QByteArray json = QJsonDocument(recordJson(record)).toJson(QJsonDocument::Indented);
    // A day with more records than this is not a day of calibrations but a fault.
    constexpr int kMaxPerDay = 10000;
    for (int n = 1; n <= kMaxPerDay; ++n) {
        const QString base = dir.filePath(calrecord::baseName(record, n));
        const QString csvPath = base + QStringLiteral(".csv");
        const QString jsonPath = base + QStringLiteral(".json");
        const QString pdfPath = base + QStringLiteral(".pdf");
        // The three files always share their name.
        if (taken(csvPath) || taken(jsonPath) || taken(pdfPath))
            continue;
        bool exists = false;
        safefile::Status st = safefile::createNewFile(csvPath, csv, &exists);
        if (exists)
            continue; // taken meanwhile
        if (!st) {
            out.problem = st.error;
            return out;
        }
        st = safefile::createNewFile(jsonPath, json, &exists);
        if (!st) {
            QFile::remove(csvPath);
            if (exists)
                continue;
            out.problem = st.error;
            return out;
        }
        out.csvPath = csvPath;
        out.jsonPath = jsonPath;
        st = writePdf ? writePdf(record, jsonPath, pdfPath) : safefile::Status::failure(QStringLiteral("no PDF writer"));
        if (!st) {
            out.problem = st.error;
            return out;
        }
        out.pdfPath = pdfPath;
        return out;
    }
    out.problem = QStringLiteral("The folder %1 holds too many records of this day.").arg(QDir::toNativeSeparators(folder));
    return out;
}

} // namespace autocal
