#pragma once

// The files of an unattended run's record, written alike by the command-line tool and the window:
// the CSV with the run's own blocks (reference equipment, as found), the record as JSON (from
// which a PDF can be drawn again elsewhere) and the PDF, all under one base name in one folder.
//
// The PDF is the caller's: Qt's PDF writer needs Qt Gui, which the command-line tool does not
// link (it runs vq3580-record on the JSON), while the window draws it itself.

#include "AutoCalRecord.h"
#include "SafeFile.h"

#include <functional>

namespace autocal {

struct RecordFiles {
    QString csvPath, jsonPath, pdfPath; // what was written; empty when not
    // Why the record is not whole: nothing written (no CSV), or the PDF missing. Empty when all
    // three files are there.
    QString problem;

    bool written() const { return !csvPath.isEmpty(); }
    bool complete() const { return written() && !pdfPath.isEmpty() && problem.isEmpty(); }
};

// Draws the PDF of record (its JSON file is jsonPath, already written) into the new file pdfPath.
using PdfWriter = std::function<safefile::Status(const calrecord::Record &record, const QString &jsonPath,
                                                 const QString &pdfPath)>;

// Writes the record into folder under the first base name (calrecord::baseName) none of whose
// three files exists: an earlier record is never replaced, also not one that appears meanwhile
// (the next name is taken then). The folder must exist. When the CSV or the JSON cannot be
// written nothing of the record stays; when only the PDF fails, the CSV and JSON stay and
// problem says why.
RecordFiles writeRecordFiles(const QString &folder, const calrecord::Record &record, const RunResult &result,
                             const PdfWriter &writePdf);

} // namespace autocal
