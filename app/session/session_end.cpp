// Ending a session: the one path every end takes on either side, the end report to the
// service, the resend of a failed report, late reports on the peer's behalf and the memory of
// refusals of this desk's own requests.
#include "service/api_error.h"
#include "session/close_resources.h"
#include "link/desk_client.h"
#include "text/desk_ids.h"
#include "text/end_reasons.h"
#include "text/iso_time.h"
#include "text/text_rules.h"
#include "media/input_helper_client.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/memory.h"

#include <QUrl>
#include <chrono>

namespace fv {

namespace {

// The end report's path, with the session id percent-encoded.
QString endPath(const QString& id)
{
    return QStringLiteral("/v1/sessions/") + QString::fromLatin1(QUrl::toPercentEncoding(id)) + QStringLiteral("/end");
}

Json reasonBody(const QString& reason)
{
    Json body = Json::object();
    body["reason"] = reason.toStdString();
    return body;
}

std::optional<QString> textAt(const Json& object, const char* key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return jsonText(*it);
}

std::optional<QDateTime> isoAt(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return parseIsoTime(QString::fromStdString(it->get<std::string>()));
}

QString hostEndNotice(const std::function<QString(const QString&)>& label, const QString& peer, const QString& reason,
                      bool wasPending, bool choosingScreen)
{
    const QString trimmed = trimJs(reason);
    if (wasPending && (trimmed == QLatin1String("request_timeout") || trimmed == QLatin1String("Request expired"))) {
        // Accepted but not answered in time: the person did not miss it.
        if (choosingScreen)
            return QStringLiteral("The request from ") + peer + QStringLiteral(" timed out while a screen was being chosen");
        return QStringLiteral("You missed a request from ") + peer;
    }
    if (!trimmed.isEmpty()) {
        const QString text = label(reason);
        if (!text.isEmpty())
            return text;
    }
    return QStringLiteral("The session with ") + peer + QStringLiteral(" ended");
}

} // namespace

void DeskClient::setHostNotice(const QString& text)
{
    hostNotice = text;
    hostNoticeAt = text.isEmpty() ? std::nullopt : std::optional<qint64>(clock->nowMs());
    endReason.reset();
}

void DeskClient::localNotify(const QString& text)
{
    m_notices.localNotify(text);
}

void DeskClient::clearSessionExtras()
{
    lastActivityAt.reset();
}

void DeskClient::clearHold()
{
    heldSessionId.reset();
    if (!hub)
        link().holdEnded();
}

QCoro::Task<void> DeskClient::endReported()
{
    if (m_endDone)
        co_await nextSignal(m_endDone.get(), &QObject::destroyed);
}

QCoro::Task<void> DeskClient::end(QString reason, EndOptions options)
{
    if (ending)
        co_return;
    QPointer<DeskClient> self(this);
    ending = true;
    m_endDone = std::make_unique<QObject>();

    const std::optional<QString> sessionId = currentSessionId();
    clearSessionExtras();

    const std::optional<QString> role = viewerRole();
    const std::optional<QString> peerRaw = peerRawName();
    const bool wasHost = host();
    const bool wasPending = pending();
    const bool choosingScreen = wasHost && wasPending && sessionId && consentPrompt && consentPrompt->choosingScreen(*sessionId);
    const QString peer = peerName();
    std::optional<QString> ender;
    if (options.remote)
        ender = options.endedBy;
    else if (!options.fromPeer)
        ender = role;
    else if (options.peerEndedBy)
        ender = options.peerEndedBy;
    else if (role)
        ender = *role == QLatin1String("host") ? QStringLiteral("controller") : QStringLiteral("host");
    const QString peerRole = wasHost ? QStringLiteral("controller") : QStringLiteral("host");

    const bool peerWasAway = options.fromPeer && (partnerAway || partnerLinkLost);
    const int graceAtEnd = link().graceSeconds();

    clearHold();
    partnerAway.reset();
    partnerLinkLost = false;
    partnerLinkLostAt.reset();
    permissionsUnsynced = false;

    if (!wasHost && currentSession) {
        const QString given = currentSession->peer().deskId;
        const QString deskId = given.isEmpty() ? targetDeskId : given;
        std::optional<std::chrono::microseconds> waited;
        if (wasPending && requestedAt)
            waited = std::chrono::milliseconds(clock->nowMs() - *requestedAt);
        const OwnRefusal kind = refusalOf(authState == ControllerAuthState::authenticated, ender, waited, reason,
                                          sessionUnattended());
        noteRefusal(sessionId.value_or(QString()), deskId, kind, clock->nowMs());
    }

    std::optional<QString> authText;
    if (!wasHost) {
        const bool running = authState == ControllerAuthState::pending || authState == ControllerAuthState::passwordRequired
            || authState == ControllerAuthState::codeRequired || authState == ControllerAuthState::authenticating;
        if (reason == QLatin1String("authentication_failed") && running) {
            authState = ControllerAuthState::failed;
            authMessage = QStringLiteral("Unattended authentication failed");
        }
    }
    if (authState == ControllerAuthState::failed || authState == ControllerAuthState::lockedOut
        || authState == ControllerAuthState::unsupported)
        authText = authMessage;
    else
        authState = ControllerAuthState::none;

    requestExpiresAt.reset();

    // The session's native resources are taken now and closed after the state is cleared.
    std::vector<Closer> closers;
    if (sessionClosers)
        closers = sessionClosers(*this);
    if (nativeInput->running())
        closers.push_back(nativeInput->detach());

    bool reported = false;
    if (sessionId && !options.remote && !options.fromPeer && link().isOnline()) {
        // No input of this session is admitted while the end is reported.
        inputGate.grant(inputGate.epoch + 1, false);
        try {
            const QString path = endPath(*sessionId);
            Json body = reasonBody(reason);
            {
                auto answered = withTimeout(api(QStringLiteral("POST"), path, std::move(body)), timings.endReport, *clock);
                co_await std::move(answered);
            }
        } catch (...) {
            if (self && retryableConnectError(std::current_exception()))
                savedEndReport = EndReport{*sessionId, reason};
        }
        if (!self)
            co_return;
        reported = true;
    }
    m_endDone.reset();

    {
        Json stop = Json::object();
        stop["v"] = 1;
        stop["type"] = "stop";
        stop["reason"] = reason.toStdString();
        if (options.remote) {
            if (const auto by = endedByRole(options.endedBy ? Json(options.endedBy->toStdString()) : Json()))
                stop["endedBy"] = by->toStdString();
        }
        try {
            sendControl(stop);
        } catch (...) {
        }
        closeControlChannel();
    }

    currentSession.reset();
    inputSessionEnded();
    if (sessionId && noticeSessionId == sessionId) {
        notice.clear();
        noticeSessionId.reset();
    }
    cancelTimer(requestTimer);
    cancelTimer(peerInterruptTimer);
    peerConnected = false;
    sessionRecord.reset();
    if (sessionId)
        authenticatedSent.erase(*sessionId);

    if (sessionId || authText || options.display)
        display = authText ? *authText
            : options.display ? *options.display
                              : endReasonLabel(reason, role.value_or(QString()), peerRaw.value_or(QString()),
                                               ender.value_or(QString()));
    if (wasHost) {
        const auto label = [&](const QString& r) {
            return endReasonLabel(r, QStringLiteral("host"), peerRaw.value_or(QString()), ender.value_or(QString()));
        };
        setHostNotice(options.display ? *options.display : hostEndNotice(label, peer, reason, wasPending, choosingScreen));
        endReason = reason;
        display = link().isOnline() ? QStringLiteral("Ready to connect") : QStringLiteral("Offline");
    }
    if (sessionId) {
        if (options.fromPeer && link().isOnline() && reason == QLatin1String("peer_disconnected") && ender == role)
            lastPeerDisconnect = PeerDisconnect{clock->nowMs(), link().generation(), wasHost,
                                                wasHost ? hostNotice : QString(), display};
        else
            lastPeerDisconnect.reset();
    }
    ending = false;
    notifyListeners();

    if (!closers.empty()) {
        auto closed = closeResources(std::move(closers), *clock);
        const auto failures = co_await std::move(closed);
        if (!self)
            co_return;
        if (!failures.empty())
            notice = QStringLiteral("Some native resources reported a cleanup error: ") + failures.front().message;
    }
    // The session's media threads have freed their buffers: hand that memory back.
    if (sessionId)
        returnFreeMemory();
    notifyListeners();

    if (sessionId && !options.remote && !reported) {
        if (options.fromPeer) {
            const QString late = lateReportReason(reason, role.value_or(QString()));
            if (isServiceOwnedReason(reason) && !confirmedEnds.contains(*sessionId)) {
                const QString code = peerRole == QLatin1String("host") ? QStringLiteral("host_stopped")
                                                                       : QStringLiteral("controller_stopped");
                ForwardedEnd record{m_lists.historyGeneration(), code, wasHost,
                                    endReasonLabel(code, role.value_or(QString()), peerRaw.value_or(QString()), peerRole),
                                    wasHost ? hostNotice : display};
                for (qsizetype i = 0; i < forwardedEnds.size(); ++i)
                    if (forwardedEnds[i].first == *sessionId) {
                        forwardedEnds.removeAt(i);
                        break;
                    }
                forwardedEnds.append({*sessionId, record});
                while (forwardedEnds.size() > 16)
                    forwardedEnds.removeFirst();
            } else if (peerWasAway) {
                const QString id = *sessionId;
                auto timer = clock->singleShot(timings.graceDelay(graceAtEnd), [this, id, late] {
                    if (!confirmedEnds.contains(id))
                        startDetached(reportEnd(id, late, false));
                });
                m_lateReports.push_back(std::move(timer));
            } else if (!confirmedEnds.contains(*sessionId)) {
                {
                    auto reported = reportEnd(*sessionId, late, false);
                    co_await std::move(reported);
                }
            }
        } else {
            {
                auto reported = reportEnd(*sessionId, reason, true);
                co_await std::move(reported);
            }
        }
        if (!self)
            co_return;
    }
    if (link().isOnline()) {
        try {
            {
                auto refreshed = refresh();
                co_await std::move(refreshed);
            }
        } catch (...) {
        }
    }
}

QCoro::Task<void> DeskClient::reportEnd(QString sessionId, QString reason, bool retry)
{
    QPointer<DeskClient> self(this);
    try {
        const QString path = endPath(sessionId);
        Json body = reasonBody(reason);
        {
            auto posted = api(QStringLiteral("POST"), path, std::move(body));
            co_await std::move(posted);
        }
    } catch (...) {
        if (self && retry && retryableConnectError(std::current_exception()))
            savedEndReport = EndReport{sessionId, reason};
    }
}

QCoro::Task<void> DeskClient::resendEndReport()
{
    if (!savedEndReport)
        co_return;
    const EndReport report = *savedEndReport;
    savedEndReport.reset();
    QPointer<DeskClient> self(this);
    try {
        const QString path = endPath(report.sessionId);
        Json body = reasonBody(report.reason);
        {
            auto answered = withTimeout(api(QStringLiteral("POST"), path, std::move(body)), timings.endReportResend, *clock);
            co_await std::move(answered);
        }
    } catch (...) {
        if (self && !savedEndReport && retryableConnectError(std::current_exception()))
            savedEndReport = report;
    }
}

QCoro::Task<void> DeskClient::confirmForwardedEnds(int generation)
{
    if (forwardedEnds.isEmpty())
        co_return;
    std::map<QString, Json> byId;
    for (const auto& entry : m_lists.sessionHistory())
        if (entry.is_object())
            if (const auto id = textAt(entry, "id"))
                byId.emplace(*id, entry);
    QPointer<DeskClient> self(this);
    bool any = false;
    const auto records = forwardedEnds;
    for (const auto& [id, record] : records) {
        if (record.after >= generation)
            continue;
        for (qsizetype i = 0; i < forwardedEnds.size(); ++i)
            if (forwardedEnds[i].first == id) {
                forwardedEnds.removeAt(i);
                break;
            }
        if (confirmedEnds.contains(id))
            continue;
        const auto it = byId.find(id);
        if (it == byId.end())
            continue;
        const QString state = textAt(it->second, "state").value_or(QString());
        if (state != QLatin1String("requested") && state != QLatin1String("accepted") && state != QLatin1String("connected"))
            continue;
        {
            auto reported = reportEnd(id, record.code, false);
            co_await std::move(reported);
        }
        if (!self)
            co_return;
        any = true;
        if (!record.shown.isEmpty()) {
            if (record.host && record.shown == hostNotice)
                setHostNotice(record.label);
            else if (!record.host && record.shown == display)
                display = record.label;
        }
    }
    if (any) {
        notifyListeners();
        try {
            {
                auto refreshed = refresh();
                co_await std::move(refreshed);
            }
        } catch (...) {
        }
    }
}

void DeskClient::refusalsFromHistory()
{
    const qint64 now = clock->nowMs();
    for (const auto& entry : m_lists.sessionHistory()) {
        if (!entry.is_object() || textAt(entry, "controllerDeviceId") != std::optional<QString>(identity().deviceId()))
            continue;
        const QString id = textAt(entry, "id").value_or(QString());
        if (id.isEmpty() || refusalIds.contains(id))
            continue;
        const auto endedAt = isoAt(entry, "endedAt");
        if (!endedAt)
            continue;
        const qint64 endedMs = endedAt->toMSecsSinceEpoch();
        if (now - endedMs >= timings.refusalMemory)
            continue;
        const auto createdAt = isoAt(entry, "createdAt");
        const auto acceptedAt = isoAt(entry, "acceptedAt");
        std::optional<std::chrono::microseconds> waited;
        if (!acceptedAt && createdAt)
            waited = std::chrono::milliseconds(endedMs - createdAt->toMSecsSinceEpoch());
        const std::chrono::microseconds afterAccept = acceptedAt
            ? std::chrono::milliseconds(endedMs - acceptedAt->toMSecsSinceEpoch())
            : std::chrono::microseconds(0);
        const OwnRefusal kind = refusalOf(entry.contains("authenticatedAt"), textAt(entry, "endedBy"), waited,
                                          textAt(entry, "reason").value_or(QString()),
                                          SessionRecord::modeOf(entry) == QLatin1String("unattended"), afterAccept);
        noteRefusal(id, textAt(entry, "hostPublicId").value_or(QString()), kind, endedMs);
    }
}

void DeskClient::noteRefusal(const QString& sessionId, const QString& hostDeskId, OwnRefusal kind, qint64 atMs)
{
    if (!sessionId.isEmpty()) {
        if (refusalIds.contains(sessionId))
            return;
        refusalIds.append(sessionId);
        while (refusalIds.size() > 256)
            refusalIds.removeFirst();
    }
    const QString desk = normalizeDeskId(hostDeskId);
    if (kind == OwnRefusal::none || desk.isEmpty())
        return;
    const auto it = ownRefusals.find(desk);
    if (it != ownRefusals.end() && it->second.atMs > atMs)
        return;
    ownRefusals[desk] = RefusalRecord{atMs, kind};
}

OwnRefusal DeskClient::ownRefusal(const QString& deskId) const
{
    const auto it = ownRefusals.find(normalizeDeskId(deskId));
    if (it == ownRefusals.end() || clock->nowMs() - it->second.atMs >= timings.refusalMemory)
        return OwnRefusal::none;
    return it->second.kind;
}

} // namespace fv
