#pragma once
// Two clients in one accepted session with "input.control", joined by an in-memory control
// channel: the host with a probed input helper (the program given), the controller beside it.
#include "client/fakes.h"

#include "media/input_helper_client.h"
#include "support/memory_rtc.h"
#include "support/async_test.h"
#include "support/session_builder.h"

#include <QCoreApplication>
#include "support/desk_state.h"

namespace fvtest {

inline Json inputSession(bool host, const Json& capabilities, qint64 epoch)
{
    return Json{{"id", "s1"},
                {"state", "active"},
                {"mode", "attended"},
                {"hostDeviceId", host ? "dev-1" : "other-desk"},
                {"controllerDeviceId", host ? "other-desk" : "dev-1"},
                {"hostName", "Studio"},
                {"controllerName", "Laptop"},
                {"hostPublicId", "222333444"},
                {"capabilities", capabilities},
                {"requestedCapabilities", Json::array({"screen.view", "input.control", "chat"})},
                {"permissionEpoch", epoch}};
}

inline const Json kWithControl = Json::array({"screen.view", "input.control", "chat"});
inline const Json kWithoutControl = Json::array({"screen.view", "chat"});

struct InputSessionPair {
    // The in-memory channel below stands in for the peer connection.
    ClientFixture hostSide{true, nullptr, false};
    ClientFixture controllerSide{true, nullptr, false};
    std::shared_ptr<fv::MemoryDataChannel> hostChannel;
    std::shared_ptr<fv::MemoryDataChannel> controllerChannel;

    explicit InputSessionPair(const QString& helperProgram)
    {
        for (auto* f : {&hostSide, &controllerSide}) {
            const bool isHost = f == &hostSide;
            f->goOnline();
            fvtest::enterSession(f->c(), inputSession(isHost, kWithControl, 3));
            fvtest::SessionBuilder::allow(
                *f->c().session(),
                {QStringLiteral("screen.view"), QStringLiteral("input.control"), QStringLiteral("chat")});
        }
        hostSide.service.override = [](const Recorded& r) -> std::optional<fv::HttpAnswer> {
            if (r.method == QLatin1String("POST") && r.path == QLatin1String("/v1/sessions/s1/permissions"))
                return jsonAnswer(200, Json{{"ok", true}});
            return std::nullopt;
        };
        // What the consent with control leaves behind: a probed helper on a controllable screen.
        fvtest::withLocalInput(host(), true);
        host().session()->chooseShare(true, 1, std::nullopt);
        host().inputHelper()->program = helperProgram;
        fvtest::await(host().inputHelper()->probe());
        for (auto* f : {&hostSide, &controllerSide}) {
            f->service.socket()->push(
                Json{{"type", "session.accepted"}, {"session", inputSession(f == &hostSide, kWithControl, 3)}});
            f->settle();
        }
        auto [a, b] = fv::MemoryDataChannel::pair(QStringLiteral("control"), fv::RtcDataChannelInit{});
        hostChannel = a;
        controllerChannel = b;
        host().session()->controlChannel().take(hostChannel);
        controller().session()->controlChannel().take(controllerChannel);
        settle();
    }
    ~InputSessionPair()
    {
        // The host's helper stops with the session, as the session's closers stop it.
        if (host().session())
            fvtest::await(host().end(QStringLiteral("host_stopped")));
    }

    fv::Desk& host() { return hostSide.c(); }
    fv::Desk& controller() { return controllerSide.c(); }
    void settle()
    {
        hostSide.settle();
        controllerSide.settle();
    }
    static QList<Json> sent(const fv::MemoryDataChannel& channel)
    {
        QList<Json> out;
        for (const auto& m : channel.sent())
            out << Json::parse(m.data.toStdString());
        return out;
    }
    QList<Json> sentOfType(const fv::MemoryDataChannel& channel, const char* type) const
    {
        QList<Json> out;
        for (const auto& m : sent(channel))
            if (m.value("type", "") == type)
                out << m;
        return out;
    }
    // An "input" message written straight onto the controller's channel, as a controller that
    // has not yet heard of a change would send it.
    void rawInput(const Json& event, qint64 epoch = 3)
    {
        controllerChannel->send(QString::fromStdString(Json{
            {"v", 1},
            {"type", "input"},
            {"permissionEpoch", epoch},
            {"seq", controller().controllerInput().nextControlSeq()},
            {"event", event}}.dump()));
    }
    // The service's new permissions for both sides.
    void servicePermissions(const Json& capabilities, qint64 epoch)
    {
        for (auto* f : {&hostSide, &controllerSide}) {
            f->service.socket()->push(Json{{"type", "session.permissions"},
                                           {"sessionId", "s1"},
                                           {"capabilities", capabilities},
                                           {"permissionEpoch", epoch}});
            f->settle();
        }
    }
    // The capability lists the host posted to the service, in order.
    QList<Json> postedPermissions() const
    {
        QList<Json> out;
        for (const auto& r : hostSide.service.http->requests)
            if (r.method == QLatin1String("POST") && r.path == QLatin1String("/v1/sessions/s1/permissions"))
                out << r.body.value("capabilities", Json());
        return out;
    }
};

} // namespace fvtest
