// References into other documents: loading each named document once, finding the entity its
// fragment names, and converting the document into the top document's unit and up axis.

#include "platform/fcollada/fcd_external.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <system_error>
#include <tuple>
#include <utility>

#include "platform/fcollada/fcd_stages.h"

namespace {

FCDEntity* FindInDocument(const FCDocument& document, FCDEntity::Type type, const std::string& id) {
    switch (type) {
        case FCDEntity::GEOMETRY: return document.geometries.FindDaeId(id);
        case FCDEntity::CONTROLLER: return document.controllers.FindDaeId(id);
        case FCDEntity::LIGHT: return document.lights.FindDaeId(id);
        case FCDEntity::CAMERA: return document.cameras.FindDaeId(id);
        case FCDEntity::MATERIAL: return document.materials.FindDaeId(id);
        case FCDEntity::EFFECT: return document.effects.FindDaeId(id);
        case FCDEntity::SCENE_NODE: return document.nodes.FindDaeId(id);
        default: return nullptr;
    }
}

// A linear map of a transform's values (or of positions and directions), row-major: out = map * in.
// Between up axes it only permutes values, changes signs and scales lengths.
struct LinearMap {
    size_t size = 0;
    std::vector<double> m;  // size x size

    explicit LinearMap(size_t n) : size(n), m(n * n, 0.0) {}
    double& At(size_t row, size_t column) { return m[row * size + column]; }
    double At(size_t row, size_t column) const { return m[row * size + column]; }
    void Apply(float* values) const {
        std::vector<double> out(size, 0.0);
        for (size_t r = 0; r < size; ++r) {
            for (size_t c = 0; c < size; ++c) out[r] += At(r, c) * values[c];
        }
        for (size_t r = 0; r < size; ++r) values[r] = static_cast<float>(out[r]);
    }
    // Places `block` on the diagonal at `offset`.
    void SetBlock(size_t offset, const LinearMap& block) {
        for (size_t r = 0; r < block.size; ++r) {
            for (size_t c = 0; c < block.size; ++c) At(offset + r, offset + c) = block.At(r, c);
        }
    }
};

LinearMap Identity(size_t n) {
    LinearMap map(n);
    for (size_t i = 0; i < n; ++i) map.At(i, i) = 1.0;
    return map;
}

// The rotation that takes a document's up axis to +Y (COLLADA's own convention for converting
// between Z_UP, X_UP and Y_UP).
LinearMap TowardYUp(const FMVector3& up) {
    LinearMap map(3);
    if (up.z != 0 && up.y == 0) {  // (x, y, z) -> (x, z, -y)
        map.At(0, 0) = 1;
        map.At(1, 2) = 1;
        map.At(2, 1) = -1;
    } else if (up.x != 0 && up.y == 0) {  // (x, y, z) -> (-y, x, z)
        map.At(0, 1) = -1;
        map.At(1, 0) = 1;
        map.At(2, 2) = 1;
    } else {
        map = Identity(3);
    }
    return map;
}

LinearMap Multiply(const LinearMap& a, const LinearMap& b) {
    LinearMap out(a.size);
    for (size_t r = 0; r < a.size; ++r) {
        for (size_t c = 0; c < a.size; ++c) {
            for (size_t k = 0; k < a.size; ++k) out.At(r, c) += a.At(r, k) * b.At(k, c);
        }
    }
    return out;
}

LinearMap Transposed(const LinearMap& a) {
    LinearMap out(a.size);
    for (size_t r = 0; r < a.size; ++r) {
        for (size_t c = 0; c < a.size; ++c) out.At(c, r) = a.At(r, c);
    }
    return out;
}

LinearMap Scaled(LinearMap map, double factor) {
    for (double& value : map.m) value *= factor;
    return map;
}

struct FrameConversion {
    LinearMap rotation{3};  // directions
    LinearMap points{3};    // positions: the rotation and the change of unit
    double unitScale = 1.0;

