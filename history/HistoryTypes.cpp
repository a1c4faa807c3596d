#include "HistoryTypes.h"

#include "HistoryJson.h"

#include <QFileInfo>
#include <QSysInfo>
#include <QTimeZone>
#include <QUuid>

namespace history {

namespace {

struct KindName {
    Kind kind;
    const char *name;
};
constexpr KindName kKindNames[] = {
    {Kind::InputCalibration, "input-calibration"},
    {Kind::OutputCalibration, "output-calibration"},
    {Kind::SettingsWrite, "settings-write"},
    {Kind::FirmwareRefusal, "firmware-refusal"},
    {Kind::BenchKey, "bench-key"},
    {Kind::NumberReserved, "number-reserved"},
    {Kind::CertificateDraft, "certificate-draft"},
    {Kind::CertificateApproved, "certificate-approved"},
    {Kind::NumberVoid, "number-void"},
    {Kind::ActionOpened, "action-opened"},
    {Kind::ActionClosed, "action-closed"},
};

struct VerdictName {
    Verdict verdict;
    const char *name;
};
constexpr VerdictName kVerdictNames[] = {
    {Verdict::None, ""},
    {Verdict::NotVerified, "not verified"},
    {Verdict::Pass, "pass"},
    {Verdict::Fail, "fail"},
};

} // namespace

QString kindName(Kind kind)
{
    for (const KindName &k : kKindNames)
        if (k.kind == kind)
            return QString::fromLatin1(k.name);
    return {};
}

std::optional<Kind> kindFromName(const QString &name)
{
    for (const KindName &k : kKindNames)
        if (name == QLatin1String(k.name))
            return k.kind;
    return std::nullopt;
}

QString verdictName(Verdict verdict)
{
    for (const VerdictName &v : kVerdictNames)
        if (v.verdict == verdict)
            return QString::fromLatin1(v.name);
    return {};
}

std::optional<Verdict> verdictFromName(const QString &name)
{
    for (const VerdictName &v : kVerdictNames)
        if (name == QLatin1String(v.name))
            return v.verdict;
    return std::nullopt;
}

bool isCalibration(Kind kind) { return kind == Kind::InputCalibration || kind == Kind::OutputCalibration; }

bool isCertificate(Kind kind)
{
    return kind == Kind::CertificateDraft || kind == Kind::CertificateApproved || kind == Kind::NumberVoid;
}

QString Anchor::text() const { return QStringLiteral("%1:%2").arg(seq).arg(hash); }

std::optional<Anchor> Anchor::fromText(const QString &text)
{
    const QString t = text.trimmed();
    const qsizetype colon = t.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    bool ok = false;
    const qint64 seq = t.left(colon).toLongLong(&ok);
    const QString hash = t.mid(colon + 1).toLower();
    if (!ok || seq < 0 || hash.size() != 64)
        return std::nullopt;
    for (const QChar c : hash)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return std::nullopt;
    return Anchor{seq, hash};
}

QString seriesKey(const QString &series, const QString &laboratory)
{
    return laboratory.isEmpty() ? series : series + QStringLiteral(" @ ") + laboratory;
}

QString RecordFile::name() const { return QFileInfo(path).fileName(); }

RecordFile recordFile(const QString &path, const QByteArray &bytes)
{
    return {path, sha256Hex(bytes), bytes.size()};
}

Verdict Entry::verdict() const
{
    if (!isCalibration(kind))
        return Verdict::None;
    return calibration.asLeft.verdict == Verdict::None ? Verdict::NotVerified : calibration.asLeft.verdict;
}

QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

QString localBenchName() { return QSysInfo::machineHostName(); }

Entry newEntry(Kind kind, const QDateTime &time)
{
    Entry e;
    e.uuid = newUuid();
    e.kind = kind;
    // Milliseconds are what the content keeps: a row read back equals the row written.
    e.time = QDateTime::fromMSecsSinceEpoch(time.toMSecsSinceEpoch(), Qt::UTC);
    e.bench = localBenchName();
    return e;
}

Entry correctionOf(const Entry &original)
{
    // The event still happened when it happened: the row's recorded time tells when it was
    // corrected.
    Entry e = original;
    e.uuid = newUuid();
    e.corrects = original.uuid;
    e.bench = localBenchName();
    return e;
}

} // namespace history
