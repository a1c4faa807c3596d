#pragma once

// What the calibration history keeps: one row per event in the life of a unit. A calibration
// (input or output) with its stored values, its "as found" and "as left" tables, the reference
// equipment and the record files; a settings write with every value before and after; a
// firmware refusal. The unit itself (serial number, variant, firmware versions seen) is what
// these rows say about it.
//
// Two kinds of row belong to the history itself rather than to a unit: a bench's signing key,
// registered before the first row it signs (HistoryKey.h), and a number reserved from a gapless
// series (a certificate number), kept in the chain so that every number handed out is explained
// by its row even when its document was never written.
//
// A calibration certificate's life has rows of its own (instrument/certify): its draft written
// (and each time it is written again before approval), its approval by a second person, or its
// number declared void when the certificate is never written; and the action an "as found" out
// of tolerance leaves open (the customer is to be notified) until someone closes it.
//
// Rows are never changed once written. A correction is a new row of the same kind whose
// `corrects` names the row it replaces; lists show the newest version unless asked otherwise.
//
// Plain data. A row's content travels as canonical JSON (HistoryJson.h): that text is what the
// store keeps and what the hash chain covers.

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace history {

// New kinds go at the end: the names are what the store and exported files keep.
enum class Kind {
    InputCalibration,
    OutputCalibration,
    SettingsWrite,
    FirmwareRefusal,
    BenchKey,
    NumberReserved,
    CertificateDraft,
    CertificateApproved,
    NumberVoid,
    ActionOpened,
    ActionClosed,
};

// Outcome of a calibration's "as left" table; None for rows that are no calibration.
enum class Verdict { None, NotVerified, Pass, Fail };

// The names kept in the store's columns and in exported files ("input-calibration", "pass", ...).
QString kindName(Kind kind);
std::optional<Kind> kindFromName(const QString &name);
QString verdictName(Verdict verdict);
std::optional<Verdict> verdictFromName(const QString &name);
bool isCalibration(Kind kind);
// A certificate's draft, approval or void number.
bool isCertificate(Kind kind);

// The unit as the row saw it.
struct Unit {
    QString serial;             // typed by the technician; the key of a unit's history
    QString variant;            // "VQ3580 V"
    quint32 firmware = 0;       // year x 10000 + month x 100 + day, 0 when not known
    int boardId = -1;           // -1 when not known

    bool operator==(const Unit &) const = default;
};

// A stored value with its name: an input capture ("InCalLow1", "Uin1 offset", 1234) or a PWM
// value ("OutCal4mA", "4 mA", 8123).
struct NamedValue {
    QString name;
    QString point;
    qint64 value = 0;

    bool operator==(const NamedValue &) const = default;
};

// One row of a verification table: what was applied or expected, what was read, the error in %
// of span and the verdict, each when known.
struct CheckRow {
    QString point;              // "-10 V ... +10 V", "50 %"
    QString unit;               // "V", "mA"
    std::optional<double> reference;
    std::optional<double> reading;
    std::optional<double> errorPercent;
    std::optional<bool> pass;

    bool operator==(const CheckRow &) const = default;
};

struct CheckTable {
    QList<CheckRow> rows;
    Verdict verdict = Verdict::NotVerified;
    double tolerancePercent = 0.1;

    bool operator==(const CheckTable &) const = default;
};

struct Equipment {
    QString name;               // "Fluke 5522A s/n 1234"
    QDate due;                  // its own calibration due date; invalid when not known

    bool operator==(const Equipment &) const = default;
};

// The head of a history's chain at a moment: the last row's place and hash. A document carries
// the head at its writing; an auditor keeps heads to find a history cut short or rolled back.
struct Anchor {
    qint64 seq = 0;             // 0: an empty history (hash then the genesis hash)
    QString hash;

    bool isNull() const { return hash.isEmpty(); }
    // "SEQ:HASH", as documents print it and --expect-head takes it
    QString text() const;
    static std::optional<Anchor> fromText(const QString &text);
    bool operator==(const Anchor &) const = default;
};

// A record file as it was written: where, its SHA-256 (lower-case hex) and size.
struct RecordFile {
    QString path;
    QString sha256;
    qint64 size = 0;

    QString name() const;       // the file name without its folder
    bool operator==(const RecordFile &) const = default;
};
// The description of a file written with these bytes (no second read of the file).
RecordFile recordFile(const QString &path, const QByteArray &bytes);

struct Calibration {
    quint32 workingMinutes = 0;
    QDate instrumentDate;       // the calibration date the instrument reports after the store
    QList<NamedValue> captures; // input: the fourteen captures
    QList<NamedValue> pwm;      // output: the four PWM values
    CheckTable asFound;
    CheckTable asLeft;
    QList<Equipment> equipment;
    QList<RecordFile> files;
    // The chain's head printed on the record files (none for rows made before documents carried
    // one, or when the history could not be read at the record's writing).
    std::optional<Anchor> anchor;
    // The number of the calibration certificate that states these results; "" when none does.
    QString certificate;

    bool operator==(const Calibration &) const = default;
};

// One setting that a write changed; values as a settings file writes them.
struct SettingChange {
    QString key;
    QString before;
    QString after;

    bool operator==(const SettingChange &) const = default;
};

struct SettingsWrite {
    QList<SettingChange> changes;
    QString source;             // the settings file it came from, "" for the window's editors

    bool operator==(const SettingsWrite &) const = default;
};

struct FirmwareRefusal {
    QString reason;             // the words the tool showed

    bool operator==(const FirmwareRefusal &) const = default;
};

// A bench's public signing key, registered in the history by a row of its own (signed with that
// key) before the first row it signs. The key itself lives outside the history (HistoryKey.h).
struct BenchKeyInfo {
    QString publicKey;          // Ed25519, 64 lower-case hex digits: also the key's id in the rows
    QString algorithm;          // "ed25519"

    bool operator==(const BenchKeyInfo &) const = default;
};

// A number reserved from a gapless series, e.g. a laboratory's certificate numbers. The numbers of
// one series (name and laboratory) run 1, 2, 3, ... in the order of the chain.
struct NumberReservation {
    QString series;             // "certificate"
    QString laboratory;         // whose series: the [Laboratory] name
    qint64 number = 0;
    QString purpose;            // what it was reserved for, in words ("certificate of SN-12345")
    QString reference;          // what it belongs to, e.g. the uuid of a calibration row; may be ""

    bool operator==(const NumberReservation &) const = default;
};
// The key of a series in the store's column: name and laboratory.
QString seriesKey(const QString &series, const QString &laboratory);

// A calibration certificate's event (Kind::CertificateDraft, CertificateApproved, NumberVoid). The
// number is the one reserved from a series (its NumberReserved row: reservation, sequence); the
// files are hashed as written, so that a file changed afterwards is found.
struct CertificateEvent {
    QString number;             // as printed: "KL-2026-00017"
    QString series;             // the number series it was reserved from ("certificate")
    QString laboratory;         // whose series
    qint64 sequence = 0;        // its place in the series
    QString reservation;        // uuid of the row that reserved it
    QString service;            // "calibration-only", "adjust-and-calibrate" ("" for a void number)
    QString language;           // the certificate's: "english", "magyar"
    QString performedBy;        // who performed the calibration
    QStringList calibrations;   // draft: uuids of the calibration rows whose results it states
    // Draft: the draft's files as this writing left them (a draft is rewritten until approved, so
    // only its newest row matches them). Approval: the issued files, created once, never replaced.
    QList<RecordFile> files;
    std::optional<Anchor> anchor; // the history's head printed on these files
    QString draft;              // approval: uuid of the draft row approved
    QString draftSha256;        // approval: SHA-256 of the draft's JSON as it was approved
    QString reason;             // void: why the certificate was never written

    bool operator==(const CertificateEvent &) const = default;
};

// Something to be done about a unit, open until a row closes it (Kind::ActionOpened,
// ActionClosed): one per certificate, named by its number.
struct Action {
    QString id;                 // the certificate number it arose from
    QString about;              // what kind of action: "notify-customer"
    QString what;               // opened: what is to be done, in words
    QString note;               // closed: what was done
    QString opened;             // closed: uuid of the row that opened it

    bool operator==(const Action &) const = default;
};

struct Entry {
    QString uuid;               // made when the row is created: a resend never makes a second row
    Kind kind = Kind::InputCalibration;
    QDateTime time;             // when it happened, kept in UTC to the millisecond
    Unit unit;
    QString technician;
    QString bench;              // the bench (computer) that made the row
    QString comment;
    QString corrects;           // uuid of the row this one corrects, "" for none

    Calibration calibration;    // the calibration kinds
    SettingsWrite settings;     // Kind::SettingsWrite
    FirmwareRefusal refusal;    // Kind::FirmwareRefusal
    BenchKeyInfo key;           // Kind::BenchKey
    NumberReservation number;   // Kind::NumberReserved
    CertificateEvent certificate; // Kind::CertificateDraft, CertificateApproved, NumberVoid
    Action action;              // Kind::ActionOpened, ActionClosed

    // The verdict kept in the store's column: the "as left" table's for a calibration.
    Verdict verdict() const;
    bool operator==(const Entry &) const = default;
};

// A new row of a kind: a fresh uuid, the time now, this computer's name as the bench.
Entry newEntry(Kind kind, const QDateTime &time = QDateTime::currentDateTimeUtc());
// A correction of a row: a copy with a new uuid, made on this bench, that points at the
// original; it keeps the original's time (when the event happened). Change what was wrong and
// say why in its comment.
Entry correctionOf(const Entry &original);
QString newUuid();
QString localBenchName();

// A row as a store holds it: its place in the chain, when this store took it, its content and
// its hashes, and who signed it.
struct StoredEntry {
    qint64 seq = 0;
    QDateTime recorded;
    Entry entry;
    QByteArray content;         // the canonical JSON text the hash covers
    QString prevHash;
    QString hash;
    QString writer;             // PostgreSQL: the database role that wrote it, as the server says
    QString keyId;              // the signing key (its public key); "" for a row from before signing
    QString signature;          // Ed25519 over the row's hash, hex; "" likewise
};

// The columns of a row, for lists (no content parsed).
struct Row {
    qint64 seq = 0;
    QString uuid;
    Kind kind = Kind::InputCalibration;
    QDateTime time;             // UTC
    QDateTime recorded;         // UTC
    QString serial;
    QString variant;
    quint32 firmware = 0;
    QString technician;
    Verdict verdict = Verdict::None;
    QString corrects;
    QString bench;
    bool superseded = false;    // a later row corrects this one
};

// A unit and what the history says of it.
struct UnitSummary {
    QString serial;
    QString variant;            // as last seen
    QList<quint32> firmwares;   // every version seen, ascending
    QDateTime firstSeen;
    QDateTime lastSeen;
    qint64 calibrations = 0;
};

// When a unit was last calibrated and whether it is due.
struct DueState {
    enum class Status { NeverCalibrated, InDate, Due };
    Status status = Status::NeverCalibrated;
    std::optional<Row> last;    // the newest calibration (corrections count as the row they replace)
    QDate dueDate;              // the local date of the last calibration plus the interval
};

} // namespace history
