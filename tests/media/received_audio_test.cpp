// Sound from the other side reaches the controller's received audio track and the track's
// enabled switch mutes it. The sender is a bare webrtcbin pipeline with a sine source (the
// host side of this App sends no sound); the controller plays on a probe instead of the
// default output, which has no sound device here.
#include "media/webrtcbin_engine.h"
#include "platform/clock.h"
#include "support/async_test.h"
#include "support/heard_sound.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <QPointer>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

using namespace fv;
using fvtest::await;
using fvtest::Heard;
using fvtest::probeOutput;
using fvtest::waitUntil;

namespace {

// A bare webrtcbin that sends Opus from a sine source and answers offers.
class SineSender {
public:
    // Builds the pipeline, narrows ICE to loopback, links the payloader to webrtcbin by hand and
    // only then starts playing. The order matters: the address and the transceiver's direction
    // have to be in place before any negotiation begins. Received candidates are delivered on the
    // thread of context.
    explicit SineSender(QObject* context) : m_context(context)
    {
        GError* error = nullptr;
        m_pipeline = gst_parse_launch(
            "webrtcbin name=w bundle-policy=max-bundle "
            "audiotestsrc is-live=true wave=sine freq=440 volume=0.5 ! audioconvert ! audioresample ! opusenc ! "
            "rtpopuspay pt=111 name=pay",
            &error);
        if (!m_pipeline)
            throw std::runtime_error(error ? error->message : "no pipeline");
        m_webrtc = gst_bin_get_by_name(GST_BIN(m_pipeline), "w");
        GObject* ice = nullptr;
        // Both getters hand out new references, which are released below once the address has been
        // added.
        g_object_get(m_webrtc, "ice-agent", &ice, nullptr);
        NiceAgent* agent = nullptr;
        g_object_get(ice, "agent", &agent, nullptr);
        NiceAddress loopback;
        nice_address_init(&loopback);
        nice_address_set_from_string(&loopback, "127.0.0.1");
        nice_agent_add_local_address(agent, &loopback);
        g_object_unref(agent);
        g_object_unref(ice);

        GstCaps* caps = gst_caps_from_string(
            "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,encoding-params=(string)2");
        // The pad is requested with caps so that its transceiver knows the codec before a packet
        // has flowed. Payload 111 here has to agree with pt=111 on the payloader in the pipeline
        // text.
        GstPad* sink = gst_element_request_pad(m_webrtc, gst_element_get_pad_template(m_webrtc, "sink_%u"), nullptr,
                                               caps);
        gst_caps_unref(caps);
        GstElement* pay = gst_bin_get_by_name(GST_BIN(m_pipeline), "pay");
        GstPad* src = gst_element_get_static_pad(pay, "src");
        gst_pad_link(src, sink);
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_object_get(sink, "transceiver", &transceiver, nullptr);
        // Set before answer() is called, so that the answer says this side sends sound and takes
        // none.
        g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
        gst_object_unref(transceiver);
        gst_object_unref(src);
        gst_object_unref(sink);
        gst_object_unref(pay);

        // The signal comes on a thread of webrtcbin's own. The candidate is copied into a queued
        // call on the context's thread, so localCandidates is filled there and needs no lock. The
        // lambda captures nothing, which lets it become a C callback; the object travels in data
        // instead.
        g_signal_connect(
            m_webrtc, "on-ice-candidate", G_CALLBACK(+[](GstElement*, guint mline, gchar* candidate, gpointer data) {
                auto* self = static_cast<SineSender*>(data);
                RtcIceCandidate c;
                c.candidate = QString::fromUtf8(candidate);
                c.sdpMLineIndex = int(mline);
                QMetaObject::invokeMethod(
                    self->m_context, [self, c] { self->localCandidates.push_back(c); }, Qt::QueuedConnection);
            }),
            this);
        gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    }

    ~SineSender()
    {
        // Going to NULL stops the pipeline's threads first; the handler that points at this object
        // is removed before the last references are dropped.
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        g_signal_handlers_disconnect_by_data(m_webrtc, this);
        gst_object_unref(m_webrtc);
        gst_object_unref(m_pipeline);
    }

