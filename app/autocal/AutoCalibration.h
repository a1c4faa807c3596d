#pragma once

// Unattended calibration in the window, an addition that sees the window only through its face:
// a "Bench" menu in the menu bar above the form (service mode) with the bench dialog, and an
// "Automatic" button beside the heading of each calibration page that opens the run dialog for
// that page's calibration. A run is refused, with the reason, while the port is closed or no
// bench is set up. Closing the window aborts a run and puts the calibrator in standby before the
// window closes its port.
//
// The records a run writes are announced with recordSaved(), as the record dialog's are (the
// program hands them to the calibration history).

#include "AutoCalTexts.h"
#include "CalibrationRecord.h"
#include "WindowFace.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QAction;
class QMenu;
class QMenuBar;
class QPushButton;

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

    WindowFace *m_window;
    AutoCalTexts m_texts;
    QMenu *m_menu = nullptr;
    QAction *m_benchAction = nullptr;
    QPushButton *m_inputButton = nullptr;
    QPushButton *m_outputButton = nullptr;
    QPointer<BenchDialog> m_benchDialog;
    QPointer<RunDialog> m_runDialog;
};

} // namespace autocal
