/*
 * Answers a client's HTTP requests and signaling sockets in memory, so tests run a whole desk
 * without a network. Requests are recorded, optionally parked, then answered by a handler whose
 * defaults a test can override per request. Sockets come from a factory that remembers each one,
 * and the test plays the server by pushing frames into the latest. The fixture wires these to a
 * desk with a manual clock, and events move on when a test settles the queue.
 */
#include "fakes.h"

#include "media/input_helper_client.h"

#include "support/async_test.h"
#include "platform/async.h"

#include <QCoreApplication>

namespace fvtest {

struct MemoryHttp::Held {
    fv::detail::Completion released;
};

// The request is recorded before any hold, so a test can inspect it while it is parked. The
// handler runs only after release, so a handler swapped meanwhile gives the answer.
QCoro::Task<fv::HttpAnswer> MemoryHttp::send(fv::HttpRequest request)
{
    Recorded r;
    r.method = QString::fromLatin1(request.method);
    r.path = request.url.path(QUrl::FullyEncoded)
        + (request.url.hasQuery() ? QLatin1Char('?') + request.url.query(QUrl::FullyEncoded) : QString());
    for (const auto& [name, value] : request.headers)
        if (name == "Authorization")
            r.authorization = value;
    r.body = request.body ? Json::parse(request.body->toStdString()) : Json();
    requests << r;
    if (hold) {
        auto held = std::make_shared<Held>();
        m_held.push_back(held);
        // The local shared pointer keeps the emitter alive while this coroutine is suspended, even
        // once release() has emptied m_held.
        auto released = fv::nextSignal(&held->released, &fv::detail::Completion::done);
        co_await std::move(released);
    }
    co_return handler(r);
}

void MemoryHttp::release()
{
    // Cleared before anything resumes, so follow-up requests sent by a resumed caller are not
    // parked again. Moving the list out keeps the loop independent of m_held.
    hold = false;
    auto held = std::move(m_held);
    for (auto& h : held)
        Q_EMIT h->released.done();
}

QStringList MemoryHttp::paths() const
{
    QStringList out;
    for (const auto& r : requests)
        out << r.method + QLatin1Char(' ') + r.path;
    return out;
}

fv::HttpAnswer jsonAnswer(int status, const Json& body, QByteArray contentType)
{
    fv::HttpAnswer a;
    a.status = status;
    a.contentType = std::move(contentType);
    a.body = QByteArray::fromStdString(body.dump());
    return a;
}

fv::HttpAnswer errorAnswer(int status, const QString& code, const QString& message)
{
    return jsonAnswer(status, Json{{"error", Json{{"code", code.toStdString()}, {"message", message.toStdString()}}}});
}

QStringList MemorySocket::sentTypes() const
{
    QStringList out;
    // A frame without a type yields an empty string, so indexes match those of `sent`.
    for (const auto& f : sent)
        out << QString::fromStdString(f.value("type", std::string()));
    return out;
}

FakeService::FakeService()
{
    http->handler = [this](const Recorded& r) -> fv::HttpAnswer {
        // An override returning nullopt falls through to the defaults below; one that answers a
        // registration also keeps it out of the count.
        if (override)
            if (auto answer = override(r))
                return *answer;
        if (r.method == QLatin1String("POST") && r.path == QLatin1String("/v1/devices/register")) {
            ++registrations;
            // A body naming a deviceId gets its own id and token echoed, so it must carry both.
            // Otherwise the count makes the identity: the first registration yields dev-1,
            // 100000001 and tok-1.
            if (r.body.contains("deviceId"))
                return jsonAnswer(
                    200, Json{{"deviceId", r.body["deviceId"]}, {"publicId", "123456789"}, {"token", r.body["token"]}});
            const std::string n = std::to_string(registrations);
            return jsonAnswer(200, Json{{"deviceId", "dev-" + n}, {"publicId", "10000000" + n}, {"token", "tok-" + n}});
        }
        if (r.path == QLatin1String("/v1/auth/config"))
            return jsonAnswer(200,
                              Json{{"accounts", accounts.toStdString()}, {"codeLength", 6}, {"codeTTLSeconds", 600}});
        if (r.path == QLatin1String("/v1/address-book") || r.path == QLatin1String("/v1/sessions"))
            return jsonAnswer(200, Json::array());
        if (r.path.startsWith(QLatin1String("/v1/sessions/")) && r.path.endsWith(QLatin1String("/end")))
            return jsonAnswer(200, Json::object());
        if (r.path == QLatin1String("/v1/devices/me/wol"))
            return fv::HttpAnswer{204, {}, std::nullopt, {}};
        return errorAnswer(404, QStringLiteral("NOT_FOUND"));
    };
}

fv::SocketFactory FakeService::factory()
{
    return [this] {
        auto s = std::make_unique<MemorySocket>();
        // Ownership goes to the caller; the QPointer kept here turns null when the socket is
        // destroyed.
        sockets << s.get();
        // This emits ready() before the caller has the socket, so the caller has to check
        // isReady() as well.
        if (autoReady)
            s->becomeReady();
        return std::unique_ptr<fv::SignalingSocket>(std::move(s));
    };
}

ClientFixture::ClientFixture(bool live, fv::SecureStore* secrets, std::optional<bool> peerConnections,
                             std::shared_ptr<fv::RtcEngine> engine)
{
    fv::DeskOptions options;
    options.live = live;
    options.peerConnections = peerConnections;
    options.rtcEngine = std::move(engine);
    options.clock = &clock;
    options.secrets = secrets ? secrets : &store;
    options.preferences = &prefs;
    options.http = service.http;
    options.sockets = service.factory();
    options.hostName = QStringLiteral("desk-one");
    options.clientInfo = fv::ClientInfo{QStringLiteral("1.0.3"), QStringLiteral("Debian GNU/Linux 12"),
                                        QStringLiteral("x64")};
    // No input helper is installed for these clients unless a test points at one.
    options.nativeInput = std::make_shared<fv::InputHelperClient>(clock);
    options.nativeInput->program = QStringLiteral("/nonexistent/farolivent-input");
    client = std::make_unique<fv::Desk>(options);
}

void ClientFixture::settle()
{
    // Handling one event may post another, hence several rounds; the fixed number keeps endlessly
    // reposted work from hanging a test.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

void ClientFixture::advance(qint64 ms)
{
    clock.advance(ms);
    settle();
}

void ClientFixture::goOnline(const Json& extra)
{
    // Started detached because the frame that completes the login is pushed further down. The
    // settle that follows must have opened a socket, since socket() is null without one.
    fv::startDetached(client->connect());
    settle();
    Json frame{{"type", "authenticated"},
               {"features", Json::array({"session.resume", "session.multi"})},
               {"signalGraceSeconds", 20}};
    // Keys in `extra` replace the defaults: signalGraceSeconds 0 overwrites the 20.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        frame[it.key()] = it.value();
    service.socket()->push(frame);
    settle();
}

} // namespace fvtest
