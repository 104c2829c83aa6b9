// Session descriptions from the peer: the input is read as the remote description (its media
// sections, the m-line of each mid, the MID header extension of each section) and as the
// remote offer that our answer is put into standard form against. Our own description is a
// fixed webrtcbin answer; the input is also put into standard form itself, as a description
// made here would be. The standard form keeps one section per section of what it was given.
#include "media/sdp_media.h"

#include <cstddef>
#include <cstdint>

using namespace fv;

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

const QString kOwnAnswer = QStringLiteral(
    "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE video0 audio1 application2\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\na=mid:video0\r\na=sendonly\r\na=rtpmap:96 VP8/90000\r\n"
    "a=rtcp-fb:96 transport-cc\r\na=extmap:3 urn:ietf:params:rtp-hdrext:sdes:mid\r\na=ssrc:11 msid:screen track-a\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:audio1\r\na=sendrecv\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:application2\r\n");

const std::vector<SdpSender> kSenders{{MediaKind::Video, QStringLiteral("screen"), QStringLiteral("track-a")},
                                      {MediaKind::Audio, QString(), QString()}};

void checkStandard(const QString& made, const std::optional<QString>& remoteOffer)
{
    const QString standard = standardDescription(made, kSenders, remoteOffer);
    check(standard.endsWith(QLatin1String("\r\n")));
    check(sdpMediaSections(standard).size() == sdpMediaSections(made).size());
    for (const auto& section : sdpMediaSections(standard)) {
        const auto id = sdpExtensionId(standard, section.index, kSdpMidExtension);
        check(!id || (*id >= 1 && *id <= 99999));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString remote = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto sections = sdpMediaSections(remote);
    for (const auto& section : sections) {
        check(section.index >= 0 && std::size_t(section.index) < sections.size());
        if (const auto index = sdpMLineIndexOf(remote, section.mid))
            check(*index <= section.index && sections[std::size_t(*index)].mid == section.mid);
        sdpExtensionId(remote, section.index, kSdpMidExtension);
    }
    check(!sdpExtensionId(remote, int(sections.size()), kSdpMidExtension));
    check(!sdpExtensionId(remote, -1, kSdpMidExtension));
    checkStandard(kOwnAnswer, remote);
    checkStandard(remote, std::nullopt);
    checkStandard(remote, remote);
    return 0;
}
