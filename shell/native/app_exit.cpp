/*
 * Ends the application in a fixed order: the App is told and given a bounded wait, then beforeQuit
 * and quit run whatever came of it.
 */
#include "native/app_exit.h"

#include "platform/async.h"

#include <QPointer>

namespace fv {

QCoro::Task<void> exitApplication(MethodChannel* lifecycle, Clock& clock, std::function<void()> beforeQuit,
                                  std::function<void()> quit)
{
    QPointer<MethodChannel> channel = lifecycle;
    // Without a channel there is nobody to wait for, so the callbacks run at once.
    if (channel) {
        try {
            auto closing = channel->invokeApp(QStringLiteral("closing"));
            auto bounded = withTimeout(std::move(closing), kExitGraceMs, clock);
            co_await std::move(bounded);
        } catch (const TimeoutError&) {
            qWarning("Sessions did not end within %lld ms; quitting anyway", static_cast<long long>(kExitGraceMs));
        } catch (...) {
        }
    }
    if (beforeQuit)
        beforeQuit();
    if (quit)
        quit();
}

} // namespace fv
