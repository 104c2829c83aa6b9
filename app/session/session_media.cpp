/*
 * Runs the media side of one session: the exchange of features, sound requests, picture quality
 * and new offers while the session runs. Control messages enter through the handlers set at
 * construction; apart from the features exchange, each handler serves one role, host or
 * controller, and drops its message in the other. A repeating timer reads the connection's
 * statistics: the controller reports what it receives, and the host feeds its own readings and the
 * reported freezes to a governor that sets the video sender's parameters. The longer coroutines
 * can outlive this object, so they hold a QPointer and check it again after waiting.
 */
#include "session/session_media.h"

#include "media/local_streams.h"
#include "media/media_stream.h"
#include "media/rtc_peer_connection.h"
#include "media/rtc_stats.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/failure_log.h"
#include "platform/random.h"
#include "platform/signal_await.h"
#include "service/service_link.h"
#include "session/control_channel.h"
#include "session/host_banner.h"
#include "session/session.h"
#include "session/session_link.h"
#include "session/session_peer.h"
#include "session/transport_identity.h"
#include "text/capability.h"

#include <QDebug>
#include <QPointer>
#include <functional>

namespace fv {

using Json = nlohmann::ordered_json;

namespace {

// Names looked up in the features the partner announced. Quality messages are sent, and sound is
// asked for, only once the partner has announced the matching name.
const QString kQualityFeature = QStringLiteral("quality");
const QString kSoundFeature = QStringLiteral("sound.request");

// A key that is absent or holds something other than a string gives an empty QString instead of a
// JSON exception, so callers can compare the result directly.
QString text(const Json& message, const char* key)
{
    const auto it = message.find(key);
    return it != message.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Shortens numbers for request ids: 35 becomes "z" and 36 becomes "10".
QString base36(quint64 value)
{
    return QString::number(value, 36).toLower();
}

// Joins four random bytes, first byte highest, into one 32-bit number and reduces it: the bytes 0,
// 0, 1, 2 give 258. Pass a power of two as the bound, because any other would favour the small
// remainders; zero would divide by zero.
quint64 randomBelow(quint32 bound)
{
    const QByteArray bytes = secureRandomBytes(4);
    quint32 value = 0;
    for (char b : bytes)
        value = (value << 8) | quint8(b);
    return value % bound; // a power of two: no bias
}

// Offer ids ("o" and a number) never repeat in this process, across sessions and desks.
quint64 nextOfferNumber()
{
    static quint64 offers = 0;
    return ++offers;
}

} // namespace

// The controller's answer to one offer: its SDP, or the failure that ends the wait. Finishes
// once; a second completion is ignored.
struct SessionMedia::AnswerWait {
    detail::Completion done;
    // Kept beside the signal because a signal leaves no trace: an answer that arrives before
    // anyone waits is found through this flag.
    bool finished = false;
    QString sdp;
    std::exception_ptr error;

