#include "HistoryTableModel.h"

#include <limits>

namespace history {

namespace {

bool magyar(const QString &language) { return language.compare(QLatin1String("magyar"), Qt::CaseInsensitive) == 0; }

SortColumn sortColumnOf(int column)
{
    switch (column) {
    case HistoryTableModel::TimeColumn: return SortColumn::Time;
    case HistoryTableModel::UnitColumn: return SortColumn::Unit;
    case HistoryTableModel::KindColumn: return SortColumn::Kind;
    case HistoryTableModel::TechnicianColumn: return SortColumn::Technician;
    case HistoryTableModel::VerdictColumn: return SortColumn::Verdict;
    case HistoryTableModel::VariantColumn: return SortColumn::Variant;
    case HistoryTableModel::FirmwareColumn: return SortColumn::Firmware;
    case HistoryTableModel::BenchColumn: return SortColumn::Bench;
    default: return SortColumn::Time;
    }
}

} // namespace

HistoryTableModel::HistoryTableModel(Store *store, QObject *parent) : QAbstractTableModel(parent), m_store(store)
{
    refresh();
}

QString HistoryTableModel::kindText(Kind kind, const QString &language)
{
    const bool hu = magyar(language);
    switch (kind) {
    case Kind::InputCalibration: return hu ? QStringLiteral("Bemenet kalibrálása") : QStringLiteral("Input calibration");
    case Kind::OutputCalibration: return hu ? QStringLiteral("Kimenet kalibrálása") : QStringLiteral("Output calibration");
    case Kind::SettingsWrite: return hu ? QStringLiteral("Beállítások írása") : QStringLiteral("Settings written");
    case Kind::FirmwareRefusal: return hu ? QStringLiteral("Elutasított firmware") : QStringLiteral("Firmware refused");
    case Kind::BenchKey: return hu ? QStringLiteral("Munkahely kulcsa") : QStringLiteral("Bench key");
    case Kind::NumberReserved: return hu ? QStringLiteral("Lefoglalt szám") : QStringLiteral("Number reserved");
    case Kind::CertificateDraft: return hu ? QStringLiteral("Bizonyítványtervezet") : QStringLiteral("Certificate draft");
    case Kind::CertificateApproved: return hu ? QStringLiteral("Jóváhagyott bizonyítvány") : QStringLiteral("Certificate approved");
    case Kind::NumberVoid: return hu ? QStringLiteral("Érvénytelen szám") : QStringLiteral("Number void");
    case Kind::ActionOpened: return hu ? QStringLiteral("Nyitott teendő") : QStringLiteral("Action opened");
    case Kind::ActionClosed: return hu ? QStringLiteral("Lezárt teendő") : QStringLiteral("Action closed");
    }
    return {};
}

QString HistoryTableModel::verdictText(Verdict verdict, const QString &language)
{
    const bool hu = magyar(language);
    switch (verdict) {
    case Verdict::None: return {};
    case Verdict::NotVerified: return hu ? QStringLiteral("nincs ellenőrizve") : QStringLiteral("not verified");
    case Verdict::Pass: return hu ? QStringLiteral("megfelelt") : QStringLiteral("pass");
    case Verdict::Fail: return hu ? QStringLiteral("nem felelt meg") : QStringLiteral("fail");
    }
    return {};
}

void HistoryTableModel::setLanguage(const QString &language)
{
    m_language = language;
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
    if (m_count > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

void HistoryTableModel::setFilter(const Filter &filter)
{
    m_filter = filter;
    refresh();
}

void HistoryTableModel::refresh()
{
    beginResetModel();
    m_pages.clear();
    m_recent.clear();
    m_count = m_store ? m_store->count(m_filter) : 0;
    endResetModel();
}

void HistoryTableModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= ColumnCount)
        return;
    emit layoutAboutToBeChanged();
    m_sort = {sortColumnOf(column), order};
    m_pages.clear();
    m_recent.clear();
    emit layoutChanged();
}

const QList<Row> *HistoryTableModel::page(qint64 index) const
{
    auto it = m_pages.constFind(index);
    if (it == m_pages.constEnd()) {
        if (m_recent.size() >= kCachedPages)
            m_pages.remove(m_recent.takeFirst());
        // Scrolling on from a page read before: seek past its last row instead of an offset,
        // which would count past every row before it.
        const auto before = m_pages.constFind(index - 1);
        QList<Row> rows = before != m_pages.constEnd() && before->size() == kPageRows
                              ? m_store->rowsAfter(m_filter, m_sort, before->last(), kPageRows)
                              : m_store->rows(m_filter, m_sort, index * kPageRows, kPageRows);
        it = m_pages.insert(index, rows);
    } else {
        m_recent.removeOne(index);
    }
    m_recent.append(index);
    return &*it;
}

std::optional<Row> HistoryTableModel::rowAt(int row) const
{
    if (!m_store || row < 0 || row >= rowCount())
        return std::nullopt;
    const QList<Row> *rows = page(row / kPageRows);
    const int at = row % kPageRows;
    return at < rows->size() ? std::optional<Row>(rows->at(at)) : std::nullopt;
}

int HistoryTableModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return int(std::min<qint64>(m_count, std::numeric_limits<int>::max()));
}

int HistoryTableModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant HistoryTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const std::optional<Row> r = rowAt(index.row());
    if (!r)
        return {};
    switch (role) {
    case SeqRole: return r->seq;
    case UuidRole: return r->uuid;
    case SupersededRole: return r->superseded;
    case CorrectsRole: return r->corrects;
    case Qt::DisplayRole:
        switch (index.column()) {
        case TimeColumn: return r->time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        case UnitColumn: return r->serial;
        case KindColumn: return kindText(r->kind, m_language);
        case TechnicianColumn: return r->technician;
        case VerdictColumn: return verdictText(r->verdict, m_language);
        case VariantColumn: return r->variant;
        case FirmwareColumn:
            return r->firmware == 0 ? QString()
                                    : QStringLiteral("V%1-%2-%3")
                                          .arg(r->firmware / 10000, 4, 10, QLatin1Char('0'))
                                          .arg((r->firmware / 100) % 100, 2, 10, QLatin1Char('0'))
                                          .arg(r->firmware % 100, 2, 10, QLatin1Char('0'));
        case BenchColumn: return r->bench;
        default: return {};
        }
    default: return {};
    }
}

QVariant HistoryTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    const bool hu = magyar(m_language);
    switch (section) {
    case TimeColumn: return hu ? QStringLiteral("Időpont") : QStringLiteral("Time");
    case UnitColumn: return hu ? QStringLiteral("Gyári szám") : QStringLiteral("Serial number");
    case KindColumn: return hu ? QStringLiteral("Esemény") : QStringLiteral("Event");
    case TechnicianColumn: return hu ? QStringLiteral("Technikus") : QStringLiteral("Technician");
    case VerdictColumn: return hu ? QStringLiteral("Eredmény") : QStringLiteral("Verdict");
    case VariantColumn: return hu ? QStringLiteral("Változat") : QStringLiteral("Variant");
    case FirmwareColumn: return QStringLiteral("Firmware");
    case BenchColumn: return hu ? QStringLiteral("Munkahely") : QStringLiteral("Bench");
    default: return {};
    }
}

} // namespace history
