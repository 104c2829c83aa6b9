/*
 * Carries a GStreamer data channel's signals to a Qt object and its calls back to the channel.
 * Signal handlers turn each event into a function in the Watch's backlog; once a channel object
 * has attached, a queued call drains the backlog on that object's thread, where handleOpen and
 * handleClose move m_state and the Qt signals go out. So m_state can lag behind the channel's own
 * ready-state, which the shutdown methods read directly. After detach the backlog is dropped and
 * later events are ignored.
 */
#include "media/webrtcbin_data_channel.h"

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <QMetaObject>
#include <QPointer>

namespace fv {

// The mutex guards owner, detached, drainPosted and backlog, which GStreamer threads and the App's
// thread share. It is never held while an event runs, so an event may call back into the channel
// object, even to detach it.
class WebrtcbinDataChannel::Watch {
public:
    explicit Watch(GstWebRTCDataChannel* channel) : channel(GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel))) {}
    ~Watch()
    {
        // The handlers hold a bare pointer to this Watch, so they are disconnected while the
        // channel reference is still held.
        g_signal_handlers_disconnect_by_data(channel, this);
        gst_object_unref(channel);
    }

    // Any thread: runs `fn` on the App's thread with the channel object, in posting order.
    // Events that pile up while the App's thread is busy go over in one hop.
    void post(std::function<void(WebrtcbinDataChannel&)> fn)
    {
        std::lock_guard lock(mutex);
        if (detached)
            return;
        backlog.push_back(std::move(fn));
        scheduleLocked();
    }

    // Events posted before this call have waited in the backlog without an owner; the first drain
    // is scheduled here for them.
    void attach(WebrtcbinDataChannel* channelObject)
    {
        std::lock_guard lock(mutex);
        owner = channelObject;
        scheduleLocked();
    }

    void detach()
    {
        std::lock_guard lock(mutex);
        owner = nullptr;
        detached = true;
        backlog.clear();
    }

    // App thread: runs what has been posted until the channel goes away.
    void drain(QPointer<WebrtcbinDataChannel> target)
    {
        std::deque<std::function<void(WebrtcbinDataChannel&)>> events;
        {
            std::lock_guard lock(mutex);
            // Cleared in the same locked section as the swap: an event posted from now on lands in
            // the emptied backlog and schedules a drain of its own, so none is stranded.
            drainPosted = false;
            if (detached || owner != target)
                return;
            events.swap(backlog);
        }
        for (auto& fn : events) {
            // Checked before each event, because the one before may have closed, detached or
            // deleted the channel object. The null test has to come first: when the object is
            // gone, this Watch may have gone with it, and its members must not be touched.
            if (!target || target->m_watch.get() != this || isDetached())
                return;
            fn(*target);
        }
    }

    GstWebRTCDataChannel* channel;
    std::mutex mutex;
    WebrtcbinDataChannel* owner = nullptr;
    bool detached = false;
    bool drainPosted = false;
    std::deque<std::function<void(WebrtcbinDataChannel&)>> backlog;

private:
    bool isDetached()
    {
        std::lock_guard lock(mutex);
        return detached;
    }

    void scheduleLocked()
    {
        // At most one drain is pending. If three messages arrive while the App's thread is busy,
        // the first posts the drain, the other two only join the backlog, and one call runs all
        // three in order.
        if (!owner || drainPosted || backlog.empty())
            return;
        drainPosted = true;
        QPointer<WebrtcbinDataChannel> target(owner);
        // The watch lives as long as the channel object that owns it.
        QMetaObject::invokeMethod(
            owner, [this, target] { drain(target); }, Qt::QueuedConnection);
    }
};

