// The governor's rules: classification of samples, the step over runs of samples, mode
// switches and the settings of each level.
#include "session/quality_governor.h"

#include <gtest/gtest.h>

using namespace fv;

namespace {

// Builds a sample from the figures a case cares about and gives the rest harmless values: no known
// bandwidth, limitation "none" and 30 frames a second. A sample built with loss alone is therefore
// judged on its loss.
QualitySample sample(qint64 atMs, std::optional<double> loss, std::optional<qint64> available = std::nullopt,
                     std::optional<QString> limitation = QStringLiteral("none"))
{
    QualitySample s;
    s.atMs = atMs;
    s.loss = loss;
    s.availableKbps = available;
    s.limitation = limitation;
    s.fps = 30;
    return s;
}

// Zero loss with 5000 kbps available is graded Good even at level 0, so the tests can use it to
// build a run at whatever level they have reached.
QualitySample good(qint64 atMs)
{
    return sample(atMs, 0.0, 5000);
}

// Turns a grade into a word so that a failed comparison prints something readable. The switch has
// no default, which lets the compiler warn when an enumerator is added without a name here.
QString gradeName(QualityGrade grade)
{
    switch (grade) {
    case QualityGrade::Severe:
        return QStringLiteral("severe");
    case QualityGrade::Poor:
        return QStringLiteral("poor");
    case QualityGrade::Limited:
        return QStringLiteral("limited");
    case QualityGrade::Neutral:
        return QStringLiteral("neutral");
    case QualityGrade::Good:
        return QStringLiteral("good");
    }
    return {};
}

} // namespace

TEST(QualityGovernor, ModesAndSettings)
{
    EXPECT_EQ(normalQualityMode(QStringLiteral("speed")), QStringLiteral("speed"));
    EXPECT_EQ(normalQualityMode(QStringLiteral("quality")), QStringLiteral("quality"));
    // Matching is exact: another case or a trailing space is enough to fall back to "auto".
    for (const char* other : {"", "Auto", "SPEED", "best", "quality "})
        EXPECT_EQ(normalQualityMode(QString::fromLatin1(other)), QStringLiteral("auto")) << other;
    // A JSON value that is not a string must also give "auto" rather than throw.
    EXPECT_EQ(normalQualityMode(nlohmann::ordered_json(3)), QStringLiteral("auto"));

    // The level has no effect in a fixed mode: level 5 with "quality" still gives the full scale
    // of 1.0 and 30 frames a second.
    EXPECT_EQ(qualitySettings(QStringLiteral("quality"), 5),
              (QualitySettings{1.0, 30, 0, QStringLiteral("maintain-resolution")}));
    EXPECT_EQ(qualitySettings(QStringLiteral("speed")),
              (QualitySettings{1.5, 30, 1500, QStringLiteral("maintain-framerate")}));
    EXPECT_EQ(qualitySettings(QStringLiteral("auto"), 2),
              (QualitySettings{1.25, 15, 1500, QStringLiteral("maintain-resolution")}));
    // Levels are clamped to 0 through 6 at both ends, so 9 reads as 6 and -3 as 0.
    EXPECT_EQ(qualitySettings(QStringLiteral("auto"), 9), qualitySettings(QStringLiteral("auto"), 6));
    EXPECT_EQ(qualitySettings(QStringLiteral("auto"), -3), qualitySettings(QStringLiteral("auto"), 0));
    EXPECT_EQ(
        qualitySettings(QStringLiteral("auto"), 6).toString(),
        QStringLiteral(R"(QualitySettings({"scale":3.0,"fps":5,"maxKbps":200,"degradation":"maintain-resolution"}))"));
    // Unequal values may share a hash in general; this only requires that two neighbouring levels
    // do not.
    EXPECT_NE(qHash(qualitySettings(QStringLiteral("auto"), 1)), qHash(qualitySettings(QStringLiteral("auto"), 2)));
}

