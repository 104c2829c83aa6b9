/*
 * Prepares GStreamer for the process and measures frame timing. prepareInBackground runs
 * ensureInitialized on the calling thread and then warms up elements on its own thread, which
 * finishPreparation joins. FrameMeter locks every access, so one thread can feed it frames while
 * another reads the figures.
 */
#include "media/gst_support.h"

#include "media/rtc_types.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace fv::gst {

// The element check runs once and its outcome is kept: after a failure every later call throws the
// same list without looking again.
void ensureInitialized()
{
    static std::once_flag once;
    static QString missing;
    std::call_once(once, [] {
        gst_init(nullptr, nullptr);
        for (const char* name : {"webrtcbin", "nicesrc", "appsrc", "appsink", "videoscale", "videorate", "videoconvert",
                                 "vp8enc", "vp8dec", "rtpvp8pay", "rtpvp8depay", "rtpopusdepay", "opusdec",
                                 "audioconvert", "audioresample", "volume", "autoaudiosink", "queue", "capsfilter"}) {
            // The lookup returns a reference that belongs to the caller, hence the unref below.
            GstElementFactory* factory = gst_element_factory_find(name);
            if (!factory) {
                missing += (missing.isEmpty() ? QString() : QStringLiteral(", ")) + QString::fromLatin1(name);
                continue;
            }
            gst_object_unref(factory);
        }
    });
    if (!missing.isEmpty())
        throw RtcError(QStringLiteral("NotSupportedError"),
                       QStringLiteral("GStreamer elements are missing: ") + missing);
}

namespace {

// The preparing thread. It must have ended before the process exits: the certificate's
// cryptography library cleans up at exit, under a thread still making a key.
struct Preparation {
    // Guards the thread handle and stays held during the join, so a second finish() waits and then
    // finds nothing to join. The thread itself must not take this mutex, or the join would
    // deadlock.
    std::mutex mutex;
    std::thread thread;
    ~Preparation() { finish(); }
    void finish()
    {
        std::lock_guard lock(mutex);
        if (thread.joinable())
            thread.join();
    }
};

// Built on first use. At exit its destructor joins a thread still unjoined, since destroying a
// joinable std::thread terminates the process.
Preparation& preparation()
{
    static Preparation instance;
    return instance;
}

} // namespace

void prepareInBackground()
{
    static std::once_flag once;
    Preparation& state = preparation();
    std::call_once(once, [&state] {
        try {
            // The early return below still uses up the once flag, so a failed preparation is not
            // retried.
            ensureInitialized();
        } catch (const RtcError&) {
            return; // the first connection reports what is missing
        }
        std::lock_guard lock(state.mutex);
        // New elements carry a floating reference; ref_sink turns it into an owned one that the
        // unref can drop. A factory that yields null is skipped.
        state.thread = std::thread([] {
            // The DTLS decoder makes the process's certificate when the first one is created;
            // webrtcbin and the codecs load their plugins.
            for (const char* name : {"dtlsdec", "webrtcbin", "vp8enc", "vp8dec", "rtpvp8pay", "rtpvp8depay"})
                if (GstElement* element = gst_element_factory_make(name, nullptr))
                    gst_object_unref(gst_object_ref_sink(element));
        });
    });
}

void finishPreparation()
{
    preparation().finish();
}

// The element comes back with a floating reference, which adding it to a bin takes over.
GstElement* makeElement(const char* factory, const char* name)
{
    GstElement* element = gst_element_factory_make(factory, name);
    if (!element)
        throw RtcError(QStringLiteral("NotSupportedError"),
                       QStringLiteral("GStreamer element %1 is missing").arg(QString::fromLatin1(factory)));
    return element;
}

QString errorText(const GError* error)
{
    return error && error->message ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
}

qint64 monotonicUs()
{
    return g_get_monotonic_time();
}

// Each interval is judged against the average of the earlier ones and only then mixed in. At an
// average of 0.033 s the limit is max(0.099, 0.183), so a gap of 0.2 s is a freeze and moves the
// average to about 0.05 s. Freezes are judged from the eleventh frame on, and the whole gap is
// added to the freeze time.
void FrameMeter::frame(qint64 nowUs)
{
    std::lock_guard lock(m_mutex);
    ++m_frames;
    if (m_last >= 0) {
        const double interval = double(nowUs - m_last) / 1e6;
        // A freeze: a frame later than three average intervals and at least 150 ms past one.
        if (m_frames > 10 && interval > std::max(3 * m_avgInterval, m_avgInterval + 0.150)) {
            ++m_freezes;
            m_freezeSeconds += interval;
        }
        m_avgInterval = m_avgInterval == 0 ? interval : m_avgInterval * 0.9 + interval * 0.1;
    }
    m_last = nowUs;
    m_recent.push_back(nowUs);
    while (!m_recent.empty() && m_recent.front() <= nowUs - 1000000)
        m_recent.pop_front();
}

double FrameMeter::framesPerSecond(qint64 nowUs)
{
    std::lock_guard lock(m_mutex);
    // Trimmed here too, because frame() does not run while a stream stalls; the rate then falls to
    // 0.
    while (!m_recent.empty() && m_recent.front() <= nowUs - 1000000)
        m_recent.pop_front();
    return double(m_recent.size());
}

quint64 FrameMeter::frames() const
{
    std::lock_guard lock(m_mutex);
    return m_frames;
}

quint64 FrameMeter::freezeCount() const
{
    std::lock_guard lock(m_mutex);
    return m_freezes;
}

double FrameMeter::totalFreezesDuration() const
{
    std::lock_guard lock(m_mutex);
    return m_freezeSeconds;
}

} // namespace fv::gst
