// The parts of the history that need no database: the canonical content and its hash, the
// [History] INI settings, and the table model over a store.

#include "HistoryClient.h"
#include "HistoryConfig.h"
#include "HistoryDocument.h"
#include "HistoryHeads.h"
#include "HistoryJson.h"
#include "HistoryStore.h"
#include "HistoryTableModel.h"
#include "HistoryTestData.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QDir>
#include <QTemporaryDir>

using namespace history;
using namespace historytest;

namespace {

// The canonical form, byte for byte: what another bench or a later program must reproduce.
TEST(HistoryContent, CanonicalJsonIsFixedByteForByte)
{
    struct Case {
        const char *name;
        QJsonValue value;
        QByteArray expected;
    };
    const QList<Case> cases = {
        {"keys sorted, no blanks",
         QJsonObject{{QStringLiteral("b"), 1}, {QStringLiteral("a"), QJsonArray{true, false, QJsonValue()}}, {QStringLiteral("B"), 2}},
         R"({"B":2,"a":[true,false,null],"b":1})"},
        {"escapes", QStringLiteral("q\" b\\ \n\r\t\b\f \x01 \x7f"), R"("q\" b\\ \n\r\t\b\f \u0001 \u007f")"},
        {"non-ASCII as UTF-16 units", QStringLiteral("ő € \U0001F600"), R"("\u0151 \u20ac \ud83d\ude00")"},
        {"integral numbers", QJsonArray{0, -7, 20161111, 9007199254740991.0}, "[0,-7,20161111,9007199254740991]"},
        {"fractions, shortest round trip", QJsonArray{0.1, 0.19998, -1e-7, 1e300, 9007199254740992.0},
         "[0.1,0.19998,-1e-07,1e+300,9007199254740992]"},
        {"not finite is null", QJsonArray{std::numeric_limits<double>::infinity()}, "[null]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(canonicalJson(c.value), c.expected);
    }
}

// A row's content reads back as the same row, and its text does not depend on how the row was
// put together.
TEST(HistoryContent, ContentRoundTripsAndRefusesForeignText)
{
    Entry e = inputCalibration(QStringLiteral("Ü-1"), utc(2016, 11, 21, 13, 5));
    e.calibration.asLeft.rows[0].reading = 0.1 + 0.2;   // a double that needs all its digits
    const QByteArray content = contentOf(e);
    const std::optional<Entry> back = entryFromContent(content);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, e);
    EXPECT_EQ(contentOf(*back), content);
    EXPECT_TRUE(content.startsWith(R"({"bench":"bench-1","calibration":{"asFound":)")) << content.left(60).toStdString();

    struct Case {
        const char *name;
        QByteArray text;
    };
    // The row's own verdict is its last key; the tables' verdicts come before it.
    QByteArray wrongVerdict = content;
    const qsizetype last = wrongVerdict.lastIndexOf(R"("verdict":"pass")");
    ASSERT_GT(last, wrongVerdict.lastIndexOf(R"("asLeft")"));
    wrongVerdict.replace(last, 16, R"("verdict":"fail")");
    const QList<Case> refused = {
        {"not JSON", "{"},
        {"an array", "[]"},
        {"unknown format", R"({"format":2})"},
        {"no kind", QByteArray(content).replace(R"("kind":"input-calibration")", R"("kind":"lunch")")},
        {"a time without zone", QByteArray(content).replace(".000Z", ".000")},
        {"a verdict that does not match the table", wrongVerdict},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        QString why;
        EXPECT_FALSE(entryFromContent(c.text, &why));
        EXPECT_FALSE(why.isEmpty());
    }
}

// A certificate's rows read back as written; a calibration that states no certificate keeps the
// text it had before certificates were kept, and a member missing from a certificate's row is a
// refusal, not a default.
TEST(HistoryContent, CertificateRowsRoundTrip)
{
    const RecordFile pdf{QStringLiteral("/c/KL-2026-00017.pdf"), QString(64, QLatin1Char('c')), 120000};
    Entry draft = newEntry(Kind::CertificateDraft, utc(2026, 12, 18, 10));
    draft.unit = {QStringLiteral("VQ-1"), QStringLiteral("VQ3580 V"), 20161111, 255};
    draft.technician = QStringLiteral("Kovács Péter");
    draft.certificate = {QStringLiteral("KL-2026-00017"), QStringLiteral("certificate"), QStringLiteral("Kalibráló Labor Kft."), 17,
                         newUuid(), QStringLiteral("adjust-and-calibrate"), QStringLiteral("english"), QStringLiteral("Kovács Péter"),
                         {newUuid(), newUuid()}, {pdf}, Anchor{41, QString(64, QLatin1Char('e'))}, {}, {}, {}};
    Entry approved = newEntry(Kind::CertificateApproved, utc(2026, 12, 18, 12));
    approved.certificate = draft.certificate;
    approved.certificate.anchor.reset();
    approved.certificate.draft = draft.uuid;
    approved.certificate.draftSha256 = QString(64, QLatin1Char('d'));
    Entry voided = newEntry(Kind::NumberVoid, utc(2026, 12, 18, 13));
    voided.certificate.number = QStringLiteral("KL-2026-00018");
    voided.certificate.reason = QStringLiteral("the run was aborted");
    Entry opened = newEntry(Kind::ActionOpened, utc(2026, 12, 18, 10));
    opened.action = {QStringLiteral("KL-2026-00017"), QStringLiteral("notify-customer"), QStringLiteral("As found out of tolerance"), {}, {}};
    Entry closed = newEntry(Kind::ActionClosed, utc(2026, 12, 19, 9));
    closed.action = {QStringLiteral("KL-2026-00017"), QStringLiteral("notify-customer"), {}, QStringLiteral("phoned\u00e9"), opened.uuid};
    Entry calibration = inputCalibration(QStringLiteral("VQ-1"), utc(2026, 12, 18, 9));
    calibration.calibration.certificate = QStringLiteral("KL-2026-00017");
    for (const Entry &e : {draft, approved, voided, opened, closed, calibration}) {
        SCOPED_TRACE(kindName(e.kind).toStdString());
        const std::optional<Entry> back = entryFromContent(contentOf(e));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, e);
        EXPECT_EQ(back->verdict(), isCalibration(e.kind) ? Verdict::Pass : Verdict::None);
        EXPECT_TRUE(columnsOf(e).series.isEmpty()) << "only a reservation belongs to a series: a void number is no gap";
    }
    const Entry plain = inputCalibration(QStringLiteral("VQ-1"), utc(2026, 12, 18, 9));
    EXPECT_FALSE(contentOf(plain).contains("\"certificate\"")) << "an older calibration's content is unchanged";
    QString why;
    EXPECT_FALSE(entryFromContent(QByteArray(contentOf(draft)).replace("\"draftSha256\":\"\",", ""), &why));
    EXPECT_TRUE(why.contains(QStringLiteral("draftSha256"))) << why.toStdString();
    EXPECT_FALSE(entryFromContent(QByteArray(contentOf(draft)).replace("\"calibrations\":[\"", "\"calibrations\":[1,\""), &why));
}

