// Morphs: their shapes at rest by either method, weights an animation drives, skins in either nesting,
// and the faults that leave a morph at its base.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/fcollada/fcd_test_support.h"

using namespace fcdtest;

namespace {

// A triangle with positions and normals in its <vertices>, bound by material symbol "m".
std::string Triangle(const std::string& id, const std::string& positions, const std::string& normals,
                     int vertices = 3) {
    const std::string triangles =
        vertices == 3 ? "<p>0 1 2</p>" : "<p>0 1 1</p>";  // two vertices: a degenerate face, still a mesh
    return "<geometry id=\"" + id + "\"><mesh>" + FloatSource(id + "-pos", positions, vertices, 3) +
           FloatSource(id + "-nrm", normals, vertices, 3) + "<vertices id=\"" + id +
           "-v\"><input semantic=\"POSITION\" source=\"#" + id + "-pos\"/><input semantic=\"NORMAL\" source=\"#" + id +
           "-nrm\"/></vertices><triangles count=\"1\" material=\"m\"><input semantic=\"VERTEX\" source=\"#" + id +
           "-v\" offset=\"0\"/>" + triangles + "</triangles></mesh></geometry>";
}

// The same without a group: <vertices> alone, as morph targets are often written.
std::string VerticesAlone(const std::string& id, const std::string& positions, const std::string& normals) {
    const std::string triangle = Triangle(id, positions, normals);
    return triangle.substr(0, triangle.find("<triangles")) + "</mesh></geometry>";
}

// base: (0,0,0) (2,0,0) (0,2,0) facing +z; up: the base lifted by 2 along z, facing +x, and bare-up the same
// as <vertices> alone; wide: twice the base, facing +z; short: two vertices.
const std::string kGeometries = "<library_geometries>" + Triangle("base", "0 0 0  2 0 0  0 2 0", "0 0 1 0 0 1 0 0 1") +
                                Triangle("up", "0 0 2  2 0 2  0 2 2", "1 0 0 1 0 0 1 0 0") +
                                VerticesAlone("bare-up", "0 0 2  2 0 2  0 2 2", "1 0 0 1 0 0 1 0 0") +
                                Triangle("wide", "0 0 0  4 0 0  0 4 0", "0 0 1 0 0 1 0 0 1") +
                                Triangle("short", "0 0 0  1 0 0", "0 0 1 0 0 1", 2) + "</library_geometries>";

// Morph `id` of `source` over the targets (ids, space-separated) with their weights.
std::string Morph(const std::string& id, const std::string& source, const std::string& method,
                  const std::string& targets, int targetCount, const std::string& weights, int weightCount) {
    return "<controller id=\"" + id + "\"><morph source=\"#" + source + "\"" +
           (method.empty() ? "" : " method=\"" + method + "\"") + ">" +
           NameSource(id + "-targets", targets, targetCount, "IDREF_array") +
           FloatSource(id + "-weights", weights, weightCount) + "<targets><input semantic=\"MORPH_TARGET\" source=\"#" +
           id + "-targets\"/><input semantic=\"MORPH_WEIGHT\" source=\"#" + id +
           "-weights\"/></targets></morph></controller>";
}

// An animation of `target` at times `times` with outputs `outputs` (`stride` values a key).
std::string Animation(const std::string& target, const std::string& times, int keys, const std::string& outputs,
                      int stride) {
    return "<library_animations><animation id=\"anim\">" + FloatSource("anim-in", times, keys) +
           FloatSource("anim-out", outputs, keys, stride) +
           "<sampler id=\"anim-s\"><input semantic=\"INPUT\" source=\"#anim-in\"/>"
           "<input semantic=\"OUTPUT\" source=\"#anim-out\"/></sampler>"
           "<channel source=\"#anim-s\" target=\"" +
           target + "\"/></animation></library_animations>";
}

// A skin `id` over `source` binding every one of the three vertices wholly to joint "j".
std::string Skin(const std::string& id, const std::string& source, const std::string& bindShape = "") {
    return "<controller id=\"" + id + "\"><skin source=\"#" + source + "\">" +
           (bindShape.empty() ? "" : "<bind_shape_matrix>" + bindShape + "</bind_shape_matrix>") +
           NameSource(id + "-joints", "j", 1) + FloatSource(id + "-ibm", "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1", 1, 16) +
           FloatSource(id + "-w", "1", 1) + "<joints><input semantic=\"JOINT\" source=\"#" + id +
           "-joints\"/><input semantic=\"INV_BIND_MATRIX\" source=\"#" + id +
           "-ibm\"/></joints><vertex_weights count=\"3\"><input semantic=\"JOINT\" source=\"#" + id +
           "-joints\" offset=\"0\"/><input semantic=\"WEIGHT\" source=\"#" + id +
           "-w\" offset=\"1\"/><vcount>1 1 1</vcount><v>0 0 0 0 0 0</v></vertex_weights></skin></controller>";
}

std::string Controllers(const std::string& controllers) {
    return "<library_controllers>" + controllers + "</library_controllers>";
}

std::vector<float> PositionsOf(const FCDGeometry* geometry) {
    const FCDGeometryPolygonsInput* input =
        geometry->GetMesh()->GetPolygons(0)->FindInput(FUDaeGeometryInput::POSITION);
    const FCDGeometrySource* source = input->GetSource();
    return std::vector<float>(source->GetData(), source->GetData() + source->GetDataCount());
}

std::vector<float> NormalsOf(const FCDGeometry* geometry) {
    const FCDGeometryPolygonsInput* input = geometry->GetMesh()->GetPolygons(0)->FindInput(FUDaeGeometryInput::NORMAL);
    const FCDGeometrySource* source = input->GetSource();
    return std::vector<float>(source->GetData(), source->GetData() + source->GetDataCount());
}

void ExpectValuesNear(const std::vector<float>& actual, const std::vector<float>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-5f) << "value " << i;
}

