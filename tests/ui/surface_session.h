#pragma once
// A desk in an accepted session without a peer, its renderer fed by a real local video track,
// and the input the screens send recorded; for the session screens' widget tests.
#include "desk/desk.h"
#include "media/media_stream.h"
#include "media/video_renderer.h"
#include "support/async_test.h"
#include "support/desk_state.h"
#include "support/manual_clock.h"
#include "support/memory_preferences.h"
#include "support/memory_secure_store.h"
#include "support/session_builder.h"
#include "ui/session/session_input.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

namespace fvtest {
using namespace fv;

inline constexpr QRgb frameColour = 0xff3366cc;

inline VideoFrame solidFrame(int width, int height)
{
    VideoFrame frame;
    frame.width = width;
    frame.height = height;
    frame.stride = width * 4 + 16; // rows padded, as captures deliver them
    frame.data = QByteArray(frame.stride * height, char(0));
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uchar*>(frame.data.data()) + y * frame.stride;
        for (int x = 0; x < width; ++x) {
            // BGRx with the unused byte left at 0.
            row[x * 4 + 0] = qBlue(frameColour);
            row[x * 4 + 1] = qGreen(frameColour);
            row[x * 4 + 2] = qRed(frameColour);
        }
    }
    return frame;
}

struct SurfaceSession {
    ManualClock clock;
    MemorySecureStore store;
    MemoryPreferences prefs;
    std::unique_ptr<Desk> client;
    std::shared_ptr<MediaStream> stream = std::make_shared<MediaStream>(QStringLiteral("remote"));
    std::shared_ptr<LocalVideoTrack> track = std::make_shared<LocalVideoTrack>(QStringLiteral("remote-video"));
    std::vector<InputEvent> sent;
    int releaseKeysCalls = 0;

    SurfaceSession()
    {
        DeskOptions options;
        options.live = false;
        options.clock = &clock;
        options.secrets = &store;
        options.preferences = &prefs;
        options.hostName = QStringLiteral("desk-one");
        client = std::make_unique<Desk>(options);
        fvtest::registeredAs(*client, QStringLiteral("dev-a"));
        stream->addTrack(track);
    }

    // An accepted session of which this desk is the controller (or the host).
    void start(bool control, bool host = false)
    {
        Json capabilities = Json::array({"screen.view", "chat"});
        if (control)
            capabilities.push_back("input.control");
        fvtest::describeSession(*client,
                                Json{{"id", "s-1"},
                                     {"state", "accepted"},
                                     {"hostDeviceId", host ? "dev-a" : "dev-b"},
                                     {"controllerDeviceId", host ? "dev-b" : "dev-a"},
                                     {"capabilities", capabilities},
                                     {"permissionEpoch", 1}});
        client->notifyListeners();
    }

    void showFrame(int width, int height)
    {
        client->renderer().setSource(stream);
        track->pushFrame(solidFrame(width, height));
        EXPECT_TRUE(fvtest::waitUntil([&] { return client->renderer().frameSize() == QSize(width, height); }));
        QCoreApplication::processEvents();
    }

    SessionInput input()
    {
        return {[this](const InputEvent& event) { sent.push_back(event); }, [this] { ++releaseKeysCalls; }};
    }

    std::vector<std::string> kinds() const
    {
        std::vector<std::string> out;
        for (const auto& event : sent)
            out.push_back(event.value("kind", ""));
        return out;
    }
};

inline void showActive(QWidget& window, QSize size)
{
    window.resize(size);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QCoreApplication::processEvents();
}

} // namespace fvtest

#include "support/memory_rtc.h"

namespace fvtest {

// The session's control channel joined in memory to a host end, which records what the desk
// sends and can send the desk messages of its own.
struct ControlLine {
    std::shared_ptr<fv::MemoryDataChannel> host;
    std::shared_ptr<fv::MemoryDataChannel> controller;

    explicit ControlLine(fv::Desk& client)
    {
        std::tie(host, controller) = fv::MemoryDataChannel::pair(QStringLiteral("control"));
        client.session()->controlChannel().take(controller);
        EXPECT_TRUE(waitUntil([&] { return client.session()->controlOpen(); }));
    }
    // The messages of `type` the desk sent, oldest first.
    std::vector<nlohmann::ordered_json> sent(const std::string& type) const
    {
        std::vector<nlohmann::ordered_json> out;
        for (const auto& message : controller->sent()) {
            auto json = nlohmann::ordered_json::parse(message.data.toStdString(), nullptr, false);
            if (json.is_object() && json.value("type", "") == type)
                out.push_back(std::move(json));
        }
        return out;
    }
    // The input events the desk sent, as "kind code" texts.
    std::vector<std::string> inputs() const
    {
        std::vector<std::string> out;
        for (const auto& message : sent("input")) {
            const auto& event = message["event"];
            out.push_back(event.value("kind", "") + (event.contains("code") ? " " + event.value("code", "") : ""));
        }
        return out;
    }
    void receive(const nlohmann::ordered_json& message) { host->send(QString::fromStdString(message.dump())); }
};

} // namespace fvtest
