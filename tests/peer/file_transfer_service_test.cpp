// Files between two desks of the development service over real WebRTC on 127.0.0.1: both ways,
// empty, one byte over a chunk and a few MiB with progress; the size cap on both sides; a
// damaged copy; cancelling from either side; the host withdrawing a direction mid-transfer;
// offered names; keeping both or replacing; a busy receiver on the sender's manual clock; a
// full queue; a write failing while a file comes in; and a linked Downloads subfolder.
#include "dev_service.h"

#include "desk/unattended_hosting.h"
#include "session/files/desk_files.h"
#include "session/files/file_messages.h"
#include "session/files/file_store.h"
#include "session/files/session_files.h"
#include "support/manual_clock.h"
#include "support/memory_file_places.h"
#include "support/service_desk.h"
#include "support/session_builder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>

using namespace fv;
using namespace fvtest;

namespace {

constexpr int kLimitMs = kServiceLimitMs;

// A live desk whose received files go to folders of the test and whose dialogs answer from a
// script; every frame that arrives on its files channel is noted.
struct FileDesk {
    QTemporaryDir dir;
    std::shared_ptr<MemoryFilePlaces> places = std::make_shared<MemoryFilePlaces>();
    ScriptedFileDialogs dialogs;
    ServiceDesk desk;
    QList<RtcDataChannelMessage> arrived;
    QStringList statuses;

