// Sampled node animation: one node's local matrix at every key time of its animated transforms,
// at the extra times their curves need to be followed by straight lines (STEP holds, eased
// segments), and between samples where a rotation turns too far to be interpolated from its ends.
// One sampled animation at a time, in the library's own state.

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <vector>

#include "platform/fcollada/fcd_load_context.h"
#include "platform/fcollada/fcd_stages.h"

namespace {

constexpr double kUnitsPerSecond = FCDSceneNodeTools::kSampleUnitsPerSecond;
// Straight lines between samples may stray from an eased curve by this share of its range.
constexpr double kCurveTolerance = 0.001;
// Points of an interval tested against its chord: the midpoint alone would miss an S-shaped ease,
// which crosses its chord there.
constexpr int kProbesPerInterval = 8;
// Bounds what one segment of a hostile curve can add; a smooth ease needs a few dozen at most.
constexpr size_t kMaxExtraSamplesPerSegment = 64;

// Consumers interpolate between samples along the shorter way round, so no animated angle may
// turn by more than this between two samples: a full turn between two keys would vanish.
constexpr double kMaxDegreesPerSample = 90.0;
// Bounds the extra samples one segment can get from an absurd angle.
constexpr double kMaxSamplesPerSegment = 1024.0;
constexpr size_t kMaxExtraSamples = 1u << 16;

// The unit consumers give a time: truncated toward zero, as they convert it.
double UnitOf(double seconds) { return std::trunc(seconds * kUnitsPerSecond); }

// The float nearest the start of `unit` that truncates back to it: a sample the library adds is kept at
// its unit, so it is taken where that unit begins, not up to a unit later. False where no float does
// (units finer than a float's spacing, far from zero).
bool TimeOfUnit(double unit, float& time) {
    time = static_cast<float>(unit / kUnitsPerSecond);
    // Rounding may land just outside the unit: on its zero side, truncation gives the next unit in.
    const float away = unit >= 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    for (int step = 0; step < 2 && UnitOf(time) != unit; ++step) time = std::nextafter(time, away);
    return UnitOf(time) == unit;
}

std::vector<float> sampledKeys;
std::vector<FMMatrix44> sampledMatrices;

// The node's local matrix with every animated value taken from its curve at `time`; the
// transforms compose as in FCDSceneNode::ToMatrix (the first outermost, row-vector layout).
FMMatrix44 LocalMatrixAt(const FCDSceneNode& node, float time) {
    FMMatrix44 local;
    std::vector<float> values;
    std::vector<float> evaluated;
    for (const auto& transform : node.transforms) {
        if (!transform) continue;
        values = transform->values;
        for (const FCDTransformAnimation& animation : transform->animations) {
            const FCDAnimationCurve* curve = animation.curve;
            if (curve == nullptr || animation.firstValue < 0 || animation.valueCount <= 0) continue;
            const auto first = static_cast<size_t>(animation.firstValue);
            const auto count = static_cast<size_t>(animation.valueCount);
            if (first + count > values.size() || curve->stride < count) continue;
            evaluated.assign(curve->stride, 0.0f);
            std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(first), count, evaluated.begin());
            curve->Evaluate(time, evaluated.data());
            std::copy_n(evaluated.begin(), count, values.begin() + static_cast<std::ptrdiff_t>(first));
        }
        local = transform->ToMatrix(values.data()) * local;
    }
    return local;
}

// The rotation angle a curve drives, evaluated at a time; false when the animation drives no angle.
bool AnimatedAngleAt(const FCDTransform& transform, const FCDTransformAnimation& animation, float time, double& angle) {
    const FCDAnimationCurve* curve = animation.curve;
    if (transform.type != FCDTransform::ROTATION || curve == nullptr || transform.values.size() < 4) return false;
    if (animation.firstValue < 0 || animation.firstValue > 3 || animation.firstValue + animation.valueCount <= 3 ||
        curve->stride < static_cast<uint32_t>(animation.valueCount)) {
        return false;
    }
    std::vector<float> values(curve->stride, 0.0f);
    curve->Evaluate(time, values.data());
    angle = values[static_cast<size_t>(3 - animation.firstValue)];
    return true;
}

