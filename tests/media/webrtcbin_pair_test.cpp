// Real WebRTC between two webrtcbin peers of this process over 127.0.0.1: a controller that
// receives video and opens the two data channels, and a host that sends a generated picture.
// Every offer and answer is checked for what a standard WebRTC stack needs.
#include "media/rtc_stats.h"
#include "media/webrtcbin_engine.h"
#include "media/webrtcbin_peer_connection.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "support/async_test.h"
#include "support/sdp_checks.h"

#include <gst/gst.h>
#include <gst/rtp/rtp.h>
#include <QTimer>
#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <set>

using namespace fv;
using fvtest::await;
using fvtest::waitUntil;

namespace {

// Byte 0 is a horizontal ramp that moves with n, byte 1 is twice the row and byte 2 is constant.
// Since n touches byte 0 alone, a receiver can check the other two without knowing which frame it
// got. Row 100 gives 200; from row 128 on the value wraps to 0.
VideoFrame patternFrame(int width, int height, int n)
{
    VideoFrame frame;
    frame.width = width;
    frame.height = height;
    frame.stride = width * 4;
    // The product is widened before it is multiplied, so a large picture does not overflow int.
    // The fill also leaves the fourth byte of each pixel at zero, as the loop does not write it.
    frame.data = QByteArray(qsizetype(frame.stride) * height, char(0));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            char* p = frame.data.data() + qsizetype(y) * frame.stride + x * 4;
            p[0] = char((x + n) & 0xff);
            p[1] = char((y * 2) & 0xff);
            p[2] = char(128);
        }
    return frame;
}

// Filters on the decrypted RTP inside one peer's webrtcbin. Receiving, a strict filter keeps only
// packets whose SSRC the answer announces or whose MID header extension names the video section,
// as a receiver does that routes by SSRC or MID alone. Sending, a share of the packets is lost.
struct RtpFilters {
    // Guards the plain fields, which the probes read on GStreamer's streaming threads while the
    // test runs on its own. The atomics below can be read without it.
    std::mutex mutex;
    bool strict = false;
    std::set<quint32> announced;
    guint midExtensionId = 0;
    QByteArray videoMid;
    int lossPercent = 0;
    // The seed is fixed, so the same number of draws gives the same series of drops in each run.
    std::minstd_rand random{22};
    std::atomic<quint64> routedBySsrc{0};
    std::atomic<quint64> routedByMid{0};
    std::atomic<quint64> lost{0};
    // Everything that reaches this peer's transport is dropped, as when the other one vanished.
    std::atomic<bool> deaf{false};

    // Takes the routing rules from the answer before the controller applies it. The announced set
    // is replaced as a whole, so SSRCs of an earlier session do not count in the next one.
    void routeBy(const QString& answer)
    {
        std::lock_guard lock(mutex);
        const auto ssrcs = fvtest::announcedSsrcs(answer, QStringLiteral("video"));
        announced = {ssrcs.begin(), ssrcs.end()};
        for (const auto& section : fvtest::readSdpLines(answer).sections)
            if (section.kind == QLatin1String("video")) {
                // An absent extension becomes 0, which is no valid id in a one-byte header;
                // keepReceived takes it to mean that nothing can be routed by MID.
                midExtensionId = guint(section.extensionId(fvtest::kMidExtensionUri).value_or(0));
                // The attribute comes with its name, and mid(4) cuts off "mid:", so "mid:0" leaves
                // "0", the bytes the header extension carries.
                for (const auto& a : section.matching(QStringLiteral("mid:.*")))
                    videoMid = a.mid(4).toUtf8();
            }
    }

