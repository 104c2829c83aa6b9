// A long run of sessions between the same two desks, each in a process of its own, against the
// development service in a third (all on loopback): this process is the controller and starts
// the host as a child of itself. Each session is asked for, accepted by the host's prompt, shows
// a moving 1280x720 picture for 5 s and is ended by the controller. After each session both desk
// processes are measured: resident memory, open file descriptors and threads. Goals: every
// session shows its first picture, neither desk process ends, and after the last session
// neither holds more than 10 % more memory than after the 10th, nor any more descriptors or
// threads.
//   bench-session-soak [sessions=100] [--show-ms=5000]
#include "desk/desk.h"
#include "media/video_renderer.h"
#include "platform/memory.h"
#include "support/service_desk.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kLimitMs = 60'000;
// What the processes settle for before they are measured after a session.
constexpr int kSettleMs = 1'000;
// The session after which the baseline is taken.
constexpr int kBaselineSession = 10;

struct Usage {
    double residentMb = 0;
    int threads = 0;
    int descriptors = 0;
};

Usage usageOf(qint64 pid)
{
    Usage usage;
    const QString dir = QStringLiteral("/proc/%1").arg(pid);
    QFile status(dir + QStringLiteral("/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                usage.residentMb = line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
            else if (line.startsWith("Threads:"))
                usage.threads = line.mid(8).trimmed().toInt();
        }
    }
    usage.descriptors = int(
        QDir(dir + QStringLiteral("/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
    return usage;
}

// The host: online on `endpoint`, it prints "online <public id>", accepts every request and
// prints "idle" each time a session of its own has gone.
int runHost(int argc, char** argv, const QString& endpoint)
{
    fv::limitMallocArenas();
    QCoreApplication app(argc, argv);
    fvtest::CaptureDouble capture(QSize(1280, 720));
    fvtest::ServiceDesk host(endpoint, QStringLiteral("Studio"));
    if (!host.online()) {
        std::fprintf(stderr, "the host did not go online\n");
        return 2;
    }
    bool inSession = false;
    QObject::connect(host.client.get(), &fv::Desk::changed, host.client.get(), [&] {
        if (host->session()) {
            inSession = true;
        } else if (inSession) {
            inSession = false;
            std::printf("idle\n");
            std::fflush(stdout);
        }
    });
    std::printf("online %s\n", qPrintable(host->identity().publicId()));
    std::fflush(stdout);
    return app.exec();
}

// Lines a child process prints, read as they come.
class Lines {
public:
    explicit Lines(QProcess& process) : m_process(process)
    {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] {
            m_buffer += m_process.readAllStandardOutput();
            qsizetype end;
            while ((end = m_buffer.indexOf('\n')) >= 0) {
                m_lines << QString::fromUtf8(m_buffer.left(end));
                m_buffer.remove(0, end + 1);
            }
        });
    }
    const QStringList& all() const { return m_lines; }
    // The first line starting with `prefix`, without it; "" until there is one.
    QString after(const QString& prefix) const
    {
        for (const QString& line : m_lines)
            if (line.startsWith(prefix))
                return line.mid(prefix.size());
        return QString();
    }

private:
    QProcess& m_process;
    QByteArray m_buffer;
    QStringList m_lines;
};

void printRow(const char* label, const Usage& u)
{
    std::printf("    %-22s %7.1f MB  %4d fds  %3d threads\n", label, u.residentMb, u.descriptors, u.threads);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--host") == 0)
        return runHost(argc, argv, QString::fromUtf8(argv[2]));

    int sessions = 100;
    int showMs = 5'000;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--show-ms=", 10) == 0)
            showMs = std::max(0, std::atoi(argv[i] + 10));
        else
            sessions = std::max(kBaselineSession, std::atoi(argv[i]));
    }
    fv::limitMallocArenas();
    QCoreApplication app(argc, argv);

    QProcess service;
    Lines serviceLines(service);
    service.start(QStringLiteral(FV_DEVSERVICE_PROGRAM), {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    const QString prefix = QStringLiteral("farolivent-devservice: listening on ");
    if (!fvtest::waitUntil([&] { return !serviceLines.after(prefix).isEmpty(); }, kLimitMs)) {
        std::fprintf(stderr, "the development service did not start\n");
        return 2;
    }
    const QString endpoint = serviceLines.after(prefix).section(u' ', 0, 0);

    QProcess hostProcess;
    hostProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Lines hostLines(hostProcess);
    hostProcess.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--host"), endpoint});
    const auto stop = [&](int code) {
        for (QProcess* p : {&hostProcess, &service}) {
            p->kill();
            p->waitForFinished(5'000);
        }
        return code;
    };
    fvtest::ServiceDesk controller(endpoint, QStringLiteral("Laptop"));
    if (!controller.online()
        || !fvtest::waitUntil([&] { return !hostLines.after(QStringLiteral("online ")).isEmpty(); }, kLimitMs)) {
        std::fprintf(stderr, "the desks did not go online\n");
        return stop(2);
    }
    const QString hostId = hostLines.after(QStringLiteral("online "));
    const qint64 hostPid = hostProcess.processId();
    const qint64 ownPid = QCoreApplication::applicationPid();

    int frames = 0;
    QObject::connect(&controller->renderer(), &fv::VideoRenderer::frameChanged, &app, [&] { ++frames; });
    std::vector<Usage> hostUsage, controllerUsage;
    std::vector<qint64> firstPictureMs;
    int fewestFrames = INT_MAX;
    std::printf("soak: %d sessions, 1280x720 moving picture shown %d ms each, host pid %lld\n", sessions, showMs,
                hostPid);
    for (int n = 1; n <= sessions; ++n) {
        QElapsedTimer clock;
        clock.start();
        try {
            fvtest::await(controller->request(hostId), kLimitMs);
        } catch (...) {
            std::fprintf(stderr, "session %d: the request failed: %s\n", n, qPrintable(controller->statusText()));
            return stop(1);
        }
        if (!fvtest::waitUntil([&] { return controller->renderer().hasPicture(); }, kLimitMs)) {
            std::fprintf(stderr, "session %d: no first picture: %s / %s\n", n, qPrintable(controller->noticeText()),
                         qPrintable(controller->statusText()));
            return stop(1);
        }
        firstPictureMs.push_back(clock.elapsed());
        frames = 0;
        fvtest::waitUntil([] { return false; }, showMs);
        fewestFrames = std::min(fewestFrames, frames);
        try {
            fvtest::await(controller->end(QStringLiteral("controller_stopped")), kLimitMs);
        } catch (...) {
        }
        if (!fvtest::waitUntil(
                [&] { return !controller->session() && hostLines.all().count(QStringLiteral("idle")) >= n; },
                kLimitMs)) {
            std::fprintf(stderr, "session %d did not end on both desks\n", n);
            return stop(1);
        }
        if (hostProcess.state() != QProcess::Running) {
            std::fprintf(stderr, "session %d: the host process ended (exit %d)\n", n, hostProcess.exitCode());
            return stop(1);
        }
        fvtest::waitUntil([] { return false; }, kSettleMs);
        hostUsage.push_back(usageOf(hostPid));
        controllerUsage.push_back(usageOf(ownPid));
        std::printf("  session %3d: first picture %5lld ms, %3d frames in %d ms; host %6.1f MB %3d fds %3d thr; "
                    "controller %6.1f MB %3d fds %3d thr\n",
                    n, firstPictureMs.back(), frames, showMs, hostUsage.back().residentMb, hostUsage.back().descriptors,
                    hostUsage.back().threads, controllerUsage.back().residentMb, controllerUsage.back().descriptors,
                    controllerUsage.back().threads);
        std::fflush(stdout);
    }

    std::vector<qint64> sorted = firstPictureMs;
    std::sort(sorted.begin(), sorted.end());
    std::printf("soak over %d sessions: every session showed its first picture (median %lld ms, slowest %lld ms); "
                "fewest frames in a session's %d ms: %d\n",
                sessions, sorted[sorted.size() / 2], sorted.back(), showMs, fewestFrames);
    bool met = fewestFrames > 0;
    for (const auto& [name, usage] : {std::pair{"host", &hostUsage}, std::pair{"controller", &controllerUsage}}) {
        const Usage& base = (*usage)[kBaselineSession - 1];
        const Usage& last = usage->back();
        const double ratio = last.residentMb / base.residentMb;
        std::printf("  %s process:\n", name);
        printRow("after session 10:", base);
        printRow(qPrintable(QStringLiteral("after session %1:").arg(sessions)), last);
        std::printf("    memory ratio %.3f (goal <= 1.10), descriptors %+d, threads %+d (goal: none more)\n", ratio,
                    last.descriptors - base.descriptors, last.threads - base.threads);
        met = met && ratio <= 1.10 && last.descriptors <= base.descriptors && last.threads <= base.threads;
    }
    std::printf("%s\n", met ? "all goals met" : "a goal was missed");
    return stop(met ? 0 : 1);
}
