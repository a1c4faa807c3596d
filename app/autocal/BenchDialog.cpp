#include "BenchDialog.h"

#include "BenchProfile.h"
#include "InstrumentProfile.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace autocal {

namespace {

// The date edit's lowest date stands for "not given".
const QDate kNoDate(2000, 1, 1);

} // namespace

BenchDialog::BenchDialog(const QString &iniPath, language::Language language, QWidget *parent)
    : QDialog(parent), m_iniPath(iniPath), m_language(language)
{
    setObjectName(QStringLiteral("BenchDialog"));
    auto *layout = new QVBoxLayout(this);
    m_fields[0] = createFields(true);
    m_fields[1] = createFields(false);
    layout->addWidget(m_fields[0].group);
    layout->addWidget(m_fields[1].group);

    auto *buttons = new QHBoxLayout;
    m_test = new QPushButton(this);
    m_test->setObjectName(QStringLiteral("BenchTestConnection"));
    m_save = new QPushButton(this);
    m_save->setObjectName(QStringLiteral("BenchSave"));
    m_save->setDefault(true);
    m_cancel = new QPushButton(this);
    m_cancel->setObjectName(QStringLiteral("BenchCancel"));
    buttons->addWidget(m_test);
    buttons->addStretch();
    buttons->addWidget(m_save);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);

    connect(m_test, &QPushButton::clicked, this, &BenchDialog::testConnection);
    connect(m_save, &QPushButton::clicked, this, &BenchDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &BenchDialog::reject);
    connect(&m_probe, &BenchProbe::changed, this, &BenchDialog::showOutcomes);
    connect(&m_probe, &BenchProbe::finished, this, [this] { m_test->setEnabled(true); });

    setSettings(readBenchSettings(iniPath));
    applyLanguage(language);
    resize(560, sizeHint().height());
}

