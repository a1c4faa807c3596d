#include "VirtualCable.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>
#include <random>
#include <string>

#include <csignal>
#include <cerrno>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PortProbe.h"

namespace {

using End = VirtualCable::End;

std::unique_ptr<QSerialPort> openPort(const QString &path)
{
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(path);
    port->setBaudRate(QSerialPort::Baud115200);
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setFlowControl(QSerialPort::NoFlowControl);
    if (!port->open(QIODevice::ReadWrite)) {
        ADD_FAILURE() << "cannot open " << path.toStdString() << ": " << port->errorString().toStdString();
        return nullptr;
    }
    return port;
}

QByteArray randomBytes(qsizetype n, uint32_t seed)
{
    std::mt19937 rng(seed);
    QByteArray out(n, '\0');
    for (auto &c : out)
        c = char(rng() & 0xFF);
    return out;
}

// Everything a port receives, gathered as it arrives.
struct Sink
{
    explicit Sink(QSerialPort *port)
    {
        QObject::connect(port, &QSerialPort::readyRead, port, [this, port] { data += port->readAll(); });
    }
    QByteArray data;
};

struct CableFixture : ::testing::Test
{
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(cable.open(&error)) << error.toStdString();
    }
    VirtualCable cable;
};

// ---------------------------------------------------------------------------------------------

TEST_F(CableFixture, EndsAreDistinctDevices)
{
    EXPECT_TRUE(cable.isOpen());
    EXPECT_TRUE(cable.path(End::A).startsWith("/dev/"));
    EXPECT_TRUE(QFile::exists(cable.path(End::A)));
    EXPECT_TRUE(QFile::exists(cable.path(End::B)));
    EXPECT_NE(cable.path(End::A), cable.path(End::B));
    EXPECT_TRUE(cable.isPlugged(End::A));
    EXPECT_TRUE(cable.isPlugged(End::B));
    QString error;
    EXPECT_FALSE(cable.open(&error));
    EXPECT_FALSE(error.isEmpty());
}

struct TransferCase
{
    qsizetype aToB;
    qsizetype bToA;
};

class CableTransfer : public CableFixture, public ::testing::WithParamInterface<TransferCase>
{
};

// Both directions at once, every byte value (the ends are raw: no echo, no CR/LF or XON/XOFF
// handling), and sizes well beyond the pty buffers and the cable's own queue limit.
TEST_P(CableTransfer, BytesArriveIntactAndInOrder)
{
    const TransferCase c = GetParam();
    auto a = openPort(cable.path(End::A));
    auto b = openPort(cable.path(End::B));
    ASSERT_TRUE(a && b);
    Sink atA(a.get()), atB(b.get());
    const QByteArray toB = randomBytes(c.aToB, 11), toA = randomBytes(c.bToA, 22);
    a->write(toB);
    b->write(toA);
    EXPECT_TRUE(testutil::waitUntil([&] { return atB.data.size() >= toB.size() && atA.data.size() >= toA.size(); },
                                    20000));
    testutil::spin(20);
    EXPECT_EQ(atB.data.size(), toB.size());
    EXPECT_EQ(atA.data.size(), toA.size());
    EXPECT_TRUE(atB.data == toB);
    EXPECT_TRUE(atA.data == toA);
    EXPECT_EQ(cable.bytesRelayed(End::A), uint64_t(toB.size()));
    EXPECT_EQ(cable.bytesRelayed(End::B), uint64_t(toA.size()));
}

INSTANTIATE_TEST_SUITE_P(Sizes, CableTransfer,
                         ::testing::Values(TransferCase { 1, 0 }, TransferCase { 0, 1 }, TransferCase { 256, 256 },
                                           TransferCase { 410, 93 }, TransferCase { 64 * 1024, 64 * 1024 },
                                           TransferCase { 300 * 1024, 0 }),
                         [](const auto &info) {
                             return "AtoB" + std::to_string(info.param.aToB) + "_BtoA" + std::to_string(info.param.bToA);
                         });

