#pragma once

// The records of an unattended run started from the window: one for each calibration the run
// stored (input, output), each written as CSV, JSON and PDF into a folder by the writer the
// command-line tool uses too, the PDF drawn here in the window's language. A record that could
// not be written whole stays to be written into another folder; one written whole is not written
// again.

#include "AutoCalRecord.h"
#include "Language.h"
#include "RunRecordFiles.h"

#include <QList>

namespace autocal {

class RunRecords
{
public:
    struct Entry {
        calrecord::Record record;
        RecordFiles files; // of the latest attempt
    };

    RunRecords() = default;
    // The records of what the run stored (none when it stored nothing).
    RunRecords(const RunResult &result, const RecordContext &context, double tolerancePercent);

    bool isEmpty() const { return m_entries.isEmpty(); }
    const QList<Entry> &entries() const { return m_entries; }
    // Every record written whole (PDF, CSV, JSON).
    bool allSaved() const;
    // The PDFs written so far.
    QStringList pdfPaths() const;

    struct Attempt {
        QList<int> saved;  // entries written whole by this attempt
        QString problem;   // why one was not (the writer's words); empty when none failed
    };
    // Writes every record not yet written whole into folder; its files carry head, the calibration
    // history's head at their writing (none when no history is at hand).
    Attempt saveTo(const QString &folder, language::Language language, const std::optional<calrecord::HistoryHead> &head = {});

private:
    RunResult m_result;
    QList<Entry> m_entries;
};

} // namespace autocal
