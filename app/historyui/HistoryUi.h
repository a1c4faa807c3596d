#pragma once

// The calibration history in the window, an addition that sees the window only through its face
// (WindowFace):
//
// - the unit's serial: the window asks for it through this addition's prompt before a
//   calibration store or a settings write (and keeps it until the port closes or the link
//   drops); the record dialogs start with it;
// - the rows: every calibration the window stores, every settings write, every firmware refusal
//   and the files of every record saved (HistoryRecorder), in the history the INI file's
//   [History] section names (SQLite in the user's data folder by default);
// - a status line under the form: the unit's last calibration and due date while a unit is
//   connected and named, and, once, in plain words, when the history cannot take rows (they are
//   kept and written when it can);
// - a "History" menu in the menu bar above the form: the History window, the verification of
//   the history (chain, signatures, record files, the heads kept outside it) and of one document
//   against it, each run in a thread of its own so that the window never waits for it;
// - the history's head on every record file written (CalibrationRecords::historyHead), and, for
//   a bench whose INI file names a [HistoryHeads] server, its heads sent there as rows arrive.

#include "CalibrationRecord.h"
#include "HistoryClient.h"
#include "HistoryHeads.h"
#include "HistoryRecorder.h"
#include "HistoryTexts.h"
#include "WindowFace.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>

class CalibrationRecords;
class HistoryWindow;
class QAction;
class QLabel;
class QMenu;
class QMenuBar;

class HistoryUi : public QObject
{
    Q_OBJECT
public:
    // When the history named in the INI file is opened (a file, a database server, rows kept from
    // an earlier run): at once, or at openStore(), which the program calls once its window is on
    // the screen. A port opened, the History window or the verification open it sooner; a history
    // switched off opens nothing and is told at once.
    enum class Opening { AtOnce, Later };

    // records: the calibration records whose saved files go into the history (may be null).
    HistoryUi(WindowFace *window, QMenuBar *menuBar, CalibrationRecords *records,
              const history::ClientOptions &options = {}, Opening opening = Opening::AtOnce);
    ~HistoryUi() override;

    // Opens the history (only the first call does anything).
    void openStore();
    bool storeOpened() const { return m_storeOpened; }

    history::HistoryClient &client() { return m_client; }
    HistoryRecorder &recorder() { return *m_recorder; }
    const HistoryTexts &texts() const { return m_texts; }
    QMenu *menu() const { return m_menu; }
    QAction *showAction() const { return m_showAction; }
    QAction *verifyAction() const { return m_verifyAction; }
    QLabel *statusLabel() const { return m_status; }
    HistoryWindow *historyWindow() const;

    // The status line's text about the unit ("" while no unit is connected and named).
    QString unitStatusText();
    HistoryWindow *showHistory();
    // Checks the chain, the signatures, the record files and the heads kept outside the history
    // (on the heads server, beside the bench's key), in a thread of its own; the message shows
    // the outcome (the first mismatch named, or the head to keep) and checked() carries it. False
    // when a check is running already.
    bool verifyHistory();
    // Checks one record file against the history, the same way.
    bool verifyDocument(const QString &path);
    bool checking() const { return m_checkRunning; }
    QAction *verifyDocumentAction() const { return m_verifyDocumentAction; }
    // The head printed on a record's files now; none while the history is not open (a server away)
    // or switched off.
    std::optional<calrecord::HistoryHead> recordHead();

    // --- interaction, replaceable (tests answer without dialogs) --------------------------------
    std::function<QString()> askSerial;
    std::function<void(QMessageBox::Icon icon, const QString &text)> message;
    // The document to check ("" for none).
    std::function<QString()> askDocument;

signals:
    // A check has ended: what the message said.
    void checked(const QString &text);

private:
    void applyLanguage();
    // Reads the connected unit's due state again (a new serial, a port opened or closed, a row
    // recorded); updateStatus() only puts the texts together.
    void refreshUnit();
    void updateStatus();
    void problemChanged(const history::Problem &problem);
    struct Check;
    bool startCheck(std::shared_ptr<Check> check);
    void checkEnded(const QString &text, QMessageBox::Icon icon);
    void sendHead();

    WindowFace *m_window;
    HistoryTexts m_texts;
    history::Settings m_settings;
    history::ClientOptions m_options;
    bool m_storeOpened = false;
    history::HistoryClient m_client;
    HistoryRecorder *m_recorder = nullptr;
    QMenu *m_menu = nullptr;
    QAction *m_showAction = nullptr;
    QAction *m_verifyAction = nullptr;
    QAction *m_verifyDocumentAction = nullptr;
    history::TrustSettings m_trust;
    // The check running in its own thread (joined, stopped first, when this addition goes).
    QThread *m_checkThread = nullptr;
    bool m_checkRunning = false;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    // Heads on their way to the heads server: one thread at a time, the newest head after it.
    QThread *m_headThread = nullptr;
    std::optional<history::Anchor> m_headToSend;
    QString m_headProblem;
    QLabel *m_status = nullptr;
    QPointer<HistoryWindow> m_historyWindow;
    // The problem the status line tells of (told once, until it changes or ends).
    history::Problem m_problem;
    qint64 m_pending = 0;
    // The connected and named unit's due state as last read; none while no unit is named or when
    // the history could not be read for it.
    QString m_unitSerial;
    std::optional<history::DueState> m_unitDue;
};
