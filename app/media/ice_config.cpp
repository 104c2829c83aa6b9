/*
 * Turns a W3C style configuration into checked settings, and those into the URL forms webrtcbin
 * takes. rtcConfigurationFromJson() checks the map and runs each server URL through parseIceUrl(),
 * but stores the URLs as text. The two webrtcbin functions therefore parse them again, and can
 * throw themselves when given a server list built another way. Bad input is reported by throwing
 * RtcError, so no partly filled configuration is returned.
 */
#include "media/ice_config.h"

#include "media/rtc_types.h"

#include <QUrl>
#include <nlohmann/json.hpp>

namespace fv {

namespace {

// The value must be known to be text: on another type get() throws the JSON library's own
// exception instead of an RtcError.
QString jsonString(const nlohmann::json& value)
{
    return QString::fromStdString(value.get<std::string>());
}

RtcIceServer iceServerFromJson(const nlohmann::json& entry, size_t index)
{
    // Errors name the entry by its position, as in "iceServers[1].urls", and leave out the values,
    // which may be secret.
    const QString where = QStringLiteral("iceServers[%1]").arg(index);
    if (!entry.is_object())
        throw RtcError(QStringLiteral("TypeError"), where + QStringLiteral(" is not a dictionary"));
    RtcIceServer server;
    auto urls = entry.find("urls");
    if (urls == entry.end())
        throw RtcError(QStringLiteral("TypeError"), where + QStringLiteral(" has no urls"));
    if (urls->is_string()) {
        server.urls.append(jsonString(*urls));
    } else if (urls->is_array()) {
        for (const auto& url : *urls) {
            if (!url.is_string())
                throw RtcError(QStringLiteral("TypeError"),
                               where + QStringLiteral(".urls holds a value that is not text"));
            server.urls.append(jsonString(url));
        }
    } else {
        throw RtcError(QStringLiteral("TypeError"), where + QStringLiteral(".urls is neither text nor a list"));
    }
    // Both fields are optional here, null counting as absent, since STUN needs neither. A TURN
    // server lacking one is refused only in webrtcbinTurnUrls().
    for (const char* key : {"username", "credential"}) {
        auto it = entry.find(key);
        if (it == entry.end() || it->is_null())
            continue;
        if (!it->is_string())
            throw RtcError(QStringLiteral("TypeError"),
                           where + QStringLiteral(".") + QString::fromLatin1(key) + QStringLiteral(" is not text"));
        (std::string_view(key) == "username" ? server.username : server.credential) = jsonString(*it);
    }
    for (const auto& url : server.urls)
        parseIceUrl(url); // rejects a malformed URL now rather than when ICE starts
    return server;
}

} // namespace

RtcConfiguration rtcConfigurationFromJson(const nlohmann::json& configuration)
{
    if (!configuration.is_object())
        throw RtcError(QStringLiteral("TypeError"), QStringLiteral("The configuration is not a dictionary"));
    // The local addresses and the jitter latency are not read from the map and keep their
    // defaults.
    RtcConfiguration result;
    if (auto servers = configuration.find("iceServers"); servers != configuration.end() && !servers->is_null()) {
        if (!servers->is_array())
            throw RtcError(QStringLiteral("TypeError"), QStringLiteral("iceServers is not a list"));
        for (size_t i = 0; i < servers->size(); ++i)
            result.iceServers.push_back(iceServerFromJson((*servers)[i], i));
    }
    if (auto policy = configuration.find("iceTransportPolicy"); policy != configuration.end() && !policy->is_null()) {
        if (!policy->is_string() || (*policy != "relay" && *policy != "all"))
            throw RtcError(QStringLiteral("TypeError"),
                           QStringLiteral("iceTransportPolicy must be \"all\" or \"relay\""));
        // Without a policy, or with null, relayOnly stays false, the same as "all".
        result.relayOnly = *policy == "relay";
    }
    if (auto semantics = configuration.find("sdpSemantics");
        semantics != configuration.end() && !semantics->is_null()) {
        // Another plan is refused rather than ignored, so a caller relying on it learns at once
        // that it will not get it.
        if (!semantics->is_string() || *semantics != "unified-plan")
            throw RtcError(QStringLiteral("NotSupportedError"), QStringLiteral("Only unified-plan SDP is supported"));
    }
    return result;
}

// Peels the URL from the outside in: scheme, query, then host and port.
// "turn:host:3479?transport=tcp" gives scheme "turn", transport "tcp", host "host" and port 3479.
IceUrl parseIceUrl(const QString& url)
{
    // Always throws; the return type only lets callers write "return fail(...)". The message
    // carries the reason and not the URL, which might hold a credential typed into it.
    auto fail = [&](const QString& why) -> IceUrl {
        throw RtcError(QStringLiteral("SyntaxError"), QStringLiteral("Unusable ICE server URL (%1)").arg(why));
    };
    const qsizetype colon = url.indexOf(QLatin1Char(':'));
    // Zero is refused as well, because a leading colon means an empty scheme.
    if (colon <= 0)
        return fail(QStringLiteral("no scheme"));
    IceUrl result;
    result.scheme = url.left(colon).toLower();
    if (result.scheme != QLatin1String("stun") && result.scheme != QLatin1String("stuns")
        && result.scheme != QLatin1String("turn") && result.scheme != QLatin1String("turns"))
        return fail(QStringLiteral("unknown scheme"));
    QString rest = url.mid(colon + 1);
    // The "//" form is accepted too, though the W3C form has none.
    if (rest.startsWith(QLatin1String("//")))
        rest = rest.mid(2);
    const qsizetype query = rest.indexOf(QLatin1Char('?'));
    if (query >= 0) {
        const QString q = rest.mid(query + 1);
        rest = rest.left(query);
        if (result.scheme.startsWith(QLatin1String("stun")))
            return fail(QStringLiteral("a STUN URL takes no query"));
        // The whole query must be this one parameter, so "transport=udp&x=1" is refused.
        if (q.compare(QLatin1String("transport=udp"), Qt::CaseInsensitive) == 0)
            result.transport = QStringLiteral("udp");
        else if (q.compare(QLatin1String("transport=tcp"), Qt::CaseInsensitive) == 0)
            result.transport = QStringLiteral("tcp");
        else
            return fail(QStringLiteral("unknown transport"));
    }
    // User details belong in the username and credential fields, and a path has no meaning here.
    if (rest.contains(QLatin1Char('@')) || rest.contains(QLatin1Char('/')))
        return fail(QStringLiteral("unexpected characters"));
    QString portText;
    // Brackets separate the colons of an IPv6 address from the one before the port: "[a::b]:5000"
    // gives host "a::b" and port 5000.
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return fail(QStringLiteral("unclosed IPv6 address"));
        result.host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':')))
                return fail(QStringLiteral("bad port"));
            portText = after.mid(1);
        }
    } else {
        const qsizetype portColon = rest.lastIndexOf(QLatin1Char(':'));
        result.host = portColon >= 0 ? rest.left(portColon) : rest;
        if (portColon >= 0)
            portText = rest.mid(portColon + 1);
        // Splitting at the last colon leaves one in the host when an IPv6 address came without
        // brackets, where address and port cannot be told apart.
        if (result.host.contains(QLatin1Char(':')))
            return fail(QStringLiteral("bad host"));
    }
    if (result.host.isEmpty())
        return fail(QStringLiteral("no host"));
    // hostPort() puts the host into the new URL unescaped, so characters that could change its
    // structure are refused here. The colon is allowed for bracketed IPv6 addresses.
    for (QChar c : result.host)
        if (!(c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char(':')
              || c == QLatin1Char('_')))
            return fail(QStringLiteral("bad host"));
    if (!portText.isEmpty()) {
        bool ok = false;
        const int port = portText.toInt(&ok);
        if (!ok || port <= 0 || port > 65535)
            return fail(QStringLiteral("bad port"));
        result.port = port;
    } else {
        // These are the standard ports: 5349 for "stuns" and "turns", 3478 for the plain schemes.
        // A bare trailing colon, as in "stun:host:", also gets the default.
        result.port = result.scheme.endsWith(QLatin1Char('s')) ? 5349 : 3478;
    }
    return result;
}

