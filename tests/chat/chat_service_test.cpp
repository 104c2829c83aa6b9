// Chat and clipboard text between two desks of the development service over real WebRTC on
// 127.0.0.1: chat both ways within its size limit, duplicates and the log's length, chat
// switched off; the clipboard's directions, each refusal, and a request that the host's
// narrowing overtakes.
#include "dev_service.h"

#include "platform/errors.h"
#include "session/session_chat.h"
#include "session/session_inactivity.h"
#include "support/memory_clipboard.h"
#include "support/service_desk.h"

#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

// Sets up a host and a controller, each a full desk with an in-memory clipboard, and joins them in
// a session before each test. The tests then act through SessionChat, or send raw messages on the
// control channel to get past the sender's own checks. Arrival is seen by polling with a time
// limit. That something was dropped is shown by sending a later text on the same ordered channel:
// once that text has landed, whatever went before it has been handled.
constexpr int kLimitMs = kServiceLimitMs;

// The marker the host's authenticator check finds in a text.
const QString kKeyMarker = QStringLiteral("K3YS3CR3T");

// The clipboard and the prompt come before the desk because its options take them while it is
// being built. They are shared, so a test can change the clipboard's content, and the constructor
// the prompt's choice, after the desk has them.
struct ChatDesk {
    std::shared_ptr<MemoryClipboard> clipboard = std::make_shared<MemoryClipboard>();
    std::shared_ptr<AcceptingPrompt> prompt = std::make_shared<AcceptingPrompt>();
    LiveDesk desk;

    ChatDesk(const QString& endpoint, const QString& name)
        : desk(endpoint,
               LiveDeskOptions{.name = name,
                               .peerConnections = true,
                               .prompt = prompt,
                               .chatAndClipboard = true,
                               .clipboard = clipboard,
                               .authenticatorKeyCheck = [](const QString& text) {
                                   // Ignores case, so the lower-case "k3ys3cr3t" in a test below
                                   // is found as well.
                                   return text.contains(kKeyMarker, Qt::CaseInsensitive);
                               }})
    {
        // Both clipboard directions are granted here; SetUp waits until the controller has them.
        prompt->choice.clipboardToHost = true;
        prompt->choice.clipboardFromHost = true;
    }
    // Dereferences the desk's session without a check, so this and chat() may be called only once
    // a session exists.
    Session& session() { return *desk->session(); }
    SessionChat& chat() { return desk->session()->chatPart(); }
    QStringList texts()
    {
        QStringList out;
        for (const auto& entry : chat().messages())
            out << entry.text;
        return out;
    }
    // Goes round SessionChat, so the receiver's checks are tested without the sender's refusing
    // first. A message sent this way does not appear in the sender's own log.
    void sendRaw(const Json& message) { session().controlChannel().send(message); }
};

// The caller picks the id, which is what allows the same one to be sent twice.
Json chatMessage(const QString& id, const QString& text)
{
    return Json{{"v", 1},
                {"type", "chat"},
                {"id", id.toStdString()},
                {"text", text.toStdString()},
                {"sentAt", "2026-01-01T00:00:00Z"}};
}

// A text of `bytes` UTF-8 bytes made of two-byte and three-byte characters.
QString multiByteText(qsizetype bytes)
{
    QString text;
    // Each round adds 2 + 3 = 5 bytes and the rest is filled with one-byte letters. For 16384 that
    // is 3276 rounds and four letters, just 6556 characters, so a limit counted in characters
    // would let far more through. 16385 comes out even at 3277 rounds.
    while (bytes >= 5) {
        text += QStringLiteral("é€");
        bytes -= 5;
    }
    text += QString(bytes, u'a');
    return text;
}

// The service is declared before the desks, so the desks are destroyed while it still exists.
class ChatOverData : public ::testing::Test {
protected:
    CaptureDouble capture;
    dev::DevService service;
    std::unique_ptr<ChatDesk> host;
    std::unique_ptr<ChatDesk> controller;

