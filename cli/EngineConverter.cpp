#include "EngineConverter.h"

#include "MBEngine.h"

namespace cli {

EngineConverter::EngineConverter(MBEngine *engine, const vq::RequestBlock &base, QObject *parent)
    : autocal::ConverterPort(parent), m_engine(engine), m_request(base)
{
    m_clock.start();
    m_request.Commands = 0;
    connect(engine, &MBEngine::OnMBMasterEndOfEvent, this, &EngineConverter::ended);
    connect(engine, &MBEngine::OnMBPortOpenedOrClosed, this, &EngineConverter::portChanged);
}

EngineConverter::~EngineConverter() = default;

void EngineConverter::start()
{
    if (m_running)
        return;
    m_running = true;
    m_lost = false;
    send();
}

void EngineConverter::stop() { m_running = false; }

bool EngineConverter::isOpen() const { return m_engine && m_engine->MBPortOpen() && !m_lost; }

void EngineConverter::setForces(const calibration::ForceSelection &forces, quint8 rangeForce)
{
    m_request.GainForce = vq::force::gainCode(forces.gainItem, forces.channelItem);
    m_request.DividerForce = vq::force::dividerCode(forces.dividerItem);
    m_request.RangeForce = rangeForce;
}

void EngineConverter::setOutputCheck(bool on, quint8 percent)
{
    m_request.DirectControl = on ? vq::kDirectControlOutputCheck : 0;
    m_request.OutputCheckPercent = on ? percent : 0;
}

void EngineConverter::setInputCaptures(const calibration::InputCalibrationValues &values)
{
    for (int k = 0; k < calibration::kInputRangeCount; ++k) {
        m_request.inCalLow(k) = values.low[std::size_t(k)];
        m_request.inCalHigh(k) = values.high[std::size_t(k)];
    }
}

void EngineConverter::setOutputValues(const calibration::OutputCalibrationValues &values)
{
    m_request.OutCal4mA = values.outCal4mA;
    m_request.OutCal20mA = values.outCal20mA;
    m_request.OutCal2V = values.outCal2V;
    m_request.OutCal10V = values.outCal10V;
}

vq::RequestBlock EngineConverter::request() const
{
    vq::RequestBlock q = m_request;
    q.Commands = m_commands;
    return q;
}

void EngineConverter::send()
{
    if (!m_running || !m_engine || !m_engine->MBPortOpen())
        return;
    m_engine->setMBMasterCommandToSlave(vq::kExchangeCommand);
    m_engine->MBClearTXBuffer();
    vq::packRequest(*m_engine, request());
    m_engine->MBSendAfterDelay(vq::kExchangeGapMs);
}

void EngineConverter::ended(TMBStatus status, const QString &text)
{
    if (!m_running)
        return;
    if (status == stOK) {
        m_engine->setMBMBRXDataBufferIndex(1);
        m_reply = vq::unpackReply(*m_engine);
        ++m_replies;
        m_replyAt = m_clock.elapsed();
        m_lost = false;
        // A command leaves the request once acknowledged, as the window's button comes up.
        const quint8 acknowledged = m_reply.Acknowledge & m_commands;
        m_commands &= quint8(~acknowledged);
        for (quint8 bit = 0x80; bit != 0; bit >>= 1)
            if (acknowledged & bit)
                emit commandAcknowledged(bit);
        emit replyDecoded();
    } else if (status == stClosedPort) {
        lose(QStringLiteral("the port closed"));
        return;
    } else {
        ++m_failed;
        lose(QStringLiteral("no answer from the converter (%1)").arg(text));
    }
    // Steps 1 to 3 of the cycle again while the port is open.
    send();
}

void EngineConverter::portChanged(bool open)
{
    if (!open)
        lose(QStringLiteral("the port closed (the device was unplugged or went away)"));
}

void EngineConverter::lose(const QString &why)
{
    if (m_lost)
        return;
    m_lost = true;
    emit linkLost(why);
}

} // namespace cli
