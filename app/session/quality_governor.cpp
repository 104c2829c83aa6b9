/*
 * Chooses encoder settings from sender statistics with functions that read no clock and keep no
 * state of their own. governorStep first deals with fixed modes and the hold time, then has
 * classifyQualitySample grade the sample, turns runs of grades into a level change and looks up
 * the settings for that level. The caller must pass the returned state into the next call, since
 * the runs, the times of the last changes and the wait before a raise live only there. A change of
 * mode goes through governorMode, which starts again from level 0.
 */
#include "session/quality_governor.h"

#include <QHash>
#include <algorithm>
#include <cmath>

namespace fv {

namespace {

constexpr qint64 kHoldMs = 5000;
constexpr qint64 kSettleMs = 15000;
constexpr qint64 kFallAfterRaiseMs = 15000;
constexpr qint64 kUpHoldMs = 10000;
constexpr qint64 kUpHoldCapMs = 120000;
constexpr qint64 kUpHoldResetMs = 60000;

const QString kMaintainResolution = QStringLiteral("maintain-resolution");
const QString kMaintainFramerate = QStringLiteral("maintain-framerate");

// Negative, infinite and NaN figures count as unknown, just like absent ones.
bool known(const std::optional<double>& x)
{
    return x && std::isfinite(*x) && *x >= 0;
}

template <typename T> std::optional<double> asReal(const std::optional<T>& x)
{
    return x ? std::optional<double>(double(*x)) : std::nullopt;
}

} // namespace

const std::array<QualityStep, qualityMaxLevel + 1>& qualityLevels()
{
    // The index is the level. The last row needs 0 kbit/s, so a low bandwidth figure alone can't
    // mark it as limited.
    static const std::array<QualityStep, qualityMaxLevel + 1> levels{{
        {1.0, 30, 0, 1200},
        {1.0, 20, 2500, 800},
        {1.25, 15, 1500, 550},
        {1.5, 12, 1000, 350},
        {2.0, 10, 600, 220},
        {2.5, 8, 350, 120},
        {3.0, 5, 200, 0},
    }};
    return levels;
}

int clampQualityLevel(int level)
{
    return std::clamp(level, 0, qualityMaxLevel);
}

QString normalQualityMode(const QString& value)
{
    if (value == quality::kQuality || value == quality::kSpeed)
        return value;
    return quality::kAuto;
}

QString normalQualityMode(const nlohmann::ordered_json& value)
{
    return value.is_string() ? normalQualityMode(QString::fromStdString(value.get<std::string>())) : quality::kAuto;
}

nlohmann::ordered_json QualitySettings::toJson() const
{
    nlohmann::ordered_json json;
    json["scale"] = scale;
    json["fps"] = fps;
    json["maxKbps"] = maxKbps;
    json["degradation"] = degradation.toStdString();
    return json;
}

QString QualitySettings::toString() const
{
    return QStringLiteral("QualitySettings(") + QString::fromStdString(toJson().dump()) + QLatin1Char(')');
}

size_t qHash(const QualitySettings& settings, size_t seed)
{
    // Covers the same four fields that the defaulted equality compares, so equal settings hash
    // alike.
    return qHashMulti(seed, settings.scale, settings.fps, settings.maxKbps, settings.degradation);
}

QualitySettings qualitySettings(const QString& mode, int level)
{
    static const QualitySettings best{1.0, 30, 0, kMaintainResolution};
    static const QualitySettings fastest{1.5, 30, 1500, kMaintainFramerate};
    if (mode == quality::kQuality)
        return best;
    if (mode == quality::kSpeed)
        return fastest;
    // Clamping makes every level a valid index. Any mode text other than the two fixed ones ends
    // up here and uses the table.
    const QualityStep& row = qualityLevels()[size_t(clampQualityLevel(level))];
    return QualitySettings{row.scale, row.fps, row.maxKbps, kMaintainResolution};
}

GovernorState GovernorState::initial(qint64 now)
{
    GovernorState state;
    state.startedAt = now;
    return state;
}

// The checks run from worst to best and the first match wins, so heavy loss hides a processor
// limit in the same sample.
QualityClass classifyQualitySample(const QualitySample& sample, int level, qint64 sinceStartMs)
{
    // Absent or unusable figures are NaN: every comparison with them is false.
    const double nan = std::nan("");
    const double loss = known(sample.loss) ? *sample.loss : nan;
    const double available = known(asReal(sample.availableKbps)) ? double(*sample.availableKbps) : nan;
    const double fps = known(sample.fps) ? *sample.fps : nan;
    const bool hasLoss = !std::isnan(loss);
    const bool hasAvailable = !std::isnan(available);
    const int clamped = clampQualityLevel(level);
    const QualityStep& row = qualityLevels()[size_t(clamped)];
    // Freezes count only while at least half the level's frame rate is being sent. At level 0 that
    // is 15 fps: three freezes at 12 fps count as none, and so do freezes with an unknown rate.
    const double freezes = known(asReal(sample.freezes)) && fps >= 0.5 * row.fps ? double(*sample.freezes) : 0;
    const bool settled = sinceStartMs >= kSettleMs;

    if (loss >= 0.15)
        return {QStringLiteral("loss"), QualityGrade::Severe};
    if (loss >= 0.05)
        return {QStringLiteral("loss"), QualityGrade::Poor};
    if (freezes > 0)
        return {QStringLiteral("freeze"), QualityGrade::Poor};
    if (sample.limitation == QStringLiteral("cpu"))
        return {QStringLiteral("cpu"), QualityGrade::Limited};
    if (settled && sample.limitation == QStringLiteral("bandwidth"))
        return {QStringLiteral("bandwidth"), QualityGrade::Limited};
    if (settled && available < row.minAvailableKbps)
        return {QStringLiteral("bandwidth"), QualityGrade::Limited};
    // Without a loss figure a sample can be good only if the limitation is exactly "none" and the
    // bandwidth is known; an absent limitation differs from "none" and gives Neutral.
    if (!hasLoss && (sample.limitation != QStringLiteral("none") || !hasAvailable))
        return {std::nullopt, QualityGrade::Neutral};
    // Loss from 2 % up to 5 % is a middle band that neither lowers the level nor counts towards a
    // raise.
    if (hasLoss && !(loss < 0.02))
        return {std::nullopt, QualityGrade::Neutral};
    // Reached only before the settling time is over: too early to lower the level, but no reason
    // to raise it.
    if (sample.limitation == QStringLiteral("bandwidth"))
        return {std::nullopt, QualityGrade::Neutral};
    // A raise needs a quarter more than the better level asks for. From level 2 to level 1, which
    // needs 800, that is 1000 kbit/s.
    if (clamped > 0 && available < 1.25 * qualityLevels()[size_t(clamped - 1)].minAvailableKbps)
        return {std::nullopt, QualityGrade::Neutral};
    return {std::nullopt, QualityGrade::Good};
}

GovernorResult governorStep(const GovernorState& state, const QualitySample& sample)
{
    const qint64 now = sample.atMs;
    GovernorState next = state;
    if (state.mode != quality::kAuto) {
        next.level = 0;
        next.poorRun = 0;
        next.limitedRun = 0;
        next.goodSince.reset();
        next.cause.reset();
        return {next, state.level != 0, qualitySettings(state.mode)};
    }
    // Samples within the hold time are not graded, and the runs are cleared, so evidence for the
    // next change starts after it.
    if (state.lastChangeAt && now - *state.lastChangeAt < kHoldMs) {
        next.poorRun = 0;
        next.limitedRun = 0;
        next.goodSince.reset();
        return {next, false, qualitySettings(quality::kAuto, state.level)};
    }
    const QualityClass verdict = classifyQualitySample(sample, state.level, now - state.startedAt);
    int target = state.level;
    switch (verdict.grade) {
    case QualityGrade::Severe:
    case QualityGrade::Poor:
    case QualityGrade::Limited: {
        // The two runs clear each other: poor, limited, poor leaves poorRun at 1 and lowers
        // nothing.
        if (verdict.grade == QualityGrade::Limited) {
            next.limitedRun = state.limitedRun + 1;
            next.poorRun = 0;
        } else {
            next.poorRun = state.poorRun + 1;
            next.limitedRun = 0;
        }
        next.goodSince.reset();
        if (verdict.grade == QualityGrade::Severe)
            target = state.level + 2;
        else if (verdict.grade == QualityGrade::Poor && next.poorRun >= 2)
            target = state.level + 1;
        else if (verdict.grade == QualityGrade::Limited && next.limitedRun >= 3)
            target = state.level + 1;
        // A severe sample at level 5 asks for 7 and gets 6; at level 6 nothing changes.
        target = std::min(target, qualityMaxLevel);
        if (target != state.level) {
            // Repeated falls soon after a raise stretch the wait from 10 s to 20, 40, 80 and then
            // 120 s.
            if (state.lastUpAt && now - *state.lastUpAt <= kFallAfterRaiseMs)
                next.upHoldMs = std::min(2 * state.upHoldMs, kUpHoldCapMs);
            next.cause = verdict.cause;
        }
        break;
    }
    case QualityGrade::Good:
        next.poorRun = 0;
        next.limitedRun = 0;
        if (!next.goodSince)
            next.goodSince = now;
        // A raise writes the same time into both fields, so equality means the last change was a
        // raise that has held.
        if (state.lastChangeAt && state.lastChangeAt == state.lastUpAt && now - *state.lastChangeAt >= kUpHoldResetMs)
            next.upHoldMs = kUpHoldMs;
        // With samples 2 s apart and a wait of 10 s, the sixth good sample in a row brings the
        // raise, as the first one only starts the count.
        if (state.level > 0 && now - *next.goodSince >= next.upHoldMs) {
            target = state.level - 1;
            next.lastUpAt = now;
            if (target == 0)
                next.cause.reset();
        }
        break;
    case QualityGrade::Neutral:
        next.poorRun = 0;
        next.limitedRun = 0;
        next.goodSince.reset();
        break;
    }
    bool changed = false;
    if (target != state.level) {
        next.level = target;
        next.lastChangeAt = now;
        next.poorRun = 0;
        next.limitedRun = 0;
        next.goodSince.reset();
        changed = true;
    }
    return {next, changed, qualitySettings(quality::kAuto, next.level)};
}

GovernorState governorMode(const GovernorState& state, const QString& mode, qint64 now)
{
    const QString normal = normalQualityMode(mode);
    if (normal == state.mode)
        return state;
    GovernorState next = state;
    next.mode = normal;
    next.level = 0;
    next.poorRun = 0;
    next.limitedRun = 0;
    next.goodSince.reset();
    // Starts a hold time, so auto mode does not react at once. startedAt stays, so the settling
    // time is not repeated.
    next.lastChangeAt = now;
    next.lastUpAt.reset();
    next.upHoldMs = kUpHoldMs;
    next.cause.reset();
    return next;
}

} // namespace fv