std::shared_ptr<WebrtcbinDataChannel::Watch> WebrtcbinDataChannel::watch(GstWebRTCDataChannel* channel)
{
    auto watch = std::make_shared<Watch>(channel);
    // The handlers get the bare pointer. A shared one would keep the Watch alive from its own
    // handlers, and the destructor that disconnects them would never run.
    Watch* raw = watch.get();
    g_signal_connect(channel, "on-open", reinterpret_cast<GCallback>(+[](GstWebRTCDataChannel*, gpointer w) {
                         static_cast<Watch*>(w)->post([](WebrtcbinDataChannel& c) { c.handleOpen(); });
                     }),
                     raw);
    g_signal_connect(channel, "on-close", reinterpret_cast<GCallback>(+[](GstWebRTCDataChannel*, gpointer w) {
                         static_cast<Watch*>(w)->post([](WebrtcbinDataChannel& c) { c.handleClose(); });
                     }),
                     raw);
    g_signal_connect(channel, "on-error",
                     reinterpret_cast<GCallback>(+[](GstWebRTCDataChannel*, GError* error, gpointer w) {
                         // The text is copied now, as the error belongs to the signal's emitter
                         // and the event runs later.
                         const QString text = error && error->message ? QString::fromUtf8(error->message)
                                                                      : QStringLiteral("data channel error");
                         static_cast<Watch*>(w)->post([text](WebrtcbinDataChannel& c) { Q_EMIT c.error(text); });
                     }),
                     raw);
    g_signal_connect(
        channel, "on-message-string", reinterpret_cast<GCallback>(+[](GstWebRTCDataChannel*, gchar* text, gpointer w) {
            RtcDataChannelMessage message{false, QByteArray(text ? text : "")};
            static_cast<Watch*>(w)->post([message](WebrtcbinDataChannel& c) { Q_EMIT c.message(message); });
        }),
        raw);
    g_signal_connect(
        channel, "on-message-data", reinterpret_cast<GCallback>(+[](GstWebRTCDataChannel*, GBytes* bytes, gpointer w) {
            gsize size = 0;
            const void* data = bytes ? g_bytes_get_data(bytes, &size) : nullptr;
            // Copies the bytes, which are only borrowed during the signal; a null payload gives an
            // empty message with size 0.
            RtcDataChannelMessage message{true, QByteArray(static_cast<const char*>(data), qsizetype(size))};
            static_cast<Watch*>(w)->post([message](WebrtcbinDataChannel& c) { Q_EMIT c.message(message); });
        }),
        raw);
    g_signal_connect(channel, "on-buffered-amount-low",
                     reinterpret_cast<GCallback>(+[](GstWebRTCDataChannel*, gpointer w) {
                         static_cast<Watch*>(w)->post([](WebrtcbinDataChannel& c) { Q_EMIT c.bufferedAmountLow(); });
                     }),
                     raw);
    // The channel may have opened before the handlers were in place.
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
    // Read after connecting, so an opening in between is caught by the signal, by this check or by
    // both. Both may post an open event; handleOpen ignores the second.
    g_object_get(channel, "ready-state", &state, nullptr);
    if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN)
        raw->post([](WebrtcbinDataChannel& c) { c.handleOpen(); });
    return watch;
}

WebrtcbinDataChannel::WebrtcbinDataChannel(std::shared_ptr<Watch> watch) : m_watch(std::move(watch))
{
    gchar* label = nullptr;
    gchar* protocol = nullptr;
    gboolean ordered = TRUE;
    gboolean negotiated = FALSE;
    // -1 stands for no limit and leaves the option unset. 0 is a real value: with 0 retransmits a
    // lost message is not sent again.
    gint lifetime = -1;
    gint retransmits = -1;
    g_object_get(m_watch->channel, "label", &label, "protocol", &protocol, "ordered", &ordered, "negotiated",
                 &negotiated, "max-packet-lifetime", &lifetime, "max-retransmits", &retransmits, nullptr);
    m_label = QString::fromUtf8(label ? label : "");
    m_options.protocol = QString::fromUtf8(protocol ? protocol : "");
    m_options.ordered = ordered;
    m_options.negotiated = negotiated;
    if (lifetime >= 0)
        m_options.maxPacketLifeTime = lifetime;
    if (retransmits >= 0)
        m_options.maxRetransmits = retransmits;
    g_free(label);
    g_free(protocol);
    // Comes last, and only queues a drain: held events are delivered from the event loop, after
    // the creator has had the chance to connect to the signals.
    m_watch->attach(this);
}

WebrtcbinDataChannel::~WebrtcbinDataChannel()
{
    m_watch->detach();
}

std::optional<int> WebrtcbinDataChannel::id() const
{
    gint id = -1;
    g_object_get(m_watch->channel, "id", &id, nullptr);
    // A negative id means that no stream has been assigned yet.
    return id >= 0 ? std::optional<int>(id) : std::nullopt;
}

quint64 WebrtcbinDataChannel::bufferedAmount() const
{
    guint64 amount = 0;
    g_object_get(m_watch->channel, "buffered-amount", &amount, nullptr);
    return amount;
}

quint64 WebrtcbinDataChannel::bufferedAmountLowThreshold() const
{
    guint64 amount = 0;
    g_object_get(m_watch->channel, "buffered-amount-low-threshold", &amount, nullptr);
    return amount;
}

