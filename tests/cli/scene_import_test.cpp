// Runs the command-line host as a user does and checks what it prints and how it exits.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_fixture.h"
#include "tests/support/test_platform.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace {

using test_platform::QuoteArgument;

struct Outcome {
    int exitCode = -1;
    bool signalled = false;
    std::string out, err;
};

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

// A folder of its own for one test, removed at the end. It stands inside another of its own, so that the
// texture search's look into the folders beside a document's stays among the test's files.
struct Folder {
    std::filesystem::path outer = test_platform::MakeTempFolder("scene_import_cli_");
    std::filesystem::path path = outer / "documents";
    Folder() { std::filesystem::create_directory(path); }
    ~Folder() {
        std::error_code error;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, error);
        std::filesystem::remove_all(outer, error);
    }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

const std::string kTriangleDocument =
    "<?xml version=\"1.0\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
    "<library_geometries><geometry id=\"g\"><mesh><source id=\"p\"><float_array id=\"pa\" count=\"9\">0 0 0 1 0 0 "
    "0 1 0</float_array><technique_common><accessor source=\"#pa\" count=\"3\" stride=\"3\"/></technique_common>"
    "</source><vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/></vertices><triangles count=\"1\">"
    "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2</p></triangles></mesh></geometry>"
    "</library_geometries>\n<library_visual_scenes><visual_scene id=\"s\"><node id=\"n\" name=\"NAME\">"
    "<instance_geometry url=\"#g\"/></node></visual_scene></library_visual_scenes>\n"
    "<scene><instance_visual_scene url=\"#s\"/></scene></COLLADA>\n";

// The triangle document with its triangle textured by maps\wall.png (written as Windows exporters do);
// `afterNode` goes right after the triangle's instance, inside its node.
std::string TexturedTriangleDocument(const std::string& afterNode = "") {
    std::string text = kTriangleDocument;
    text.replace(text.find("<library_geometries>"), 0,
                 "<library_images><image id=\"img\"><init_from>maps\\wall.png</init_from></image></library_images>"
                 "<library_effects><effect id=\"fx\"><profile_COMMON><newparam sid=\"s\"><surface type=\"2D\">"
                 "<init_from>img</init_from></surface></newparam><newparam sid=\"t\"><sampler2D><source>s</source>"
                 "</sampler2D></newparam><technique sid=\"c\"><lambert><diffuse><texture texture=\"t\" "
                 "texcoord=\"UV\"/></diffuse></lambert></technique></profile_COMMON></effect></library_effects>"
                 "<library_materials><material id=\"mat\"><instance_effect url=\"#fx\"/></material>"
                 "</library_materials>\n");
    text.replace(text.find("<instance_geometry url=\"#g\"/>"), 29,
                 "<instance_geometry url=\"#g\"><bind_material><technique_common><instance_material symbol=\"m\" "
                 "target=\"#mat\"/></technique_common></bind_material></instance_geometry>" +
                     afterNode);
    text.replace(text.find("<triangles count=\"1\">"), 21, "<triangles count=\"1\" material=\"m\">");
    return text;
}

