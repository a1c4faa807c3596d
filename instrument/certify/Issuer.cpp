#include "Issuer.h"

#include "CertificateJson.h"
#include "CertificateTexts.h"
#include "HistoryJson.h"
#include "NameCheck.h"
#include "SafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <set>

namespace certify {

using certificate::Certificate;
using history::Entry;
using history::Kind;
using history::StoredEntry;

// The issuer's words, in the window's two languages.
struct Issuer::Words {
    QString historyOff, historyAway, historyReadOnly, historyUnreadable;
    QString serialRefused, nameRefused, prefixRefused;
    QString reserved, notReserved, unknownNumber, noDraft, voidAlready, approvedAlready, hasDraft;
    QString needReason, voided;
    QString noNumber, notDraft, otherUnit, draftNotWritten, draftWritten, noPdf;
    QString draftMissing, draftChanged, draftRowBad, draftUnreadable, draftOther, namesTaken, approvedNotWritten, approved;
    QString noAction, actionClosedAlready, needNote, needCloser, noteRefused, actionClosed;
    QString rowsWait, rowsLost, rowsInMemory;

    static Words english()
    {
        Words w;
        w.historyOff = QStringLiteral("The calibration history is switched off: certificates are numbered and kept there.");
        w.historyAway = QStringLiteral("The calibration history cannot be used now: %1");
        w.historyReadOnly = QStringLiteral("The calibration history was opened read-only (%1): certificates need a history that "
                                           "takes rows.");
        w.historyUnreadable = QStringLiteral("The calibration history cannot be read for certificate %1: %2");
        w.serialRefused = QStringLiteral("The unit's serial number cannot be kept: %1.");
        w.nameRefused = QStringLiteral("The name cannot be kept: %1.");
        w.prefixRefused = QStringLiteral("No certificate number can be printed: %1.");
        w.reserved = QStringLiteral("Certificate number %1 reserved for unit %2 (row %3 of the history).");
        w.notReserved = QStringLiteral("%1 is no certificate number this history reserved.");
        w.unknownNumber = QStringLiteral("There is no certificate %1 in the calibration history.");
        w.noDraft = QStringLiteral("Number %1 was reserved for unit %2, but no draft of its certificate was written.");
        w.voidAlready = QStringLiteral("Number %1 is void (%2): it has no certificate.");
        w.approvedAlready = QStringLiteral("Certificate %1 was approved by %2 on %3; a correction is a new certificate with a "
                                           "new number.");
        w.hasDraft = QStringLiteral("A draft of certificate %1 was written: its number is not void.");
        w.needReason = QStringLiteral("Say why number %1 is void.");
        w.voided = QStringLiteral("Number %1 is void: %2");
        w.noNumber = QStringLiteral("The certificate has no number: reserve one before the calibration.");
        w.notDraft = QStringLiteral("Certificate %1 is approved: it is written by its approval, not as a draft.");
        w.otherUnit = QStringLiteral("Number %1 was reserved for unit %2, not for %3.");
        w.draftNotWritten = QStringLiteral("The draft of certificate %1 was not written, and nothing was recorded: %2");
        w.draftWritten = QStringLiteral("Draft of certificate %1 written: %2");
        w.noPdf = QStringLiteral("without its PDF: %1");
        w.draftMissing = QStringLiteral("The draft %1 of certificate %2 is not there any more (row %3 of the history recorded "
                                        "it).");
        w.draftChanged = QStringLiteral("The draft %1 was changed after it was written: its SHA-256 is %2, row %3 of the "
                                        "history recorded %4.");
        w.draftRowBad = QStringLiteral("Row %1 of the history, which recorded the draft of certificate %2, does not verify: %3");
        w.draftUnreadable = QStringLiteral("The draft %1 cannot be read as a certificate: %2");
        w.draftOther = QStringLiteral("The draft %1 is not the draft of certificate %2.");
        w.namesTaken = QStringLiteral("%1 exists: an issued certificate is never replaced.");
        w.approvedNotWritten = QStringLiteral("Certificate %1 was not approved: its files could not be written (%2).");
        w.approved = QStringLiteral("Certificate %1 approved by %2: %3");
        w.noAction = QStringLiteral("There is no action %1 in the calibration history.");
        w.actionClosedAlready = QStringLiteral("Action %1 was closed by %2 on %3.");
        w.needNote = QStringLiteral("Say what was done about action %1 (a note).");
        w.needCloser = QStringLiteral("Name who closes action %1.");
        w.noteRefused = QStringLiteral("The note cannot be kept: it holds a control character or one that changes the "
                                       "direction of the text (%1), or has more than %2 characters.");
        w.actionClosed = QStringLiteral("Action %1 of unit %2 closed by %3.");
        w.rowsWait = QStringLiteral("The history cannot take its rows now (%1): they wait in %2 and are sent the next time "
                                    "the history is opened.");
        w.rowsLost = QStringLiteral("Its rows were not recorded in the history: %1.");
        w.rowsInMemory = QStringLiteral("Its rows are neither in the history nor in a queue file (%1): they are kept only while "
                                        "this program runs.");
        return w;
    }

