#pragma once
// Small helpers shared by the webrtcbin engine's sources (GStreamer set-up, references,
// frame-rate meters). Included only by .cpp files of this folder.
#include <gst/gst.h>

#include <QString>
#include <deque>
#include <mutex>

namespace fv::gst {

// Initialises GStreamer once; throws RtcError NotSupportedError when an element the engine
// needs is not installed.
void ensureInitialized();

// Starts, once per process and on a thread of its own, the work that the first connection
// would otherwise do on the App's thread while the user waits for the picture: loading the
// plugins and making the DTLS certificate that every connection of the process shares
// (hundreds of milliseconds of key generation). A connection made before it finishes waits
// for the same certificate instead of making a second one. Never throws.
void prepareInBackground();
// Waits until that work is done; every engine does so when it goes away, so that none of it
// runs while the process exits.
void finishPreparation();

// Creates an element or throws RtcError naming the missing one.
GstElement* makeElement(const char* factory, const char* name = nullptr);

QString errorText(const GError* error);

// Frame timing seen at one point of a pipeline: frames a second over the last second and
// freezes as the W3C statistics define them.
class FrameMeter {
public:
    void frame(qint64 nowUs);
    double framesPerSecond(qint64 nowUs);
    quint64 frames() const;
    quint64 freezeCount() const;
    double totalFreezesDuration() const;

private:
    mutable std::mutex m_mutex;
    std::deque<qint64> m_recent;
    qint64 m_last = -1;
    double m_avgInterval = 0;
    quint64 m_frames = 0;
    quint64 m_freezes = 0;
    double m_freezeSeconds = 0;
};

qint64 monotonicUs();

} // namespace fv::gst
