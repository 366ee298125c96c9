// What the report makes of the messages and the pool of an import.
#include "tools/import_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The table covers three outcomes: file with line, file without line, and neither, where the
// message stays whole. A colon alone does not mark a file, as the drive letter, the quoted surface
// name and the failed write to out/x.glb show.
TEST(ImportReport, MessagesSplitIntoFileLineAndText) {
    // Cutting at the first ": " would give "models/a" as the file. SplitMessage is handed the
    // scene's path and has to recognise it as a whole.
    const std::string scene = "models/a: b.dae";  // a folder with ": " in its name
    // File and line are JSON values so that a row can expect null where the message names none.
    const struct {
        std::string message;
        nlohmann::json file, line;
        std::string text;
    } cases[] = {
        {scene + ":12: accessor reads 4 elements", scene, 12, "accessor reads 4 elements"},
        {scene + ": vertex colours are left out: the host's vertices have none", scene, nullptr,
         "vertex colours are left out: the host's vertices have none"},
        {"/tmp/props/chair.dae: cannot open file", "/tmp/props/chair.dae", nullptr, "cannot open file"},
        {"/w/Standard Sample/lib.DAE: cannot open file", "/w/Standard Sample/lib.DAE", nullptr, "cannot open file"},
        {"/tmp/lib.dae:7: material \"#m\" not found", "/tmp/lib.dae", 7, "material \"#m\" not found"},
        {"C:\\models\\x.dae:3: not a COLLADA document", "C:\\models\\x.dae", 3, "not a COLLADA document"},
        {"the import ran out of memory", nullptr, nullptr, "the import ran out of memory"},
        {"export: surface \"Box -> m\": its texture has no image", nullptr, nullptr,
         "export: surface \"Box -> m\": its texture has no image"},
        {"cannot write out/x.glb: No such file or directory", nullptr, nullptr,
         "cannot write out/x.glb: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const nlohmann::ordered_json split = SplitMessage(c.message, scene);
        EXPECT_EQ(split["file"], c.file);
        EXPECT_EQ(split["line"], c.line);
        EXPECT_EQ(split["text"], c.text);
    }
}

TEST(ImportReport, ImagesNotFoundAreTakenFromTheImportsMessages) {
    // Two of the five messages must not count: the entity is no image, and sky.png was found
    // elsewhere. wall.png is reported twice but listed once, at its first place, and paths keep
    // the spelling of the message.
    const std::vector<std::string> messages = {
        "a.dae: image \"maps/wall.png\" not found: tried maps/wall.png, ./wall.png",
        "a.dae:4: entity \"&bogus;\" is not one XML defines; it is kept as written",
        "a.dae: image \"C:/Users/x/brick.jpg\" not found: tried C:/Users/x/brick.jpg",
        "a.dae: image \"maps/wall.png\" not found: tried again",
        "a.dae: image \"sky.png\" is not at its path; found \"textures/sky.png\" beside the document",
    };
    EXPECT_EQ(ImagesNotFound(messages), (std::vector<std::string>{"maps/wall.png", "C:/Users/x/brick.jpg"}));
    EXPECT_TRUE(ImagesNotFound({}).empty());
}

// Figures only: nothing of the vertex data itself.
TEST(ImportReport, PoolFiguresCountWhatThePoolHolds) {
    HostEngine engine;
    const int pool = engine.CreatePool("Scene");
    // The handle points to the engine, so the engine has to be declared first and outlive it.
    PoolHandle handle(&engine, pool);
    auto* data = dynamic_cast<VertexDataChannel*>(engine.CreateChannel(ChannelGuids::VertexData, &handle, 0));
    ASSERT_NE(data, nullptr);
    data->SetVertexCount(4);
    data->SetIndexCount(6);
    // The six index slots get the values 0, 1, 2, 3, 0, 1, each below the vertex count of 4. Six
    // indices make the 2 triangles expected below.
    for (int i = 0; i < 6; ++i) data->SetIndex(i % 4, i);
    data->Commit();
    ASSERT_NE(engine.CreateChannel(ChannelGuids::Material, &handle, 0), nullptr);
    ASSERT_NE(engine.CreateChannel(ChannelGuids::Surface, &handle, 0), nullptr);
    auto* texture = dynamic_cast<TextureChannel*>(engine.CreateChannel(ChannelGuids::Texture, &handle, 0));
    ASSERT_NE(texture, nullptr);
    // Nothing exists at this path, so the texture must be listed as not opened and the found list
    // must stay empty.
    texture->LoadFromFile("\\no\\such\\folder\\brick.png");
    const nlohmann::ordered_json figures = PoolFigures(engine, pool);
    // One channel each of vertex data, material, surface and texture.
    EXPECT_EQ(figures["channels"], 4);
    EXPECT_EQ(figures["vertices"], 4);
    EXPECT_EQ(figures["triangles"], 2);
    EXPECT_EQ(figures["materials"], 1);
    EXPECT_EQ(figures["surfaces"], 1);
    EXPECT_EQ(figures["textures"]["found"], nlohmann::json::array());
#ifdef _WIN32
    // The path is reported with the separators of the platform: backslashes stay on Windows and
    // become slashes elsewhere.
    EXPECT_EQ(figures["textures"]["notOpened"], nlohmann::json::array({"\\no\\such\\folder\\brick.png"}));
#else
    EXPECT_EQ(figures["textures"]["notOpened"], nlohmann::json::array({"/no/such/folder/brick.png"}));
#endif
    // Searches the whole dump as text, so the word would be noticed at any depth.
    EXPECT_EQ(figures.dump().find("positions"), std::string::npos);
}
