// Morphs: reading <morph>, the weights animations give them, and their shapes at rest, made once the
// whole document (animations included) is loaded.

#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/fcollada/fcd_load_context.h"
#include "platform/fcollada/fcd_source.h"
#include "platform/fcollada/fcd_stages.h"

using fcd::ColladaSourceData;
using fcd::FindInputSource;
using fcd::ReadColladaSource;

namespace {

// As for the chains of controller sources: a cycle must not hang the load.
constexpr int kMaxShapeDepth = 32;
// Values copied and blended for all morphs of a document, beside four per byte of its text: a few bytes
// of <morph> may name a large base and the same large target many times over, and the load must not do
// far more than the document holds.
constexpr size_t kMorphWorkFloor = size_t{1} << 24;

bool IsDirection(FUDaeGeometryInput::Semantic semantic) {
    return semantic == FUDaeGeometryInput::NORMAL || semantic == FUDaeGeometryInput::GEOTANGENT ||
           semantic == FUDaeGeometryInput::GEOBINORMAL || semantic == FUDaeGeometryInput::TEXTANGENT ||
           semantic == FUDaeGeometryInput::TEXBINORMAL;
}

// A source a mesh's groups read, with the meaning its first reader gives it.
struct Attribute {
    FUDaeGeometryInput::Semantic semantic;
    int32_t set;
    const FCDGeometrySource* source;
};

// The <vertices> inputs first: a target's shape is what its vertices hold, matched to the base's vertex
// by vertex, and a target is often written with no group to index them.
std::vector<Attribute> AttributesOf(const FCDGeometryMesh& mesh) {
    std::vector<Attribute> attributes;
    auto add = [&](FUDaeGeometryInput::Semantic semantic, int32_t set, const FCDGeometrySource* source) {
        if (source == nullptr) return;
        for (const Attribute& attribute : attributes) {
            if (attribute.source == source) return;
        }
        attributes.push_back({semantic, set, source});
    };
    for (const FCDGeometryMesh::VertexInput& input : mesh.vertexInputs) add(input.semantic, input.set, input.source);
    for (const auto& polygons : mesh.polygons) {
        for (const auto& input : polygons->inputs) add(input->semantic, input->set, input->source);
    }
    return attributes;
}

// The target's values standing for a base attribute: of the same meaning (the same set where it has
// one), element for element as many.
const FCDGeometrySource* Counterpart(const std::vector<Attribute>& target, const Attribute& base) {
    const FCDGeometrySource* sameMeaning = nullptr;
    for (const Attribute& candidate : target) {
        if (candidate.semantic != base.semantic || candidate.source->GetStride() != base.source->GetStride() ||
            candidate.source->GetDataCount() != base.source->GetDataCount()) {
            continue;
        }
        if (candidate.set == base.set) return candidate.source;
        if (sameMeaning == nullptr) sameMeaning = candidate.source;
    }
    return sameMeaning;
}

// The base geometry's copy that takes the blended values; `copies` maps each base source to its copy.
std::unique_ptr<FCDGeometry> CopyGeometry(const FCDGeometry& base,
                                          std::unordered_map<const FCDGeometrySource*, FCDGeometrySource*>& copies) {
    auto copy = std::make_unique<FCDGeometry>();
    copy->daeId = base.daeId;
    copy->name = base.name;
    copy->asset = base.asset;
    copy->extra = std::make_unique<FCDExtra>();
    copy->mesh = std::make_unique<FCDGeometryMesh>();
    for (const auto& source : base.mesh->sources) {
        copy->mesh->sources.push_back(std::make_unique<FCDGeometrySource>(*source));
        copies[source.get()] = copy->mesh->sources.back().get();
    }
    for (FCDGeometryMesh::VertexInput input : base.mesh->vertexInputs) {
        if (input.source != nullptr) input.source = copies.at(input.source);
        copy->mesh->vertexInputs.push_back(input);
    }
    for (const auto& polygons : base.mesh->polygons) {
        auto group = std::make_unique<FCDGeometryPolygons>();
        group->primitiveType = polygons->primitiveType;
        group->materialSemantic = polygons->materialSemantic;
        group->faceVertexCounts = polygons->faceVertexCounts;
        group->holeFaceVertexCounts = polygons->holeFaceVertexCounts;
        group->faceHoleCounts = polygons->faceHoleCounts;
        group->faceVertexCount = polygons->faceVertexCount;
        group->faceVertexOffset = polygons->faceVertexOffset;
        for (const auto& input : polygons->inputs) {
            group->inputs.push_back(std::make_unique<FCDGeometryPolygonsInput>(*input));
            if (input->source != nullptr) group->inputs.back()->source = copies.at(input->source);
        }
        // An input reading another's list reads the copy's list.
        for (size_t i = 0; i < polygons->inputs.size(); ++i) {
            const large_buffers::Vector<uint32_t>* shared = polygons->inputs[i]->sharedIndices;
            if (shared == nullptr) continue;
            for (size_t j = 0; j < polygons->inputs.size(); ++j) {
                if (&polygons->inputs[j]->indices == shared)
                    group->inputs[i]->sharedIndices = &group->inputs[j]->indices;
            }
        }
        copy->mesh->polygons.push_back(std::move(group));
    }
    return copy;
}

// The inverse of an affine row-vector matrix (translation in the fourth row); false when its linear part
// cannot be inverted.
bool InvertAffine(const FMMatrix44& matrix, FMMatrix44& inverse) {
    const auto& m = matrix.m;
    const double det = m[0][0] * (double{m[1][1]} * m[2][2] - double{m[1][2]} * m[2][1]) -
                       m[0][1] * (double{m[1][0]} * m[2][2] - double{m[1][2]} * m[2][0]) +
                       m[0][2] * (double{m[1][0]} * m[2][1] - double{m[1][1]} * m[2][0]);
    if (!(std::fabs(det) > 1e-12) || !std::isfinite(det)) return false;
    double linear[3][3];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // Cofactor of (c, r) over the determinant.
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            linear[r][c] = (double{m[r1][c1]} * m[r2][c2] - double{m[r1][c2]} * m[r2][c1]) / det;
        }
    }
    inverse = FMMatrix44();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) inverse.m[r][c] = static_cast<float>(linear[r][c]);
    }
    for (int c = 0; c < 3; ++c) {
        double t = 0.0;
        for (int k = 0; k < 3; ++k) t -= m[3][k] * linear[k][c];
        inverse.m[3][c] = static_cast<float>(t);
    }
    return true;
}

