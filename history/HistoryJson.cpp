#include "HistoryJson.h"

#include <sodium.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace history {

namespace {

constexpr double kMaxExactInteger = 9007199254740992.0; // 2^53

void appendHex4(QByteArray &out, char16_t unit)
{
    static const char digits[] = "0123456789abcdef";
    out += "\\u";
    out += digits[(unit >> 12) & 0xF];
    out += digits[(unit >> 8) & 0xF];
    out += digits[(unit >> 4) & 0xF];
    out += digits[unit & 0xF];
}

void appendString(QByteArray &out, const QString &text)
{
    out += '"';
    for (QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'"': out += "\\\""; break;
        case u'\\': out += "\\\\"; break;
        case u'\b': out += "\\b"; break;
        case u'\f': out += "\\f"; break;
        case u'\n': out += "\\n"; break;
        case u'\r': out += "\\r"; break;
        case u'\t': out += "\\t"; break;
        default:
            if (u < 0x20 || u > 0x7E)
                appendHex4(out, u);
            else
                out += char(u);
        }
    }
    out += '"';
}

void appendNumber(QByteArray &out, double v)
{
    if (!std::isfinite(v)) {
        out += "null";
    } else if (v == std::floor(v) && std::fabs(v) < kMaxExactInteger) {
        out += QByteArray::number(qint64(v));
    } else {
        out += QByteArray::number(v, 'g', QLocale::FloatingPointShortest);
    }
}

void appendValue(QByteArray &out, const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined: out += "null"; break;
    case QJsonValue::Bool: out += value.toBool() ? "true" : "false"; break;
    case QJsonValue::Double: appendNumber(out, value.toDouble()); break;
    case QJsonValue::String: appendString(out, value.toString()); break;
    case QJsonValue::Array: {
        out += '[';
        bool first = true;
        for (const QJsonValue &item : value.toArray()) {
            if (!first)
                out += ',';
            first = false;
            appendValue(out, item);
        }
        out += ']';
        break;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        QStringList keys = object.keys();
        std::sort(keys.begin(), keys.end()); // QString compares UTF-16 code units
        out += '{';
        bool first = true;
        for (const QString &key : keys) {
            if (!first)
                out += ',';
            first = false;
            appendString(out, key);
            out += ':';
            appendValue(out, object.value(key));
        }
        out += '}';
        break;
    }
    }
}

// The content is built as QVariant maps: they keep their keys sorted and nest without the
// copies a QJsonObject makes at every level.
using Map = QVariantMap;
using List = QVariantList;

void appendVariant(QByteArray &out, const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr: out += "null"; break;
    case QMetaType::Bool: out += value.toBool() ? "true" : "false"; break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: appendNumber(out, double(value.toLongLong())); break;
    case QMetaType::Double: appendNumber(out, value.toDouble()); break;
    case QMetaType::QVariantList: {
        out += '[';
        bool first = true;
        for (const QVariant &item : value.toList()) {
            if (!first)
                out += ',';
            first = false;
            appendVariant(out, item);
        }
        out += ']';
        break;
    }
    case QMetaType::QVariantMap: {
        // QMap iterates in ascending key order, QString's order: UTF-16 code units.
        const QVariantMap map = value.toMap();
        out += '{';
        bool first = true;
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (!first)
                out += ',';
            first = false;
            appendString(out, it.key());
            out += ':';
            appendVariant(out, it.value());
        }
        out += '}';
        break;
    }
    default: appendString(out, value.toString()); break;
    }
}

QVariant optionalNumber(const std::optional<double> &v)
{
    return v && std::isfinite(*v) ? QVariant(*v) : QVariant();
}

std::optional<double> numberOrNone(const QJsonValue &v)
{
    return v.isDouble() ? std::optional<double>(v.toDouble()) : std::nullopt;
}

QVariant dateOrNull(const QDate &d) { return d.isValid() ? QVariant(dateText(d)) : QVariant(); }