    void SetUp() override
    {
        ASSERT_NE(service.start(), 0);
        host = std::make_unique<ChatDesk>(service.endpoint(), QStringLiteral("Studio"));
        controller = std::make_unique<ChatDesk>(service.endpoint(), QStringLiteral("Laptop"));
        // Both desks must be online before the controller asks for the host.
        ASSERT_TRUE(host->desk.online(kLimitMs));
        ASSERT_TRUE(controller->desk.online(kLimitMs));
        // The host's limit is set before the session: it starts when the peers connect.
        host->desk->setInactivityMinutes(5);
        fvtest::await(controller->desk->request(host->desk->identity().publicId()));
        ASSERT_TRUE(waitUntil(
            [&] {
                // The order matters: both sessions are checked first, because session() and chat()
                // dereference them.
                return host->desk->session() && controller->desk->session() && host->session().controlOpen()
                    && controller->session().controlOpen() && controller->chat().clipboardDirection(true)
                    && controller->chat().clipboardDirection(false);
            },
            kLimitMs))
            << host->desk->noticeText().toStdString() << " / " << controller->desk->noticeText().toStdString();
    }

    // Sends a chat from `from` and waits until `to` logged it.
    bool chatReaches(ChatDesk& from, ChatDesk& to, const QString& text)
    {
        from.chat().chat(text);
        // Looks only at the newest entry. The text must therefore differ from the one already last
        // in the log, or this returns true before anything has arrived.
        return waitUntil([&] { return !to.chat().messages().empty() && to.chat().messages().back().text == text; },
                         kLimitMs);
    }

    // The host's capabilities without `capability` (or with it again), until both desks know.
    void setHostPermission(const QString& capability, bool allow)
    {
        fvtest::await(host->session().setPermission(capability, allow));
        // A fatal failure here leaves only this helper; the calling test carries on.
        ASSERT_TRUE(waitUntil(
            [&] {
                return controller->session().capabilities().contains(capability) == allow
                    && host->session().capabilities().contains(capability) == allow;
            },
            kLimitMs));
    }
};

