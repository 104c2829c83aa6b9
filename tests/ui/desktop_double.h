#pragma once
// The desktop around a shell: a window host that reports focus, and the desktop's notification
// service (a server of the tests' own on the session bus) behind the real attention channel.
#include "../shell/fake_window_host.h"
#include "../shell/notification_server.h"
#include "native/notifications.h"
#include "native/window_attention.h"
#include "platform/method_channel.h"
#include "ui/shell/desk_shell.h"

namespace fvtest {

struct Desktop {
    NotificationServer server{QStringLiteral("shell-notification-server")};
    QStringList log;
    FakeWindowHost window{&log};
    fv::FreedesktopNotifications notifications;
    fv::MethodChannel attentionChannel{QStringLiteral("test/attention")};
    fv::MethodChannel windowChannel{QStringLiteral("test/window")};
    fv::WindowAttention attention{window, notifications, &attentionChannel};

    fv::DeskShellOptions options()
    {
        fv::DeskShellOptions o;
        o.attention = &attentionChannel;
        o.window = &windowChannel;
        return o;
    }
};

} // namespace fvtest
