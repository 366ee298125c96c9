// Node instances that branch at every level: without a bound the passes would visit 2^40 nodes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "reader/collada_scene_reader.h"
#include "reader/node_instance_guard.h"
#include "tests/fcollada/fcd_test_support.h"
#include "tests/reader/conversion_scene_file.h"

namespace {

using scene_test::ColladaText;
using scene_test::LoadScene;

// Forty levels of nodes that each instance the next level twice; the last level holds a node with a
// light and a node with a camera, so that every walk finds one record of its kind per last-level visit.
std::string BranchingInstances(int levels) {
    std::string nodes = "<library_nodes>";
    for (int i = 0; i < levels; ++i) {
        const std::string next = "#N" + std::to_string(i + 1);
        nodes += "<node id=\"N" + std::to_string(i) + "\"><instance_node url=\"" + next + "\"/><instance_node url=\"" +
                 next + "\"/></node>";
    }
    nodes += "<node id=\"N" + std::to_string(levels) +
             "\"><node id=\"L\"><instance_light url=\"#lamp\"/></node>"
             "<node id=\"C\"><instance_camera url=\"#eye\"/></node></node></library_nodes>";
    const std::string libraries =
        "<library_lights><light id=\"lamp\" name=\"Lamp\"><technique_common><point><color>1 1 1</color></point>"
        "</technique_common></light></library_lights>"
        "<library_cameras><camera id=\"eye\" name=\"Eye\"><optics><technique_common><perspective>"
        "<yfov>45</yfov><znear>0.1</znear><zfar>100</zfar></perspective></technique_common></optics></camera>"
        "</library_cameras>" +
        nodes;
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

// One walk over the document: how many records (lights, cameras) or objects it gave; false when the
// pass failed.
struct Walk {
    const char* name;
    std::function<bool(ColladaSceneReader&, size_t&)> collect;
};

template <class Record, CollectStatus (ColladaSceneReader::*Collect)(std::vector<Record>&)>
bool CountRecords(ColladaSceneReader& reader, size_t& count) {
    std::vector<Record> records;
    const bool ok = (reader.*Collect)(records) == CollectStatus::Collected;
    count = records.size();
    return ok;
}

bool CountObjects(ColladaSceneReader& reader, size_t& count) {
    std::vector<ImportedObject> objects;
    const bool ok = reader.CollectObjects(objects) == CollectStatus::Collected;
    count = CountTree(objects);
    return ok;
}

const Walk kWalks[] = {
    {"lights", CountRecords<ImportedLight, &ColladaSceneReader::CollectLights>},
    {"cameras", CountRecords<ImportedCamera, &ColladaSceneReader::CollectCameras>},
    {"objects", CountObjects},
};

}  // namespace

TEST(NodeInstanceBudget, EveryWalkEndsWithinTheBound) {
    const std::string text = BranchingInstances(40);
    fcdtest::ReportCollector collector;
    ColladaSceneReader reader;
    ASSERT_TRUE(LoadScene(reader, text, 1.0f, Hierarchy));

    size_t counts[std::size(kWalks)] = {};
    for (size_t i = 0; i < std::size(kWalks); ++i) {
        SCOPED_TRACE(kWalks[i].name);
        ASSERT_TRUE(kWalks[i].collect(reader, counts[i]));
        EXPECT_GT(counts[i], 0u);
    }
    // The walks share one bound: each reaches the last level equally often, and the objects are the
    // scene root, Top, one node per expansion and the light's and camera's nodes per last-level visit.
    const size_t lights = counts[0];
    const size_t cameras = counts[1];
    const size_t objects = counts[2];
    EXPECT_LE(lights, kNodeInstanceExpansionLimit);
    EXPECT_EQ(cameras, lights);
    EXPECT_EQ(objects, 2 + kNodeInstanceExpansionLimit + 2 * lights);
    // What the bound leaves out is said, once for the three walks.
    size_t said = 0;
    for (const std::string& report : collector.reports())
        said += report.find("node instances are followed at most 64 deep and 10000 times a pass") != std::string::npos;
    EXPECT_EQ(said, 1u) << fcdtest::Join(collector.reports());
}
