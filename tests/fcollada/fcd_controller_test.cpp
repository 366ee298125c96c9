// Skin controllers: loading, joint resolution, influence reduction.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/fcollada/fcd_test_support.h"

using namespace fcdtest;

namespace {

const char* const kMesh =
    "<library_geometries><geometry id=\"mesh\"><mesh>"
    "<source id=\"pos\"><float_array id=\"pos-a\" count=\"9\">0 0 0 1 0 0 0 1 0</float_array>"
    "<technique_common><accessor source=\"#pos-a\" count=\"3\" stride=\"3\"><param name=\"X\" type=\"float\"/>"
    "<param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/></accessor></technique_common></source>"
    "<vertices id=\"verts\"><input semantic=\"POSITION\" source=\"#pos\"/></vertices>"
    "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#verts\" offset=\"0\"/><p>0 1 2</p></triangles>"
    "</mesh></geometry></library_geometries>";

// Two skeletons whose joints share sids, and a node that instances the skin.
std::string TwoSkeletons(const std::string& instance) {
    return Scene(
        "<node id=\"charA\"><node id=\"a_root\" sid=\"root\" type=\"JOINT\">"
        "<node id=\"a_arm\" sid=\"arm\" type=\"JOINT\"/></node></node>"
        "<node id=\"charB\"><node id=\"b_root\" sid=\"root\" type=\"JOINT\">"
        "<node id=\"b_arm\" sid=\"arm\" type=\"JOINT\"/></node></node>"
        "<node id=\"body\">" +
        instance + "</node>");
}

struct SkinParts {
    std::string source = "#mesh";
    std::string jointNames = "arm root";
    int jointCount = 2;
    const char* jointArray = "Name_array";
    std::string matrices =
        "1 0 0 -1 0 1 0 0 0 0 1 0 0 0 0 1  "
        "1 0 0 0 0 1 0 -2 0 0 1 0 0 0 0 1";
    int matrixCount = 2;
    std::string vcount = "1 2 2";
    std::string v = "0 0  0 1 1 2  -1 0 1 0";
    int vertexCount = 3;
};

std::string SkinController(const SkinParts& parts, const std::string& id = "skin") {
    return "<controller id=\"" + id + "\" name=\"Skin\"><skin source=\"" + parts.source +
           "\">"
           "<bind_shape_matrix>1 0 0 5 0 1 0 6 0 0 1 7 0 0 0 1</bind_shape_matrix>" +
           NameSource(id + "-joints", parts.jointNames, parts.jointCount, parts.jointArray) +
           FloatSource(id + "-ibm", parts.matrices, parts.matrixCount, 16) +
           FloatSource(id + "-weights", "1 0.25 0.75", 3) + "<joints><input semantic=\"JOINT\" source=\"#" + id +
           "-joints\"/>"
           "<input semantic=\"INV_BIND_MATRIX\" source=\"#" +
           id +
           "-ibm\"/></joints>"
           "<vertex_weights count=\"" +
           std::to_string(parts.vertexCount) +
           "\">"
           "<input semantic=\"JOINT\" source=\"#" +
           id +
           "-joints\" offset=\"0\"/>"
           "<input semantic=\"WEIGHT\" source=\"#" +
           id +
           "-weights\" offset=\"1\"/>"
           "<vcount>" +
           parts.vcount + "</vcount><v>" + parts.v + "</v></vertex_weights></skin></controller>";
}

std::string SkinDocument(const SkinParts& parts, const std::string& instance) {
    return kMesh + ("<library_controllers>" + SkinController(parts) + "</library_controllers>") +
           TwoSkeletons(instance);
}

FCDControllerInstance* ControllerInstanceOf(const Loaded& loaded, const std::string& nodeId) {
    FCDSceneNode* node = loaded.Node(nodeId);
    if (node == nullptr || node->GetInstanceCount() == 0) return nullptr;
    return dynamic_cast<FCDControllerInstance*>(node->GetInstance(0));
}

TEST(FcdSkin, LoadsBindShapeJointsAndWeights) {
    const Loaded loaded = LoadBody(SkinDocument(SkinParts{}, "<instance_controller url=\"#skin\"/>"));
    ASSERT_TRUE(loaded.ok);
    EXPECT_THAT(loaded.reports, ::testing::IsEmpty());
    FCDController* controller = loaded.document->controllers.FindDaeId("skin");
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->GetName(), "Skin");
    ASSERT_TRUE(controller->IsSkin());
    const FCDSkinController* skin = controller->GetSkinController();
    EXPECT_EQ(skin->GetTarget(), loaded.document->geometries.FindDaeId("mesh"));

