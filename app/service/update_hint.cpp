/*
 * Turns the service's update value into the single stored hint, or clears it when the value is no
 * object or holds neither a required update nor a valid latest version. The hint keeps the
 * endpoint key it came with, so asking about another endpoint gives false.
 */
#include "service/update_hint.h"

#include "service/endpoint_rules.h"
#include "service/web_origin.h"

namespace fv {

void UpdateService::setUpdate(const nlohmann::ordered_json& update, const QString& endpointKey, const QString& webOrigin)
{
    try {
        if (!update.is_object()) {
            hint.reset();
            return;
        }
        const auto text = [&](const char* key) {
            const auto it = update.find(key);
            return it != update.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
        };
        // A missing or non-boolean `required` counts as false.
        const bool required = update.value("required", nlohmann::ordered_json()).is_boolean() && update["required"].get<bool>();
        const QString latest = text("latestVersion");
        if (!required && !validVersion(latest)) {
            hint.reset();
            return;
        }
        Hint next;
        next.required = required;
        const QString minimum = text("minimumVersion");
        next.minimumVersion = validVersion(minimum) ? minimum : QString();
        next.latestVersion = validVersion(latest) ? latest : QString();
        const auto link = safeWebUrl(text("downloadUrl"));
        // A link of another origin, or an unusable one, gives way to the downloads page under
        // `webOrigin`.
        if (link && originOf(*link) == webOrigin)
            next.downloadUrl = link->toString();
        else
            next.downloadUrl = webOrigin + QStringLiteral("/downloads");
        next.endpointKey = endpointKey;
        // Assigned last, so a half-filled hint is not stored.
        hint = next;
    } catch (...) {
        hint.reset();
    }
}

QCoro::Task<void> UpdateService::startUpdates(QStringList)
{
    co_return;
}

bool UpdateService::updateRequired(const QString& endpointKey) const
{
    return hint && hint->endpointKey == endpointKey && hint->required;
}

} // namespace fv
