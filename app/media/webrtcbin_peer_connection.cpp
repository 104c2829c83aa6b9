/*
 * Runs one webrtcbin element in its own pipeline and presents it as a peer connection with
 * transceivers, tracks and data channels. Signals may arrive on GStreamer's threads; they go
 * through the shared Core, which queues work for the App's thread and drops it once the owner is
 * cleared. Negotiation calls are coroutines that start a webrtcbin action, wait for its promise,
 * check that the object is still there and open, and then bring wrappers, receive buffer and
 * certificate watches into line. Closing follows a strict order, because handlers and senders use
 * raw pointers into the Core and the pipeline.
 */
#include "media/webrtcbin_peer_connection.h"

#include "media/dtls_certificates.h"
#include "media/gst_support.h"
#include "media/liveness_monitor.h"
#include "media/rtc_stats.h"
#include "media/sdp_media.h"
#include "media/video_encoder_bin.h"
#include "media/video_receiver.h"
#include "media/webrtcbin_data_channel.h"
#include "media/webrtcbin_stats.h"
#include "platform/clock.h"

#define GST_USE_UNSTABLE_API
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QCoroFuture>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <mutex>

namespace fv {

namespace {

// Joins the failed step with the reason webrtcbin gave, as in "No offer: reason". Without a reply,
// or with one that has no error field, the step alone is returned. gst_structure_get hands out a
// copy of the GError, which is why it is cleared here.
QString operationError(const QString& what, const GstStructure* reply)
{
    if (reply && gst_structure_has_field(reply, "error")) {
        GError* error = nullptr;
        gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
        const QString text = gst::errorText(error);
        g_clear_error(&error);
        return what + QStringLiteral(": ") + text;
    }
    return what;
}

using Reply = std::shared_ptr<GstStructure>;

// Runs a webrtcbin action that answers through a GstPromise and resumes on the App's thread
// with a copy of the reply (none when the promise was interrupted).
QCoro::Task<Reply> promiseCall(std::function<void(GstPromise*)> start)
{
    // The promise is shared because its change function may run on another thread, or before
    // start() has even returned. One reference lives in this coroutine's frame, the other in the
    // heap-allocated pointer passed as user data, which the destroy callback deletes.
    auto promise = std::make_shared<QPromise<Reply>>();
    QFuture<Reply> future = promise->future();
    promise->start();
    GstPromise* gstPromise = gst_promise_new_with_change_func(
        [](GstPromise* p, gpointer data) {
            auto& qp = *static_cast<std::shared_ptr<QPromise<Reply>>*>(data);
            Reply reply;
            // The wait returns at once here, as the change function runs only after the promise
            // has left its pending state. The reply belongs to the GstPromise and goes with it,
            // hence the copy. Any other outcome still adds a null result and finishes, or the
            // awaiting coroutine would never resume.
            if (gst_promise_wait(p) == GST_PROMISE_RESULT_REPLIED) {
                if (const GstStructure* s = gst_promise_get_reply(p))
                    reply = Reply(gst_structure_copy(s), gst_structure_free);
            }
            qp->addResult(reply);
            qp->finish();
        },
        new std::shared_ptr<QPromise<Reply>>(promise),
        [](gpointer data) { delete static_cast<std::shared_ptr<QPromise<Reply>>*>(data); });
    start(gstPromise);
    // Drops the creator's reference. The action that start() emitted keeps its own for as long as
    // it has an answer to give.
    gst_promise_unref(gstPromise);
    Reply reply = co_await future;
    co_return reply;
}

// Stopped has no counterpart in GStreamer and is sent as inactive. The way back through fromGst()
// therefore never yields Stopped; a stopped transceiver is known only by the wrapper's own
// m_direction.
GstWebRTCRTPTransceiverDirection toGst(RtcRtpTransceiverDirection direction)
{
    switch (direction) {
    case RtcRtpTransceiverDirection::SendRecv:
        return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV;
    case RtcRtpTransceiverDirection::SendOnly:
        return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY;
    case RtcRtpTransceiverDirection::RecvOnly:
        return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY;
    case RtcRtpTransceiverDirection::Inactive:
    case RtcRtpTransceiverDirection::Stopped:
        return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE;
    }
    return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE;
}

// Takes an int because the property is read into one. GStreamer's "none" value, which a
// transceiver has before it is negotiated, falls into the default case and becomes an empty
// optional.
std::optional<RtcRtpTransceiverDirection> fromGst(int direction)
{
    switch (direction) {
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV:
        return RtcRtpTransceiverDirection::SendRecv;
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY:
        return RtcRtpTransceiverDirection::SendOnly;
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY:
        return RtcRtpTransceiverDirection::RecvOnly;
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE:
        return RtcRtpTransceiverDirection::Inactive;
    default:
        return std::nullopt;
    }
}

// How long closing a connection waits for its data channels to be closed at the peer.
constexpr qint64 kChannelCloseWaitUs = 250'000;

// Packets in sequence after which received media starts without waiting out the jitter
// buffer's latency.
constexpr guint kFaststartPackets = 2;

// Receive buffer of the transport's socket while video comes in (the kernel caps it at
// net.core.rmem_max). Only there: with a buffer this deep under a data channel, SCTP's
// congestion control finds no loss and fills it, and a busy receiver then takes data at
// about half the rate it takes it with the kernel's default.
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;

// Returns new caps that the caller must unref. The payload numbers tie in with other code: 111 is
// also the pt given to rtpopuspay in linkAudio(). The (string) cast matters, since a bare 2 would
// be parsed as an integer while encoding-params is a string field.
GstCaps* codecCaps(MediaKind kind)
{
    return kind == MediaKind::Video
        ? gst_caps_from_string("application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000")
        : gst_caps_from_string(
            "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,encoding-params=(string)2");
}

bool sends(RtcRtpTransceiverDirection d)
{
    return d == RtcRtpTransceiverDirection::SendRecv || d == RtcRtpTransceiverDirection::SendOnly;
}

bool receives(RtcRtpTransceiverDirection d)
{
    return d == RtcRtpTransceiverDirection::SendRecv || d == RtcRtpTransceiverDirection::RecvOnly;
}

// Retransmission on NACK (RTX) for the transceiver's media, in both directions.
void enableNack(GstWebRTCRTPTransceiver* transceiver)
{
    // A null transceiver is accepted, because callers pass on what a "transceiver" property
    // returned without testing it first.
    if (transceiver)
        g_object_set(transceiver, "do-nack", TRUE, nullptr);
}

struct DescriptionFree {
    void operator()(GstWebRTCSessionDescription* description) const
    {
        gst_webrtc_session_description_free(description);
    }
};
using OwnedDescription = std::unique_ptr<GstWebRTCSessionDescription, DescriptionFree>;

// sctpenc waits for room in the SCTP send buffer while it holds its sink pad's stream lock, and
// stopping the pipeline waits for that lock: with a peer that no longer acknowledges anything,
// for ever. Flushing its sink pads ends the wait (the unsent data goes with the connection).
void unblockSctpSenders(GstElement* webrtc)
{
    // The walk is recursive since the encoders sit somewhere below webrtcbin, not necessarily as
    // its direct children. No flush-stop follows, so the pads stay flushing: call this only when
    // the connection is about to be stopped for good, as close() does.
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(webrtc));
    GValue item = G_VALUE_INIT;
    for (bool more = true; more;) {
        switch (gst_iterator_next(elements, &item)) {
        case GST_ITERATOR_OK: {
            auto* element = GST_ELEMENT(g_value_get_object(&item));
            GstElementFactory* factory = gst_element_get_factory(element);
            if (factory && g_str_equal(GST_OBJECT_NAME(factory), "sctpenc")) {
                GstIterator* pads = gst_element_iterate_sink_pads(element);
                gst_iterator_foreach(
                    pads,
                    [](const GValue* pad, gpointer) {
                        gst_pad_send_event(GST_PAD(g_value_get_object(pad)), gst_event_new_flush_start());
                    },
                    nullptr);
                gst_iterator_free(pads);
            }
            // Releases the reference to the element held by the GValue, which must be empty before
            // the iterator stores the next one in it.
            g_value_reset(&item);
            break;
        }
        case GST_ITERATOR_RESYNC:
            // The bin's children changed during the walk, so it starts again from the beginning.
            // An encoder met a second time just gets another flush-start, which leaves its pads
            // flushing as before.
            gst_iterator_resync(elements);
            break;
        default:
            more = false;
            break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
}

// The SDP text is allocated by GStreamer for the caller, so it is copied into the QString and then
// freed here.
QString descriptionText(const GstWebRTCSessionDescription* description)
{
    gchar* text = gst_sdp_message_as_text(description->sdp);
    QString result = QString::fromUtf8(text);
    g_free(text);
    return result;
}

// The description a create-offer or create-answer reply holds under `field`, if any.
OwnedDescription replyDescription(const Reply& reply, const char* field)
{
    // gst_structure_get copies the boxed description, so the result stays valid after the reply is
    // gone. With no reply or no such field the pointer stays null, and the caller sees an empty
    // OwnedDescription, which runs no deleter.
    GstWebRTCSessionDescription* description = nullptr;
    if (reply)
        gst_structure_get(reply.get(), field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
    return OwnedDescription(description);
}

} // namespace

// State shared with GStreamer's threads. It outlives the connection object while callbacks
// may still run; `owner` is cleared (under the mutex) when the object goes away.
struct WebrtcbinPeerConnection::Core {
    // The Core owns the pipeline, and the pipeline owns webrtc: the second pointer carries no
    // reference of its own and is good only until close() drops the pipeline. That is why methods
    // check m_closed before they touch webrtc.
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;
    // Guards owner, receivers and expectedRemoteFingerprint, which GStreamer's threads and the
    // App's thread both use. It is not recursive, so nothing that holds it may call post().
    std::mutex mutex;
    WebrtcbinPeerConnection* owner = nullptr;
    // Total of what the probe on nicesrc has counted, added to on streaming threads and read by
    // the liveness monitor without a lock.
    std::atomic<quint64> inboundBytes{0};
    // The selected transport socket and its receive buffer (see kReceiveBufferBytes).
    struct ReceiveBuffer {
        // A lock apart from the Core's own, so that querying and setting socket options does not
        // hold up post() or the arrival of new pads.
        std::mutex mutex;
        NiceAgent* agent = nullptr; // a reference, dropped when the connection closes
        gulong handler = 0;
        // Stream and component name the pair last selected by ICE. They mean something only once
        // `selected` is true.
        guint stream = 0;
        guint component = 0;
        bool selected = false;
        bool wantDeep = false;
        int defaultBytes = 0; // what the kernel gave the socket before it was made deep
        // Atomic because transportReceiveBufferBytes() reads it without taking the mutex. It stays
        // 0 until a socket has been selected and examined.
        std::atomic<int> bytes{0};
    } receiveBuffer;
    // Turns true at the first Connected state and is never reset. An encoder made later reads it
    // to learn whether it still has to wait for the connection.
    std::atomic<bool> connectedOnce{false};
    ReceiverReports receiverReports;
    // What is received on one transceiver. The track comes first, made by whichever asks earlier,
    // the Transceiver wrapper or an arriving pad; `video` or `audio` is filled only when media
    // arrives, so a slot may hold a track and no receiver for a long time.
    struct ReceiveSlot {
        MediaKind kind = MediaKind::Video;
        std::shared_ptr<MediaStreamTrack> track;
        std::unique_ptr<VideoReceiver> video;
        std::unique_ptr<AudioReceiver> audio;
    };
    // Keyed by the transceiver's address, with no reference held on the key. The Transceiver
    // wrappers keep those objects alive.
    std::map<GstWebRTCRTPTransceiver*, ReceiveSlot> receivers;
    // Holds only the handlers connected to the webrtcbin element itself. The ICE agent's handler
    // and those of the DTLS transports are recorded apart, since each must be disconnected from
    // its own object.
    std::vector<gulong> handlers;
    // Called by onPadAdded() with the Core's mutex held, so it must not do anything that ends in
    // post() or waits for a thread that needs the mutex.
    std::function<GstElement*()> audioOutput;
    std::function<std::shared_ptr<VideoEncoderBin>()> takePreparedEncoder;
    // The certificate the remote description names (its SHA-256 fingerprint), and the DTLS
    // transports whose handshake is watched for the certificate the peer really presents.
    std::optional<QString> expectedRemoteFingerprint;
    // Each entry owns the reference to its transport that dtlsTransports() returned. close()
    // disconnects the handler before it gives that reference back.
    std::vector<std::pair<GObject*, gulong>> transportHandlers;
    // A latch: the first mismatch sets it and posts the refusal, and later checks return early, so
    // the connection is refused once even when several transports or notifications report the same
    // thing.
    bool certificateRefused = false;

    // Any thread: the peer's certificate of a connected DTLS transport must be the one its
    // description names; another one (or none) closes the connection before it is used.
    void checkRemoteCertificate(GObject* transport)
    {
        gchar* pem = nullptr;
        g_object_get(transport, "remote-certificate", &pem, nullptr);
        const std::optional<QString> presented = pem ? pemFingerprint(QString::fromUtf8(pem)) : std::nullopt;
        g_free(pem);
        {
            std::lock_guard lock(mutex);
            // Both values are optionals, so `presented` is tested by itself first. With no
            // certificate presented and no fingerprint named, a plain comparison would find two
            // empty optionals equal and let the connection pass; this way it is refused. A
            // presented certificate never matches an empty expectation either.
            if (certificateRefused || (presented && presented == expectedRemoteFingerprint))
                return;
            certificateRefused = true;
        }
        // Outside the locked block, because post() takes the same mutex and would deadlock. The
        // refusal itself runs later on the App's thread, so a caller that needs the outcome at
        // once must look at certificateRefused.
        post([](WebrtcbinPeerConnection& pc) { pc.refuseCertificate(); });
    }

    // Any thread: gives the selected socket the receive buffer it should have now.
    void applyReceiveBuffer()
    {
        ReceiveBuffer& b = receiveBuffer;
        std::lock_guard lock(b.mutex);
        // This runs both when ICE selects a pair and when the wish for a deep buffer changes, in
        // whichever order they come. Before the first selection there is no socket to change, and
        // the wish waits in wantDeep until the selection calls again.
        if (!b.agent || !b.selected)
            return;
        GSocket* socket = nice_agent_get_selected_socket(b.agent, b.stream, b.component);
        if (!socket)
            return;
        gint current = 0;
        g_socket_get_option(socket, SOL_SOCKET, SO_RCVBUF, &current, nullptr);
        // Recorded only the first time, before this function has changed anything. To restore a
        // default reported as 212992 bytes, 106496 is requested, which the kernel doubles back to
        // 212992.
        if (!b.defaultBytes)
            b.defaultBytes = current;
        // The kernel reports twice what was asked for (its bookkeeping).
        const int wanted = b.wantDeep ? kReceiveBufferBytes : b.defaultBytes / 2;
        // The socket is touched only when needed. An uncapped request for 4194304 bytes is
        // reported as 8388608, so the next call leaves it alone. If the kernel caps it lower, the
        // report stays below 4194304 and each later call simply asks again with the same result.
        if (b.wantDeep ? current < kReceiveBufferBytes : current != b.defaultBytes) {
            g_socket_set_option(socket, SOL_SOCKET, SO_RCVBUF, wanted, nullptr);
            g_socket_get_option(socket, SOL_SOCKET, SO_RCVBUF, &current, nullptr);
        }
        // Keeps the size the kernel reports after the change, not the size requested, so callers
        // see what was really granted.
        b.bytes = current;
        g_object_unref(socket);
    }

    // Any thread: no more selections are watched; the socket goes with the agent.
    void releaseReceiveBuffer()
    {
        // May be called more than once: a null agent marks the work as done. The handler is
        // disconnected before the reference goes, because its user data is a bare pointer to the
        // Core.
        ReceiveBuffer& b = receiveBuffer;
        std::lock_guard lock(b.mutex);
        if (!b.agent)
            return;
        g_signal_handler_disconnect(b.agent, b.handler);
        g_object_unref(b.agent);
        b.agent = nullptr;
    }

    // Runs `fn` on the owner's thread, always later through the event queue and never inside this
    // call, even when called from that thread. A call that was queued before close() can still run
    // on the closed object, which is why the handlers test m_closed first.
    void post(std::function<void(WebrtcbinPeerConnection&)> fn)
    {
        // Held over both the test and the queueing: close() clears `owner` under the same mutex,
        // so the object cannot go away between them. Once queued, Qt discards the call if its
        // context object is destroyed.
        std::lock_guard lock(mutex);
        if (!owner)
            return;
        WebrtcbinPeerConnection* target = owner;
        QMetaObject::invokeMethod(
            target, [target, fn = std::move(fn)] { fn(*target); }, Qt::QueuedConnection);
    }

    // Any thread (mutex held by the caller): the receiving track of a transceiver.
    std::shared_ptr<MediaStreamTrack> receiverTrackLocked(GstWebRTCRTPTransceiver* transceiver, MediaKind kind)
    {
        // operator[] makes an empty slot on first use, and the first caller fixes its kind. Later
        // calls return the same track, so the wrapper's receiver and the pad that feeds it share
        // one object.
        auto& slot = receivers[transceiver];
        if (!slot.track) {
            slot.kind = kind;
            if (kind == MediaKind::Video)
                slot.track = std::make_shared<VideoTrack>(QString(), true);
            else
                slot.track = std::make_shared<MediaStreamTrack>(MediaKind::Audio, QString(), true);
            // A QObject belongs to the thread that made it, and this may be a streaming thread
            // with no event loop. moveToThread() can only push an object away from its current
            // thread, so it is done here, right after creation.
            if (QCoreApplication::instance() && slot.track->thread() != QCoreApplication::instance()->thread())
                slot.track->moveToThread(QCoreApplication::instance()->thread());
        }
        return slot.track;
    }

    // Runs on GStreamer's thread, inside the signal, and is not posted: the new pad has to be
    // linked before its data starts to flow.
    void onPadAdded(GstPad* pad)
    {
        // The signal also reports the sink pads requested for sending; only source pads carry
        // received media.
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
            return;
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_object_get(pad, "transceiver", &transceiver, nullptr);
        if (!transceiver)
            return;
        // A pad that has no caps set yet is asked what it could produce instead. Either way the
        // caps are a reference to release below.
        GstCaps* caps = gst_pad_get_current_caps(pad);
        if (!caps)
            caps = gst_pad_query_caps(pad, nullptr);
        const GstStructure* s = caps && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
        const gchar* media = s ? gst_structure_get_string(s, "media") : nullptr;
        // Anything not plainly marked as audio counts as video, including caps without a media
        // field.
        const MediaKind kind = media && g_str_equal(media, "audio") ? MediaKind::Audio : MediaKind::Video;
        GstElement* bin = nullptr;
        {
            std::lock_guard lock(mutex);
            auto track = receiverTrackLocked(transceiver, kind);
            auto& slot = receivers[transceiver];
            try {
                // Each slot gets one receiver. A further pad for the same transceiver finds it
                // filled, `bin` stays null, and the pad is left unlinked.
                if (kind == MediaKind::Video && !slot.video) {
                    slot.video = std::make_unique<VideoReceiver>(std::static_pointer_cast<VideoTrack>(track));
                    bin = slot.video->bin();
                } else if (kind == MediaKind::Audio && !slot.audio) {
                    slot.audio = std::make_unique<AudioReceiver>(track, audioOutput ? audioOutput() : nullptr);
                    bin = slot.audio->bin();
                }
            } catch (const std::exception&) {
                // A receiver that cannot be built costs only its own media. The exception must not
                // travel on, because the caller is C code in GLib that cannot unwind it. The
                // slot's receiver stays empty.
                bin = nullptr;
            }
        }
        if (caps)
            gst_caps_unref(caps);
        gst_object_unref(transceiver);
        if (!bin)
            return;
        // The mutex is free again by now, as starting elements may lead to other callbacks. The
        // bin joins the pipeline before linking because both pads need a common ancestor, and it
        // takes on the pipeline's state first so that the first buffer does not meet an inactive
        // pad.
        gst_bin_add(GST_BIN(pipeline), bin);
        gst_element_sync_state_with_parent(bin);
        GstPad* sink = gst_element_get_static_pad(bin, "sink");
        gst_pad_link(pad, sink);
        gst_object_unref(sink);
    }
};

// ---------------------------------------------------------------- senders and receivers

class WebrtcbinPeerConnection::Sender : public RtcRtpSender {
public:
    // Zero counts as "not chosen", so the loop draws again in the rare case that the generator
    // returns it. The number then stays the same for the sender's lifetime and is used for the
    // caps, the encoder or payloader and the description alike.
    Sender(std::shared_ptr<Core> core, MediaKind kind) : m_core(std::move(core)), m_kind(kind)
    {
        // Chosen now so that every description announces it, even before the first frame.
        while (m_ssrc == 0)
            m_ssrc = g_random_int();
    }
    ~Sender() override { detach(); }

    std::shared_ptr<MediaStreamTrack> track() const override { return m_track; }
    QStringList streamIds() const override { return m_streams; }
    // The ids are remembered in any case. Before the sender is linked there is no pad to carry
    // them, so link() calls this again once it has one. Only the first stream's id reaches the pad
    // as its msid.
    void setStreams(const QStringList& streamIds) override
    {
        m_streams = streamIds;
        if (m_pad)
            g_object_set(m_pad, "msid", m_streams.isEmpty() ? nullptr : m_streams.first().toUtf8().constData(),
                         nullptr);
    }

    // Each call hands out a fresh transaction id and so makes the previous one stale. It also
    // ensures that there is one encoding for the caller to change.
    RtcRtpSendParameters getParameters() override
    {
        m_parameters.transactionId = QString::number(++m_transactions);
        if (m_parameters.encodings.empty())
            m_parameters.encodings.emplace_back();
        return m_parameters;
    }

    // Takes only what the latest getParameters() returned. Say that gave id "1": setting with "1"
    // works and moves the counter to 2, so a second call with "1" is refused; the next read gives
    // "3". All checks come before the first assignment, so a refused call changes nothing.
    QCoro::Task<void> setParameters(RtcRtpSendParameters parameters) override
    {
        if (parameters.transactionId.isEmpty() || parameters.transactionId != QString::number(m_transactions))
            throw RtcError(QStringLiteral("InvalidModificationError"),
                           QStringLiteral("The parameters are stale; read them again"));
        if (parameters.encodings.size() != 1)
            throw RtcError(QStringLiteral("InvalidModificationError"),
                           QStringLiteral("Exactly one encoding is supported"));
        const auto& encoding = parameters.encodings.front();
        if (encoding.scaleResolutionDownBy && *encoding.scaleResolutionDownBy < 1.0)
            throw RtcError(QStringLiteral("RangeError"), QStringLiteral("scaleResolutionDownBy must be at least 1"));
        if (encoding.maxFramerate && *encoding.maxFramerate <= 0)
            throw RtcError(QStringLiteral("RangeError"), QStringLiteral("maxFramerate must be above 0"));
        if (encoding.maxBitrate && *encoding.maxBitrate <= 0)
            throw RtcError(QStringLiteral("RangeError"), QStringLiteral("maxBitrate must be above 0"));
        // Kept even while there is no encoder; ensureEncoder() applies the stored values when it
        // makes one.
        m_parameters = parameters;
        m_transactions++; // a transaction id is good for one call
        applyEncoding();
        co_return;
    }

    QCoro::Task<void> replaceTrack(std::shared_ptr<MediaStreamTrack> track) override
    {
        setTrack(std::move(track));
        co_return;
    }

    // Shared by addTrack() and replaceTrack(). For sound it must come after link(), since
    // linkAudio() records the track that the check below compares with. A null track is allowed
    // and leaves the sender linked but without a source.
    void setTrack(std::shared_ptr<MediaStreamTrack> track)
    {
        if (track && track->kind() != m_kind)
            throw RtcError(QStringLiteral("TypeError"), QStringLiteral("The track is of another kind"));
        if (track && !sendable(*track))
            throw RtcError(QStringLiteral("NotSupportedError"),
                           QStringLiteral("Only local video and audio tracks can be sent"));
        // A sender's sound comes from the source of the track it was linked with.
        if (m_kind == MediaKind::Audio && track && track.get() != m_audioTrack)
            throw RtcError(QStringLiteral("NotSupportedError"),
                           QStringLiteral("The sound of a sender cannot be replaced"));
        // The old track stops feeding the encoder before the new one is attached, so frames of two
        // sources never mix in one stream.
        if (auto old = std::dynamic_pointer_cast<LocalVideoTrack>(m_track); old && m_encoder)
            old->removeOutput(m_encoder.get());
        QObject::disconnect(m_enabledWatch);
        m_track = track;
        // A sender that was never linked may reach this with a first video track, so the encoder
        // is made on demand here too.
        if (auto video = std::dynamic_pointer_cast<LocalVideoTrack>(m_track)) {
            ensureEncoder();
            video->addOutput(m_encoder);
        }
        if (m_track && m_gate) {
            // Silence while the track is disabled (from the thread that switches it).
            GstElement* gate = m_gate;
            // The signal connected next reports only changes, so the present state has to be set
            // by hand. A track disabled before it was added starts out silent.
            g_object_set(gate, "mute", gboolean(!m_track->enabled()), nullptr);
            // The lambda holds the gate without a reference. That works because detach() and this
            // method disconnect it through m_enabledWatch, and detach() does so before it releases
            // the gate.
            m_enabledWatch = QObject::connect(
                m_track.get(), &MediaStreamTrack::enabledChanged, m_track.get(),
                [gate](bool enabled) { g_object_set(gate, "mute", gboolean(!enabled), nullptr); },
                Qt::DirectConnection);
        }
    }

    // Decides by the object's real type, not by its kind: a received track also says it is video
    // or audio, but it is neither of the two local classes and cannot be sent on.
    static bool sendable(const MediaStreamTrack& track)
    {
        return dynamic_cast<const LocalVideoTrack*>(&track) || dynamic_cast<const LocalAudioTrack*>(&track);
    }

    // Makes the encoder bin of `track` and links it to a webrtcbin sink pad (`padName` names
    // the pad of an existing transceiver, "sink_%u" asks for a new one).
    GstWebRTCRTPTransceiver* link(const char* padName, const MediaStreamTrack& track)
    {
        // The cast to a reference throws std::bad_cast for a track of another type. addTrack() has
        // already checked both sendable() and the kind when it gets here.
        if (m_kind == MediaKind::Audio)
            return linkAudio(padName, dynamic_cast<const LocalAudioTrack&>(track));
        ensureEncoder();
        GstCaps* caps = codecCaps(MediaKind::Video);
        // webrtcbin writes a=ssrc (with cname and msid) only for caps that carry the SSRC; until
        // the first frame the pad's caps have none, so the transceiver's preferences carry it.
        gst_caps_set_simple(caps, "ssrc", G_TYPE_UINT, guint(m_ssrc), nullptr);
        GstPadTemplate* templ = gst_element_get_pad_template(m_core->webrtc, "sink_%u");
        // The pad is a reference this sender owns until detach() releases it. A non-null m_pad is
        // also what linked() reports, so it marks the transceiver's media input as taken.
        m_pad = gst_element_request_pad(m_core->webrtc, templ, padName, caps);
        if (!m_pad) {
            gst_caps_unref(caps);
            throw RtcError(QStringLiteral("OperationError"), QStringLiteral("webrtcbin refused a media input"));
        }
        // The ids were set before the pad existed; this second call writes them to it.
        setStreams(m_streams);
        GstPad* src = m_encoder->srcPad();
        gst_pad_link(src, m_pad);
        gst_object_unref(src);
        m_encoder->releaseOutput();
        gst_element_sync_state_with_parent(m_encoder->bin());
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        // The property returns a new reference, which passes to the caller: addTrack() either
        // gives it to a new wrapper or drops it when a wrapper already holds one.
        g_object_get(m_pad, "transceiver", &transceiver, nullptr);
        enableNack(transceiver);
        if (transceiver)
            g_object_set(transceiver, "codec-preferences", caps, nullptr);
        gst_caps_unref(caps);
        return transceiver; // a new reference
    }

    // Undoes link() and may be called repeatedly, as each part is cleared once released. It serves
    // close(), a failed linkAudio() and the destructor. The source is cut off first, then elements
    // stop and leave the pipeline, then the request pad goes back, and the encoder reference is
    // dropped last because the steps before need it.
    void detach()
    {
        if (auto video = std::dynamic_pointer_cast<LocalVideoTrack>(m_track); video && m_encoder)
            video->removeOutput(m_encoder.get());
        QObject::disconnect(m_enabledWatch);
        if (m_audio) {
            // With its state locked the bin no longer follows the pipeline, which might otherwise
            // start it again between the stop and the removal. It has to be in the NULL state
            // before its last reference goes.
            gst_element_set_locked_state(m_audio, TRUE);
            gst_element_set_state(m_audio, GST_STATE_NULL);
            // linkAudio() can fail before it adds the bin to the pipeline, in which case there is
            // no parent to remove it from.
            if (GST_OBJECT_PARENT(m_audio))
                gst_bin_remove(GST_BIN(m_core->pipeline), m_audio);
            gst_object_unref(m_audio);
            m_audio = nullptr;
            m_audioTrack = nullptr;
        }
        if (m_gate) {
            gst_object_unref(m_gate);
            m_gate = nullptr;
        }
        if (m_encoder) {
            gst_element_set_locked_state(m_encoder->bin(), TRUE);
            gst_element_set_state(m_encoder->bin(), GST_STATE_NULL);
            if (GST_OBJECT_PARENT(m_encoder->bin()))
                gst_bin_remove(GST_BIN(m_core->pipeline), m_encoder->bin());
        }
        if (m_pad) {
            // Returns the request pad to webrtcbin; the unref below gives up the sender's own
            // reference, which is separate.
            gst_element_release_request_pad(m_core->webrtc, m_pad);
            gst_object_unref(m_pad);
            m_pad = nullptr;
        }
        m_encoder.reset();
    }

    // Lighter than detach(): pad, encoder and gate stay, so the media section survives and
    // linked() remains true. addTrack() therefore does not reuse such a transceiver, while
    // replaceTrack() can resume sending with the parts still in place.
    void stopSending()
    {
        if (auto video = std::dynamic_pointer_cast<LocalVideoTrack>(m_track); video && m_encoder)
            video->removeOutput(m_encoder.get());
        QObject::disconnect(m_enabledWatch);
        if (m_gate)
            g_object_set(m_gate, "mute", TRUE, nullptr);
        m_track.reset();
    }

    bool linked() const { return m_pad != nullptr; }
    // Null for a sender of sound and for a video sender that has had no track yet, so callers test
    // it.
    VideoEncoderBin* encoder() const { return m_encoder.get(); }
    quint32 ssrc() const { return m_ssrc; }
    // Lives with the sender because it needs to last from one getStats() call to the next: each
    // call feeds it the running count of dropped frames with the current time.
    EncoderDropWatch drops;

private:
    // The sound of `track` encoded to Opus: its source, then conversion, the mute gate and
    // the encoder, into a new transceiver's sink pad.
    GstWebRTCRTPTransceiver* linkAudio(const char* padName, const LocalAudioTrack& track)
    {
        if (m_audio)
            throw RtcError(QStringLiteral("InvalidStateError"),
                           QStringLiteral("The sender already has a sound source"));
        // The names are looked up again below, and pt=111 must equal the payload in codecCaps().
        // The gate sits before the encoder, so a muted track goes on sending encoded silence and
        // the stream does not stop.
        const QByteArray description = track.source().toUtf8()
            + " ! audioconvert ! audioresample ! volume name=gate ! opusenc ! rtpopuspay name=pay pt=111";
        GError* error = nullptr;
        // TRUE turns pads left unlinked into ghost pads of the bin, which is how the payloader's
        // output becomes the "src" pad fetched below. The parser can return a bin and an error
        // together, so the error is cleared on success as well.
        GstElement* bin = gst_parse_bin_from_description(description.constData(), TRUE, &error);
        if (!bin) {
            const QString why = error ? QString::fromUtf8(error->message) : QString();
            g_clear_error(&error);
            throw RtcError(QStringLiteral("OperationError"),
                           QStringLiteral("The sound source could not be made: ") + why);
        }
        g_clear_error(&error);
        // Takes over the floating reference. The bin then belongs to this sender whether or not it
        // ever gets into the pipeline, and detach() can release it in both cases.
        m_audio = GST_ELEMENT(gst_object_ref_sink(bin));
        m_audioTrack = &track;
        m_gate = gst_bin_get_by_name(GST_BIN(m_audio), "gate");
        GstElement* pay = gst_bin_get_by_name(GST_BIN(m_audio), "pay");
        GstPad* src = gst_element_get_static_pad(m_audio, "src");
        // A source text can parse and still not give one usable output. The local references are
        // dropped first, then detach() clears m_audio, m_gate and m_audioTrack, so the sender is
        // back in its unlinked state.
        if (!m_gate || !pay || !src) {
            if (pay)
                gst_object_unref(pay);
            if (src)
                gst_object_unref(src);
            detach();
            throw RtcError(QStringLiteral("OperationError"),
                           QStringLiteral("The sound source has no single raw-audio output"));
        }
        // The packets must carry the same SSRC as the caps given to webrtcbin, or they would not
        // match the a=ssrc lines in the description.
        g_object_set(pay, "ssrc", guint(m_ssrc), nullptr);
        gst_object_unref(pay);
        GstCaps* caps = codecCaps(MediaKind::Audio);
        gst_caps_set_simple(caps, "ssrc", G_TYPE_UINT, guint(m_ssrc), nullptr);
        GstPadTemplate* templ = gst_element_get_pad_template(m_core->webrtc, "sink_%u");
        // webrtcbin 1.22 gives a second "sink_%u" request the m-line of the first when caps
        // come with it: name the next free one.
        QByteArray name = padName;
        // With one sink pad in place the count is 1, so the new pad is named "sink_1". The object
        // lock is taken because GStreamer guards an element's pad counts with it. A name that
        // already has a number, for an existing section, is used as it is.
        if (name == "sink_%u") {
            GST_OBJECT_LOCK(m_core->webrtc);
            name = "sink_" + QByteArray::number(m_core->webrtc->numsinkpads);
            GST_OBJECT_UNLOCK(m_core->webrtc);
        }
        m_pad = gst_element_request_pad(m_core->webrtc, templ, name.constData(), caps);
        if (!m_pad) {
            gst_caps_unref(caps);
            gst_object_unref(src);
            detach();
            throw RtcError(QStringLiteral("OperationError"), QStringLiteral("webrtcbin refused a media input"));
        }
        setStreams(m_streams);
        // Same order as for received media: into the pipeline first so that the pads share an
        // ancestor, then the link, then the state.
        gst_bin_add(GST_BIN(m_core->pipeline), m_audio);
        gst_pad_link(src, m_pad);
        gst_object_unref(src);
        gst_element_sync_state_with_parent(m_audio);
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_object_get(m_pad, "transceiver", &transceiver, nullptr);
        if (transceiver)
            g_object_set(transceiver, "codec-preferences", caps, nullptr);
        gst_caps_unref(caps);
        return transceiver; // a new reference
    }

    // Makes the encoder once and returns early afterwards. Both link() and setTrack() call it, so
    // either may come first.
    void ensureEncoder()
    {
        if (m_encoder)
            return;
        // An encoder made ahead is preferred, but it can be taken only once: the slot then yields
        // null, and the next sender builds its own.
        if (m_core->takePreparedEncoder)
            m_encoder = m_core->takePreparedEncoder();
        if (!m_encoder)
            m_encoder = std::make_shared<VideoEncoderBin>();
        m_encoder->setSsrc(m_ssrc);
        // An encoder made after the first connection has nothing to wait for. One made earlier is
        // told to wait, and handleTransportState() lifts that when the connection comes up.
        m_encoder->setWaitingForConnection(!m_core->connectedOnce.load());
        m_encoder->joinPipeline(m_core->pipeline);
        applyEncoding();
    }

    // Turns the stored encoding into encoder settings, with 1.0, 30 frames a second and 0 for
    // values not given. An encoding that sets only maxFramerate to 15 thus gives scale 1.0, 15 and
    // bitrate 0. Nothing happens while either the encoder or the encoding is missing.
    void applyEncoding()
    {
        if (!m_encoder || m_parameters.encodings.empty())
            return;
        const auto& e = m_parameters.encodings.front();
        VideoEncoderSettings settings;
        settings.active = e.active;
        settings.scaleDownBy = e.scaleResolutionDownBy.value_or(1.0);
        settings.maxFramerate = e.maxFramerate.value_or(30.0);
        settings.maxBitrate = e.maxBitrate.value_or(0);
        m_encoder->apply(settings);
    }

    // A reference of its own, so a sender the App still holds after the connection is gone keeps
    // the Core alive for its destructor.
    std::shared_ptr<Core> m_core;
    MediaKind m_kind;
    std::shared_ptr<MediaStreamTrack> m_track;
    QStringList m_streams;
    std::shared_ptr<VideoEncoderBin> m_encoder;
    GstElement* m_audio = nullptr;                  // the sound source and its Opus encoder
    GstElement* m_gate = nullptr;                   // its volume element, muted while the track is disabled
    // Only compared with other addresses and never dereferenced, so it may safely name a track
    // that no longer exists.
    const MediaStreamTrack* m_audioTrack = nullptr; // the track whose source it is
    QMetaObject::Connection m_enabledWatch;
    GstPad* m_pad = nullptr;
    RtcRtpSendParameters m_parameters;
    // Counts both reads and successful changes of the parameters; its value as text is the one
    // transaction id currently accepted.
    quint64 m_transactions = 0;
    quint32 m_ssrc = 0;
};

// Only a holder: the same track object sits in the Core's slot, where the arriving media is
// attached to it. It can therefore be handed out before anything has been received.
class WebrtcbinPeerConnection::Receiver : public RtcRtpReceiver {
public:
    explicit Receiver(std::shared_ptr<MediaStreamTrack> track) : m_track(std::move(track)) {}
    std::shared_ptr<MediaStreamTrack> track() const override { return m_track; }

private:
    std::shared_ptr<MediaStreamTrack> m_track;
};

class WebrtcbinPeerConnection::Transceiver : public RtcRtpTransceiver {
public:
    // Takes over the caller's reference to `gst` and drops it in the destructor. Callers that only
    // borrowed the pointer must add a reference first, as wrap() does.
    Transceiver(std::shared_ptr<Core> core, GstWebRTCRTPTransceiver* gst, MediaKind kind,
                RtcRtpTransceiverDirection direction, std::shared_ptr<Sender> sender = nullptr)
        : m_gst(gst), m_kind(kind), m_direction(direction), m_sender(std::move(sender))
    {
        if (!m_sender)
            m_sender = std::make_shared<Sender>(core, kind);
        // receiverTrackLocked() expects the mutex to be held, because a pad for this transceiver
        // may arrive on another thread at the same time.
        std::lock_guard lock(core->mutex);
        m_receiver = std::make_shared<Receiver>(core->receiverTrackLocked(gst, kind));
    }
    ~Transceiver() override { gst_object_unref(m_gst); }

    MediaKind kind() const override { return m_kind; }
    // Empty until webrtcbin has assigned the section an id, which callers use as a sign that the
    // transceiver has not been negotiated.
    std::optional<QString> mid() const override
    {
        gchar* mid = nullptr;
        g_object_get(m_gst, "mid", &mid, nullptr);
        std::optional<QString> result;
        if (mid)
            result = QString::fromUtf8(mid);
        g_free(mid);
        return result;
    }
    RtcRtpTransceiverDirection direction() const override { return m_direction; }
    // Keeps the wrapper's value and webrtcbin's property in step. Stopped can be neither left nor
    // entered through here; close() uses setDirectionSilently() for that.
    void setDirection(RtcRtpTransceiverDirection direction) override
    {
        if (m_direction == RtcRtpTransceiverDirection::Stopped)
            throw RtcError(QStringLiteral("InvalidStateError"), QStringLiteral("The transceiver is stopped"));
        if (direction == RtcRtpTransceiverDirection::Stopped)
            throw RtcError(QStringLiteral("TypeError"), QStringLiteral("Use stop() to stop a transceiver"));
        m_direction = direction;
        g_object_set(m_gst, "direction", toGst(direction), nullptr);
    }
    // What was negotiated, read from webrtcbin each time, as against direction(), which is what
    // this side asked for. Empty before the first negotiation.
    std::optional<RtcRtpTransceiverDirection> currentDirection() const override
    {
        int direction = 0;
        g_object_get(m_gst, "current-direction", &direction, nullptr);
        return fromGst(direction);
    }
    std::shared_ptr<RtcRtpSender> sender() const override { return m_sender; }
    std::shared_ptr<RtcRtpReceiver> receiver() const override { return m_receiver; }

    GstWebRTCRTPTransceiver* gst() const { return m_gst; }
    std::shared_ptr<Sender> typedSender() const { return m_sender; }
    // Changes the wrapper alone, with no word to webrtcbin. close() marks transceivers as stopped
    // this way while the pipeline is being taken down.
    void setDirectionSilently(RtcRtpTransceiverDirection direction) { m_direction = direction; }

private:
    GstWebRTCRTPTransceiver* m_gst;
    MediaKind m_kind;
    // The direction wanted by the App. webrtcbin's own property can differ from it:
    // setRemoteDescription() narrows that one to send-only without changing this.
    RtcRtpTransceiverDirection m_direction;
    std::shared_ptr<Sender> m_sender;
    std::shared_ptr<Receiver> m_receiver;
};

// ---------------------------------------------------------------- construction

WebrtcbinPeerConnection::WebrtcbinPeerConnection(const RtcConfiguration& configuration, Clock& clock,
                                                 const WebrtcbinOptions& options)
    : m_core(std::make_shared<Core>())
{
    gst::ensureInitialized();
    const auto stun = webrtcbinStunUrl(configuration.iceServers);
    const QStringList turns = webrtcbinTurnUrls(configuration.iceServers);

    // The signals below get this bare pointer as user data and hold no reference. It stays good
    // because close() disconnects the handlers before m_core can be released.
    Core* core = m_core.get();
    core->owner = this;
    core->audioOutput = options.audioOutput;
    core->takePreparedEncoder = options.takePreparedEncoder;
    core->pipeline = gst_pipeline_new(nullptr);
    core->webrtc = gst::makeElement("webrtcbin");
    gst_bin_add(GST_BIN(core->pipeline), core->webrtc);
    // Max-bundle puts all media and data on one transport. A negative latency is raised to 0,
    // since the property is unsigned: -20 becomes 0, while 100 is passed on as it is. The guint
    // cast is needed because the values travel as variable arguments.
    g_object_set(core->webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency",
                 guint(std::max(0, configuration.jitterLatencyMs)), "ice-transport-policy",
                 configuration.relayOnly ? GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY : GST_WEBRTC_ICE_TRANSPORT_POLICY_ALL,
                 nullptr);
    if (stun)
        g_object_set(core->webrtc, "stun-server", stun->toUtf8().constData(), nullptr);
    for (const auto& turn : turns) {
        gboolean added = FALSE;
        g_signal_emit_by_name(core->webrtc, "add-turn-server", turn.toUtf8().constData(), &added);
        // The destructor does not run when a constructor throws, so each failing exit from here on
        // must drop the pipeline itself.
        if (!added) {
            gst_object_unref(core->pipeline);
            throw RtcError(QStringLiteral("SyntaxError"), QStringLiteral("webrtcbin refused a TURN server"));
        }
    }
    // webrtcbin wraps its ICE implementation, and the libnice agent is a property of that wrapper.
    // Either may be missing, in which case `agent` stays null. Both reads return references.
    GObject* ice = nullptr;
    g_object_get(core->webrtc, "ice-agent", &ice, nullptr);
    NiceAgent* agent = nullptr;
    if (ice)
        g_object_get(ice, "agent", &agent, nullptr);
    // Gives back the two local references on every way out, error or not. The receive buffer takes
    // its own reference to the agent below.
    auto releaseAgent = [&] {
        if (agent)
            g_object_unref(agent);
        if (ice)
            g_object_unref(ice);
    };
    // Without the agent the limit cannot be enforced. Refusing is the only honest answer, as going
    // on would gather candidates on all interfaces. Without a list of addresses a missing agent is
    // acceptable.
    if (!agent && !configuration.localAddresses.isEmpty()) {
        releaseAgent();
        gst_object_unref(core->pipeline);
        throw RtcError(QStringLiteral("NotSupportedError"),
                       QStringLiteral("webrtcbin's ICE agent cannot be limited to local addresses"));
    }
    // libnice uses every interface unless it has been given addresses, so the list must be in
    // place before the pipeline starts. The loop stops at the first unusable entry rather than
    // running with part of the list.
    for (const auto& text : configuration.localAddresses) {
        NiceAddress address;
        nice_address_init(&address);
        if (!nice_address_set_from_string(&address, text.toUtf8().constData())
            || !nice_agent_add_local_address(agent, &address)) {
            releaseAgent();
            gst_object_unref(core->pipeline);
            throw RtcError(QStringLiteral("SyntaxError"), QStringLiteral("Unusable local address %1").arg(text));
        }
    }
    if (agent) {
        // webrtcbin sends a key frame as one burst of packets; the default receive buffer
        // (208 KiB) overflowed whenever the receiving thread was held up on a busy machine,
        // and every lost packet costs a picture until the next key frame. The socket is made
        // deep while video comes in (updateReceiveBuffer).
        core->receiveBuffer.agent = NICE_AGENT(g_object_ref(agent));
        core->receiveBuffer.handler = g_signal_connect(
            agent, "new-selected-pair-full",
            G_CALLBACK(+[](NiceAgent*, guint stream, guint component, NiceCandidate*, NiceCandidate*, gpointer data) {
                auto* core = static_cast<Core*>(data);
                {
                    // The block ends before the call below, since applyReceiveBuffer() takes the
                    // same mutex. A later selection overwrites the ids, and the buffer is then set
                    // on the new socket.
                    std::lock_guard lock(core->receiveBuffer.mutex);
                    core->receiveBuffer.selected = true;
                    core->receiveBuffer.stream = stream;
                    core->receiveBuffer.component = component;
                }
                core->applyReceiveBuffer();
            }),
            core);
    }
    releaseAgent();

    // Records each handler's id so that both a failed start and close() can disconnect them all.
    auto connect = [core](gpointer instance, const char* signal, GCallback callback) {
        core->handlers.push_back(g_signal_connect(instance, signal, callback, core));
    };
    connect(core->webrtc, "on-ice-candidate",
            reinterpret_cast<GCallback>(+[](GstElement*, guint mline, gchar* candidate, gpointer data) {
                // The C string is valid only during the signal, while the posted call runs later,
                // so the text is copied into a QString first.
                QString text = QString::fromUtf8(candidate ? candidate : "");
                static_cast<Core*>(data)->post(
                    [mline, text](WebrtcbinPeerConnection& pc) { pc.handleLocalCandidate(int(mline), text); });
            }));
    connect(core->webrtc, "notify::ice-gathering-state",
            reinterpret_cast<GCallback>(+[](GstElement* webrtc, GParamSpec*, gpointer data) {
                GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
                g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
                if (state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE)
                    static_cast<Core*>(data)->post([](WebrtcbinPeerConnection& pc) { pc.handleGatheringComplete(); });
            }));
    connect(core->webrtc, "notify::connection-state",
            reinterpret_cast<GCallback>(+[](GstElement* webrtc, GParamSpec*, gpointer data) {
                int state = 0;
                g_object_get(webrtc, "connection-state", &state, nullptr);
                static_cast<Core*>(data)->post(
                    [state](WebrtcbinPeerConnection& pc) { pc.handleTransportState(state); });
            }));
    connect(core->webrtc, "notify::signaling-state",
            reinterpret_cast<GCallback>(+[](GstElement* webrtc, GParamSpec*, gpointer data) {
                int state = 0;
                g_object_get(webrtc, "signaling-state", &state, nullptr);
                static_cast<Core*>(data)->post(
                    [state](WebrtcbinPeerConnection& pc) { pc.handleSignalingState(state); });
            }));
    connect(core->webrtc, "on-data-channel",
            reinterpret_cast<GCallback>(+[](GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
                // Watch at once so that no message is lost before the App's thread sees the channel.
                std::shared_ptr<void> watch = WebrtcbinDataChannel::watch(channel);
                static_cast<Core*>(data)->post([watch](WebrtcbinPeerConnection& pc) { pc.handleDataChannel(watch); });
            }));
    // Direct, unlike most handlers here, which post: the pad must be dealt with on the thread that
    // reports it.
    connect(core->webrtc, "pad-added", reinterpret_cast<GCallback>(+[](GstElement*, GstPad* pad, gpointer data) {
                static_cast<Core*>(data)->onPadAdded(pad);
            }));
    // Reports every element created anywhere inside webrtcbin, so its internals can be set up as
    // they appear, before media runs through them. Elements are told apart by the name of their
    // factory; those not listed are left alone.
    connect(core->webrtc, "deep-element-added",
            reinterpret_cast<GCallback>(+[](GstBin*, GstBin*, GstElement* element, gpointer data) {
                GstElementFactory* factory = gst_element_get_factory(element);
                const gchar* name = factory ? GST_OBJECT_NAME(factory) : nullptr;
                if (!name)
                    return;
                if (g_str_equal(name, "nicesrc")) {
                    GstPad* src = gst_element_get_static_pad(element, "src");
                    // Counts what comes off the network before it is decrypted, so media, RTCP and
                    // data channels all show as activity. Buffers may come singly or in lists, and
                    // both have to be counted. The probe only looks and lets everything pass.
                    gst_pad_add_probe(
                        src, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
                            auto* core = static_cast<Core*>(data);
                            if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER)
                                core->inboundBytes += gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info));
                            else
                                core->inboundBytes += gst_buffer_list_calculate_size(
                                    GST_PAD_PROBE_INFO_BUFFER_LIST(info));
                            return GST_PAD_PROBE_OK;
                        },
                        data, nullptr);
                    gst_object_unref(src);
                } else if (g_str_equal(name, "rtpjitterbuffer")) {
                    // A jitter buffer holds its first packet for its whole latency by default;
                    // two packets in a row are enough to start the picture at once.
                    g_object_set(element, "faststart-min-packets", guint(kFaststartPackets), nullptr);
                } else if (g_str_equal(name, "rtpsession")) {
                    // RTCP at least once a second keeps a live media connection audibly alive
                    // for the liveness monitor.
                    g_object_set(element, "rtcp-min-interval", guint64(500 * GST_MSECOND), nullptr);
                    // The peer's report blocks, each kept (see ReceiverReports).
                    GObject* session = nullptr;
                    g_object_get(element, "internal-session", &session, nullptr);
                    if (session) {
                        g_signal_connect(session, "on-receiving-rtcp",
                                         G_CALLBACK(+[](GObject*, GstBuffer* rtcp, gpointer data) {
                                             static_cast<Core*>(data)->receiverReports.take(rtcp);
                                         }),
                                         data);
                        g_object_unref(session);
                    }
                }
            }));

    // Before the pipeline is started, so the owner's own handlers see the elements webrtcbin makes
    // from the beginning.
    if (options.prepare)
        options.prepare(core->webrtc);
    if (gst_element_set_state(core->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        core->owner = nullptr;
        for (gulong id : core->handlers)
            g_signal_handler_disconnect(core->webrtc, id);
        core->releaseReceiveBuffer();
        gst_object_unref(core->pipeline);
        throw RtcError(QStringLiteral("OperationError"), QStringLiteral("The media pipeline did not start"));
    }

    // The monitor judges the connection from two inputs: the byte count read through this
    // function, and the transport states passed on by handleTransportState().
    m_liveness = new LivenessMonitor(
        clock, [core] { return core->inboundBytes.load(); }, this);
    // Off until there is a transceiver; updateLivenessWatch() switches it on.
    m_liveness->setWatching(false);
    // Nothing is reported after m_closed is set. A state that the App should still hear about must
    // be given to the monitor before close(), as refuseCertificate() does.
    QObject::connect(m_liveness, &LivenessMonitor::stateChanged, this, [this](RtcPeerConnectionState state) {
        if (!m_closed)
            Q_EMIT connectionStateChange(state);
    });
}

