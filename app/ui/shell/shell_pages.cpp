#include "ui/shell/shell_pages.h"

#include "ui/home/home_page.h"
#include "ui/shell/desk_shell.h"
#include "ui/settings/settings_page.h"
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
    case devicesPage:
        return framedPage(shell, parent, QStringLiteral("Your devices"),
                          QStringLiteral("Saved desk IDs are shortcuts. Attended connections still need approval at the other desk."));
    case historyPage:
        return framedPage(shell, parent, QStringLiteral("Session history"),
                          QStringLiteral("Your recent connection requests and sessions."));
    default: {
        auto* frame = framedPage(shell, parent, QStringLiteral("Settings"),
                                 QStringLiteral("Your account, this desk and unattended access."));
        frame->body()->addWidget(new SettingsPage(shell, frame));
        return frame;
    }
    }
}

} // namespace fv