    // Both checks run for each RTP packet and both counters move even when strict is off, so a
    // packet that matches by SSRC and by MID is counted twice, once in each. Strict decides just
    // whether a packet that matches neither is dropped.
    bool keepReceived(GstBuffer* buffer)
    {
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        // A buffer that does not parse as RTP passes and is not counted.
        if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp))
            return true;
        std::lock_guard lock(mutex);
        const bool bySsrc = announced.count(gst_rtp_buffer_get_ssrc(&rtp)) > 0;
        gpointer data = nullptr;
        guint size = 0;
        // The extension's data points into the mapped buffer, so the comparison has to be finished
        // before the unmap below.
        const bool byMid = midExtensionId > 0
            && gst_rtp_buffer_get_extension_onebyte_header(&rtp, guint8(midExtensionId), 0, &data, &size)
            && QByteArray(static_cast<const char*>(data), int(size)) == videoMid;
        gst_rtp_buffer_unmap(&rtp);
        routedBySsrc += bySsrc;
        routedByMid += byMid;
        return !strict || bySsrc || byMid;
    }

    // The remainder runs from 0 to 99. A loss of 5 drops the values 0 to 4, a loss of 100 drops
    // every packet, and with 0 no number is drawn at all.
    bool keepSent(GstBuffer*)
    {
        std::lock_guard lock(mutex);
        if (lossPercent > 0 && int(random() % 100) < lossPercent) {
            ++lost;
            return false;
        }
        return true;
    }

    // One callback serves both directions and tells them apart by the pad: the session receives on
    // a sink pad and sends on a source pad. Packets can come singly or as a list, and each one in
    // a list is judged on its own.
    static GstPadProbeReturn probe(GstPad* pad, GstPadProbeInfo* info, gpointer data)
    {
        auto* filters = static_cast<RtpFilters*>(data);
        const bool receiving = GST_PAD_DIRECTION(pad) == GST_PAD_SINK;
        auto keep = [&](GstBuffer* b) { return receiving ? filters->keepReceived(b) : filters->keepSent(b); };
        if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER)
            return keep(GST_PAD_PROBE_INFO_BUFFER(info)) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
        // The list may be shared with other holders. This call takes over the reference and can
        // hand back a copy, which is why the result is stored in the probe info again below.
        GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
        // Goes from the back, so a removal does not shift the entries still to be visited. With
        // three packets the indexes are 2, 1, 0, and dropping 2 leaves 1 and 0 in place.
        for (guint i = gst_buffer_list_length(list); i > 0; --i)
            if (!keep(gst_buffer_list_get(list, i - 1)))
                gst_buffer_list_remove(list, i - 1, 1);
        GST_PAD_PROBE_INFO_DATA(info) = list;
        return GST_PAD_PROBE_OK;
    }

    // The engine's hook: probes the RTP session's pads as rtpbin makes them.
    WebrtcbinOptions options()
    {
        // The hook and the signal handlers keep a bare pointer to these filters, so the filters
        // must outlive the engine that gets the options.
        WebrtcbinOptions options;
        options.prepare = [this](GstElement* webrtc) {
            // The signal also reports elements added to bins nested inside webrtcbin, which is how
            // elements made deep in its pipeline are reached. The plus sign turns the lambda into
            // the plain function pointer that G_CALLBACK needs.
            g_signal_connect(
                webrtc, "deep-element-added", G_CALLBACK(+[](GstBin*, GstBin*, GstElement* element, gpointer data) {
                    GstElementFactory* factory = gst_element_get_factory(element);
                    // nicesrc is where packets from the ICE transport enter the pipeline, still
                    // encrypted. A drop here therefore takes the data channels' traffic too, not
                    // just the media that the RTP session sees.
                    if (factory && g_str_equal(GST_OBJECT_NAME(factory), "nicesrc")) {
                        GstPad* src = gst_element_get_static_pad(element, "src");
                        gst_pad_add_probe(
                            src, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                            [](GstPad*, GstPadProbeInfo*, gpointer data) {
                                return static_cast<RtpFilters*>(data)->deaf ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
                            },
                            data, nullptr);
                        // gst_element_get_static_pad returned a reference of our own. The probe
                        // stays on the pad after it is given back.
                        gst_object_unref(src);
                        return;
                    }
                    if (!factory || !g_str_equal(GST_OBJECT_NAME(factory), "rtpsession"))
                        return;
                    // The session's pads are made on request after the element is added, so the
                    // probe has to wait for each pad. The filter goes by name to the RTP pads; the
                    // RTCP pads have other names and get no probe.
                    g_signal_connect(element, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer data) {
                                         const gchar* name = GST_OBJECT_NAME(pad);
                                         if (g_str_equal(name, "recv_rtp_sink") || g_str_equal(name, "send_rtp_src"))
                                             gst_pad_add_probe(pad,
                                                               GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER
                                                                               | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                                                               probe, data, nullptr);
                                     }),
                                     data);
                }),
                this);
        };
        return options;
    }
};

// One end of the connection with all that its signals have reported so far. The handlers hold
// references to these objects, so a Side is reset in place and not moved elsewhere.
struct Side {
    std::shared_ptr<RtcPeerConnection> pc;
    std::vector<std::shared_ptr<RtcDataChannel>> channels;
    std::vector<RtcDataChannelMessage> received;
    std::vector<RtcTrackEvent> tracks;
    std::vector<RtcPeerConnectionState> states;
};

// Holds two peers joined by signal handlers instead of a signalling server. SetUp makes and wires
// them, negotiate runs one offer and answer and starts the picture, and the tests then wait on
// what each Side has collected.
class WebrtcbinPair : public ::testing::Test {
protected:
    RtcConfiguration loopback()
    {
        RtcConfiguration configuration;
        configuration.localAddresses = {QStringLiteral("127.0.0.1")};
        return configuration;
    }

    void SetUp() override
    {
        // Both connections exist before either is wired, because each one's candidate handler
        // reaches for the other side's pc.
        controller.pc = controllerEngine.createPeerConnection(loopback());
        host.pc = hostEngine.createPeerConnection(loopback());
        wire(controller, host);
        wire(host, controller);
    }

