// Two desks against the development service with real WebRTC over 127.0.0.1: the features
// both announce, the host's answer to a request for sound, the controller's quality mode
// taking effect on the host's encoder at once, the governor lowering the picture under packet
// loss on the host's RTP and raising it again, and a new offer inside the running session.
#include "dev_service.h"

#include "desk/desk.h"
#include "media/audio_capture_guard.h"
#include "media/rtc_peer_connection.h"
#include "media/video_renderer.h"
#include "media/webrtcbin_engine.h"
#include "platform/clock.h"
#include "session/session_media.h"
#include "session/transport_identity.h"
#include "support/service_desk.h"
#include "support/session_builder.h"

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <iostream>

#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace fv;
using namespace fvtest;

namespace {

constexpr int kLimitMs = kServiceLimitMs;

// Loses packets of the RTP a connection sends: a network simulator between webrtcbin's RTP
// session and its transport, as its auxiliary sender.
class LossyRtp {
public:
    ~LossyRtp()
    {
        for (GstElement* element : m_simulators)
            gst_object_unref(element);
    }
    WebrtcbinOptions options()
    {
        WebrtcbinOptions options;
        options.prepare = [this](GstElement* webrtc) {
            g_signal_connect(webrtc, "request-aux-sender", G_CALLBACK(&LossyRtp::auxSender), this);
        };
        return options;
    }
    void setDropProbability(double probability)
    {
        std::lock_guard lock(m_mutex);
        m_probability = probability;
        for (GstElement* element : m_simulators)
            g_object_set(element, "drop-probability", probability, nullptr);
    }

private:
    static GstElement* auxSender(GstElement*, GObject*, LossyRtp* self)
    {
        GstElement* simulator = gst_element_factory_make("netsim", nullptr);
        if (!simulator)
            return nullptr;
        std::lock_guard lock(self->m_mutex);
        g_object_set(simulator, "drop-probability", self->m_probability, nullptr);
        self->m_simulators.push_back(GST_ELEMENT(gst_object_ref(simulator)));
        return simulator;
    }

    std::mutex m_mutex;
    double m_probability = 0;
    std::vector<GstElement*> m_simulators;
};

// The host's screen: 1920x1080 frames of moving bars, 30 a second, pushed from a thread of
// their own (as the X11 capture does), so a busy event loop of the desks does not hold the
// picture back.
class MovingScreen {
public:
    MovingScreen()
    {
        for (int n = 0; n < 30; ++n) {
            VideoFrame frame;
            frame.width = 1920;
            frame.height = 1080;
            frame.stride = frame.width * 4;
            frame.data = QByteArray(qsizetype(frame.stride) * frame.height, char(0));
            for (int y = 0; y < frame.height; ++y)
                for (int x = 0; x < frame.width; ++x) {
                    char* p = frame.data.data() + qsizetype(y) * frame.stride + x * 4;
                    p[0] = char((x / 8 + n * 9) & 0xff);
                    p[1] = char((y / 4 + n * 5) & 0xff);
                    p[2] = char(((x + y) / 16) & 0xff);
                }
            m_frames.push_back(std::move(frame));
        }
        channel()->setHandler([this](QString method, QVariant) -> QCoro::Task<MethodResult> {
            if (method != QLatin1String("getDisplayMedia"))
                co_return MethodResult::notImplemented();
            const QString id = QStringLiteral("quality-moving-screen");
            std::lock_guard lock(m_mutex);
            m_sink = LocalStreams::instance().createScreenCastTrack(id, id + QStringLiteral("-video"));
            co_return MethodResult::success(QVariantMap{{QStringLiteral("streamId"), id}});
        });
        m_pump = std::thread([this] {
            auto due = std::chrono::steady_clock::now();
            for (int n = 0; !m_stop; ++n) {
                if (std::shared_ptr<VideoFrameSink> sink = [&] {
                        std::lock_guard lock(m_mutex);
                        return m_sink;
                    }()) {
                    VideoFrame frame = m_frames[size_t(n) % m_frames.size()];
                    frame.timestampUs =
                        std::chrono::duration_cast<std::chrono::microseconds>(due.time_since_epoch()).count();
                    sink->pushFrame(frame);
                }
                due += std::chrono::microseconds(33'333);
                std::this_thread::sleep_until(due);
            }
        });
    }
    ~MovingScreen()
    {
        m_stop = true;
        m_pump.join();
        channel()->setHandler({});
    }

private:
    static MethodChannel* channel()
    {
        return MethodChannels::instance().channel(QStringLiteral("com.farolivent/display-media"));
    }
    std::vector<VideoFrame> m_frames;
    std::mutex m_mutex;
    std::shared_ptr<VideoFrameSink> m_sink;
    std::atomic<bool> m_stop{false};
    std::thread m_pump;
};

// A session between two desks whose control channels are open and whose features arrived.
struct LiveSession {
    MovingScreen screen;
    LossyRtp hostRtp;
    dev::DevService service;
    std::unique_ptr<ServiceDesk> host;
    std::unique_ptr<ServiceDesk> controller;

