// The files channel as this desk takes it in session "s1": each line is one frame from the
// partner over the channel (text frames read as file messages: offers, answers, results,
// cancels; a line that starts with "#" is a binary frame of the file under way), taken in
// order by the session's files part, which writes what it receives into a temporary folder.
// A line "!accept", "!reject" or "!cancel" is this desk's user answering the offer or
// cancelling. The first line chooses the role: "controller", else this desk hosts. Bad frames
// are refused or fail their transfer with a clear error; none may crash the desk.
#include "offline_desk.h"

#include "session/files/session_files.h"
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
    const bool host = !text.starts_with("controller\n");
    desk.enter(host);
    const auto channels = fv::MemoryDataChannel::pair(QStringLiteral("files"), fv::RtcDataChannelInit{});
    const std::shared_ptr<fv::MemoryDataChannel> partner = channels.second;
    desk.desk().session()->files().attach(channels.first);
    desk.settle();
    fvfuzz::forEachLine(text, [&](std::string_view line) {
        fv::Session* session = desk.desk().session();
        if (!session || partner->readyState() != fv::RtcDataChannelState::Open)
            return;
        if (line == "!accept" || line == "!reject")
            session->files().acceptFile(line == "!accept");
        else if (line == "!cancel")
            session->files().cancelFile();
        else if (line.starts_with('#'))
            partner->send(fvfuzz::bytesOf(line.substr(1)));
        else
            partner->send(QString::fromUtf8(line.data(), qsizetype(line.size())));
        desk.settle();
    });
    return 0;
}
