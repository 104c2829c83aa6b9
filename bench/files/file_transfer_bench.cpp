// File transfer speed and memory: a controller in this process sends a file to a host in a
// second process (the same program, started with --receive), both desks of the development
// service running here on loopback, over real WebRTC. Both sides lift the 100 MiB limit that
// the product keeps. The time runs from the host's "file.accept" arriving to its "file.result"
// arriving; the baseline is raw webrtcbin's data-channel throughput with 16 KiB messages,
// measured by bench-datachannel-throughput in the same run. Each side's peak resident memory
// is measured per transfer (the high-water mark is reset before each), for a small file first
// and then the large one.
//
//   bench-file-transfer [large MiB = 1024] [small MiB = 64]
#include "dev_service.h"

#include "desk/desk.h"
#include "session/files/desk_files.h"
#include "session/files/session_files.h"
#include "support/memory_file_places.h"
#include "support/service_desk.h"
#include "media/rtc_data_channel.h"
#include "session/session_peer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>

namespace {

// Ten minutes for each single wait, not for the whole run.
constexpr int kLimitMs = 600'000;
// 4 GiB. The cast comes before the shift because the value does not fit a 32-bit int.
constexpr qint64 kLiftedLimit = qint64(4) << 30;

// A line of /proc/self/status in kB.
qint64 statusKb(const char* key)
{
    // Stays 0 when the file cannot be opened or no line starts with the key. The key is passed
    // with its colon ("VmHWM:"), and atoll skips the blanks after it and stops before " kB".
    qint64 kb = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const size_t length = std::strlen(key);
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, key, length) == 0)
                kb = std::atoll(line + length);
        std::fclose(f);
    }
    return kb;
}

// Starts the peak resident size again from the size now.
void resetPeak()
{
    // Writing 5 to clear_refs makes the kernel set VmHWM back to the present resident size. If the
    // file cannot be opened, VmHWM goes on covering the whole life of the process.
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// The host: accepts every offer; after each file it has saved it prints its peak memory.
int receive(const QString& endpoint)
{
    QTemporaryDir dir;
    auto places = std::make_shared<fv::MemoryFilePlaces>();
    QDir(dir.path()).mkpath(QStringLiteral("Downloads"));
    places->downloads = dir.filePath(QStringLiteral("Downloads"));
    places->staging = dir.filePath(QStringLiteral("staging"));
    fvtest::CaptureDouble capture;
    fvtest::ServiceDesk host(endpoint, QStringLiteral("Receiver"), true);
    host->deskFiles().setPlaces(places);
    host->deskFiles().setFileSizeLimit(kLiftedLimit);
    if (!host.online())
        return 2;
    std::printf("id %s\n", qPrintable(host->identity().publicId()));
    // Standard output is a pipe here and so fully buffered; without the flush the parent would go
    // on waiting for the id.
    std::fflush(stdout);
    // Desk::changed can come many times for one session, and this keeps the inner connection to
    // one per session. QPointer turns null when the session is destroyed, so a later session at
    // the same address is still taken as new.
    QPointer<fv::Session> watched;
    int saved = 0;
    QObject::connect(host.client.get(), &fv::Desk::changed, host.client.get(), [&] {
        fv::Session* session = host->session();
        if (!session || watched == session)
            return;
        watched = session;
        QObject::connect(&session->files(), &fv::files::SessionFiles::changed, session, [&, session] {
            fv::files::SessionFiles& files = session->files();
            // The signal does not say what changed, so accepted() keeps an offer from being
            // accepted twice. The peak is reset just before accepting, so that it covers this file
            // alone.
            if (files.incomingFile() && !files.incomingFile()->accepted()) {
                resetPeak();
                files.acceptFile(true);
            }
            // A count that differs from the last one seen means that a file has just been saved.
            if (host->deskFiles().savedCount() != saved) {
                saved = host->deskFiles().savedCount();
                // The peak must stay at the end of the line, where the expression in sendOne looks
                // for it.
                std::printf("saved %s peak %lld\n", qPrintable(files.fileStatus()),
                            static_cast<long long>(statusKb("VmHWM:")));
                std::fflush(stdout);
                // Room for the next file.
                for (const QString& name : QDir(*places->downloads).entryList(QDir::Files))
                    QFile::remove(QDir(*places->downloads).filePath(name));
            }
        });
    });
    // Runs until the parent kills the process; the connected lambdas use this function's locals by
    // reference, which live as long as the loop.
    return QCoreApplication::exec();
}

// The result of one transfer. main compares the peaks of the small and the large file to see
// whether memory grows with file size.
struct Outcome {
    double mbits = 0;
    qint64 senderPeakKb = 0;
    qint64 receiverPeakKb = 0;
};

bool writeRandom(const QString& path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // One block is refilled for each MiB, so writing a large file adds only 1 MiB of buffer to
    // this process, whose peak memory is measured later.
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 left = bytes; left > 0; left -= block.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        const qint64 n = std::min<qint64>(left, block.size());
        if (file.write(block.constData(), n) != n)
            return false;
    }
    return true;
}

