#include "OpenActionsPanel.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Who closes the action and what was done: both needed before OK is offered.
std::optional<OpenActionsPanel::Closing> askClosingDialog(QWidget *parent, const HistoryTexts &t, const QString &id)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("CloseActionDialog"));
    dialog.setWindowTitle(t.closeTitle.arg(id));
    auto *form = new QFormLayout;
    auto *by = new QLineEdit(&dialog);
    by->setObjectName(QStringLiteral("ClosedBy"));
    auto *note = new QLineEdit(&dialog);
    note->setObjectName(QStringLiteral("ClosingNote"));
    note->setMinimumWidth(360);
    form->addRow(t.closeBy, by);
    form->addRow(t.closeNote, note);
    auto *buttons = new QDialogButtonBox(&dialog);
    QPushButton *ok = buttons->addButton(t.closeOk, QDialogButtonBox::AcceptRole);
    buttons->addButton(t.closeCancel, QDialogButtonBox::RejectRole);
    const auto update = [=] { ok->setEnabled(!by->text().trimmed().isEmpty() && !note->text().trimmed().isEmpty()); };
    QObject::connect(by, &QLineEdit::textChanged, &dialog, update);
    QObject::connect(note, &QLineEdit::textChanged, &dialog, update);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    update();
    auto *layout = new QVBoxLayout(&dialog);
    layout->addLayout(form);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return OpenActionsPanel::Closing{by->text().trimmed(), note->text().trimmed()};
}

} // namespace

OpenActionsPanel::OpenActionsPanel(history::HistoryClient *client, language::Language language, QWidget *parent)
    : QGroupBox(parent), m_client(client), m_language(language)
{
    setObjectName(QStringLiteral("OpenActions"));
    auto *layout = new QHBoxLayout(this);
    m_table = new QTableWidget(0, 4, this);
    m_table->setObjectName(QStringLiteral("OpenActionsTable"));
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setWordWrap(false);
    // A few rows in view; the history's table keeps the room.
    m_table->setMaximumHeight(m_table->fontMetrics().lineSpacing() * 7);
    layout->addWidget(m_table, 1);
    m_close = new QPushButton(this);
    m_close->setObjectName(QStringLiteral("CloseAction"));
    auto *side = new QVBoxLayout;
    side->addWidget(m_close);
    side->addStretch(1);
    layout->addLayout(side);

    askClosing = [this](const QString &id) { return askClosingDialog(this, m_texts, id); };
    message = [this](QMessageBox::Icon icon, const QString &text) {
        QMessageBox box(icon, title(), text, QMessageBox::Ok, this);
        box.exec();
    };
    connect(m_close, &QPushButton::clicked, this, &OpenActionsPanel::closeSelected);
    connect(m_table, &QTableWidget::itemSelectionChanged, this,
            [this] { m_close->setEnabled(!m_table->selectionModel()->selectedRows().isEmpty()); });
    applyTexts();
}

void OpenActionsPanel::setLanguage(language::Language language)
{
    m_language = language;
    applyTexts();
}

void OpenActionsPanel::applyTexts()
{
    m_texts = HistoryTexts::forLanguage(m_language);
    setTitle(m_texts.openActions);
    m_close->setText(m_texts.closeAction);
    m_table->setHorizontalHeaderLabels({m_texts.colNumber, m_texts.colUnit, m_texts.colSince, m_texts.colWhat});
    fill();
}

void OpenActionsPanel::refresh(const QString &serial)
{
    m_serial = serial;
    m_problem.clear();
    m_actions.clear();
    if (m_client->store().isOpen() || m_client->ensureOpen()) {
        certify::Issuer issuer(*m_client, {}, m_language);
        bool ok = false;
        m_actions = issuer.openActions(serial, &ok);
        if (!ok)
            m_problem = issuer.message();
    }
    fill();
}

void OpenActionsPanel::fill()
{
    const QString selected = [this] {
        const QModelIndexList rows = m_table->selectionModel()->selectedRows();
        return rows.isEmpty() ? QString() : m_table->item(rows.first().row(), 0)->text();
    }();
    m_table->clearContents();
    m_table->setRowCount(int(m_actions.size()));
    for (int i = 0; i < m_actions.size(); ++i) {
        const certify::OpenAction &a = m_actions[i];
        // The words the row keeps, in the window's language where the program knows them.
        const QString what = a.about == certify::kNotifyCustomer ? certify::notifyCustomerText(m_language) : a.what;
        const QStringList cells{a.id, a.serial, a.since.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")), what};
        for (int c = 0; c < cells.size(); ++c)
            m_table->setItem(i, c, new QTableWidgetItem(cells[c]));
        if (a.id == selected)
            m_table->selectRow(i);
    }
    m_table->resizeColumnsToContents();
    m_table->setToolTip(m_problem);
    m_close->setEnabled(!m_table->selectionModel()->selectedRows().isEmpty());
}

bool OpenActionsPanel::closeSelected()
{
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    if (rows.isEmpty() || rows.first().row() >= m_actions.size()) {
        message(QMessageBox::Information, m_texts.closeNothing);
        return false;
    }
    const QString id = m_actions[rows.first().row()].id;
    const std::optional<Closing> closing = askClosing ? askClosing(id) : std::nullopt;
    if (!closing)
        return false;
    certify::Issuer issuer(*m_client, {}, m_language);
    const certify::Outcome r = issuer.closeAction(id, closing->by, closing->note);
    if (r.stored)
        emit rowsRecorded();
    refresh(m_serial);
    if (!r.done()) {
        message(QMessageBox::Warning, r.message);
        return false;
    }
    if (r.status != certify::Status::Done)
        message(QMessageBox::Warning, r.message);
    return true;
}
