#pragma once
// A live desk on a service over real HTTP and WebSocket (in tests the development service on
// loopback): the client with its own preferences and secrets in memory, not yet connected.
#include "desk/desk.h"
#include "platform/async.h"
#include "support/async_test.h"
#include "support/memory_preferences.h"
#include "support/memory_secure_store.h"

#include <functional>
#include <memory>
#include <optional>

namespace fvtest {

// Link limits that no move of a manual clock in a test trips (a request waits a minute).
inline fv::LinkTimings patientTimings()
{
    fv::LinkTimings timings = fv::LinkTimings::standard();
    timings.apiHeaderLimit = timings.socketReady = timings.authentication = 3'600'000;
    timings.liveWatchdogAfter = timings.watchdogAfter = 3'600'000;
    return timings;
}

// Wake-on-LAN on this computer's network whose relayed packets go to 127.0.0.1 in place of both
// broadcast addresses.
inline std::shared_ptr<fv::WakeOnLan> loopbackWakeOnLan()
{
    fv::WolSendOptions send;
    send.limitedBroadcast = QStringLiteral("127.0.0.1");
    send.networkBroadcast = [](const fv::Ipv4Net&) { return QStringLiteral("127.0.0.1"); };
    send.localOn = [](const fv::Ipv4Net&) { return std::optional<QHostAddress>(); };
    return std::make_shared<fv::WakeOnLan>(nullptr, send);
}

struct LiveDeskOptions {
    QString name;               // the computer's host name
    fv::Clock* clock = nullptr; // the real clock
    // The standard ones; on a manual clock the patient ones above.
    std::optional<fv::LinkTimings> timings;
    bool peerConnections = false;                              // sessions make no WebRTC connections
    std::shared_ptr<fv::RtcEngine> engine;                     // webrtcbin
    std::shared_ptr<fv::InputHelperClient> input;              // farolivent-input
    std::shared_ptr<fv::ConsentPrompt> prompt;                 // none: requests wait for an answer
    bool fileTransfer = false;                                 // the desk offers and asks for file transfer
    std::shared_ptr<fv::DeskUpdates> updates;                  // the desk's own, from this program's installation
    bool chatAndClipboard = false;                             // the desk offers and asks for chat and clipboard text
    std::shared_ptr<fv::ClipboardText> clipboard;              // none
    std::function<bool(const QString&)> authenticatorKeyCheck; // no text holds a key
    // The Linux network, with relayed packets sent to 127.0.0.1 only: a test desk never broadcasts.
    std::shared_ptr<fv::WakeOnLan> wol;
    bool unattended = false;                           // the desk may host unattended sessions (off when shipped)
    std::shared_ptr<fv::AudioCaptureGuard> audioGuard; // this build's: the computer's sound is never shared
};

struct LiveDesk {
    fv::MemoryPreferences prefs;
    fv::MemorySecureStore store;
    std::unique_ptr<fv::Desk> client;

    LiveDesk(const QString& endpoint, const LiveDeskOptions& desk)
    {
        fv::DeskOptions options;
        options.live = true;
        options.secrets = &store;
        options.preferences = &prefs;
        options.hostName = desk.name;
        options.clock = desk.clock;
        options.timings = desk.timings;
        if (!options.timings && desk.clock)
            options.timings = patientTimings();
        options.peerConnections = desk.peerConnections;
        options.fileTransfer = desk.fileTransfer;
        options.rtcEngine = desk.engine;
        options.nativeInput = desk.input;
        options.updates = desk.updates;
        options.chatAndClipboard = desk.chatAndClipboard;
        options.clipboard = desk.clipboard;
        options.authenticatorKeyCheck = desk.authenticatorKeyCheck;
        options.wol = desk.wol ? desk.wol : loopbackWakeOnLan();
        options.unattendedAvailable = desk.unattended;
        options.audioGuard = desk.audioGuard;
        client = std::make_unique<fv::Desk>(options);
        client->setEndpoint(endpoint);
        client->setConsentPrompt(desk.prompt);
    }
    LiveDesk(const QString& endpoint, const QString& name) : LiveDesk(endpoint, LiveDeskOptions{.name = name}) {}

    fv::Desk& operator*() { return *client; }
    fv::Desk* operator->() { return client.get(); }

    // Connects and waits until the desk is online; whether it is.
    bool online(int limitMs = 10000)
    {
        fv::startDetached(client->connect());
        return waitUntil([this] { return client->link().isOnline(); }, limitMs);
    }
};

} // namespace fvtest