WebrtcbinPeerConnection::~WebrtcbinPeerConnection()
{
    close();
}

// Blocks the App's thread until all is torn down. The order matters: cut off callbacks, close
// channels, stop the sources, stop the pipeline, disconnect handlers, release senders and
// receivers, and only then drop the pipeline. A second call, such as the destructor's, returns at
// once.
void WebrtcbinPeerConnection::close()
{
    if (m_closed)
        return;
    // Set before anything else, so that whatever the steps below set off finds the connection
    // closed and returns.
    m_closed = true;
    m_signaling = RtcSignalingState::Closed;
    Core* core = m_core.get();
    {
        // Taking the mutex waits for a post() in progress. After this block no new call can be
        // queued for the object.
        std::lock_guard lock(core->mutex);
        core->owner = nullptr;
    }
    // Closing the open channels resets their SCTP streams, so the peer learns of the end at
    // once instead of waiting for its connection to time out. The pipeline stops when webrtcbin
    // has finished closing them (one round trip), or after a short wait on a slow path.
    std::vector<std::shared_ptr<WebrtcbinDataChannel>> closing;
    for (auto& channel : m_channels)
        if (channel->beginShutdown())
            closing.push_back(channel);
    const qint64 deadline = gst::monotonicUs() + kChannelCloseWaitUs;
    // Polls every 2 ms for at most 250 ms, so some 125 times at worst. Channels whose
    // beginShutdown() returned false are not waited for, and with none to wait for the loop is
    // skipped.
    while (!closing.empty() && gst::monotonicUs() < deadline) {
        std::erase_if(closing, [](const auto& channel) { return channel->closedByWebrtcbin(); });
        if (!closing.empty())
            g_usleep(2000);
    }
    for (auto& channel : m_channels)
        channel->detach();
    m_channels.clear();
    // The tracks let go of their encoders while the pipeline still runs, so no source pushes
    // frames into elements that are being stopped. The wrappers stay in the list, and
    // getTransceivers() goes on returning them as stopped.
    for (auto& transceiver : m_transceivers) {
        transceiver->typedSender()->stopSending();
        transceiver->setDirectionSilently(RtcRtpTransceiverDirection::Stopped);
    }
    unblockSctpSenders(core->webrtc);
    // Going to NULL ends the streaming threads. It comes after the SCTP senders were unblocked, as
    // it would otherwise wait for them, and before the handlers and bins that those threads use
    // are taken away.
    gst_element_set_state(core->pipeline, GST_STATE_NULL);
    core->releaseReceiveBuffer();
    for (gulong id : core->handlers)
        g_signal_handler_disconnect(core->webrtc, id);
    core->handlers.clear();
    // Disconnected before the reference is dropped, for the handler's data is the bare Core
    // pointer.
    for (auto& [transport, id] : core->transportHandlers) {
        g_signal_handler_disconnect(transport, id);
        g_object_unref(transport);
    }
    core->transportHandlers.clear();
    // Needs both the pipeline and webrtcbin, so it must come before the last unref. If it were
    // left to the senders' destructors, it would work on elements that are gone.
    for (auto& transceiver : m_transceivers)
        transceiver->typedSender()->detach();
    {
        std::lock_guard lock(core->mutex);
        // The receivers are released while the pipeline that holds their bins still exists. The
        // tracks may be held by the App for longer and are told that they have ended.
        for (auto& [gstTransceiver, slot] : core->receivers) {
            slot.video.reset();
            slot.audio.reset();
            if (slot.track)
                slot.track->stop();
        }
    }
    gst_object_unref(core->pipeline);
    core->pipeline = nullptr;
}