    // The translation written in the fourth column lands in the fourth row.
    const FMMatrix44& bindShape = skin->GetBindShapeTransform();
    EXPECT_FLOAT_EQ(bindShape.m[3][0], 5.0f);
    EXPECT_FLOAT_EQ(bindShape.m[3][1], 6.0f);
    EXPECT_FLOAT_EQ(bindShape.m[3][2], 7.0f);
    EXPECT_FLOAT_EQ(bindShape.m[0][3], 0.0f);

    ASSERT_EQ(skin->GetJointCount(), 2u);
    EXPECT_EQ(skin->GetJoint(0)->GetId(), "arm");
    EXPECT_EQ(skin->GetJoint(1)->GetId(), "root");
    EXPECT_FLOAT_EQ(skin->GetJoint(0)->GetBindPoseInverse().m[3][0], -1.0f);
    EXPECT_FLOAT_EQ(skin->GetJoint(1)->GetBindPoseInverse().m[3][1], -2.0f);

    ASSERT_EQ(skin->GetInfluenceCount(), 3u);
    const FCDSkinControllerVertex* first = skin->GetVertexInfluence(0);
    ASSERT_EQ(first->GetPairCount(), 1u);
    EXPECT_EQ(first->GetPair(0)->jointIndex, 0);
    EXPECT_FLOAT_EQ(first->GetPair(0)->weight, 1.0f);
    const FCDSkinControllerVertex* second = skin->GetVertexInfluence(1);
    ASSERT_EQ(second->GetPairCount(), 2u);
    EXPECT_EQ(second->GetPair(1)->jointIndex, 1);
    EXPECT_FLOAT_EQ(second->GetPair(1)->weight, 0.75f);
    // Joint -1 is the bind shape: dropped, the other pair kept.
    const FCDSkinControllerVertex* third = skin->GetVertexInfluence(2);
    ASSERT_EQ(third->GetPairCount(), 1u);
    EXPECT_EQ(third->GetPair(0)->jointIndex, 1);
    EXPECT_FLOAT_EQ(third->GetPair(0)->weight, 1.0f);
}

struct SidCase {
    const char* name;
    std::string instance;
    const char* expectedArm;
    const char* expectedRoot;
    size_t skeletonRoots;
};