    static Words magyar()
    {
        Words w;
        w.historyOff = QStringLiteral("A kalibrálási előzmények ki vannak kapcsolva: a bizonyítványok számozása és "
                                      "nyilvántartása ott történik.");
        w.historyAway = QStringLiteral("A kalibrálási előzmények most nem használhatók: %1");
        w.historyReadOnly = QStringLiteral("A kalibrálási előzmények csak olvashatók (%1): a bizonyítványokhoz írható "
                                           "előzmények kellenek.");
        w.historyUnreadable = QStringLiteral("A kalibrálási előzmények nem olvashatók a(z) %1 bizonyítványhoz: %2");
        w.serialRefused = QStringLiteral("A készülék gyári száma nem rögzíthető: %1.");
        w.nameRefused = QStringLiteral("A név nem rögzíthető: %1.");
        w.prefixRefused = QStringLiteral("Bizonyítványszám nem nyomtatható: %1.");
        w.reserved = QStringLiteral("A(z) %1 bizonyítványszám lefoglalva a(z) %2 készüléknek (az előzmények %3. sora).");
        w.notReserved = QStringLiteral("A(z) %1 nem olyan bizonyítványszám, amelyet ezek az előzmények foglaltak le.");
        w.unknownNumber = QStringLiteral("A(z) %1 bizonyítvány nem szerepel a kalibrálási előzményekben.");
        w.noDraft = QStringLiteral("A(z) %1 szám a(z) %2 készüléknek van lefoglalva, de a bizonyítvány tervezete nem "
                                   "készült el.");
        w.voidAlready = QStringLiteral("A(z) %1 szám érvénytelen (%2): nincs bizonyítványa.");
        w.approvedAlready = QStringLiteral("A(z) %1 bizonyítványt %2 jóváhagyta ekkor: %3; a javítás új bizonyítvány új "
                                           "számmal.");
        w.hasDraft = QStringLiteral("A(z) %1 bizonyítvány tervezete elkészült: a száma nem érvényteleníthető.");
        w.needReason = QStringLiteral("Adja meg, miért érvénytelen a(z) %1 szám.");
        w.voided = QStringLiteral("A(z) %1 szám érvénytelen: %2");
        w.noNumber = QStringLiteral("A bizonyítványnak nincs száma: a kalibrálás előtt foglaljon le egyet.");
        w.notDraft = QStringLiteral("A(z) %1 bizonyítvány jóvá van hagyva: a jóváhagyás írja meg, nem tervezetként.");
        w.otherUnit = QStringLiteral("A(z) %1 szám a(z) %2 készüléknek van lefoglalva, nem a(z) %3 készüléknek.");
        w.draftNotWritten = QStringLiteral("A(z) %1 bizonyítvány tervezete nem készült el, és semmi sem lett rögzítve: %2");
        w.draftWritten = QStringLiteral("A(z) %1 bizonyítvány tervezete elkészült: %2");
        w.noPdf = QStringLiteral("PDF nélkül: %1");
        w.draftMissing = QStringLiteral("A(z) %2 bizonyítvány %1 tervezete már nincs meg (az előzmények %3. sora rögzítette).");
        w.draftChanged = QStringLiteral("A(z) %1 tervezetet megírása után megváltoztatták: SHA-256 értéke %2, az előzmények "
                                        "%3. sora ezt rögzítette: %4.");
        w.draftRowBad = QStringLiteral("Az előzmények %1. sora, amely a(z) %2 bizonyítvány tervezetét rögzítette, nem "
                                       "ellenőrizhető: %3");
        w.draftUnreadable = QStringLiteral("A(z) %1 tervezet nem olvasható bizonyítványként: %2");
        w.draftOther = QStringLiteral("A(z) %1 nem a(z) %2 bizonyítvány tervezete.");
        w.namesTaken = QStringLiteral("A(z) %1 már létezik: kiadott bizonyítvány soha nem íródik felül.");
        w.approvedNotWritten = QStringLiteral("A(z) %1 bizonyítvány nincs jóváhagyva: a fájljai nem írhatók (%2).");
        w.approved = QStringLiteral("A(z) %1 bizonyítványt %2 jóváhagyta: %3");
        w.noAction = QStringLiteral("A(z) %1 teendő nem szerepel a kalibrálási előzményekben.");
        w.actionClosedAlready = QStringLiteral("A(z) %1 teendőt %2 lezárta ekkor: %3.");
        w.needNote = QStringLiteral("Írja le, mi történt a(z) %1 teendővel (megjegyzés).");
        w.needCloser = QStringLiteral("Adja meg, ki zárja le a(z) %1 teendőt.");
        w.noteRefused = QStringLiteral("A megjegyzés nem rögzíthető: vezérlőkaraktert vagy a szöveg irányát megváltoztató "
                                       "karaktert tartalmaz (%1), vagy %2 karakternél hosszabb.");
        w.actionClosed = QStringLiteral("A(z) %2 készülék %1 teendőjét %3 lezárta.");
        w.rowsWait = QStringLiteral("Az előzmények most nem fogadják a sorait (%1): a(z) %2 fájlban várnak, és az előzmények "
                                    "következő megnyitásakor bekerülnek.");
        w.rowsLost = QStringLiteral("A sorai nem kerültek be az előzményekbe: %1.");
        w.rowsInMemory = QStringLiteral("A sorai sem az előzményekben, sem várakozási fájlban nincsenek (%1): csak a program "
                                        "futása alatt maradnak meg.");
        return w;
    }
};

namespace {

constexpr int kMaxNoteLength = 2000;

QString localText(const QDateTime &utc)
{
    return utc.isValid() ? utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QStringLiteral("-");
}

// A note may run long, but hides nothing: no control or format characters (as names). The
// character found ("U+000A"), or "-" for a note too long.
std::optional<QString> noteProblem(const QString &note)
{
    if (note.trimmed().size() > kMaxNoteLength)
        return QStringLiteral("-");
    const QString visible = history::visibleText(note.trimmed());
    if (visible != note.trimmed()) {
        const qsizetype at = visible.indexOf(QLatin1String("<U+"));
        return visible.mid(at + 1, visible.indexOf(QLatin1Char('>'), at) - at - 1);
    }
    return std::nullopt;
}

// The draft's JSON among its files.
const history::RecordFile *jsonFile(const QList<history::RecordFile> &files)
{
    for (const history::RecordFile &f : files)
        if (f.path.endsWith(QLatin1String(".json"), Qt::CaseInsensitive))
            return &f;
    return nullptr;
}

QString filesText(const certificate::CertificateFiles &f)
{
    QStringList paths;
    for (const QString &p : {f.pdfPath, f.csvPath, f.jsonPath})
        if (!p.isEmpty())
            paths << QDir::toNativeSeparators(p);
    return paths.join(QStringLiteral(", "));
}

// The files written, described by their bytes as they are on the disk now.
QList<history::RecordFile> hashed(const certificate::CertificateFiles &f, QString *problem)
{
    QList<history::RecordFile> out;
    for (const QString &path : {f.jsonPath, f.csvPath, f.pdfPath}) {
        if (path.isEmpty())
            continue;
        QByteArray bytes;
        if (const safefile::Status read = safefile::readFile(path, bytes); !read) {
            if (problem && problem->isEmpty())
                *problem = read.error;
            continue;
        }
        out.append(history::recordFile(QFileInfo(path).absoluteFilePath(), bytes));
    }
    return out;
}

void removeWritten(const certificate::CertificateFiles &f)
{
    for (const QString &path : {f.jsonPath, f.csvPath, f.pdfPath})
        if (!path.isEmpty())
            QFile::remove(path);
}

// The rows among these whose certificate is the number (a LIKE finds a little more than that).
QList<StoredEntry> naming(const QList<StoredEntry> &rows, const QString &number)
{
    QList<StoredEntry> out;
    for (const StoredEntry &s : rows)
        if ((history::isCertificate(s.entry.kind) && s.entry.certificate.number == number)
            || ((s.entry.kind == Kind::ActionOpened || s.entry.kind == Kind::ActionClosed) && s.entry.action.id == number))
            out.append(s);
    return out;
}

} // namespace

QString notifyCustomerText(language::Language language)
{
    return certificate::CertificateTexts::forLanguage(language).asFoundNotify;
}

CertificateState::Stage CertificateState::stage() const
{
    if (approval)
        return Stage::Approved;
    if (voided)
        return Stage::Void;
    if (!drafts.isEmpty())
        return Stage::Draft;
    return reservation ? Stage::Reserved : Stage::Unknown;
}

const StoredEntry *CertificateState::draft() const
{
    // The newest version: the one no later draft corrects.
    std::set<QString> corrected;
    for (const StoredEntry &d : drafts)
        if (!d.entry.corrects.isEmpty())
            corrected.insert(d.entry.corrects);
    for (auto it = drafts.crbegin(); it != drafts.crend(); ++it)
        if (!corrected.count(it->entry.uuid))
            return &*it;
    return drafts.isEmpty() ? nullptr : &drafts.last();
}

Issuer::Issuer(history::HistoryClient &client, NumberSettings settings, language::Language language)
    : m_client(client), m_settings(std::move(settings)), m_language(language)
{
}

const Issuer::Words &Issuer::words() const
{
    static const Words english = Words::english();
    static const Words magyar = Words::magyar();
    return m_language == language::Language::English ? english : magyar;
}

QString Issuer::benchName() const
{
    return m_client.settings().bench.isEmpty() ? history::localBenchName() : m_client.settings().bench;
}

bool Issuer::openStore(Outcome &out)
{
    const Words &w = words();
    out.status = Status::HistoryUnusable;
    if (m_client.settings().location.engine == history::Engine::Off) {
        out.message = m_client.settings().refused.isEmpty() ? w.historyOff : w.historyAway.arg(m_client.settings().refused);
        return false;
    }
    if (!m_client.ensureOpen()) {
        const history::Problem p = m_client.problem() ? m_client.problem() : m_client.store().lastProblem();
        out.message = w.historyAway.arg(p.text(language::name(m_language)));
        return false;
    }
    return true;
}

// --- what the history holds of a number ----------------------------------------------------

std::optional<StoredEntry> Issuer::reservationOf(const QString &number)
{
    history::Store &store = m_client.store();
    if (const auto it = m_reserved.constFind(number); it != m_reserved.constEnd())
        if (std::optional<StoredEntry> row = store.entryByUuid(it->uuid))
            return row;
    const std::optional<NumberParts> parts = parseNumber(number);
    if (!parts)
        return std::nullopt;
    std::optional<StoredEntry> row = store.numberRow(kSeries, m_settings.laboratory, parts->sequence);
    if (!row)
        return std::nullopt;
    // The number as this history printed it when it reserved it.
    const int year = row->entry.time.toLocalTime().date().year();
    if (numberText(m_settings.prefix, year, parts->sequence, m_settings.digits) != number)
        return std::nullopt;
    return row;
}

std::optional<CertificateState> Issuer::state(const QString &number)
{
    m_message.clear();
    Outcome probe;
    if (!openStore(probe)) {
        m_message = probe.message;
        return std::nullopt;
    }
    history::Store &store = m_client.store();
    CertificateState st;
    st.number = number;
    const QList<StoredEntry> certificates =
        naming(store.rowsNaming({Kind::CertificateDraft, Kind::CertificateApproved, Kind::NumberVoid}, QStringLiteral("number"), number),
               number);
    bool failed = bool(store.lastProblem());
    const QList<StoredEntry> actions =
        naming(store.rowsNaming({Kind::ActionOpened, Kind::ActionClosed}, QStringLiteral("id"), number), number);
    failed = failed || bool(store.lastProblem());
    if (failed) {
        m_message = words().historyUnreadable.arg(number, store.lastProblem().text(language::name(m_language)));
        return std::nullopt;
    }
    QString reservation;
    for (const StoredEntry &s : certificates) {
        switch (s.entry.kind) {
        case Kind::CertificateDraft: st.drafts.append(s); break;
        case Kind::CertificateApproved:
            if (!st.approval)
                st.approval = s;
            break;
        case Kind::NumberVoid:
            if (!st.voided)
                st.voided = s;
            break;
        default: break;
        }
        if (reservation.isEmpty())
            reservation = s.entry.certificate.reservation;
    }
    for (const StoredEntry &s : actions) {
        if (s.entry.kind == Kind::ActionOpened && !st.actionOpened)
            st.actionOpened = s;
        if (s.entry.kind == Kind::ActionClosed && !st.actionClosed)
            st.actionClosed = s;
    }
    if (!reservation.isEmpty())
        st.reservation = store.entryByUuid(reservation);
    if (!st.reservation)
        st.reservation = reservationOf(number);
    return st;
}

// --- recording -----------------------------------------------------------------------------

void Issuer::recordRows(QList<Entry> &rows, Outcome &out, const history::Store::NamedRows &named,
                        const std::function<QString(const QList<StoredEntry> &)> &conflict, QString *refused)
{
    const Words &w = words();
    for (Entry &e : rows)
        if (e.bench.isEmpty())
            e.bench = benchName();
    history::Store &store = m_client.store();
    if (store.isOpen() && !store.isReadOnly()) {
        const history::AppendResult r = store.appendUnlessNamed(rows, named, conflict, refused);
        if (r.ok()) {
            out.status = Status::Done;
            out.stored = true;
            return;
        }
        if (refused && !refused->isEmpty()) {
            out.status = Status::Refused;
            return;
        }
    }
    // The history does not take them now: the client keeps them, in their order, until it does.
    QString waits;
    bool lost = false, inMemory = false;
    for (const Entry &e : rows) {
        switch (m_client.record(e)) {
        case history::HistoryClient::Outcome::Stored: out.stored = true; break;
        case history::HistoryClient::Outcome::Queued: waits = m_client.lastQueueFile(); break;
        case history::HistoryClient::Outcome::KeptInMemory: inMemory = true; break;
        case history::HistoryClient::Outcome::Off: lost = true; break;
        }
    }
    const QString why = m_client.problem() ? m_client.problem().text(language::name(m_language)) : QString();
    if (lost) {
        out.status = Status::NotRecorded;
        out.message += QLatin1Char(' ') + w.rowsLost.arg(why.isEmpty() ? w.historyOff : why);
    } else if (inMemory) {
        out.status = Status::NotRecorded;
        out.message += QLatin1Char(' ') + w.rowsInMemory.arg(why);
    } else if (!waits.isEmpty()) {
        out.status = Status::Queued;
        out.waitsIn = waits;
        out.message += QLatin1Char(' ') + w.rowsWait.arg(why, QDir::toNativeSeparators(waits));
    } else {
        out.status = Status::Done;
    }
}

// --- reserving and voiding -------------------------------------------------------------------

Reservation Issuer::reserve(const QString &serial, const QString &technician, const QString &purpose)
{
    const Words &w = words();
    Reservation out;
    out.serial = serial.trimmed();
    if (const std::optional<history::NameProblem> p = history::serialProblem(out.serial)) {
        out.status = Status::Refused;
        out.message = w.serialRefused.arg(p->text(QStringLiteral("a serial number")));
        return out;
    }
    if (const std::optional<history::NameProblem> p = history::technicianProblem(technician)) {
        out.status = Status::Refused;
        out.message = w.nameRefused.arg(p->text(QStringLiteral("a technician's name")));
        return out;
    }
    if (const std::optional<QString> p = prefixProblem(m_settings.prefix)) {
        out.status = Status::Refused;
        out.message = w.prefixRefused.arg(*p);
        return out;
    }
    if (!openStore(out))
        return out;
    history::Store &store = m_client.store();
    if (store.isReadOnly()) {
        out.message = w.historyReadOnly.arg(store.openNotice().text(language::name(m_language)));
        return out;
    }
    Entry base = history::newEntry(Kind::NumberReserved);
    base.unit.serial = out.serial;
    base.technician = technician.trimmed();
    base.bench = benchName();
    base.number.purpose = purpose.isEmpty() ? QStringLiteral("certificate of %1").arg(out.serial) : purpose;
    const history::Store::Reservation r = store.reserveNumber(kSeries, m_settings.laboratory, base);
    if (!r.append.ok()) {
        out.message = w.historyAway.arg(r.append.problem.text(language::name(m_language)));
        return out;
    }
    out.status = Status::Done;
    out.stored = true;
    out.sequence = r.number;
    out.uuid = base.uuid;
    out.number = numberText(m_settings.prefix, base.time.toLocalTime().date().year(), r.number, m_settings.digits);
    out.message = w.reserved.arg(out.number, out.serial).arg(r.append.seq);
    m_reserved.insert(out.number, out);
    return out;
}

Outcome Issuer::voidNumber(const QString &numberText, const QString &by, const QString &reason)
{
    const Words &w = words();
    Outcome out;
    const QString number = numberText.trimmed();
    if (const std::optional<history::NameProblem> p = history::technicianProblem(by)) {
        out.status = Status::Refused;
        out.message = w.nameRefused.arg(p->text(QStringLiteral("a technician's name")));
        return out;
    }
    if (reason.trimmed().isEmpty()) {
        out.status = Status::Refused;
        out.message = w.needReason.arg(number);
        return out;
    }
    if (const std::optional<QString> p = noteProblem(reason)) {
        out.status = Status::Refused;
        out.message = w.noteRefused.arg(*p).arg(kMaxNoteLength);
        return out;
    }
    Entry e = history::newEntry(Kind::NumberVoid);
    e.technician = by.trimmed();
    history::CertificateEvent &c = e.certificate;
    c.number = number;
    c.reason = reason.trimmed();
    std::optional<CertificateState> st;
    if (m_client.ensureOpen())
        st = state(number);
    if (st) {
        switch (st->stage()) {
        case CertificateState::Stage::Unknown:
            out.status = Status::Refused;
            out.message = w.notReserved.arg(number);
            return out;
        case CertificateState::Stage::Void:
            out.status = Status::Refused;
            out.message = w.voidAlready.arg(number, st->voided->entry.certificate.reason);
            return out;
        case CertificateState::Stage::Draft:
            out.status = Status::Refused;
            out.message = w.hasDraft.arg(number);
            return out;
        case CertificateState::Stage::Approved:
            out.status = Status::Refused;
            out.message = w.approvedAlready.arg(number, st->approval->entry.technician, localText(st->approval->entry.time));
            return out;
        case CertificateState::Stage::Reserved: break;
        }
        const Entry &r = st->reservation->entry;
        e.unit = r.unit;
        c.series = r.number.series;
        c.laboratory = r.number.laboratory;
        c.sequence = r.number.number;
        c.reservation = r.uuid;
    } else if (const auto it = m_reserved.constFind(number); it != m_reserved.constEnd()) {
        // Reserved here a moment ago, the history away since: the row waits for it.
        e.unit.serial = it->serial;
        c.series = kSeries;
        c.laboratory = m_settings.laboratory;
        c.sequence = it->sequence;
        c.reservation = it->uuid;
    } else if (m_client.store().isOpen()) {
        out.status = Status::HistoryUnusable;
        out.message = m_message;
        return out;
    } else {
        openStore(out);
        return out;
    }
    out.message = w.voided.arg(number, c.reason);
    QString refused;
    QList<Entry> rows{e};
    recordRows(rows, out, {{Kind::CertificateDraft, Kind::CertificateApproved, Kind::NumberVoid}, QStringLiteral("number"), number},
               [&](const QList<StoredEntry> &rows) {
                   return naming(rows, number).isEmpty() ? QString() : w.hasDraft.arg(number);
               },
               &refused);
    if (out.status == Status::Refused)
        out.message = refused;
    return out;
}

// --- drafts ----------------------------------------------------------------------------------

DraftResult Issuer::writeDraft(Certificate &cert, const QString &folder, const certificate::PdfWriter &pdf, const RunDetails &details)
{
    const Words &w = words();
    DraftResult out;
    const QString number = cert.number.trimmed();
    auto refuse = [&out](Status status, const QString &message) {
        out.status = status;
        out.message = message;
        return out;
    };
    if (number.isEmpty())
        return refuse(Status::Refused, w.noNumber);
    if (!cert.draft())
        return refuse(Status::Refused, w.notDraft.arg(number));
    cert.number = number;
    const QString serial = cert.item.serial.trimmed();
    if (const std::optional<history::NameProblem> p = history::serialProblem(serial))
        return refuse(Status::Refused, w.serialRefused.arg(p->text(QStringLiteral("a serial number"))));

    // Where the number stands: reserved here, a draft before this one, or refused.
    std::optional<CertificateState> st;
    if (m_client.ensureOpen())
        st = state(number);
    QString reservationUuid, laboratory = m_settings.laboratory, reservedFor;
    qint64 sequence = 0;
    if (st) {
        switch (st->stage()) {
        case CertificateState::Stage::Unknown: return refuse(Status::Refused, w.notReserved.arg(number));
        case CertificateState::Stage::Void:
            return refuse(Status::Refused, w.voidAlready.arg(number, st->voided->entry.certificate.reason));
        case CertificateState::Stage::Approved:
            return refuse(Status::Refused,
                          w.approvedAlready.arg(number, st->approval->entry.technician, localText(st->approval->entry.time)));
        case CertificateState::Stage::Reserved:
        case CertificateState::Stage::Draft: break;
        }
        if (st->reservation) {
            const Entry &r = st->reservation->entry;
            reservationUuid = r.uuid;
            laboratory = r.number.laboratory;
            sequence = r.number.number;
            reservedFor = r.unit.serial;
        } else if (const StoredEntry *d = st->draft()) {
            reservationUuid = d->entry.certificate.reservation;
            laboratory = d->entry.certificate.laboratory;
            sequence = d->entry.certificate.sequence;
            reservedFor = d->entry.unit.serial;
        }
    } else if (const auto it = m_reserved.constFind(number); it != m_reserved.constEnd()) {
        // Reserved by this issuer; the history went away since: the draft's rows wait for it.
        reservationUuid = it->uuid;
        sequence = it->sequence;
        reservedFor = it->serial;
    } else {
        Outcome probe;
        openStore(probe);
        return refuse(Status::HistoryUnusable, m_message.isEmpty() ? probe.message : m_message);
    }
    if (!reservedFor.isEmpty() && reservedFor != serial)
        return refuse(Status::Refused, w.otherUnit.arg(number, reservedFor, serial));

    // The files, with the time of their writing and the history's head then.
    history::Store &store = m_client.store();
    cert.written = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
    cert.chainHead.reset();
    if (store.isOpen())
        if (const std::optional<history::Anchor> head = store.head())
            cert.chainHead = certificate::ChainHead{head->seq, head->hash};
    out.files = certificate::writeCertificateFiles(folder, cert, pdf);
    if (!out.files.written())
        return refuse(Status::FilesNotWritten, w.draftNotWritten.arg(number, out.files.problem));
    QString readProblem;
    const QList<history::RecordFile> files = hashed(out.files, &readProblem);

    // The rows: the calibration (again only when it changed), the draft, the action.
    const StoredEntry *previous = st ? st->draft() : nullptr;
    out.rewritten = previous != nullptr;
    QList<Entry> rows;
    QStringList calibrations;
    QList<Entry> before;
    if (previous)
        for (const QString &uuid : previous->entry.certificate.calibrations)
            if (std::optional<StoredEntry> s = store.entryByUuid(uuid))
                before.append(s->entry);
    for (Entry cal : calibrationRows(cert, details)) {
        const auto old = std::find_if(before.cbegin(), before.cend(), [&](const Entry &b) { return b.kind == cal.kind; });
        if (old != before.cend() && sameCalibration(*old, cal)) {
            calibrations << old->uuid;
            continue;
        }
        if (old != before.cend())
            cal.corrects = old->uuid;
        calibrations << cal.uuid;
        rows.append(cal);
    }
    Entry draft = history::newEntry(Kind::CertificateDraft, cert.written);
    draft.unit = unitOf(cert);
    draft.technician = cert.performedBy.simplified();
    if (previous)
        draft.corrects = previous->entry.uuid;
    history::CertificateEvent &c = draft.certificate;
    c.number = number;
    c.series = kSeries;
    c.laboratory = laboratory;
    c.sequence = sequence;
    c.reservation = reservationUuid;
    c.service = certificate::serviceKey(cert.service);
    c.language = language::name(cert.language);
    c.performedBy = cert.performedBy.simplified();
    c.calibrations = calibrations;
    c.files = files;
    if (cert.chainHead)
        c.anchor = history::Anchor{cert.chainHead->row, cert.chainHead->hash};
    rows.append(draft);
    const int outside = cert.asFound.outOfToleranceRows();
    if (outside > 0 && !(st && st->actionOpened)) {
        Entry action = history::newEntry(Kind::ActionOpened, cert.written);
        action.unit = draft.unit;
        action.technician = draft.technician;
        action.comment = QStringLiteral("%1 of %2 points as found beyond their tolerance").arg(outside).arg(cert.asFound.measuredRows());
        action.action.id = number;
        action.action.about = kNotifyCustomer;
        action.action.what = notifyCustomerText();
        rows.append(action);
        out.actionOpened = true;
    }

    out.message = w.draftWritten.arg(number, filesText(out.files));
    if (!out.files.problem.isEmpty())
        out.message += QStringLiteral("; ") + w.noPdf.arg(out.files.problem);
    else if (!readProblem.isEmpty())
        out.message += QStringLiteral("; ") + readProblem;
    QString refused;
    recordRows(rows, out, {{Kind::CertificateApproved, Kind::NumberVoid}, QStringLiteral("number"), number},
               [&](const QList<StoredEntry> &found) -> QString {
                   for (const StoredEntry &s : naming(found, number))
                       return s.entry.kind == Kind::NumberVoid
                                  ? w.voidAlready.arg(number, s.entry.certificate.reason)
                                  : w.approvedAlready.arg(number, s.entry.technician, localText(s.entry.time));
                   return {};
               },
               &refused);
    if (out.status == Status::Refused) {
        // Approved or void meanwhile: a draft of it would mislead.
        removeWritten(out.files);
        out.files = {};
        out.actionOpened = false;
        out.message = refused;
        return out;
    }
    out.rows = rows;
    return out;
}

// --- approval --------------------------------------------------------------------------------

ApprovalResult Issuer::approve(const QString &numberText, const QString &by, const certificate::PdfWriter &pdf,
                               const ApproveOptions &options)
{
    const Words &w = words();
    ApprovalResult out;
    const QString number = numberText.trimmed();
    auto refuse = [&out](Status status, const QString &message) {
        out.status = status;
        out.message = message;
        return out;
    };
    if (const std::optional<history::NameProblem> p = history::technicianProblem(by))
        return refuse(Status::Refused, w.nameRefused.arg(p->text(QStringLiteral("an approver's name"))));
    if (!openStore(out))
        return out;
    history::Store &store = m_client.store();
    if (store.isReadOnly())
        return refuse(Status::HistoryUnusable, w.historyReadOnly.arg(store.openNotice().text(language::name(m_language))));
    const std::optional<CertificateState> st = state(number);
    if (!st)
        return refuse(Status::HistoryUnusable, m_message);
    switch (st->stage()) {
    case CertificateState::Stage::Unknown: return refuse(Status::Refused, w.unknownNumber.arg(number));
    case CertificateState::Stage::Reserved:
        return refuse(Status::Refused, w.noDraft.arg(number, st->reservation->entry.unit.serial));
    case CertificateState::Stage::Void:
        return refuse(Status::Refused, w.voidAlready.arg(number, st->voided->entry.certificate.reason));
    case CertificateState::Stage::Approved:
        return refuse(Status::Refused,
                      w.approvedAlready.arg(number, st->approval->entry.technician, localText(st->approval->entry.time)));
    case CertificateState::Stage::Draft: break;
    }
    const StoredEntry &draftRow = *st->draft();

    // The draft's row as it was signed, and its JSON as that row recorded it.
    if (const QList<history::VerifyIssue> issues = store.verifyRange(draftRow.seq, draftRow.seq); !issues.isEmpty())
        return refuse(Status::Mismatch, w.draftRowBad.arg(draftRow.seq).arg(number, issues.first().reason));
    const history::RecordFile *json = jsonFile(draftRow.entry.certificate.files);
    if (!json)
        return refuse(Status::Mismatch, w.draftRowBad.arg(draftRow.seq).arg(number, QStringLiteral("it names no JSON file")));
    const QString jsonPath = options.folder.isEmpty() ? json->path : QDir(options.folder).absoluteFilePath(json->name());
    const QString shown = QDir::toNativeSeparators(jsonPath);
    QByteArray bytes;
    if (!QFileInfo(jsonPath).isFile())
        return refuse(Status::Mismatch, w.draftMissing.arg(shown, number).arg(draftRow.seq));
    if (const safefile::Status read = safefile::readFile(jsonPath, bytes); !read)
        return refuse(Status::Mismatch, w.draftUnreadable.arg(shown, read.error));
    const QString sha = history::sha256Hex(bytes);
    if (sha != json->sha256)
        return refuse(Status::Mismatch, w.draftChanged.arg(shown, sha).arg(draftRow.seq).arg(json->sha256));
    QString why;
    std::optional<Certificate> cert = certificate::fromJsonText(bytes, &why);
    if (!cert)
        return refuse(Status::Mismatch, w.draftUnreadable.arg(shown, why));
    if (cert->number.trimmed() != number || !cert->draft())
        return refuse(Status::Mismatch, w.draftOther.arg(shown, number));

    // A second person, a complete certificate: its own rule, in the issuer's language.
    const QDateTime at = options.at.isValid() ? options.at : QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
    {
        Certificate probe = *cert;
        probe.language = m_language;
        if (!certificate::approve(probe, by, at, &why))
            return refuse(Status::Refused, why);
    }
    certificate::approve(*cert, by, at);

    // The issued files beside the draft, carrying the head at their writing: all three or none.
    const QString folder = QFileInfo(jsonPath).absolutePath();
    const QString base = QDir(folder).filePath(certificate::fileBaseName(*cert));
    for (const char *ext : {".json", ".csv", ".pdf"}) {
        const QString path = base + QLatin1String(ext);
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            return refuse(Status::Refused, w.namesTaken.arg(QDir::toNativeSeparators(path)));
    }
    cert->written = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
    cert->chainHead.reset();
    if (const std::optional<history::Anchor> head = store.head())
        cert->chainHead = certificate::ChainHead{head->seq, head->hash};
    out.files = certificate::writeCertificateFiles(folder, *cert, pdf);
    QString readProblem;
    const QList<history::RecordFile> files = out.files.complete() ? hashed(out.files, &readProblem) : QList<history::RecordFile>{};
    if (!out.files.complete() || !readProblem.isEmpty()) {
        removeWritten(out.files);
        const QString problem = out.files.problem.isEmpty() ? readProblem : out.files.problem;
        out.files = {};
        return refuse(Status::FilesNotWritten, w.approvedNotWritten.arg(number, problem));
    }

    Entry row = history::newEntry(Kind::CertificateApproved, at);
    row.unit = draftRow.entry.unit;
    row.technician = cert->approval->by;
    history::CertificateEvent &c = row.certificate;
    c = draftRow.entry.certificate;
    c.files = files;
    c.anchor.reset();
    if (cert->chainHead)
        c.anchor = history::Anchor{cert->chainHead->row, cert->chainHead->hash};
    c.draft = draftRow.entry.uuid;
    c.draftSha256 = sha;
    out.message = w.approved.arg(number, row.technician, filesText(out.files));
    QString refused;
    QList<Entry> rows{row};
    recordRows(rows, out, {{Kind::CertificateApproved, Kind::NumberVoid}, QStringLiteral("number"), number},
               [&](const QList<StoredEntry> &found) -> QString {
                   for (const StoredEntry &s : naming(found, number))
                       return s.entry.kind == Kind::NumberVoid
                                  ? w.voidAlready.arg(number, s.entry.certificate.reason)
                                  : w.approvedAlready.arg(number, s.entry.technician, localText(s.entry.time));
                   return {};
               },
               &refused);
    if (out.status == Status::Refused) {
        // Approved by someone else a moment before: these files are no issued certificate.
        removeWritten(out.files);
        out.files = {};
        out.message = refused;
        return out;
    }
    out.certificate = cert;
    out.row = rows.first();
    return out;
}

// --- open actions ----------------------------------------------------------------------------

QList<OpenAction> Issuer::openActions(const QString &serial, bool *ok)
{
    m_message.clear();
    QList<OpenAction> open;
    Outcome probe;
    if (!openStore(probe)) {
        m_message = probe.message;
        if (ok)
            *ok = false;
        return open;
    }
    history::Filter f;
    f.serial = serial.trimmed();
    f.kinds = {Kind::ActionOpened, Kind::ActionClosed};
    f.includeSuperseded = true;
    QHash<QString, qsizetype> at;
    QSet<QString> closed;
    history::Store &store = m_client.store();
    const bool read = store.forEach(f, {history::SortColumn::Seq, Qt::AscendingOrder}, [&](const StoredEntry &s) {
        const history::Action &a = s.entry.action;
        if (s.entry.kind == Kind::ActionClosed) {
            closed.insert(a.id);
        } else if (!at.contains(a.id)) {
            at.insert(a.id, open.size());
            open.append({a.id, s.entry.unit.serial, s.entry.time, a.about, a.what, s.entry.technician, s.seq, s.entry.uuid});
        }
        return true;
    });
    if (!read || store.lastProblem()) {
        m_message = words().historyAway.arg(store.lastProblem().text(language::name(m_language)));
        if (ok)
            *ok = false;
        return {};
    }
    open.erase(std::remove_if(open.begin(), open.end(), [&](const OpenAction &a) { return closed.contains(a.id); }), open.end());
    if (ok)
        *ok = true;
    return open;
}

Outcome Issuer::closeAction(const QString &idText, const QString &by, const QString &note)
{
    const Words &w = words();
    Outcome out;
    const QString id = idText.trimmed();
    auto refuse = [&out](Status status, const QString &message) {
        out.status = status;
        out.message = message;
        return out;
    };
    if (by.trimmed().isEmpty())
        return refuse(Status::Refused, w.needCloser.arg(id));
    if (const std::optional<history::NameProblem> p = history::technicianProblem(by))
        return refuse(Status::Refused, w.nameRefused.arg(p->text(QStringLiteral("a technician's name"))));
    if (note.trimmed().isEmpty())
        return refuse(Status::Refused, w.needNote.arg(id));
    if (const std::optional<QString> p = noteProblem(note))
        return refuse(Status::Refused, w.noteRefused.arg(*p).arg(kMaxNoteLength));
    if (!openStore(out))
        return out;
    history::Store &store = m_client.store();
    if (store.isReadOnly())
        return refuse(Status::HistoryUnusable, w.historyReadOnly.arg(store.openNotice().text(language::name(m_language))));
    const QList<StoredEntry> rows =
        naming(store.rowsNaming({Kind::ActionOpened, Kind::ActionClosed}, QStringLiteral("id"), id), id);
    if (store.lastProblem())
        return refuse(Status::HistoryUnusable, w.historyAway.arg(store.lastProblem().text(language::name(m_language))));
    const StoredEntry *opened = nullptr;
    for (const StoredEntry &s : rows) {
        if (s.entry.kind == Kind::ActionClosed)
            return refuse(Status::Refused, w.actionClosedAlready.arg(id, s.entry.technician, localText(s.entry.time)));
        if (!opened)
            opened = &s;
    }
    if (!opened)
        return refuse(Status::Refused, w.noAction.arg(id));

    Entry e = history::newEntry(Kind::ActionClosed);
    e.unit = opened->entry.unit;
    e.technician = by.simplified();
    e.action = {id, opened->entry.action.about, {}, note.trimmed(), opened->entry.uuid};
    out.message = w.actionClosed.arg(id, e.unit.serial, e.technician);
    QString refused;
    QList<Entry> closing{e};
    recordRows(closing, out, {{Kind::ActionClosed}, QStringLiteral("id"), id},
               [&](const QList<StoredEntry> &found) -> QString {
                   for (const StoredEntry &s : naming(found, id))
                       return w.actionClosedAlready.arg(id, s.entry.technician, localText(s.entry.time));
                   return {};
               },
               &refused);
    if (out.status == Status::Refused)
        out.message = refused;
    return out;
}

} // namespace certify
