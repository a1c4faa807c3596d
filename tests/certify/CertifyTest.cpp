// Certificates issued and kept in the calibration history, on both engines (a real SQLite file, a
// database on the PostgreSQL server the history's tests start): numbers from the laboratory's
// series, void numbers, drafts and their rows, approval by a second person, the open actions.

#include "CertifyFixture.h"
#include "CertificateJson.h"
#include "CertificateTexts.h"
#include "HistoryDocument.h"
#include "HistoryJson.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QRegularExpression>

using namespace certifytest;
using certify::Status;
using history::Kind;
using historytest::Db;

namespace {

const auto *kPgEnvironment = ::testing::AddGlobalTestEnvironment(new historytest::PgEnvironment);
const auto *kConfigEnvironment = ::testing::AddGlobalTestEnvironment(new historytest::ConfigEnvironment);

class Certify : public historytest::EngineTest
{
protected:
    void SetUp() override
    {
        historytest::EngineTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(folder()));
    }
    QString folder() const { return dir.filePath(QStringLiteral("certificates")); }

    // The unit's certificate drafted under a number reserved for it.
    certify::DraftResult draft(Bench &bench, certificate::Certificate &c)
    {
        const certify::Reservation r = bench.issuer->reserve(c.item.serial, kTechnician);
        EXPECT_EQ(r.status, Status::Done) << r.message.toStdString();
        c.number = r.number;
        certify::DraftResult d = bench.issuer->writeDraft(c, folder(), certificatepdf::pdfWriter());
        EXPECT_EQ(d.status, Status::Done) << d.message.toStdString();
        return d;
    }

    static QList<history::StoredEntry> rowsOf(history::Store &store, QList<Kind> kinds, bool superseded = false)
    {
        history::Filter f;
        f.kinds = kinds;
        f.includeSuperseded = superseded;
        QList<history::StoredEntry> out;
        store.forEach(f, {history::SortColumn::Seq, Qt::AscendingOrder}, [&](const history::StoredEntry &s) {
            out.append(s);
            return true;
        });
        return out;
    }

    static void expectVerified(history::Store &store, const char *when)
    {
        const history::VerifyResult v = store.verify();
        EXPECT_TRUE(v.ok()) << when << ": " << (v.issues.isEmpty() ? v.problem.text() : v.issues.first().text()).toStdString();
    }
};

// Units calibrated one after the other get the next numbers of the laboratory's series; one that
// never gets its certificate is explained by a void row, one left behind by a crash by its
// reservation, and neither is a gap.
TEST_P(Certify, NumbersFollowEachOtherAndVoidOnesAreExplained)
{
    Bench bench(location, dir.path(), QStringLiteral("bench-a"));
    const int year = QDate::currentDate().year();
    const certify::Reservation first = bench.issuer->reserve(QStringLiteral("SN-1"), kTechnician);
    const certify::Reservation second = bench.issuer->reserve(QStringLiteral("SN-2"), kTechnician);
    ASSERT_EQ(first.status, Status::Done) << first.message.toStdString();
    ASSERT_EQ(second.status, Status::Done);
    EXPECT_EQ(first.number, QStringLiteral("KL-%1-00001").arg(year));
    EXPECT_EQ(second.number, QStringLiteral("KL-%1-00002").arg(year));
    EXPECT_EQ(bench.store().lastNumber(certify::kSeries, kLaboratory), 2);

    // An aborted run: its number is void, and says why.
    const certify::Reservation aborted = bench.issuer->reserve(QStringLiteral("SN-3"), kTechnician);
    const certify::Outcome voided = bench.issuer->voidNumber(aborted.number, kTechnician, QStringLiteral("the run was aborted: the meter did not answer"));
    EXPECT_EQ(voided.status, Status::Done) << voided.message.toStdString();
    const QList<history::StoredEntry> voids = rowsOf(bench.store(), {Kind::NumberVoid});
    ASSERT_EQ(voids.size(), 1);
    EXPECT_EQ(voids[0].entry.certificate.number, aborted.number);
    EXPECT_EQ(voids[0].entry.certificate.sequence, 3);
    EXPECT_EQ(voids[0].entry.certificate.reservation, aborted.uuid);
    EXPECT_EQ(voids[0].entry.unit.serial, QStringLiteral("SN-3"));
    EXPECT_EQ(voids[0].entry.certificate.reason, QStringLiteral("the run was aborted: the meter did not answer"));
    // A number reserved by a run that never came back: its reservation is all there is.
    ASSERT_EQ(bench.issuer->reserve(QStringLiteral("SN-4"), kTechnician).status, Status::Done);
    expectVerified(bench.store(), "after a void and a forgotten number");
    EXPECT_EQ(bench.issuer->reserve(QStringLiteral("SN-5"), kTechnician).sequence, 5);

    struct Refusal {
        const char *what;
        QString number, reason;
        const char *words;
    };
    const QList<Refusal> refusals = {
        {"void twice", aborted.number, QStringLiteral("again"), "is void"},
        {"never reserved", QStringLiteral("KL-%1-00099").arg(year), QStringLiteral("typo"), "no certificate number this history reserved"},
        {"not a number at all", QStringLiteral("hello"), QStringLiteral("typo"), "no certificate number this history reserved"},
        {"without a reason", first.number, QStringLiteral("  "), "Say why"},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        const certify::Outcome o = bench.issuer->voidNumber(r.number, kTechnician, r.reason);
        EXPECT_EQ(o.status, Status::Refused);
        EXPECT_TRUE(o.message.contains(QLatin1String(r.words))) << o.message.toStdString();
    }
    EXPECT_EQ(rowsOf(bench.store(), {Kind::NumberVoid}).size(), 1);
}

