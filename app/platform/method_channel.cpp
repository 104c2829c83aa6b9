/*
 * Runs a channel's handlers as coroutines and turns what they throw into error results. Each
 * direction passes its own stored handler to one shared routine. The registry creates a channel
 * when its name is first asked for, so both sides meet at the same object whichever of them comes
 * first.
 */
#include "platform/method_channel.h"

#include <exception>

namespace fv {

MethodChannel::MethodChannel(QString name, QObject* parent) : QObject(parent), m_name(std::move(name)) {}

// The handler is taken by value: the coroutine keeps its own copy, so replacing the channel's
// handler while a call is suspended leaves the running one intact.
QCoro::Task<MethodResult> MethodChannel::call(MethodHandler handler, QString method, QVariant arguments)
{
    if (!handler)
        co_return MethodResult::notImplemented();
    try {
        // Bound to a name first: GCC 12 may destroy temporaries of a co_await expression twice.
        auto call = handler(std::move(method), std::move(arguments));
        // Awaited inside the try, so that an exception thrown after the handler has suspended is
        // caught too.
        co_return co_await std::move(call);
    } catch (const std::exception& e) {
        co_return MethodResult::error(QStringLiteral("EXCEPTION"), QString::fromUtf8(e.what()));
    } catch (...) {
        co_return MethodResult::error(QStringLiteral("EXCEPTION"), QStringLiteral("unknown failure"));
    }
}

QCoro::Task<MethodResult> MethodChannel::invoke(QString method, QVariant arguments)
{
    return call(m_handler, std::move(method), std::move(arguments));
}

QCoro::Task<MethodResult> MethodChannel::invokeApp(QString method, QVariant arguments)
{
    return call(m_appHandler, std::move(method), std::move(arguments));
}

MethodChannels& MethodChannels::instance()
{
    static MethodChannels channels;
    return channels;
}

MethodChannel* MethodChannels::channel(const QString& name)
{
    auto& slot = m_channels[name];
    if (!slot)
        slot = std::make_unique<MethodChannel>(name);
    return slot.get();
}

} // namespace fv
