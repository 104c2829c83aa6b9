/*
 * Makes the page for a page number: a PageFrame with the title and subtitle, and the page's own
 * widget in its body. Frames translate their headings again on DeskShell::rebuilt, and Home,
 * Devices and History refresh on the same signal. Devices and Settings also receive a callback
 * that makes a wake action for a desk; once the desk is awake, that action connects to it through
 * the home shell.
 */
#include "ui/shell/shell_pages.h"

#include "ui/devices/devices_page.h"
#include "ui/history/history_page.h"
#include "ui/home/connect_to.h"
#include "ui/home/home_page.h"
#include "ui/shell/desk_shell.h"
#include "ui/settings/account_panel.h"
#include "ui/settings/settings_page.h"
#include "ui/shell/update_banner.h"
#include "ui/shell/page_frame.h"
#include "ui/shell/shell_rules.h"
#include "ui/wake/wake_desk_action.h"
#include "ui/wake/wake_on_lan_settings.h"

#include "platform/async.h"

#include <QPointer>
#include <QVBoxLayout>

namespace fv {

namespace {
// The frame is the receiver of the connection, so Qt ends the connection when the frame is
// destroyed.
PageFrame* framedPage(DeskShell& shell, QWidget* parent, const QString& title, const QString& subtitle)
{
    auto* frame = new PageFrame(title, subtitle, parent);
    QObject::connect(&shell, &DeskShell::rebuilt, frame, &PageFrame::retranslate);
    return frame;
}

// The wake action for one of the account's desks, connecting once it is awake; none where the
// desk cannot be woken.
QWidget* wakeAction(DeskShell& shell, const AccountDevice& device, QWidget* parent)
{
    if (!WakeDeskAction::shows(shell.hub(), device))
        return nullptr;
    // The callback runs later, when the shell may be gone, hence the guarded pointer. The id is
    // copied because the device can be a local of the caller, as it is on the Devices page.
    const QPointer<DeskShell> guard(&shell);
    const QString deskId = device.publicId;
    return new WakeDeskAction(
        shell.hub(), device,
        [guard, deskId] {
            if (guard)
                startDetached(connectTo(guard->hub(), guard->homeShell(), deskId));
        },
        parent);
}
} // namespace

// Makes new widgets on each call; ShellFrame::page() is what keeps them for reuse.
QWidget* defaultPage(int page, DeskShell& shell, QWidget* parent)
{
    switch (page) {
    case homePage: {
        auto* frame = framedPage(shell, parent, HomePage::title(), HomePage::subtitle());
        // While this version must be updated, the required-update card heads the page.
        frame->body()->addWidget(new UpdateRequiredCard(
            shell.hub(), shell.browser(), [shell = &shell](const QString& text) { shell->snack(text); }, frame));
        auto* home = new HomePage(shell.hub(), shell.homeShell(), frame);
        frame->body()->addWidget(home);
        QObject::connect(&shell, &DeskShell::rebuilt, home, &HomePage::refresh);
        return frame;
    }
    case devicesPage: {
        auto* frame = framedPage(
            shell, parent, QStringLiteral("Your devices"),
            QStringLiteral(
                "Saved desk IDs are shortcuts. Attended connections still need approval at the other desk."));
        auto* devices = new DevicesPage(shell.hub(), shell.homeShell(), frame);
        // A saved desk that is also one of the account's desks can be woken from its row.
        devices->setWakeAction(
            [shell = QPointer<DeskShell>(&shell)](const nlohmann::ordered_json& entry, QWidget* parent) -> QWidget* {
                if (!shell)
                    return nullptr;
                // A saved entry is JSON, so the id is checked for presence and type before it is
                // read. Null means the row gets no wake action.
                const auto id = entry.find("publicId");
                if (id == entry.end() || !id->is_string())
                    return nullptr;
                // A saved desk that is not among the account's desks gives an empty result here,
                // and so no wake action either.
                const auto device = shell->hub().accountState().accountDeskById(
                    QString::fromStdString(id->get<std::string>()));
                return device ? wakeAction(*shell, *device, parent) : nullptr;
            });
        frame->body()->addWidget(devices);
        QObject::connect(&shell, &DeskShell::rebuilt, devices, &DevicesPage::refresh);
        return frame;
    }
    case historyPage: {
        auto* frame = framedPage(shell, parent, QStringLiteral("Session history"),
                                 QStringLiteral("Your recent connection requests and sessions."));
        auto* history = new HistoryPage(shell.hub(), shell.homeShell(), frame);
        frame->body()->addWidget(history);
        QObject::connect(&shell, &DeskShell::rebuilt, history, &HistoryPage::refresh);
        return frame;
    }
    // Serves the settings page and any number without a case of its own. No refresh on rebuilt is
    // connected here for the settings widget.
    default: {
        auto* frame = framedPage(shell, parent, QStringLiteral("Settings"),
                                 QStringLiteral("Your account, this desk and unattended access."));
        auto* settings = new SettingsPage(shell, frame);
        settings->setWakeOnLanSettings(new WakeOnLanSettings(shell.hub(), settings));
        // Each of the account's other desks that can be woken gets its wake action.
        settings->accountPanel().setDeviceAction(
            [shell = QPointer<DeskShell>(&shell)](const AccountDevice& device, QWidget* parent) -> QWidget* {
                // The page may call this after the shell is gone; it then gets null, as for a desk
                // that cannot be woken.
                return shell ? wakeAction(*shell, device, parent) : nullptr;
            });
        frame->body()->addWidget(settings);
        return frame;
    }
    }
}

} // namespace fv