TEST(QualityGovernor, Classification)
{
    struct Case {
        const char* name;
        QualitySample sample;
        int level;
        // Milliseconds since the governor started. Bandwidth is not held against a sample before
        // 15000, which is why several cases come in pairs at 14999 and 15000.
        qint64 sinceStart;
        const char* cause; // "" for none
        QualityGrade grade;
    };
    // Takes the sample by value, so each case gets its own copy with the frame rate and freeze
    // count replaced.
    auto withFps = [](QualitySample s, double fps, qint64 freezes) {
        s.fps = fps;
        return s.withFreezes(freezes);
    };
    // Many cases sit on either side of a threshold. For freezes the limit follows the level's own
    // frame rate: level 0 runs at 30, so a rate of 14 is under half and the freezes are ignored,
    // while level 2 runs at 15, so a rate of 10 is above 7.5 and they count.
    const Case cases[] = {
        {"no statistics at all", sample(0, std::nullopt, std::nullopt, std::nullopt), 0, 60000, "",
         QualityGrade::Neutral},
        {"loss 0.15 is severe", sample(0, 0.15), 0, 0, "loss", QualityGrade::Severe},
        {"loss 0.05 is poor", sample(0, 0.05), 0, 0, "loss", QualityGrade::Poor},
        {"loss 0.02 is neutral", sample(0, 0.02, 5000), 0, 60000, "", QualityGrade::Neutral},
        {"loss 0.0199 is good", sample(0, 0.0199, 5000), 0, 60000, "", QualityGrade::Good},
        {"loss that is not finite counts as absent", sample(0, std::nan(""), 5000), 0, 60000, "", QualityGrade::Good},
        {"negative loss counts as absent", sample(0, -0.5, std::nullopt), 0, 60000, "", QualityGrade::Neutral},
        {"freezes at full rate", withFps(sample(0, 0.0, 5000), 30, 2), 0, 0, "freeze", QualityGrade::Poor},
        {"freezes below half the level's rate are ignored", withFps(sample(0, 0.0, 5000), 14, 2), 0, 0, "",
         QualityGrade::Good},
        {"freezes at half the level's rate count", withFps(sample(0, 0.0, 5000), 10, 2), 2, 0, "freeze",
         QualityGrade::Poor},
        {"freezes without a rate are ignored", withFps(sample(0, 0.0, 5000), std::nan(""), 2), 0, 0, "",
         QualityGrade::Good},
        {"processor at once", sample(0, 0.0, 5000, QStringLiteral("cpu")), 0, 0, "cpu", QualityGrade::Limited},
        {"bandwidth limit before settling", sample(0, 0.0, 5000, QStringLiteral("bandwidth")), 0, 14999, "",
         QualityGrade::Neutral},
        {"bandwidth limit once settled", sample(0, 0.0, 5000, QStringLiteral("bandwidth")), 0, 15000, "bandwidth",
         QualityGrade::Limited},
        {"low available before settling", sample(0, 0.0, 1000), 0, 14999, "", QualityGrade::Good},
        {"low available once settled", sample(0, 0.0, 1000), 0, 15000, "bandwidth", QualityGrade::Limited},
        {"no loss figure, limitation none, available known", sample(0, std::nullopt, 5000), 0, 60000, "",
         QualityGrade::Good},
        {"no loss figure, no available", sample(0, std::nullopt, std::nullopt), 0, 60000, "", QualityGrade::Neutral},
        {"no loss figure, other limitation", sample(0, std::nullopt, 5000, QStringLiteral("other")), 0, 60000, "",
         QualityGrade::Neutral},
        {"level 1 with 1000 available is neutral", sample(0, 0.0, 1000), 1, 60000, "", QualityGrade::Neutral},
        {"level 1 with 1500 available is good", sample(0, 0.0, 1500), 1, 60000, "", QualityGrade::Good},
        {"level beyond the table reads as 6", sample(0, 0.0, 10), 40, 60000, "", QualityGrade::Neutral},
    };
    for (const auto& c : cases) {
        const QualityClass verdict = classifyQualitySample(c.sample, c.level, c.sinceStart);
        EXPECT_EQ(verdict.cause.value_or(QString()), QString::fromLatin1(c.cause)) << c.name;
        EXPECT_EQ(gradeName(verdict.grade), gradeName(c.grade)) << c.name;
    }
}