    void finish(QString answer, std::exception_ptr failure = {})
    {
        if (finished)
            return;
        // Set before the signal goes out, so code that the signal resumes already sees the result
        // as final and cannot finish it a second time.
        finished = true;
        sdp = std::move(answer);
        error = std::move(failure);
        Q_EMIT done.done();
    }
    // Static, with the shared pointer taken by value, so the coroutine itself keeps the wait alive
    // after its entry has left m_pendingAnswers. A stored failure is thrown to whoever awaits,
    // otherwise the SDP is returned.
    static QCoro::Task<QString> answer(std::shared_ptr<AnswerWait> wait)
    {
        // Without this test, an answer that is already there would leave the coroutine waiting for
        // a signal that has been emitted and does not come again.
        if (!wait->finished)
            co_await nextSignal(&wait->done, &detail::Completion::done);
        if (wait->error)
            std::rethrow_exception(wait->error);
        co_return wait->sdp;
    }
};

// The handlers are installed at once, so the session's control channel must exist before this
// object is made. They capture this object directly and must not be run after it is gone.
SessionMedia::SessionMedia(Session& session, SessionLink& link) : m_session(session), m_link(link)
{
    installHandlers();
}

SessionMedia::~SessionMedia()
{
    cancelTimer(m_qualityTimer);
    cancelTimer(m_soundRequestTimer);
    cancelTimer(m_soundPromptTimer);
    // The question waited for an answer that will not come now.
    if (m_pendingSound)
        Q_EMIT soundRequestClosed(m_pendingSound->id);
    // Offers waiting for their answer fail; their renegotiation sees m_closing and touches
    // nothing of this object any more.
    m_closing = true;
    // The map is emptied before the loop, since finishing a wait can resume its renegotiation, and
    // nothing may change the container being walked. The QPointers to this object are not yet null
    // inside this destructor, which is why m_closing is needed as a second sign.
    for (auto& [id, wait] : std::exchange(m_pendingAnswers, {}))
        wait->finish({}, std::make_exception_ptr(StateError(QStringLiteral("The session ended"))));
}

void SessionMedia::installHandlers()
{
    ControlChannel& control = m_session.controlChannel();
    control.handle(QStringLiteral("features"), [this](Json message) { return receiveFeatures(std::move(message)); });
    control.handle(QStringLiteral("sound.request"),
                   [this](Json message) { return hostSoundRequest(std::move(message)); });
    control.handle(QStringLiteral("sound.reply"),
                   [this](Json message) { return receiveSoundReply(std::move(message)); });
    control.handle(QStringLiteral("media.offer"), [this](Json message) -> QCoro::Task<void> {
        // An offer is answered by the controller only. A malformed one gets no reply at all, as
        // its id cannot be relied on for a refusal.
        if (m_session.host() || !validMediaOffer(message))
            co_return;
        const QString id = text(message, "id");
        // One offer is answered at a time, since applying an offer and creating its answer takes
        // several waits on the same connection. A second one is refused at once rather than
        // queued.
        if (m_answeringOffer) {
            refuseOffer(id, QStringLiteral("Another offer is being answered."));
            co_return;
        }
        // The marker tells this run apart from a later one: if this is run 3, its end clears
        // m_answeringOffer only while that still holds 3.
        const quint64 marker = ++m_offerMarker;
        m_answeringOffer = marker;
        QPointer<SessionMedia> self(this);
        auto answering = answerOffer(std::move(message));
        co_await std::move(answering);
        // The object may have gone during the wait, so self is tested before any member is read.
        if (self && m_answeringOffer == marker)
            m_answeringOffer.reset();
    });
    control.handle(QStringLiteral("media.answer"), [this](Json message) -> QCoro::Task<void> {
        receiveAnswer(message);
        co_return;
    });
    control.handle(QStringLiteral("quality.mode"), [this](Json message) -> QCoro::Task<void> {
        if (m_session.host() && m_session.hostAuthorized() && validQualityMode(message))
            hostQualityMode(text(message, "mode"));
        co_return;
    });
    control.handle(QStringLiteral("quality.report"), [this](Json message) -> QCoro::Task<void> {
        // Validation comes first because reading the count as a number throws on a wrong type.
        // Counts add up until the next quality tick takes them: reports of 1 and 2 freezes between
        // two ticks reach the governor as 3.
        if (m_session.host() && validQualityReport(message))
            m_pendingFreezes += message["freezes"].get<qint64>();
        co_return;
    });
    control.handle(QStringLiteral("quality.state"), [this](Json message) -> QCoro::Task<void> {
        if (m_session.host() || !validQualityState(message))
            co_return;
        // Kept whole, since both the mode and the label shown by qualityText are drawn from it.
        m_peerQuality = message;
        Q_EMIT m_session.changed();
        co_return;
    });
}

// ---- Features

void SessionMedia::controlOpened()
{
    // The controller speaks first. The host announces itself on receiving those features, which
    // keeps the two sides from answering each other endlessly.
    if (!m_session.host())
        announce();
}

// Tells whether the host can share sound, with the text for the partner when it cannot. The tests
// run in order and the first that fails supplies the reason, so an unattended session gives that
// reason even on a desk without sound support.
std::pair<bool, QString> SessionMedia::hostSoundAvailability() const
{
    if (m_session.unattended())
        return {false, QStringLiteral("Sound is not shared in unattended sessions.")};
    if (!m_link.soundAvailable())
        return {false, m_link.soundUnavailableReason()};
    if (!m_session.state().requested().contains(Capability::audioListen))
        return {false, QStringLiteral("This session did not ask for sound.")};
    if (hasLocalAudio())
        return {true, {}};
    return {false, QStringLiteral("This computer can share its sound only when it accepts a session.")};
}

void SessionMedia::announce()
{
    m_featuresAnnounced = true;
    if (m_session.host()) {
        const auto [available, reason] = hostSoundAvailability();
        // Remembered so that receiveFeatures can notice when the availability has changed since it
        // was last told.
        m_announcedSoundAvailable = available;
        m_session.sendControl(featuresMessage(available, reason));
    } else {
        m_session.sendControl(featuresMessage());
    }
}

// Stores what the partner can do, replies with the own features when needed, then starts the
// quality exchange if the partner supports it. Unreadable features change nothing.
QCoro::Task<void> SessionMedia::receiveFeatures(Json message)
{
    std::optional<PeerFeatures> features = readFeatures(message);
    if (!features)
        co_return;
    m_peerFeatures = std::move(*features);
    // Replies only when nothing was announced yet, or when the host's sound availability differs
    // from what it last said. A repeated message otherwise draws no new announcement, so the
    // exchange comes to rest.
    if (!m_featuresAnnounced || (m_session.host() && hostSoundAvailability().first != m_announcedSoundAvailable))
        announce();
    if (m_peerFeatures.has(kQualityFeature)) {
        if (!m_session.host()) {
            const QString mode = normalQualityMode(m_link.sessionQualityMode());
            // The automatic mode is not sent; only a different choice of the controller needs a
            // message.
            if (mode != quality::kAuto)
                m_session.sendControl(qualityModeMessage(mode));
        } else {
            // An existing governor is kept, so features that arrive again do not throw away the
            // mode and level reached so far.
            if (!m_governor)
                m_governor = GovernorState::initial(m_link.deskClock().nowMs());
            m_session.sendControl(
                qualityStateMessage(*m_governor, qualitySettings(m_governor->mode, m_governor->level)));
        }
    }
    Q_EMIT m_session.changed();
}

// ---- Sound

bool SessionMedia::hasLocalAudio() const
{
    return !localAudioTrackIds().isEmpty();
}

// The session holds only the id of its capture, so the stream is looked up each time. With no id,
// or a stream that is no longer registered, the list is empty and hasLocalAudio is false.
QStringList SessionMedia::localAudioTrackIds() const
{
    QStringList ids;
    const std::optional<QString>& id = m_session.captureStream();
    if (const std::shared_ptr<MediaStream> capture = id ? LocalStreams::instance().stream(*id) : nullptr)
        for (const auto& track : capture->getAudioTracks())
            ids << track->id();
    return ids;
}

bool SessionMedia::hasRemoteAudio() const
{
    const auto& stream = m_session.peer().remoteStream();
    return stream && !stream->getAudioTracks().empty();
}

// Only a controller in an active, authenticated and connected session may expect an answer, and
// only from a host that announced the feature.
bool SessionMedia::hostAnswersSound() const
{
    return !m_session.host() && m_session.active() && !m_session.awaitingAuth() && m_session.peer().connected()
        && m_peerFeatures.has(kSoundFeature);
}

bool SessionMedia::canRequestSound() const
{
    return hostAnswersSound() && soundBlockedReason(m_peerFeatures).isEmpty();
}

bool SessionMedia::requestSound()
{
    // While one request is still "asking", another is refused; after a reply or a timeout a new
    // one may be made.
    if (!canRequestSound() || (m_soundRequest && m_soundRequest->state == QStringLiteral("asking")))
        return false;
    // The id joins the time in milliseconds with 30 random bits, both in base 36, so two requests
    // made in the same millisecond still differ in practice.
    const QString id = QStringLiteral("snd-") + base36(quint64(m_link.deskClock().nowMs())) + u'-'
        + base36(randomBelow(1u << 30));
    m_soundRequest = SoundRequestStatus{id, QStringLiteral("asking"), QStringLiteral("Asking for sound…")};
    Json request;
    request["v"] = 1;
    request["type"] = "sound.request";
    request["id"] = id.toStdString();
    m_session.sendControl(request);
    cancelTimer(m_soundRequestTimer);
    m_soundRequestTimer = m_link.deskClock().singleShot(soundReplyWaitMs, [this, id] {
        // The timer may belong to an older question. Id and state are both checked, so it cannot
        // overwrite a newer request or a reply that has already come.
        if (!m_soundRequest || m_soundRequest->id != id || m_soundRequest->state != QStringLiteral("asking"))
            return;
        m_soundRequest = SoundRequestStatus{id, QStringLiteral("timeout"),
                                            QStringLiteral("No answer from the host about sound.")};
        m_link.notify(m_soundRequest->text);
        Q_EMIT m_session.changed();
    });
    Q_EMIT m_session.changed();
    return true;
}

QCoro::Task<void> SessionMedia::receiveSoundReply(Json message)
{
    // Only the id is compared, not the state. A reply that comes after the timeout therefore still
    // counts and replaces the timeout text.
    if (m_session.host() || !validSoundReply(message) || !m_soundRequest
        || m_soundRequest->id != text(message, "inReplyTo"))
        co_return;
    cancelTimer(m_soundRequestTimer);
    const QString result = text(message, "result");
    m_soundRequest = SoundRequestStatus{m_soundRequest->id, result,
                                        soundReplyText(result, message.value("reason", Json()))};
    m_link.notify(m_soundRequest->text);
    Q_EMIT m_session.changed();
}

// Gathers the facts for soundRequestDecision and either replies at once or puts the question to
// the person at the host. A request that arrives in the wrong role, before authorization, while
// the session is pending or without a connection is dropped without a reply.
QCoro::Task<void> SessionMedia::hostSoundRequest(Json message)
{
    if (!m_session.host() || !m_session.hostAuthorized() || !validSoundRequest(message) || m_session.pending()
        || !m_session.peer().connected())
        co_return;
    SoundRequestFacts facts;
    facts.unattended = m_session.unattended();
    facts.audio = m_link.soundAvailable();
    facts.guardReason = m_link.soundUnavailableReason();
    facts.requested = m_session.state().requested().contains(Capability::audioListen);
    facts.granted = m_session.state().capabilities().contains(Capability::audioListen);
    facts.sharing = hasLocalAudio();
    // Sound cannot be added to a running session here: the engine cannot take a re-offer
    // that adds a media section or changes a direction.
    facts.startLater = false;
    facts.held = m_session.held();
    // A question still open here makes the host busy, a fact the decision weighs for the new
    // request.
    facts.busy = m_pendingSound.has_value();
    facts.lastDeclineMs = m_soundDeclinedAt;
    facts.nowMs = m_link.deskClock().nowMs();
    const SoundRequestDecision decision = soundRequestDecision(facts);
    const QString id = text(message, "id");
    if (!decision.ask) {
        m_session.sendControl(soundReplyMessage(id, decision.result, decision.reason));
        co_return;
    }
    // The person here decides: the screens show the question until it is answered, the
    // session goes, or a minute passes.
    m_pendingSound = PendingSoundRequest{id, m_session.peerName()};
    cancelTimer(m_soundPromptTimer);
    m_soundPromptTimer = m_link.deskClock().createTimer();
    m_soundPromptTimer->setSingleShot(true);
    // The id is checked again when the minute is up, so an old timer cannot decline a later
    // question. The timeout passes a reason, which keeps it from counting as a refusal by the
    // person.
    QObject::connect(m_soundPromptTimer.get(), &Timer::timeout, this, [this, id] {
        if (m_pendingSound && m_pendingSound->id == id)
            startDetached(answerSoundRequest(false, id, QStringLiteral("The host did not answer.")));
    });
    m_soundPromptTimer->start(soundPromptWaitMs);
    Q_EMIT soundRequestAsked(id, QStringLiteral("Sound request"), soundPromptText(m_pendingSound->peerName));
    Q_EMIT m_session.changed();
}

// Closes the open question and tells the controller the result. An id that does not match the open
// question, such as a second click after the first answer, does nothing.
QCoro::Task<void> SessionMedia::answerSoundRequest(bool allow, QString id, QString reason)
{
    if (!m_pendingSound || m_pendingSound->id != id)
        co_return;
    cancelTimer(m_soundPromptTimer);
    // Cleared before anything is awaited, so a second answer arriving meanwhile finds no question
    // and cannot send another reply.
    m_pendingSound.reset();
    Q_EMIT soundRequestClosed(id);
    if (!allow) {
        // An empty reason means that the person said no. Only then is the time recorded, and a
        // later request is judged by it through lastDeclineMs.
        if (reason.isEmpty())
            m_soundDeclinedAt = m_link.deskClock().nowMs();
        m_session.sendControl(soundReplyMessage(id, QStringLiteral("denied"), reason));
        Q_EMIT m_session.changed();
        co_return;
    }
    QPointer<SessionMedia> self(this);
    QString failure;
    try {
        // If the capture already holds audio tracks, allowing sound is only a matter of the
        // permission. Otherwise startSound is tried, and the text it throws goes back to the
        // controller with the result "unavailable".
        if (hasLocalAudio()) {
            auto allowing = m_session.setPermission(wireName(Capability::audioListen), true);
            co_await std::move(allowing);
        } else {
            auto starting = startSound();
            co_await std::move(starting);
        }
    } catch (const StateError& error) {
        failure = error.text().isEmpty() ? QStringLiteral("This computer's sound could not be started.") : error.text();
    } catch (...) {
        failure = QStringLiteral("This computer's sound could not be started.");
    }
    // The session may have ended while the permission was being set; nothing may be sent or
    // emitted then.
    if (!self)
        co_return;
    if (failure.isEmpty()) {
        m_session.sendControl(soundReplyMessage(id, QStringLiteral("allowed"), {}));
    } else {
        m_session.sendControl(soundReplyMessage(id, QStringLiteral("unavailable"), failure));
        m_link.localNotify(failure);
    }
    Q_EMIT m_session.changed();
}

void SessionMedia::toggleRemoteAudio()
{
    m_remoteAudioMuted = !m_remoteAudioMuted;
    applyRemoteAudio();
    Q_EMIT m_session.changed();
}

// A track plays only when listening is granted and the user has not muted it, so unmuting cannot
// bring back sound whose permission was withdrawn. Call it again whenever either of the two
// changes.
void SessionMedia::applyRemoteAudio()
{
    const bool listen = m_session.state().capabilities().contains(Capability::audioListen);
    if (const auto& stream = m_session.peer().remoteStream())
        for (const auto& track : stream->getAudioTracks())
            track->setEnabled(listen && !m_remoteAudioMuted);
}

// Withdrawing the permission silences the tracks but leaves them in the capture, so granting it
// again needs no new offer.
void SessionMedia::applyLocalAudio()
{
    const bool listen = m_session.state().capabilities().contains(Capability::audioListen);
    const std::optional<QString>& id = m_session.captureStream();
    if (const std::shared_ptr<MediaStream> capture = id ? LocalStreams::instance().stream(*id) : nullptr)
        for (const auto& track : capture->getAudioTracks())
            track->setEnabled(listen);
}

// ---- Quality

void SessionMedia::startQualityLoop()
{
    cancelTimer(m_qualityTimer);
    const std::shared_ptr<RtcPeerConnection> peer = m_session.peer().connection();
    if (!peer)
        return;
    if (m_session.host() && !m_governor)
        m_governor = GovernorState::initial(m_link.deskClock().nowMs());
    m_qualityTimer = m_link.deskClock().createTimer();
    m_qualityTimer->setSingleShot(false);
    // A weak pointer, so the timer does not keep a closed connection alive. Once the session has
    // another connection or none, the loop stops itself.
    const std::weak_ptr<RtcPeerConnection> weak = peer;
    QObject::connect(m_qualityTimer.get(), &Timer::timeout, this, [this, weak] {
        const std::shared_ptr<RtcPeerConnection> current = weak.lock();
        if (!current || current != m_session.peer().connection()) {
            cancelTimer(m_qualityTimer);
            return;
        }
        // A reading can take longer than the interval. Ticks that fall due meanwhile are skipped,
        // so two readings never work on the same counters.
        if (m_ticking)
            return;
        m_ticking = true;
        QPointer<SessionMedia> self(this);
        startDetached(qualityTick(current), [self](std::exception_ptr) {
            // A failed tick ends only itself; the next one runs normally.
            if (self)
                self->m_ticking = false;
        });
    });
    m_qualityTimer->start(qualityIntervalMs);
}

QCoro::Task<void> SessionMedia::qualityTick(std::shared_ptr<RtcPeerConnection> peer)
{
    QPointer<SessionMedia> self(this);
    // Clears the mark on every way out of the coroutine, early returns and exceptions included; if
    // it stayed set, all later ticks would be skipped.
    struct Done {
        QPointer<SessionMedia> self;
        ~Done()
        {
            if (self)
                self->m_ticking = false;
        }
    } done{self};
    if (m_session.host() && !m_session.hostAuthorized())
        co_return;
    auto reading = peer->getStats();
    const RtcStatsReport report = co_await std::move(reading);
    // The figures belong to the connection they were read from. If it was replaced during the
    // wait, they must not be mixed into the counters of the new one.
    if (!self || peer != m_session.peer().connection())
        co_return;
    const qint64 now = m_link.deskClock().nowMs();
    std::vector<nlohmann::json> reports = report.stats;
    if (m_session.host()) {
        // Sound from anything but this computer's own tracks is never sent: the session ends.
        if (const QStringList local = localAudioTrackIds(); !local.isEmpty() && foreignAudioSource(reports, local)) {
            EndOptions options;
            options.display = QStringLiteral(
                "Computer audio stopped: something other than this computer's sound was about to be sent");
            auto ending = m_session.end(QStringLiteral("host_capture_ended"), options);
            co_await std::move(ending);
            co_return;
        }
        // Placed after the sound check on purpose: that check must also run for partners that do
        // not support the quality exchange.
        if (!m_peerFeatures.has(kQualityFeature))
            co_return;
        SenderReading sender = senderQualitySample(reports, m_senderCounters, now);
        m_senderCounters = sender.counters;
        // Taking the count and setting it to zero in one step makes each reported freeze count in
        // a single governor step only.
        const qint64 freezes = std::exchange(m_pendingFreezes, 0);
        const GovernorResult result = governorStep(m_governor.value_or(GovernorState::initial(now)),
                                                   sender.sample.withFreezes(freezes));
        m_governor = result.state;
        if (result.changed) {
            auto applying = applyQuality(result.settings);
            co_await std::move(applying);
        }
        co_return;
    }
    ReceiverReading receiver = receiverQualitySample(reports, m_receiverCounters, now);
    m_receiverCounters = receiver.counters;
    // Empty before the first reading, so that reading announces a change as soon as there is a
    // label to show. Later ones do so only when the label differs.
    const QString before = m_receivedVideo ? qualityText() : QString();
    m_receivedVideo = receiver.video;
    if (m_peerFeatures.has(kQualityFeature))
        m_session.sendControl(qualityReportMessage(receiver.video));
    if (qualityText() != before)
        Q_EMIT m_session.changed();
}

// Puts the settings on the first sender that carries video, then tells the controller the
// governor's state. The governor must already hold the new state, since the message is built from
// it.
QCoro::Task<void> SessionMedia::applyQuality(QualitySettings settings)
{
    const std::shared_ptr<RtcPeerConnection> peer = m_session.peer().connection();
    if (!peer || !m_governor)
        co_return;
    QPointer<SessionMedia> self(this);
    try {
        std::shared_ptr<RtcRtpSender> video;
        for (const auto& sender : peer->getSenders())
            if (const auto track = sender->track(); track && track->kind() == MediaKind::Video) {
                video = sender;
                break;
            }
        if (video) {
            std::optional<qint64> maxBitrate;
            if (settings.maxKbps > 0) {
                // The setting is in kbit/s and the engine takes bit/s: 2500 becomes 2,500,000. A
                // value of zero or less means no cap, and the limit is then left unset unless an
                // earlier cap has to be lifted.
                maxBitrate = qint64(settings.maxKbps) * 1000;
                m_bitrateCapped = true;
            } else if (m_bitrateCapped) {
                // Lifts the earlier cap; the encoder keeps its own target below it.
                maxBitrate = 50'000'000;
            }
            RtcRtpSendParameters parameters = video->getParameters();
            RtcRtpEncodingParameters encoding;
            encoding.active = true;
            encoding.maxBitrate = maxBitrate;
            encoding.maxFramerate = settings.fps;
            encoding.scaleResolutionDownBy = settings.scale;
            encoding.priority = QStringLiteral("low");
            parameters.encodings = {encoding};
            // Two values pass through unchanged; anything else falls back to keeping the
            // resolution.
            parameters.degradationPreference = settings.degradation == QStringLiteral("maintain-framerate")
                ? settings.degradation
                : settings.degradation == QStringLiteral("balanced") ? settings.degradation
                                                                     : QStringLiteral("maintain-resolution");
            auto applying = video->setParameters(parameters);
            co_await std::move(applying);
        }
    } catch (const RtcError& e) {
        // Parameters that the engine rejects are only logged; the session goes on with its
        // picture.
        qDebug().noquote() << QStringLiteral("Farolivent quality: parameters not applied: ") + e.message();
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("Farolivent quality: parameters not applied: ")
                + QString::fromUtf8(e.what());
    }
    if (!self || !m_governor)
        co_return;
    if (m_peerFeatures.has(kQualityFeature))
        m_session.sendControl(qualityStateMessage(*m_governor, settings));
    Q_EMIT m_session.changed();
}

void SessionMedia::hostQualityMode(const QString& mode)
{
    const QString normal = normalQualityMode(mode);
    // Choosing the current mode again must not reset the governor and lose the level it has
    // reached.
    if (m_governor && m_governor->mode == normal)
        return;
    const qint64 now = m_link.deskClock().nowMs();
    m_governor = governorMode(m_governor.value_or(GovernorState::initial(now)), normal, now);
    // A new mode starts at level 0, and later ticks adjust it from there. The work runs detached,
    // since the handler has nothing to wait for.
    startDetached(applyQuality(qualitySettings(normal, 0)),
                  reportDetachedFailure(QStringLiteral("Applying a quality mode")));
}

void SessionMedia::qualityModeChosen(const QString& mode)
{
    if (!m_session.host() && m_session.active() && m_peerFeatures.has(kQualityFeature))
        m_session.sendControl(qualityModeMessage(mode));
}

// Without the partner's quality feature the mode shows as automatic. With it, the state the host
// reported wins over the own choice, which stands in until the first report arrives.
QString SessionMedia::qualityText() const
{
    QString mode = quality::kAuto;
    if (m_peerFeatures.has(kQualityFeature))
        mode = m_peerQuality ? text(*m_peerQuality, "mode") : m_link.sessionQualityMode();
    return qualityLabel(mode, m_peerQuality, m_receivedVideo);
}

// ---- A new offer inside the running session

void SessionMedia::refuseOffer(const QString& id, const QString& error)
{
    Json answer;
    answer["v"] = 1;
    answer["type"] = "media.answer";
    answer["inReplyTo"] = id.toStdString();
    answer["error"] = cleanSoundText(error).toStdString();
    m_session.sendControl(answer);
}

// Checks an offer, applies it and sends the answer back. Size, transport and media lines are
// tested before the engine sees anything, so a refused offer leaves the connection as it was.
// After each wait the object and the connection are checked again.
QCoro::Task<void> SessionMedia::answerOffer(Json message)
{
    const std::shared_ptr<RtcPeerConnection> peer = m_session.peer().connection();
    if (!peer)
        co_return;
    const QString id = text(message, "id");
    const QString sdp = text(message, "sdp");
    const QString sessionId = m_session.id();
    QPointer<SessionMedia> self(this);
    if (transportOf(sdp).error == QStringLiteral("too large")) {
        refuseOffer(id, QStringLiteral("The offer is larger than 64 KiB."));
        co_return;
    }
    const std::optional<RtcSessionDescription> current = peer->remoteDescription();
    // The new SDP must describe the same transport as the one in force, so an offer cannot move
    // the session to another connection. With no remote description yet there is nothing to
    // compare, and the offer is refused.
    if (!current || !sameTransport(current->sdp, sdp)) {
        refuseOffer(id, QStringLiteral("This offer would change the connection."));
        co_return;
    }
    // The engine can neither roll back nor take a re-offer that adds a media section or
    // changes a direction: such an offer is refused before anything of it is applied.
    if (mediaLinesOf(current->sdp) != mediaLinesOf(sdp)) {
        refuseOffer(id, QStringLiteral("This desk cannot add media to a running session."));
        co_return;
    }
    QString failure;
    bool applied = false;
    try {
        auto applying = peer->setRemoteDescription(RtcSessionDescription{RtcSdpType::Offer, sdp});
        co_await std::move(applying);
        // Marks that the engine has taken the offer. A failure before this point needs no
        // rollback, one after it does.
        applied = true;
        if (!self || peer != m_session.peer().connection())
            co_return;
        auto creating = peer->createAnswer();
        const RtcSessionDescription answer = co_await std::move(creating);
        if (!self || peer != m_session.peer().connection())
            co_return;
        auto setting = peer->setLocalDescription(answer);
        co_await std::move(setting);
        if (!self || peer != m_session.peer().connection())
            co_return;
        Json reply;
        reply["v"] = 1;
        reply["type"] = "media.answer";
        reply["inReplyTo"] = id.toStdString();
        reply["sdp"] = answer.sdp.toStdString();
        m_session.sendControl(reply);
        co_return;
    } catch (const ClientError& e) {
        failure = e.text();
    } catch (...) {
        failure = QStringLiteral("failed");
    }
    // Handled after the try block because C++ does not allow co_await inside a catch handler. The
    // session id is compared as well, so a refusal cannot go out in another session.
    if (!self || peer != m_session.peer().connection() || m_session.id() != sessionId)
        co_return;
    if (applied) {
        try {
            auto rollingBack = peer->setRemoteDescription(RtcSessionDescription{RtcSdpType::Rollback, QString()});
            co_await std::move(rollingBack);
        } catch (...) {
            // webrtcbin cannot roll back.
        }
        if (!self || m_session.id() != sessionId)
            co_return;
    }
    refuseOffer(id, failure);
}

// ---- Sound after acceptance: a new offer of the host

bool SessionMedia::canStartSoundLater() const
{
    // A re-offer that adds sound adds a media section or turns the audio section's direction,
    // and the engine can take neither; the guard's final test never passes here.
    return false;
}

// Refuses by throwing, as canStartSoundLater returns false. The co_return makes this a coroutine,
// so the exception reaches the caller where it awaits the task.
QCoro::Task<void> SessionMedia::startSound()
{
    if (!canStartSoundLater())
        throw StateError(QStringLiteral("This computer can share its sound only when it accepts a session."));
    co_return;
}

// Offers the present state of the connection to the controller and applies its answer. Failures
// come back as exceptions, and only one run is allowed at a time.
QCoro::Task<void> SessionMedia::renegotiate(std::shared_ptr<RtcPeerConnection> peer, QString sessionId)
{
    if (m_renegotiation)
        throw StateError(QStringLiteral("Another renegotiation is under way."));
    const quint64 marker = ++m_offerMarker;
    m_renegotiation = marker;
    QPointer<SessionMedia> self(this);
    auto alive = [self] { return self && !self->m_closing; };
    // Frees the slot on every way out, including the throws below. It touches the object only
    // while alive() holds, and only if the slot still carries this run's marker.
    struct Clear {
        std::function<bool()> alive;
        QPointer<SessionMedia> self;
        quint64 marker;
        ~Clear()
        {
            if (alive() && self->m_renegotiation == marker)
                self->m_renegotiation.reset();
        }
    } clear{alive, self, marker};
    if (m_session.id() != sessionId || m_session.peer().connection() != peer || !peer)
        throw StateError(QStringLiteral("This computer's sound could not be started."));
    auto creating = peer->createOffer();
    const RtcSessionDescription offer = co_await std::move(creating);
    auto setting = peer->setLocalDescription(offer);
    co_await std::move(setting);
    if (!alive())
        throw StateError(QStringLiteral("The session ended"));

    const QString id = QStringLiteral("o") + QString::number(nextOfferNumber());
    const auto wait = std::make_shared<AnswerWait>();
    // Registered before the offer is sent, so even a very quick answer finds its entry.
    m_pendingAnswers[id] = wait;
    Json message;
    message["v"] = 1;
    message["type"] = "media.offer";
    message["id"] = id.toStdString();
    message["sdp"] = offer.sdp.toStdString();
    m_session.sendControl(message);

    std::exception_ptr failure;
    try {
        auto waiting = withTimeout(AnswerWait::answer(wait), answerWaitMs, m_link.deskClock());
        const QString answer = co_await std::move(waiting);
        if (!alive())
            throw StateError(QStringLiteral("The session ended"));
        const std::optional<RtcSessionDescription> current = peer->remoteDescription();
        // The answer is held to the same rule as an offer: it may not change the transport of the
        // running connection.
        if (!current || !sameTransport(current->sdp, answer))
            throw StateError(QStringLiteral("The answer would change the connection."));
        auto applying = peer->setRemoteDescription(RtcSessionDescription{RtcSdpType::Answer, answer});
        co_await std::move(applying);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // The wait may have ended by the time limit: finish it so nothing waits on it any more.
    wait->finish({}, failure);
    if (alive())
        m_pendingAnswers.erase(id);
    try {
        auto rollingBack = peer->setLocalDescription(RtcSessionDescription{RtcSdpType::Rollback, QString()});
        co_await std::move(rollingBack);
    } catch (...) {
        // webrtcbin cannot roll back; the offer it made stays local and unanswered.
    }
    std::rethrow_exception(failure);
}

// Matches an answer to the offer it names. One with an unknown id, such as a repeat or one that
// comes after the time limit, is ignored.
void SessionMedia::receiveAnswer(const Json& message)
{
    if (!m_session.host() || !validMediaAnswer(message))
        return;
    const auto it = m_pendingAnswers.find(text(message, "inReplyTo"));
    if (it == m_pendingAnswers.end())
        return;
    // The own copy of the pointer keeps the wait alive past the erase. The entry goes first
    // because finishing can resume the renegotiation, which works on the same map.
    const std::shared_ptr<AnswerWait> wait = it->second;
    m_pendingAnswers.erase(it);
    if (message.contains("sdp") && message["sdp"].is_string())
        wait->finish(text(message, "sdp"));
    else
        wait->finish({}, std::make_exception_ptr(StateError(QStringLiteral("The partner could not add sound."))));
}

} // namespace fv
