#include "HistoryDocument.h"

#include "HistoryJson.h"
#include "SafeFile.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace history {

namespace {

// The first field of a CSV line, and the second, unquoted (the records write both plain).
std::optional<QString> csvValue(const QByteArray &line, const QString &name)
{
    QByteArray l = line;
    if (l.endsWith('\r'))
        l.chop(1);
    const qsizetype comma = l.indexOf(',');
    if (comma < 0 || QString::fromUtf8(l.left(comma)).trimmed() != name)
        return std::nullopt;
    QString value = QString::fromUtf8(l.mid(comma + 1)).trimmed();
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
        value = value.mid(1, value.size() - 2);
    return value;
}

} // namespace

DocumentAnchor anchorInDocument(const QByteArray &bytes)
{
    DocumentAnchor out;
    if (bytes.startsWith("%PDF")) {
        out.format = QStringLiteral("PDF");
        const QByteArray open = "<" + kXmpElement.toLatin1() + ">";
        const QByteArray close = "</" + kXmpElement.toLatin1() + ">";
        const qsizetype from = bytes.indexOf(open);
        const qsizetype to = from < 0 ? -1 : bytes.indexOf(close, from);
        if (from >= 0 && to > from) {
            out.carriesField = true;
            out.head = Anchor::fromText(QString::fromLatin1(bytes.mid(from + open.size(), to - from - open.size())));
        }
        return out;
    }
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError && json.isObject()) {
        out.format = QStringLiteral("JSON");
        const QJsonObject o = json.object();
        if (o.contains(kDocumentJsonName)) {
            out.carriesField = true;
            out.head = Anchor::fromText(o.value(kDocumentJsonName).toString());
        } else if (o.contains(kCertificateJsonName)) {
            // A calibration certificate: {"row": SEQ, "hash": HASH}, null when it carries none.
            out.carriesField = true;
            const QJsonObject h = o.value(kCertificateJsonName).toObject();
            if (h.value(QLatin1String("row")).isDouble() && h.value(QLatin1String("hash")).isString())
                out.head = Anchor::fromText(QStringLiteral("%1:%2").arg(qint64(h.value(QLatin1String("row")).toDouble()))
                                                .arg(h.value(QLatin1String("hash")).toString()));
        }
        return out;
    }
    out.format = QStringLiteral("CSV");
    std::optional<QString> certificateRow, certificateHash;
    for (const QByteArray &line : bytes.split('\n')) {
        if (const std::optional<QString> value = csvValue(line, kDocumentCsvName)) {
            out.carriesField = true;
            out.head = Anchor::fromText(*value);
            return out;
        }
        if (!certificateRow)
            certificateRow = csvValue(line, kCertificateCsvRowName);
        if (!certificateHash)
            certificateHash = csvValue(line, kCertificateCsvHashName);
    }
    // A calibration certificate's two lines, both empty when it carries none.
    if (certificateRow && certificateHash) {
        out.carriesField = true;
        if (!certificateRow->isEmpty())
            out.head = Anchor::fromText(*certificateRow + QLatin1Char(':') + *certificateHash);
    }
    return out;
}

