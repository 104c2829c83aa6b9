// The spacing of the key frames the receiver asks for: a burst of requests gives one key frame
// now and, if asked again meanwhile, one more when the spacing has passed; never a storm.
#include "media/key_frame_limiter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using fv::KeyFrameLimiter;

namespace {

constexpr qint64 kSpacing = 500'000;

// One step at a time: a request ('r'), a key frame of our own ('m') or a look at whether a kept
// request is due ('t'), with what it should give.
struct Step {
    char what;
    qint64 atUs;
    bool expected; // r: answered now; m: ignored; t: due now
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    bool pendingAtEnd;
};

} // namespace

TEST(KeyFrameLimiter, SpacesTheReceiversRequests)
{
    const std::vector<Case> cases = {
        {"the first request is answered at once", {{'r', 1'000, true}}, false},
        {"a burst gives one key frame now and one later",
         {{'r', 0, true},
          {'r', 40'000, false},
          {'r', 80'000, false},
          {'r', 120'000, false},
          {'t', 300'000, false},
          {'t', 500'000, true},
          {'t', 510'000, false}},
         false},
        {"a request after the spacing is answered at once",
         {{'r', 0, true}, {'r', 500'000, true}, {'r', 1'200'000, true}},
         false},
        {"a kept request is not due before the spacing",
         {{'r', 100'000, true}, {'r', 200'000, false}, {'t', 599'999, false}},
         true},
        {"a request soon after the first picture's key frame is kept",
         {{'m', 0, false}, {'r', 100'000, false}, {'t', 500'000, true}},
         false},
        {"a key frame of our own answers a kept request",
         {{'r', 0, true}, {'r', 100'000, false}, {'m', 200'000, false}, {'t', 700'000, false}},
         false},
        {"a due key frame starts the next spacing",
         {{'r', 0, true}, {'r', 100'000, false}, {'t', 600'000, true}, {'r', 700'000, false}},
         true},
        {"without a kept request nothing is due", {{'r', 0, true}, {'t', 2'000'000, false}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyFrameLimiter limiter(kSpacing);
        for (const auto& step : c.steps) {
            SCOPED_TRACE(std::string(1, step.what) + " at " + std::to_string(step.atUs));
            if (step.what == 'r')
                EXPECT_EQ(limiter.request(step.atUs) == KeyFrameLimiter::Decision::Now, step.expected);
            else if (step.what == 'm')
                limiter.made(step.atUs);
            else
                EXPECT_EQ(limiter.takeDue(step.atUs), step.expected);
        }
        EXPECT_EQ(limiter.pending(), c.pendingAtEnd);
    }
}
