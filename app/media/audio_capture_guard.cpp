/*
 * Answers a probe with false, leaving `audio` off and the text for the user in `reason`.
 */
#include "media/audio_capture_guard.h"

namespace fv {

QString AudioCaptureGuard::unavailableReason()
{
    return QStringLiteral("Sharing this computer's sound is not available on Linux yet: the host sends its screen "
                          "without sound");
}

QCoro::Task<bool> AudioCaptureGuard::probe()
{
    audio = false;
    reason = unavailableReason();
    co_return false;
}

} // namespace fv
