#pragma once
// RTCDataChannel over webrtcbin's GstWebRTCDataChannel. The channel's signals arrive on
// GStreamer threads; `Watch` connects to them as soon as webrtcbin hands the channel out (so no
// message is lost while the App's thread has not seen the channel yet) and passes every event,
// in order, to the App's thread.
#include "media/rtc_data_channel.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

typedef struct _GstWebRTCDataChannel GstWebRTCDataChannel;

namespace fv {

class WebrtcbinDataChannel : public RtcDataChannel {
    Q_OBJECT
public:
    class Watch;
    // Any thread: starts watching a channel's signals.
    static std::shared_ptr<Watch> watch(GstWebRTCDataChannel* channel);
    // App thread: the channel object for a watched channel.
    explicit WebrtcbinDataChannel(std::shared_ptr<Watch> watch);
    ~WebrtcbinDataChannel() override;

    QString label() const override { return m_label; }
    RtcDataChannelInit options() const override { return m_options; }
    std::optional<int> id() const override;
    RtcDataChannelState readyState() const override { return m_state; }
    quint64 bufferedAmount() const override;
    quint64 bufferedAmountLowThreshold() const override;
    void setBufferedAmountLowThreshold(quint64 bytes) override;
    void send(const QString& text) override;
    void send(const QByteArray& data) override;
    void close() override;

    // App thread: the peer connection is going away. Starts closing an open channel in
    // webrtcbin, which tells the peer at once (an SCTP stream reset); false when there is
    // nothing to wait for.
    bool beginShutdown();
    // Any thread: webrtcbin has finished closing the channel (the peer answered the reset).
    bool closedByWebrtcbin() const;
    // App thread: the peer connection is gone; the channel counts as closed.
    void detach();

private:
    friend class Watch;
    void handleOpen();
    void handleClose();

    std::shared_ptr<Watch> m_watch;
    QString m_label;
    RtcDataChannelInit m_options;
    RtcDataChannelState m_state = RtcDataChannelState::Connecting;
};

} // namespace fv
