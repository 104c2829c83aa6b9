// Files between two desks of the development service over real WebRTC on 127.0.0.1: both ways,
// empty, one byte over a chunk and a few MiB with progress; the size cap on both sides; a
// damaged copy; cancelling from either side; and the host withdrawing a direction mid-transfer.
#include "dev_service.h"

#include "session/files/desk_files.h"
#include "session/files/file_messages.h"
#include "session/files/file_store.h"
#include "session/files/session_files.h"
#include "support/memory_file_places.h"
#include "support/service_desk.h"
#include "support/session_builder.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

    FileDesk(const QString& endpoint, const QString& name) : desk(endpoint, name, true)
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
    std::unique_ptr<FileDesk> host;
    std::unique_ptr<FileDesk> controller;

    void SetUp() override
    {
        ASSERT_NE(service.start(), 0);
        host = std::make_unique<FileDesk>(service.endpoint(), QStringLiteral("Studio"));
        controller = std::make_unique<FileDesk>(service.endpoint(), QStringLiteral("Laptop"));
        ASSERT_TRUE(host->desk.online());
        ASSERT_TRUE(controller->desk.online());
        fvtest::await(controller->desk->request(host->desk->identity().publicId()));
        ASSERT_TRUE(waitUntil([&] { return host->desk.channelsOpen() && controller->desk.channelsOpen(); }, kLimitMs))
            << host->desk->noticeText().toStdString() << " / " << controller->desk->noticeText().toStdString();
        ASSERT_TRUE(waitUntil([&] {
            return controller->files().fileDirection(true) && controller->files().fileDirection(false) && host->files().fileDirection(true)
                && host->files().fileDirection(false);
        }, kLimitMs)) << controller->desk->session()->capabilities().join(u',').toStdString() << " / "
                      << host->desk->session()->capabilities().join(u',').toStdString() << " pending "
                      << controller->desk->pending() << host->desk->pending();
        host->watch();
        controller->watch();
    }

    // Sends `bytes` as `name` from `from` to `to`, whose user accepts it; where it was saved.
    QString transfer(FileDesk& from, FileDesk& to, const QString& name, const QByteArray& bytes)
    {
        const QString path = writeFile(from.dir.filePath(name), bytes);
        const QString savedAt = to.dir.filePath(QStringLiteral("chosen-") + name);
        to.dialogs.saveAnswers.push_back(savedAt);
        fvtest::await(from.files().sendFiles({path}));
        if (!waitUntil([&] { return to.files().incomingFile() != nullptr; }, kLimitMs))
            return QStringLiteral("<no offer>");
        to.files().acceptFile(true);
        const bool toHost = &to == host.get();
        const bool delivered = waitUntil([&] {
            if (toHost)
                return from.files().fileStatus().startsWith(QStringLiteral("Delivered to"));
            return from.files().fileStatus() == QStringLiteral("File delivered and verified") && !to.files().savingKept()
                && !to.files().keptFileName();
        }, kLimitMs);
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
            SCOPED_TRACE(testing::Message() << (toHost ? "to the host, " : "to the controller, ") << c.size << " bytes");
            const QString name = QStringLiteral("file-%1.bin").arg(++round);
            const QByteArray bytes = randomBytes(c.size);
            to.arrived.clear();
            from.statuses.clear();
            const QString saved = transfer(from, to, name, bytes);
            EXPECT_EQ(readFile(saved), bytes) << saved.toStdString();
            if (c.size <= 16385)
                EXPECT_EQ(to.binarySizes(), c.frames);
            EXPECT_EQ(to.leftovers(), QStringList());
            if (toHost) {
                EXPECT_EQ(from.files().fileStatus(), QStringLiteral("Delivered to Studio's Downloads"));
                EXPECT_EQ(host->places->marked.back(), saved);
            } else {
                EXPECT_EQ(to.files().fileStatus(), QStringLiteral("Saved chosen-") + name + QStringLiteral("; SHA-256 verified"));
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
            EXPECT_TRUE(progress.contains(verb + name + QStringLiteral(" · 50% of 100.0 MiB"))) << progress.join(u'|').left(400).toStdString();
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
    controller->channel()->send(files::frameText(files::offerMessage(QStringLiteral("big"), QStringLiteral("big.bin"), 104857601,
                                                                      QString(64, u'a'))));
    ASSERT_TRUE(waitUntil([&] { return !controller->messages(QStringLiteral("file.reject")).isEmpty(); }, kLimitMs));
    EXPECT_EQ(controller->messages(QStringLiteral("file.reject")).front()["reason"], "too_large");
    EXPECT_FALSE(host->files().incomingFile());
}

TEST_F(FileTransfer, AOneBitFlipIsAnIntegrityMismatch)
{
    QByteArray bytes = randomBytes(20000);
    const QString digest = files::sha256Hex(bytes);
    bytes[12345] = char(bytes[12345] ^ 0x10);
    controller->channel()->send(files::frameText(files::offerMessage(QStringLiteral("flip"), QStringLiteral("flip.bin"), bytes.size(), digest)));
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
    EXPECT_EQ(host->files().fileStatus(), QStringLiteral("flip.bin arrived damaged and was discarded. Ask for it again."));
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
        ASSERT_TRUE(waitUntil([&] { return host->files().incomingFile() && host->files().incomingFile()->received() > 0; }, kLimitMs));
        ASSERT_LT(host->files().incomingFile()->received(), bytes.size());
        (receiverCancels ? host : controller)->files().cancelFile();
        if (receiverCancels) {
            // The sender keeps its queue and offers the next file.
            ASSERT_TRUE(waitUntil([&] {
                return host->files().incomingFile() && host->files().incomingFile()->offer().name == QStringLiteral("second.bin");
            }, kLimitMs)) << controller->files().fileStatus().toStdString();
            EXPECT_EQ(controller->files().queuedFiles(), 0);
            host->files().acceptFile(false);
            ASSERT_TRUE(waitUntil([&] { return controller->files().fileStatus() == QStringLiteral("Studio declined the file."); }, kLimitMs));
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
    ASSERT_TRUE(waitUntil([&] { return host->files().incomingFile() && host->files().incomingFile()->received() > 0; }, kLimitMs));

    const QString permissions = QStringLiteral("/v1/sessions/") + host->desk->session()->id() + QStringLiteral("/permissions");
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

} // namespace
