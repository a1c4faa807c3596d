// The history store's behaviour, the same on both engines: an SQLite file and a real
// PostgreSQL server.

#include "HistoryFixture.h"
#include "HistoryJson.h"
#include "HistoryTestData.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>

using namespace history;
using namespace historytest;

namespace {

const auto *kPgEnvironment = ::testing::AddGlobalTestEnvironment(new PgEnvironment);

QList<qint64> seqs(const QList<Row> &rows)
{
    QList<qint64> out;
    for (const Row &r : rows)
        out << r.seq;
    return out;
}

class StoreTest : public EngineTest
{
};

INSTANTIATE_TEST_SUITE_P(Engines, StoreTest, ::testing::Values(Db::Sqlite, Db::Postgresql), dbName);

// Every kind of row comes back as it was written, with non-ASCII text and missing values, and the
// rows form one chain.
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
    QString prev = kGenesisHash;
    for (int i = 0; i < entries.size(); ++i) {
        const AppendResult r = store.append(entries[i]);
        ASSERT_EQ(r.status, AppendResult::Status::Appended) << r.problem.text().toStdString();
        EXPECT_EQ(r.seq, i + 1);
        const std::optional<StoredEntry> s = store.entry(r.seq);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->entry, entries[i]);
        EXPECT_EQ(s->hash, r.hash);
        EXPECT_EQ(s->prevHash, prev);
        EXPECT_EQ(s->content, contentOf(entries[i]));
        for (char c : s->content)
            ASSERT_TRUE(c >= 0x20 && c <= 0x7E) << "content is printable ASCII";
        EXPECT_EQ(s->hash, chainHash(s->seq, timeText(s->recorded), prev, s->content));
        prev = s->hash;
    }
    EXPECT_EQ(store.count(), 4);
    const VerifyResult v = store.verify({.files = false});
    EXPECT_TRUE(v.ok()) << (v.issues.isEmpty() ? v.problem.text() : v.issues.first().text()).toStdString();
    EXPECT_EQ(v.rows, 4);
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
    EXPECT_EQ(batch.seq, 3);
    EXPECT_EQ(store.entry(2)->entry, f);
    EXPECT_EQ(store.entry(3)->entry, g);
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
    EXPECT_EQ(store.entry(1)->entry, original);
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
    EXPECT_TRUE(lines[2].startsWith("3,2020-01-03T12:00:00.000Z,S3,"));
    EXPECT_TRUE(csv.endsWith("\r\n"));

    const QJsonArray json = QJsonDocument::fromJson(store.exportJson({}, {SortColumn::Seq, Qt::AscendingOrder})).array();
    ASSERT_EQ(json.size(), 3);
    EXPECT_EQ(json[0][QStringLiteral("unit")][QStringLiteral("serial")].toString(), formula.unit.serial);
    EXPECT_EQ(json[1][QStringLiteral("settings")][QStringLiteral("changes")][0][QStringLiteral("after")].toString(),
              QStringLiteral("10 mA"));
    EXPECT_EQ(json[2][QStringLiteral("seq")].toInt(), 3);
    EXPECT_EQ(json[2][QStringLiteral("hash")].toString(), store.entry(3)->hash);
}