TEST(QualityGovernor, LowersFastAndRaisesAfterARunOfGoodSamples)
{
    GovernorState state = GovernorState::initial(0);
    // One poor sample holds; the second in a row lowers one level.
    GovernorResult r = governorStep(state, sample(2000, 0.06));
    EXPECT_FALSE(r.changed);
    EXPECT_EQ(r.state.poorRun, 1);
    // The run of poor samples lives in the state, so each step must be given the state the
    // previous one returned.
    r = governorStep(r.state, sample(4000, 0.06));
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(r.state.level, 1);
    EXPECT_EQ(r.state.cause, QStringLiteral("loss"));
    EXPECT_EQ(r.settings, qualitySettings(QStringLiteral("auto"), 1));
    // Within 5 s of a change nothing moves, even a severe sample.
    r = governorStep(r.state, sample(8999, 0.5));
    EXPECT_FALSE(r.changed);
    EXPECT_EQ(r.state.level, 1);
    // A sample inside the 5 s pause does not count towards a run either; otherwise the first poor
    // sample after the pause could lower the picture alone.
    EXPECT_EQ(r.state.poorRun, 0);
    // A severe sample drops two levels.
    r = governorStep(r.state, sample(9000, 0.5));
    // The change was at 4000, so 9000 is the first moment a step is allowed: 4999 ms was too
    // early, 5000 is enough. Level 1 becomes 3.
    EXPECT_EQ(r.state.level, 3);
    // Good samples raise one level after 10 s of them, counted from the first.
    qint64 t = 14000;
    r = governorStep(r.state, good(t));
    EXPECT_EQ(r.state.goodSince, t);
    // The run began at 14000, so the samples from 16000 to 22000 are too early. The loop leaves t
    // at 24000, exactly 10 s after the first good sample, and the step below raises the level.
    for (t += 2000; t < 24000; t += 2000) {
        r = governorStep(r.state, good(t));
        EXPECT_FALSE(r.changed) << t;
    }
    r = governorStep(r.state, good(t));
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(r.state.level, 2);
    EXPECT_EQ(r.state.lastUpAt, t);
    // The picture is still lowered at level 2, so the reason for it stays after a raise.
    EXPECT_EQ(r.state.cause, QStringLiteral("loss"));
    // A neutral sample breaks the run.
    r = governorStep(r.state, good(t + 6000));
    // The good sample at 30000 opened a new run; this one has no figures, is graded Neutral and
    // clears it, so the 10 s would have to start again.
    r = governorStep(r.state, sample(t + 8000, std::nullopt, std::nullopt, std::nullopt));
    EXPECT_FALSE(r.state.goodSince);
}

TEST(QualityGovernor, ProcessorLimitLowersAtTheThirdSampleAndSeverityStopsAtTheLastLevel)
{
    GovernorState state = GovernorState::initial(0);
    const QualitySample cpu = sample(0, 0.0, 5000, QStringLiteral("cpu"));
    GovernorResult r{state, false, {}};
    for (int i = 1; i <= 3; ++i) {
        QualitySample s = cpu;
        s.atMs = i * 2000;
        r = governorStep(r.state, s);
        // Limited samples need three in a row, at 2000, 4000 and 6000, where poor ones need two.
        EXPECT_EQ(r.changed, i == 3) << i;
    }
    EXPECT_EQ(r.state.level, 1);
    EXPECT_EQ(r.state.cause, QStringLiteral("cpu"));

    // The loop advanced only r, so state is still the initial one, with no change behind it. That
    // is why the severe sample at 1000 acts at once, although less than 5 s have passed since the
    // start.
    state.level = 5;
    r = governorStep(state, sample(1000, 0.9));
    // Two levels down from 5 would be 7; the drop stops at 6.
    EXPECT_EQ(r.state.level, 6);
    r = governorStep(r.state, sample(7000, 0.9));
    EXPECT_FALSE(r.changed);
    EXPECT_EQ(r.state.level, 6);
    // The pause is over at 7000, but no lower level is left. The sample is counted in the run and
    // no change is reported, so the same settings are not announced again.
    EXPECT_EQ(r.state.poorRun, 1);
}

TEST(QualityGovernor, FallsSoonAfterRaisesDoubleTheWaitUpToTwoMinutes)
{
    GovernorState state = GovernorState::initial(0);
    state.level = 3;
    state.cause = QStringLiteral("loss");
    // The wait before a raise after each round, in milliseconds. It doubles from 10000, and the
    // fourth doubling would give 160000 but is held at 120000.
    const qint64 expected[] = {20000, 40000, 80000, 120000, 120000};
    qint64 t = 0;
    for (qint64 hold : expected) {
        // Raise after the current hold of good samples, then fall 10 s later.
        GovernorResult r = governorStep(state, good(t));
        // Uses the wait from before this round, since state is replaced only at the end of it.
        // Round one runs good at 0, raise at 10000, fall at 20000; round two starts at 26000 and
        // raises at 46000.
        t += state.upHoldMs;
        // Two good samples a whole wait apart are enough: the run is measured in time from its
        // first sample, not by counting samples.
        r = governorStep(r.state, good(t));
        ASSERT_TRUE(r.changed);
        t += 10000;
        r = governorStep(r.state, sample(t, 0.2));
        ASSERT_TRUE(r.changed);
        EXPECT_EQ(r.state.upHoldMs, hold);
        state = r.state;
        // Moves past the 5 s pause after the fall, so the next round's first good sample can open
        // a run.
        t += 6000;
    }
    // A raise 60 s ago: the next good sample sets the wait back to 10 s.
    state.lastChangeAt = t;
    state.lastUpAt = t;
    GovernorResult r = governorStep(state, good(t + 60000));
    EXPECT_EQ(r.state.upHoldMs, 10000);
}