void WebrtcbinPeerConnection::requireOpen() const
{
    if (m_closed)
        throw RtcError(QStringLiteral("InvalidStateError"), QStringLiteral("The connection is closed"));
}

quint64 WebrtcbinPeerConnection::inboundBytes() const
{
    return m_core->inboundBytes.load();
}

int WebrtcbinPeerConnection::transportReceiveBufferBytes() const
{
    return m_core->receiveBuffer.bytes.load();
}

// Works out whether video comes in and passes the answer on only when it changed. It runs after
// each applied description and after a new transceiver.
void WebrtcbinPeerConnection::updateReceiveBuffer()
{
    // What our last description says, else what the transceivers are set to (webrtcbin's own
    // transceiver directions do not follow an answer that only sends).
    bool deep = false;
    // A local description with video marked recvonly or sendrecv asks for the deep buffer; with
    // sendonly video or data channels alone the default stays. One receiving video section is
    // enough.
    if (const auto local = localDescription()) {
        for (const auto& section : sdpMediaSections(local->sdp))
            deep = deep || (section.kind == QLatin1String("video") && receives(section.direction));
    } else {
        for (const auto& t : m_transceivers)
            deep = deep || (t->kind() == MediaKind::Video && receives(t->direction()));
    }
    {
        std::lock_guard lock(m_core->receiveBuffer.mutex);
        // With no change the socket is left alone. The lock ends with this block because
        // applyReceiveBuffer() takes it again.
        if (m_core->receiveBuffer.wantDeep == deep)
            return;
        m_core->receiveBuffer.wantDeep = deep;
    }
    m_core->applyReceiveBuffer();
}

