// A document built from bytes in memory is the document built from the same bytes in a file: the same
// numbers bit for bit and the same reports, with other documents and images found beside the path given.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/fcollada/FCollada.h"
#include "platform/fcollada/fcd_external.h"
#include "tests/fcollada/fcd_test_support.h"

using namespace fcdtest;

namespace {

void Append(std::string& out, const void* values, size_t bytes) {
    out += std::to_string(bytes) + ':';
    if (bytes > 0) out.append(static_cast<const char*>(values), bytes);
    out += '\n';
}

void AppendMatrix(std::string& out, const FMMatrix44& matrix) { Append(out, matrix.m, sizeof matrix.m); }

// What a load made, in a form two loads can be compared by: ids, every number bit for bit, the images'
// resolved files and the referenced documents', recursively.
std::string Digest(const FCDocument& document) {
    std::string out = "file " + document.GetFileUrl() + '\n';
    const FCDSceneNode* shown = document.GetVisualSceneInstance();
    out += "scene " + (shown ? shown->GetDaeId() : std::string("none")) + '\n';
    for (size_t n = 0; n < document.nodes.GetEntityCount(); ++n) {
        const FCDSceneNode* node = document.nodes.GetEntity(n);
        out += "node " + node->GetDaeId() + '\n';
        AppendMatrix(out, node->ToMatrix());
        for (size_t i = 0; i < node->GetInstanceCount(); ++i) {
            const FCDEntity* entity = node->GetInstance(i)->GetEntity();
            out += " instance " + (entity ? entity->GetDaeId() : std::string("unresolved")) + '\n';
        }
    }
    for (size_t g = 0; g < document.geometries.GetEntityCount(); ++g) {
        const FCDGeometry* geometry = document.geometries.GetEntity(g);
        out += "geometry " + geometry->GetDaeId() + '\n';
        const FCDGeometryMesh* mesh = geometry->GetMesh();
        for (size_t s = 0; mesh && s < mesh->GetSourceCount(); ++s) {
            const FCDGeometrySource* source = mesh->GetSource(s);
            Append(out, source->GetData(), source->GetDataCount() * sizeof(float));
        }
        for (size_t p = 0; mesh && p < mesh->GetPolygonsCount(); ++p) {
            const FCDGeometryPolygons* polygons = mesh->GetPolygons(p);
            Append(out, polygons->GetFaceVertexCounts(), polygons->GetFaceVertexCountCount() * sizeof(uint32_t));
            for (const auto& input : polygons->inputs)
                Append(out, input->GetIndices(), input->GetIndexCount() * sizeof(uint32_t));
        }
    }
    for (size_t i = 0; i < document.images.GetEntityCount(); ++i)
        out += "image " + document.images.GetEntity(i)->GetFilename() + '\n';
    for (const auto& curve : document.curves) {
        Append(out, curve->inputs.data(), curve->inputs.size() * sizeof(float));
        Append(out, curve->outputs.data(), curve->outputs.size() * sizeof(float));
    }
    if (document.externals) {
        for (const auto& [file, other] : document.externals->documents)
            out += "references " + file + '\n' + (other ? Digest(*other) : std::string("failed\n"));
    }
    return out;
}

// Image files as the library spells them, Windows-style.
std::string ImageFile(const std::filesystem::path& path) {
    std::string file = path.string();
    for (char& c : file) c = c == '/' ? '\\' : c;
    return file;
}

std::string ReadBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The second thread reads every file however small: the memory load, which has none, must match it too.
void ExpectSameAsFile(const std::string& path) {
    SCOPED_TRACE(path);
    const Loaded fromFile = LoadPath(path, 0);
    const Loaded fromMemory = LoadText(ReadBytes(path), path);
    EXPECT_EQ(fromMemory.ok, fromFile.ok);
    EXPECT_EQ(fromMemory.reports, fromFile.reports);
    EXPECT_EQ(Digest(*fromMemory.document), Digest(*fromFile.document));
}

// One mesh in a second document under lib/, a texture beside it, a node referencing the mesh by a
// relative path; a repeated id and an undefined entity for reports with line numbers.
std::string WriteReferencingDocuments(const std::string& folder) {
    WriteFile(folder + "/lib/shared.dae",
              Collada(Geometry("0 0 0  1 0 0  0 1 0", 3, "",
                               "<triangles count=\"1\"><input semantic=\"VERTEX\" "
                               "source=\"#v\" offset=\"0\"/><p>0 1 2</p></triangles>") +
                      "<library_images><image id=\"tex\"><init_from>wood.png</init_from></image></library_images>"));
    return WriteFile(folder + "/top.dae",
                     Collada("<library_images><image id=\"sky\"><init_from>maps/sky.png</init_from></image>"
                             "</library_images><library_nodes><node id=\"twice\"/><node id=\"twice\"/>"
                             "</library_nodes>\n<extra><technique profile=\"x\">&nbsp;</technique></extra>" +
                             Scene("<node id=\"n\"><translate>1 2 3</translate>"
                                   "<instance_geometry url=\"lib/shared.dae#g\"/></node>"
                                   "<node id=\"gone\"><instance_node url=\"missing.dae#x\"/></node>")));
}

}  // namespace