// Benches sharing a PostgreSQL history draw from its one series: taking turns, each number is the
// next and no two are the same; every row is its bench's, signed with its own key.
TEST_P(Certify, BenchesSharingAServerDrawFromOneSeries)
{
    if (GetParam() != Db::Postgresql)
        GTEST_SKIP() << "benches with SQLite files keep a series each (their prefixes tell them apart)";
    Bench a(location, dir.path(), QStringLiteral("bench-a"));
    Bench b(location, dir.path(), QStringLiteral("bench-b"));
    QStringList numbers;
    for (int i = 0; i < 4; ++i)
        for (Bench *bench : {&a, &b}) {
            const certify::Reservation r = bench->issuer->reserve(QStringLiteral("SN-%1").arg(numbers.size()), kTechnician);
            ASSERT_EQ(r.status, Status::Done) << r.message.toStdString();
            EXPECT_EQ(r.sequence, numbers.size() + 1);
            numbers << r.number;
        }
    EXPECT_EQ(QSet<QString>(numbers.begin(), numbers.end()).size(), numbers.size());
    const QList<history::StoredEntry> reserved = rowsOf(a.store(), {Kind::NumberReserved});
    ASSERT_EQ(reserved.size(), 8);
    EXPECT_EQ(reserved[0].entry.bench, QStringLiteral("bench-a"));
    EXPECT_EQ(reserved[1].entry.bench, QStringLiteral("bench-b"));
    EXPECT_NE(reserved[0].keyId, reserved[1].keyId);
    expectVerified(b.store(), "two benches");
}

