#pragma once
// Two live desks on one service, a host and a controller, and a session between them with the
// capabilities a test chooses: the controller's request goes through the service to the host's
// intake, and the host's answer goes back through the service to both.
#include "support/live_desk.h"
#include "support/desk_state.h"
#include "support/session_builder.h"

#include <QStringList>
#include <QUuid>

namespace fvtest {

// `controller` asks `host` for a session with `capabilities`. The id of the session once both
// desks hold it and the host has not answered; "" when they never do.
inline QString askSession(fv::Desk& controller, fv::Desk& host, const QStringList& capabilities)
{
    const QString requestId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    fv::Json requested = fv::Json::array();
    for (const QString& capability : capabilities)
        requested.push_back(capability.toStdString());
    const fv::Json request{{"targetPublicId", host.identity().publicId().toStdString()},
                           {"requestId", requestId.toStdString()},
                           {"requestedCapabilities", requested},
                           {"mode", "attended"}};
    ownRequest(controller, requestId);
    const fv::Json answer = await(controller.api(QStringLiteral("POST"), QStringLiteral("/v1/sessions"), request));
    if (!waitUntil([&] { return host.session() && controller.session(); }))
        return QString();
    return QString::fromStdString(answer.value("sessionId", std::string()));
}

// The host accepts session `id` with `capabilities`: it allows them and posts its consent, without
// a prompt or a capture. Whether both desks then run the session.
inline bool acceptSession(fv::Desk& host, fv::Desk& controller, const QString& id, const QStringList& capabilities)
{
    fv::Json granted = fv::Json::array();
    for (const QString& capability : capabilities)
        granted.push_back(capability.toStdString());
    SessionBuilder::allow(*host.session(), capabilities);
    await(host.api(QStringLiteral("POST"), QStringLiteral("/v1/sessions/") + id + QStringLiteral("/consent"),
                   fv::Json{{"accept", true}, {"capabilities", granted}}));
    return waitUntil([&] { return host.active() && controller.active(); });
}

// A session asked for and accepted with `capabilities`: its id, or "" when it did not start.
inline QString acceptedSession(fv::Desk& controller, fv::Desk& host, const QStringList& capabilities)
{
    const QString id = askSession(controller, host, capabilities);
    return !id.isEmpty() && acceptSession(host, controller, id, capabilities) ? id : QString();
}

struct DeskPair {
    LiveDesk host;
    LiveDesk controller;

    // By default the host is "Studio" and the controller "Laptop".
    DeskPair(const QString& endpoint, LiveDeskOptions hostOptions = {}, LiveDeskOptions controllerOptions = {})
        : host(endpoint, named(std::move(hostOptions), QStringLiteral("Studio"))),
          controller(endpoint, named(std::move(controllerOptions), QStringLiteral("Laptop")))
    {
    }

    // Both desks online; whether they are.
    bool online(int limitMs = 10000) { return host.online(limitMs) && controller.online(limitMs); }

    QString ask(const QStringList& capabilities) { return askSession(*controller, *host, capabilities); }
    bool accept(const QString& id, const QStringList& capabilities)
    {
        return acceptSession(*host, *controller, id, capabilities);
    }

private:
    static LiveDeskOptions named(LiveDeskOptions options, const QString& name)
    {
        if (options.name.isEmpty())
            options.name = name;
        return options;
    }
};

} // namespace fvtest
