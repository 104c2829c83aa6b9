#pragma once
// Opening a web address in the user's default browser. The desktop implementation sits with the
// screens (it needs Qt GUI); tests give a double that records what it was asked to open.
#include <QCoroTask>
#include <QUrl>

namespace fv {

class BrowserOpener {
public:
    virtual ~BrowserOpener() = default;
    // Asks the system to open `url` in its default way, never through a shell; true when it did.
    virtual QCoro::Task<bool> openUrl(QUrl url) = 0;
};

} // namespace fv
