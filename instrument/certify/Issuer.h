#pragma once

// How calibration certificates are issued and kept (ISO/IEC 17025 7.8): a certificate's number
// from the laboratory's series in the calibration history, its draft and approved files, the
// history's rows for them, its approval by a second person, and the action an "as found" out of
// tolerance leaves open until someone closes it. Plain Qt Core: the window and vq3580-cli make
// the same calls on the same history (a HistoryClient: its store for reading and for the rows
// that must go in now, its queue for the rows that may wait).
//
// A certificate's life, as the history tells it:
//
//   reserved  reserve(), before the run applies any level: a number-reserved row taken under the
//             chain's lock (Store::reserveNumber), so that two units calibrated one after the
//             other, on one bench or on several benches sharing a PostgreSQL history, never get
//             the same number, and the numbers have no gaps. A number is only ever handed out
//             while the history takes rows: a run that cannot get one must not start.
//   void      voidNumber(): the run ended without a certificate (aborted, refused): a number-void
//             row says why. The number stays used and explained; it is no gap.
//   draft     writeDraft(): NUMBER_DRAFT.json, .csv and .pdf written with their `written` time
//             and the history's head, then the rows: the input and output calibration rows with
//             their "as found" and "as left" tables (what `history --unit`, the History window
//             and the due dates read; CertificateRows.h) naming the certificate, a
//             certificate-draft row with the number, the service and the SHA-256 of every file,
//             and, when a point was found beyond its tolerance, an action-opened row ("As found
//             out of tolerance: the customer is to be notified"). A draft written again before
//             its approval appends a certificate-draft row that corrects the one before (which
//             stays, with what it recorded); its calibration rows are recorded again, as
//             corrections, only when its results changed; no second action is opened.
//   approved  approve(): the draft found through its newest row, its JSON read back and checked
//             against the SHA-256 there (a draft changed since is refused), the row itself
//             checked (hash and signature), certificate::approve by a second person (not who
//             performed it; the certificate complete), NUMBER.json, .csv and .pdf created new
//             beside the draft (never replacing a file; all three or none), and a
//             certificate-approved row with the approver, the time and the files' SHA-256,
//             appended only while no approval or void of the number is there (checked under the
//             chain's lock, so two benches cannot both approve it).
//
// The open actions: openActions() lists what is open (an action-opened row no action-closed row
// answers); closeAction() closes one, by its id (the certificate number), with who and a note.
//
// How the unattended run uses it (vq3580-cli calibrate, the window's run):
//
//   certify::Issuer issuer(client, certify::NumberSettings::fromIni(iniPath));
//   const certify::Reservation number = issuer.reserve(serial, technician);
//   if (!number.done()) ... do not start the run: number.message says why
//   ... the run fills a certificate::Certificate cert ...
//   if (the run stopped without results)
//       issuer.voidNumber(number.number, technician, why);      // the number explained
//   else {
//       cert.number = number.number;
//       const certify::DraftResult draft = issuer.writeDraft(cert, folder, pdfWriter, details);
//   }
//   ... later, by a second person:
//   const certify::ApprovalResult issued = issuer.approve(number, approver, pdfWriter);
//
// Keep one Issuer from reserve() to writeDraft() or voidNumber(): it remembers the numbers it
// reserved, so that a history that goes away during the run still gets the draft's (or the
// void's) rows, queued. A run that drafts a certificate records its calibration through
// writeDraft() (its own record files and their head in RunDetails), not also as rows of its own:
// they would count the calibration twice. The outcome's status maps to what the caller says and
// its exit code: Queued is done (the rows wait), NotRecorded is done but a row is lost (13 on the
// command line), the others are failures the message explains.
//
// The PDF is the caller's (certificate::PdfWriter): the window draws it in-process
// (certificatepdf::pdfWriter()), vq3580-cli runs vq3580-certificate on the JSON
// (cli::certificatePdfProgram()). A bench that sends its heads to a heads server sends one after
// a call that stored rows (Outcome::stored).
//
// Messages are in the issuer's language (the window's; the command line's is English); the
// certificate's own refusals (certificate::approve) come in the same language.

#include "Certificate.h"
#include "CertificateFiles.h"
#include "CertificateNumber.h"
#include "CertificateRows.h"
#include "HistoryClient.h"
#include "HistoryTypes.h"
#include "Language.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace certify {

// What became of a call.
enum class Status {
    Done,               // done, and its rows are in the history
    Queued,             // done; a row waits in a queue file (Outcome::waitsIn), sent when the
                        // history takes it
    NotRecorded,        // done (its files are written), but a row is neither in the history nor
                        // in a queue file
    Refused,            // not done: the number, the certificate or the person does not allow it
    Mismatch,           // not done: the draft's file or row does not match what was recorded
    HistoryUnusable,    // not done: the history cannot be read, or cannot take rows now
    FilesNotWritten,    // not done: the certificate's files could not be written
};

struct Outcome {
    Status status = Status::HistoryUnusable;
    QString message;        // in the issuer's language: what was done, or why not
    QString waitsIn;        // Queued: the queue file
    // The call did what was asked (its rows may still wait, or be lost: status says so).
    bool done() const { return status == Status::Done || status == Status::Queued || status == Status::NotRecorded; }
    // Rows went into the history now (a heads server may be told).
    bool stored = false;
};

