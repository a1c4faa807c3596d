#include "HistoryWindow.h"

#include "SafeFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

using history::Verdict;

HistoryWindow::HistoryWindow(history::HistoryClient *client, language::Language language, QWidget *parent)
    : QWidget(parent, Qt::Window), m_client(client), m_language(language)
{
    setObjectName(QStringLiteral("HistoryWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(this);

    auto *filters = new QGridLayout;
    m_unitLabel = new QLabel(this);
    m_unit = new QComboBox(this);
    m_unit->setObjectName(QStringLiteral("FilterUnit"));
    m_unit->setEditable(true);
    m_unit->setMinimumWidth(140);
    m_technicianLabel = new QLabel(this);
    m_technician = new QComboBox(this);
    m_technician->setObjectName(QStringLiteral("FilterTechnician"));
    m_technician->setEditable(true);
    m_technician->setMinimumWidth(140);
    m_verdictLabel = new QLabel(this);
    m_verdict = new QComboBox(this);
    m_verdict->setObjectName(QStringLiteral("FilterVerdict"));
    m_sinceOn = new QCheckBox(this);
    m_sinceOn->setObjectName(QStringLiteral("FilterSinceOn"));
    m_since = new QDateEdit(QDate::currentDate().addMonths(-12), this);
    m_since->setObjectName(QStringLiteral("FilterSince"));
    m_untilOn = new QCheckBox(this);
    m_untilOn->setObjectName(QStringLiteral("FilterUntilOn"));
    m_until = new QDateEdit(QDate::currentDate(), this);
    m_until->setObjectName(QStringLiteral("FilterUntil"));
    for (QDateEdit *d : {m_since, m_until}) {
        d->setCalendarPopup(true);
        d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        d->setEnabled(false);
        d->setMinimumWidth(d->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00")) + 48);
    }
    filters->addWidget(m_unitLabel, 0, 0);
    filters->addWidget(m_unit, 0, 1);
    filters->addWidget(m_sinceOn, 0, 2);
    filters->addWidget(m_since, 0, 3);
    filters->addWidget(m_verdictLabel, 0, 4);
    filters->addWidget(m_verdict, 0, 5);
    filters->addWidget(m_technicianLabel, 1, 0);
    filters->addWidget(m_technician, 1, 1);
    filters->addWidget(m_untilOn, 1, 2);
    filters->addWidget(m_until, 1, 3);
    filters->setColumnStretch(6, 1);
    layout->addLayout(filters);

    m_model = new history::HistoryTableModel(&client->store(), this);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("HistoryTable"));
    m_table->setModel(m_model);
    m_table->setSortingEnabled(true);
    m_table->horizontalHeader()->setSortIndicator(history::HistoryTableModel::TimeColumn, Qt::DescendingOrder);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setWordWrap(false);
    // Sized for their texts without reading every row (the model reads a page at a time).
    m_table->setColumnWidth(history::HistoryTableModel::TimeColumn,
                            m_table->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + 24);
    m_table->setColumnWidth(history::HistoryTableModel::KindColumn,
                            m_table->fontMetrics().horizontalAdvance(QStringLiteral("Kimeneti kalibrálás")) + 24);
    layout->addWidget(m_table, 1);

    auto *buttons = new QHBoxLayout;
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("HistoryCount"));
    m_open = new QPushButton(this);
    m_open->setObjectName(QStringLiteral("OpenRecord"));
    m_export = new QPushButton(this);
    m_export->setObjectName(QStringLiteral("ExportCsv"));
    m_refresh = new QPushButton(this);
    m_refresh->setObjectName(QStringLiteral("RefreshHistory"));
    m_close = new QPushButton(this);
    m_close->setObjectName(QStringLiteral("CloseHistory"));
    m_verifyDocument = new QPushButton(this);
    m_verifyDocument->setObjectName(QStringLiteral("VerifyDocument"));
    buttons->addWidget(m_count, 1);
    for (QPushButton *b : {m_open, m_export, m_verifyDocument, m_refresh, m_close})
        buttons->addWidget(b);
    layout->addLayout(buttons);
    m_head = new QLabel(this);
    m_head->setObjectName(QStringLiteral("HistoryHead"));
    m_head->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(m_head);
    addCertificateControls(layout, buttons);

    openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    askExportPath = [this] {
        return QFileDialog::getSaveFileName(this, m_texts.exportCsv, QDir::homePath(), m_texts.csvFilter);
    };
    message = [this](QMessageBox::Icon icon, const QString &text) {
        QMessageBox box(icon, m_texts.windowTitle, text, QMessageBox::Ok, this);
        box.exec();
    };

    // Every change of a filter reads the rows again; typing in a combo's field counts once its
    // text is complete (Enter or leaving the field).
    for (QComboBox *box : {m_unit, m_technician}) {
        connect(box, &QComboBox::activated, this, &HistoryWindow::applyFilter);
        connect(box->lineEdit(), &QLineEdit::editingFinished, this, &HistoryWindow::applyFilter);
    }
    connect(m_verdict, &QComboBox::currentIndexChanged, this, &HistoryWindow::applyFilter);
    for (auto [on, date] : {std::pair{m_sinceOn, m_since}, std::pair{m_untilOn, m_until}}) {
        connect(on, &QCheckBox::toggled, date, &QWidget::setEnabled);
        connect(on, &QCheckBox::toggled, this, &HistoryWindow::applyFilter);
        connect(date, &QDateEdit::dateChanged, this, &HistoryWindow::applyFilter);
    }
    connect(m_open, &QPushButton::clicked, this, &HistoryWindow::openSelectedRecord);
    connect(m_table, &QTableView::doubleClicked, this, &HistoryWindow::openSelectedRecord);
    connect(m_export, &QPushButton::clicked, this, [this] {
        const QString path = askExportPath ? askExportPath() : QString();
        if (!path.isEmpty())
            exportTo(path);
    });
    connect(m_refresh, &QPushButton::clicked, this, &HistoryWindow::refresh);
    connect(m_verifyDocument, &QPushButton::clicked, this, &HistoryWindow::verifyDocumentRequested);
    connect(m_close, &QPushButton::clicked, this, &QWidget::close);
    connect(m_model, &QAbstractItemModel::modelReset, this, &HistoryWindow::updateCount);

    applyTexts();
    resize(900, 480);
    // Over the middle of the window it belongs to.
    if (parent)
        move(parent->geometry().center() - rect().center());
    refresh();
}

HistoryWindow::~HistoryWindow()
{
    // The filters' fields lose their focus while the window goes (hidden with the main window):
    // their "editing finished" must not reach a window already half taken apart.
    for (QComboBox *box : {m_unit, m_technician})
        box->lineEdit()->disconnect(this);
}

void HistoryWindow::setLanguage(language::Language language)
{
    m_language = language;
    applyTexts();
}

void HistoryWindow::applyTexts()
{
    m_texts = HistoryTexts::forLanguage(m_language);
    const HistoryTexts &t = m_texts;
    setWindowTitle(t.windowTitle);
    m_unitLabel->setText(t.filterUnit);
    m_technicianLabel->setText(t.filterTechnician);
    m_verdictLabel->setText(t.filterVerdict);
    m_sinceOn->setText(t.filterSince);
    m_untilOn->setText(t.filterUntil);
    m_open->setText(t.openRecord);
    m_export->setText(t.exportCsv);
    m_verifyDocument->setText(t.verifyDocumentButton);
    m_refresh->setText(t.refresh);
    m_close->setText(t.close);
    const QString name = language::name(m_language);
    const QSignalBlocker block(m_verdict);
    const int item = std::max(m_verdict->currentIndex(), 0);
    m_verdict->clear();
    m_verdict->addItem(t.anyValue);
    for (Verdict v : {Verdict::Pass, Verdict::Fail, Verdict::NotVerified})
        m_verdict->addItem(history::HistoryTableModel::verdictText(v, name), int(v));
    m_verdict->setCurrentIndex(item);
    m_model->setLanguage(name);
    applyCertificateTexts();
    updateCount();
}

void HistoryWindow::fillChoices(QComboBox *box, const QStringList &values)
{
    const QString typed = box->currentText();
    const QSignalBlocker block(box);
    box->clear();
    box->addItem(QString());
    box->addItems(values);
    box->setCurrentText(typed);
}

void HistoryWindow::refresh()
{
    if (m_client->ensureOpen()) {
        QStringList serials;
        for (const history::UnitSummary &u : m_client->store().units())
            serials << u.serial;
        fillChoices(m_unit, serials);
        fillChoices(m_technician, m_client->store().technicians());
    }
    const std::optional<history::Anchor> head = m_client->store().isOpen() ? m_client->store().head() : std::nullopt;
    m_head->setText(head ? m_texts.headShown.arg(head->text()) : QString());
    m_model->setFilter(filter());
    refreshCertificates();
}

history::Filter HistoryWindow::filter() const
{
    history::Filter f;
    f.serial = m_unit->currentText().trimmed();
    f.technician = m_technician->currentText().trimmed();
    if (m_sinceOn->isChecked())
        f.since = m_since->date().startOfDay();
    // Up to the end of the day shown.
    if (m_untilOn->isChecked())
        f.until = m_until->date().addDays(1).startOfDay();
    if (const QVariant v = m_verdict->currentData(); v.isValid())
        f.verdict = Verdict(v.toInt());
    return f;
}

void HistoryWindow::applyFilter()
{
    const history::Filter f = filter();
    const history::Filter &now = m_model->filter();
    if (f.serial == now.serial && f.technician == now.technician && f.since == now.since && f.until == now.until
        && f.verdict == now.verdict)
        return;
    m_model->setFilter(f);
}

void HistoryWindow::updateCount()
{
    const history::Store &store = m_client->store();
    if (!store.isOpen() && m_client->problem())
        m_count->setText(m_client->problem().text(language::name(m_language)));
    else
        m_count->setText(m_texts.rowsShown.arg(m_model->rowCount()));
}

bool HistoryWindow::openSelectedRecord()
{
    const QModelIndexList selected = m_table->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return false;
    const QString uuid = m_model->data(selected.first(), history::HistoryTableModel::UuidRole).toString();
    const std::optional<history::StoredEntry> stored = m_client->store().entryByUuid(uuid);
    QString pdf;
    if (stored) {
        // A record's PDF, or a certificate's (its draft, or as issued).
        for (const history::RecordFile &f : stored->entry.calibration.files + stored->entry.certificate.files)
            if (f.path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
                pdf = f.path;
    }
    if (pdf.isEmpty()) {
        message(QMessageBox::Information, m_texts.noRecordFile);
        return false;
    }
    if (!QFileInfo(pdf).isFile()) {
        message(QMessageBox::Warning, m_texts.recordFileMissing.arg(QDir::toNativeSeparators(pdf)));
        return false;
    }
    if (!openUrl(QUrl::fromLocalFile(pdf))) {
        message(QMessageBox::Warning, m_texts.noViewer.arg(QDir::toNativeSeparators(pdf)));
        return false;
    }
    return true;
}

bool HistoryWindow::exportTo(const QString &path)
{
    const QByteArray csv = m_model->exportCsv();
    if (const history::Problem &p = m_client->store().lastProblem(); csv.isEmpty() && p) {
        message(QMessageBox::Warning, m_texts.exportFailed.arg(p.text(language::name(m_language))));
        return false;
    }
    // Rows that cannot be read are not in the file: said, with their numbers and why.
    QStringList unreadable;
    for (const history::Store::UnreadableRow &u : m_client->store().unreadableRows())
        unreadable << QStringLiteral("%1: %2").arg(u.seq).arg(u.reason);
    const safefile::Status status = safefile::writeFile(path, csv);
    if (!status) {
        message(QMessageBox::Warning, m_texts.exportFailed.arg(status.error));
        return false;
    }
    if (!unreadable.isEmpty() && message)
        message(QMessageBox::Warning, m_texts.exportWithout.arg(QDir::toNativeSeparators(path), unreadable.join(QStringLiteral("; "))));
    return true;
}
