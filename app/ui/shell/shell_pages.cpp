#include "ui/shell/shell_pages.h"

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
PageFrame* framedPage(DeskShell& shell, QWidget* parent, const QString& title, const QString& subtitle)
{
    auto* frame = new PageFrame(title, subtitle, parent);
    QObject::connect(&shell, &DeskShell::rebuilt, frame, &PageFrame::retranslate);
    return frame;
}
} // namespace

QWidget* defaultPage(int page, DeskShell& shell, QWidget* parent)
{
    switch (page) {
    case homePage: {
        auto* frame = framedPage(shell, parent, HomePage::title(), HomePage::subtitle());
        // While this version must be updated, the required-update card heads the page.
        frame->body()->addWidget(new UpdateRequiredCard(shell.hub(), shell.browser(),
                                                        [shell = &shell](const QString& text) { shell->snack(text); },
                                                        frame));
        auto* home = new HomePage(shell.hub(), shell.homeShell(), frame);
        frame->body()->addWidget(home);
        QObject::connect(&shell, &DeskShell::rebuilt, home, &HomePage::refresh);
        return frame;
    }
    case devicesPage:
        return framedPage(shell, parent, QStringLiteral("Your devices"),
                          QStringLiteral("Saved desk IDs are shortcuts. Attended connections still need approval at the other desk."));
    case historyPage:
        return framedPage(shell, parent, QStringLiteral("Session history"),
                          QStringLiteral("Your recent connection requests and sessions."));
    default: {
        auto* frame = framedPage(shell, parent, QStringLiteral("Settings"),
                                 QStringLiteral("Your account, this desk and unattended access."));
        auto* settings = new SettingsPage(shell, frame);
        settings->setWakeOnLanSettings(new WakeOnLanSettings(shell.hub(), settings));
        // Each of the account's other desks that can be woken gets its wake action.
        settings->accountPanel().setDeviceAction(
            [shell = QPointer<DeskShell>(&shell)](const AccountDevice& device, QWidget* parent) -> QWidget* {
                if (!shell || !WakeDeskAction::shows(shell->hub(), device))
                    return nullptr;
                const QString deskId = device.publicId;
                return new WakeDeskAction(shell->hub(), device, [shell, deskId] {
                    if (shell)
                        startDetached(connectTo(shell->hub(), shell->homeShell(), deskId));
                }, parent);
            });
        frame->body()->addWidget(settings);
        return frame;
    }
    }
}

} // namespace fv
