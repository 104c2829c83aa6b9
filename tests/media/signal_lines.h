#pragma once
// Descriptions and candidates as one JSON object a line, for the tests whose peer runs in a
// process of its own and signals over its standard input and output.
#include "media/rtc_types.h"

#include <QByteArray>
#include <nlohmann/json.hpp>
#include <optional>

namespace fvtest {

inline QByteArray descriptionLine(const fv::RtcSessionDescription& d)
{
    nlohmann::ordered_json j{{"type", fv::toString(d.type).toStdString()}, {"sdp", d.sdp.toStdString()}};
    return QByteArray::fromStdString(j.dump()) + '\n';
}

inline QByteArray candidateLine(const fv::RtcIceCandidate& c)
{
    nlohmann::ordered_json j{{"type", "candidate"}, {"candidate", c.candidate.toStdString()}};
    if (c.sdpMid)
        j["sdpMid"] = c.sdpMid->toStdString();
    if (c.sdpMLineIndex)
        j["sdpMLineIndex"] = *c.sdpMLineIndex;
    return QByteArray::fromStdString(j.dump()) + '\n';
}

struct SignalLine {
    std::optional<fv::RtcSessionDescription> description;
    std::optional<fv::RtcIceCandidate> candidate;
};

// None for a line that is neither.
inline std::optional<SignalLine> parseSignalLine(const QByteArray& line)
{
    const auto j = nlohmann::json::parse(line.toStdString(), nullptr, false);
    if (!j.is_object() || !j.contains("type") || !j["type"].is_string())
        return std::nullopt;
    const QString type = QString::fromStdString(j["type"].get<std::string>());
    SignalLine result;
    if (type == QStringLiteral("candidate")) {
        fv::RtcIceCandidate c;
        c.candidate = QString::fromStdString(j.value("candidate", std::string()));
        if (j.contains("sdpMid"))
            c.sdpMid = QString::fromStdString(j["sdpMid"].get<std::string>());
        if (j.contains("sdpMLineIndex"))
            c.sdpMLineIndex = j["sdpMLineIndex"].get<int>();
        result.candidate = c;
    } else if (const auto sdpType = fv::sdpTypeFromString(type)) {
        result.description = fv::RtcSessionDescription{*sdpType, QString::fromStdString(j.value("sdp", std::string()))};
    } else {
        return std::nullopt;
    }
    return result;
}

} // namespace fvtest
