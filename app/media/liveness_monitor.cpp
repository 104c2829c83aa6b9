/*
 * Combines the transport's own state with a byte counter polled by a repeating timer, and emits a
 * state only when it differs from the last one reported. The timer runs only while watching is on
 * and the transport is connected. A changed counter restarts the silence window; once that has run
 * out, the peer is reported as disconnected while the stored transport state stays connected.
 */
#include "media/liveness_monitor.h"

namespace fv {

LivenessMonitor::LivenessMonitor(Clock& clock, std::function<quint64()> inboundBytes, QObject* parent, qint64 silenceMs,
                                 qint64 pollMs)
    : QObject(parent), m_clock(clock), m_inboundBytes(std::move(inboundBytes)), m_silenceMs(silenceMs), m_pollMs(pollMs)
{
    m_timer = m_clock.createTimer(this);
    m_timer->setSingleShot(false);
    connect(m_timer.get(), &Timer::timeout, this, &LivenessMonitor::poll);
}

LivenessMonitor::~LivenessMonitor() = default;

void LivenessMonitor::setTransportState(RtcPeerConnectionState state)
{
    const bool wasConnected = m_transport == RtcPeerConnectionState::Connected;
    m_transport = state;
    // The window starts on entering Connected, so time spent connecting does not count as silence.
    if (state == RtcPeerConnectionState::Connected && !wasConnected) {
        m_lastBytes = m_inboundBytes();
        m_lastChangeMs = m_clock.monotonicMs();
    }
    restartTimer();
    report(state);
}

void LivenessMonitor::setWatching(bool watching)
{
    if (m_watching == watching)
        return;
    m_watching = watching;
    m_lastBytes = m_inboundBytes();
    m_lastChangeMs = m_clock.monotonicMs();
    restartTimer();
    // Takes back a "disconnected" that came from silence alone.
    if (!watching)
        report(m_transport);
}

void LivenessMonitor::restartTimer()
{
    const bool run = m_watching && m_transport == RtcPeerConnectionState::Connected;
    // A running timer is left alone, since a restart would put off the next poll.
    if (run && !m_timer->isActive())
        m_timer->start(m_pollMs);
    else if (!run)
        m_timer->stop();
}

void LivenessMonitor::poll()
{
    if (!m_watching || m_transport != RtcPeerConnectionState::Connected)
        return;
    const quint64 bytes = m_inboundBytes();
    const qint64 now = m_clock.monotonicMs();
    if (bytes != m_lastBytes) {
        m_lastBytes = bytes;
        m_lastChangeMs = now;
        report(RtcPeerConnectionState::Connected);
    } else if (now - m_lastChangeMs >= m_silenceMs) {
        report(RtcPeerConnectionState::Disconnected);
    }
}

void LivenessMonitor::report(RtcPeerConnectionState state)
{
    if (state == m_reported)
        return;
    m_reported = state;
    Q_EMIT stateChanged(state);
}

} // namespace fv
