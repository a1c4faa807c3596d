#pragma once

// A master and a slave TMB side by side on the two ends of a virtual cable. The master asks
// the slave for its readings every 50 ms while its port is open; the slave answers command 1.

#include "MB.h"

#include <QElapsedTimer>
#include <QWidget>

class QCheckBox;
class QLabel;
class VirtualCable;

class DemoWindow : public QWidget
{
    Q_OBJECT
public:
    // The cable must be open; its end paths are what the two panels preselect.
    explicit DemoWindow(VirtualCable &cable, QWidget *parent = nullptr);

    TMB *master() const { return master_; }
    TMB *slave() const { return slave_; }

    // Selects each panel's cable end and presses Open on both, as a user would.
    void openBoth();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void SendReadingsRequest();
    void MasterEndOfEvent(TMBStatus status, const QString &statusString);
    void SlaveReceivedCommand(quint8 command, bool queryMode, quint16 receivedDataNumber);
    void NoisyLineToggled(bool on);

    VirtualCable &cable_;
    TMB *master_ = nullptr;
    TMB *slave_ = nullptr;
    QLabel *masterInfo_ = nullptr;
    QLabel *slaveInfo_ = nullptr;
    QCheckBox *noisyLine_ = nullptr;
    QElapsedTimer clock_;
    quint16 requestNumber_ = 0;
    quint32 answered_ = 0;
};