// A receiver that stops reading: the cable's queue and the sender's pty fill up and the
// sender's writes wait; once the receiver reads again every byte arrives, none lost.
TEST_F(CableFixture, SlowReceiverHoldsTheSenderBackWithoutLoss)
{
    auto a = openPort(cable.path(End::A));
    auto b = openPort(cable.path(End::B));
    ASSERT_TRUE(a && b);
    b->setReadBufferSize(1024);
    const QByteArray payload = randomBytes(400 * 1024, 33);
    a->write(payload);
    testutil::spin(300);
    EXPECT_GT(a->bytesToWrite(), 0);
    EXPECT_LT(cable.bytesRelayed(End::A), uint64_t(payload.size()));

    QByteArray got;
    EXPECT_TRUE(testutil::waitUntil(
        [&] {
            got += b->readAll();
            return got.size() >= payload.size();
        },
        20000));
    EXPECT_TRUE(got == payload);
}

// Before anybody opens an end it is already raw: the line discipline neither echoes what
// arrives there nor translates it.
TEST_F(CableFixture, UnopenedEndNeitherEchoesNorTranslates)
{
    auto a = openPort(cable.path(End::A));
    ASSERT_TRUE(a);
    Sink atA(a.get());
    const QByteArray special("\r\n\x03\x04\x11\x13\x1a\x7f\xff\x00 +++", 15);
    a->write(special);
    EXPECT_TRUE(testutil::waitUntil([&] { return cable.bytesRelayed(End::A) == uint64_t(special.size()); }));
    testutil::spin(100);
    EXPECT_TRUE(atA.data.isEmpty());

    auto b = openPort(cable.path(End::B));
    ASSERT_TRUE(b);
    Sink atB(b.get());
    EXPECT_TRUE(testutil::waitUntil([&] { return atB.data.size() >= special.size(); }, 2000));
    EXPECT_TRUE(atB.data == special);
}

TEST_F(CableFixture, EndsCanBeClosedAndOpenedAgainByTheirUsers)
{
    for (int round = 0; round < 3; ++round) {
        auto a = openPort(cable.path(End::A));
        auto b = openPort(cable.path(End::B));
        ASSERT_TRUE(a && b);
        Sink atB(b.get());
        const QByteArray msg = QByteArray("round ") + QByteArray::number(round);
        a->write(msg);
        EXPECT_TRUE(testutil::waitUntil([&] { return atB.data.size() >= msg.size(); }));
        EXPECT_TRUE(atB.data == msg);
    }
}

TEST(VirtualCable, ReopensAfterCloseWithFreshCounters)
{
    VirtualCable cable;
    EXPECT_FALSE(cable.isOpen());
    EXPECT_TRUE(cable.path(End::A).isEmpty());
    cable.close(); // closing a cable that never opened is harmless
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(cable.open());
        auto a = openPort(cable.path(End::A));
        auto b = openPort(cable.path(End::B));
        ASSERT_TRUE(a && b);
        Sink atB(b.get());
        a->write("12345");
        EXPECT_TRUE(testutil::waitUntil([&] { return atB.data.size() >= 5; }));
        EXPECT_EQ(cable.bytesRelayed(End::A), 5u);
        EXPECT_EQ(cable.bytesRelayed(End::B), 0u);
        a.reset();
        b.reset();
        const QString pathA = cable.path(End::A);
        cable.close();
        cable.close();
        EXPECT_FALSE(cable.isOpen());
        EXPECT_TRUE(cable.path(End::A).isEmpty());
        EXPECT_FALSE(QFile::exists(pathA));
    }
}

// The cable may go away while bytes are queued in it and both ends are held open.
TEST(VirtualCable, DestroyedWithTrafficInFlight)
{
    auto cable = std::make_unique<VirtualCable>();
    ASSERT_TRUE(cable->open());
    cable->setPacingBaud(1200);
    auto a = openPort(cable->path(End::A));
    auto b = openPort(cable->path(End::B));
    ASSERT_TRUE(a && b);
    a->write(randomBytes(100 * 1024, 5));
    b->write(randomBytes(1000, 6));
    testutil::spin(50);
    cable.reset();
    testutil::spin(50);
    b->write("after");
    testutil::spin(50);
}

// ---------------------------------------------------------------------------------------------
// Pacing

struct PacingCase
{
    uint32_t baud;
    qsizetype bytes;
};

