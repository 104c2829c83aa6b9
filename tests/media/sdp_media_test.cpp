#include "media/sdp_media.h"

#include <gtest/gtest.h>

using namespace fv;

TEST(SdpMedia, ReadsKindMidDirectionAndStreamOfEachSection)
{
    const QString sdp = QStringLiteral(
        "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE video0 audio1 application2\r\n"
        "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:video0\r\na=ssrc:1 msid:screen track0\r\na=sendonly\r\n"
        "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:audio1\r\na=msid:- t\r\na=inactive\r\n"
        "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:application2\r\n");
    const auto sections = sdpMediaSections(sdp);
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].kind, QStringLiteral("video"));
    EXPECT_EQ(sections[0].streamId, QStringLiteral("screen"));
    EXPECT_EQ(sections[0].direction, RtcRtpTransceiverDirection::SendOnly);
    EXPECT_EQ(sections[1].streamId, QString());
    EXPECT_EQ(sections[1].direction, RtcRtpTransceiverDirection::Inactive);
    EXPECT_EQ(sections[2].direction, RtcRtpTransceiverDirection::SendRecv);
    EXPECT_EQ(sdpMLineIndexOf(sdp, QStringLiteral("application2")), 2);
    EXPECT_EQ(sdpMLineIndexOf(sdp, QStringLiteral("nope")), std::nullopt);
    EXPECT_EQ(sdpMLineIndexOf(sdp, QString()), std::nullopt);
}