List namedValues(const QList<NamedValue> &values)
{
    List a;
    for (const NamedValue &v : values)
        a.append(Map{{QStringLiteral("name"), v.name}, {QStringLiteral("point"), v.point}, {QStringLiteral("value"), v.value}});
    return a;
}

Map checkTable(const CheckTable &table)
{
    List rows;
    for (const CheckRow &r : table.rows)
        rows.append(Map{{QStringLiteral("point"), r.point},
                        {QStringLiteral("unit"), r.unit},
                        {QStringLiteral("reference"), optionalNumber(r.reference)},
                        {QStringLiteral("reading"), optionalNumber(r.reading)},
                        {QStringLiteral("errorPercent"), optionalNumber(r.errorPercent)},
                        {QStringLiteral("pass"), r.pass ? QVariant(*r.pass) : QVariant()}});
    return {{QStringLiteral("rows"), rows},
            {QStringLiteral("verdict"), verdictName(table.verdict)},
            {QStringLiteral("tolerancePercent"), table.tolerancePercent}};
}

List fileList(const QList<RecordFile> &files)
{
    List a;
    for (const RecordFile &f : files)
        a.append(Map{{QStringLiteral("path"), f.path}, {QStringLiteral("sha256"), f.sha256}, {QStringLiteral("size"), f.size}});
    return a;
}

Map anchorMap(const Anchor &a) { return {{QStringLiteral("seq"), a.seq}, {QStringLiteral("hash"), a.hash}}; }

Map calibrationMap(const Calibration &c)
{
    List equipment;
    for (const Equipment &e : c.equipment)
        equipment.append(Map{{QStringLiteral("name"), e.name}, {QStringLiteral("due"), dateOrNull(e.due)}});
    const List files = fileList(c.files);
    Map m{{QStringLiteral("workingMinutes"), qint64(c.workingMinutes)},
            {QStringLiteral("instrumentDate"), dateOrNull(c.instrumentDate)},
            {QStringLiteral("captures"), namedValues(c.captures)},
            {QStringLiteral("pwm"), namedValues(c.pwm)},
            {QStringLiteral("asFound"), checkTable(c.asFound)},
            {QStringLiteral("asLeft"), checkTable(c.asLeft)},
            {QStringLiteral("equipment"), equipment},
            {QStringLiteral("files"), files}};
    // Only when there is one: the content of a row made before records carried the head stays
    // byte for byte what it was.
    if (c.anchor)
        m.insert(QStringLiteral("anchor"), anchorMap(*c.anchor));
    // Likewise only for a calibration a certificate states.
    if (!c.certificate.isEmpty())
        m.insert(QStringLiteral("certificate"), c.certificate);
    return m;
}

Map certificateMap(const CertificateEvent &c)
{
    Map m{{QStringLiteral("number"), c.number},
          {QStringLiteral("series"), c.series},
          {QStringLiteral("laboratory"), c.laboratory},
          {QStringLiteral("sequence"), c.sequence},
          {QStringLiteral("reservation"), c.reservation},
          {QStringLiteral("service"), c.service},
          {QStringLiteral("language"), c.language},
          {QStringLiteral("performedBy"), c.performedBy},
          {QStringLiteral("calibrations"), QVariant(c.calibrations).toList()},
          {QStringLiteral("files"), fileList(c.files)},
          {QStringLiteral("draft"), c.draft},
          {QStringLiteral("draftSha256"), c.draftSha256},
          {QStringLiteral("reason"), c.reason}};
    if (c.anchor)
        m.insert(QStringLiteral("anchor"), anchorMap(*c.anchor));
    return m;
}

