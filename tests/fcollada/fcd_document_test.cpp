// Loading a file: failures, encodings, line numbers in reports, the asset record.

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/fcollada/fcd_load_context.h"
#include "tests/fcollada/fcd_test_support.h"

using namespace fcdtest;

namespace {

TEST(FcdDocument, DocumentLevelFailuresReturnFalseWithOneClearReport) {
    const std::string folder = TempFolder().string();
    // Reports name the file as it was given.
    const std::string broken = WriteFile("broken.dae", "<?xml version=\"1.0\"?>\n<COLLADA>\n  <asset>\n</COLLADA>\n");
    const std::string other = WriteFile("other.xml", "<?xml version=\"1.0\"?>\n\n<svg/>\n");
    const std::string empty = WriteFile("empty.dae", "");
    struct Case {
        const char* label;
        std::string path;
        std::string expectedReport;
    } cases[] = {
        {"missing file", folder + "/no_such_file.dae", folder + "/no_such_file.dae: cannot open file"},
        {"a folder", folder, folder + ": cannot open file"},
        {"not XML", broken, broken + ":4: "},
        {"not COLLADA", other, other + ":3: not a COLLADA document"},
        {"empty file", empty, empty + ":"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Loaded loaded = LoadPath(c.path);
        EXPECT_FALSE(loaded.ok);
        ASSERT_EQ(loaded.reports.size(), 1u) << Join(loaded.reports);
        EXPECT_EQ(loaded.reports[0].rfind(c.expectedReport, 0), 0u) << loaded.reports[0];
        EXPECT_EQ(loaded.document->GetVisualSceneInstance(), nullptr);
    }
}

TEST(FcdDocument, NullArgumentsFailWithoutCrashing) {
    ReportCollector collector;
    std::unique_ptr<FCDocument> document(FCollada::NewTopDocument());
    EXPECT_FALSE(FCollada::LoadDocumentFromFile(nullptr, "x.dae"));
    EXPECT_FALSE(FCollada::LoadDocumentFromFile(document.get(), nullptr));
    EXPECT_EQ(collector.reports().size(), 2u);
}

std::string Utf16(const std::string& utf8, bool bigEndian) {
    // Only ASCII and two-byte UTF-8 sequences occur in the test text.
    std::string out = bigEndian ? std::string("\xFE\xFF", 2) : std::string("\xFF\xFE", 2);
    for (size_t i = 0; i < utf8.size(); ++i) {
        unsigned c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0xC0) {
            c = ((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F);
        }
        const char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xFF);
        if (bigEndian) {
            out += high;
            out += low;
        } else {
            out += low;
            out += high;
        }
    }
    return out;
}

TEST(FcdDocument, EncodingsAreDetectedFromTheBytes) {
    const std::string text = Collada(
        "<library_visual_scenes><visual_scene id=\"s\">\n"
        "<node id=\"n\" name=\"W\xC3\xBCrfel\"/>\n"
        "<node id=\"bad\"><translate>1 2</translate></node>\n"
        "</visual_scene></library_visual_scenes>");
    struct Case {
        const char* label;
        std::string bytes;
    } cases[] = {
        {"utf-8", text},
        {"utf-8 with byte-order mark", "\xEF\xBB\xBF" + text},
        {"utf-16 little endian", Utf16(text, false)},
        {"utf-16 big endian", Utf16(text, true)},
        {"utf-16 little endian without mark", Utf16(text, false).substr(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Loaded loaded = LoadPath(WriteFile("encoding.dae", c.bytes));
        ASSERT_TRUE(loaded.ok) << Join(loaded.reports);
        const FCDSceneNode* node = NodeById(*loaded.document, "n");
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->GetName(), "W\xC3\xBCrfel");
        // The faulty translate sits on line 5 whatever the encoding.
        ASSERT_EQ(loaded.reports.size(), 1u) << Join(loaded.reports);
        EXPECT_NE(loaded.reports[0].find("encoding.dae:5: translate needs 3 numbers"), std::string::npos)
            << loaded.reports[0];
    }
}

TEST(FcdDocument, AssetGivesUpAxisUnitAndAuthoringTool) {
    struct Case {
        const char* asset;
        bool hasUpAxis;
        FMVector3 upAxis;
        bool hasUnits;
        float meters;
        size_t reports;
    } cases[] = {
        {"<asset><up_axis>Z_UP</up_axis><unit meter=\"0.01\" name=\"cm\"/></asset>", true, {0, 0, 1}, true, 0.01f, 0},
        {"<asset><up_axis> Y_UP </up_axis></asset>", true, {0, 1, 0}, false, 1.0f, 0},
        {"<asset><up_axis>X_UP</up_axis><unit/></asset>", true, {1, 0, 0}, true, 1.0f, 0},
        {"<asset><up_axis>W_UP</up_axis><unit meter=\"-2\"/></asset>", false, {0, 1, 0}, false, 1.0f, 2},
        {"", false, {0, 1, 0}, false, 1.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asset);
        const Loaded loaded = LoadBody(c.asset);
        ASSERT_TRUE(loaded.ok);
        const FCDAsset* asset = loaded.document->GetAsset();
        ASSERT_NE(asset, nullptr);
        EXPECT_EQ(asset->GetHasUpAxisFlag(), c.hasUpAxis);
        EXPECT_EQ(asset->GetUpAxis().x, c.upAxis.x);
        EXPECT_EQ(asset->GetUpAxis().y, c.upAxis.y);
        EXPECT_EQ(asset->GetUpAxis().z, c.upAxis.z);
        EXPECT_EQ(asset->GetHasUnitsFlag(), c.hasUnits);
        EXPECT_FLOAT_EQ(asset->GetUnitConversionFactor(), c.meters);
        EXPECT_EQ(loaded.reports.size(), c.reports) << Join(loaded.reports);
    }
    const Loaded loaded = LoadBody(
        "<asset><contributor><author>a</author></contributor>"
        "<contributor><authoring_tool> SketchUp 8 </authoring_tool></contributor></asset>");
    ASSERT_EQ(loaded.document->GetAsset()->GetContributorCount(), 2u);
    EXPECT_EQ(loaded.document->GetAsset()->GetContributor(0)->GetAuthoringTool(), "");
    EXPECT_EQ(loaded.document->GetAsset()->GetContributor(1)->GetAuthoringTool(), "SketchUp 8");
}

TEST(FcdDocument, LoadingAgainReplacesTheFormerContent) {
    std::unique_ptr<FCDocument> document(FCollada::NewTopDocument());
    const std::string first = WriteFile(
        "first.dae", Collada("<library_materials><material id=\"a\"/><material id=\"b\"/></library_materials>"));
    const std::string second =
        WriteFile("second.dae", Collada("<library_materials><material id=\"c\"/></library_materials>"));
    ASSERT_TRUE(FCollada::LoadDocumentFromFile(document.get(), first.c_str()));
    ASSERT_TRUE(FCollada::LoadDocumentFromFile(document.get(), second.c_str()));
    EXPECT_EQ(document->GetMaterialLibrary()->GetEntityCount(), 1u);
    EXPECT_EQ(document->GetMaterialLibrary()->FindDaeId("a"), nullptr);
    EXPECT_NE(document->GetMaterialLibrary()->FindDaeId("#c"), nullptr);
}

// Float lists take a shortcut for plain decimals; every value must still be bit for bit what
// from_chars gives, including ties, long mantissas, tiny and huge exponents and odd spellings.
TEST(FcdDocument, FloatListsMatchFromChars) {
    std::vector<std::string> tokens = {"0",
                                       "-0",
                                       "0.0",
                                       ".5",
                                       "5.",
                                       "1e",
                                       "1e+",
                                       "1E+3",
                                       "-1e-3",
                                       "007.250",
                                       "1e-45",
                                       "1.4e-45",
                                       "1.17549435e-38",
                                       "1.1754942e-38",
                                       "3.4028235e38",
                                       "3.4028236e38",
                                       "1e39",
                                       "16777217",
                                       "16777219",
                                       "9007199254740993",
                                       "0.1",
                                       "0.30000001192092896",
                                       "12345678901234567890",
                                       "1234567890123456789",
                                       "0.000000000000000000000000001",
                                       "4.5e-1",
                                       "inf",
                                       "-nan",
                                       "1.00000005960464477539062500",
                                       "1.0000000596046448",
                                       "0.10000000149011612"};
    // Random decimals around float's precision limits.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&] {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        return state;
    };
    for (int i = 0; i < 200000; ++i) {
        std::string token;
        if (next() % 4 == 0) token += '-';
        const int digits = 1 + static_cast<int>(next() % 20);
        const int point = static_cast<int>(next() % (digits + 1));
        for (int d = 0; d < digits; ++d) {
            if (d == point && d > 0) token += '.';
            token += static_cast<char>('0' + next() % 10);
        }
        if (next() % 3 == 0) token += "e" + std::to_string(static_cast<int>(next() % 90) - 45);
        tokens.push_back(token);
    }
    // Exact float values and the midpoints between neighbours, written out in full.
    for (int i = 0; i < 20000; ++i) {
        const float f = std::ldexp(static_cast<float>(next() % (1u << 24)), static_cast<int>(next() % 60) - 40);
        const double mid = (static_cast<double>(f) + static_cast<double>(std::nextafter(f, 1e30f))) / 2.0;
        char buffer[64];
        tokens.emplace_back(buffer, std::to_chars(buffer, buffer + sizeof buffer, mid).ptr);
        tokens.emplace_back(buffer, std::to_chars(buffer, buffer + sizeof buffer, f).ptr);
    }
    for (const std::string& token : tokens) {
        float expected = 0.0f;
        const auto result = std::from_chars(token.data(), token.data() + token.size(), expected);
        const bool ok = result.ec == std::errc() && result.ptr == token.data() + token.size();
        std::vector<float> values;
        ASSERT_EQ(ParseFloatList(token.c_str(), values), ok) << token;
        if (!ok) continue;
        ASSERT_EQ(values.size(), 1u) << token;
        uint32_t got, want;
        std::memcpy(&got, &values[0], 4);
        std::memcpy(&want, &expected, 4);
        ASSERT_EQ(got, want) << token;
    }
}

TEST(FcdDocument, NumberListsAndToFloat) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<float> values;
    } lists[] = {
        {"  1 -2.5\n\t+3e2 ", true, {1, -2.5f, 300}},
        {"", true, {}},
        {"1 2 x 4", false, {1, 2}},
        {"1 2abc", false, {1}},
    };
    for (const Case& c : lists) {
        SCOPED_TRACE(c.text);
        std::vector<float> values;
        EXPECT_EQ(ParseFloatList(c.text, values), c.ok);
        EXPECT_EQ(values, c.values);
    }
    std::vector<uint32_t> indices;
    EXPECT_TRUE(ParseUIntList("0 7 4294967295", indices));
    EXPECT_EQ(indices, (std::vector<uint32_t>{0, 7, 4294967295u}));
    indices.clear();
    EXPECT_FALSE(ParseUIntList("3 -1", indices));
    EXPECT_EQ(indices, std::vector<uint32_t>{3});
    std::vector<int32_t> signedValues;
    EXPECT_TRUE(ParseIntList("-1 +2", signedValues));
    EXPECT_EQ(signedValues, (std::vector<int32_t>{-1, 2}));
    struct FloatCase {
        const char* text;
        float value;
    } floats[] = {
        {"0.25", 0.25f}, {"  -3", -3.0f}, {"+2.5e1xyz", 25.0f},      {"abc", 0.0f},
        {"", 0.0f},      {nullptr, 0.0f}, {" 21,920870", 21.92087f}, {"0,5 2", 0.5f},
        {"1,2,3", 1.0f}, {"1, 2", 1.0f},  {"1e-50", 0.0f},           {"-1e50 2", -std::numeric_limits<float>::max()}};
    for (const FloatCase& c : floats)
        EXPECT_EQ(FUStringConversion::ToFloat(c.text), c.value) << (c.text ? c.text : "null");
}

