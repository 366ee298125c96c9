// Accessor faults read alike by every user of <source>: a mesh's positions, a skin's weights and an
// animation's output values.

#include <gtest/gtest.h>

#include <string>

#include "tests/fcollada/fcd_test_support.h"

using namespace fcdtest;

namespace {

// Nine values (three elements of three) read through `accessor`, the attributes of <accessor>.
std::string FaultySource(const std::string& accessor) {
    return "<source id=\"src\"><float_array id=\"arr\" count=\"9\">0 0 0 1 0 0 0 1 0</float_array>"
           "<technique_common><accessor " +
           accessor + "/></technique_common></source>";
}

std::string Mesh(const std::string& positions) {
    return "<library_geometries><geometry id=\"g\"><mesh>" + positions +
           "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#src\"/></vertices>"
           "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2</p></triangles>"
           "</mesh></geometry></library_geometries>";
}

std::string MeshUser(const std::string& accessor) { return Mesh(FaultySource(accessor)); }

std::string SkinUser(const std::string& accessor) {
    const std::string goodPositions =
        "<source id=\"src\"><float_array id=\"p\" count=\"9\">0 0 0 1 0 0 0 1 0</float_array><technique_common>"
        "<accessor source=\"#p\" count=\"3\" stride=\"3\"/></technique_common></source>";
    std::string weights = FaultySource(accessor);
    for (const char* id : {"\"src\"", "\"arr\"", "\"#arr\""}) {
        const std::string from = id, to = std::string(from).insert(from.size() - 1, "-w");
        for (size_t at = weights.find(from); at != std::string::npos; at = weights.find(from, at + to.size())) {
            weights.replace(at, from.size(), to);
        }
    }
    return Mesh(goodPositions) +
           "<library_controllers><controller id=\"skin\"><skin source=\"#g\">"
           "<source id=\"joints\"><Name_array id=\"joints-a\" count=\"1\">J</Name_array><technique_common>"
           "<accessor source=\"#joints-a\" count=\"1\"/></technique_common></source>"
           "<source id=\"binds\"><float_array id=\"binds-a\" count=\"16\">1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</float_array>"
           "<technique_common><accessor source=\"#binds-a\" count=\"1\" stride=\"16\"/></technique_common></source>" +
           weights +
           "<joints><input semantic=\"JOINT\" source=\"#joints\"/><input semantic=\"INV_BIND_MATRIX\" "
           "source=\"#binds\"/></joints><vertex_weights count=\"3\"><input semantic=\"JOINT\" source=\"#joints\" "
           "offset=\"0\"/><input semantic=\"WEIGHT\" source=\"#src-w\" offset=\"1\"/><vcount>1 1 1</vcount>"
           "<v>0 0 0 1 0 2</v></vertex_weights></skin></controller></library_controllers>";
}

std::string AnimationUser(const std::string& accessor) {
    return "<library_animations><animation id=\"a\"><source id=\"in\"><float_array id=\"in-a\" count=\"3\">0 1 2"
           "</float_array><technique_common><accessor source=\"#in-a\" count=\"3\"/></technique_common></source>" +
           FaultySource(accessor) +
           "<sampler id=\"s\"><input semantic=\"INPUT\" source=\"#in\"/><input semantic=\"OUTPUT\" source=\"#src\"/>"
           "</sampler><channel source=\"#s\" target=\"n/t\"/></animation></library_animations>"
           "<library_visual_scenes><visual_scene id=\"vs\"><node id=\"n\"><translate sid=\"t\">0 0 0</translate>"
           "</node></visual_scene></library_visual_scenes>";
}

}  // namespace

TEST(FcdAccessor, EveryUserReadsAnAccessorByTheSameRules) {
    const struct {
        const char* label;
        std::string accessor;
        std::string report;
    } cases[] = {
        {"stride 0", "source=\"#arr\" count=\"3\" stride=\"0\"", "accessor stride is not a positive number"},
        {"huge stride", "source=\"#arr\" count=\"1\" stride=\"70000\"", "accessor stride is not a positive number"},
        {"signed stride", "source=\"#arr\" count=\"3\" stride=\"+3\"", "accessor stride is not a positive number"},
        {"count beyond the data", "source=\"#arr\" count=\"4\" stride=\"3\"",
         "accessor reads 4 elements from an array that holds 3"},
        {"offset past the array", "source=\"#arr\" count=\"1\" offset=\"20\" stride=\"3\"",
         "accessor reads 1 elements from an array that holds 0"},
        {"count with a plus sign", "source=\"#arr\" count=\"+3\" stride=\"3\"", "accessor count is not a number"},
        {"negative count", "source=\"#arr\" count=\"-3\" stride=\"3\"", "accessor count is not a number"},
        {"offset that is not a number", "source=\"#arr\" count=\"3\" offset=\"x\" stride=\"3\"",
         "accessor offset is not a number"},
        {"array in another document", "source=\"other.dae#arr\" count=\"3\" stride=\"3\"",
         "array \"other.dae#arr\" not found, reading \"arr\" of the same source"},
    };
    const struct {
        const char* name;
        std::string (*document)(const std::string&);
    } users[] = {{"mesh", MeshUser}, {"skin", SkinUser}, {"animation", AnimationUser}};
    for (const auto& c : cases) {
        for (const auto& user : users) {
            SCOPED_TRACE(std::string(c.label) + ", " + user.name);
            std::string report = c.report;
            // The skin's copy of the source has ids of its own.
            if (user.document == SkinUser && report.find("\"arr\"") != std::string::npos) {
                report.replace(report.find("\"arr\""), 5, "\"arr-w\"");
            }
            const Loaded loaded = LoadBody(user.document(c.accessor));
            ASSERT_TRUE(loaded.ok);
            bool found = false;
            for (const std::string& line : loaded.reports) found = found || line.find(report) != std::string::npos;
            EXPECT_TRUE(found) << Join(loaded.reports);
        }
    }
}