// Sends one file over the open session and waits until both processes are done with it. Gives
// nullopt when the offer fails or the time runs out.
std::optional<Outcome> sendOne(fvtest::ServiceDesk& controller, QProcess& receiver, const QString& path,
                               const QString& name)
{
    fv::files::SessionFiles& files = controller->session()->files();
    const std::shared_ptr<fv::RtcDataChannel> channel = controller->session()->peer().filesChannel();
    QElapsedTimer clock;
    // -1 means that the message has not arrived yet.
    qint64 acceptedNs = -1;
    qint64 resultNs = -1;
    // The host's "file.accept" and "file.result" as they arrive on the files channel.
    const QMetaObject::Connection watching = QObject::connect(
        channel.get(), &fv::RtcDataChannel::message, &files, [&](const fv::RtcDataChannelMessage& message) {
            if (message.binary)
                return;
            // With exceptions turned off, text that is not JSON gives a value that is no object,
            // and the type stays empty.
            const fv::Json frame = fv::Json::parse(message.data.toStdString(), nullptr, false);
            const std::string type = frame.is_object() ? frame.value("type", std::string()) : std::string();
            // Only the first accept counts, and a result counts only after it, so the difference
            // of the two times cannot be negative.
            if (type == "file.accept" && acceptedNs < 0)
                acceptedNs = clock.nsecsElapsed();
            if (type == "file.result" && acceptedNs >= 0 && resultNs < 0)
                resultNs = clock.nsecsElapsed();
        });
    resetPeak();
    // The clock starts before the offer, but the time up to the accept drops out in the
    // subtraction below.
    clock.start();
    try {
        fvtest::await(files.sendFiles({path}), kLimitMs);
    } catch (const std::exception&) {
        std::fprintf(stderr, "%s was not offered: %s\n", qPrintable(name), qPrintable(files.fileStatus()));
        return std::nullopt;
    }
    QString saved;
    // The host's "saved" line comes through the pipe and "file.result" through the data channel,
    // in no fixed order, so the wait asks for both and for the sender to be finished.
    const bool done = fvtest::waitUntil(
        [&] {
            while (receiver.canReadLine()) {
                const QString line = QString::fromUtf8(receiver.readLine()).trimmed();
                if (line.startsWith(QStringLiteral("saved ")))
                    saved = line;
            }
            return !saved.isEmpty() && resultNs >= 0 && !files.sending();
        },
        kLimitMs);
    // The lambda refers to this call's locals, so it must be disconnected before they go; the next
    // transfer connects its own.
    QObject::disconnect(watching);
    if (!done) {
        std::fprintf(stderr, "%s did not arrive: %s\n", qPrintable(name), qPrintable(files.fileStatus()));
        return std::nullopt;
    }
    Outcome outcome;
    const qint64 bytes = QFileInfo(path).size();
    // Bits divided by microseconds are Mbit/s: 64 MiB are 536,870,912 bits, which in 0.5 s
    // (500,000 µs) give about 1,074 Mbit/s.
    outcome.mbits = double(bytes) * 8.0 / (double(resultNs - acceptedNs) / 1000.0);
    outcome.senderPeakKb = statusKb("VmHWM:");
    outcome.receiverPeakKb = QRegularExpression(QStringLiteral("peak (\\d+)$")).match(saved).captured(1).toLongLong();
    return outcome;
}

// Raw webrtcbin with 16 KiB messages, from the data-channel benchmark beside this program.
double rawMbits(qint64 megabytes)
{
    QProcess raw;
    raw.start(QCoreApplication::applicationDirPath() + QStringLiteral("/bench-datachannel-throughput"),
              {QString::number(megabytes), QStringLiteral("1"), QStringLiteral("raw")});
    // Also false when the program cannot be started. main then prints 0.00 as the ratio.
    if (!raw.waitForFinished(kLimitMs))
        return 0;
    const QString out = QString::fromUtf8(raw.readAllStandardOutput());
    return QRegularExpression(QStringLiteral("raw webrtcbin\\s+(\\d+) Mbit/s")).match(out).captured(1).toDouble();
}

} // namespace

