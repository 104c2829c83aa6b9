#pragma once
// An output for received sound that listens instead of playing (there is no sound device
// here): it counts runs of audible and of silent buffers.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QtGlobal>
#include <atomic>
#include <cstdlib>
#include <memory>

namespace fvtest {

// What reached the output: runs of audible and of silent buffers.
struct Heard {
    std::atomic<int> audibleRun{0};
    std::atomic<int> silentRun{0};
};

// A new bin with a ghost "sink" pad that reports what it hears into `heard`.
inline GstElement* probeOutput(const std::shared_ptr<Heard>& heard)
{
    GError* error = nullptr;
    GstElement* bin = gst_parse_bin_from_description(
        "audioconvert ! audio/x-raw,format=S16LE ! fakesink name=out sync=false signal-handoffs=true", TRUE, &error);
    if (!bin) {
        ADD_FAILURE() << (error ? error->message : "no probe");
        g_clear_error(&error);
        return nullptr;
    }
    GstElement* out = gst_bin_get_by_name(GST_BIN(bin), "out");
    g_signal_connect_data(
        out, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer* buffer, GstPad*, gpointer data) {
            auto* h = static_cast<std::shared_ptr<Heard>*>(data)->get();
            GstMapInfo map;
            if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
                return;
            int peak = 0;
            const auto* samples = reinterpret_cast<const qint16*>(map.data);
            for (gsize i = 0; i < map.size / 2; ++i)
                peak = std::max(peak, std::abs(int(samples[i])));
            gst_buffer_unmap(buffer, &map);
            // Silence may carry a bit of dither; a 0.5 sine peaks near 16000.
            if (peak > 1000) {
                h->audibleRun++;
                h->silentRun = 0;
            } else if (peak <= 4) {
                h->silentRun++;
                h->audibleRun = 0;
            }
        }),
        new std::shared_ptr<Heard>(heard),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Heard>*>(data); }, GConnectFlags(0));
    gst_object_unref(out);
    return bin;
}

} // namespace fvtest
