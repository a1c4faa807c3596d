#include "DemoWindow.h"

#include "VirtualCable.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr quint8 kReadingsCommand = 1;
constexpr quint16 kCycleDelayMs = 50;

QLabel *caption(const QString &text)
{
    auto *l = new QLabel(text);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

QLabel *infoLabel()
{
    // Fixed size, so that the window and the panels in it stay put while the texts change.
    auto *l = new QLabel;
    l->setFixedSize(l->fontMetrics().horizontalAdvance(QLatin1Char('M')) * 18, 4 * l->fontMetrics().height());
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}

} // namespace

DemoWindow::DemoWindow(VirtualCable &cable, QWidget *parent)
    : QWidget(parent)
    , cable_(cable)
{
    setWindowTitle(QStringLiteral("MB link demonstration"));
    clock_.start();

    master_ = new TMB;
    master_->setObjectName(QStringLiteral("MasterTMB"));
    master_->setMBMode(modeMaster);
    master_->setMBMasterAddressToSlave(1);
    master_->setMBMasterIDToSlave(0);
    master_->setMBLastUsedPort(cable_.path(VirtualCable::A));

    slave_ = new TMB;
    slave_->setObjectName(QStringLiteral("SlaveTMB"));
    slave_->setMBMode(modeSlave);
    slave_->setMBSlaveOwnAddress(1);
    slave_->setMBSlaveID(0);
    slave_->setMBSlaveName(QStringLiteral("Demo slave"));
    slave_->setMBLastUsedPort(cable_.path(VirtualCable::B));

    masterInfo_ = infoLabel();
    slaveInfo_ = infoLabel();
    masterInfo_->setText(QStringLiteral("Select %1 and press Open.").arg(cable_.path(VirtualCable::A)));
    slaveInfo_->setText(QStringLiteral("Select %1 and press Open.").arg(cable_.path(VirtualCable::B)));

    auto *masterColumn = new QVBoxLayout;
    masterColumn->addWidget(caption(QStringLiteral("PC side: master")));
    masterColumn->addWidget(master_);
    masterColumn->addWidget(masterInfo_);
    masterColumn->addStretch();

    auto *slaveColumn = new QVBoxLayout;
    slaveColumn->addWidget(caption(QStringLiteral("Instrument side: slave")));
    slaveColumn->addWidget(slave_);
    slaveColumn->addWidget(slaveInfo_);
    slaveColumn->addStretch();

    auto *columns = new QHBoxLayout;
    columns->addLayout(masterColumn);
    columns->addSpacing(16);
    columns->addLayout(slaveColumn);

    auto *cableInfo = new QLabel(QStringLiteral("Virtual cable: %1 <-> %2")
                                     .arg(cable_.path(VirtualCable::A), cable_.path(VirtualCable::B)));
    cableInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    noisyLine_ = new QCheckBox(QStringLiteral("Noisy line (corrupt about one byte in 300)"));
    noisyLine_->setObjectName(QStringLiteral("NoisyLine"));

    auto *hint = new QLabel(QStringLiteral(
        "Close the slave's port to see the master retry and time out."));
    hint->setWordWrap(true);

    auto *root = new QVBoxLayout(this);
    root->addLayout(columns);
    root->addWidget(cableInfo);
    root->addWidget(noisyLine_);
    root->addWidget(hint);
    root->setSizeConstraint(QLayout::SetFixedSize);

    connect(master_, &TMB::OnMBPortOpenedOrClosed, this, [this](bool open) {
        if (open)
            SendReadingsRequest();
        else
            masterInfo_->setText(QStringLiteral("Port closed."));
    });
    connect(master_, &TMB::OnMBMasterEndOfEvent, this, &DemoWindow::MasterEndOfEvent);
    connect(slave_, &TMB::OnMBSlaveReceivedCommand, this, &DemoWindow::SlaveReceivedCommand);
    connect(slave_, &TMB::OnMBPortOpenedOrClosed, this, [this](bool open) {
        slaveInfo_->setText(open ? QStringLiteral("Waiting for requests.") : QStringLiteral("Port closed."));
    });
    connect(noisyLine_, &QCheckBox::toggled, this, &DemoWindow::NoisyLineToggled);
}

void DemoWindow::SendReadingsRequest()
{
    master_->setMBMasterCommandToSlave(kReadingsCommand);
    master_->MBClearTXBuffer();
    master_->MBPutWord(++requestNumber_);
    master_->MBPutInteger(qint32(clock_.elapsed()));
    master_->MBSendAfterDelay(kCycleDelayMs);
}

void DemoWindow::MasterEndOfEvent(TMBStatus status, const QString &statusString)
{
    if (status == stOK) {
        const quint16 echoed = master_->MBGetWord();
        const quint32 answered = master_->MBGetDWord();
        const float reading = master_->MBGetReal();
        const quint8 flags = master_->MBGetByte();
        masterInfo_->setText(QStringLiteral("Request %1 answered\nSlave has answered %2\nReading %3 mA\nFlags %4")
                                 .arg(echoed)
                                 .arg(answered)
                                 .arg(double(reading), 0, 'f', 3)
                                 .arg(flags, 8, 2, QLatin1Char('0')));
    } else {
        masterInfo_->setText(QStringLiteral("Last request: %1").arg(statusString));
    }
    // The cycle goes on for as long as the port is open, also after a time-out.
    if (master_->MBPortOpen())
        SendReadingsRequest();
}

void DemoWindow::SlaveReceivedCommand(quint8 command, bool queryMode, quint16 receivedDataNumber)
{
    Q_UNUSED(queryMode);
    if (command != kReadingsCommand) {
        slave_->setMBSlaveErrorCode(254);
        return;
    }
    const quint16 request = slave_->MBGetWord();
    const qint32 masterClock = slave_->MBGetInteger();
    ++answered_;
    // A slowly wandering loop current, 4 to 20 mA.
    const double t = double(masterClock) / 1000.0;
    const float reading = float(12.0 + 8.0 * std::sin(t * 0.8));
    slave_->MBPutWord(request);
    slave_->MBPutInteger(qint32(answered_));
    slave_->MBPutReal(reading);
    slave_->MBPutByte(quint8(1u << ((answered_ / 20) % 8)));
    slaveInfo_->setText(QStringLiteral("Request %1 (%2 bytes)\nAnswered %3\nReading %4 mA")
                            .arg(request)
                            .arg(receivedDataNumber)
                            .arg(answered_)
                            .arg(double(reading), 0, 'f', 3));
}

void DemoWindow::NoisyLineToggled(bool on)
{
    VirtualCable::Faults faults;
    if (on)
        faults.corruptProbability = 1.0 / 300.0;
    cable_.setFaults(VirtualCable::A, faults);
    faults.seed = 2;
    cable_.setFaults(VirtualCable::B, faults);
}

void DemoWindow::openBoth()
{
    for (TMB *mb : {master_, slave_}) {
        if (mb->MBPortOpen())
            continue;
        auto *refresh = mb->findChild<QPushButton *>(QStringLiteral("RefreshButton"));
        auto *open = mb->findChild<QToolButton *>(QStringLiteral("OpenButton"));
        if (refresh)
            refresh->click(); // selects MBLastUsedPort when it is listed
        if (open && open->isEnabled())
            open->click();
    }
}

void DemoWindow::closeEvent(QCloseEvent *event)
{
    master_->MBClose();
    slave_->MBClose();
    event->accept();
}
