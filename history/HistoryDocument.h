#pragma once

// A document checked against the history: a record file (PDF, CSV, JSON) an auditor holds, and
// later a certificate. Every such document carries the chain's head at its writing (row and
// hash) and its SHA-256 is in the signed row that recorded it, so the history must still hold:
//
// - the row (or rows) naming the document by its SHA-256, each unchanged (hash and signature);
// - the head the document carries, with that hash, and every row from there to the document's
//   row unchanged and following each other.
//
// A history cut short or put back to an older copy no longer holds the document's row, or not the
// head it carries; a document changed after it was written is named by no row (a row naming a
// file of its name with another SHA-256 is reported).
//
// How documents carry the head (the record writers write these, instrument/records):
// - CSV: a line   history_head,SEQ:HASH
// - JSON: a member "historyHead": "SEQ:HASH" of the top-level object
// - PDF: the text on its page, and in its XMP metadata <vq:historyHead>SEQ:HASH</vq:historyHead>
//   (namespace kXmpNamespace), which a program can read back.
// A calibration certificate (instrument/certificate) carries it as its own fields: JSON a member
// "chainHead": {"row": SEQ, "hash": HASH}, CSV the lines chain_head_row,SEQ and
// chain_head_hash,HASH, PDF the same XMP metadata as a record.

#include "HistoryStore.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace history {

inline const QString kDocumentCsvName = QStringLiteral("history_head");
inline const QString kDocumentJsonName = QStringLiteral("historyHead");
inline const QString kXmpNamespace = QStringLiteral("urn:vq3580:history:1");
inline const QString kXmpElement = QStringLiteral("vq:historyHead");
inline const QString kCertificateJsonName = QStringLiteral("chainHead");
inline const QString kCertificateCsvRowName = QStringLiteral("chain_head_row");
inline const QString kCertificateCsvHashName = QStringLiteral("chain_head_hash");

// The head a document's bytes carry, and which kind of document it is ("PDF", "JSON", "CSV").
struct DocumentAnchor {
    QString format;
    std::optional<Anchor> head;     // none: the document carries none (or not readably)
    bool carriesField = false;      // it has the place for one (empty when the history was away)
};
DocumentAnchor anchorInDocument(const QByteArray &bytes);

struct DocumentCheck {
    QString path;
    QString sha256;
    qint64 size = 0;
    DocumentAnchor anchor;
    QList<StoredEntry> rows;        // the rows naming it, oldest first
    Anchor historyHead;             // the history's head when checked
    QList<VerifyIssue> issues;      // what does not match: the first says most
    QStringList notes;              // what the check could not cover, in words
    QString readError;              // the document cannot be read (nothing was checked)
    Problem problem;                // the history cannot be read

    bool ok() const { return readError.isEmpty() && problem.isNone() && issues.isEmpty(); }
};
DocumentCheck verifyDocument(Store &store, const QString &path);

} // namespace history
