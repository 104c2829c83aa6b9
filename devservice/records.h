#pragma once
// The record of requests and signaling frames that tests read. It keeps the newest entries only,
// within a count and a byte budget, and keeps no body or frame larger than one item may be: a
// service that runs for days, or a client that sends large bodies, cannot make it grow without end.
#include "dev_service.h"

#include <deque>

namespace fv::dev {

class Records {
public:
    explicit Records(const ServiceLimits& limits);

    // `record.bodySize` says how large the body was; a body larger than an item may be is dropped.
    void addRequest(RecordedRequest record);
    // `textSize` is the size of the frame's text on the wire.
    void addFrame(bool incoming, const QString& deviceId, const Json& frame, qsizetype textSize);
    void clear();

    QList<RecordedRequest> requests() const;
    QList<RecordedFrame> frames() const;

private:
    qsizetype keptSize(qsizetype size) const;

    ServiceLimits m_limits;
    std::deque<RecordedRequest> m_requests;
    std::deque<RecordedFrame> m_frames;
    qsizetype m_requestBytes = 0;
    qsizetype m_frameBytes = 0;
};

} // namespace fv::dev
