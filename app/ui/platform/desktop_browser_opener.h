#pragma once
// The browser opener of the desktop: QDesktopServices, which hands the address to the desktop's
// URL handler (xdg-open's configured browser) without a shell.
#include "platform/browser_opener.h"

namespace fv {

class DesktopBrowserOpener : public BrowserOpener {
public:
    QCoro::Task<bool> openUrl(QUrl url) override;
};

} // namespace fv