    FileDesk(const QString& endpoint, const QString& name, Clock* clock = nullptr) : desk(endpoint, name, true, clock)
    {
        QDir(dir.path()).mkpath(QStringLiteral("Downloads"));
        places->downloads = dir.filePath(QStringLiteral("Downloads"));
        places->staging = dir.filePath(QStringLiteral("staging"));
        desk->deskFiles().setPlaces(places);
        desk->deskFiles().setDialogs(&dialogs, &dialogs, &dialogs);
    }
    files::SessionFiles& files() { return desk->session()->files(); }
    std::shared_ptr<RtcDataChannel> channel() { return desk->session()->peer().filesChannel(); }
    // Notes the frames of the files channel and every status the files part shows.
    void watch()
    {
        QObject::connect(channel().get(), &RtcDataChannel::message, channel().get(),
                         [this](const RtcDataChannelMessage& m) { arrived << m; });
        QObject::connect(&files(), &files::SessionFiles::changed, &files(), [this] {
            if (statuses.isEmpty() || statuses.back() != files().fileStatus())
                statuses << files().fileStatus();
        });
    }
    QList<qsizetype> binarySizes() const
    {
        QList<qsizetype> sizes;
        for (const auto& m : arrived)
            if (m.binary)
                sizes << m.data.size();
        return sizes;
    }
    // The text messages of `type` that arrived.
    QList<Json> messages(const QString& type) const
    {
        QList<Json> found;
        for (const auto& m : arrived) {
            if (m.binary)
                continue;
            const Json message = Json::parse(m.data.toStdString(), nullptr, false);
            if (message.is_object() && message.value("type", std::string()) == type.toStdString())
                found << message;
        }
        return found;
    }
    QStringList leftovers() const
    {
        QStringList names;
        for (const QString& folder : {places->downloads.value_or(QString()), places->staging})
            for (const QString& entry : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
                if (files::temporaryName(entry))
                    names << entry;
        return names;
    }
};

QByteArray randomBytes(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

QString writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QCoro::Task<void> outcome(QCoro::Task<void> task, bool* done, bool* failed)
{
    try {
        co_await std::move(task);
    } catch (...) {
        *failed = true;
    }
    *done = true;
}

// Two desks in one session whose files channels are open: "Studio" hosts, "Laptop" controls.
class FileTransfer : public ::testing::Test {
protected:
    CaptureDouble capture;
    dev::DevService service;
    // The controller's clock when a test moves its time; it outlives the desks.
    std::unique_ptr<ManualClock> controllerClock;
    std::unique_ptr<FileDesk> host;
    std::unique_ptr<FileDesk> controller;

    void SetUp() override
    {
        ASSERT_NE(service.start(), 0);
        host = std::make_unique<FileDesk>(service.endpoint(), QStringLiteral("Studio"));
        controller = std::make_unique<FileDesk>(service.endpoint(), QStringLiteral("Laptop"), controllerClock.get());
        ASSERT_TRUE(host->desk.online());
        ASSERT_TRUE(controller->desk.online());
        fvtest::await(controller->desk->request(host->desk->identity().publicId()));
        ASSERT_TRUE(waitUntil([&] { return host->desk.channelsOpen() && controller->desk.channelsOpen(); }, kLimitMs))
            << host->desk->noticeText().toStdString() << " / " << controller->desk->noticeText().toStdString();
        ASSERT_TRUE(waitUntil(
            [&] {
                return controller->files().fileDirection(true) && controller->files().fileDirection(false)
                    && host->files().fileDirection(true) && host->files().fileDirection(false);
            },
            kLimitMs))
            << controller->desk->session()->capabilities().join(u',').toStdString() << " / "
            << host->desk->session()->capabilities().join(u',').toStdString() << " pending "
            << controller->desk->pending() << host->desk->pending();
        host->watch();
        controller->watch();
    }

    // Sends `bytes` as `name` from `from` to `to`, whose user accepts it; where it was saved.
    // `savedAt`: where the controller's user saves it (a name of its own when empty).
    QString transfer(FileDesk& from, FileDesk& to, const QString& name, const QByteArray& bytes, QString savedAt = {})
    {
        const QString path = writeFile(from.dir.filePath(name), bytes);
        if (savedAt.isEmpty())
            savedAt = to.dir.filePath(QStringLiteral("chosen-") + name);
        to.dialogs.saveAnswers.push_back(savedAt);
        fvtest::await(from.files().sendFiles({path}));
        if (!waitUntil([&] { return to.files().incomingFile() != nullptr; }, kLimitMs))
            return QStringLiteral("<no offer>");
        to.files().acceptFile(true);
        const bool toHost = &to == host.get();
        const bool delivered = waitUntil(
            [&] {
                if (toHost)
                    return from.files().fileStatus().startsWith(QStringLiteral("Delivered to"));
                return from.files().fileStatus() == QStringLiteral("File delivered and verified")
                    && !to.files().savingKept() && !to.files().keptFileName();
            },
            kLimitMs);
        if (!delivered)
            return QStringLiteral("<not delivered: ") + from.files().fileStatus() + u'>';
        return toHost ? host->places->downloads.value() + u'/' + name : savedAt;
    }
};

TEST_F(FileTransfer, FilesArriveIntactBothWays)
{
    const struct {
        qint64 size;
        QList<qsizetype> frames; // data frames the receiver gets (none listed: not checked)
    } sizes[] = {
        {0, {}},
        {16385, {16384, 1}},
        {2 * 1024 * 1024, {}},
    };
    int round = 0;
    for (const bool toHost : {true, false}) {
        FileDesk& from = toHost ? *controller : *host;
        FileDesk& to = toHost ? *host : *controller;
        for (const auto& c : sizes) {
            SCOPED_TRACE(testing::Message()
                         << (toHost ? "to the host, " : "to the controller, ") << c.size << " bytes");
            const QString name = QStringLiteral("file-%1.bin").arg(++round);
            const QByteArray bytes = randomBytes(c.size);
            to.arrived.clear();
            from.statuses.clear();
            const QString saved = transfer(from, to, name, bytes);
            EXPECT_EQ(readFile(saved), bytes) << saved.toStdString();
            if (c.size <= 16385) {
                EXPECT_EQ(to.binarySizes(), c.frames);
            }
            EXPECT_EQ(to.leftovers(), QStringList());
            if (toHost) {
                EXPECT_EQ(from.files().fileStatus(), QStringLiteral("Delivered to Studio's Downloads"));
                EXPECT_EQ(host->places->marked.back(), saved);
            } else {
                EXPECT_EQ(to.files().fileStatus(),
                          QStringLiteral("Saved chosen-") + name + QStringLiteral("; SHA-256 verified"));
            }
            if (c.size == 2 * 1024 * 1024) {
                // Progress climbs in whole percentages on the way.
                const QStringList progress = from.statuses.filter(QStringLiteral("Sending ") + name);
                EXPECT_GT(progress.size(), 10);
                EXPECT_TRUE(progress.contains(QStringLiteral("Sending ") + name + QStringLiteral(" · 50% of 2.0 MiB")));
            }
        }
    }
    EXPECT_EQ(host->desk->deskFiles().savedCount(), 3);
    EXPECT_EQ(controller->desk->deskFiles().savedCount(), 0);
}

// The largest file there may be, both ways: intact, with progress on both sides, and nothing
// left behind.
TEST_F(FileTransfer, AHundredMiBFileArrivesIntactBothWays)
{
    QByteArray bytes(100 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    for (const bool toHost : {true, false}) {
        SCOPED_TRACE(toHost ? "to the host" : "to the controller");
        FileDesk& from = toHost ? *controller : *host;
        FileDesk& to = toHost ? *host : *controller;
        from.statuses.clear();
        to.statuses.clear();
        const QString name = toHost ? QStringLiteral("up.bin") : QStringLiteral("down.bin");
        const QString saved = transfer(from, to, name, bytes);
        EXPECT_TRUE(readFile(saved) == bytes) << saved.toStdString();
        EXPECT_EQ(to.leftovers(), QStringList());
        for (FileDesk* side : {&from, &to}) {
            const QString verb = side == &from ? QStringLiteral("Sending ") : QStringLiteral("Receiving ");
            const QStringList progress = side->statuses.filter(verb + name);
            EXPECT_GT(progress.size(), 50) << verb.toStdString();
            EXPECT_TRUE(progress.contains(verb + name + QStringLiteral(" · 50% of 100.0 MiB")))
                << progress.join(u'|').left(400).toStdString();
        }
    }
}

TEST_F(FileTransfer, FilesOverTheCapAreRefusedOnBothSides)
{
    // The sender does not offer it.
    const QString path = controller->dir.filePath(QStringLiteral("big.bin"));
    {
        QFile big(path);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(104857601));
    }
    try {
        fvtest::await(controller->files().sendFiles({path}));
        ADD_FAILURE() << "offered";
    } catch (const StateError& error) {
        EXPECT_EQ(error.text(), QStringLiteral("Maximum file size is 100 MiB"));
    }
    EXPECT_FALSE(controller->files().sending());

    // The receiver refuses an offer over it.
    controller->channel()->send(files::frameText(
        files::offerMessage(QStringLiteral("big"), QStringLiteral("big.bin"), 104857601, QString(64, u'a'))));
    ASSERT_TRUE(waitUntil([&] { return !controller->messages(QStringLiteral("file.reject")).isEmpty(); }, kLimitMs));
    EXPECT_EQ(controller->messages(QStringLiteral("file.reject")).front()["reason"], "too_large");
    EXPECT_FALSE(host->files().incomingFile());
}

TEST_F(FileTransfer, AOneBitFlipIsAnIntegrityMismatch)
{
    QByteArray bytes = randomBytes(20000);
    const QString digest = files::sha256Hex(bytes);
    bytes[12345] = char(bytes[12345] ^ 0x10);
    controller->channel()->send(files::frameText(
        files::offerMessage(QStringLiteral("flip"), QStringLiteral("flip.bin"), bytes.size(), digest)));
    ASSERT_TRUE(waitUntil([&] { return host->files().incomingFile() != nullptr; }, kLimitMs));
    host->files().acceptFile(true);
    ASSERT_TRUE(waitUntil([&] { return !controller->messages(QStringLiteral("file.accept")).isEmpty(); }, kLimitMs));
    controller->channel()->send(bytes.left(16384));
    controller->channel()->send(bytes.mid(16384));
    controller->channel()->send(files::frameText(files::completeMessage(QStringLiteral("flip"))));
    ASSERT_TRUE(waitUntil([&] { return !controller->messages(QStringLiteral("file.result")).isEmpty(); }, kLimitMs));
    const Json result = controller->messages(QStringLiteral("file.result")).front();
    EXPECT_EQ(result["ok"], false);
    EXPECT_EQ(result["error"], "Integrity mismatch");
    EXPECT_EQ(host->files().fileStatus(),
              QStringLiteral("flip.bin arrived damaged and was discarded. Ask for it again."));
    EXPECT_FALSE(QFile::exists(host->places->downloads.value() + QStringLiteral("/flip.bin")));
    EXPECT_EQ(host->leftovers(), QStringList());
}

// A cancel from the receiver stops the file and the next waiting one is offered; one's own
// cancel as the sender drops the waiting files too. Neither side keeps a partial file.
TEST_F(FileTransfer, CancellingFromEitherSide)
{
    const QByteArray bytes = randomBytes(24 * 1024 * 1024);
    for (const bool receiverCancels : {true, false}) {
        SCOPED_TRACE(receiverCancels ? "the receiver cancels" : "the sender cancels");
        const QString first = writeFile(controller->dir.filePath(QStringLiteral("first.bin")), bytes);
        const QString second = writeFile(controller->dir.filePath(QStringLiteral("second.bin")), QByteArray("second"));
        fvtest::await(controller->files().sendFiles({first, second}));
        ASSERT_EQ(controller->files().queuedFiles(), 1);
        ASSERT_TRUE(waitUntil([&] { return host->files().incomingFile() != nullptr; }, kLimitMs));
        host->files().acceptFile(true);
        ASSERT_TRUE(waitUntil(
            [&] { return host->files().incomingFile() && host->files().incomingFile()->received() > 0; }, kLimitMs));
        ASSERT_LT(host->files().incomingFile()->received(), bytes.size());
        (receiverCancels ? host : controller)->files().cancelFile();
        if (receiverCancels) {
            // The sender keeps its queue and offers the next file.
            ASSERT_TRUE(waitUntil(
                [&] {
                    return host->files().incomingFile()
                        && host->files().incomingFile()->offer().name == QStringLiteral("second.bin");
                },
                kLimitMs))
                << controller->files().fileStatus().toStdString();
            EXPECT_EQ(controller->files().queuedFiles(), 0);
            host->files().acceptFile(false);
            ASSERT_TRUE(waitUntil(
                [&] { return controller->files().fileStatus() == QStringLiteral("Studio declined the file."); },
                kLimitMs));
        } else {
            EXPECT_EQ(controller->files().fileStatus(), QStringLiteral("Transfer cancelled. 1 file was not sent."));
            EXPECT_EQ(controller->files().queuedFiles(), 0);
            ASSERT_TRUE(waitUntil([&] { return !host->files().incomingFile(); }, kLimitMs));
            EXPECT_EQ(host->files().fileStatus(), QStringLiteral("Transfer cancelled"));
        }
        EXPECT_FALSE(controller->files().sending());
        EXPECT_EQ(host->leftovers(), QStringList());
        EXPECT_FALSE(QFile::exists(host->places->downloads.value() + QStringLiteral("/first.bin")));
    }
}

// The host turns "files.send" off while a file comes in: both sides stop it with the same text,
// and the controller is told by "file.cancel" once the service answered, even when it refused.
TEST_F(FileTransfer, TheHostWithdrawingTheDirectionStopsTheTransfer)
{
    const QByteArray bytes = randomBytes(24 * 1024 * 1024);
    const QString path = writeFile(controller->dir.filePath(QStringLiteral("big.bin")), bytes);
    fvtest::await(controller->files().sendFiles({path}));
    ASSERT_TRUE(waitUntil([&] { return host->files().incomingFile() != nullptr; }, kLimitMs));
    const QString transferId = host->files().incomingFile()->offer().transferId;
    host->files().acceptFile(true);
    ASSERT_TRUE(waitUntil([&] { return host->files().incomingFile() && host->files().incomingFile()->received() > 0; },
                          kLimitMs));

    const QString permissions = QStringLiteral("/v1/sessions/") + host->desk->session()->id()
        + QStringLiteral("/permissions");
    dev::PlannedAnswer refusal;
    refusal.status = 403;
    refusal.code = QStringLiteral("FORBIDDEN");
    refusal.message = QStringLiteral("Something broke.");
    refusal.hold = true;
    service.planAnswers(QStringLiteral("POST"), permissions, refusal);
    QPointer<Session> hostSession = host->desk->session();
    bool done = false;
    bool failed = false;
    fv::startDetached(outcome(hostSession->setPermission(QStringLiteral("files.send"), false), &done, &failed));

    const QString text = QStringLiteral("Transfer cancelled: file transfer in this direction was turned off.");
    EXPECT_EQ(host->files().fileStatus(), text);
    EXPECT_FALSE(host->files().incomingFile());
    ASSERT_TRUE(waitUntil([&] { return controller->files().fileStatus() == text; }, kLimitMs));
    EXPECT_FALSE(controller->files().sending());
    // Nothing is cancelled on the wire while the service has not answered.
    waitUntil([] { return false; }, 300);
    EXPECT_TRUE(controller->messages(QStringLiteral("file.cancel")).isEmpty());
    service.releaseHeldAnswers();
    ASSERT_TRUE(waitUntil([&] { return done; }, kLimitMs));
    EXPECT_TRUE(failed);
    ASSERT_TRUE(waitUntil([&] { return !controller->messages(QStringLiteral("file.cancel")).isEmpty(); }, kLimitMs));
    EXPECT_EQ(controller->messages(QStringLiteral("file.cancel")).front()["transferId"], transferId.toStdString());
    EXPECT_EQ(host->leftovers(), QStringList());
    EXPECT_FALSE(controller->files().fileDirection(true));
}

// Offers the controller writes itself: the host keeps the last part of a name and no more
// bytes than leave room for a number, and refuses ".".
TEST_F(FileTransfer, OfferedNamesKeepOnlyTheirLastPart)
{
    const QString e = QStringLiteral("é");
    const struct {
        QString offered;
        QString saved; // empty: refused
    } cases[] = {
        {QStringLiteral("../../x"), QStringLiteral("x")},
        {QStringLiteral("a\\b\\c.txt"), QStringLiteral("c.txt")},
        {e.repeated(300), e.repeated(124)},
        {QStringLiteral("."), QString()},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered.left(20).toStdString());
        const std::string id = "name-" + std::to_string(++round);
        const QString transferId = QString::fromStdString(id);
        const QByteArray bytes = randomBytes(100);
        auto answered = [&](const QString& type) {
            for (const Json& m : controller->messages(type))
                if (m.value("transferId", std::string()) == id)
                    return std::optional<Json>(m);
            return std::optional<Json>();
        };
        controller->channel()->send(
            files::frameText(files::offerMessage(transferId, c.offered, bytes.size(), files::sha256Hex(bytes))));
        if (c.saved.isEmpty()) {
            ASSERT_TRUE(waitUntil([&] { return answered(QStringLiteral("file.reject")).has_value(); }, kLimitMs));
            EXPECT_EQ((*answered(QStringLiteral("file.reject")))["reason"], "failed");
            EXPECT_FALSE(host->files().incomingFile());
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return host->files().incomingFile() != nullptr; }, kLimitMs));
        EXPECT_EQ(host->files().incomingFile()->offer().name, c.saved);
        host->files().acceptFile(true);
        ASSERT_TRUE(waitUntil([&] { return answered(QStringLiteral("file.accept")).has_value(); }, kLimitMs));
        controller->channel()->send(bytes);
        controller->channel()->send(files::frameText(files::completeMessage(transferId)));
        ASSERT_TRUE(waitUntil([&] { return answered(QStringLiteral("file.result")).has_value(); }, kLimitMs));
        EXPECT_EQ((*answered(QStringLiteral("file.result")))["ok"], true);
        EXPECT_EQ(readFile(host->places->downloads.value() + u'/' + c.saved), bytes);
    }
    EXPECT_EQ(QDir(host->dir.path()).entryList(QDir::Files), QStringList()); // nothing outside Downloads
    EXPECT_EQ(host->leftovers(), QStringList());
}