DocumentCheck verifyDocument(Store &store, const QString &path)
{
    DocumentCheck c;
    c.path = QFileInfo(path).absoluteFilePath();
    QByteArray bytes;
    if (const safefile::Status read = safefile::readFile(path, bytes); !read) {
        c.readError = read.error;
        return c;
    }
    c.sha256 = sha256Hex(bytes);
    c.size = bytes.size();
    c.anchor = anchorInDocument(bytes);
    const std::optional<Anchor> head = store.head();
    if (!head) {
        c.problem = store.lastProblem() ? store.lastProblem() : Problem{Problem::Code::QueryFailed, store.location().describe(), {}};
        return c;
    }
    c.historyHead = *head;
    auto issue = [&c](VerifyIssue::What what, qint64 seq, const QString &why) {
        c.issues.append({what, seq, {}, what == VerifyIssue::What::Head ? QStringLiteral("the document's head") : QString(), why});
    };

    // The head the document carries: still in the chain, with its hash.
    const std::optional<Anchor> &carried = c.anchor.head;
    bool headFound = false;
    if (!carried) {
        c.notes << (c.anchor.carriesField
                        ? QStringLiteral("the document carries no head of the history (the history could not be read "
                                         "when it was written)")
                        : QStringLiteral("the document carries no head of the history (written before documents carried one)"));
    } else if (carried->seq > head->seq) {
        issue(VerifyIssue::What::Head, carried->seq,
              QStringLiteral("the history ends at row %1, before the head this document carries (row %2): its last rows were "
                             "cut off, or it was rolled back to an older copy")
                  .arg(head->seq)
                  .arg(carried->seq));
    } else if (carried->seq == 0) {
        headFound = carried->hash == kGenesisHash;
        if (!headFound)
            issue(VerifyIssue::What::Head, 0, QStringLiteral("the head this document carries is no head of any history"));
    } else if (const std::optional<StoredEntry> row = store.entry(carried->seq); !row) {
        issue(VerifyIssue::What::Head, carried->seq,
              QStringLiteral("the history has no row %1, the head this document carries").arg(carried->seq));
    } else if (row->hash != carried->hash) {
        issue(VerifyIssue::What::Head, carried->seq,
              QStringLiteral("the history's row %1 is not the row this document was written after (its hash %2..., the "
                             "document's %3...): the history was rewritten or replaced")
                  .arg(carried->seq)
                  .arg(row->hash.left(12), carried->hash.left(12)));
    } else {
        headFound = true;
    }

    // The rows that recorded it.
    c.rows = store.rowsNamingFile(c.sha256);
    if (store.lastProblem() && c.rows.isEmpty()) {
        c.problem = store.lastProblem();
        return c;
    }
    if (c.rows.isEmpty()) {
        const QString name = QFileInfo(path).fileName();
        const QList<StoredEntry> sameName = store.rowsNamingFileName(name);
        if (!sameName.isEmpty())
            issue(VerifyIssue::What::File, sameName.last().seq,
                  QStringLiteral("row %1 names a file %2 with another SHA-256: the document was changed after it was written, "
                                 "or it is another document of the same name")
                      .arg(sameName.last().seq)
                      .arg(name));
        else
            issue(VerifyIssue::What::File, 0,
                  headFound ? QStringLiteral("no row of the history names this document (SHA-256 %1): its row was cut off, "
                                             "the history was rolled back to before it, or the document was changed")
                                  .arg(c.sha256)
                            : QStringLiteral("no row of the history names this document (SHA-256 %1)").arg(c.sha256));
        return c;
    }
    for (const StoredEntry &row : c.rows) {
        // The row on its own, and the rows from the document's head to it: unchanged and linked.
        const qint64 from = headFound && carried->seq > 0 && carried->seq < row.seq ? carried->seq : row.seq;
        for (const VerifyIssue &i : store.verifyRange(from, row.seq))
            c.issues.append(i);
        const std::optional<Anchor> &rowAnchor =
            isCertificate(row.entry.kind) ? row.entry.certificate.anchor : row.entry.calibration.anchor;
        if (carried && rowAnchor && !(*rowAnchor == *carried))
            issue(VerifyIssue::What::Row, row.seq,
                  QStringLiteral("row %1 says its documents were written after row %2, the document says row %3")
                      .arg(row.seq)
                      .arg(rowAnchor->seq)
                      .arg(carried->seq));
        if (carried && carried->seq >= row.seq)
            issue(VerifyIssue::What::Row, row.seq,
                  QStringLiteral("row %1 names the document, which says it was written after row %2, a later row")
                      .arg(row.seq)
                      .arg(carried->seq));
    }
    return c;
}

} // namespace history