// A copy of `source` whose elements (x y z first) pass through `matrix` as row vectors: points with the
// translation, offsets without it, directions without it and keeping their length (they only turn).
// Normals go through the transpose of the inverse, which `matrix` then is given as.
enum class Element { kPoint, kOffset, kDirection };
std::unique_ptr<FCDGeometrySource> Transformed(const FCDGeometrySource& source, const FMMatrix44& matrix,
                                               Element kind) {
    const bool point = kind == Element::kPoint;
    auto out = std::make_unique<FCDGeometrySource>(source);
    const uint32_t stride = out->stride;
    if (stride < 3) return out;
    for (size_t at = 0; at + stride <= out->data.size(); at += stride) {
        float* v = out->data.data() + at;
        double moved[3];
        for (int c = 0; c < 3; ++c) {
            moved[c] = double{v[0]} * matrix.m[0][c] + double{v[1]} * matrix.m[1][c] + double{v[2]} * matrix.m[2][c] +
                       (point ? matrix.m[3][c] : 0.0f);
        }
        if (kind == Element::kDirection) {
            const double was = std::sqrt(double{v[0]} * v[0] + double{v[1]} * v[1] + double{v[2]} * v[2]);
            const double now = std::sqrt(moved[0] * moved[0] + moved[1] * moved[1] + moved[2] * moved[2]);
            if (!(now > 0.0) || !std::isfinite(now)) continue;
            for (double& c : moved) c *= was / now;
        }
        for (int c = 0; c < 3; ++c) v[c] = static_cast<float>(moved[c]);
    }
    return out;
}

struct ActiveTarget {
    const FCDGeometry* geometry;
    std::vector<Attribute> attributes;
    double weight;
};

