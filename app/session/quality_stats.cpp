/*
 * Turns WebRTC statistics reports into quality samples, and builds, checks and words the quality
 * messages that go between the two sides. The sender and receiver readings each return their raw
 * counters with the sample; the caller hands these back as the previous counters next time, since
 * rates and differences need two readings. Sender samples are what the governor grades, while
 * receiver readings feed qualityReportMessage and qualityLabel. The builders and the validators
 * share the same ranges, so a change to a limit has to be made in both.
 */
#include "session/quality_stats.h"

#include <cmath>

namespace fv {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

namespace {

// Gives none for a non-object, a missing key, a value that is no number and a number that is not
// finite. Callers can therefore read from an empty object without checking first.
template <typename J> std::optional<double> num(const J& object, const char* key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return std::nullopt;
    const double value = it->template get<double>();
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// A missing or unusable value fails the check, so this also makes the field mandatory.
template <typename J> bool numIn(const J& object, const char* key, double low, double high)
{
    const auto value = num(object, key);
    return value && *value >= low && *value <= high;
}

// Compares by value and not by JSON type: 5.0 passes as a whole number, 5.5 does not.
template <typename J> bool intIn(const J& object, const char* key, qint64 low, qint64 high)
{
    const auto value = num(object, key);
    return value && std::floor(*value) == *value && *value >= double(low) && *value <= double(high);
}

std::string text(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// mediaType is consulted only when kind is absent; a kind that is not a string does not fall back
// to it.
std::string kindOf(const Json& report)
{
    if (report.contains("kind"))
        return text(report, "kind");
    return text(report, "mediaType");
}

// An id that is not a string is used as its JSON text, so it can still serve as a key in the
// lookup map.
std::string idOf(const Json& report)
{
    const auto it = report.find("id");
    if (it == report.end())
        return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// The report of `type` and video kind with the largest `counter`, replaced only by a strictly
// larger one.
const Json* largestVideo(const std::vector<Json>& reports, const char* type, const char* counter)
{
    const Json* best = nullptr;
    double bestValue = 0;
    for (const Json& report : reports) {
        if (!report.is_object() || text(report, "type") != type || kindOf(report) != "video")
            continue;
        // A missing counter counts as 0, and the first matching report is taken even then, so a
        // stream that has sent nothing yet is still found.
        const double value = num(report, counter).value_or(0);
        if (!best || value > bestValue) {
            best = &report;
            bestValue = value;
        }
    }
    return best;
}

// None means either no previous reading or a figure that was unknown in it; both rule out a
// difference.
std::optional<double> counter(const std::optional<StatCounters>& counters, const std::string& name)
{
    if (!counters)
        return std::nullopt;
    const auto it = counters->values.find(name);
    return it == counters->values.end() ? std::nullopt : it->second;
}

// Both results are static, so the returned reference stays valid. An unknown cause gives an empty
// text, which qualityLabel leaves out.
const QString& causeWords(const QString& cause)
{
    static const std::map<QString, QString> words{{QStringLiteral("loss"), QStringLiteral("packet loss")},
                                                  {QStringLiteral("freeze"), QStringLiteral("the picture froze")},
                                                  {QStringLiteral("bandwidth"), QStringLiteral("low bandwidth")},
                                                  {QStringLiteral("cpu"), QStringLiteral("busy processor")}};
    static const QString none;
    const auto it = words.find(cause);
    return it == words.end() ? none : it->second;
}

} // namespace

// Picks the picture's outbound stream, the receiver's report on it and the network route in use,
// then fills each figure from the best source that has it. What no source gives stays unset and is
// treated as unknown by the governor.
SenderReading senderQualitySample(const std::vector<Json>& reports, const std::optional<StatCounters>& previous,
                                  qint64 now)
{
    // The pointers refer into reports, which must not change while the map is in use.
    std::map<std::string, const Json*> byId;
    for (const Json& report : reports)
        if (report.is_object())
            byId[idOf(report)] = &report;
    const Json* outbound = largestVideo(reports, "outbound-rtp", "bytesSent");
    const Json* remote = nullptr;
    for (const Json& report : reports) {
        if (!report.is_object() || text(report, "type") != "remote-inbound-rtp" || kindOf(report) != "video")
            continue;
        // A report that names another stream is skipped, one without localId is accepted. The loop
        // does not stop at a match, so the last one counts.
        if (outbound && report.contains("localId") && idOf(*outbound) != text(report, "localId"))
            continue;
        remote = &report;
    }
    // webrtcbin lists the retransmission stream as an outbound stream of its own, and at times
    // the receiver's report only for that one. Its packets take the same path, so its share of
    // lost packets stands for the picture's; its counters do not match the picture's and are
    // not compared with them.
    const Json* sameRoute = nullptr;
    if (!remote && outbound)
        for (const Json& report : reports)
            if (report.is_object() && text(report, "type") == "remote-inbound-rtp" && kindOf(report) == "video"
                && text(report, "transportId") == text(*outbound, "transportId") && num(report, "fractionLost"))
                sameRoute = &report;
    const Json* pair = nullptr;
    for (const Json& report : reports) {
        if (!report.is_object() || text(report, "type") != "transport")
            continue;
        // The transport's own choice of pair comes first. The contains check keeps a transport
        // without a selected pair from matching a report that has no id, since both would look up
        // the same empty key.
        if (const auto it = byId.find(text(report, "selectedCandidatePairId"));
            it != byId.end() && report.contains("selectedCandidatePairId"))
            pair = it->second;
    }
    // Used when no transport names a known pair: a nominated pair whose checks succeeded takes its
    // place.
    if (!pair)
        for (const Json& report : reports)
            if (report.is_object() && text(report, "type") == "candidate-pair"
                && report.value("nominated", Json()) == Json(true) && text(report, "state") == "succeeded")
                pair = &report;
    // With an empty object in place of an absent report, the reads below simply give none.
    const Json none = Json::object();
    const Json& out = outbound ? *outbound : none;
    const Json& rem = remote ? *remote : none;
    const Json& route = pair ? *pair : none;

    SenderReading reading;
    reading.counters.atMs = now;
    reading.counters.values["bytesSent"] = num(out, "bytesSent");
    reading.counters.values["packetsSent"] = num(out, "packetsSent");
    reading.counters.values["packetsLost"] = num(rem, "packetsLost");
    // Stays 0 on the first reading. The divisions below run only for a positive value, so a
    // repeated or earlier time yields no rate.
    const double elapsed = previous ? double(now - previous->atMs) / 1000.0 : 0;

    QualitySample& sample = reading.sample;
    sample.atMs = now;
    // The receiver's fraction for the picture is preferred, then the one from the same route, and
    // only then the difference of the counters.
    if (const auto fraction = num(rem, "fractionLost")) {
        sample.loss = fraction;
    } else if (sameRoute) {
        sample.loss = num(*sameRoute, "fractionLost");
    } else if (elapsed > 0) {
        const auto sentNow = reading.counters.values["packetsSent"];
        const auto lostNow = reading.counters.values["packetsLost"];
        const auto sentBefore = counter(previous, "packetsSent");
        const auto lostBefore = counter(previous, "packetsLost");
        if (sentNow && lostNow && sentBefore && lostBefore) {
            const double sent = *sentNow - *sentBefore;
            const double lost = *lostNow - *lostBefore;
            // If packetsSent goes from 1000 to 1200 and packetsLost from 10 to 16, the loss is 6 /
            // 200 = 0.03. A counter that restarted gives a negative difference and no loss figure.
            if (sent > 0 && lost >= 0)
                sample.loss = std::min(lost / sent, 1.0);
        }
    }
    if (sample.loss)
        sample.loss = std::clamp(*sample.loss, 0.0, 1.0);
    // The reports give seconds: 0.045 becomes 45 ms. The receiver's figure wins over the route's.
    if (const auto rtt = num(rem, "roundTripTime"))
        sample.rttMs = std::llround(1000 * *rtt);
    else if (const auto current = num(route, "currentRoundTripTime"))
        sample.rttMs = std::llround(1000 * *current);
    if (const auto available = num(route, "availableOutgoingBitrate"))
        sample.availableKbps = std::llround(*available / 1000);
    const auto bytesNow = reading.counters.values["bytesSent"];
    const auto bytesBefore = counter(previous, "bytesSent");
    // 500000 more bytes in 2 s are 2000 kbit/s. A counter that went back gives 0, not a negative
    // rate.
    if (elapsed > 0 && bytesNow && bytesBefore)
        sample.sentKbps = std::max<qint64>(0, std::llround((*bytesNow - *bytesBefore) * 8 / elapsed / 1000));
    // Left unset when the report has no reason, which the governor does not take as "none".
    if (const auto it = out.find("qualityLimitationReason"); it != out.end() && it->is_string())
        sample.limitation = QString::fromStdString(it->get<std::string>());
    sample.fps = num(out, "framesPerSecond");
    sample.width = num(out, "frameWidth");
    sample.height = num(out, "frameHeight");
    return reading;
}

// Freezes and dropped frames come as running totals and are reported as the increase since the
// previous reading; size and frame rate are the current values.
ReceiverReading receiverQualitySample(const std::vector<Json>& reports, const std::optional<StatCounters>& previous,
                                      qint64 now)
{
    const Json* inbound = largestVideo(reports, "inbound-rtp", "bytesReceived");
    const Json none = Json::object();
    const Json& in = inbound ? *inbound : none;
    ReceiverReading reading;
    reading.counters.atMs = now;
    reading.counters.values["freezeCount"] = num(in, "freezeCount");
    reading.counters.values["framesDropped"] = num(in, "framesDropped");
    auto delta = [&](const std::string& name) -> qint64 {
        const auto now = reading.counters.values[name];
        const auto before = counter(previous, name);
        // The first reading gives 0 instead of the total so far, so old freezes are not reported
        // as new. A restarted counter also gives 0.
        if (!now || !before)
            return 0;
        return std::max<qint64>(0, std::llround(*now - *before));
    };
    reading.video.width = num(in, "frameWidth");
    reading.video.height = num(in, "frameHeight");
    reading.video.fps = num(in, "framesPerSecond");
    reading.video.freezes = delta("freezeCount");
    reading.video.dropped = delta("framesDropped");
    return reading;
}

// A full label reads "Auto (lowered: packet loss) · 1280×720 · 24 fps"; parts with unknown figures
// are left out.
QString qualityLabel(const QString& mode, const std::optional<OJson>& peerState,
                     const std::optional<ReceivedVideo>& video)
{
    const QString normal = normalQualityMode(mode);
    QString label = normal == quality::kQuality ? QStringLiteral("Best quality")
        : normal == quality::kSpeed             ? QStringLiteral("Best speed")
                                                : QStringLiteral("Auto");
    // The reason is shown only when the peer runs in auto mode above level 0. value() throws on
    // anything but an object, so a given peerState must be one.
    if (peerState && peerState->value("mode", OJson()) == OJson("auto") && num(*peerState, "level").value_or(0) > 0) {
        const OJson cause = peerState->value("cause", OJson());
        if (cause.is_string()) {
            const QString& words = causeWords(QString::fromStdString(cause.get<std::string>()));
            if (!words.isEmpty())
                label += QStringLiteral(" (lowered: ") + words + u')';
        }
    }
    QStringList parts{label};
    if (video && video->width && video->height && *video->width > 0 && *video->height > 0)
        parts << QString::number(std::llround(*video->width)) + QChar(0x00D7)
                + QString::number(std::llround(*video->height));
    if (video && video->fps)
        parts << QString::number(std::llround(*video->fps)) + QStringLiteral(" fps");
    return parts.join(QStringLiteral(" · "));
}

OJson qualityStateMessage(const GovernorState& state, const QualitySettings& settings)
{
    OJson message;
    message["v"] = 1;
    message["type"] = "quality.state";
    message["mode"] = state.mode.toStdString();
    message["level"] = state.level;
    // Without a cause the field is sent as null, which validQualityState accepts.
    message["cause"] = state.cause ? OJson(state.cause->toStdString()) : OJson();
    message["scale"] = settings.scale;
    message["fps"] = settings.fps;
    message["maxKbps"] = settings.maxKbps;
    return message;
}

OJson qualityReportMessage(const ReceivedVideo& video)
{
    OJson message;
    message["v"] = 1;
    message["type"] = "quality.report";
    // The caps are the upper limits of validQualityReport, so a very large count is cut down and
    // the message is not refused for it.
    message["freezes"] = std::min<qint64>(video.freezes, 10000);
    message["dropped"] = std::min<qint64>(video.dropped, 1000000);
    // An unknown rate is left out; the validator takes an absent fps as valid.
    if (video.fps)
        message["fps"] = std::min(*video.fps, 1000.0);
    return message;
}

OJson qualityModeMessage(const QString& mode)
{
    OJson message;
    message["v"] = 1;
    message["type"] = "quality.mode";
    // Normalised first, so the message carries one of the three modes that isMode accepts.
    message["mode"] = normalQualityMode(mode).toStdString();
    return message;
}

namespace {
bool isMode(const OJson& value)
{
    return value == OJson("auto") || value == OJson("quality") || value == OJson("speed");
}
} // namespace

bool validQualityState(const OJson& m)
{
    // The object check has to come first, because value() throws on other JSON types.
    if (!m.is_object() || !isMode(m.value("mode", OJson())))
        return false;
    // An absent cause reads as null and passes; any text outside the four known causes is refused.
    const OJson cause = m.value("cause", OJson());
    if (!(cause.is_null() || cause == OJson("loss") || cause == OJson("freeze") || cause == OJson("bandwidth")
          || cause == OJson("cpu")))
        return false;
    // Scale may be a fraction such as 1.25, while the other three must be whole. A maxKbps of 0 is
    // valid and means no cap.
    return intIn(m, "level", 0, qualityMaxLevel) && numIn(m, "scale", 1, 16) && intIn(m, "fps", 1, 240)
        && intIn(m, "maxKbps", 0, 1000000);
}

bool validQualityReport(const OJson& m)
{
    if (!m.is_object() || !intIn(m, "freezes", 0, 10000) || !intIn(m, "dropped", 0, 1000000))
        return false;
    // Absent and null both pass, but a value that is present must be a number from 0 to 1000.
    const OJson fps = m.value("fps", OJson());
    return fps.is_null() || numIn(m, "fps", 0, 1000);
}

bool validQualityMode(const OJson& m)
{
    return m.is_object() && isMode(m.value("mode", OJson()));
}

} // namespace fv