    void TearDown() override
    {
        // The pump goes first, so no frame is pushed into a session that is closing. Disconnecting
        // matters for restart: negotiate connects the timer again, and an old connection would
        // push a second frame at each tick.
        pump.stop();
        pump.disconnect();
        host.pc->close();
        controller.pc->close();
    }

    // Ends the session and starts a new pair of connections in the same engines.
    void restart()
    {
        // The old connections are closed before their owners are replaced, and leftover candidates
        // are cleared so that they do not reach the new session. The filters are not reset: strict
        // and the counters carry over from one session to the next.
        TearDown();
        controller = Side();
        host = Side();
        hostPending.clear();
        controllerPending.clear();
        SetUp();
    }

    // Passes what one connection signals to the other side or into its own Side. The connection is
    // also the context object, so the handlers go away with it.
    void wire(Side& self, Side& other)
    {
        QObject::connect(self.pc.get(), &RtcPeerConnection::iceCandidate, self.pc.get(),
                         [this, &other](const RtcIceCandidate& c) {
                             // An empty candidate marks the end of gathering and is not passed on.
                             if (c.candidate.isEmpty())
                                 return;
                             EXPECT_TRUE(c.sdpMid.has_value());
                             // A candidate cannot be applied before there is a remote description
                             // to match it with. Earlier ones wait in the receiving side's list
                             // until applyPending.
                             if (other.pc->remoteDescription())
                                 startDetached(other.pc->addIceCandidate(c));
                             else
                                 pendingFor(other).push_back(c);
                         });
        QObject::connect(self.pc.get(), &RtcPeerConnection::dataChannel, self.pc.get(),
                         [this, &self](const std::shared_ptr<RtcDataChannel>& c) { keep(self, c); });
        QObject::connect(self.pc.get(), &RtcPeerConnection::track, self.pc.get(),
                         [&self](const RtcTrackEvent& e) { self.tracks.push_back(e); });
        QObject::connect(self.pc.get(), &RtcPeerConnection::connectionStateChange, self.pc.get(),
                         [&self](RtcPeerConnectionState s) { self.states.push_back(s); });
    }

    // Chooses by address, so it has to be given the fixture's own member; a copy of host would get
    // the controller's list.
    std::vector<RtcIceCandidate>& pendingFor(Side& side) { return &side == &host ? hostPending : controllerPending; }

    // Keeps the channel alive and collects its messages. Those of the files channel go to the
    // front, so with one message on each channel received[0] is the file chunk, whichever came
    // first. Several file messages would end up in reverse order.
    void keep(Side& side, const std::shared_ptr<RtcDataChannel>& channel)
    {
        side.channels.push_back(channel);
        QObject::connect(channel.get(), &RtcDataChannel::message, channel.get(),
                         [&side, label = channel->label()](const RtcDataChannelMessage& m) {
                             // Messages keep their order within a channel only: sort them by channel.
                             if (label.endsWith(QStringLiteral("files.v1")))
                                 side.received.insert(side.received.begin(), m);
                             else
                                 side.received.push_back(m);
                         });
    }

    QCoro::Task<void> applyPending(Side& side)
    {
        // The list is taken out of the member first, because the loop suspends at each co_await
        // and a candidate signalled meanwhile could otherwise grow the vector being walked.
        auto pending = std::move(pendingFor(side));
        for (const auto& c : pending)
            co_await side.pc->addIceCandidate(c);
    }

