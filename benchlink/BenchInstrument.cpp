#include "BenchInstrument.h"

#include <QTimer>

namespace bench {

BenchInstrument::BenchInstrument(const InstrumentProfile &profile, QObject *parent)
    : QObject(parent), profile_(profile), session_(new ScpiSession(this))
{
    session_->setTerminations(profile_.writeTermination(), profile_.readTermination());
    session_->setSync({profile_.command(QStringLiteral("clear")), profile_.command(QStringLiteral("opc-query")), 100});
    connect(session_, &ScpiSession::lost, this, [this](const QString &reason) {
        ++losses_;
        lastLoss_ = reason;
        emit connectionChanged(false);
        fail({}, QStringLiteral("the link was lost: ") + reason);
    });
    connect(session_, &ScpiSession::opened, this, [this] {
        Done done = std::exchange(connectDone_, {});
        emit connectionChanged(true);
        identify([this, done](const BenchResult &r) {
            if (!r.ok) {
                if (done)
                    done(r);
                return;
            }
            // Entries an earlier program left are not this connection's failures: read away.
            readErrors([done, r](const BenchResult &e) {
                if (done)
                    done(e.ok ? r : e);
            }, {}, false);
        });
    });
    connect(session_, &ScpiSession::openFailed, this, [this](const QString &reason) {
        fail(std::exchange(connectDone_, {}), reason);
    });
}

QString BenchInstrument::qualify(const QString &message) const { return role() + QStringLiteral(": ") + message; }

void BenchInstrument::succeed(const Done &done, BenchResult result)
{
    result.ok = true;
    if (done)
        done(result);
}

void BenchInstrument::fail(const Done &done, const QString &message)
{
    // Safety first and at once; the news from the event loop, so that no caller hears of a
    // failure from within its own call.
    onFailure();
    report(done, message);
}

void BenchInstrument::report(const Done &done, const QString &message)
{
    const QString text = qualify(message);
    QTimer::singleShot(0, this, [this, done, text] {
        emit failed(text);
        if (done)
            done(BenchResult::failure(text));
    });
}

void BenchInstrument::failQuietly(const Done &done, const QString &message)
{
    if (!done)
        return;
    const QString text = qualify(message);
    QTimer::singleShot(0, this, [done, text] { done(BenchResult::failure(text)); });
}

void BenchInstrument::stopped(const Done &done, const QString &why)
{
    if (!done)
        return;
    const QString text = qualify(why);
    QTimer::singleShot(0, this, [done, text] { done(BenchResult::failure(text, true)); });
}

void BenchInstrument::send(const QString &key, double value, Next next, Done done)
{
    if (!profile_.has(key)) {
        fail(done, QStringLiteral("the profile has no '%1' command").arg(key));
        return;
    }
    sendText(profile_.command(key, value), InstrumentProfile::isQueryKey(key), std::move(next), std::move(done));
}

void BenchInstrument::sendText(const QString &command, bool query, Next next, Done done)
{
    const quint64 epoch = epoch_;
    const quint64 losses = losses_;
    auto reply = [this, epoch, losses, next = std::move(next), done](bool ok, const QString &text) {
        if (epoch != epoch_) {
            // A link that went away stops everything too (its standby), but the news for this
            // request is the link's end, not a stop.
            if (!ok && losses != losses_)
                failQuietly(done, text);
            else
                stopped(done, QStringLiteral("stopped before it was done"));
            return;
        }
        if (!ok) {
            fail(done, text);
            return;
        }
        next(text);
    };
    if (query)
        session_->query(command, profile_.timeoutMs(), std::move(reply));
    else
        session_->command(command, profile_.timeoutMs(), std::move(reply));
}

void BenchInstrument::sendChecked(const QString &key, double value, Done done)
{
    send(key, value, [this, done](const QString &) { checkErrors(done); }, done);
}

void BenchInstrument::connectTo(const BenchAddress &address, Done done)
{
    address_ = address;
    identity_.reset();
    interrupt();
    stopped(std::exchange(connectDone_, {}), QStringLiteral("a new connection was started"));
    connectDone_ = std::move(done);
    session_->open(BenchTransport::create(address), profile_.timeoutMs());
}

void BenchInstrument::disconnectFrom()
{
    interrupt();
    stopped(std::exchange(connectDone_, {}), QStringLiteral("disconnected"));
    const bool was = session_->isOpen();
    session_->close();
    if (was)
        emit connectionChanged(false);
}

void BenchInstrument::identify(Done done)
{
    send(QStringLiteral("identify"), 0.0, [this, done](const QString &answer) {
        QString error;
        const auto id = scpi::parseIdentity(answer, &error);
        if (!id) {
            fail(done, error);
            return;
        }
        identity_ = id;
        emit identified(*id);
        BenchResult r;
        r.text = scpi::printable(answer);
        succeed(done, r);
    }, done);
}

void BenchInstrument::reset(Done done)
{
    send(QStringLiteral("reset"), 0.0, [this, done](const QString &) {
        if (profile_.has(QStringLiteral("clear")))
            sendChecked(QStringLiteral("clear"), 0.0, done);
        else
            checkErrors(done);
    }, done);
}

void BenchInstrument::checkErrors(Done done) { readErrors(std::move(done), {}, true); }

void BenchInstrument::readErrors(Done done, QStringList found, bool strict)
{
    send(QStringLiteral("error-query"), 0.0, [this, done, found, strict](const QString &answer) mutable {
        const scpi::ErrorAnswer e = scpi::parseErrorAnswer(answer);
        if (!e.error) {
            if (!strict || found.isEmpty()) {
                BenchResult r;
                r.text = scpi::printable(answer);
                succeed(done, r);
            } else if (found.size() == 1) {
                fail(done, QStringLiteral("the instrument reports an error: %1").arg(found.first()));
            } else {
                fail(done, QStringLiteral("the instrument reports %1 errors: %2")
                               .arg(QString::number(found.size()), found.join(QStringLiteral("; "))));
            }
            return;
        }
        found.append(scpi::printable(answer));
        if (found.size() >= kMaxErrorReads) {
            fail(done, QStringLiteral("the error queue does not empty: %1 entries read, the last %2")
                           .arg(QString::number(found.size()), found.last()));
            return;
        }
        readErrors(done, found, strict);
    }, done);
}

} // namespace bench
