// Chat transcripts kept for the sessions of a desk: nothing while the setting is off, the whole
// log once it is turned on in the middle of a session and only new messages afterwards, two
// equal messages in a row both written, a new file when the chat folder changes, and a folder
// that cannot be made told once without stopping the next writes.
#include "desk/app_settings.h"
#include "desk/chat_keeper.h"
#include "desk/desk.h"
#include "session/session_chat.h"
#include "support/async_test.h"
#include "support/desk_state.h"
#include "support/manual_clock.h"
#include "support/memory_preferences.h"
#include "support/memory_rtc.h"
#include "support/memory_secure_store.h"
#include "support/session_builder.h"
#include "text/zone.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

// Puts a desk into an accepted session over an in-memory data channel, so that tests can add
// messages from both sides and read back the transcript written for them. The clock, preferences
// and secure store come before the desk because it is given pointers to them, and members are
// destroyed in reverse order. A test adds messages, calls keep(), which hands the session to the
// keeper and waits until it is idle, and only then reads the file with transcript(). Time and zone
// are fixed so that file names and time stamps can be compared exactly.
struct KeptDesk {
    ManualClock clock;
    MemoryPreferences prefs;
    MemorySecureStore store;
    AppSettings settings{prefs};
    std::unique_ptr<Desk> client;
    std::shared_ptr<MemoryDataChannel> host;
    QTemporaryDir dir;
    // Built from settings and clock, so it must stay declared after both.
    ChatKeeper keeper{settings, clock};

    KeptDesk()
    {
        // The zone is not part of this object and would outlast it, so the destructor sets it back
        // to "auto" for the tests that follow.
        setTimeZone(QStringLiteral("UTC"));
        // The clock is not moved afterwards, so every message is stamped 6:05 PM.
        clock.setWallMs(QDateTime(QDate(2026, 12, 15), QTime(18, 5, 0), Qt::UTC).toMSecsSinceEpoch());
        DeskOptions options;
        options.live = false;
        options.clock = &clock;
        options.preferences = &prefs;
        options.secrets = &store;
        client = std::make_unique<Desk>(options);
        registeredAs(*client, QStringLiteral("dev-a"));
        // The desk registered as dev-a, the controller here, so the peer in the transcripts is the
        // host, Studio. createdAt gives both the file name, with 18-02-59, and the header, with
        // 6:02 PM.
        enterSession(*client,
                     Json{{"id", "s1"},
                          {"state", "accepted"},
                          {"hostDeviceId", "dev-b"},
                          {"controllerDeviceId", "dev-a"},
                          {"hostName", "Studio"},
                          {"hostPublicId", "123456789"},
                          {"createdAt", "2026-12-15T18:02:59Z"},
                          {"capabilities", Json::array({"screen.view", "chat"})},
                          {"permissionEpoch", 1}});
        std::shared_ptr<MemoryDataChannel> controller;
        // The fixture keeps the host's end to speak as the peer, and the session takes the other
        // one.
        std::tie(host, controller) = MemoryDataChannel::pair(QStringLiteral("control"));
        client->session()->controlChannel().take(controller);
        EXPECT_TRUE(waitUntil([&] { return client->session()->controlOpen(); }));
        // This subfolder does not exist yet, so a test can tell that nothing was written by
        // finding it still missing.
        settings.chatFolder = dir.path() + QStringLiteral("/chats");
    }
    ~KeptDesk() { setTimeZone(QStringLiteral("auto")); }

    void hostSays(const char* id, const char* text)
    {
        // Counted before sending: if the message were already included, the wait for a higher
        // count would run out.
        const std::size_t before = client->session()->chatPart().messages().size();
        host->send(QString::fromStdString(Json{{"v", 1}, {"type", "chat"}, {"id", id}, {"text", text}}.dump()));
        EXPECT_TRUE(waitUntil([&] { return client->session()->chatPart().messages().size() > before; }));
    }
    void keep()
    {
        keeper.keepChat(client->session());
        EXPECT_TRUE(waitUntil([&] { return keeper.idle(); }));
    }
    QString transcript(const QString& folder) const
    {
        // A missing folder lists as empty, so it gives "<0 files>" and the failed comparison tells
        // what was found.
        const QStringList files = QDir(folder).entryList(QDir::Files);
        if (files.size() != 1)
            return QStringLiteral("<%1 files>").arg(files.size());
        QFile file(folder + u'/' + files.front());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<unreadable>");
    }
};

