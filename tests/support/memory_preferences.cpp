/*
 * Keeps preferences in a map in memory; a refused write returns false and leaves the map as it
 * was, while a refused read throws.
 */
#include "support/memory_preferences.h"

#include <stdexcept>

namespace fv {

std::optional<PrefValue> MemoryPreferences::value(const QString& key) const
{
    if (failReads)
        throw std::runtime_error("preferences unreadable");
    auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

bool MemoryPreferences::setValue(const QString& key, const PrefValue& value)
{
    if (failWrites)
        return false;
    m_values[key] = value;
    return true;
}

bool MemoryPreferences::remove(const QString& key)
{
    if (failWrites)
        return false;
    m_values.erase(key);
    return true;
}

// Sorted, as the map is, and readable even while failReads is set.
QStringList MemoryPreferences::keys() const
{
    QStringList out;
    for (const auto& [k, v] : m_values)
        out << k;
    return out;
}

} // namespace fv