// The controller's user saves a file of the same name again and again at one place: keeping
// both numbers it, replacing swaps it; a replace that cannot happen keeps the old file, leaves
// no temporary file and keeps the received one for another try.
TEST_F(FileTransfer, KeepingBothOrReplacingAnExistingFile)
{
    const QString chosen = controller->dir.filePath(QStringLiteral("r.txt"));
    const struct {
        const char* content;
        std::optional<bool> replace; // the answer; none: not asked
        const char* written;
    } rounds[] = {
        {"one", std::nullopt, "r.txt"},
        {"two", false, "r (1).txt"},
        {"three", false, "r (2).txt"},
        {"four", true, "r.txt"},
    };
    for (const auto& r : rounds) {
        SCOPED_TRACE(r.content);
        const QStringList asked = controller->dialogs.replaceAsked;
        if (r.replace)
            controller->dialogs.replaceAnswers.push_back(*r.replace);
        transfer(*host, *controller, QStringLiteral("r.txt"), QByteArray(r.content), chosen);
        EXPECT_EQ(readFile(controller->dir.filePath(QString::fromUtf8(r.written))), QByteArray(r.content));
        EXPECT_EQ(controller->dialogs.replaceAsked.size(), asked.size() + (r.replace ? 1 : 0));
        EXPECT_EQ(controller->files().fileStatus(),
                  QStringLiteral("Saved ") + QString::fromUtf8(r.written) + QStringLiteral("; SHA-256 verified"));
    }

    // The place to replace is a folder that is not empty: renaming over it fails.
    QDir(controller->dir.path()).mkpath(QStringLiteral("taken.txt/inside"));
    controller->dialogs.saveAnswers.push_back(controller->dir.filePath(QStringLiteral("taken.txt")));
    controller->dialogs.replaceAnswers.push_back(true);
    fvtest::await(
        host->files().sendFiles({writeFile(host->dir.filePath(QStringLiteral("f.txt")), QByteArray("five"))}));
    ASSERT_TRUE(waitUntil([&] { return controller->files().incomingFile() != nullptr; }, kLimitMs));
    controller->files().acceptFile(true);
    ASSERT_TRUE(waitUntil(
        [&] {
            return controller->files().keptFileName() && !controller->files().savingKept()
                && controller->files().fileStatus().startsWith(QStringLiteral("Could not save"));
        },
        kLimitMs))
        << controller->files().fileStatus().toStdString();
    const QString folderName = QFileInfo(controller->dir.path()).fileName();
    EXPECT_EQ(controller->files().fileStatus(),
              QStringLiteral("Could not save f.txt in \u201C") + folderName
                  + QStringLiteral("\u201D: the file could not be written. Choose another folder."));
    EXPECT_TRUE(QFileInfo(controller->dir.filePath(QStringLiteral("taken.txt/inside"))).isDir());
    EXPECT_EQ(readFile(chosen), QByteArray("four"));
    for (const QString& entry : QDir(controller->dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System))
        EXPECT_FALSE(files::temporaryName(entry)) << entry.toStdString();
    EXPECT_EQ(controller->files().keptFileName(), std::optional<QString>(QStringLiteral("f.txt")));

    // Saved elsewhere after all.
    controller->dialogs.saveAnswers.push_back(controller->dir.filePath(QStringLiteral("f.txt")));
    fvtest::await(controller->files().saveReceivedFile());
    EXPECT_EQ(readFile(controller->dir.filePath(QStringLiteral("f.txt"))), QByteArray("five"));
    EXPECT_FALSE(controller->files().keptFileName());
    EXPECT_EQ(controller->leftovers(), QStringList());
}

