#pragma once
// A statistics report as the W3C names it: one dictionary per stats object, each with its
// `id`, `type` and `timestamp` and camelCase members ("inbound-rtp", "outbound-rtp",
// "remote-inbound-rtp", "transport", "candidate-pair", "local-candidate", ...).
#include <QString>
#include <nlohmann/json.hpp>
#include <vector>

namespace fv {

struct RtcStatsReport {
    std::vector<nlohmann::json> stats;

    const nlohmann::json* get(const QString& id) const;
    std::vector<const nlohmann::json*> ofType(const QString& type) const;
    // The candidate pair the transport names as selected, else the first nominated pair
    // that succeeded; none when neither exists.
    const nlohmann::json* selectedCandidatePair() const;
};

} // namespace fv