// Closed comes from this object's own flag and overrides whatever the monitor last said.
RtcPeerConnectionState WebrtcbinPeerConnection::connectionState() const
{
    return m_closed ? RtcPeerConnectionState::Closed : m_liveness->state();
}

// ---------------------------------------------------------------- events

void WebrtcbinPeerConnection::handleTransportState(int state)
{
    if (m_closed)
        return;
    // Indexed by GStreamer's enum values, so the order of the entries must follow that enum; 2,
    // for instance, is Connected. Values outside 0 to 5 are ignored rather than read past the
    // table.
    static const RtcPeerConnectionState map[] = {
        RtcPeerConnectionState::New,          RtcPeerConnectionState::Connecting, RtcPeerConnectionState::Connected,
        RtcPeerConnectionState::Disconnected, RtcPeerConnectionState::Failed,     RtcPeerConnectionState::Closed};
    if (state < 0 || state > 5)
        return;
    if (map[state] == RtcPeerConnectionState::Connected) {
        // The handshake's own notification may have come before the watch was set.
        for (GObject* transport : dtlsTransports()) {
            m_core->checkRemoteCertificate(transport);
            g_object_unref(transport);
        }
        // A refusal found just now has only been queued, so m_closed is still false and the flag
        // must be checked as well. Returning here keeps a connection with the wrong certificate
        // from ever being reported as connected.
        if (m_closed || m_core->certificateRefused)
            return;
        // exchange() makes this happen at the first connection only. The flag is set before the
        // loop, and an encoder made afterwards reads it in ensureEncoder().
        if (!m_core->connectedOnce.exchange(true)) {
            // Frames encoded before DTLS was up never left: the picture starts with a key frame
            // at once instead of waiting for the receiver to ask for one.
            for (const auto& t : m_transceivers)
                if (auto* encoder = t->typedSender()->encoder())
                    encoder->setWaitingForConnection(false);
        }
    }
    m_liveness->setTransportState(map[state]);
}

