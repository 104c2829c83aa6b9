// The Devices and History pages of the window on a hub that talks to the development service:
// a desk saved through the dialog shows its online dot and connects, and after sessions between
// two desks History lists each of them and "Connect again" starts a new request.
#include "dev_service.h"
#include "shell_fixture.h"
#include "shell_session_doubles.h"

#include "support/async_test.h"
#include "support/live_desk.h"
#include "text/desk_ids.h"
#include "ui/devices/devices_page.h"
#include "ui/devices/save_desk_dialog.h"
#include "ui/history/history_page.h"
#include "ui/shell/shell_rules.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace fv;
using fvtest::AcceptingPrompt;
using fvtest::CaptureDouble;
using fvtest::ShellFixture;

namespace {

// Ends the hub's session and waits until the service has written it into the history.
void endSession(Desk& hub)
{
    fvtest::await(hub.end(hub.ownStopCode()));
    ASSERT_TRUE(fvtest::waitUntil([&] { return !hub.session(); }));
}

} // namespace

TEST(PagesService, SavedDeskConnectsAndHistoryConnectsAgain)
{
    CaptureDouble capture;
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    fvtest::LiveDesk host(service.endpoint(),
                          {.name = QStringLiteral("Studio"), .prompt = std::make_shared<AcceptingPrompt>()});
    startDetached(host->connect());

    ShellFixture f(service.endpoint(), fvtest::withoutPeerConnections());
    f->resize(1100, 720);
    f->show();
    Desk& hub = f->hub();
    ASSERT_TRUE(fvtest::waitUntil([&] { return hub.link().isOnline() && host->link().isOnline(); }));
    const QString hostId = host->identity().publicId();

    // Devices: "Save a desk", the dialog's fields and Enter.
    f->selectPage(devicesPage);
    auto* save = f.find<QPushButton>(QStringLiteral("save-desk"));
    ASSERT_TRUE(fvtest::waitUntil([&] { return save->isEnabled(); }));
    save->click();
    SaveDeskDialog* dialog = nullptr;
    ASSERT_TRUE(
        fvtest::waitUntil([&] { return (dialog = f.find<SaveDeskDialog>(QStringLiteral("save-desk-dialog"))); }));
    QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("save-desk-name")), QStringLiteral("Studio box"));
    auto* idField = dialog->findChild<QLineEdit*>(QStringLiteral("save-desk-id"));
    QTest::keyClicks(idField, hostId);
    QTest::keyClick(idField, Qt::Key_Return);
    // Saved, the dialog gone and the list read again: the desk with its online dot.
    QWidget* status = nullptr;
    ASSERT_TRUE(fvtest::waitUntil(
        [&] { return (status = f.find(QStringLiteral("entry-status-") + hostId)) && status->isVisible(); }));
    EXPECT_FALSE(f.find<SaveDeskDialog>(QStringLiteral("save-desk-dialog")));
    EXPECT_EQ(status->findChild<QLabel*>(QStringLiteral("entry-status-text"))->text(), QStringLiteral("Online"));
    auto* devices = f.find<DevicesPage>(QStringLiteral("devices-page"));
    ASSERT_EQ(devices->rows().size(), 1);

    // Its Connect brings Home up and asks for the session.
    devices->rows().first()->connectButton()->click();
    ASSERT_TRUE(fvtest::waitUntil([&] { return hub.active(); }));
    EXPECT_EQ(f->page(), int(homePage));
    EXPECT_EQ(hub.requestedDeskId(), hostId);
    endSession(hub);

    // A second session, ended by the host.
    fvtest::await(hub.request(hostId));
    ASSERT_TRUE(fvtest::waitUntil([&] { return hub.active() && host->active(); }));
    fvtest::await(host->end(host->ownStopCode()));
    ASSERT_TRUE(fvtest::waitUntil([&] { return !hub.session() && !host->session(); }));

    // History lists both, newest first as the service orders them.
    f->selectPage(historyPage);
    auto* history = f.find<HistoryPage>(QStringLiteral("history-page"));
    ASSERT_TRUE(fvtest::waitUntil([&] { return history->findChildren<HistoryEntry*>().size() == 2; }));
    for (const HistoryEntry* entry : history->findChildren<HistoryEntry*>()) {
        EXPECT_EQ(entry->findChild<QLabel*>(QStringLiteral("history-state"))->text(), QStringLiteral("Ended"));
        const QString meta = entry->findChild<QLabel*>(QStringLiteral("history-meta"))->text();
        EXPECT_TRUE(meta.contains(QStringLiteral(" · lasted "))) << meta.toStdString();
        EXPECT_TRUE(meta.endsWith(QStringLiteral(" · Attended"))) << meta.toStdString();
        EXPECT_FALSE(meta.startsWith(QStringLiteral("—"))) << meta.toStdString();
        EXPECT_EQ(entry->findChild<QLabel*>(QStringLiteral("history-peer"))->text(),
                  QStringLiteral("Host desk ID ") + formatDeskId(hostId));
        EXPECT_FALSE(entry->findChild<QLabel*>(QStringLiteral("history-reason"))->text().isEmpty());
    }

    // "Connect again" starts a request to the same desk.
    QPushButton* again = nullptr;
    ASSERT_TRUE(fvtest::waitUntil(
        [&] { return (again = history->findChild<QPushButton*>(QStringLiteral("history-connect-again"))); }));
    again->click();
    ASSERT_TRUE(fvtest::waitUntil([&] { return hub.active(); }));
    EXPECT_EQ(hub.requestedDeskId(), hostId);
    EXPECT_EQ(f->page(), int(homePage));
    endSession(hub);
}