// 22 files picked at once: one is offered, 20 wait and the last is not sent, with a notice.
TEST_F(FileTransfer, TwentyTwoFilesLeaveOneUnsent)
{
    QStringList paths;
    for (int i = 1; i <= 22; ++i)
        paths << writeFile(controller->dir.filePath(QStringLiteral("q%1.txt").arg(i)), QByteArray::number(i));
    fvtest::await(controller->files().sendFiles(paths));
    EXPECT_EQ(
        controller->desk->notices().lastNotified(),
        QStringLiteral("Up to 20 files can wait to be sent. Send the rest when these are done. 1 file was not sent."));
    EXPECT_EQ(controller->files().queuedFiles(), 20);
    ASSERT_TRUE(waitUntil([&] { return host->files().incomingFile() != nullptr; }, kLimitMs));
    EXPECT_EQ(host->files().incomingFile()->offer().name, QStringLiteral("q1.txt"));
    controller->files().cancelFile();
    EXPECT_EQ(controller->files().fileStatus(), QStringLiteral("Transfer cancelled. 20 files were not sent."));
    ASSERT_TRUE(waitUntil([&] { return !host->files().incomingFile(); }, kLimitMs));
}

// A write that fails while a file comes in (here the file-size limit of the process, as a disk
// that fills up would): the receiver drops the file, tells the sender at once and says why.
TEST_F(FileTransfer, AWriteFailingWhileAFileComesInTellsTheSender)
{
    const QByteArray bytes = randomBytes(3 * 1024 * 1024);
    const QString path = writeFile(controller->dir.filePath(QStringLiteral("big.bin")), bytes);
    fvtest::await(controller->files().sendFiles({path}));
    ASSERT_TRUE(waitUntil([&] { return host->files().incomingFile() != nullptr; }, kLimitMs));

    struct FileSizeLimit {
        rlimit before{};
        void (*handler)(int) = nullptr;
        explicit FileSizeLimit(rlim_t bytes)
        {
            getrlimit(RLIMIT_FSIZE, &before);
            handler = std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit = before;
            limit.rlim_cur = bytes;
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        ~FileSizeLimit()
        {
            setrlimit(RLIMIT_FSIZE, &before);
            std::signal(SIGXFSZ, handler);
        }
    };
    {
        const FileSizeLimit limit(1024 * 1024);
        host->files().acceptFile(true);
        ASSERT_TRUE(waitUntil([&] { return !host->files().incomingFile(); }, kLimitMs));
    }
    EXPECT_EQ(host->files().fileStatus(),
              QStringLiteral(
                  "Could not save big.bin in \u201CDownloads\u201D: the file could not be written. It was discarded."));
    EXPECT_EQ(host->desk->notices().lastNotified(), host->files().fileStatus());
    ASSERT_TRUE(waitUntil([&] { return !controller->files().sending(); }, kLimitMs))
        << controller->files().fileStatus().toStdString();
    EXPECT_EQ(controller->files().fileStatus(), QStringLiteral("Transfer cancelled"));
    EXPECT_EQ(controller->messages(QStringLiteral("file.cancel")).size(), 1);
    EXPECT_EQ(host->leftovers(), QStringList());
    EXPECT_FALSE(QFile::exists(host->places->downloads.value() + QStringLiteral("/big.bin")));
}

// Accepting all of the controller's files: the first goes into Downloads, the next into its
// "Farolivent" subfolder, which is a link here and is not followed; the file waits for its user.
TEST_F(FileTransfer, ALinkedDownloadsSubfolderIsNotFollowed)
{
    QDir(host->dir.path()).mkdir(QStringLiteral("elsewhere"));
    ASSERT_EQ(::symlink(QFile::encodeName(host->dir.filePath(QStringLiteral("elsewhere"))).constData(),
                        QFile::encodeName(host->places->downloads.value() + QStringLiteral("/Farolivent")).constData()),
              0);
    const QString one = writeFile(controller->dir.filePath(QStringLiteral("one.txt")), QByteArray("one"));
    const QString two = writeFile(controller->dir.filePath(QStringLiteral("two.txt")), QByteArray("two"));
    fvtest::await(controller->files().sendFiles({one, two}));
    ASSERT_TRUE(waitUntil([&] { return host->files().incomingFile() != nullptr; }, kLimitMs));
    host->files().acceptFile(true, true);
    ASSERT_TRUE(waitUntil([&] { return host->files().keptFileName() && !host->files().savingKept(); }, kLimitMs))
        << host->files().fileStatus().toStdString();
    EXPECT_EQ(readFile(host->places->downloads.value() + QStringLiteral("/one.txt")), QByteArray("one"));
    EXPECT_EQ(host->files().keptFileName(), std::optional<QString>(QStringLiteral("two.txt")));
    EXPECT_EQ(host->desk->notices().lastNotified(),
              QStringLiteral("Could not save two.txt in \u201CFarolivent\u201D: the file could not be written. Choose "
                             "where to save it."));
    EXPECT_EQ(QDir(host->dir.filePath(QStringLiteral("elsewhere")))
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
    // Only the held file's data waits, in the private staging folder.
    for (const QString& entry :
         QDir(host->places->downloads.value()).entryList(QDir::Files | QDir::Hidden | QDir::System))
        EXPECT_FALSE(files::temporaryName(entry)) << entry.toStdString();
}

// The host holds a received file it could not save on its own (it has no Downloads folder), so
// it refuses the controller's next offer as busy. The controller, on a clock the test moves,
// offers the file again after about 3, 4.5, 6.75, 10.1 and then 15 s each, and gives up at the
// first refusal 180 s after the first; offered again, the file goes once the held one is saved.
class BusyReceiver : public FileTransfer {
protected:
    void SetUp() override
    {
        controllerClock = std::make_unique<ManualClock>(QDateTime::currentDateTimeUtc());
        FileTransfer::SetUp();
    }
    // Moves the controller's time by a step while some real time passes for the peers (the
    // picture keeps flowing, so neither side takes the other for gone); when a retry fell due,
    // waits until `settled`.
    static constexpr qint64 stepMs = 250;
    void step(const std::function<bool()>& settled)
    {
        const bool waiting = controller->files().queueWaitsForBusy();
        controllerClock->advance(stepMs);
        if (waiting && !controller->files().queueWaitsForBusy())
            waitUntil(settled, kLimitMs);
        else
            waitUntil([] { return false; }, 15);
    }
};

TEST_F(BusyReceiver, RetriesUntilTheHeldFileIsSavedOrGivesUpAfter180Seconds)
{
    host->places->downloads.reset();
    const QString a = writeFile(controller->dir.filePath(QStringLiteral("a.txt")), QByteArray("held"));
    const QString b = writeFile(controller->dir.filePath(QStringLiteral("b.txt")), QByteArray("waits"));
    fvtest::await(controller->files().sendFiles({a}));
    ASSERT_TRUE(waitUntil([&] { return host->files().incomingFile() != nullptr; }, kLimitMs));
    host->files().acceptFile(true);
    ASSERT_TRUE(waitUntil(
        [&] {
            return controller->files().fileStatus() == QStringLiteral("File delivered and verified")
                && host->files().keptFileName() && !host->files().savingKept();
        },
        kLimitMs))
        << controller->files().fileStatus().toStdString();

    // When each offer of b.txt went out and each "busy" came back, on the controller's clock.
    QList<qint64> offers;
    QList<qint64> refusals;
    const QString offered = QStringLiteral("Waiting for your partner to accept b.txt");
    const QString busy = QStringLiteral(
        "Studio is busy with another transfer. b.txt is offered again when it is free.");
    const QString gaveUp = QStringLiteral("Studio stayed busy. 1 file was not sent.");
    QString last;
    QObject::connect(&controller->files(), &files::SessionFiles::changed, &controller->files(), [&] {
        const QString status = controller->files().fileStatus();
        if (status == last)
            return;
        last = status;
        if (status == offered)
            offers << controllerClock->monotonicMs();
        if (status == busy)
            refusals << controllerClock->monotonicMs();
    });
    fvtest::await(controller->files().sendFiles({b}));
    ASSERT_TRUE(waitUntil([&] { return controller->files().queueWaitsForBusy(); }, kLimitMs)) << last.toStdString();
    EXPECT_EQ(host->desk->notices().lastNotified(),
              QStringLiteral("Laptop wanted to send b.txt. Save or discard a.txt first, then ask for b.txt again."));
    for (int i = 0; i < 200000 / stepMs && controller->files().fileStatus() != gaveUp; ++i)
        step([&] { return controller->files().queueWaitsForBusy() || controller->files().fileStatus() == gaveUp; });
    ASSERT_EQ(controller->files().fileStatus(), gaveUp);
    EXPECT_EQ(controller->files().fileLog().back(), (files::FileLogEntry{true, QStringLiteral("b.txt"), gaveUp}));
    EXPECT_EQ(controller->files().queuedFiles(), 0);
    EXPECT_FALSE(controller->files().queueWaitsForBusy());

    // Every refusal but the last was retried after its delay, give or take 15 % and a step.
    ASSERT_EQ(offers.size(), refusals.size() + 1);
    ASSERT_GE(refusals.size(), 9);
    for (qsizetype n = 0; n < refusals.size(); ++n) {
        const double base = std::min(3000.0 * std::pow(1.5, double(n)), 15000.0);
        const qint64 delay = offers[n + 1] - refusals[n];
        EXPECT_GE(delay, qint64(base * 0.85) - 1) << n;
        EXPECT_LE(delay, qint64(base * 1.15) + stepMs) << n;
    }
    EXPECT_GE(offers.back() - refusals.front(), 180000);
    EXPECT_LT(offers[offers.size() - 2] - refusals.front(), 180000);

    // Offered again; the held file is saved meanwhile and the next retry goes through.
    fvtest::await(controller->files().sendFiles({b}));
    ASSERT_TRUE(waitUntil([&] { return controller->files().queueWaitsForBusy(); }, kLimitMs));
    host->dialogs.saveAnswers = {host->dir.filePath(QStringLiteral("a.txt")),
                                 host->dir.filePath(QStringLiteral("b.txt"))};
    fvtest::await(host->files().saveReceivedFile());
    EXPECT_FALSE(host->files().keptFileName());
    for (int i = 0; i < 4000 / stepMs && !host->files().incomingFile(); ++i)
        step([&] { return controller->files().queueWaitsForBusy() || host->files().incomingFile(); });
    ASSERT_TRUE(host->files().incomingFile());
    host->files().acceptFile(true);
    ASSERT_TRUE(waitUntil(
        [&] {
            return controller->files().fileStatus() == QStringLiteral("File delivered and verified")
                && !host->files().keptFileName();
        },
        kLimitMs))
        << controller->files().fileStatus().toStdString();
    EXPECT_EQ(readFile(host->dir.filePath(QStringLiteral("a.txt"))), QByteArray("held"));
    EXPECT_EQ(readFile(host->dir.filePath(QStringLiteral("b.txt"))), QByteArray("waits"));
}

// An unattended session signed in with a password whose grant takes files: the host accepts
// the controller's files without asking and saves them into Downloads/Farolivent, until it
// turns receiving off once.
TEST(UnattendedFiles, ThePasswordsGrantTakesFilesUntilReceivingIsTurnedOff)
{
    CaptureDouble capture;
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    QTemporaryDir dir;
    auto places = std::make_shared<MemoryFilePlaces>();
    QDir(dir.path()).mkpath(QStringLiteral("Downloads"));
    places->downloads = dir.filePath(QStringLiteral("Downloads"));
    places->staging = dir.filePath(QStringLiteral("staging"));
    LiveDesk host(
        service.endpoint(),
        LiveDeskOptions{
            .name = QStringLiteral("Studio"), .peerConnections = true, .fileTransfer = true, .unattended = true});
    LiveDesk controller(
        service.endpoint(),
        LiveDeskOptions{.name = QStringLiteral("Laptop"), .peerConnections = true, .fileTransfer = true});
    host->deskFiles().setPlaces(places);
    UnattendedHosting& hosting = host->unattendedHosting();
    fvtest::await(hosting.load());
    fvtest::await(hosting.setEnabled(true));
    fvtest::await(hosting.setPassword(QStringLiteral("hunter2")));
    fvtest::await(hosting.applyPolicy([](UnattendedPolicy& policy) {
        policy.passwordFilesWithoutAsking = true;
        policy.passwordCapabilities = {QStringLiteral("screen.view"), QStringLiteral("files.send")};
    }));
    ASSERT_TRUE(host.online(kLimitMs));
    ASSERT_TRUE(controller.online(kLimitMs));

    fvtest::await(controller->request(host->identity().publicId(), true), kLimitMs);
    ASSERT_TRUE(waitUntil([&] { return controller->passwordRequested(); }, kLimitMs))
        << host->hostNoticeText().toStdString();
    controller->submitPassword(QStringLiteral("hunter2"));
    auto filesOf = [](LiveDesk& desk) -> files::SessionFiles& { return desk->session()->files(); };
    ASSERT_TRUE(waitUntil(
        [&] {
            return host->session() && controller->session() && filesOf(host).fileDirection(false)
                && filesOf(controller).fileDirection(true) && controller->session()->peer().filesChannel()
                && controller->session()->peer().filesChannel()->readyState() == RtcDataChannelState::Open;
        },
        kLimitMs))
        << host->hostNoticeText().toStdString();
    EXPECT_TRUE(filesOf(host).grantTakesFiles());

    const QString path = writeFile(dir.filePath(QStringLiteral("a.txt")), QByteArray("granted"));
    fvtest::await(filesOf(controller).sendFiles({path}));
    ASSERT_TRUE(
        waitUntil([&] { return filesOf(controller).fileStatus() == QStringLiteral("Delivered to Studio's Downloads"); },
                  kLimitMs))
        << filesOf(controller).fileStatus().toStdString() << " / " << filesOf(host).fileStatus().toStdString();
    EXPECT_EQ(readFile(places->downloads.value() + QStringLiteral("/Farolivent/a.txt")), QByteArray("granted"));
    EXPECT_EQ(filesOf(host).fileStatus(), QStringLiteral("Saved a.txt to Downloads/Farolivent; SHA-256 verified"));

    bool done = false;
    bool failed = false;
    fv::startDetached(outcome(host->session()->setPermission(QStringLiteral("files.send"), false), &done, &failed));
    ASSERT_TRUE(waitUntil([&] { return done; }, kLimitMs));
    EXPECT_FALSE(failed);
    EXPECT_FALSE(filesOf(host).grantTakesFiles());
}

} // namespace
