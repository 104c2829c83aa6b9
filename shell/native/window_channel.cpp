/*
 * Carries out the App's window commands and answers each with success or an error. The handler
 * sends "minimize" to the coroutine, which polls the window's state until it shows or the time is
 * up; the other methods go to handle(), which answers at once. The "minimize" branch in handle()
 * therefore serves direct callers only and does not confirm the result.
 */
#include "native/window_channel.h"

#include "platform/clock.h"

namespace fv {

WindowChannel::WindowChannel(WindowHost& host, MethodChannel* channel, QObject* parent)
    : QObject(parent), m_host(&host), m_channel(channel)
{
    QPointer<WindowChannel> self(this);
    channel->setHandler([self](QString method, QVariant argument) -> QCoro::Task<MethodResult> {
        if (!self)
            co_return MethodResult::notImplemented();
        if (method == QLatin1String("minimize")) {
            auto minimizing = self->minimize();
            co_return co_await std::move(minimizing);
        }
        co_return self->handle(method, argument);
    });
}

WindowChannel::~WindowChannel()
{
    if (m_channel)
        m_channel->setHandler({});
}

MethodResult WindowChannel::handle(const QString& method, const QVariant& argument)
{
    // The name is checked before the window, so an unknown method gives notImplemented even when
    // the window is gone.
    const bool known = method == QLatin1String("minimize") || method == QLatin1String("present")
        || method == QLatin1String("fullscreen");
    if (!known)
        return MethodResult::notImplemented();
    if (!m_host || !m_host->exists())
        return MethodResult::error(QStringLiteral("UNAVAILABLE"), QStringLiteral("No window"));
    if (method == QLatin1String("minimize"))
        m_host->minimize();
    else if (method == QLatin1String("present"))
        m_host->present();
    else if (argument.typeId() == QMetaType::Bool)
        m_host->setFullScreen(argument.toBool());
    else
        return MethodResult::error(QStringLiteral("BAD_ARGUMENT"), QStringLiteral("fullscreen takes a boolean"));
    return MethodResult::success();
}

QCoro::Task<MethodResult> WindowChannel::minimize()
{
    QPointer<WindowChannel> self(this);
    if (!m_host || !m_host->exists())
        co_return MethodResult::error(QStringLiteral("UNAVAILABLE"), QStringLiteral("No window"));
    m_host->minimize();
    // Where the state cannot be read, the request is all there is.
    if (!m_host->minimized())
        co_return MethodResult::success();
    // `waited` adds up the pauses and does not measure time. The state is read at 0, 25, 50 and so
    // on up to 1000, which makes at most 41 reads and 40 pauses.
    for (qint64 waited = 0;; waited += minimizePollMs) {
        // `self` comes first because the members may be gone after a pause.
        if (!self || !m_host || !m_host->exists())
            co_return MethodResult::error(QStringLiteral("UNAVAILABLE"), QStringLiteral("No window"));
        // A state that can no longer be read counts as not minimized yet.
        if (m_host->minimized().value_or(false))
            co_return MethodResult::success();
        if (waited >= minimizeWaitMs)
            co_return MethodResult::error(QStringLiteral("UNAVAILABLE"),
                                          QStringLiteral("The window was not minimized"));
        auto pause = RealClock::instance().sleep(minimizePollMs);
        co_await std::move(pause);
    }
}

} // namespace fv
