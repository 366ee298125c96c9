// Runs the command-line host as a user does and checks what it prints and how it exits.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_platform.h"

namespace {

using test_platform::QuoteArgument;

struct Outcome {
    int exitCode = -1;
    bool signalled = false;
    std::string out, err;
};

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

Outcome RunImport(const std::string& arguments) {
    static int counter = 0;
    const auto folder = std::filesystem::temp_directory_path();
    const std::string tag = std::to_string(test_platform::ProcessId()) + "_" + std::to_string(counter++);
    const auto out = folder / ("scene_import_out_" + tag);
    const auto err = folder / ("scene_import_err_" + tag);
    const auto ran = test_platform::RunProgram(SCENE_BIN_DIR "/scene-import" SCENE_EXE_SUFFIX, arguments, out, err);
    Outcome run;
    run.signalled = ran.crashed;
    run.exitCode = ran.exitCode;
    run.out = ReadAll(out);
    run.err = ReadAll(err);
    return run;
}

}  // namespace

TEST(SceneImportCommand, MissingSceneFileIsResultOne) {
    Outcome run = RunImport("missing.dae");
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("missing.dae"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("Result: 1 (no scene file)"), std::string::npos) << run.out;
}

TEST(SceneImportCommand, PoolIndexBeyondThePoolsIsResultTwo) {
    Outcome run = RunImport("--index 5 --format summary");
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find("no pool named 'Scene' at index 5"), std::string::npos) << run.err;
}

TEST(SceneImportCommand, RejectsAnUnknownImportType) {
    Outcome run = RunImport("--type sideways");
    EXPECT_EQ(run.exitCode, 64);
    EXPECT_NE(run.err.find("--type"), std::string::npos);
}

TEST(SceneImportCommand, JsonListsOutputsAndPool) {
    const std::string scene = std::string(SCENE_ASSIMP_MODELS) + "/lights.dae";
    const auto file = std::filesystem::temp_directory_path() / "scene_import_lights.json";
    Outcome run = RunImport("--format json -o " + QuoteArgument(file.string()) + " " + QuoteArgument(scene));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto document = nlohmann::json::parse(ReadAll(file));
    EXPECT_EQ(document["result"], 0);
    EXPECT_FALSE(document["outputs"]["lights"].empty());
    EXPECT_EQ(document["pool"]["name"], "Scene");
    size_t lights = 0;
    for (const auto& channel : document["pool"]["channels"]) {
        ASSERT_TRUE(channel.contains("id") && channel.contains("kind") && channel.contains("children"));
        if (channel["kind"] == "Light") ++lights;
    }
    EXPECT_EQ(lights, document["outputs"]["lights"].size());
}

TEST(SceneImportCommand, AMissingReferencedDocumentIsReportedAndTheRestImports) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("scene_import_refs_" + std::to_string(test_platform::ProcessId()));
    std::filesystem::create_directories(folder);
    const std::string triangle =
        "<library_geometries><geometry id=\"g\"><mesh><source id=\"p\"><float_array id=\"pa\" count=\"9\">0 0 0 1 0 0 "
        "0 1 0</float_array><technique_common><accessor source=\"#pa\" count=\"3\" stride=\"3\"/></technique_common>"
        "</source><vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/></vertices><triangles count=\"1\">"
        "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2</p></triangles></mesh></geometry>"
        "</library_geometries>";
    std::ofstream(folder / "scene.dae")
        << "<?xml version=\"1.0\"?><COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">"
        << triangle
        << "<library_visual_scenes><visual_scene id=\"s\"><node id=\"here\" name=\"here\"><instance_geometry "
           "url=\"#g\"/>"
           "</node><node id=\"there\" name=\"there\"><instance_geometry url=\"props/chair.dae#chair-mesh\"/></node>"
           "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#s\"/></scene></COLLADA>";
    Outcome run = RunImport("--type separate --format summary " + QuoteArgument((folder / "scene.dae").string()));
    std::filesystem::remove_all(folder);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("chair.dae: cannot open file"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("\"props/chair.dae#chair-mesh\": its document cannot be loaded"), std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("result 0 (success): 1 objects"), std::string::npos) << run.out;
}

