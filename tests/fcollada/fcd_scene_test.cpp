// The scene graph: the visual scene root, node relations, instance resolution, and the guards
// against node-instance cycles and runaway nesting.

#include <gtest/gtest.h>

#include "tests/fcollada/fcd_test_support.h"

using namespace fcdtest;

namespace {

bool AnyReportContains(const Loaded& loaded, const std::string& text) {
    for (const auto& report : loaded.reports) {
        if (report.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(FcdScene, TheInstancedVisualSceneBecomesTheRoot) {
    const Loaded loaded = LoadBody(
        "<library_visual_scenes>"
        "<visual_scene id=\"unused\"><node id=\"u\"/></visual_scene>"
        "<visual_scene id=\"main\" name=\"Main Scene\">"
        "  <node id=\"a\" name=\"A\" sid=\"sa\"><node id=\"a1\" type=\"JOINT\"/></node>"
        "  <node id=\"b\"/><node name=\"NoId\"/>"
        "</visual_scene></library_visual_scenes>"
        "<scene><instance_visual_scene url=\"#main\"/></scene>");
    ASSERT_TRUE(loaded.ok);
    EXPECT_TRUE(loaded.reports.empty()) << Join(loaded.reports);
    const FCDSceneNode* root = loaded.document->GetVisualSceneInstance();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetName(), "Main Scene");
    EXPECT_EQ(root->GetParentCount(), 0u);
    EXPECT_EQ(root->GetTransformCount(), 0u);
    ASSERT_EQ(root->GetChildrenCount(), 3u);
    const FCDSceneNode* a = root->GetChild(0);
    EXPECT_EQ(a->GetName(), "A");
    EXPECT_EQ(a->GetSubId(), "sa");
    EXPECT_EQ(a->GetParent(), root);
    EXPECT_FALSE(a->IsJoint());
    ASSERT_EQ(a->GetChildrenCount(), 1u);
    EXPECT_TRUE(a->GetChild(0)->IsJoint());
    EXPECT_EQ(a->GetChild(0)->GetName(), "a1");  // the id when there is no name
    EXPECT_EQ(a->GetChild(0)->GetParent(), a);
    EXPECT_EQ(root->GetChild(2)->GetName(), "NoId");
    EXPECT_EQ(root->GetChild(3), nullptr);
}

TEST(FcdScene, SceneInstanceVariants) {
    const std::string scenes =
        "<library_visual_scenes><visual_scene id=\"first\"/><visual_scene id=\"second\"/></library_visual_scenes>";
    struct Case {
        const char* label;
        std::string scene;
        const char* rootId;  // null: no root
        size_t reports;
    } cases[] = {
        {"named scene", "<scene><instance_visual_scene url=\"#second\"/></scene>", "second", 0},
        {"no scene element: the first visual scene", "", "first", 0},
        {"unknown scene", "<scene><instance_visual_scene url=\"#third\"/></scene>", nullptr, 1},
        {"empty fragment: the first scene, reported", "<scene><instance_visual_scene url=\"#\"/></scene>", "first", 1},
        {"empty url", "<scene><instance_visual_scene url=\"\"/></scene>", nullptr, 1},
        // The document cannot be opened, and so the reference cannot be followed: both are reported.
        {"scene of a missing document", "<scene><instance_visual_scene url=\"other.dae#first\"/></scene>", nullptr, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Loaded loaded = LoadBody(scenes + c.scene);
        ASSERT_TRUE(loaded.ok);
        EXPECT_EQ(loaded.reports.size(), c.reports) << Join(loaded.reports);
        const FCDSceneNode* root = loaded.document->GetVisualSceneInstance();
        if (!c.rootId) {
            EXPECT_EQ(root, nullptr);
        } else {
            ASSERT_NE(root, nullptr);
            EXPECT_EQ(root->GetDaeId(), c.rootId);
        }
    }
}

// A scene written with id="" and instanced by url="#": the document's only scene is shown, and said so.
TEST(FcdScene, AnEmptyFragmentNamesTheOnlyScene) {
    const Loaded loaded = LoadPath(SCENE_TEST_CASES "/empty_scene_id.dae");
    ASSERT_TRUE(loaded.ok);
    const FCDSceneNode* root = loaded.document->GetVisualSceneInstance();
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->GetChildrenCount(), 1u);
    EXPECT_EQ(root->GetChild(0)->GetInstanceCount(), 1u);
    ASSERT_EQ(loaded.reports.size(), 1u) << Join(loaded.reports);
    EXPECT_TRUE(AnyReportContains(loaded, "the document's only visual scene (without an id) is shown"))
        << Join(loaded.reports);
    // Without any visual scene, "#" is as unknown as any other name.
    const Loaded none = LoadBody("<scene><instance_visual_scene url=\"#\"/></scene>");
    EXPECT_EQ(none.document->GetVisualSceneInstance(), nullptr);
    EXPECT_TRUE(AnyReportContains(none, "visual scene \"#\" not found")) << Join(none.reports);
}

TEST(FcdScene, InstancesResolveThroughTheLibrariesById) {
    const Loaded loaded = LoadBody(
        "<library_geometries><geometry id=\"geo\"><mesh/></geometry></library_geometries>"
        "<library_nodes><node id=\"shared\" name=\"Shared\"><node id=\"inner\"/></node></library_nodes>"
        "<library_visual_scenes><visual_scene id=\"s\"><node id=\"n\">"
        "  <instance_geometry url=\"#geo\"/>"
        "  <instance_node url=\"#shared\"/>"
        "  <instance_node url=\"#later\"/>"
        "  <instance_geometry url=\"#none\"/>"
        "  <instance_light url=\"#geo\"/>"
        "  <instance_node url=\"lib.dae#shared\"/>"
        "  <instance_camera url=\"\"/>"
        "  <instance_node url=\"#s\"/>"
        "</node><node id=\"later\"/></visual_scene></library_visual_scenes>");
    ASSERT_TRUE(loaded.ok);
    const FCDSceneNode* node = NodeById(*loaded.document, "n");
    ASSERT_EQ(node->GetInstanceCount(), 8u);
    struct Expect {
        FCDEntity::Type kind;
        const FCDEntity* entity;
    } expected[] = {
        {FCDEntity::GEOMETRY, loaded.document->geometries.FindDaeId("geo")},
        {FCDEntity::SCENE_NODE, NodeById(*loaded.document, "shared")},
        {FCDEntity::SCENE_NODE, NodeById(*loaded.document, "later")},
        {FCDEntity::GEOMETRY, nullptr},
        {FCDEntity::LIGHT, nullptr},  // an id of another kind of entity
        {FCDEntity::SCENE_NODE, nullptr},
        {FCDEntity::CAMERA, nullptr},
        {FCDEntity::SCENE_NODE, nullptr},  // a visual scene is not a node
    };
    for (size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const FCDEntityInstance* instance = node->GetInstance(i);
        EXPECT_EQ(instance->GetEntityType(), expected[i].kind);
        EXPECT_EQ(instance->GetEntity(), expected[i].entity);
        EXPECT_EQ(instance->GetEntityReference()->GetEntity(), expected[i].entity);
        EXPECT_EQ(instance->parent, node);
    }
    EXPECT_EQ(node->GetInstance(1)->GetEntityReference()->GetUri(), "#shared");
    // Instancing adds no parent; the library node keeps none.
    EXPECT_EQ(NodeById(*loaded.document, "shared")->GetParentCount(), 0u);
    EXPECT_EQ(NodeById(*loaded.document, "inner")->GetParent(), NodeById(*loaded.document, "shared"));
    // References that do not resolve are reported, the missing other document with them.
    ASSERT_EQ(loaded.reports.size(), 6u) << Join(loaded.reports);
    EXPECT_TRUE(AnyReportContains(loaded, "lib.dae: cannot open file"));
    EXPECT_TRUE(AnyReportContains(loaded, "\"lib.dae#shared\": its document cannot be loaded"));
    EXPECT_TRUE(AnyReportContains(loaded, "\"#none\" not found"));
    EXPECT_TRUE(AnyReportContains(loaded, "\"#geo\" not found"));
    EXPECT_TRUE(AnyReportContains(loaded, "instance without a URL"));
    EXPECT_TRUE(AnyReportContains(loaded, "\"#s\" not found"));
}

TEST(FcdScene, ControllerInstancesKeepTheirSkeletonsAndBindings) {
    const Loaded loaded = LoadBody(
        "<library_visual_scenes><visual_scene id=\"s\"><node id=\"n\">"
        "<instance_controller url=\"other.dae#skin\"><skeleton>#root</skeleton><skeleton> #hip </skeleton>"
        "<bind_material><technique_common><instance_material symbol=\"m\" target=\"other.dae#mat\"/>"
        "</technique_common></bind_material></instance_controller>"
        "</node><node id=\"root\"><node id=\"hip\"/></node></visual_scene></library_visual_scenes>");
    // The missing other document is reported once, at the first reference into it.
    ASSERT_EQ(loaded.reports.size(), 2u) << Join(loaded.reports);
    EXPECT_TRUE(AnyReportContains(loaded, "other.dae: cannot open file"));
    const auto* instance = dynamic_cast<const FCDControllerInstance*>(NodeById(*loaded.document, "n")->GetInstance(0));
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->GetEntityType(), FCDEntity::CONTROLLER);
    EXPECT_EQ(instance->skeletonUris, (std::vector<std::string>{"#root", "#hip"}));
    ASSERT_EQ(instance->GetMaterialInstanceCount(), 1u);
    EXPECT_EQ(instance->GetMaterialInstance(0)->owner, instance);
    EXPECT_EQ(instance->GetTargetGeometry(), nullptr);
}

TEST(FcdScene, NodeInstanceCyclesAreCutAndReported) {
    struct Case {
        const char* label;
        std::string nodes;
        const char* cutFrom;  // the node whose instance is cut
    } cases[] = {
        {"two nodes instancing each other",
         "<library_nodes><node id=\"a\"><instance_node url=\"#b\"/></node><node id=\"b\"><instance_node "
         "url=\"#a\"/></node></library_nodes>",
         "b"},
        {"a node instancing itself", "<library_nodes><node id=\"a\"><instance_node url=\"#a\"/></node></library_nodes>",
         "a"},
        {"a child instancing its parent",
         "<library_nodes><node id=\"a\"><node id=\"c\"><instance_node url=\"#a\"/></node></node></library_nodes>", "c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Loaded loaded = LoadBody(c.nodes);
        ASSERT_TRUE(loaded.ok);
        ASSERT_EQ(loaded.reports.size(), 1u) << Join(loaded.reports);
        EXPECT_NE(loaded.reports[0].find("instances a node that contains it"), std::string::npos);
        EXPECT_EQ(NodeById(*loaded.document, c.cutFrom)->GetInstance(0)->GetEntity(), nullptr);
    }
    // A diamond is no cycle: both paths stay.
    const Loaded diamond = LoadBody(
        "<library_nodes><node id=\"top\"><instance_node url=\"#l\"/><instance_node url=\"#r\"/></node>"
        "<node id=\"l\"><instance_node url=\"#d\"/></node><node id=\"r\"><instance_node url=\"#d\"/></node>"
        "<node id=\"d\"/></library_nodes>");
    EXPECT_TRUE(diamond.reports.empty()) << Join(diamond.reports);
    EXPECT_NE(NodeById(*diamond.document, "r")->GetInstance(0)->GetEntity(), nullptr);
}

TEST(FcdScene, TreesOfAnyDepthLoadWhileInstanceChainsAreBounded) {
    // Nodes nested 300 and 100000 deep load whole, in document order, with nothing reported; a node
    // instancing the top of such a tree keeps its instance (child nesting is not an instance chain).
    for (const int levels : {300, 100000}) {
        std::string nested = "<library_nodes>";
        for (int i = 0; i < levels; ++i) nested += "<node id=\"n" + std::to_string(i) + "\">";
        nested += "<translate>1 2 3</translate>";
        for (int i = 0; i < levels; ++i) nested += "</node>";
        nested +=
            "</library_nodes><library_visual_scenes><visual_scene id=\"s\"><node id=\"user\">"
            "<instance_node url=\"#n0\"/></node></visual_scene></library_visual_scenes>";
        const Loaded deep = LoadBody(nested);
        SCOPED_TRACE(levels);
        ASSERT_TRUE(deep.ok);
        EXPECT_TRUE(deep.reports.empty()) << Join(deep.reports);
        const FCDSceneNode* bottom = NodeById(*deep.document, ("n" + std::to_string(levels - 1)).c_str());
        ASSERT_NE(bottom, nullptr);
        EXPECT_EQ(bottom->GetTransformCount(), 1u);
        EXPECT_EQ(bottom->GetParent(0), NodeById(*deep.document, ("n" + std::to_string(levels - 2)).c_str()));
        const FCDSceneNode* user = NodeById(*deep.document, "user");
        ASSERT_NE(user, nullptr);
        EXPECT_EQ(user->GetInstance(0)->GetEntity(), NodeById(*deep.document, "n0"));
    }

    std::string chain = "<library_nodes>";
    for (int i = 0; i < 300; ++i) {
        chain +=
            "<node id=\"c" + std::to_string(i) + "\"><instance_node url=\"#c" + std::to_string(i + 1) + "\"/></node>";
    }
    chain += "<node id=\"c300\"/></library_nodes>";
    const Loaded chained = LoadBody(chain);
    ASSERT_TRUE(chained.ok);
    ASSERT_FALSE(chained.reports.empty());
    EXPECT_NE(chained.reports[0].find("chains node instances too deep"), std::string::npos) << Join(chained.reports);
    // Following the instances from any node ends within the limit.
    for (int start = 0; start <= 300; ++start) {
        int depth = 0;
        for (const FCDSceneNode* node = NodeById(*chained.document, ("c" + std::to_string(start)).c_str()); node;
             ++depth) {
            const FCDEntityInstance* instance = node->GetInstance(0);
            node = instance ? static_cast<const FCDSceneNode*>(instance->GetEntity()) : nullptr;
        }
        EXPECT_LE(depth, 257) << start;
    }
}

}  // namespace
