// vq3580-cli and calibration certificates: `approve NUMBER --by NAME` issues a draft recorded in the
// history (the PDF drawn by vq3580-certificate beside it), `history --open-actions` lists what an
// out-of-tolerance "as found" left open and `--close-action` closes it. The program itself, run
// with its own user folders, on a real SQLite file and a database on the PostgreSQL server the
// history's tests start; the drafts are written by the certificate library in this process, as
// a calibration run writes them.

#include "CertifyFixture.h"
#include "CliProgram.h"
#include "HistoryJson.h"
#include "SafeFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace certifytest;
using namespace clitest;

const auto *kPgEnvironment = ::testing::AddGlobalTestEnvironment(new historytest::PgEnvironment);

// A bench with its own user folders and its own copies of vq3580-cli and vq3580-certificate side by
// side (no INI file of the build tree is found), its history in one SQLite file unless a test
// names a server.
struct ApproveBench {
    QTemporaryDir dir;
    QString program = dir.filePath(QStringLiteral("cli/vq3580-cli"));
    QString database = dir.filePath(QStringLiteral("history.sqlite"));
    QString folder = dir.filePath(QStringLiteral("certificates"));
    QStringList history; // the history option: --database FILE or --ini FILE

    ApproveBench()
    {
        QDir().mkpath(dir.filePath(QStringLiteral("cli")));
        QDir().mkpath(folder);
        for (const auto &[from, to] : {std::pair{QStringLiteral(VQ3580_CLI_PROGRAM), program},
                                       std::pair{QStringLiteral(VQ3580_CERTIFICATE_PROGRAM), dir.filePath(QStringLiteral("cli/vq3580-certificate"))}})
            EXPECT_TRUE(::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 || QFile::copy(from, to));
        history = {QStringLiteral("--database"), database};
    }

    history::Location location() const
    {
        history::Location l;
        l.path = database;
        return l;
    }

    CliRun run(const QStringList &args) const
    {
        return runProgram(program, args, [this](QProcess &p) {
            QProcessEnvironment e = p.processEnvironment();
            for (const char *name : {"PGPASSWORD", "PGUSER", "PGHOST"})
                e.remove(QString::fromLatin1(name));
            e.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
            e.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
            e.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
            e.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
            e.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
            p.setProcessEnvironment(e);
        });
    }
    CliRun withHistory(QStringList args) const { return run(args + history); }

    // The unit's certificate drafted as its run drafts it, under a number this history reserves.
    certificate::Certificate drafted(Bench &bench, certificate::Certificate c)
    {
        const certify::Reservation r = bench.issuer->reserve(c.item.serial, kTechnician);
        EXPECT_EQ(r.status, certify::Status::Done) << r.message.toStdString();
        c.number = r.number;
        const certify::DraftResult d = bench.issuer->writeDraft(c, folder, certificatepdf::pdfWriter());
        EXPECT_EQ(d.status, certify::Status::Done) << d.message.toStdString();
        return c;
    }
    QString issued(const QString &number, const char *ext) const { return QDir(folder).filePath(number + QLatin1String(ext)); }
};