    // The controller offers receive-only media and both channels; the host sends a track.
    void negotiate(bool hostSendsVideo = true)
    {
        // The track is added before the host sees the offer, so that the answer can already
        // announce it. Without it the host has no picture to send and the session serves the data
        // channels.
        if (hostSendsVideo) {
            hostTrack = hostEngine.createLocalVideoTrack();
            hostStream = hostEngine.createMediaStream(QStringLiteral("screen-stream"));
            hostStream->addTrack(hostTrack);
            hostSender = host.pc->addTrack(hostTrack, {hostStream});
        }
        controller.pc->addTransceiver(MediaKind::Video, {RtcRtpTransceiverDirection::RecvOnly, {}});
        controller.pc->addTransceiver(MediaKind::Audio, {RtcRtpTransceiverDirection::RecvOnly, {}});
        RtcDataChannelInit init;
        init.protocol = QStringLiteral("sctp");
        // The order of these two calls is relied on by the tests: controller.channels[0] is
        // control and channels[1] is files.
        keep(controller, controller.pc->createDataChannel(QStringLiteral("farolivent.control.v1"), init));
        keep(controller, controller.pc->createDataChannel(QStringLiteral("farolivent.files.v1"), init));
        // The offer goes out as soon as the connection exists, and the answer is made before
        // the host's capture has produced a frame.
        await([&]() -> QCoro::Task<void> {
            // Each description is set on its maker before the other side gets it, and the
            // candidates held for a side follow as soon as its remote description is in place. The
            // closure lives until await returns, so its captured references hold across the
            // suspensions.
            auto offer = co_await controller.pc->createOffer();
            co_await controller.pc->setLocalDescription(offer);
            co_await host.pc->setRemoteDescription(offer);
            co_await applyPending(host);
            auto answer = co_await host.pc->createAnswer();
            co_await host.pc->setLocalDescription(answer);
            // Setting this variable prints both descriptions, which helps when a check below
            // reports a fault.
            if (qEnvironmentVariableIsSet("FV_DUMP_SDP"))
                qDebug().noquote() << offer.sdp << answer.sdp;
            EXPECT_EQ(fvtest::standardSdpFaults(offer.sdp), QStringList()) << offer.sdp.toStdString();
            EXPECT_EQ(fvtest::standardSdpFaults(answer.sdp, offer.sdp), QStringList()) << answer.sdp.toStdString();
            // The filter must know the announced SSRCs and the MID before the controller takes the
            // answer and media can flow; a strict filter would otherwise drop the first packets.
            controllerFilters.routeBy(answer.sdp);
            co_await controller.pc->setRemoteDescription(answer);
            co_await applyPending(controller);
        }());
        if (hostSendsVideo) {
            // Started after the exchange, so both descriptions were made without a frame. The
            // timer is its own context, which lets TearDown remove this connection with a single
            // disconnect.
            QObject::connect(&pump, &QTimer::timeout, &pump,
                             [this] { hostTrack->pushFrame(patternFrame(320, 240, frameNo++)); });
            // One frame every 33 ms, about 30 a second.
            pump.start(33);
        }
    }

    bool allOpen()
    {
        // The host's channels arrive by signal, so at first it has none. Without the check on the
        // number, the loop below would find nothing closed and report success too early.
        if (host.channels.size() != 2 || controller.channels.size() != 2)
            return false;
        for (auto* side : {&host, &controller})
            for (const auto& c : side->channels)
                if (c->readyState() != RtcDataChannelState::Open)
                    return false;
        return true;
    }

    // Declared before the engines: members are destroyed in reverse order, so the filters are
    // still there while an engine that points to them shuts down.
    RtpFilters controllerFilters;
    RtpFilters hostFilters;
    WebrtcbinEngine controllerEngine{RealClock::instance(), controllerFilters.options()};
    WebrtcbinEngine hostEngine{RealClock::instance(), hostFilters.options()};
    Side controller;
    Side host;
    std::vector<RtcIceCandidate> hostPending;
    std::vector<RtcIceCandidate> controllerPending;
    std::shared_ptr<LocalVideoTrack> hostTrack;
    std::shared_ptr<MediaStream> hostStream;
    std::shared_ptr<RtcRtpSender> hostSender;
    QTimer pump;
    int frameNo = 0;
};

TEST_F(WebrtcbinPair, ChannelsOpenOnBothSidesWithTheirLabelsAndCarryMessagesUpToTheLimit)
{
    negotiate(false);
    ASSERT_TRUE(waitUntil([&] { return allOpen(); }, 20000));
    // The host learns the channels from the engine, in whatever order they open.
    QStringList labels{host.channels[0]->label(), host.channels[1]->label()};
    labels.sort();
    EXPECT_EQ(labels, (QStringList{QStringLiteral("farolivent.control.v1"), QStringLiteral("farolivent.files.v1")}));
    // Brings the host into the controller's order, control first. The message handlers go by the
    // label they captured, so the swap does not disturb them.
    if (host.channels[0]->label() != QStringLiteral("farolivent.control.v1"))
        std::swap(host.channels[0], host.channels[1]);
    EXPECT_TRUE(host.channels[0]->ordered());
    EXPECT_EQ(host.channels[0]->protocol(), QStringLiteral("sctp"));
    ASSERT_TRUE(waitUntil([&] { return controller.pc->connectionState() == RtcPeerConnectionState::Connected; }));

    // The type decides the kind of message: a QByteArray goes out as binary, a QString as text.
    const QByteArray chunk(16384, '\x7f');
    // Each of these letters is one byte in UTF-8, so the text is exactly at the limit and one more
    // goes over it. The accented letter used further down takes two bytes, so half the limit plus
    // one of them is already too long.
    const QString atLimit(kMaxDataChannelMessageBytes, QLatin1Char('t'));
    controller.channels[1]->send(chunk);
    controller.channels[0]->send(atLimit);
    host.channels[0]->send(QStringLiteral("h\u00e9llo"));
    try {
        controller.channels[0]->send(atLimit + QStringLiteral("x"));
        ADD_FAILURE() << "an oversized message was accepted";
    } catch (const RtcError& e) {
        EXPECT_EQ(e.name(), QStringLiteral("TypeError"));
    }
    // A text at the limit counts UTF-8 bytes, not characters.
    EXPECT_THROW(controller.channels[0]->send(QString(kMaxDataChannelMessageBytes / 2 + 1, QChar(0x00e9))), RtcError);
    EXPECT_THROW(controller.channels[1]->send(QByteArray(kMaxDataChannelMessageBytes + 1, 'b')), RtcError);

    // The numbers are exact: the host gets the chunk and the text at the limit, and none of the
    // refused messages may add to them.
    ASSERT_TRUE(waitUntil([&] { return host.received.size() == 2 && controller.received.size() == 1; }));
    EXPECT_TRUE(host.received[0].binary);
    EXPECT_EQ(host.received[0].data, chunk);
    EXPECT_FALSE(host.received[1].binary);
    EXPECT_EQ(host.received[1].text(), atLimit);
    EXPECT_EQ(controller.received[0].text(), QStringLiteral("h\u00e9llo"));
}

