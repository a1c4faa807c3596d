#include "CertificateFiles.h"

#include "CertificateCsv.h"
#include "CertificateJson.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace certificate {

QString fileBaseName(const Certificate &c)
{
    QString name;
    for (const QChar ch : c.number.trimmed()) {
        const bool keep = (ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) || (ch >= QLatin1Char('A') && ch <= QLatin1Char('Z'))
                          || (ch >= QLatin1Char('a') && ch <= QLatin1Char('z')) || ch == QLatin1Char('-') || ch == QLatin1Char('.');
        name += keep ? ch : QLatin1Char('-');
    }
    // A name of dots alone would name the folder or its parent.
    if (name.isEmpty() || name.count(QLatin1Char('.')) == name.size())
        name = QStringLiteral("unnumbered");
    return c.draft() ? name + QStringLiteral("_DRAFT") : name;
}

CertificateFiles writeCertificateFiles(const QString &folder, const Certificate &c, const PdfWriter &writePdf)
{
    CertificateFiles out;
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        out.problem = QStringLiteral("The folder %1 is not there.").arg(QDir::toNativeSeparators(folder));
        return out;
    }
    if (!c.draft()) {
        const QStringList missing = missingForIssue(c);
        if (!missing.isEmpty()) {
            out.problem = QStringLiteral("Certificate %1 cannot be issued without %2.").arg(c.number, missing.join(QStringLiteral(", ")));
            return out;
        }
    }
    const QString base = QDir(folder).filePath(fileBaseName(c));
    const QString json = base + QStringLiteral(".json"), csv = base + QStringLiteral(".csv"), pdf = base + QStringLiteral(".pdf");
    // A dangling link is a name taken too.
    const auto taken = [](const QString &path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); };
    if (!c.draft()) {
        for (const QString &path : {json, csv, pdf})
            if (taken(path)) {
                out.problem = QStringLiteral("Certificate %1 was already issued: %2 exists, and an issued certificate is never "
                                             "replaced.")
                                  .arg(c.number, QDir::toNativeSeparators(path));
                return out;
            }
    }

    const auto write = [&](const QString &path, const QByteArray &bytes) {
        return c.draft() ? safefile::writeFile(path, bytes) : safefile::createNewFile(path, bytes);
    };
    safefile::Status st = write(json, jsonText(c));
    if (!st) {
        out.problem = st.error;
        return out;
    }
    st = write(csv, csvText(c));
    if (!st) {
        // A set without its CSV is no certificate's set.
        QFile::remove(json);
        out.problem = st.error;
        return out;
    }
    out.jsonPath = json;
    out.csvPath = csv;
    if (!c.draft() && taken(pdf)) {
        out.problem = QStringLiteral("%1 appeared while the certificate was written; the PDF was not written.")
                          .arg(QDir::toNativeSeparators(pdf));
        return out;
    }
    st = writePdf ? writePdf(c, json, pdf) : safefile::Status::failure(QStringLiteral("No PDF writer is at hand."));
    if (!st)
        out.problem = st.error;
    else
        out.pdfPath = pdf;
    return out;
}

} // namespace certificate