// The draft's files and rows: the calibration rows a unit's history and due date read, the draft
// row with every file's SHA-256 and the head its files carry, the action its "as found" opens. A
// draft written again keeps what was recorded first.
TEST_P(Certify, DraftKeepsTheCalibrationAndIsRewrittenWithoutLosingTheFirst)
{
    Bench bench(location, dir.path(), QStringLiteral("bench-a"));
    certificate::Certificate c = runCertificate(QStringLiteral("VQ-16110042"));
    const std::optional<history::Anchor> headBefore = [&] {
        const certify::Reservation r = bench.issuer->reserve(c.item.serial, kTechnician);
        c.number = r.number;
        return bench.store().head();
    }();
    const certify::DraftResult d = bench.issuer->writeDraft(c, folder(), certificatepdf::pdfWriter());
    ASSERT_EQ(d.status, Status::Done) << d.message.toStdString();
    ASSERT_TRUE(d.files.complete()) << d.files.problem.toStdString();
    EXPECT_TRUE(d.files.pdfPath.endsWith(c.number + QStringLiteral("_DRAFT.pdf")));
    EXPECT_TRUE(d.actionOpened);
    EXPECT_FALSE(d.rewritten);
    ASSERT_TRUE(c.written.isValid());
    EXPECT_LE(qAbs(c.written.secsTo(QDateTime::currentDateTime())), 60);
    ASSERT_TRUE(c.chainHead && headBefore);
    EXPECT_EQ(c.chainHead->row, headBefore->seq);
    EXPECT_EQ(c.chainHead->hash, headBefore->hash);

    // The calibration, as a calibration row keeps it.
    const QList<history::StoredEntry> calibrations = rowsOf(bench.store(), {Kind::InputCalibration, Kind::OutputCalibration});
    ASSERT_EQ(calibrations.size(), 2);
    for (const history::StoredEntry &s : calibrations) {
        const history::Calibration &cal = s.entry.calibration;
        SCOPED_TRACE(history::kindName(s.entry.kind).toStdString());
        EXPECT_EQ(cal.certificate, c.number);
        EXPECT_EQ(s.entry.unit.serial, c.item.serial);
        EXPECT_EQ(s.entry.unit.firmware, 20161111u);
        EXPECT_EQ(s.entry.technician, kTechnician);
        EXPECT_EQ(cal.asLeft.verdict, history::Verdict::Pass);
        EXPECT_FALSE(cal.asLeft.rows.isEmpty());
        EXPECT_EQ(cal.equipment.size(), 2);
    }
    EXPECT_EQ(calibrations[0].entry.calibration.captures.size(), 14);
    EXPECT_EQ(calibrations[1].entry.calibration.pwm.size(), 4);
    // The fixture's unit was found beyond its tolerance on its input, within it on its output.
    EXPECT_EQ(calibrations[0].entry.calibration.asFound.verdict, history::Verdict::Fail);
    EXPECT_EQ(calibrations[1].entry.calibration.asFound.verdict, history::Verdict::Pass);
    const history::DueState due = bench.store().dueState(c.item.serial, 12);
    EXPECT_EQ(due.status, history::DueState::Status::InDate);
    ASSERT_TRUE(due.last);

    // The draft row: number, service, files with their hashes, the head they carry.
    const QList<history::StoredEntry> drafts = rowsOf(bench.store(), {Kind::CertificateDraft});
    ASSERT_EQ(drafts.size(), 1);
    const history::CertificateEvent &e = drafts[0].entry.certificate;
    EXPECT_EQ(e.number, c.number);
    EXPECT_EQ(e.service, QStringLiteral("adjust-and-calibrate"));
    EXPECT_EQ(e.laboratory, kLaboratory);
    EXPECT_EQ(e.sequence, 1);
    EXPECT_EQ(e.performedBy, kTechnician);
    EXPECT_EQ(e.calibrations, (QStringList{calibrations[0].entry.uuid, calibrations[1].entry.uuid}));
    ASSERT_EQ(e.files.size(), 3);
    for (const history::RecordFile &f : e.files)
        EXPECT_EQ(f.sha256, history::sha256Hex(bytesOf(f.path))) << f.path.toStdString();
    ASSERT_TRUE(e.anchor);
    EXPECT_EQ(*e.anchor, *headBefore);
    // Its documents check out against the history, the head they carry included.
    for (const history::RecordFile &f : e.files) {
        const history::DocumentCheck check = history::verifyDocument(bench.store(), f.path);
        EXPECT_TRUE(check.ok()) << f.path.toStdString() << ": " << (check.issues.isEmpty() ? QString() : check.issues.first().text()).toStdString();
        ASSERT_TRUE(check.anchor.head) << check.anchor.format.toStdString();
        EXPECT_EQ(*check.anchor.head, *headBefore);
    }
    const QList<history::StoredEntry> actions = rowsOf(bench.store(), {Kind::ActionOpened});
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0].entry.action.id, c.number);
    EXPECT_EQ(actions[0].entry.action.what, QStringLiteral("As found out of tolerance: the customer is to be notified"));
    expectVerified(bench.store(), "a draft");

    // Written again with a corrected address: a new draft row over the first, which stays; the
    // calibration did not change and is not recorded again, no second action.
    const QByteArray firstJson = bytesOf(d.files.jsonPath);
    c.customer.address = QStringLiteral("Erőmű út 5.\n2400 Dunaújváros\nHungary");
    const certify::DraftResult again = bench.issuer->writeDraft(c, folder(), certificatepdf::pdfWriter());
    ASSERT_EQ(again.status, Status::Done) << again.message.toStdString();
    EXPECT_TRUE(again.rewritten);
    EXPECT_FALSE(again.actionOpened);
    EXPECT_NE(bytesOf(again.files.jsonPath), firstJson);
    const QList<history::StoredEntry> versions = rowsOf(bench.store(), {Kind::CertificateDraft}, true);
    ASSERT_EQ(versions.size(), 2);
    EXPECT_EQ(versions[1].entry.corrects, versions[0].entry.uuid);
    EXPECT_EQ(versions[0].entry.certificate.files, e.files) << "the first draft's row keeps what it recorded";
    EXPECT_EQ(rowsOf(bench.store(), {Kind::CertificateDraft}).size(), 1) << "lists show the newest draft";
    EXPECT_EQ(versions[1].entry.certificate.calibrations, e.calibrations);
    EXPECT_EQ(rowsOf(bench.store(), {Kind::InputCalibration, Kind::OutputCalibration}, true).size(), 2);
    EXPECT_EQ(rowsOf(bench.store(), {Kind::ActionOpened}).size(), 1);

    // Written again with another stored output: that calibration is recorded again, over the first.
    c.storedOutput->outCal10V += 3;
    const certify::DraftResult changed = bench.issuer->writeDraft(c, folder(), certificatepdf::pdfWriter());
    ASSERT_EQ(changed.status, Status::Done) << changed.message.toStdString();
    const QList<history::StoredEntry> outputs = rowsOf(bench.store(), {Kind::OutputCalibration}, true);
    ASSERT_EQ(outputs.size(), 2);
    EXPECT_EQ(outputs[1].entry.corrects, outputs[0].entry.uuid);
    EXPECT_EQ(rowsOf(bench.store(), {Kind::InputCalibration}, true).size(), 1);
    // The first drafts' files are gone by design: the verification does not ask for them.
    expectVerified(bench.store(), "a draft written three times");
}

