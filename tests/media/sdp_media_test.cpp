/*
 * Checks the reading and rewriting of SDP as plain text, with no pipeline or connection behind it.
 * The first test reads hand-written sections back through sdpMediaSections() and
 * sdpMLineIndexOf(). The others pass one fixed webrtcbin-style answer through
 * standardDescription(), together with the list of senders and the offer being answered, if there
 * is one. They then look at the result section by section, since the same attribute may be right
 * in one section and wrong in another.
 */
#include "media/sdp_media.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace fv;

// The three sections differ on purpose: a stream named on an ssrc line, one given as "-", and a
// data section with neither a stream nor a direction.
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
    // Only the first word after msid: is the stream; the second, track0, names the track.
    EXPECT_EQ(sections[0].streamId, QStringLiteral("screen"));
    EXPECT_EQ(sections[0].direction, RtcRtpTransceiverDirection::SendOnly);
    // In SDP a "-" stands for no stream, so it reads as an empty id and not as a stream called
    // "-".
    EXPECT_EQ(sections[1].streamId, QString());
    EXPECT_EQ(sections[1].direction, RtcRtpTransceiverDirection::Inactive);
    // The section has no direction line, and SDP's default is then sendrecv.
    EXPECT_EQ(sections[2].direction, RtcRtpTransceiverDirection::SendRecv);
    // The index counts m= lines from zero, so the third section gives 2. An unknown mid and an
    // empty one both give no index.
    EXPECT_EQ(sdpMLineIndexOf(sdp, QStringLiteral("application2")), 2);
    EXPECT_EQ(sdpMLineIndexOf(sdp, QStringLiteral("nope")), std::nullopt);
    EXPECT_EQ(sdpMLineIndexOf(sdp, QString()), std::nullopt);
}

namespace {

// Holds what the rewriting has to deal with: transport-cc feedback beside plain nack, two header
// extensions, an msid on an ssrc line, and msid lines in the inactive audio section and in the
// data section.
const QString kWebrtcbinAnswer = QStringLiteral(
    "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE video0 audio1 application2\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\nc=IN IP4 0.0.0.0\r\na=mid:video0\r\na=sendonly\r\na=rtpmap:96 VP8/90000\r\n"
    "a=rtcp-fb:96 nack\r\na=rtcp-fb:96 transport-cc\r\na=extmap:3 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"
    "a=extmap:5 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time\r\n"
    "a=ssrc:11 msid:screen track-a\r\na=ssrc:11 cname:c\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:audio1\r\na=inactive\r\na=msid:- gone\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:application2\r\na=msid:screen "
    "track-a\r\n");

// The argument lands at the end of the video section. It must be empty or a whole line with its
// own \r\n, otherwise it would run into the m=audio line.
QString offerWithMid(const QString& videoExtension)
{
    return QStringLiteral("v=0\r\no=- 2 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
                          "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:video0\r\na=recvonly\r\n%1"
                          "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:audio1\r\na=recvonly\r\n"
                          "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:application2\r\n")
        .arg(videoExtension);
}

// Counting starts at -1, so the session lines before the first m= belong to no section from zero
// up. The m= line is the first line of its own section, and an index past the last section gives
// an empty list.
QStringList sectionLines(const QString& sdp, int index)
{
    QStringList lines;
    int section = -1;
    for (const auto& line : sdp.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("m=")))
            ++section;
        if (section == index)
            lines.append(line);
    }
    return lines;
}

} // namespace

