// The history store's behaviour, the same on both engines: an SQLite file and a real
// PostgreSQL server.

#include "HistoryFixture.h"
#include "HistoryJson.h"
#include "HistoryTestData.h"
#include "SafeFile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QSqlError>

#include <sys/stat.h>

using namespace history;
using namespace historytest;

namespace {

const auto *kPgEnvironment = ::testing::AddGlobalTestEnvironment(new PgEnvironment);
const auto *kConfigEnvironment = ::testing::AddGlobalTestEnvironment(new ConfigEnvironment);

// The rows' places counted from the first row a test appends: the bench key's registration before
// it is row 1.
QList<qint64> seqs(const QList<Row> &rows)
{
    QList<qint64> out;
    for (const Row &r : rows)
        out << r.seq - 1;
    return out;
}

class StoreTest : public EngineTest
{
};

INSTANTIATE_TEST_SUITE_P(Engines, StoreTest, ::testing::Values(Db::Sqlite, Db::Postgresql), dbName);

// Every kind of row comes back as it was written, with non-ASCII text and missing values, and the
// rows form one chain: the bench's key registered first, by a row signed with it, then each row
// signed by that key over a hash of its place, its stamps, its columns and its content.
TEST_P(StoreTest, RowsComeBackAsWrittenAndChain)
{
    Store store;
    ASSERT_FALSE(store.open(location)) << store.lastProblem().text().toStdString();
    EXPECT_EQ(store.schemaVersion(), kSchemaVersion);
    EXPECT_FALSE(store.isReadOnly());

    Entry input = inputCalibration(QStringLiteral("12345"), utc(2016, 11, 21, 13, 5));
    input.comment = QStringLiteral("ágyú \"idézet\"\n\ttab, \\ backslash, \u20AC, \U0001F600");
    const QList<Entry> entries = {input, outputCalibration(QStringLiteral("12345"), utc(2016, 11, 21, 14)),
                                  settingsWrite(QStringLiteral("12345"), utc(2016, 11, 22)),
                                  firmwareRefusal(QString(), utc(2016, 11, 23))};
    const QString keyId = store.signingKeyId();
    ASSERT_EQ(keyId.size(), 64);
    auto checkSigned = [&](const StoredEntry &s, const QString &prev) {
        EXPECT_EQ(s.prevHash, prev);
        EXPECT_EQ(s.keyId, keyId);
        EXPECT_EQ(s.hash, signedRowHash(s.seq, timeText(s.recorded), s.writer, keyId, prev, columnsText(columnsOf(s.entry)),
                                        s.content));
        EXPECT_TRUE(BenchKey::verify(keyId, signatureMessage(s.hash), s.signature));
        if (GetParam() == Db::Postgresql)
            EXPECT_EQ(s.writer, location.user) << "the server stamps the role that wrote the row";
        else
            EXPECT_EQ(s.writer, QString());
    };
    QString prev = kGenesisHash;
    for (int i = 0; i < entries.size(); ++i) {
        const AppendResult r = store.append(entries[i]);
        ASSERT_EQ(r.status, AppendResult::Status::Appended) << r.problem.text().toStdString();
        EXPECT_EQ(r.seq, i + 2);
        if (i == 0) {
            const std::optional<StoredEntry> key = store.entry(1);
            ASSERT_TRUE(key);
            EXPECT_EQ(key->entry.kind, Kind::BenchKey);
            EXPECT_EQ(key->entry.key.publicKey, keyId);
            checkSigned(*key, prev);
            prev = key->hash;
        }
        const std::optional<StoredEntry> s = store.entry(r.seq);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->entry, entries[i]);
        EXPECT_EQ(s->hash, r.hash);
        EXPECT_EQ(s->content, contentOf(entries[i]));
        for (char c : s->content)
            ASSERT_TRUE(c >= 0x20 && c <= 0x7E) << "content is printable ASCII";
        checkSigned(*s, prev);
        prev = s->hash;
    }
    EXPECT_EQ(store.count(), 4) << "the key's row is no unit's event";
    EXPECT_EQ(store.count({.includeBookkeeping = true}), 5);
    EXPECT_EQ(store.head(), (Anchor{5, prev}));
    const VerifyResult v = store.verify({.files = false});
    EXPECT_TRUE(v.ok()) << (v.issues.isEmpty() ? v.problem.text() : v.issues.first().text()).toStdString();
    EXPECT_EQ(v.rows, 5);
    EXPECT_EQ(v.signedRows, 5);
    EXPECT_EQ(v.keys, QStringList{keyId});
    EXPECT_EQ(v.head, (Anchor{5, prev}));
}

// A row sent again (its commit's answer was lost) is kept once.
TEST_P(StoreTest, ResentRowIsKeptOnce)
{
    Store store;
    ASSERT_FALSE(store.open(location));
    const Entry e = inputCalibration(QStringLiteral("1"), utc(2020, 1, 1));
    const AppendResult first = store.append(e);
    const AppendResult again = store.append(e);
    ASSERT_EQ(first.status, AppendResult::Status::Appended);
    EXPECT_EQ(again.status, AppendResult::Status::AlreadyPresent);
    EXPECT_EQ(again.seq, first.seq);
    EXPECT_EQ(again.hash, first.hash);
    EXPECT_EQ(store.count({.includeSuperseded = true}), 1);
    // The same uuid with other content is no second row either.
    Entry altered = e;
    altered.technician = QStringLiteral("someone else");
    EXPECT_EQ(store.append(altered).status, AppendResult::Status::AlreadyPresent);
    EXPECT_EQ(store.entry(first.seq)->entry, e);

    // A batch (an import) skips the rows that are there and chains the others in its order.
    const Entry f = outputCalibration(QStringLiteral("1"), utc(2020, 1, 2));
    const Entry g = settingsWrite(QStringLiteral("1"), utc(2020, 1, 3));
    const AppendResult batch = store.appendMany({e, f, g});
    ASSERT_EQ(batch.status, AppendResult::Status::Appended);
    EXPECT_EQ(batch.seq, 4) << "after the key's row and the first";
    EXPECT_EQ(store.entry(3)->entry, f);
    EXPECT_EQ(store.entry(4)->entry, g);
    EXPECT_EQ(store.appendMany({f, g}).status, AppendResult::Status::AlreadyPresent);
    EXPECT_EQ(store.count(), 3);
    EXPECT_TRUE(store.verify({.files = false}).ok());
}

