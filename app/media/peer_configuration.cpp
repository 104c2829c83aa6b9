/*
 * Builds the JSON that a peer connection is made from and derives ICE gathering addresses from a
 * service endpoint. The server list is normalised and checked first, so a refused relay-only
 * request throws before any configuration exists. Server entries are inspected only for TURN
 * addresses and otherwise copied as they came.
 */
#include "media/peer_configuration.h"

#include "platform/errors.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

namespace fv {

QString relayRequiredText()
{
    return QStringLiteral("Relay-only is selected on this device, but this service offers no TURN relay.");
}

bool hasTurnServer(const nlohmann::ordered_json& iceServers)
{
    static const QRegularExpression turn(QStringLiteral("^turns?:"), QRegularExpression::CaseInsensitiveOption);
    if (!iceServers.is_array())
        return false;
    for (const auto& entry : iceServers) {
        if (!entry.is_object())
            continue;
        const auto urls = entry.find("urls");
        if (urls == entry.end())
            continue;
        // One value is wrapped so that the loop handles both forms: "turn:a" becomes ["turn:a"].
        const nlohmann::ordered_json list = urls->is_array() ? *urls : nlohmann::ordered_json::array({*urls});
        for (const auto& url : list)
            if (url.is_string() && turn.match(QString::fromStdString(url.get<std::string>())).hasMatch())
                return true;
    }
    return false;
}

nlohmann::ordered_json peerConfiguration(const nlohmann::ordered_json& iceServers, bool relayOnly)
{
    // With relay-only on, null therefore fails as a missing TURN server, not as a wrong type.
    const nlohmann::ordered_json list = iceServers.is_null() ? nlohmann::ordered_json::array() : iceServers;
    if (!list.is_array())
        throw ArgumentError(QStringLiteral("The ICE servers are not a list"));
    if (relayOnly && !hasTurnServer(list))
        throw StateError(relayRequiredText());
    nlohmann::ordered_json configuration = nlohmann::ordered_json::object();
    configuration["iceServers"] = list;
    configuration["sdpSemantics"] = "unified-plan";
    if (relayOnly)
        configuration["iceTransportPolicy"] = "relay";
    return configuration;
}

QStringList iceAddressesFor(const QString& endpoint)
{
    const QString host = QUrl(endpoint).host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback())
        return {QStringLiteral("127.0.0.1")};
    return {};
}

} // namespace fv
