#pragma once

// The content of a history row as canonical JSON, and the hash that chains the rows.
//
// The store keeps this exact text in the row and hashes it, so the chain is checked against the
// bytes that were written, never against a second serialisation that another Qt version or
// another database engine might produce differently. The canonical form still matters, because
// two benches must agree on it and a test must be able to rebuild it:
//
// - one JSON object, no white space; object keys in ascending order of their UTF-16 code units;
// - strings escape '"' and '\' with a backslash, \b \f \n \r \t by their short forms, any other
//   character below U+0020 and every character above U+007E as \uXXXX (UTF-16 code units,
//   lower-case hex): the text is pure ASCII, so an engine's character set cannot change it;
// - numbers: an integral value of magnitude below 2^53 as a plain integer, any other finite
//   number as the shortest text that reads back as the same double; a value that is missing (or
//   not finite) is null;
// - times as "yyyy-MM-ddTHH:mm:ss.zzzZ" in UTC, dates as "yyyy-MM-dd".
//
// The chain: hash = SHA-256 (lower-case hex) of the ASCII text
//     "vq3580-history 1\n" + seq + "\n" + recorded + "\n" + prevHash + "\n" + content
// where seq is the row's place in decimal, recorded its recorded time as above, prevHash the
// previous row's hash (64 zeros before the first row).
//
// A signed row (every row written since signing began) is hashed as
//     "vq3580-history 2\n" + seq + "\n" + recorded + "\n" + writer + "\n" + keyId + "\n"
//     + prevHash + "\n" + columns + "\n" + content
// where writer is the database role that wrote it (PostgreSQL, stamped by the server; "" on
// SQLite), keyId the signing key's public key in hex, and columns the canonical JSON array of the
// store's own columns of the row, in this order: uuid, kind, time, unit, variant, firmware,
// technician, verdict, corrects, bench, series, number. Its signature is Ed25519 by that key over
// the ASCII text "vq3580-history row\n" + hash.

#include "HistoryTypes.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace history {

inline constexpr int kContentFormat = 1;
inline const QString kGenesisHash = QString(64, QLatin1Char('0'));

// The canonical text of a JSON value.
QByteArray canonicalJson(const QJsonValue &value);

// A row's content, and the row read back from it. Reading refuses text that is no content of a
// known format, and *error says why.
QByteArray contentOf(const Entry &entry);
std::optional<Entry> entryFromContent(const QByteArray &content, QString *error = nullptr);
// The content as a JSON object (for exports).
QJsonObject contentObject(const Entry &entry);

QString chainHash(qint64 seq, const QString &recorded, const QString &prevHash, const QByteArray &content);

// The store's columns of a row, as a signed row's hash covers them.
struct RowColumns {
    QString uuid, kind, time, unit, variant;
    qint64 firmware = 0;
    QString technician, verdict, corrects, bench, series;
    qint64 number = 0;

    bool operator==(const RowColumns &) const = default;
};
RowColumns columnsOf(const Entry &entry);
QByteArray columnsText(const RowColumns &columns);

QString signedRowHash(qint64 seq, const QString &recorded, const QString &writer, const QString &keyId,
                      const QString &prevHash, const QByteArray &columns, const QByteArray &content);
// What a row's signature signs.
QByteArray signatureMessage(const QString &hash);

QString timeText(const QDateTime &time);            // UTC, milliseconds, "Z"
QDateTime timeFromText(const QString &text);        // invalid unless exactly that form
QString dateText(const QDate &date);                // "" when invalid
QDate dateFromText(const QString &text);

// SHA-256 of bytes, lower-case hex.
QString sha256Hex(const QByteArray &bytes);

} // namespace history
