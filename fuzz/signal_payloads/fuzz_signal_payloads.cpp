// The "signal" frames of the session's peer connection as this desk reads them: the partner's
// description (offer to a host, answer to a controller) and its ICE candidates, each checked
// and handed to the peer connection (the in-memory engine, where the partner's connection is
// "memory-1"). Each line is one frame: a line that starts with "{" gives the members after
// `type` "signal" and `sessionId` "s1"; any other line is a candidate's payload. The first line
// chooses the role: "controller", else this desk hosts. Bad payloads fail the session's signal
// with a clear error, never a crash.
#include "offline_desk.h"

#include "session/session.h"
#include "session/session_peer.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fvfuzz::startApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static int captures = 0;
    fvfuzz::OfflineDesk desk;
    std::shared_ptr<fv::RtcPeerConnection> partner = desk.engine->createPeerConnection({});
    desk.goOnline();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool host = !text.starts_with("controller\n");
    fv::Session& session = desk.enter(host, "accepted");
    QString capture;
    if (host) {
        // The host shares a screen capture of its own.
        capture = QStringLiteral("fuzz-capture-%1").arg(++captures);
        fv::LocalStreams::instance().createScreenCastTrack(capture, capture + QStringLiteral("-video"));
        fvtest::SessionBuilder::captureStream(session, capture);
    }
    desk.push(fvfuzz::Json{{"type", "session.accepted"}, {"session", fvfuzz::sessionFor(host, "accepted")}}.dump());
    fvfuzz::forEachLine(text, [&](std::string_view line) {
        if (!desk.desk().session())
            return;
        std::string frame = R"({"type":"signal","sessionId":"s1",)";
        if (line.starts_with('{'))
            frame.append(line.substr(1));
        else
            frame.append(R"("kind":"candidate","payload":)").append(line).append("}");
        desk.push(frame);
    });
    partner->close();
    if (!capture.isEmpty())
        fv::LocalStreams::instance().releaseStream(capture);
    return 0;
}
