#pragma once
// Doubles for the wake-on-LAN tests: a network listing, a service answering from a script, and
// UDP sockets on 127.0.0.1 that catch what a relay sends. Nothing here sends anywhere but loopback.
#include "platform/async.h"
#include "service/api_error.h"
#include "service/wake_on_lan.h"

#include <QHostAddress>
#include <QUdpSocket>
#include <functional>
#include <memory>

namespace fvtest {

using Json = nlohmann::ordered_json;

struct NetworkDouble : fv::WolNetwork {
    std::optional<QString> route = QStringLiteral("eth0");
    QList<fv::WolAdapter> adapters{
        {QStringLiteral("02:00:00:00:00:0b"), fv::Ipv4Net::parse(QStringLiteral("192.168.77.0/24"))}};
    QList<QHostAddress> addresses;
    int listings = 0;

    std::optional<QString> defaultRouteInterface() override
    {
        ++listings;
        return route;
    }
    QList<fv::WolAdapter> adaptersNamed(const QString& name) override
    {
        return name == route ? adapters : QList<fv::WolAdapter>();
    }
    QList<QHostAddress> ipv4Addresses() override { return addresses; }
};

// One UDP socket bound to 127.0.0.1 on an ephemeral port, holding what reached it.
class Catcher {
public:
    Catcher() { m_socket.bind(QHostAddress::LocalHost, 0); }
    quint16 port() const { return m_socket.localPort(); }
    QList<QByteArray> take()
    {
        while (m_socket.hasPendingDatagrams()) {
            QByteArray data(qsizetype(m_socket.pendingDatagramSize()), Qt::Uninitialized);
            m_socket.readDatagram(data.data(), data.size());
            m_got.append(data);
        }
        return m_got;
    }

private:
    QUdpSocket m_socket;
    QList<QByteArray> m_got;
};

// Loopback stand-ins for both broadcast destinations, on the catchers' ports.
inline fv::WolSendOptions loopbackSend(const QList<quint16>& ports, bool localAddress)
{
    fv::WolSendOptions options;
    options.ports = ports;
    options.limitedBroadcast = QStringLiteral("127.0.0.1");
    options.networkBroadcast = [](const fv::Ipv4Net&) { return QStringLiteral("127.0.0.1"); };
    options.localOn = [localAddress](const fv::Ipv4Net&) -> std::optional<QHostAddress> {
        if (localAddress)
            return QHostAddress(QHostAddress::LocalHost);
        return std::nullopt;
    };
    return options;
}

// A service whose answers come from `answer`, which may throw; every call is kept.
struct ScriptedApi {
    struct Call {
        QString method;
        QString path;
        std::optional<Json> body;
        bool account = false;
    };
    QList<Call> calls;
    std::function<Json(const Call&)> answer = [](const Call&) { return Json::object(); };

    fv::WolApi api()
    {
        return [this](QString method, QString path, std::optional<Json> body, bool account) {
            calls.append({method, path, body, account});
            return respond(this, calls.back());
        };
    }
    QStringList lines() const
    {
        QStringList out;
        for (const Call& c : calls)
            out << c.method + QLatin1Char(' ') + c.path;
        return out;
    }

private:
    static QCoro::Task<Json> respond(ScriptedApi* self, Call call) { co_return self->answer(call); }
};

inline fv::ApiError serviceError(int status, const char* code, const char* message,
                                 std::optional<QString> cause = std::nullopt,
                                 std::optional<int> retryAfter = std::nullopt)
{
    return fv::ApiError(status, QString::fromUtf8(code), std::nullopt, retryAfter, std::move(cause),
                        QString::fromUtf8(message));
}

} // namespace fvtest
