#pragma once

// Unattended calibration in the window, an addition that sees the window only through its face:
// a "Bench" menu in the menu bar above the form (service mode) with the bench dialog and
// "Calibrator to standby", and an "Automatic" button beside the heading of each calibration page
// that opens the run dialog for that page's calibration. A run is refused, with the reason, while
// the port is closed or no bench is set up. Closing the window aborts a run and puts the
// calibrator in standby before the window closes its port.
//
// Whenever a standby of the bench calibrator cannot be confirmed (a run's, a Test connection's,
// the menu entry's) a red banner above the pages says that its output may still be on, at which
// level, and what to do; it stays until a later standby is confirmed (a run's, a Test
// connection's or the menu entry's). "Calibrator to standby" works at any time (port open or
// closed, on any page), with the Bench settings' calibrator, without holding up the window.
//
// The records a run writes are announced with recordSaved(), as the record dialog's are (the
// program hands them to the calibration history).

#include "AutoCalTexts.h"
#include "CalibrationRecord.h"
#include "CalibratorAlarm.h"
#include "WindowFace.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;

namespace bench {
class CalibratorStandby;
}

namespace autocal {

class BenchDialog;
class RunDialog;

class AutoCalibration : public QObject
{
    Q_OBJECT
public:
    AutoCalibration(WindowFace *window, QMenuBar *menuBar);
    ~AutoCalibration() override;

    QMenu *menu() const { return m_menu; }
    QAction *benchAction() const { return m_benchAction; }
    QAction *standbyAction() const { return m_standbyAction; }
    // The banner above the pages (shown while the calibrator's output may be on) and what it
    // follows.
    QLabel *banner() const { return m_banner; }
    const CalibratorAlarm &alarm() const { return m_alarm; }

    // "Calibrator to standby": the Bench settings' calibrator, connected, in standby and
    // confirmed, then disconnected; the outcome in a message and on the banner. False when it
    // cannot start (none set up, or one still under way).
    bool calibratorToStandby();
    bool standbyRunning() const;
    QPushButton *automaticButton(WindowFace::Page page) const;

    // The bench dialog (opened, or raised when open).
    BenchDialog *openBenchDialog();
    BenchDialog *benchDialog() const;
    // The Automatic button of a calibration page: the run dialog for its calibration.
    RunDialog *startRun(WindowFace::Page page);
    RunDialog *runDialog() const;

    // A message that leaves the exchange cycle running; replaceable (tests answer without boxes).
    std::function<void(const QString &text)> message;
    // The calibration history's head, printed on a run's record files when they are written.
    std::function<std::optional<calrecord::HistoryHead>()> historyHead;

signals:
    // A run's record was written: its files (PDF, CSV, JSON) with their contents.
    void recordSaved(const calrecord::Record &record, const QList<calrecord::WrittenFile> &files);

private:
    void applyLanguage();
    void updateButtons();
    void windowClosing();
    void showAlarm();
    void standbyFinished(const bench::StandbyReport &report);

    WindowFace *m_window;
    AutoCalTexts m_texts;
    QMenu *m_menu = nullptr;
    QAction *m_benchAction = nullptr;
    QAction *m_standbyAction = nullptr;
    CalibratorAlarm m_alarm;
    QLabel *m_banner = nullptr;
    bench::CalibratorStandby *m_standby = nullptr;
    QPushButton *m_inputButton = nullptr;
    QPushButton *m_outputButton = nullptr;
    QPointer<BenchDialog> m_benchDialog;
    QPointer<RunDialog> m_runDialog;
};

} // namespace autocal
