/*
 * Looks up entries in a statistics report by linear search. Results are pointers into `stats`, so
 * they hold only while the report lives and that vector is not changed.
 */
#include "media/rtc_stats.h"

namespace fv {

const nlohmann::json* RtcStatsReport::get(const QString& id) const
{
    const std::string key = id.toStdString();
    // An entry without an id compares as an empty string instead of throwing.
    for (const auto& entry : stats)
        if (entry.value("id", std::string()) == key)
            return &entry;
    return nullptr;
}

std::vector<const nlohmann::json*> RtcStatsReport::ofType(const QString& type) const
{
    const std::string key = type.toStdString();
    std::vector<const nlohmann::json*> result;
    for (const auto& entry : stats)
        if (entry.value("type", std::string()) == key)
            result.push_back(&entry);
    return result;
}

const nlohmann::json* RtcStatsReport::selectedCandidatePair() const
{
    const nlohmann::json* selected = nullptr;
    // A transport naming a pair that the report lacks is skipped; if several transports resolve,
    // the last one wins.
    for (const auto* transport : ofType(QStringLiteral("transport"))) {
        auto it = transport->find("selectedCandidatePairId");
        if (it != transport->end() && it->is_string())
            if (const auto* pair = get(QString::fromStdString(it->get<std::string>())))
                selected = pair;
    }
    if (selected)
        return selected;
    // Reached only when no transport led to a pair; a missing `nominated` counts as false.
    for (const auto* pair : ofType(QStringLiteral("candidate-pair")))
        if (pair->value("nominated", false) && pair->value("state", std::string()) == "succeeded")
            return pair;
    return nullptr;
}

} // namespace fv
