#pragma once
// A desk shell on in-memory preferences and secrets, with its notice timers on a manual clock.
#include "desk/app_settings.h"
#include "platform/clock.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "ui/shell/desk_shell.h"
#include "ui/shell/page_frame.h"
#include "ui/shell/snack_bar.h"
#include "support/manual_clock.h"
#include "support/memory_preferences.h"
#include "support/memory_secure_store.h"

#include <QApplication>
#include <QLabel>
#include <QStackedWidget>
#include <memory>

namespace fvtest {

// Options of a shell whose sessions make no peer connections.
inline fv::DeskShellOptions withoutPeerConnections()
{
    fv::DeskShellOptions options;
    options.client.peerConnections = false;
    return options;
}

struct ShellFixture {
    fv::MemoryPreferences prefs;
    fv::MemorySecureStore store;
    fv::ManualClock noticeClock;
    fv::AppSettings settings{prefs};
    std::unique_ptr<fv::DeskShell> shell;

    // `endpoint` empty: a client that never goes online.
    explicit ShellFixture(const QString& endpoint = {}, fv::DeskShellOptions options = {})
    {
        options.client.secrets = &store;
        options.client.preferences = &prefs;
        options.client.hostName = QStringLiteral("Shell desk");
        options.client.live = !endpoint.isEmpty();
        if (!endpoint.isEmpty())
            prefs.setString(QStringLiteral("endpoint"), endpoint);
        options.clock = &noticeClock;
        options.followApplicationState = false;
        shell = std::make_unique<fv::DeskShell>(false, settings, std::move(options));
    }
    fv::DeskShell* operator->() { return shell.get(); }

    template <typename T = QWidget> T* find(const QString& key) const { return shell->findChild<T*>(key); }
    // The widget of the page on screen.
    QWidget* shownPage() const { return find<QStackedWidget>(QStringLiteral("page-stack"))->currentWidget(); }
    QString shownTitle() const
    {
        auto* title = shownPage()->findChild<QLabel*>(QStringLiteral("page-title"));
        return title ? title->text() : QString();
    }
    // The text of the snack bar on screen, "" when none.
    QString snackText() const
    {
        auto bar = shell->currentSnackBar();
        return bar && bar->isVisible() ? bar->text() : QString();
    }
    static void settle() { QApplication::processEvents(); }
};

} // namespace fvtest
