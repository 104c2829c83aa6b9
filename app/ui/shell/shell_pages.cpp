#include "ui/shell/shell_pages.h"

#include "ui/shell/desk_shell.h"
#include "ui/shell/page_frame.h"
#include "ui/shell/shell_rules.h"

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
    case homePage:
        return framedPage(shell, parent, QStringLiteral("Your desk. Anywhere."),
                          QStringLiteral("Connect securely, with permission at every step."));
    case devicesPage:
        return framedPage(shell, parent, QStringLiteral("Your devices"),
                          QStringLiteral("Saved desk IDs are shortcuts. Attended connections still need approval at the other desk."));
    case historyPage:
        return framedPage(shell, parent, QStringLiteral("Session history"),
                          QStringLiteral("Your recent connection requests and sessions."));
    default:
        return framedPage(shell, parent, QStringLiteral("Settings"),
                          QStringLiteral("Your account, this desk and unattended access."));
    }
}

} // namespace fv
