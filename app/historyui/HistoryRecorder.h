#pragma once

// What the window does, as rows of the calibration history: every calibration it stores (input
// or output, by hand or by an automatic run: both go through the wizards' stored signals), every
// settings write the instrument acknowledges (each setting before and after), every firmware
// refusal, and a record's files when a record is saved.
//
// Rows are never changed: a record saved later is a new row, a correction of the calibration's
// row, which carries the record's files (names and SHA-256), its technician, reference
// equipment and "as left" table. A row the history cannot take now is kept by the client and
// written later (HistoryClient); nothing here waits for it.

#include "CalibrationRecord.h"
#include "ExchangeBlock.h"
#include "HistoryClient.h"
#include "HistoryTypes.h"
#include "WindowFace.h"

#include <QObject>

#include <array>
#include <functional>
#include <optional>

class HistoryRecorder : public QObject
{
    Q_OBJECT
public:
    HistoryRecorder(WindowFace *window, history::HistoryClient *client, QObject *parent = nullptr);

    // Who works at the bench (the records' technician), asked for each row.
    std::function<QString()> technician;

    // A record's files were saved: the new row that points at the calibration, with every file's
    // SHA-256 and the history's head the files carry.
    void recordSaved(const calrecord::Record &record, const QList<calrecord::WrittenFile> &files);

    // The write button was pressed for a settings file: the write's row names the file, unless
    // the button comes up before the instrument acknowledges (withdrawn, link lost).
    void settingsFileWriting(const QString &path);

    // The newest calibration row of a kind made in this session (after its record, that row).
    const std::optional<history::Entry> &lastCalibration(history::Kind kind) const;

signals:
    // A row was handed to the history (stored or kept to be written later).
    void recorded(const history::Entry &entry, history::HistoryClient::Outcome outcome);

private:
    void inputStored();
    void outputStored();
    void replyDecoded(const vq::ReplyBlock &reply);
    void portOpenedOrClosed(bool open);
    void firmwareRefused(quint32 firmwareVersion, const QStringList &lines);
    void recordCalibration(history::Kind kind, const vq::ReplyBlock &reply);
    history::Entry entryFor(history::Kind kind, const vq::ReplyBlock &reply) const;
    void record(const history::Entry &entry);
    static int slot(history::Kind kind) { return kind == history::Kind::InputCalibration ? 0 : 1; }

    WindowFace *m_window;
    history::HistoryClient *m_client;
    // A store acknowledged; its row waits for the whole reply (the instrument's data after it).
    std::array<bool, 2> m_storeWaits{};
    std::array<std::optional<history::Entry>, 2> m_last;
    QString m_writeSource;
    // The reply before the one being decoded, and whether the write command was pending then.
    std::optional<vq::ReplyBlock> m_previous;
    bool m_writeWasPending = false;
};