class CablePacing : public CableFixture, public ::testing::WithParamInterface<PacingCase>
{
};

// Timing is only bounded from below: a loaded machine may always be slower than the line.
TEST_P(CablePacing, TakesAtLeastTheLineTime)
{
    const PacingCase c = GetParam();
    cable.setPacingBaud(c.baud);
    EXPECT_EQ(cable.pacingBaud(), c.baud);
    auto a = openPort(cable.path(End::A));
    auto b = openPort(cable.path(End::B));
    ASSERT_TRUE(a && b);
    Sink atA(a.get()), atB(b.get());
    const QByteArray toB = randomBytes(c.bytes, 7), toA = randomBytes(c.bytes, 8);
    QElapsedTimer t;
    t.start();
    a->write(toB);
    b->write(toA); // the directions are separate wires: each takes its own line time
    qint64 doneB = -1, doneA = -1;
    EXPECT_TRUE(testutil::waitUntil(
        [&] {
            if (doneB < 0 && atB.data.size() >= toB.size())
                doneB = t.nsecsElapsed();
            if (doneA < 0 && atA.data.size() >= toA.size())
                doneA = t.nsecsElapsed();
            return doneA >= 0 && doneB >= 0;
        },
        20000));
    const double lineNs = double(c.bytes) * 10.0 * 1e9 / double(c.baud);
    EXPECT_GE(double(doneB), 0.8 * lineNs);
    EXPECT_GE(double(doneA), 0.8 * lineNs);
    EXPECT_TRUE(atB.data == toB);
    EXPECT_TRUE(atA.data == toA);
    RecordProperty("line_us", int(lineNs / 1000));
    RecordProperty("a_to_b_us", int(doneB / 1000));
}

INSTANTIATE_TEST_SUITE_P(Rates, CablePacing,
                         ::testing::Values(PacingCase { 9600, 100 }, PacingCase { 115200, 410 },
                                           PacingCase { 19200, 93 }, PacingCase { 921600, 8192 }),
                         [](const auto &info) {
                             return std::to_string(info.param.bytes) + "bytesAt" + std::to_string(info.param.baud);
                         });

TEST_F(CableFixture, PacingOffReleasesWhatIsOnTheLine)
{
    cable.setPacingBaud(50); // 5 bytes a second
    auto a = openPort(cable.path(End::A));
    auto b = openPort(cable.path(End::B));
    ASSERT_TRUE(a && b);
    Sink atB(b.get());
    const QByteArray payload = randomBytes(200, 9);
    a->write(payload);
    testutil::spin(100);
    EXPECT_LT(atB.data.size(), 10);
    cable.setPacingBaud(0);
    EXPECT_TRUE(testutil::waitUntil([&] { return atB.data.size() >= payload.size(); }, 5000));
    EXPECT_TRUE(atB.data == payload);
}

// ---------------------------------------------------------------------------------------------
// Faults

// Sends the payload from A to B through a fresh cable with the given faults on A's side and the
// payload unharmed from B to A; returns what arrived at B.
QByteArray sendThroughFaults(const QByteArray &payload, const VirtualCable::Faults &faults, QByteArray *cleanBack = nullptr)
{
    VirtualCable cable;
    if (!cable.open())
        return {};
    cable.setFaults(End::A, faults);
    auto a = openPort(cable.path(End::A));
    auto b = openPort(cable.path(End::B));
    if (!a || !b)
        return {};
    Sink atA(a.get()), atB(b.get());
    a->write(payload);
    b->write(payload);
    // How much arrives isn't known in advance: wait until A's side is drained and B has all
    // the cable delivered, twice in a row a little apart.
    const auto settled = [&] {
        return a->bytesToWrite() == 0 && uint64_t(atB.data.size()) == cable.bytesRelayed(End::A)
               && atA.data.size() >= payload.size();
    };
    for (int stable = 0; stable < 2;) {
        if (!testutil::waitUntil(settled, 20000)) {
            ADD_FAILURE() << "transfer did not settle";
            break;
        }
        const qsizetype before = atB.data.size();
        testutil::spin(100);
        stable = (settled() && atB.data.size() == before) ? stable + 1 : 0;
    }
    if (cleanBack)
        *cleanBack = atA.data;
    return atB.data;
}