Map contentMap(const Entry &e)
{
    Map o{{QStringLiteral("format"), kContentFormat},
          {QStringLiteral("uuid"), e.uuid},
          {QStringLiteral("kind"), kindName(e.kind)},
          {QStringLiteral("time"), timeText(e.time)},
          {QStringLiteral("unit"), Map{{QStringLiteral("serial"), e.unit.serial},
                                       {QStringLiteral("variant"), e.unit.variant},
                                       {QStringLiteral("firmware"), qint64(e.unit.firmware)},
                                       {QStringLiteral("boardId"), e.unit.boardId}}},
          {QStringLiteral("technician"), e.technician},
          {QStringLiteral("bench"), e.bench},
          {QStringLiteral("comment"), e.comment},
          {QStringLiteral("corrects"), e.corrects},
          {QStringLiteral("verdict"), verdictName(e.verdict())}};
    switch (e.kind) {
    case Kind::InputCalibration:
    case Kind::OutputCalibration: o.insert(QStringLiteral("calibration"), calibrationMap(e.calibration)); break;
    case Kind::SettingsWrite: {
        List changes;
        for (const SettingChange &c : e.settings.changes)
            changes.append(Map{{QStringLiteral("key"), c.key}, {QStringLiteral("before"), c.before}, {QStringLiteral("after"), c.after}});
        o.insert(QStringLiteral("settings"), Map{{QStringLiteral("changes"), changes}, {QStringLiteral("source"), e.settings.source}});
        break;
    }
    case Kind::FirmwareRefusal:
        o.insert(QStringLiteral("refusal"), Map{{QStringLiteral("reason"), e.refusal.reason}});
        break;
    case Kind::BenchKey:
        o.insert(QStringLiteral("key"), Map{{QStringLiteral("publicKey"), e.key.publicKey},
                                             {QStringLiteral("algorithm"), e.key.algorithm}});
        break;
    case Kind::NumberReserved:
        o.insert(QStringLiteral("number"), Map{{QStringLiteral("series"), e.number.series},
                                                {QStringLiteral("laboratory"), e.number.laboratory},
                                                {QStringLiteral("number"), e.number.number},
                                                {QStringLiteral("purpose"), e.number.purpose},
                                                {QStringLiteral("reference"), e.number.reference}});
        break;
    case Kind::CertificateDraft:
    case Kind::CertificateApproved:
    case Kind::NumberVoid: o.insert(QStringLiteral("certificate"), certificateMap(e.certificate)); break;
    case Kind::ActionOpened:
    case Kind::ActionClosed:
        o.insert(QStringLiteral("action"), Map{{QStringLiteral("id"), e.action.id},
                                                {QStringLiteral("about"), e.action.about},
                                                {QStringLiteral("what"), e.action.what},
                                                {QStringLiteral("note"), e.action.note},
                                                {QStringLiteral("opened"), e.action.opened}});
        break;
    }
    return o;
}

// Reading back: a missing or mistyped member is a refusal, so a hand-made row cannot pass as
// one the program wrote.
struct Reader {
    QString error;

