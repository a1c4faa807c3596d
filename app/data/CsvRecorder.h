#pragma once

// Writes one CSV row per decoded reply (the columns of ReplyRecord.h) to a file. Every row is
// handed to the operating system as it is recorded, so what was recorded survives a crash of
// the program; a row that cannot be written whole (a full disk) or that finds its file gone (the
// folder deleted, a stick pulled out) stops the recording, and the file keeps every row before
// it.

#include "ReplyRecord.h"
#include "SafeFile.h"

#include <QString>

class CsvRecorder
{
public:
    // Creates or empties the file and writes the header. The folder must exist.
    safefile::Status start(const QString &path);
    // Appends the row; after a failure the recorder has stopped and says why in lastError().
    safefile::Status record(const replyrecord::Reading &reading);
    void stop();

    bool isRecording() const { return m_file.isOpen(); }
    qint64 rows() const { return m_rows; }
    QString path() const { return m_path; }
    QString lastError() const { return m_error; }

private:
    safefile::Appender m_file;
    QString m_path;
    QString m_error;
    qint64 m_rows = 0;
};