TEST(FcdSkin, ResolvesJointSidsBelowTheSkeletonRoot) {
    const SidCase cases[] = {
        {"second skeleton", "<instance_controller url=\"#skin\"><skeleton>#b_root</skeleton></instance_controller>",
         "b_arm", "b_root", 1},
        {"first skeleton", "<instance_controller url=\"#skin\"><skeleton>#a_root</skeleton></instance_controller>",
         "a_arm", "a_root", 1},
        {"root above the joints",
         "<instance_controller url=\"#skin\"><skeleton>#charB</skeleton></instance_controller>", "b_arm", "b_root", 1},
        {"no skeleton: whole scene, first match", "<instance_controller url=\"#skin\"/>", "a_arm", "a_root", 0},
    };
    for (const SidCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded loaded = LoadBody(SkinDocument(SkinParts{}, c.instance));
        ASSERT_TRUE(loaded.ok);
        EXPECT_THAT(loaded.reports, ::testing::IsEmpty());
        FCDControllerInstance* instance = ControllerInstanceOf(loaded, "body");
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(instance->GetSkeletonRootCount(), c.skeletonRoots);
        ASSERT_EQ(instance->GetJointCount(), 2u);
        EXPECT_EQ(instance->GetJoint(0), loaded.Node(c.expectedArm));
        EXPECT_EQ(instance->GetJoint(1), loaded.Node(c.expectedRoot));
        EXPECT_EQ(instance->FindJointIndex(loaded.Node(c.expectedArm)), 0);
        EXPECT_EQ(instance->FindJointIndex(loaded.Node(c.expectedRoot)), 1);
        EXPECT_EQ(instance->FindJointIndex(loaded.Node("body")), -1);
        EXPECT_EQ(instance->FindJointIndex(nullptr), -1);
    }
}

TEST(FcdSkin, ResolvesIdRefJointsByIdAndReportsUnknownOnes) {
    SkinParts parts;
    parts.jointArray = "IDREF_array";
    parts.jointNames = "b_arm a_root nobody";
    parts.jointCount = 3;
    parts.matrices += " 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1";
    parts.matrixCount = 3;
    const Loaded loaded = LoadBody(
        SkinDocument(parts, "<instance_controller url=\"#skin\"><skeleton>#a_root</skeleton></instance_controller>"));
    ASSERT_TRUE(loaded.ok);
    FCDControllerInstance* instance = ControllerInstanceOf(loaded, "body");
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(instance->GetJointCount(), 3u);
    // Ids name nodes anywhere, whatever the skeleton root.
    EXPECT_EQ(instance->GetJoint(0), loaded.Node("b_arm"));
    EXPECT_EQ(instance->GetJoint(1), loaded.Node("a_root"));
    EXPECT_EQ(instance->GetJoint(2), nullptr);
    ASSERT_EQ(loaded.reports.size(), 1u);
    EXPECT_THAT(loaded.reports[0], ::testing::HasSubstr("nobody"));
}

