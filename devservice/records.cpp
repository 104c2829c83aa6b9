/*
 * Keeps the latest requests and frames in two queues, each with a running byte total. Adding an
 * entry charges it through keptSize, appends it, then drops entries from the front until count and
 * bytes fit. Adding and dropping must charge by the same rule, or the totals drift away from the
 * queues.
 */
#include "records.h"

#include "wire.h"

namespace fv::dev {

namespace {

// What an entry costs besides its body or frame: its texts and containers.
constexpr qsizetype entryOverhead = 256;
// The longest `type` kept of a frame too large to keep whole.
constexpr qsizetype maxKeptTypeLength = 64;

template <typename Entry, typename SizeOf>
void trim(std::deque<Entry>& entries, qsizetype& bytes, int maxCount, qsizetype maxBytes, SizeOf sizeOf)
{
    // A negative count limit acts as 0. An entry that alone exceeds the byte budget is dropped as
    // well, so the queue can end up empty.
    while (!entries.empty() && (qsizetype(entries.size()) > qMax(0, maxCount) || bytes > maxBytes)) {
        bytes -= sizeOf(entries.front());
        entries.pop_front();
    }
}

} // namespace

Records::Records(const ServiceLimits& limits) : m_limits(limits) {}

qsizetype Records::keptSize(qsizetype size) const
{
    // With an item limit of 1000, size 1000 costs 1256, but size 1001 costs 256 because its
    // content is not kept whole.
    return entryOverhead + (size <= m_limits.recordedItemBytes ? size : 0);
}

void Records::addRequest(RecordedRequest record)
{
    if (record.bodySize > m_limits.recordedItemBytes)
        record.body = nullptr;
    m_requestBytes += keptSize(record.bodySize);
    m_requests.push_back(std::move(record));
    trim(m_requests, m_requestBytes, m_limits.recordedRequests, m_limits.recordedBytes,
         [this](const RecordedRequest& r) { return keptSize(r.bodySize); });
}

void Records::addFrame(bool incoming, const QString& deviceId, const Json& frame, qsizetype textSize)
{
    RecordedFrame record{incoming, deviceId, nullptr, textSize};
    if (textSize <= m_limits.recordedItemBytes)
        record.frame = frame;
    else if (const auto type = stringMember(frame, "type"); type && type->size() <= maxKeptTypeLength)
        record.frame = Json{{"type", frame["type"]}};
    m_frameBytes += keptSize(textSize);
    m_frames.push_back(std::move(record));
    trim(m_frames, m_frameBytes, m_limits.recordedFrames, m_limits.recordedBytes,
         [this](const RecordedFrame& f) { return keptSize(f.size); });
}

void Records::clear()
{
    m_requests.clear();
    m_frames.clear();
    m_requestBytes = 0;
    m_frameBytes = 0;
}

QList<RecordedRequest> Records::requests() const
{
    return QList<RecordedRequest>(m_requests.begin(), m_requests.end());
}

QList<RecordedFrame> Records::frames() const
{
    return QList<RecordedFrame>(m_frames.begin(), m_frames.end());
}

} // namespace fv::dev
