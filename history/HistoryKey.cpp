#include "HistoryKey.h"

#include "SafeFile.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>

#include <sodium.h>

#include <sys/stat.h>
#include <unistd.h>

namespace history {

namespace {

constexpr qint64 kMaxKeyFileBytes = 4096;
const QByteArray kKeyFileHead = "# VQ3580 bench signing key (Ed25519). Whoever holds this file can sign this bench's "
                                "calibration history rows: keep it readable by its user only.\n";

bool sodiumReady()
{
    // sodium_init() is safe to call from several threads and more than once.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

QString hexOf(const unsigned char *bytes, size_t size)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), qsizetype(size)).toHex());
}

// Lower-case hex of exactly size bytes into out; false for anything else.
bool fromHex(QStringView hex, unsigned char *out, size_t size)
{
    if (size_t(hex.size()) != 2 * size)
        return false;
    auto digit = [](QChar c) -> int {
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9')
            return u - u'0';
        if (u >= u'a' && u <= u'f')
            return u - u'a' + 10;
        return -1;
    };
    for (size_t i = 0; i < size; ++i) {
        const int hi = digit(hex[qsizetype(2 * i)]);
        const int lo = digit(hex[qsizetype(2 * i + 1)]);
        if (hi < 0 || lo < 0)
            return false;
        out[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    return true;
}

QString shown(const QString &path) { return QDir::toNativeSeparators(path); }

// The key=value lines of a key file or a registration note ('#' lines are comments).
QHash<QString, QString> keyValues(const QByteArray &text)
{
    QHash<QString, QString> out;
    for (const QByteArray &raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            out.insert(QString::fromLatin1(line.left(eq).trimmed()), QString::fromLatin1(line.mid(eq + 1).trimmed()));
    }
    return out;
}

QString registrationsPath(const QString &keyPath) { return keyPath + QStringLiteral(".registered"); }

} // namespace

QString defaultKeyPath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty())
        base = QDir::home().filePath(QStringLiteral(".config"));
    return QDir(base).filePath(QStringLiteral("VQ3580V_D/bench-key"));
}

BenchKey::~BenchKey() { sodium_memzero(m_secret.data(), m_secret.size()); }

BenchKey BenchKey::generate()
{
    BenchKey k;
    if (!sodiumReady())
        return k;
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_keypair(pk, k.m_secret.data());
    k.m_publicHex = hexOf(pk, sizeof pk);
    return k;
}

BenchKey::Loaded BenchKey::load(const QString &path)
{
    Loaded out;
    if (!sodiumReady()) {
        out.error = QStringLiteral("the signing library (libsodium) cannot be started");
        return out;
    }
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0) {
        out.error = QStringLiteral("the bench's signing key %1 does not exist").arg(shown(path));
        return out;
    }
    // The key is this user's own: a link could point anywhere, another user's file is not ours
    // to sign with, and one that others can read is no secret any more.
    if (!S_ISREG(st.st_mode)) {
        out.error = QStringLiteral("the bench's signing key %1 is not a regular file").arg(shown(path));
        return out;
    }
    if (st.st_uid != ::geteuid()) {
        out.error = QStringLiteral("the bench's signing key %1 belongs to another user").arg(shown(path));
        return out;
    }
    if ((st.st_mode & 077) != 0) {
        out.error = QStringLiteral("the bench's signing key %1 can be read or written by other users (mode %2): "
                                   "it is not used; make it private with chmod 600 %1, or, if others may have "
                                   "read it, move it away so that a new key is made")
                        .arg(shown(path))
                        .arg(st.st_mode & 0777, 4, 8, QLatin1Char('0'));
        return out;
    }
    QByteArray text;
    if (const safefile::Status read = safefile::readFile(path, text, kMaxKeyFileBytes); !read) {
        out.error = read.error;
        return out;
    }
    const QHash<QString, QString> v = keyValues(text);
    unsigned char seed[crypto_sign_SEEDBYTES];
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char stated[crypto_sign_PUBLICKEYBYTES];
    BenchKey k;
    if (v.value(QStringLiteral("algorithm")) != QLatin1String("ed25519")
        || !fromHex(v.value(QStringLiteral("secret")), seed, sizeof seed)
        || !fromHex(v.value(QStringLiteral("public")), stated, sizeof stated)
        || crypto_sign_seed_keypair(pk, k.m_secret.data(), seed) != 0 || sodium_memcmp(pk, stated, sizeof pk) != 0) {
        sodium_memzero(seed, sizeof seed);
        out.error = QStringLiteral("%1 is not a bench signing key of this program (or it is damaged)").arg(shown(path));
        return out;
    }
    sodium_memzero(seed, sizeof seed);
    k.m_publicHex = hexOf(pk, sizeof pk);
    k.m_path = path;
    out.key = k;
    return out;
}

