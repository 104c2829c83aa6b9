#pragma once
// How the host encodes the shared screen: pure rules over small values. Every 2 s the quality
// loop turns the video sender's statistics into a QualitySample; governorStep takes it with
// the governor's state and gives the next state and the settings to apply. In "auto" mode the
// governor moves between seven levels (0 the best picture, qualityMaxLevel the cheapest);
// "quality" and "speed" are fixed settings.
//
// Limits, from the level table and the constants below:
//   - at most one level change in kHoldMs (5 s);
//   - one severe sample (loss >= 15 %) drops two levels, poor samples (loss >= 5 %, a frozen
//     picture) one level from the second in a row, limited samples (processor, bandwidth) one
//     level from the third in a row; bandwidth only counts after kSettleMs (15 s);
//   - a raise needs upHoldMs of good samples (10 s at first); a fall within 15 s of a raise
//     doubles that need, up to 120 s; a raise 60 s old lets the next good sample reset it.
#include <QString>
#include <array>
#include <optional>
#include <nlohmann/json.hpp>

namespace fv {

namespace quality {
inline const QString kAuto = QStringLiteral("auto");
inline const QString kQuality = QStringLiteral("quality");
inline const QString kSpeed = QStringLiteral("speed");
} // namespace quality

// One row of the level table.
struct QualityStep {
    double scale;         // width and height divided by this
    int fps;              // highest frame rate
    int maxKbps;          // highest bit rate in kbit/s; 0: no cap
    int minAvailableKbps; // least available outgoing bit rate at which the level is comfortable
};

inline constexpr int qualityMaxLevel = 6;
const std::array<QualityStep, qualityMaxLevel + 1>& qualityLevels();
int clampQualityLevel(int level);

// "auto", "quality" or "speed"; anything else reads as "auto".
QString normalQualityMode(const QString& value);
QString normalQualityMode(const nlohmann::ordered_json& value);

struct QualitySettings {
    double scale = 1.0;
    int fps = 30;
    int maxKbps = 0;
    QString degradation = QStringLiteral("maintain-resolution");

    bool operator==(const QualitySettings&) const = default;
    nlohmann::ordered_json toJson() const;
    QString toString() const;
};
size_t qHash(const QualitySettings& settings, size_t seed = 0);

QualitySettings qualitySettings(const QString& mode, int level = 0);

// One statistics sample of the video sender; unknown figures are none.
struct QualitySample {
    qint64 atMs = 0;
    std::optional<qint64> rttMs;
    std::optional<double> loss;          // fraction of video packets lost, 0..1
    std::optional<qint64> availableKbps; // available outgoing bit rate
    std::optional<qint64> freezes;       // freezes the controller reported since the last sample
    std::optional<double> fps;           // frames a second sent
    std::optional<double> width;
    std::optional<double> height;
    std::optional<qint64> sentKbps;
    std::optional<QString> limitation; // "cpu", "bandwidth", "none", ...

    QualitySample withFreezes(qint64 n) const
    {
        QualitySample copy = *this;
        copy.freezes = n;
        return copy;
    }
};

struct GovernorState {
    QString mode = quality::kAuto;
    int level = 0;
    int poorRun = 0;
    int limitedRun = 0;
    qint64 upHoldMs = 10000;
    qint64 startedAt = 0;
    std::optional<qint64> goodSince;
    std::optional<qint64> lastChangeAt;
    std::optional<qint64> lastUpAt;
    std::optional<QString> cause; // "loss", "freeze", "bandwidth" or "cpu"

    static GovernorState initial(qint64 now);
    bool operator==(const GovernorState&) const = default;
};

struct GovernorResult {
    GovernorState state;
    bool changed = false;
    QualitySettings settings;
};

enum class QualityGrade { Severe, Poor, Limited, Neutral, Good };

struct QualityClass {
    std::optional<QString> cause;
    QualityGrade grade = QualityGrade::Neutral;
    bool operator==(const QualityClass&) const = default;
};

QualityClass classifyQualitySample(const QualitySample& sample, int level, qint64 sinceStartMs);
GovernorResult governorStep(const GovernorState& state, const QualitySample& sample);
GovernorState governorMode(const GovernorState& state, const QString& mode, qint64 now);

} // namespace fv