    bool fail(const QString &what)
    {
        if (error.isEmpty())
            error = what;
        return false;
    }
    QString string(const QJsonObject &o, const char *key)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isString())
            fail(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
        return v.toString();
    }
    qint64 integer(const QJsonObject &o, const char *key)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        const double d = v.toDouble(std::nan(""));
        if (!v.isDouble() || d != std::floor(d) || std::fabs(d) >= kMaxExactInteger)
            fail(QStringLiteral("\"%1\" is not a whole number").arg(QLatin1String(key)));
        return v.isDouble() ? qint64(d) : 0;
    }
    double number(const QJsonObject &o, const char *key)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isDouble())
            fail(QStringLiteral("\"%1\" is not a number").arg(QLatin1String(key)));
        return v.toDouble();
    }
    QJsonObject object(const QJsonObject &o, const char *key)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isObject())
            fail(QStringLiteral("\"%1\" is missing").arg(QLatin1String(key)));
        return v.toObject();
    }
    QJsonArray array(const QJsonObject &o, const char *key)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isArray())
            fail(QStringLiteral("\"%1\" is not a list").arg(QLatin1String(key)));
        return v.toArray();
    }
    QDate date(const QJsonObject &o, const char *key)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isNull())
            return {};
        const QDate d = dateFromText(v.toString());
        if (!d.isValid())
            fail(QStringLiteral("\"%1\" is not a date").arg(QLatin1String(key)));
        return d;
    }
    Verdict verdict(const QJsonObject &o, const char *key)
    {
        const auto v = verdictFromName(string(o, key));
        if (!v)
            fail(QStringLiteral("\"%1\" is no verdict").arg(QLatin1String(key)));
        return v.value_or(Verdict::None);
    }

    QList<NamedValue> namedValues(const QJsonArray &a)
    {
        QList<NamedValue> out;
        for (const QJsonValue &v : a) {
            const QJsonObject o = v.toObject();
            out.append({string(o, "name"), string(o, "point"), integer(o, "value")});
        }
        return out;
    }
    CheckTable table(const QJsonObject &o)
    {
        CheckTable t;
        for (const QJsonValue &v : array(o, "rows")) {
            const QJsonObject r = v.toObject();
            CheckRow row;
            row.point = string(r, "point");
            row.unit = string(r, "unit");
            row.reference = numberOrNone(r.value(QLatin1String("reference")));
            row.reading = numberOrNone(r.value(QLatin1String("reading")));
            row.errorPercent = numberOrNone(r.value(QLatin1String("errorPercent")));
            const QJsonValue pass = r.value(QLatin1String("pass"));
            if (pass.isBool())
                row.pass = pass.toBool();
            t.rows.append(row);
        }
        t.verdict = verdict(o, "verdict");
        t.tolerancePercent = number(o, "tolerancePercent");
        return t;
    }
    Calibration calibration(const QJsonObject &o)
    {
        Calibration c;
        c.workingMinutes = quint32(integer(o, "workingMinutes"));
        c.instrumentDate = date(o, "instrumentDate");
        c.captures = namedValues(array(o, "captures"));
        c.pwm = namedValues(array(o, "pwm"));
        c.asFound = table(object(o, "asFound"));
        c.asLeft = table(object(o, "asLeft"));
        for (const QJsonValue &v : array(o, "equipment")) {
            const QJsonObject e = v.toObject();
            c.equipment.append({string(e, "name"), date(e, "due")});
        }
        c.files = files(array(o, "files"));
        c.anchor = anchor(o);
        if (o.contains(QLatin1String("certificate")))
            c.certificate = string(o, "certificate");
        return c;
    }
    QList<RecordFile> files(const QJsonArray &a)
    {
        QList<RecordFile> out;
        for (const QJsonValue &v : a) {
            const QJsonObject f = v.toObject();
            out.append({string(f, "path"), string(f, "sha256"), integer(f, "size")});
        }
        return out;
    }
    std::optional<Anchor> anchor(const QJsonObject &o)
    {
        if (!o.contains(QLatin1String("anchor")))
            return std::nullopt;
        const QJsonObject a = object(o, "anchor");
        return Anchor{integer(a, "seq"), string(a, "hash")};
    }
    CertificateEvent certificate(const QJsonObject &o)
    {
        CertificateEvent c;
        c.number = string(o, "number");
        c.series = string(o, "series");
        c.laboratory = string(o, "laboratory");
        c.sequence = integer(o, "sequence");
        c.reservation = string(o, "reservation");
        c.service = string(o, "service");
        c.language = string(o, "language");
        c.performedBy = string(o, "performedBy");
        for (const QJsonValue &v : array(o, "calibrations")) {
            if (!v.isString())
                fail(QStringLiteral("\"calibrations\" holds no uuid"));
            c.calibrations.append(v.toString());
        }
        c.files = files(array(o, "files"));
        c.anchor = anchor(o);
        c.draft = string(o, "draft");
        c.draftSha256 = string(o, "draftSha256");
        c.reason = string(o, "reason");
        return c;
    }
};

