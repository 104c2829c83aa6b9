// Notices raised while the window is unfocused become system notifications through the real
// attention channel and the desktop's notification service (a server of the tests' own on a
// private session bus), and are withdrawn when they have been handled.
#include "shell_fixture.h"

#include "desktop_double.h"
#include "support/async_test.h"
#include "platform/desk_attention.h"

#include <gtest/gtest.h>

using namespace fv;
using fvtest::Desktop;
using fvtest::ShellFixture;

namespace {

void offer(DeskClient& client, const QString& id, const QString& name = QStringLiteral("report.pdf"))
{
    client.incomingFile = IncomingFile{.transferId = id, .name = name, .size = 1536};
    client.notifyListeners();
}

} // namespace

TEST(ShellNotifications, AnOfferWhileUnfocusedIsPostedAndWithdrawnWhenAnswered)
{
    Desktop desktop;
    ASSERT_TRUE(desktop.server.registered()) << "needs a session bus";
    ShellFixture f({}, desktop.options());
    DeskClient& hub = f->hub();

    // An offer that arrives while the window has the focus is not notified, not even later.
    desktop.window.reportFocus(true);
    ASSERT_TRUE(fvtest::waitUntil([&] { return f->deskAttention().windowFocus == true; }));
    offer(hub, QStringLiteral("t1"));
    desktop.window.reportFocus(false);
    ASSERT_TRUE(fvtest::waitUntil([&] { return !f->windowFocused(); }));
    hub.notifyListeners();
    f.settle();
    EXPECT_TRUE(desktop.server.posted.empty());

    // A newer offer while unfocused is posted and asks for attention.
    offer(hub, QStringLiteral("t2"), QStringLiteral("photos.zip"));
    ASSERT_TRUE(fvtest::waitUntil([&] { return desktop.server.posted.size() == 1; }));
    EXPECT_EQ(desktop.server.posted[0].title, QStringLiteral("Incoming file — Farolivent"));
    EXPECT_TRUE(desktop.server.posted[0].body.endsWith(QStringLiteral(" wants to send you photos.zip (1.5 KiB)")));
    EXPECT_TRUE(f->pendingNotes().contains(QStringLiteral("offer:t2")));
    ASSERT_TRUE(fvtest::waitUntil([&] { return desktop.log.contains(QStringLiteral("attention")); }));

    // Accepting it withdraws the notification and, with nothing else pending, the attention.
    hub.incomingFile->accepted = true;
    hub.notifyListeners();
    ASSERT_TRUE(fvtest::waitUntil([&] { return desktop.server.closed == std::vector<uint>{desktop.server.posted[0].id}; }));
    EXPECT_TRUE(f->pendingNotes().isEmpty());
    EXPECT_TRUE(fvtest::waitUntil([&] { return desktop.log.contains(QStringLiteral("cancel attention")); }));
}

TEST(ShellNotifications, ChatAndSavedFilesWhileUnfocusedAndWhatAClickDoes)
{
    Desktop desktop;
    ASSERT_TRUE(desktop.server.registered()) << "needs a session bus";
    ShellFixture f({}, desktop.options());
    f->show();
    DeskClient& hub = f->hub();
    desktop.window.reportFocus(false);
    ASSERT_TRUE(fvtest::waitUntil([&] { return !f->windowFocused(); }));

    // A saved file: a snack bar and a notification whose click opens the folder.
    QStringList opened;
    MethodChannels::instance().channel(DeskAttention::urlLauncherChannel)->setHandler(
        [&](QString, QVariant argument) -> QCoro::Task<MethodResult> {
            opened << argument.toMap().value(QStringLiteral("url")).toString();
            co_return MethodResult::success(true);
        });
    hub.savedCount = 1;
    hub.lastSaved = FileLogEntry{.name = QStringLiteral("notes.txt"), .folder = QStringLiteral("/tmp/fv-downloads"),
        .folderLabel = QStringLiteral("Downloads")};
    hub.notifyListeners();
    ASSERT_TRUE(fvtest::waitUntil([&] { return desktop.server.posted.size() == 1; }));
    EXPECT_EQ(desktop.server.posted[0].title, QStringLiteral("Saved notes.txt to Downloads"));
    EXPECT_TRUE(fvtest::waitUntil([&] { return f.snackText() == QStringLiteral("Saved notes.txt to Downloads"); }));
    // Saved files ask for no attention and leave nothing pending.
    EXPECT_TRUE(f->pendingNotes().isEmpty());
    desktop.server.click(desktop.server.posted[0].id);
    ASSERT_TRUE(fvtest::waitUntil([&] { return opened.size() == 1; }));
    EXPECT_EQ(opened[0], QStringLiteral("file:///tmp/fv-downloads/"));
    MethodChannels::instance().channel(DeskAttention::urlLauncherChannel)->setHandler({});

    // A chat message without an accepted session is remembered but not notified.
    hub.chatLog << std::make_shared<const ChatEntry>(ChatEntry{.sender = QStringLiteral("Ana"), .text = QStringLiteral("hi")});
    hub.notifyListeners();
    f.settle();
    EXPECT_EQ(desktop.server.posted.size(), 1u);

    // Gaining the focus empties the pending notes and cancels the attention.
    offer(hub, QStringLiteral("t9"));
    ASSERT_TRUE(fvtest::waitUntil([&] { return desktop.log.contains(QStringLiteral("attention")); }));
    EXPECT_TRUE(fvtest::waitUntil([&] { return desktop.server.posted.size() == 2u; }));
    desktop.log.clear();
    desktop.window.reportFocus(true);
    ASSERT_TRUE(fvtest::waitUntil([&] { return f->pendingNotes().isEmpty(); }));
    EXPECT_TRUE(fvtest::waitUntil([&] { return desktop.log.contains(QStringLiteral("cancel attention")); }));
}
