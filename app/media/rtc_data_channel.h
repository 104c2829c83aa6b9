#pragma once
// RTCDataChannel: label and options, open state, text and binary messages, the amount of data
// queued for sending and its low-water signal. Every signal is emitted on the App's thread.
#include "media/rtc_types.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace fv {

struct RtcDataChannelMessage {
    bool binary = false;
    QByteArray data; // UTF-8 for text messages
    QString text() const { return QString::fromUtf8(data); }
};

class RtcDataChannel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QString label() const = 0;
    virtual RtcDataChannelInit options() const = 0;
    bool ordered() const { return options().ordered; }
    QString protocol() const { return options().protocol; }
    virtual std::optional<int> id() const = 0;
    virtual RtcDataChannelState readyState() const = 0;
    // Bytes handed to send() and not yet passed to the network.
    virtual quint64 bufferedAmount() const = 0;
    virtual quint64 bufferedAmountLowThreshold() const = 0;
    virtual void setBufferedAmountLowThreshold(quint64 bytes) = 0;

    // Throw RtcError: InvalidStateError unless the channel is open, TypeError for a message
    // over kMaxDataChannelMessageBytes (text counts its UTF-8 bytes), OperationError when the
    // engine refuses it.
    virtual void send(const QString& text) = 0;
    virtual void send(const QByteArray& data) = 0;
    virtual void close() = 0;

Q_SIGNALS:
    void opened();
    void message(const fv::RtcDataChannelMessage& message);
    void bufferedAmountLow();
    // A failure after send() returned (the engine lost queued data, the transport broke).
    void error(const QString& message);
    void closed();
};

} // namespace fv