// Each way of editing the history or a record file afterwards is caught, and the first bad row or
// file is named.
TEST_P(StoreTest, VerifyNamesTheFirstEditedRowOrFile)
{
    QDir(dir.path()).mkpath(QStringLiteral("records"));
    auto writeFile = [this](const QString &name, const QByteArray &bytes) {
        const QString path = dir.filePath(QStringLiteral("records/") + name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        return recordFile(path, bytes);
    };
    struct Tamper {
        const char *name;
        QString statement;              // on the row with seq 3; empty: edit the file
        QString expected;               // in the first issue's text
    };
    const QList<Tamper> tampers = {
        {"a column edited", QStringLiteral("UPDATE history_entries SET verdict = 'pass' WHERE seq = 3"),
         QStringLiteral("row 3 ")},
        {"the content edited",
         QStringLiteral("UPDATE history_entries SET content = REPLACE(content, '\"Anna\"', '\"Zoe\"'), technician = 'Zoe' "
                        "WHERE seq = 3"),
         QStringLiteral("row 3 ")},
        {"a row removed", QStringLiteral("DELETE FROM history_entries WHERE seq = 3"), QStringLiteral("row 4 ")},
        {"the content and its hash rewritten",
         QStringLiteral("UPDATE history_entries SET content = REPLACE(content, '\"Anna\"', '\"Zoe\"'), technician = 'Zoe', "
                        "hash = '%1' WHERE seq = 3").arg(QString(64, QLatin1Char('f'))),
         QStringLiteral("row 3 ")},
        {"a record file edited", QString(), QStringLiteral("file ")},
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
        ASSERT_FALSE(store.open(location));
        const RecordFile pdf = writeFile(QStringLiteral("r3.pdf"), QByteArray("%PDF-1.4 the record of unit 3"));
        for (int i = 1; i <= 5; ++i) {
            Entry e = inputCalibration(QString::number(i), utc(2020, 1, i), i == 3 ? QStringLiteral("Anna") : QStringLiteral("Béla"),
                                       i == 3 ? Verdict::Fail : Verdict::Pass);
            e.calibration.files = {i == 3 ? pdf : writeFile(QStringLiteral("r%1.csv").arg(i), QByteArray::number(i))};
            ASSERT_TRUE(store.append(e).ok());
        }
        const VerifyResult before = store.verify();
        ASSERT_TRUE(before.ok()) << (before.issues.isEmpty() ? QString() : before.issues.first().text()).toStdString();
        EXPECT_EQ(before.rows, 5);
        EXPECT_EQ(before.files, 5);

        if (t.statement.isEmpty())
            writeFile(QStringLiteral("r3.pdf"), QByteArray("%PDF-1.4 the record of unit 8"));
        else
            ASSERT_TRUE(sql(store, t.statement));
        const VerifyResult after = store.verify();
        ASSERT_FALSE(after.ok());
        EXPECT_TRUE(after.issues.first().text().startsWith(t.expected)) << after.issues.first().text().toStdString();
        if (t.statement.isEmpty()) {
            EXPECT_EQ(after.issues.first().path, pdf.path);
            EXPECT_EQ(after.issues.size(), 1);
        }
        // The files alone are not checked when not asked for.
        EXPECT_EQ(store.verify({.files = false}).ok(), t.statement.isEmpty());
    }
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

// An older history is brought up to date in place; its rows and chain stay as they were.
TEST_P(StoreTest, OlderSchemaIsUpgradedInPlace)
{
    QList<Entry> written;
    {
        Store old;
        ASSERT_FALSE(old.open(location, {.schemaTarget = 1}));
        EXPECT_EQ(old.schemaVersion(), 1);
        for (int i = 0; i < 3; ++i) {
            written << inputCalibration(QString::number(i), utc(2019, 1, 1 + i));
            ASSERT_TRUE(old.append(written.last()).ok());
        }
    }
    Store store;
    ASSERT_FALSE(store.open(location)) << store.lastProblem().text().toStdString();
    EXPECT_EQ(store.schemaVersion(), kSchemaVersion);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(store.entry(i + 1)->entry, written[i]);
    EXPECT_TRUE(store.verify({.files = false}).ok());
    QSqlQuery q(store.database());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT version FROM history_schema ORDER BY version")));
    QList<int> versions;
    while (q.next())
        versions << q.value(0).toInt();
    EXPECT_EQ(versions, (QList<int>{1, 2}));
    ASSERT_TRUE(store.append(outputCalibration(QStringLiteral("0"), utc(2019, 2, 1))).ok());
    EXPECT_EQ(store.count(), 4);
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
    QProcess a, b;
    a.start(writer, args(QStringLiteral("bench A")));
    b.start(writer, args(QStringLiteral("bench B")));
    ASSERT_TRUE(a.waitForFinished(110000)) << "writer A did not finish";
    ASSERT_TRUE(b.waitForFinished(110000)) << "writer B did not finish";
    EXPECT_EQ(a.exitCode(), 0) << a.readAllStandardError().toStdString();
    EXPECT_EQ(b.exitCode(), 0) << b.readAllStandardError().toStdString();

    Store store;
    ASSERT_FALSE(store.open(location));
    EXPECT_EQ(store.count(), 2 * kEach);
    EXPECT_EQ(store.count({.technician = QStringLiteral("bench A")}), kEach);
    EXPECT_EQ(store.count({.technician = QStringLiteral("bench B")}), kEach);
    EXPECT_EQ(store.headSeq(), 2 * kEach);
    const VerifyResult v = store.verify({.files = false});
    EXPECT_TRUE(v.ok()) << (v.issues.isEmpty() ? v.problem.text() : v.issues.first().text()).toStdString();
    EXPECT_EQ(v.rows, 2 * kEach);
    // The two benches' rows are interleaved: they really wrote at the same time.
    const QList<Row> first = store.rows({}, {SortColumn::Seq, Qt::AscendingOrder}, 0, kEach);
    ASSERT_EQ(first.size(), kEach);
    QSet<QString> technicians;
    for (int i = 0; i < kEach; ++i)
        technicians.insert(first[i].technician);
    EXPECT_EQ(technicians.size(), 2) << "one writer finished before the other started";
}

} // namespace
