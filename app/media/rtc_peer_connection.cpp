/*
 * Derives the sender and receiver lists from the transceivers on each call, so no second list has
 * to be kept in step. Stopped transceivers are left out; inactive ones still contribute, and the
 * order follows getTransceivers().
 */
#include "media/rtc_peer_connection.h"

#include "media/rtc_stats.h"

namespace fv {

std::vector<std::shared_ptr<RtcRtpSender>> RtcPeerConnection::getSenders() const
{
    std::vector<std::shared_ptr<RtcRtpSender>> result;
    for (const auto& transceiver : getTransceivers())
        if (transceiver->direction() != RtcRtpTransceiverDirection::Stopped)
            result.push_back(transceiver->sender());
    return result;
}

std::vector<std::shared_ptr<RtcRtpReceiver>> RtcPeerConnection::getReceivers() const
{
    std::vector<std::shared_ptr<RtcRtpReceiver>> result;
    for (const auto& transceiver : getTransceivers())
        if (transceiver->direction() != RtcRtpTransceiverDirection::Stopped)
            result.push_back(transceiver->receiver());
    return result;
}

} // namespace fv
