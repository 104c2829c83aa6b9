#include "media/connection_route.h"

#include <nlohmann/json.hpp>

#include <map>

namespace fv {

namespace {

// A member as text: a string as it is, anything else but null in its JSON form.
QString textOf(const nlohmann::json& report, const char* key)
{
    if (!report.is_object())
        return {};
    const auto it = report.find(key);
    if (it == report.end() || it->is_null())
        return {};
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

// An id member as text; none when it is absent or null.
std::optional<QString> idOf(const nlohmann::json& report, const char* key)
{
    if (!report.is_object() || !report.contains(key) || report[key].is_null())
        return std::nullopt;
    return textOf(report, key);
}

// The protocol to the relay when the report names one of the W3C values; webrtcbin 1.22 writes
// "none" where it does not know it, which is no protocol at all.
QString relayProtocolOf(const nlohmann::json& candidate)
{
    const QString protocol = textOf(candidate, "relayProtocol");
    return protocol == QLatin1String("udp") || protocol == QLatin1String("tcp") || protocol == QLatin1String("tls")
        ? protocol
        : QString();
}

} // namespace

bool ConnectionRoute::relayed() const
{
    return local == QLatin1String("relay") || remote == QLatin1String("relay");
}

QString ConnectionRoute::label() const
{
    return relayed() ? QStringLiteral("Relayed (TURN)") : QStringLiteral("Direct");
}

QString ConnectionRoute::toString() const
{
    QString text = QStringLiteral("local=") + local + QStringLiteral(" remote=") + remote;
    if (!relayProtocol.isEmpty())
        text += QStringLiteral(" relayProtocol=") + relayProtocol;
    return text;
}

std::optional<ConnectionRoute> selectedRoute(const std::vector<nlohmann::json>& reports)
{
    std::map<QString, const nlohmann::json*> byId;
    for (const auto& report : reports)
        if (const auto id = idOf(report, "id"))
            byId[*id] = &report;
    const auto lookup = [&](const std::optional<QString>& id) -> const nlohmann::json* {
        if (!id)
            return nullptr;
        const auto it = byId.find(*id);
        return it == byId.end() ? nullptr : it->second;
    };

    const nlohmann::json* pair = nullptr;
    for (const auto& report : reports)
        if (textOf(report, "type") == QLatin1String("transport"))
            if (const auto* named = lookup(idOf(report, "selectedCandidatePairId")))
                pair = named;
    if (!pair)
        for (const auto& report : reports)
            if (textOf(report, "type") == QLatin1String("candidate-pair")
                && report.value("nominated", nlohmann::json()) == true
                && textOf(report, "state") == QLatin1String("succeeded")) {
                pair = &report;
                break;
            }
    if (!pair)
        return std::nullopt;
    const auto* local = lookup(idOf(*pair, "localCandidateId"));
    const auto* remote = lookup(idOf(*pair, "remoteCandidateId"));
    if (!local || !remote)
        return std::nullopt;
    return ConnectionRoute{textOf(*local, "candidateType"), textOf(*remote, "candidateType"), relayProtocolOf(*local)};
}

} // namespace fv
