#include "RunRecords.h"

#include "RecordPdf.h"

namespace autocal {

RunRecords::RunRecords(const RunResult &result, const RecordContext &context, double tolerancePercent)
    : m_result(result)
{
    for (const auto &record : {inputRecord(result, context, tolerancePercent), outputRecord(result, context, tolerancePercent)})
        if (record)
            m_entries.append({*record, {}});
}

bool RunRecords::allSaved() const
{
    for (const Entry &e : m_entries)
        if (!e.files.complete())
            return false;
    return true;
}

QStringList RunRecords::pdfPaths() const
{
    QStringList paths;
    for (const Entry &e : m_entries)
        if (!e.files.pdfPath.isEmpty())
            paths << e.files.pdfPath;
    return paths;
}

RunRecords::Attempt RunRecords::saveTo(const QString &folder, language::Language language,
                                       const std::optional<calrecord::HistoryHead> &head)
{
    const calrecord::RecordTexts texts = calrecord::RecordTexts::forLanguage(language);
    // Drawn here, as the program the command-line tool runs draws it from the JSON.
    const PdfWriter pdf = [&texts](const calrecord::Record &record, const QString &, const QString &pdfPath) {
        return safefile::createNewFile(pdfPath, calrecord::renderPdf(record, texts));
    };
    Attempt attempt;
    for (int i = 0; i < m_entries.size(); ++i) {
        Entry &e = m_entries[i];
        if (e.files.complete())
            continue;
        e.record.historyHead = head;
        e.files = writeRecordFiles(folder, e.record, m_result, pdf);
        if (e.files.complete())
            attempt.saved << i;
        else if (attempt.problem.isEmpty())
            attempt.problem = e.files.problem;
    }
    return attempt;
}

} // namespace autocal
