// Geometry and skin instances read into their node's object: which polygon groups yield triangles, the
// material subset each wears, the skin's bones; the groups' corners are read in corner_reading.cpp.

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/fcollada/FCollada.h"
#include "reader/corner_reading.h"
#include "reader/polygon_triangulation.h"
#include "reader/reading_context.h"

namespace {

// Lines, line strips and points give none.
bool YieldsTriangles(const FCDGeometryPolygons* polygons) {
    switch (polygons->GetPrimitiveType()) {
        case FCDGeometryPolygons::POLYGONS:
        case FCDGeometryPolygons::TRIANGLE_FANS:
        case FCDGeometryPolygons::TRIANGLE_STRIPS: return true;
        default: return false;
    }
}

// The binding whose symbol is the group's material; null when the instance names none. A group that
// names no material wears the instance's binding where there is exactly one (exporters that write a
// single material often leave the group's symbol out); with none or several it wears the default.
const FCDMaterialInstance* BindingOf(ReadingContext& context, const FCDGeometryInstance* instance,
                                     const FCDGeometryPolygons* polygons) {
    for (size_t i = 0; i < instance->GetMaterialInstanceCount(); ++i) {
        const FCDMaterialInstance* binding = instance->GetMaterialInstance(i);
        if (binding != nullptr && binding->GetSemantic() == polygons->GetMaterialSemantic()) return binding;
    }
    if (polygons->GetMaterialSemantic().empty() && instance->GetMaterialInstanceCount() == 1) {
        const FCDMaterialInstance* only = instance->GetMaterialInstance(0);
        if (only != nullptr) {
            context.reports.Once(
                "group without material",
                "a polygon group names no material; it wears its instance's only one, \"" + only->GetSemantic() + "\"");
            return only;
        }
    }
    return nullptr;
}

// The object's subset for the binding's material: an equal one already there (from an earlier group
// or instance of the node), else a new one. Without a readable material the default one is worn.
int32_t SubsetFor(ReadingContext& context, const FCDMaterialInstance* binding, const std::string& symbol,
                  ImportedObject& object) {
    MaterialSubset subset;
    if (binding == nullptr || !ExtractMaterial(context, binding, subset, symbol)) {
        subset = MaterialSubset{};
        DefaultMaterial(subset);
    }
    subset.name = object.name + " -> " + subset.name;
    for (size_t s = 0; s < object.materialSubsets.size(); ++s) {
        const MaterialSubset& existing = object.materialSubsets[s];
        if (existing.name == subset.name && existing == subset) return static_cast<int32_t>(s);
    }
    object.materialSubsets.push_back(std::move(subset));
    return static_cast<int32_t>(object.materialSubsets.size() - 1);
}

// Names, once per document, what of a group the host cannot hold: its vertices have a position, a
// normal and three texture-coordinate sets, and it draws triangles.
void ReportWhatIsLeftOut(ReadingContext& context, const FCDGeometryPolygons* polygons) {
    switch (polygons->GetPrimitiveType()) {
        case FCDGeometryPolygons::LINES:
            context.reports.Once("lines", "lines are left out: the host draws triangles only");
            return;
        case FCDGeometryPolygons::LINE_STRIPS:
            context.reports.Once("line strips", "line strips are left out: the host draws triangles only");
            return;
        case FCDGeometryPolygons::POINTS:
            context.reports.Once("points", "points are left out: the host draws triangles only");
            return;
        default: break;
    }
    size_t texCoordSets = 0;
    for (size_t i = 0; i < polygons->GetInputCount(); ++i) {
        const FCDGeometryPolygonsInput* input = polygons->GetInput(i);
        if (input == nullptr) continue;
        switch (input->GetSemantic()) {
            case FUDaeGeometryInput::POSITION:
            case FUDaeGeometryInput::VERTEX:
            case FUDaeGeometryInput::NORMAL: break;
            case FUDaeGeometryInput::TEXCOORD:
                if (++texCoordSets > static_cast<size_t>(kTexCoordSets)) {
                    context.reports.Once("texture sets",
                                         "texture-coordinate sets beyond the third are left out: the "
                                         "host's vertices hold three");
                }
                break;
            case FUDaeGeometryInput::COLOR:
                context.reports.Once("colours", "vertex colours are left out: the host's vertices have none");
                break;
            case FUDaeGeometryInput::GEOTANGENT:
            case FUDaeGeometryInput::GEOBINORMAL:
            case FUDaeGeometryInput::TEXTANGENT:
            case FUDaeGeometryInput::TEXBINORMAL:
                context.reports.Once("tangents",
                                     "vertex tangents and binormals are left out: the host's vertices "
                                     "have none");
                break;
            default:
                context.reports.Once("other inputs",
                                     "vertex inputs other than positions, normals, texture "
                                     "coordinates and colours are left out");
                break;
        }
    }
}

// Every group of the mesh that yields triangles, in document order, each with the binding that names
// its material and its triangles.
std::vector<UsedGroup> UsedGroups(ReadingContext& context, const FCDGeometryInstance* instance,
                                  const FCDGeometryMesh* mesh) {
    std::vector<UsedGroup> groups;
    for (size_t i = 0; i < mesh->GetPolygonsCount(); ++i) {
        const FCDGeometryPolygons* polygons = mesh->GetPolygons(i);
        if (polygons == nullptr) continue;
        ReportWhatIsLeftOut(context, polygons);
        if (!YieldsTriangles(polygons)) continue;
        UsedGroup group;
        group.polygons = polygons;
        group.binding = BindingOf(context, instance, polygons);
        group.triangles = GroupTriangles(polygons);
        groups.push_back(std::move(group));
    }
    return groups;
}

// Each group's subset, in group order: groups sharing a binding (or all unbound groups) share one.
void AssignSubsets(ReadingContext& context, std::vector<UsedGroup>& groups, ImportedObject& object) {
    std::vector<std::pair<const FCDMaterialInstance*, int32_t>> subsetOfBinding;
    for (UsedGroup& group : groups) {
        auto known = std::find_if(subsetOfBinding.begin(), subsetOfBinding.end(),
                                  [&](const auto& entry) { return entry.first == group.binding; });
        if (known != subsetOfBinding.end()) {
            group.subset = known->second;
            continue;
        }
        const std::string& symbol =
            group.binding != nullptr ? group.binding->GetSemantic() : group.polygons->GetMaterialSemantic();
        group.subset = SubsetFor(context, group.binding, symbol, object);
        subsetOfBinding.emplace_back(group.binding, group.subset);
    }
}

// A node may hold several skins: each brings its own bones, after those of the earlier ones. False
// when the skin could not be read.
bool AppendSkinBones(ReadingContext& context, const FCDControllerInstance* instance, ImportedObject& object,
                     int32_t& boneOffset, const D3DXMATRIX& holderWorld) {
    ImportedObject skinBones;
    if (!ExtractSkin(context, instance, skinBones, boneOffset, holderWorld)) return false;
    if (object.bones.empty()) object.bindShapeMatrix = skinBones.bindShapeMatrix;
    boneOffset += AppendBones(object, skinBones);
    return true;
}

}  // namespace