// Extra sample times inside segments across which an animated angle turns too far.
void SubdivideLargeTurns(const FCDSceneNode& node) {
    std::vector<float> extra;
    for (size_t k = 1; k < sampledKeys.size(); ++k) {
        const float start = sampledKeys[k - 1];
        const float end = sampledKeys[k];
        // No sample fits between ends a unit apart (a STEP change and its hold sample).
        if (UnitOf(end) - UnitOf(start) < 2) continue;
        double steps = 1.0;
        for (const auto& transform : node.transforms) {
            if (!transform) continue;
            for (const FCDTransformAnimation& animation : transform->animations) {
                double from = 0.0;
                double to = 0.0;
                if (!AnimatedAngleAt(*transform, animation, start, from) ||
                    !AnimatedAngleAt(*transform, animation, end, to)) {
                    continue;
                }
                const double turn = std::fabs(to - from);
                if (std::isfinite(turn)) steps = std::max(steps, std::ceil(turn / kMaxDegreesPerSample));
            }
        }
        steps = std::min(steps, kMaxSamplesPerSegment);
        for (int i = 1; i < static_cast<int>(steps); ++i) {
            const double unit = UnitOf(start + (static_cast<double>(end) - start) * i / steps);
            float time = 0.0f;
            if (unit > UnitOf(start) && unit < UnitOf(end) && TimeOfUnit(unit, time) &&
                extra.size() < kMaxExtraSamples) {
                extra.push_back(time);
            }
        }
    }
    if (extra.empty()) return;
    sampledKeys.insert(sampledKeys.end(), extra.begin(), extra.end());
    std::sort(sampledKeys.begin(), sampledKeys.end());
    sampledKeys.erase(std::unique(sampledKeys.begin(), sampledKeys.end()), sampledKeys.end());
}

bool IsEased(const FCDAnimationCurve& curve, size_t key) {
    if (key >= curve.interpolations.size() || curve.tangentStride == 0) return false;
    const FCDAnimationCurve::Interpolation kind = curve.interpolations[key];
    return kind == FCDAnimationCurve::BEZIER || kind == FCDAnimationCurve::HERMITE;
}

struct CurveRefiner {
    const FCDAnimationCurve& curve;
    size_t& budget;
    std::vector<float> value;
    std::vector<double> tolerance;

    bool Evaluate(double time) {
        if (budget == 0) return false;
        --budget;
        curve.Evaluate(static_cast<float>(time), value.data());
        return true;
    }

    // Per value: a thousandth of its range over the keys and along the eased segments (an ease can
    // overshoot its keys); zero where the value does not move.
    bool FindTolerances() {
        const uint32_t stride = curve.stride;
        std::vector<double> low(stride, std::numeric_limits<double>::infinity());
        std::vector<double> high(stride, -std::numeric_limits<double>::infinity());
        auto include = [&](const float* values) {
            for (uint32_t d = 0; d < stride; ++d) {
                if (!std::isfinite(values[d])) continue;
                low[d] = std::min(low[d], static_cast<double>(values[d]));
                high[d] = std::max(high[d], static_cast<double>(values[d]));
            }
        };
        const size_t keys = curve.inputs.size();
        for (size_t k = 0; k < keys; ++k) include(curve.outputs.data() + k * stride);
        for (size_t k = 0; k + 1 < keys; ++k) {
            if (!IsEased(curve, k)) continue;
            const double t0 = curve.inputs[k];
            const double t1 = curve.inputs[k + 1];
            for (int i = 1; i < kProbesPerInterval; ++i) {
                if (!Evaluate(t0 + (t1 - t0) * i / kProbesPerInterval)) return false;
                include(value.data());
            }
        }
        tolerance.assign(stride, 0.0);
        for (uint32_t d = 0; d < stride; ++d) {
            if (high[d] > low[d]) tolerance[d] = kCurveTolerance * (high[d] - low[d]);
        }
        return true;
    }