bool isSubsequence(const QByteArray &small, const QByteArray &big)
{
    qsizetype j = 0;
    for (qsizetype i = 0; i < big.size() && j < small.size(); ++i) {
        if (big[i] == small[j])
            ++j;
    }
    return j == small.size();
}

TEST(VirtualCableFaults, SameSeedSameFaultsOtherSeedOtherFaults)
{
    const QByteArray payload = randomBytes(8000, 44);
    VirtualCable::Faults f;
    f.corruptProbability = 0.01;
    f.dropProbability = 0.01;
    f.garbageProbability = 0.005;
    f.seed = 1234;
    const QByteArray first = sendThroughFaults(payload, f);
    const QByteArray second = sendThroughFaults(payload, f);
    f.seed = 4321;
    const QByteArray third = sendThroughFaults(payload, f);
    EXPECT_NE(first, payload);
    EXPECT_TRUE(first == second);
    EXPECT_FALSE(first == third);
}

TEST(VirtualCableFaults, CorruptionFlipsOneBitAtTheAskedRate)
{
    const QByteArray payload = randomBytes(20000, 45);
    VirtualCable::Faults f;
    f.corruptProbability = 0.02;
    f.seed = 7;
    QByteArray back;
    const QByteArray got = sendThroughFaults(payload, f, &back);
    EXPECT_TRUE(back == payload) << "faults on A's side must not touch B's traffic";
    ASSERT_EQ(got.size(), payload.size());
    int corrupted = 0;
    for (qsizetype i = 0; i < got.size(); ++i) {
        const uint8_t x = uint8_t(got[i] ^ payload[i]);
        if (x) {
            ++corrupted;
            EXPECT_EQ(__builtin_popcount(x), 1) << "at " << i;
        }
    }
    EXPECT_GT(corrupted, 200); // 400 expected
    EXPECT_LT(corrupted, 600);
}

TEST(VirtualCableFaults, DropsLoseBytesAtTheAskedRate)
{
    const QByteArray payload = randomBytes(20000, 46);
    VirtualCable::Faults f;
    f.dropProbability = 0.02;
    f.seed = 8;
    const QByteArray got = sendThroughFaults(payload, f);
    const qsizetype lost = payload.size() - got.size();
    EXPECT_GT(lost, 200); // 400 expected
    EXPECT_LT(lost, 600);
    EXPECT_TRUE(isSubsequence(got, payload));
}

TEST(VirtualCableFaults, GarbageBurstsInsertBytesAtTheAskedRate)
{
    const QByteArray payload = randomBytes(20000, 47);
    VirtualCable::Faults f;
    f.garbageProbability = 0.01;
    f.garbageMaxLength = 8;
    f.seed = 9;
    const QByteArray got = sendThroughFaults(payload, f);
    const qsizetype added = got.size() - payload.size();
    EXPECT_GT(added, 450); // 200 bursts of 4.5 bytes expected
    EXPECT_LT(added, 1350);
    EXPECT_TRUE(isSubsequence(payload, got));
}

// ---------------------------------------------------------------------------------------------
// Unplugging

double cpuSeconds()
{
    rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec)
           + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

// CPU time this process spends over a second of event processing.
double cpuOverOneSecond()
{
    const double before = cpuSeconds();
    testutil::spin(1000);
    return cpuSeconds() - before;
}

struct UnplugCase
{
    End end;
    bool holderWritesFirst; // a write still pending at the unplug fails with EIO instead
};

class CableUnplug : public CableFixture, public ::testing::WithParamInterface<UnplugCase>
{
};

