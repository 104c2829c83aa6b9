// The desk's unattended hosting: the policy and verifier the hosted session uses, the records
// read at start-up, and the end of a hosted session that a policy change takes away.
#include "desk/desk.h"

#include "desk/unattended_hosting.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "session/session.h"

namespace fv {

UnattendedHost* Desk::unattendedHost()
{
    return &unattendedHosting();
}

bool Desk::holdsAuthenticatorKey(const QString& text) const
{
    return (m_authenticatorKeyCheck && m_authenticatorKeyCheck(text))
        || unattendedHosting().holdsAuthenticatorKey(text);
}

void Desk::sessionAuthenticated(SessionTab& tab, const QString& sessionId)
{
    tab.m_authenticatedSent[sessionId] = clock->nowMs();
    Json frame;
    frame["type"] = "session.authenticated";
    frame["sessionId"] = sessionId.toStdString();
    send(tab, frame);
}

QCoro::Task<void> Desk::loadUnattended()
{
    // Switched off, the records are never read and the policy stays at its defaults.
    if (!unattendedSupported())
        co_return;
    auto loading = m_unattended->load();
    co_await std::move(loading);
}

void Desk::unattendedPolicyApplied(bool all, const std::optional<QString>& revoked)
{
    // Only a hosted unattended session is touched: with `all` it ends; before its controller
    // signed in it ends; afterwards only when the change took away the principal it signed in as.
    auto endIn = [&](SessionTab& tab) {
        Session* session = tab.session();
        if (!session || !session->host() || !session->unattended() || session->ending())
            return;
        const bool authorized = session->hostAuthorized();
        if (all || !authorized || (revoked && session->hostPrincipal() == revoked))
            startDetached(
                session->end(QStringLiteral("unattended_changed")),
                reportDetachedFailure(QStringLiteral("Ending a session the unattended settings no longer allow")));
    };
    for (const auto& tab : m_sessionTabs)
        endIn(*tab);
    startDetached(identity().reRegister(), reportDetachedFailure(QStringLiteral("Registering the unattended offer")));
    notifyListeners();
}

} // namespace fv