    // Applies the offer and returns the answer (blocking on webrtcbin's replies).
    RtcSessionDescription answer(const RtcSessionDescription& offer)
    {
        GstSDPMessage* sdp = nullptr;
        gst_sdp_message_new_from_text(offer.sdp.toUtf8().constData(), &sdp);
        // The new description takes ownership of sdp, so freeing remote below frees both.
        GstWebRTCSessionDescription* remote = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
        // Each step waits for its promise before the next begins: the answer can only be made from
        // an offer already applied, and only a finished answer can be set as the local
        // description.
        wait([&](GstPromise* p) { g_signal_emit_by_name(m_webrtc, "set-remote-description", remote, p); });
        gst_webrtc_session_description_free(remote);
        GstStructure* reply = wait(
            [&](GstPromise* p) { g_signal_emit_by_name(m_webrtc, "create-answer", nullptr, p); });
        GstWebRTCSessionDescription* local = nullptr;
        // The getter gives a copy of the boxed description, so the reply can be freed while local
        // is still in use.
        gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &local, nullptr);
        gst_structure_free(reply);
        wait([&](GstPromise* p) { g_signal_emit_by_name(m_webrtc, "set-local-description", local, p); });
        gchar* text = gst_sdp_message_as_text(local->sdp);
        RtcSessionDescription result{RtcSdpType::Answer, QString::fromUtf8(text)};
        g_free(text);
        gst_webrtc_session_description_free(local);
        return result;
    }

    void addCandidate(const RtcIceCandidate& c)
    {
        // A candidate without a section index is added to section 0.
        g_signal_emit_by_name(m_webrtc, "add-ice-candidate", guint(c.sdpMLineIndex.value_or(0)),
                              c.candidate.toUtf8().constData());
    }

    std::vector<RtcIceCandidate> localCandidates;

private:
    // Runs start with a fresh promise and blocks the calling thread until webrtcbin settles it.
    // The reply belongs to the promise, so it is copied before the promise is released; a promise
    // with no reply gives an empty structure, and the result is never null.
    template <typename Start> static GstStructure* wait(Start start)
    {
        GstPromise* promise = gst_promise_new();
        start(promise);
        gst_promise_wait(promise);
        const GstStructure* reply = gst_promise_get_reply(promise);
        GstStructure* copy = reply ? gst_structure_copy(reply) : gst_structure_new_empty("none");
        gst_promise_unref(promise);
        return copy;
    }

    // Becomes null by itself when the context object is destroyed.
    QPointer<QObject> m_context;
    GstElement* m_pipeline = nullptr;
    GstElement* m_webrtc = nullptr;
};

