#pragma once
// The desk the targets whose parsers need a live one run on: a real Desk over the tests'
// memory service (HTTP answered by a function, a signaling socket driven by hand), a manual
// clock, memory stores and the in-memory WebRTC engine, made afresh for each input.
#include "fakes.h"
#include "wol_support.h"
#include "support/memory_file_places.h"
#include "support/memory_rtc.h"
#include "support/session_builder.h"

#include "desk/desk.h"
#include "media/input_helper_client.h"
#include "platform/async.h"
#include "service/wake_on_lan.h"
#include "media/local_streams.h"
#include "session/files/desk_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace fvfuzz {

using Json = nlohmann::ordered_json;

inline void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// The application object every desk needs, made once for the process, with its own HOME and
// settings folders so that nothing of the user's is read or written.
inline void startApplication(int* argc, char*** argv)
{
    static QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toUtf8());
    qputenv("QT_LOGGING_RULES", "*=false");
    static QCoreApplication application(*argc, *argv);
}

// The lines of `text` (split at "\n"), the last one without its line feed.
template <typename Each> void forEachLine(std::string_view text, Each each)
{
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        each(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
}

inline QByteArray bytesOf(std::string_view text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

// The session both sides of these targets are in, as the service describes it: this desk
// ("dev-1" once online) hosts or controls "s1" (attended or unattended) with every capability
// asked and allowed.
inline Json sessionFor(bool host, const char* state = "active", const char* mode = "attended")
{
    const Json all = Json::array({"screen.view", "input.control", "chat", "files.send", "files.receive",
                                  "clipboard.read", "clipboard.write", "audio.listen"});
    return Json{{"id", "s1"},
                {"state", state},
                {"mode", mode},
                {"hostDeviceId", host ? "dev-1" : "other-desk"},
                {"controllerDeviceId", host ? "other-desk" : "dev-1"},
                {"hostName", "Studio"},
                {"controllerName", "Laptop"},
                {"hostPublicId", "222333444"},
                {"capabilities", all},
                {"requestedCapabilities", all},
                {"permissionEpoch", 3}};
}

// A desk as the client tests make one (memory service, manual clock, memory stores), with the
// in-memory engine, received files in a temporary folder, file transfer, chat and clipboard
// on, and wake-on-LAN relays that send only to 127.0.0.1.
struct OfflineDesk {
    fv::ManualClock clock;
    fv::MemoryPreferences preferences;
    fv::MemorySecureStore store;
    fvtest::FakeService service;
    std::shared_ptr<fv::MemoryRtcEngine> engine = std::make_shared<fv::MemoryRtcEngine>();
    std::shared_ptr<fvtest::NetworkDouble> network = std::make_shared<fvtest::NetworkDouble>();
    QTemporaryDir folder;
    std::shared_ptr<fv::MemoryFilePlaces> places = std::make_shared<fv::MemoryFilePlaces>();
    std::unique_ptr<fv::Desk> client;
    // Answers the desk's HTTP requests (none: the memory service's own answers).
    std::function<std::optional<fv::HttpAnswer>(const fvtest::Recorded&)> answer;

    OfflineDesk()
    {
        fv::DeskOptions options;
        options.live = true;
        options.rtcEngine = engine;
        options.clock = &clock;
        options.secrets = &store;
        options.preferences = &preferences;
        options.http = service.http;
        options.sockets = service.factory();
        options.hostName = QStringLiteral("desk-one");
        options.clientInfo = fv::ClientInfo{QStringLiteral("1.0.3"), QStringLiteral("Debian GNU/Linux 12"),
                                            QStringLiteral("x64")};
        options.nativeInput = std::make_shared<fv::InputHelperClient>(clock);
        options.nativeInput->program = QStringLiteral("/nonexistent/farolivent-input");
        options.wol = std::make_shared<fv::WakeOnLan>(network, fvtest::loopbackSend({18641}, true));
        options.fileTransfer = true;
        options.chatAndClipboard = true;
        client = std::make_unique<fv::Desk>(options);
        places->downloads = folder.filePath(QStringLiteral("Downloads"));
        places->staging = folder.filePath(QStringLiteral("staging"));
        QDir(folder.path()).mkpath(QStringLiteral("Downloads"));
        client->deskFiles().setPlaces(places);
        // The service answers the peer connection's configuration with no servers.
        service.override = [this](const fvtest::Recorded& r) -> std::optional<fv::HttpAnswer> {
            if (answer)
                if (auto given = answer(r))
                    return given;
            if (r.path.startsWith(QLatin1String("/v1/ice-servers")))
                return fvtest::jsonAnswer(200, Json{{"iceServers", Json::array()}});
            return std::nullopt;
        };
    }
    ~OfflineDesk()
    {
        // The waits the input started run out (a relay's pause between rounds, a request's
        // timeout), so that no task is left waiting on a timer that goes with the desk.
        for (int i = 0; i < 4; ++i) {
            clock.advance(30'000);
            settle();
        }
        client.reset();
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    fv::Desk& desk() { return *client; }
    // Lets queued events and finished awaits run.
    void settle()
    {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    // Connects, and once the socket is there the service says "authenticated" (a registration
    // the service refused leaves the desk offline).
    void goOnline()
    {
        fv::startDetached(desk().connect());
        settle();
        if (service.socket())
            push(
                R"({"type":"authenticated","features":["session.resume","session.multi","wol.send"],"signalGraceSeconds":20})");
    }
    // A service frame as the socket delivers it.
    void push(std::string_view text)
    {
        if (service.socket())
            service.socket()->pushText(QString::fromUtf8(text.data(), qsizetype(text.size())));
        settle();
    }
    // The desk is in session "s1" as host or controller, every capability allowed.
    fv::Session& enter(bool host, const char* state = "active", const char* mode = "attended")
    {
        fv::Session& session = fvtest::enterSession(desk(), sessionFor(host, state, mode));
        fvtest::SessionBuilder::allow(session,
                                      QStringList{QStringLiteral("screen.view"), QStringLiteral("input.control"),
                                                  QStringLiteral("chat"), QStringLiteral("files.send"),
                                                  QStringLiteral("files.receive"), QStringLiteral("clipboard.read"),
                                                  QStringLiteral("clipboard.write"), QStringLiteral("audio.listen")});
        return session;
    }
};

} // namespace fvfuzz
