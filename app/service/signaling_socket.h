#pragma once
// The signaling WebSocket as the client object uses it: open, wait until ready, text frames
// both ways, binary frames in, and one end with the close code and reason the service sent.
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QWebSocket;

namespace fv {

// The largest frame and message the signaling socket takes from the service. The service's
// frames are small: session maps, signaling payloads (an SDP of a few kilobytes, one ICE
// candidate), the `authenticated` summary with its missed requests and announcement; lists
// such as the address book and the session history come over HTTP. 1 MiB leaves more than
// a hundred times the room of the largest of them, while a longer frame ends the link as it
// arrives instead of being assembled and read (a 16 MiB frame once took minutes).
inline constexpr qint64 maxServiceFrameBytes = 1024 * 1024;

class SignalingSocket : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void open(const QUrl& url) = 0;
    virtual bool isReady() const = 0;
    virtual void sendText(const QString& text) = 0;
    // Starts closing without waiting; never fails.
    virtual void close() = 0;
    // The close code and reason of the service, once the socket has ended.
    virtual std::optional<int> closeCode() const = 0;
    virtual QString closeReason() const = 0;

Q_SIGNALS:
    void ready();
    void textReceived(const QString& text);
    void binaryReceived(const QByteArray& data);
    // A failure of the connection; `ended` follows.
    void failed(const QString& message);
    // The stream ended (closed by either side or broken). Emitted once.
    void ended();
};

using SocketFactory = std::function<std::unique_ptr<SignalingSocket>()>;

// Qt WebSockets.
class QtSignalingSocket : public SignalingSocket {
    Q_OBJECT
public:
    explicit QtSignalingSocket(QObject* parent = nullptr);
    ~QtSignalingSocket() override;
    void open(const QUrl& url) override;
    bool isReady() const override;
    void sendText(const QString& text) override;
    void close() override;
    std::optional<int> closeCode() const override;
    QString closeReason() const override;

private:
    std::unique_ptr<QWebSocket> m_socket;
    bool m_ended = false;
    bool m_opened = false;
};

SocketFactory qtSocketFactory();

} // namespace fv
