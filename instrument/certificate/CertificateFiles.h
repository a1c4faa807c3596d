#pragma once

// A certificate's files: its PDF, CSV and JSON, named after the certificate number, in one folder.
//
// An approved certificate is issued once: its three files are created new, and a name already
// taken is refused (a certificate is never replaced; a correction is a new certificate with a new
// number). A draft is rewritten as often as it changes until it is approved, under the number
// with "_DRAFT", so that a draft can never be taken for the issued document by its name.
//
// The PDF is the caller's, as with the records: Qt's PDF writer needs Qt Gui, which the
// command-line tool does not link (it runs vq3580-certificate on the JSON), while the window
// draws it itself (certificatepdf::writePdf).

#include "Certificate.h"
#include "SafeFile.h"

#include <functional>

namespace certificate {

// The number as a file name: letters, digits, '-' and '.' kept, anything else (a '/' of
// "2026/0042", blanks) becomes '-'; "_DRAFT" is added for a draft.
QString fileBaseName(const Certificate &certificate);

struct CertificateFiles {
    QString pdfPath, csvPath, jsonPath; // what was written; empty when not
    QString problem;                    // why the set is not whole; empty when it is

    bool written() const { return !jsonPath.isEmpty(); }
    bool complete() const { return written() && !csvPath.isEmpty() && !pdfPath.isEmpty() && problem.isEmpty(); }
};

// Draws the PDF of the certificate (its JSON already written at jsonPath) into pdfPath.
using PdfWriter = std::function<safefile::Status(const Certificate &certificate, const QString &jsonPath,
                                                 const QString &pdfPath)>;

// Writes the three files into folder (which must exist). An approved certificate whose names are
// taken, or which misses what an issued one needs (missingForIssue), is refused and nothing is
// written. When the JSON or the CSV cannot be written nothing of the set stays; when only the
// PDF fails, the JSON and CSV stay and problem says why.
CertificateFiles writeCertificateFiles(const QString &folder, const Certificate &certificate, const PdfWriter &writePdf);

} // namespace certificate
