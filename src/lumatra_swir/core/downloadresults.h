#pragma once

#include <QList>
#include <QMetaType>
#include <QStringList>

#include <utility>

namespace lumatra_swir::core {

// Serial number -> names of the entries of its unpacked archive. Insertion
// order is what the user sees (one result row per serial, in map order), so
// this is a list of pairs and never a sorted map.
class DownloadResults
{
public:
    using Entry = std::pair<quint64, QStringList>;

    DownloadResults() = default;
    DownloadResults(quint64 serial, QStringList names);

    // Appends `names` to the entry of `serial`, or adds the entry at the end.
    void merge(quint64 serial, const QStringList &names);
    void merge(const DownloadResults &other);

    const QList<Entry> &entries() const { return m_entries; }
    QList<quint64> serials() const;
    bool isEmpty() const { return m_entries.isEmpty(); }
    qsizetype size() const { return m_entries.size(); }
    bool contains(quint64 serial) const;

    friend bool operator==(const DownloadResults &, const DownloadResults &) = default;

private:
    QList<Entry> m_entries;
};

} // namespace lumatra_swir::core

Q_DECLARE_METATYPE(lumatra_swir::core::DownloadResults)
