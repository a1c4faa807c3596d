#include "ScpiSession.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>

namespace bench {

namespace {
// No answer of a bench instrument comes near this; more means a stuck stream of garbage.
constexpr qsizetype kLongestAnswer = 64 * 1024;
} // namespace

ScpiSession::ScpiSession(QObject *parent) : QObject(parent)
{
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    // A coarse timer may fire up to 5 % early: no instrument is given up on before its time.
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, &ScpiSession::timedOut);
    quietTimer_ = new QTimer(this);
    quietTimer_->setSingleShot(true);
    connect(quietTimer_, &QTimer::timeout, this, &ScpiSession::syncQuiet);
    syncTimer_ = new QTimer(this);
    syncTimer_->setSingleShot(true);
    syncTimer_->setTimerType(Qt::PreciseTimer);
    connect(syncTimer_, &QTimer::timeout, this, &ScpiSession::syncExpired);
}

void ScpiSession::setSync(const SyncPlan &plan)
{
    syncEnabled_ = true;
    sync_ = plan;
    sync_.quietMs = std::max(1, plan.quietMs);
}

ScpiSession::~ScpiSession()
{
    if (transport_) {
        transport_->disconnect(this);
        transport_->flush();
        transport_->close();
    }
}

void ScpiSession::setTerminations(const QByteArray &write, const QByteArray &read)
{
    if (!write.isEmpty())
        writeTermination_ = write;
    if (!read.isEmpty())
        readTermination_ = read;
}

QString ScpiSession::description() const { return transport_ ? transport_->description() : QString(); }

void ScpiSession::open(std::unique_ptr<BenchTransport> transport, int connectTimeoutMs)
{
    close();
    if (transport_) {
        // Possibly inside one of its signals: let the old one go from the event loop.
        transport_->disconnect(this);
        transport_.release()->deleteLater();
    }
    transport_ = std::move(transport);
    if (!transport_) {
        opening_ = false;
        QTimer::singleShot(0, this, [this] { emit openFailed(QStringLiteral("no transport")); });
        return;
    }
    opening_ = true;
    input_.clear();
    discardInput_ = false;
    // Whatever the instrument was left doing is not ours: the first request starts in step.
    needSync_ = true;
    syncPhase_ = SyncPhase::None;
    unanswered_ = 0;
    connect(transport_.get(), &BenchTransport::opened, this, [this] {
        opening_ = false;
        open_ = true;
        emit opened();
        pump();
    });
    connect(transport_.get(), &BenchTransport::received, this, &ScpiSession::bytesReceived);
    connect(transport_.get(), &BenchTransport::sent, this, &ScpiSession::bytesSent);
    connect(transport_.get(), &BenchTransport::failed, this, &ScpiSession::transportFailed);
    transport_->open(connectTimeoutMs);
}

void ScpiSession::close()
{
    const bool wasActive = open_ || opening_;
    open_ = false;
    opening_ = false;
    timer_->stop();
    quietTimer_->stop();
    syncTimer_->stop();
    syncPhase_ = SyncPhase::None;
    failAll(QStringLiteral("the connection to the instrument was closed"));
    if (transport_ && wasActive) {
        transport_->flush();
        transport_->close();
    }
}

void ScpiSession::later(Reply done, bool ok, const QString &text)
{
    if (!done)
        return;
    QTimer::singleShot(0, this, [done = std::move(done), ok, text] { done(ok, text); });
}

void ScpiSession::command(const QString &text, int timeoutMs, Reply done)
{
    if (!open_) {
        later(std::move(done), false, QStringLiteral("not connected"));
        return;
    }
    queue_.push_back({false, text, timeoutMs, std::move(done)});
    if (!current_)
        QTimer::singleShot(0, this, &ScpiSession::pump);
}

void ScpiSession::query(const QString &text, int timeoutMs, Reply done)
{
    if (!open_) {
        later(std::move(done), false, QStringLiteral("not connected"));
        return;
    }
    queue_.push_back({true, text, timeoutMs, std::move(done)});
    if (!current_)
        QTimer::singleShot(0, this, &ScpiSession::pump);
}

