/*
 * Plays both ends of a WebRTC call in one process without a network: each description carries the
 * name of the connection that wrote it, and the reader looks that name up in the engine they
 * share. The offerer creates and sets an offer; the answerer takes it, then creates and sets an
 * answer. That last step links the video senders to the far receivers and queues the connected
 * state and the data channels. Channel messages and the connected state arrive through the event
 * loop, so a test has to run it.
 */
#include "support/memory_rtc.h"

#include "media/sdp_media.h"

#include <QMetaObject>

namespace fv {

namespace {
// Runs fn on a later pass of the context's event loop, not inside the caller. Qt drops the call if
// the context is destroyed first, which is why callers may capture the context as a raw pointer.
template <typename Fn> void later(QObject* context, Fn fn)
{
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}
} // namespace

// ---------------------------------------------------------------- data channels

MemoryDataChannel::MemoryDataChannel(const QString& label, const RtcDataChannelInit& init)
    : m_label(label), m_options(init)
{
}

// Both ends are still connecting on return and open once the event loop runs, which leaves time to
// connect to their signals.
std::pair<std::shared_ptr<MemoryDataChannel>, std::shared_ptr<MemoryDataChannel>>
MemoryDataChannel::pair(const QString& label, const RtcDataChannelInit& init)
{
    auto a = std::make_shared<MemoryDataChannel>(label, init);
    auto b = std::make_shared<MemoryDataChannel>(label, init);
    join(a, b);
    return {a, b};
}

// The ends refer to each other weakly, so neither keeps the other alive. Both openings are queued
// here, ahead of anything a handler of the first one sends, so that message finds the second end
// open.
void MemoryDataChannel::join(const std::shared_ptr<MemoryDataChannel>& a, const std::shared_ptr<MemoryDataChannel>& b)
{
    a->m_peer = b;
    b->m_peer = a;
    later(a.get(), [c = a.get()] { c->openNow(); });
    later(b.get(), [c = b.get()] { c->openNow(); });
}

void MemoryDataChannel::openNow()
{
    // A channel closed before its queued opening ran stays closed.
    if (m_state != RtcDataChannelState::Connecting)
        return;
    m_state = RtcDataChannelState::Open;
    Q_EMIT opened();
}

void MemoryDataChannel::send(const QString& text)
{
    // The limit counts UTF-8 bytes, not characters: "é" is one QChar but two bytes. A message of
    // exactly the limit still passes.
    const QByteArray utf8 = text.toUtf8();
    if (m_state != RtcDataChannelState::Open)
        throw RtcError(QStringLiteral("InvalidStateError"), QStringLiteral("The data channel is not open"));
    if (utf8.size() > kMaxDataChannelMessageBytes)
        throw RtcError(QStringLiteral("TypeError"),
                       QStringLiteral("The message is larger than %1 bytes").arg(kMaxDataChannelMessageBytes));
    deliver({false, utf8});
}

void MemoryDataChannel::send(const QByteArray& data)
{
    if (m_state != RtcDataChannelState::Open)
        throw RtcError(QStringLiteral("InvalidStateError"), QStringLiteral("The data channel is not open"));
    if (data.size() > kMaxDataChannelMessageBytes)
        throw RtcError(QStringLiteral("TypeError"),
                       QStringLiteral("The message is larger than %1 bytes").arg(kMaxDataChannelMessageBytes));
    // The flag tells the receiver that this is binary; the text overload passes false.
    deliver({true, data});
}

// Records the message as sent in every case, then holds it, drops it when the peer is gone, or
// queues it for the peer.
void MemoryDataChannel::deliver(const RtcDataChannelMessage& message)
{
    m_sent.push_back(message);
    if (m_hold) {
        // Held bytes count as buffered until releaseBuffered() sends them on.
        m_buffered += quint64(message.data.size());
        m_held.push_back(message);
        return;
    }
    auto peer = m_peer.lock();
    if (!peer)
        return;
    // The state is checked on arrival, not on sending: a message still queued when the peer closes
    // its own end is lost.
    later(peer.get(), [p = peer.get(), message] {
        if (p->m_state == RtcDataChannelState::Open)
            Q_EMIT p->message(message);
    });
}

void MemoryDataChannel::releaseBuffered()
{
    // Cleared first, or deliver() would put the messages straight back on hold.
    m_hold = false;
    auto held = std::move(m_held);
    m_held.clear();
    m_buffered = 0;
    // Held messages are the last ones in m_sent, and the pop and push pairs leave that record in
    // order. With x and y held, y is popped and x added (x, x), then x is popped and y added (x,
    // y).
    for (const auto& message : held) {
        m_sent.pop_back(); // deliver() records it again
        deliver(message);
    }
    // The buffered amount is 0 by now, so a threshold of 0 is met too, and the signal comes even
    // if nothing was held.
    if (m_buffered <= m_lowThreshold)
        Q_EMIT bufferedAmountLow();
}

// This end closes at once and the peer on a later pass, so messages queued to the peer earlier
// still reach it first.
void MemoryDataChannel::close()
{
    if (m_state == RtcDataChannelState::Closed)
        return;
    closeNow();
    // The peer gets closeNow(), not close(), so the closing is not sent back here.
    if (auto peer = m_peer.lock())
        later(peer.get(), [p = peer.get()] { p->closeNow(); });
}

void MemoryDataChannel::closeNow()
{
    // When both ends call close(), each also gets the other's queued closing; this check keeps
    // closed() to one signal per end.
    if (m_state == RtcDataChannelState::Closed)
        return;
    m_state = RtcDataChannelState::Closed;
    Q_EMIT closed();
}

// ---------------------------------------------------------------- transceivers

namespace {

// Joins a local track to an output that feeds the far side. The two may come in either order:
// setTrack() attaches an output that is already there, and sendTo() attaches to a track that is
// already there.
class MemorySender : public RtcRtpSender {
public:
    explicit MemorySender(MediaKind kind) : m_kind(kind) {}
    std::shared_ptr<MediaStreamTrack> track() const override { return m_track; }
    void setStreams(const QStringList& streamIds) override { m_streams = streamIds; }
    QStringList streamIds() const override { return m_streams; }
    RtcRtpSendParameters getParameters() override
    {
        // Each read issues a new transaction id and so makes the earlier one stale.
        m_parameters.transactionId = QString::number(++m_transactions);
        if (m_parameters.encodings.empty())
            m_parameters.encodings.emplace_back();
        return m_parameters;
    }
    QCoro::Task<void> setParameters(RtcRtpSendParameters parameters) override
    {
        // Accepts the parameters of the latest read, once. After a read that returned "1", setting
        // them moves the count to 2, so setting them again throws.
        if (parameters.transactionId != QString::number(m_transactions))
            throw RtcError(QStringLiteral("InvalidModificationError"),
                           QStringLiteral("The parameters are stale; read them again"));
        m_parameters = parameters;
        ++m_transactions;
        co_return;
    }
    QCoro::Task<void> replaceTrack(std::shared_ptr<MediaStreamTrack> track) override
    {
        setTrack(std::move(track));
        co_return;
    }
    void setTrack(std::shared_ptr<MediaStreamTrack> track)
    {
        // Checked before anything changes, so a refused track leaves the old one in place. A null
        // track passes and just stops the sending.
        if (track && track->kind() != m_kind)
            throw RtcError(QStringLiteral("TypeError"), QStringLiteral("The track is of another kind"));
        // The output leaves the old track first, or that track would go on feeding the far side
        // after the replacement.
        if (auto old = std::dynamic_pointer_cast<LocalVideoTrack>(m_track); old && m_output)
            old->removeOutput(m_output.get());
        m_track = std::move(track);
        if (auto video = std::dynamic_pointer_cast<LocalVideoTrack>(m_track); video && m_output)
            video->addOutput(m_output);
    }
    // Directs this sender's frames to the remote track, in place of an earlier target. Frames go
    // across directly, without the event loop.
    void sendTo(std::shared_ptr<VideoTrack> remote)
    {
        struct Forward : VideoFrameSink {
            // Weak, so that a sender does not keep the other connection's track alive; once it is
            // gone, frames are dropped.
            std::weak_ptr<VideoTrack> target;
            void pushFrame(const VideoFrame& frame) override
            {
                if (auto t = target.lock())
                    t->deliverToApp(frame);
            }
        };
        auto forward = std::make_shared<Forward>();
        forward->target = remote;
        // Has to come before m_output is overwritten, because the old output is found by its
        // pointer.
        if (auto video = std::dynamic_pointer_cast<LocalVideoTrack>(m_track); video && m_output)
            video->removeOutput(m_output.get());
        m_output = forward;
        if (auto video = std::dynamic_pointer_cast<LocalVideoTrack>(m_track))
            video->addOutput(m_output);
    }
    ~MemorySender() override
    {
        // The track is shared and may outlive this sender, so the output is taken off it here.
        if (auto video = std::dynamic_pointer_cast<LocalVideoTrack>(m_track); video && m_output)
            video->removeOutput(m_output.get());
    }
    RtcRtpSendParameters lastParameters() const { return m_parameters; }

private:
    MediaKind m_kind;
    std::shared_ptr<MediaStreamTrack> m_track;
    QStringList m_streams;
    RtcRtpSendParameters m_parameters;
    quint64 m_transactions = 0;
    std::shared_ptr<VideoFrameSink> m_output;
};

class MemoryReceiver : public RtcRtpReceiver {
public:
    explicit MemoryReceiver(std::shared_ptr<MediaStreamTrack> track) : m_track(std::move(track)) {}
    std::shared_ptr<MediaStreamTrack> track() const override { return m_track; }

private:
    std::shared_ptr<MediaStreamTrack> m_track;
};

} // namespace

// A sender and a receiver under one mid. The mid is unset until createOffer() numbers it or a
// remote offer supplies it, and matching mids are what pairs transceivers across two connections.
class MemoryPeerConnection::Transceiver : public RtcRtpTransceiver {
public:
    Transceiver(MediaKind kind, RtcRtpTransceiverDirection direction) : m_kind(kind), m_direction(direction)
    {
        m_sender = std::make_shared<MemorySender>(kind);
        // The receiving track exists from the start, before any negotiation. Video needs the
        // VideoTrack type because connectWith() casts to it to pass frames on.
        std::shared_ptr<MediaStreamTrack> track = kind == MediaKind::Video
            ? std::make_shared<VideoTrack>(QString(), true)
            : std::make_shared<MediaStreamTrack>(kind, QString(), true);
        m_receiver = std::make_shared<MemoryReceiver>(track);
    }
    MediaKind kind() const override { return m_kind; }
    std::optional<QString> mid() const override { return m_mid; }
    RtcRtpTransceiverDirection direction() const override { return m_direction; }
    void setDirection(RtcRtpTransceiverDirection direction) override { m_direction = direction; }
    std::optional<RtcRtpTransceiverDirection> currentDirection() const override { return m_current; }
    std::shared_ptr<RtcRtpSender> sender() const override { return m_sender; }
    std::shared_ptr<RtcRtpReceiver> receiver() const override { return m_receiver; }

