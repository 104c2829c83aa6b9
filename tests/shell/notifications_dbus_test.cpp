// Notifications through org.freedesktop.Notifications on a private session bus, with a
// notification server of the tests' own.
#include "fake_window_host.h"
#include "native/notifications.h"
#include "native/window_attention.h"
#include "notification_server.h"
#include "support/async_test.h"
#include "support/qt_printers.h"

#include <QDBusMessage>
#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

TEST(DesktopNotifications, PostedClickedAndWithdrawn)
{
    // The server has to own the name before the client posts anything.
    NotificationServer server(QStringLiteral("test-notification-server"));
    ASSERT_TRUE(server.registered()) << "needs a session bus (dbus-run-session)";

    QStringList log;
    FakeWindowHost host(&log);
    FreedesktopNotifications notifications;
    MethodChannel channel(QStringLiteral("test/attention"));
    channel.setAppHandler([&](QString method, QVariant argument) -> QCoro::Task<MethodResult> {
        log << QStringLiteral("app %1 %2").arg(method, argument.toMap().value(QStringLiteral("id")).toString());
        co_return MethodResult::success();
    });
    WindowAttention attention(host, notifications, &channel);

    const QVariantMap chat{{QStringLiteral("id"), QStringLiteral("chat:s1")},
                           {QStringLiteral("title"), QStringLiteral("New message from Ana")},
                           {QStringLiteral("body"), QStringLiteral("Olá — can you see it?")}};
    EXPECT_EQ(await(channel.invoke(QStringLiteral("notify"), chat)).value, QVariant(true));
    ASSERT_EQ(server.posted.size(), 1u);
    EXPECT_EQ(server.posted[0].app, QStringLiteral("Farolivent"));
    EXPECT_EQ(server.posted[0].title, QStringLiteral("New message from Ana"));
    EXPECT_EQ(server.posted[0].body, QStringLiteral("Olá — can you see it?"));
    // Actions are listed as key and label in turn, so the first entry is a key. value(0) gives an
    // empty string for an empty list, so the check fails without a crash.
    EXPECT_EQ(server.posted[0].actions.value(0), QStringLiteral("default"));

    // Posting the same id again replaces the shown notification.
    EXPECT_EQ(await(channel.invoke(QStringLiteral("notify"), chat)).value, QVariant(true));
    ASSERT_EQ(server.posted.size(), 2u);
    // The server counts from 1, so a match here cannot be the zero that stands for a new note.
    EXPECT_EQ(server.posted[1].replaces, server.posted[0].id);

    // A click brings the window forward before the App hears of it.
    server.click(server.posted[0].id);
    ASSERT_TRUE(waitUntil([&] { return log.size() == 2; }));
    EXPECT_EQ(log, (QStringList{QStringLiteral("present"), QStringLiteral("app activated chat:s1")}));

    // Another client on the bus cannot fake a click.
    log.clear();
    const QVariantMap offer{{QStringLiteral("id"), QStringLiteral("offer:t1")},
                            {QStringLiteral("title"), QStringLiteral("Incoming file")}};
    EXPECT_EQ(await(channel.invoke(QStringLiteral("notify"), offer)).value, QVariant(true));
    const uint offerId = server.posted.back().id;
    // A second connection has its own unique name on the bus. The forged signal matches the real
    // one in path, interface, member and note id, so the sender is all that tells them apart.
    QDBusConnection intruder = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("intruder"));
    QDBusMessage forged = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                     QStringLiteral("org.freedesktop.Notifications"),
                                                     QStringLiteral("ActionInvoked"));
    forged << offerId << QStringLiteral("default");
    intruder.send(forged);
    // The condition never holds, so this just runs the event loop for 200 ms. Checking the log at
    // once would pass even if the forged signal were accepted later.
    waitUntil([] { return false; }, 200);
    EXPECT_TRUE(log.isEmpty());
    QDBusConnection::disconnectFromBus(QStringLiteral("intruder"));

    await(channel.invoke(QStringLiteral("withdraw"), QVariantMap{{QStringLiteral("id"), QStringLiteral("offer:t1")}}));
    // The App's id has to be turned back into the server's number. The list must hold the offer
    // alone, as the chat note was clicked and not withdrawn.
    EXPECT_TRUE(waitUntil([&] { return server.closed == std::vector<uint>{offerId}; }));
}

// Needs a bus on which nobody owns the notification name. The server of the test above gives it up
// in its destructor.
TEST(DesktopNotifications, NoServerMeansNotShown)
{
    FreedesktopNotifications notifications;
    // The failed call has to end as a plain false, so that the caller gets an answer and does not
    // wait for one.
    EXPECT_FALSE(await(notifications.show(QStringLiteral("chat:1"), QStringLiteral("t"), QStringLiteral("b"), {})));
}
