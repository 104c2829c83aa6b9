/*
 * Opens a URL through Qt and returns its success flag without suspending.
 */
#include "ui/platform/desktop_browser_opener.h"

#include <QDesktopServices>

namespace fv {

QCoro::Task<bool> DesktopBrowserOpener::openUrl(QUrl url)
{
    co_return QDesktopServices::openUrl(url);
}

} // namespace fv
