#include "CliHistoryAudit.h"

#include "Cli.h"
#include "CliOutput.h"
#include "HistoryDocument.h"
#include "HistoryJson.h"
#include "HistoryKey.h"
#include "SafeFile.h"

#include <QDir>
#include <QFileInfo>

namespace cli {

namespace {

QString plural(qint64 n, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

// The bench's name in its rows, as the INI file or the computer names it.
QString benchName(const history::Settings &settings)
{
    return settings.bench.isEmpty() ? history::localBenchName() : settings.bench;
}

bool sendsHeads(const history::Store &store, const history::TrustSettings &trust)
{
    return trust.headsServer && store.location().engine == history::Engine::Sqlite;
}

} // namespace

history::TrustSettings trustSettings(const HistorySource &source)
{
    const QString iniPath = source.ini.isEmpty() ? windowIniPath() : source.ini;
    QByteArray text;
    // A file that cannot be read is reported by historySettings(); here it gives the defaults.
    if (QFileInfo::exists(iniPath))
        (void)safefile::readFile(iniPath, text, 1 << 20);
    return history::trustSettingsFromIni(QString::fromUtf8(text));
}

void sendHeadToServer(history::Store &store, const history::Settings &settings, const history::TrustSettings &trust)
{
    if (!sendsHeads(store, trust))
        return;
    const std::optional<history::Anchor> head = store.head();
    const QString id = store.historyId();
    if (!head || id.isEmpty())
        return;
    const history::BenchKey::Loaded key = history::BenchKey::load(trust.keyFile);
    const QString why = history::sendHead(*trust.headsServer,
                                          {id, *head, key.key ? key.key->publicKey() : QString(), benchName(settings), {}, {}});
    if (!why.isEmpty())
        err(QStringLiteral("the history's head (row %1) was not sent to the heads server: %2").arg(head->seq).arg(why));
}

int verifyHistory(history::Store &store, const history::Settings &settings, const history::TrustSettings &trust,
                  const QList<history::Anchor> &expectHeads)
{
    history::VerifyOptions options;
    options.keyFile = trust.keyFile;
    options.benchName = benchName(settings);
    for (const history::Anchor &a : expectHeads)
        options.knownHeads.append({a, QStringLiteral("the head given with --expect-head")});
    // The heads this bench sent to its server: a history cut short or put back since is found.
    QString serverNote;
    if (sendsHeads(store, trust)) {
        QString why;
        const QList<history::SentHead> sent = history::headsOnServer(*trust.headsServer, store.historyId(), &why);
        if (!why.isEmpty())
            serverNote = QStringLiteral("the heads kept on %1 could not be read (%2): verified without them")
                             .arg(trust.headsServer->describe(), why);
        for (const history::SentHead &h : sent)
            options.knownHeads.append({h.head, QStringLiteral("the head sent to %1 at %2 as %3")
                                                   .arg(trust.headsServer->describe(), h.sent, h.writer)});
    }
    const history::VerifyResult r = store.verify(options);
    if (!r.problem.isNone()) {
        err(r.problem.text());
        return kExitHistoryUnusable;
    }
    if (!serverNote.isEmpty())
        err(serverNote);
    if (!r.issues.isEmpty()) {
        err(QStringLiteral("history does not verify: %1").arg(r.issues.first().text()));
        if (r.issues.size() > 1)
            err(QStringLiteral("%1 more after it").arg(r.issues.size() - 1));
        print(stdout, QStringLiteral("first mismatch: %1\n").arg(r.issues.first().text()));
        for (qsizetype i = 1; i < std::min<qsizetype>(r.issues.size(), 20); ++i)
            print(stdout, QStringLiteral("mismatch: %1\n").arg(r.issues[i].text()));
        return kExitHistoryMismatch;
    }
    QString line = QStringLiteral("history verified: %1, %2, chain intact")
                       .arg(plural(r.rows, "row", "rows"), plural(r.files, "record file", "record files"));
    if (r.signedRows > 0)
        line += QStringLiteral(", %1 signed by %2").arg(plural(r.signedRows, "row", "rows"), plural(r.keys.size(), "key", "keys"));
    if (r.heads > 0)
        line += QStringLiteral(", %1 found").arg(plural(r.heads, "kept head", "kept heads"));
    print(stdout, line + QLatin1Char('\n'));
    print(stdout, QStringLiteral("head %1\n").arg(r.head.text()));
    // What was just verified is a head worth keeping.
    sendHeadToServer(store, settings, trust);
    return kExitDone;
}

int verifyDocumentCommand(history::Store &store, const QString &path)
{
    const history::DocumentCheck c = history::verifyDocument(store, path);
    if (!c.readError.isEmpty()) {
        err(c.readError);
        return kExitUsage;
    }
    if (!c.problem.isNone()) {
        err(c.problem.text());
        return kExitHistoryUnusable;
    }
    for (const QString &note : c.notes)
        err(note);
    const QString shown = QDir::toNativeSeparators(c.path);
    if (!c.issues.isEmpty()) {
        err(QStringLiteral("document does not verify: %1").arg(c.issues.first().text()));
        print(stdout, QStringLiteral("document %1 (SHA-256 %2) does not verify\n").arg(shown, c.sha256));
        for (const history::VerifyIssue &i : c.issues)
            print(stdout, QStringLiteral("mismatch: %1\n").arg(i.text()));
        return kExitHistoryMismatch;
    }
    QStringList rows;
    for (const history::StoredEntry &s : c.rows)
        rows << QStringLiteral("row %1 (%2 of %3, %4)")
                    .arg(s.seq)
                    .arg(history::kindName(s.entry.kind), s.entry.unit.serial.isEmpty() ? QStringLiteral("-") : s.entry.unit.serial,
                         history::timeText(s.entry.time));
    QString text = QStringLiteral("document verified: %1 (%2, SHA-256 %3) is in %4")
                       .arg(shown, c.anchor.format, c.sha256, rows.join(QLatin1String(", ")));
    if (c.anchor.head)
        text += QStringLiteral(", written after row %1 (head %2), which the history still holds").arg(c.anchor.head->seq).arg(c.anchor.head->text());
    print(stdout, text + QLatin1Char('\n'));
    return kExitDone;
}

int headCommand(history::Store &store, const history::Settings &settings, const history::TrustSettings &trust)
{
    const std::optional<history::Anchor> head = store.head();
    if (!head) {
        err(store.lastProblem().text());
        return kExitHistoryUnusable;
    }
    // One line an auditor keeps and hands back to --verify --expect-head.
    print(stdout, head->text() + QLatin1Char('\n'));
    err(QStringLiteral("the head of %1 now: row %2; keep this line and check the history against it later with "
                       "vq3580-cli history --verify --expect-head %3")
            .arg(store.location().describe())
            .arg(head->seq)
            .arg(head->text()));
    sendHeadToServer(store, settings, trust);
    return kExitDone;
}

int setupServerCommand(const history::Settings &settings, const QString &adminRole, const QStringList &benchRoles)
{
    if (settings.location.engine != history::Engine::Postgresql) {
        err(QStringLiteral("--setup-server sets up a PostgreSQL server: the INI file's [History] section names none "
                           "(Engine=postgresql, Host, Database, User)"));
        return kExitUsage;
    }
    history::Location admin = settings.location;
    admin.user = adminRole;
    history::ServerSetup setup;
    if (!settings.location.user.isEmpty())
        setup.benchRoles << settings.location.user;
    for (const QString &r : benchRoles)
        if (!r.trimmed().isEmpty() && !setup.benchRoles.contains(r.trimmed()))
            setup.benchRoles << r.trimmed();
    if (!adminRole.isEmpty() && setup.benchRoles.contains(adminRole)) {
        err(QStringLiteral("the administrator's role %1 is also named as a bench's role: a bench needs a role of its own "
                           "(give the administrator's with --as)")
                .arg(adminRole));
        return kExitUsage;
    }
    const history::ServerSetupResult r = history::Store::setupServer(admin, setup);
    for (const QString &line : r.done)
        print(stdout, line + QLatin1Char('\n'));
    if (!r.problem.isNone()) {
        err(r.problem.text());
        return kExitHistoryUnusable;
    }
    print(stdout, QStringLiteral("server set up: %1\n").arg(admin.describe()));
    return kExitDone;
}

} // namespace cli