const QString header = QStringLiteral("Session with Studio (123 456 789) \u00B7 12/15/2026, 6:02 PM\n");

} // namespace

TEST(ChatKeeper, WritesTheWholeLogWhenTurnedOnThenOnlyNewMessages)
{
    KeptDesk d;
    d.hostSays("m1", "hello");
    d.keep();
    EXPECT_FALSE(QDir(*d.settings.chatFolder).exists()); // off: nothing

    d.settings.keepChat = true;
    // "hello" came in while the setting was off; the next keep() still writes it, ahead of this
    // message.
    d.client->session()->chatPart().chat(QStringLiteral("hi"));
    d.keep();
    const QString folder = *d.settings.chatFolder;
    EXPECT_EQ(QDir(folder).entryList(QDir::Files),
              QStringList{QStringLiteral("Farolivent Studio 2026-12-15 18-02-59.txt")});
    EXPECT_EQ(d.transcript(folder),
              header + QStringLiteral("[12/15/2026, 6:05 PM] [peer: Studio] hello\n[12/15/2026, 6:05 PM] [me] hi\n"));

    // Nothing new: nothing written again. Two equal messages in a row are two messages.
    d.keep();
    // The two differ only in their id, so leaving out repeats by text would lose one.
    d.hostSays("m2", "same");
    d.hostSays("m3", "same");
    d.keep();
    EXPECT_EQ(d.transcript(folder),
              header
                  + QStringLiteral("[12/15/2026, 6:05 PM] [peer: Studio] hello\n[12/15/2026, 6:05 PM] [me] hi\n"
                                   "[12/15/2026, 6:05 PM] [peer: Studio] same\n"
                                   "[12/15/2026, 6:05 PM] [peer: Studio] same\n"));

    // Another folder: a new file there, with the messages that came since.
    d.settings.chatFolder = d.dir.path() + QStringLiteral("/elsewhere");
    // The new file gets its own header but not the four messages already written to the first
    // folder.
    d.hostSays("m4", "moved");
    d.keep();
    EXPECT_EQ(d.transcript(*d.settings.chatFolder),
              header + QStringLiteral("[12/15/2026, 6:05 PM] [peer: Studio] moved\n"));
}

TEST(ChatKeeper, AFailedWriteIsToldAndLaterMessagesAreTried)
{
    KeptDesk d;
    d.settings.keepChat = true;
    // A file where the folder should be: the folder cannot be made.
    const QString blocked = d.dir.path() + QStringLiteral("/blocked");
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The path leads through a plain file, so creating the folder fails whatever rights the test
    // runs with.
    d.settings.chatFolder = blocked + QStringLiteral("/chats");
    // Has to be attached before keep() runs, or the signal would be missed.
    QSignalSpy failed(&d.keeper, &ChatKeeper::failed);
    d.hostSays("m1", "lost");
    d.keep();
    // The next check reads the first signal's argument, which needs one to be there.
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed.front().front().toString().startsWith(QStringLiteral("Chat history could not be written: ")))
        << failed.front().front().toString().toStdString();

    // Only m2 reaches the new file: m1 is not tried again after its failure, and the failure count
    // stays at 1.
    d.settings.chatFolder = d.dir.path() + QStringLiteral("/chats");
    d.hostSays("m2", "kept");
    d.keep();
    EXPECT_EQ(failed.size(), 1);
    EXPECT_EQ(d.transcript(*d.settings.chatFolder),
              header + QStringLiteral("[12/15/2026, 6:05 PM] [peer: Studio] kept\n"));
}