    // The 4x4 matrix M (column vectors) as C M C^-1, with C the point conversion; as a map of the
    // sixteen values, row-major.
    LinearMap MatrixConjugation() const {
        double c[4][4] = {};
        double inverse[4][4] = {};
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k) {
                c[r][k] = points.At(r, k);
                inverse[r][k] = rotation.At(k, r) / unitScale;  // a rotation's inverse is its transpose
            }
        }
        c[3][3] = inverse[3][3] = 1.0;
        LinearMap map(16);
        // out[r][col] = sum c[r][a] * in[a][b] * inverse[b][col]
        for (int r = 0; r < 4; ++r) {
            for (int col = 0; col < 4; ++col) {
                for (int a = 0; a < 4; ++a) {
                    for (int b = 0; b < 4; ++b) map.At(r * 4 + col, a * 4 + b) += c[r][a] * inverse[b][col];
                }
            }
        }
        return map;
    }

    // The same for a matrix in the library's row-vector layout (the transpose).
    void ConjugateRowMatrix(FMMatrix44& matrix) const {
        float values[16];
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) values[r * 4 + c] = matrix.m[c][r];
        }
        MatrixConjugation().Apply(values);
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) matrix.m[c][r] = values[r * 4 + c];
        }
    }

    // How the transform's values change.
    LinearMap ForTransform(const FCDTransform& transform) const {
        switch (transform.type) {
            case FCDTransform::TRANSLATION: return points;
            case FCDTransform::SCALE: {
                // Scale factors along axes move with the axes, keeping their sign.
                LinearMap map(3);
                for (size_t r = 0; r < 3; ++r) {
                    for (size_t c = 0; c < 3; ++c) map.At(r, c) = std::fabs(rotation.At(r, c));
                }
                return map;
            }
            case FCDTransform::ROTATION: {
                LinearMap map = Identity(4);
                map.SetBlock(0, rotation);
                return map;
            }
            case FCDTransform::MATRIX: return MatrixConjugation();
            case FCDTransform::LOOKAT: {
                LinearMap map(9);
                map.SetBlock(0, points);
                map.SetBlock(3, points);
                map.SetBlock(6, rotation);
                return map;
            }
            case FCDTransform::SKEW: {
                LinearMap map = Identity(7);
                map.SetBlock(1, rotation);
                map.SetBlock(4, rotation);
                return map;
            }
        }
        return Identity(transform.values.size());
    }
};

// Applies `apply` to every key's values and to the value parts of its tangents.
template <class Apply>
void ConvertCurve(FCDAnimationCurve& curve, Apply apply) {
    const size_t stride = curve.stride;
    if (stride == 0) return;
    for (size_t at = 0; at + stride <= curve.outputs.size(); at += stride) apply(curve.outputs.data() + at);
    if (curve.tangentStride == 0) return;
    std::vector<float> values(stride);
    for (std::vector<float>* tangents : {&curve.inTangents, &curve.outTangents}) {
        const size_t perKey = stride * curve.tangentStride;
        for (size_t at = 0; at + perKey <= tangents->size(); at += perKey) {
            // Tangents are (time, value) pairs or values alone; only values change.
            const size_t valueAt = curve.tangentStride - 1;
            for (size_t d = 0; d < stride; ++d) values[d] = (*tangents)[at + d * curve.tangentStride + valueAt];
            apply(values.data());
            for (size_t d = 0; d < stride; ++d) (*tangents)[at + d * curve.tangentStride + valueAt] = values[d];
        }
    }
}

// Converted copies of curves, by curve, transform type and addressed values: channels may share
// one sampler's curve, and each way of converting it gets a copy of its own.
using ConvertedCurves =
    std::map<std::tuple<const FCDAnimationCurve*, int, int32_t, int32_t>, std::pair<const FCDAnimationCurve*, int32_t>>;

