// The intake of "session.requested" and the host's answer to a request.
#include "service/api_error.h"
#include "link/desk_client.h"
#include "platform/json_fields.h"
#include "service/web_origin.h"
#include "media/local_streams.h"
#include "media/media_stream.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/method_channel.h"

#include <QPointer>
#include <QUrl>

namespace fv {

namespace {

QString consentPath(const QString& id)
{
    return QStringLiteral("/v1/sessions/") + QString::fromLatin1(QUrl::toPercentEncoding(id)) + QStringLiteral("/consent");
}

void stopStream(const QString& streamId) { stopCaptureStream(streamId); }

} // namespace

QCoro::Task<void> DeskClient::declineQuietly(QString sessionId)
{
    try {
        auto post = api(QStringLiteral("POST"), consentPath(sessionId), Json{{"accept", false}, {"capabilities", Json::array()}});
        co_await std::move(post);
    } catch (...) {
    }
}

void DeskClient::dropPendingCapture()
{
    const auto stream = std::exchange(captureStream, std::nullopt);
    if (sessionRecord)
        sessionRecord->allowed.clear();
    if (stream)
        stopStream(*stream);
    notifyListeners();
}

bool DeskClient::chooseShare(bool screen, int screens, std::optional<QString> displayId)
{
    controllableShare = shareIsControllable(screen, screens, displayId);
    controlDisplayId = screen ? std::move(displayId) : std::nullopt;
    return controllableShare;
}

QCoro::Task<void> DeskClient::sessionRequested(Json message)
{
    const auto sessionIt = message.find("session");
    if (sessionIt == message.end() || !sessionIt->is_object())
        throw FormatError(QStringLiteral("The service sent a request without a session"));
    const Json session = *sessionIt;
    const QString id = textAt(session, "id").value_or(QString());
    target().requestsOnQuit.removeAll(id);
    if (!id.isEmpty() && target().declinedOnQuit.contains(id))
        co_return;
    if (id.isEmpty())
        throw FormatError(QStringLiteral("The service sent a request without a session id"));
    const bool ownController = textAt(session, "controllerDeviceId") == std::optional<QString>(identity().deviceId());
    if (hub && !ownController)
        co_return;
    if (!hub && ownController) {
        const auto requestId = textAt(session, "requestId");
        if (requestId && !ownRequestIds.contains(*requestId)) {
            cancelRequest(id);
            co_return;
        }
    }
    QPointer<DeskClient> self(this);
    if (currentSession) {
        if (id != currentSessionId()) {
            if (textAt(session, "hostDeviceId") == std::optional<QString>(identity().deviceId())) {
                auto decline = api(QStringLiteral("POST"), consentPath(id), Json{{"accept", false}, {"capabilities", Json::array()}});
                co_await std::move(decline);
            }
            co_return;
        }
        if (!sessionRecord || !sessionRecord->matches(session)) {
            auto tamper = tampered();
            co_await std::move(tamper);
        }
        co_return;
    }

    // A session map that breaks the rules is refused here, before anything of it is kept.
    SessionState state = SessionState::fromService(session, identity().deviceId());
    clearSessionExtras();
    dropPendingCapture();
    peerKeyCapable = false;
    authMessage.clear();
    sessionRecord = SessionRecord::of(session);
    currentSession = std::move(state);
    ownRequestSeen(id);
    ownSessionIds << id;
    if (pendingRequestId && textAt(session, "requestId") == pendingRequestId)
        pendingRequestId.reset();
    cancelTimer(requestTimer);
    requestTimer = clock->singleShot(60'000, [this, id] {
        if (currentSessionId() == std::optional<QString>(id) && pending())
            startDetached(end(QStringLiteral("request_timeout")), reportDetachedFailure(QStringLiteral("Ending an unanswered request")));
    });
    requestExpiresAt = clock->nowMs() + requestWindow(session);
    if (host())
        offeredCapabilities.reset();
    else
        offeredCapabilities = textsAt(session, "capabilities");
    hadControl = false;
    hostNotice.clear();

    if (quitting()) {
        auto stop = end(QStringLiteral("app_closed"));
        co_await std::move(stop);
        co_return;
    }
    if (host() && relayOnly && link().relayAvailable() == std::optional<bool>(false)) {
        auto stop = end(QStringLiteral("relay_required"),
                        EndOptions{QStringLiteral("A request from ") + peerName() + QStringLiteral(" was refused: ")
                                       + QStringLiteral("Relay-only is selected on this device, but this service offers no TURN relay.")});
        co_await std::move(stop);
        co_return;
    }
    if (host()) {
        if (sessionUnattended()) {
            display = QStringLiteral("Unattended request from ") + peerName();
            notifyListeners();
            auto answer = consentUnattended();
            co_await std::move(answer);
            co_return;
        }
        display = QStringLiteral("Incoming connection");
        notifyListeners();
        if (consentPrompt)
            consentPrompt->open(*this);
        co_return;
    }
    if (sessionUnattended()) {
        authState = ControllerAuthState::pending;
        display = QStringLiteral("Requesting unattended access to ") + requestTarget();
    } else {
        display = QStringLiteral("Waiting for approval from ") + requestTarget();
    }
    notifyListeners();
}