// Draft to issue from the command line: refused to the technician who did the work, issued by a
// second person with the PDF drawn by vq3580-certificate, no draft mark on any page, the history
// verifying, its row and the issued PDF checked against it.
TEST(CliApprove, ASecondPersonIssuesTheDraft)
{
    ApproveBench b;
    certificate::Certificate c;
    QString voided;
    {
        Bench bench(b.location(), b.dir.path(), QStringLiteral("bench-a"));
        c = b.drafted(bench, runCertificate(QStringLiteral("VQ-16110042")));
        // A run aborted after it got its number: void, and no gap for the verification.
        voided = bench.issuer->reserve(QStringLiteral("VQ-5"), kTechnician).number;
        EXPECT_EQ(bench.issuer->voidNumber(voided, kTechnician, QStringLiteral("aborted: the meter did not answer")).status,
                  certify::Status::Done);
    }
    const QStringList draftPages = pdfPages(QDir(b.folder).filePath(c.number + QStringLiteral("_DRAFT.pdf")));
    ASSERT_FALSE(draftPages.isEmpty());
    for (const QString &page : draftPages)
        EXPECT_TRUE(page.contains(QStringLiteral("DRAFT: not approved")));

    const CliRun own = b.withHistory({QStringLiteral("approve"), c.number, QStringLiteral("--by"), kTechnician});
    EXPECT_EQ(own.code, 16) << own;
    EXPECT_TRUE(own.err.contains(QStringLiteral("approved by a second person, not by Kovács Péter who performed the calibration"))) << own;
    EXPECT_FALSE(QFileInfo::exists(b.issued(c.number, ".pdf")));

    const CliRun issue = b.withHistory({QStringLiteral("approve"), c.number, QStringLiteral("--by"), kApprover});
    ASSERT_EQ(issue.code, 0) << issue;
    EXPECT_EQ(issue.out, QStringLiteral("certificate %1 approved by %2\n%3\n%4\n%5\n")
                             .arg(c.number, kApprover, b.issued(c.number, ".pdf"), b.issued(c.number, ".csv"), b.issued(c.number, ".json")))
        << issue;
    const QStringList pages = pdfPages(b.issued(c.number, ".pdf"));
    ASSERT_EQ(pages.size(), draftPages.size());
    for (const QString &page : pages) {
        EXPECT_FALSE(page.contains(QStringLiteral("DRAFT"))) << page.left(300).toStdString();
        EXPECT_TRUE(page.contains(c.number));
    }

    const CliRun verify = b.withHistory({QStringLiteral("history"), QStringLiteral("--verify")});
    EXPECT_EQ(verify.code, 0) << verify;
    EXPECT_TRUE(verify.out.contains(QStringLiteral("3 record files"))) << "the issued files are checked\n" << verify;
    const CliRun document = b.withHistory({QStringLiteral("history"), QStringLiteral("--verify-document"), b.issued(c.number, ".pdf")});
    EXPECT_EQ(document.code, 0) << document;
    const CliRun rows = b.withHistory({QStringLiteral("history"), QStringLiteral("--unit"), c.item.serial, QStringLiteral("--json")});
    ASSERT_EQ(rows.code, 0) << rows;
    const QJsonArray list = QJsonDocument::fromJson(rows.out.toUtf8()).array();
    QJsonObject approval;
    for (const QJsonValue &v : list)
        if (v.toObject().value(QStringLiteral("kind")).toString() == QLatin1String("certificate-approved"))
            approval = v.toObject();
    ASSERT_FALSE(approval.isEmpty()) << rows;
    EXPECT_EQ(approval.value(QStringLiteral("technician")).toString(), kApprover);
    const QJsonArray files = approval.value(QStringLiteral("certificate")).toObject().value(QStringLiteral("files")).toArray();
    ASSERT_EQ(files.size(), 3);
    for (const QJsonValue &f : files)
        EXPECT_EQ(f.toObject().value(QStringLiteral("sha256")).toString(),
                  history::sha256Hex(bytesOf(f.toObject().value(QStringLiteral("path")).toString())));
    // The table says what each row is.
    const CliRun table = b.withHistory({QStringLiteral("history"), QStringLiteral("--unit"), c.item.serial});
    for (const QString &kind : {QStringLiteral("input-calibration"), QStringLiteral("certificate-draft"), QStringLiteral("action-opened"),
                                QStringLiteral("certificate-approved")})
        EXPECT_TRUE(table.out.contains(kind)) << kind.toStdString() << "\n" << table;
    EXPECT_TRUE(table.out.contains(QStringLiteral("certificate %1 issued, performed by Kovács Péter").arg(c.number))) << table;

    const CliRun twice = b.withHistory({QStringLiteral("approve"), c.number, QStringLiteral("--by"), QStringLiteral("Szabó Anna")});
    EXPECT_EQ(twice.code, 16) << twice;
    EXPECT_TRUE(twice.err.contains(QStringLiteral("was approved by Nagy Éva"))) << twice;
    const CliRun isVoid = b.withHistory({QStringLiteral("approve"), voided, QStringLiteral("--by"), kApprover});
    EXPECT_EQ(isVoid.code, 16) << isVoid;
    EXPECT_TRUE(isVoid.err.contains(QStringLiteral("is void (aborted: the meter did not answer)"))) << isVoid;
    const CliRun voidRow = b.withHistory({QStringLiteral("history"), QStringLiteral("--unit"), QStringLiteral("VQ-5")});
    EXPECT_TRUE(voidRow.out.contains(QStringLiteral("number %1 void: aborted: the meter did not answer").arg(voided))) << voidRow;
}

