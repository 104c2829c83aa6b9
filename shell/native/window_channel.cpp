#include "native/window_channel.h"

namespace fv {

WindowChannel::WindowChannel(WindowHost& host, MethodChannel* channel, QObject* parent)
    : QObject(parent), m_host(&host), m_channel(channel)
{
    QPointer<WindowChannel> self(this);
    channel->setHandler([self](QString method, QVariant argument) -> QCoro::Task<MethodResult> {
        if (!self)
            co_return MethodResult::notImplemented();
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

} // namespace fv