// Collects the DTLS transports in use, each listed once. Every pointer returned carries a
// reference that the caller must drop or keep deliberately.
std::vector<GObject*> WebrtcbinPeerConnection::dtlsTransports() const
{
    std::vector<GObject*> out;
    const auto take = [&out](GObject* transport) {
        if (!transport)
            return;
        // Bundled media share one transport, so the senders and receivers of several transceivers
        // lead to the same object. The surplus reference is dropped and the first one kept.
        if (std::find(out.begin(), out.end(), transport) != out.end()) {
            g_object_unref(transport);
            return;
        }
        out.push_back(transport);
    };
    for (const auto& t : m_transceivers) {
        for (const char* side : {"receiver", "sender"}) {
            GObject* end = nullptr;
            g_object_get(t->gst(), side, &end, nullptr);
            if (!end)
                continue;
            GObject* transport = nullptr;
            g_object_get(end, "transport", &transport, nullptr);
            g_object_unref(end);
            take(transport);
        }
    }
    // A connection with data channels alone has no transceivers, and its transport can be found
    // only by way of SCTP.
    GObject* sctp = nullptr;
    g_object_get(m_core->webrtc, "sctp-transport", &sctp, nullptr);
    if (sctp) {
        GObject* transport = nullptr;
        g_object_get(sctp, "transport", &transport, nullptr);
        g_object_unref(sctp);
        take(transport);
    }
    return out;
}

