// The dialogs of the window's additions: file and comment prompts, the differences a settings
// file would make, and messages that leave the exchange cycle running.

#include "DataExtras.h"

#include "FirmwareCheck.h"

#include <QDate>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// action: the menu entry's text, which titles the dialog without its shortcut mark.
QString askFile(QWidget *parent, const QString &action, const QString &folder, const QString &fileName,
                const QString &filter, const QString &suffix, bool save)
{
    // The menu text doubles as the title: "&Save instrument settings to file..." becomes "Save
    // instrument settings to file...". Every ampersand goes, so a doubled one meant to be shown
    // would vanish too.
    QFileDialog dialog(parent, QString(action).remove(QLatin1Char('&')), folder, filter);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // AnyFile accepts a name that does not exist yet, which saving needs; ExistingFile makes the
    // dialog insist on a file that is there.
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // Added by the dialog to a name typed without a suffix: "bench" comes back as "bench.vqs" when
    // the suffix is "vqs".
    dialog.setDefaultSuffix(suffix);
    if (!fileName.isEmpty())
        dialog.selectFile(fileName);
    // An empty string stands for a cancelled dialog, so callers must test for it before using the
    // path.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

// Local time with the largest unit first, so that names sort by age: 14:07:09 on 5 March 2024
// gives "20240305-140709". There are no colons, which Windows does not allow in file names.
QString stamp() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")); }

} // namespace

// Fills the callbacks through which the additions talk to the user. The lambdas hold this and read
// m_window and m_texts when they are called, so a prompt opened after a language change is in the
// new language. They must not be called once this object is gone.
void DataExtras::installDefaultPrompts()
{
    message = [this](QMessageBox::Icon icon, const QString &title, const QString &text) {
        // Open, not exec: the message waits for the user while replies keep coming.
        auto *box = new QMessageBox(icon, title, text, QMessageBox::Ok, m_window);
        // Nobody keeps the pointer after open() returns; without this attribute each closed
        // message would linger as a child of m_window until the window itself goes.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    };
    askSavePath = [this](const QString &folder) {
        // The stamp is taken at each call, so every prompt proposes a name for the current second.
        return askFile(m_window, m_texts.actionSaveSettings, folder, QStringLiteral("vq3580-settings-%1.vqs").arg(stamp()),
                       m_texts.settingsFilter, QStringLiteral("vqs"), true);
    };
    askOpenPath = [this](const QString &folder) {
        return askFile(m_window, m_texts.actionLoadSettings, folder, QString(), m_texts.settingsFilter,
                       QStringLiteral("vqs"), false);
    };
    askRecordPath = [this](const QString &folder) {
        return askFile(m_window, m_texts.actionStartRecording, folder, QStringLiteral("vq3580-%1.csv").arg(stamp()),
                       m_texts.csvFilter, QStringLiteral("csv"), true);
    };
    // Keeps two answers apart: nullopt means the prompt was cancelled, an empty string means it
    // was accepted without a comment.
    askComment = [this]() -> std::optional<QString> {
        bool ok = false;
        const QString text = QInputDialog::getText(m_window, m_texts.settingsTitle, m_texts.commentPrompt,
                                                   QLineEdit::Normal, QString(), &ok);
        return ok ? std::optional(text) : std::nullopt;
    };
    confirm = [this](const QString &path, const settingsfile::Settings &file,
                     const QList<settingsfile::Difference> &differences) {
        return confirmWithDialog(path, file, differences);
    };
}

// Shows where the file comes from and what it would change, then blocks until a button is pressed.
// The table is a snapshot of the differences passed in: values that arrive from the instrument
// while the dialog is open do not alter it.
DataExtras::Choice DataExtras::confirmWithDialog(const QString &path, const settingsfile::Settings &file,
                                                 const QList<settingsfile::Difference> &differences)
{
    QDialog dialog(m_window);
    dialog.setObjectName(QStringLiteral("SettingsDifferences"));
    dialog.setWindowTitle(m_texts.writeTitle);
    auto *layout = new QVBoxLayout(&dialog);

    QStringList about{m_texts.fileLine.arg(QDir::toNativeSeparators(path))};
    const QString saved = file.saved.isValid() ? QLocale().toString(file.saved, QLocale::ShortFormat) : QStringLiteral("?");
    // A firmware number of zero counts as unknown and shows as "?", as an invalid time does above.
    const QString firmware = file.firmware ? firmwarecheck::formatVersion(file.firmware) : QStringLiteral("?");
    about << m_texts.savedLine.arg(saved, settingsfile::variantName(file.variant), firmware);
    if (!file.comment.isEmpty())
        about << m_texts.commentLine.arg(file.comment);
    auto *info = new QLabel(about.join(QLatin1Char('\n')), &dialog);
    // The path and the comment are free text. Left to detect the format itself, the label could
    // take a comment such as "<b>5 V</b>" for markup instead of showing it as typed.
    info->setTextFormat(Qt::PlainText);
    layout->addWidget(info);

    if (differences.isEmpty()) {
        layout->addWidget(new QLabel(m_texts.noDifferences, &dialog));
    } else {
        auto *table = new QTableWidget(int(differences.size()), 3, &dialog);
        table->setObjectName(QStringLiteral("DifferenceTable"));
        table->setHorizontalHeaderLabels({m_texts.columnSetting, m_texts.columnInstrument, m_texts.columnFile});
        table->verticalHeader()->hide();
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        for (int row = 0; row < differences.size(); ++row) {
            const settingsfile::Difference &d = differences[row];
            // The table takes ownership of the items set in it, and the dialog owns the table.
            table->setItem(row, 0, new QTableWidgetItem(d.key));
            table->setItem(row, 1, new QTableWidgetItem(d.instrument));
            table->setItem(row, 2, new QTableWidgetItem(d.file));
        }
        table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
        table->setMinimumWidth(420);
        layout->addWidget(table);
    }

    auto *buttons = new QDialogButtonBox(&dialog);
    QPushButton *write = buttons->addButton(m_texts.buttonWrite, QDialogButtonBox::AcceptRole);
    // A button with ActionRole makes the button box emit neither accepted nor rejected, so its
    // click handler has to close the dialog itself.
    QPushButton *load = buttons->addButton(m_texts.buttonLoad, QDialogButtonBox::ActionRole);
    buttons->addButton(m_texts.buttonCancel, QDialogButtonBox::RejectRole);
    write->setDefault(true);
    // Stays Cancel unless one of the two handlers below runs, which covers Escape and the title
    // bar's close button as well as the Cancel button. The handlers capture it by reference; that
    // holds because exec() returns before it goes out of scope.
    Choice choice = Choice::Cancel;
    connect(write, &QPushButton::clicked, &dialog, [&] {
        choice = Choice::Write;
        dialog.accept();
    });
    connect(load, &QPushButton::clicked, &dialog, [&] {
        choice = Choice::LoadIntoEditors;
        dialog.accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // A modal dialog runs its own event loop: the exchange cycle goes on meanwhile.
    dialog.exec();
    return choice;
}