// Some exporters write numbers with a decimal comma under a locale that uses one: a token with one comma
// between digits and no point is that decimal. A comma between numbers is none.
TEST(FcdDocument, DecimalCommaTokens) {
    struct Case {
        const char* token;
        bool ok;
        float value;
    } cases[] = {
        {"21,920870", true, 21.92087f},
        {"-0,5", true, -0.5f},
        {"+2,5", true, 2.5f},
        {"1,5e-3", true, 1.5e-3f},
        {"0,000000", true, 0.0f},
        {"1,", false, 0},
        {",5", false, 0},
        {"1,2,3", false, 0},
        {"1.5,2", false, 0},
        {"1,e3", false, 0},
        {"a,1", false, 0},
        {"1,2a", false, 0},
        {"12", false, 0},
        {"-,5", false, 0},
        {",", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        float value = -7.0f;
        EXPECT_EQ(ParseDecimalCommaToken(c.token, c.token + std::strlen(c.token), value), c.ok);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
        // Plain lists stay strict: the second thread reads only those, the rest is read again.
        std::vector<float> plain;
        if (std::strchr(c.token, ',') != nullptr) {
            EXPECT_FALSE(ParseFloatList(c.token, plain));
        }
    }
}

// A document written with decimal commas throughout reads as if written with points, whichever thread
// parses its arrays, with one report for the document; commas between numbers stay errors.
TEST(FcdDocument, DecimalCommasAreReadWhereverNumbersAre) {
    const std::string body =
        "<asset><unit meter=\"0,0254\"/></asset>"
        "<library_effects><effect id=\"fx\"><profile_COMMON><technique sid=\"t\"><phong>"
        "<diffuse><color>0,5 0,25 1 1</color></diffuse><shininess><float>12,5</float></shininess>"
        "</phong></technique></profile_COMMON></effect></library_effects>"
        "<library_lights><light id=\"l\"><technique_common><point><color>1 0,5 0</color>"
        "<linear_attenuation>0,125</linear_attenuation></point></technique_common></light></library_lights>"
        "<library_cameras><camera id=\"c\"><optics><technique_common><perspective><yfov>37,5</yfov>"
        "<znear>0,1</znear><zfar>100</zfar></perspective></technique_common></optics></camera></library_cameras>" +
        Geometry("21,920870 0 -1,5  1 0 0  1 1 0", 3, "", "") +
        "<library_visual_scenes><visual_scene id=\"s\"><node id=\"n\"><translate>1,5 -2,25 0</translate>"
        "</node></visual_scene></library_visual_scenes>";
    for (const bool secondThread : {false, true}) {
        SCOPED_TRACE(secondThread ? "arrays on the second thread" : "arrays on the loading thread");
        const Loaded loaded = LoadBody(body, "doc.dae", secondThread ? 0 : FCDocument::kNoParallelArrays);
        ASSERT_TRUE(loaded.ok);
        ASSERT_EQ(loaded.reports.size(), 1u) << Join(loaded.reports);
        EXPECT_TRUE(loaded.Reported("doc.dae:3: numbers are written with a decimal comma (\"0,0254\")"))
            << loaded.reports[0];
        EXPECT_EQ(loaded.document->GetAsset()->GetUnitConversionFactor(), 0.0254f);
        const auto* effect = static_cast<const FCDEffectStandard*>(
            loaded.document->effects.FindDaeId("fx")->FindProfile(FUDaeProfileType::COMMON));
        ASSERT_NE(effect, nullptr);
        EXPECT_EQ(effect->GetDiffuseColor().x, 0.5f);
        EXPECT_EQ(effect->GetDiffuseColor().y, 0.25f);
        EXPECT_EQ(effect->GetShininess(), 12.5f);
        const FCDLight* light = loaded.document->lights.FindDaeId("l");
        EXPECT_EQ(light->GetColor().y, 0.5f);
        EXPECT_EQ(light->GetLinearAttenuationFactor(), 0.125f);
        const FCDCamera* camera = loaded.document->cameras.FindDaeId("c");
        EXPECT_EQ(camera->GetFovY(), 37.5f);
        EXPECT_EQ(camera->GetNearZ(), 0.1f);
        const FCDGeometrySource* positions = loaded.document->geometries.FindDaeId("g")->GetMesh()->GetSource(0);
        ASSERT_EQ(positions->GetDataCount(), 9u);
        EXPECT_EQ(positions->GetData()[0], 21.92087f);
        EXPECT_EQ(positions->GetData()[2], -1.5f);
        const FCDTransform* translate = loaded.Node("n")->GetTransform(0);
        ASSERT_NE(translate, nullptr);
        EXPECT_EQ(translate->values, (std::vector<float>{1.5f, -2.25f, 0.0f}));
    }

    struct Case {
        const char* label;
        std::string body;
        const char* report;
    } errors[] = {
        {"comma and space between numbers", Geometry("1, 2 3  1 0 0  1 1 0", 3, "", ""),
         "array holds a value that is not a number"},
        {"space and comma between numbers", Geometry("1 ,2 3  1 0 0  1 1 0", 3, "", ""),
         "array holds a value that is not a number"},
        {"commas between numbers",
         "<library_visual_scenes><visual_scene id=\"s\"><node id=\"n\"><translate>1,2,3</translate>"
         "</node></visual_scene></library_visual_scenes>",
         "translate needs 3 numbers"},
    };
    for (const Case& c : errors) {
        SCOPED_TRACE(c.label);
        const Loaded loaded = LoadBody(c.body);
        ASSERT_TRUE(loaded.ok);
        EXPECT_TRUE(loaded.Reported(c.report)) << Join(loaded.reports);
        EXPECT_FALSE(loaded.Reported("decimal comma")) << Join(loaded.reports);
    }
}

// Exporters writing doubles leave numbers beyond single precision ("-2.874394e-051"): one that would
// round to zero reads as a zero of its sign, one that would overflow as the largest float of its sign,
// wherever numbers are and whichever thread parses the arrays; their count is reported once. Numbers
// float holds (a subnormal) are read as ever and not counted.
TEST(FcdDocument, NumbersBeyondFloatAreReadAsTheNearestItHolds) {
    constexpr float kMax = std::numeric_limits<float>::max();
    const std::string body =
        Geometry("-2.874394e-051 1e-60 4e38  -1e400 1e-40 0.0000001e-300  1e39 -100000000000000e-400 3", 3, "", "") +
        "<library_visual_scenes><visual_scene id=\"s\"><node id=\"n\"><translate>1e-50 0 -5e40</translate>"
        "</node></visual_scene></library_visual_scenes>";
    const std::vector<float> expected = {-0.0f, 0.0f, kMax, -kMax, 1e-40f, 0.0f, kMax, -0.0f, 3.0f};
    for (const bool secondThread : {false, true}) {
        SCOPED_TRACE(secondThread ? "arrays on the second thread" : "arrays on the loading thread");
        const Loaded loaded = LoadBody(body, "doc.dae", secondThread ? 0 : FCDocument::kNoParallelArrays);
        ASSERT_TRUE(loaded.ok);
        ASSERT_EQ(loaded.reports.size(), 1u) << Join(loaded.reports);
        EXPECT_TRUE(loaded.Reported("doc.dae:3: 9 numbers lie beyond single precision")) << loaded.reports[0];
        const FCDGeometrySource* positions = loaded.document->geometries.FindDaeId("g")->GetMesh()->GetSource(0);
        ASSERT_EQ(positions->GetDataCount(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(positions->GetData()[i], expected[i]) << i;
            EXPECT_EQ(std::signbit(positions->GetData()[i]), std::signbit(expected[i])) << i;
        }
        EXPECT_EQ(loaded.Node("n")->GetTransform(0)->values, (std::vector<float>{0.0f, 0.0f, -kMax}));
    }
    // The case met in a real file: the triangle keeps its third corner.
    const Loaded tiny = LoadPath(SCENE_TEST_CASES "/tiny_float.dae");
    ASSERT_EQ(tiny.reports.size(), 1u) << Join(tiny.reports);
    EXPECT_TRUE(tiny.Reported("tiny_float.dae:5: 1 number lies beyond single precision")) << tiny.reports[0];
    const FCDGeometryPolygons* triangle = tiny.document->geometries.FindDaeId("g")->GetMesh()->GetPolygons(0);
    EXPECT_EQ(triangle->GetFaceCount(), 1u);
}

}  // namespace

// The parser keeps a reference to an entity XML does not define as it is written: the first one is
// reported with its line, the rest counted; what comments and CDATA sections hold is text, not markup.
TEST(FcdDocument, UndefinedEntitiesAreReportedWithTheirLine) {
    struct Case {
        const char* label;
        std::string body;
        std::string expected;  // empty: nothing reported
    } cases[] = {
        {"one in a name", "<library_nodes>\n<node id=\"n\" name=\"a&bogus;b\"/></library_nodes>",
         ":4: entity \"&bogus;\" is not one XML defines; it is kept as written"},
        {"counted",
         "<library_nodes>\n\n<node id=\"n\" name=\"&x1;\"/><node id=\"m\" name=\"&x2;&x3;\"/></library_nodes>",
         ":5: entity \"&x1;\" is not one XML defines; it is kept as written (3 such references in the document)"},
        {"the XML ones and numeric ones",
         "<library_nodes><node id=\"n\" name=\"&lt;&gt;&amp;&apos;&quot;&#65;&#x42;\"/>"
         "</library_nodes>",
         ""},
        {"inside comments and CDATA",
         "<!-- &nbsp; --><library_nodes><node id=\"n\"><extra><technique profile=\"P\">"
         "<t><![CDATA[&copy; ]]></t></technique></extra></node></library_nodes>",
         ""},
        {"after a comment", "<!-- &nbsp; -->\n<library_nodes><node id=\"n\" name=\"&nbsp;\"/></library_nodes>",
         ":4: entity \"&nbsp;\" is not one XML defines; it is kept as written"},
        {"a bare ampersand is no reference", "<library_nodes><node id=\"n\" name=\"a & b &c\"/></library_nodes>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Loaded loaded = LoadBody(c.body);
        ASSERT_TRUE(loaded.ok) << Join(loaded.reports);
        if (c.expected.empty()) {
            EXPECT_TRUE(loaded.reports.empty()) << Join(loaded.reports);
            continue;
        }
        ASSERT_EQ(loaded.reports.size(), 1u) << Join(loaded.reports);
        EXPECT_EQ(loaded.reports[0], loaded.path + c.expected);
    }
    EXPECT_EQ(LoadBody("<library_nodes><node id=\"n\" name=\"a&bogus;b\"/></library_nodes>")
                  .document->nodes.FindDaeId("n")
                  ->GetName(),
              "a&bogus;b");
}

// Kinematics and physics have no place in the host: named once per document, and a document of nothing
// else (no scene named, nothing a scene places) says that nothing is imported. Several animation clips play
// as one.
TEST(FcdDocument, ContentTheHostCannotHoldIsNamed) {
    const std::string kinematics =
        "<library_joints><joint id=\"j\"><revolute sid=\"a\"><axis>0 0 1</axis></revolute></joint></library_joints>\n"
        "<library_kinematics_models><kinematics_model id=\"km\"><technique_common><instance_joint url=\"#j\" "
        "sid=\"j\"/></technique_common></kinematics_model></library_kinematics_models>";
    const std::string physics = "<library_physics_scenes><physics_scene id=\"ps\"/></library_physics_scenes>";
    const std::string clips =
        "<library_animation_clips>\n<animation_clip id=\"walk\" start=\"0\" end=\"1\"/>\n"
        "<animation_clip id=\"run\" start=\"1\" end=\"2\"/></library_animation_clips>";
    struct Case {
        const char* label;
        std::string body;
        std::vector<std::string> expected;
    } cases[] = {
        {"kinematics only",
         kinematics + "<scene><instance_kinematics_scene url=\"#ks\"/></scene>",
         {":3: the document holds kinematics only, which is left out (the host holds no joints, limits or kinematic "
          "chains): nothing is imported"}},
        {"kinematics and physics only",
         "\n" + physics + kinematics,
         {":4: the document holds kinematics and physics only, which is left out (the host holds no joints, limits "
          "or kinematic chains; the host simulates no rigid bodies): nothing is imported"}},
        {"physics beside a light, without a scene",
         "<library_lights><light id=\"l\"><technique_common><point><color>1 1 1</color></point></technique_common>"
         "</light></library_lights>\n" +
             physics,
         {":4: physics are left out: the host simulates no rigid bodies"}},
        {"kinematics and a scene that is not there",
         kinematics + "<scene><instance_visual_scene url=\"#nosuch\"/></scene>",
         {":4: visual scene \"#nosuch\" not found",
          ":3: kinematics are left out: the host holds no joints, limits or kinematic chains"}},
        {"beside a scene",
         kinematics + physics + Scene("<node id=\"n\"/>"),
         {":3: kinematics are left out: the host holds no joints, limits or kinematic chains",
          ":4: physics are left out: the host simulates no rigid bodies"}},
        {"two clips",
         clips + Scene("<node id=\"n\"/>"),
         {":4: 2 animation clips play as one animation: the host keeps one timeline, and every curve is sampled "
          "over it"}},
        {"one clip",
         "<library_animation_clips><animation_clip id=\"walk\"/></library_animation_clips>" + Scene("<node id=\"n\"/>"),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Loaded loaded = LoadBody(c.body, "kinematics.dae");
        ASSERT_TRUE(loaded.ok) << Join(loaded.reports);
        std::vector<std::string> expected;
        for (const std::string& line : c.expected) expected.push_back(loaded.path + line);
        EXPECT_EQ(loaded.reports, expected);
    }
}
