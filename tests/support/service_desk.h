#pragma once
// Live desks against the development service with real WebRTC: a desk whose consent prompt
// accepts at once with a chosen set of capabilities, and the native side of the display
// capture, a screen-cast stream fed with a moving test pattern.
#include "desk/desk.h"
#include "media/local_streams.h"
#include "media/media_stream.h"
#include "media/rtc_data_channel.h"
#include "media/video_frame.h"
#include "platform/async.h"
#include "platform/method_channel.h"
#include "session/consent_prompt.h"
#include "session/control_channel.h"
#include "session/session_peer.h"
#include "support/async_test.h"
#include "support/live_desk.h"

#include <QElapsedTimer>
#include <QSize>
#include <QTimer>

namespace fvtest {

// Generous: two peers, their encoders and ICE share two cores under the sanitizers in CI.
constexpr int kServiceLimitMs = 90'000;

// Accepts every request at once, with `choice`, sharing one controllable screen.
struct AcceptingPrompt : fv::ConsentPrompt {
    fv::ConsentChoice choice;
    void open(fv::Session& session) override
    {
        session.chooseShare(true, 1, std::nullopt);
        fv::startDetached(session.consent(true, choice), [](std::exception_ptr) {});
    }
};

class CaptureDouble {
public:
    std::shared_ptr<fv::VideoFrameSink> sink;
    QString streamId;
    // A GStreamer source description: a capture asked for sound also gets a local audio
    // track on it. Empty: captures carry no sound, as on this platform.
    QString soundSource;

    explicit CaptureDouble(QSize size = QSize(320, 240)) : m_size(size)
    {
        m_clock.start();
        channel()->setHandler([this](QString method, QVariant arguments) -> QCoro::Task<fv::MethodResult> {
            // One screen, "0", for a host that picks its screen itself (unattended).
            if (method == QLatin1String("getSources"))
                co_return fv::MethodResult::success(
                    QVariantMap{{QStringLiteral("sources"),
                                 QVariantList{QVariantMap{{QStringLiteral("id"), QStringLiteral("0")},
                                                          {QStringLiteral("name"), QStringLiteral("Screen 1")},
                                                          {QStringLiteral("type"), QStringLiteral("screen")}}}}});
            if (method != QLatin1String("getDisplayMedia"))
                co_return fv::MethodResult::notImplemented();
            streamId = QStringLiteral("peer-e2e-capture");
            sink = fv::LocalStreams::instance().createScreenCastTrack(streamId, streamId + QStringLiteral("-video"));
            const QVariantMap constraints = arguments.toMap().value(QStringLiteral("constraints")).toMap();
            if (!soundSource.isEmpty() && constraints.value(QStringLiteral("audio")).toBool())
                if (const auto stream = fv::LocalStreams::instance().stream(streamId))
                    stream->addTrack(
                        std::make_shared<fv::LocalAudioTrack>(streamId + QStringLiteral("-audio"), soundSource));
            co_return fv::MethodResult::success(QVariantMap{{QStringLiteral("streamId"), streamId}});
        });
        QObject::connect(&m_pump, &QTimer::timeout, &m_pump, [this] {
            if (sink)
                sink->pushFrame(pattern());
        });
        m_pump.start(33);
    }
    ~CaptureDouble() { channel()->setHandler({}); }

private:
    static fv::MethodChannel* channel()
    {
        return fv::MethodChannels::instance().channel(QStringLiteral("com.farolivent/display-media"));
    }
    fv::VideoFrame pattern()
    {
        fv::VideoFrame frame;
        frame.width = m_size.width();
        frame.height = m_size.height();
        frame.stride = frame.width * 4;
        frame.timestampUs = m_clock.nsecsElapsed() / 1000;
        frame.data = QByteArray(qsizetype(frame.stride) * frame.height, char(0));
        ++m_frames;
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) {
                char* p = frame.data.data() + qsizetype(y) * frame.stride + x * 4;
                p[0] = char((x + m_frames) & 0xff);
                p[1] = char((y * 2) & 0xff);
                p[2] = char(128);
            }
        return frame;
    }

    QSize m_size;
    QTimer m_pump;
    QElapsedTimer m_clock;
    int m_frames = 0;
};

// One live desk that makes peer connections and accepts every request through `prompt`;
// "probe" control messages are kept.
struct ServiceDesk : LiveDesk {
    std::shared_ptr<AcceptingPrompt> prompt = std::make_shared<AcceptingPrompt>();
    QList<fv::Json> received;

    // `files`: the desk offers and asks for file transfer; `clock`: none for the real one;
    // `engine`: webrtcbin with its defaults; `audioGuard`: this build's.
    ServiceDesk(const QString& endpoint, const QString& name, bool files = false, fv::Clock* clock = nullptr,
                std::shared_ptr<fv::RtcEngine> engine = {}, std::shared_ptr<fv::AudioCaptureGuard> audioGuard = {})
        : LiveDesk(endpoint,
                   LiveDeskOptions{.name = name,
                                   .clock = clock,
                                   .peerConnections = true,
                                   .engine = std::move(engine),
                                   .fileTransfer = files,
                                   .audioGuard = std::move(audioGuard)})
    {
        client->setConsentPrompt(prompt);
        // Every session of this desk takes "probe" messages into `received`.
        QObject::connect(client.get(), &fv::Desk::changed, client.get(), [this] {
            fv::Session* session = client->session();
            if (!session || m_probed == session)
                return;
            m_probed = session;
            session->controlChannel().handle(QStringLiteral("probe"), [this](fv::Json message) -> QCoro::Task<void> {
                received << message;
                co_return;
            });
        });
    }
    bool online() { return LiveDesk::online(kServiceLimitMs); }
    bool channelsOpen() const
    {
        const fv::Session* session = client->session();
        return session && session->controlOpen() && session->peer().filesChannel()
            && session->peer().filesChannel()->readyState() == fv::RtcDataChannelState::Open;
    }

private:
    QPointer<fv::Session> m_probed;
};

} // namespace fvtest
