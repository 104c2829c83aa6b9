// The control channel's intake on a desk in session "s1": each line is one text frame from the
// partner, read by the channel (size, JSON, `v`, `type`), admitted by the session's rule and
// handed to the handler of its kind with that kind's checks (permission, hello, sign-in, stop,
// input, heartbeat, chat and clipboard, features, sound, media, quality, inactivity, window).
// The first line chooses the role, "controller" or else host, and with "unattended" in it the
// session is unattended (the sign-in messages then come first). A frame whose first character
// is "#" goes in as a binary frame. Bad messages are dropped or end the session;
// none may crash the desk.
#include "offline_desk.h"

#include "session/control_channel.h"
#include "session/session.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fvfuzz::startApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fvfuzz::OfflineDesk desk;
    desk.goOnline();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string_view first = text.substr(0, text.find('\n'));
    const bool host = !first.starts_with("controller");
    desk.enter(host, "active", first.find("unattended") != std::string_view::npos ? "unattended" : "attended");
    // The partner's end stays open beside this desk's for the session's replies.
    const auto channels = fv::MemoryDataChannel::pair(QStringLiteral("control"));
    desk.desk().session()->controlChannel().take(channels.first);
    desk.settle();
    fvfuzz::forEachLine(text, [&](std::string_view line) {
        fv::Session* session = desk.desk().session();
        if (!session)
            return;
        const bool binary = line.starts_with('#');
        session->controlChannel().frame(binary, fvfuzz::bytesOf(binary ? line.substr(1) : line));
        desk.settle();
    });
    return 0;
}
