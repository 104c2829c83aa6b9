#pragma once
// The quality loop's readings and messages: a statistics report turned into the sender's
// QualitySample or the receiver's ReceivedVideo (counters kept from the previous reading),
// the picture status text, and the checks of the three quality messages.
#include "session/quality_governor.h"

#include <nlohmann/json.hpp>

#include <QString>
#include <map>
#include <optional>
#include <vector>

namespace fv {

struct StatCounters {
    qint64 atMs = 0;
    std::map<std::string, std::optional<double>> values;
};

struct ReceivedVideo {
    std::optional<double> width;
    std::optional<double> height;
    std::optional<double> fps;
    qint64 freezes = 0;
    qint64 dropped = 0;
};

struct SenderReading {
    StatCounters counters;
    QualitySample sample;
};
struct ReceiverReading {
    StatCounters counters;
    ReceivedVideo video;
};

// `reports` are the W3C statistics objects (each with `id` and `type`).
SenderReading senderQualitySample(const std::vector<nlohmann::json>& reports,
                                  const std::optional<StatCounters>& previous, qint64 now);
ReceiverReading receiverQualitySample(const std::vector<nlohmann::json>& reports,
                                      const std::optional<StatCounters>& previous, qint64 now);

// "Auto (lowered: packet loss) · 1280×720 · 15 fps".
QString qualityLabel(const QString& mode, const std::optional<nlohmann::ordered_json>& peerState,
                     const std::optional<ReceivedVideo>& video);

nlohmann::ordered_json qualityStateMessage(const GovernorState& state, const QualitySettings& settings);
nlohmann::ordered_json qualityReportMessage(const ReceivedVideo& video);
nlohmann::ordered_json qualityModeMessage(const QString& mode);
bool validQualityState(const nlohmann::ordered_json& message);
bool validQualityReport(const nlohmann::ordered_json& message);
bool validQualityMode(const nlohmann::ordered_json& message);

} // namespace fv