// A draft goes only under a number this history reserved, for its unit, before approval or void.
TEST_P(Certify, DraftIsRefusedOutsideItsNumbersLife)
{
    Bench bench(location, dir.path(), QStringLiteral("bench-a"));
    const int year = QDate::currentDate().year();
    const certify::Reservation r = bench.issuer->reserve(QStringLiteral("SN-7"), kTechnician);
    const certify::Reservation voided = bench.issuer->reserve(QStringLiteral("SN-8"), kTechnician);
    ASSERT_EQ(bench.issuer->voidNumber(voided.number, kTechnician, QStringLiteral("aborted")).status, Status::Done);
    struct Case {
        const char *what;
        QString serial, number;
        Status status;
        const char *words;
    };
    const QList<Case> cases = {
        {"no number", QStringLiteral("SN-7"), QString(), Status::Refused, "has no number"},
        {"not reserved here", QStringLiteral("SN-7"), QStringLiteral("KL-%1-00042").arg(year), Status::Refused, "no certificate number this history reserved"},
        {"another prefix", QStringLiteral("SN-7"), QStringLiteral("XY-%1-00001").arg(year), Status::Refused, "no certificate number this history reserved"},
        {"another unit", QStringLiteral("SN-9"), r.number, Status::Refused, "reserved for unit SN-7, not for SN-9"},
        {"void", QStringLiteral("SN-8"), voided.number, Status::Refused, "is void"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        certificate::Certificate c = runCertificate(k.serial);
        c.number = k.number;
        const certify::DraftResult d = bench.issuer->writeDraft(c, folder(), certificatepdf::pdfWriter());
        EXPECT_EQ(d.status, k.status);
        EXPECT_TRUE(d.message.contains(QLatin1String(k.words))) << d.message.toStdString();
        EXPECT_FALSE(d.files.written());
    }
    EXPECT_TRUE(QDir(folder()).isEmpty()) << "a refused draft writes no file";
    EXPECT_TRUE(rowsOf(bench.store(), {Kind::CertificateDraft, Kind::InputCalibration, Kind::OutputCalibration}).isEmpty());
    // A folder that is not there: nothing written, nothing recorded.
    certificate::Certificate c = runCertificate(QStringLiteral("SN-7"));
    c.number = r.number;
    const certify::DraftResult nowhere = bench.issuer->writeDraft(c, dir.filePath(QStringLiteral("gone")), certificatepdf::pdfWriter());
    EXPECT_EQ(nowhere.status, Status::FilesNotWritten);
    EXPECT_TRUE(rowsOf(bench.store(), {Kind::CertificateDraft}).isEmpty());
}

// Draft to issue: the draft mark on every page until a second person approves, then on none; the
// approval row with the issued files' SHA-256; the issued PDF checked against the history.
TEST_P(Certify, ApprovalBySecondPersonIssuesOnce)
{
    Bench bench(location, dir.path(), QStringLiteral("bench-a"));
    certificate::Certificate c = runCertificate(QStringLiteral("VQ-16110042"));
    const certify::DraftResult d = draft(bench, c);
    ASSERT_TRUE(d.files.complete());
    const QString draftMark = certificate::CertificateTexts::english().draftMark;
    const QStringList draftPages = pdfPages(d.files.pdfPath);
    ASSERT_GE(draftPages.size(), 3);
    for (const QString &page : draftPages)
        EXPECT_TRUE(page.contains(draftMark)) << page.left(300).toStdString();

    // The technician cannot approve his own work.
    const certify::ApprovalResult own = bench.issuer->approve(c.number, QStringLiteral(" kovács  PÉTER "), certificatepdf::pdfWriter());
    EXPECT_EQ(own.status, Status::Refused);
    EXPECT_TRUE(own.message.contains(QStringLiteral("second person"))) << own.message.toStdString();
    EXPECT_FALSE(QFileInfo::exists(QDir(folder()).filePath(c.number + QStringLiteral(".pdf"))));

    const certify::ApprovalResult issued = bench.issuer->approve(c.number, kApprover, certificatepdf::pdfWriter());
    ASSERT_EQ(issued.status, Status::Done) << issued.message.toStdString();
    EXPECT_TRUE(issued.stored);
    ASSERT_TRUE(issued.files.complete());
    EXPECT_EQ(QFileInfo(issued.files.pdfPath).fileName(), c.number + QStringLiteral(".pdf"));
    const QStringList issuedPages = pdfPages(issued.files.pdfPath);
    ASSERT_EQ(issuedPages.size(), draftPages.size());
    for (const QString &page : issuedPages) {
        EXPECT_FALSE(page.contains(QStringLiteral("DRAFT"))) << page.left(300).toStdString();
        EXPECT_TRUE(page.contains(c.number));
    }
    EXPECT_TRUE(issuedPages.join(QString()).contains(kApprover));
    // The issued JSON is the draft approved: the same certificate but for its approval and writing.
    const std::optional<certificate::Certificate> back = certificate::fromJsonText(bytesOf(issued.files.jsonPath));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->approval->by, kApprover);
    EXPECT_EQ(back->issued, QDate::currentDate());

    const QList<history::StoredEntry> approvals = rowsOf(bench.store(), {Kind::CertificateApproved});
    ASSERT_EQ(approvals.size(), 1);
    const history::Entry &row = approvals[0].entry;
    EXPECT_EQ(row.technician, kApprover);
    EXPECT_EQ(row.certificate.number, c.number);
    EXPECT_EQ(row.certificate.performedBy, kTechnician);
    EXPECT_EQ(row.certificate.draft, rowsOf(bench.store(), {Kind::CertificateDraft}).first().entry.uuid);
    EXPECT_EQ(row.certificate.draftSha256, history::sha256Hex(bytesOf(d.files.jsonPath)));
    ASSERT_EQ(row.certificate.files.size(), 3);
    for (const history::RecordFile &f : row.certificate.files)
        EXPECT_EQ(f.sha256, history::sha256Hex(bytesOf(f.path))) << f.path.toStdString();
    const history::DocumentCheck check = history::verifyDocument(bench.store(), issued.files.pdfPath);
    EXPECT_TRUE(check.ok()) << (check.issues.isEmpty() ? QString() : check.issues.first().text()).toStdString();
    ASSERT_TRUE(check.anchor.head) << "the issued PDF carries the history's head";
    EXPECT_LT(check.anchor.head->seq, approvals[0].seq);
    const history::VerifyResult v = bench.store().verify();
    EXPECT_TRUE(v.ok()) << (v.issues.isEmpty() ? QString() : v.issues.first().text()).toStdString();
    EXPECT_EQ(v.files, 3) << "the issued files are checked, the draft's are not";

    // Once only, and an issued file changed afterwards is found.
    const certify::ApprovalResult twice = bench.issuer->approve(c.number, QStringLiteral("Szabó Anna"), certificatepdf::pdfWriter());
    EXPECT_EQ(twice.status, Status::Refused);
    EXPECT_TRUE(twice.message.contains(QStringLiteral("was approved by Nagy Éva"))) << twice.message.toStdString();
    QFile csv(issued.files.csvPath);
    ASSERT_TRUE(csv.open(QIODevice::Append));
    csv.write("x");
    csv.close();
    const history::VerifyResult changed = bench.store().verify();
    ASSERT_FALSE(changed.ok());
    EXPECT_EQ(changed.issues.first().what, history::VerifyIssue::What::File);
    const history::DocumentCheck edited = history::verifyDocument(bench.store(), issued.files.csvPath);
    ASSERT_FALSE(edited.ok());
    EXPECT_TRUE(edited.issues.first().reason.contains(QStringLiteral("with another SHA-256"))) << edited.issues.first().text().toStdString();
}

