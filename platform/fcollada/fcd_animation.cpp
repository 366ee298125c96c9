// Animation: <library_animations> channels bound to node transforms, and curve evaluation.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "platform/fcollada/fcd_animation_source.h"
#include "platform/fcollada/fcd_load_context.h"

using fcd_source::ColladaSourceData;
using fcd_source::FindInputSource;
using fcd_source::ReadColladaSource;
using fcd_source::StripUriHash;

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

void BindChannel(LoadContext& context, pugi::xml_node channel) {
    const std::string target = channel.attribute("target").value();
    const size_t slash = target.find('/');
    if (slash == std::string::npos || slash == 0) {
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

    pugi::xml_node sampler = context.FindById(channel.attribute("source").value());
    if (!sampler || std::strcmp(sampler.name(), "sampler") != 0) {
        context.Report(channel,
                       "channel source \"" + std::string(channel.attribute("source").value()) + "\" names no sampler");
        return;
    }
    std::unique_ptr<FCDAnimationCurve> curve = ReadSampler(context, sampler);
    if (!curve) return;
    if (curve->stride != static_cast<uint32_t>(values.count)) {
        context.Report(channel, "channel target \"" + target + "\" takes " + std::to_string(values.count) +
                                    " values per key, its sampler gives " + std::to_string(curve->stride));
        return;
    }
    transform->animations.push_back(FCDTransformAnimation{values.first, values.count, curve.get()});
    context.document->curves.push_back(std::move(curve));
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

void LoadAnimationLibrary(LoadContext& context) {
    // Animation clips only group these animations by time; the importer samples whole curves.
    for (pugi::xml_node library : context.root.children("library_animations")) {
        for (pugi::xml_node animation : library.children("animation")) LoadAnimation(context, animation, 0);
    }
}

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
