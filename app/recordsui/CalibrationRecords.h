#pragma once

// Calibration records in the window: after the instrument has acknowledged a stored input
// calibration or a written output calibration, the technician can produce a record of it (PDF
// and CSV), with an optional guided verification "as left"; during each capture of the input
// wizard a line beside Next advises whether the ADC reading can be taken (settled, not yet, input
// range error).
//
// An addition from outside the window, which it sees only through its face (WindowFace): it
// watches the wizards' stored signals and the decoded replies, adds a "Calibration" menu to the
// menu bar above the form (service mode only), a record button in Next's place on each
// calibration page once its calibration is stored, and the settling advice beside Next. The
// wizards keep every step, text and byte: the capture is untouched, and the verification changes
// what is sent only as a user does (the Test page's forcings, the Output Check page and its
// points, and for the other output's check the settings editors and their write command),
// restoring them afterwards.

#include "CalibrationRecord.h"
#include "ExchangeBlock.h"
#include "InputCalibrationWizard.h"
#include "RecordSettings.h"
#include "RecordTexts.h"
#include "SettlingAdvice.h"
#include "WindowFace.h"

#include <QColor>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include <array>
#include <functional>
#include <optional>

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class RecordDialog;

class CalibrationRecords : public QObject
{
    Q_OBJECT
public:
    CalibrationRecords(WindowFace *window, QMenuBar *menuBar);
    ~CalibrationRecords() override;

    WindowFace *window() const { return m_window; }
    const calrecord::RecordTexts &texts() const { return m_texts; }
    QMenu *menu() const { return m_menu; }
    QAction *recordAction(calrecord::Kind kind) const;
    QAction *folderAction() const { return m_folderAction; }
    QPushButton *recordButton(calrecord::Kind kind) const;
    QLabel *settlingLabel() const { return m_settlingLabel; }
    calrecord::Advice settlingState() const { return m_settlingState; }

    // The settling advice's word for a state in the window's language, with its colour: a dark
    // green that reads on the button face when settled, the activity orange of the link panel
    // when not settled or not yet, a dark red on an input range error, none (the text's own)
    // while watching.
    struct SettlingWord {
        QString text;
        std::optional<QColor> colour;
    };
    SettlingWord settlingWord(calrecord::Advice state) const;

    // Who hands the records out (the INI file's [Laboratory] section, read again for each record
    // opened).
    const calrecord::Laboratory &laboratory() const { return m_laboratory; }

    // The record of the last calibration of a kind stored in this session, with its verification.
    const std::optional<calrecord::Record> &record(calrecord::Kind kind) const;
    calrecord::Record *editableRecord(calrecord::Kind kind);
    // The latest decoded reply while the port is open and the instrument answers; none otherwise.
    const std::optional<vq::ReplyBlock> &liveReply() const { return m_liveReply; }

    calrecord::RecordSettings &settings() { return m_settings; }
    void saveSettings();

    // Shows the record of a kind (nothing when there is none).
    void openRecord(calrecord::Kind kind);
    RecordDialog *dialog() const;
    // Asks for the records' folder and remembers it; false when the user cancels.
    bool chooseFolder();

    // --- interaction, replaceable (tests answer without dialogs) ------------------------------
    std::function<QString(const QString &start)> askFolder;
    // A message that leaves the exchange cycle running.
    std::function<void(QMessageBox::Icon icon, const QString &text)> message;
    // The calibration history's head, printed on a record's files when they are written; none
    // while no history is at hand (the history's addition sets it).
    std::function<std::optional<calrecord::HistoryHead>()> historyHead;

signals:
    // A record of a kind became available (a calibration was stored and the instrument answered).
    void recordReady(calrecord::Kind kind);
    // A reply was taken in (after the record and the settling advice have followed it).
    void replyTaken(const vq::ReplyBlock &reply);
    // A record's files (PDF and CSV) were saved with these contents (for a history of the unit);
    // record is as they print it, with the history's head.
    void recordSaved(const calrecord::Record &record, const QList<calrecord::WrittenFile> &files);

private:
    // The record of one kind and how it follows the replies.
    struct Kept {
        std::optional<calrecord::Record> record;
        // Stored, and its instrument data comes with the reply that carried the acknowledge.
        bool waitsForReply = false;
        // Takes the calibration date of later replies (until the port closes).
        bool follows = false;
        // Shown and offered: stored and complete.
        bool ready() const { return record && !waitsForReply; }
    };
    Kept &kept(calrecord::Kind kind) { return m_kept[kind == calrecord::Kind::Input ? 0 : 1]; }
    const Kept &kept(calrecord::Kind kind) const { return m_kept[kind == calrecord::Kind::Input ? 0 : 1]; }
    void createControls(QMenuBar *menuBar);
    void applyLanguage();
    void updateVisibility();
    void inputStored();
    void outputStored();
    void stored(calrecord::Kind kind);
    void replyDecoded(const vq::ReplyBlock &reply);
    void portOpenedOrClosed(bool open);
    void followInstrument(calrecord::Record &record, const vq::ReplyBlock &reply, bool identity);
    void updateSettlingAdvice(const vq::ReplyBlock *reply);

    WindowFace *m_window;
    calrecord::RecordTexts m_texts;
    calrecord::RecordSettings m_settings;
    calrecord::Laboratory m_laboratory;
    QMenu *m_menu = nullptr;
    QAction *m_inputAction = nullptr;
    QAction *m_outputAction = nullptr;
    QAction *m_folderAction = nullptr;
    QPushButton *m_inputButton = nullptr;
    QPushButton *m_outputButton = nullptr;
    QLabel *m_settlingLabel = nullptr;
    QPointer<RecordDialog> m_dialog;

    std::array<Kept, 2> m_kept; // input, output
    std::optional<vq::ReplyBlock> m_liveReply;

    calrecord::SettlingAdvice m_settling;
    calrecord::Advice m_settlingState = calrecord::Advice::Watching;
    // The capture the advice watches (a row of the wizard's steps), none while it watches none.
    const calibration::InputCalibrationStep *m_settlingStep = nullptr;
    QElapsedTimer m_clock;
};