TEST(QualityGovernor, ModeSwitches)
{
    // A start time other than 0 lets the check of startedAt below tell a kept value from a reset
    // one.
    GovernorState state = GovernorState::initial(100);
    state.level = 4;
    state.cause = QStringLiteral("bandwidth");
    state.upHoldMs = 40000;
    EXPECT_EQ(governorMode(state, QStringLiteral("auto"), 5000), state);
    // An unknown mode reads as "auto", which is already in force, so nothing is reset: level,
    // cause and the longer wait all survive.
    EXPECT_EQ(governorMode(state, QStringLiteral("nonsense"), 5000), state);

    // A real switch clears what the governor had learned, but keeps startedAt, so the 15 s of
    // settling for bandwidth does not begin again.
    GovernorState fixed = governorMode(state, QStringLiteral("quality"), 5000);
    EXPECT_EQ(fixed.mode, QStringLiteral("quality"));
    EXPECT_EQ(fixed.level, 0);
    EXPECT_EQ(fixed.lastChangeAt, 5000);
    EXPECT_EQ(fixed.upHoldMs, 10000);
    EXPECT_EQ(fixed.startedAt, 100);
    EXPECT_FALSE(fixed.cause);
    // Severe loss would lower "auto" at each of these times; the last two are well past the pause,
    // so it is the fixed mode that holds the level.
    for (qint64 t : {6000, 20000, 40000}) {
        const GovernorResult r = governorStep(fixed, sample(t, 0.9));
        EXPECT_FALSE(r.changed);
        EXPECT_EQ(r.state.level, 0);
        EXPECT_EQ(r.settings, qualitySettings(QStringLiteral("quality")));
        fixed = r.state;
    }
    // A fixed mode over a lowered level reports the change back to level 0.
    GovernorState lowered = state;
    // Set directly, because governorMode would already have brought level 4 back to 0 and left
    // nothing for the step to report.
    lowered.mode = QStringLiteral("speed");
    EXPECT_TRUE(governorStep(lowered, sample(9000, 0.0)).changed);

    const GovernorState back = governorMode(fixed, QStringLiteral("auto"), 50000);
    EXPECT_EQ(back.level, 0);
    // The switch at 50000 counts as a change and starts the 5 s pause. Both steps begin from the
    // same state, which governorStep leaves untouched.
    EXPECT_FALSE(governorStep(back, sample(54999, 0.9)).changed);
    EXPECT_TRUE(governorStep(back, sample(55000, 0.9)).changed);
}

// A screen that is still for 5 s and moving for 5 s, for a minute: a still screen sends no
// frames (no loss figure, no frame rate), and the controller reports the pause as one freeze
// at the first tick after the picture moves again. None of it lowers the picture.
TEST(QualityGovernor, AlternatingStillAndMotionStaysAtTheBestLevel)
{
    GovernorState state = GovernorState::initial(0);
    bool wasStill = false;
    for (qint64 t = 2000; t <= 60000; t += 2000) {
        // Whole-number division gives the 5 s slot, and even slots are still: 2000 and 4000 are
        // still, 6000 and 8000 move, 10000 is still again.
        const bool still = (t / 5000) % 2 == 0;
        QualitySample s;
        s.atMs = t;
        s.limitation = QStringLiteral("none");
        if (!still) {
            s.loss = 0.0;
            s.fps = 30;
        }
        // The freeze falls on the first moving tick, such as 6000, and makes that one sample poor.
        // The tick at 8000 has no freeze, so two poor samples never come in a row and the level
        // holds.
        const GovernorResult r = governorStep(state, s.withFreezes(!still && wasStill ? 1 : 0));
        EXPECT_EQ(r.state.level, 0) << t;
        state = r.state;
        // Updated after the step, because the freeze above depends on how the previous tick was.
        wasStill = still;
    }
}
