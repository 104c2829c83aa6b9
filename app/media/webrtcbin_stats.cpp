/*
 * Builds a statistics report in stages. statsFromWebrtcbin turns the reply's nested structures
 * into JSON entries; fillProbeStats and fillReceiverReports then edit that report in place,
 * finding entries by type, kind, id and SSRC, so both need it filled first. EncoderDropWatch and
 * ReceiverReports hold the state that outlasts a single report: the time of the last encoder drop,
 * and the newest report block per SSRC, which blocks() hands out in the form fillReceiverReports
 * takes.
 */
#include "media/webrtcbin_stats.h"

#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>

#include <algorithm>

namespace fv {

// A separator is dropped and only sets a flag, so "round-trip-time" gives "roundTripTime", two
// separators in a row capitalise one letter, and a trailing one vanishes.
QString w3cStatsName(const QString& gstName)
{
    QString result;
    bool upper = false;
    for (QChar c : gstName) {
        if (c == QLatin1Char('-') || c == QLatin1Char('_')) {
            upper = true;
            continue;
        }
        result += upper ? c.toUpper() : c;
        upper = false;
    }
    return result;
}

namespace {

nlohmann::json valueToJson(const GValue* value)
{
    const GType type = G_VALUE_TYPE(value);
    // Switching on the fundamental type lets every registered enum type reach the G_TYPE_ENUM
    // case, whatever its own GType is.
    switch (G_TYPE_FUNDAMENTAL(type)) {
    case G_TYPE_BOOLEAN:
        return bool(g_value_get_boolean(value));
    case G_TYPE_INT:
        return g_value_get_int(value);
    case G_TYPE_UINT:
        return g_value_get_uint(value);
    case G_TYPE_INT64:
        return g_value_get_int64(value);
    case G_TYPE_UINT64:
        return g_value_get_uint64(value);
    case G_TYPE_LONG:
        return g_value_get_long(value);
    case G_TYPE_ULONG:
        return g_value_get_ulong(value);
    case G_TYPE_FLOAT:
        return double(g_value_get_float(value));
    case G_TYPE_DOUBLE:
        return g_value_get_double(value);
    case G_TYPE_STRING: {
        const gchar* s = g_value_get_string(value);
        return s ? nlohmann::json(std::string(s)) : nlohmann::json();
    }
    case G_TYPE_ENUM: {
        GEnumClass* klass = G_ENUM_CLASS(g_type_class_ref(type));
        GEnumValue* v = g_enum_get_value(klass, g_value_get_enum(value));
        // The nick is copied into a std::string while the class reference is still held. A value
        // the enum does not define falls back to its number.
        nlohmann::json result = v ? nlohmann::json(std::string(v->value_nick))
                                  : nlohmann::json(g_value_get_enum(value));
        g_type_class_unref(klass);
        return result;
    }
    default:
        return nlohmann::json(); // structures, arrays, objects: not part of the W3C report
    }
}

nlohmann::json statsObject(const GstStructure* s)
{
    nlohmann::json object = nlohmann::json::object();
    const int n = gst_structure_n_fields(s);
    for (int i = 0; i < n; ++i) {
        const gchar* name = gst_structure_nth_field_name(s, i);
        const GValue* value = gst_structure_get_value(s, name);
        nlohmann::json converted = valueToJson(value);
        // Null stands for an unset string or an unsupported type. Leaving the member out lets
        // later contains() checks mean that a real value is there.
        if (converted.is_null())
            continue;
        object[w3cStatsName(QString::fromUtf8(name)).toStdString()] = std::move(converted);
    }
    return object;
}

} // namespace

RtcStatsReport statsFromWebrtcbin(const GstStructure* reply)
{
    RtcStatsReport report;
    if (!reply)
        return report;
    const int n = gst_structure_n_fields(reply);
    for (int i = 0; i < n; ++i) {
        const GValue* value = gst_structure_get_value(reply, gst_structure_nth_field_name(reply, i));
        if (!GST_VALUE_HOLDS_STRUCTURE(value))
            continue;
        nlohmann::json entry = statsObject(gst_value_get_structure(value));
        // Later steps look entries up by these two members, so a structure lacking either is
        // dropped.
        if (!entry.contains("id") || !entry.contains("type"))
            continue;
        report.stats.push_back(std::move(entry));
    }
    return report;
}

void fillProbeStats(RtcStatsReport& report, const std::vector<ProbeStats>& probes)
{
    // The kind of each RTP entry, from its codec when webrtcbin does not say.
    for (auto& entry : report.stats) {
        const std::string type = entry.value("type", std::string());
        // The substring also matches the remote-inbound-rtp and remote-outbound-rtp types. An
        // entry whose kind cannot be found here stays without one, and the video pass below skips
        // it.
        if (type.find("rtp") == std::string::npos || entry.contains("kind"))
            continue;
        if (auto codecId = entry.find("codecId"); codecId != entry.end() && codecId->is_string())
            if (const auto* codec = report.get(QString::fromStdString(codecId->get<std::string>()))) {
                const std::string mime = codec->value("mimeType", std::string());
                if (mime.rfind("video/", 0) == 0)
                    entry["kind"] = "video";
                else if (mime.rfind("audio/", 0) == 0)
                    entry["kind"] = "audio";
            }
    }
    // The first sending video probe supplies the figures for every video outbound-rtp entry, and
    // the first receiving one those for inbound-rtp. Without such a probe the entries keep what
    // webrtcbin gave.
    auto sender = std::find_if(probes.begin(), probes.end(),
                               [](const ProbeStats& p) { return p.kind == MediaKind::Video && p.sending; });
    auto receiver = std::find_if(probes.begin(), probes.end(),
                                 [](const ProbeStats& p) { return p.kind == MediaKind::Video && p.receiving; });
    for (auto& entry : report.stats) {
        const std::string type = entry.value("type", std::string());
        if (entry.value("kind", std::string()) != "video")
            continue;
        if (type == "outbound-rtp" && sender != probes.end()) {
            entry["frameWidth"] = sender->frameWidth;
            entry["frameHeight"] = sender->frameHeight;
            entry["framesPerSecond"] = sender->framesPerSecond;
            entry["framesEncoded"] = sender->framesEncoded;
            // The probes have no separate count of sent frames, so the encoded count serves for
            // both.
            entry["framesSent"] = sender->framesEncoded;
            entry["framesDropped"] = sender->framesDropped;
            if (!entry.contains("qualityLimitationReason"))
                entry["qualityLimitationReason"] = sender->cpuLimited ? "cpu" : "none";
        } else if (type == "inbound-rtp" && receiver != probes.end()) {
            entry["frameWidth"] = receiver->inFrameWidth;
            entry["frameHeight"] = receiver->inFrameHeight;
            entry["framesPerSecond"] = receiver->inFramesPerSecond;
            entry["framesDecoded"] = receiver->framesDecoded;
            entry["framesDropped"] = receiver->inFramesDropped;
            entry["freezeCount"] = receiver->freezeCount;
            entry["totalFreezesDuration"] = receiver->totalFreezesDuration;
        }
    }
    // A transport without a selected pair: the pair webrtcbin reports is the one in use.
    const auto pairs = report.ofType(QStringLiteral("candidate-pair"));
    for (auto& entry : report.stats) {
        if (entry.value("type", std::string()) != "transport" || entry.contains("selectedCandidatePairId")
            || pairs.empty())
            continue;
        entry["selectedCandidatePairId"] = pairs.front()->value("id", std::string());
    }
}

// Takes a running total, not a difference. If the total rises from 0 to 3 at 10,000,000 us,
// readings of 3 stay limited up to and including 12,500,000 us and stop at 12,500,001. Any rise
// restarts the window.
bool EncoderDropWatch::limited(quint64 dropped, qint64 nowUs)
{
    if (dropped > m_seen)
        m_lastDropUs = nowUs;
    // Stored even when the total fell, so a counter that starts again from zero is measured from
    // its new value.
    m_seen = dropped;
    return m_lastDropUs && nowUs - *m_lastDropUs <= windowUs;
}

std::vector<std::pair<quint32, ReportBlock>> ReceiverReports::blocksOf(GstBuffer* rtcp)
{
    std::vector<std::pair<quint32, ReportBlock>> out;
    // The reduced check also accepts RTCP that does not start with a sender or receiver report,
    // which the full compound check would reject.
    if (!rtcp || !gst_rtcp_buffer_validate_reduced(rtcp))
        return out;
    GstRTCPBuffer buffer = GST_RTCP_BUFFER_INIT;
    if (!gst_rtcp_buffer_map(rtcp, GST_MAP_READ, &buffer))
        return out;
    GstRTCPPacket packet;
    for (bool more = gst_rtcp_buffer_get_first_packet(&buffer, &packet); more;
         more = gst_rtcp_packet_move_to_next(&packet)) {
        const GstRTCPType type = gst_rtcp_packet_get_type(&packet);
        if (type != GST_RTCP_TYPE_SR && type != GST_RTCP_TYPE_RR)
            continue;
        const guint count = gst_rtcp_packet_get_rb_count(&packet);
        for (guint i = 0; i < count; ++i) {
            guint32 ssrc = 0, highest = 0, jitter = 0, lsr = 0, dlsr = 0;
            guint8 fraction = 0;
            gint32 lost = 0;
            gst_rtcp_packet_get_rb(&packet, i, &ssrc, &fraction, &lost, &highest, &jitter, &lsr, &dlsr);
            // The fraction is an 8-bit fixed-point number: 64 becomes 0.25, and the largest, 255,
            // about 0.996.
            out.emplace_back(ssrc, ReportBlock{fraction / 256.0, lost, highest});
        }
    }
    gst_rtcp_buffer_unmap(&buffer);
    return out;
}

void ReceiverReports::take(GstBuffer* rtcp)
{
    // Parsing happens before the lock is taken, so readers wait only for the map update.
    const auto blocks = blocksOf(rtcp);
    if (blocks.empty())
        return;
    std::lock_guard lock(m_mutex);
    // Blocks are written in packet order, so the last one for an SSRC wins. Streams absent from
    // this packet keep their earlier block.
    for (const auto& [ssrc, block] : blocks)
        m_blocks[ssrc] = block;
}

std::map<quint32, ReportBlock> ReceiverReports::blocks() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy made under the lock, so the caller can walk it while take() runs on another
    // thread.
    return m_blocks;
}

