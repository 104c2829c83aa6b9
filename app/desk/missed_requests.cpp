/*
 * Reads the service's list of missed requests leniently, one element at a time. An element without
 * a readable time is dropped, while a bad id or mode only falls back to its default.
 */
#include "desk/missed_requests.h"

#include "text/iso_time.h"
#include "text/text_rules.h"

#include <nlohmann/json.hpp>

namespace fv {

namespace {
constexpr std::size_t kWindow = 20;
constexpr qsizetype kNameUnits = 80;
} // namespace

QList<MissedRequest> parseMissed(const nlohmann::ordered_json& value)
{
    QList<MissedRequest> out;
    if (!value.is_array())
        return out;
    // With 25 elements reading starts at index 5. The size is compared first because the unsigned
    // subtraction would wrap for a shorter list. Unusable elements among the last 20 are not made
    // up for by earlier ones.
    const std::size_t first = value.size() > kWindow ? value.size() - kWindow : 0;
    for (std::size_t i = first; i < value.size(); ++i) {
        const auto& record = value[i];
        if (!record.is_object())
            continue;
        const auto at = record.find("at");
        if (at == record.end() || !at->is_string())
            continue;
        const auto time = parseIsoTime(QString::fromStdString(at->get<std::string>()));
        if (!time)
            continue;
        MissedRequest missed;
        missed.at = *time;
        QString name = jsonStringOr(record.value("controllerName", nlohmann::ordered_json()));
        if (name.size() > kNameUnits) {
            name.truncate(kNameUnits);
            // The cut never leaves half a character behind.
            if (name.back().isHighSurrogate())
                name.chop(1);
        }
        missed.controllerName = name;
        const QString publicId = jsonStringOr(record.value("controllerPublicId", nlohmann::ordered_json()));
        missed.controllerPublicId = isAsciiDigits(publicId, 9) ? publicId : QString();
        // Compared as JSON, so a missing mode or one of another type is simply unequal and does
        // not throw.
        missed.unattended = record.value("mode", nlohmann::ordered_json()) == "unattended";
        out << missed;
    }
    return out;
}

} // namespace fv
