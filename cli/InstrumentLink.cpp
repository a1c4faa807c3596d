#include "InstrumentLink.h"

#include "OpenOnPanel.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

namespace cli {

InstrumentLink::InstrumentLink(const LinkOptions &options) : m_tmb(std::make_unique<TMB>())
{
    // As the window's MB1 is set up, so that the line runs the same way.
    m_tmb->setObjectName(QStringLiteral("MB1"));
    m_tmb->setMBMode(modeMaster);
    m_tmb->setWinQSizeIn(8192);
    m_tmb->setWinQSizeOut(8192);
    m_tmb->setMBSlaveName(QStringLiteral("MB Slave On PC"));
    m_tmb->setMBBaudEditVisible(false);
    m_tmb->setMBBaud(options.baud);
    m_tmb->setMBMasterTimeOut(options.timeoutMs);
    m_tmb->setMBMasterMaxTryNumber(options.tries);
    // The port is named on the command line: the list is filled once, when it is opened.
    m_tmb->setMBRefreshListOnStartup(false);
}

InstrumentLink::~InstrumentLink()
{
    if (m_tmb->MBPortOpen())
        m_tmb->MBClose();
}

bool InstrumentLink::open(const QString &port, QString *error)
{
    if (!QFileInfo::exists(port)) {
        *error = QStringLiteral("%1: no such device").arg(port);
        return false;
    }
    QString why;
    if (!MBOpenPortOnPanel(m_tmb.get(), port, &why)) {
        *error = QStringLiteral("cannot open %1 (in use, or not a serial port): %2").arg(port, why);
        return false;
    }
    return true;
}

InstrumentLink::Result InstrumentLink::exchange(const vq::RequestBlock &request, quint16 delayMs)
{
    Result result;
    if (!m_tmb->MBPortOpen()) {
        result.status = stClosedPort;
        result.statusText = QStringLiteral("Closed Port");
        return result;
    }
    QEventLoop loop;
    bool ended = false;
    const QMetaObject::Connection c =
        QObject::connect(m_tmb.get(), &TMB::OnMBMasterEndOfEvent, &loop, [&](TMBStatus status, const QString &text) {
            result.status = status;
            result.statusText = text;
            ended = true;
            loop.quit();
        });
    m_tmb->setMBMasterCommandToSlave(vq::kExchangeCommand);
    m_tmb->MBClearTXBuffer();
    vq::packRequest(*m_tmb, request);
    m_tmb->MBSendAfterDelay(delayMs);
    // The component always ends a transaction; this only keeps a fault from hanging a script.
    const int guardMs = delayMs + int(m_tmb->MBMasterMaxTryNumber()) * (m_tmb->MBMasterTimeOut() + 2000) + 5000;
    QTimer::singleShot(guardMs, &loop, &QEventLoop::quit);
    if (!ended)
        loop.exec();
    QObject::disconnect(c);
    if (!ended) {
        result.status = stTimeOut;
        result.statusText = QStringLiteral("Time Out");
    } else if (result.status == stOK) {
        m_tmb->setMBMBRXDataBufferIndex(1);
        result.reply = vq::unpackReply(*m_tmb);
    }
    return result;
}

} // namespace cli
