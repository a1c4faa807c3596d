#pragma once

// What the main window offers beyond its design: settings files, the trend and the CSV
// recorder, reached from a menu bar above the form.
//
// Attaching puts the menu bar above the form (the window makes room for it). The additions see
// the window only through its face (WindowFace), the instrument only through the window's decoded
// replies (no traffic of their own), and change what is sent only as a user does: the settings
// editors and the write command. The folders last used are kept in the INI file's [Files] section.

#include "CsvRecorder.h"
#include "ExchangeBlock.h"
#include "ExtrasTexts.h"
#include "SettingsFile.h"
#include "SettingsWrite.h"
#include "TrendBuffer.h"
#include "TrendLoader.h"
#include "WindowFace.h"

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

class DataExtras : public QObject
{
    Q_OBJECT
public:
    explicit DataExtras(WindowFace *window);
    ~DataExtras() override;

    WindowFace *window() const { return m_window; }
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
    WriteState writeState() const;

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
    // A file's settings are on their way to the instrument (the write button pressed for it).
    void settingsFileWriteStarted(const QString &path);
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
    void tellWrite();
    void updateRecordingLabel();
    void updateActions();
    QString folder(const QString &key) const;
    void rememberFolder(const QString &key, const QString &filePath);
    Choice confirmWithDialog(const QString &path, const settingsfile::Settings &file,
                             const QList<settingsfile::Difference> &differences);
    void installDefaultPrompts();

    WindowFace *m_window;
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

    settingsfile::SettingsWrite m_write;
    QString m_pendingPath;
};