TEST(FcdMemoryLoad, BuildsTheDocumentItsFileBuilds) {
    const std::string top = WriteReferencingDocuments("memory_same");
    const Loaded fromFile = LoadPath(top, 0);
    ASSERT_TRUE(fromFile.ok);
    // What the comparison rests on: the reference was followed, the repeated id and the entity reported
    // with their lines, the missing document named.
    ASSERT_EQ(fromFile.document->externals->documents.size(), 2u);
    EXPECT_NE(Digest(*fromFile.document).find("instance g\n"), std::string::npos);
    EXPECT_TRUE(fromFile.Reported("top.dae:3: id \"twice\" is given to 2 elements"));
    EXPECT_TRUE(fromFile.Reported("top.dae:4: entity \"&nbsp;\""));
    EXPECT_TRUE(fromFile.Reported("missing.dae: cannot open file"));
    ExpectSameAsFile(top);

    // Documents with large float arrays, numbers beyond float, decimal commas, UTF-16 and a parse error.
    std::string many;
    for (int i = 0; i < 20000; ++i) many += std::to_string(i) + ".25 ";
    const std::string body = Geometry(many, 20000 / 3, FloatSource("odd", "1e-50 3,5", 2),
                                      "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" "
                                      "offset=\"0\"/><p>0 1 2</p></triangles>");
    ExpectSameAsFile(WriteFile("memory_same/large.dae", Collada(body)));
    std::string utf16 = "\xFF\xFE";
    for (const char c : Collada(Scene("<node id=\"wide\"/>"))) utf16 += {c, '\0'};
    ExpectSameAsFile(WriteFile("memory_same/utf16.dae", utf16));
    ExpectSameAsFile(WriteFile("memory_same/broken.dae", Collada("<library_nodes>\n<node id=\"a\">")));
    ExpectSameAsFile(WriteFile("memory_same/empty.dae", ""));
}

TEST(FcdMemoryLoad, FindsReferencesBesideTheGivenPathWhetherOrNotItExists) {
    const std::string top = WriteReferencingDocuments("memory_beside");
    const std::string bytes = ReadBytes(top);
    const std::filesystem::path folder = std::filesystem::path(top).parent_path();
    // A name that no file has, and the folder itself: the same references resolve.
    for (const std::string& path : {(folder / "unsaved.dae").string(), folder.string() + "/"}) {
        SCOPED_TRACE(path);
        const Loaded loaded = LoadText(bytes, path);
        ASSERT_TRUE(loaded.ok);
        const std::string digest = Digest(*loaded.document);
        EXPECT_NE(digest.find("instance g\n"), std::string::npos) << digest;
        EXPECT_NE(digest.find("image " + ImageFile(folder / "maps/sky.png")), std::string::npos) << digest;
        EXPECT_NE(digest.find("image " + ImageFile(folder / "lib/wood.png")), std::string::npos) << digest;
        EXPECT_TRUE(loaded.Reported(path + ":3: id \"twice\""));
    }
    // Elsewhere, the reference is not found, and says so.
    const Loaded elsewhere = LoadText(bytes, (folder / "lib/top.dae").string());
    ASSERT_TRUE(elsewhere.ok);
    // Windows spells the folder it was looked for in with backslashes.
    bool reported = false;
    for (std::string report : elsewhere.reports) {
        std::replace(report.begin(), report.end(), '\\', '/');
        reported = reported || report.find("lib/lib/shared.dae: cannot open file") != std::string::npos;
    }
    EXPECT_TRUE(reported) << fcdtest::Join(elsewhere.reports);
}

TEST(FcdMemoryLoad, RefusesWhatIsNotADocument) {
    const std::string path = (TempFolder() / "refused.dae").string();
    const Loaded notCollada = LoadText("<?xml version=\"1.0\"?><scene/>", path);
    EXPECT_FALSE(notCollada.ok);
    EXPECT_THAT(notCollada.reports, ::testing::ElementsAre(path + ":1: not a COLLADA document"));
    const Loaded nothing = LoadText("", path);
    EXPECT_FALSE(nothing.ok);
    EXPECT_EQ(nothing.reports.size(), 1u);
    ReportCollector collector;
    FCDocument document;
    EXPECT_FALSE(FCollada::LoadDocumentFromMemory(&document, nullptr, 4, path.c_str()));
    EXPECT_FALSE(FCollada::LoadDocumentFromMemory(&document, "<a/>", 4, nullptr));
    EXPECT_EQ(collector.reports().size(), 2u);
}