// Blends `out` (a copy of `base`) with the targets' counterparts by the morph's method; false when a
// target has none, leaving `out` as it was.
bool BlendAttribute(FCDMorphController::Method method, const Attribute& base, const std::vector<ActiveTarget>& targets,
                    FCDGeometrySource& out) {
    std::vector<const FCDGeometrySource*> counterparts;
    for (const ActiveTarget& target : targets) {
        const FCDGeometrySource* counterpart = Counterpart(target.attributes, base);
        if (counterpart == nullptr) return false;
        counterparts.push_back(counterpart);
    }
    double baseWeight = 1.0;
    if (method == FCDMorphController::NORMALIZED) {
        for (const ActiveTarget& target : targets) baseWeight -= target.weight;
    }
    for (size_t k = 0; k < out.data.size(); ++k) {
        double value = baseWeight * base.source->data[k];
        for (size_t t = 0; t < targets.size(); ++t) value += targets[t].weight * counterparts[t]->data[k];
        out.data[k] = static_cast<float>(value);
    }
    if (IsDirection(base.semantic) && out.stride >= 3) {
        // A blend of unit vectors is shorter than one.
        for (size_t at = 0; at + out.stride <= out.data.size(); at += out.stride) {
            float* v = out.data.data() + at;
            const double length = std::sqrt(double{v[0]} * v[0] + double{v[1]} * v[1] + double{v[2]} * v[2]);
            if (!(length > 0.0) || !std::isfinite(length)) continue;
            for (int c = 0; c < 3; ++c) v[c] = static_cast<float>(v[c] / length);
        }
    }
    return true;
}

class MorphShapes {
public:
    explicit MorphShapes(LoadContext& context) : context_(context), budget_(kMorphWorkFloor + 4 * context.textSize) {}

    void Build() {
        for (const auto& controller : context_.document->controllers.entities) Resolve(*controller, 0);
    }

private:
    // The geometry an entity shows: a geometry itself, a controller's shape.
    FCDGeometry* ShapeOf(FCDEntity* entity, int depth) {
        if (entity == nullptr || depth > kMaxShapeDepth) return nullptr;
        if (entity->GetType() == FCDEntity::GEOMETRY) return static_cast<FCDGeometry*>(entity);
        if (entity->GetType() != FCDEntity::CONTROLLER) return nullptr;
        auto* controller = static_cast<FCDController*>(entity);
        Resolve(*controller, depth);
        return controller->GetBaseGeometry();
    }

    void Resolve(FCDController& controller, int depth) {
        // Under way: a cycle of sources, reported when the controllers were read.
        if (!resolved_.emplace(&controller, false).second) return;
        if (controller.skin != nullptr) {
            if (FCDGeometry* shape = ShapeOf(controller.skin->sourceTarget, depth + 1)) controller.skin->target = shape;
        } else if (controller.morph != nullptr) {
            FCDGeometry* base = ShapeOf(controller.morph->baseTarget, depth + 1);
            controller.morph->restGeometry = Blend(controller, base);
        }
        resolved_[&controller] = true;
    }

