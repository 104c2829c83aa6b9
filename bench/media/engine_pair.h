#pragma once
// Two peer connections of our engine in one process, connected over 127.0.0.1: the offerer
// and the answerer exchange descriptions and candidates directly.
#include "media/webrtcbin_engine.h"

#include <functional>
#include <memory>
#include <vector>

namespace fvbench {

class EnginePair {
public:
    // `answererEngine`: the answerer's engine when the caller keeps one (none: the pair's own).
    explicit EnginePair(fv::WebrtcbinEngine* answererEngine = nullptr);
    ~EnginePair();

    fv::RtcPeerConnection& offerer() { return *m_offerer; }
    fv::RtcPeerConnection& answerer() { return *m_answerer; }

    // Offer, answer and candidates both ways; false when a step failed or took over 10 s.
    bool negotiate();

private:
    void wire(fv::RtcPeerConnection& self, fv::RtcPeerConnection& other,
              std::vector<fv::RtcIceCandidate>& pendingAtOther);

    fv::WebrtcbinEngine m_offererEngine;
    fv::WebrtcbinEngine m_answererEngine;
    std::shared_ptr<fv::RtcPeerConnection> m_offerer;
    std::shared_ptr<fv::RtcPeerConnection> m_answerer;
    std::vector<fv::RtcIceCandidate> m_pendingAtOfferer;
    std::vector<fv::RtcIceCandidate> m_pendingAtAnswerer;
};

// Spins the event loop until `done()` holds or `timeoutMs` passes.
bool spinUntil(const std::function<bool()>& done, int timeoutMs);

} // namespace fvbench
