#pragma once
// Spaces the key frames the receiver asks for. A 1080p key frame is many times the size of
// another frame; on a busy machine its packets can reach the receiver after its jitter buffer
// gave them up, and the receiver then asks for the next key frame, whose packets are late
// again. Honoured at once: the first request after a quiet spell. A request within
// kMinSpacingUs of the last key frame is kept (however many come) and answered by one key
// frame when the spacing has passed, so the picture still gets repaired.
#include <QtGlobal>

namespace fv {

class KeyFrameLimiter {
public:
    static constexpr qint64 kMinSpacingUs = 500'000;

    enum class Decision {
        Now,   // make a key frame now
        Later, // one key frame is due at dueUs()
    };

    explicit KeyFrameLimiter(qint64 minSpacingUs = kMinSpacingUs) : m_spacingUs(minSpacingUs) {}

    // The receiver asks for a key frame.
    Decision request(qint64 nowUs);
    // A key frame is made without the receiver asking (the first picture of a connection);
    // it answers a request that was kept.
    void made(qint64 nowUs);
    // Whether a kept request is due now; if so it counts as made.
    bool takeDue(qint64 nowUs);
    bool pending() const { return m_pending; }
    // When the kept request is due (meaningful while pending()).
    qint64 dueUs() const { return m_lastUs + m_spacingUs; }

private:
    qint64 m_spacingUs;
    qint64 m_lastUs = 0;
    bool m_made = false;
    bool m_pending = false;
};

} // namespace fv
