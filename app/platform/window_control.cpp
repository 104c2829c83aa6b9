/*
 * Sends each window request as a method call on the chosen channel and awaits its answer. The
 * channel turns a handler's exceptions into error results, so a failure arrives here as a value;
 * minimize reduces it to a bool, and the other two drop it.
 */
#include "platform/window_control.h"

namespace fv {

namespace {
MethodChannel* windowChannel(MethodChannel* channel)
{
    return channel ? channel : MethodChannels::instance().channel(MethodChannels::window);
}
} // namespace

QCoro::Task<void> WindowControl::present(MethodChannel* channel)
{
    auto call = windowChannel(channel)->invoke(QStringLiteral("present"));
    co_await std::move(call);
}

QCoro::Task<bool> WindowControl::minimize(MethodChannel* channel)
{
    auto call = windowChannel(channel)->invoke(QStringLiteral("minimize"));
    const MethodResult result = co_await std::move(call);
    co_return result.isSuccess();
}

QCoro::Task<void> WindowControl::setFullscreen(bool on, MethodChannel* channel)
{
    auto call = windowChannel(channel)->invoke(QStringLiteral("fullscreen"), on);
    co_await std::move(call);
}

} // namespace fv