namespace {
QString hostPort(const IceUrl& url)
{
    // parseIceUrl() strips the brackets of an IPv6 address, so they are put back before the port
    // is joined on: "a::b" and 3478 become "[a::b]:3478".
    const QString host = url.host.contains(QLatin1Char(':')) ? QLatin1Char('[') + url.host + QLatin1Char(']')
                                                             : url.host;
    return host + QLatin1Char(':') + QString::number(url.port);
}
} // namespace

std::optional<QString> webrtcbinStunUrl(const std::vector<RtcIceServer>& servers)
{
    for (const auto& server : servers)
        for (const auto& text : server.urls) {
            const IceUrl url = parseIceUrl(text);
            if (url.scheme == QLatin1String("stun"))
                return QStringLiteral("stun://") + hostPort(url);
        }
    return std::nullopt;
}

QStringList webrtcbinTurnUrls(const std::vector<RtcIceServer>& servers)
{
    QStringList result;
    for (const auto& server : servers)
        for (const auto& text : server.urls) {
            const IceUrl url = parseIceUrl(text);
            if (!url.scheme.startsWith(QLatin1String("turn")))
                continue;
            // One incomplete TURN server fails the whole call instead of being left out, so the
            // caller never gets a shortened list unawares.
            if (server.username.isEmpty() || server.credential.isEmpty())
                throw RtcError(QStringLiteral("InvalidAccessError"),
                               QStringLiteral("A TURN server needs a username and a credential"));
            QString turn = url.scheme + QStringLiteral("://")
                + QString::fromLatin1(QUrl::toPercentEncoding(server.username)) + QLatin1Char(':')
                + QString::fromLatin1(QUrl::toPercentEncoding(server.credential)) + QLatin1Char('@') + hostPort(url);
            // Without a transport in the source URL none is added, which leaves the choice to
            // webrtcbin.
            if (!url.transport.isEmpty())
                turn += QStringLiteral("?transport=") + url.transport;
            result.append(turn);
        }
    return result;
}

} // namespace fv
