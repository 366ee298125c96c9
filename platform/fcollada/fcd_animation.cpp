// Animation: <library_animations> channels bound to node transforms, and curve evaluation.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fcollada/fcd_load_context.h"
#include "platform/fcollada/fcd_source.h"
#include "platform/fcollada/fcd_stages.h"

using fcd::ColladaSourceData;
using fcd::FindInputSource;
using fcd::ReadColladaSource;

namespace {

// Bisection steps when solving a Bezier segment for its parameter: far past float resolution.
constexpr int kBezierSolveSteps = 60;
// Nested <animation> elements deeper than this are not followed.
constexpr int kMaxAnimationDepth = 64;

double Bezier(double p0, double c0, double c1, double p1, double u) {
    const double v = 1.0 - u;
    return v * v * v * p0 + 3.0 * v * v * u * c0 + 3.0 * v * u * u * c1 + u * u * u * p1;
}

// The parameter at which the segment's time curve reaches `time`; the ends bracket it.
double SolveBezierParameter(double t0, double c0, double c1, double t1, double time) {
    double low = 0.0;
    double high = 1.0;
    for (int step = 0; step < kBezierSolveSteps; ++step) {
        const double mid = 0.5 * (low + high);
        if (Bezier(t0, c0, c1, t1, mid) < time) {
            low = mid;
        } else {
            high = mid;
        }
    }
    return 0.5 * (low + high);
}

bool ParseInterpolation(const std::string& name, FCDAnimationCurve::Interpolation& out) {
    static const std::pair<const char*, FCDAnimationCurve::Interpolation> kNames[] = {
        {"STEP", FCDAnimationCurve::STEP},
        {"LINEAR", FCDAnimationCurve::LINEAR},
        {"BEZIER", FCDAnimationCurve::BEZIER},
        {"HERMITE", FCDAnimationCurve::HERMITE},
    };
    for (const auto& [text, interpolation] : kNames) {
        if (name == text) {
            out = interpolation;
            return true;
        }
    }
    return false;
}

// Reads a sampler into a curve; null (after a report) when its sources do not fit together.
std::unique_ptr<FCDAnimationCurve> ReadSampler(const LoadContext& context, pugi::xml_node sampler) {
    const std::string samplerId = sampler.attribute("id").value();
    ColladaSourceData sources[5];
    bool present[5] = {};
    static const char* const kSemantics[5] = {"INPUT", "OUTPUT", "INTERPOLATION", "IN_TANGENT", "OUT_TANGENT"};
    for (pugi::xml_node input : sampler.children("input")) {
        const char* semantic = input.attribute("semantic").value();
        for (int s = 0; s < 5; ++s) {
            if (std::strcmp(semantic, kSemantics[s]) != 0 || present[s]) continue;
            pugi::xml_node source = FindInputSource(context, input);
            present[s] = source && ReadColladaSource(context, source, sources[s]);
        }
    }
    const ColladaSourceData& input = sources[0];
    const ColladaSourceData& output = sources[1];
    if (!present[0] || !present[1] || input.holdsNames || output.holdsNames) {
        context.Report(sampler, "sampler \"" + samplerId + "\" lacks a numeric INPUT or OUTPUT");
        return nullptr;
    }

    auto curve = std::make_unique<FCDAnimationCurve>();
    const size_t keys = input.count;
    curve->inputs.resize(keys);
    for (size_t k = 0; k < keys; ++k) {
        curve->inputs[k] = input.floats[k * input.stride];
        if (k > 0 && !(curve->inputs[k] >= curve->inputs[k - 1])) {
            context.Report(sampler, "sampler \"" + samplerId + "\" has key times that are not ascending");
            return nullptr;
        }
    }
    if (output.count != keys) {
        context.Report(sampler, "sampler \"" + samplerId + "\" has " + std::to_string(output.count) + " outputs for " +
                                    std::to_string(keys) + " inputs");
        return nullptr;
    }
    curve->stride = output.stride;
    curve->outputs = output.floats;

    curve->interpolations.assign(keys, FCDAnimationCurve::LINEAR);
    if (present[2]) {
        const ColladaSourceData& names = sources[2];
        if (!names.holdsNames || names.count != keys) {
            context.Report(sampler, "sampler \"" + samplerId + "\" interpolations do not match its keys; LINEAR used");
        } else {
            bool unknown = false;
            for (size_t k = 0; k < keys; ++k) {
                if (!ParseInterpolation(names.names[k * names.stride], curve->interpolations[k])) unknown = true;
            }
            if (unknown) context.Report(sampler, "sampler \"" + samplerId + "\" has interpolations read as LINEAR");
        }
    }

    if (present[3] && present[4]) {
        const ColladaSourceData& in = sources[3];
        const ColladaSourceData& out = sources[4];
        const uint32_t tangentStride = curve->stride == 0 ? 0 : in.stride / curve->stride;
        const bool fits = !in.holdsNames && !out.holdsNames && in.stride == out.stride && in.count == keys &&
                          out.count == keys && (tangentStride == 1 || tangentStride == 2) &&
                          in.stride == tangentStride * curve->stride;
        if (fits) {
            curve->tangentStride = tangentStride;
            curve->inTangents = in.floats;
            curve->outTangents = out.floats;
        } else {
            context.Report(sampler, "sampler \"" + samplerId + "\" tangents do not match its outputs; ignored");
        }
    }
    return curve;
}

// Which of a transform's values a channel target addresses.
struct TargetedValues {
    int32_t first = 0;
    int32_t count = 0;
};

// COLLADA's member names of transform values: X Y Z for translate and scale, X Y Z ANGLE for rotate.
bool MemberIndex(const FCDTransform& transform, std::string member, int32_t& index) {
    static const char* const kMembers[] = {"X", "Y", "Z", "ANGLE"};
    for (char& c : member) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const bool isRotation = transform.type == FCDTransform::ROTATION;
    const bool isVector = transform.type == FCDTransform::TRANSLATION || transform.type == FCDTransform::SCALE;
    const int32_t memberCount = isRotation ? 4 : (isVector ? 3 : 0);
    for (int32_t i = 0; i < memberCount; ++i) {
        if (member == kMembers[i]) {
            index = i;
            return true;
        }
    }
    return false;
}

// The text after the transform's sid: empty, ".member", "(i)" or "(r)(c)".
bool AddressValues(const FCDTransform& transform, std::string_view selector, TargetedValues& out) {
    const auto valueCount = static_cast<int32_t>(transform.values.size());
    if (selector.empty()) {
        out = TargetedValues{0, valueCount};
        return valueCount > 0;
    }
    int32_t index = 0;
    if (selector.front() == '.') {
        if (!MemberIndex(transform, std::string(selector.substr(1)), index)) return false;
    } else {
        std::vector<int32_t> indices;
        while (!selector.empty()) {
            if (selector.front() != '(') return false;
            const size_t close = selector.find(')');
            if (close == std::string_view::npos || close == 1 || close > 4) return false;
            int32_t value = 0;
            for (char c : selector.substr(1, close - 1)) {
                if (c < '0' || c > '9') return false;
                value = value * 10 + (c - '0');
            }
            indices.push_back(value);
            selector.remove_prefix(close + 1);
        }
        if (indices.size() == 1) {
            index = indices[0];
        } else if (indices.size() == 2 && transform.type == FCDTransform::MATRIX && indices[0] < 4 && indices[1] < 4) {
            index = indices[0] * 4 + indices[1];  // the values are kept row-major, as written
        } else {
            return false;
        }
    }
    if (index < 0 || index >= valueCount) return false;
    out = TargetedValues{index, 1};
    return true;
}

// True when the node element carries that sid on something other than a child node (a target
// the library does not animate, such as an extra's parameter).
bool NodeHasOtherSid(pugi::xml_node element, const std::string& sid, int depth = 0) {
    if (depth > 8) return false;
    for (pugi::xml_node child : element.children()) {
        if (child.type() != pugi::node_element || std::strcmp(child.name(), "node") == 0) continue;
        if (sid == child.attribute("sid").value()) return true;
        if (NodeHasOtherSid(child, sid, depth + 1)) return true;
    }
    return false;
}

// Where one frame's axis goes in another: component `to` with a sign.
struct AxisMove {
    int32_t to = 0;
    float sign = 1.0f;
};

// Unit and up axis of an asset in force, the document's where it declares none.
struct ValueFrame {
    float unit = 1.0f;
    FMVector3 up{0, 1, 0};
};

ValueFrame FrameOf(const FCDocument& document, const FCDAsset* asset) {
    const FCDAsset& top = *document.asset;
    ValueFrame frame;
    if (top.hasUnits) frame.unit = top.unitInMeters;
    if (top.hasUpAxis) frame.up = top.upAxis;
    if (asset != nullptr && asset->hasUnits) frame.unit = asset->unitInMeters;
    if (asset != nullptr && asset->hasUpAxis) frame.up = asset->upAxis;
    return frame;
}

// The rotation that takes a right-handed frame with that up axis to the Y-up one.
void TowardYUp(const FMVector3& up, AxisMove moves[3]) {
    if (up.z != 0.0f) {  // (x, y, z) -> (x, z, -y)
        moves[0] = {0, 1.0f};
        moves[1] = {2, -1.0f};
        moves[2] = {1, 1.0f};
    } else if (up.x != 0.0f) {  // (x, y, z) -> (-y, x, z)
        moves[0] = {1, 1.0f};
        moves[1] = {0, -1.0f};
        moves[2] = {2, 1.0f};
    } else {
        moves[0] = {0, 1.0f};
        moves[1] = {1, 1.0f};
        moves[2] = {2, 1.0f};
    }
}

// Axis moves from one frame into another (both rotations are signed permutations).
void AxisMoves(const ValueFrame& from, const ValueFrame& to, AxisMove moves[3]) {
    AxisMove fromUp[3];
    AxisMove toUp[3];
    TowardYUp(from.up, fromUp);
    TowardYUp(to.up, toUp);
    AxisMove fromY[3];  // the inverse of toUp
    for (int i = 0; i < 3; ++i) fromY[toUp[i].to] = {i, toUp[i].sign};
    for (int i = 0; i < 3; ++i) {
        const AxisMove first = fromUp[i];
        moves[i] = {fromY[first.to].to, first.sign * fromY[first.to].sign};
    }
}

// Where one value of a transform written in another frame lands among the values written in the
// target node's frame, and the factor it takes on the way (lengths: the unit ratio).
int32_t MoveValue(FCDTransform::Type type, int32_t value, const AxisMove axes[3], float lengthRatio, float& factor) {
    factor = 1.0f;
    switch (type) {
        case FCDTransform::TRANSLATION: factor = axes[value].sign * lengthRatio; return axes[value].to;
        case FCDTransform::SCALE: return axes[value].to;
        case FCDTransform::ROTATION:
            if (value == 3) return 3;  // the angle of a proper rotation keeps its sign
            factor = axes[value].sign;
            return axes[value].to;
        case FCDTransform::LOOKAT: {
            const int32_t block = value / 3;
            const AxisMove axis = axes[value % 3];
            factor = axis.sign * (block < 2 ? lengthRatio : 1.0f);
            return block * 3 + axis.to;
        }
        case FCDTransform::SKEW: {
            if (value == 0) return 0;
            const int32_t block = (value - 1) / 3;
            const AxisMove axis = axes[(value - 1) % 3];
            factor = axis.sign;
            return 1 + block * 3 + axis.to;
        }
        case FCDTransform::MATRIX: {
            // Row-major, column vectors: M' = S M S^-1 with S the axis moves times the unit ratio.
            const int32_t row = value / 4;
            const int32_t column = value % 4;
            const int32_t toRow = row < 3 ? axes[row].to : 3;
            const int32_t toColumn = column < 3 ? axes[column].to : 3;
            if (row < 3) factor *= axes[row].sign;
            if (column < 3) factor *= axes[column].sign;
            if (row < 3 && column == 3) factor *= lengthRatio;
            if (row == 3 && column < 3) factor /= lengthRatio;
            return toRow * 4 + toColumn;
        }
    }
    return value;
}

// A curve written under another unit or up axis than the node it animates, rewritten into the
// node's: its values moved to the components they stand for there and scaled by the unit ratio.
// False when the addressed values do not map onto a run of the same length.
bool ConvertCurveToNodeFrame(const ValueFrame& from, const ValueFrame& to, const FCDTransform& transform,
                             int32_t& first, int32_t count, FCDAnimationCurve& curve) {
    AxisMove axes[3];
    AxisMoves(from, to, axes);
    const float lengthRatio = from.unit / to.unit;
    std::vector<int32_t> destination(static_cast<size_t>(count));
    std::vector<float> factor(static_cast<size_t>(count));
    int32_t lowest = static_cast<int32_t>(transform.values.size());
    for (int32_t i = 0; i < count; ++i) {
        destination[i] = MoveValue(transform.type, first + i, axes, lengthRatio, factor[i]);
        lowest = std::min(lowest, destination[i]);
    }
    std::vector<bool> taken(static_cast<size_t>(count), false);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t at = destination[i] - lowest;
        if (at < 0 || at >= count || taken[at]) return false;
        taken[at] = true;
    }
    const size_t stride = curve.stride;
    const size_t keys = curve.inputs.size();
    auto move = [&](std::vector<float>& values, size_t perValue) {
        if (values.size() < keys * stride * perValue) return;
        std::vector<float> moved(values.size());
        for (size_t k = 0; k < keys; ++k) {
            for (int32_t i = 0; i < count; ++i) {
                const size_t from = (k * stride + static_cast<size_t>(i)) * perValue;
                const size_t into = (k * stride + static_cast<size_t>(destination[i] - lowest)) * perValue;
                // A (time, value) tangent keeps its time.
                for (size_t p = 0; p < perValue; ++p) {
                    moved[into + p] = p + 1 == perValue ? values[from + p] * factor[i] : values[from + p];
                }
            }
        }
        values = std::move(moved);
    };
    move(curve.outputs, 1);
    if (curve.tangentStride != 0) {
        move(curve.inTangents, curve.tangentStride);
        move(curve.outTangents, curve.tangentStride);
    }
    first = lowest;
    return true;
}

