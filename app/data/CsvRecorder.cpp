/*
 * Writes a CSV header, then one row per reading, through a single appender whose open state
 * doubles as the recording state.
 */
#include "CsvRecorder.h"

safefile::Status CsvRecorder::start(const QString &path)
{
    stop();
    // Reset here and not in stop(), so path, row count and error stay readable after a recording
    // ends.
    m_path = path;
    m_rows = 0;
    m_error.clear();
    safefile::Status st = m_file.open(path, safefile::Appender::Mode::Truncate);
    if (st)
        st = m_file.append(replyrecord::csvHeader());
    if (!st) {
        m_file.close();
        m_error = st.error;
    }
    return st;
}

safefile::Status CsvRecorder::record(const replyrecord::Reading &reading)
{
    const safefile::Status st = m_file.append(replyrecord::csvRow(reading));
    if (st)
        ++m_rows;
    else
        m_error = st.error; // the appender has closed the file: nothing is written after this
    return st;
}

void CsvRecorder::stop() { m_file.close(); }
