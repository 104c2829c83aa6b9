#include "ui/shell/shell_pages.h"

#include "ui/account/web_origin_field.h"
#include "ui/devices/devices_page.h"
#include "ui/history/history_page.h"
#include "ui/home/home_page.h"
#include "ui/shell/desk_shell.h"
#include "ui/shell/update_banner.h"
#include "ui/shell/page_frame.h"
#include "ui/shell/shell_rules.h"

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
    case devicesPage: {
        auto* frame = framedPage(shell, parent, QStringLiteral("Your devices"),
                                 QStringLiteral("Saved desk IDs are shortcuts. Attended connections still need approval at the other desk."));
        auto* devices = new DevicesPage(shell.hub(), shell.homeShell(), frame);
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
    default: {
        auto* frame = framedPage(shell, parent, QStringLiteral("Settings"),
                                 QStringLiteral("Your account, this desk and unattended access."));
        // The web console's origin matters only while the service has accounts.
        auto* webOrigin = new WebOriginField(shell.hub().accountState(), frame);
        frame->body()->addWidget(webOrigin);
        frame->body()->addWidget(new AutoUpdateSwitch(shell.hub(), frame));
        const auto follow = [hub = &shell.hub(), webOrigin] {
            webOrigin->setVisible(hub->accountState().accountsOn());
            webOrigin->refresh();
        };
        follow();
        QObject::connect(&shell, &DeskShell::rebuilt, webOrigin, follow);
        return frame;
    }
    }
}

} // namespace fv