// SHA-256 by libsodium: the same digest as any other, at about twice the speed of Qt's own, which
// counts when a verification hashes 100,000 rows. Thread-safe.
class Sha256
{
public:
    Sha256()
    {
        static const bool ready = sodium_init() >= 0;
        (void)ready;
        crypto_hash_sha256_init(&m_state);
    }
    void add(QByteArrayView bytes)
    {
        crypto_hash_sha256_update(&m_state, reinterpret_cast<const unsigned char *>(bytes.data()),
                                  static_cast<unsigned long long>(bytes.size()));
    }
    QString hex()
    {
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256_final(&m_state, digest);
        char text[2 * crypto_hash_sha256_BYTES + 1];
        sodium_bin2hex(text, sizeof text, digest, sizeof digest);
        return QString::fromLatin1(text, 2 * crypto_hash_sha256_BYTES);
    }

private:
    crypto_hash_sha256_state m_state;
};

} // namespace

QByteArray canonicalJson(const QJsonValue &value)
{
    QByteArray out;
    appendValue(out, value);
    return out;
}

QJsonObject contentObject(const Entry &e) { return QJsonObject::fromVariantMap(contentMap(e)); }

QByteArray contentOf(const Entry &entry)
{
    QByteArray out;
    out.reserve(4096);
    appendVariant(out, contentMap(entry));
    return out;
}