// The program holding the unplugged end gets a read (or, with a write pending, a resource)
// error at once, as with a USB adapter pulled out; it is expected to close the port then.
TEST_P(CableUnplug, HolderSeesAnErrorAndNothingSpins)
{
    const UnplugCase c = GetParam();
    const End gone = c.end, kept = c.end == End::A ? End::B : End::A;
    auto holder = openPort(cable.path(gone));
    auto peer = openPort(cable.path(kept));
    ASSERT_TRUE(holder && peer);
    const QString goneDevice = cable.path(gone);
    QList<QSerialPort::SerialPortError> errors;
    QObject::connect(holder.get(), &QSerialPort::errorOccurred, holder.get(), [&](QSerialPort::SerialPortError e) {
        if (e == QSerialPort::NoError)
            return;
        errors.append(e);
        holder->close();
    });
    QList<QSerialPort::SerialPortError> peerErrors;
    QObject::connect(peer.get(), &QSerialPort::errorOccurred, peer.get(), [&](QSerialPort::SerialPortError e) {
        if (e != QSerialPort::NoError)
            peerErrors.append(e);
    });
    QSignalSpy spy(&cable, &VirtualCable::unplugged);

    if (c.holderWritesFirst)
        holder->write("late");
    cable.unplug(gone);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<VirtualCable::End>(), gone);
    EXPECT_FALSE(cable.isPlugged(gone));
    EXPECT_TRUE(cable.isPlugged(kept));
    EXPECT_TRUE(cable.path(gone).isEmpty());
    EXPECT_TRUE(cable.isOpen());

    EXPECT_TRUE(testutil::waitUntil([&] { return !errors.isEmpty(); }, 5000));
    ASSERT_FALSE(errors.isEmpty());
    if (c.holderWritesFirst)
        EXPECT_TRUE(errors.first() == QSerialPort::ResourceError || errors.first() == QSerialPort::ReadError);
    else
        EXPECT_EQ(errors.first(), QSerialPort::ReadError);
    EXPECT_FALSE(holder->isOpen());
    EXPECT_TRUE(testutil::waitUntil([&] { return !QFile::exists(goneDevice); }, 5000));

    // The far end writes into the void without trouble, and nobody spins.
    const uint64_t relayed = cable.bytesRelayed(kept);
    peer->write(randomBytes(100 * 1024, 3));
    EXPECT_TRUE(testutil::waitUntil([&] { return peer->bytesToWrite() == 0; }, 10000));
    EXPECT_LT(cpuOverOneSecond(), 0.3);
    EXPECT_EQ(cable.bytesRelayed(kept), relayed);
    EXPECT_TRUE(peerErrors.isEmpty());

    cable.unplug(gone); // once is enough
    EXPECT_EQ(spy.count(), 1);
}

INSTANTIATE_TEST_SUITE_P(Ends, CableUnplug,
                         ::testing::Values(UnplugCase { End::A, false }, UnplugCase { End::B, false },
                                           UnplugCase { End::B, true }),
                         [](const auto &info) {
                             return std::string(info.param.end == End::A ? "A" : "B")
                                    + (info.param.holderWritesFirst ? "_WritePending" : "_Idle");
                         });

TEST_F(CableFixture, UnpluggingEndsNobodyHoldsCostsNothing)
{
    QSignalSpy spy(&cable, &VirtualCable::unplugged);
    EXPECT_LT(cpuOverOneSecond(), 0.3); // idle, with no program on either end
    cable.unplug(End::A);
    cable.unplug(End::B);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_LT(cpuOverOneSecond(), 0.3);
    cable.close();
    EXPECT_FALSE(cable.isOpen());
}

// ---------------------------------------------------------------------------------------------
// Links

TEST_F(CableFixture, LinksOpenLikeTheDeviceAndGoAwayOnClose)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString linkA = dir.filePath("ttyVQ0"), linkB = dir.filePath("ttyVQ1");
    const QString stale = dir.filePath("stale"), plain = dir.filePath("plain");
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), linkB)); // a leftover from an earlier run
    {
        QFile f(plain);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    QString error;
    EXPECT_TRUE(cable.createLink(End::A, linkA, &error)) << error.toStdString();
    EXPECT_TRUE(cable.createLink(End::B, linkB, &error)) << error.toStdString();
    EXPECT_EQ(QFileInfo(linkB).symLinkTarget(), cable.path(End::B));
    EXPECT_FALSE(cable.createLink(End::A, plain, &error));
    EXPECT_FALSE(error.isEmpty());

    {
        auto a = openPort(linkA);
        auto b = openPort(linkB);
        ASSERT_TRUE(a && b);
        Sink atA(a.get()), atB(b.get());
        a->write("ping");
        b->write("pong");
        EXPECT_TRUE(testutil::waitUntil([&] { return atA.data.size() >= 4 && atB.data.size() >= 4; }));
        EXPECT_EQ(atB.data, QByteArray("ping"));
        EXPECT_EQ(atA.data, QByteArray("pong"));
    }

    cable.close();
    EXPECT_FALSE(QFileInfo(linkA).isSymLink());
    EXPECT_FALSE(QFileInfo(linkB).isSymLink());
    QFile f(plain);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("keep me"));
    EXPECT_FALSE(cable.createLink(End::A, linkA, &error)); // no device to link to
    cable.close();
}

