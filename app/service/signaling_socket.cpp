#include "service/signaling_socket.h"

#include <QTimer>
#include <QWebSocket>

namespace fv {

QtSignalingSocket::QtSignalingSocket(QObject* parent)
    : SignalingSocket(parent), m_socket(std::make_unique<QWebSocket>())
{
    QWebSocket* socket = m_socket.get();
    // A longer frame makes Qt close the link as soon as its header arrives; nothing of it is
    // read. (Qt 6.4 then reports neither its close code 1009 nor a reason on this side: the
    // link just ends and is made again.)
    socket->setMaxAllowedIncomingFrameSize(quint64(maxServiceFrameBytes));
    socket->setMaxAllowedIncomingMessageSize(quint64(maxServiceFrameBytes));
    connect(socket, &QWebSocket::connected, this, [this] {
        m_opened = true;
        Q_EMIT ready();
    });
    connect(socket, &QWebSocket::textMessageReceived, this, &SignalingSocket::textReceived);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &SignalingSocket::binaryReceived);
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this, socket](QAbstractSocket::SocketError) {
                // A closing handshake can report the peer's close as an error just before the
                // end: the end decides, an error only counts when the stream has not ended.
                const QString message = socket->errorString();
                QTimer::singleShot(0, this, [this, message] {
                    if (!m_ended)
                        Q_EMIT failed(message);
                });
            });
    connect(socket, &QWebSocket::disconnected, this, [this] {
        if (m_ended)
            return;
        m_ended = true;
        Q_EMIT ended();
    });
}

QtSignalingSocket::~QtSignalingSocket()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

void QtSignalingSocket::open(const QUrl& url)
{
    m_socket->open(url);
}

bool QtSignalingSocket::isReady() const
{
    return m_opened && m_socket->state() == QAbstractSocket::ConnectedState;
}

void QtSignalingSocket::sendText(const QString& text)
{
    if (isReady())
        m_socket->sendTextMessage(text);
}

void QtSignalingSocket::close()
{
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        return;
    if (m_opened)
        m_socket->close();
    else
        m_socket->abort();
}

std::optional<int> QtSignalingSocket::closeCode() const
{
    if (!m_ended)
        return std::nullopt;
    return int(m_socket->closeCode());
}

QString QtSignalingSocket::closeReason() const
{
    return m_socket->closeReason();
}

SocketFactory qtSocketFactory()
{
    return [] { return std::make_unique<QtSignalingSocket>(); };
}

} // namespace fv