void fillReceiverReports(RtcStatsReport& report, const std::map<quint32, ReportBlock>& blocks)
{
    // New entries wait here until the loop ends: growing report.stats inside it would invalidate
    // the iteration, `out` and `existing`.
    std::vector<nlohmann::json> added;
    for (auto& out : report.stats) {
        if (out.value("type", std::string()) != "outbound-rtp")
            continue;
        const auto ssrc = out.find("ssrc");
        // The range check comes before the cast to quint32, which would otherwise wrap a bad value
        // onto some other stream's SSRC.
        if (ssrc == out.end() || !ssrc->is_number_integer() || ssrc->get<qint64>() < 0
            || ssrc->get<qint64>() > 0xffffffffLL)
            continue;
        const auto block = blocks.find(quint32(ssrc->get<qint64>()));
        if (block == blocks.end())
            continue;
        const std::string outId = out.value("id", std::string());
        const std::string id = "rtp-remote-inbound-stream-stats_" + std::to_string(block->first);
        // Matches by the id built above or by a localId pointing back at this outbound entry, so
        // webrtcbin's own entry is updated rather than duplicated.
        auto existing = std::find_if(report.stats.begin(), report.stats.end(), [&](const nlohmann::json& entry) {
            return entry.value("type", std::string()) == "remote-inbound-rtp"
                && (entry.value("id", std::string()) == id || entry.value("localId", std::string()) == outId);
        });
        nlohmann::json fresh = nlohmann::json::object();
        // `entry` refers either to the listed entry or to `fresh`, so the writes below serve both
        // cases.
        nlohmann::json& entry = existing != report.stats.end() ? *existing : fresh;
        if (existing == report.stats.end()) {
            entry["id"] = id;
            entry["type"] = "remote-inbound-rtp";
            entry["timestamp"] = out.value("timestamp", nlohmann::json(0));
            entry["ssrc"] = block->first;
            entry["localId"] = outId;
            for (const char* key : {"kind", "codecId", "transportId"})
                if (out.contains(key))
                    entry[key] = out[key];
        }
        entry["fractionLost"] = block->second.fractionLost;
        entry["packetsLost"] = block->second.packetsLost;
        // Must precede the move below, because `entry` may be `fresh`, which is empty of its id
        // once moved from.
        out["remoteId"] = entry["id"];
        if (existing == report.stats.end())
            added.push_back(std::move(fresh));
    }
    for (auto& entry : added)
        report.stats.push_back(std::move(entry));
}

} // namespace fv