// The curve of the sampler a channel names, read once however many channels share it; null after a
// report. Until a channel binds it (the document takes it then), the context holds it.
LoadContext::SamplerCurve* SharedSamplerCurve(LoadContext& context, pugi::xml_node channel) {
    pugi::xml_node sampler = context.FindById(channel.attribute("source").value(), channel);
    if (!sampler || std::strcmp(sampler.name(), "sampler") != 0) {
        context.Report(channel,
                       "channel source \"" + std::string(channel.attribute("source").value()) + "\" names no sampler");
        return nullptr;
    }
    // Channels sharing a sampler share its curve, so the keys are held once, not once per channel.
    auto [cached, first] = context.samplerCurves.try_emplace(sampler.internal_object());
    LoadContext::SamplerCurve& shared = cached->second;
    if (first) {
        shared.unbound = ReadSampler(context, sampler);
        shared.curve = shared.unbound.get();
        // Sample times depend on the curve alone: found once, kept by converted copies.
        if (shared.curve && !fcd::AddAuthoredSampleTimes(*shared.curve, context.curveEvaluationBudget) &&
            !context.curveBudgetReported) {
            context.curveBudgetReported = true;
            context.Report(sampler, "too many eased curve segments; the rest are sampled at their keys only");
        }
    }
    return shared.curve != nullptr ? &shared : nullptr;
}