BenchKey::Loaded BenchKey::loadOrCreate(const QString &path)
{
    if (QFileInfo(path).exists() || QFileInfo(path).isSymLink())
        return load(path);
    Loaded out;
    if (!sodiumReady()) {
        out.error = QStringLiteral("the signing library (libsodium) cannot be started");
        return out;
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        if (!QDir().mkpath(folder)) {
            out.error = QStringLiteral("the folder %1 for the bench's signing key cannot be made").arg(shown(folder));
            return out;
        }
        // A folder made for the key is private too.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    unsigned char seed[crypto_sign_SEEDBYTES];
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    randombytes_buf(seed, sizeof seed);
    crypto_sign_seed_keypair(pk, sk, seed);
    QByteArray text = kKeyFileHead;
    text += "algorithm=ed25519\npublic=" + hexOf(pk, sizeof pk).toLatin1() + "\nsecret=" + hexOf(seed, sizeof seed).toLatin1()
            + "\n";
    sodium_memzero(seed, sizeof seed);
    sodium_memzero(sk, sizeof sk);
    bool exists = false;
    const safefile::Status st = safefile::createPrivateFile(path, text, &exists);
    sodium_memzero(text.data(), size_t(text.size()));
    // Another program made it at the same moment: that one is the bench's key.
    if (!st && !exists) {
        out.error = st.error;
        return out;
    }
    out = load(path);
    out.created = st.ok;
    return out;
}

QString BenchKey::sign(const QByteArray &message) const
{
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char *>(message.constData()),
                         static_cast<unsigned long long>(message.size()), m_secret.data());
    return hexOf(sig, sizeof sig);
}

bool BenchKey::verify(const QString &publicKeyHex, const QByteArray &message, const QString &signatureHex)
{
    if (!sodiumReady())
        return false;
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sig[crypto_sign_BYTES];
    if (!fromHex(publicKeyHex, pk, sizeof pk) || !fromHex(signatureHex, sig, sizeof sig))
        return false;
    return crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char *>(message.constData()),
                                       static_cast<unsigned long long>(message.size()), pk)
           == 0;
}

QList<BenchKey::Registration> BenchKey::registrations(const QString &keyPath)
{
    QList<Registration> out;
    QByteArray text;
    if (!safefile::readFile(registrationsPath(keyPath), text, 1 << 20))
        return out;
    for (const QByteArray &raw : text.split('\n')) {
        const QList<QByteArray> f = raw.trimmed().split(' ');
        if (f.size() != 3 || raw.startsWith('#'))
            continue;
        bool ok = false;
        const qint64 seq = f[1].toLongLong(&ok);
        if (ok && f[2].size() == 64)
            out.append({QString::fromLatin1(f[0]), seq, QString::fromLatin1(f[2])});
    }
    return out;
}

QString BenchKey::noteRegistration(const Registration &r) const
{
    if (m_path.isEmpty())
        return {};
    const QString path = registrationsPath(m_path);
    QList<Registration> all = registrations(m_path);
    for (const Registration &known : all)
        if (known.historyId == r.historyId && known.seq == r.seq && known.hash == r.hash)
            return {};
    all.append(r);
    QByteArray text = "# The histories in which the key beside this file is registered: history id, row, hash.\n";
    for (const Registration &known : all)
        text += known.historyId.toLatin1() + ' ' + QByteArray::number(known.seq) + ' ' + known.hash.toLatin1() + '\n';
    bool exists = false;
    safefile::Status st = safefile::createPrivateFile(path, text, &exists);
    if (!st && exists)
        st = safefile::writeFile(path, text);
    return st ? QString() : st.error;
}

} // namespace history
