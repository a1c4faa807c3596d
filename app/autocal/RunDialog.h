#pragma once

// The run dialog of an unattended calibration started from a calibration page: it connects to
// the bench calibrator and meter, asks for the explicit permission for the steps above 30 V,
// runs the calibration through the window (WindowConverter) and shows it: the current step, the
// level the calibrator applies, the live averaged reading and its settling, the meter's reading,
// a progress bar over all steps, the elapsed and estimated remaining time, and a log. Where the
// leads must move it pauses with the wiring picture of the page and a Continue button.
//
// Abort (or Esc) stops the run at once: the calibrator goes to standby and nothing is stored
// that was not stored before. The dialog then shows that it is stopping until the run has
// confirmed the calibrator's end standby (or found that it cannot be confirmed), and its result
// carries that; it never waits in a loop of its own, and a second abort changes nothing. Closing
// the dialog while a run is on stops it the same way and closes once the run has ended. While the
// run lasts everything on the window a user could click is disabled; the window's state comes
// back when it ends.
//
// The calibrator is put in standby, and the standby confirmed, as soon as it is connected: before
// the high-voltage question and before the run. One that cannot be confirmed starts nothing.
//
// A run that stored something writes its record (PDF, CSV, JSON) into the records' folder the
// record dialog uses, and says at its end where each file went, with "Open PDF". Without a
// usable folder it says so and offers "Save record...", which asks for one and remembers it;
// the record stays with the dialog until it is written.

#include "AutoCalRun.h"
#include "AutoCalTexts.h"
#include "BenchSettings.h"
#include "RunRecords.h"
#include "WindowFace.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>

class QFrame;
class QGridLayout;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace bench {
class Calibrator;
class Meter;
struct BenchResult;
}

namespace autocal {

class WindowConverter;

class RunDialog : public QDialog
{
    Q_OBJECT
public:
    // Stopping: aborted, waiting for the run's end (its calibrator standby confirmed or not).
    enum class State { Connecting, ConfirmHighVoltage, Running, WiringPause, Stopping, Finished };

    RunDialog(WindowFace *window, const BenchSettings &bench, const RunOptions &options, QWidget *parent = nullptr);
    ~RunDialog() override;

    // Connects to the bench and, once permitted, starts the run.
    void begin();
    // Stops whatever is under way (connecting or running); why goes into the result.
    void abortRun(const QString &why);

    State state() const { return m_state; }
    bool active() const { return m_state != State::Finished; }
    AutoCalRun *run() const { return m_run.get(); }
    bench::Calibrator *calibrator() const;
    bench::Meter *meter() const;
    const std::optional<RunResult> &result() const { return m_result; }
    // What the dialog says at its end.
    QString outcomeText() const;

    void applyLanguage(language::Language language);

    // The shown values, for a look from outside (tests).
    QLabel *phaseLabel = nullptr, *stepLabel = nullptr, *appliedLabel = nullptr, *readingLabel = nullptr,
           *settlingLabel = nullptr, *meterLabel = nullptr, *elapsedLabel = nullptr, *remainingLabel = nullptr;
    QProgressBar *progressBar = nullptr;
    QFrame *pausePanel = nullptr; // the wiring pause or the high-voltage question
    QLabel *pausePicture = nullptr, *pauseText = nullptr;
    QPushButton *continueButton = nullptr;
    QPushButton *abortButton = nullptr;
    QLabel *resultLabel = nullptr;
    QLabel *recordLabel = nullptr; // where the record went, or why it did not
    QPushButton *openPdfButton = nullptr, *saveRecordButton = nullptr;
    QPlainTextEdit *log = nullptr;

    // The run's records (empty until a run that stored something has ended).
    const RunRecords &records() const { return m_records; }
    // "Save record...": asks for a folder, writes what is not written yet there and remembers the
    // folder as the records' folder; false when cancelled or not written.
    bool saveRecordElsewhere();
    // The window is closing and takes this dialog with it: a record not yet written is offered
    // once more (the same question as closing the dialog; a No asks for a folder).
    void windowClosing();

    // --- interaction, replaceable (tests answer without dialogs or a PDF viewer) ----------------
    std::function<QString(const QString &start)> askFolder;
    std::function<void(const QString &path)> openFile;
    // Asked before the dialog closes on a record not yet written; true closes it all the same.
    std::function<bool()> confirmCloseWithoutRecord;
    // The calibration history's head for the record's files; none when there is no history.
    std::function<std::optional<calrecord::HistoryHead>()> historyHead;

signals:
    // The dialog's calibrator was made (before it is connected): its standbys can be followed.
    void calibratorCreated(bench::Calibrator *calibrator);
    void stateChanged(autocal::RunDialog::State state);
    void runFinished(const autocal::RunResult &result);
    // A record's files (PDF, CSV, JSON) were written with these contents (for the unit's history).
    void recordSaved(const calrecord::Record &record, const QList<calrecord::WrittenFile> &files);

protected:
    void reject() override;
    void closeEvent(QCloseEvent *event) override;

private:
    QLabel *row(QGridLayout *grid, int r, QLabel **caption);
    void setState(State state);
    void instrumentConnected();
    void calibratorConnected(const bench::BenchResult &result);
    void askHighVoltage();
    void startRun();
    void showProgress(const Progress &p);
    void showWiring(const WiringPause &pause);
    void continueClicked();
    void runEnded(const RunResult &result);
    void endWithout(const QString &why);
    void addLog(const QString &line);
    void releaseBench();
    void writeRecords(const QString &folder);
    void showRecords();
    QString recordProblemText() const;
    bool mayClose();

    // The window while it is one: null once it is being destroyed (a closing window takes its
    // dialogs and this with it).
    WindowFace *window() const { return qobject_cast<WindowFace *>(m_windowObject.data()); }
    QPointer<QObject> m_windowObject;
    BenchSettings m_bench;
    RunOptions m_options;
    AutoCalTexts m_texts;
    State m_state = State::Connecting;
    QLabel *m_captions[8] = {};

    QPointer<bench::Calibrator> m_calibrator;
    QPointer<bench::Meter> m_meter;
    int m_connected = 0;
    std::unique_ptr<WindowConverter> m_port;
    std::unique_ptr<AutoCalRun> m_run;
    std::optional<RunResult> m_result;
    QString m_endWords; // why it ended before a run could start
    bool m_closeWhenEnded = false; // a close asked for while the run was stopping
    WiringPause m_pause;
    Progress m_progress;

    // Taken when the dialog is made: a closing window may be gone by the run's end.
    QString m_iniPath;
    QString m_unitSerial;
    language::Language m_language = language::Language::English;
    RunRecords m_records;
    // Why the record is not (wholly) written yet, shown in the window's language.
    struct RecordProblem {
        enum class Kind { None, NoFolder, FolderGone, NotWritten, PdfMissing } kind = Kind::None;
        QString folder;
        QString detail; // the writer's words
    } m_recordProblem;
};

} // namespace autocal