void ConvertTransform(FCDTransform& transform, const FrameConversion& frame, FCDocument& document,
                      ConvertedCurves& converted) {
    const LinearMap map = frame.ForTransform(transform);
    if (map.size != transform.values.size()) return;
    map.Apply(transform.values.data());
    for (FCDTransformAnimation& animation : transform.animations) {
        if (animation.curve == nullptr || animation.firstValue < 0) continue;
        const auto first = static_cast<size_t>(animation.firstValue);
        const bool whole = animation.valueCount == static_cast<int32_t>(map.size) && first == 0;
        if (!whole && !(animation.valueCount == 1 && first < map.size)) continue;
        auto [found, fresh] = converted.try_emplace(
            {animation.curve, static_cast<int>(transform.type), animation.firstValue, animation.valueCount});
        if (fresh) {
            auto copy = std::make_unique<FCDAnimationCurve>(*animation.curve);
            int32_t movedFirst = animation.firstValue;
            if (whole) {
                ConvertCurve(*copy, [&](float* values) { map.Apply(values); });
            } else {
                // One value: the conversion only moves it to another place, with a factor.
                for (size_t row = 0; row < map.size; ++row) {
                    const double factor = map.At(row, first);
                    if (factor == 0.0) continue;
                    movedFirst = static_cast<int32_t>(row);
                    ConvertCurve(*copy, [&](float* values) { values[0] = static_cast<float>(values[0] * factor); });
                    break;
                }
            }
            found->second = {copy.get(), movedFirst};
            document.curves.push_back(std::move(copy));
        }
        animation.curve = found->second.first;
        animation.firstValue = found->second.second;
    }
}

}  // namespace