    FCDGeometry* Blend(const FCDController& controller, const FCDGeometry* base) {
        const FCDMorphController& morph = *controller.morph;
        if (base == nullptr || base->mesh == nullptr) return nullptr;
        const pugi::xml_node at = context_.FindById(controller.daeId);
        const std::string named = "morph \"" + controller.daeId + "\"";
        std::vector<ActiveTarget> targets;
        for (const FCDMorphController::Target& target : morph.targets) {
            if (target.geometry == nullptr || target.weight == 0.0f) continue;
            if (target.geometry->mesh == nullptr) {
                context_.Report(at,
                                named + ": target \"" + target.geometry->daeId + "\" is not a mesh; its base is shown");
                return nullptr;
            }
            targets.push_back({target.geometry, AttributesOf(*target.geometry->mesh), target.weight});
        }
        if (targets.empty()) return nullptr;

        const std::vector<Attribute> attributes = AttributesOf(*base->mesh);
        const Attribute* positions = nullptr;
        for (const Attribute& attribute : attributes) {
            if (attribute.semantic == FUDaeGeometryInput::POSITION && positions == nullptr) positions = &attribute;
        }
        if (positions == nullptr) return nullptr;
        for (const ActiveTarget& target : targets) {
            if (Counterpart(target.attributes, *positions) != nullptr) continue;
            size_t vertices = 0;
            for (const Attribute& attribute : target.attributes) {
                if (attribute.semantic == FUDaeGeometryInput::POSITION) vertices = attribute.source->GetValueCount();
            }
            context_.Report(at, named + ": target \"" + target.geometry->daeId + "\" has " + std::to_string(vertices) +
                                    " vertices, its base " + std::to_string(positions->source->GetValueCount()) +
                                    "; the base is shown unchanged");
            return nullptr;
        }

        // The copy holds the base's values and indices; each target adds its values once more.
        size_t work = 0;
        for (const auto& source : base->mesh->sources) work += source->data.size() * (targets.size() + 1);
        for (const auto& polygons : base->mesh->polygons) {
            for (const auto& input : polygons->inputs) work += input->indices.size();
        }
        const FCDSkinController* skinBelow = controller.FindSkinController();
        if (skinBelow != nullptr) {
            for (const ActiveTarget& target : targets) {
                for (const Attribute& attribute : target.attributes) work += attribute.source->data.size();
            }
        }
        if (work > budget_) {
            if (!budgetReported_) {
                budgetReported_ = true;
                context_.Report(at, named +
                                        " would copy and blend more values than the document holds; it and "
                                        "any such morph after it show their bases");
            }
            return nullptr;
        }
        budget_ -= work;

        // A morph over a skin blends what the skin gives: at the bind pose, the base through the skin's bind
        // shape, so its targets are written in that space. The host holds the skin and no morph: the
        // targets are brought back through the bind shape, and the skin over the blend shows the
        // document's blend at the bind pose (posed, the blend's offsets move with the skin).
        std::vector<std::unique_ptr<FCDGeometrySource>> skinSpace;
        if (const FCDSkinController* skin = skinBelow) {
            FMMatrix44 inverse;
            if (!InvertAffine(skin->bindShapeTransform, inverse)) {
                context_.Report(at, named +
                                        ": the bind shape of the skin it deforms cannot be inverted; its targets "
                                        "are read as written");
            } else {
                FMMatrix44 transposed;  // of the inverse's inverse: what normals go through
                for (int r = 0; r < 3; ++r) {
                    for (int c = 0; c < 3; ++c) transposed.m[r][c] = skin->bindShapeTransform.m[c][r];
                }
                const bool offsets = morph.method == FCDMorphController::RELATIVE;
                for (ActiveTarget& target : targets) {
                    for (Attribute& attribute : target.attributes) {
                        const bool position = attribute.semantic == FUDaeGeometryInput::POSITION;
                        const bool normal = attribute.semantic == FUDaeGeometryInput::NORMAL;
                        if (!position && !IsDirection(attribute.semantic)) continue;
                        const Element kind = !position ? Element::kDirection
                                             : offsets ? Element::kOffset
                                                       : Element::kPoint;
                        skinSpace.push_back(Transformed(*attribute.source, normal ? transposed : inverse, kind));
                        attribute.source = skinSpace.back().get();
                    }
                }
            }
        }

        std::unordered_map<const FCDGeometrySource*, FCDGeometrySource*> copies;
        std::unique_ptr<FCDGeometry> rest = CopyGeometry(*base, copies);
        std::string kept;
        for (const Attribute& attribute : attributes) {
            if (BlendAttribute(morph.method, attribute, targets, *copies.at(attribute.source))) continue;
            kept += std::string(kept.empty() ? "" : ", ") + fcd::SemanticName(attribute.semantic);
        }
        if (!kept.empty()) {
            context_.Report(at, named + ": the targets do not hold the base's " + kept +
                                    " values vertex for vertex; the base's are kept");
        }
        FCDGeometry* made = rest.get();
        // Not by id: the id still names the base.
        context_.document->geometries.entities.push_back(std::move(rest));
        return made;
    }

    LoadContext& context_;
    std::unordered_map<const FCDController*, bool> resolved_;
    size_t budget_;
    bool budgetReported_ = false;
};

}  // namespace

