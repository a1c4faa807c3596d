#pragma once

// vq3580-cli run as a program by the tests: the run itself (no display in its environment, this
// process's events going on meanwhile) and an instrument built from the simulator's model that
// handles settings writes its own way.

#include "ExchangeBlock.h"
#include "MBEngine.h"
#include "SimInstrumentModel.h"
#include "TestUtil.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>

namespace clitest {

constexpr int kWait = 60000; // generous: a loaded machine, the sanitizers, a process start

struct CliRun {
    int code = -1;      // -1 when the program did not end normally (a signal killed it)
    QString out;
    QString err;
    QDateTime ended;    // when this process saw it end
};

// Runs the program (vq3580-cli, or a copy of it in a folder of a test's own) with no display in
// its environment; the events of this process (the cable, the instrument) keep going while it
// runs. setup may change the process before it starts (its environment, limits).
inline CliRun runProgram(const QString &program, const QStringList &args, const std::function<void(QProcess &)> &setup = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    p.setProcessEnvironment(env);
    if (setup)
        setup(p);
    p.start(program, args);
    const bool ended = testutil::waitUntil([&] { return p.state() == QProcess::NotRunning; }, kWait);
    if (!ended) {
        p.kill();
        p.waitForFinished();
    }
    EXPECT_TRUE(ended) << "vq3580-cli " << args.join(' ').toStdString() << " did not end";
    CliRun r;
    r.ended = QDateTime::currentDateTime();
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

inline CliRun runCli(const QStringList &args, const std::function<void(QProcess &)> &setup = {})
{
    return runProgram(QStringLiteral(VQ3580_CLI_PROGRAM), args, setup);
}

inline std::ostream &operator<<(std::ostream &os, const CliRun &r)
{
    return os << "exit " << r.code << "\n--- stdout\n" << r.out.toStdString() << "--- stderr\n" << r.err.toStdString();
}

// An instrument built from the simulator's model that handles writes its own way: it takes
// them, or it acknowledges them and keeps its old settings, or it never acknowledges them. It
// also keeps every request it received.
class FakeInstrument
{
public:
    enum class Writes { Taken, AcknowledgedNotTaken, NeverAcknowledged };

    explicit FakeInstrument(Writes writes) : m_model(sim::ModelOptions{}, sim::StoredMemory{}, 0), m_writes(writes)
    {
        m_clock.start();
        m_engine.setMBMode(modeSlave);
        m_engine.setMBSlaveOwnAddress(vq::kInstrumentAddress);
        m_engine.setMBSlaveID(vq::kInstrumentId);
        QObject::connect(&m_engine, &MBEngine::OnMBSlaveReceivedCommand, [this](quint8, bool, quint16 n) {
            const vq::RequestBlock q = vq::unpackRequest(m_engine);
            requests.append(q);
            vq::RequestBlock seen = q;
            if (m_writes != Writes::Taken)
                seen.Commands &= quint8(~vq::command::WriteSettings);
            std::optional<vq::ReplyBlock> reply = m_model.exchange(seen, n, m_clock.elapsed());
            if (m_writes == Writes::AcknowledgedNotTaken && (q.Commands & vq::command::WriteSettings))
                reply->Acknowledge |= vq::command::WriteSettings;
            vq::packReply(m_engine, *reply);
        });
    }
    bool start(const QString &path)
    {
        QString error;
        const bool ok = m_engine.open(path, &error);
        EXPECT_TRUE(ok) << error.toStdString();
        return ok;
    }
    const sim::InstrumentSettings &settings() const { return m_model.activeCalibration().settings; }

    QList<vq::RequestBlock> requests;

private:
    MBEngine m_engine;
    sim::SimInstrumentModel m_model;
    Writes m_writes;
    QElapsedTimer m_clock;
};

} // namespace clitest