// Called after each applied description, as that is when new transports appear. Those already
// watched are skipped, so renegotiation adds no second handler.
void WebrtcbinPeerConnection::watchCertificates()
{
    for (GObject* transport : dtlsTransports()) {
        const bool watched = std::any_of(m_core->transportHandlers.begin(), m_core->transportHandlers.end(),
                                         [transport](const auto& h) { return h.first == transport; });
        if (watched) {
            g_object_unref(transport);
            continue;
        }
        const gulong id = g_signal_connect(transport, "notify::state",
                                           G_CALLBACK(+[](GObject* dtls, GParamSpec*, gpointer data) {
                                               GstWebRTCDTLSTransportState state = GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW;
                                               g_object_get(dtls, "state", &state, nullptr);
                                               // Runs on the thread that completed the handshake,
                                               // so the certificate is compared right there,
                                               // without waiting for the App's event loop.
                                               if (state == GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTED)
                                                   static_cast<Core*>(data)->checkRemoteCertificate(dtls);
                                           }),
                                           m_core.get());
        m_core->transportHandlers.emplace_back(transport, id); // keeps the reference taken
    }
}

void WebrtcbinPeerConnection::refuseCertificate()
{
    if (m_closed)
        return;
    qWarning(
        "The peer presented a DTLS certificate other than the one its description names; the connection is closed");
    // Before close(), because the monitor's state changes are no longer passed on once m_closed is
    // set. The App then learns that the connection failed.
    m_liveness->setTransportState(RtcPeerConnectionState::Failed);
    close();
}

// Reached in two ways, from webrtcbin's notification and directly from applyDescription().
// Whichever comes second finds the state unchanged and returns, so the App gets one signal for
// each change.
void WebrtcbinPeerConnection::handleSignalingState(int state)
{
    if (m_closed)
        return;
    // Follows the order of GStreamer's enum, which has Closed in second place: 2 is HaveLocalOffer
    // and 3 is HaveRemoteOffer.
    static const RtcSignalingState map[] = {RtcSignalingState::Stable,
                                            RtcSignalingState::Closed,
                                            RtcSignalingState::HaveLocalOffer,
                                            RtcSignalingState::HaveRemoteOffer,
                                            RtcSignalingState::HaveLocalPranswer,
                                            RtcSignalingState::HaveRemotePranswer};
    if (state < 0 || state > 5 || map[state] == m_signaling)
        return;
    m_signaling = map[state];
    Q_EMIT signalingStateChange(m_signaling);
}

void WebrtcbinPeerConnection::handleLocalCandidate(int mline, const QString& candidate)
{
    // An empty candidate is the sign for the end of gathering, so one that arrives here must not
    // be passed on as if it were that.
    if (m_closed || candidate.isEmpty())
        return;
    RtcIceCandidate event;
    // The App gets the bare form: "a=candidate:1 ..." is cut to "candidate:1 ...".
    event.candidate = candidate.startsWith(QLatin1String("a=")) ? candidate.mid(2) : candidate;
    event.sdpMLineIndex = mline;
    // Adds the section's mid when the local description has one at this index. Otherwise the event
    // carries the index alone.
    if (auto local = localDescription()) {
        const auto sections = sdpMediaSections(local->sdp);
        if (mline >= 0 && mline < int(sections.size()) && !sections[size_t(mline)].mid.isEmpty())
            event.sdpMid = sections[size_t(mline)].mid;
    }
    Q_EMIT iceCandidate(event);
}

void WebrtcbinPeerConnection::handleGatheringComplete()
{
    if (!m_closed)
        Q_EMIT iceCandidate(RtcIceCandidate{});
}

void WebrtcbinPeerConnection::handleDataChannel(const std::shared_ptr<void>& watch)
{
    if (m_closed)
        return;
    auto channel = std::make_shared<WebrtcbinDataChannel>(std::static_pointer_cast<WebrtcbinDataChannel::Watch>(watch));
    m_channels.push_back(channel);
    Q_EMIT dataChannel(channel);
}

// ---------------------------------------------------------------- transceivers and tracks

std::shared_ptr<WebrtcbinPeerConnection::Transceiver> WebrtcbinPeerConnection::wrap(void* gstTransceiver)
{
    // Returns the existing wrapper if there is one, compared by address, so that the App sees the
    // same object for a transceiver each time.
    auto* gst = static_cast<GstWebRTCRTPTransceiver*>(gstTransceiver);
    for (const auto& t : m_transceivers)
        if (t->gst() == gst)
            return t;
    GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
    int direction = 0;
    // An unknown kind is treated as video and an unknown direction as inactive.
    g_object_get(gst, "kind", &kind, "direction", &direction, nullptr);
    enableNack(gst);
    // The pointer was borrowed from webrtcbin, and the wrapper's destructor drops a reference, so
    // one is added here.
    auto wrapped = std::make_shared<Transceiver>(m_core, GST_WEBRTC_RTP_TRANSCEIVER(gst_object_ref(gst)),
                                                 kind == GST_WEBRTC_KIND_AUDIO ? MediaKind::Audio : MediaKind::Video,
                                                 fromGst(direction).value_or(RtcRtpTransceiverDirection::Inactive));
    m_transceivers.push_back(wrapped);
    return wrapped;
}

// Gives a wrapper to each transceiver webrtcbin has made by itself, which happens when a remote
// description brings new media sections. Wrappers are only added, never removed.
void WebrtcbinPeerConnection::syncTransceivers()
{
    if (m_closed)
        return;
    GArray* array = nullptr;
    g_signal_emit_by_name(m_core->webrtc, "get-transceivers", &array);
    if (!array)
        return;
    for (guint i = 0; i < array->len; ++i) {
        auto* gst = g_array_index(array, GstWebRTCRTPTransceiver*, i);
        bool known = std::any_of(m_transceivers.begin(), m_transceivers.end(),
                                 [&](const auto& t) { return t->gst() == gst; });
        if (!known)
            wrap(gst);
    }
    g_array_unref(array);
    updateLivenessWatch();
}

void WebrtcbinPeerConnection::updateLivenessWatch()
{
    // Only media keeps bytes flowing steadily (RTCP twice a second); a connection with data
    // channels alone may be silent for long stretches.
    m_liveness->setWatching(!m_transceivers.empty());
}

std::shared_ptr<RtcRtpSender>
WebrtcbinPeerConnection::addTrack(const std::shared_ptr<MediaStreamTrack>& track,
                                  const std::vector<std::shared_ptr<MediaStream>>& streams)
{
    requireOpen();
    if (!track)
        throw RtcError(QStringLiteral("TypeError"), QStringLiteral("No track"));
    if (!Sender::sendable(*track))
        throw RtcError(QStringLiteral("NotSupportedError"),
                       QStringLiteral("Only local video and audio tracks can be sent"));
    // Compares by identity; the same track may be sent only once on a connection. A track that was
    // removed can be added again, as stopSending() clears it from its sender.
    for (const auto& t : m_transceivers)
        if (t->sender()->track() == track)
            throw RtcError(QStringLiteral("InvalidAccessError"), QStringLiteral("The track is already sent"));
    QStringList ids;
    for (const auto& stream : streams)
        if (stream)
            ids.append(stream->id());

    // Reuse a transceiver of the track's kind that has never sent (one made for a remote offer).
    for (const auto& t : m_transceivers) {
        auto sender = t->typedSender();
        // Each test rules out a transceiver that cannot be taken over: another kind, an input
        // already made, a track present, stopped, or not yet tied to a section of the remote
        // description.
        if (t->kind() != track->kind() || sender->linked() || sender->track()
            || t->direction() == RtcRtpTransceiverDirection::Stopped || !t->mid() || !remoteDescription())
            continue;
        const auto mline = sdpMLineIndexOf(remoteDescription()->sdp, *t->mid());
        if (!mline)
            continue;
        sender->setStreams(ids);
        // Naming the pad by section index is what attaches it to the existing transceiver: if the
        // mid belongs to the second section, the name is "sink_1".
        const QByteArray name = "sink_" + QByteArray::number(*mline);
        // The wrapper already holds a reference to this transceiver, so the one link() returns is
        // surplus.
        if (GstWebRTCRTPTransceiver* linked = sender->link(name.constData(), *track))
            gst_object_unref(linked);
        // RecvOnly becomes SendRecv so that receiving goes on; an inactive transceiver becomes
        // SendOnly.
        t->setDirection(t->direction() == RtcRtpTransceiverDirection::RecvOnly ? RtcRtpTransceiverDirection::SendRecv
                                                                               : RtcRtpTransceiverDirection::SendOnly);
        // After link(), for two reasons: a sound sender accepts only the track it was linked with,
        // and video frames then find the encoder connected.
        sender->setTrack(track);
        return sender;
    }

    // Nothing to reuse, so a new media section is made. Until the transceiver joins the list, only
    // this local pointer holds the sender: if link() throws, its destructor cleans up and the
    // connection is as before.
    auto sender = std::make_shared<Sender>(m_core, track->kind());
    sender->setStreams(ids);
    GstWebRTCRTPTransceiver* gst = sender->link("sink_%u", *track);
    if (!gst)
        throw RtcError(QStringLiteral("OperationError"), QStringLiteral("webrtcbin made no transceiver for the track"));
    // The new wrapper takes over the reference from link(). It starts as SendRecv, so the same
    // section can also bring the peer's media.
    m_transceivers.push_back(
        std::make_shared<Transceiver>(m_core, gst, track->kind(), RtcRtpTransceiverDirection::SendRecv, sender));
    sender->setTrack(track);
    updateLivenessWatch();
    return sender;
}

// The media section stays and only its direction changes: SendRecv becomes RecvOnly, SendOnly
// becomes Inactive. The peer learns of it with the next offer and answer.
void WebrtcbinPeerConnection::removeTrack(const std::shared_ptr<RtcRtpSender>& sender)
{
    requireOpen();
    for (const auto& t : m_transceivers) {
        if (t->sender() != sender)
            continue;
        // Removing a sender twice does nothing the second time, whereas a sender of another
        // connection is an error.
        if (!sender->track())
            return;
        t->typedSender()->stopSending();
        if (t->direction() == RtcRtpTransceiverDirection::SendRecv)
            t->setDirection(RtcRtpTransceiverDirection::RecvOnly);
        else if (t->direction() == RtcRtpTransceiverDirection::SendOnly)
            t->setDirection(RtcRtpTransceiverDirection::Inactive);
        return;
    }
    throw RtcError(QStringLiteral("InvalidAccessError"),
                   QStringLiteral("The sender does not belong to this connection"));
}

std::shared_ptr<RtcRtpTransceiver> WebrtcbinPeerConnection::addTransceiver(MediaKind kind,
                                                                           const RtcRtpTransceiverInit& init)
{
    requireOpen();
    if (init.direction == RtcRtpTransceiverDirection::Stopped)
        throw RtcError(QStringLiteral("TypeError"), QStringLiteral("A new transceiver cannot be stopped"));
    // Leaves RecvOnly and Inactive. A sending transceiver needs a linked media input, and only
    // addTrack() makes one.
    if (sends(init.direction))
        throw RtcError(QStringLiteral("NotSupportedError"),
                       QStringLiteral("Add a track to send; a new transceiver only receives"));
    GstCaps* caps = codecCaps(kind);
    GstWebRTCRTPTransceiver* gst = nullptr;
    // The reference returned through `gst` passes to the wrapper made below. The caps were only
    // lent and are freed right after.
    g_signal_emit_by_name(m_core->webrtc, "add-transceiver", toGst(init.direction), caps, &gst);
    gst_caps_unref(caps);
    if (!gst)
        throw RtcError(QStringLiteral("OperationError"), QStringLiteral("webrtcbin made no transceiver"));
    enableNack(gst);
    auto transceiver = std::make_shared<Transceiver>(m_core, gst, kind, init.direction);
    transceiver->typedSender()->setStreams(init.streamIds);
    m_transceivers.push_back(transceiver);
    updateLivenessWatch();
    // Before any description exists the buffer depends on the transceivers' directions, so a new
    // video receiver counts at once.
    updateReceiveBuffer();
    return transceiver;
}

