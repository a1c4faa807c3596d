// The SCPI session against a real socket whose far end the test plays by hand: answers in
// pieces, silence, a hang-up, a refused connection.

#include "ScpiSession.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

using namespace bench;

namespace {

struct Peer {
    QTcpServer server;
    QPointer<QTcpSocket> socket;
    QByteArray received;

    Peer()
    {
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            socket = server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, [this] { received += socket->readAll(); });
        });
    }
    BenchAddress address() const { return *BenchAddress::parse(QStringLiteral("tcp:127.0.0.1:%1").arg(server.serverPort())); }
    void say(const QByteArray &bytes)
    {
        socket->write(bytes);
        socket->flush();
    }
};

struct Outcome {
    bool called = false;
    bool ok = false;
    QString text;
    int calls = 0;
    ScpiSession::Reply reply()
    {
        return [this](bool o, const QString &t) {
            called = true;
            ok = o;
            text = t;
            ++calls;
        };
    }
};

void openSession(ScpiSession &s, Peer &peer)
{
    QSignalSpy opened(&s, &ScpiSession::opened);
    s.open(BenchTransport::create(peer.address()), 2000);
    ASSERT_TRUE(testutil::waitUntil([&] { return opened.count() == 1 && peer.socket; }));
}

} // namespace

TEST(ScpiSession, AnswersInPiecesMakeOneAnswerAndRequestsKeepTheirOrder)
{
    Peer peer;
    ScpiSession s;
    openSession(s, peer);

    Outcome set, idn, err;
    s.command(QStringLiteral("SOUR:VOLT 5"), 1000, set.reply());
    s.query(QStringLiteral("*IDN?"), 2000, idn.reply());
    s.query(QStringLiteral("SYST:ERR?"), 2000, err.reply());
    EXPECT_FALSE(set.called); // never from within the call
    ASSERT_TRUE(testutil::waitUntil([&] { return peer.received == "SOUR:VOLT 5\n*IDN?\n"; }));
    EXPECT_TRUE(set.called && set.ok);
    // The second query is not written before the first is answered.
    peer.say("VQ-SIM,Mod");
    testutil::spin(50);
    EXPECT_FALSE(idn.called);
    peer.say("el,1,2\r\n");
    ASSERT_TRUE(testutil::waitUntil([&] { return idn.called; }));
    EXPECT_TRUE(idn.ok);
    EXPECT_EQ(idn.text, QStringLiteral("VQ-SIM,Model,1,2"));
    ASSERT_TRUE(testutil::waitUntil([&] { return peer.received.endsWith("SYST:ERR?\n"); }));
    peer.say("0,\"No error\"\n");
    ASSERT_TRUE(testutil::waitUntil([&] { return err.called; }));
    EXPECT_EQ(err.text, QStringLiteral("0,\"No error\""));
    EXPECT_EQ(s.bytesWritten(), quint64(peer.received.size()));
}

TEST(ScpiSession, SilenceEndsInTimeAndDropsWhatWasQueued)
{
    Peer peer;
    ScpiSession s;
    openSession(s, peer);

    Outcome q, behind;
    QElapsedTimer clock;
    clock.start();
    qint64 failedAt = -1;
    s.query(QStringLiteral("MEAS:VOLT:DC?"), 400, [&](bool ok, const QString &text) {
        failedAt = clock.elapsed();
        q.ok = ok;
        q.text = text;
        q.called = true;
    });
    s.command(QStringLiteral("OUTP ON"), 400, behind.reply());
    ASSERT_TRUE(testutil::waitUntil([&] { return q.called && behind.called; }, 10000));
    EXPECT_FALSE(q.ok);
    EXPECT_EQ(q.text, QStringLiteral("no answer to 'MEAS:VOLT:DC?' within 400 ms"));
    EXPECT_GE(failedAt, 400);
    EXPECT_LT(failedAt, 400 + 2500);
    // What was queued behind it never went out.
    EXPECT_FALSE(behind.ok);
    EXPECT_TRUE(behind.text.contains(QStringLiteral("after an earlier failure"))) << behind.text.toStdString();
    testutil::spin(50);
    EXPECT_EQ(peer.received, QByteArray("MEAS:VOLT:DC?\n"));

    // The late answer is not taken for the next question's.
    peer.say("+1.0E+00\n");
    testutil::spin(100);
    Outcome next;
    s.query(QStringLiteral("MEAS:VOLT:DC?"), 2000, next.reply());
    ASSERT_TRUE(testutil::waitUntil([&] { return peer.received.size() == 2 * 14; }));
    peer.say("+2.0E+00\n");
    ASSERT_TRUE(testutil::waitUntil([&] { return next.called; }));
    EXPECT_TRUE(next.ok);
    EXPECT_EQ(next.text, QStringLiteral("+2.0E+00"));
}