namespace fcd {

std::string DocumentKey(const std::string& path) {
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    return error ? std::filesystem::path(path).lexically_normal().string() : canonical.string();
}

bool IsExternalUri(std::string_view uri) {
    uri = Trim(uri);
    const size_t hash = uri.find('#');
    return hash != std::string_view::npos && hash > 0;
}

namespace {

// The other document a URI names, loaded and converted the first time; `id` is its fragment. Null,
// after a report naming `text`, when it cannot be followed.
const FCDocument* ExternalDocument(LoadContext& context, const std::string& text, std::string& id, pugi::xml_node at) {
    const size_t hash = text.find('#');
    if (hash == std::string::npos || context.cache == nullptr) return nullptr;
    const std::string file = text.substr(0, hash);
    id = text.substr(hash + 1);
    std::string path;
    if (!ResolveDocumentPath(file, context.documentFolder, path)) {
        context.Report(at, "\"" + text + "\" is not a local file; only local documents are followed");
        return nullptr;
    }
    FCDDocumentCache& cache = *context.cache;
    const std::string key = DocumentKey(path);
    if (key == DocumentKey(context.document->fileUrl)) return context.document;  // naming itself by file name
    if (std::find(cache.loading.begin(), cache.loading.end(), key) != cache.loading.end()) {
        context.Report(at, "\"" + text + "\" refers back to a document that refers to this one; the cycle is cut");
        return nullptr;
    }
    if (const auto found = cache.documents.find(key); found != cache.documents.end()) {
        return found->second.get();  // null when it failed: reported then
    }
    if (cache.loading.size() >= kMaxDocumentChain) {
        context.Report(at, "\"" + text + "\" chains references to other documents more than " +
                               std::to_string(kMaxDocumentChain) + " deep; not followed");
        return nullptr;
    }
    auto loaded = std::make_unique<FCDocument>();
    if (!LoadDocument(*loaded, path, cache)) {
        context.Report(at, "\"" + text + "\": its document cannot be loaded; the reference is skipped");
        cache.documents.emplace(key, nullptr);
        return nullptr;
    }
    if (cache.frame != nullptr) ConvertDocumentFrame(*loaded, *cache.frame);
    const FCDocument* document = loaded.get();
    cache.documents.emplace(key, std::move(loaded));
    return document;
}

}  // namespace

FCDEntity* FindExternalEntity(LoadContext& context, std::string_view uri, FCDEntity::Type type, pugi::xml_node at) {
    const std::string text(Trim(uri));
    std::string id;
    const FCDocument* document = ExternalDocument(context, text, id, at);
    if (document == nullptr) return nullptr;
    FCDEntity* entity = FindInDocument(*document, type, id);
    if (entity == nullptr) context.Report(at, "\"" + text + "\" not found");
    return entity;
}

FCDSceneNode* FindExternalVisualScene(LoadContext& context, std::string_view uri, pugi::xml_node at) {
    const std::string text(Trim(uri));
    std::string id;
    const FCDocument* document = ExternalDocument(context, text, id, at);
    if (document == nullptr) return nullptr;
    FCDSceneNode* scene = FindVisualScene(*document, id);
    if (scene == nullptr) context.Report(at, "visual scene \"" + text + "\" not found");
    return scene;
}

FCDSceneNode* FindVisualScene(const FCDocument& document, const std::string& id) {
    FCDSceneNode* node = document.nodes.FindDaeId(id);
    return node != nullptr && node->GetParentCount() == 0 ? node : nullptr;
}

void ConvertDocumentFrame(FCDocument& document, const FCDAsset& frame) {
    const FCDAsset& own = *document.asset;
    FrameConversion conversion;
    conversion.rotation = Multiply(Transposed(TowardYUp(frame.upAxis)), TowardYUp(own.upAxis));
    const double ownUnit = own.unitInMeters;
    const double frameUnit = frame.unitInMeters;
    conversion.unitScale =
        ownUnit > 0 && frameUnit > 0 && std::isfinite(ownUnit / frameUnit) ? ownUnit / frameUnit : 1.0;
    conversion.points = Scaled(conversion.rotation, conversion.unitScale);
    if (conversion.points.m == Identity(3).m) return;

    // Elements with an asset of their own are read in that frame wherever they stand: their values
    // stay as written, and their asset names in full what it left to the document.
    for (const auto& local : document.localAssets) {
        if (!local->hasUnits) local->unitInMeters = own.hasUnits ? own.unitInMeters : 1.0f;
        if (!local->hasUpAxis) local->upAxis = own.hasUpAxis ? own.upAxis : FMVector3{0, 1, 0};
        local->hasUnits = local->hasUpAxis = true;
    }
    // Lights and cameras keep their values; their nodes move into the top frame, so they are
    // marked as written in the document's own frame for the reader to turn and scale them.
    auto documentFrame = std::make_unique<FCDAsset>();
    documentFrame->hasUnits = documentFrame->hasUpAxis = true;
    documentFrame->unitInMeters = own.hasUnits ? own.unitInMeters : 1.0f;
    documentFrame->upAxis = own.hasUpAxis ? own.upAxis : FMVector3{0, 1, 0};
    for (const auto& light : document.lights.entities) {
        if (light->asset == nullptr) light->asset = documentFrame.get();
    }
    for (const auto& camera : document.cameras.entities) {
        if (camera->asset == nullptr) camera->asset = documentFrame.get();
    }
    document.localAssets.push_back(std::move(documentFrame));

    std::set<FCDGeometrySource*> points;
    std::set<FCDGeometrySource*> directions;
    for (const auto& geometry : document.geometries.entities) {
        if (!geometry->mesh || geometry->asset != nullptr) continue;
        for (const auto& polygons : geometry->mesh->polygons) {
            for (const auto& input : polygons->inputs) {
                if (input->source == nullptr || input->source->stride < 3) continue;
                switch (input->semantic) {
                    case FUDaeGeometryInput::POSITION:
                    case FUDaeGeometryInput::VERTEX: points.insert(input->source); break;
                    case FUDaeGeometryInput::NORMAL:
                    case FUDaeGeometryInput::GEOTANGENT:
                    case FUDaeGeometryInput::GEOBINORMAL:
                    case FUDaeGeometryInput::TEXTANGENT:
                    case FUDaeGeometryInput::TEXBINORMAL: directions.insert(input->source); break;
                    default: break;
                }
            }
        }
    }
    for (FCDGeometrySource* source : directions) {
        if (points.count(source) != 0) continue;
        for (size_t at = 0; at + source->stride <= source->data.size(); at += source->stride) {
            conversion.rotation.Apply(source->data.data() + at);
        }
    }
    for (FCDGeometrySource* source : points) {
        for (size_t at = 0; at + source->stride <= source->data.size(); at += source->stride) {
            conversion.points.Apply(source->data.data() + at);
        }
    }
    ConvertedCurves converted;
    for (const auto& node : document.nodes.entities) {
        if (node->asset != nullptr) continue;
        for (const auto& transform : node->transforms) {
            if (transform) ConvertTransform(*transform, conversion, document, converted);
        }
    }
    for (const auto& controller : document.controllers.entities) {
        if (!controller->skin) continue;
        conversion.ConjugateRowMatrix(controller->skin->bindShapeTransform);
        for (FCDSkinControllerJoint& joint : controller->skin->joints)
            conversion.ConjugateRowMatrix(joint.bindPoseInverse);
    }
}

}  // namespace fcd