TEST(FcdSkin, FollowsMorphAndSkinSourcesToTheGeometry) {
    SkinParts throughMorph;
    throughMorph.source = "#morph";
    SkinParts throughSkin;
    throughSkin.source = "#skin";
    SkinParts cycleA;
    cycleA.source = "#cycleB";
    SkinParts cycleB;
    cycleB.source = "#cycleA";
    const std::string body =
        std::string(kMesh) + "<library_controllers>" +
        "<controller id=\"morph\"><morph source=\"#mesh\" method=\"NORMALIZED\"><targets/></morph></controller>" +
        "<controller id=\"morphOverSkin\"><morph source=\"#skin\"><targets/></morph></controller>" +
        "<controller id=\"morphCycleA\"><morph source=\"#morphCycleB\"><targets/></morph></controller>" +
        "<controller id=\"morphCycleB\"><morph source=\"#morphCycleA\"><targets/></morph></controller>" +
        "<controller id=\"morphSpaced\"><morph source=\" #mesh \"><targets/></morph></controller>" +
        "<controller id=\"morphElsewhere\"><morph source=\"other.dae#mesh\"><targets/></morph></controller>" +
        SkinController(throughMorph, "skin") + SkinController(throughSkin, "outer") + SkinController(cycleA, "cycleA") +
        SkinController(cycleB, "cycleB") + "</library_controllers>" + TwoSkeletons("");
    const Loaded loaded = LoadBody(body);
    ASSERT_TRUE(loaded.ok);
    FCDGeometry* mesh = loaded.document->geometries.FindDaeId("mesh");
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(loaded.document->controllers.FindDaeId("skin")->GetBaseGeometry(), mesh);
    EXPECT_EQ(loaded.document->controllers.FindDaeId("outer")->GetBaseGeometry(), mesh);
    const FCDController* morph = loaded.document->controllers.FindDaeId("morph");
    EXPECT_FALSE(morph->IsSkin());
    ASSERT_TRUE(morph->IsMorph());
    EXPECT_EQ(morph->GetMorphController()->GetBaseTarget(), mesh);
    EXPECT_EQ(morph->GetBaseGeometry(), mesh);
    EXPECT_EQ(morph->FindSkinController(), nullptr);
    // A morph over a skin (named before it) binds joints for that skin and shares its geometry.
    const FCDController* skin = loaded.document->controllers.FindDaeId("skin");
    const FCDController* morphOverSkin = loaded.document->controllers.FindDaeId("morphOverSkin");
    EXPECT_EQ(morphOverSkin->GetMorphController()->GetBaseTarget(), skin);
    EXPECT_EQ(morphOverSkin->FindSkinController(), skin->GetSkinController());
    EXPECT_EQ(morphOverSkin->GetBaseGeometry(), mesh);
    // A cycle of controllers ends with no geometry and a report each, not a hang.
    EXPECT_EQ(loaded.document->controllers.FindDaeId("cycleA")->GetBaseGeometry(), nullptr);
    EXPECT_EQ(loaded.document->controllers.FindDaeId("morphCycleA")->GetBaseGeometry(), nullptr);
    EXPECT_EQ(loaded.document->controllers.FindDaeId("morphCycleA")->FindSkinController(), nullptr);
    // A base is named as every other URI is read: spaces around it do not count, and one in another
    // document names nothing here (reported once), even when this document has an element of that id.
    const FCDController* spaced = loaded.document->controllers.FindDaeId("morphSpaced");
    EXPECT_EQ(spaced->GetMorphController()->GetBaseTarget(), mesh);
    EXPECT_EQ(spaced->GetBaseGeometry(), mesh);
    const FCDController* elsewhere = loaded.document->controllers.FindDaeId("morphElsewhere");
    EXPECT_EQ(elsewhere->GetMorphController()->GetBaseTarget(), nullptr);
    EXPECT_EQ(elsewhere->GetBaseGeometry(), nullptr);
    EXPECT_EQ(loaded.reports.size(), 5u) << Join(loaded.reports);
}

struct BrokenSkinCase {
    const char* name;
    SkinParts parts;
    const char* reportPart;
};

TEST(FcdSkin, ReportsBrokenSkinsAndKeepsWhatIsSound) {
    std::vector<BrokenSkinCase> cases;
    {
        BrokenSkinCase c{"v shorter than vcount", {}, "ends before"};
        c.parts.vcount = "1 2 9";
        cases.push_back(c);
    }
    {
        BrokenSkinCase c{"joint index beyond the joints", {}, "joints the skin does not have"};
        c.parts.v = "0 0  7 1 1 2  -1 0 1 0";
        cases.push_back(c);
    }
    {
        BrokenSkinCase c{"weight index beyond the weights", {}, "weights its source does not have"};
        c.parts.v = "0 0  0 1 1 3  -1 0 1 0";
        cases.push_back(c);
    }
    {
        BrokenSkinCase c{"fewer inverse bind matrices than joints", {}, "inverse bind"};
        c.parts.matrixCount = 1;
        c.parts.matrices = "1 0 0 -1 0 1 0 0 0 0 1 0 0 0 0 1";
        cases.push_back(c);
    }
    {
        BrokenSkinCase c{"source names nothing", {}, "no geometry"};
        c.parts.source = "#nothing";
        cases.push_back(c);
    }
    for (const BrokenSkinCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded loaded = LoadBody(SkinDocument(c.parts, "<instance_controller url=\"#skin\"/>"));
        ASSERT_TRUE(loaded.ok);
        EXPECT_TRUE(loaded.Reported(c.reportPart)) << ::testing::PrintToString(loaded.reports);
        const FCDSkinController* skin = loaded.document->controllers.FindDaeId("skin")->GetSkinController();
        ASSERT_NE(skin, nullptr);
        // The first vertex is sound in every case.
        ASSERT_GE(skin->GetInfluenceCount(), 1u);
        ASSERT_EQ(skin->GetVertexInfluence(0)->GetPairCount(), 1u);
        EXPECT_EQ(skin->GetVertexInfluence(0)->GetPair(0)->jointIndex, 0);
        for (size_t i = 0; i < skin->GetInfluenceCount(); ++i) {
            for (const FCDJointWeightPair& pair : skin->GetVertexInfluence(i)->pairs) {
                EXPECT_GE(pair.jointIndex, 0);
                EXPECT_LT(static_cast<size_t>(pair.jointIndex), skin->GetJointCount());
            }
        }
    }
}

