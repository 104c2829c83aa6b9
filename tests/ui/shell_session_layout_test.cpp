// The session in the window's layout on the offscreen platform: fullscreen leaves the picture
// alone with the inactivity countdown near its bottom edge, the chat sheet of a narrow window
// reaches up to just below the session banner, and the shell keeps the chat's transcript.
#include "shell_fixture.h"

#include "session/session_chat.h"
#include "session/session_inactivity.h"
#include "support/async_test.h"
#include "support/desk_state.h"
#include "support/memory_rtc.h"
#include "support/session_builder.h"
#include "ui/session/chat_panel.h"
#include "ui/session/fullscreen_view.h"
#include "ui/session/session_page.h"
#include "ui/shell/shell_session.h"

#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

// The shell's desk controls "Studio", with the control channel's host end in the test's hands.
struct ControllerShell {
    ShellFixture shell{QString(), withoutPeerConnections()};
    std::shared_ptr<MemoryDataChannel> host;

    explicit ControllerShell(QSize size)
    {
        Desk& client = shell->hub();
        registeredAs(client, QStringLiteral("dev-1"));
        enterSession(client,
                     Json{{"id", "s1"},
                          {"state", "active"},
                          {"mode", "attended"},
                          {"hostDeviceId", "host-desk"},
                          {"controllerDeviceId", "dev-1"},
                          {"hostName", "Studio"},
                          {"hostPublicId", "222333444"},
                          {"capabilities", Json::array({"screen.view", "input.control", "chat"})},
                          {"permissionEpoch", 1}});
        std::shared_ptr<MemoryDataChannel> controller;
        std::tie(host, controller) = MemoryDataChannel::pair(QStringLiteral("control"));
        client.session()->controlChannel().take(controller);
        EXPECT_TRUE(waitUntil([&] { return client.session()->controlOpen(); }));
        shell->resize(size);
        shell->show();
        client.notifyListeners();
        shell->rebuildNow();
        EXPECT_TRUE(waitUntil([&] { return page() != nullptr && page()->isVisible(); }));
    }
    SessionPage* page() { return shell->session().page(); }
    void hostSends(const Json& message) { host->send(QString::fromStdString(message.dump())); }
    bool shown(const char* key) const
    {
        auto* widget = shell.find<QWidget>(QString::fromLatin1(key));
        return widget && widget->isVisible();
    }
};

} // namespace

TEST(ShellSessionLayout, FullscreenLeavesThePictureAloneWithTheCountdownAtTheBottom)
{
    ControllerShell c({1200, 800});
    for (const char* key : {"app-bar", "session-banner-slot", "bottom-area"})
        EXPECT_TRUE(c.shown(key)) << key;
    c.hostSends(Json{{"v", 1}, {"type", "inactivity.warning"}, {"seconds", 60}});
    ASSERT_TRUE(waitUntil([&] { return c.shell->client().session()->inactivity().inactivityEndsAt().has_value(); }));

    c.shell->session().setFullscreen(true);
    ShellFixture::settle();
    for (const char* key : {"app-bar", "session-banner-slot", "bottom-area", "navigation-rail", "session-tabs"})
        EXPECT_FALSE(c.shown(key)) << key;
    QWidget* countdown = c.page()->fullscreenView()->inactivity();
    ASSERT_TRUE(countdown->isVisible());
    // Once the window has laid itself out again without the parts around the page.
    const auto at = [&] { return QRect(countdown->mapTo(c.shell.shell.get(), QPoint()), countdown->size()); };
    EXPECT_TRUE(waitUntil([&] { return at().bottom() + 1 == c.shell->height() - FullscreenView::inactivityMargin; }))
        << at().bottom() + 1 << " of " << c.shell->height();
    EXPECT_EQ(at().center().x() + 1, c.shell->width() / 2);

    c.shell->session().setFullscreen(false);
    ShellFixture::settle();
    for (const char* key : {"app-bar", "session-banner-slot", "bottom-area"})
        EXPECT_TRUE(c.shown(key)) << key;
    EXPECT_FALSE(countdown->isVisible());
}

TEST(ShellSessionLayout, TheChatSheetReachesUpToJustBelowTheSessionBanner)
{
    ControllerShell c({800, 700});
    c.shell.find<QPushButton>(QStringLiteral("chat-files"))->click();
    ASSERT_TRUE(c.page()->chatSheetOpen());
    ChatPanel* sheet = c.page()->chatPanel();
    ASSERT_TRUE(sheet->isVisible());
    // Once the window has laid itself out again without its bottom area.
    ASSERT_TRUE(waitUntil([&] {
        return !c.shown("bottom-area")
            && sheet->mapTo(c.shell.shell.get(), QPoint(0, sheet->height())).y() == c.shell->height();
    })) << sheet->mapTo(c.shell.shell.get(), QPoint(0, sheet->height())).y();
    auto* banner = c.shell.find<QWidget>(QStringLiteral("session-banner-slot"));
    const int bannerBottom = banner->mapTo(c.shell.shell.get(), QPoint(0, banner->height())).y();
    const QRect at(sheet->mapTo(c.shell.shell.get(), QPoint()), sheet->size());
    // From 40 px below the banner down to the window's bottom edge, at most 440 px high.
    EXPECT_EQ(at.bottom() + 1, c.shell->height());
    EXPECT_EQ(at.height(), std::min(440, c.shell->height() - bannerBottom - 40));
    EXPECT_GE(at.top(), bannerBottom + 40);

    sheet->findChild<QPushButton*>(QStringLiteral("chat-close"))->click();
    ASSERT_TRUE(waitUntil([&] { return c.shown("bottom-area"); }));
    EXPECT_FALSE(sheet->isVisible());
}

TEST(ShellSessionLayout, TheShellKeepsTheChatsTranscriptWhileAskedTo)
{
    ControllerShell c({1200, 800});
    QTemporaryDir dir;
    c.shell.settings.chatFolder = dir.path();
    c.hostSends(Json{{"v", 1}, {"type", "chat"}, {"id", "m1"}, {"text", "before"}});
    ASSERT_TRUE(waitUntil([&] { return c.shell->client().session()->chatPart().messages().size() == 1; }));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());

    // Turned on: the whole log so far, then each new message.
    fvtest::await(c.shell.settings.update({.keepChat = true}));
    c.hostSends(Json{{"v", 1}, {"type", "chat"}, {"id", "m2"}, {"text", "after"}});
    const auto transcript = [&] {
        const QStringList files = QDir(dir.path()).entryList(QDir::Files);
        QFile file(dir.filePath(files.value(0)));
        return files.size() == 1 && file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    ASSERT_TRUE(waitUntil([&] { return transcript().contains(QStringLiteral("after")); }))
        << transcript().toStdString();
    EXPECT_EQ(transcript().count(QStringLiteral("] [peer: Studio] ")), 2);
    EXPECT_TRUE(transcript().contains(QStringLiteral("] [peer: Studio] before\n")));

    // A folder that cannot be made: the user hears why, in the status line of the session on screen.
    QFile blocker(dir.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    fvtest::await(c.shell.settings.update({.chatFolder = blocker.fileName() + QStringLiteral("/chats")}));
    c.hostSends(Json{{"v", 1}, {"type", "chat"}, {"id", "m3"}, {"text", "lost"}});
    ASSERT_TRUE(waitUntil([&] {
        return c.shell->barNotice().text.startsWith(QStringLiteral("Chat history could not be written: "));
    })) << c.shell->barNotice().text.toStdString();
}
