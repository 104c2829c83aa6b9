#pragma once
// The host's side of a session in the shell's tests: a person who accepts every request and the
// native side of the screen capture.
#include "desk/desk.h"
#include "media/local_streams.h"
#include "platform/async.h"
#include "platform/method_channel.h"
#include "session/consent_prompt.h"

namespace fvtest {

// Accepts every request as the person at the host would.
struct AcceptingPrompt : fv::ConsentPrompt {
    void open(fv::Session& session) override
    {
        session.chooseShare(true, 1, std::nullopt);
        fv::startDetached(session.consent(true));
    }
};

// The native side of the host's screen capture: a screen-cast stream that carries no frames.
struct CaptureDouble {
    CaptureDouble()
    {
        channel()->setHandler([](QString method, QVariant) -> QCoro::Task<fv::MethodResult> {
            if (method != QLatin1String("getDisplayMedia"))
                co_return fv::MethodResult::notImplemented();
            fv::LocalStreams::instance().createScreenCastTrack(QStringLiteral("shell-capture"),
                                                               QStringLiteral("shell-capture-video"));
            co_return fv::MethodResult::success(
                QVariantMap{{QStringLiteral("streamId"), QStringLiteral("shell-capture")}});
        });
    }
    ~CaptureDouble() { channel()->setHandler({}); }
    static fv::MethodChannel* channel()
    {
        return fv::MethodChannels::instance().channel(QStringLiteral("com.farolivent/display-media"));
    }
};

} // namespace fvtest