// Each way approval cannot go has its own words and exit code, and leaves no issued file.
TEST(CliApprove, RefusalsHaveTheirWordsAndCodes)
{
    ApproveBench b;
    certificate::Certificate edited, incomplete;
    {
        Bench bench(b.location(), b.dir.path(), QStringLiteral("bench-a"));
        edited = b.drafted(bench, runCertificate(QStringLiteral("SN-1")));
        certificate::Certificate c = runCertificate(QStringLiteral("SN-2"));
        c.performedBy.clear();
        incomplete = b.drafted(bench, c);
    }
    // Someone corrects a figure in the draft by hand.
    const QString draftJson = QDir(b.folder).filePath(edited.number + QStringLiteral("_DRAFT.json"));
    QByteArray json = bytesOf(draftJson);
    json.replace("\"Kovács Péter\"", "\"Kovács Pál\"");
    ASSERT_TRUE(safefile::writeFile(draftJson, json));
    const int year = QDate::currentDate().year();

    struct Case {
        const char *what;
        QStringList args;
        int code;
        const char *words;
    };
    const QList<Case> cases = {
        {"no approver", {QStringLiteral("approve"), edited.number}, 2, "name who approves"},
        {"no number", {QStringLiteral("approve"), QStringLiteral("--by"), kApprover}, 2, "which certificate"},
        {"two numbers", {QStringLiteral("approve"), edited.number, incomplete.number, QStringLiteral("--by"), kApprover}, 2, "unexpected argument"},
        {"a name with a line end", {QStringLiteral("approve"), edited.number, QStringLiteral("--by"), QStringLiteral("Nagy\nÉva")}, 2, "U+000A"},
        {"a folder that is not there", {QStringLiteral("approve"), edited.number, QStringLiteral("--by"), kApprover, QStringLiteral("--folder"), b.dir.filePath(QStringLiteral("nowhere"))}, 2, "does not exist"},
        {"edited draft", {QStringLiteral("approve"), edited.number, QStringLiteral("--by"), kApprover}, 10, "was changed after it was written"},
        {"incomplete", {QStringLiteral("approve"), incomplete.number, QStringLiteral("--by"), kApprover}, 16, "who performed the calibration"},
        {"unknown number", {QStringLiteral("approve"), QStringLiteral("KL-%1-00099").arg(year), QStringLiteral("--by"), kApprover}, 16, "There is no certificate"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const CliRun r = b.withHistory(k.args);
        EXPECT_EQ(r.code, k.code) << r;
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(k.words))) << r;
    }
    EXPECT_EQ(QDir(b.folder).entryList({QStringLiteral("*.pdf")}, QDir::Files).size(), 2) << "the drafts only";

    // The history: one not there at all holds no certificate; one switched off or damaged cannot
    // be used.
    const CliRun none = b.run({QStringLiteral("approve"), edited.number, QStringLiteral("--by"), kApprover, QStringLiteral("--database"),
                               b.dir.filePath(QStringLiteral("other.sqlite"))});
    EXPECT_EQ(none.code, 16) << none;
    EXPECT_FALSE(QFileInfo::exists(b.dir.filePath(QStringLiteral("other.sqlite")))) << "not made just to say so";
    const QString off = b.dir.filePath(QStringLiteral("off.ini"));
    ASSERT_TRUE(safefile::writeFile(off, "[History]\nEngine=off\n"));
    const CliRun switchedOff = b.run({QStringLiteral("approve"), edited.number, QStringLiteral("--by"), kApprover, QStringLiteral("--ini"), off});
    EXPECT_EQ(switchedOff.code, 11) << switchedOff;
    const QString damaged = b.dir.filePath(QStringLiteral("damaged.sqlite"));
    ASSERT_TRUE(safefile::writeFile(damaged, QByteArray(8192, 'x')));
    const CliRun broken = b.run({QStringLiteral("approve"), edited.number, QStringLiteral("--by"), kApprover, QStringLiteral("--database"), damaged});
    EXPECT_EQ(broken.code, 11) << broken;
    EXPECT_EQ(bytesOf(damaged), QByteArray(8192, 'x'));
}

