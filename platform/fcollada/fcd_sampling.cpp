// Sampled node animation: one node's local matrix at every key time of its animated transforms.
// One sampled animation at a time, in the library's own state.

#include <algorithm>
#include <vector>

#include "platform/fcollada/FCollada.h"

namespace {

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
    sampledMatrices.reserve(sampledKeys.size());
    for (float time : sampledKeys) sampledMatrices.push_back(LocalMatrixAt(*node, time));
}

const std::vector<float>& GetSampledAnimationKeys() { return sampledKeys; }

const std::vector<FMMatrix44>& GetSampledAnimationMatrices() { return sampledMatrices; }

}  // namespace FCDSceneNodeTools