// A channel driving morph weights. The host has no morph channel: the shape at rest takes the curve's
// value at time 0 (the curve is not kept). False when the target names no morph's weights.
bool BindMorphWeights(LoadContext& context, pugi::xml_node channel, const std::string& target) {
    const fcd::MorphWeightsTarget weights = fcd::FindMorphWeights(context, target);
    if (weights.morph == nullptr) return false;
    if (!weights.addressed) {
        context.Report(channel, "channel target \"" + target + "\" addresses no weight of the morph");
        return true;
    }
    const LoadContext::SamplerCurve* shared = SharedSamplerCurve(context, channel);
    if (shared == nullptr) return true;
    const FCDAnimationCurve& curve = *shared->curve;
    if (curve.stride != weights.count) {
        context.Report(channel, "channel target \"" + target + "\" takes " + std::to_string(weights.count) +
                                    " values per key, its sampler gives " + std::to_string(curve.stride));
        return true;
    }
    std::vector<float> values(weights.count);
    curve.Evaluate(0.0f, values.data());
    for (size_t i = 0; i < weights.count; ++i) {
        FCDMorphController::Target& morphTarget = weights.morph->targets[weights.first + i];
        morphTarget.weight = std::isfinite(values[i]) ? values[i] : 0.0f;
        morphTarget.animated = true;
    }
    return true;
}

