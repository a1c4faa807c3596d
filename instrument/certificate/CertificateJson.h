#pragma once

// A certificate as JSON: everything the document holds, for programs and for drawing its PDF
// elsewhere (vq3580-certificate), and read back to the same model.
//
// Every figure is an object {"value": 0.1, "text": "0.100000", "unit": "V"} whose text is what
// the certificate prints (its value null when the figure is not stated); every time stamp is
// ISO 8601 with its offset from UTC, "2026-12-18T14:05:33+01:00" ("+00:00", never "Z"); dates
// are "2026-12-18". Each result row carries its whole uncertainty budget: every component with
// its value, distribution, divisor, sensitivity, standard uncertainty and contribution, the
// combined standard uncertainty, k and U. Keys are English and fixed; a few texts (the decision
// rule's statement, the reference checks' findings) are added in English for a reader and not
// read back.

#include "Certificate.h"

#include <QByteArray>
#include <QJsonObject>

#include <optional>

namespace certificate {

inline constexpr int kJsonFormat = 1;

QJsonObject toJson(const Certificate &certificate);
// Indented UTF-8 text, as the file holds it.
QByteArray jsonText(const Certificate &certificate);

// The certificate again; nullopt with *error naming the first field that is missing or wrong
// ("asFound.tables[0].groups[1].rows[3].reading.text: not a string").
std::optional<Certificate> fromJson(const QJsonObject &object, QString *error = nullptr);
std::optional<Certificate> fromJsonText(const QByteArray &text, QString *error = nullptr);

} // namespace certificate