// The head a certificate's files carry, as its own fields write it: read from the JSON and the CSV;
// a field left empty (the history away at its writing) is a place without a head.
TEST(HistoryContent, CertificateDocumentsCarryTheirHead)
{
    const QString hash(64, QLatin1Char('a'));
    struct Case {
        const char *what;
        QByteArray bytes;
        const char *format;
        bool field;
        std::optional<Anchor> head;
    };
    const QList<Case> cases = {
        {"JSON", "{\"number\":\"KL-1\",\"chainHead\":{\"row\":41,\"hash\":\"" + hash.toLatin1() + "\"}}", "JSON", true, Anchor{41, hash}},
        {"JSON, none", "{\"number\":\"KL-1\",\"chainHead\":null}", "JSON", true, std::nullopt},
        {"JSON, a hash that is none", "{\"chainHead\":{\"row\":41,\"hash\":\"xyz\"}}", "JSON", true, std::nullopt},
        {"CSV", "document,VQ3580 calibration certificate\r\nchain_head_row,41\r\nchain_head_hash," + hash.toLatin1() + "\r\n", "CSV",
         true, Anchor{41, hash}},
        {"CSV, none", "document,VQ3580 calibration certificate\r\nchain_head_row,\r\nchain_head_hash,\r\n", "CSV", true, std::nullopt},
        {"CSV without the lines", "document,VQ3580 calibration certificate\r\n", "CSV", false, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const DocumentAnchor a = anchorInDocument(c.bytes);
        EXPECT_EQ(a.format, QLatin1String(c.format));
        EXPECT_EQ(a.carriesField, c.field);
        EXPECT_EQ(a.head, c.head);
    }
}

// The chain hash covers the row's place, its recorded time, the previous hash and the content.
TEST(HistoryContent, ChainHashCoversEveryPart)
{
    const QByteArray content = contentOf(firmwareRefusal(QStringLiteral("1"), utc(2020, 1, 1)));
    const QString t = QStringLiteral("2020-01-01T12:00:00.000Z");
    const QString h = chainHash(5, t, kGenesisHash, content);
    EXPECT_EQ(h, sha256Hex("vq3580-history 1\n5\n" + t.toLatin1() + "\n" + kGenesisHash.toLatin1() + "\n" + content));
    EXPECT_NE(h, chainHash(6, t, kGenesisHash, content));
    EXPECT_NE(h, chainHash(5, QStringLiteral("2020-01-01T12:00:00.001Z"), kGenesisHash, content));
    EXPECT_NE(h, chainHash(5, t, QString(64, QLatin1Char('1')), content));
    EXPECT_NE(h, chainHash(5, t, kGenesisHash, content + ' '));
    EXPECT_EQ(timeFromText(t), utc(2020, 1, 1));
    EXPECT_FALSE(timeFromText(QStringLiteral("2020-01-01 12:00:00.000Z")).isValid());
    EXPECT_FALSE(timeFromText(QStringLiteral("2020-02-30T12:00:00.000Z")).isValid());
}

// The [History] section of the program's INI text.
TEST(HistoryConfig, IniSectionGivesTheLocation)
{
    struct Case {
        const char *name;
        QString ini;
        Engine engine;
        QString host;
        int port;
        QString database;
        QString user;
        int dueMonths;
        int warnings;
    };
    const QList<Case> cases = {
        {"no section: SQLite, defaults", QStringLiteral("[Com]\nMBLastUsedPort=/dev/ttyUSB0\n"), Engine::Sqlite, {}, 5432,
         QStringLiteral("vq3580"), {}, 12, 0},
        {"PostgreSQL, any letter case, blanks, comments",
         QStringLiteral("[history]\r\n; shared by line 3\r\n ENGINE = PostgreSQL \r\nhost=db.line3\r\nPort= 6543\r\n"
                        "database=cal\r\nuser=bench3\r\nDueMonths=6\r\n[Other]\r\nUser=nobody\r\n"),
         Engine::Postgresql, QStringLiteral("db.line3"), 6543, QStringLiteral("cal"), QStringLiteral("bench3"), 6, 0},
        {"switched off", QStringLiteral("[History]\nEngine=off\n"), Engine::Off, {}, 5432, QStringLiteral("vq3580"), {}, 12, 0},
        {"bad values fall back, each said",
         QStringLiteral("[History]\nPort=99999\nDueMonths=zero\nPassword=x\n"), Engine::Sqlite, {}, 5432,
         QStringLiteral("vq3580"), {}, 12, 3},
        {"the first of a repeated key", QStringLiteral("[History]\nUser=a\nUser=b\n"), Engine::Sqlite, {}, 5432,
         QStringLiteral("vq3580"), QStringLiteral("a"), 12, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Settings s = settingsFromIni(c.ini);
        EXPECT_EQ(s.location.engine, c.engine);
        EXPECT_EQ(s.location.host, c.host);
        EXPECT_EQ(s.location.port, c.port);
        EXPECT_EQ(s.location.database, c.database);
        EXPECT_EQ(s.location.user, c.user);
        EXPECT_EQ(s.dueMonths, c.dueMonths);
        EXPECT_EQ(s.warnings.size(), c.warnings) << s.warnings.join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(s.location.describe().contains(QStringLiteral("x\n")));
        EXPECT_TRUE(s.refused.isEmpty()) << s.refused.toStdString();
    }
}

// An Engine value that is not known never silently becomes another store: no history at all,
// and why, in words (a comment after the value is the commonest cause).
TEST(HistoryConfig, AnUnknownEngineNamesNoStore)
{
    struct Case {
        const char *value;
        bool commentHint;
    };
    const Case cases[] = {
        {"oracle", false},
        {"postgres ; shared server", true},
        {"sqlite # the default", true},
        {"sqlite3", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        const Settings s = settingsFromIni(QStringLiteral("[History]\nEngine=%1\nPath=/srv/cal/h.sqlite\n").arg(QLatin1String(c.value)));
        EXPECT_EQ(s.location.engine, Engine::Off);
        EXPECT_TRUE(s.refused.contains(QStringLiteral("Engine=%1 is not known").arg(QLatin1String(c.value)))) << s.refused.toStdString();
        EXPECT_TRUE(s.refused.contains(QStringLiteral("no history is kept or read"))) << s.refused.toStdString();
        EXPECT_EQ(s.refused.contains(QStringLiteral("put it on a line of its own")), c.commentHint) << s.refused.toStdString();
        EXPECT_TRUE(s.warnings.isEmpty());

        // Nothing is recorded, nowhere: not in the file the section names, not in a queue.
        QTemporaryDir dir;
        Settings here = s;
        here.location.path = dir.filePath(QStringLiteral("h.sqlite"));
        here.queuePath = dir.filePath(QStringLiteral("q.sqlite"));
        HistoryClient client;
        const Problem p = client.open(here);
        EXPECT_EQ(p.code, Problem::Code::NotOpen);
        EXPECT_TRUE(p.text().contains(QStringLiteral("is not known"))) << p.text().toStdString();
        EXPECT_EQ(client.record(inputCalibration(QStringLiteral("SN-1"), utc(2021, 1, 1))), HistoryClient::Outcome::Off);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList());
    }
    EXPECT_EQ(settingsFromIni(QStringLiteral("[History]\nEngine=postgres\n")).location.engine, Engine::Postgresql);
}

// Paths in the section: ~/ is the home folder (not a folder named "~"), a relative path is
// beside the INI file, whatever the working folder; the queue is named after its history.
TEST(HistoryConfig, PathsAreExpandedAndEachHistoryHasItsOwnQueue)
{
    QTemporaryDir data;
    const QByteArray old = qgetenv("XDG_DATA_HOME");
    const auto restore = qScopeGuard([&old] { old.isNull() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", old); });
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    const QString home = QDir::homePath();

    struct Case {
        const char *name;
        QString ini;
        QString iniPath;
        QString path;
        QString queue;
    };
    const QString queues = data.filePath(QStringLiteral("VQ3580V_D/"));
    const Case cases[] = {
        {"~/ is the home folder", QStringLiteral("[History]\nPath=~/cal/line-a.sqlite\nQueue=~/cal/q.sqlite\n"),
         QStringLiteral("/etc/vq/VQ3580V_D.ini"), home + QStringLiteral("/cal/line-a.sqlite"), home + QStringLiteral("/cal/q.sqlite")},
        {"relative: beside the INI file", QStringLiteral("[History]\nPath=cal/../line-b.sqlite\n"),
         QStringLiteral("/opt/vq/VQ3580V_D.ini"), QStringLiteral("/opt/vq/line-b.sqlite"), {}},
        {"a ~ inside a name stays", QStringLiteral("[History]\nPath=/srv/a~/~b.sqlite\n"), QString(),
         QStringLiteral("/srv/a~/~b.sqlite"), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Settings s = settingsFromIni(c.ini, c.iniPath);
        EXPECT_EQ(s.location.path, c.path);
        if (!c.queue.isEmpty())
            EXPECT_EQ(s.queuePath, c.queue);
        else
            EXPECT_TRUE(s.queuePath.startsWith(queues + QStringLiteral("history-queue-")) && s.queuePath.endsWith(QStringLiteral(".sqlite")))
                << s.queuePath.toStdString();
    }

    // Two histories, two queues; the same history, the same queue from every INI file.
    const Settings a = settingsFromIni(QStringLiteral("[History]\nPath=/srv/lineA.sqlite\n"));
    const Settings b = settingsFromIni(QStringLiteral("[History]\nPath=/srv/lineB.sqlite\n"));
    const Settings a2 = settingsFromIni(QStringLiteral("[History]\nPath=/srv/x/../lineA.sqlite\nBench=other\n"));
    EXPECT_NE(a.queuePath, b.queuePath);
    EXPECT_EQ(a.queuePath, a2.queuePath);
    EXPECT_TRUE(QFileInfo(a.queuePath).fileName().startsWith(QStringLiteral("history-queue-lineA-"))) << a.queuePath.toStdString();
    EXPECT_NE(a.location.destination(), b.location.destination());
    EXPECT_EQ(a.location.destination(), QStringLiteral("sqlite:/srv/lineA.sqlite"));
    const Settings pg = settingsFromIni(QStringLiteral("[History]\nEngine=postgresql\nHost=db\nUser=bench3\n"));
    EXPECT_EQ(pg.location.destination(), QStringLiteral("postgresql://bench3@db:5432/vq3580"));
    EXPECT_TRUE(QFileInfo(pg.queuePath).fileName().startsWith(QStringLiteral("history-queue-vq3580-"))) << pg.queuePath.toStdString();
    // The default history keeps the queue file it always had.
    EXPECT_EQ(settingsFromIni(QString()).queuePath, data.filePath(QStringLiteral("VQ3580V_D/history-queue.sqlite")));
}

// The history lives in the user's data folder, under $XDG_DATA_HOME when it is set, as the
// simulator's state does; Path and Queue name other files.
TEST(HistoryConfig, DefaultFilesFollowXdgDataHome)
{
    QTemporaryDir dir;
    const QByteArray old = qgetenv("XDG_DATA_HOME");
    const auto restore = qScopeGuard([&old] { old.isNull() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", old); });
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path()));
    const Settings s = settingsFromIni(QString());
    EXPECT_EQ(s.location.path, dir.filePath(QStringLiteral("VQ3580V_D/history.sqlite")));
    EXPECT_EQ(s.queuePath, dir.filePath(QStringLiteral("VQ3580V_D/history-queue.sqlite")));
    const Settings named = settingsFromIni(QStringLiteral("[History]\nPath=/srv/cal/h.sqlite\nQueue=/srv/cal/q.sqlite\n"));
    EXPECT_EQ(named.location.path, QStringLiteral("/srv/cal/h.sqlite"));
    EXPECT_EQ(named.queuePath, QStringLiteral("/srv/cal/q.sqlite"));

    // And the store makes its folder there on first use.
    Store store;
    ASSERT_FALSE(store.open(s.location));
    EXPECT_TRUE(QFileInfo::exists(s.location.path));
}

// The INI file's sections of their own for the bench's key and its heads server, and a head as
// it is written down (SEQ:HASH).
TEST(HistoryConfig, KeyAndHeadsServerSectionsAndHeads)
{
    QTemporaryDir config;
    const QByteArray before = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    struct Case {
        const char *name;
        QString ini;
        QString keyFile;
        QString headsHost;              // "" for no heads server
        int headsPort;
        int warnings;
    };
    const QString home = QDir::homePath();
    const QList<Case> cases = {
        {"nothing said: the default key, no server", QString(), config.filePath(QStringLiteral("VQ3580V_D/bench-key")), {}, 0, 0},
        {"a key of its own", QStringLiteral("[HistorySigning]\nKeyFile=/etc/vq3580/bench3.key\n"), QStringLiteral("/etc/vq3580/bench3.key"),
         {}, 0, 0},
        {"a key beside the home folder", QStringLiteral("[historysigning]\nkeyfile = keys/bench.key\n"), home + QStringLiteral("/keys/bench.key"),
         {}, 0, 0},
        {"a heads server", QStringLiteral("[History]\nHost=other\n[HistoryHeads]\nHost=db.line3\nPort=5433\nDatabase=lab\nUser=bench3\n"),
         config.filePath(QStringLiteral("VQ3580V_D/bench-key")), QStringLiteral("db.line3"), 5433, 0},
        {"a bad port and a password", QStringLiteral("[HistoryHeads]\nHost=db\nPort=x\nPassword=secret\n"),
         config.filePath(QStringLiteral("VQ3580V_D/bench-key")), QStringLiteral("db"), 5432, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TrustSettings t = trustSettingsFromIni(c.ini);
        EXPECT_EQ(t.keyFile, c.keyFile);
        EXPECT_EQ(bool(t.headsServer), !c.headsHost.isEmpty());
        if (t.headsServer) {
            EXPECT_EQ(t.headsServer->engine, Engine::Postgresql);
            EXPECT_EQ(t.headsServer->host, c.headsHost);
            EXPECT_EQ(t.headsServer->port, c.headsPort);
        }
        EXPECT_EQ(t.warnings.size(), c.warnings) << t.warnings.join(QLatin1Char('\n')).toStdString();
    }
    qputenv("XDG_CONFIG_HOME", before);

    const QString hash = sha256Hex("a head");
    EXPECT_EQ(Anchor::fromText(QStringLiteral(" 17:%1\n").arg(hash.toUpper())), (Anchor{17, hash}));
    EXPECT_EQ((Anchor{17, hash}).text(), QStringLiteral("17:") + hash);
    for (const QString &bad : {QStringLiteral("17"), QStringLiteral(":") + hash, QStringLiteral("-1:") + hash, QStringLiteral("17:abc"),
                               QStringLiteral("x:") + hash, QStringLiteral("17:") + hash.left(63) + QLatin1Char('g')})
        EXPECT_FALSE(Anchor::fromText(bad)) << bad.toStdString();
}

// The model reads the rows the view shows a page at a time, in the order and filter asked for.
TEST(HistoryModel, PagesFollowTheFilterAndSort)
{
    QTemporaryDir dir;
    Store store;
    // Each append is its own transaction; without waiting for the disk the test stays quick.
    ASSERT_FALSE(store.open({Engine::Sqlite, dir.filePath(QStringLiteral("h.sqlite"))}, {.syncToDisk = false}));
    constexpr int kRows = 700;
    for (int i = 0; i < kRows; ++i) {
        Entry e = i % 7 == 0 ? outputCalibration(QStringLiteral("U%1").arg(i % 10), utc(2020, 1, 1).addSecs(60 * i))
                             : inputCalibration(QStringLiteral("U%1").arg(i % 10), utc(2020, 1, 1).addSecs(60 * i),
                                                i % 3 == 0 ? QStringLiteral("Anna") : QStringLiteral("Béla"));
        ASSERT_TRUE(store.append(e).ok());
    }

    HistoryTableModel model(&store);
    EXPECT_EQ(model.rowCount(), kRows);
    EXPECT_EQ(model.columnCount(), HistoryTableModel::ColumnCount);
    // Newest first: the last row written is row 0, the first the last (the bench key's
    // registration before it, row 1, is no unit's event and is not listed).
    EXPECT_EQ(model.data(model.index(0, 0), HistoryTableModel::SeqRole).toLongLong(), kRows + 1);
    EXPECT_EQ(model.data(model.index(kRows - 1, 0), HistoryTableModel::SeqRole).toLongLong(), 2);
    EXPECT_EQ(model.data(model.index(300, HistoryTableModel::UnitColumn)).toString(),
              store.rows({}, {}, 300, 1).first().serial);
    EXPECT_EQ(model.data(model.index(1, HistoryTableModel::KindColumn)).toString(), QStringLiteral("Input calibration"));

    model.sort(HistoryTableModel::TechnicianColumn, Qt::AscendingOrder);
    EXPECT_EQ(model.data(model.index(0, HistoryTableModel::TechnicianColumn)).toString(), QStringLiteral("Anna"));
    EXPECT_EQ(model.data(model.index(kRows - 1, HistoryTableModel::TechnicianColumn)).toString(), QStringLiteral("Nagy Péter"));

    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.setFilter({.serial = QStringLiteral("U3"), .verdict = Verdict::Pass});
    EXPECT_EQ(reset.size(), 1);
    EXPECT_EQ(model.rowCount(), store.count({.serial = QStringLiteral("U3"), .verdict = Verdict::Pass}));
    for (int r = 0; r < model.rowCount(); ++r)
        ASSERT_EQ(model.data(model.index(r, HistoryTableModel::UnitColumn)).toString(), QStringLiteral("U3"));
    EXPECT_TRUE(model.exportCsv().count('\n') == model.rowCount() + 1);

    model.setLanguage(QStringLiteral("magyar"));
    EXPECT_EQ(model.headerData(HistoryTableModel::UnitColumn, Qt::Horizontal).toString(), QStringLiteral("Gyári szám"));
    EXPECT_EQ(model.data(model.index(0, HistoryTableModel::VerdictColumn)).toString(), QStringLiteral("megfelelt"));
}

} // namespace
