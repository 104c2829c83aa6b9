#pragma once
// Whether this computer's sound may be shared with the other desk.
#include <QCoroTask>
#include <QString>

namespace fv {

// Whether this computer's sound may be shared. This build never shares it.
class AudioCaptureGuard {
public:
    virtual ~AudioCaptureGuard() = default;
    bool audio = false;
    QString reason;
    // Records whether sound can be shared and answers it; never raises.
    virtual QCoro::Task<bool> probe();
    static QString unavailableReason();
};

} // namespace fv