struct Reservation : Outcome {
    QString number;         // "KL-2026-00017"
    qint64 sequence = 0;    // its place in the series
    QString uuid;           // its number-reserved row
    QString serial;         // the unit it was reserved for
};

struct DraftResult : Outcome {
    certificate::CertificateFiles files;    // what was written (problem: a PDF that was not)
    QList<history::Entry> rows;             // the rows recorded, in their order
    bool rewritten = false;                 // an earlier draft of the number was there
    bool actionOpened = false;
};

struct ApproveOptions {
    // Where the draft is (its files keep their names); "" for where its row says. The approved
    // files are written beside it.
    QString folder;
    QDateTime at;           // when it is approved; invalid for now
};

struct ApprovalResult : Outcome {
    certificate::CertificateFiles files;    // the issued files
    std::optional<certificate::Certificate> certificate;   // as issued
    history::Entry row;                     // the approval row
};

// What the history holds of one certificate number.
struct CertificateState {
    enum class Stage { Unknown, Reserved, Draft, Approved, Void };

    QString number;
    std::optional<history::StoredEntry> reservation;
    QList<history::StoredEntry> drafts;     // every version, oldest first
    std::optional<history::StoredEntry> approval;
    std::optional<history::StoredEntry> voided;
    std::optional<history::StoredEntry> actionOpened;
    std::optional<history::StoredEntry> actionClosed;

    Stage stage() const;
    // The newest draft row; null when none was written.
    const history::StoredEntry *draft() const;
};

// An action not closed yet.
struct OpenAction {
    QString id;             // the certificate number
    QString serial;         // the unit
    QDateTime since;        // when it was opened (UTC)
    QString about;          // "notify-customer"
    QString what;           // in words, as the row keeps them (English)
    QString openedBy;
    qint64 seq = 0;         // its row
    QString uuid;
};

inline const QString kNotifyCustomer = QStringLiteral("notify-customer");
// The words of the action an "as found" beyond its tolerance opens, as the certificate says them.
QString notifyCustomerText(language::Language language = language::Language::English);

class Issuer
{
public:
    // client: open or not yet (each call opens it when it needs it). settings: the laboratory's
    // series and how numbers are printed (only reserve() and voidNumber() use them).
    explicit Issuer(history::HistoryClient &client, NumberSettings settings = {},
                    language::Language language = language::Language::English);

    void setLanguage(language::Language language) { m_language = language; }
    const NumberSettings &settings() const { return m_settings; }

    // The next certificate number of the laboratory's series, for the unit (a serial the history
    // takes). Done, or HistoryUnusable (the history is away, switched off or read-only: no number
    // without its row), or Refused (a serial or technician's name the history refuses, a prefix
    // that cannot be printed).
    Reservation reserve(const QString &serial, const QString &technician, const QString &purpose = {});

    // A reserved number whose certificate will never be written: a number-void row with the
    // reason. Refused for a number with a draft, an approval or a void already, or one this
    // history never reserved.
    Outcome voidNumber(const QString &number, const QString &by, const QString &reason);

    // Writes the draft of the certificate (its number reserved, no approval) into folder and
    // records it; sets its `written` time and `chainHead`. Refused for a number that is void,
    // approved, not reserved in this history, or reserved for another unit; FilesNotWritten
    // (nothing recorded) when its JSON or CSV cannot be written. A PDF that could not be drawn
    // is said in the message and in files.problem; the rest is recorded.
    DraftResult writeDraft(certificate::Certificate &certificate, const QString &folder, const certificate::PdfWriter &pdf,
                           const RunDetails &details = {});

    // Approves the draft of the number (see above). Refused: an unknown number, one reserved
    // without a draft, void, already approved; the approver is the one who performed it, or
    // the certificate is not complete (certificate::approve's words); the approved files' names
    // are taken. Mismatch: the draft's JSON is missing or changed since its row, or the row does
    // not verify.
    ApprovalResult approve(const QString &number, const QString &by, const certificate::PdfWriter &pdf,
                           const ApproveOptions &options = {});

    // What the history holds of the number; none when the history cannot be read (message()
    // says why).
    std::optional<CertificateState> state(const QString &number);

    // The open actions (of one unit, or all), oldest first; *ok false when the history cannot be
    // read (message() says why).
    QList<OpenAction> openActions(const QString &serial = {}, bool *ok = nullptr);
    // Closes the open action (its id: the certificate number) with who closed it and a note.
    Outcome closeAction(const QString &id, const QString &by, const QString &note);

    // Why the last lookup (state(), openActions()) failed.
    const QString &message() const { return m_message; }

private:
    struct Words;
    const Words &words() const;
    bool openStore(Outcome &out);
    QString benchName() const;
    std::optional<history::StoredEntry> reservationOf(const QString &number);
    // The rows recorded (their bench filled in): in the history now when the store takes them
    // all (and no row of `named` stands in the way: *refused), else each through the client's
    // queue.
    void recordRows(QList<history::Entry> &rows, Outcome &out, const history::Store::NamedRows &named,
                    const std::function<QString(const QList<history::StoredEntry> &)> &conflict, QString *refused);

    history::HistoryClient &m_client;
    NumberSettings m_settings;
    language::Language m_language;
    QString m_message;
    // Numbers this issuer reserved: a draft or a void of them is recorded (queued) even when the
    // history went away after the reservation.
    QHash<QString, Reservation> m_reserved;
};

} // namespace certify