std::vector<std::shared_ptr<RtcRtpTransceiver>> WebrtcbinPeerConnection::getTransceivers() const
{
    return {m_transceivers.begin(), m_transceivers.end()};
}

std::shared_ptr<RtcDataChannel> WebrtcbinPeerConnection::createDataChannel(const QString& label,
                                                                           const RtcDataChannelInit& init)
{
    requireOpen();
    // The limit is in UTF-8 bytes, not characters, since the label's length travels in a 16-bit
    // field: 40000 two-byte letters are too long, while 65535 plain ones fit.
    if (label.toUtf8().size() > 65535)
        throw RtcError(QStringLiteral("TypeError"), QStringLiteral("The label is too long"));
    if (init.maxPacketLifeTime && init.maxRetransmits)
        throw RtcError(QStringLiteral("TypeError"),
                       QStringLiteral("maxPacketLifeTime and maxRetransmits exclude each other"));
    // With a negotiated channel nothing is announced in-band, so both sides must already agree on
    // the id.
    if (init.negotiated && !init.id)
        throw RtcError(QStringLiteral("TypeError"), QStringLiteral("A negotiated channel needs an id"));
    GstStructure* options = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, gboolean(init.ordered), "protocol",
                                              G_TYPE_STRING, init.protocol.toUtf8().constData(), "negotiated",
                                              G_TYPE_BOOLEAN, gboolean(init.negotiated), nullptr);
    // Options that were not given are left out of the structure instead of being set to some
    // number, so webrtcbin's own defaults apply.
    if (init.maxPacketLifeTime)
        gst_structure_set(options, "max-packet-lifetime", G_TYPE_INT, *init.maxPacketLifeTime, nullptr);
    if (init.maxRetransmits)
        gst_structure_set(options, "max-retransmits", G_TYPE_INT, *init.maxRetransmits, nullptr);
    if (init.id)
        gst_structure_set(options, "id", G_TYPE_INT, *init.id, nullptr);
    GstWebRTCDataChannel* gst = nullptr;
    g_signal_emit_by_name(m_core->webrtc, "create-data-channel", label.toUtf8().constData(), options, &gst);
    gst_structure_free(options);
    if (!gst)
        throw RtcError(QStringLiteral("OperationError"), QStringLiteral("webrtcbin refused the data channel"));
    auto channel = std::make_shared<WebrtcbinDataChannel>(WebrtcbinDataChannel::watch(gst));
    gst_object_unref(gst);
    m_channels.push_back(channel);
    return channel;
}

// ---------------------------------------------------------------- negotiation

QCoro::Task<RtcSessionDescription> WebrtcbinPeerConnection::createOffer()
{
    requireOpen();
    // The connection may be closed or deleted while the coroutine is suspended, and `this` would
    // then dangle. After the wait, `self` is tested before any member is used, and `core` keeps
    // the shared state alive meanwhile.
    QPointer<WebrtcbinPeerConnection> self(this);
    auto core = m_core;
    // Named first: GCC 12 destroys the temporaries of a co_await operand twice.
    std::function<void(GstPromise*)> action = [core](GstPromise* p) {
        g_signal_emit_by_name(core->webrtc, "create-offer", nullptr, p);
    };
    QCoro::Task<Reply> call = promiseCall(std::move(action));
    Reply reply = co_await std::move(call);
    if (!self || self->m_closed)
        throw RtcError(QStringLiteral("InvalidStateError"), QStringLiteral("The connection is closed"));
    const OwnedDescription offer = replyDescription(reply, "offer");
    // Covers both a reply with an error and no reply at all; operationError() adds the reason if
    // there is one.
    if (!offer)
        throw RtcError(QStringLiteral("OperationError"), operationError(QStringLiteral("No offer"), reply.get()));
    co_return RtcSessionDescription{
        RtcSdpType::Offer, standardDescription(descriptionText(offer.get()), self->sdpSenders(), std::nullopt)};
}

QCoro::Task<RtcSessionDescription> WebrtcbinPeerConnection::createAnswer()
{
    requireOpen();
    // m_signaling is current at this point even right after setRemoteDescription(), because
    // applyDescription() reads the state itself and does not wait for the notification.
    if (m_signaling != RtcSignalingState::HaveRemoteOffer)
        throw RtcError(QStringLiteral("InvalidStateError"), QStringLiteral("There is no remote offer to answer"));
    QPointer<WebrtcbinPeerConnection> self(this);
    auto core = m_core;
    // Named first: GCC 12 destroys the temporaries of a co_await operand twice.
    std::function<void(GstPromise*)> action = [core](GstPromise* p) {
        g_signal_emit_by_name(core->webrtc, "create-answer", nullptr, p);
    };
    QCoro::Task<Reply> call = promiseCall(std::move(action));
    Reply reply = co_await std::move(call);
    if (!self || self->m_closed)
        throw RtcError(QStringLiteral("InvalidStateError"), QStringLiteral("The connection is closed"));
    const OwnedDescription answer = replyDescription(reply, "answer");
    if (!answer)
        throw RtcError(QStringLiteral("OperationError"), operationError(QStringLiteral("No answer"), reply.get()));
    // While answering, the remote description is the offer. Its text goes along so that the answer
    // can be written to suit it; createOffer() has nothing to pass there.
    const auto offer = self->remoteDescription();
    co_return RtcSessionDescription{RtcSdpType::Answer,
                                    standardDescription(descriptionText(answer.get()), self->sdpSenders(),
                                                        offer ? std::optional(offer->sdp) : std::nullopt)};
}

// Lists the tracks now being sent, in transceiver order, for the description text. A linked sender
// whose track was removed is left out, and of several streams only the first is named.
std::vector<SdpSender> WebrtcbinPeerConnection::sdpSenders() const
{
    std::vector<SdpSender> senders;
    for (const auto& t : m_transceivers) {
        const auto sender = t->typedSender();
        if (!sender->linked() || !sender->track())
            continue;
        const QStringList streams = sender->streamIds();
        senders.push_back({t->kind(), streams.isEmpty() ? QString() : streams.first(), sender->track()->id()});
    }
    return senders;
}

// Needs an answer, from either side, since only that settles which RTP extensions both ends use.
// Transceivers without an encoder or a mid are skipped.
void WebrtcbinPeerConnection::applyNegotiatedExtensions(const QString& answer)
{
    for (const auto& t : m_transceivers) {
        auto* encoder = t->typedSender()->encoder();
        const auto mid = t->mid();
        if (!encoder || !mid)
            continue;
        const auto index = sdpMLineIndexOf(answer, *mid);
        // If the answer maps the MID extension to number 4 in this section, the encoder gets 4. A
        // missing section or mapping leads to 0, which is no valid extension number.
        const auto id = index ? sdpExtensionId(answer, *index, kSdpMidExtension) : std::nullopt;
        encoder->setMidExtension(id.value_or(0), *mid);
    }
}

namespace {

// Turns the text into GStreamer's form or throws a SyntaxError. A text that parses but has no
// media section is refused as well, as there would be nothing to negotiate.
OwnedDescription parseDescription(const RtcSessionDescription& description)
{
    const QByteArray sdp = description.sdp.toUtf8();
    if (sdp.contains('\0'))
        throw RtcError(QStringLiteral("SyntaxError"), QStringLiteral("The session description holds a NUL character"));
    GstSDPMessage* message = nullptr;
    gst_sdp_message_new(&message);
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp.constData()), guint(sdp.size()), message)
            != GST_SDP_OK
        || gst_sdp_message_medias_len(message) == 0) {
        gst_sdp_message_free(message);
        throw RtcError(QStringLiteral("SyntaxError"), QStringLiteral("The session description cannot be read"));
    }
    GstWebRTCSDPType type = GST_WEBRTC_SDP_TYPE_OFFER;
    switch (description.type) {
    case RtcSdpType::Offer:
        type = GST_WEBRTC_SDP_TYPE_OFFER;
        break;
    case RtcSdpType::Pranswer:
        type = GST_WEBRTC_SDP_TYPE_PRANSWER;
        break;
    case RtcSdpType::Answer:
        type = GST_WEBRTC_SDP_TYPE_ANSWER;
        break;
    case RtcSdpType::Rollback:
        type = GST_WEBRTC_SDP_TYPE_ROLLBACK;
        break;
    }
    // The new description takes over `message`, which is why only the failing path above frees it.
    return OwnedDescription(gst_webrtc_session_description_new(type, message));
}

} // namespace

QCoro::Task<void> WebrtcbinPeerConnection::applyDescription(DescriptionSide side, RtcSessionDescription description)
{
    // Owned by this frame until the call is over, whatever ends it.
    const OwnedDescription gst = parseDescription(description);
    // After the wait, `this` may be gone, so `self` is tested before any member is used, as in the
    // other coroutines here.
    QPointer<WebrtcbinPeerConnection> self(this);
    auto core = m_core;
    const bool remote = side == DescriptionSide::Remote;
    // Named first: GCC 12 destroys the temporaries of a co_await operand twice.
    std::function<void(GstPromise*)> action = [core, remote, description = gst.get()](GstPromise* p) {
        g_signal_emit_by_name(core->webrtc, remote ? "set-remote-description" : "set-local-description", description,
                              p);
    };
    QCoro::Task<Reply> call = promiseCall(std::move(action));
    Reply reply = co_await std::move(call);
    if (!self || self->m_closed)
        throw RtcError(QStringLiteral("InvalidStateError"), QStringLiteral("The connection is closed"));
    // Only an error field counts as failure. webrtcbin answers a description it accepted with no
    // structure at all, so an empty reply is the normal case here, unlike in createOffer().
    if (reply && gst_structure_has_field(reply.get(), "error"))
        throw RtcError(QStringLiteral("OperationError"),
                       operationError(remote ? QStringLiteral("The remote description was refused")
                                             : QStringLiteral("The local description was refused"),
                                      reply.get()));
    // The state notification comes from another thread and may trail the promise's reply.
    int signaling = 0;
    // Read directly so that the App can go on at once: createAnswer() straight after
    // setRemoteDescription() would otherwise still see the old state and refuse.
    g_object_get(m_core->webrtc, "signaling-state", &signaling, nullptr);
    handleSignalingState(signaling);
    // First of the three, because the two that follow walk the list of transceivers and must see
    // those the description has just brought.
    syncTransceivers();
    updateReceiveBuffer();
    watchCertificates();
    // Either side's answer ends the first exchange, a provisional one does not. From then on
    // setRemoteDescription() compares new offers with what was agreed.
    if (description.type == RtcSdpType::Answer) {
        m_negotiatedOnce = true;
        applyNegotiatedExtensions(description.sdp);
    }
}

QCoro::Task<void> WebrtcbinPeerConnection::setLocalDescription(RtcSessionDescription description)
{
    requireOpen();
    if (description.type == RtcSdpType::Rollback)
        throw RtcError(QStringLiteral("NotSupportedError"), QStringLiteral("Rollback is not supported"));
    QCoro::Task<void> applied = applyDescription(DescriptionSide::Local, std::move(description));
    co_await std::move(applied);
}