// ---------------------------------------------------------------------------------------------
// An end whose program died is free for the next one

// A program holding an end as QSerialPort opens a port (exclusive mode), in a child process
// that does nothing else until a signal ends it. -1 when it could not be set up.
pid_t holdExclusively(const QString &path)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const QByteArray native = QFile::encodeName(path);
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (int sig : {SIGINT, SIGTERM, SIGPIPE})
            ::signal(sig, SIG_DFL);
        ::close(ready[0]);
        const int fd = ::open(native.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        const char ok = fd >= 0 && ::ioctl(fd, TIOCEXCL) == 0 ? 1 : 0;
        if (::write(ready[1], &ok, 1) != 1 || !ok)
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    const bool started = pid > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
    if (!started && pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return started ? pid : -1;
}

// 0 when an ordinary user's program can open the end now, else the error. Root passes the
// exclusive mode, so as root the open is made by a child that has given up its privileges.
int openAsOrdinaryUser(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    const auto tryOpen = [&] {
        const int fd = ::open(native.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return errno;
        ::close(fd);
        return 0;
    };
    if (::geteuid() != 0)
        return tryOpen();
    if (::chmod(native.constData(), 0666) != 0) // the pty's node is the cable's (root's), 0620
        return errno;
    int result[2];
    if (::pipe(result) != 0)
        return errno;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(result[0]);
        int err = ::setgid(65534) == 0 && ::setuid(65534) == 0 ? tryOpen() : EPERM;
        (void)!::write(result[1], &err, sizeof err);
        ::_exit(0);
    }
    ::close(result[1]);
    int err = EPERM;
    if (pid < 0 || ::read(result[0], &err, sizeof err) != sizeof err)
        err = EPERM;
    ::close(result[0]);
    if (pid > 0)
        ::waitpid(pid, nullptr, 0);
    return err;
}

TEST_F(CableFixture, EndIsFreeAgainAfterItsProgramDies)
{
    // One end after the other program on it dies, every way a command-line client dies:
    // killed, Ctrl+C, terminated, or a broken pipe (`vq3580-cli log 5 | head -2`).
    const QString path = cable.path(End::B);
    for (int sig : {SIGKILL, SIGINT, SIGTERM, SIGPIPE}) {
        const pid_t holder = holdExclusively(path);
        ASSERT_GT(holder, 0) << sig;
        // While it lives, it has the end to itself, also after a port probe opened and closed it.
        EXPECT_EQ(openAsOrdinaryUser(path), EBUSY) << sig;
        EXPECT_FALSE(MBProbePort(path)) << sig;
        testutil::spin(100);
        EXPECT_EQ(openAsOrdinaryUser(path), EBUSY) << sig;

        ASSERT_EQ(::kill(holder, sig), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(holder, &status, 0), holder);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;
        EXPECT_TRUE(testutil::waitUntil([&] { return MBProbePort(path); }, 5000)) << "listed again after " << sig;
        EXPECT_EQ(openAsOrdinaryUser(path), 0) << sig;
    }

    // The next program works over the end as usual, and its clean close leaves it free too.
    {
        auto a = openPort(cable.path(End::A));
        auto b = openPort(path);
        ASSERT_TRUE(a && b);
        Sink atA(a.get());
        b->write("after");
        EXPECT_TRUE(testutil::waitUntil([&] { return atA.data.size() >= 5; }));
        EXPECT_EQ(atA.data, QByteArray("after"));
        EXPECT_EQ(openAsOrdinaryUser(path), EBUSY);
    }
    EXPECT_TRUE(testutil::waitUntil([&] { return MBProbePort(path); }, 5000));
}

} // namespace