const float kHalfRoot2 = std::sqrt(0.5f);

// NORMALIZED: (1 - sum w) base + sum w_i target_i; RELATIVE: base + sum w_i target_i; vertex by vertex,
// normals blended the same way and made unit length again. An animated weight counts at time 0.
TEST(FcdMorph, ShapeAtRestBlendsTheTargetsByTheMethod) {
    const std::vector<float> base = {0, 0, 0, 2, 0, 0, 0, 2, 0};
    const std::vector<float> baseNormals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    const std::vector<float> diagonal = {kHalfRoot2, 0,          kHalfRoot2, kHalfRoot2, 0,
                                         kHalfRoot2, kHalfRoot2, 0,          kHalfRoot2};
    const struct {
        const char* label;
        std::string morph;
        std::string animations;
        std::vector<float> positions;
        std::vector<float> normals;
    } cases[] = {
        {"no method given is NORMALIZED",
         Morph("morph", "base", "", "up", 1, "0.5", 1),
         "",
         {0, 0, 1, 2, 0, 1, 0, 2, 1},
         diagonal},
        {"RELATIVE adds the weighted targets",
         Morph("morph", "base", "RELATIVE", "up", 1, "0.5", 1),
         "",
         {0, 0, 1, 3, 0, 1, 0, 3, 1},
         // base + 0.5 (1, 0, 0) = (0.5, 0, 1), made unit length
         {0.4472136f, 0, 0.8944272f, 0.4472136f, 0, 0.8944272f, 0.4472136f, 0, 0.8944272f}},
        {"NORMALIZED weights above 1 in sum take from the base",
         Morph("morph", "base", "NORMALIZED", "up wide", 2, "0.5 1", 2),
         "",
         // -0.5 base + 0.5 up + 1 wide
         {0, 0, 1, 4, 0, 1, 0, 4, 1},
         diagonal},
        {"one animated weight, named by the weights' source",
         Morph("morph", "base", "", "up", 1, "0", 1),
         Animation("morph-weights(0)", "0 1", 2, "0.5 1", 1),
         {0, 0, 1, 2, 0, 1, 0, 2, 1},
         diagonal},
        {"all weights animated at once, named by their array, held before the first key",
         Morph("morph", "base", "", "up wide", 2, "0 0", 2),
         Animation("morph-weights-array", "1 2", 2, "0.5 1 0 0", 2),
         {0, 0, 1, 4, 0, 1, 0, 4, 1},
         diagonal},
        {"weights of 0 leave the base", Morph("morph", "base", "", "up wide", 2, "0 0", 2), "", base, baseNormals},
        {"a target of <vertices> alone, matched vertex by vertex",
         Morph("morph", "base", "", "bare-up", 1, "0.5", 1),
         "",
         {0, 0, 1, 2, 0, 1, 0, 2, 1},
         diagonal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Loaded loaded = LoadBody(kGeometries + Controllers(c.morph) + c.animations);
        ASSERT_TRUE(loaded.ok);
        EXPECT_TRUE(loaded.reports.empty()) << Join(loaded.reports);
        const FCDController* controller = loaded.document->controllers.FindDaeId("morph");
        ASSERT_NE(controller, nullptr);
        const FCDGeometry* baseGeometry = loaded.document->geometries.FindDaeId("base");
        const FCDGeometry* shown = controller->GetBaseGeometry();
        ASSERT_NE(shown, nullptr);
        ExpectValuesNear(PositionsOf(shown), c.positions);
        ExpectValuesNear(NormalsOf(shown), c.normals);
        // The base itself stays as written: it may be instanced as it is elsewhere.
        ExpectValuesNear(PositionsOf(baseGeometry), base);
        ExpectValuesNear(NormalsOf(baseGeometry), baseNormals);
        const FCDMorphController* morph = controller->GetMorphController();
        EXPECT_EQ(morph->GetBaseTarget(), baseGeometry);
        EXPECT_EQ(morph->GetTarget(0)->animated, !c.animations.empty());
        if (c.positions == base) {
            EXPECT_EQ(shown, baseGeometry);
            continue;
        }
        // The shape keeps the base's groups, so material bindings find them; the id still names the base.
        EXPECT_NE(shown, baseGeometry);
        EXPECT_EQ(shown->GetMesh()->GetPolygons(0)->GetMaterialSemantic(), "m");
        EXPECT_EQ(shown->GetAsset(), baseGeometry->GetAsset());
        EXPECT_EQ(loaded.document->geometries.FindDaeId("base"), baseGeometry);
    }
}

// A skin over a morph deforms the morph's shape; a morph over a skin shows the skin's geometry blended
// and binds joints for that skin; either may be written first.
TEST(FcdMorph, SkinsShowTheShapeInEitherNesting) {
    const std::vector<float> blended = {0, 0, 1, 2, 0, 1, 0, 2, 1};
    const std::string scene =
        "<library_effects><effect id=\"fx\"><profile_COMMON><technique sid=\"t\"><lambert/></technique>"
        "</profile_COMMON></effect></library_effects>"
        "<library_materials><material id=\"mat\"><instance_effect url=\"#fx\"/></material></library_materials>" +
        Scene(
            "<node id=\"j\" sid=\"j\" type=\"JOINT\"/><node id=\"body\"><instance_controller url=\"#outer\">"
            "<bind_material><technique_common><instance_material symbol=\"m\" target=\"#mat\"/></technique_common>"
            "</bind_material></instance_controller></node>");
    const struct {
        const char* label;
        std::string controllers;
        const char* skin;
    } cases[] = {
        {"skin over a morph", Morph("inner", "base", "", "up", 1, "0.5", 1) + Skin("outer", "inner"), "outer"},
        {"skin over a morph written later", Skin("outer", "inner") + Morph("inner", "base", "", "up", 1, "0.5", 1),
         "outer"},
        {"morph over a skin", Skin("inner", "base") + Morph("outer", "inner", "", "up", 1, "0.5", 1), "inner"},
        {"morph over a skin written later", Morph("outer", "inner", "", "up", 1, "0.5", 1) + Skin("inner", "base"),
         "inner"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Loaded loaded = LoadBody(kGeometries + Controllers(c.controllers) + scene);
        ASSERT_TRUE(loaded.ok);
        EXPECT_TRUE(loaded.reports.empty()) << Join(loaded.reports);
        const FCDController* outer = loaded.document->controllers.FindDaeId("outer");
        const FCDSkinController* skin = loaded.document->controllers.FindDaeId(c.skin)->GetSkinController();
        ASSERT_NE(skin, nullptr);
        EXPECT_EQ(outer->FindSkinController(), skin);
        const FCDGeometry* shown = outer->GetBaseGeometry();
        ASSERT_NE(shown, nullptr);
        ExpectValuesNear(PositionsOf(shown), blended);
        if (outer->IsSkin()) {
            EXPECT_EQ(skin->GetTarget(), shown);
        } else {
            // The skin alone still deforms the geometry it names.
            EXPECT_EQ(skin->GetTarget(), loaded.document->geometries.FindDaeId("base"));
        }
        const auto* instance = dynamic_cast<const FCDControllerInstance*>(loaded.Node("body")->GetInstance(0));
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(instance->GetTargetGeometry(), shown);
        EXPECT_EQ(instance->GetMaterialInstance(0)->GetGeometryTarget(), shown->GetMesh()->GetPolygons(0));
        ASSERT_EQ(instance->GetJointCount(), 1u);
        EXPECT_EQ(instance->GetJoint(0), loaded.Node("j"));
    }
}

// A morph over a skin blends what the skin gives, at the bind pose the base through the bind shape: the
// shape it shows (which the skin then deforms) is that blend brought back through the bind shape. A skin
// over a morph deforms the blend of the geometries as written.
TEST(FcdMorph, EachControllerAppliesInTheOrderTheDocumentNestsThem) {
    // Twice the size, 4 up along z; a quarter turn about z (x to y).
    const std::string grown = "2 0 0 0  0 2 0 0  0 0 2 4  0 0 0 1";
    const std::string turned = "0 -1 0 0  1 0 0 0  0 0 1 0  0 0 0 1";
    const struct {
        const char* label;
        std::string controllers;
        const char* shown;
        std::vector<float> positions;
        std::vector<float> firstNormal;
    } cases[] = {
        // The skin gives (0,0,4) (4,0,4) (0,4,4); half of it and half of "up" is (0,0,3) (3,0,3) (0,3,3),
        // which the bind shape makes of the positions shown. Normals only turn: a scale leaves them.
        {"morph over a skin",
         Skin("skin", "base", grown) + Morph("morph", "skin", "", "up", 1, "0.5", 1),
         "morph",
         {0, 0, -0.5f, 1.5f, 0, -0.5f, 0, 1.5f, -0.5f},
         {kHalfRoot2, 0, kHalfRoot2}},
        {"morph over a skin, RELATIVE",
         Skin("skin", "base", grown) + Morph("morph", "skin", "RELATIVE", "up", 1, "0.5", 1),
         "morph",
         // (0,0,4) + 0.5 (0,0,2) etc. = (0,0,5) (5,0,5) (0,5,5): the offsets shrink through the bind shape.
         {0, 0, 0.5f, 2.5f, 0, 0.5f, 0, 2.5f, 0.5f},
         {0.4472136f, 0, 0.8944272f}},
        // The skin gives (0,0,0) (0,2,0) (-2,0,0), the blend (0,0,1) (1,1,1) (-1,1,1), turned back: the
        // target's normal +x is +y in the skin's space, -y in the shape's.
        {"morph over a turning skin",
         Skin("skin", "base", turned) + Morph("morph", "skin", "", "up", 1, "0.5", 1),
         "morph",
         {0, 0, 1, 1, -1, 1, 1, 1, 1},
         {0, -kHalfRoot2, kHalfRoot2}},
        {"skin over a morph",
         Morph("morph", "base", "", "up", 1, "0.5", 1) + Skin("skin", "morph", grown),
         "skin",
         {0, 0, 1, 2, 0, 1, 0, 2, 1},
         {kHalfRoot2, 0, kHalfRoot2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Loaded loaded = LoadBody(kGeometries + Controllers(c.controllers));
        ASSERT_TRUE(loaded.ok);
        EXPECT_TRUE(loaded.reports.empty()) << Join(loaded.reports);
        const FCDGeometry* shown = loaded.document->controllers.FindDaeId(c.shown)->GetBaseGeometry();
        ASSERT_NE(shown, nullptr);
        ExpectValuesNear(PositionsOf(shown), c.positions);
        const std::vector<float> normals = NormalsOf(shown);
        ASSERT_EQ(normals.size(), 9u);
        ExpectValuesNear({normals[0], normals[1], normals[2]}, c.firstNormal);
    }
}

// What cannot be blended is reported: a target with another vertex count leaves the morph at its base;
// a target id naming nothing, a weight too few, an unknown method or an animation of a weight the morph
// does not have cost only themselves.
TEST(FcdMorph, FaultsAreReportedAndTheRestIsBlended) {
    const std::vector<float> base = {0, 0, 0, 2, 0, 0, 0, 2, 0};
    const std::vector<float> halfUp = {0, 0, 1, 2, 0, 1, 0, 2, 1};
    const struct {
        const char* label;
        std::string body;
        const char* report;
        std::vector<float> positions;
    } cases[] = {
        {"a target of another vertex count", Controllers(Morph("morph", "base", "", "up short", 2, "0.5 0.5", 2)),
         "morph \"morph\": target \"short\" has 2 vertices, its base 3; the base is shown unchanged", base},
        {"a target naming no geometry", Controllers(Morph("morph", "base", "", "up nothing", 2, "0.5 1", 2)),
         "morph target \"nothing\" names no geometry", halfUp},
        {"fewer weights than targets", Controllers(Morph("morph", "base", "", "up wide", 2, "0.5", 1)),
         "2 morph targets but 1 weights; a target without one weighs 0", halfUp},
        {"an unknown method", Controllers(Morph("morph", "base", "AVERAGE", "up", 1, "0.5", 1)),
         "morph method \"AVERAGE\" is neither NORMALIZED nor RELATIVE; NORMALIZED is used", halfUp},
        {"an animated weight the morph does not have",
         Controllers(Morph("morph", "base", "", "up", 1, "0.5", 1)) + Animation("morph-weights(1)", "0 1", 2, "1 1", 1),
         "channel target \"morph-weights(1)\" addresses no weight of the morph", halfUp},
        {"an animation of all weights with too few values",
         Controllers(Morph("morph", "base", "", "up wide", 2, "0.5 0", 2)) +
             Animation("morph-weights", "0 1", 2, "1 1", 1),
         "channel target \"morph-weights\" takes 2 values per key, its sampler gives 1", halfUp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Loaded loaded = LoadBody(kGeometries + c.body);
        ASSERT_TRUE(loaded.ok);
        ASSERT_EQ(loaded.reports.size(), 1u) << Join(loaded.reports);
        EXPECT_TRUE(loaded.Reported(c.report)) << loaded.reports[0];
        const FCDGeometry* shown = loaded.document->controllers.FindDaeId("morph")->GetBaseGeometry();
        ASSERT_NE(shown, nullptr);
        ExpectValuesNear(PositionsOf(shown), c.positions);
    }
}

// A morph in a referenced document in other units and axes shows its shape converted like every other
// geometry there: here the base lifted halfway to a target 200 cm up its z (up) axis, so 1 m up in the
// top document.
TEST(FcdMorph, AShapeInAReferencedDocumentIsConvertedWithIt) {
    WriteFile("morph_library.dae",
              Collada("<asset><unit meter=\"0.01\"/><up_axis>Z_UP</up_axis></asset><library_geometries>" +
                      Triangle("base", "0 0 0  100 0 0  0 100 0", "0 0 1 0 0 1 0 0 1") +
                      Triangle("up", "0 0 200  100 0 200  0 100 200", "0 0 1 0 0 1 0 0 1") + "</library_geometries>" +
                      Controllers(Morph("morph", "base", "", "up", 1, "0.5", 1))));
    const Loaded loaded =
        LoadBody("<asset><unit meter=\"1\"/><up_axis>Y_UP</up_axis></asset>" +
                 Scene("<node id=\"n\"><instance_controller url=\"morph_library.dae#morph\"/></node>"));
    ASSERT_TRUE(loaded.ok);
    EXPECT_TRUE(loaded.reports.empty()) << Join(loaded.reports);
    const auto* controller = dynamic_cast<const FCDController*>(loaded.Node("n")->GetInstance(0)->GetEntity());
    ASSERT_NE(controller, nullptr);
    const FCDGeometry* base = controller->GetMorphController()->baseGeometry;
    ASSERT_NE(base, nullptr);
    std::vector<float> expected = PositionsOf(base);
    for (size_t v = 0; v < 3; ++v) expected[3 * v + 1] += 1.0f;
    ExpectValuesNear(PositionsOf(controller->GetBaseGeometry()), expected);
    EXPECT_NE(PositionsOf(base), std::vector<float>({0, 0, 0, 100, 0, 0, 0, 100, 0}));  // converted, not as written
}

// A few bytes of <morph> can name one large target thousands of times: what morphs copy and blend is
// bounded by what the document holds, beyond that a morph shows its base.
TEST(FcdMorph, BlendingIsBoundedByTheDocument) {
    constexpr int kVertices = 3000;
    constexpr int kTargets = 2000;
    std::string positions, normals, indices, targets, weights;
    for (int v = 0; v < kVertices; ++v) {
        positions += std::to_string(v) + " 0 0 ";
        normals += "0 0 1 ";
    }
    for (int t = 0; t < kTargets; ++t) {
        targets += "big ";
        weights += "0.001 ";
    }
    const std::string geometries =
        "<library_geometries>" + Triangle("big", positions, normals, kVertices) + "</library_geometries>";
    const Loaded loaded =
        LoadBody(geometries + Controllers(Morph("morph", "big", "", targets, kTargets, weights, kTargets)));
    ASSERT_TRUE(loaded.ok);
    ASSERT_EQ(loaded.reports.size(), 1u) << Join(loaded.reports);
    EXPECT_TRUE(loaded.Reported("morph \"morph\" would copy and blend more values than the document holds"))
        << loaded.reports[0];
    EXPECT_EQ(loaded.document->controllers.FindDaeId("morph")->GetBaseGeometry(),
              loaded.document->geometries.FindDaeId("big"));
}

}  // namespace
