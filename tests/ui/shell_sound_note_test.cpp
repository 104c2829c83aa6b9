// A sound request while the window is not focused: the desktop shows a notification, and it
// goes once the question is answered.
#include "desktop_double.h"
#include "shell_fixture.h"

#include "media/local_streams.h"
#include "media/media_stream.h"
#include "session/control_channel.h"
#include "session/session_media.h"
#include "support/async_test.h"
#include "support/desk_state.h"
#include "support/memory_rtc.h"
#include "support/session_builder.h"

#include <QDialog>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

// Plays a controller that asks to hear the host's sound while the host's window lacks focus, and
// follows the request from the control channel to a notification and a dialog. The test puts the
// desk in an attended session, joins its channel to an in-memory end, takes the focus away and
// sends the request as JSON. Desktop records which notifications are posted and closed. Denying in
// the dialog must close that same notification. shownDialog finds the dialog by object name among
// the top-level windows and gives null until it is visible.
QDialog* shownDialog(const QString& key)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->objectName() == key && d->isVisible())
            return d;
    return nullptr;
}

TEST(ShellSoundNote, AnUnfocusedWindowNotifiesOfASoundRequestUntilItIsAnswered)
{
    Desktop desktop;
    ASSERT_TRUE(desktop.server.registered()) << "needs a session bus";
    ShellFixture f({}, desktop.options());
    f->show();
    Desk& hub = f->hub();
    registeredAs(hub, QStringLiteral("own-desk"));
    withLocalInput(hub, true);
    withSound(hub, true);
    // The desk registered as own-desk, so it is the host here. audio.listen is requested but not
    // among the granted capabilities, which leaves sound still to be asked for.
    Session& session = enterSession(hub,
                                    Json{{"id", "s1"},
                                         {"state", "active"},
                                         {"mode", "attended"},
                                         {"hostDeviceId", "own-desk"},
                                         {"controllerDeviceId", "dev-2"},
                                         {"controllerName", "Laptop"},
                                         {"capabilities", {"screen.view"}},
                                         {"requestedCapabilities", {"screen.view", "audio.listen"}},
                                         {"permissionEpoch", 1}});
    session.chooseShare(true, 1, std::nullopt);
    const QString stream = QStringLiteral("sound-note-capture");
    LocalStreams::instance().createScreenCastTrack(stream, QStringLiteral("picture"));
    LocalStreams::instance().stream(stream)->addTrack(
        std::make_shared<MediaStreamTrack>(MediaKind::Audio, QStringLiteral("sound"), true));
    SessionBuilder::captureStream(session, stream);
    SessionBuilder::connected(session, std::nullopt);
    auto [controllerEnd, hostEnd] = MemoryDataChannel::pair(QStringLiteral("control"));
    session.controlChannel().take(hostEnd);
    ASSERT_TRUE(waitUntil([&] { return hub.session()->controlOpen(); }));
    hub.notifyListeners();

    // The focus has to be gone before the request is sent, so the test waits until the shell
    // itself reports the change.
    desktop.window.reportFocus(false);
    ASSERT_TRUE(waitUntil([&] { return !f->windowFocused(); }));
    controllerEnd->send(QStringLiteral(R"({"v":1,"type":"sound.request","id":"r1"})"));
    ASSERT_TRUE(waitUntil([&] { return !desktop.server.posted.empty(); }));
    // Taken as a copy, because its id is still needed below to find the note among the closed
    // ones.
    const PostedNote note = desktop.server.posted.back();
    EXPECT_EQ(note.title, QStringLiteral("Sound request"));
    EXPECT_EQ(note.body, QStringLiteral("Laptop asks to hear this computer's sound"));
    EXPECT_TRUE(f->pendingNotes().contains(QStringLiteral("sound:r1")));

    ASSERT_TRUE(waitUntil([&] { return shownDialog(QStringLiteral("sound-request")); }));
    shownDialog(QStringLiteral("sound-request"))
        ->findChild<QPushButton*>(QStringLiteral("sound-request-deny"))
        ->click();
    ASSERT_TRUE(waitUntil([&] {
        return std::find(desktop.server.closed.begin(), desktop.server.closed.end(), note.id)
            != desktop.server.closed.end();
    }));
    // The key joins the kind of request with the id from the message, so r1 is kept as sound:r1.
    EXPECT_FALSE(f->pendingNotes().contains(QStringLiteral("sound:r1")));
    LocalStreams::instance().releaseStream(stream);
}

} // namespace
