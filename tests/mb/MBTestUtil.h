#pragma once

// Helpers for the TMB tests: a virtual cable whose ends the port probe lists, components set up
// and opened the way a user does it (pick the port in the list, click Open), raw frame building
// for the far end, and an event recorder.

#include "MB.h"
#include "SpeedGraph.h"
#include "Crc16.h"
#include "NibbleFrame.h"
#include "VirtualCable.h"

#include "TestUtil.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSerialPort>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace mbtest {

template <typename T>
T *child(TMB &mb, const char *name)
{
    return mb.findChild<T *>(QString::fromLatin1(name));
}

inline QString text(TMB &mb, const char *name)
{
    auto *l = child<QLabel>(mb, name);
    return l ? l->text() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
}

// The colour a field shows behind its text: the TX and RX lamps paint theirs themselves and
// publish it as their "background" property; the other fields fill with the palette's Window.
inline QColor background(TMB &mb, const char *name)
{
    auto *w = mb.findChild<QWidget *>(QString::fromLatin1(name));
    if (!w)
        return QColor();
    const QVariant own = w->property("background");
    return own.isValid() ? own.value<QColor>() : w->palette().color(QPalette::Window);
}

// A component as a host creates it: mode set, then the first speed tick (the deferred panel
// setup) run at once instead of one second later. SpeedTick is invokable by name for this.
inline std::unique_ptr<TMB> makeTmb(TMBMode mode)
{
    auto mb = std::make_unique<TMB>();
    mb->setMBMode(mode);
    QMetaObject::invokeMethod(mb.get(), "SpeedTick", Qt::DirectConnection);
    return mb;
}

// Picks the port in the panel's list as a user does (refresh, preselection of the last used
// port) and clicks Open. Returns whether the port is open afterwards.
inline bool openAsUser(TMB &mb, const QString &port)
{
    mb.setMBLastUsedPort(port);
    child<QPushButton>(mb, "RefreshButton")->click();
    auto *list = child<QListWidget>(mb, "PortList");
    if (!list->currentItem() || list->currentItem()->text() != port)
        return false;
    child<QToolButton>(mb, "OpenButton")->click();
    return mb.MBPortOpen();
}

// Frame bytes (header, data, CRC) of a nibble-pair frame.
inline std::vector<uint8_t> frame(uint8_t address, uint8_t id, uint8_t command, std::vector<uint8_t> data = {})
{
    std::vector<uint8_t> f(data.size() + 5);
    std::copy(data.begin(), data.end(), f.begin() + 3);
    mbcore::finishFrame(f.data(), address, id, command, data.size());
    return f;
}

inline QByteArray line(const std::vector<uint8_t> &f)
{
    std::vector<uint8_t> out;
    mbcore::encodeFrame(f.data(), f.size(), out);
    return QByteArray(reinterpret_cast<const char *>(out.data()), qsizetype(out.size()));
}

// Decodes the frames in a stream of line characters (no address check).
inline std::vector<std::vector<uint8_t>> decodeAll(const QByteArray &chars)
{
    mbcore::NibbleDecoder dec;
    dec.check = mbcore::StartCheck::Diagnostic;
    std::vector<std::vector<uint8_t>> frames;
    for (char c : chars)
        if (dec.feed(uint8_t(c)) == mbcore::NibbleDecoder::Result::Accepted) {
            frames.emplace_back(dec.buffer(), dec.buffer() + dec.count());
            dec.reset();
        }
    return frames;
}

// The far end of the cable driven by hand: raw writes and everything it received.
struct RawEnd {
    QSerialPort port;
    QByteArray received;

    bool open(const QString &path)
    {
        port.setPortName(path);
        if (!port.open(QIODevice::ReadWrite))
            return false;
        QObject::connect(&port, &QSerialPort::readyRead, [this] { received += port.readAll(); });
        return true;
    }
    void write(const QByteArray &bytes)
    {
        port.write(bytes);
        port.flush();
    }
};

// Records the component's events in order, as short texts.
struct Recorder {
    QStringList events;
    std::vector<TMBStatus> ends;
    QObject context; // disconnects the recorder when it goes out of scope

    explicit Recorder(TMB &mb)
    {
        QObject::connect(&mb, &TMB::OnMBMasterEndOfEvent, &context, [this](TMBStatus st, const QString &s) {
            ends.push_back(st);
            events << QStringLiteral("end:") + s;
        });
        QObject::connect(&mb, &TMB::OnMBPortOpenedOrClosed, &context,
                         [this](bool open) { events << (open ? QStringLiteral("open") : QStringLiteral("closed")); });
    }
    int count(const QString &e) const { return int(events.count(e)); }
};

// One request from a master; returns the statuses of the end events it raised (a second
// event within a short while after the first would show up too).
inline std::vector<TMBStatus> transact(TMB &master, uint8_t address, uint8_t id, uint8_t command,
                                       const QByteArray &data = {}, int timeoutMs = 8000)
{
    Recorder rec(master);
    master.setMBMasterAddressToSlave(address);
    master.setMBMasterIDToSlave(id);
    master.setMBMasterCommandToSlave(command);
    master.MBClearTXBuffer();
    for (char c : data)
        master.MBPutByte(uint8_t(c));
    master.MBSendAfterDelay(0);
    EXPECT_TRUE(testutil::waitUntil([&] { return !rec.ends.empty(); }, timeoutMs));
    testutil::spin(30);
    return rec.ends;
}

// A virtual cable whose two ends the port probe lists.
class CableTest : public ::testing::Test
{
protected:
    VirtualCable cable;
    QString a, b;

    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(cable.open(&error)) << error.toStdString();
        a = cable.path(VirtualCable::A);
        b = cable.path(VirtualCable::B);
        qputenv("VQ3580_EXTRA_PORTS", (a + QLatin1Char(':') + b).toLocal8Bit());
    }
    void TearDown() override { qunsetenv("VQ3580_EXTRA_PORTS"); }
};

} // namespace mbtest
