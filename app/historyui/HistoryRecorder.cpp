#include "HistoryRecorder.h"
#include "NameCheck.h"
#include "RecordHistory.h"

#include "InputCalibrationWizard.h"
#include "OutputCalibrationWizard.h"
#include "SettingsFile.h"

#include <QFileInfo>

using history::Entry;
using history::Kind;

HistoryRecorder::HistoryRecorder(WindowFace *window, history::HistoryClient *client, QObject *parent)
    : QObject(parent), m_window(window), m_client(client)
{
    connect(&window->inputCalibration(), &calibration::InputCalibrationWizard::stored, this,
            &HistoryRecorder::inputStored);
    connect(&window->outputCalibration(), &calibration::OutputCalibrationWizard::stored, this,
            &HistoryRecorder::outputStored);
    connect(window, &WindowFace::ReplyDecoded, this, &HistoryRecorder::replyDecoded);
    connect(window, &WindowFace::portOpenedOrClosed, this, &HistoryRecorder::portOpenedOrClosed);
    connect(window, &WindowFace::firmwareRefused, this, &HistoryRecorder::firmwareRefused);
}

const std::optional<Entry> &HistoryRecorder::lastCalibration(Kind kind) const { return m_last[size_t(slot(kind))]; }

// The acknowledge is decoded in the middle of its reply: the row takes the instrument's data
// (working time, calibration date) once the whole reply has been decoded.
void HistoryRecorder::inputStored() { m_storeWaits[0] = true; }
void HistoryRecorder::outputStored() { m_storeWaits[1] = true; }

void HistoryRecorder::replyDecoded(const vq::ReplyBlock &reply)
{
    for (Kind kind : {Kind::InputCalibration, Kind::OutputCalibration}) {
        if (m_storeWaits[size_t(slot(kind))])
            recordCalibration(kind, reply);
    }
    // The window releases the write button inside the reply that acknowledges it; the request
    // answered here carried the command when the button was down at the previous reply. That
    // reply already holds what the instrument keeps now.
    if (m_writeWasPending && (reply.Acknowledge & vq::command::WriteSettings) && m_previous) {
        Entry e = history::newEntry(Kind::SettingsWrite);
        const Entry base = entryFor(Kind::SettingsWrite, reply);
        e.unit = base.unit;
        e.technician = base.technician;
        e.bench.clear();
        for (const settingsfile::Difference &d :
             settingsfile::differences(settingsfile::fromReply(*m_previous), settingsfile::fromReply(reply)))
            e.settings.changes.append({d.key, d.instrument, d.file});
        e.settings.source = m_writeSource;
        record(e);
    }
    m_previous = reply;
    m_writeWasPending = m_window->writeSettingsPending();
    // A button up without an acknowledge withdrew that write; a later one is the editors'.
    if (!m_writeWasPending)
        m_writeSource.clear();
}

void HistoryRecorder::settingsFileWriting(const QString &path)
{
    // As the command-line tool names it: the whole path, wherever the program was started.
    m_writeSource = QFileInfo(path).absoluteFilePath();
}

void HistoryRecorder::portOpenedOrClosed(bool open)
{
    // A store acknowledged in a reply whose decoding did not end: kept with what is known.
    if (!open) {
        for (Kind kind : {Kind::InputCalibration, Kind::OutputCalibration}) {
            if (m_storeWaits[size_t(slot(kind))])
                recordCalibration(kind, m_window->lastReply());
        }
    }
    m_previous.reset();
    m_writeWasPending = false;
    m_writeSource.clear();
}

Entry HistoryRecorder::entryFor(Kind kind, const vq::ReplyBlock &reply) const
{
    Entry e = history::newEntry(kind);
    // The bench is the INI file's, filled in by the client.
    e.bench.clear();
    e.unit.serial = m_window->unitSerial();
    e.unit.variant = m_window->variantName();
    e.unit.firmware = reply.firmwareVersion();
    e.unit.boardId = m_window->boardId();
    if (technician)
        e.technician = technician();
    return e;
}

void HistoryRecorder::recordCalibration(Kind kind, const vq::ReplyBlock &reply)
{
    m_storeWaits[size_t(slot(kind))] = false;
    Entry e = entryFor(kind, reply);
    e.calibration.workingMinutes = reply.WorkingMinutes;
    const QDate date(reply.CalibrationYear, reply.CalibrationMonth, reply.CalibrationDay);
    if (reply.CalibrationYear != 0 && date.isValid())
        e.calibration.instrumentDate = date;
    if (kind == Kind::InputCalibration) {
        const calibration::InputCalibrationValues &v = m_window->inputCalibration().values();
        for (int range = 0; range < calibration::kInputRangeCount; ++range) {
            e.calibration.captures.append({calrecord::captureName(range, false), calrecord::rangeText(range),
                                           v.low[size_t(range)]});
            e.calibration.captures.append({calrecord::captureName(range, true), calrecord::rangeText(range),
                                           v.high[size_t(range)]});
        }
    } else {
        for (const calrecord::PwmEntry &p : calrecord::pwmEntries(m_window->outputCalibration().values()))
            e.calibration.pwm.append({p.name, p.point, p.value});
    }
    m_last[size_t(slot(kind))] = e;
    record(e);
}

void HistoryRecorder::firmwareRefused(quint32 firmwareVersion, const QStringList &lines)
{
    Entry e = entryFor(Kind::FirmwareRefusal, m_window->lastReply());
    e.unit.firmware = firmwareVersion;
    QStringList words;
    for (const QString &line : lines)
        if (!line.trimmed().isEmpty())
            words << line.trimmed();
    e.refusal.reason = words.join(QLatin1Char(' '));
    record(e);
}

void HistoryRecorder::recordSaved(const calrecord::Record &r, const QList<calrecord::WrittenFile> &files)
{
    const Kind kind = r.kind == calrecord::Kind::Input ? Kind::InputCalibration : Kind::OutputCalibration;
    std::optional<Entry> &last = m_last[size_t(slot(kind))];
    // The calibration's own row, corrected by one that carries the record; a record of a
    // calibration this session did not see (none should be) becomes a row of its own.
    Entry e = last ? history::correctionOf(*last) : entryFor(kind, m_window->lastReply());
    e.bench.clear();
    // Only what the history's own check takes (the record dialog refuses the rest before saving;
    // a record from elsewhere keeps the window's serial and technician instead).
    if (!r.instrument.serial.isEmpty() && !history::serialProblem(r.instrument.serial))
        e.unit.serial = r.instrument.serial.trimmed();
    if (!r.technician.isEmpty() && !history::technicianProblem(r.technician))
        e.technician = r.technician.trimmed();
    e.calibration.equipment.clear();
    if (!r.equipment.isEmpty())
        e.calibration.equipment.append({r.equipment, QDate()});
    if (r.instrument.calibrationDate.isValid())
        e.calibration.instrumentDate = r.instrument.calibrationDate;
    e.calibration.asLeft = calrecord::historyTable(r);
    e.calibration.files.clear();
    for (const calrecord::WrittenFile &f : files)
        e.calibration.files.append(history::recordFile(f.path, f.bytes));
    e.calibration.anchor.reset();
    if (r.historyHead)
        e.calibration.anchor = history::Anchor{r.historyHead->seq, r.historyHead->hash};
    e.comment = QStringLiteral("record saved");
    last = e;
    record(e);
}

void HistoryRecorder::record(const Entry &entry)
{
    const history::HistoryClient::Outcome outcome = m_client->record(entry);
    emit recorded(entry, outcome);
}
