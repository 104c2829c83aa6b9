#pragma once
// The control channel of one session: one ordered data channel carrying JSON text messages
// {`v` 1, `type`, ...}. It is bound to the session it was taken for; each message is checked,
// admitted by the session's rule and handed to the handler of its `type` as it arrives: a
// message that waits does not hold back the next one.
#include <nlohmann/json.hpp>

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <map>
#include <memory>

namespace fv {

class RtcDataChannel;

class ControlChannel : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<QCoro::Task<void>(nlohmann::ordered_json)>;
    // The longest message taken, in UTF-16 code units.
    static constexpr qsizetype maxCharacters = 65536;

    explicit ControlChannel(QString sessionId, QObject* parent = nullptr);
    ~ControlChannel() override;

    const QString& sessionId() const { return m_sessionId; }
    // Takes the data channel (closing one taken before).
    void take(std::shared_ptr<RtcDataChannel> channel);
    void close();
    bool taken() const { return bool(m_channel); }
    bool open() const;
    const std::shared_ptr<RtcDataChannel>& channel() const { return m_channel; }
    // Sends one message; dropped while the channel is missing or not open.
    void send(const nlohmann::ordered_json& message);

    // The handler of the messages of `type` (replacing one set before).
    void handle(const QString& type, Handler handler);
    // Which types are taken now (all when not set).
    void setAdmission(std::function<bool(const QString& type)> admit) { m_admit = std::move(admit); }
    // Where a handler's failure goes (after the channel's session is checked to be alive).
    void setFailureSink(std::function<void(std::exception_ptr)> sink) { m_failed = std::move(sink); }

    // One frame as the data channel delivered it.
    void frame(bool binary, const QByteArray& data);

Q_SIGNALS:
    // The channel taken is open (at once when it was open when taken).
    void opened();

private:
    QCoro::Task<void> receive(nlohmann::ordered_json message);

    QString m_sessionId;
    std::shared_ptr<RtcDataChannel> m_channel;
    std::map<QString, Handler> m_handlers;
    std::function<bool(const QString&)> m_admit;
    std::function<void(std::exception_ptr)> m_failed;
};

} // namespace fv