// What approval refuses, each in its own words and with nothing written: a number that is
// unknown, reserved without a draft, void; a draft changed or gone since its row; a certificate
// that misses what an issued one states; the issued names taken.
TEST_P(Certify, ApprovalRefusesWhatWasNotRecordedAsItIs)
{
    Bench bench(location, dir.path(), QStringLiteral("bench-a"));
    const int year = QDate::currentDate().year();
    const certify::Reservation bare = bench.issuer->reserve(QStringLiteral("SN-1"), kTechnician);
    const certify::Reservation voided = bench.issuer->reserve(QStringLiteral("SN-2"), kTechnician);
    ASSERT_EQ(bench.issuer->voidNumber(voided.number, kTechnician, QStringLiteral("aborted")).status, Status::Done);

    certificate::Certificate edited = runCertificate(QStringLiteral("SN-3"));
    const certify::DraftResult editedDraft = draft(bench, edited);
    QByteArray json = bytesOf(editedDraft.files.jsonPath);
    json.replace("Kalibráló Labor Kft., Budapest", "Kalibráló Labor Kft., Győr");
    ASSERT_TRUE(safefile::writeFile(editedDraft.files.jsonPath, json));

    certificate::Certificate gone = runCertificate(QStringLiteral("SN-4"));
    const certify::DraftResult goneDraft = draft(bench, gone);
    ASSERT_TRUE(QFile::remove(goneDraft.files.jsonPath));

    certificate::Certificate incomplete = runCertificate(QStringLiteral("SN-5"));
    incomplete.customer.address.clear();
    draft(bench, incomplete);

    certificate::Certificate taken = runCertificate(QStringLiteral("SN-6"));
    draft(bench, taken);
    ASSERT_TRUE(safefile::writeFile(QDir(folder()).filePath(taken.number + QStringLiteral(".pdf")), "someone's file"));

    struct Case {
        const char *what;
        QString number;
        Status status;
        const char *words;
    };
    const QList<Case> cases = {
        {"unknown", QStringLiteral("KL-%1-00077").arg(year), Status::Refused, "There is no certificate"},
        {"reserved without a draft", bare.number, Status::Refused, "no draft of its certificate was written"},
        {"void", voided.number, Status::Refused, "is void (aborted)"},
        {"draft edited", edited.number, Status::Mismatch, "was changed after it was written"},
        {"draft gone", gone.number, Status::Mismatch, "is not there any more"},
        {"incomplete", incomplete.number, Status::Refused, "the customer's name and address"},
        {"issued name taken", taken.number, Status::Refused, "an issued certificate is never replaced"},
    };
    const QStringList before = QDir(folder()).entryList(QDir::Files);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const certify::ApprovalResult r = bench.issuer->approve(k.number, kApprover, certificatepdf::pdfWriter());
        EXPECT_EQ(r.status, k.status);
        EXPECT_TRUE(r.message.contains(QLatin1String(k.words))) << r.message.toStdString();
    }
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files), before) << "a refused approval writes no file";
    EXPECT_TRUE(rowsOf(bench.store(), {Kind::CertificateApproved}).isEmpty());

    // The PDF cannot be drawn: nothing issued, nothing left of the issued set.
    certificate::Certificate noPdf = runCertificate(QStringLiteral("SN-7"));
    draft(bench, noPdf);
    const certify::ApprovalResult failed = bench.issuer->approve(
        noPdf.number, kApprover, [](const certificate::Certificate &, const QString &, const QString &) {
            return safefile::Status::failure(QStringLiteral("the printer caught fire"));
        });
    EXPECT_EQ(failed.status, Status::FilesNotWritten);
    EXPECT_TRUE(failed.message.contains(QStringLiteral("the printer caught fire"))) << failed.message.toStdString();
    EXPECT_FALSE(QFileInfo::exists(QDir(folder()).filePath(noPdf.number + QStringLiteral(".json"))));
    EXPECT_EQ(bench.issuer->approve(noPdf.number, kApprover, certificatepdf::pdfWriter()).status, Status::Done)
        << "tried again once the PDF can be drawn";
}