TEST_F(ChatOverData, ChatTravelsBothWaysWithinItsLimits)
{
    ASSERT_TRUE(waitUntil([&] { return host->session().inactivity().tracker().has_value(); }, kLimitMs));
    EXPECT_EQ(host->session().inactivity().tracker()->minutes(), 5);
    ASSERT_TRUE(chatReaches(*controller, *host, QStringLiteral("Hello from the laptop")));
    ASSERT_TRUE(chatReaches(*host, *controller, QStringLiteral("Hello from the studio")));
    // The entry's own time is put into the expected value, so everything but the time is compared.
    EXPECT_EQ(host->chat().messages().front(),
              (ChatEntry{QStringLiteral("Laptop"), QStringLiteral("Hello from the laptop"), false,
                         host->chat().messages().front().atMs}));
    EXPECT_EQ(host->chat().messages().back().sender, QStringLiteral("You"));
    EXPECT_TRUE(host->chat().messages().back().self);
    EXPECT_EQ(controller->chat().messages().back().sender, QStringLiteral("Studio"));
    EXPECT_EQ(controller->chat().unreadChat(), 1);
    controller->chat().setChatInView(true);
    EXPECT_EQ(controller->chat().unreadChat(), 0);

    // 16384 bytes pass; 16385 are neither sent nor taken; blank text is not sent.
    const QString full = multiByteText(SessionChat::maxTextBytes);
    ASSERT_EQ(full.toUtf8().size(), 16384);
    ASSERT_TRUE(chatReaches(*controller, *host, full));
    // A sent text is logged by its sender at once, so an unchanged log size shows that neither of
    // the next two texts was sent.
    const auto ownBefore = controller->chat().messages().size();
    controller->chat().chat(full + u'a');
    controller->chat().chat(QStringLiteral(" \u00a0\t"));
    EXPECT_EQ(controller->chat().messages().size(), ownBefore);
    // Sent raw, since chat() would refuse it. At 16384 + 2 bytes it has to be dropped by the host
    // itself.
    controller->sendRaw(chatMessage(QStringLiteral("too-long"), full + QStringLiteral("é")));
    // A repeated id is logged once.
    controller->sendRaw(chatMessage(QStringLiteral("twice"), QStringLiteral("once only")));
    controller->sendRaw(chatMessage(QStringLiteral("twice"), QStringLiteral("once only")));
    // When the host has logged this text, it has already dealt with the three raw messages before
    // it.
    ASSERT_TRUE(chatReaches(*controller, *host, QStringLiteral("marker")));
    EXPECT_EQ(host->texts().mid(host->texts().size() - 3),
              (QStringList{full, QStringLiteral("once only"), QStringLiteral("marker")}));

    // The 201st entry drops the first.
    for (int i = 0; i < 196; ++i)
        controller->chat().chat(QStringLiteral("line %1").arg(i));
    ASSERT_TRUE(waitUntil([&] { return host->texts().back() == QStringLiteral("line 195"); }, kLimitMs));
    // The host held five entries: two greetings, the full text, "once only" and "marker". With 196
    // lines that makes 201, so its first greeting is gone.
    EXPECT_EQ(qsizetype(host->chat().messages().size()), SessionChat::maxEntries);
    EXPECT_EQ(host->texts().front(), QStringLiteral("Hello from the studio"));
    EXPECT_EQ(qsizetype(controller->chat().messages().size()), SessionChat::maxEntries);
    // The controller has one entry fewer, because its raw "once only" was not logged on its own
    // side: 4 + 196 = 200, and nothing has dropped yet. The next text is its 201st.
    EXPECT_EQ(controller->texts().front(), QStringLiteral("Hello from the laptop"));
    controller->chat().chat(QStringLiteral("one more"));
    EXPECT_EQ(qsizetype(controller->chat().messages().size()), SessionChat::maxEntries);
    EXPECT_EQ(controller->texts().front(), QStringLiteral("Hello from the studio"));
    // The host must have this text before chat is switched off, or the logs copied below would not
    // be final.
    ASSERT_TRUE(waitUntil([&] { return host->texts().back() == QStringLiteral("one more"); }, kLimitMs));

    // With "chat" off nothing is logged on either side.
    setHostPermission(QStringLiteral("chat"), false);
    const QStringList hostLog = host->texts();
    const QStringList controllerLog = controller->texts();
    // With chat switched off, chat() does nothing and does not throw, unlike sendClipboard() in a
    // forbidden direction.
    controller->chat().chat(QStringLiteral("not sent"));
    host->chat().chat(QStringLiteral("not sent either"));
    controller->sendRaw(chatMessage(QStringLiteral("late"), QStringLiteral("dropped")));
    controller->clipboard->content = QStringLiteral("after the chat");
    // Chat can't carry the marker while it is off, so clipboard text does. Its arrival shows that
    // the host has passed the raw message sent before it.
    controller->chat().sendClipboard();
    ASSERT_TRUE(waitUntil([&] { return host->clipboard->content == QStringLiteral("after the chat"); }, kLimitMs));
    EXPECT_EQ(host->texts(), hostLog);
    EXPECT_EQ(controller->texts(), controllerLog);
}