TEST_F(WebrtcbinPair, HostPictureReachesTheControllerWithItsStreamAndStatistics)
{
    negotiate(true);
    // Checked without waiting, so the track event has to have come by the time negotiate has
    // applied the answer.
    ASSERT_EQ(controller.tracks.size(), 1u);
    ASSERT_EQ(controller.tracks[0].streams.size(), 1u);
    EXPECT_EQ(controller.tracks[0].streams[0]->id(), QStringLiteral("screen-stream"));
    auto remote = std::dynamic_pointer_cast<VideoTrack>(controller.tracks[0].track);
    ASSERT_TRUE(remote);
    // The controller offered receive-only media, so the host has nothing to receive.
    EXPECT_TRUE(host.tracks.empty());
    ASSERT_TRUE(waitUntil([&] { return remote->framesDelivered() >= 10; }, 20000));
    EXPECT_EQ(remote->frameSize(), QSize(320, 240));
    const VideoFrame frame = remote->latestFrame();
    ASSERT_TRUE(frame.isValid());
    // The picture shows the sent pattern (red 128, green twice the row number) and keeps
    // showing it once both connections are gone: the frame holds what its bytes point into.
    const auto showsPattern = [&frame] {
        for (const int y : {40, 100}) {
            // Looks at column 160, the middle of the picture, in the given row.
            const auto* p = reinterpret_cast<const uchar*>(frame.data.constData()) + qsizetype(y) * frame.stride
                + 160 * 4;
            // Byte 0 is left out because it changes with the frame number. The margin of 24 allows
            // for lossy coding around the expected values, 80 for row 40 and 200 for row 100.
            if (std::abs(p[1] - y * 2) > 24 || std::abs(p[2] - 128) > 24)
                return false;
        }
        return true;
    };
    EXPECT_TRUE(showsPattern());
    // A description made once media flows has the same form as the first.
    const auto later = await(host.pc->createOffer());
    EXPECT_EQ(fvtest::standardSdpFaults(later.sdp), QStringList()) << later.sdp.toStdString();

    auto hostStats = await(host.pc->getStats());
    const auto* pair = hostStats.selectedCandidatePair();
    ASSERT_TRUE(pair);
    // The pair holds just the id of its local candidate; the candidate's type is in a separate
    // entry found by that id.
    const auto* local = hostStats.get(QString::fromStdString(pair->value("localCandidateId", std::string())));
    ASSERT_TRUE(local);
    // Loopback peers pair directly. A check that arrives before its candidate was signalled
    // leaves the pair's local side known as peer-reflexive; either is a direct route.
    const std::string localType = local->value("candidateType", std::string());
    EXPECT_TRUE(localType == "host" || localType == "prflx") << localType;
    // The flag is needed because the loop checks nothing when there is no video entry, and would
    // then pass unnoticed.
    bool sawOutbound = false;
    for (const auto* out : hostStats.ofType(QStringLiteral("outbound-rtp")))
        if (out->value("kind", std::string()) == "video") {
            sawOutbound = true;
            EXPECT_EQ(out->value("frameWidth", 0), 320);
            EXPECT_GT(out->value("bytesSent", 0ull), 0ull);
        }
    EXPECT_TRUE(sawOutbound) << hostStats.stats.size();
    auto controllerStats = await(controller.pc->getStats());
    bool sawInbound = false;
    for (const auto* in : controllerStats.ofType(QStringLiteral("inbound-rtp")))
        if (in->value("kind", std::string()) == "video") {
            sawInbound = true;
            EXPECT_EQ(in->value("frameHeight", 0), 240);
            EXPECT_GT(in->value("framesDecoded", 0ull), 0ull);
        }
    EXPECT_TRUE(sawInbound);
    host.pc->close();
    controller.pc->close();
    EXPECT_TRUE(showsPattern());
}

