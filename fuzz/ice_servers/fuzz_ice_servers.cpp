// The peer connection's configuration as the service hands it over (W3C RTCConfiguration with
// its ICE servers), read with the bounded reader and converted to webrtcbin's STUN and TURN
// URLs. Anything malformed is refused with an RtcError, never anything else; a URL that was
// accepted once is accepted again when the URLs are made.
#include "media/ice_config.h"
#include "media/rtc_types.h"
#include "wire/bounded_json.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void checkUrl(const QString& text)
{
    try {
        const fv::IceUrl url = fv::parseIceUrl(text);
        check(url.port > 0 && url.port <= 65535 && !url.host.isEmpty());
        check(url.scheme == QLatin1String("stun") || url.scheme == QLatin1String("stuns")
              || url.scheme == QLatin1String("turn") || url.scheme == QLatin1String("turns"));
    } catch (const fv::RtcError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // A URL alone, as any text.
    checkUrl(QString::fromUtf8(text.data(), qsizetype(text.size())));

    const auto configuration = fv::wire::parseBoundedJson<nlohmann::json>(text);
    if (!configuration)
        return 0;
    fv::RtcConfiguration rtc;
    try {
        rtc = fv::rtcConfigurationFromJson(*configuration);
    } catch (const fv::RtcError&) {
        return 0;
    }
    try {
        if (const auto stun = fv::webrtcbinStunUrl(rtc.iceServers))
            check(stun->startsWith(QLatin1String("stun://")));
    } catch (const fv::RtcError&) {
        check(false); // its URLs were all accepted when the configuration was read
    }
    try {
        for (const QString& turn : fv::webrtcbinTurnUrls(rtc.iceServers))
            check(turn.startsWith(QLatin1String("turn://")) || turn.startsWith(QLatin1String("turns://")));
    } catch (const fv::RtcError& e) {
        // Only a TURN server without username or credential is refused here.
        check(e.name() == QLatin1String("InvalidAccessError"));
    }
    return 0;
}