QCoro::Task<void> DeskClient::consentUnattended()
{
    const QString id = currentSessionId().value_or(QString());
    const QString peer = peerName();
    QPointer<DeskClient> self(this);
    {
        auto decline = declineQuietly(id);
        co_await std::move(decline);
    }
    if (!self || currentSessionId() != std::optional<QString>(id))
        co_return;
    // Hosting unattended sessions needs the trusted-device policy; until this desk offers it,
    // every unattended request is refused.
    QString text = QStringLiteral("Refused an unattended request from ") + peer;
    if (updateRequired())
        text += QStringLiteral(": this version of Farolivent must be updated first.");
    EndOptions options;
    options.display = text;
    options.remote = true;
    auto stop = end(QStringLiteral("host_rejected"), options);
    co_await std::move(stop);
}

QCoro::Task<void> DeskClient::consent(bool accept, std::optional<QString> sessionId, std::optional<ConsentChoice> choice,
                                      std::optional<QString> displayId)
{
    if (!currentSession || !host() || !pending())
        co_return;
    const QString id = currentSessionId().value_or(QString());
    if (sessionId && *sessionId != id)
        co_return;
    const ConsentChoice chosen = choice.value_or(ConsentChoice{});
    if (accept && updateRequired())
        throw StateError(QStringLiteral("Update Farolivent first: this version can no longer connect or accept requests."));
    QPointer<DeskClient> self(this);
    auto stillCurrent = [&] { return self && currentSessionId() == std::optional<QString>(id); };

    std::exception_ptr failure;
    try {
        QStringList grant;
        if (accept) {
            const bool audio = chosen.audio && audioGuard && audioGuard->audio;
            QVariantMap constraints{{QStringLiteral("audio"), audio}};
            if (displayId)
                constraints[QStringLiteral("video")] = QVariantMap{
                    {QStringLiteral("deviceId"), QVariantMap{{QStringLiteral("exact"), *displayId}}},
                    {QStringLiteral("mandatory"), QVariantMap{{QStringLiteral("frameRate"), 30.0}}}};
            else
                constraints[QStringLiteral("video")] = true;
            MethodChannel* channel = MethodChannels::instance().channel(displayMediaChannelName());
            auto capture = channel->invoke(QStringLiteral("getDisplayMedia"), QVariantMap{{QStringLiteral("constraints"), constraints}});
            const MethodResult result = co_await std::move(capture);
            const QVariantMap answer = result.value.toMap();
            const QString streamId = answer.value(QStringLiteral("streamId")).toString();
            if (!result.isSuccess() || streamId.isEmpty()) {
                QString why = answer.value(QStringLiteral("error")).toString();
                if (why.isEmpty())
                    why = result.message.isEmpty() ? QStringLiteral("The screen could not be captured.") : result.message;
                throw StateError(why);
            }
            if (!stillCurrent() || !pending()) {
                stopStream(streamId);
                throw StateError(QStringLiteral("Request is no longer active"));
            }
            captureStream = streamId;
            sharedDisplayId = displayId;
            bool hasAudio = false;
            if (auto stream = LocalStreams::instance().stream(streamId))
                for (const auto& track : stream->getTracks())
                    hasAudio = hasAudio || track->kind() == MediaKind::Audio;
            if (audio && !hasAudio)
                localNotify(QStringLiteral("This computer's sound could not be started. The session goes on without it."));
            grant = consentGrant(hasAudio, chosen, controllableShare, identity().localCapabilities(), currentSession->capabilities().wireNames());
            {
                auto control = controlForConsent(grant);
                grant = co_await std::move(control);
            }
            if (!stillCurrent() || !pending())
                throw StateError(QStringLiteral("Request is no longer active"));
            if (stillCurrent() && sessionRecord)
                sessionRecord->allowed = grant;
        }
        auto post = api(QStringLiteral("POST"), consentPath(id), Json{{"accept", accept}, {"capabilities", jsonTexts(grant)}});
        co_await std::move(post);
        if (!accept && stillCurrent()) {
            EndOptions options;
            options.remote = true;
            auto stop = end(QStringLiteral("host_rejected"), options);
            co_await std::move(stop);
        }
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        std::rethrow_exception(failure);
    std::optional<ApiError> outdated;
    try {
        std::rethrow_exception(failure);
    } catch (const ApiError& e) {
        if (accept && e.code == std::optional<QString>(QStringLiteral("UPDATE_REQUIRED"))
            && e.cause == std::optional<QString>(QStringLiteral("min_version")) && stillCurrent() && pending())
            outdated.emplace(e.status, e.code, e.body, e.retryAfter, e.cause,
                             serviceText(e, QStringLiteral("This version of Farolivent is no longer supported. Download the latest version at ")
                                                + accountState().webOrigin() + QStringLiteral("/downloads.")));
    } catch (...) {
    }
    if (outdated) {
        dropPendingCapture();
        {
            auto decline = declineQuietly(id);
            co_await std::move(decline);
        }
        if (stillCurrent()) {
            EndOptions options;
            options.remote = true;
            auto stop = end(QStringLiteral("host_rejected"), options);
            co_await std::move(stop);
        }
        throw *outdated;
    }
    if (stillCurrent()) {
        auto stop = end(QStringLiteral("host_capture_ended"));
        co_await std::move(stop);
    }
    std::rethrow_exception(failure);
}

} // namespace fv
