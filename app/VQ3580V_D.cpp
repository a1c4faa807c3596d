// Program entry of the VQ3580 configuration, calibration and test tool.

#include "DUTHiba.h"
#include "AutoCalibration.h"
#include "CalibrationRecords.h"
#include "DataExtras.h"
#include "HistoryUi.h"
#include "Main.h"

#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <functional>

#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char c = 1;
    // Only async-signal-safe work here; the event loop does the rest.
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}

// Ctrl+C in the terminal, a logout or a plain kill close the window the normal way, so the port
// is closed and the preferences are written as when the user closes it.
void closeOnTerminationSignals(QWidget *window)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window, notifier] {
        char buf[16];
        [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], buf, sizeof buf);
        notifier->setEnabled(false);
        window->close();
        QCoreApplication::quit();
    });
    struct sigaction sa {};
    sa.sa_handler = onTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
}

// The window carries the icon of the menu entry, and the desktop matches the two by name.
void setProgramIcon()
{
    QIcon icon;
    for (int size : {48, 128, 256})
        icon.addFile(QStringLiteral(":/images/AppIcon_%1.png").arg(size));
    QApplication::setWindowIcon(icon);
}

// Work that the window's first picture need not wait for, done once the window has painted
// itself (queued, so that the paint is on the screen first): reading the icon's three pictures
// costs about as much as laying out a page of the window, and opening the history loads a
// database driver and reads its file.
class AfterFirstPaint : public QObject
{
public:
    AfterFirstPaint(QWidget *window, std::function<void()> work) : QObject(window), m_work(std::move(work))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (e->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                m_work();
                deleteLater();
            });
        }
        return false;
    }

private:
    std::function<void()> m_work;
};

} // namespace

int main(int argc, char **argv)
{
    // A file size limit makes a write fail (EFBIG) for the checked writer to handle, instead of
    // killing the program in the middle of a recorder's row.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    QApplication::setDesktopFileName(QStringLiteral("vq3580-tool"));
    TForm_Main formMain;
    // Hidden until an instrument with an unsupported firmware answers; owned by the window.
    formMain.setDUTHibaDialog(new TForm_DUTHiba(&formMain));
    // Settings files, trend and recorder, in a menu bar above the form; owned by the window.
    auto *extras = new DataExtras(&formMain);
    // Calibration records, in a menu of that menu bar (service mode); owned by the window.
    auto *records = new CalibrationRecords(&formMain, extras->menuBar());
    // The calibration history: the unit's serial, its rows, the status line under the form and a
    // menu of that menu bar; owned by the window.
    auto *history = new HistoryUi(&formMain, extras->menuBar(), records, {}, HistoryUi::Opening::Later);
    // A settings file written from the menu: its row in the history names the file.
    QObject::connect(extras, &DataExtras::settingsFileWriteStarted, &history->recorder(),
                     &HistoryRecorder::settingsFileWriting);
    // Unattended calibration with the bench calibrator and meter (service mode); owned by the window.
    auto *autoCal = new autocal::AutoCalibration(&formMain, extras->menuBar());
    // The record an unattended run writes goes into the history as one saved from the record
    // dialog does.
    QObject::connect(autoCal, &autocal::AutoCalibration::recordSaved, &history->recorder(), &HistoryRecorder::recordSaved);
    // Its files carry the history's head, as the record dialog's do.
    autoCal->historyHead = [history] { return history->recordHead(); };
    closeOnTerminationSignals(&formMain);
    new AfterFirstPaint(&formMain, [history] {
        setProgramIcon();
        history->openStore();
    });
    formMain.show();
    return app.exec();
}