TEST_F(ChatOverData, ClipboardTextMovesOnlyInTheAllowedDirections)
{
    const struct {
        const char* name;
        QStringList withdrawn; // of "clipboard.read" and "clipboard.write"
        bool controllerSends;  // clipboard.write
        bool hostSends;        // clipboard.read
    } cases[] = {
        {"both", {}, true, true},
        {"clipboard.read only", {QStringLiteral("clipboard.write")}, false, true},
        {"clipboard.write only", {QStringLiteral("clipboard.read")}, true, false},
    };
    const QStringList both = {QStringLiteral("clipboard.read"), QStringLiteral("clipboard.write")};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Permissions carry over from the case before, so what this case needs is given back first
        // and only then is the rest withdrawn. The third case, for example, regains
        // "clipboard.write" and then loses "clipboard.read".
        for (const QString& capability : both)
            if (!controller->session().capabilities().contains(capability) && !c.withdrawn.contains(capability))
                setHostPermission(capability, true);
        for (const QString& capability : c.withdrawn)
            setHostPermission(capability, false);
        // The number makes each round's texts unique, so a wait can't be met by content left from
        // an earlier round.
        ++round;

        // The controller pushes its clipboard.
        int hostWritesBeforeForced = -1;
        controller->clipboard->content = QStringLiteral("from the laptop %1").arg(round);
        // Both outcomes are checked against the table: a send that should have thrown fails at the
        // first expectation after it, and an unexpected throw fails in the catch block.
        try {
            // A forbidden direction throws from the call itself, before anything is sent.
            controller->chat().sendClipboard();
            EXPECT_TRUE(c.controllerSends);
            EXPECT_EQ(controller->chat().clipboardStatus(), QStringLiteral("Clipboard text sent"));
            EXPECT_TRUE(
                waitUntil([&] { return host->clipboard->content == controller->clipboard->content; }, kLimitMs));
            EXPECT_EQ(host->chat().clipboardStatus(), QStringLiteral("Partner text placed on this clipboard"));
        } catch (const StateError& error) {
            EXPECT_FALSE(c.controllerSends);
            EXPECT_EQ(error.text(), QStringLiteral("Clipboard sharing is not allowed in this direction"));
            // Text the controller sends anyway is dropped by the host.
            hostWritesBeforeForced = host->clipboard->writes;
            controller->sendRaw(Json{{"v", 1},
                                     {"type", "clipboard"},
                                     {"id", "forced"},
                                     {"text", controller->clipboard->content.toStdString()}});
        }

        // The host pushes its clipboard, and answers the controller's request.
        host->clipboard->content = QStringLiteral("from the studio %1").arg(round);
        try {
            host->chat().sendClipboard();
            EXPECT_TRUE(c.hostSends);
            EXPECT_TRUE(
                waitUntil([&] { return controller->clipboard->content == host->clipboard->content; }, kLimitMs));
            EXPECT_EQ(controller->chat().clipboardStatus(), QStringLiteral("Remote clipboard copied to this device"));
        } catch (const StateError& error) {
            EXPECT_FALSE(c.hostSends);
            EXPECT_EQ(error.text(), QStringLiteral("Clipboard sharing is not allowed in this direction"));
        }
        // A new text, so that the answer to the request can be told from the push just before it.
        host->clipboard->content = QStringLiteral("asked for %1").arg(round);
        try {
            // Without "clipboard.read" the controller refuses its own request at once, and no
            // message has to come back.
            controller->chat().requestClipboard();
            EXPECT_TRUE(c.hostSends);
            EXPECT_TRUE(
                waitUntil([&] { return controller->clipboard->content == host->clipboard->content; }, kLimitMs));
            EXPECT_EQ(host->chat().clipboardStatus(),
                      QStringLiteral("Clipboard text shared with your partner on request"));
            // An answered request no longer counts as pending.
            EXPECT_TRUE(controller->chat().clipboardRequests().isEmpty());
        } catch (const StateError& error) {
            EXPECT_FALSE(c.hostSends);
            EXPECT_EQ(error.text(), QStringLiteral("The host has not shared its clipboard"));
        }
        if (!c.controllerSends) {
            // The forced text went before the request's answer on the same ordered channel: by
            // now the host has dropped it.
            EXPECT_EQ(host->clipboard->writes, hostWritesBeforeForced);
        }
    }
    // Only the controller can ask. The host's call throws whatever the permissions are.
    EXPECT_THROW(host->chat().requestClipboard(), StateError);
}

