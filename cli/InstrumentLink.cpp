#include "InstrumentLink.h"

#include "PortLock.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace cli {

InstrumentLink::InstrumentLink(const LinkOptions &options) : m_engine(std::make_unique<MBEngine>())
{
    // As the window's MB1 is set up, so that the line runs the same way.
    m_engine->setObjectName(QStringLiteral("MB1"));
    m_engine->setMBMode(modeMaster);
    m_engine->setWinQSizeIn(8192);
    m_engine->setWinQSizeOut(8192);
    m_engine->setMBSlaveName(QStringLiteral("MB Slave On PC"));
    m_engine->setMBBaud(options.baud);
    m_engine->setMBMasterTimeOut(options.timeoutMs);
    m_engine->setMBMasterMaxTryNumber(options.tries);
}

InstrumentLink::~InstrumentLink()
{
    m_engine->close();
}

QString InstrumentLink::portProblem(const QString &port)
{
    if (!QFileInfo::exists(port))
        return QStringLiteral("%1: no such device").arg(port);
    const QString inUse = QStringLiteral("%1 is in use by another program").arg(port);
    // The serial port routines leave a lock file while a program holds the port (the window
    // does, another vq3580-cli does). A relative path is the current folder's.
    if (MBPortLocked(QFileInfo(port).absoluteFilePath()))
        return inUse;
    // A plain open, as the port list probes: it tells a missing permission from a busy port and
    // never disturbs the holder of the port.
    const int fd = ::open(QFile::encodeName(port).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM)
            return QStringLiteral("%1 cannot be opened: permission denied (the user needs to be allowed to use "
                                  "serial ports, on Debian by the group dialout)")
                .arg(port);
        if (error == EBUSY)
            return inUse;
        return QStringLiteral("%1 cannot be opened: %2").arg(port, QString::fromLocal8Bit(std::strerror(error)));
    }
    QString problem;
    if (::isatty(fd) != 1) {
        problem = QStringLiteral("%1 is not a serial port").arg(port);
    } else {
#ifdef TIOCGEXCL
        // Another program's handle has the port to itself (a privileged open gets past that,
        // and must not take the port from under it).
        int exclusive = 0;
        if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0)
            problem = inUse;
#endif
    }
    ::close(fd);
    return problem;
}

bool InstrumentLink::open(const QString &port, QString *error)
{
    if (const QString problem = portProblem(port); !problem.isEmpty()) {
        *error = problem;
        return false;
    }
    // The engine's own reason is the system's terse one; the user gets the port's.
    if (!m_engine->open(port, m_engine->MBBaud())) {
        const QString problem = portProblem(port);
        *error = problem.isEmpty() ? QStringLiteral("%1 cannot be opened as a serial port").arg(port) : problem;
        return false;
    }
    return true;
}

InstrumentLink::Result InstrumentLink::exchange(const vq::RequestBlock &request, quint16 delayMs,
                                                QDeadlineTimer deadline)
{
    Result result;
    if (!m_engine->MBPortOpen()) {
        result.status = stClosedPort;
        result.statusText = QStringLiteral("Closed Port");
        return result;
    }
    if (deadline.hasExpired()) {
        result.deadlineReached = true;
        return result;
    }
    if (m_interrupted) {
        result.interrupted = true;
        result.statusText = QStringLiteral("interrupted");
        return result;
    }
    QEventLoop loop;
    bool ended = false;
    const QMetaObject::Connection c =
        QObject::connect(m_engine.get(), &MBEngine::OnMBMasterEndOfEvent, &loop, [&](TMBStatus status, const QString &text) {
            result.status = status;
            result.statusText = text;
            ended = true;
            loop.quit();
        });
    m_engine->setMBMasterCommandToSlave(vq::kExchangeCommand);
    m_engine->MBClearTXBuffer();
    vq::packRequest(*m_engine, request);
    m_engine->MBSendAfterDelay(delayMs);
    // The component always ends a transaction; this only keeps a fault from hanging a script.
    const int guardMs = delayMs + int(m_engine->MBMasterMaxTryNumber()) * (m_engine->MBMasterTimeOut() + 2000) + 5000;
    QTimer::singleShot(guardMs, &loop, &QEventLoop::quit);
    if (!deadline.isForever())
        QTimer::singleShot(int(std::clamp<qint64>(deadline.remainingTime(), 0, INT_MAX)), Qt::PreciseTimer, &loop, [&] {
            result.deadlineReached = !ended;
            loop.quit();
        });
    if (!ended) {
        m_waiting = &loop;
        loop.exec();
        m_waiting = nullptr;
    }
    QObject::disconnect(c);
    if (m_interrupted && !ended) {
        result.interrupted = true;
        result.status = stTimeOut;
        result.statusText = QStringLiteral("interrupted");
    } else if (result.deadlineReached || !ended) {
        result.status = stTimeOut;
        result.statusText = QStringLiteral("Time Out");
    } else if (result.status == stOK) {
        m_engine->setMBMBRXDataBufferIndex(1);
        result.reply = vq::unpackReply(*m_engine);
    }
    return result;
}

void InstrumentLink::interrupt()
{
    m_interrupted = true;
    if (m_waiting)
        m_waiting->quit();
}

} // namespace cli