void WebrtcbinDataChannel::setBufferedAmountLowThreshold(quint64 bytes)
{
    g_object_set(m_watch->channel, "buffered-amount-low-threshold", guint64(bytes), nullptr);
}

void WebrtcbinDataChannel::send(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    if (m_state != RtcDataChannelState::Open)
        throw RtcError(QStringLiteral("InvalidStateError"), QStringLiteral("The data channel is not open"));
    // The limit counts UTF-8 bytes, not characters: a text of 1000 "é" counts as 2000.
    if (utf8.size() > kMaxDataChannelMessageBytes)
        throw RtcError(QStringLiteral("TypeError"),
                       QStringLiteral("The message is larger than %1 bytes").arg(kMaxDataChannelMessageBytes));
    // The text is handed on as a C string, which would end at the first NUL and lose the rest.
    if (utf8.contains('\0'))
        throw RtcError(QStringLiteral("TypeError"), QStringLiteral("A text message cannot hold a NUL character"));
    GError* error = nullptr;
    if (!gst_webrtc_data_channel_send_string_full(m_watch->channel, utf8.constData(), &error)) {
        const QString why = error && error->message ? QString::fromUtf8(error->message) : QStringLiteral("send failed");
        g_clear_error(&error);
        throw RtcError(QStringLiteral("OperationError"), why);
    }
}

void WebrtcbinDataChannel::send(const QByteArray& data)
{
    if (m_state != RtcDataChannelState::Open)
        throw RtcError(QStringLiteral("InvalidStateError"), QStringLiteral("The data channel is not open"));
    if (data.size() > kMaxDataChannelMessageBytes)
        throw RtcError(QStringLiteral("TypeError"),
                       QStringLiteral("The message is larger than %1 bytes").arg(kMaxDataChannelMessageBytes));
    // The bytes share the array's storage instead of copying it.
    auto* keep = new QByteArray(data);
    GBytes* bytes = g_bytes_new_with_free_func(
        keep->constData(), gsize(keep->size()), [](gpointer p) { delete static_cast<QByteArray*>(p); }, keep);
    GError* error = nullptr;
    const bool ok = gst_webrtc_data_channel_send_data_full(m_watch->channel, bytes, &error);
    g_bytes_unref(bytes);
    if (!ok) {
        const QString why = error && error->message ? QString::fromUtf8(error->message) : QStringLiteral("send failed");
        g_clear_error(&error);
        throw RtcError(QStringLiteral("OperationError"), why);
    }
}

void WebrtcbinDataChannel::close()
{
    if (m_state == RtcDataChannelState::Closed || m_state == RtcDataChannelState::Closing)
        return;
    // Set before the call, so further sends throw at once and an open event still in the backlog
    // is ignored. Closed follows when the close event arrives.
    m_state = RtcDataChannelState::Closing;
    gst_webrtc_data_channel_close(m_watch->channel);
}

bool WebrtcbinDataChannel::beginShutdown()
{
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(m_watch->channel, "ready-state", &state, nullptr);
    if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN)
        gst_webrtc_data_channel_close(m_watch->channel);
    // Tests the state read before the close call, so a channel closed just now counts as one to
    // wait for. One still connecting gives false and is left alone. m_state is not changed here.
    return state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN || state == GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING;
}

bool WebrtcbinDataChannel::closedByWebrtcbin() const
{
    // Asks the channel itself, because m_state belongs to the App's thread and changes only once
    // the queued event has run.
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(m_watch->channel, "ready-state", &state, nullptr);
    return state == GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
}

void WebrtcbinDataChannel::detach()
{
    // Cuts off the events first; as a close event can no longer arrive, closed() is emitted here,
    // unless it already went out.
    m_watch->detach();
    if (m_state != RtcDataChannelState::Closed) {
        m_state = RtcDataChannelState::Closed;
        Q_EMIT closed();
    }
}

void WebrtcbinDataChannel::handleOpen()
{
    // Lets only the first open event through, and none after close() was called on a connecting
    // channel.
    if (m_state != RtcDataChannelState::Connecting)
        return;
    m_state = RtcDataChannelState::Open;
    Q_EMIT opened();
}

void WebrtcbinDataChannel::handleClose()
{
    // Closing passes, so closed() is emitted both after our own close() and when the peer closes,
    // but only once.
    if (m_state == RtcDataChannelState::Closed)
        return;
    m_state = RtcDataChannelState::Closed;
    Q_EMIT closed();
}

} // namespace fv
