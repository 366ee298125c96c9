// Sampled node animation: one node's local matrix at every key time of its animated transforms
// (and between keys where a rotation turns too far to be interpolated from its ends).
// One sampled animation at a time, in the library's own state.

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/fcollada/FCollada.h"

namespace {

// Consumers interpolate between samples along the shorter way round, so no animated angle may
// turn by more than this between two samples: a full turn between two keys would vanish.
constexpr double kMaxDegreesPerSample = 90.0;
// Bounds the extra samples one segment can get from an absurd angle.
constexpr double kMaxSamplesPerSegment = 1024.0;
constexpr size_t kMaxExtraSamples = 1u << 16;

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
            const float time = static_cast<float>(start + (static_cast<double>(end) - start) * i / steps);
            if (time > start && time < end && extra.size() < kMaxExtraSamples) extra.push_back(time);
        }
    }
    if (extra.empty()) return;
    sampledKeys.insert(sampledKeys.end(), extra.begin(), extra.end());
    std::sort(sampledKeys.begin(), sampledKeys.end());
    sampledKeys.erase(std::unique(sampledKeys.begin(), sampledKeys.end()), sampledKeys.end());
}

}  // namespace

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
                sampledKeys.insert(sampledKeys.end(), animation.curve->inputs.begin(), animation.curve->inputs.end());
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