// Starts the service and the receiver, brings both desks online, opens a session and sends the
// small file, then the large one. Exits with 2 when the setup fails and with 1 when a transfer
// does.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 2 && std::strcmp(argv[1], "--receive") == 0)
        return receive(QString::fromUtf8(argv[2]));
    // atoi gives 0 for text that is no number, which becomes 1 MiB.
    const qint64 largeMiB = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1024;
    const qint64 smallMiB = argc > 2 ? std::max(1, std::atoi(argv[2])) : 64;

    fv::dev::DevService service;
    if (!service.start()) {
        std::fprintf(stderr, "the development service did not start\n");
        return 2;
    }
    QProcess receiver;
    // The receiver's error output goes straight to the terminal, which leaves only its standard
    // output in the pipe parsed here.
    receiver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    receiver.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--receive"), service.endpoint()});
    QString receiverId;
    fvtest::waitUntil(
        [&] {
            while (receiver.canReadLine()) {
                const QString line = QString::fromUtf8(receiver.readLine()).trimmed();
                if (line.startsWith(QStringLiteral("id ")))
                    receiverId = line.mid(3);
            }
            // A receiver that ends early, as it does when it cannot go online, also ends the wait;
            // the id then stays empty and is reported below.
            return !receiverId.isEmpty() || receiver.state() == QProcess::NotRunning;
        },
        kLimitMs);
    fvtest::ServiceDesk controller(service.endpoint(), QStringLiteral("Sender"), true);
    controller->deskFiles().setFileSizeLimit(kLiftedLimit);
    if (receiverId.isEmpty() || !controller.online()) {
        std::fprintf(stderr, "the desks did not go online\n");
        return 2;
    }
    fvtest::await(controller->request(receiverId), kLimitMs);
    if (!fvtest::waitUntil(
            [&] { return controller.channelsOpen() && controller->session()->files().fileDirection(true); },
            kLimitMs)) {
        std::fprintf(stderr, "no session with file transfer: %s\n", qPrintable(controller->statusText()));
        return 2;
    }

    QTemporaryDir dir;
    const QString small = dir.filePath(QStringLiteral("small.bin"));
    const QString large = dir.filePath(QStringLiteral("large.bin"));
    // Shifting by 20 turns MiB into bytes.
    if (!writeRandom(small, smallMiB << 20) || !writeRandom(large, largeMiB << 20)) {
        std::fprintf(stderr, "the files could not be written in %s\n", qPrintable(dir.path()));
        return 2;
    }
    // The small file goes first because its peaks are the baseline for the large one's; if it
    // fails, the large one is not tried.
    const std::optional<Outcome> first = sendOne(controller, receiver, small, QStringLiteral("small.bin"));
    const std::optional<Outcome> second = first ? sendOne(controller, receiver, large, QStringLiteral("large.bin"))
                                                : std::nullopt;
    // The receiver's event loop has no end of its own. It is gone before the raw measurement
    // starts, so it takes no processor time from it.
    receiver.kill();
    receiver.waitForFinished();
    if (!second)
        return 1;
    const double raw = rawMbits(largeMiB);

    std::printf("file transfer between two processes, loopback:\n");
    std::printf("  %5lld MiB: %8.0f Mbit/s   peak memory sender %6.1f MiB, receiver %6.1f MiB\n",
                static_cast<long long>(smallMiB), first->mbits, first->senderPeakKb / 1024.0,
                first->receiverPeakKb / 1024.0);
    std::printf("  %5lld MiB: %8.0f Mbit/s   peak memory sender %6.1f MiB, receiver %6.1f MiB\n",
                static_cast<long long>(largeMiB), second->mbits, second->senderPeakKb / 1024.0,
                second->receiverPeakKb / 1024.0);
    std::printf("  raw webrtcbin data channel (16 KiB messages, %lld MiB): %8.0f Mbit/s\n",
                static_cast<long long>(largeMiB), raw);
    std::printf("  files / raw            %6.2f   (goal: >= 0.75)\n", raw > 0 ? second->mbits / raw : 0.0);
    // Peaks of 90,112 kB and then 102,400 kB give a growth of 12.0 MiB.
    std::printf("  peak growth, sender    %6.1f MiB (goal: <= 32)\n",
                (second->senderPeakKb - first->senderPeakKb) / 1024.0);
    std::printf("  peak growth, receiver  %6.1f MiB (goal: <= 32)\n",
                (second->receiverPeakKb - first->receiverPeakKb) / 1024.0);
    return 0;
}