// A scene that cannot be collected says why (it used to be blamed on a joint at the root): the plug-in's
// reason comes through the document library's reports, and the command names the failed result.
TEST(SceneImportCommand, ADocumentPastTheWorkBudgetSaysSo) {
    // One triangle listed 100 times, placed by node instances doubling at every level: thousands of
    // copies (as many as the bound on node instances lets through), far past the work budget of a file of
    // a few kilobytes.
    std::string corners;
    for (int t = 0; t < 100; ++t) corners += "0 1 2 ";
    const std::string mesh =
        "<library_geometries><geometry id=\"g\"><mesh><source id=\"p\"><float_array id=\"pa\" count=\"9\">0 0 0 1 0 0 "
        "0 1 0</float_array><technique_common><accessor source=\"#pa\" count=\"3\" stride=\"3\"/></technique_common>"
        "</source><vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/></vertices><triangles count=\"100\">"
        "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>" +
        corners + "</p></triangles></mesh></geometry></library_geometries>";
    std::string chain = "<library_nodes>";
    for (int i = 0; i < 18; ++i) {
        const std::string next = "#L" + std::to_string(i + 1);
        chain += "<node id=\"L" + std::to_string(i) + "\"><instance_node url=\"" + next + "\"/><instance_node url=\"" +
                 next + "\"/></node>";
    }
    chain += "<node id=\"L18\"><instance_geometry url=\"#g\"/></node></library_nodes>";
    const auto folder =
        std::filesystem::temp_directory_path() / ("scene_import_collect_" + std::to_string(test_platform::ProcessId()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "scene.dae";
    std::ofstream(file) << "<?xml version=\"1.0\"?><COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
                           "version=\"1.4.1\">"
                        << mesh + chain
                        << "<library_visual_scenes><visual_scene id=\"s\"><node id=\"top\"><instance_node "
                           "url=\"#L0\"/></node></visual_scene></library_visual_scenes><scene><instance_visual_scene "
                           "url=\"#s\"/></scene></COLLADA>";
    Outcome run = RunImport("--type merged --format summary " + QuoteArgument(file.string()));
    std::filesystem::remove_all(folder);
    EXPECT_EQ(run.exitCode, 4) << run.err;
    EXPECT_NE(run.err.find("scene.dae: the scene could not be collected: the document asks for more objects, keys "
                           "and bones than the import's work budget allows (65,536 items and one more per byte of "
                           "the file)"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("the import failed (result 4): the scene could not be collected"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("joint"), std::string::npos) << run.err;
}

namespace {

const std::string kCases = std::string(SCENE_EXAMPLES) + "/../tests/cases/";

// The pool's channels of one kind, in creation order, from an import's JSON.
std::vector<nlohmann::json> ChannelsOf(const std::string& scene, const std::string& kind, Outcome& run) {
    static int counter = 0;
    const auto file =
        std::filesystem::temp_directory_path() / ("scene_import_cases_" + std::to_string(test_platform::ProcessId()) +
                                                  "_" + std::to_string(counter++) + ".json");
    run = RunImport("--format json -o " + QuoteArgument(file.string()) + " " + QuoteArgument(scene));
    std::vector<nlohmann::json> found;
    if (run.exitCode == 0) {
        const auto document = nlohmann::json::parse(ReadAll(file));
        for (const auto& channel : document["pool"]["channels"]) {
            if (channel["kind"] == kind) found.push_back(channel);
        }
    }
    std::filesystem::remove(file);
    return found;
}

}  // namespace

// Small documents of what real exporters write: a SketchUp surface that the document makes opaque stays
// opaque, and a material whose effect is in another document wears it.
TEST(SceneImportCommand, RealExportersMaterialsComeInAsTheyAreMeant) {
    const struct {
        const char* document;
        float red, opacity;
    } cases[] = {{"sketchup_opaque.dae", 1, 1}, {"effect_in_other_document.dae", 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        Outcome run;
        const auto materials = ChannelsOf(kCases + c.document, "Material", run);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        ASSERT_EQ(materials.size(), 1u);
        EXPECT_EQ(materials[0]["state"]["colors"][0], c.red);
        EXPECT_EQ(materials[0]["state"]["properties"]["10"], c.opacity);
        const auto surfaces = ChannelsOf(kCases + c.document, "Surface", run);
        ASSERT_EQ(surfaces.size(), 1u);
        EXPECT_EQ(surfaces[0]["state"]["alphaBlend"], false);
        EXPECT_TRUE(run.err.empty()) << run.err;
    }
}

// The texture search as a user meets it: an absolute path of another machine with the image beside the
// document, an image in another letter case in a folder beside the document's, and one found nowhere, named
// with the places searched.
TEST(SceneImportCommand, TexturesAreSearchedForAndNamedWhenMissing) {
    Outcome run;
    auto textures = ChannelsOf(kCases + "abs_tex.dae", "Texture", run);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(textures.size(), 1u);
    EXPECT_EQ(textures[0]["name"], "wall.png");
    EXPECT_EQ(textures[0]["state"]["fileFound"], true);
    EXPECT_NE(run.err.find("maps" + std::string(1, std::filesystem::path::preferred_separator) +
                           "wall.png\" is not at its path; found"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("wall.png\" in the document's folder"), std::string::npos) << run.err;

    const std::string duck = std::string(SCENE_ASSIMP_MODELS) + "/duck.dae";
    const auto model = test_platform::MakeTempFolder("scene_import_duck_");
    ASSERT_FALSE(model.empty());
    std::filesystem::create_directories(model / "meshes");
    std::filesystem::copy_file(duck, model / "meshes" / "duck.dae");
    textures = ChannelsOf((model / "meshes" / "duck.dae").string(), "Texture", run);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(textures.empty());
    EXPECT_NE(run.err.find("duckCM.tga\" not found: tried"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("\"duckCM.tga\" in any letter case in " + (model / "meshes").string()), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("and in the other folders of " + model.string()), std::string::npos) << run.err;

    std::filesystem::create_directories(model / "materials" / "textures");
    std::filesystem::copy_file(std::string(SCENE_ASSIMP_MODELS) + "/duckCM.tga",
                               model / "materials" / "textures" / "DUCKCM.TGA");
    textures = ChannelsOf((model / "meshes" / "duck.dae").string(), "Texture", run);
    std::filesystem::remove_all(model);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(textures.size(), 1u);
    EXPECT_EQ(textures[0]["name"], "duckcm.tga");
    EXPECT_EQ(textures[0]["state"]["fileFound"], true);
    EXPECT_NE(run.err.find("found \"" + (model / "materials" / "textures" / "DUCKCM.TGA").string() +
                           "\" in a folder beside the document's"),
              std::string::npos)
        << run.err;
}