namespace fcd {

std::unique_ptr<FCDMorphController> ReadMorph(const LoadContext& context, pugi::xml_node element) {
    auto morph = std::make_unique<FCDMorphController>();
    const std::string_view method = fcd::Trim(element.attribute("method").value());
    if (method == "RELATIVE") {
        morph->method = FCDMorphController::RELATIVE;
    } else if (!method.empty() && method != "NORMALIZED") {
        context.Report(element, "morph method \"" + std::string(method) +
                                    "\" is neither NORMALIZED nor RELATIVE; "
                                    "NORMALIZED is used");
    }

    const pugi::xml_node targets = element.child("targets");
    ColladaSourceData ids;
    ColladaSourceData weights;
    bool hasIds = false;
    bool hasWeights = false;
    bool anyInput = false;
    for (const pugi::xml_node input : targets.children("input")) {
        anyInput = true;
        const char* semantic = input.attribute("semantic").value();
        if (std::strcmp(semantic, "MORPH_TARGET") == 0 && !hasIds) {
            const pugi::xml_node source = FindInputSource(context, input);
            hasIds = source && ReadColladaSource(context, source, ids);
            if (hasIds && !ids.holdsNames) {
                context.Report(source, "morph target source holds numbers, not ids");
                hasIds = false;
            }
        } else if (std::strcmp(semantic, "MORPH_WEIGHT") == 0 && !hasWeights) {
            const pugi::xml_node source = FindInputSource(context, input);
            hasWeights = source && ReadColladaSource(context, source, weights);
            if (hasWeights && weights.holdsNames) {
                context.Report(source, "morph weight source holds names, not numbers");
                hasWeights = false;
            }
        }
    }
    // An empty <targets> leaves the base as it is, with nothing to say about it.
    if (!anyInput) return morph;
    if (!hasIds) {
        context.Report(targets, "morph targets without a readable MORPH_TARGET source; the base is shown");
        return morph;
    }
    if (!hasWeights || weights.count != ids.count) {
        context.Report(targets, std::to_string(ids.count) + " morph targets but " +
                                    std::to_string(hasWeights ? weights.count : 0) +
                                    " weights; a target without one weighs 0");
    }
    morph->targets.resize(ids.count);
    bool badWeight = false;
    for (size_t i = 0; i < ids.count; ++i) {
        FCDMorphController::Target& target = morph->targets[i];
        const std::string& id = ids.names[i * ids.stride];
        target.geometry = context.document->geometries.FindDaeId(id);
        if (target.geometry == nullptr) context.Report(targets, "morph target \"" + id + "\" names no geometry");
        if (!hasWeights || i >= weights.count) continue;
        target.weight = weights.floats[i * weights.stride];
        if (!std::isfinite(target.weight)) {
            target.weight = 0.0f;
            badWeight = true;
        }
    }
    if (badWeight) context.Report(targets, "morph weights that are not finite weigh 0");
    return morph;
}

MorphWeightsTarget FindMorphWeights(const LoadContext& context, std::string_view target) {
    MorphWeightsTarget found;
    const size_t open = target.find('(');
    const std::string_view id = target.substr(0, open);
    // The weights' <source> or its array.
    pugi::xml_node source = context.FindById(id);
    if (source && std::strcmp(source.name(), "source") != 0) source = source.parent();
    const pugi::xml_node morphElement = source.parent();
    if (!source || std::strcmp(source.name(), "source") != 0 || std::strcmp(morphElement.name(), "morph") != 0) {
        return found;
    }
    bool isWeights = false;
    for (const pugi::xml_node input : morphElement.child("targets").children("input")) {
        isWeights = isWeights || (std::strcmp(input.attribute("semantic").value(), "MORPH_WEIGHT") == 0 &&
                                  fcd::LocalId(input.attribute("source").value()) == source.attribute("id").value());
    }
    FCDController* controller = context.document->controllers.FindDaeId(morphElement.parent().attribute("id").value());
    if (!isWeights || controller == nullptr || controller->morph == nullptr) return found;
    found.morph = controller->morph.get();
    found.addressed = true;
    if (open == std::string_view::npos) {
        found.first = 0;
        found.count = found.morph->targets.size();
        return found;
    }
    const std::string_view index = target.substr(open + 1);
    uint64_t value = 0;
    size_t digits = 0;
    while (digits < index.size() && index[digits] >= '0' && index[digits] <= '9' && value < (uint64_t{1} << 32)) {
        value = value * 10 + static_cast<uint64_t>(index[digits++] - '0');
    }
    if (digits == 0 || index.substr(digits) != ")" || value >= found.morph->targets.size()) {
        found.addressed = false;
        return found;
    }
    found.first = static_cast<size_t>(value);
    found.count = 1;
    return found;
}

void BuildMorphShapes(LoadContext& context) { MorphShapes(context).Build(); }

}  // namespace fcd
