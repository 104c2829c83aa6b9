/*
 * Answers the App's calls on one channel and sends events back over the same channel. Calls enter
 * through the handler set in the constructor and go to handle(); focus changes and notification
 * clicks leave through tellApp(), whose callers do not wait for an answer. m_attentionPending
 * links the calls: a request to the host sets it, and "attention" off or present() clears it, so
 * repeated requests reach the host once.
 */
#include "native/window_attention.h"

#include "platform/async.h"

#include <QVariantMap>

namespace fv {

WindowAttention::WindowAttention(WindowHost& host, NotificationService& notifications, MethodChannel* channel,
                                 QObject* parent)
    : QObject(parent), m_host(&host), m_notifications(&notifications), m_channel(channel)
{
    QPointer<WindowAttention> self(this);
    channel->setHandler([self](QString method, QVariant argument) -> QCoro::Task<MethodResult> {
        if (!self)
            co_return MethodResult::notImplemented();
        // `self` is read only before the co_await: a lambda's captures live in the lambda object,
        // not in the coroutine frame.
        auto task = self->handle(std::move(method), std::move(argument));
        co_return co_await std::move(task);
    });
    connect(&notifications, &NotificationService::activated, this, &WindowAttention::notificationActivated);
    connect(&host, &WindowHost::focusChanged, this,
            [this](bool focused) { tellApp(QStringLiteral("focus"), focused); });
}

WindowAttention::~WindowAttention()
{
    if (m_channel)
        m_channel->setHandler({});
}

QCoro::Task<MethodResult> WindowAttention::handle(QString method, QVariant argument)
{
    if (method == QLatin1String("notify")) {
        auto task = notify(std::move(argument));
        co_return co_await std::move(task);
    }
    if (method == QLatin1String("withdraw")) {
        const QVariant id = argument.toMap().value(QStringLiteral("id"));
        // A malformed id is ignored, and the caller still gets success.
        if (argument.typeId() == QMetaType::QVariantMap && id.typeId() == QMetaType::QString && m_notifications)
            m_notifications->withdraw(id.toString());
        co_return MethodResult::success();
    }
    if (method == QLatin1String("attention")) {
        // Any argument but a boolean true counts as off.
        const bool on = argument.typeId() == QMetaType::Bool && argument.toBool();
        if (on && !m_attentionPending && m_host) {
            m_host->requestAttention();
            m_attentionPending = true;
        } else if (!on && m_attentionPending) {
            m_attentionPending = false;
            if (m_host)
                m_host->cancelAttention();
        }
        co_return MethodResult::success();
    }
    if (method == QLatin1String("present")) {
        present();
        co_return MethodResult::success();
    }
    if (method == QLatin1String("focused"))
        co_return MethodResult::success(bool(m_host && m_host->focused()));
    co_return MethodResult::notImplemented();
}

QCoro::Task<MethodResult> WindowAttention::notify(QVariant argument)
{
    // Taken before the wait below, since this object may be destroyed while the notification is
    // being shown; the answer is then false even if it appeared.
    QPointer<WindowAttention> self(this);
    if (argument.typeId() != QMetaType::QVariantMap)
        co_return MethodResult::success(false);
    const QVariantMap map = argument.toMap();
    const QVariant id = map.value(QStringLiteral("id"));
    const QVariant title = map.value(QStringLiteral("title"));
    const QVariant body = map.value(QStringLiteral("body"));
    const QVariant action = map.value(QStringLiteral("action"));
    if (id.typeId() != QMetaType::QString || title.typeId() != QMetaType::QString || !m_notifications)
        co_return MethodResult::success(false);
    // Id and title are required, but a body or action of another type just becomes an empty
    // string.
    auto showing = m_notifications->show(id.toString(), title.toString(),
                                         body.typeId() == QMetaType::QString ? body.toString() : QString(),
                                         action.typeId() == QMetaType::QString ? action.toString() : QString());
    const bool shown = co_await std::move(showing);
    co_return MethodResult::success(bool(self && shown));
}

void WindowAttention::present()
{
    // The flag is cleared even when the host is gone, so it cannot stay pending for a window that
    // no longer exists.
    if (m_attentionPending) {
        m_attentionPending = false;
        if (m_host)
            m_host->cancelAttention();
    }
    if (m_host)
        m_host->present();
}

void WindowAttention::notificationActivated(const QString& id)
{
    // The window comes forward before the App hears of the click.
    present();
    tellApp(QStringLiteral("activated"), QVariantMap{{QStringLiteral("id"), id}});
}

void WindowAttention::tellApp(const QString& method, const QVariant& argument)
{
    QPointer<MethodChannel> channel = m_channel;
    if (!channel)
        return;
    // The values go in as parameters, which the coroutine frame keeps. Captures would be lost at
    // the first suspension, because this temporary lambda ends with the statement.
    startDetached([](QPointer<MethodChannel> channel, QString method, QVariant argument) -> QCoro::Task<void> {
        auto call = channel->invokeApp(method, argument);
        co_await std::move(call);
    }(channel, method, argument));
}

} // namespace fv