std::optional<Entry> entryFromContent(const QByteArray &content, QString *error)
{
    auto refuse = [error](const QString &why) -> std::optional<Entry> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(content, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return refuse(QStringLiteral("the content is no JSON object"));
    const QJsonObject o = doc.object();
    Reader r;
    if (r.integer(o, "format") != kContentFormat)
        return refuse(r.error.isEmpty() ? QStringLiteral("unknown content format") : r.error);

    Entry e;
    e.uuid = r.string(o, "uuid");
    const auto kind = kindFromName(r.string(o, "kind"));
    if (!kind)
        return refuse(QStringLiteral("unknown kind of row"));
    e.kind = *kind;
    e.time = timeFromText(r.string(o, "time"));
    if (!e.time.isValid())
        r.fail(QStringLiteral("\"time\" is not a time"));
    const QJsonObject unit = r.object(o, "unit");
    e.unit.serial = r.string(unit, "serial");
    e.unit.variant = r.string(unit, "variant");
    e.unit.firmware = quint32(r.integer(unit, "firmware"));
    e.unit.boardId = int(r.integer(unit, "boardId"));
    e.technician = r.string(o, "technician");
    e.bench = r.string(o, "bench");
    e.comment = r.string(o, "comment");
    e.corrects = r.string(o, "corrects");
    switch (e.kind) {
    case Kind::InputCalibration:
    case Kind::OutputCalibration: e.calibration = r.calibration(r.object(o, "calibration")); break;
    case Kind::SettingsWrite: {
        const QJsonObject s = r.object(o, "settings");
        for (const QJsonValue &v : r.array(s, "changes")) {
            const QJsonObject c = v.toObject();
            e.settings.changes.append({r.string(c, "key"), r.string(c, "before"), r.string(c, "after")});
        }
        e.settings.source = r.string(s, "source");
        break;
    }
    case Kind::FirmwareRefusal: e.refusal.reason = r.string(r.object(o, "refusal"), "reason"); break;
    case Kind::BenchKey: {
        const QJsonObject k = r.object(o, "key");
        e.key.publicKey = r.string(k, "publicKey");
        e.key.algorithm = r.string(k, "algorithm");
        break;
    }
    case Kind::NumberReserved: {
        const QJsonObject n = r.object(o, "number");
        e.number.series = r.string(n, "series");
        e.number.laboratory = r.string(n, "laboratory");
        e.number.number = r.integer(n, "number");
        e.number.purpose = r.string(n, "purpose");
        e.number.reference = r.string(n, "reference");
        break;
    }
    case Kind::CertificateDraft:
    case Kind::CertificateApproved:
    case Kind::NumberVoid: e.certificate = r.certificate(r.object(o, "certificate")); break;
    case Kind::ActionOpened:
    case Kind::ActionClosed: {
        const QJsonObject a = r.object(o, "action");
        e.action.id = r.string(a, "id");
        e.action.about = r.string(a, "about");
        e.action.what = r.string(a, "what");
        e.action.note = r.string(a, "note");
        e.action.opened = r.string(a, "opened");
        break;
    }
    }
    if (r.verdict(o, "verdict") != e.verdict())
        r.fail(QStringLiteral("the verdict does not match the \"as left\" table"));
    if (!r.error.isEmpty())
        return refuse(r.error);
    return e;
}

QString chainHash(qint64 seq, const QString &recorded, const QString &prevHash, const QByteArray &content)
{
    Sha256 h;
    h.add("vq3580-history 1\n");
    h.add(QByteArray::number(seq));
    h.add("\n");
    h.add(recorded.toLatin1());
    h.add("\n");
    h.add(prevHash.toLatin1());
    h.add("\n");
    h.add(content);
    return h.hex();
}

RowColumns columnsOf(const Entry &e)
{
    RowColumns c;
    c.uuid = e.uuid;
    c.kind = kindName(e.kind);
    c.time = timeText(e.time);
    c.unit = e.unit.serial;
    c.variant = e.unit.variant;
    c.firmware = qint64(e.unit.firmware);
    c.technician = e.technician;
    c.verdict = verdictName(e.verdict());
    c.corrects = e.corrects;
    c.bench = e.bench;
    if (e.kind == Kind::NumberReserved) {
        c.series = seriesKey(e.number.series, e.number.laboratory);
        c.number = e.number.number;
    }
    return c;
}

QByteArray columnsText(const RowColumns &c)
{
    QByteArray out;
    out.reserve(256);
    out += '[';
    for (const QString *text : {&c.uuid, &c.kind, &c.time, &c.unit, &c.variant}) {
        appendString(out, *text);
        out += ',';
    }
    appendNumber(out, double(c.firmware));
    for (const QString *text : {&c.technician, &c.verdict, &c.corrects, &c.bench, &c.series}) {
        out += ',';
        appendString(out, *text);
    }
    out += ',';
    appendNumber(out, double(c.number));
    out += ']';
    return out;
}

QString signedRowHash(qint64 seq, const QString &recorded, const QString &writer, const QString &keyId,
                      const QString &prevHash, const QByteArray &columns, const QByteArray &content)
{
    Sha256 h;
    h.add("vq3580-history 2\n");
    h.add(QByteArray::number(seq));
    h.add("\n");
    h.add(recorded.toLatin1());
    h.add("\n");
    // The role's name may hold any character: as UTF-8.
    h.add(writer.toUtf8());
    h.add("\n");
    h.add(keyId.toLatin1());
    h.add("\n");
    h.add(prevHash.toLatin1());
    h.add("\n");
    h.add(columns);
    h.add("\n");
    h.add(content);
    return h.hex();
}

QByteArray signatureMessage(const QString &hash) { return QByteArrayLiteral("vq3580-history row\n") + hash.toLatin1(); }

QString timeText(const QDateTime &time)
{
    if (!time.isValid())
        return {};
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

QDateTime timeFromText(const QString &text)
{
    if (text.size() != 24 || !text.endsWith(QLatin1Char('Z')))
        return {};
    // Date and time apart: read as local time, a UTC time inside a daylight-saving gap would
    // not exist.
    if (text.at(10) != QLatin1Char('T'))
        return {};
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(text.mid(11, 12), QStringLiteral("HH:mm:ss.zzz"));
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::UTC);
}

QString dateText(const QDate &date) { return date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd")) : QString(); }

QDate dateFromText(const QString &text)
{
    return text.size() == 10 ? QDate::fromString(text, QStringLiteral("yyyy-MM-dd")) : QDate();
}

QString sha256Hex(const QByteArray &bytes)
{
    Sha256 h;
    h.add(bytes);
    return h.hex();
}

} // namespace history
