/*
 * Keeps one entry per serial, in the order in which the serials were first merged, and finds them
 * by linear search. Merging another set of results runs each of its entries through the same rule.
 */
#include "lumatra_swir/core/downloadresults.h"

namespace lumatra_swir::core {

DownloadResults::DownloadResults(quint64 serial, QStringList names)
{
    m_entries.append({serial, std::move(names)});
}

void DownloadResults::merge(quint64 serial, const QStringList &names)
{
    // Names are not deduplicated: 7 with [a], merged with 7 and [a, b], becomes [a, a, b] at its
    // old position.
    for (Entry &entry : m_entries) {
        if (entry.first == serial) {
            entry.second += names;
            return;
        }
    }
    m_entries.append({serial, names});
}

void DownloadResults::merge(const DownloadResults &other)
{
    for (const Entry &entry : other.m_entries)
        merge(entry.first, entry.second);
}

QList<quint64> DownloadResults::serials() const
{
    QList<quint64> result;
    result.reserve(m_entries.size());
    for (const Entry &entry : m_entries)
        result.append(entry.first);
    return result;
}

bool DownloadResults::contains(quint64 serial) const
{
    for (const Entry &entry : m_entries) {
        if (entry.first == serial)
            return true;
    }
    return false;
}

} // namespace lumatra_swir::core
