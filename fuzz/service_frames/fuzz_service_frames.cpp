// The service's frames as the desk takes them: each line is one text frame of the signaling
// socket, read by the link's intake and decoded into its event (sessions asked for, accepted,
// ended and described; permissions, notices, pushes, signals), in order, on a desk that is
// online. The first line may be "host" or "controller": the desk is then already in session
// "s1" in that role. Bad frames are dropped or end what they name; none may crash the desk.
#include "offline_desk.h"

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
    bool first = true;
    fvfuzz::forEachLine({reinterpret_cast<const char*>(data), size}, [&](std::string_view line) {
        if (std::exchange(first, false) && (line == "host" || line == "controller")) {
            desk.enter(line == "host");
            return;
        }
        desk.push(line);
    });
    return 0;
}
