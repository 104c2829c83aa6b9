// A file offer while the window is not focused: besides the snack, the desktop shows a
// notification ("Review"), pending until the offer no longer waits; a click on it opens the chat
// and files panel. The offer comes from a live desk of the development service over real WebRTC.
#include "dev_service.h"
#include "desktop_double.h"
#include "shell_fixture.h"

#include "session/files/desk_files.h"
#include "platform/desk_attention.h"
#include "session/files/session_files.h"
#include "support/memory_file_places.h"
#include "support/service_desk.h"
#include "ui/session/files_panel.h"
#include "ui/session/session_page.h"
#include "ui/shell/shell_session.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

constexpr int kLimitMs = kServiceLimitMs;

TEST(ShellOfferNote, AnOfferWhileTheWindowIsNotFocusedIsNotifiedUntilItIsAnswered)
{
    Desktop desktop;
    ASSERT_TRUE(desktop.server.registered()) << "needs a session bus";
    CaptureDouble capture;
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    QTemporaryDir dir;
    auto places = std::make_shared<MemoryFilePlaces>();
    QDir(dir.path()).mkpath(QStringLiteral("Downloads"));
    places->downloads = dir.filePath(QStringLiteral("Downloads"));
    places->staging = dir.filePath(QStringLiteral("staging"));
    ShellFixture f(service.endpoint(), desktop.options());
    Desk& hub = f->hub();
    hub.deskFiles().setPlaces(places);
    hub.setConsentPrompt(std::make_shared<AcceptingPrompt>());
    f->resize(1200, 800);
    f->show();
    ServiceDesk laptop(service.endpoint(), QStringLiteral("Laptop"), true);
    ASSERT_TRUE(laptop.online());
    ASSERT_TRUE(waitUntil([&] { return hub.link().isOnline(); }, kLimitMs));
    fvtest::await(laptop->request(hub.identity().publicId()));
    ASSERT_TRUE(
        waitUntil([&] { return laptop.channelsOpen() && laptop->session()->files().fileDirection(true); }, kLimitMs))
        << laptop->statusText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return f->session().page() != nullptr; }, kLimitMs));
    SessionPage* page = f->session().page();
    desktop.window.reportFocus(false);
    ASSERT_TRUE(waitUntil([&] { return !f->windowFocused(); }));

    const auto offer = [&](const char* name) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write("minutes of the meeting") == 22);
        file.close();
        fvtest::await(laptop->session()->files().sendFiles({file.fileName()}));
    };
    const auto offerNotes = [&] {
        std::vector<PostedNote> notes;
        for (const PostedNote& n : desktop.server.posted)
            if (n.title == QStringLiteral("Incoming file — Farolivent"))
                notes.push_back(n);
        return notes;
    };
    const auto closed = [&](uint id) {
        return std::find(desktop.server.closed.begin(), desktop.server.closed.end(), id) != desktop.server.closed.end();
    };

    // The offer is posted once, with its action, and waits among the pending notes.
    offer("notes.txt");
    ASSERT_TRUE(waitUntil([&] { return !offerNotes().empty(); }, kLimitMs));
    const PostedNote note = offerNotes().back();
    EXPECT_EQ(note.body, QStringLiteral("Laptop wants to send you notes.txt (22 B)"));
    EXPECT_TRUE(note.actions.contains(QStringLiteral("Review")));
    const QString id = QStringLiteral("offer:") + hub.session()->files().incomingFile()->offer().transferId;
    EXPECT_TRUE(f->pendingNotes().contains(id));
    ASSERT_TRUE(waitUntil([&] { return f->deskAttention().shownNotes().contains(id); }, kLimitMs));
    // Answering the offer takes the note away.
    auto* decline = page->filesPanel()->findChild<QPushButton*>(QStringLiteral("file-decline"));
    ASSERT_TRUE(waitUntil([&] { return decline->isVisible(); }, kLimitMs));
    decline->click();
    ASSERT_TRUE(waitUntil([&] { return closed(note.id); }, kLimitMs));
    EXPECT_FALSE(f->pendingNotes().contains(id));
    EXPECT_EQ(offerNotes().size(), 1u);

    // A click on the next offer's note opens the closed chat and files panel.
    page->chatPanel()->findChild<QPushButton*>(QStringLiteral("chat-close"))->click();
    ASSERT_FALSE(page->filesShown());
    offer("plan.txt");
    ASSERT_TRUE(waitUntil([&] { return offerNotes().size() == 2; }, kLimitMs));
    // The panel opened by itself for the offer; it is closed again to see the click open it.
    ASSERT_TRUE(waitUntil([&] { return page->filesShown(); }, kLimitMs));
    page->chatPanel()->findChild<QPushButton*>(QStringLiteral("chat-close"))->click();
    ASSERT_FALSE(page->filesShown());
    desktop.server.click(offerNotes().back().id);
    ASSERT_TRUE(waitUntil([&] { return page->filesShown(); }, kLimitMs));
}

} // namespace