TEST(ScpiSession, AHangUpFailsEverythingPendingOnceAndQuietly)
{
    Peer peer;
    ScpiSession s;
    openSession(s, peer);
    QSignalSpy lost(&s, &ScpiSession::lost);

    Outcome q, behind;
    QElapsedTimer clock;
    clock.start();
    s.query(QStringLiteral("*IDN?"), 20000, q.reply());
    s.query(QStringLiteral("SYST:ERR?"), 20000, behind.reply());
    ASSERT_TRUE(testutil::waitUntil([&] { return peer.received == "*IDN?\n"; }));
    peer.socket->abort();
    ASSERT_TRUE(testutil::waitUntil([&] { return q.called && behind.called; }));
    EXPECT_LT(clock.elapsed(), 5000); // not the 20 s time-out
    EXPECT_FALSE(q.ok);
    EXPECT_FALSE(behind.ok);
    EXPECT_FALSE(s.isOpen());
    testutil::spin(200);
    EXPECT_EQ(lost.count(), 1);
    EXPECT_EQ(q.calls, 1);
    EXPECT_EQ(behind.calls, 1);

    // Afterwards requests fail at once, from the event loop.
    Outcome after;
    s.command(QStringLiteral("OUTP OFF"), 1000, after.reply());
    EXPECT_FALSE(after.called);
    ASSERT_TRUE(testutil::waitUntil([&] { return after.called; }));
    EXPECT_EQ(after.text, QStringLiteral("not connected"));
}

TEST(ScpiSession, CommandNowGoesAheadOfTheQueueAndDropsIt)
{
    Peer peer;
    ScpiSession s;
    openSession(s, peer);

    Outcome q, queued1, queued2, now;
    s.query(QStringLiteral("*OPC?"), 5000, q.reply());
    s.command(QStringLiteral("SOUR:VOLT 10"), 5000, queued1.reply());
    s.command(QStringLiteral("OUTP ON"), 5000, queued2.reply());
    ASSERT_TRUE(testutil::waitUntil([&] { return peer.received == "*OPC?\n"; }));
    s.commandNow(QStringLiteral("OUTP OFF"), QStringLiteral("dropped by standby"), now.reply());
    ASSERT_TRUE(testutil::waitUntil([&] { return now.called && queued1.called && queued2.called; }));
    EXPECT_TRUE(now.ok);
    EXPECT_EQ(queued1.text, QStringLiteral("dropped by standby"));
    EXPECT_EQ(queued2.text, QStringLiteral("dropped by standby"));
    // The query in flight still gets its answer.
    peer.say("1\n");
    ASSERT_TRUE(testutil::waitUntil([&] { return q.called; }));
    EXPECT_TRUE(q.ok);
    testutil::spin(50);
    EXPECT_EQ(peer.received, QByteArray("*OPC?\nOUTP OFF\n"));
}

TEST(ScpiSession, ARefusedConnectionFailsToOpen)
{
    quint16 port;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    } // nobody listens there now
    ScpiSession s;
    QSignalSpy failed(&s, &ScpiSession::openFailed);
    s.open(BenchTransport::create(*BenchAddress::parse(QStringLiteral("tcp:127.0.0.1:%1").arg(port))), 2000);
    ASSERT_TRUE(testutil::waitUntil([&] { return failed.count() == 1; }));
    EXPECT_TRUE(failed.first().first().toString().contains(QStringLiteral("cannot connect to tcp:127.0.0.1")))
        << failed.first().first().toString().toStdString();
    EXPECT_FALSE(s.isOpen());

    ScpiSession serial;
    QSignalSpy serialFailed(&serial, &ScpiSession::openFailed);
    serial.open(BenchTransport::create(*BenchAddress::parse(QStringLiteral("serial:/dev/no-such-port"))), 2000);
    ASSERT_TRUE(testutil::waitUntil([&] { return serialFailed.count() == 1; }));
    EXPECT_TRUE(serialFailed.first().first().toString().contains(QStringLiteral("cannot open /dev/no-such-port")));

    ScpiSession tmc;
    QSignalSpy tmcFailed(&tmc, &ScpiSession::openFailed);
    tmc.open(BenchTransport::create(*BenchAddress::parse(QStringLiteral("usbtmc:/dev/no-such-usbtmc"))), 2000);
    ASSERT_TRUE(testutil::waitUntil([&] { return tmcFailed.count() == 1; }));
    EXPECT_TRUE(tmcFailed.first().first().toString().contains(QStringLiteral("cannot open /dev/no-such-usbtmc")));
}