// The open actions from the command line: listed (all, by unit, as JSON) until closed with who and
// a note; closing twice, or an action that is not there, is refused.
TEST(CliApprove, OpenActionsAreListedUntilClosed)
{
    ApproveBench b;
    certificate::Certificate first, second;
    {
        Bench bench(b.location(), b.dir.path(), QStringLiteral("bench-a"));
        first = b.drafted(bench, runCertificate(QStringLiteral("SN-1")));
        b.drafted(bench, passingCertificate(QStringLiteral("SN-2")));
        second = b.drafted(bench, runCertificate(QStringLiteral("SN-3")));
    }
    const CliRun list = b.withHistory({QStringLiteral("history"), QStringLiteral("--open-actions")});
    ASSERT_EQ(list.code, 0) << list;
    const QStringList lines = list.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << list;
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Number"))) << list;
    EXPECT_TRUE(lines[1].startsWith(first.number) && lines[1].contains(QStringLiteral("SN-1"))
                && lines[1].endsWith(QStringLiteral("As found out of tolerance: the customer is to be notified")))
        << list;
    EXPECT_TRUE(lines[2].startsWith(second.number)) << list;

    const CliRun json = b.withHistory({QStringLiteral("history"), QStringLiteral("--open-actions"), QStringLiteral("--unit"),
                                       QStringLiteral("SN-3"), QStringLiteral("--json")});
    ASSERT_EQ(json.code, 0) << json;
    const QJsonArray a = QJsonDocument::fromJson(json.out.toUtf8()).array();
    ASSERT_EQ(a.size(), 1) << json;
    EXPECT_EQ(a[0].toObject().value(QStringLiteral("id")).toString(), second.number);
    EXPECT_EQ(a[0].toObject().value(QStringLiteral("about")).toString(), QStringLiteral("notify-customer"));
    EXPECT_TRUE(history::timeFromText(a[0].toObject().value(QStringLiteral("since")).toString()).isValid()) << json;

    struct Case {
        const char *what;
        QStringList args;
        int code;
        const char *words;
    };
    const QStringList close{QStringLiteral("history"), QStringLiteral("--close-action"), first.number};
    const QList<Case> cases = {
        {"no note", close + QStringList{QStringLiteral("--by"), kApprover}, 2, "say what was done"},
        {"no one", close + QStringList{QStringLiteral("--note"), QStringLiteral("phoned")}, 2, "name who closes"},
        {"with a list's option", close + QStringList{QStringLiteral("--by"), kApprover, QStringLiteral("--note"), QStringLiteral("x"), QStringLiteral("--json")}, 2, "leave out"},
        {"with --verify", {QStringLiteral("history"), QStringLiteral("--open-actions"), QStringLiteral("--verify")}, 2, "does not go with"},
        {"--by alone", {QStringLiteral("history"), QStringLiteral("--by"), kApprover}, 2, "go with --close-action"},
        {"not there", {QStringLiteral("history"), QStringLiteral("--close-action"), QStringLiteral("KL-1999-00001"), QStringLiteral("--by"), kApprover, QStringLiteral("--note"), QStringLiteral("x")}, 16, "There is no action"},
        {"closed", close + QStringList{QStringLiteral("--by"), kApprover, QStringLiteral("--note"), QStringLiteral("Customer phoned; letter sent.")}, 0, ""},
        {"closed again", close + QStringList{QStringLiteral("--by"), QStringLiteral("Szabó Anna"), QStringLiteral("--note"), QStringLiteral("again")}, 16, "was closed by Nagy Éva"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const CliRun r = b.withHistory(k.args);
        EXPECT_EQ(r.code, k.code) << r;
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(k.words))) << r;
    }
    const CliRun after = b.withHistory({QStringLiteral("history"), QStringLiteral("--open-actions")});
    ASSERT_EQ(after.code, 0) << after;
    EXPECT_FALSE(after.out.contains(first.number)) << after;
    EXPECT_TRUE(after.out.contains(second.number)) << after;
    const CliRun verify = b.withHistory({QStringLiteral("history"), QStringLiteral("--verify")});
    EXPECT_EQ(verify.code, 0) << verify;
}

// The same on a shared server: the history the INI file names.
TEST(CliApprove, OnAServerTheIniFilesHistory)
{
    pgtest::PgServer &pg = historytest::pgServer();
    ASSERT_EQ(pg.start(), QString());
    const QString db = pg.createDatabase();
    ASSERT_FALSE(db.isEmpty());
    ApproveBench b;
    const QString ini = b.dir.filePath(QStringLiteral("bench3.ini"));
    ASSERT_TRUE(safefile::writeFile(ini, QStringLiteral("[History]\nEngine=postgresql\nHost=%1\nPort=%2\nDatabase=%3\nUser=%4\nBench=bench3\n")
                                             .arg(pg.socketDir())
                                             .arg(pgtest::PgServer::kPort)
                                             .arg(db, pgtest::PgServer::kSuperuser)
                                             .toUtf8()));
    b.history = {QStringLiteral("--ini"), ini};
    certificate::Certificate c;
    {
        Bench bench(pg.location(db), b.dir.path(), QStringLiteral("bench-a"));
        c = b.drafted(bench, runCertificate(QStringLiteral("SN-PG")));
    }
    const CliRun issue = b.withHistory({QStringLiteral("approve"), c.number, QStringLiteral("--by"), kApprover});
    ASSERT_EQ(issue.code, 0) << issue;
    EXPECT_TRUE(issue.err.contains(QStringLiteral("history: PostgreSQL %1").arg(db))) << issue;
    const CliRun close = b.withHistory({QStringLiteral("history"), QStringLiteral("--close-action"), c.number, QStringLiteral("--by"),
                                        kApprover, QStringLiteral("--note"), QStringLiteral("letter sent")});
    EXPECT_EQ(close.code, 0) << close;
    const CliRun list = b.withHistory({QStringLiteral("history"), QStringLiteral("--open-actions")});
    EXPECT_EQ(list.out, QStringLiteral("no open actions\n")) << list;
    const CliRun verify = b.withHistory({QStringLiteral("history"), QStringLiteral("--verify")});
    EXPECT_EQ(verify.code, 0) << verify;
}

} // namespace
