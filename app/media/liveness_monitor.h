#pragma once
// webrtcbin never reports a peer that vanished: its connection stays "connected" for most of a
// minute. This monitor watches the bytes that arrive on the transport and reports
// "disconnected" after `silenceMs` without any, and "connected" again once they resume; in
// every other state it reports the transport's own state.
#include "media/rtc_types.h"
#include "platform/clock.h"

#include <QObject>
#include <functional>
#include <memory>

namespace fv {

class LivenessMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kSilenceMs = 3000;
    static constexpr qint64 kPollMs = 250;

    LivenessMonitor(Clock& clock, std::function<quint64()> inboundBytes, QObject* parent = nullptr,
                    qint64 silenceMs = kSilenceMs, qint64 pollMs = kPollMs);
    ~LivenessMonitor() override;

    // The transport's own state; starts or stops watching.
    void setTransportState(RtcPeerConnectionState state);
    // Without steady traffic (no media on the connection) silence means nothing: report the
    // transport's state only.
    void setWatching(bool watching);
    RtcPeerConnectionState state() const { return m_reported; }

Q_SIGNALS:
    void stateChanged(fv::RtcPeerConnectionState state);

private:
    void poll();
    void report(RtcPeerConnectionState state);
    void restartTimer();

    Clock& m_clock;
    std::function<quint64()> m_inboundBytes;
    const qint64 m_silenceMs;
    const qint64 m_pollMs;
    std::unique_ptr<Timer> m_timer;
    RtcPeerConnectionState m_transport = RtcPeerConnectionState::New;
    RtcPeerConnectionState m_reported = RtcPeerConnectionState::New;
    bool m_watching = true;
    quint64 m_lastBytes = 0;
    qint64 m_lastChangeMs = 0;
};

} // namespace fv
