// Two desks against the development service with real WebRTC over 127.0.0.1, where the host
// sends Opus from the moment it accepts. This build never shares the computer's sound, so the
// host desk gets a guard that allows it and a capture whose stream carries a sine source;
// everything else is the product's own path. The controller plays on a listening output.
#include "dev_service.h"

#include "desk/desk.h"
#include "media/audio_capture_guard.h"
#include "media/media_stream.h"
#include "media/webrtcbin_engine.h"
#include "platform/clock.h"
#include "session/session_media.h"
#include "support/heard_sound.h"
#include "support/service_desk.h"

#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

// A computer whose sound may be shared (from the start: a live test desk is not initialized).
class SharingGuard : public AudioCaptureGuard {
public:
    SharingGuard() { audio = true; }
    QCoro::Task<bool> probe() override
    {
        audio = true;
        reason.clear();
        co_return true;
    }
};

bool controllerHears(const Session& session)
{
    const auto& stream = session.peer().remoteStream();
    return stream && !stream->getAudioTracks().empty() && stream->getAudioTracks().front()->enabled();
}

} // namespace

TEST(SoundService, ControllerPlaysTheHostsOpusUntilMutedOrTheListenPermissionIsNarrowed)
{
    CaptureDouble capture;
    capture.soundSource = QStringLiteral("audiotestsrc is-live=true wave=sine freq=440 volume=0.5");
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    auto heard = std::make_shared<Heard>();
    WebrtcbinOptions listening;
    listening.audioOutput = [heard] { return probeOutput(heard); };
    ServiceDesk host(service.endpoint(), QStringLiteral("Studio"), false, nullptr, {},
                     std::make_shared<SharingGuard>());
    host.prompt->choice.audio = true;
    ServiceDesk controller(service.endpoint(), QStringLiteral("Laptop"), false, nullptr,
                           std::make_shared<WebrtcbinEngine>(RealClock::instance(), listening));
    ASSERT_TRUE(host.online() && controller.online());
    await(controller->request(host->identity().publicId()), kServiceLimitMs);
    ASSERT_TRUE(waitUntil([&] { return host.channelsOpen() && controller.channelsOpen(); }, kServiceLimitMs));
    Session& hostSession = *host->session();
    Session& controllerSession = *controller->session();
    SessionMedia& media = controllerSession.media();
    ASSERT_TRUE(hostSession.capabilities().contains(wireName(Capability::audioListen)));
    ASSERT_TRUE(waitUntil([&] { return media.peerFeatures().sound == QStringLiteral("available"); }, kServiceLimitMs));

    // The controller decodes the sine the host sends.
    ASSERT_TRUE(waitUntil([&] { return media.hasRemoteAudio() && heard->audibleRun >= 10; }, kServiceLimitMs));

    // Its own mute silences it at once, and unmuting brings it back.
    media.toggleRemoteAudio();
    EXPECT_FALSE(controllerHears(controllerSession));
    EXPECT_TRUE(waitUntil([&] { return heard->silentRun >= 10; }, kServiceLimitMs));
    media.toggleRemoteAudio();
    EXPECT_TRUE(controllerHears(controllerSession));
    EXPECT_TRUE(waitUntil([&] { return heard->audibleRun >= 10; }, kServiceLimitMs));

    // The host narrowing "audio.listen" stops it as soon as the controller learns of it.
    await(hostSession.setPermission(wireName(Capability::audioListen), false), kServiceLimitMs);
    ASSERT_TRUE(waitUntil([&] { return !controllerSession.state().capabilities().contains(Capability::audioListen); },
                          kServiceLimitMs));
    EXPECT_FALSE(controllerHears(controllerSession));
    EXPECT_TRUE(waitUntil([&] { return heard->silentRun >= 10; }, kServiceLimitMs));
}