void ScpiSession::commandNow(const QString &text, const QString &dropReason, Reply done)
{
    cancelQueued(dropReason);
    if (!open_) {
        later(std::move(done), false, QStringLiteral("not connected"));
        return;
    }
    write(text);
    if (done)
        urgent_.push_back(std::move(done));
}

void ScpiSession::cancelQueued(const QString &reason)
{
    std::deque<Request> dropped;
    dropped.swap(queue_);
    for (Request &r : dropped)
        later(std::move(r.done), false, reason);
}

void ScpiSession::write(const QString &text) { writeBytes(text.toUtf8() + writeTermination_); }

void ScpiSession::writeBytes(const QByteArray &bytes)
{
    bytesWritten_ += quint64(bytes.size());
    emit traffic(true, bytes);
    transport_->send(bytes);
}

void ScpiSession::pump()
{
    if (!open_ || current_ || syncPhase_ != SyncPhase::None || queue_.empty())
        return;
    if (needSync_ && syncEnabled_) {
        startSync();
        return;
    }
    current_ = std::move(queue_.front());
    queue_.pop_front();
    const int timeout = std::max(1, current_->timeoutMs);
    if (current_->query) {
        // A new question: whatever came before it is no answer to it.
        input_.clear();
        discardInput_ = false;
        deadline_ = QDeadlineTimer(timeout);
        ++unanswered_;
    }
    write(current_->text);
    timer_->start(timeout);
    if (current_ && current_->query && transport_)
        transport_->expectAnswer(timeout);
}

void ScpiSession::finishCurrent(bool ok, const QString &text)
{
    timer_->stop();
    if (!current_)
        return;
    Request r = std::move(*current_);
    current_.reset();
    if (r.done) {
        QPointer<ScpiSession> self(this);
        r.done(ok, text);
        if (!self)
            return;
    }
    pump();
}

void ScpiSession::failAll(const QString &reason)
{
    timer_->stop();
    if (current_) {
        Request r = std::move(*current_);
        current_.reset();
        later(std::move(r.done), false, reason);
    }
    cancelQueued(reason);
    std::deque<Reply> urgent;
    urgent.swap(urgent_);
    for (Reply &done : urgent)
        later(std::move(done), false, reason);
}

void ScpiSession::timedOut()
{
    if (!current_)
        return;
    const Request &r = *current_;
    const QString reason = r.query ? QStringLiteral("no answer to '%1' within %2 ms").arg(r.text, QString::number(r.timeoutMs))
                                   : QStringLiteral("'%1' could not be sent within %2 ms").arg(r.text, QString::number(r.timeoutMs));
    // A late answer must not be taken for the next question's.
    discardInput_ = true;
    input_.clear();
    needSync_ = true;
    cancelQueued(QStringLiteral("not sent, after an earlier failure: ") + reason);
    finishCurrent(false, reason);
}

void ScpiSession::bytesSent()
{
    std::deque<Reply> urgent;
    urgent.swap(urgent_);
    for (Reply &done : urgent)
        later(std::move(done), true, QString());
    if (current_ && !current_->query)
        finishCurrent(true, QString());
}

void ScpiSession::bytesReceived(const QByteArray &bytes)
{
    emit traffic(false, bytes);
    if (syncPhase_ != SyncPhase::None) {
        input_.append(bytes);
        syncLines();
        return;
    }
    if (discardInput_ || !current_ || !current_->query)
        return; // unasked-for bytes, or the late answer to a question given up on
    input_.append(bytes);
    const qsizetype end = input_.indexOf(readTermination_);
    if (end < 0) {
        if (input_.size() > kLongestAnswer) {
            discardInput_ = true;
            input_.clear();
            needSync_ = true;
            const QString reason = QStringLiteral("the answer to '%1' runs on without its end").arg(current_->text);
            cancelQueued(QStringLiteral("not sent, after an earlier failure: ") + reason);
            finishCurrent(false, reason);
            return;
        }
        // A device that must be asked for each piece gets asked for the rest.
        const qint64 left = deadline_.remainingTime();
        if (transport_ && left > 0)
            transport_->expectAnswer(int(left));
        return;
    }
    QString answer = QString::fromUtf8(input_.left(end)).trimmed();
    input_.clear(); // one answer a question: anything after it is not ours
    if (unanswered_ > 0)
        --unanswered_;
    finishCurrent(true, answer);
}