TEST_F(WebrtcbinPair, SenderParametersRescaleTheRunningPicture)
{
    negotiate(true);
    auto remote = std::dynamic_pointer_cast<VideoTrack>(controller.tracks.at(0).track);
    // Waits for the full size first, so that the smaller picture below can be put down to the new
    // parameters.
    ASSERT_TRUE(waitUntil([&] { return remote->frameSize() == QSize(320, 240); }, 20000));
    auto parameters = hostSender->getParameters();
    ASSERT_EQ(parameters.encodings.size(), 1u);
    // Half of 320 by 240 is the 160 by 120 awaited below. The change goes into the object from
    // getParameters, since setParameters wants the transaction id it carries.
    parameters.encodings[0].scaleResolutionDownBy = 2.0;
    parameters.encodings[0].maxBitrate = 300000;
    await(hostSender->setParameters(parameters));
    EXPECT_TRUE(waitUntil([&] { return remote->frameSize() == QSize(160, 120); }, 20000));
    // A transaction id is good for one call.
    EXPECT_THROW(await(hostSender->setParameters(parameters)), RtcError);
}

TEST_F(WebrtcbinPair, SecondOfferThatChangesDirectionIsRefusedBeforeItIsApplied)
{
    negotiate(true);
    // The offer is changed and given to the host alone; the controller does not set it. The
    // replacement turns each receive-only section into one that also sends.
    auto offer = await(controller.pc->createOffer());
    offer.sdp.replace(QStringLiteral("a=recvonly"), QStringLiteral("a=sendrecv"));
    try {
        await(host.pc->setRemoteDescription(offer));
        ADD_FAILURE() << "the offer was applied";
    } catch (const RtcError& e) {
        EXPECT_EQ(e.name(), QStringLiteral("NotSupportedError"));
    }
    // Still stable, so the refused offer has left no half-applied state behind.
    EXPECT_EQ(host.pc->signalingState(), RtcSignalingState::Stable);
    EXPECT_THROW(await(host.pc->setRemoteDescription({RtcSdpType::Rollback, {}})), RtcError);
}

TEST_F(WebrtcbinPair, BadCandidatesFromThePeerAreErrors)
{
    negotiate(false);
    // The candidate itself is well formed, but no section has the MID "nope".
    EXPECT_THROW(await(host.pc->addIceCandidate(
                     {QStringLiteral("candidate:1 1 udp 1 127.0.0.1 9 typ host"), QStringLiteral("nope"), {}})),
                 RtcError);
    // Here the index is valid and the text is not a candidate.
    EXPECT_THROW(await(host.pc->addIceCandidate({QStringLiteral("garbage"), {}, 0})), RtcError);
    // Without a MID the index decides, and 7 lies past the sections for video, audio and the data
    // channels, which are 0 to 2.
    EXPECT_THROW(await(host.pc->addIceCandidate({QStringLiteral("candidate:1 1 udp 1 127.0.0.1 9 typ host"), {}, 7})),
                 RtcError);
    // The end of the peer's candidates is accepted silently.
    await(host.pc->addIceCandidate({}));
}

TEST_F(WebrtcbinPair, HostOfferMadeBeforeAnyFrameAnnouncesItsVideo)
{
    hostTrack = hostEngine.createLocalVideoTrack();
    hostStream = hostEngine.createMediaStream(QStringLiteral("screen-stream"));
    hostStream->addTrack(hostTrack);
    hostSender = host.pc->addTrack(hostTrack, {hostStream});
    // No frame has been pushed and the pump is not running, so the SSRC and the stream and track
    // ids checked below must be known without any encoded picture.
    const auto offer = await(host.pc->createOffer());
    EXPECT_EQ(fvtest::standardSdpFaults(offer.sdp), QStringList()) << offer.sdp.toStdString();
    EXPECT_FALSE(fvtest::announcedSsrcs(offer.sdp, QStringLiteral("video")).empty()) << offer.sdp.toStdString();
    EXPECT_TRUE(offer.sdp.contains(QStringLiteral("a=msid:screen-stream ") + hostTrack->id()))
        << offer.sdp.toStdString();
}

TEST_F(WebrtcbinPair, ReceiverThatRoutesBySsrcOrMidOnlyShowsThePictureOfEverySession)
{
    // Each round is a whole new connection, so a failure that depends on the order in which things
    // start has twenty chances to show.
    for (int session = 0; session < 20; ++session) {
        if (session > 0)
            restart();
        // Set before negotiating, so that the first packet is already judged. If the packets
        // matched neither an announced SSRC nor the MID, all would be dropped and the wait below
        // would run out.
        controllerFilters.strict = true;
        negotiate(true);
        ASSERT_EQ(controller.tracks.size(), 1u);
        auto remote = std::dynamic_pointer_cast<VideoTrack>(controller.tracks[0].track);
        ASSERT_TRUE(remote);
        ASSERT_TRUE(waitUntil([&] { return remote->framesDelivered() >= 2; }, 10000)) << "session " << session;
    }
    // Both ways of routing work on their own.
    EXPECT_GT(controllerFilters.routedBySsrc.load(), 0u);
    // The counters add up over all twenty sessions, since restart leaves them alone.
    EXPECT_GT(controllerFilters.routedByMid.load(), 0u);
}

