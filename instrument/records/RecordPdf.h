#pragma once

// A calibration record on paper: the record as HTML (also the dialog's preview) and as a PDF
// drawn by Qt's own PDF writer, A4 with a footer on every page. The numbers are the texts of
// CalibrationRecord.h, the same the CSV carries.

#include "CalibrationRecord.h"
#include "RecordTexts.h"

#include <QByteArray>
#include <QString>

namespace calrecord {

// The record as rich text for QTextDocument; every text typed by the technician is escaped.
QString recordHtml(const Record &record, const RecordTexts &texts);

// The PDF file's bytes. Each page's footer names the tool, the record (its file name without
// the number a second record of the day gets) and the page.
QByteArray renderPdf(const Record &record, const RecordTexts &texts);

} // namespace calrecord