// --- bringing the link back into step ----------------------------------------------------------

void ScpiSession::startSync()
{
    syncLimitMs_ = std::max(1, queue_.front().timeoutMs);
    syncPhase_ = SyncPhase::Drain;
    syncGotAnswer_ = false;
    input_.clear();
    discardInput_ = false;
    // A device clear empties the device's own buffers: nothing stale is owed any more.
    if (transport_->clearDevice())
        unanswered_ = 0;
    writeBytes(writeTermination_);
    syncTimer_->start(syncLimitMs_);
    quietTimer_->start(sync_.quietMs);
    transport_->expectAnswer(sync_.quietMs);
}

void ScpiSession::syncLines()
{
    qsizetype end;
    while ((end = input_.indexOf(readTermination_)) >= 0) {
        const QByteArray line = input_.left(end).trimmed();
        input_.remove(0, end + readTermination_.size());
        if (unanswered_ > 0)
            --unanswered_;
        if (syncPhase_ == SyncPhase::Query) {
            if (line == "1" || line == "+1") {
                if (unanswered_ == 0) {
                    endSync(QString());
                    return;
                }
                syncGotAnswer_ = true; // ours, unless something comes after it
            } else {
                syncGotAnswer_ = false;
            }
        }
    }
    if (input_.size() > kLongestAnswer)
        input_.clear();
    if (syncPhase_ == SyncPhase::Drain || syncGotAnswer_)
        quietTimer_->start(sync_.quietMs); // quiet counts from the last byte
    else
        quietTimer_->stop();
    // A device that must be asked for each piece gets asked for the rest.
    if (transport_)
        transport_->expectAnswer(syncPhase_ == SyncPhase::Drain ? sync_.quietMs : std::max(1, syncTimer_->remainingTime()));
}

void ScpiSession::syncQuiet()
{
    if (syncPhase_ == SyncPhase::Query) {
        if (syncGotAnswer_)
            endSync(QString());
        return;
    }
    if (syncPhase_ != SyncPhase::Drain)
        return;
    input_.clear();
    if (!sync_.clearCommand.isEmpty())
        write(sync_.clearCommand);
    if (sync_.syncQuery.isEmpty()) {
        endSync(QString());
        return;
    }
    syncPhase_ = SyncPhase::Query;
    syncGotAnswer_ = false;
    write(sync_.syncQuery);
    ++unanswered_;
    syncTimer_->start(syncLimitMs_);
    transport_->expectAnswer(syncLimitMs_);
}

void ScpiSession::syncExpired()
{
    if (syncPhase_ == SyncPhase::Drain)
        endSync(QStringLiteral("the instrument does not stop sending within %1 ms (bringing the link back into step)").arg(syncLimitMs_));
    else if (syncPhase_ == SyncPhase::Query)
        endSync(QStringLiteral("no answer to '%1' within %2 ms (bringing the link back into step)").arg(sync_.syncQuery, QString::number(syncLimitMs_)));
}

void ScpiSession::endSync(const QString &failure)
{
    syncPhase_ = SyncPhase::None;
    quietTimer_->stop();
    syncTimer_->stop();
    input_.clear();
    if (failure.isEmpty()) {
        needSync_ = false;
        unanswered_ = 0;
        discardInput_ = false;
        pump();
        return;
    }
    // Still out of step: the request that waited for it fails, and so does everything behind it;
    // the next request tries again.
    discardInput_ = true;
    if (queue_.empty())
        return;
    Request r = std::move(queue_.front());
    queue_.pop_front();
    cancelQueued(QStringLiteral("not sent, after an earlier failure: ") + failure);
    later(std::move(r.done), false, failure);
}

void ScpiSession::transportFailed(const QString &reason)
{
    quietTimer_->stop();
    syncTimer_->stop();
    syncPhase_ = SyncPhase::None;
    if (opening_) {
        opening_ = false;
        emit openFailed(reason);
        return;
    }
    if (!open_)
        return;
    open_ = false;
    failAll(reason);
    emit lost(reason);
}

} // namespace bench