// A correction is a new row that points at the one it corrects; the original stays as it was.
TEST_P(StoreTest, CorrectionReplacesInListsAndKeepsTheOriginal)
{
    Store store;
    ASSERT_FALSE(store.open(location));
    const Entry original = inputCalibration(QStringLiteral("77"), utc(2021, 5, 1), QStringLiteral("Typo Tom"));
    ASSERT_TRUE(store.append(original).ok());
    ASSERT_TRUE(store.append(outputCalibration(QStringLiteral("77"), utc(2021, 4, 1))).ok());
    Entry fixed = correctionOf(original);
    fixed.technician = QStringLiteral("Tóth Tamás");
    fixed.comment = QStringLiteral("technician's name was mistyped");
    ASSERT_TRUE(store.append(fixed).ok());

    const QList<Row> shown = store.rows({}, {}, 0, 10);
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0].uuid, fixed.uuid);
    EXPECT_EQ(shown[0].corrects, original.uuid);
    EXPECT_EQ(shown[0].time, original.time) << "a correction keeps the time the calibration happened";
    const QList<Row> all = store.rows({.includeSuperseded = true}, {SortColumn::Seq, Qt::AscendingOrder}, 0, 10);
    ASSERT_EQ(all.size(), 3);
    EXPECT_TRUE(all[0].superseded);
    EXPECT_FALSE(all[2].superseded);
    EXPECT_EQ(store.entry(2)->entry, original);
    EXPECT_EQ(store.lastCalibration(QStringLiteral("77"))->technician, QStringLiteral("Tóth Tamás"));
    EXPECT_TRUE(store.technicians().contains(QStringLiteral("Typo Tom")));

    const QList<StoredEntry> versions = store.versionsOf(fixed.uuid);
    ASSERT_EQ(versions.size(), 2);
    EXPECT_EQ(versions[0].entry.uuid, original.uuid);
    EXPECT_EQ(versions[1].entry.uuid, fixed.uuid);
    EXPECT_TRUE(store.verify({.files = false}).ok());
}

