// A host peer in a process of its own, for tests that make a peer vanish by killing it: it
// answers the offer read from standard input, sends a generated picture, and writes its answer
// and candidates to standard output, one JSON object a line. It ends when its input closes.
#include "media/webrtcbin_engine.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "signal_lines.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

using namespace fv;

namespace {

// State shared by main()'s input handler and the answer() coroutine. Until remoteSet is true,
// incoming candidates are parked in pending; answer() flips the flag and then adds the parked
// ones, so none is handed over before the offer has been applied.
struct Peer {
    std::shared_ptr<RtcPeerConnection> pc;
    bool remoteSet = false;
    std::vector<RtcIceCandidate> pending;
};

void writeLine(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    // Output to a pipe is block-buffered, so without the flush a short line would stay here while
    // the reader waits for it.
    std::fflush(stdout);
}

// Both parameters are taken by value: the coroutine is started detached and runs on after the
// input handler has returned, so references to the handler's locals would dangle at the first
// suspension.
QCoro::Task<void> answer(std::shared_ptr<Peer> peer, RtcSessionDescription offer)
{
    auto apply = peer->pc->setRemoteDescription(offer);
    co_await std::move(apply);
    peer->remoteSet = true;
    // The list is moved into the loop's own variable because each co_await can let the input
    // handler run. A candidate read meanwhile sees remoteSet and is added directly, so nothing
    // changes the list being walked.
    for (auto pending = std::move(peer->pending); const auto& c : pending) {
        auto add = peer->pc->addIceCandidate(c);
        co_await std::move(add);
    }
    auto create = peer->pc->createAnswer();
    const RtcSessionDescription description = co_await std::move(create);
    auto set = peer->pc->setLocalDescription(description);
    co_await std::move(set);
    writeLine(fvtest::descriptionLine(description));
}

VideoFrame frame(int n)
{
    VideoFrame f;
    f.width = 160;
    f.height = 120;
    f.stride = f.width * 4;
    // One grey value fills the whole picture, 160 * 4 * 120 = 76800 bytes, and it steps by one
    // each frame. It wraps after 255, so frame 256 looks like frame 0.
    f.data = QByteArray(qsizetype(f.stride) * f.height, char(n & 0xff));
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    WebrtcbinEngine engine(RealClock::instance());
    RtcConfiguration configuration;
    configuration.localAddresses = {QStringLiteral("127.0.0.1")};
    auto peer = std::make_shared<Peer>();
    peer->pc = engine.createPeerConnection(configuration);
    auto track = engine.createLocalVideoTrack();
    auto stream = engine.createMediaStream(QStringLiteral("screen"));
    stream->addTrack(track);
    peer->pc->addTrack(track, {stream});
    QObject::connect(peer->pc.get(), &RtcPeerConnection::iceCandidate, peer->pc.get(), [](const RtcIceCandidate& c) {
        if (!c.candidate.isEmpty())
            writeLine(fvtest::candidateLine(c));
    });

    QByteArray input;
    QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char buffer[65536];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            // At end of input the descriptor stays readable, so the notifier would keep firing
            // until the loop has really stopped.
            notifier.setEnabled(false);
            app.quit();
            return;
        }
        input.append(buffer, n);
        // A read can end in the middle of a line or bring several. Complete lines are cut off the
        // front one by one, and an unfinished rest waits in input for the next read.
        for (qsizetype end; (end = input.indexOf('\n')) >= 0;) {
            const auto line = fvtest::parseSignalLine(input.left(end));
            input.remove(0, end + 1);
            if (!line)
                continue;
            if (line->description && line->description->type == RtcSdpType::Offer)
                startDetached(answer(peer, *line->description));
            else if (line->candidate && peer->remoteSet)
                startDetached(peer->pc->addIceCandidate(*line->candidate));
            else if (line->candidate)
                peer->pending.push_back(*line->candidate);
        }
    });

    int n = 0;
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, &pump, [&] { track->pushFrame(frame(n++)); });
    // Pictures are pushed about 30 times a second from the start, whether or not an offer has come
    // yet.
    pump.start(33);
    const int result = app.exec();
    peer->pc->close();
    return result;
}