TEST_F(WebrtcbinPair, AnEncoderStartedWhileTheHostIsAskedSendsThePictureUnderTheAnnouncedSsrc)
{
    // Started for the picture's size, for another size (the encoder then starts again), and
    // taken over while it is still starting.
    struct Case {
        QSize size;
        bool started;
    };
    // The pump sends 320 by 240 each time, so the first case fits the picture, the second does
    // not, and the third goes on without waiting for the encoder to be ready.
    for (const Case& c : {Case{QSize(320, 240), true}, Case{QSize(640, 360), true}, Case{QSize(1920, 1080), false}}) {
        const QSize size = c.size;
        SCOPED_TRACE(size.width());
        restart();
        hostEngine.prepareVideoSender(size.width(), size.height());
        if (c.started) {
            ASSERT_TRUE(waitUntil([&] { return hostEngine.videoSenderPrepared(size.width(), size.height()); }, 10000));
        }
        // The counter still holds the packets of the earlier cases, so this case is measured from
        // its own starting value.
        const quint64 bySsrc = controllerFilters.routedBySsrc.load();
        controllerFilters.strict = true;
        negotiate(true);
        // Taking over the prepared encoder uses it up. If it were still reported as prepared, the
        // sender would not have taken it.
        EXPECT_FALSE(hostEngine.videoSenderPrepared(size.width(), size.height()))
            << "the sender made an encoder of its own";
        ASSERT_EQ(controller.tracks.size(), 1u);
        auto remote = std::dynamic_pointer_cast<VideoTrack>(controller.tracks[0].track);
        ASSERT_TRUE(remote);
        ASSERT_TRUE(waitUntil([&] { return remote->framesDelivered() >= 2; }, 10000));
        // The size is that of the frames pushed, whatever size the encoder was prepared for.
        EXPECT_EQ(remote->frameSize(), QSize(320, 240));
        EXPECT_GT(controllerFilters.routedBySsrc.load(), bySsrc);
    }
}

TEST_F(WebrtcbinPair, LostPacketsAreResentSoThePictureKeepsUpdating)
{
    hostFilters.lossPercent = 5;
    negotiate(true);
    auto remote = std::dynamic_pointer_cast<VideoTrack>(controller.tracks.at(0).track);
    ASSERT_TRUE(waitUntil([&] { return remote->framesDelivered() >= 5; }, 20000));
    for (int second = 0; second < 4; ++second) {
        const quint64 before = remote->framesDelivered();
        // The condition is never met, so this is a plain wait of one second during which the pump
        // goes on sending.
        waitUntil([] { return false; }, 1000);
        EXPECT_GT(remote->framesDelivered(), before) << "second " << second;
    }
    EXPECT_GT(hostFilters.lost.load(), 0u);
    // The controller asked for the lost packets and the host resent them.
    auto controllerStats = await(controller.pc->getStats());
    quint64 nacks = 0;
    for (const auto* in : controllerStats.ofType(QStringLiteral("inbound-rtp")))
        if (in->value("kind", std::string()) == "video")
            nacks += in->value("nackCount", 0ull);
    EXPECT_GT(nacks, 0u);
    // The host resent them on its RTX stream (announced with the video in the answer) and
    // needed no key frame for them.
    quint32 rtxSsrc = 0;
    // The second number in an FID group is the RTX stream. For "ssrc-group:FID 111 222" the fields
    // split at spaces are 0 to 2, and field 2 is "222".
    for (const auto& section : fvtest::readSdpLines(host.pc->localDescription()->sdp).sections)
        for (const auto& group : section.matching(QStringLiteral("ssrc-group:FID [0-9]+ [0-9]+")))
            rtxSsrc = group.section(QLatin1Char(' '), 2, 2).toUInt();
    // Zero means that no such group was found, and then the sum below would not be that of the RTX
    // stream.
    ASSERT_NE(rtxSsrc, 0u);
    auto hostStats = await(host.pc->getStats());
    quint64 resent = 0;
    quint64 nacksReceived = 0;
    quint64 keyFramesAsked = 0;
    for (const auto* out : hostStats.ofType(QStringLiteral("outbound-rtp"))) {
        if (out->value("ssrc", 0u) == rtxSsrc)
            resent += out->value("packetsSent", 0ull);
        nacksReceived += out->value("nackCount", 0ull);
        keyFramesAsked += out->value("pliCount", 0ull) + out->value("firCount", 0ull);
    }
    EXPECT_GT(nacksReceived, 0u);
    EXPECT_GT(resent, 0u);
    // PLI and FIR are the two ways to ask for a key frame. Had each lost packet led to such a
    // request, the two numbers would meet; fewer requests show that losses were not each answered
    // by a key frame.
    EXPECT_LT(keyFramesAsked, hostFilters.lost.load());
}