// The draft's files may move (an archive, another folder): the approval is told where they are.
TEST_P(Certify, ApprovalFindsAMovedDraftWhereItIsTold)
{
    Bench bench(location, dir.path(), QStringLiteral("bench-a"));
    certificate::Certificate c = runCertificate(QStringLiteral("SN-1"));
    const certify::DraftResult d = draft(bench, c);
    const QString moved = dir.filePath(QStringLiteral("archive"));
    ASSERT_TRUE(QDir().mkpath(moved));
    for (const QString &f : {d.files.jsonPath, d.files.csvPath, d.files.pdfPath})
        ASSERT_TRUE(QFile::rename(f, QDir(moved).filePath(QFileInfo(f).fileName())));
    EXPECT_EQ(bench.issuer->approve(c.number, kApprover, certificatepdf::pdfWriter()).status, Status::Mismatch);
    const certify::ApprovalResult r = bench.issuer->approve(c.number, kApprover, certificatepdf::pdfWriter(), {moved, {}});
    ASSERT_EQ(r.status, Status::Done) << r.message.toStdString();
    EXPECT_EQ(QFileInfo(r.files.pdfPath).absolutePath(), QFileInfo(moved).absoluteFilePath());
}

// An "as found" out of tolerance leaves an action open, listed until someone closes it with a
// note; a unit found within its tolerance leaves none.
TEST_P(Certify, ActionsStayOpenUntilClosed)
{
    Bench bench(location, dir.path(), QStringLiteral("bench-a"));
    certificate::Certificate drifted = runCertificate(QStringLiteral("SN-1"));
    draft(bench, drifted);
    certificate::Certificate fine = passingCertificate(QStringLiteral("SN-2"));
    EXPECT_FALSE(draft(bench, fine).actionOpened);
    certificate::Certificate other = runCertificate(QStringLiteral("SN-3"));
    draft(bench, other);

    bool ok = false;
    QList<certify::OpenAction> open = bench.issuer->openActions({}, &ok);
    ASSERT_TRUE(ok) << bench.issuer->message().toStdString();
    ASSERT_EQ(open.size(), 2);
    EXPECT_EQ(open[0].id, drifted.number);
    EXPECT_EQ(open[0].serial, QStringLiteral("SN-1"));
    EXPECT_EQ(open[0].what, QStringLiteral("As found out of tolerance: the customer is to be notified"));
    EXPECT_EQ(open[0].openedBy, kTechnician);
    EXPECT_LE(qAbs(open[0].since.secsTo(QDateTime::currentDateTimeUtc())), 60);
    EXPECT_EQ(bench.issuer->openActions(QStringLiteral("SN-3")).size(), 1);
    EXPECT_TRUE(bench.issuer->openActions(QStringLiteral("SN-2")).isEmpty());

    struct Refusal {
        const char *what;
        QString id, by, note;
        const char *words;
    };
    const QList<Refusal> refusals = {
        {"no one", drifted.number, QString(), QStringLiteral("phoned"), "Name who closes"},
        {"no note", drifted.number, kApprover, QStringLiteral(" "), "Say what was done"},
        {"a note with a line end", drifted.number, kApprover, QStringLiteral("phoned\nand wrote"), "U+000A"},
        {"unknown", fine.number, kApprover, QStringLiteral("phoned"), "There is no action"},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        const certify::Outcome o = bench.issuer->closeAction(r.id, r.by, r.note);
        EXPECT_EQ(o.status, Status::Refused);
        EXPECT_TRUE(o.message.contains(QLatin1String(r.words))) << o.message.toStdString();
    }
    const certify::Outcome closed = bench.issuer->closeAction(drifted.number, kApprover, QStringLiteral("Customer phoned on 18 December; letter sent."));
    ASSERT_EQ(closed.status, Status::Done) << closed.message.toStdString();
    open = bench.issuer->openActions();
    ASSERT_EQ(open.size(), 1);
    EXPECT_EQ(open[0].id, other.number);
    const certify::Outcome again = bench.issuer->closeAction(drifted.number, QStringLiteral("Szabó Anna"), QStringLiteral("again"));
    EXPECT_EQ(again.status, Status::Refused);
    EXPECT_TRUE(again.message.contains(QStringLiteral("was closed by Nagy Éva"))) << again.message.toStdString();
    const QList<history::StoredEntry> closings = rowsOf(bench.store(), {Kind::ActionClosed});
    ASSERT_EQ(closings.size(), 1);
    EXPECT_EQ(closings[0].entry.action.note, QStringLiteral("Customer phoned on 18 December; letter sent."));
    EXPECT_EQ(closings[0].entry.unit.serial, QStringLiteral("SN-1"));
    expectVerified(bench.store(), "actions");
}

