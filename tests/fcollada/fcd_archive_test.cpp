// .zae archives: the root document and its images from the unpacked archive, the scene shown,
// archives that are damaged or hostile, and the zip library, loaded only when an archive is met.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include "tests/support/test_platform.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fcollada/fcd_archive.h"
#include "tests/fcollada/fcd_test_support.h"

using namespace fcdtest;

namespace {

// A zip archive written by hand, entries stored uncompressed, so that a test can declare sizes
// the data does not have.
struct ZipEntrySpec {
    std::string name;
    std::string data;
    int64_t declaredSize = -1;  // -1: the data's size
};

uint32_t Crc32(const std::string& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void Put(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string MakeZip(const std::vector<ZipEntrySpec>& entries) {
    std::string out;
    std::string directory;
    for (const ZipEntrySpec& entry : entries) {
        const auto offset = static_cast<uint32_t>(out.size());
        const uint32_t crc = Crc32(entry.data);
        const auto stored = static_cast<uint32_t>(entry.data.size());
        const auto declared = entry.declaredSize < 0 ? stored : static_cast<uint32_t>(entry.declaredSize);
        auto common = [&](std::string& to) {
            Put(to, 20, 2);    // version needed
            Put(to, 0, 2);     // flags
            Put(to, 0, 2);     // stored
            Put(to, 0, 2);     // time
            Put(to, 0x21, 2);  // date: 1980-01-01
            Put(to, crc, 4);
            Put(to, stored, 4);
            Put(to, declared, 4);
            Put(to, static_cast<uint32_t>(entry.name.size()), 2);
            Put(to, 0, 2);  // extra field length
        };
        Put(out, 0x04034b50, 4);
        common(out);
        out += entry.name;
        out += entry.data;
        Put(directory, 0x02014b50, 4);
        Put(directory, 20, 2);  // version made by
        common(directory);
        Put(directory, 0, 2);  // comment length
        Put(directory, 0, 2);  // disk
        Put(directory, 0, 2);  // internal attributes
        Put(directory, 0, 4);  // external attributes
        Put(directory, offset, 4);
        directory += entry.name;
    }
    const auto directoryOffset = static_cast<uint32_t>(out.size());
    out += directory;
    Put(out, 0x06054b50, 4);
    Put(out, 0, 2);
    Put(out, 0, 2);
    Put(out, static_cast<uint32_t>(entries.size()), 2);
    Put(out, static_cast<uint32_t>(entries.size()), 2);
    Put(out, static_cast<uint32_t>(directory.size()), 4);
    Put(out, directoryOffset, 4);
    Put(out, 0, 2);
    return out;
}

// A document with one image and one node, in the archive's layout.
std::string Document(const std::string& imagePath) {
    return "<?xml version=\"1.0\"?><COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">"
           "<library_images><image id=\"picture\"><init_from>" +
           imagePath + "</init_from></image></library_images>" + Scene("<node id=\"inside\"/>") + "</COLLADA>";
}

struct TempFile {
    std::filesystem::path path;
    explicit TempFile(const std::string& bytes, const std::string& name = "archive") {
        static int counter = 0;
        path = std::filesystem::temp_directory_path() /
               ("fcd_zae_" + name + "_" + std::to_string(test_platform::ProcessId()) + "_" + std::to_string(++counter) +
                ".zae");
        std::ofstream(path, std::ios::binary) << bytes;
    }
    ~TempFile() { std::filesystem::remove(path); }
};

#if SCENE_ZAE

std::string Slashed(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

TEST(FcdArchive, LoadsTheRootDocumentAndFindsItsImagesInside) {
    const std::string png = "\x89PNG\r\n\x1a\n";
    const struct {
        const char* name;
        std::vector<ZipEntrySpec> entries;
    } cases[] = {
        {"manifest naming a document in a folder",
         {{"manifest.xml", "<dae_root>./scenes/my%20scene.dae</dae_root>"},
          {"scenes/my scene.dae", Document("../images/wood.png")},
          {"images/wood.png", png},
          {"other.dae", "<not-collada/>"}}},
        {"single document at the root, no manifest",
         {{"images/", ""}, {"images/wood.png", png}, {"scene.DAE", Document("images/wood.png")}, {"sub/x.dae", "?"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string zip = MakeZip(c.entries);
        TempFile archive(zip);
        Loaded loaded = LoadPath(archive.path.string());
        ASSERT_TRUE(loaded.ok) << ::testing::PrintToString(loaded.reports);
        EXPECT_THAT(loaded.reports, ::testing::IsEmpty());
        EXPECT_NE(loaded.Node("inside"), nullptr);
        const std::string folder = loaded.document->unpackedFolder;
        ASSERT_FALSE(folder.empty());
        EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::others_all,
                  std::filesystem::perms::none);
        ASSERT_EQ(loaded.document->images.GetEntityCount(), 1u);
        const std::string image = Slashed(loaded.document->images.GetEntity(0)->GetFilename());
        EXPECT_EQ(image.rfind(folder, 0), 0u) << image;
        EXPECT_TRUE(std::filesystem::is_regular_file(image)) << image;
        // The same bytes from memory: unpacked into a folder of their own, the image found there.
        Loaded fromMemory = LoadText(zip, archive.path.string());
        ASSERT_TRUE(fromMemory.ok) << ::testing::PrintToString(fromMemory.reports);
        EXPECT_THAT(fromMemory.reports, ::testing::IsEmpty());
        EXPECT_NE(fromMemory.Node("inside"), nullptr);
        const std::string memoryFolder = fromMemory.document->unpackedFolder;
        EXPECT_NE(memoryFolder, folder);
        ASSERT_EQ(fromMemory.document->images.GetEntityCount(), 1u);
        const std::string memoryImage = Slashed(fromMemory.document->images.GetEntity(0)->GetFilename());
        EXPECT_EQ(memoryImage.rfind(memoryFolder, 0), 0u) << memoryImage;
        EXPECT_TRUE(std::filesystem::is_regular_file(memoryImage)) << memoryImage;
        loaded.document.reset();
        fromMemory.document.reset();
        EXPECT_FALSE(std::filesystem::exists(folder));
        EXPECT_FALSE(std::filesystem::exists(memoryFolder));
    }
}

// Which scene an archive shows: the one its manifest names after the document's '#', else the root
// document's own, which may lie in another document of the archive.
TEST(FcdArchive, ShowsTheSceneTheManifestOrTheRootDocumentNames) {
    const auto collada = [](const std::string& body) {
        return "<?xml version=\"1.0\"?><COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
               "version=\"1.4.1\">" +
               body + "</COLLADA>";
    };
    const std::string twoScenes = collada(
        "<library_visual_scenes><visual_scene id=\"first\"><node id=\"a\"/></visual_scene><visual_scene "
        "id=\"second\"><node id=\"b\"/></visual_scene></library_visual_scenes><scene><instance_visual_scene "
        "url=\"#first\"/></scene>");
    const std::string sceneElsewhere = collada("<scene><instance_visual_scene url=\"parts/lib.dae#inner\"/></scene>");
    const std::string library = collada(
        "<library_visual_scenes><visual_scene id=\"inner\"><node id=\"inside\"/></visual_scene>"
        "</library_visual_scenes>");
    const struct {
        const char* name;
        std::vector<ZipEntrySpec> entries;
        const char* scene;
        const char* firstNode;
        const char* reportPart;  // null: no report
    } cases[] = {
        {"manifest naming a scene",
         {{"manifest.xml", "<dae_root>./scenes/main%20file.dae#second</dae_root>"},
          {"scenes/main file.dae", twoScenes}},
         "second",
         "b",
         nullptr},
        {"manifest naming a scene the document lacks",
         {{"manifest.xml", "<dae_root>main.dae#gone</dae_root>"}, {"main.dae", twoScenes}},
         "first",
         "a",
         "manifest names visual scene \"gone\", which the document lacks"},
        {"scene in another document of the archive",
         {{"manifest.xml", "<dae_root>root.dae</dae_root>"}, {"root.dae", sceneElsewhere}, {"parts/lib.dae", library}},
         "inner",
         "inside",
         nullptr},
        {"manifest naming the scene in the other document",
         {{"manifest.xml", "<dae_root>root.dae#inner</dae_root>"},
          {"root.dae", sceneElsewhere},
          {"parts/lib.dae", library}},
         "inner",
         "inside",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile archive(MakeZip(c.entries));
        const Loaded loaded = LoadPath(archive.path.string());
        ASSERT_TRUE(loaded.ok) << ::testing::PrintToString(loaded.reports);
        if (c.reportPart == nullptr) {
            EXPECT_THAT(loaded.reports, ::testing::IsEmpty());
        } else {
            EXPECT_TRUE(loaded.Reported(c.reportPart)) << ::testing::PrintToString(loaded.reports);
        }
        const FCDSceneNode* root = loaded.document->GetVisualSceneInstance();
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->GetDaeId(), c.scene);
        ASSERT_EQ(root->GetChildrenCount(), 1u);
        EXPECT_EQ(root->GetChild(0)->GetDaeId(), c.firstNode);
    }
}

TEST(FcdArchive, RefusesDamagedAndHostileArchivesWithAReport) {
    const std::string scene = Document("x.png");
    const std::string zip = MakeZip({{"scene.dae", scene}});
    const struct {
        const char* name;
        std::string bytes;
        const char* reportPart;
    } cases[] = {
        {"manifest naming a missing document",
         MakeZip({{"manifest.xml", "<dae_root>./gone.dae</dae_root>"}, {"scene.dae", scene}}),
         "manifest.xml names \"./gone.dae\""},
        {"manifest naming a missing document and a scene",
         MakeZip({{"manifest.xml", "<dae_root>gone.dae#main</dae_root>"}, {"scene.dae", scene}}),
         "manifest.xml names \"gone.dae\" as the root document"},
        {"manifest leaving the archive", MakeZip({{"manifest.xml", "<dae_root>../scene.dae</dae_root>"}}),
         "does not hold"},
        {"no document", MakeZip({{"readme.txt", "hello"}}), "no .dae document"},
        {"two documents, no manifest", MakeZip({{"a.dae", scene}, {"b.dae", scene}}), "several .dae documents"},
        {"truncated", zip.substr(0, zip.size() / 2), "damaged .zae archive"},
        {"zip bomb: declared sizes past the bound", MakeZip({{"scene.dae", scene}, {"huge.bin", "x", 0xF0000000}}),
         "unpacks to more than"},
        {"zip bomb: many large entries",
         MakeZip({{"scene.dae", scene}, {"a.bin", "x", 600 << 20}, {"b.bin", "x", 600 << 20}}), "unpacks to more than"},
        {"entry larger than it declares", MakeZip({{"scene.dae", scene, 100}}), "scene.dae"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile archive(c.bytes);
        const Loaded loaded = LoadPath(archive.path.string());
        EXPECT_FALSE(loaded.ok);
        ASSERT_FALSE(loaded.reports.empty());
        EXPECT_THAT(loaded.reports.back(), ::testing::HasSubstr(archive.path.string()));
        EXPECT_TRUE(loaded.Reported(c.reportPart)) << ::testing::PrintToString(loaded.reports);
        EXPECT_TRUE(loaded.document->unpackedFolder.empty());
    }
}

TEST(FcdArchive, EntriesNamedOutsideTheFolderAreSkipped) {
    const std::string tag = std::to_string(test_platform::ProcessId());
    const std::filesystem::path temp = std::filesystem::temp_directory_path();
    const std::string escapes[] = {"../escaped_" + tag, "a/../../escaped2_" + tag, "..\\escaped3_" + tag,
                                   (temp / ("absolute_" + tag)).string(), "C:/absolute_" + tag};
    std::vector<ZipEntrySpec> entries{{"scene.dae", Document("x.png")}};
    for (const std::string& name : escapes) entries.push_back({name, "outside"});
    TempFile archive(MakeZip(entries));
    const Loaded loaded = LoadPath(archive.path.string());
    ASSERT_TRUE(loaded.ok) << ::testing::PrintToString(loaded.reports);
    for (const std::string& name : escapes) {
        EXPECT_TRUE(loaded.Reported("\"" + name + "\" would unpack outside")) << name;
    }
    for (const char* left : {"escaped_", "escaped2_", "escaped3_", "absolute_"}) {
        EXPECT_FALSE(std::filesystem::exists(temp / (left + tag))) << left;
    }
    EXPECT_FALSE(std::filesystem::exists(temp / ("..\\escaped3_" + tag)));
}

bool LibzipMapped() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find("/libzip.so") != std::string::npos) return true;
    }
    return false;
}

// libzip is not linked (neither the library nor this program links it): a process that reads no
// archive never maps it. Checked in a freshly started process, since other tests load archives.
TEST(FcdArchive, LibzipIsLoadedOnlyWhenAnArchiveIsMet) {
    const std::string savedStyle = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto libzip = [] { return LibzipMapped() ? "mapped" : "unmapped"; };
            auto result = [](bool ok) { return ok ? "loaded" : "failed"; };
            std::string seen = std::string("at start libzip ") + libzip();
            const bool document = LoadPath(WriteFile("plain.dae", Document("x.png"))).ok;
            seen += std::string("; document ") + result(document) + ", libzip " + libzip();
            {
                TempFile archive(MakeZip({{"scene.dae", Document("x.png")}}));
                const bool unpacked = LoadPath(archive.path.string()).ok;
                seen += std::string("; archive ") + result(unpacked) + ", libzip " + libzip();
            }
            std::fprintf(stderr, "%s\n", seen.c_str());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "at start libzip unmapped; document loaded, libzip unmapped; archive loaded, libzip mapped");
    GTEST_FLAG_SET(death_test_style, savedStyle);
}

TEST(FcdArchive, AZipLibraryThatCannotServeIsNamedWithWhatIsWrong) {
    const struct {
        const char* soname;
        const char* problemPart;
    } cases[] = {
        {"libscene-no-such-zip.so.0", "archives need libzip (libscene-no-such-zip.so.0), which cannot be loaded"},
        // Loads, but is not libzip.
        {"libz.so.1", "archives need libzip (libz.so.1), which cannot be loaded: it has no function zip_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.soname);
        EXPECT_THAT(fcd::ArchiveLibraryProblem(c.soname), ::testing::HasSubstr(c.problemPart));
    }
}

#else

TEST(FcdArchive, AnArchiveIsRefusedWithAClearReportWhenUnsupported) {
    TempFile archive(MakeZip({{"scene.dae", Document("x.png")}}));
    const Loaded loaded = LoadPath(archive.path.string());
    EXPECT_FALSE(loaded.ok);
    EXPECT_TRUE(loaded.Reported("archives are not supported in this build"));
}

#endif

}  // namespace