BenchDialog::Fields BenchDialog::createFields(bool calibrator)
{
    Fields f;
    const QString who = calibrator ? QStringLiteral("Calibrator") : QStringLiteral("Meter");
    f.group = new QGroupBox(this);
    f.group->setObjectName(who + QStringLiteral("Group"));
    auto *grid = new QGridLayout(f.group);
    f.profileLabel = new QLabel(f.group);
    f.profile = new QComboBox(f.group);
    f.profile->setObjectName(who + QStringLiteral("Profile"));
    // A lab's own profile file may be typed in by its path.
    f.profile->setEditable(true);
    f.profile->addItems(profileNames(calibrator));
    f.addressLabel = new QLabel(f.group);
    f.address = new QLineEdit(f.group);
    f.address->setObjectName(who + QStringLiteral("Address"));
    f.dueLabel = new QLabel(f.group);
    f.due = new QDateEdit(f.group);
    f.due->setObjectName(who + QStringLiteral("Due"));
    f.due->setCalendarPopup(true);
    f.due->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    f.due->setMinimumDate(kNoDate);
    f.due->setDate(kNoDate);
    grid->addWidget(f.profileLabel, 0, 0);
    grid->addWidget(f.profile, 0, 1, 1, 3);
    grid->addWidget(f.addressLabel, 1, 0);
    grid->addWidget(f.address, 1, 1, 1, 3);
    grid->addWidget(f.dueLabel, 2, 0);
    grid->addWidget(f.due, 2, 1);
    for (int i = 0; i < 4; ++i) {
        f.identityLabels[i] = new QLabel(f.group);
        f.identity[i] = new QLabel(f.group);
        f.identity[i]->setObjectName(who + QStringLiteral("Identity%1").arg(i));
        f.identity[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont bold = f.identity[i]->font();
        bold.setBold(true);
        f.identity[i]->setFont(bold);
        grid->addWidget(f.identityLabels[i], 3 + i / 2, (i % 2) * 2);
        grid->addWidget(f.identity[i], 3 + i / 2, (i % 2) * 2 + 1);
    }
    f.status = new QLabel(f.group);
    f.status->setObjectName(who + QStringLiteral("Status"));
    f.status->setWordWrap(true);
    f.status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(f.status, 5, 0, 1, 4);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    return f;
}

QStringList BenchDialog::profileNames(bool calibrator)
{
    const auto kind = calibrator ? bench::InstrumentProfile::Kind::Calibrator : bench::InstrumentProfile::Kind::Meter;
    QStringList names;
    for (const QString &folder : bench::InstrumentProfile::searchFolders()) {
        const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*.profile")}, QDir::Files, QDir::Name);
        for (const QFileInfo &file : files) {
            const QString name = file.completeBaseName();
            if (names.contains(name))
                continue;
            // Only profiles that load and are of the right kind are offered.
            if (const auto p = autocal::loadBenchProfile(file.filePath()); p && p->instrument.kind() == kind)
                names << name;
        }
    }
    return names;
}

void BenchDialog::applyLanguage(language::Language language)
{
    m_language = language;
    m_texts = AutoCalTexts::forLanguage(language);
    setWindowTitle(m_texts.benchTitle);
    for (int k = 0; k < 2; ++k) {
        Fields &f = m_fields[k];
        f.group->setTitle(k == 0 ? m_texts.calibrator : m_texts.meter);
        f.profileLabel->setText(m_texts.profile);
        f.addressLabel->setText(m_texts.address);
        f.address->setPlaceholderText(m_texts.addressHint);
        f.dueLabel->setText(m_texts.due);
        f.due->setSpecialValueText(m_texts.dueNotGiven);
        const QString *labels[4] = {&m_texts.maker, &m_texts.model, &m_texts.serial, &m_texts.firmware};
        for (int i = 0; i < 4; ++i)
            f.identityLabels[i]->setText(*labels[i]);
    }
    m_test->setText(m_texts.testConnection);
    m_save->setText(m_texts.save);
    m_cancel->setText(m_texts.cancel);
    // What a finished test said, in the new language from the next test on; the state words now.
    if (m_tested)
        showOutcomes();
}

BenchInstrumentSettings BenchDialog::fieldSettings(const Fields &f) const
{
    return {f.address->text().trimmed(), f.profile->currentText().trimmed(), f.due->date() == kNoDate ? QDate() : f.due->date()};
}

void BenchDialog::setFields(Fields &f, const BenchInstrumentSettings &s)
{
    f.address->setText(s.address);
    f.profile->setCurrentText(s.profile);
    f.due->setDate(s.due.isValid() && s.due > kNoDate ? s.due : kNoDate);
}

BenchSettings BenchDialog::settings() const { return {fieldSettings(m_fields[0]), fieldSettings(m_fields[1])}; }

void BenchDialog::setSettings(const BenchSettings &s)
{
    setFields(m_fields[0], s.calibrator);
    setFields(m_fields[1], s.meter);
}

void BenchDialog::testConnection()
{
    m_tested = true;
    m_test->setEnabled(false);
    m_probe.start(settings(), m_language);
}

void BenchDialog::showOutcome(Fields &f, const BenchProbe::Outcome &o)
{
    const bench::BenchIdentity none;
    const bench::BenchIdentity &id = o.identity ? *o.identity : none;
    const QString values[4] = {id.maker, id.model, id.serial, id.firmware};
    for (int i = 0; i < 4; ++i)
        f.identity[i]->setText(values[i]);
    QPalette p = f.status->palette();
    if (o.running) {
        f.status->setText(m_texts.testing);
        p.setColor(QPalette::WindowText, palette().color(QPalette::WindowText));
    } else if (!o.error.isEmpty()) {
        f.status->setText(o.error);
        p.setColor(QPalette::WindowText, QColor(192, 0, 0));
    } else {
        f.status->setText(m_texts.connected);
        p.setColor(QPalette::WindowText, QColor(0, 128, 0));
    }
    f.status->setPalette(p);
}

void BenchDialog::showOutcomes()
{
    showOutcome(m_fields[0], m_probe.calibrator());
    showOutcome(m_fields[1], m_probe.meter());
}

void BenchDialog::accept()
{
    if (const safefile::Status s = writeBenchSettings(m_iniPath, settings()); !s) {
        QMessageBox::warning(this, m_texts.benchTitle, m_texts.notSaved.arg(s.error));
        return;
    }
    QDialog::accept();
}

} // namespace autocal