// What must happen once happens once, even when the history already holds it by the time the row
// goes in: the check under the chain's lock refuses a second approval and says whose is there.
TEST_P(Certify, ASecondApprovalIsRefusedUnderTheChainsLock)
{
    Bench bench(location, dir.path(), QStringLiteral("bench-a"));
    certificate::Certificate c = runCertificate(QStringLiteral("SN-1"));
    draft(bench, c);
    ASSERT_EQ(bench.issuer->approve(c.number, kApprover, certificatepdf::pdfWriter()).status, Status::Done);
    history::Entry late = rowsOf(bench.store(), {Kind::CertificateApproved}).first().entry;
    late.uuid = history::newUuid();
    late.technician = QStringLiteral("Szabó Anna");
    QString refused;
    const history::AppendResult r = bench.store().appendUnlessNamed(
        {late}, {{Kind::CertificateApproved}, QStringLiteral("number"), c.number},
        [&](const QList<history::StoredEntry> &rows) {
            return rows.isEmpty() ? QString() : QStringLiteral("approved by %1").arg(rows.first().entry.technician);
        },
        &refused);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(refused, QStringLiteral("approved by Nagy Éva"));
    EXPECT_EQ(rowsOf(bench.store(), {Kind::CertificateApproved}).size(), 1);
    // The names are matched whole: another number that merely starts alike stands in no way.
    late.certificate.number = c.number + QStringLiteral("1");
    const history::AppendResult other = bench.store().appendUnlessNamed(
        {late}, {{Kind::CertificateApproved}, QStringLiteral("number"), late.certificate.number},
        [](const QList<history::StoredEntry> &rows) { return rows.isEmpty() ? QString() : QStringLiteral("found"); }, &refused);
    EXPECT_TRUE(other.ok()) << refused.toStdString();
}

// In the window's other language the issuer speaks it, and the certificate's own refusal too.
TEST_P(Certify, WordsFollowTheIssuersLanguage)
{
    if (GetParam() != Db::Sqlite)
        GTEST_SKIP() << "words do not depend on the engine";
    Bench bench(location, dir.path(), QStringLiteral("bench-a"));
    certificate::Certificate c = runCertificate(QStringLiteral("SN-1"));
    draft(bench, c);
    bench.issuer->setLanguage(language::Language::Magyar);
    const certify::ApprovalResult own = bench.issuer->approve(c.number, kTechnician, certificatepdf::pdfWriter());
    EXPECT_EQ(own.status, Status::Refused);
    EXPECT_TRUE(own.message.contains(QStringLiteral("második személy"))) << own.message.toStdString();
    const certify::ApprovalResult unknown = bench.issuer->approve(QStringLiteral("KL-1999-00001"), kApprover, certificatepdf::pdfWriter());
    EXPECT_TRUE(unknown.message.contains(QStringLiteral("nem szerepel"))) << unknown.message.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Engines, Certify, ::testing::Values(Db::Sqlite, Db::Postgresql), historytest::dbName);

} // namespace
