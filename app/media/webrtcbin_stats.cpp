#include "media/webrtcbin_stats.h"

#include <gst/gst.h>

namespace fv {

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
    switch (G_TYPE_FUNDAMENTAL(type)) {
    case G_TYPE_BOOLEAN: return bool(g_value_get_boolean(value));
    case G_TYPE_INT: return g_value_get_int(value);
    case G_TYPE_UINT: return g_value_get_uint(value);
    case G_TYPE_INT64: return g_value_get_int64(value);
    case G_TYPE_UINT64: return g_value_get_uint64(value);
    case G_TYPE_LONG: return g_value_get_long(value);
    case G_TYPE_ULONG: return g_value_get_ulong(value);
    case G_TYPE_FLOAT: return double(g_value_get_float(value));
    case G_TYPE_DOUBLE: return g_value_get_double(value);
    case G_TYPE_STRING: {
        const gchar* s = g_value_get_string(value);
        return s ? nlohmann::json(std::string(s)) : nlohmann::json();
    }
    case G_TYPE_ENUM: {
        GEnumClass* klass = G_ENUM_CLASS(g_type_class_ref(type));
        GEnumValue* v = g_enum_get_value(klass, g_value_get_enum(value));
        nlohmann::json result = v ? nlohmann::json(std::string(v->value_nick)) : nlohmann::json(g_value_get_enum(value));
        g_type_class_unref(klass);
        return result;
    }
    default: return nlohmann::json(); // structures, arrays, objects: not part of the W3C report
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
    auto sender = std::find_if(probes.begin(), probes.end(), [](const ProbeStats& p) { return p.kind == MediaKind::Video && p.sending; });
    auto receiver = std::find_if(probes.begin(), probes.end(), [](const ProbeStats& p) { return p.kind == MediaKind::Video && p.receiving; });
    for (auto& entry : report.stats) {
        const std::string type = entry.value("type", std::string());
        if (entry.value("kind", std::string()) != "video")
            continue;
        if (type == "outbound-rtp" && sender != probes.end()) {
            entry["frameWidth"] = sender->frameWidth;
            entry["frameHeight"] = sender->frameHeight;
            entry["framesPerSecond"] = sender->framesPerSecond;
            entry["framesEncoded"] = sender->framesEncoded;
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
        if (entry.value("type", std::string()) != "transport" || entry.contains("selectedCandidatePairId") || pairs.empty())
            continue;
        entry["selectedCandidatePairId"] = pairs.front()->value("id", std::string());
    }
}

bool EncoderDropWatch::limited(quint64 dropped, qint64 nowUs)
{
    if (dropped > m_seen)
        m_lastDropUs = nowUs;
    m_seen = dropped;
    return m_lastDropUs && nowUs - *m_lastDropUs <= windowUs;
}

} // namespace fv
