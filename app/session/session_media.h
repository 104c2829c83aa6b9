#pragma once
// The media of one session beyond the connection itself: the features the two desks announce
// to each other, the controller's request for the host's sound and the host's answer, the
// switching of audio tracks, the quality loop (the host's governor and the controller's
// reports and picture text) and answering a new offer inside the running session.
//
// The quality loop runs every 2 s from the first connection: the host turns its video
// sender's statistics into a sample, steps the governor and applies a changed level to its
// sender; the controller reports freezes and frame rate and keeps its picture text. Each side
// does its part of the exchange only when the other announced "quality". Everything here
// belongs to the session: it goes when the session's object goes.
#include "session/media_features.h"
#include "session/quality_governor.h"
#include "session/quality_stats.h"

#include <nlohmann/json.hpp>

#include <QCoroTask>
#include <QObject>
#include <map>
#include <memory>
#include <optional>

namespace fv {

class RtcPeerConnection;
class Session;
class SessionLink;
class Timer;

struct SoundRequestStatus {
    QString id;
    QString state; // "asking", "timeout", "allowed", "denied", "unavailable" or "busy"
    QString text;
};

// A `sound.request` that waits for the person at the host: its id and the controller's name
// when it arrived.
struct PendingSoundRequest {
    QString id;
    QString peerName;
};

class SessionMedia : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 qualityIntervalMs = 2'000;
    static constexpr qint64 soundReplyWaitMs = 75'000;
    // How long the host's question waits for an answer, and how long a refusal refuses again.
    static constexpr qint64 soundPromptWaitMs = 60'000;
    static constexpr qint64 soundDeclineMemoryMs = 30'000;

    SessionMedia(Session& session, SessionLink& link);
    ~SessionMedia() override;

    // ---- Features
    const PeerFeatures& peerFeatures() const { return m_peerFeatures; }
    // The control channel opened: the controller announces its features.
    void controlOpened();

    // ---- Sound
    // The controller may ask this host for its sound, and nothing the host said blocks it.
    bool hostAnswersSound() const;
    bool canRequestSound() const;
    QString soundRequestBlocked() const { return soundBlockedReason(m_peerFeatures); }
    const std::optional<SoundRequestStatus>& soundRequestStatus() const { return m_soundRequest; }
    bool hasRemoteAudio() const;
    bool remoteAudioMuted() const { return m_remoteAudioMuted; }
    // Controller: asks the host for its sound; false when nothing was sent.
    bool requestSound();
    void toggleRemoteAudio();
    // Host: the request waiting for the person here, none when nothing is asked.
    const std::optional<PendingSoundRequest>& pendingSoundRequest() const { return m_pendingSound; }
    // Host: the answer to the pending request `id` (nothing when another or none waits). Allow
    // shares this computer's sound and replies "allowed", or "unavailable" with the reason when
    // it cannot; a refusal replies "denied" (with `reason` when given; without one, requests in
    // the next 30 s are refused without asking).
    QCoro::Task<void> answerSoundRequest(bool allow, QString id, QString reason = {});
    // Every remote (controller) audio track is on exactly while the capabilities hold
    // "audio.listen" and the controller has not muted it; every local (host) one exactly while
    // they hold "audio.listen". Both run after every change of the capabilities (remote first),
    // the remote one also for each new track.
    void applyRemoteAudio();
    void applyLocalAudio();

    // ---- Quality
    // Called at the first connection.
    void startQualityLoop();
    const std::optional<GovernorState>& governor() const { return m_governor; }
    const std::optional<nlohmann::ordered_json>& peerQuality() const { return m_peerQuality; }
    const std::optional<ReceivedVideo>& receivedVideo() const { return m_receivedVideo; }
    // The controller's picture status: mode, why the host lowered it, size and frame rate.
    QString qualityText() const;
    // Controller: the mode went to `mode` (already stored by the desk); the host is told
    // when it takes part.
    void qualityModeChosen(const QString& mode);

    // ---- Sound after acceptance and new offers inside the running session
    // Host: whether this computer's sound could still be added to the running session. Never
    // on this desk: the engine cannot take a re-offer that adds a media section or changes a
    // direction, so sound is shared only when the session is accepted.
    bool canStartSoundLater() const;
    // Host: adds this computer's sound to the running session. Fails with a StateError whose
    // text is meant for the person asking.
    QCoro::Task<void> startSound();
    // Host: offers `peer`'s media once more over the control channel and applies the
    // controller's answer when it keeps the transport; waits at most answerWaitMs. One at a
    // time; on any failure after the offer the local description is rolled back (where the
    // engine can) and the failure passed on.
    static constexpr qint64 answerWaitMs = 15'000;
    QCoro::Task<void> renegotiate(std::shared_ptr<RtcPeerConnection> peer, QString sessionId);

Q_SIGNALS:
    // Host: a request needs the person here (title "Sound request", body the question), and
    // the request `id` was answered or dropped.
    void soundRequestAsked(const QString& id, const QString& title, const QString& body);
    void soundRequestClosed(const QString& id);

private:
    void installHandlers();
    void announce();
    std::pair<bool, QString> hostSoundAvailability() const;
    QCoro::Task<void> receiveFeatures(nlohmann::ordered_json message);
    QCoro::Task<void> receiveSoundReply(nlohmann::ordered_json message);
    QCoro::Task<void> hostSoundRequest(nlohmann::ordered_json message);
    QCoro::Task<void> qualityTick(std::shared_ptr<RtcPeerConnection> peer);
    QCoro::Task<void> applyQuality(QualitySettings settings);
    void hostQualityMode(const QString& mode);
    QCoro::Task<void> answerOffer(nlohmann::ordered_json message);
    void receiveAnswer(const nlohmann::ordered_json& message);
    void refuseOffer(const QString& id, const QString& error);
    bool hasLocalAudio() const;
    QStringList localAudioTrackIds() const;

    Session& m_session;
    SessionLink& m_link;
    PeerFeatures m_peerFeatures;
    bool m_featuresAnnounced = false;
    std::optional<bool> m_announcedSoundAvailable;
    std::optional<SoundRequestStatus> m_soundRequest;
    std::unique_ptr<Timer> m_soundRequestTimer;
    bool m_remoteAudioMuted = false;
    std::optional<PendingSoundRequest> m_pendingSound;
    std::unique_ptr<Timer> m_soundPromptTimer;
    std::optional<qint64> m_soundDeclinedAt;

    std::unique_ptr<Timer> m_qualityTimer;
    bool m_ticking = false;
    std::optional<GovernorState> m_governor;
    bool m_bitrateCapped = false;
    std::optional<StatCounters> m_senderCounters;
    qint64 m_pendingFreezes = 0;
    std::optional<StatCounters> m_receiverCounters;
    std::optional<ReceivedVideo> m_receivedVideo;
    std::optional<nlohmann::ordered_json> m_peerQuality;

    quint64 m_offerMarker = 0;
    std::optional<quint64> m_answeringOffer;
    // Host: the offers sent by renegotiate that wait for their answer, by offer id.
    struct AnswerWait;
    std::map<QString, std::shared_ptr<AnswerWait>> m_pendingAnswers;
    std::optional<quint64> m_renegotiation;
    bool m_closing = false;
};

} // namespace fv
