#include "engine_pair.h"

#include "platform/async.h"
#include "platform/clock.h"

#include <QEventLoop>
#include <QTimer>

namespace fvbench {

namespace {

fv::RtcConfiguration loopback()
{
    fv::RtcConfiguration configuration;
    configuration.localAddresses = {QStringLiteral("127.0.0.1")};
    // FV_BENCH_JITTER_MS tries another jitter-buffer latency against the engine's own.
    bool ok = false;
    // ok ends up false when the variable is unset or not an integer. 0 is accepted, and a negative
    // value leaves the default.
    const int jitterMs = qEnvironmentVariableIntValue("FV_BENCH_JITTER_MS", &ok);
    if (ok && jitterMs >= 0)
        configuration.jitterLatencyMs = jitterMs;
    return configuration;
}

} // namespace

EnginePair::EnginePair(fv::WebrtcbinEngine* answererEngine)
    : m_offererEngine(fv::RealClock::instance()), m_answererEngine(fv::RealClock::instance())
{
    m_offerer = m_offererEngine.createPeerConnection(loopback());
    m_answerer = (answererEngine ? *answererEngine : m_answererEngine).createPeerConnection(loopback());
    wire(*m_offerer, *m_answerer, m_pendingAtAnswerer);
    wire(*m_answerer, *m_offerer, m_pendingAtOfferer);
}

EnginePair::~EnginePair()
{
    m_answerer->close();
    m_offerer->close();
}

void EnginePair::wire(fv::RtcPeerConnection& self, fv::RtcPeerConnection& other,
                      std::vector<fv::RtcIceCandidate>& pendingAtOther)
{
    QObject::connect(&self, &fv::RtcPeerConnection::iceCandidate, &self,
                     [&other, &pendingAtOther](const fv::RtcIceCandidate& c) {
                         if (c.candidate.isEmpty())
                             return;
                         // An early candidate is kept for negotiate; a later one is handed over at
                         // once, without waiting for the result.
                         if (other.remoteDescription())
                             fv::startDetached(other.addIceCandidate(c));
                         else
                             pendingAtOther.push_back(c);
                     });
}

bool EnginePair::negotiate()
{
    bool ok = false;
    bool finished = false;
    auto run = [&]() -> QCoro::Task<void> {
        try {
            auto offerTask = m_offerer->createOffer();
            auto offer = co_await std::move(offerTask);
            auto setOffer = m_offerer->setLocalDescription(offer);
            co_await std::move(setOffer);
            auto applyOffer = m_answerer->setRemoteDescription(offer);
            co_await std::move(applyOffer);
            // Moved into a local because a co_await can return to the event loop, where the
            // candidate handler could otherwise append to the vector being walked.
            for (auto pending = std::move(m_pendingAtAnswerer); const auto& c : pending) {
                auto add = m_answerer->addIceCandidate(c);
                co_await std::move(add);
            }
            auto answerTask = m_answerer->createAnswer();
            auto answer = co_await std::move(answerTask);
            auto setAnswer = m_answerer->setLocalDescription(answer);
            co_await std::move(setAnswer);
            auto applyAnswer = m_offerer->setRemoteDescription(answer);
            co_await std::move(applyAnswer);
            for (auto pending = std::move(m_pendingAtOfferer); const auto& c : pending) {
                auto add = m_offerer->addIceCandidate(c);
                co_await std::move(add);
            }
            ok = true;
        } catch (const std::exception& e) {
            qWarning("negotiation failed: %s", e.what());
        }
        finished = true;
    };
    auto task = run();
    // finished is set after a caught error too, which ends the wait early. If 10 seconds pass
    // first, ok is still false and so is the result.
    spinUntil([&] { return finished; }, 10000);
    return ok;
}

bool spinUntil(const std::function<bool()>& done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(1);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    // Asks again, so a condition that came true just as the timeout fired still counts.
    return done();
}

} // namespace fvbench
