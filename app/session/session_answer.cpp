// The host's answer to a request: the share chosen, the capture taken, the capabilities
// granted, and the refusal of what this desk cannot host.
#include "session/session.h"
#include "session/session_host_auth.h"

#include "service/api_error.h"
#include "service/web_origin.h"
#include "media/local_streams.h"
#include "media/rtc_engine.h"
#include "media/media_stream.h"
#include "platform/json_fields.h"
#include "platform/method_channel.h"

#include <QPointer>
#include <QUrl>
#include <QVariantMap>

namespace fv {

namespace {

// Percent-encoding keeps an id within its one path segment: an id "a/b" would give
// "/v1/sessions/a%2Fb/consent" and not an extra path level.
QString consentPath(const QString& id)
{
    return QStringLiteral("/v1/sessions/") + QString::fromLatin1(QUrl::toPercentEncoding(id))
        + QStringLiteral("/consent");
}

void stopStream(const QString& streamId)
{
    stopCaptureStream(streamId);
}

} // namespace

// Posts a refusal with no capabilities and swallows every failure, because both callers go on to
// end the session whether or not the service got it. Nothing of the session is touched after the
// await, so the object may vanish meanwhile; callers must check for that themselves.
QCoro::Task<void> Session::declineQuietly()
{
    try {
        auto post = m_link.callApi(QStringLiteral("POST"), consentPath(id()),
                                   Json{{"accept", false}, {"capabilities", Json::array()}});
        co_await std::move(post);
    } catch (...) {
    }
}

void Session::dropPendingCapture()
{
    // The member is emptied before the stream is stopped, so a second call finds nothing to stop.
    // The grant goes with the capture, which is why `changed` is emitted even when there was no
    // stream.
    const auto stream = std::exchange(m_captureStream, std::nullopt);
    m_record.allowed.clear();
    if (stream)
        stopStream(*stream);
    Q_EMIT changed();
}

bool Session::chooseShare(bool screen, int screens, std::optional<QString> displayId)
{
    // Must come before the next statement, which moves `displayId` away. For a window the id is
    // discarded, so no display is left for the input helper to drive.
    m_controllableShare = shareIsControllable(screen, screens, displayId);
    m_controlDisplayId = screen ? std::move(displayId) : std::nullopt;
    return *m_controllableShare;
}

QCoro::Task<void> Session::consentUnattended()
{
    // Copied before the first await because the refusal text below needs the name after the
    // session has been suspended.
    const QString peer = peerName();
    QPointer<Session> self(this);
    UnattendedHost* policy = m_link.unattendedHost();
    // When an update is required the policy is not consulted at all, and the default decision
    // stands in for its answer.
    const UnattendedDecision decision = policy && !m_link.updateRequired()
        ? policy->decide(m_record.controllerDeviceId, m_state.requested().wireNames(), m_link.localCapabilities())
        : UnattendedDecision{};
    if (decision.permitted) {
        auto accepting = m_hostAuth->accept(decision);
        co_await std::move(accepting);
        co_return;
    }
    {
        auto decline = declineQuietly();
        co_await std::move(decline);
    }
    if (!self)
        co_return;
    // Switched off, disabled, paused, or nothing this controller could sign in with.
    QString text = QStringLiteral("Refused an unattended request from ") + peer;
    if (m_link.updateRequired())
        text += QStringLiteral(": this version of Farolivent must be updated first.");
    EndOptions options;
    options.display = text;
    options.remote = true;
    auto stop = end(QStringLiteral("host_rejected"), options);
    co_await std::move(stop);
}

void Session::prepareShare(int width, int height)
{
    // Only an attended request still waiting at the host qualifies. `consent` undoes the
    // preparation by passing a size of 0 x 0 when the host refuses.
    if (host() && pending() && !unattended() && m_link.peerConnections())
        m_link.peerEngine().prepareVideoSender(width, height);
}

// A yes runs in a fixed order: capture the screen, work out the grant from what was really
// captured, settle control, then post. Each await may outlive the session or the request, so both
// are checked again before the result is stored. Failures inside the `try` are collected and
// handled after it; the caller gets an exception in each of those cases.
QCoro::Task<void> Session::consent(bool accept, std::optional<ConsentChoice> choice, std::optional<QString> displayId)
{
    if (!host() || !pending())
        co_return;
    if (!accept && m_link.peerConnections())
        m_link.peerEngine().prepareVideoSender(0, 0);
    const QString id = this->id();
    const ConsentChoice chosen = choice.value_or(ConsentChoice{});
    // Thrown outside the `try`, so the session is not ended and the request stays pending. A
    // refusal still passes when an update is required.
    if (accept && m_link.updateRequired())
        throw StateError(
            QStringLiteral("Update Farolivent first: this version can no longer connect or accept requests."));
    QPointer<Session> self(this);
    auto stillCurrent = [&] { return bool(self); };

    // C++ forbids `co_await` inside a catch handler, so the exception is kept here and the cleanup
    // that has to await runs after the handler.
    std::exception_ptr failure;
    try {
        QStringList grant;
        if (accept) {
            const bool audio = chosen.audio && m_link.soundAvailable();
            QVariantMap constraints{{QStringLiteral("audio"), audio}};
            if (displayId)
                constraints[QStringLiteral("video")] = QVariantMap{
                    {QStringLiteral("deviceId"), QVariantMap{{QStringLiteral("exact"), *displayId}}},
                    {QStringLiteral("mandatory"), QVariantMap{{QStringLiteral("frameRate"), 30.0}}}};
            else
                constraints[QStringLiteral("video")] = true;
            MethodChannel* channel = MethodChannels::instance().channel(displayMediaChannelName());
            auto capture = channel->invoke(QStringLiteral("getDisplayMedia"),
                                           QVariantMap{{QStringLiteral("constraints"), constraints}});
            const MethodResult result = co_await std::move(capture);
            const QVariantMap answer = result.value.toMap();
            const QString streamId = answer.value(QStringLiteral("streamId")).toString();
            // A successful call without a stream id counts as a failure too. The reason shown is
            // the answer's "error", else the channel's message, else the fixed sentence.
            if (!result.isSuccess() || streamId.isEmpty()) {
                QString why = answer.value(QStringLiteral("error")).toString();
                if (why.isEmpty())
                    why = result.message.isEmpty() ? QStringLiteral("The screen could not be captured.")
                                                   : result.message;
                throw StateError(why);
            }
            // The new stream is not in `m_captureStream` yet, so nothing else could stop it.
            // Leaving here without stopping it would keep the screen captured for a request that
            // is over.
            if (!stillCurrent() || !pending()) {
                stopStream(streamId);
                throw StateError(QStringLiteral("Request is no longer active"));
            }
            m_captureStream = streamId;
            m_sharedDisplayId = displayId;
            // Sound is judged by the tracks the capture delivered and not by what was asked for.
            // If audio was requested but only a video track came back, `hasAudio` stays false, the
            // user is told, and the grant is computed without sound.
            bool hasAudio = false;
            if (auto stream = LocalStreams::instance().stream(streamId))
                for (const auto& track : stream->getTracks())
                    hasAudio = hasAudio || track->kind() == MediaKind::Audio;
            if (audio && !hasAudio)
                m_link.localNotify(
                    QStringLiteral("This computer's sound could not be started. The session goes on without it."));
            grant = consentGrant(hasAudio, chosen, controllableShare(), m_link.localCapabilities(), capabilities());
            {
                auto control = controlForConsent(grant);
                grant = co_await std::move(control);
            }
            // `controlForConsent` suspended as well, hence the second check. The stream now
            // belongs to the session, so it is not stopped here by hand; the throw leads to `end`
            // below if the session still exists.
            if (!stillCurrent() || !pending())
                throw StateError(QStringLiteral("Request is no longer active"));
            // Recorded before the post, so the session already knows what was allowed when the
            // service learns of the answer.
            m_record.allowed = grant;
        }
        auto post = m_link.callApi(QStringLiteral("POST"), consentPath(id),
                                   Json{{"accept", accept}, {"capabilities", jsonTexts(grant)}});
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
    // With the session gone there is nothing left to drop or end, but the caller still has to
    // learn why the answer failed.
    if (!self)
        std::rethrow_exception(failure);
    std::optional<ApiError> outdated;
    try {
        std::rethrow_exception(failure);
    } catch (const ApiError& e) {
        // Only a yes turned down for the minimum version, while the request still waits, gets the
        // special path. The error is rebuilt with a text for the user and held in a local, so it
        // survives both the handler and the session.
        if (accept && e.code == std::optional<QString>(QStringLiteral("UPDATE_REQUIRED"))
            && e.cause == std::optional<QString>(QStringLiteral("min_version")) && stillCurrent() && pending())
            outdated.emplace(
                e.status, e.code, e.body, e.retryAfter, e.cause,
                serviceText(
                    e,
                    QStringLiteral("This version of Farolivent is no longer supported. Download the latest version at ")
                        + m_link.webOrigin() + QStringLiteral("/downloads.")));
    } catch (...) {
    }
    if (outdated) {
        // The capture stops first, so the screen is not held while the refusal travels. The
        // service is then told no, the session ends as rejected, and the caller gets the rebuilt
        // error in place of the original.
        dropPendingCapture();
        {
            auto decline = declineQuietly();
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
    // Other failures, whether from the capture, the control step or the post, end the session
    // under this one reason before the original exception goes on to the caller.
    if (stillCurrent()) {
        auto stop = end(QStringLiteral("host_capture_ended"));
        co_await std::move(stop);
    }
    std::rethrow_exception(failure);
}

} // namespace fv