TEST_F(ChatOverData, ClipboardTextThatMayNotGoIsRefusedWithItsReason)
{
    const struct {
        const char* name;
        QString text;
        QString sendStatus;   // the sender's own status
        QString answerReason; // the host's answer to a request, shown by the controller
    } cases[] = {
        {"empty", QString(), QStringLiteral("Clipboard text not sent: your clipboard has no text"),
         QStringLiteral("The remote clipboard has no text")},
        {"authenticator key", QStringLiteral("the key is k3ys3cr3t"),
         QStringLiteral("Clipboard text not sent: it holds this desk's authenticator key"),
         QStringLiteral("The remote clipboard holds that desk's authenticator key, which is never sent")},
        {"over 16 KiB", multiByteText(16385), QStringLiteral("Clipboard text not sent: it exceeds 16 KiB"),
         QStringLiteral("The remote clipboard text exceeds 16 KiB")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, because the check at the end adds up both counts.
        host->clipboard->writes = controller->clipboard->writes = 0;
        // Both desks refuse their own text here, the host as well as the controller. A text that
        // may not go sets a status and does not throw, so a caller has to read the status to learn
        // of it.
        for (ChatDesk* desk : {host.get(), controller.get()}) {
            desk->clipboard->content = c.text;
            desk->chat().sendClipboard();
            EXPECT_EQ(desk->chat().clipboardStatus(), c.sendStatus);
        }
        // Only the controller's content is replaced. The host still holds the case's text, which
        // is what the request below runs into.
        controller->clipboard->content = QStringLiteral("kept");
        controller->chat().requestClipboard();
        EXPECT_TRUE(waitUntil([&] { return controller->chat().clipboardStatus() == c.answerReason; }, kLimitMs))
            << controller->chat().clipboardStatus().toStdString();
        EXPECT_TRUE(controller->chat().clipboardRequests().isEmpty());
        EXPECT_EQ(controller->clipboard->content, QStringLiteral("kept"));
        // Neither clipboard was written, so a refused text did not even arrive and get replaced
        // later.
        EXPECT_EQ(host->clipboard->writes + controller->clipboard->writes, 0);
    }
}

TEST_F(ChatOverData, ARequestOvertakenByTheHostsNarrowingChangesNothing)
{
    host->clipboard->content = QStringLiteral("host text");
    controller->clipboard->content = QStringLiteral("controller text");
    controller->chat().requestClipboard();
    // The host takes "clipboard.read" back before the request reaches it: its "permission"
    // goes ahead of its refusal on the ordered channel.
    startDetached(host->session().setPermission(QStringLiteral("clipboard.read"), false), [](std::exception_ptr) {});
    // The controller drops the capability when the host's message arrives, so from here on its
    // request has been overtaken.
    ASSERT_TRUE(waitUntil(
        [&] { return !controller->session().capabilities().contains(QStringLiteral("clipboard.read")); }, kLimitMs));
    // Losing the capability clears the pending request without waiting for an answer.
    EXPECT_TRUE(controller->chat().clipboardRequests().isEmpty());
    // The host has taken the request once it logs a chat sent behind it; its refusal goes
    // ahead of its own chat back. The status stays.
    ASSERT_TRUE(chatReaches(*controller, *host, QStringLiteral("behind the request")));
    ASSERT_TRUE(chatReaches(*host, *controller, QStringLiteral("after the refusal")));
    // The refusal finds no pending request to belong to, so its reason is not shown and the text
    // set by requestClipboard() remains.
    EXPECT_EQ(controller->chat().clipboardStatus(), QStringLiteral("Requesting the remote clipboard…"));
    EXPECT_EQ(controller->clipboard->content, QStringLiteral("controller text"));
    // The count would also reveal a write that left the same text in place.
    EXPECT_EQ(controller->clipboard->writes, 0);
}

} // namespace
