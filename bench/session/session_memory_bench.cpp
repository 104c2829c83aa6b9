// Resident memory of one process over many sessions: two desks of the development service
// (in-process, loopback), each session with real WebRTC and a 1280x720 moving picture that
// the controller shows, ended by the controller. The App's main limits the heap's arenas;
// this program does the same unless given --no-arena-limit, which shows what the limit saves.
// The baseline is the resident size after the first session of the same run.
//   bench-session-memory [sessions=20] [--no-arena-limit]
#include "dev_service.h"

#include "desk/desk.h"
#include "media/video_renderer.h"
#include "platform/memory.h"
#include "support/service_desk.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kLimitMs = 60'000;
// How long each session shows the picture before the controller ends it.
constexpr int kShowMs = 2'000;

// VmRSS of this process, in MB.
double residentMb()
{
    double kb = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "VmRSS:", 6) == 0)
                kb = std::atof(line + 6);
        std::fclose(f);
    }
    return kb / 1024.0;
}

// One session from the request to both sides being closed; false when a step did not happen.
bool oneSession(fvtest::ServiceDesk& host, fvtest::ServiceDesk& controller)
{
    try {
        fvtest::await(controller->request(host->identity().publicId()), kLimitMs);
    } catch (...) {
        return false;
    }
    if (!fvtest::waitUntil([&] { return controller->renderer().hasPicture(); }, kLimitMs))
        return false;
    fvtest::waitUntil([] { return false; }, kShowMs);
    fvtest::await(controller->end(QStringLiteral("controller_stopped")), kLimitMs);
    return fvtest::waitUntil([&] { return !host->session() && !controller->session(); }, kLimitMs);
}

} // namespace

int main(int argc, char** argv)
{
    bool limit = true;
    int sessions = 20;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-arena-limit") == 0)
            limit = false;
        else
            sessions = std::max(2, std::atoi(argv[i]));
    }
    if (limit)
        fv::limitMallocArenas();
    QCoreApplication app(argc, argv);

    fvtest::CaptureDouble capture(QSize(1280, 720));
    fv::dev::DevService service;
    if (!service.start()) {
        std::fprintf(stderr, "the development service did not start\n");
        return 2;
    }
    fvtest::ServiceDesk host(service.endpoint(), QStringLiteral("Studio"));
    fvtest::ServiceDesk controller(service.endpoint(), QStringLiteral("Laptop"));
    if (!host.online() || !controller.online()) {
        std::fprintf(stderr, "the desks did not go online\n");
        return 2;
    }
    const double before = residentMb();
    std::vector<double> after;
    for (int n = 1; n <= sessions; ++n) {
        if (!oneSession(host, controller)) {
            std::fprintf(stderr, "session %d did not run: %s / %s\n", n, qPrintable(host->noticeText()),
                         qPrintable(controller->noticeText()));
            return 2;
        }
        // Let deferred deletions and the trims after the end run.
        fvtest::waitUntil([] { return false; }, 300);
        after.push_back(residentMb());
        std::printf("  after session %2d: %6.1f MB\n", n, after.back());
        std::fflush(stdout);
    }
    const double ratio = after.back() / after.front();
    std::printf("resident memory over %d sessions, 1280x720, arena limit %s\n", sessions,
                limit ? std::to_string(fv::kMallocArenas).c_str() : "none");
    std::printf("  online, before the first session: %6.1f MB\n", before);
    std::printf("  after the first session:          %6.1f MB\n", after.front());
    std::printf("  after session %d:                 %6.1f MB   ratio %.3f (goal <= 1.10)\n", sessions, after.back(),
                ratio);
    return ratio <= 1.10 ? 0 : 1;
}