QCoro::Task<void> WebrtcbinPeerConnection::setRemoteDescription(RtcSessionDescription description)
{
    requireOpen();
    if (description.type == RtcSdpType::Rollback)
        throw RtcError(QStringLiteral("NotSupportedError"), QStringLiteral("Rollback is not supported"));
    // Both sides have offered at the same time. With no rollback available the own offer cannot be
    // withdrawn, so the peer's is turned down and the state stays as it was.
    if (description.type == RtcSdpType::Offer && m_signaling == RtcSignalingState::HaveLocalOffer)
        throw RtcError(QStringLiteral("InvalidStateError"),
                       QStringLiteral("An offer arrived while our own offer is pending"));
    if ((description.type == RtcSdpType::Answer || description.type == RtcSdpType::Pranswer)
        && m_signaling != RtcSignalingState::HaveLocalOffer)
        throw RtcError(QStringLiteral("InvalidStateError"), QStringLiteral("An answer arrived without an offer"));
    // Sections are matched by mid. If "0" was sendrecv and the new offer says sendonly, the whole
    // offer is refused before webrtcbin sees it; sections with new mids pass. First offers skip
    // this test.
    if (description.type == RtcSdpType::Offer && m_negotiatedOnce) {
        // webrtcbin cannot renegotiate a media section into another direction: refuse first.
        const auto current = remoteDescription();
        const auto before = sdpMediaSections(current ? current->sdp : QString());
        for (const auto& section : sdpMediaSections(description.sdp))
            for (const auto& old : before)
                if (!old.mid.isEmpty() && old.mid == section.mid && old.direction != section.direction)
                    throw RtcError(QStringLiteral("NotSupportedError"),
                                   QStringLiteral("The offer changes the direction of existing media"));
    }
    auto core = m_core;
    // webrtcbin takes any certificate the peer presents: the one this description names is
    // checked when the handshake completes. A description that is not applied leaves the
    // expectation as it was.
    std::optional<QString> expectedBefore;
    {
        std::lock_guard lock(core->mutex);
        // Swapped in before the description is applied, because the handshake may complete while
        // that is still going on and is checked against this value.
        expectedBefore = std::exchange(core->expectedRemoteFingerprint, sdpFingerprint(description.sdp));
    }
    try {
        QCoro::Task<void> applied = applyDescription(DescriptionSide::Remote, description);
        co_await std::move(applied);
    } catch (...) {
        // Uses the local `core`, as the failure may be that the connection object is gone. The old
        // fingerprint is restored so that a rejected description does not invalidate the
        // connection in use.
        std::lock_guard lock(core->mutex);
        core->expectedRemoteFingerprint = expectedBefore;
        throw;
    }
    if (description.type == RtcSdpType::Offer) {
        // A sender of ours whose section the peer only receives sends only.
        for (const auto& section : sdpMediaSections(description.sdp))
            for (const auto& t : m_transceivers)
                if (t->mid() == section.mid && section.direction == RtcRtpTransceiverDirection::RecvOnly
                    && t->typedSender()->linked() && t->direction() == RtcRtpTransceiverDirection::SendRecv)
                    g_object_set(t->gst(), "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
        // Again after applyDescription(), now that the directions above may have changed.
        updateReceiveBuffer();
    }
    fireTrackEvents();
}

// Reports remote tracks that the App has not heard of yet. It goes by the remote description, so
// an event can come before any media has arrived; the track is already there in the Core's slot.
void WebrtcbinPeerConnection::fireTrackEvents()
{
    const auto remote = remoteDescription();
    if (!remote)
        return;
    for (const auto& section : sdpMediaSections(remote->sdp)) {
        if (section.kind != QLatin1String("audio") && section.kind != QLatin1String("video"))
            continue;
        // Directions in the remote description are the peer's view: sendonly or sendrecv means
        // that media comes in here. A section without a mid cannot be matched to a transceiver.
        if (!sends(section.direction) || section.mid.isEmpty())
            continue;
        std::shared_ptr<Transceiver> transceiver;
        for (const auto& t : m_transceivers)
            if (t->mid() == section.mid)
                transceiver = t;
        // Our side must be willing to receive as well, or the track would stay empty.
        if (!transceiver || !receives(transceiver->direction()))
            continue;
        auto fired = m_firedTracks.find(section.mid);
        // The record keeps the stream id for each mid. Applying the same section again raises no
        // event, while one that moved to another stream is reported anew.
        if (fired != m_firedTracks.end() && fired->second == section.streamId)
            continue;
        m_firedTracks[section.mid] = section.streamId;
        RtcTrackEvent event;
        event.transceiver = transceiver;
        event.receiver = transceiver->receiver();
        event.track = event.receiver->track();
        // Sections with the same stream id share one MediaStream object: audio and video both
        // marked "a" end up as two tracks of one stream. Without an id the event has a track and
        // no stream.
        if (!section.streamId.isEmpty()) {
            auto& stream = m_remoteStreams[section.streamId];
            if (!stream)
                stream = std::make_shared<MediaStream>(section.streamId);
            stream->addTrack(event.track);
            event.streams.push_back(stream);
        }
        Q_EMIT track(event);
        // A slot connected to the signal may have closed the connection, so no further events are
        // sent.
        if (m_closed)
            return;
    }
}

QCoro::Task<void> WebrtcbinPeerConnection::addIceCandidate(RtcIceCandidate candidate)
{
    requireOpen();
    const auto remote = remoteDescription();
    if (!remote)
        throw RtcError(QStringLiteral("InvalidStateError"),
                       QStringLiteral("A candidate arrived before the remote description"));
    // Tested after the remote description, so even the end marker is an error if it comes too
    // early. Nothing is passed on to webrtcbin for it.
    if (candidate.candidate.isEmpty())
        co_return; // end of the peer's candidates
    QString text = candidate.candidate;
    if (text.startsWith(QLatin1String("a=")))
        text = text.mid(2);
    // A candidate is a single line with at least eight fields: foundation, component, transport,
    // priority, address, port, the word "typ" and the type. A line break is refused because the
    // text stands for one SDP line.
    if (!text.startsWith(QLatin1String("candidate:")) || text.contains(QLatin1Char('\n'))
        || text.contains(QLatin1Char('\r')) || text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size() < 8)
        throw RtcError(QStringLiteral("OperationError"), QStringLiteral("The ICE candidate cannot be read"));
    std::optional<int> mline;
    const auto sections = sdpMediaSections(remote->sdp);
    // The mid wins when both are given, and an unknown mid is an error even if the index would
    // fit.
    if (candidate.sdpMid) {
        mline = sdpMLineIndexOf(remote->sdp, *candidate.sdpMid);
        if (!mline)
            throw RtcError(QStringLiteral("OperationError"),
                           QStringLiteral("The ICE candidate names an unknown media section"));
    } else if (candidate.sdpMLineIndex) {
        // With two media sections, 0 and 1 are accepted and 2 is refused. The check also makes the
        // cast to an unsigned number below sound.
        if (*candidate.sdpMLineIndex < 0 || *candidate.sdpMLineIndex >= int(sections.size()))
            throw RtcError(QStringLiteral("OperationError"),
                           QStringLiteral("The ICE candidate names an unknown media section"));
        mline = candidate.sdpMLineIndex;
    } else {
        throw RtcError(QStringLiteral("TypeError"), QStringLiteral("The ICE candidate names no media section"));
    }
    // Returns no result: a candidate that webrtcbin cannot use is not reported through this call.
    g_signal_emit_by_name(m_core->webrtc, "add-ice-candidate", guint(*mline), text.toUtf8().constData());
}

std::optional<RtcSessionDescription> WebrtcbinPeerConnection::currentDescription(DescriptionSide side) const
{
    // Must come first, since webrtcbin no longer exists after close(). Callers thus get an empty
    // result from a closed connection instead of an error.
    if (m_closed)
        return std::nullopt;
    GstWebRTCSessionDescription* current = nullptr;
    g_object_get(m_core->webrtc, side == DescriptionSide::Remote ? "remote-description" : "local-description", &current,
                 nullptr);
    const OwnedDescription gst(current);
    if (!gst)
        return std::nullopt;
    // All types other than an offer are reported as Answer, a provisional answer included.
    return RtcSessionDescription{gst->type == GST_WEBRTC_SDP_TYPE_OFFER ? RtcSdpType::Offer : RtcSdpType::Answer,
                                 descriptionText(gst.get())};
}

std::optional<RtcSessionDescription> WebrtcbinPeerConnection::localDescription() const
{
    return currentDescription(DescriptionSide::Local);
}

std::optional<RtcSessionDescription> WebrtcbinPeerConnection::remoteDescription() const
{
    return currentDescription(DescriptionSide::Remote);
}

// ---------------------------------------------------------------- statistics

QCoro::Task<RtcStatsReport> WebrtcbinPeerConnection::getStats()
{
    requireOpen();
    QPointer<WebrtcbinPeerConnection> self(this);
    auto core = m_core;
    // Named first: GCC 12 destroys the temporaries of a co_await operand twice.
    std::function<void(GstPromise*)> action = [core](GstPromise* p) {
        g_signal_emit_by_name(core->webrtc, "get-stats", nullptr, p);
    };
    QCoro::Task<Reply> call = promiseCall(std::move(action));
    Reply reply = co_await std::move(call);
    if (!self || self->m_closed)
        throw RtcError(QStringLiteral("InvalidStateError"), QStringLiteral("The connection is closed"));
    // Here a missing reply is a failure, because the reply itself is the result.
    if (!reply)
        throw RtcError(QStringLiteral("OperationError"), QStringLiteral("No statistics"));
    RtcStatsReport report = statsFromWebrtcbin(reply.get());
    fillReceiverReports(report, m_core->receiverReports.blocks());
    // Fill what webrtcbin leaves out from our own probes, by media section.
    std::vector<ProbeStats> probes;
    // One entry for each transceiver, in list order, even when it neither sends nor receives; the
    // flags say which half of the entry is filled.
    for (const auto& t : m_transceivers) {
        ProbeStats probe;
        probe.kind = t->kind();
        if (auto* encoder = t->typedSender()->encoder()) {
            const auto s = encoder->stats();
            probe.sending = true;
            probe.frameWidth = s.frameWidth;
            probe.frameHeight = s.frameHeight;
            probe.framesPerSecond = s.framesPerSecond;
            probe.framesEncoded = s.framesEncoded;
            probe.framesDropped = s.framesDropped;
            // Judged from how the dropped count develops over time, so the result depends on the
            // calls to getStats() before this one.
            probe.cpuLimited = t->typedSender()->drops.limited(s.framesDropped, gst::monotonicUs());
        }
        {
            // A pad arriving on another thread may be filling the slot right now. find() is used
            // because operator[] would leave an empty slot behind.
            std::lock_guard lock(m_core->mutex);
            auto it = m_core->receivers.find(t->gst());
            if (it != m_core->receivers.end() && it->second.video) {
                const auto s = it->second.video->stats();
                probe.receiving = true;
                probe.inFrameWidth = s.frameWidth;
                probe.inFrameHeight = s.frameHeight;
                probe.inFramesPerSecond = s.framesPerSecond;
                probe.framesDecoded = s.framesDecoded;
                probe.inFramesDropped = s.framesDropped;
                probe.freezeCount = s.freezeCount;
                probe.totalFreezesDuration = s.totalFreezesDuration;
            }
        }
        probes.push_back(probe);
    }
    fillProbeStats(report, probes);
    // webrtcbin reports no certificates: each DTLS transport's own, and the one its peer
    // presented in the handshake.
    std::vector<DtlsCertificates> certificates;
    // Each transport comes with a reference, dropped at the end of the round. A certificate that
    // is not there yet, as before the handshake, is listed as empty text.
    for (GObject* transport : dtlsTransports()) {
        gchar* local = nullptr;
        gchar* remote = nullptr;
        g_object_get(transport, "certificate", &local, "remote-certificate", &remote, nullptr);
        certificates.push_back(DtlsCertificates{QString::fromUtf8(GST_OBJECT_NAME(transport)),
                                                QString::fromUtf8(local ? local : ""),
                                                QString::fromUtf8(remote ? remote : "")});
        g_free(local);
        g_free(remote);
        g_object_unref(transport);
    }
    // Certificate entries are made here and not by webrtcbin, so they need a time of their own:
    // milliseconds since the epoch.
    addCertificateReports(report, certificates, double(QDateTime::currentMSecsSinceEpoch()));
    co_return report;
}

} // namespace fv