TEST(ReceivedAudio, SineFromThePeerIsHeardAndTheTrackSwitchMutesIt)
{
    auto heard = std::make_shared<Heard>();
    WebrtcbinOptions options;
    // The lambda holds its own share of heard, so the record lives as long as the engine can still
    // ask for an output.
    options.audioOutput = [heard] { return probeOutput(heard); };
    WebrtcbinEngine engine(RealClock::instance(), options);
    RtcConfiguration configuration;
    configuration.localAddresses = {QStringLiteral("127.0.0.1")};
    auto controller = engine.createPeerConnection(configuration);
    controller->addTransceiver(MediaKind::Video, {RtcRtpTransceiverDirection::RecvOnly, {}});
    controller->addTransceiver(MediaKind::Audio, {RtcRtpTransceiverDirection::RecvOnly, {}});
    std::vector<RtcIceCandidate> controllerCandidates;
    QObject::connect(controller.get(), &RtcPeerConnection::iceCandidate, controller.get(),
                     [&](const RtcIceCandidate& c) {
                         // An empty candidate only marks the end of gathering and has nothing to
                         // pass on.
                         if (!c.candidate.isEmpty())
                             controllerCandidates.push_back(c);
                     });
    std::shared_ptr<MediaStreamTrack> sound;
    // The controller has a video transceiver too, so the kind is checked before the track is kept.
    QObject::connect(controller.get(), &RtcPeerConnection::track, controller.get(), [&](const RtcTrackEvent& e) {
        if (e.track->kind() == MediaKind::Audio)
            sound = e.track;
    });
    // With the controller as context, the sender's candidates arrive on this test's thread, the
    // same one that reads them in exchange().
    SineSender sender(controller.get());

    const auto offer = await(controller->createOffer());
    await(controller->setLocalDescription(offer));
    const auto answer = sender.answer(offer);
    await(controller->setRemoteDescription(answer));
    // The track event is expected to have fired by the time the answer is applied, before any
    // sound has arrived.
    ASSERT_TRUE(sound);
    EXPECT_TRUE(sound->remote());
    // Candidates both ways, as they come, until the sound arrives.
    size_t sentToSender = 0;
    size_t takenFromSender = 0;
    // The two counters outlive each call, so every candidate is passed on once: with three on the
    // first call sentToSender goes from 0 to 3, and a fourth that comes later is sent alone.
    // Indexes checked against the current size also stay valid if a list grows while await is
    // waiting, where iterators would not.
    auto exchange = [&] {
        for (; sentToSender < controllerCandidates.size(); ++sentToSender)
            sender.addCandidate(controllerCandidates[sentToSender]);
        for (; takenFromSender < sender.localCandidates.size(); ++takenFromSender)
            await(controller->addIceCandidate(sender.localCandidates[takenFromSender]));
    };
    // The exchange is part of the polled condition because candidates keep coming while the test
    // waits. A run of ten is asked for, so one stray loud buffer is not taken for the tone.
    ASSERT_TRUE(waitUntil(
        [&] {
            exchange();
            return heard->audibleRun >= 10;
        },
        20000));

    // The sender goes on playing throughout, so the silence can only come from the switch. Turning
    // it on again shows that muting did not end the track.
    sound->setEnabled(false);
    EXPECT_TRUE(waitUntil([&] { return heard->silentRun >= 10; }, 10000));
    sound->setEnabled(true);
    EXPECT_TRUE(waitUntil([&] { return heard->audibleRun >= 10; }, 10000));
    controller->close();
}

} // namespace

namespace {

// A sound source that cannot be made, or one with no raw-audio output, is refused with an
// error and leaves the connection able to send a working one.
TEST(ReceivedAudio, ABrokenSoundSourceIsRefusedAndTheConnectionStaysUsable)
{
    WebrtcbinEngine engine(RealClock::instance());
    RtcConfiguration configuration;
    configuration.localAddresses = {QStringLiteral("127.0.0.1")};
    auto peer = engine.createPeerConnection(configuration);
    // The first text names an element that does not exist, so nothing can be built. The second can
    // be built but ends in a fakesink, which has no source pad, so there is no output to send
    // from.
    for (const char* source : {"no-such-element-anywhere", "audiotestsrc ! fakesink"}) {
        try {
            peer->addTrack(std::make_shared<LocalAudioTrack>(QStringLiteral("broken"), QString::fromLatin1(source)),
                           {});
            // Reached only when addTrack() returns normally. It records the failure without
            // leaving the loop, so the other source is still tried.
            ADD_FAILURE() << source << " was taken";
        } catch (const RtcError& e) {
            EXPECT_EQ(e.name(), QStringLiteral("OperationError")) << source;
        }
    }
    const auto sender = peer->addTrack(
        std::make_shared<LocalAudioTrack>(QStringLiteral("sine"), QStringLiteral("audiotestsrc is-live=true")), {});
    ASSERT_TRUE(sender);
    const auto offer = await(peer->createOffer());
    EXPECT_NE(offer.sdp.indexOf(QStringLiteral("m=audio")), -1) << offer.sdp.toStdString();
    // One audio section, not three, shows that the two refused tracks left nothing behind in the
    // connection.
    EXPECT_EQ(offer.sdp.count(QStringLiteral("m=audio")), 1) << offer.sdp.toStdString();
    peer->close();
}

} // namespace
