#pragma once

// A bench's signing key: every row a bench appends to the history is signed with it (Ed25519,
// libsodium), so that a row changed or a chain recomputed by anyone without the key no longer
// verifies.
//
// The key lives outside the history, in a small text file readable only by its user (mode
// 0600), by default bench-key in the user's configuration folder ($XDG_CONFIG_HOME/VQ3580V_D,
// else ~/.config/VQ3580V_D), or where the INI file's [HistorySigning] section names it:
//
//     [HistorySigning]
//     KeyFile=/etc/vq3580/bench3.key
//
// It is made on first need (the first row a bench writes), never by reading or verifying. A file
// that other users can read or write, that another user owns, or that is not a key of ours is
// refused, and no row is signed with it.
//
// Its public key is registered in each history it writes to by a row of its own (Kind::BenchKey),
// and the key's file keeps a note of that row beside it (KEYFILE.registered: history id, row and
// hash), so that a history rewritten under another key is told apart on this bench even when the
// rewrite verifies on its own.

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <optional>

namespace history {

// The key file's default place (HistoryHeads.h reads the INI file's choice).
QString defaultKeyPath();

class BenchKey
{
public:
    BenchKey(const BenchKey &) = default;
    BenchKey &operator=(const BenchKey &) = default;
    ~BenchKey();

    struct Loaded;
    // The key in the file; made there first when there is none (with its folder).
    static Loaded loadOrCreate(const QString &path);
    // The key in the file, never made.
    static Loaded load(const QString &path);
    // A key of its own, kept nowhere (tests, benchmarks).
    static BenchKey generate();

    // The public key as 64 lower-case hex digits: the key's id in the rows.
    const QString &publicKey() const { return m_publicHex; }
    const QString &path() const { return m_path; }

    // The signature of message, 128 lower-case hex digits.
    QString sign(const QByteArray &message) const;
    // Whether signatureHex is publicKeyHex's signature of message. Thread-safe.
    static bool verify(const QString &publicKeyHex, const QByteArray &message, const QString &signatureHex);

    // Notes beside the key file that the key is registered in a history: by its id, the row and
    // its hash. Returns why the note could not be written ("" when it was).
    struct Registration {
        QString historyId;
        qint64 seq = 0;
        QString hash;
    };
    QString noteRegistration(const Registration &registration) const;
    // The registrations noted beside the key file at path (none when there is no such note).
    static QList<Registration> registrations(const QString &keyPath);

private:
    BenchKey() = default;

    std::array<unsigned char, 64> m_secret{};   // libsodium's secret key: seed and public key
    QString m_publicHex;
    QString m_path;
};

struct BenchKey::Loaded {
    std::optional<BenchKey> key;
    QString error;      // why there is none, naming the file
    bool created = false;
};

} // namespace history
