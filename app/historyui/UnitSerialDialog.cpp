#include "UnitSerialDialog.h"

#include "NameCheck.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

UnitSerialDialog::UnitSerialDialog(const HistoryTexts &t, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("UnitSerialDialog"));
    setWindowTitle(t.serialTitle);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(t.serialPrompt, this));
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("UnitSerial"));
    // Longer than any label's number; a scanner that runs on without Enter is cut off here.
    m_edit->setMaxLength(64);
    m_edit->setMinimumWidth(280);
    layout->addWidget(m_edit);
    // Why OK stays off for what was typed or scanned (a tab, a direction mark), in words.
    m_why = new QLabel(t.serialRefused, this);
    m_why->setObjectName(QStringLiteral("UnitSerialRefused"));
    m_why->setWordWrap(true);
    m_why->hide();
    layout->addWidget(m_why);
    auto *buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(t.serialOk, QDialogButtonBox::AcceptRole);
    m_ok->setObjectName(QStringLiteral("UnitSerialOk"));
    m_ok->setDefault(true);
    m_ok->setEnabled(false);
    buttons->addButton(t.serialCancel, QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The same check as every program's (history::serialProblem).
    connect(m_edit, &QLineEdit::textChanged, this, [this] {
        const std::optional<history::NameProblem> problem = history::serialProblem(m_edit->text());
        m_ok->setEnabled(!problem);
        m_why->setVisible(problem && problem->fault == history::NameFault::Control);
    });
    m_edit->setFocus();
}

QString UnitSerialDialog::serial() const { return m_edit->text().trimmed(); }

QString UnitSerialDialog::ask(const HistoryTexts &texts, QWidget *parent)
{
    UnitSerialDialog d(texts, parent);
    return d.exec() == QDialog::Accepted && !history::serialProblem(d.serial()) ? d.serial() : QString();
}
