#include "CliApprove.h"

#include "Cli.h"
#include "CliHistory.h"
#include "CliHistoryAudit.h"
#include "CliOutput.h"
#include "HistoryClient.h"
#include "Issuer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace cli {

const char *const kApproveHelp =
    "Usage: vq3580-cli approve NUMBER --by NAME [--ini FILE | --database FILE] [--folder DIR]\n"
    "\n"
    "Issues the calibration certificate NUMBER: a second person approves its draft. The draft is\n"
    "found through the calibration history, whose row names its JSON file and that file's SHA-256:\n"
    "a draft changed since it was written is refused. The approver may not be the one who\n"
    "performed the calibration, and the certificate must state everything an issued one states.\n"
    "The approved files (NUMBER.pdf, .csv, .json, without the draft mark) are created beside the\n"
    "draft, never replacing a file, and the approval (who, when, the files' SHA-256) is appended\n"
    "to the history. No instrument is needed.\n"
    "\n"
    "  --by NAME         who approves\n"
    "  --folder DIR      where the draft is now (its files keep their names); by default where\n"
    "                    its history row says it was written\n"
    "  --ini FILE        the history named by FILE's [History] section, not the window's INI\n"
    "  --database FILE   the SQLite history FILE\n"
    "\n"
    "The PDF is drawn by vq3580-certificate, installed beside vq3580-cli.\n"
    "\n"
    "Exit codes: 0 issued; 2 bad usage, or the approved files cannot be written (nothing is\n"
    "approved); 10 the draft no longer matches the history (changed or missing since it was\n"
    "written, or its row does not verify); 11 the history cannot be used; 13 issued, but the\n"
    "approval row is not recorded (neither in the history nor in a queue file); 16 refused: the\n"
    "approver performed the calibration, the certificate is not complete, it is approved already,\n"
    "its number is unknown or void, or an issued file's name is taken.\n";

namespace {

int usage(const QString &message) { return usageError(message, QStringLiteral("vq3580-cli approve --help")); }

int exitCodeOf(certify::Status status)
{
    switch (status) {
    case certify::Status::Done:
    case certify::Status::Queued: return kExitDone;
    case certify::Status::NotRecorded: return kExitHistoryNotRecorded;
    case certify::Status::Refused: return kExitCertificateRefused;
    case certify::Status::Mismatch: return kExitHistoryMismatch;
    case certify::Status::HistoryUnusable: return kExitHistoryUnusable;
    case certify::Status::FilesNotWritten: return kExitUsage;
    }
    return kExitHistoryUnusable;
}

} // namespace

certificate::PdfWriter certificatePdfProgram()
{
    return [](const certificate::Certificate &, const QString &jsonPath, const QString &pdfPath) {
        const QString renderer = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("vq3580-certificate"));
        if (!QFileInfo(renderer).isExecutable())
            return safefile::Status::failure(QStringLiteral("vq3580-certificate is not installed beside vq3580-cli"));
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(renderer, {jsonPath, pdfPath});
        if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            p.kill();
            p.waitForFinished(5000);
            return safefile::Status::failure(QStringLiteral("vq3580-certificate could not draw %1").arg(QDir::toNativeSeparators(pdfPath)));
        }
        return safefile::Status::success();
    };
}

int approveCommand(const QStringList &arguments, bool help)
{
    QCommandLineParser p;
    p.addOptions({
        {QStringLiteral("by"), QString(), QStringLiteral("NAME")},
        {QStringLiteral("folder"), QString(), QStringLiteral("DIR")},
        {QStringLiteral("ini"), QString(), QStringLiteral("FILE")},
        {QStringLiteral("database"), QString(), QStringLiteral("FILE")},
        {{QStringLiteral("h"), QStringLiteral("help")}, QString()},
    });
    if (!p.parse(QStringList{QStringLiteral("vq3580-cli")} + arguments))
        return usage(p.errorText());
    if (help || p.isSet(QStringLiteral("help"))) {
        print(stdout, QString::fromLatin1(kApproveHelp));
        return kExitDone;
    }
    const QStringList args = p.positionalArguments();
    if (args.size() != 1)
        return usage(args.isEmpty() ? QStringLiteral("approve: which certificate? (its NUMBER)")
                                    : QStringLiteral("approve: unexpected argument '%1'").arg(args.at(1)));
    const QString number = args.first().trimmed();
    if (number.isEmpty())
        return usage(QStringLiteral("approve: which certificate? (its NUMBER)"));
    const QString by = p.value(QStringLiteral("by")).trimmed();
    if (by.isEmpty())
        return usage(QStringLiteral("approve: name who approves (--by NAME)"));
    if (const std::optional<QString> why = UnitHistory::technicianProblem(by))
        return usage(QStringLiteral("approve: --by %1").arg(*why));
    if (p.isSet(QStringLiteral("ini")) && p.isSet(QStringLiteral("database")))
        return usage(QStringLiteral("approve: --ini and --database exclude each other"));
    const QString folder = p.value(QStringLiteral("folder"));
    if (p.isSet(QStringLiteral("folder")) && !QFileInfo(folder).isDir())
        return usage(QStringLiteral("approve: --folder %1: the folder does not exist").arg(folder));

    const HistorySource source{p.value(QStringLiteral("ini")), p.value(QStringLiteral("database"))};
    const HistorySetup setup = historySetup(source);
    if (!setup.error.isEmpty())
        return usage(setup.error);
    for (const QString &w : setup.settings.warnings)
        err(w);
    if (!setup.settings.refused.isEmpty()) {
        err(setup.settings.refused);
        return kExitUsage;
    }
    err(setup.describe());
    const history::Settings &settings = setup.settings;
    if (settings.location.engine == history::Engine::Off) {
        err(QStringLiteral("the history is switched off (Engine=off in the INI file's [History] section): certificates are "
                           "kept there"));
        return kExitHistoryUnusable;
    }
    // A history never made holds no certificate: it is not made here just to say so.
    if (settings.location.engine == history::Engine::Sqlite && !QFileInfo::exists(settings.location.path)) {
        err(QStringLiteral("no history yet: %1 does not exist, so there is no certificate %2 in it")
                .arg(QDir::toNativeSeparators(settings.location.path), number));
        return kExitCertificateRefused;
    }

    history::HistoryClient client;
    history::ClientOptions options;
    options.retryIntervalMs = 24 * 3600 * 1000; // no retry within a command
    const history::TrustSettings trust = trustSettings(source);
    options.open.keyFile = trust.keyFile;
    client.open(settings, options);
    for (const QString &n : client.queueNotices())
        err(n);

    // The laboratory's series, to tell a number reserved without a draft from one never reserved.
    certify::Issuer issuer(client, certify::NumberSettings::fromIni(setup.iniPath.isEmpty() ? windowIniPath() : setup.iniPath));
    certify::ApproveOptions approve;
    approve.folder = folder;
    const certify::ApprovalResult r = issuer.approve(number, by, certificatePdfProgram(), approve);
    if (r.stored)
        sendHeadToServer(client.store(), settings, trust);
    if (r.status == certify::Status::NotRecorded)
        client.keepOnDisk();
    if (!r.done()) {
        err(r.message);
        return exitCodeOf(r.status);
    }
    // The issued files on standard output, one a line, for a script to pick up.
    out(QStringLiteral("certificate %1 approved by %2").arg(number, r.row.technician));
    for (const QString &f : {r.files.pdfPath, r.files.csvPath, r.files.jsonPath})
        out(QDir::toNativeSeparators(f));
    if (r.status != certify::Status::Done)
        err(r.message);
    return exitCodeOf(r.status);
}

} // namespace cli
