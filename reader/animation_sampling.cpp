#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/fcollada/FCollada.h"
#include "reader/reading_context.h"

namespace {

constexpr double kTicksPerSecond = FCDSceneNodeTools::kSampleUnitsPerSecond;

// Seconds to ticks, truncated toward zero; times beyond the int32 range (or not numbers) from a
// damaged file are clamped instead of overflowing the conversion.
int32_t TicksOf(float seconds) {
    const double ticks = static_cast<double>(seconds) * kTicksPerSecond;
    if (std::isnan(ticks)) return 0;
    if (ticks >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (ticks <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(ticks);
}

}  // namespace

bool SampleAnimation(ReadingContext& context, const FCDSceneNode* node, std::vector<KeyFrame>& keys) {
    keys.clear();
    FCDSceneNodeTools::ClearSampledAnimation();
    if (context.budget.Exceeded()) return false;
    if (node != nullptr) FCDSceneNodeTools::GenerateSampledAnimation(node);
    // The library keeps one sampling at a time: take copies before anything else samples.
    const std::vector<float> times = FCDSceneNodeTools::GetSampledAnimationKeys();
    const std::vector<FMMatrix44> matrices = FCDSceneNodeTools::GetSampledAnimationMatrices();
    FCDSceneNodeTools::ClearSampledAnimation();

    const size_t count = std::min(times.size(), matrices.size());
    if (!context.budget.Charge(count)) return false;
    keys.reserve(count);
    // The library has brought every curve into the node's own unit and up axis.
    const AxisFrame frame = FrameOf(context, node);
    for (size_t i = 0; i < count; ++i) {
        const D3DXMATRIX converted = ConvertMatrix(MatrixFromCollada(matrices[i]), frame);

        KeyFrame key;
        key.scale = D3DXVECTOR3{1, 1, 1};
        key.rotation = D3DXQUATERNION{0, 0, 0, 1};
        key.translation = D3DXVECTOR3{0, 0, 0};
        (void)D3DXMatrixDecompose(&key.scale, &key.rotation, &key.translation, &converted);
        key.time = TicksOf(times[i]);
        keys.push_back(key);
    }
    return true;
}