struct ReduceCase {
    const char* name;
    std::vector<FCDJointWeightPair> before;
    uint32_t maxCount;
    float minimumWeight;
    std::vector<FCDJointWeightPair> after;
};

TEST(FcdSkin, ReducesInfluencesAndRenormalises) {
    const ReduceCase cases[] = {
        {"six to four, largest kept, rescaled",
         {{0, 0.06f}, {1, 0.3f}, {2, 0.04f}, {3, 0.25f}, {4, 0.15f}, {5, 0.2f}},
         4,
         0.0f,
         {{1, 0.3f / 0.9f}, {3, 0.25f / 0.9f}, {5, 0.2f / 0.9f}, {4, 0.15f / 0.9f}}},
        {"equal weights keep document order",
         {{7, 0.2f}, {6, 0.2f}, {5, 0.2f}, {4, 0.2f}, {3, 0.2f}},
         4,
         0.0f,
         {{7, 0.25f}, {6, 0.25f}, {5, 0.25f}, {4, 0.25f}}},
        {"below the minimum dropped", {{0, 0.05f}, {1, 0.5f}}, 4, 0.1f, {{1, 1.0f}}},
        {"all below the minimum", {{0, 0.05f}, {1, 0.02f}}, 4, 0.1f, {}},
        {"zero sum left as it is", {{0, 0.0f}, {1, 0.0f}}, 4, 0.0f, {{0, 0.0f}, {1, 0.0f}}},
        {"sound vertex unchanged", {{2, 0.3f}, {1, 0.7f}}, 4, 0.0f, {{1, 0.7f}, {2, 0.3f}}},
        {"unnormalised vertex rescaled", {{0, 1.0f}, {1, 1.0f}}, 4, 0.0f, {{0, 0.5f}, {1, 0.5f}}},
    };
    for (const ReduceCase& c : cases) {
        SCOPED_TRACE(c.name);
        FCDSkinController skin;
        skin.influences.resize(1);
        skin.influences[0].pairs = c.before;
        skin.ReduceInfluences(c.maxCount, c.minimumWeight);
        const std::vector<FCDJointWeightPair>& pairs = skin.influences[0].pairs;
        ASSERT_EQ(pairs.size(), c.after.size());
        for (size_t i = 0; i < pairs.size(); ++i) {
            EXPECT_EQ(pairs[i].jointIndex, c.after[i].jointIndex) << "pair " << i;
            EXPECT_NEAR(pairs[i].weight, c.after[i].weight, 1e-6f) << "pair " << i;
        }
        // A second reduction changes nothing, bit for bit.
        const std::vector<FCDJointWeightPair> once = pairs;
        skin.ReduceInfluences(c.maxCount, c.minimumWeight);
        ASSERT_EQ(skin.influences[0].pairs.size(), once.size());
        for (size_t i = 0; i < once.size(); ++i) {
            EXPECT_EQ(skin.influences[0].pairs[i].jointIndex, once[i].jointIndex);
            EXPECT_EQ(skin.influences[0].pairs[i].weight, once[i].weight);
        }
    }
}

}  // namespace
