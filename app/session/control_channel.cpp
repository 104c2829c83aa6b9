/*
 * Carries JSON messages between a data channel and the handlers registered by type. An incoming
 * frame is filtered by form and size, parsed, and passed to a detached coroutine that checks
 * version and admission before it runs the handler. Exceptions on that path end at the failure
 * sink. Handlers, admission rule and sink are held apart from the data channel, so they survive
 * close and a later take.
 */
#include "session/control_channel.h"

#include "service/api_error.h"
#include "media/rtc_data_channel.h"
#include "platform/async.h"
#include "platform/failure_log.h"
#include "wire/bounded_json.h"

#include <QPointer>

namespace fv {

using Json = nlohmann::ordered_json;

ControlChannel::ControlChannel(QString sessionId, QObject* parent) : QObject(parent), m_sessionId(std::move(sessionId))
{
}

ControlChannel::~ControlChannel()
{
    close();
}

void ControlChannel::take(std::shared_ptr<RtcDataChannel> channel)
{
    // This comes before the null test, so taking a null channel just drops the current one.
    close();
    if (!channel)
        return;
    m_channel = channel;
    QObject::connect(channel.get(), &RtcDataChannel::message, this,
                     [this](const RtcDataChannelMessage& m) { frame(m.binary, m.data); });
    QObject::connect(channel.get(), &RtcDataChannel::opened, this, &ControlChannel::opened);
    // A channel that opened before the connection above was made would otherwise go unannounced.
    if (channel->readyState() == RtcDataChannelState::Open)
        Q_EMIT opened();
}

void ControlChannel::close()
{
    if (!m_channel)
        return;
    // The member is emptied before the channel closes, so taken() and open() already answer false
    // to anything that runs during the closing. Disconnecting first keeps late frames out.
    auto channel = std::move(m_channel);
    m_channel.reset();
    QObject::disconnect(channel.get(), nullptr, this, nullptr);
    channel->close();
}

bool ControlChannel::open() const
{
    return m_channel && m_channel->readyState() == RtcDataChannelState::Open;
}

void ControlChannel::send(const Json& message)
{
    if (!open())
        return;
    try {
        m_channel->send(QString::fromStdString(message.dump()));
    } catch (...) {
        // A refused send loses this message only; the channel reports its own failure.
    }
}

void ControlChannel::handle(const QString& type, Handler handler)
{
    m_handlers[type] = std::move(handler);
}

void ControlChannel::frame(bool binary, const QByteArray& data)
{
    if (m_sessionId.isEmpty() || binary)
        return;
    const QString text = QString::fromUtf8(data);
    // 65536 code units pass and 65537 do not; a character outside the basic plane counts as two.
    if (text.size() > maxCharacters)
        return;
    std::optional<Json> message = wire::parseBoundedJson<Json>(text.toStdString());
    if (!message || !message->is_object())
        return;
    startDetached(receive(std::move(*message)), reportDetachedFailure(QStringLiteral("A control message")));
}

QCoro::Task<void> ControlChannel::receive(Json message)
{
    const auto v = message.find("v");
    // The number must be stored as an integer, so 1.0 and "1" are both dropped.
    if (v == message.end() || !v->is_number_integer() || v->get<qint64>() != 1)
        co_return;
    QPointer<ControlChannel> self(this);
    std::exception_ptr failure;
    try {
        // A missing type goes on as an empty name, which the admission rule still sees; a type
        // that is not text is reported as a failure.
        const auto t = message.find("type");
        if (t != message.end() && !t->is_string())
            throw FormatError(QStringLiteral("The message type is not a text."));
        const QString type = t == message.end() ? QString() : QString::fromStdString(t->get<std::string>());
        if (m_admit && !m_admit(type))
            co_return;
        if (const auto it = m_handlers.find(type); it != m_handlers.end()) {
            // The handler may outlive this channel (a "stop" ends the session that owns it).
            auto handler = it->second;
            auto handled = handler(std::move(message));
            co_await std::move(handled);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The guard is tested before m_failed because the handler may have destroyed this object.
    if (!failure || !self || !m_failed)
        co_return;
    m_failed(failure);
}

} // namespace fv