void BindChannel(LoadContext& context, pugi::xml_node channel) {
    const std::string target = channel.attribute("target").value();
    const size_t slash = target.find('/');
    if (slash == std::string::npos || slash == 0) {
        if (BindMorphWeights(context, channel, target)) return;
        context.Report(channel, "channel target \"" + target + "\" addresses no transform");
        return;
    }
    const std::string nodeId = target.substr(0, slash);
    const std::string_view rest = std::string_view(target).substr(slash + 1);
    const size_t sidEnd = rest.find_first_of(".(");
    const std::string sid(rest.substr(0, sidEnd));
    const std::string_view selector = sidEnd == std::string_view::npos ? std::string_view() : rest.substr(sidEnd);

    FCDSceneNode* node = context.document->nodes.FindDaeId(nodeId);
    if (node == nullptr) {
        // Animated lights, materials and the like are valid documents; only transforms are imported.
        if (!context.FindById(nodeId)) context.Report(channel, "channel target \"" + target + "\" names nothing");
        return;
    }
    FCDTransform* transform = nullptr;
    for (const auto& candidate : node->transforms) {
        if (candidate && candidate->sid == sid) {
            transform = candidate.get();
            break;
        }
    }
    if (transform == nullptr) {
        if (!NodeHasOtherSid(context.FindById(nodeId), sid)) {
            context.Report(channel, "channel target \"" + target + "\" names nothing");
        }
        return;
    }
    TargetedValues values;
    if (!AddressValues(*transform, selector, values)) {
        context.Report(channel, "channel target \"" + target + "\" addresses no value of the transform");
        return;
    }

    LoadContext::SamplerCurve* sharedCurve = SharedSamplerCurve(context, channel);
    if (sharedCurve == nullptr) return;
    LoadContext::SamplerCurve& shared = *sharedCurve;
    FCDAnimationCurve* curve = shared.curve;
    if (curve->stride != static_cast<uint32_t>(values.count)) {
        context.Report(channel, "channel target \"" + target + "\" takes " + std::to_string(values.count) +
                                    " values per key, its sampler gives " + std::to_string(curve->stride));
        return;
    }
    if (shared.unbound) context.document->curves.push_back(std::move(shared.unbound));
    const ValueFrame curveFrame = FrameOf(*context.document, fcd::AssetAround(context, channel.parent()));
    const ValueFrame nodeFrame = FrameOf(*context.document, node->GetAsset());
    const bool sameFrame = curveFrame.unit == nodeFrame.unit && curveFrame.up.x == nodeFrame.up.x &&
                           curveFrame.up.y == nodeFrame.up.y && curveFrame.up.z == nodeFrame.up.z;
    if (!sameFrame) {
        // The shared curve stays in the animation's frame; a node in another frame gets a converted
        // copy, one for each way of converting it, however many channels ask for the same.
        const LoadContext::ConvertedCurveKey key{curve,          nodeFrame.unit, nodeFrame.up.x,
                                                 nodeFrame.up.y, nodeFrame.up.z, static_cast<int>(transform->type),
                                                 values.first,   values.count};
        auto [converted, fresh] = context.convertedCurves.try_emplace(key);
        if (fresh) {
            auto copy = std::make_unique<FCDAnimationCurve>(*curve);
            int32_t movedFirst = values.first;
            if (ConvertCurveToNodeFrame(curveFrame, nodeFrame, *transform, movedFirst, values.count, *copy)) {
                converted->second = {copy.get(), movedFirst};
                context.document->curves.push_back(std::move(copy));
            } else {
                converted->second = {nullptr, values.first};
            }
        }
        if (converted->second.curve == nullptr) {
            context.Report(channel, "channel target \"" + target + "\" cannot take its animation's unit and up axis");
        } else {
            curve = converted->second.curve;
            values.first = converted->second.first;
        }
    }
    transform->animations.push_back(FCDTransformAnimation{values.first, values.count, curve});
}