    // The cast holds because the constructor puts a MemorySender in m_sender and nothing replaces
    // it.
    std::shared_ptr<MemorySender> typedSender() const { return std::static_pointer_cast<MemorySender>(m_sender); }
    std::optional<QString> m_mid;
    std::optional<RtcRtpTransceiverDirection> m_current;

private:
    MediaKind m_kind;
    RtcRtpTransceiverDirection m_direction;
    std::shared_ptr<RtcRtpSender> m_sender;
    std::shared_ptr<RtcRtpReceiver> m_receiver;
};

// ---------------------------------------------------------------- peer connections

MemoryPeerConnection::MemoryPeerConnection(MemoryRtcEngine& engine, const RtcConfiguration& configuration,
                                           const QString& name)
    : m_engine(engine), m_configuration(configuration), m_name(name)
{
}

MemoryPeerConnection::~MemoryPeerConnection() = default;

void MemoryPeerConnection::requireOpen() const
{
    if (m_closed)
        throw RtcError(QStringLiteral("InvalidStateError"), QStringLiteral("The connection is closed"));
}

// Writes a small SDP text with one media section per transceiver, in their order. The
// x-memory-peer line is what lets the other side find this connection.
QString MemoryPeerConnection::describe(RtcSdpType type) const
{
    QString sdp = QStringLiteral("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=x-memory-peer:") + m_name
        + QStringLiteral("\r\n");
    int index = 0;
    for (const auto& t : m_transceivers) {
        // An answer with no track to send says recvonly in place of sendrecv. The change is in the
        // text alone; the transceiver keeps its own direction.
        RtcRtpTransceiverDirection direction = t->direction();
        if (type == RtcSdpType::Answer && !t->typedSender()->track()
            && direction == RtcRtpTransceiverDirection::SendRecv)
            direction = RtcRtpTransceiverDirection::RecvOnly;
        sdp += QStringLiteral("m=%1 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:%2\r\na=%3\r\n")
                   .arg(toString(t->kind()), t->m_mid.value_or(QString::number(index)), toString(direction));
        // Written when there is both a track and a stream to name. The far side raises track() for
        // sections that have a stream id, so a track without one is not announced.
        if (t->typedSender()->track() && !t->typedSender()->streamIds().isEmpty())
            sdp += QStringLiteral("a=msid:") + t->typedSender()->streamIds().first() + QLatin1Char(' ')
                + t->typedSender()->track()->id() + QStringLiteral("\r\n");
        ++index;
    }
    // Data channels share one section after the media, so with two transceivers its mid is 2. An
    // answer repeats the section of the remote offer even when this side has no channels.
    if (!m_channels.empty() || (m_remote && m_remote->sdp.contains(QLatin1String("m=application"))))
        sdp += QStringLiteral("m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:%1\r\n").arg(index);
    return sdp;
}

QCoro::Task<RtcSessionDescription> MemoryPeerConnection::createOffer()
{
    requireOpen();
    int index = 0;
    for (const auto& t : m_transceivers) {
        // A mid given earlier is kept, so a later offer names the same section. If the first
        // transceiver already has "0", a new second one gets "1".
        if (!t->m_mid)
            t->m_mid = QString::number(index);
        ++index;
    }
    co_return RtcSessionDescription{RtcSdpType::Offer, describe(RtcSdpType::Offer)};
}

QCoro::Task<RtcSessionDescription> MemoryPeerConnection::createAnswer()
{
    requireOpen();
    // Setting the local answer returns the state to stable, so a second answer needs a new offer.
    if (m_signaling != RtcSignalingState::HaveRemoteOffer)
        throw RtcError(QStringLiteral("InvalidStateError"), QStringLiteral("There is no remote offer to answer"));
    co_return RtcSessionDescription{RtcSdpType::Answer, describe(RtcSdpType::Answer)};
}

// Takes the description as given, without reading its text. The signalling change is emitted
// before the task ends, while the candidates follow from the event loop.
QCoro::Task<void> MemoryPeerConnection::setLocalDescription(RtcSessionDescription description)
{
    requireOpen();
    if (description.type == RtcSdpType::Rollback)
        throw RtcError(QStringLiteral("NotSupportedError"), QStringLiteral("Rollback is not supported"));
    m_local = description;
    m_signaling = description.type == RtcSdpType::Offer ? RtcSignalingState::HaveLocalOffer : RtcSignalingState::Stable;
    Q_EMIT signalingStateChange(m_signaling);
    // The candidates of the engine's gathering for each description, then the end of gathering.
    const QStringList gathered = m_engine.gathering.value_or(
        QStringList{m_configuration.relayOnly
                        ? QStringLiteral("candidate:2 1 udp 16777215 127.0.0.1 10 typ relay raddr 127.0.0.1 rport 9")
                        : QStringLiteral("candidate:1 1 udp 2130706431 127.0.0.1 9 typ host")});
    // Guards the queued work, as the handlers it calls may destroy the connection.
    QPointer<MemoryPeerConnection> self(this);
    later(this, [self, gathered] {
        if (!self || self->m_closed)
            return;
        for (const QString& line : gathered) {
            Q_EMIT self->iceCandidate({line, QStringLiteral("0"), 0});
            // Checked after each signal, since a handler may have closed or destroyed the
            // connection; no further candidates are then sent.
            if (!self || self->m_closed)
                return;
        }
        Q_EMIT self->iceCandidate({});
    });
    // The answerer learned its peer from the offer, so setting the answer locally is enough to
    // connect both sides; it does not wait for the offerer to apply that answer.
    if (description.type == RtcSdpType::Answer && m_peer)
        m_peer->connectWith(*this);
    co_return;
}

// Needs a description from a living connection of the same engine. The refusals come before any
// member changes, so a failed call leaves the state as it was.
QCoro::Task<void> MemoryPeerConnection::setRemoteDescription(RtcSessionDescription description)
{
    requireOpen();
    if (description.type == RtcSdpType::Rollback)
        throw RtcError(QStringLiteral("NotSupportedError"), QStringLiteral("Rollback is not supported"));
    const qsizetype at = description.sdp.indexOf(QLatin1String("a=x-memory-peer:"));
    if (at < 0)
        throw RtcError(QStringLiteral("OperationError"), QStringLiteral("The description names no connection"));
    // The marker is 16 characters long, and the name runs to the end of its line, whether that is
    // CRLF or LF: "a=x-memory-peer:memory-2" gives "memory-2".
    const QString peerName =
        description.sdp.mid(at + 16).section(QLatin1Char('\r'), 0, 0).section(QLatin1Char('\n'), 0, 0);
    MemoryPeerConnection* peer = m_engine.find(peerName);
    if (!peer)
        throw RtcError(QStringLiteral("OperationError"), QStringLiteral("The description names an unknown connection"));
    m_peer = peer;
    m_remote = description;
    const auto sections = sdpMediaSections(description.sdp);
    if (description.type == RtcSdpType::Offer) {
        m_signaling = RtcSignalingState::HaveRemoteOffer;
        // Match each offered media section to a transceiver of its kind, or make one.
        for (const auto& section : sections) {
            // The data channel section gets no transceiver; connectWith() carries the channels
            // over.
            if (section.kind != QLatin1String("audio") && section.kind != QLatin1String("video"))
                continue;
            const MediaKind kind = section.kind == QLatin1String("audio") ? MediaKind::Audio : MediaKind::Video;
            std::shared_ptr<Transceiver> match;
            // A transceiver that has a mid is taken. With one unused video transceiver and two
            // offered video sections, the first section takes it and the second gets a new
            // receive-only one.
            for (const auto& t : m_transceivers)
                if (!t->m_mid && t->kind() == kind) {
                    match = t;
                    break;
                }
            if (!match) {
                match = std::make_shared<Transceiver>(kind, RtcRtpTransceiverDirection::RecvOnly);
                m_transceivers.push_back(match);
            }
            match->m_mid = section.mid;
        }
    } else {
        m_signaling = RtcSignalingState::Stable;
    }
    Q_EMIT signalingStateChange(m_signaling);
    // Runs for offers and answers alike, after the mids are set, because the mid is what leads
    // from a section to its receiver. A transceiver that does not receive raises no event.
    for (const auto& section : sections) {
        if (section.streamId.isEmpty())
            continue;
        for (const auto& t : m_transceivers)
            if (t->m_mid == section.mid
                && (t->direction() == RtcRtpTransceiverDirection::RecvOnly
                    || t->direction() == RtcRtpTransceiverDirection::SendRecv)) {
                auto stream = std::make_shared<MediaStream>(section.streamId);
                stream->addTrack(t->receiver()->track());
                Q_EMIT track(RtcTrackEvent{t->receiver(), t->receiver()->track(), {stream}, t});
            }
    }
    co_return;
}

// Called on the offerer, with the answerer as argument. Video is linked at once; states and
// channels wait for the event loop, so the answerer's setLocalDescription() can finish first.
void MemoryPeerConnection::connectWith(MemoryPeerConnection& answerer)
{
    // Media: each sender reaches the other side's transceiver with the same mid.
    for (auto* from : {this, &answerer}) {
        MemoryPeerConnection* to = from == this ? &answerer : this;
        for (const auto& t : from->m_transceivers)
            for (const auto& r : to->m_transceivers)
                if (t->m_mid && t->m_mid == r->m_mid)
                    if (auto video = std::dynamic_pointer_cast<VideoTrack>(r->receiver()->track()))
                        t->typedSender()->sendTo(video);
    }
    QPointer<MemoryPeerConnection> offerer(this);
    QPointer<MemoryPeerConnection> other(&answerer);
    later(this, [offerer, other] {
        if (!offerer || !other)
            return;
        // Both sides pass through connecting before the channels are announced, so a dataChannel()
        // handler finds its connection connected unless a handler closed it.
        for (auto* side : {offerer.data(), other.data()}) {
            side->setConnectionState(RtcPeerConnectionState::Connecting);
            side->setConnectionState(RtcPeerConnectionState::Connected);
        }
        // Each channel of the offerer gets a twin with the same label and options. join() queues
        // the opening, so the dataChannel() handler can still connect to opened().
        for (const auto& channel : offerer->m_channels) {
            auto remote = std::make_shared<MemoryDataChannel>(channel->label(), channel->options());
            other->m_channels.push_back(remote);
            MemoryDataChannel::join(channel, remote);
            Q_EMIT other->dataChannel(remote);
        }
    });
}

// Stores the candidate for the test to see; connecting does not depend on it. An empty one is
// accepted as the end of the candidates.
QCoro::Task<void> MemoryPeerConnection::addIceCandidate(RtcIceCandidate candidate)
{
    requireOpen();
    if (!m_remote)
        throw RtcError(QStringLiteral("InvalidStateError"),
                       QStringLiteral("A candidate arrived before the remote description"));
    if (!candidate.candidate.isEmpty() && !candidate.candidate.startsWith(QLatin1String("candidate:")))
        throw RtcError(QStringLiteral("OperationError"), QStringLiteral("The ICE candidate cannot be read"));
    m_candidates.push_back(candidate);
    co_return;
}

// The track must not be null. Stream ids are set before the track and reach the other side with
// the next description.
std::shared_ptr<RtcRtpSender> MemoryPeerConnection::addTrack(const std::shared_ptr<MediaStreamTrack>& track,
                                                             const std::vector<std::shared_ptr<MediaStream>>& streams)
{
    requireOpen();
    QStringList ids;
    for (const auto& s : streams)
        ids.append(s->id());
    // As webrtcbin does: a transceiver made for a remote offer that never sent takes the track.
    for (const auto& t : m_transceivers)
        if (m_remote && t->kind() == track->kind() && !t->sender()->track() && t->mid()
            && t->direction() != RtcRtpTransceiverDirection::Stopped) {
            // The track joins the section the remote side offered, so the answer can carry it. The
            // direction is left alone: a receive-only transceiver stays so until setDirection() is
            // called.
            t->typedSender()->setStreams(ids);
            t->typedSender()->setTrack(track);
            return t->sender();
        }
    // Has no mid yet; the next createOffer() gives it one.
    auto transceiver = std::make_shared<Transceiver>(track->kind(), RtcRtpTransceiverDirection::SendRecv);
    transceiver->typedSender()->setStreams(ids);
    transceiver->typedSender()->setTrack(track);
    m_transceivers.push_back(transceiver);
    return transceiver->sender();
}

void MemoryPeerConnection::removeTrack(const std::shared_ptr<RtcRtpSender>& sender)
{
    requireOpen();
    // The transceiver stays in the list with its mid, so the positions of later sections do not
    // shift. An unknown sender changes nothing.
    for (const auto& t : m_transceivers)
        if (t->sender() == sender)
            t->typedSender()->setTrack(nullptr);
}

std::shared_ptr<RtcRtpTransceiver> MemoryPeerConnection::addTransceiver(MediaKind kind,
                                                                        const RtcRtpTransceiverInit& init)
{
    requireOpen();
    // Starts without a track, so its stream ids stay out of the description until one is set.
    auto transceiver = std::make_shared<Transceiver>(kind, init.direction);
    transceiver->typedSender()->setStreams(init.streamIds);
    m_transceivers.push_back(transceiver);
    return transceiver;
}

std::vector<std::shared_ptr<RtcRtpTransceiver>> MemoryPeerConnection::getTransceivers() const
{
    return {m_transceivers.begin(), m_transceivers.end()};
}

// The channel stays in the connecting state, where send() throws, until connectWith() joins it to
// its twin.
std::shared_ptr<RtcDataChannel> MemoryPeerConnection::createDataChannel(const QString& label,
                                                                        const RtcDataChannelInit& init)
{
    requireOpen();
    auto channel = std::make_shared<MemoryDataChannel>(label, init);
    m_channels.push_back(channel);
    return channel;
}

QCoro::Task<RtcStatsReport> MemoryPeerConnection::getStats()
{
    requireOpen();
    // A copy: QCoro's co_return moves from a non-const lvalue, which would empty the report
    // the test set for every later reading.
    if (m_stats)
        co_return RtcStatsReport(*m_stats);
    // The default report describes a direct connection, with ids that lead from one entry to the
    // next: transport T0 selects pair CP0, which names candidates L0 and R0, both of type host.
    RtcStatsReport report;
    report.stats.push_back({{"id", "T0"}, {"type", "transport"}, {"selectedCandidatePairId", "CP0"}});
    report.stats.push_back({{"id", "CP0"},
                            {"type", "candidate-pair"},
                            {"localCandidateId", "L0"},
                            {"remoteCandidateId", "R0"},
                            {"nominated", true},
                            {"state", "succeeded"}});
    report.stats.push_back({{"id", "L0"}, {"type", "local-candidate"}, {"candidateType", "host"}});
    report.stats.push_back({{"id", "R0"}, {"type", "remote-candidate"}, {"candidateType", "host"}});
    co_return report;
}

// Emits no state signal of its own. The far connection keeps its state and learns of the closing
// through its channels.
void MemoryPeerConnection::close()
{
    if (m_closed)
        return;
    // Set before the channels close, so a handler of their closed() signal already finds the
    // connection closed.
    m_closed = true;
    m_signaling = RtcSignalingState::Closed;
    m_state = RtcPeerConnectionState::Closed;
    for (const auto& channel : m_channels)
        channel->close();
    for (const auto& t : m_transceivers)
        t->typedSender()->setTrack(nullptr);
}

void MemoryPeerConnection::setConnectionState(RtcPeerConnectionState state)
{
    // Closed is final, and repeating the current state emits nothing.
    if (m_closed || state == m_state)
        return;
    m_state = state;
    Q_EMIT connectionStateChange(state);
}

std::shared_ptr<RtcPeerConnection> MemoryRtcEngine::createPeerConnection(const RtcConfiguration& configuration)
{
    if (failNextCreate) {
        // Copied and cleared before the throw, so one set error fails one call and the next
        // succeeds.
        RtcError error = *failNextCreate;
        failNextCreate.reset();
        throw error;
    }
    // The counter gives each connection of this engine its own name, as find() needs.
    auto pc = std::make_shared<MemoryPeerConnection>(*this, configuration, QStringLiteral("memory-%1").arg(++m_next));
    connections.push_back(pc);
    return pc;
}

// Passes over connections that are already destroyed. The pointer returned does not keep the
// connection alive.
MemoryPeerConnection* MemoryRtcEngine::find(const QString& name) const
{
    for (const auto& weak : connections)
        if (auto pc = weak.lock(); pc && pc->name() == name)
            return pc.get();
    return nullptr;
}

} // namespace fv