    // Halves the segment's intervals, breadth first, while one strays from its chord.
    bool RefineSegment(size_t key, std::vector<float>& times) {
        const uint32_t stride = curve.stride;
        struct Interval {
            double start, end;
            std::vector<float> from, to;
        };
        std::deque<Interval> pending;
        const float* first = curve.outputs.data() + key * stride;
        pending.push_back({curve.inputs[key], curve.inputs[key + 1], std::vector<float>(first, first + stride),
                           std::vector<float>(first + stride, first + 2 * stride)});
        size_t added = 0;
        while (!pending.empty() && added < kMaxExtraSamplesPerSegment) {
            Interval interval = std::move(pending.front());
            pending.pop_front();
            // A sample between the ends needs a unit of its own.
            if (UnitOf(interval.end) - UnitOf(interval.start) < 2) continue;
            bool strays = false;
            for (int i = 1; i < kProbesPerInterval && !strays; ++i) {
                const double share = static_cast<double>(i) / kProbesPerInterval;
                if (!Evaluate(interval.start + (interval.end - interval.start) * share)) return false;
                for (uint32_t d = 0; d < stride; ++d) {
                    const double line =
                        interval.from[d] + (static_cast<double>(interval.to[d]) - interval.from[d]) * share;
                    if (tolerance[d] > 0 && std::fabs(value[d] - line) > tolerance[d]) strays = true;
                }
            }
            if (!strays) continue;
            const double unit = UnitOf(0.5 * (interval.start + interval.end));
            float middle = 0.0f;
            if (unit <= UnitOf(interval.start) || unit >= UnitOf(interval.end) || !TimeOfUnit(unit, middle) ||
                !(middle > interval.start && middle < interval.end) || !Evaluate(middle)) {
                continue;
            }
            times.push_back(middle);
            ++added;
            pending.push_back({interval.start, middle, interval.from, value});
            pending.push_back({middle, interval.end, value, std::move(interval.to)});
        }
        return budget > 0;
    }
};

}  // namespace

namespace fcd {

bool AddAuthoredSampleTimes(FCDAnimationCurve& curve, size_t& budget) {
    curve.extraTimes.clear();
    const size_t keys = curve.inputs.size();
    const uint32_t stride = curve.stride;
    if (keys < 2 || stride == 0 || curve.outputs.size() < keys * stride) return true;
    std::vector<float> times;

    // A held value ends in the last unit before the key that changes it; without that sample a
    // linear consumer would glide from one value to the next.
    for (size_t k = 1; k < keys; ++k) {
        if (k - 1 >= curve.interpolations.size() || curve.interpolations[k - 1] != FCDAnimationCurve::STEP) continue;
        const float* before = curve.outputs.data() + (k - 1) * stride;
        if (std::equal(before, before + stride, before + stride)) continue;
        const double hold = UnitOf(curve.inputs[k]) - 1;
        float time = 0.0f;
        if (UnitOf(curve.inputs[k - 1]) < hold && TimeOfUnit(hold, time)) times.push_back(time);
    }

    bool eased = false;
    for (size_t k = 0; k + 1 < keys; ++k) eased = eased || IsEased(curve, k);
    bool complete = true;
    if (eased) {
        CurveRefiner refiner{curve, budget, std::vector<float>(stride), {}};
        complete = refiner.FindTolerances();
        for (size_t k = 0; complete && k + 1 < keys; ++k) {
            if (IsEased(curve, k)) complete = refiner.RefineSegment(k, times);
        }
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    curve.extraTimes = std::move(times);
    return complete;
}

}  // namespace fcd

namespace FCDSceneNodeTools {

void ClearSampledAnimation() {
    sampledKeys.clear();
    sampledMatrices.clear();
}

void GenerateSampledAnimation(const FCDSceneNode* node) {
    ClearSampledAnimation();
    if (node == nullptr) return;
    for (const auto& transform : node->transforms) {
        if (!transform) continue;
        for (const FCDTransformAnimation& animation : transform->animations) {
            if (animation.curve != nullptr) {
                const FCDAnimationCurve& curve = *animation.curve;
                sampledKeys.insert(sampledKeys.end(), curve.inputs.begin(), curve.inputs.end());
                sampledKeys.insert(sampledKeys.end(), curve.extraTimes.begin(), curve.extraTimes.end());
            }
        }
    }
    // Times that are not numbers cannot be ordered; they sample nothing.
    std::erase_if(sampledKeys, [](float t) { return t != t; });
    std::sort(sampledKeys.begin(), sampledKeys.end());
    sampledKeys.erase(std::unique(sampledKeys.begin(), sampledKeys.end()), sampledKeys.end());
    SubdivideLargeTurns(*node);
    sampledMatrices.reserve(sampledKeys.size());
    for (float time : sampledKeys) sampledMatrices.push_back(LocalMatrixAt(*node, time));
}

const std::vector<float>& GetSampledAnimationKeys() { return sampledKeys; }

const std::vector<FMMatrix44>& GetSampledAnimationMatrices() { return sampledMatrices; }

}  // namespace FCDSceneNodeTools