TEST(SdpMedia, StandardDescriptionHasOneMsidFormInSendingRtpSectionsOnly)
{
    const std::vector<SdpSender> senders{{MediaKind::Video, QStringLiteral("screen"), QStringLiteral("track-a")}};
    // With and without webrtcbin's per-SSRC msid (it writes one only once a frame went out).
    for (const QString& made :
         {kWebrtcbinAnswer, QString(kWebrtcbinAnswer).remove(QStringLiteral("a=ssrc:11 msid:screen track-a\r\n"))}) {
        // In the second round the video section has no msid of its own, yet the same line is
        // expected, with the ids given in senders.
        const QString sdp = standardDescription(made, senders, offerWithMid(QString()));
        EXPECT_EQ(sdp.count(QStringLiteral("a=msid-semantic: WMS\r\n")), 1) << sdp.toStdString();
        EXPECT_TRUE(sectionLines(sdp, 0).contains(QStringLiteral("a=msid:screen track-a"))) << sdp.toStdString();
        // The text also matches ssrc lines and the msid lines of the other sections, but not
        // msid-semantic:, so a count of one rules out all the leftovers at once.
        EXPECT_EQ(sdp.count(QStringLiteral("msid:")), 1) << sdp.toStdString(); // the video's only
        // Only the msid line of the ssrc goes; its cname has to survive.
        EXPECT_TRUE(sectionLines(sdp, 0).contains(QStringLiteral("a=ssrc:11 cname:c")));
        EXPECT_EQ(sdpMediaSections(sdp).at(0).streamId, QStringLiteral("screen"));
    }
}

TEST(SdpMedia, StandardDescriptionKeepsTheMidExtensionAsOfferedAndNoTransportCcFeedback)
{
    const std::vector<SdpSender> senders{{MediaKind::Video, QStringLiteral("screen"), QStringLiteral("t")}};
    struct Case {
        // Empty when the description is itself an offer and so answers nothing.
        std::optional<QString> offer;
        QString videoExtmap; // "" when the answer's video section has none
    };
    const Case cases[] = {
        {offerWithMid(QStringLiteral("a=extmap:7 urn:ietf:params:rtp-hdrext:sdes:mid\r\n")),
         QStringLiteral("a=extmap:7 urn:ietf:params:rtp-hdrext:sdes:mid")},
        {offerWithMid(QStringLiteral("a=extmap:4/recvonly urn:ietf:params:rtp-hdrext:sdes:mid\r\n")),
         QStringLiteral("a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid")},
        {offerWithMid(QString()), QString()},
        {offerWithMid(QStringLiteral("a=extmap:15 urn:ietf:params:rtp-hdrext:sdes:mid\r\n")),
         QString()},                                                                      // two-byte form only
        {std::nullopt, QStringLiteral("a=extmap:3 urn:ietf:params:rtp-hdrext:sdes:mid")}, // our offer keeps its id
    };
    // The fixture always maps the mid extension to id 3. An offer with id 7 turns that into 7, and
    // 4/recvonly gives 4 without the direction. With no such line offered, or with id 15, the
    // extension is dropped, because one-byte headers carry ids 1 to 14 only. Without an offer the
    // 3 stays.
    for (const auto& c : cases) {
        const QString sdp = standardDescription(kWebrtcbinAnswer, senders, c.offer);
        const QStringList video = sectionLines(sdp, 0);
        QStringList extmaps = video.filter(QStringLiteral("a=extmap:"));
        // The whole list is compared, so the fixture's other extension, id 5, has to be gone in
        // every case.
        EXPECT_EQ(extmaps, c.videoExtmap.isEmpty() ? QStringList() : QStringList{c.videoExtmap}) << sdp.toStdString();
        EXPECT_TRUE(video.filter(QStringLiteral("transport-cc")).isEmpty());
        // Guards against stripping too much: the other feedback lines stay.
        EXPECT_TRUE(video.contains(QStringLiteral("a=rtcp-fb:96 nack")));
        EXPECT_TRUE(sectionLines(sdp, 2).filter(QStringLiteral("a=extmap:")).isEmpty());
        if (!c.offer) { // bundled sections share the id
            // The fixture's audio section has no extension line at all, so this one must have been
            // added, with the same id 3 as the video's.
            EXPECT_EQ(sectionLines(sdp, 1).filter(QStringLiteral("a=extmap:")), QStringList{c.videoExtmap});
        }
    }
}
