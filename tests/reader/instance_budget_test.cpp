// Node instances that branch at every level: without a bound the passes would visit 2^40 nodes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "reader/collada_scene_reader.h"
#include "tests/reader/conversion_scene_file.h"

namespace {

using scene_test::ColladaText;
using scene_test::LoadScene;

std::string BranchingInstances(int levels) {
    std::string nodes = "<library_nodes>";
    for (int i = 0; i < levels; ++i) {
        const std::string next = "#N" + std::to_string(i + 1);
        nodes += "<node id=\"N" + std::to_string(i) + "\"><instance_node url=\"" + next +
                 "\"/><instance_node url=\"" + next + "\"/></node>";
    }
    nodes += "<node id=\"N" + std::to_string(levels) + "\"><instance_light url=\"#lamp\"/></node></library_nodes>";
    const std::string libraries =
        "<library_lights><light id=\"lamp\" name=\"Lamp\"><technique_common><point><color>1 1 1</color></point>"
        "</technique_common></light></library_lights>" + nodes;
    return ColladaText(libraries, "<node id=\"top\" name=\"Top\"><instance_node url=\"#N0\"/></node>");
}

size_t CountTree(const std::vector<ImportedObject>& objects) {
    size_t count = 0;
    std::function<void(const ImportedObject&)> visit = [&](const ImportedObject& object) {
        ++count;
        for (const ImportedObject& child : object.children) visit(child);
    };
    for (const ImportedObject& object : objects) visit(object);
    return count;
}

}  // namespace

TEST(NodeInstanceBudget, BranchingInstancesEndWithinTheBound) {
    const std::string text = BranchingInstances(40);
    ColladaSceneReader reader;
    ASSERT_TRUE(LoadScene(reader, text, 1.0f, Hierarchy));

    std::vector<ImportedLight> lights;
    ASSERT_TRUE(reader.CollectLights(lights));
    EXPECT_GT(lights.size(), 0u);
    EXPECT_LE(lights.size(), kNodeInstanceExpansionLimit);

    std::vector<ImportedObject> objects;
    ASSERT_TRUE(reader.CollectObjects(objects));
    const size_t nodes = CountTree(objects);
    EXPECT_GT(nodes, 40u);
    EXPECT_LE(nodes, kNodeInstanceExpansionLimit + 2);  // plus the scene root and Top
}