void LoadAnimation(LoadContext& context, pugi::xml_node animation, int depth) {
    if (depth > kMaxAnimationDepth) {
        context.Report(animation, "animations nested too deeply; the inner ones are skipped");
        return;
    }
    for (pugi::xml_node channel : animation.children("channel")) BindChannel(context, channel);
    for (pugi::xml_node inner : animation.children("animation")) LoadAnimation(context, inner, depth + 1);
}

}  // namespace

namespace fcd {

void LoadAnimationLibrary(LoadContext& context) {
    // Animation clips only group these animations by time; the importer samples whole curves.
    for (pugi::xml_node library : context.root.children("library_animations")) {
        for (pugi::xml_node animation : library.children("animation")) LoadAnimation(context, animation, 0);
    }
}

}  // namespace fcd

void FCDAnimationCurve::Evaluate(float time, float* out) const {
    const size_t keys = inputs.size();
    if (keys == 0 || stride == 0 || out == nullptr || outputs.size() < keys * stride) return;
    const auto copyKey = [&](size_t key) { std::copy_n(outputs.begin() + key * stride, stride, out); };
    if (!(time > inputs.front())) return copyKey(0);
    if (time >= inputs.back()) return copyKey(keys - 1);

    const size_t next = static_cast<size_t>(std::upper_bound(inputs.begin(), inputs.end(), time) - inputs.begin());
    const size_t key = next - 1;
    const double t0 = inputs[key];
    const double t1 = inputs[next];
    const double span = t1 - t0;
    if (!(span > 0.0)) return copyKey(next);
    const double s = (time - t0) / span;
    const Interpolation interpolation = key < interpolations.size() ? interpolations[key] : LINEAR;
    const bool hasTangents = tangentStride != 0 && inTangents.size() >= keys * stride * tangentStride &&
                             outTangents.size() >= keys * stride * tangentStride;

    for (uint32_t d = 0; d < stride; ++d) {
        const double v0 = outputs[key * stride + d];
        const double v1 = outputs[next * stride + d];
        if (interpolation == STEP) {
            out[d] = static_cast<float>(v0);
            continue;
        }
        if (interpolation == LINEAR || !hasTangents) {
            out[d] = static_cast<float>(v0 + (v1 - v0) * s);
            continue;
        }
        // Both kinds become one cubic Bezier segment with control points (c0x, c0y), (c1x, c1y).
        const size_t outAt = (key * stride + d) * tangentStride;
        const size_t inAt = (next * stride + d) * tangentStride;
        double c0x = t0 + span / 3.0;
        double c1x = t1 - span / 3.0;
        double c0y = 0.0;
        double c1y = 0.0;
        if (interpolation == BEZIER) {
            // Tangents are control points: (time, value) pairs, or values at the thirds.
            if (tangentStride == 2) {
                c0x = outTangents[outAt];
                c0y = outTangents[outAt + 1];
                c1x = inTangents[inAt];
                c1y = inTangents[inAt + 1];
            } else {
                c0y = outTangents[outAt];
                c1y = inTangents[inAt];
            }
        } else {
            // Hermite tangents are derivatives over the segment's parameter: a third of each
            // gives the equivalent Bezier control point.
            if (tangentStride == 2) {
                c0x = t0 + outTangents[outAt] / 3.0;
                c0y = v0 + outTangents[outAt + 1] / 3.0;
                c1x = t1 - inTangents[inAt] / 3.0;
                c1y = v1 - inTangents[inAt + 1] / 3.0;
            } else {
                c0y = v0 + outTangents[outAt] / 3.0;
                c1y = v1 - inTangents[inAt] / 3.0;
            }
        }
        const double u = tangentStride == 2 ? SolveBezierParameter(t0, c0x, c1x, t1, time) : s;
        out[d] = static_cast<float>(Bezier(v0, c0y, c1y, v1, u));
    }
}