// With the profile's clear and opc-query the session starts in step and gets back in step after
// a time-out: the peer here answers in order, but late, as a busy instrument does.
TEST(ScpiSession, ALateAnswerIsNeverTakenForTheNextQuerysOne)
{
    Peer peer;
    ScpiSession s;
    s.setSync({QStringLiteral("*CLS"), QStringLiteral("*OPC?"), 50});
    openSession(s, peer);

    // At the start: a lone termination ends whatever half command was left, the line is read
    // quiet, then clear and the sync query; the first query goes out only once that is answered.
    Outcome idn;
    s.query(QStringLiteral("*IDN?"), 2000, idn.reply());
    ASSERT_TRUE(testutil::waitUntil([&] { return peer.received == "\n*CLS\n*OPC?\n"; }));
    peer.say("1\n");
    ASSERT_TRUE(testutil::waitUntil([&] { return peer.received.endsWith("*IDN?\n"); }));
    peer.say("VQ,M,1,2\n");
    ASSERT_TRUE(testutil::waitUntil([&] { return idn.called; }));
    EXPECT_EQ(idn.text, QStringLiteral("VQ,M,1,2"));

    struct Case {
        const char *name;
        QByteArray late;         // the answers still owed, arriving after the sync query went out
        QByteArray beforeSync;   // arriving while the line is read quiet
    };
    const Case cases[] = {
        {"a late reading", "+5.0E+00\n", ""},
        {"a late '1' that looks like the sync answer", "1\n", ""},
        {"the late answer while the line is read quiet", "", "+7.0E+00\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome lost;
        s.query(QStringLiteral("OUTP?"), 150, lost.reply());
        ASSERT_TRUE(testutil::waitUntil([&] { return lost.called; }, 3000));
        EXPECT_FALSE(lost.ok);
        peer.received.clear();
        Outcome next;
        s.query(QStringLiteral("SOUR:VOLT?"), 2000, next.reply());
        ASSERT_TRUE(testutil::waitUntil([&] { return peer.received == "\n"; }));
        if (!c.beforeSync.isEmpty())
            peer.say(c.beforeSync);
        ASSERT_TRUE(testutil::waitUntil([&] { return peer.received.endsWith("*OPC?\n"); }));
        // In order: what was owed, then the sync query's own answer.
        peer.say(c.late + "1\n");
        ASSERT_TRUE(testutil::waitUntil([&] { return peer.received.endsWith("SOUR:VOLT?\n"); }));
        EXPECT_FALSE(next.called);
        peer.say("+2.5E+00\n");
        ASSERT_TRUE(testutil::waitUntil([&] { return next.called; }));
        EXPECT_TRUE(next.ok) << next.text.toStdString();
        EXPECT_EQ(next.text, QStringLiteral("+2.5E+00"));
    }

    // A sync query that is never answered fails the request that waited for it, and the next one
    // tries again.
    Outcome lost, waiting;
    s.query(QStringLiteral("OUTP?"), 150, lost.reply());
    ASSERT_TRUE(testutil::waitUntil([&] { return lost.called; }));
    peer.received.clear();
    s.query(QStringLiteral("SOUR:VOLT?"), 300, waiting.reply());
    ASSERT_TRUE(testutil::waitUntil([&] { return waiting.called; }, 3000));
    EXPECT_FALSE(waiting.ok);
    EXPECT_EQ(waiting.text, QStringLiteral("no answer to '*OPC?' within 300 ms (bringing the link back into step)"));
    EXPECT_FALSE(peer.received.contains("SOUR:VOLT?")) << peer.received.toStdString();
    EXPECT_TRUE(s.syncPending());
}
