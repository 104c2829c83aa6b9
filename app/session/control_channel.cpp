// The control channel: one ordered data channel per session carrying JSON text messages
// {`v` 1, `type`, ...}. Each message is bound to the session the channel was taken for and
// handled as it arrives; a message that waits does not hold back the next one.
#include "service/api_error.h"
#include "link/desk_client.h"
#include "text/end_reasons.h"
#include "media/rtc_data_channel.h"
#include "platform/async.h"
#include "wire/bounded_json.h"

#include <QPointer>

namespace fv {

namespace {

constexpr qsizetype kMaxControlCharacters = 65536;

} // namespace

void DeskClient::takeControlChannel(std::shared_ptr<RtcDataChannel> channel)
{
    closeControlChannel();
    if (!channel)
        return;
    controlChannel = channel;
    controlSessionId = currentSessionId();
    const QString bound = controlSessionId.value_or(QString());
    RtcDataChannel* raw = channel.get();
    QObject::connect(raw, &RtcDataChannel::message, this, [this, bound](const RtcDataChannelMessage& m) {
        controlFrame(bound, m.binary, m.data);
    });
}

void DeskClient::closeControlChannel()
{
    if (!controlChannel)
        return;
    auto channel = std::move(controlChannel);
    controlChannel.reset();
    controlSessionId.reset();
    QObject::disconnect(channel.get(), nullptr, this, nullptr);
    channel->close();
}

bool DeskClient::controlOpen() const
{
    return controlChannel && controlChannel->readyState() == RtcDataChannelState::Open;
}

void DeskClient::sendControl(const Json& message)
{
    if (!controlOpen())
        return;
    try {
        controlChannel->send(QString::fromStdString(message.dump()));
    } catch (...) {
        // A refused send loses this message only; the channel reports its own failure.
    }
}

void DeskClient::controlFrame(const QString& sessionId, bool binary, const QByteArray& data)
{
    if (sessionId.isEmpty() || currentSessionId() != sessionId)
        return;
    if (binary)
        return;
    const QString text = QString::fromUtf8(data);
    if (text.size() > kMaxControlCharacters)
        return;
    std::optional<Json> message = wire::parseBoundedJson<Json>(text.toStdString());
    if (!message || !message->is_object())
        return;
    startDetached(receiveControl(std::move(*message), sessionId), reportDetachedFailure(QStringLiteral("A control message")));
}

QCoro::Task<void> DeskClient::receiveControl(Json message, QString sessionId)
{
    if (currentSessionId() != sessionId)
        co_return;
    const auto v = message.find("v");
    if (v == message.end() || !v->is_number_integer() || v->get<qint64>() != 1)
        co_return;
    QPointer<DeskClient> self(this);
    std::exception_ptr failure;
    try {
        const auto t = message.find("type");
        if (t != message.end() && !t->is_string())
            throw FormatError(QStringLiteral("The message type is not a text."));
        const QString type = t == message.end() ? QString() : QString::fromStdString(t->get<std::string>());
        // Before an unattended host has authorized its controller, only the kinds of the
        // authentication exchange and "stop" are admitted (as "heartbeat", which does nothing
        // until then).
        static const QStringList preAuth = {QStringLiteral("stop"), QStringLiteral("auth.response"),
                                            QStringLiteral("auth.code.response"), QStringLiteral("auth.unsupported"),
                                            QStringLiteral("heartbeat")};
        if (host() && !hostAuthorized() && !preAuth.contains(type))
            co_return;
        if (type == QLatin1String("permission")) {
            receivePermission(message);
        } else if (type == QLatin1String("hello")) {
            if (host()) {
                const auto methods = message.find("methods");
                peerKeyCapable = methods != message.end() && methods->is_array()
                    && std::find(methods->begin(), methods->end(), Json("device-key")) != methods->end();
                notifyListeners();
            }
        } else if (type == QLatin1String("stop")) {
            const QString reason = peerStopReason(message.value("reason", Json()), !host());
            const QString ender = stopEnder(message, host() ? QStringLiteral("host") : QStringLiteral("controller"));
            EndOptions options;
            options.fromPeer = true;
            options.peerEndedBy = ender;
            auto call = end(reason, options);
            co_await std::move(call);
        } else if (const auto it = controlHandlers.find(type); it != controlHandlers.end()) {
            auto handler = it->second;
            auto call = handler(*this, std::move(message));
            co_await std::move(call);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self || currentSessionId() != sessionId)
        co_return;
    notice = QStringLiteral("A message from your partner could not be used: ") + userMessage(failure);
    noticeSessionId = sessionId;
    notifyListeners();
}

} // namespace fv
