#pragma once

// What the main window offers beyond its design: settings files, the trend and the CSV
// recorder, reached from a menu bar above the form.
//
// Attaching adds the menu bar on top and moves the form's controls down by its height, the
// window growing by as much, so every control keeps its place in the area below the menu. The
// additions see the instrument only through the window's decoded replies (no traffic of their
// own) and change what is sent only through the window's own controls: the settings editors and
// the write button. The folders last used are kept in the INI file's [Files] section.

#include "CsvRecorder.h"
#include "ExchangeBlock.h"
#include "ExtrasTexts.h"
#include "SettingsFile.h"
#include "TrendBuffer.h"
#include "TrendLoader.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QTimer;
class TForm_Main;

class DataExtras : public QObject
{
    Q_OBJECT
public:
    explicit DataExtras(TForm_Main *form);
    ~DataExtras() override;

    TForm_Main *form() const { return m_form; }
    QMenuBar *menuBar() const { return m_menuBar; }
    QLabel *recordingLabel() const { return m_recordingLabel; }
    // The trend window once it was opened (it is deleted when closed).
    QWidget *trendWindow() const { return m_trend; }
    const CsvRecorder &recorder() const { return m_recorder; }
    const TrendBuffer &trendBuffer() const { return m_trendBuffer; }
    const ExtrasTexts &texts() const { return m_texts; }

    // --- what the menu entries do once they have a path ------------------------------------
    // Saves the settings of the last reply; false (and a message) when there is none or the
    // file cannot be written.
    bool saveSettings(const QString &path, const QString &comment);
    // Reads the file whole, checks it against the instrument, shows the differences and, as
    // the user chooses, loads it into the editors and presses the write button; the values
    // read back after the acknowledgement are compared with the file.
    void loadSettings(const QString &path);
    bool startRecording(const QString &path);
    void stopRecording();
    void showTrend();

    // --- the write of a file's settings ------------------------------------------------------
    enum class WriteState { None, Pending, Verified, Differs, Withdrawn, NotConfirmed };
    WriteState writeState() const { return m_writeState; }

    // --- interaction, replaceable (tests answer without dialogs) -----------------------------
    enum class Choice { Cancel, LoadIntoEditors, Write };
    std::function<Choice(const QString &path, const settingsfile::Settings &file,
                         const QList<settingsfile::Difference> &differences)>
        confirm;
    // A message that does not stop the exchange cycle.
    std::function<void(QMessageBox::Icon icon, const QString &title, const QString &text)> message;
    // File and comment prompts of the menu entries; an empty path cancels.
    std::function<QString(const QString &folder)> askSavePath, askOpenPath, askRecordPath;
    std::function<std::optional<QString>()> askComment;
    // The trend's module, loaded the first time the trend is opened (trendloader::module).
    std::function<trend::Module *(QString *error)> trendModule;

signals:
    void writeFinished(DataExtras::WriteState state);

private:
    void createMenuBar();
    QString recordStoppedText() const;
    void makeRoomForMenuBar();
    void applyLanguage();
    void replyDecoded(const vq::ReplyBlock &reply);
    void portOpenedOrClosed(bool open);
    bool instrumentAnswering() const;
    void applyToEditors(const settingsfile::Settings &s);
    void checkPendingWrite(const vq::ReplyBlock &reply);
    void finishWrite(WriteState state, QMessageBox::Icon icon, const QString &text);
    void updateRecordingLabel();
    void updateActions();
    QString folder(const QString &key) const;
    void rememberFolder(const QString &key, const QString &filePath);
    Choice confirmWithDialog(const QString &path, const settingsfile::Settings &file,
                             const QList<settingsfile::Difference> &differences);
    void installDefaultPrompts();

    TForm_Main *m_form;
    ExtrasTexts m_texts;
    QMenuBar *m_menuBar = nullptr;
    QMenu *m_fileMenu = nullptr;
    QMenu *m_viewMenu = nullptr;
    QMenu *m_recordMenu = nullptr;
    QAction *m_saveAction = nullptr;
    QAction *m_loadAction = nullptr;
    QAction *m_trendAction = nullptr;
    QAction *m_startAction = nullptr;
    QAction *m_stopAction = nullptr;
    QLabel *m_recordingLabel = nullptr;
    QTimer *m_labelTimer = nullptr;
    TrendBuffer m_trendBuffer;
    trendloader::BufferSource m_trendSource{m_trendBuffer};
    // The trend window, from the trend module; m_trendView is the same object, valid while
    // m_trend is.
    QPointer<QWidget> m_trend;
    trend::View *m_trendView = nullptr;
    CsvRecorder m_recorder;
    qint64 m_shownRows = -1;
    bool m_recordingFailed = false;

    std::optional<vq::ReplyBlock> m_lastReply;
    bool m_answeredSinceOpen = false;

    WriteState m_writeState = WriteState::None;
    settingsfile::Settings m_pendingWrite;
    QString m_pendingPath;
};