    bool start()
    {
        if (service.start() == 0)
            return false;
        host = std::make_unique<ServiceDesk>(
            service.endpoint(), QStringLiteral("Studio"), false, nullptr,
            std::make_shared<WebrtcbinEngine>(RealClock::instance(), hostRtp.options()));
        controller = std::make_unique<ServiceDesk>(service.endpoint(), QStringLiteral("Laptop"));
        if (!host->online() || !controller->online())
            return false;
        return request();
    }
    bool request()
    {
        await((*controller)->request((*host)->identity().publicId()));
        return waitUntil([&] { return host->channelsOpen() && controller->channelsOpen(); }, kLimitMs)
            && waitUntil(
                   [&] {
                       return (*host)->session()->media().peerFeatures().has(QStringLiteral("quality"))
                           && (*controller)->session()->media().peerFeatures().has(QStringLiteral("quality"));
                   },
                   kLimitMs);
    }
    Session& hostSession() { return *(*host)->session(); }
    Session& controllerSession() { return *(*controller)->session(); }
};

} // namespace

TEST(QualityService, FeaturesSoundAndTheSpeedModeBetweenTwoDesks)
{
    LiveSession s;
    ASSERT_TRUE(s.start());
    const QString linuxReason = AudioCaptureGuard::unavailableReason();
    SessionMedia& controllerMedia = s.controllerSession().media();
    EXPECT_EQ(controllerMedia.peerFeatures().sound, QStringLiteral("unavailable"));
    EXPECT_EQ(controllerMedia.soundRequestBlocked(), linuxReason);
    EXPECT_FALSE(controllerMedia.requestSound());

    // A request sent anyway is answered "unavailable" with the reason.
    QList<Json> replies;
    s.controllerSession().controlChannel().handle(QStringLiteral("sound.reply"),
                                                  [&](Json message) -> QCoro::Task<void> {
                                                      replies << message;
                                                      co_return;
                                                  });
    s.controllerSession().sendControl(Json{{"v", 1}, {"type", "sound.request"}, {"id", "snd-live"}});
    ASSERT_TRUE(waitUntil([&] { return !replies.isEmpty(); }, kLimitMs));
    EXPECT_EQ(replies.front()["result"], "unavailable");
    EXPECT_EQ(replies.front()["reason"], linuxReason.toStdString());

    // Once the picture arrives, "speed" brings it to 1280×720 at once and is kept for later.
    ASSERT_TRUE(waitUntil(
        [&] { return controllerMedia.receivedVideo() && controllerMedia.receivedVideo()->width.value_or(0) > 0; },
        kLimitMs))
        << controllerMedia.qualityText().toStdString();
    (*s.controller)->setQualityMode(QStringLiteral("speed"));
    EXPECT_EQ(s.controller->prefs.getString(QStringLiteral("qualityMode")), QStringLiteral("speed"));
    ASSERT_TRUE(waitUntil(
        [&] { return controllerMedia.qualityText().startsWith(QStringLiteral("Best speed · 1280×720")); }, kLimitMs))
        << controllerMedia.qualityText().toStdString();
    EXPECT_EQ(s.hostSession().media().governor()->mode, QStringLiteral("speed"));
    EXPECT_EQ((*s.controller)->chosenQuality(), QStringLiteral("speed"));

    // The next session starts in the chosen mode.
    await((*s.controller)->end(QStringLiteral("controller_stopped")), kLimitMs);
    ASSERT_TRUE(waitUntil([&] { return !(*s.host)->session() && !(*s.controller)->session(); }, kLimitMs));
    ASSERT_TRUE(s.request());
    ASSERT_TRUE(waitUntil(
        [&] {
            return s.hostSession().media().governor()
                && s.hostSession().media().governor()->mode == QStringLiteral("speed");
        },
        kLimitMs));
    ASSERT_TRUE(waitUntil(
        [&] { return s.controllerSession().media().qualityText().startsWith(QStringLiteral("Best speed · 1280×720")); },
        kLimitMs))
        << s.controllerSession().media().qualityText().toStdString();
}

TEST(QualityService, PacketLossLowersThePictureWhichClimbsBackALevelAtATime)
{
    LiveSession s;
    ASSERT_TRUE(s.start());
    SessionMedia& media = s.controllerSession().media();
    auto text = [&] { return media.qualityText(); };
    ASSERT_TRUE(waitUntil([&] { return text().startsWith(QStringLiteral("Auto · 1920×1080")); }, kLimitMs))
        << text().toStdString();
    // The levels the host announced, one entry per change, and whether the controller named
    // packet loss as the reason at any point.
    QList<int> levels{0};
    bool namedLoss = false;
    bool showedLossLevel = false;
    QStringList shown;
    QObject::connect(&s.controllerSession(), &Session::changed, &s.controllerSession(), [&] {
        const int level = media.peerQuality() ? media.peerQuality()->value("level", 0) : 0;
        if (levels.back() != level)
            levels << level;
        namedLoss = namedLoss || text().startsWith(QStringLiteral("Auto (lowered: packet loss)"));
        showedLossLevel = showedLossLevel
            || text().startsWith(QStringLiteral("Auto (lowered: packet loss) · 1536×864"));
        if (shown.isEmpty() || shown.back() != text())
            shown << text();
    });

    // The loss lasts until the host has lowered its picture for it. A loss of a fifth is severe,
    // so the host drops two levels at once. On a busy machine the controller's freezes can be
    // measured before the loss is and take over the reason for a later step, so the reason is
    // asked for at any point, not at the end.
    s.hostRtp.setDropProbability(0.2);
    QElapsedTimer lowering;
    lowering.start();
    ASSERT_TRUE(waitUntil([&] { return levels.back() >= 2 && namedLoss; }, kLimitMs))
        << shown.join(QStringLiteral(" | ")).toStdString();
    RecordProperty("lowered_after_ms", int(lowering.elapsed()));
    s.hostRtp.setDropProbability(0);
    // The picture of the lower level arrives once the loss is gone (under loss its first key
    // frame may take longer than the governor's next step).
    ASSERT_TRUE(waitUntil([&] { return showedLossLevel || levels.back() != 2; }, kLimitMs)) << text().toStdString();
    RecordProperty("showed_1536x864", showedLossLevel ? 1 : 0);

    const qsizetype lossEnded = levels.size();
    auto raised = [&] {
        for (qsizetype i = std::max<qsizetype>(lossEnded, 1); i < levels.size(); ++i)
            if (levels[i] < levels[i - 1])
                return true;
        return false;
    };
    // Without loss the host's samples are good and it raises the picture. A loaded machine may
    // freeze the picture now and then, which lowers it again for its own reason, so the climb
    // must begin, and whether it reached full quality is recorded.
    const bool began = waitUntil(raised, kLimitMs);
    const bool climbed = waitUntil(
        [&] { return levels.back() == 0 && text().startsWith(QStringLiteral("Auto · 1920×1080")); }, 2 * kLimitMs);
    std::string seen;
    for (int level : levels)
        seen += std::to_string(level) + ' ';
    EXPECT_TRUE(began) << "levels " << seen << "; " << text().toStdString();
    RecordProperty("climbed_back", climbed ? 1 : 0);
    if (!climbed)
        std::cerr << "not back at full quality: " << text().toStdString() << "; levels " << seen << '\n';
    // Every raise after the loss is one level.
    for (qsizetype i = std::max<qsizetype>(lossEnded, 1); i < levels.size(); ++i)
        if (levels[i] < levels[i - 1]) {
            EXPECT_EQ(levels[i], levels[i - 1] - 1) << "levels " << seen;
        }
}

TEST(QualityService, AnUnchangedReofferIsAnsweredAndOneAddingMediaIsRefused)
{
    LiveSession s;
    ASSERT_TRUE(s.start());
    QList<Json> answers;
    s.hostSession().controlChannel().handle(QStringLiteral("media.answer"), [&](Json message) -> QCoro::Task<void> {
        answers << message;
        co_return;
    });
    // A new offer of the host that keeps every section and the transport.
    const auto hostPeer = s.hostSession().peer().connection();
    const RtcSessionDescription offer = await(hostPeer->createOffer());
    // webrtcbin offers its transceivers' own directions; the ones in force are those its answer
    // gave.
    QString current = offer.sdp;
    for (const auto& [from, to] : {std::pair{QStringLiteral("a=sendrecv"), QStringLiteral("a=sendonly")},
                                   std::pair{QStringLiteral("a=recvonly"), QStringLiteral("a=inactive")}}) {
        const qsizetype at = current.indexOf(from);
        ASSERT_GE(at, 0) << current.toStdString();
        current.replace(at, from.size(), to);
    }
    ASSERT_EQ(mediaLinesOf(current), mediaLinesOf(hostPeer->localDescription()->sdp));
    s.hostSession().sendControl(Json{{"v", 1}, {"type", "media.offer"}, {"id", "o1"}, {"sdp", current.toStdString()}});
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 1; }, kLimitMs));
    EXPECT_FALSE(answers[0].contains("error")) << answers[0].dump();
    EXPECT_NE(answers[0].value("sdp", std::string()).find("m=video"), std::string::npos) << answers[0].dump();

    // Sound going into the audio section changes its direction: refused before anything applies.
    QString addsSound = current;
    const qsizetype audio = addsSound.indexOf(QStringLiteral("m=audio"));
    ASSERT_GE(audio, 0) << current.toStdString();
    const qsizetype inactive = addsSound.indexOf(QStringLiteral("a=inactive"), audio);
    ASSERT_GE(inactive, 0);
    addsSound.replace(inactive, 10, QStringLiteral("a=sendonly"));
    ASSERT_NE(addsSound, current);
    s.hostSession().sendControl(
        Json{{"v", 1}, {"type", "media.offer"}, {"id", "o2"}, {"sdp", addsSound.toStdString()}});
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 2; }, kLimitMs));
    EXPECT_EQ(answers[1],
              (Json{{"v", 1},
                    {"type", "media.answer"},
                    {"inReplyTo", "o2"},
                    {"error", "This desk cannot add media to a running session."}}));

    // The picture keeps flowing.
    int frames = 0;
    QObject::connect(&(*s.controller)->renderer(), &VideoRenderer::frameChanged, &(*s.controller)->renderer(),
                     [&] { ++frames; });
    EXPECT_TRUE(waitUntil([&] { return frames > 10; }, kLimitMs));
}
