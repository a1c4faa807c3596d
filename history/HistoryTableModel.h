#pragma once

// The history's rows as a table for a view: filtered and sorted by the database, read a page at
// a time as the view scrolls, so a history of 100,000 calibrations opens as fast as one of ten.
// Plain Qt Core (a QAbstractTableModel); the History window puts a QTableView on it.
//
// Texts follow the window's language ("english" or "magyar"); times are shown in local time.

#include "HistoryStore.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>

namespace history {

class HistoryTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { TimeColumn, UnitColumn, KindColumn, TechnicianColumn, VerdictColumn, VariantColumn, FirmwareColumn,
                  BenchColumn, ColumnCount };
    enum Role { SeqRole = Qt::UserRole + 1, UuidRole, SupersededRole, CorrectsRole };
    static constexpr int kPageRows = 256;
    static constexpr int kCachedPages = 16;

    explicit HistoryTableModel(Store *store, QObject *parent = nullptr);

    void setLanguage(const QString &language);
    void setFilter(const Filter &filter);
    const Filter &filter() const { return m_filter; }
    const Sort &currentSort() const { return m_sort; }
    // Counts again and forgets the pages read (after rows were added).
    void refresh();
    // The row's columns (read when not cached); nothing outside 0..rowCount()-1.
    std::optional<Row> rowAt(int row) const;
    // The filter's rows as CSV, in the order shown.
    QByteArray exportCsv() const { return m_store->exportCsv(m_filter, m_sort); }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    static QString kindText(Kind kind, const QString &language);
    static QString verdictText(Verdict verdict, const QString &language);

private:
    const QList<Row> *page(qint64 index) const;

    Store *m_store;
    QString m_language = QStringLiteral("english");
    Filter m_filter;
    Sort m_sort;
    qint64 m_count = 0;
    mutable QHash<qint64, QList<Row>> m_pages;
    mutable QList<qint64> m_recent;    // pages, most recent last
};

} // namespace history