std::string WriteDocument(const Folder& folder, const std::string& name, const std::string& nodeName = "Tri") {
    std::string text = kTriangleDocument;
    text.replace(text.find("NAME"), 4, nodeName);
    std::ofstream(folder / name, std::ios::binary) << text;
    return folder / name;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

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

TEST(SceneImportCommand, VersionAndHelpSayWhatScriptsNeed) {
    Outcome version = RunImport("--version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("scene-import ", 0), 0u) << version.out;
    EXPECT_NE(version.out.find_first_of("0123456789"), std::string::npos) << version.out;
    Outcome help = RunImport("--help");
    EXPECT_EQ(help.exitCode, 0);
    for (const char* part :
         {"--type hierarchy keeps the node tree, animation and skins", "out/{name}.glb", "  64  usage error",
          "  73  an output", "  4   the scene could not be collected", "document that failed, in the order given"}) {
        EXPECT_NE(help.out.find(part), std::string::npos) << part << "\n" << help.out;
    }
}

// Bad values are usage errors before anything is imported or written.
TEST(SceneImportCommand, RefusesValuesThatMakeNoValidOutput) {
    Folder folder;
    const std::string scene = QuoteArgument(WriteDocument(folder, "tri.dae"));
    const struct {
        std::string arguments, message;
    } cases[] = {
        {"--scale nan", "--scale must be a finite number above 0, not 'nan'"},
        {"--scale inf", "not 'inf'"},
        {"--scale 0", "not '0'"},
        {"--scale -1", "not '-1'"},
        {"--scale 1e60", "not '1e60'"},  // beyond float
        {"--scale 2x", "not '2x'"},
        {"--export " + QuoteArgument(folder / "x.obj"), "--export writes glTF: the file must end in .glb or .gltf"},
        {"--picture " + QuoteArgument(folder / "x.jpg"), "--picture writes PNG"},
        {"--export " + QuoteArgument(folder / "x.glb") + " " + scene, "--export names one file for 2 documents"},
        {"--export " + QuoteArgument(folder / "{name}.glb") + " " + QuoteArgument(folder / "sub/tri.dae"),
         "would both write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        Outcome run = RunImport(c.arguments + " " + scene);
        EXPECT_EQ(run.exitCode, 64) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path), {}), 1) << "only tri.dae";
    Outcome fine = RunImport("--scale 0.5 --format summary " + scene);
    EXPECT_EQ(fine.exitCode, 0) << fine.err;
}

// Each document is imported into a pool of its own, the outputs follow the pattern, and the exit status
// is the first failure's.
TEST(SceneImportCommand, SeveralDocumentsInOneCall) {
    Folder folder;
    const std::string first = WriteDocument(folder, "first.dae", "One"),
                      second = WriteDocument(folder, "second.dae", "Two");
    const std::string missing = folder / "missing.dae";
    const std::string outputs = QuoteArgument(folder / "out_{name}.glb");
    Outcome run = RunImport("--type separate --format summary --export " + outputs + " " + QuoteArgument(first) + " " +
                            QuoteArgument(missing) + " " + QuoteArgument(second));
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.out.find(first + ": result 0 (success): 1 objects"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(missing + ": result 1 (no scene file)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(second + ": result 0 (success): 1 objects"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("cannot read the scene file '" + missing + "'"), std::string::npos) << run.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "out_first.glb"));
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "out_second.glb"));
    EXPECT_FALSE(std::filesystem::exists(folder / "out_missing.glb"));
    EXPECT_EQ(Count(run.err, "the separate layout exports no animation of nodes"), 1u) << run.err;

    // A pool per document: the second does not see the first's objects.
    Outcome json = RunImport("--type separate --format json " + QuoteArgument(first) + " " + QuoteArgument(second));
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const auto documents = nlohmann::json::parse(json.out);
    ASSERT_EQ(documents.size(), 2u);
    EXPECT_EQ(documents[0]["file"], first);
    EXPECT_EQ(documents[0]["outputs"]["objects"], nlohmann::json::array({"One"}));
    EXPECT_EQ(documents[1]["outputs"]["objects"], nlohmann::json::array({"Two"}));
    EXPECT_EQ(documents[0]["pool"]["channels"].size(), documents[1]["pool"]["channels"].size());
}

// The report: per document its result, figures, textures and every message split into file, line and
// text; --quiet leaves standard output empty and keeps the problems.
TEST(SceneImportCommand, ReportAndQuiet) {
    Folder folder;
    const std::string clean = WriteDocument(folder, "clean.dae");
    std::string text = TexturedTriangleDocument();
    text.replace(text.find("NAME"), 4, "a&bogus;b");
    const std::string faulty = folder / "faulty.dae";
    std::ofstream(faulty, std::ios::binary) << text;

    Outcome run = RunImport("--format report " + QuoteArgument(clean) + " " + QuoteArgument(faulty) + " " +
                            QuoteArgument(folder / "none.dae"));
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const auto report = nlohmann::json::parse(run.out);
    EXPECT_EQ(report["exitStatus"], 1);
    ASSERT_EQ(report["documents"].size(), 3u);
    const auto& first = report["documents"][0];
    EXPECT_EQ(first["file"], clean);
    EXPECT_EQ(first["result"], 0);
    EXPECT_EQ(first["objects"], 1);
    EXPECT_EQ(first["triangles"], 1);
    EXPECT_EQ(first["materials"], 1);
    EXPECT_EQ(first["layout"], "merged");
    EXPECT_EQ(first["messages"], nlohmann::json::array());
    const auto& second = report["documents"][1];
    EXPECT_EQ(second["textures"]["found"], nlohmann::json::array());
    const auto& messages = second["messages"];
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const nlohmann::json& message) {
        return message["file"] == faulty && message["line"] == 5 &&
               message["text"] == "entity \"&bogus;\" is not one XML defines; it is kept as written";
    })) << messages.dump(1);
    const auto& third = report["documents"][2];
    EXPECT_EQ(third["result"], 1);
    EXPECT_EQ(third["exitStatus"], 1);
    ASSERT_FALSE(third["messages"].empty());
    EXPECT_EQ(third["messages"][0]["file"], folder / "none.dae");
    EXPECT_EQ(third["messages"][0]["text"], "cannot open file");
    // No vertex data in the report.
    EXPECT_EQ(run.out.find("positions"), std::string::npos);

    Outcome quiet = RunImport("--quiet " + QuoteArgument(clean) + " " + QuoteArgument(faulty));
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_TRUE(quiet.out.empty()) << quiet.out;
    EXPECT_NE(quiet.err.find("&bogus;"), std::string::npos) << quiet.err;
    EXPECT_EQ(quiet.err.find("clean.dae"), std::string::npos) << quiet.err;
}

