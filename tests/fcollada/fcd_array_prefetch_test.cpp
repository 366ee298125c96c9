// Float arrays parsed on the second thread against the loading thread's own parsing: the same numbers
// and the same reports, whatever the array's text holds and wherever the file's chunks cut it.

#include <cstring>
#include <string>
#include <vector>

#include "platform/fcollada/fast_loader/fcd_array_prefetch.h"
#include "tests/fcollada/fcd_test_support.h"

namespace {

using fcdtest::Collada;
using fcdtest::FloatSource;
using fcdtest::Geometry;

fcdtest::Loaded Load(const std::string& path, bool parallel, fcd::PrefetchHooks* hooks = nullptr) {
    fcdtest::ReportCollector collector;
    fcdtest::Loaded loaded;
    FCollada::Initialize();
    loaded.document.reset(FCollada::NewTopDocument());
    loaded.document->parallelArraysFrom = parallel ? 0 : FCDocument::kNoParallelArrays;
    loaded.document->prefetchHooks = hooks;
    loaded.ok = FCollada::LoadDocumentFromFile(loaded.document.get(), path.c_str());
    FCollada::Release();
    loaded.reports = collector.reports();
    return loaded;
}

std::string Bits(const float* values, size_t count) {
    std::string out(count * sizeof(float), '\0');
    if (count > 0) std::memcpy(out.data(), values, out.size());
    return out;
}

// What was loaded from float arrays, bit for bit, and every report.
std::string Numbers(const fcdtest::Loaded& loaded) {
    std::string out = loaded.ok ? "loaded\n" : "failed\n";
    const FCDocument& document = *loaded.document;
    for (size_t g = 0; g < document.geometries.GetEntityCount(); ++g) {
        const FCDGeometryMesh* mesh = document.geometries.GetEntity(g)->GetMesh();
        for (size_t s = 0; mesh && s < mesh->GetSourceCount(); ++s) {
            const FCDGeometrySource* source = mesh->GetSource(s);
            out += source->GetDaeId() + " " + std::to_string(source->GetDataCount()) + " " +
                   Bits(source->GetData(), source->GetDataCount()) + "\n";
        }
    }
    for (const auto& curve : document.curves) {
        out += "curve " + std::to_string(curve->GetKeyCount()) + " " +
               Bits(curve->inputs.data(), curve->inputs.size()) + Bits(curve->outputs.data(), curve->outputs.size()) +
               "\n";
    }
    return out + fcdtest::Join(loaded.reports);
}

// Empty when equal; else where the two first differ and a little of each from there (the strings hold
// thousands of numbers' bits).
std::string FirstDifference(const std::string& a, const std::string& b) {
    if (a == b) return "";
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    return "byte " + std::to_string(at) + " of " + std::to_string(a.size()) + " / " + std::to_string(b.size()) + ": " +
           testing::PrintToString(a.substr(at, 40)) + " / " + testing::PrintToString(b.substr(at, 40));
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

std::string Mesh(const std::string& positions, int count, const std::string& extraSources = "") {
    return Geometry(positions, count, extraSources,
                    "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2</p>"
                    "</triangles>");
}

// Numbers of every length and form the common reader takes, with white space of every kind between
// them: long enough that the 256 kB chunks cut numbers, CR LF pairs and tags.
std::string ManyNumbers(size_t count) {
    static const char* kForms[] = {"0.043034583",
                                   "-12.5",
                                   "1e-3",
                                   "+7",
                                   "0",
                                   "-0",
                                   "3.4028235e38",
                                   "1.17549435e-38",
                                   "123456789012345678901234567890",
                                   "0.000000000000000000000000000000000001",
                                   "2.5E+2",
                                   ".5",
                                   "5.",
                                   "1.0000000596046448"};
    static const char* kSpaces[] = {" ", "\r\n", "\t", "\n", "\r", "  \r\n "};
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out += kForms[(i * 7) % std::size(kForms)];
        out += kSpaces[(i * 5) % std::size(kSpaces)];
    }
    return out;
}

TEST(ArrayPrefetch, GivesTheNumbersAndReportsOfTheLoadingThread) {
    const std::string nine = "0 0 0 1 0 0 0 1 0";
    const std::string many = ManyNumbers(120000);
    const std::string animation =
        "<library_animations><animation id=\"a\">" + FloatSource("t", "0 0.5\r\n1 1.5", 4) +
        FloatSource("x", "1 2 3 +4", 4) +
        "<sampler id=\"s\"><input semantic=\"INPUT\" source=\"#t\"/><input semantic=\"OUTPUT\" source=\"#x\"/>"
        "</sampler><channel source=\"#s\" target=\"n/tx\"/></animation></library_animations>"
        "<library_visual_scenes><visual_scene id=\"vs\"><node id=\"n\"><translate sid=\"tx\">0 0 0</translate>"
        "</node></visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#vs\"/></scene>";
    struct Case {
        const char* name;
        std::string bytes;
        bool taken;  // the second thread's numbers are used
    };
    const std::vector<Case> cases = {
        {"plain", Collada(Mesh(nine, 3)), true},
        {"line ends", Collada(Mesh("0 0 0\r\n1 0 0\r0 1 0\n", 3)), true},
        {"byte-order mark", "\xEF\xBB\xBF" + Collada(Mesh(nine, 3)), true},
        {"many numbers cut by chunks", Collada(Mesh(many, 40000)), true},
        {"an attribute holding a tag end",
         Replaced(Collada(Mesh(nine, 3)), "<float_array id=\"pos-a\"", "<float_array name='a>b' id=\"pos-a\""), true},
        {"animation sources", Collada(animation), true},
        {"an entity", Collada(Mesh("0 0 0 1 0&#32;0 0 1 0", 3)), false},
        {"a comment inside", Collada(Mesh("0 0 0 1 0 <!-- x --> 0 0 1 0", 3)), false},
        {"character data", Collada(Mesh("<![CDATA[0 0 0 1 0 0 0 1 0]]>", 3)), false},
        {"a token that is not a number", Collada(Mesh("0 0 0 1 x 0 0 1 0", 3)), false},
        // Reports name the line: the second thread finds where lines start while it reads.
        {"a report after lines of every ending",
         "\xEF\xBB\xBF" + Replaced(Collada(Mesh("0 0 0 1 x 0 0 1 0", 3)), "<library_geometries>",
                                   "\r\n\r\n\n\r<library_geometries>"),
         false},
        {"forms only the slow reader decides", Collada(Mesh("1e5000 0 0 inf 0 0 nan 1 0", 3)), false},
        {"a sign alone", Collada(Mesh("0 0 0 1 + 0 0 1 0", 3)), false},
        {"numbers beyond float", Collada(Mesh("-2.874394e-051 0 0 1 4e38 0 0 1 -1e-400", 3)), false},
        {"a number beyond float among many", Collada(Mesh(many + " 1e-60", 40001)), false},
        {"a number longer than a chunk", Collada(Mesh("0." + std::string(300000, '0') + "1 0 0 1 0 0 0 1 0", 3)),
         false},
        {"an empty array beside a full one",
         Collada(Mesh(nine, 3, "<source id=\"e\"><float_array id=\"e-a\" count=\"0\"/></source>")), true},
        {"the file ends inside an array", Collada(Mesh(nine, 3)).substr(0, Collada(Mesh(nine, 3)).find("1 0 0 0 1")),
         false},
        {"a count far beyond the text", Replaced(Collada(Mesh(nine, 3)), "count=\"9\"", "count=\"99999999999\""), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = fcdtest::WriteFile("prefetch.dae", c.bytes);
        const fcdtest::Loaded serial = Load(path, false);
        fcd::PrefetchHooks hooks;
        const fcdtest::Loaded parallel = Load(path, true, &hooks);
        EXPECT_EQ(FirstDifference(Numbers(parallel), Numbers(serial)), "");
        if (c.taken) {
            EXPECT_GT(hooks.taken, 0u) << "the second thread's numbers were not used";
        }
    }
}

// With the second thread held at a chosen place, the loading thread takes the last arrays whole and splits
// the one the second thread is in: whatever the texts hold, the numbers and reports are the loader's own.
TEST(ArrayPrefetch, SharesArraysWithTheLoadingThreadAndGivesTheSameNumbers) {
    const std::string many = ManyNumbers(40000);
    auto mesh = [&](const std::string& positions, const std::string& extra = "") {
        return Collada(Mesh(positions, 13334, extra));
    };
    const std::string twoMore = FloatSource("n", many, 40000) + FloatSource("u", many, 40000);
    struct Case {
        const char* name;
        std::string bytes;
        size_t pauseAfter;  // numbers of the first array read before the second thread waits
        size_t claimed;     // arrays the loading thread read whole
        size_t split;       // arrays read in two parts and handed over
    };
    const std::vector<Case> cases = {
        {"the last arrays taken, the first split", mesh(many, twoMore), 1000, 2, 1},
        {"split before the first number", mesh(many), 0, 0, 1},
        {"a bad token in the loading thread's part", mesh(many + " x 1"), 1000, 0, 0},
        {"a bad token in the second thread's part", mesh("0 x " + many), 0, 0, 0},
        {"a number beyond float in the loading thread's part", mesh(many + " 1e-60 1"), 1000, 0, 0},
        {"a number beyond float in the second thread's part", mesh("0 -1e50 " + many), 0, 0, 0},
        {"an entity in the loading thread's part", mesh(many + "&#32;1"), 1000, 0, 1},
        {"a comment in the loading thread's part", mesh(many + "<!-- c --> 5 6"), 1000, 0, 1},
        {"a comment in the second thread's part", mesh(ManyNumbers(2000) + "<!-- c --> " + many), 1000, 0, 0},
        {"taken whole: character data and entities",
         mesh(many, FloatSource("n", "<![CDATA[" + many + "]]>", 40000) + FloatSource("u", many + "&#32;7", 40000)),
         1000, 2, 1},
        {"taken whole: a bad token", mesh(many, FloatSource("n", many + " y", 40000)), 1000, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = fcdtest::WriteFile("sharing.dae", c.bytes);
        const fcdtest::Loaded serial = Load(path, false);
        fcd::PrefetchHooks hooks;
        hooks.pauseArray = 0;
        hooks.pauseNumbers = c.pauseAfter;
        const fcdtest::Loaded parallelLoad = Load(path, true, &hooks);
        EXPECT_EQ(FirstDifference(Numbers(parallelLoad), Numbers(serial)), "");
        EXPECT_EQ(hooks.claimed, c.claimed);
        EXPECT_EQ(hooks.split, c.split);
    }
}

// UTF-16 text is converted before parsing, so its offsets are not the file's: the loading thread reads it.
TEST(ArrayPrefetch, LeavesConvertedTextToTheLoadingThread) {
    const std::string utf8 = Collada(Mesh("0 0 0 1 0 0 0 1 0", 3));
    std::string utf16 = "\xFF\xFE";
    for (const char c : utf8) {
        utf16 += c;
        utf16 += '\0';
    }
    const std::string path = fcdtest::WriteFile("prefetch16.dae", utf16);
    fcd::PrefetchHooks hooks;
    const fcdtest::Loaded parallelLoad = Load(path, true, &hooks);
    EXPECT_EQ(hooks.taken, 0u);
    ASSERT_TRUE(parallelLoad.ok) << fcdtest::Join(parallelLoad.reports);
    EXPECT_EQ(Numbers(parallelLoad), Numbers(Load(path, false)));
}

}  // namespace

// Once read, the text of a large mesh array goes back to the system, unless something else may read it:
// a second accessor naming the array, or a reader outside the mesh naming its source, gets every number.
TEST(ArrayPrefetch, ArraysNamedFromElsewhereAreReadWholeByEveryReader) {
    const int count = 6000;  // 18,000 numbers: a large array, its text well over a few pages
    const std::string many = ManyNumbers(3 * count);
    std::string times;
    for (int i = 0; i < count; ++i) times += std::to_string(i) + " ";
    const std::string n = std::to_string(count);
    const std::string alias = "<source id=\"alias\"><technique_common><accessor source=\"#pos-a\" count=\"" + n +
                              "\" stride=\"3\"/></technique_common></source>";
    const std::string otherGeometry = "<geometry id=\"g2\"><mesh>" + alias + "</mesh></geometry>";
    const std::string animation =
        "<library_animations><animation id=\"a\">" + FloatSource("t", times, count) +
        "<sampler id=\"s\"><input semantic=\"INPUT\" source=\"#t\"/><input semantic=\"OUTPUT\" source=\"#pos\"/>"
        "</sampler><channel source=\"#s\" target=\"n/t\"/></animation></library_animations>" +
        fcdtest::Scene("<node id=\"n\"><translate sid=\"t\">0 0 0</translate></node>");
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"a second accessor in the mesh", Collada(Mesh(many, count, alias))},
        {"an accessor in another geometry",
         Replaced(Collada(Mesh(many, count)), "</geometry>", "</geometry>" + otherGeometry)},
        {"an animation naming the source", Collada(Mesh(many, count) + animation)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = fcdtest::WriteFile("read-twice.dae", c.bytes);
        for (const bool parallel : {false, true}) {
            const fcdtest::Loaded loaded = Load(path, parallel);
            ASSERT_TRUE(loaded.ok);
            EXPECT_EQ(fcdtest::Join(loaded.reports), "");
            const FCDGeometrySource* positions = loaded.document->geometries.GetEntity(0)->GetMesh()->GetSource(0);
            ASSERT_EQ(positions->GetDataCount(), size_t{3} * count);
            const std::string expected = Bits(positions->GetData(), positions->GetDataCount());
            std::vector<std::string> others;
            for (size_t g = 0; g < loaded.document->geometries.GetEntityCount(); ++g) {
                const FCDGeometryMesh* mesh = loaded.document->geometries.GetEntity(g)->GetMesh();
                for (size_t s = 0; mesh && s < mesh->GetSourceCount(); ++s) {
                    if (mesh->GetSource(s) == positions) continue;
                    others.push_back(Bits(mesh->GetSource(s)->GetData(), mesh->GetSource(s)->GetDataCount()));
                }
            }
            for (const auto& curve : loaded.document->curves)
                others.push_back(Bits(curve->outputs.data(), curve->outputs.size()));
            ASSERT_EQ(others.size(), 1u);
            EXPECT_EQ(FirstDifference(others[0], expected), "");
        }
    }
}

// Once a mesh's sources are read, the text between the large arrays of neighbouring sources goes back
// with the arrays' own: the sources' ids in it must still name them for the mesh's inputs, and a source
// between them that something else reads later must keep its text. Each document is loaded as it is,
// and with a geometry whose accessors name all three large arrays, so that none goes back: the same
// numbers and inputs come out.
TEST(ArrayPrefetch, NeighbouringArraysGoBackTogetherAndEverySourceIsStillFound) {
    const int count = 6000;
    const std::string normals = FloatSource("nrm", ManyNumbers(3 * count), count, 3);
    const std::string uvs = FloatSource("uv", ManyNumbers(3 * count), count, 3);
    const std::string body =
        "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>"
        "<input semantic=\"NORMAL\" source=\"#nrm\" offset=\"0\"/><input semantic=\"TEXCOORD\" source=\"#uv\" "
        "offset=\"0\" set=\"0\"/><input semantic=\"COLOR\" source=\"#small\" offset=\"0\"/><p>0 1 2</p></triangles>";
    const std::string small = FloatSource("small", "0.25 0.5 0.75 1 0.1 0.2 0.3 0.4 0 0 0 1", 3, 4);
    auto accessor = [](const std::string& array, int values, int stride) {
        return "<source id=\"k" + array + "\"><technique_common><accessor source=\"#" + array + "\" count=\"" +
               std::to_string(values) + "\" stride=\"" + std::to_string(stride) + "\"/></technique_common></source>";
    };
    // Loaded after the first geometry: it reads the small source's array there.
    const std::string readsSmall =
        "<geometry id=\"other\"><mesh>" + accessor("small-array", 3, 4) + "</mesh></geometry>";
    const std::string keeper = "<geometry id=\"keep\"><mesh>" + accessor("pos-a", count, 3) +
                               accessor("nrm-array", count, 3) + accessor("uv-array", count, 3) + "</mesh></geometry>";
    struct Case {
        const char* name;
        std::string sources;
        std::string geometries;
    };
    const std::vector<Case> cases = {
        {"three neighbours", normals + uvs + small, ""},
        {"a source between that another geometry reads", normals + small + uvs, readsSmall},
    };
    auto inputs = [](const fcdtest::Loaded& loaded) {
        std::string out;
        const FCDGeometryPolygons* group = loaded.document->geometries.GetEntity(0)->GetMesh()->GetPolygons(0);
        for (size_t i = 0; i < group->GetInputCount(); ++i) {
            const FCDGeometryPolygonsInput* input = group->GetInput(i);
            out += std::to_string(input->semantic) + " " + input->source->GetDaeId() + " " +
                   std::to_string(input->GetIndexCount()) + "\n";
        }
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string geometries = Geometry(ManyNumbers(3 * count), count, c.sources, body);
        const std::string document =
            Collada(Replaced(geometries, "</library_geometries>", c.geometries + "</library_geometries>"));
        const std::string kept = Replaced(document, "</library_geometries>", keeper + "</library_geometries>");
        for (const bool parallel : {false, true}) {
            SCOPED_TRACE(parallel ? "second thread" : "loading thread");
            const fcdtest::Loaded loaded = Load(fcdtest::WriteFile("neighbours.dae", document), parallel);
            const fcdtest::Loaded reference = Load(fcdtest::WriteFile("neighbours-kept.dae", kept), parallel);
            ASSERT_TRUE(loaded.ok);
            ASSERT_TRUE(reference.ok);
            EXPECT_EQ(fcdtest::Join(loaded.reports), "");
            EXPECT_EQ(inputs(loaded), "0 pos 3\n2 nrm 3\n5 uv 3\n9 small 3\n");
            EXPECT_EQ(inputs(loaded), inputs(reference));
            // The reference lists the keeping geometry's sources after these.
            const std::string numbers = Numbers(loaded);
            EXPECT_EQ(FirstDifference(numbers, Numbers(reference).substr(0, numbers.size())), "");
        }
    }
}