void ReadInstanceGeometry(ReadingContext& context, const FCDEntityInstance* instance, ImportedObject& object,
                          bool mirrored, const D3DXMATRIX& holderWorld) {
    const auto* geometryInstance = dynamic_cast<const FCDGeometryInstance*>(instance);
    if (geometryInstance == nullptr) return;

    // Positions and normals are written in the geometry's own unit and up axis.
    const FCDEntity* geometry = instance->GetEntity();
    if (const auto* controller = dynamic_cast<const FCDController*>(geometry)) geometry = controller->GetBaseGeometry();
    const GeometryReading reading{FrameOf(context, geometry), context.settings.paths};

    const FCDControllerInstance* controllerInstance = nullptr;
    const FCDSkinController* skin = nullptr;
    if (instance->GetEntityType() == FCDEntity::CONTROLLER) {
        controllerInstance = dynamic_cast<const FCDControllerInstance*>(instance);
        if (controllerInstance == nullptr) return;
        skin = SkinOf(instance);
    }

    const FCDGeometry* target = geometryInstance->GetTargetGeometry();
    const FCDGeometryMesh* mesh = target != nullptr ? target->GetMesh() : nullptr;
    if (mesh == nullptr) {
        if (target != nullptr) {
            context.reports.Once("not a mesh",
                                 "geometries other than meshes (splines, convex meshes, B-reps) are "
                                 "left out, such as \"" +
                                     target->GetDaeId() + "\"");
        }
        return;
    }

    std::vector<UsedGroup> groups = UsedGroups(context, geometryInstance, mesh);
    if (groups.empty()) return;

    int32_t boneOffset = 0;
    const bool skinned =
        skin != nullptr && AppendSkinBones(context, controllerInstance, object, boneOffset, holderWorld);
    AssignSubsets(context, groups, object);
    ReadGroupCorners(reading, groups, mirrored, skinned ? skin : nullptr, boneOffset, object);
}
