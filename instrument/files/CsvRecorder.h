#pragma once

// Writes one CSV row per decoded reply (the columns of ReplyRecord.h) to a file. Every row is
// handed to the operating system as it is recorded, so what was recorded survives a crash of
// the program; a row that cannot be written whole (a full disk, a file size limit) or that finds
// its file gone (the folder deleted, a stick pulled out) stops the recording, and the file keeps
// every row before it.
//
// A file of that name that is already there is replaced only once the first row is in: the
// header and the first row go to a new file beside it, which then takes the name. A recording
// that ends before its first row (no instrument answered, its firmware was refused, the disk is
// full) leaves the old file exactly as it was.

#include "ReplyRecord.h"
#include "SafeFile.h"

#include <QString>

class CsvRecorder
{
public:
    CsvRecorder() = default;
    ~CsvRecorder();
    CsvRecorder(const CsvRecorder &) = delete;
    CsvRecorder &operator=(const CsvRecorder &) = delete;

    // Starts a recording into path: checks that it can be written (the folder exists and takes
    // a new file, the name is not a folder or a device) and sets the new file aside; the file
    // at path is not touched until the first row.
    safefile::Status start(const QString &path);
    // Appends the row (the first one with the header, putting the file in place); after a
    // failure the recorder has stopped and says why in lastError().
    safefile::Status record(const replyrecord::Reading &reading);
    // Ends the recording; before the first row, the file at path stays as it was.
    void stop();

    // From start() until stop() or a failure, also while the first row is still to come.
    bool isRecording() const;
    qint64 rows() const { return m_rows; }
    QString path() const { return m_path; }
    QString lastError() const { return m_error; }
    // True while path still leads to the file this recorder wrote its rows to (false before the
    // first row, and when the file or its folder was removed, moved or replaced since).
    bool rowsInFile() const;

private:
    void discardPending();
    safefile::Status putInPlace(const QByteArray &firstRows);

    safefile::Appender m_file;
    QString m_path;
    QString m_target;    // m_path with its symbolic links followed: the file that is replaced
    QString m_pending;   // the new file set aside until the first row, or empty
    QString m_error;
    qint64 m_rows = 0;
    quint64 m_device = 0;
    quint64 m_inode = 0;
};
