#pragma once

// The calibration record of one kind on screen: the record as it will be printed, the
// technician's name, the reference equipment and the tolerance, the guided verification "as
// left", the folder, and Save.
//
// The verification itself is a step machine (RecordVerification): range by range on the input,
// point by point on the output, with the instrument switched over to its other output for that
// output's points and switched back afterwards. The dialog shows its state and forwards the
// technician's actions. Stopping, finishing or closing (by any path) puts the instrument's
// settings, the forcings, the Output Check position and the page back as they were; a close
// waits for the instrument to confirm its settings.
//
// Window-modal and opened without a nested event loop: the exchange cycle goes on, and the
// window's page cannot change under a running verification.

#include "CalibrationRecord.h"
#include "RecordVerification.h"
#include "SettlingAdvice.h"
#include "WindowVerification.h"

#include <QDialog>
#include <QTimer>

#include <optional>

class CalibrationRecords;
class QBoxLayout;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextBrowser;
class QWidget;
namespace vq {
struct ReplyBlock;
}

class RecordDialog : public QDialog
{
    Q_OBJECT
public:
    RecordDialog(CalibrationRecords &owner, calrecord::Kind kind, QWidget *parent);
    ~RecordDialog() override;

    calrecord::Kind kind() const { return m_kind; }

    // The controls (named after their roles, for tests and screenshots).
    QTextBrowser *preview() const { return m_preview; }
    QLineEdit *serialEdit() const { return m_serial; }
    QLineEdit *technicianEdit() const { return m_technician; }
    QLineEdit *equipmentEdit() const { return m_equipment; }
    QDoubleSpinBox *toleranceBox() const { return m_tolerance; }
    QLabel *guideTitle() const { return m_guideTitle; }
    QLabel *guideText() const { return m_guideText; }
    QLineEdit *valueEdit() const { return m_value; }     // the reference applied, or the meter reading
    QLabel *readingLabel() const { return m_reading; }
    QPushButton *startButton() const { return m_start; }
    QPushButton *backButton() const { return m_back; }
    QPushButton *skipButton() const { return m_skip; }
    QPushButton *takeButton() const { return m_take; }
    QPushButton *stopButton() const { return m_stop; }
    QLabel *folderLabel() const { return m_folder; }
    QPushButton *changeFolderButton() const { return m_changeFolder; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *closeButton() const { return m_close; }

    // The verification: -1 while none runs, else the row being checked (or, at the prompt to
    // move the meter, the first row of the other output).
    const calrecord::RecordVerification &verification() const { return m_verification; }
    int verificationRow() const { return m_verification.row(); }
    bool verifying() const { return m_verification.verifying(); }
    // At the prompt to move the meter to the other output.
    bool movingMeter() const { return m_verification.movingMeter(); }
    // The instrument's settings are being put back (the dialog closes once they are).
    bool restoring() const { return m_verification.restoring(); }
    // The record must not follow the output scale the replies report: the verification has the
    // instrument switched over, or may have.
    bool holdsOutputSettings() const { return m_verification.holdsOutputSettings(); }
    // The latest reading on the row's range (input), none while the instrument is elsewhere.
    std::optional<double> liveReading() const { return m_verification.liveReading(); }
    calrecord::Advice readingState() const { return m_verification.readingState(); }

    void startVerification();
    void stopVerification();
    // Saves the record's PDF and CSV; the paths on success.
    calrecord::SavedFiles saveRecord();

    // The record changed from outside (a new calibration of this kind was stored).
    void recordReplaced();
    void applyLanguage();
    void replyTaken(const vq::ReplyBlock &reply);
    void portOpenedOrClosed();

protected:
    void done(int result) override;

private:
    template <typename Slot>
    QPushButton *addButton(QWidget *parent, QBoxLayout *row, const char *name, Slot slot);
    calrecord::Record &record();
    void refresh();
    void showRow();
    void takeReading();
    void skipRow();
    void backRow();
    void rowEntered(int row);
    void moveEntered();
    void restoreDone(bool ok, calrecord::SwitchFailure failure);
    void rememberFields();
    void serialEntered();
    int rowCount() const;
    std::optional<double> typedValue() const;
    QString failureText(calrecord::SwitchFailure failure) const;

    CalibrationRecords &m_owner;
    calrecord::Kind m_kind;

    QTextBrowser *m_preview = nullptr;
    QLineEdit *m_serial = nullptr;
    QLineEdit *m_technician = nullptr;
    QLineEdit *m_equipment = nullptr;
    QDoubleSpinBox *m_tolerance = nullptr;
    QLabel *m_serialLabel = nullptr, *m_technicianLabel = nullptr, *m_equipmentLabel = nullptr, *m_toleranceLabel = nullptr;
    QWidget *m_guide = nullptr;
    QLabel *m_guideTitle = nullptr;
    QLabel *m_guideText = nullptr;
    QLineEdit *m_value = nullptr;
    QLabel *m_valueUnit = nullptr;
    QLabel *m_reading = nullptr;
    QPushButton *m_start = nullptr, *m_back = nullptr, *m_skip = nullptr, *m_take = nullptr, *m_stop = nullptr;
    QLabel *m_folderCaption = nullptr;
    QLabel *m_folder = nullptr;
    QPushButton *m_changeFolder = nullptr, *m_save = nullptr, *m_close = nullptr;

    // The record as the preview shows it.
    std::optional<calrecord::Record> m_shownRecord;
    WindowVerification m_window;
    calrecord::RecordVerification m_verification;
    // A close waiting for the instrument's settings to be put back.
    std::optional<int> m_closeResult;
    QTimer m_typing;
};