// A document of kinematics only says that nothing is imported, and the command still succeeds.
TEST(SceneImportCommand, AKinematicsOnlyDocumentSaysSo) {
    Folder folder;
    const std::string file = folder / "arm.dae";
    std::ofstream(file) << "<?xml version=\"1.0\"?>\n<COLLADA xmlns=\"http://www.collada.org/2008/03/COLLADASchema\" "
                           "version=\"1.5.0\">\n<library_joints><joint id=\"j\"><revolute sid=\"a\"><axis>0 0 1</axis>"
                           "</revolute></joint></library_joints>\n<library_kinematics_models><kinematics_model "
                           "id=\"km\"><technique_common><instance_joint url=\"#j\" sid=\"j\"/></technique_common>"
                           "</kinematics_model></library_kinematics_models>\n<scene><instance_kinematics_scene "
                           "url=\"#ks\"/></scene></COLLADA>\n";
    Outcome run = RunImport("--format summary " + QuoteArgument(file));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("result 0 (success): 0 objects"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(file + ":3: the document holds kinematics only, which is left out"), std::string::npos)
        << run.err;
}

// Outputs are written beside their target and renamed once complete: a write that fails leaves the target
// as it was and nothing else behind, and says why.
TEST(SceneImportCommand, AFailedWriteLeavesNoTruncatedFileAndSaysWhy) {
    Folder folder;
    const std::string scene = QuoteArgument(WriteDocument(folder, "tri.dae"));
    Outcome missing = RunImport("--export " + QuoteArgument(folder / "no/such/folder/x.glb") + " " + scene);
    EXPECT_EQ(missing.exitCode, 73);
    EXPECT_NE(missing.err.find("cannot write " + (folder / "no/such/folder/x.glb") + ": No such file or directory"),
              std::string::npos)
        << missing.err;
    Outcome output = RunImport("-o " + QuoteArgument(folder / "no/listing.txt") + " " + scene);
    EXPECT_EQ(output.exitCode, 73);
    EXPECT_NE(output.err.find(": No such file or directory"), std::string::npos) << output.err;

    // Written in full: the target holds the new file and no partial file stays beside it.
    const std::string target = folder / "x.glb";
    std::ofstream(target) << "old";
    Outcome written = RunImport("--export " + QuoteArgument(target) + " " + scene);
    ASSERT_EQ(written.exitCode, 0) << written.err;
    EXPECT_EQ(ReadAll(target).substr(0, 4), "glTF");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path), {}), 2) << "tri.dae and x.glb";

#ifndef _WIN32
    // A write cut short, as on a full disk: the file-size limit of the shell makes every write past
    // 512 bytes fail (with SIGXFSZ ignored, as "File too large").
    std::ofstream(target) << "old";
    const std::string limited =
        "sh -c " + QuoteArgument("trap '' XFSZ; ulimit -f 1; exec " + QuoteArgument(SCENE_BIN_DIR "/scene-import") +
                                 " --export " + QuoteArgument(target) + " " + scene);
    const auto err = folder.path / "cut.err";
    const int status = std::system((limited + " >/dev/null 2>" + QuoteArgument(err.string())).c_str());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 73) << ReadAll(err);
    EXPECT_NE(ReadAll(err).find("cannot write " + target + ": File too large"), std::string::npos) << ReadAll(err);
    EXPECT_EQ(ReadAll(target), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path), {}), 3) << "tri.dae, x.glb, cut.err";
#endif
}

// The host keeps documents' paths in Windows form; messages tell them as the system writes them (as the
// user gave the document, the rest with "/" off Windows).
TEST(SceneImportCommand, MessagesSpellPathsAsTheSystemDoes) {
    Folder folder;
    std::filesystem::create_directories(folder.path / "maps");
    std::ofstream(folder / "maps/wall.png", std::ios::binary) << "not a picture";
    const std::string text =
        TexturedTriangleDocument("</node><node id=\"o\"><instance_geometry url=\"props\\chair.dae#chair-mesh\"/>");
    const std::string scene = folder / "scene.dae";
    std::ofstream(scene, std::ios::binary) << text;
    Outcome run = RunImport("--type hierarchy --format summary --export " + QuoteArgument(folder / "x.glb") + " " +
                            QuoteArgument(scene));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The unreadable image and the missing document are both named.
    EXPECT_NE(run.err.find("wall.png"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("chair.dae: cannot open file"), std::string::npos) << run.err;
#ifndef _WIN32
    EXPECT_NE(run.err.find((folder.path / "maps/wall.png").string()), std::string::npos) << run.err;
    EXPECT_NE(run.err.find((folder.path / "props/chair.dae").string()), std::string::npos) << run.err;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);) {
        // The reference as the document writes it may keep its backslash; no path the import names does.
        if (line.find("\"props\\chair.dae#chair-mesh\"") != std::string::npos) continue;
        EXPECT_EQ(line.find('\\'), std::string::npos) << line;
    }
#endif
}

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