// Filters, sorting and paging, as the History window and the command line use them.
TEST_P(StoreTest, FiltersSortAndPages)
{
    Store store;
    ASSERT_FALSE(store.open(location));
    // seq: unit, time, technician, verdict
    ASSERT_TRUE(store.append(inputCalibration(QStringLiteral("A1"), utc(2020, 1, 10), QStringLiteral("Anna"))).ok());           // 1
    ASSERT_TRUE(store.append(inputCalibration(QStringLiteral("B2"), utc(2020, 2, 10), QStringLiteral("Béla"), Verdict::Fail)).ok()); // 2
    ASSERT_TRUE(store.append(outputCalibration(QStringLiteral("A1"), utc(2020, 3, 10), QStringLiteral("Béla"))).ok());          // 3
    ASSERT_TRUE(store.append(settingsWrite(QStringLiteral("A1"), utc(2020, 3, 11))).ok());                                       // 4
    ASSERT_TRUE(store.append(inputCalibration(QStringLiteral("C3"), utc(2020, 4, 10), QStringLiteral("Anna"), Verdict::NotVerified)).ok()); // 5
    ASSERT_TRUE(store.append(firmwareRefusal(QStringLiteral("C3"), utc(2020, 1, 5))).ok());                                      // 6
    ASSERT_TRUE(store.append(inputCalibration(QStringLiteral("A1"), utc(2020, 2, 10), QStringLiteral("Anna"))).ok());           // 7: same time as 2

    const Sort newest{SortColumn::Time, Qt::DescendingOrder};
    const Sort oldest{SortColumn::Time, Qt::AscendingOrder};
    struct Case {
        const char *name;
        Filter filter;
        Sort sort;
        QList<qint64> expected;
    };
    const QList<Case> cases = {
        {"all, newest first; equal times by seq", {}, newest, {5, 4, 3, 7, 2, 1, 6}},
        {"all, oldest first", {}, oldest, {6, 1, 2, 7, 3, 4, 5}},
        {"one unit", {.serial = QStringLiteral("A1")}, oldest, {1, 7, 3, 4}},
        {"since, inclusive", {.since = utc(2020, 3, 10)}, oldest, {3, 4, 5}},
        {"until, exclusive", {.until = utc(2020, 2, 10)}, oldest, {6, 1}},
        {"a date range", {.since = utc(2020, 2, 1), .until = utc(2020, 3, 11)}, oldest, {2, 7, 3}},
        {"technician", {.technician = QStringLiteral("Béla")}, oldest, {2, 3}},
        {"verdict fail", {.verdict = Verdict::Fail}, oldest, {2}},
        {"verdict not verified", {.verdict = Verdict::NotVerified}, oldest, {5}},
        {"calibrations only", {.kinds = {Kind::InputCalibration, Kind::OutputCalibration}}, oldest, {1, 2, 7, 3, 5}},
        {"writes only", {.kinds = {Kind::SettingsWrite}}, oldest, {4}},
        {"unit and verdict", {.serial = QStringLiteral("A1"), .verdict = Verdict::Pass}, oldest, {1, 7, 3}},
        {"by technician then seq", {.kinds = {Kind::InputCalibration}}, {SortColumn::Technician, Qt::AscendingOrder}, {1, 5, 7, 2}},
        {"by unit, descending", {.kinds = {Kind::InputCalibration}}, {SortColumn::Unit, Qt::DescendingOrder}, {5, 2, 7, 1}},
        {"nothing matches", {.serial = QStringLiteral("none")}, oldest, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(seqs(store.rows(c.filter, c.sort, 0, 100)), c.expected);
        EXPECT_EQ(store.count(c.filter), c.expected.size());
    }
    // Pages of three put together give the whole list, nothing twice.
    QList<qint64> paged;
    for (qint64 offset = 0; offset < 7; offset += 3)
        paged += seqs(store.rows({}, newest, offset, 3));
    EXPECT_EQ(paged, (QList<qint64>{5, 4, 3, 7, 2, 1, 6}));
    // So do pages that each seek past the last row of the one before, in every order (equal
    // values included: three rows by Béla, two at the same time).
    for (const Sort &sort : {newest, oldest, Sort{SortColumn::Technician, Qt::AscendingOrder},
                             Sort{SortColumn::Unit, Qt::DescendingOrder}, Sort{SortColumn::Verdict, Qt::AscendingOrder},
                             Sort{SortColumn::Firmware, Qt::DescendingOrder}, Sort{SortColumn::Seq, Qt::AscendingOrder}}) {
        SCOPED_TRACE(int(sort.column));
        const QList<Row> whole = store.rows({}, sort, 0, 100);
        QList<Row> seeked = store.rows({}, sort, 0, 2);
        while (seeked.size() < whole.size()) {
            const QList<Row> next = store.rowsAfter({}, sort, seeked.last(), 2);
            ASSERT_FALSE(next.isEmpty());
            seeked += next;
        }
        EXPECT_EQ(seqs(seeked), seqs(whole));
        EXPECT_TRUE(store.rowsAfter({}, sort, whole.last(), 2).isEmpty());
    }

    const QList<UnitSummary> units = store.units();
    ASSERT_EQ(units.size(), 3);
    EXPECT_EQ(units[0].serial, QStringLiteral("A1"));
    EXPECT_EQ(units[0].calibrations, 3);
    EXPECT_EQ(units[0].firstSeen, utc(2020, 1, 10));
    EXPECT_EQ(units[0].lastSeen, utc(2020, 3, 11));
    EXPECT_EQ(units[2].serial, QStringLiteral("C3"));
    EXPECT_EQ(units[2].firmwares, (QList<quint32>{20120502, 20161111})) << "every firmware version the unit showed";
    EXPECT_EQ(store.technicians(), (QStringList{QStringLiteral("Anna"), QStringLiteral("Béla"), QStringLiteral("Kovács Éva")}));
}

// When a unit was last calibrated and whether it is due, against the interval.
TEST_P(StoreTest, DueStateFollowsTheLastCalibration)
{
    Store store;
    ASSERT_FALSE(store.open(location));
    const QDateTime now(QDate(2021, 6, 15), QTime(12, 0));
    EXPECT_EQ(store.dueState(QStringLiteral("9"), 12, now).status, DueState::Status::NeverCalibrated);
    ASSERT_TRUE(store.append(settingsWrite(QStringLiteral("9"), utc(2021, 1, 1))).ok());
    EXPECT_EQ(store.dueState(QStringLiteral("9"), 12, now).status, DueState::Status::NeverCalibrated) << "a write is no calibration";

    ASSERT_TRUE(store.append(inputCalibration(QStringLiteral("9"), utc(2020, 6, 20))).ok());
    ASSERT_TRUE(store.append(outputCalibration(QStringLiteral("9"), utc(2020, 5, 1))).ok());
    const DueState d = store.dueState(QStringLiteral("9"), 12, now);
    EXPECT_EQ(d.status, DueState::Status::InDate);
    ASSERT_TRUE(d.last);
    EXPECT_EQ(d.last->kind, Kind::InputCalibration);
    EXPECT_EQ(d.dueDate, QDate(2021, 6, 20));
    EXPECT_EQ(store.dueState(QStringLiteral("9"), 12, QDateTime(QDate(2021, 6, 20), QTime(0, 1))).status, DueState::Status::Due)
        << "due on the due date itself";
    EXPECT_EQ(store.dueState(QStringLiteral("9"), 6, now).status, DueState::Status::Due);
    EXPECT_EQ(store.lastCalibration(QStringLiteral("9"), Kind::OutputCalibration)->time, utc(2020, 5, 1));
}

// CSV and JSON of the filtered rows.
TEST_P(StoreTest, ExportsTheFilteredRows)
{
    Store store;
    ASSERT_FALSE(store.open(location));
    Entry formula = inputCalibration(QStringLiteral("=HYPERLINK(\"x\")"), utc(2020, 1, 1), QStringLiteral("@evil, \"quoted\""));
    ASSERT_TRUE(store.append(formula).ok());
    ASSERT_TRUE(store.append(settingsWrite(QStringLiteral("S2"), utc(2020, 1, 2))).ok());
    ASSERT_TRUE(store.append(outputCalibration(QStringLiteral("S3"), utc(2020, 1, 3))).ok());

    const Filter calibrations{.kinds = {Kind::InputCalibration, Kind::OutputCalibration}};
    const QByteArray csv = store.exportCsv(calibrations, {SortColumn::Time, Qt::AscendingOrder});
    const QList<QByteArray> lines = csv.split('\n');
    ASSERT_EQ(lines.size(), 4) << csv.toStdString();   // header, two rows, the empty piece after the last CRLF
    EXPECT_TRUE(lines[0].startsWith("seq,time (UTC),unit,"));
    EXPECT_TRUE(lines[1].contains(",\"'=HYPERLINK(\"\"x\"\")\",")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(",\"'@evil, \"\"quoted\"\"\",")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains("Calibrator 5522A s/n 4711 (due 2017-03-31); DMM 34465A s/n 0815"));
    EXPECT_TRUE(lines[1].contains("VQ3580-V_board-255_2016-11-21_input.pdf; VQ3580-V_board-255_2016-11-21_input.csv"));
    EXPECT_TRUE(lines[2].startsWith("4,2020-01-03T12:00:00.000Z,S3,"));
    EXPECT_TRUE(csv.endsWith("\r\n"));

    const QJsonArray json = QJsonDocument::fromJson(store.exportJson({}, {SortColumn::Seq, Qt::AscendingOrder})).array();
    ASSERT_EQ(json.size(), 3);
    EXPECT_EQ(json[0][QStringLiteral("unit")][QStringLiteral("serial")].toString(), formula.unit.serial);
    EXPECT_EQ(json[1][QStringLiteral("settings")][QStringLiteral("changes")][0][QStringLiteral("after")].toString(),
              QStringLiteral("10 mA"));
    EXPECT_EQ(json[2][QStringLiteral("seq")].toInt(), 4);
    EXPECT_EQ(json[2][QStringLiteral("hash")].toString(), store.entry(4)->hash);
}

// Changes made past the store, as someone with the database's rights would: on SQLite the
// append-only triggers dropped and put back afterwards (so that they look untouched), on
// PostgreSQL as the superuser with triggers switched off for the session.
bool pastTheTriggers(Store &store, const QStringList &statements)
{
    QSqlQuery q(store.database());
    QStringList triggers;
    const bool sqlite = store.location().engine == Engine::Sqlite;
    if (sqlite) {
        if (!q.exec(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'trigger'")))
            return false;
        QStringList names;
        while (q.next()) {
            names << q.value(0).toString();
            triggers << q.value(1).toString();
        }
        for (const QString &n : names)
            if (!q.exec(QStringLiteral("DROP TRIGGER %1").arg(n)))
                return false;
    } else if (!q.exec(QStringLiteral("SET session_replication_role = replica"))) {
        return false;
    }
    bool ok = true;
    for (const QString &s : statements)
        if (!q.exec(s)) {
            ADD_FAILURE() << s.toStdString() << ": " << q.lastError().text().toStdString();
            ok = false;
        }
    if (sqlite)
        for (const QString &t : triggers)
            ok = q.exec(t) && ok;
    else
        ok = q.exec(QStringLiteral("SET session_replication_role = origin")) && ok;
    return ok;
}

// The statements that put new hashes on the rows from seq on, chained with the published
// algorithms and no key: the signed rows' hash over their columns and content, keeping the
// signatures they had (or, stripped, the older unsigned hash).
QStringList rechainedWithoutTheKey(Store &store, qint64 from, bool stripSignatures)
{
    QStringList out;
    QSqlQuery q(store.database());
    q.exec(QStringLiteral("SELECT seq, uuid, kind, occurred, recorded, unit, variant, firmware, technician, verdict, corrects, "
                          "bench, series, number, writer, key_id, content, prev_hash FROM history_entries WHERE seq >= %1 ORDER BY seq")
               .arg(from));
    QString prev;
    while (q.next()) {
        const qint64 seq = q.value(0).toLongLong();
        if (prev.isEmpty())
            prev = q.value(17).toString();
        const RowColumns c{q.value(1).toString(), q.value(2).toString(), q.value(3).toString(), q.value(5).toString(),
                           q.value(6).toString(), q.value(7).toLongLong(), q.value(8).toString(), q.value(9).toString(),
                           q.value(10).toString(), q.value(11).toString(), q.value(12).toString(), q.value(13).toLongLong()};
        const QByteArray content = q.value(16).toString().toUtf8();
        const QString hash = stripSignatures ? chainHash(seq, q.value(4).toString(), prev, content)
                                             : signedRowHash(seq, q.value(4).toString(), q.value(14).toString(), q.value(15).toString(),
                                                             prev, columnsText(c), content);
        out << QStringLiteral("UPDATE history_entries SET prev_hash = '%1', hash = '%2'%3 WHERE seq = %4")
                   .arg(prev, hash, stripSignatures ? QStringLiteral(", signature = '', key_id = '', writer = ''") : QString())
                   .arg(seq);
        prev = hash;
    }
    return out;
}

QString firstIssue(const VerifyResult &v)
{
    return v.issues.isEmpty() ? (v.problem ? v.problem.text() : QStringLiteral("(none)")) : v.issues.first().text();
}

// Every way of changing the history behind the program's back that the store cannot refuse is
// found by verify(): a row's column or content, a row removed, a chain recomputed without the key
// (its signatures kept, or stripped down to the older unsigned rows), a record file edited with
// its hash in the row, the last rows cut off and the whole file put back to an older copy (found
// with a head kept from before), a trigger that silently drops every insert (the insert fails and
// the store names the trigger), a history rewritten under a key of the forger's own (found by
// the note beside this bench's key).
TEST_P(StoreTest, VerifyFindsEveryTamper)
{
    QDir(dir.path()).mkpath(QStringLiteral("records"));
    auto writeFile = [this](const QString &name, const QByteArray &bytes) {
        const QString path = dir.filePath(QStringLiteral("records/") + name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size());
        return recordFile(path, bytes);
    };
    const QString keyFile = configHome().filePath(QStringLiteral("VQ3580V_D/bench-key"));

    // Rows: 1 the key, 2..6 five calibrations; row 4 is the one changed.
    struct Tamper {
        const char *name;
        std::function<void(Store &, const Location &)> change;
        QString expected;               // the first issue's text starts with it
        bool needsKnownHead = false;    // found only against a head kept from before
    };
    const QString fakeHash = QString(64, QLatin1Char('f'));
    const QList<Tamper> tampers = {
        {"a column edited",
         [](Store &s, const Location &) { EXPECT_TRUE(pastTheTriggers(s, {QStringLiteral("UPDATE history_entries SET verdict = 'pass' WHERE seq = 4")})); },
         QStringLiteral("row 4 ")},
        {"the content edited",
         [](Store &s, const Location &) {
             EXPECT_TRUE(pastTheTriggers(s, {QStringLiteral("UPDATE history_entries SET content = REPLACE(content, '\"Anna\"', '\"Zoe\"'), "
                                                            "technician = 'Zoe' WHERE seq = 4")}));
         },
         QStringLiteral("row 4 ")},
        {"a middle row removed",
         [](Store &s, const Location &) { EXPECT_TRUE(pastTheTriggers(s, {QStringLiteral("DELETE FROM history_entries WHERE seq = 4")})); },
         QStringLiteral("row 5 ")},
        {"edited and chained again with keyless SHA-256",
         [](Store &s, const Location &) {
             EXPECT_TRUE(pastTheTriggers(s, {QStringLiteral("UPDATE history_entries SET content = REPLACE(content, '\"Anna\"', '\"Zoe\"'), "
                                                            "technician = 'Zoe' WHERE seq = 4")}));
             EXPECT_TRUE(pastTheTriggers(s, rechainedWithoutTheKey(s, 4, false)));
         },
         QStringLiteral("row 4 ")},
        {"signatures stripped, chained with the older unsigned hash, the start of signing removed",
         [](Store &s, const Location &) {
             QStringList all = rechainedWithoutTheKey(s, 1, true);
             all << QStringLiteral("DELETE FROM history_meta WHERE name = 'signing-from'");
             EXPECT_TRUE(pastTheTriggers(s, all));
         },
         QStringLiteral("store: it does not say")},
        {"a record file edited and its hash in the row, chained again",
         [&writeFile](Store &s, const Location &) {
             const RecordFile changed = writeFile(QStringLiteral("r3.pdf"), QByteArray("%PDF-1.4 the record of unit 8"));
             const RecordFile original = s.entry(4)->entry.calibration.files.first();
             EXPECT_TRUE(pastTheTriggers(s, {QStringLiteral("UPDATE history_entries SET content = REPLACE(REPLACE(content, '%1', '%2'), "
                                                            "'\"size\":%3', '\"size\":%4') WHERE seq = 4")
                                                 .arg(original.sha256, changed.sha256)
                                                 .arg(original.size)
                                                 .arg(changed.size)}));
             EXPECT_TRUE(pastTheTriggers(s, rechainedWithoutTheKey(s, 4, false)));
         },
         QStringLiteral("row 4 ")},
        {"a record file edited",
         [&writeFile](Store &, const Location &) { writeFile(QStringLiteral("r3.pdf"), QByteArray("%PDF-1.4 the record of unit 8")); },
         QStringLiteral("file ")},
        {"the last rows cut off",
         [](Store &s, const Location &) { EXPECT_TRUE(pastTheTriggers(s, {QStringLiteral("DELETE FROM history_entries WHERE seq >= 5")})); },
         QStringLiteral("head 6 ("), true},
        {"a trigger that silently drops every insert",
         [](Store &s, const Location &l) {
             if (l.engine == Engine::Sqlite) {
                 EXPECT_TRUE(pastTheTriggers(s, {QStringLiteral("CREATE TRIGGER quietly BEFORE INSERT ON history_entries "
                                                                "BEGIN SELECT RAISE(IGNORE); END")}));
             } else {
                 EXPECT_TRUE(pastTheTriggers(s, {QStringLiteral("CREATE FUNCTION quietly() RETURNS trigger LANGUAGE plpgsql AS $$ "
                                                                "BEGIN RETURN NULL; END $$"),
                                                 QStringLiteral("CREATE TRIGGER quietly BEFORE INSERT ON history_entries "
                                                                "FOR EACH ROW EXECUTE FUNCTION quietly()")}));
             }
             const AppendResult r = s.append(inputCalibration(QStringLiteral("7"), utc(2020, 1, 7)));
             EXPECT_EQ(r.status, AppendResult::Status::Failed) << "an insert that did not happen is never reported kept";
             EXPECT_TRUE(r.problem.detail.contains(QStringLiteral("drops rows"))) << r.problem.detail.toStdString();
             EXPECT_EQ(s.headSeq(), 6);
         },
         QStringLiteral("store: the trigger quietly")},
    };
    for (const Tamper &t : tampers) {
        SCOPED_TRACE(t.name);
        if (GetParam() == Db::Postgresql) {
            const QString db = pgServer().createDatabase();
            ASSERT_FALSE(db.isEmpty());
            location = pgServer().location(db);
        } else {
            QFile::remove(location.path);
        }
        Store store;
        ASSERT_FALSE(store.open(location, {.keyFile = keyFile}));
        const RecordFile pdf = writeFile(QStringLiteral("r3.pdf"), QByteArray("%PDF-1.4 the record of unit 3"));
        for (int i = 1; i <= 5; ++i) {
            Entry e = inputCalibration(QString::number(i), utc(2020, 1, i), i == 3 ? QStringLiteral("Anna") : QStringLiteral("Béla"),
                                       i == 3 ? Verdict::Fail : Verdict::Pass);
            e.calibration.files = {i == 3 ? pdf : writeFile(QStringLiteral("r%1.csv").arg(i), QByteArray::number(i))};
            ASSERT_TRUE(store.append(e).ok());
        }
        const VerifyOptions withKey{.keyFile = keyFile, .benchName = QStringLiteral("bench-1")};
        const VerifyResult before = store.verify(withKey);
        ASSERT_TRUE(before.ok()) << firstIssue(before).toStdString();
        EXPECT_EQ(before.rows, 6);
        EXPECT_EQ(before.files, 5);
        EXPECT_GE(before.heads, 1) << "the key's registration noted beside it";
        const Anchor kept = *store.head();

        t.change(store, location);
        VerifyOptions options = withKey;
        const VerifyResult alone = store.verify(options);
        options.knownHeads = {{kept, QStringLiteral("the kept head")}};
        const VerifyResult withHead = store.verify(options);
        ASSERT_FALSE(withHead.ok()) << "not found";
        EXPECT_TRUE(withHead.issues.first().text().startsWith(t.expected)) << withHead.issues.first().text().toStdString();
        EXPECT_EQ(alone.ok(), t.needsKnownHead) << firstIssue(alone).toStdString();
    }
}

// The whole file put back to an older copy, and a history rewritten from the start under a key
// of the forger's own: each verifies on its own, and is found by what is kept outside it (a head
// kept by an auditor, the note beside the bench's key).
TEST_P(StoreTest, ARolledBackOrRewrittenHistoryIsFoundFromOutside)
{
    const QString keyFile = configHome().filePath(QStringLiteral("VQ3580V_D/bench-key"));
    const VerifyOptions withKey{.files = false, .keyFile = keyFile, .benchName = QStringLiteral("bench-1")};
    Location older = location;
    {
        Store store;
        ASSERT_FALSE(store.open(location, {.keyFile = keyFile}));
        for (int i = 1; i <= 3; ++i)
            ASSERT_TRUE(store.append(inputCalibration(QString::number(i), utc(2020, 1, i))).ok());
        store.close();
        // A copy taken now.
        if (GetParam() == Db::Sqlite) {
            older.path = dir.filePath(QStringLiteral("older.sqlite"));
            ASSERT_TRUE(QFile::copy(location.path, older.path));
        } else {
            older.database = location.database + QStringLiteral("_older");
            ASSERT_EQ(pgServer().exec({QStringLiteral("CREATE DATABASE %1 TEMPLATE %2").arg(older.database, location.database)}), QString());
        }
        ASSERT_FALSE(store.open(location, {.keyFile = keyFile}));
        for (int i = 4; i <= 6; ++i)
            ASSERT_TRUE(store.append(inputCalibration(QString::number(i), utc(2020, 1, i))).ok());
    }
    Store now;
    ASSERT_FALSE(now.open(location, {.keyFile = keyFile}));
    const Anchor kept = *now.head();
    EXPECT_EQ(kept.seq, 7);

    Store copy;
    ASSERT_FALSE(copy.open(older, {.keyFile = keyFile}));
    EXPECT_TRUE(copy.verify(withKey).ok()) << "the older copy verifies on its own";
    VerifyOptions options = withKey;
    options.knownHeads = {{kept, QStringLiteral("the kept head")}};
    const VerifyResult found = copy.verify(options);
    ASSERT_FALSE(found.ok());
    EXPECT_TRUE(found.issues.first().text().startsWith(QStringLiteral("head 7 (the kept head): the history ends at row 4")))
        << found.issues.first().text().toStdString();

    // A forger without the bench's key writes the same rows again under a key of their own,
    // keeping the history's id: it verifies on its own, not on the bench whose key it lacks.
    Location forged = location;
    if (GetParam() == Db::Sqlite) {
        forged.path = dir.filePath(QStringLiteral("forged.sqlite"));
    } else {
        forged.database = pgServer().createDatabase();
        ASSERT_FALSE(forged.database.isEmpty());
    }
    {
        Store forger;
        ASSERT_FALSE(forger.open(forged, {.key = std::make_shared<const BenchKey>(BenchKey::generate())}));
        ASSERT_TRUE(pastTheTriggers(forger, {QStringLiteral("UPDATE history_meta SET value = '%1' WHERE name = 'history-id'")
                                                 .arg(now.historyId())}));
        for (qint64 seq = 2; seq <= 7; ++seq) {
            Entry e = now.entry(seq)->entry;
            ASSERT_TRUE(forger.append(e).ok());
        }
        EXPECT_TRUE(forger.verify({.files = false}).ok()) << "a consistent forgery";
        const VerifyResult onTheBench = forger.verify(withKey);
        ASSERT_FALSE(onTheBench.ok());
        EXPECT_TRUE(firstIssue(onTheBench).contains(QStringLiteral("rewritten"))) << firstIssue(onTheBench).toStdString();
    }
}

// What the store refuses itself: a row changed or removed through the database, on PostgreSQL
// also the table emptied, whatever the role (the owner too, as long as the triggers stand).
TEST_P(StoreTest, RowsCannotBeChangedOrRemovedThroughTheDatabase)
{
    Store store;
    ASSERT_FALSE(store.open(location));
    ASSERT_TRUE(store.append(inputCalibration(QStringLiteral("1"), utc(2020, 1, 1))).ok());
    QStringList refused = {QStringLiteral("UPDATE history_entries SET verdict = 'pass' WHERE seq = 2"),
                           QStringLiteral("DELETE FROM history_entries WHERE seq = 2"),
                           QStringLiteral("UPDATE history_meta SET value = '1' WHERE name = 'signing-from'"),
                           QStringLiteral("DELETE FROM history_schema")};
    if (GetParam() == Db::Postgresql)
        refused << QStringLiteral("TRUNCATE history_entries") << QStringLiteral("TRUNCATE history_meta");
    for (const QString &statement : refused) {
        SCOPED_TRACE(statement.toStdString());
        QSqlQuery q(store.database());
        EXPECT_FALSE(q.exec(statement));
        EXPECT_TRUE(q.lastError().text().contains(QStringLiteral("append-only"))) << q.lastError().text().toStdString();
    }
    EXPECT_EQ(store.count(), 1);
    EXPECT_TRUE(store.verify({.files = false}).ok());
    if (GetParam() == Db::Sqlite) {
        QSqlQuery q(store.database());
        ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA journal_mode")) && q.next());
        EXPECT_EQ(q.value(0).toString(), QStringLiteral("wal"));
    }
}

// Reserved numbers run without a gap in the order of the chain, across benches (each with its
// own key, and on PostgreSQL the one series for all), each explained by its row; a series per
// laboratory; verify() names a number that went missing.
TEST_P(StoreTest, NumberSeriesHasNoGaps)
{
    Store a, b;
    ASSERT_FALSE(a.open(location));
    ASSERT_FALSE(b.open(location, {.key = std::make_shared<const BenchKey>(BenchKey::generate())}));
    const QString lab = QStringLiteral("Example Calibration Laboratory Ltd.");
    QList<qint64> numbers;
    for (int i = 0; i < 6; ++i) {
        Store &bench = i % 2 ? b : a;
        Entry base = newEntry(Kind::NumberReserved);
        base.unit.serial = QStringLiteral("SN-%1").arg(i);
        base.number.purpose = QStringLiteral("certificate of SN-%1").arg(i);
        const Store::Reservation r = bench.reserveNumber(QStringLiteral("certificate"), lab, base);
        ASSERT_EQ(r.append.status, AppendResult::Status::Appended) << r.append.problem.text().toStdString();
        numbers << r.number;
    }
    EXPECT_EQ(numbers, (QList<qint64>{1, 2, 3, 4, 5, 6}));
    const Store::Reservation other = a.reserveNumber(QStringLiteral("certificate"), QStringLiteral("Another Lab"), newEntry(Kind::NumberReserved));
    EXPECT_EQ(other.number, 1) << "each laboratory its own series";
    EXPECT_EQ(a.lastNumber(QStringLiteral("certificate"), lab), 6);
    const std::optional<StoredEntry> four = b.numberRow(QStringLiteral("certificate"), lab, 4);
    ASSERT_TRUE(four);
    EXPECT_EQ(four->entry.number.purpose, QStringLiteral("certificate of SN-3"));
    EXPECT_EQ(four->entry.unit.serial, QStringLiteral("SN-3"));
    EXPECT_FALSE(a.numberRow(QStringLiteral("certificate"), lab, 7));
    EXPECT_EQ(a.count(), 0) << "reservations are no units' events in the lists";
    EXPECT_EQ(a.count({.kinds = {Kind::NumberReserved}}), 7);
    const VerifyResult v = a.verify();
    EXPECT_TRUE(v.ok()) << firstIssue(v).toStdString();
    EXPECT_EQ(v.keys.size(), 2);

    // Number 4's row removed past the triggers: the chain and the series both say so.
    ASSERT_TRUE(pastTheTriggers(a, {QStringLiteral("DELETE FROM history_entries WHERE seq = %1").arg(four->seq)}));
    const VerifyResult gap = a.verify();
    const bool named = std::any_of(gap.issues.begin(), gap.issues.end(), [&](const VerifyIssue &i) {
        return i.what == VerifyIssue::What::Series && i.text() == QStringLiteral("number series certificate @ %1: number 5 at row %2 "
                                                                                  "follows number 3: number 4 is missing")
                                                                      .arg(lab)
                                                                      .arg(four->seq + 1);
    });
    EXPECT_TRUE(named) << firstIssue(gap).toStdString();
}

// The bench's key: made on first need in the user's configuration folder, readable by its user
// only; a key file others can read, or one that is not a key, is refused and nothing is signed.
TEST(BenchKeyFile, MadeOnFirstNeedPrivateAndRefusedWhenOthersCanReadIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config/VQ3580V_D/bench-key"));
    EXPECT_FALSE(BenchKey::load(path).key) << "loading makes nothing";
    const BenchKey::Loaded made = BenchKey::loadOrCreate(path);
    ASSERT_TRUE(made.key) << made.error.toStdString();
    EXPECT_TRUE(made.created);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const BenchKey::Loaded again = BenchKey::loadOrCreate(path);
    ASSERT_TRUE(again.key);
    EXPECT_FALSE(again.created);
    EXPECT_EQ(again.key->publicKey(), made.key->publicKey());
    const QString signature = again.key->sign("a row's hash");
    EXPECT_TRUE(BenchKey::verify(made.key->publicKey(), "a row's hash", signature));
    EXPECT_FALSE(BenchKey::verify(made.key->publicKey(), "another row's hash", signature));
    EXPECT_FALSE(BenchKey::verify(BenchKey::generate().publicKey(), "a row's hash", signature));

    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    const BenchKey::Loaded readable = BenchKey::loadOrCreate(path);
    EXPECT_FALSE(readable.key);
    EXPECT_TRUE(readable.error.contains(QStringLiteral("can be read or written by other users"))) << readable.error.toStdString();

    Store store;
    ASSERT_FALSE(store.open({Engine::Sqlite, dir.filePath(QStringLiteral("h.sqlite"))}, {.keyFile = path}));
    const AppendResult r = store.append(inputCalibration(QStringLiteral("1"), utc(2020, 1, 1)));
    EXPECT_EQ(r.status, AppendResult::Status::Failed) << "no row without its signature";
    EXPECT_TRUE(r.problem.detail.contains(QStringLiteral("other users"))) << r.problem.detail.toStdString();
    EXPECT_EQ(store.headSeq(), 0);

    const QString damaged = dir.filePath(QStringLiteral("damaged-key"));
    ASSERT_TRUE(safefile::createPrivateFile(damaged, "algorithm=ed25519\npublic=00\nsecret=11\n"));
    EXPECT_TRUE(BenchKey::load(damaged).error.contains(QStringLiteral("is not a bench signing key"))) << BenchKey::load(damaged).error.toStdString();
}

// A moved record folder is searched by name; a file that is nowhere is named as missing.
TEST_P(StoreTest, VerifyFindsMovedRecordFilesAndNamesMissingOnes)
{
    Store store;
    ASSERT_FALSE(store.open(location));
    QDir(dir.path()).mkpath(QStringLiteral("archive"));
    const QByteArray bytes("csv,record\r\n");
    QFile f(dir.filePath(QStringLiteral("archive/rec.csv")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    f.close();
    Entry e = inputCalibration(QStringLiteral("5"), utc(2020, 1, 1));
    e.calibration.files = {recordFile(dir.filePath(QStringLiteral("gone/rec.csv")), bytes)};
    ASSERT_TRUE(store.append(e).ok());

    const VerifyResult missing = store.verify();
    ASSERT_EQ(missing.issues.size(), 1);
    EXPECT_EQ(missing.issues.first().reason, QStringLiteral("the file is missing"));
    EXPECT_TRUE(store.verify({.folders = {dir.filePath(QStringLiteral("archive"))}}).ok());
}

// An older history is brought up to date in place; its rows and chain stay as they were, and the
// unsigned rows it had are sealed by the chain of the first signed row after them.
TEST_P(StoreTest, OlderSchemaIsUpgradedInPlace)
{
    for (const int older : {1, 2}) {
        SCOPED_TRACE(older);
        if (GetParam() == Db::Postgresql) {
            const QString db = pgServer().createDatabase();
            ASSERT_FALSE(db.isEmpty());
            location = pgServer().location(db);
        } else {
            location.path = dir.filePath(QStringLiteral("schema%1/history.sqlite").arg(older));
        }
        QList<Entry> written;
        {
            Store old;
            ASSERT_FALSE(old.open(location, {.schemaTarget = older}));
            EXPECT_EQ(old.schemaVersion(), older);
            for (int i = 0; i < 3; ++i) {
                written << inputCalibration(QString::number(i), utc(2019, 1, 1 + i));
                ASSERT_TRUE(old.append(written.last()).ok());
            }
            EXPECT_TRUE(old.entry(1)->signature.isEmpty());
        }
        Store store;
        ASSERT_FALSE(store.open(location)) << store.lastProblem().text().toStdString();
        EXPECT_EQ(store.schemaVersion(), kSchemaVersion);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(store.entry(i + 1)->entry, written[i]);
        const VerifyResult before = store.verify({.files = false});
        EXPECT_TRUE(before.ok()) << (before.issues.isEmpty() ? before.problem.text() : before.issues.first().text()).toStdString();
        EXPECT_EQ(before.signedRows, 0);
        QSqlQuery q(store.database());
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT version FROM history_schema ORDER BY version")));
        QList<int> versions;
        while (q.next())
            versions << q.value(0).toInt();
        EXPECT_EQ(versions, (QList<int>{1, 2, 3}));
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT value FROM history_meta WHERE name = 'signing-from'")) && q.next());
        EXPECT_EQ(q.value(0).toString(), QStringLiteral("4")) << "every row after the three old ones is signed";
        ASSERT_TRUE(store.append(outputCalibration(QStringLiteral("0"), utc(2019, 2, 1))).ok());
        EXPECT_EQ(store.count(), 4);
        const VerifyResult after = store.verify({.files = false});
        EXPECT_TRUE(after.ok()) << (after.issues.isEmpty() ? after.problem.text() : after.issues.first().text()).toStdString();
        EXPECT_EQ(after.rows, 5);
        EXPECT_EQ(after.signedRows, 2) << "the key's row and the new one";
        EXPECT_EQ(store.entry(4)->prevHash, store.entry(3)->hash) << "the first signed row seals the old ones";
    }
}

// A history written by a newer program is read, never written.
TEST_P(StoreTest, NewerSchemaOpensReadOnlyAndIsLeftAlone)
{
    {
        Store store;
        ASSERT_FALSE(store.open(location));
        ASSERT_TRUE(store.append(inputCalibration(QStringLiteral("1"), utc(2020, 1, 1))).ok());
        ASSERT_TRUE(sql(store, QStringLiteral("INSERT INTO history_schema (version, applied, program) "
                                              "VALUES (%1, 'then', 'a newer program')").arg(kSchemaVersion + 5)));
    }
    const QByteArray fileBefore = GetParam() == Db::Sqlite ? [this] {
        QFile f(location.path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }() : QByteArray();

    Store store;
    ASSERT_FALSE(store.open(location)) << "a newer history is open for reading";
    EXPECT_TRUE(store.isReadOnly());
    EXPECT_EQ(store.openNotice().code, Problem::Code::NewerSchema);
    EXPECT_EQ(store.openNotice().version, kSchemaVersion + 5);
    EXPECT_TRUE(store.openNotice().text().contains(QStringLiteral("read-only")));
    EXPECT_EQ(store.count(), 1);
    EXPECT_EQ(store.rows({}, {}, 0, 10).size(), 1);
    const AppendResult r = store.append(inputCalibration(QStringLiteral("2"), utc(2020, 1, 2)));
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.problem.code, Problem::Code::NewerSchema);
    // Not even a statement past the store can write through this connection.
    QSqlQuery q(store.database());
    EXPECT_FALSE(q.exec(QStringLiteral("DELETE FROM history_entries")));
    EXPECT_EQ(store.count(), 1);
    store.close();
    if (GetParam() == Db::Sqlite) {
        QFile f(location.path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), fileBefore);
    }
}

// Two benches writing 1,000 calibrations each at the same moment into one history, which
// neither finds made yet: 2,000 rows, none lost, the chain intact.
TEST_P(StoreTest, TwoWritersAtOnceLoseNothing)
{
    constexpr int kEach = 1000;
    const QString writer = QCoreApplication::applicationDirPath() + QStringLiteral("/history_writer");
    ASSERT_TRUE(QFile::exists(writer)) << writer.toStdString();
    auto args = [this](const QString &technician) {
        if (GetParam() == Db::Sqlite)
            return QStringList{QStringLiteral("sqlite"), location.path, QString::number(kEach), technician};
        return QStringList{QStringLiteral("postgresql"), location.host, QString::number(location.port), location.database,
                           location.user, QString::number(kEach), technician};
    };
    if (GetParam() == Db::Sqlite)
        QDir().mkpath(QFileInfo(location.path).absolutePath());
    // Two benches, each with its own key.
    QProcess a, b;
    for (auto [process, name] : {std::pair{&a, QStringLiteral("bench A")}, std::pair{&b, QStringLiteral("bench B")}}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(name));
        process->setProcessEnvironment(env);
        process->start(writer, args(name));
    }
    ASSERT_TRUE(a.waitForFinished(110000)) << "writer A did not finish";
    ASSERT_TRUE(b.waitForFinished(110000)) << "writer B did not finish";
    EXPECT_EQ(a.exitCode(), 0) << a.readAllStandardError().toStdString();
    EXPECT_EQ(b.exitCode(), 0) << b.readAllStandardError().toStdString();

    Store store;
    ASSERT_FALSE(store.open(location));
    EXPECT_EQ(store.count(), 2 * kEach);
    EXPECT_EQ(store.count({.technician = QStringLiteral("bench A")}), kEach);
    EXPECT_EQ(store.count({.technician = QStringLiteral("bench B")}), kEach);
    EXPECT_EQ(store.headSeq(), 2 * kEach + 2) << "and each bench's key";
    const VerifyResult v = store.verify({.files = false});
    EXPECT_TRUE(v.ok()) << (v.issues.isEmpty() ? v.problem.text() : v.issues.first().text()).toStdString();
    EXPECT_EQ(v.rows, 2 * kEach + 2);
    EXPECT_EQ(v.keys.size(), 2);
    // The two benches' rows are interleaved: they really wrote at the same time.
    const QList<Row> first = store.rows({}, {SortColumn::Seq, Qt::AscendingOrder}, 0, kEach);
    ASSERT_EQ(first.size(), kEach);
    QSet<QString> technicians;
    for (int i = 0; i < kEach; ++i)
        technicians.insert(first[i].technician);
    EXPECT_EQ(technicians.size(), 2) << "one writer finished before the other started";
}

} // namespace