TEST_F(WebrtcbinPair, ReceiverWhoseFirstKeyFrameWasLostAsksForAnotherAndShowsThePicture)
{
    // Everything the host sends is lost until the connection is up and the encoder is well past
    // its first key frame; what comes after cannot be decoded without a new one.
    hostFilters.lossPercent = 100;
    negotiate(true);
    auto remote = std::dynamic_pointer_cast<VideoTrack>(controller.tracks.at(0).track);
    ASSERT_TRUE(remote);
    // This counts packets, not frames, and is above zero only once the host's media is really
    // being sent.
    ASSERT_TRUE(waitUntil([&] { return hostFilters.lost.load() >= 40; }, 20000));
    {
        // The sending thread is reading lossPercent by now, so the change needs the lock. The
        // block ends before the wait, as keepSent would otherwise be stuck on the mutex and
        // nothing would go out.
        std::lock_guard lock(hostFilters.mutex);
        hostFilters.lossPercent = 0;
    }
    // The host makes no key frame of its own accord: the picture comes only if the receiver asks.
    EXPECT_TRUE(waitUntil([&] { return remote->framesDelivered() >= 1; }, 5000));
}

TEST_F(WebrtcbinPair, ClosingOneSideClosesThePeersChannelsAtOnce)
{
    negotiate(true);
    ASSERT_TRUE(waitUntil([&] { return allOpen(); }, 20000));
    host.pc->close();
    // allOpen has made sure that there are two channels, so all_of is not satisfied by an empty
    // list. The limit of one second is what "at once" means here.
    EXPECT_TRUE(waitUntil(
        [&] {
            return std::all_of(controller.channels.begin(), controller.channels.end(),
                               [](const auto& c) { return c->readyState() == RtcDataChannelState::Closed; });
        },
        1000));
}

// The peer stops answering while a file is going out: closing must not wait for room in the
// send buffer that its acknowledgements would have made.
TEST_F(WebrtcbinPair, ClosingReturnsWhileSendsWaitForAPeerThatStoppedAnswering)
{
    negotiate(false);
    ASSERT_TRUE(waitUntil([&] { return allOpen(); }, 20000));
    // From here the controller hears nothing, acknowledgements of its own data included, while the
    // host still runs and does not know.
    controllerFilters.deaf = true;
    const auto& files = controller.channels[1];
    const QByteArray chunk(16384, 'x');
    // 512 chunks of 16384 bytes are 8 MiB, queued without waiting for any of it to be delivered.
    for (int i = 0; i < 512; ++i)
        files->send(chunk);
    // Held up: what is queued no longer drains.
    quint64 last = 0;
    // The exchange stores the present amount and returns the one from the poll before. The wait
    // ends when two polls in a row agree and something is still queued.
    ASSERT_TRUE(waitUntil(
        [&] { return std::exchange(last, files->bufferedAmount()) == files->bufferedAmount() && last > 0; }, 20000));
    controller.pc->close();
    // Read straight after close without waiting, so the channel has to be closed by the time the
    // call returns.
    EXPECT_EQ(files->readyState(), RtcDataChannelState::Closed);
}

// A deep socket buffer keeps a key frame's burst, but under a data channel it halves what a
// busy receiver takes: only the side that receives video gets one.
TEST_F(WebrtcbinPair, OnlyTheSideThatReceivesVideoGetsADeepSocketBuffer)
{
    negotiate(true);
    // The buffer size is not part of the general interface, so the concrete class is needed.
    auto* controllerPc = dynamic_cast<WebrtcbinPeerConnection*>(controller.pc.get());
    auto* hostPc = dynamic_cast<WebrtcbinPeerConnection*>(host.pc.get());
    ASSERT_TRUE(controllerPc && hostPc);
    // The size is above zero only once the transport can report one, so both sides are waited for
    // before they are compared.
    ASSERT_TRUE(waitUntil(
        [&] { return controllerPc->transportReceiveBufferBytes() > 0 && hostPc->transportReceiveBufferBytes() > 0; },
        20000));
    int kernelDefault = 0;
    // Linux gives its default receive buffer here. If the file cannot be read the value stays 0
    // and the assertion below stops the test, so no comparison is made against a missing number.
    std::ifstream("/proc/sys/net/core/rmem_default") >> kernelDefault;
    ASSERT_GT(kernelDefault, 0);
    // Exactly the default: the host's socket has been left as the kernel made it.
    EXPECT_EQ(hostPc->transportReceiveBufferBytes(), kernelDefault);
    EXPECT_GT(controllerPc->transportReceiveBufferBytes(), kernelDefault);
}

} // namespace
