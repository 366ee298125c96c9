// Geometry: sources, the vertices redirection, index de-interleaving per primitive kind, and the
// faults that make a source or a group unusable.

#include <gtest/gtest.h>

#include "tests/fcollada/fcd_test_support.h"

using namespace fcdtest;

namespace {

using Indices = std::vector<uint32_t>;

Indices IndicesOf(const FCDGeometryPolygonsInput* input) {
    return input ? Indices(input->GetIndices(), input->GetIndices() + input->GetIndexCount()) : Indices{};
}

Indices Counts(const FCDGeometryPolygons* polygons) {
    return Indices(polygons->GetFaceVertexCounts(), polygons->GetFaceVertexCounts() + polygons->GetFaceCount());
}

const char* kFourPositions = "0 0 0  1 0 0  1 1 0  0 1 0";
const std::string kNormalAndUv =
    "<source id=\"nrm\"><float_array id=\"nrm-a\" count=\"12\">0 0 1  0 0 1  0 0 -1  0 0 -1</float_array>"
    "<technique_common><accessor source=\"#nrm-a\" count=\"4\" stride=\"3\"/></technique_common></source>"
    "<source id=\"uv\"><float_array id=\"uv-a\" count=\"8\">0 0 1 0 1 1 0 1</float_array>"
    "<technique_common><accessor source=\"#uv-a\" count=\"4\" stride=\"2\"/></technique_common></source>";

const FCDGeometryMesh* MeshOf(const Loaded& loaded) {
    const FCDGeometry* geometry = loaded.document->geometries.FindDaeId("g");
    return geometry ? geometry->GetMesh() : nullptr;
}

TEST(FcdGeometry, VerticesInputsStandInForTheVertexInput) {
    const std::string mesh =
        "<library_geometries><geometry id=\"g\"><mesh>"
        "<source id=\"pos\"><float_array id=\"pos-a\" count=\"12\">0 0 0 1 0 0 1 1 0 0 1 0</float_array>"
        "<technique_common><accessor source=\"#pos-a\" count=\"4\" stride=\"3\"/></technique_common></source>" +
        kNormalAndUv +
        "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#pos\"/><input semantic=\"NORMAL\" "
        "source=\"#nrm\"/></vertices>"
        "<triangles count=\"2\" material=\"m\">"
        "<input semantic=\"TEXCOORD\" source=\"#uv\" offset=\"1\" set=\"3\"/>"
        "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>"
        "<input semantic=\"TEXCOORD\" source=\"#uv\" offset=\"1\"/>"
        "<p>0 3  1 2  2 1   0 3  2 1  3 0</p></triangles></mesh></geometry></library_geometries>";
    const Loaded loaded = LoadBody(mesh);
    ASSERT_TRUE(loaded.ok);
    EXPECT_TRUE(loaded.reports.empty()) << Join(loaded.reports);
    const FCDGeometryPolygons* polygons = MeshOf(loaded)->GetPolygons(0);
    ASSERT_NE(polygons, nullptr);
    EXPECT_EQ(polygons->GetPrimitiveType(), FCDGeometryPolygons::POLYGONS);
    EXPECT_EQ(polygons->GetMaterialSemantic(), "m");
    const FCDGeometryPolygonsInput* position = polygons->FindInput(FUDaeGeometryInput::POSITION);
    const FCDGeometryPolygonsInput* normal = polygons->FindInput(FUDaeGeometryInput::NORMAL);
    ASSERT_NE(position, nullptr);
    ASSERT_NE(normal, nullptr);
    EXPECT_EQ(IndicesOf(position), (Indices{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(IndicesOf(normal), IndicesOf(position));
    EXPECT_EQ(position->GetSource()->GetDaeId(), "pos");
    EXPECT_EQ(normal->GetSource()->GetStride(), 3u);
    std::vector<FCDGeometryPolygonsInput*> texcoords;
    polygons->FindInputs(FUDaeGeometryInput::TEXCOORD, texcoords);
    ASSERT_EQ(texcoords.size(), 2u);
    // In the group's own order, with the set when one is given and -1 when not.
    EXPECT_EQ(texcoords[0]->GetSet(), 3);
    EXPECT_EQ(texcoords[1]->GetSet(), -1);
    EXPECT_EQ(IndicesOf(texcoords[0]), (Indices{3, 2, 1, 3, 1, 0}));
    EXPECT_EQ(IndicesOf(texcoords[1]), IndicesOf(texcoords[0]));
    EXPECT_EQ(texcoords[0]->GetSource()->GetValueCount(), 4u);
    EXPECT_EQ(Counts(polygons), (Indices{3, 3}));
    EXPECT_EQ(polygons->GetFaceVertexCount(), 6u);
}

// An offset whose indices equal the first offset's reads that list (as inputs sharing an offset do); a
// single index apart keeps two, wherever it is, unless its face is dropped.
// A mesh has exactly one <vertices>, so a VERTEX input naming anything else (a wrong id, none at all)
// can only mean that one: every group reads it, and the mesh reports the name once.
TEST(FcdGeometry, VertexInputNamingNoVerticesReadsTheMeshsOne) {
    const std::string groups =
        "<triangles count=\"1\" material=\"a\"><input semantic=\"VERTEX\" source=\"#w\" offset=\"0\"/>"
        "<p>0 1 2</p></triangles>"
        "<triangles count=\"1\" material=\"b\"><input semantic=\"VERTEX\" source=\"\" offset=\"0\"/>"
        "<p>0 2 3</p></triangles>"
        "<triangles count=\"1\" material=\"c\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>"
        "<p>3 2 1</p></triangles>";
    const Loaded loaded = LoadBody(Geometry(kFourPositions, 4, "", groups));
    ASSERT_TRUE(loaded.ok);
    const FCDGeometryMesh* mesh = MeshOf(loaded);
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->GetPolygonsCount(), 3u);
    const Indices expected[] = {{0, 1, 2}, {0, 2, 3}, {3, 2, 1}};
    for (size_t g = 0; g < 3; ++g) {
        const FCDGeometryPolygonsInput* position = mesh->GetPolygons(g)->FindInput(FUDaeGeometryInput::POSITION);
        ASSERT_NE(position, nullptr) << "group " << g;
        EXPECT_EQ(position->GetSource(), mesh->GetSource(0));
        EXPECT_EQ(IndicesOf(position), expected[g]);
    }
    ASSERT_EQ(loaded.reports.size(), 1u) << Join(loaded.reports);
    EXPECT_TRUE(loaded.Reported("vertices \"#w\" not found; the mesh's <vertices> \"v\" read instead"))
        << loaded.reports[0];
}

TEST(FcdGeometry, OffsetsHoldingEqualIndicesReadOneList) {
    struct Case {
        const char* p;
        Indices position, normal, uv;
        bool uvShares, normalShares;
        const char* report = nullptr;  // the one report expected, in part
    };
    const Case cases[] = {
        {"0 3 0  1 2 1  2 1 2   0 3 0  2 1 2  3 0 3",
         {0, 1, 2, 0, 2, 3},
         {3, 2, 1, 3, 1, 0},
         {0, 1, 2, 0, 2, 3},
         true,
         false},
        {"0 0 0  1 1 1  2 2 2   0 0 0  2 2 2  3 3 2",
         {0, 1, 2, 0, 2, 3},
         {0, 1, 2, 0, 2, 3},
         {0, 1, 2, 0, 2, 2},
         false,
         true},
        // The only index apart is in a face dropped for a position beyond the source.
        {"0 0 0  1 1 1  2 2 2   0 0 0  2 2 2  9 9 3",
         {0, 1, 2},
         {0, 1, 2},
         {0, 1, 2},
         true,
         true,
         "1 of 2 faces dropped"},
        // A list ending inside a vertex: the part read goes, from the lists kept and the ones not.
        {"0 0 0  1 1 1  2 2 2   0 0 0  2 2 2  3 3 3  1 1",
         {0, 1, 2, 0, 2, 3},
         {0, 1, 2, 0, 2, 3},
         {0, 1, 2, 0, 2, 3},
         true,
         true,
         "ends inside a vertex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p);
        const std::string mesh =
            "<library_geometries><geometry id=\"g\"><mesh>"
            "<source id=\"pos\"><float_array id=\"pos-a\" count=\"12\">" +
            std::string(kFourPositions) +
            "</float_array><technique_common><accessor source=\"#pos-a\" count=\"4\" stride=\"3\"/>"
            "</technique_common></source>" +
            kNormalAndUv +
            "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#pos\"/></vertices>"
            "<triangles count=\"2\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>"
            "<input semantic=\"NORMAL\" source=\"#nrm\" offset=\"1\"/>"
            "<input semantic=\"TEXCOORD\" source=\"#uv\" offset=\"2\"/><p>" +
            c.p + "</p></triangles></mesh></geometry></library_geometries>";
        const Loaded loaded = LoadBody(mesh);
        ASSERT_TRUE(loaded.ok);
        if (c.report == nullptr) {
            EXPECT_TRUE(loaded.reports.empty()) << Join(loaded.reports);
        } else {
            ASSERT_EQ(loaded.reports.size(), 1u) << Join(loaded.reports);
            EXPECT_NE(loaded.reports[0].find(c.report), std::string::npos) << loaded.reports[0];
        }
        const FCDGeometryPolygons* polygons = MeshOf(loaded)->GetPolygons(0);
        const FCDGeometryPolygonsInput* position = polygons->FindInput(FUDaeGeometryInput::POSITION);
        const FCDGeometryPolygonsInput* normal = polygons->FindInput(FUDaeGeometryInput::NORMAL);
        const FCDGeometryPolygonsInput* uv = polygons->FindInput(FUDaeGeometryInput::TEXCOORD);
        ASSERT_TRUE(position && normal && uv);
        EXPECT_EQ(IndicesOf(position), c.position);
        EXPECT_EQ(IndicesOf(normal), c.normal);
        EXPECT_EQ(IndicesOf(uv), c.uv);
        EXPECT_EQ(uv->GetIndices() == position->GetIndices(), c.uvShares);
        EXPECT_EQ(normal->GetIndices() == position->GetIndices(), c.normalShares);
    }
}

TEST(FcdGeometry, EachPrimitiveKindGivesItsFacesAndIndices) {
    struct Case {
        const char* label;
        std::string group;
        FCDGeometryPolygons::PrimitiveType type;
        Indices faceCounts;
        Indices holeCounts;
        Indices positions;
        Indices faceHoles = {};
    } cases[] = {
        {"polylist",
         "<polylist count=\"2\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>"
         "<input semantic=\"NORMAL\" source=\"#nrm\" offset=\"1\"/><vcount>3 4</vcount>"
         "<p>0 0 1 0 2 0  3 1 2 1 1 1 0 1</p></polylist>",
         FCDGeometryPolygons::POLYGONS,
         {3, 4},
         {},
         {0, 1, 2, 3, 2, 1, 0}},
        {"polygons with a hole",
         "<polygons count=\"2\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>"
         "<p>0 1 2 3</p><ph><p>3 2 1</p><h>0 1 2</h></ph></polygons>",
         FCDGeometryPolygons::POLYGONS,
         {4, 3},
         {3},
         {0, 1, 2, 3, 3, 2, 1, 0, 1, 2},
         {0, 1}},
        {"holes of two faces",
         "<polygons count=\"2\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>"
         "<ph><p>0 1 2 3</p><h>3 2 1</h><h>1 2 3</h></ph><ph><p>3 2 1</p><h>0 1 2</h></ph>"
         "<ph><p></p><h>2 1 0</h></ph></polygons>",
         FCDGeometryPolygons::POLYGONS,
         {4, 3},
         {3, 3, 3},
         {0, 1, 2, 3, 3, 2, 1, 3, 2, 1, 1, 2, 3, 0, 1, 2},
         {2, 1}},
        {"tristrips",
         "<tristrips count=\"2\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>"
         "<p>0 1 2 3</p><p>3 2 1</p></tristrips>",
         FCDGeometryPolygons::TRIANGLE_STRIPS,
         {4, 3},
         {},
         {0, 1, 2, 3, 3, 2, 1}},
        {"trifans",
         "<trifans count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2 3</p></trifans>",
         FCDGeometryPolygons::TRIANGLE_FANS,
         {4},
         {},
         {0, 1, 2, 3}},
        {"lines",
         "<lines count=\"2\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2 3</p></lines>",
         FCDGeometryPolygons::LINES,
         {2, 2},
         {},
         {0, 1, 2, 3}},
        {"linestrips",
         "<linestrips count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2</p></linestrips>",
         FCDGeometryPolygons::LINE_STRIPS,
         {3},
         {},
         {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Loaded loaded = LoadBody(Geometry(kFourPositions, 4, kNormalAndUv, c.group));
        EXPECT_TRUE(loaded.reports.empty()) << Join(loaded.reports);
        const FCDGeometryPolygons* polygons = MeshOf(loaded)->GetPolygons(0);
        ASSERT_NE(polygons, nullptr);
        EXPECT_EQ(polygons->GetPrimitiveType(), c.type);
        EXPECT_EQ(Counts(polygons), c.faceCounts);
        EXPECT_EQ(polygons->GetHoleFaceVertexCounts(), c.holeCounts);
        EXPECT_EQ(polygons->GetFaceHoleCounts(), c.faceHoles);
        EXPECT_EQ(IndicesOf(polygons->FindInput(FUDaeGeometryInput::POSITION)), c.positions);
        EXPECT_EQ(polygons->GetFaceVertexCount(), c.positions.size());
    }
}

TEST(FcdGeometry, FaceVertexOffsetsAddUpTheEarlierGroups) {
    const Loaded loaded =
        LoadBody(Geometry(kFourPositions, 4, "",
                          "<triangles count=\"1\" material=\"a\"><input semantic=\"VERTEX\" source=\"#v\" "
                          "offset=\"0\"/><p>0 1 2</p></triangles>"
                          "<lines count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1</p></lines>"
                          "<polylist count=\"1\" material=\"b\"><input semantic=\"VERTEX\" source=\"#v\" "
                          "offset=\"0\"/><vcount>4</vcount><p>0 1 2 3</p></polylist>"));
    const FCDGeometryMesh* mesh = MeshOf(loaded);
    ASSERT_EQ(mesh->GetPolygonsCount(), 3u);
    EXPECT_EQ(mesh->GetPolygons(0)->GetFaceVertexOffset(), 0u);
    EXPECT_EQ(mesh->GetPolygons(1)->GetFaceVertexOffset(), 3u);
    EXPECT_EQ(mesh->GetPolygons(2)->GetFaceVertexOffset(), 5u);
}

TEST(FcdGeometry, AccessorOffsetAndStrideSelectTheData) {
    const Loaded loaded = LoadBody(
        "<library_geometries><geometry id=\"g\"><mesh>"
        "<source id=\"s\"><float_array id=\"a\" count=\"8\">9 9 1 2 3 4 5 6</float_array>"
        "<technique_common><accessor source=\"#a\" offset=\"2\" count=\"2\" stride=\"3\"/></technique_common></source>"
        "</mesh></geometry></library_geometries>");
    EXPECT_TRUE(loaded.reports.empty()) << Join(loaded.reports);
    const FCDGeometrySource* source = MeshOf(loaded)->GetSource(0);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(std::vector<float>(source->GetData(), source->GetData() + source->GetDataCount()),
              (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(source->GetValueCount(), 2u);
}

TEST(FcdGeometry, FaultsAreReportedAndTheItemComesOutEmpty) {
    const std::string vertexOnly = "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>";
    struct Case {
        const char* label;
        std::string body;
        const char* report;
        size_t positionIndices;  // what the first group keeps
        size_t positionValues;   // numbers kept by the position source
    } cases[] = {
        {"index beyond the source",
         Geometry(kFourPositions, 4, "", "<triangles count=\"1\">" + vertexOnly + "<p>0 1 4</p></triangles>"),
         "index 4 beyond source \"pos\"", 0, 12},
        {"missing source",
         Geometry(kFourPositions, 4, "",
                  "<triangles count=\"1\">" + vertexOnly +
                      "<input semantic=\"NORMAL\" source=\"#nothing\" offset=\"0\"/><p>0 1 2</p></triangles>"),
         "source \"#nothing\" not found", 3, 12},
        {"a mesh without vertices",
         "<library_geometries><geometry id=\"g\"><mesh><source id=\"pos\"><float_array id=\"a\" count=\"12\">" +
             std::string(kFourPositions) +
             "</float_array><technique_common><accessor source=\"#a\" count=\"4\" stride=\"3\"/></technique_common>"
             "</source><triangles count=\"1\">" +
             vertexOnly + "<p>0 1 2</p></triangles></mesh></geometry></library_geometries>",
         "vertices \"#v\" not found", 0, 12},
        {"bad stride",
         "<library_geometries><geometry id=\"g\"><mesh><source id=\"pos\"><float_array id=\"a\" count=\"3\">0 0 "
         "0</float_array>"
         "<technique_common><accessor source=\"#a\" count=\"1\" stride=\"0\"/></technique_common></source>"
         "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#pos\"/></vertices>"
         "<triangles count=\"1\">" +
             vertexOnly + "<p>0 0 0</p></triangles></mesh></geometry></library_geometries>",
         "accessor stride is not a positive number", 0, 0},
        {"accessor count beyond the array",
         Geometry("0 0 0 1 0 0 1 1 0", 4, "", "<triangles count=\"1\">" + vertexOnly + "<p>0 1 2</p></triangles>"),
         "accessor reads 4 elements from an array that holds 3", 3, 9},
        {"triangle count that does not match",
         Geometry(kFourPositions, 4, "", "<triangles count=\"2\">" + vertexOnly + "<p>0 1 2 3</p></triangles>"),
         "triangles count 2 does not match 4 indexed vertices", 3, 12},
        {"vcount that does not match",
         Geometry(kFourPositions, 4, "",
                  "<polylist count=\"2\">" + vertexOnly + "<vcount>3 3</vcount><p>0 1 2 3 0</p></polylist>"),
         "vcount adds up to 6 vertices, the indices hold 5", 3, 12},
        {"index that is not a number",
         Geometry(kFourPositions, 4, "", "<triangles count=\"1\">" + vertexOnly + "<p>0 1 two</p></triangles>"),
         "not an index", 0, 12},
        {"array value that is not a number", Geometry("0 0 0 1 0 0 1 1 x 0 1 0", 4, "", ""),
         "array holds a value that is not a number", 0, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Loaded loaded = LoadBody(c.body);
        ASSERT_TRUE(loaded.ok);
        ASSERT_FALSE(loaded.reports.empty());
        bool found = false;
        for (const auto& report : loaded.reports) found = found || report.find(c.report) != std::string::npos;
        EXPECT_TRUE(found) << Join(loaded.reports);
        // Each report names the file and a line.
        EXPECT_NE(loaded.reports[0].find("doc.dae:"), std::string::npos) << loaded.reports[0];
        const FCDGeometryMesh* mesh = MeshOf(loaded);
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->GetSource(0)->GetDataCount(), c.positionValues);
        if (const FCDGeometryPolygons* polygons = mesh->GetPolygons(0)) {
            const FCDGeometryPolygonsInput* position = polygons->FindInput(FUDaeGeometryInput::POSITION);
            EXPECT_EQ(position ? position->GetIndexCount() : 0u, c.positionIndices);
            EXPECT_EQ(polygons->GetFaceVertexCount(), c.positionIndices);
            // A missing source's input is left out; the group keeps the others.
            EXPECT_EQ(polygons->FindInput(FUDaeGeometryInput::NORMAL), nullptr);
        }
    }
}

// A bad position index costs only the faces that hold it; a bad normal or texture-coordinate index
// costs nothing here (those corners go without that attribute when imported); any other input with a
// bad index or with values that are not numbers is dropped on its own and its faces kept. One report
// per group says what went.
TEST(FcdGeometry, DamageCostsOnlyTheFacesOrTheInputItTouches) {
    const std::string vertex = "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>";
    const std::string extraSources =
        kNormalAndUv +
        "<source id=\"col\"><float_array id=\"col-a\" count=\"6\">1 0 0 0 1 0</float_array>"
        "<technique_common><accessor source=\"#col-a\" count=\"2\" stride=\"3\"/></technique_common></source>"
        "<source id=\"bad\"><float_array id=\"bad-a\" count=\"6\">1 0 0 0 x 0</float_array>"
        "<technique_common><accessor source=\"#bad-a\" count=\"2\" stride=\"3\"/></technique_common></source>"
        "<source id=\"names\"><Name_array id=\"names-a\" count=\"2\">left right</Name_array>"
        "<technique_common><accessor source=\"#names-a\" count=\"2\" stride=\"1\"/></technique_common></source>";
    struct Case {
        const char* label;
        std::string group;
        const char* report;  // empty: none
        Indices positions;
        Indices faceCounts;
        Indices faceHoles;
        Indices normals;                    // the NORMAL input's indices, when it has one
        FUDaeGeometryInput::Semantic gone;  // an input that must not be there any more
        size_t inputs;                      // inputs the group keeps
    } cases[] = {
        {"bad position index in the second triangle",
         "<triangles count=\"3\">" + vertex + "<p>0 1 2  0 2 7  1 2 3</p></triangles>",
         "1 of 3 faces dropped, index 7 beyond source \"pos\"",
         {0, 1, 2, 1, 2, 3},
         {3, 3},
         {},
         {},
         FUDaeGeometryInput::UNKNOWN,
         1},
        {"bad normal index in the first face of a polylist costs that corner its normal",
         "<polylist count=\"2\">" + vertex +
             "<input semantic=\"NORMAL\" source=\"#nrm\" offset=\"1\"/>"
             "<vcount>4 3</vcount><p>0 0 1 9 2 0 3 0  0 1 2 1 3 1</p></polylist>",
         "input NORMAL: 1 of 7 corners with index 9 beyond source \"nrm\" of 4 values, which take their face's "
         "normal",
         {0, 1, 2, 3, 0, 2, 3},
         {4, 3},
         {},
         {0, 9, 0, 0, 1, 1, 1},
         FUDaeGeometryInput::UNKNOWN,
         2},
        {"bad texcoord indices in both faces cost those corners their texture coordinates",
         "<triangles count=\"2\">" + vertex +
             "<input semantic=\"TEXCOORD\" source=\"#uv\" offset=\"1\"/>"
             "<p>0 4 1 0 2 0  0 0 2 0 3 5</p></triangles>",
         "input TEXCOORD: 2 of 6 corners with index 4 beyond source \"uv\" of 4 values, which have no texture "
         "coordinate",
         {0, 1, 2, 0, 2, 3},
         {3, 3},
         {},
         {},
         FUDaeGeometryInput::UNKNOWN,
         2},
        {"bad colour index",
         "<triangles count=\"2\">" + vertex +
             "<input semantic=\"COLOR\" source=\"#col\" offset=\"1\"/>"
             "<p>0 0 1 1 2 7  0 0 2 0 3 0</p></triangles>",
         "input COLOR dropped, index 7 beyond source \"col\" of 2 values",
         {0, 1, 2, 0, 2, 3},
         {3, 3},
         {},
         {},
         FUDaeGeometryInput::COLOR,
         1},
        {"colour values that are not numbers",
         "<triangles count=\"1\">" + vertex +
             "<input semantic=\"COLOR\" source=\"#bad\" offset=\"1\"/>"
             "<p>0 0 1 0 2 0</p></triangles>",
         "input COLOR dropped, source \"bad\" holds values that are not numbers",
         {0, 1, 2},
         {3},
         {},
         {},
         FUDaeGeometryInput::COLOR,
         1},
        {"custom input over names",
         "<triangles count=\"1\">" + vertex +
             "<input semantic=\"CUSTOM\" source=\"#names\" offset=\"1\"/>"
             "<p>0 0 1 1 2 0</p></triangles>",
         "input of unknown semantic dropped",
         {0, 1, 2},
         {3},
         {},
         {},
         FUDaeGeometryInput::UNKNOWN,
         1},
        {"bad index in a hole takes its face",
         "<polygons count=\"2\">" + vertex +
             "<ph><p>0 1 2 3</p><h>3 8 1</h></ph><ph><p>3 2 1</p><h>0 1 2</h></ph>"
             "</polygons>",
         "1 of 2 faces dropped, index 8 beyond source \"pos\"",
         {3, 2, 1, 0, 1, 2},
         {3},
         {1},
         {},
         FUDaeGeometryInput::UNKNOWN,
         1},
        {"no damage",
         "<triangles count=\"1\">" + vertex + "<p>0 1 2</p></triangles>",
         "",
         {0, 1, 2},
         {3},
         {},
         {},
         FUDaeGeometryInput::UNKNOWN,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Loaded loaded = LoadBody(Geometry(kFourPositions, 4, extraSources, c.group));
        ASSERT_TRUE(loaded.ok);
        // The damaged sources are reported where they are read, whatever the group: keep the group's reports.
        std::vector<std::string> groupReports;
        for (const auto& report : loaded.reports) {
            for (const char* kind : {"triangles: ", "polylist: ", "polygons: "}) {
                if (report.find(kind) != std::string::npos) groupReports.push_back(report);
            }
        }
        if (*c.report == '\0') {
            EXPECT_TRUE(groupReports.empty()) << Join(groupReports);
        } else {
            ASSERT_EQ(groupReports.size(), 1u) << Join(groupReports);
            EXPECT_NE(groupReports[0].find(c.report), std::string::npos) << groupReports[0];
        }
        const FCDGeometryPolygons* polygons = MeshOf(loaded)->GetPolygons(0);
        ASSERT_NE(polygons, nullptr);
        EXPECT_EQ(IndicesOf(polygons->FindInput(FUDaeGeometryInput::POSITION)), c.positions);
        EXPECT_EQ(Counts(polygons), c.faceCounts);
        EXPECT_EQ(polygons->GetFaceHoleCounts(), c.faceHoles);
        EXPECT_EQ(polygons->GetFaceVertexCount(), c.positions.size());
        if (!c.normals.empty()) {
            EXPECT_EQ(IndicesOf(polygons->FindInput(FUDaeGeometryInput::NORMAL)), c.normals);
        }
        if (c.gone != FUDaeGeometryInput::UNKNOWN) {
            EXPECT_EQ(polygons->FindInput(c.gone), nullptr);
        }
        EXPECT_EQ(polygons->GetInputCount(), c.inputs);
    }
}

// An accessor that names an array which does not exist reads its own source's only array, and says so;
// with no such array, or several, the source comes out empty.
TEST(FcdGeometry, AccessorNamingAMissingArrayReadsItsSourcesOwnArray) {
    const struct {
        const char* label;
        std::string arrays;
        const char* report;
        size_t values;
    } cases[] = {
        {"one array", "<float_array id=\"a\" count=\"3\">1 2 3</float_array>",
         "array \"#missing\" not found, reading \"a\" of the same source", 3},
        {"two arrays",
         "<float_array id=\"a\" count=\"3\">1 2 3</float_array><float_array id=\"b\" count=\"3\">4 5 6</float_array>",
         "array \"#missing\" not found", 0},
        {"names only", "<Name_array id=\"a\" count=\"1\">x</Name_array>", "array \"#missing\" not found", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Loaded loaded =
            LoadBody("<library_geometries><geometry id=\"g\"><mesh><source id=\"s\">" + c.arrays +
                     "<technique_common><accessor source=\"#missing\" count=\"" + std::to_string(c.values) +
                     "\" stride=\"1\"/></technique_common></source>"
                     "</mesh></geometry></library_geometries>");
        ASSERT_EQ(loaded.reports.size(), 1u) << Join(loaded.reports);
        EXPECT_NE(loaded.reports[0].find(c.report), std::string::npos) << loaded.reports[0];
        const FCDGeometrySource* source = MeshOf(loaded)->GetSource(0);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->GetValueCount(), c.values);
        if (c.values == 3) {
            EXPECT_EQ(source->GetData()[2], 3.0f);
        }
    }
}

// Ids must be unique, but exporters repeat them across geometries (a source "verts" in each): a
// reference reads the element of that id nearest to it (a mesh its own sources and arrays), and the
// repetition is reported once per document. A source of another mesh that no id repeats is read too.
TEST(FcdGeometry, RepeatedIdsResolveToTheElementNearestTheReference) {
    const Loaded repeated = LoadPath(SCENE_TEST_CASES "/dup_ids.dae");
    ASSERT_TRUE(repeated.ok);
    ASSERT_EQ(repeated.reports.size(), 1u) << Join(repeated.reports);
    EXPECT_TRUE(repeated.Reported("id \"verts\" is given to 2 elements, and 2 more ids are repeated"))
        << repeated.reports[0];
    const struct {
        const char* id;
        std::vector<float> positions;
        size_t faces;
    } geometries[] = {{"g1", {0, 0, 0, 1, 0, 0, 0, 1, 0}, 1}, {"g2", {5, 0, 0, 6, 0, 0, 6, 1, 0, 5, 1, 0}, 2}};
    for (const auto& g : geometries) {
        SCOPED_TRACE(g.id);
        const FCDGeometryMesh* mesh = repeated.document->geometries.FindDaeId(g.id)->GetMesh();
        ASSERT_NE(mesh, nullptr);
        const FCDGeometryPolygons* polygons = mesh->GetPolygons(0);
        EXPECT_EQ(polygons->GetFaceCount(), g.faces);
        const FCDGeometrySource* positions = polygons->FindInput(FUDaeGeometryInput::POSITION)->GetSource();
        EXPECT_EQ(std::vector<float>(positions->GetData(), positions->GetData() + positions->GetValueCount() * 3),
                  g.positions);
    }

    // A source in another geometry, named by id: read into the mesh that names it.
    const Loaded shared = LoadBody(
        "<library_geometries><geometry id=\"h\"><mesh>"
        "<source id=\"shared\"><float_array id=\"shared-a\" count=\"9\">0 0 0 2 0 0 0 2 0</float_array>"
        "<technique_common><accessor source=\"#shared-a\" count=\"3\" stride=\"3\"/></technique_common></source>"
        "</mesh></geometry><geometry id=\"g\"><mesh><vertices id=\"v\"><input semantic=\"POSITION\" "
        "source=\"#shared\"/></vertices><triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" "
        "offset=\"0\"/><p>0 1 2</p></triangles></mesh></geometry></library_geometries>");
    EXPECT_TRUE(shared.reports.empty()) << Join(shared.reports);
    const FCDGeometryPolygons* polygons = MeshOf(shared)->GetPolygons(0);
    ASSERT_EQ(polygons->GetFaceCount(), 1u);
    const FCDGeometrySource* positions = polygons->FindInput(FUDaeGeometryInput::POSITION)->GetSource();
    ASSERT_EQ(positions->GetValueCount(), 3u);
    EXPECT_EQ(positions->GetData()[3], 2.0f);
}

}  // namespace
