#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "reader/collada_scene_reader.h"
#include "reader/reading_context.h"
#include "tests/fcollada/fcd_test_support.h"
#include "tests/reader/mesh_document.h"

using namespace scene_test;

namespace {

// <texture> of image t<index>.png; amount < 0 leaves the "MAX3D" technique out.
std::string Tex(int index, float amount = -1.0f, const std::string& texcoord = "CHANNEL1",
                const std::string& moreTechniques = "") {
    std::string text = "<texture texture=\"img" + std::to_string(index) + "\" texcoord=\"" + texcoord + "\">";
    if (amount >= 0.0f || !moreTechniques.empty()) {
        text += "<extra>";
        if (amount >= 0.0f)
            text += "<technique profile=\"MAX3D\"><amount>" + std::to_string(amount) + "</amount></technique>";
        text += moreTechniques + "</extra>";
    }
    return text + "</texture>";
}

std::string Diffuse(const std::string& textures) { return "<diffuse>" + textures + "</diffuse>"; }
std::string BumpExtra(const std::string& texture) {
    return "<extra><technique profile=\"MAX3D\"><bump>" + texture + "</bump></technique></extra>";
}

// One node "Box" with one triangle (texture-coordinate sets 1 and 2, in that order) bound through `symbol`
// to the material of that id.
std::string MaterialDocument(const std::string& phong, const std::string& techniqueExtra = "",
                             const std::string& symbol = "m", const std::string& bindingExtras = "",
                             const std::string& tool = "") {
    std::string images = "<library_images>";
    for (int i = 0; i < 10; ++i) {
        images +=
            "<image id=\"img" + std::to_string(i) + "\"><init_from>t" + std::to_string(i) + ".png</init_from></image>";
    }
    images += "</library_images>";
    const std::string sources =
        FloatSource("g-uv0", {0, 0, 1, 0, 0, 1}, 2) + FloatSource("g-uv1", {0, 0, 1, 0, 0, 1}, 2);
    const std::string group = "<triangles material=\"" + symbol + "\" count=\"1\">" + VertexInput("g", 0) +
                              "<input semantic=\"TEXCOORD\" source=\"#g-uv0\" offset=\"1\" set=\"1\"/>"
                              "<input semantic=\"TEXCOORD\" source=\"#g-uv1\" offset=\"2\" set=\"2\"/>"
                              "<p>0 0 0 1 1 1 2 2 2</p></triangles>";
    std::string text =
        ColladaText(images + "<library_geometries>" + MeshGeometry("g", {0, 0, 0, 1, 0, 0, 0, 1, 0}, group, sources) +
                        "</library_geometries>" + Material(symbol, phong, techniqueExtra),
                    Node("Box", InstanceGeometry("g", {symbol}, bindingExtras)));
    if (!tool.empty()) {
        text.replace(text.find("<asset>"), 7,
                     "<asset><contributor><authoring_tool>" + tool + "</authoring_tool></contributor>");
    }
    return text;
}

// The subset the document's only group yields.
bool SubsetOf(const std::string& text, MaterialSubset& subset) {
    ColladaSceneReader reader;
    std::vector<ImportedObject> objects;
    if (!CollectFrom(reader, text, SeparateObjects, objects) || objects.size() != 1 ||
        objects[0].materialSubsets.size() != 1) {
        return false;
    }
    subset = objects[0].materialSubsets[0];
    return true;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

void ExpectColor(const TextureStage& stage, int32_t op, int32_t arg1, int32_t arg2) {
    EXPECT_EQ(stage.colorOp, op);
    EXPECT_EQ(stage.colorArg1, arg1);
    EXPECT_EQ(stage.colorArg2, arg2);
}

void ExpectDisabled(const TextureStage& stage) {
    EXPECT_EQ(stage.colorOp, D3D::TOP_DISABLE);
    EXPECT_EQ(stage.alphaOp, D3D::TOP_DISABLE);
    EXPECT_TRUE(stage.file.empty());
}

}  // namespace

TEST(MaterialExtraction, OpacityAndBlending) {
    const struct {
        const char* name;
        std::string phong;
        std::string tool;
        bool alphaBlend;
        float opacity;
    } cases[] = {
        {"opaque", "", "", false, 1.0f},
        {"transparency 0.5", "<transparency><float>0.5</float></transparency>", "", true, 0.5f},
        {"SketchUp inverts", "<transparency><float>0.2</float></transparency>", "Google SketchUp 8", true, 0.8f},
        // Transparency in a texture blends by the texture; the constants alone set the opacity: the
        // factor where the mode scales the texture's value, full where it subtracts it.
        {"transparent texture", "<transparent>" + Tex(1) + "</transparent>", "", true, 1.0f},
        {"transparent texture with amount", "<transparent>" + Tex(1, 0.25f) + "</transparent>", "", true, 1.0f},
        {"transparent texture, A_ONE, factor 0.4",
         "<transparent opaque=\"A_ONE\">" + Tex(1) + "</transparent><transparency><float>0.4</float></transparency>",
         "", true, 0.4f},
        {"transparent texture, RGB_ZERO, factor 0.4",
         "<transparent opaque=\"RGB_ZERO\">" + Tex(1) + "</transparent><transparency><float>0.4</float></transparency>",
         "", true, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MaterialSubset subset;
        ASSERT_TRUE(SubsetOf(MaterialDocument(c.phong, "", "m", "", c.tool), subset));
        EXPECT_EQ(subset.name, "Box -> m-fx");
        EXPECT_EQ(subset.alphaBlend, c.alphaBlend);
        EXPECT_NEAR(subset.opacity, c.opacity, 1e-6);
        EXPECT_EQ(subset.sourceBlend, D3D::BLEND_SRCALPHA);
        EXPECT_EQ(subset.destBlend, D3D::BLEND_INVSRCALPHA);
        ASSERT_EQ(subset.stages.size(), 8u);
        // A transparency texture that scales the opacity is a stage of its own (TransparencyImagesReachTheHost).
        const bool carried =
            c.phong.find("<texture") != std::string::npos && c.phong.find("RGB_ZERO") == std::string::npos;
        EXPECT_EQ(subset.stages[0].colorOp, carried ? D3D::TOP_SELECTARG1 : D3D::TOP_DISABLE);
        for (size_t k = 1; k < subset.stages.size(); ++k) ExpectDisabled(subset.stages[k]);
    }
}

// The SketchUp rule of the document library reaches the subset: SketchUp 8 to 15 write opaque surfaces
// that COLLADA's formulas read as opaque, and they stay so; a mode-less <transparency> below opaque is
// what early versions inverted.
TEST(MaterialExtraction, SketchUpSurfacesThatTheDocumentMakesOpaqueStayOpaque) {
    const struct {
        const char* name;
        std::string phong;
        float opacity;
    } cases[] = {
        {"no transparency at all", "<diffuse><color>1 0 0 1</color></diffuse>", 1.0f},
        {"A_ONE, white, transparency 1",
         "<transparent opaque=\"A_ONE\"><color>1 1 1 1</color></transparent><transparency><float>1</float>"
         "</transparency>",
         1.0f},
        {"a glass: RGB_ZERO, grey 0.498",
         "<diffuse><color>0.5 0.5 0.5 0.502</color></diffuse><transparent opaque=\"RGB_ZERO\"><color>0.4980392 "
         "0.4980392 0.4980392 0.4980392</color></transparent><transparency><float>1</float></transparency>",
         0.5019608f},
        {"no mode, transparency 1 (opaque as written)", "<transparency><float>1</float></transparency>", 1.0f},
        {"no mode, transparency 0 (an early version's opaque)", "<transparency><float>0</float></transparency>", 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MaterialSubset subset;
        ASSERT_TRUE(SubsetOf(MaterialDocument(c.phong, "", "m", "", "SketchUp 15.3.331"), subset));
        EXPECT_NEAR(subset.opacity, c.opacity, 1e-5);
        EXPECT_EQ(subset.alphaBlend, c.opacity < 1.0f);
    }
}

TEST(MaterialExtraction, ColoursAndPower) {
    const struct {
        const char* shininess;
        float power;
    } cases[] = {{"0", 1.0f}, {"0.5", 10.48576f}, {"1", 100.0f}, {"0.00005", 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shininess);
        const std::string phong =
            "<emission><color>0.9 0.9 0.9 1</color></emission>"
            "<diffuse><color>0.2 0.4 0.6 0.8</color></diffuse>"
            "<specular><color>0.1 0.2 0.3 0.5</color></specular><shininess><float>" +
            std::string(c.shininess) + "</float></shininess>";
        // An emission level makes the emissive colour a multiple of the diffuse colour.
        const std::string level =
            "<extra><technique profile=\"FCOLLADA\"><emission_level><float>2</float>"
            "</emission_level></technique></extra>";
        MaterialSubset subset;
        ASSERT_TRUE(SubsetOf(MaterialDocument(phong, level), subset));
        EXPECT_NEAR(subset.power, c.power, 1e-3);
        EXPECT_FLOAT_EQ(subset.diffuse.g, 0.4f);
        EXPECT_FLOAT_EQ(subset.diffuse.a, 0.8f);
        EXPECT_FLOAT_EQ(subset.specular.b, 0.3f);
        EXPECT_FLOAT_EQ(subset.specular.a, 0.5f);
        EXPECT_FLOAT_EQ(subset.emissive.r, 0.4f);
        EXPECT_FLOAT_EQ(subset.emissive.b, 1.2f);
        EXPECT_FLOAT_EQ(subset.emissive.a, 1.0f);
    }
    MaterialSubset plain;
    ASSERT_TRUE(SubsetOf(MaterialDocument("<emission><color>0.9 0.8 0.7 0.5</color></emission>"), plain));
    EXPECT_FLOAT_EQ(plain.emissive.g, 0.8f);
    EXPECT_FLOAT_EQ(plain.emissive.a, 0.5f);
}

// The second diffuse layer blends by the texture factor, unless the binding marks a baked layer.
TEST(MaterialExtraction, SecondDiffuseLayer) {
    const struct {
        const char* symbol;
        float amount;  // of the second texture; < 0: none given
        int32_t colorOp;
        float textureFactor;
    } cases[] = {
        {"m", -1.0f, D3D::TOP_BLENDFACTORALPHA, 0.0f},
        {"m", 0.3f, D3D::TOP_BLENDFACTORALPHA, 0.7f},
        {"lightmap_baked", 0.3f, D3D::TOP_MODULATE, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.symbol) + " " + std::to_string(c.amount));
        MaterialSubset subset;
        ASSERT_TRUE(SubsetOf(MaterialDocument(Diffuse(Tex(0) + Tex(1, c.amount)), "", c.symbol), subset));
        EXPECT_FALSE(subset.alphaBlend);
        EXPECT_TRUE(EndsWith(subset.stages[0].file, "t0.png")) << subset.stages[0].file;
        EXPECT_TRUE(EndsWith(subset.stages[1].file, "t1.png")) << subset.stages[1].file;
        ExpectColor(subset.stages[0], D3D::TOP_MODULATE, D3D::TA_CURRENT, D3D::TA_TEXTURE);
        ExpectColor(subset.stages[1], c.colorOp, D3D::TA_CURRENT, D3D::TA_TEXTURE);
        EXPECT_NEAR(subset.textureFactor, c.textureFactor, 1e-6);
        // Without alpha blending the stages leave alpha alone.
        EXPECT_EQ(subset.stages[0].alphaOp, D3D::TOP_DISABLE);
        ExpectDisabled(subset.stages[2]);
    }
}

TEST(MaterialExtraction, LayerWithoutAmountBecomesThePreviousLayersAlpha) {
    MaterialSubset subset;
    ASSERT_TRUE(SubsetOf(MaterialDocument(Diffuse(Tex(0) + Tex(1, 0.5f) + Tex(2, 0.0f))), subset));
    EXPECT_TRUE(EndsWith(subset.stages[1].file, "t1.png"));
    EXPECT_TRUE(EndsWith(subset.stages[1].alphaFile, "t2.png")) << subset.stages[1].alphaFile;
    ExpectColor(subset.stages[1], D3D::TOP_BLENDTEXTUREALPHA, D3D::TA_TEXTURE, D3D::TA_CURRENT);
    ExpectDisabled(subset.stages[2]);
    EXPECT_TRUE(subset.stages[2].alphaFile.empty());
}

TEST(MaterialExtraction, AlphaOfDiffuseStagesWhenBlending) {
    // The transparent channel's own image adds its alpha; another image modulates.
    MaterialSubset subset;
    ASSERT_TRUE(
        SubsetOf(MaterialDocument(Diffuse(Tex(0) + Tex(1)) + "<transparent>" + Tex(1) + "</transparent>"), subset));
    EXPECT_TRUE(subset.alphaBlend);
    EXPECT_EQ(subset.stages[0].alphaOp, D3D::TOP_MODULATE);
    EXPECT_EQ(subset.stages[0].alphaArg1, D3D::TA_CURRENT);
    EXPECT_EQ(subset.stages[0].alphaArg2, D3D::TA_TEXTURE);
    EXPECT_EQ(subset.stages[1].alphaOp, D3D::TOP_ADDSMOOTH);
    EXPECT_EQ(subset.stages[1].alphaArg1, D3D::TA_DIFFUSE);
    EXPECT_EQ(subset.stages[1].alphaArg2, D3D::TA_TEXTURE);
}

TEST(MaterialExtraction, BumpLightMapAndReflectionStages) {
    const std::string bump = BumpExtra(Tex(5, 0.6f));
    const std::string reflection = "<reflective>" + Tex(6, 0.25f) + "</reflective>";

    MaterialSubset bumped;
    ASSERT_TRUE(SubsetOf(MaterialDocument(Diffuse(Tex(0)), bump), bumped));
    const TextureStage& bumpStage = bumped.stages[1];
    EXPECT_TRUE(EndsWith(bumpStage.file, "t5.png"));
    EXPECT_EQ(bumpStage.isBumpMap, 1);
    EXPECT_NEAR(bumpStage.bumpFactor, 0.3f, 1e-6);
    ExpectColor(bumpStage, D3D::TOP_BUMPENVMAP, D3D::TA_CURRENT, D3D::TA_TEXTURE);
    EXPECT_EQ(bumped.stages[2].file, std::string(1, kBuiltInImageMarker));
    ExpectColor(bumped.stages[2], D3D::TOP_MODULATE, D3D::TA_CURRENT, D3D::TA_TEXTURE);
    EXPECT_EQ(bumped.stages[2].texCoordIndex, 0x10001);
    ExpectDisabled(bumped.stages[3]);

    // The reflection takes the light map's stage; with no factor-blended layer it blends by the factor.
    MaterialSubset reflected;
    ASSERT_TRUE(SubsetOf(MaterialDocument(Diffuse(Tex(0)) + reflection, bump), reflected));
    EXPECT_EQ(reflected.stages[1].isBumpMap, 1);
    EXPECT_TRUE(EndsWith(reflected.stages[2].file, "t6.png")) << reflected.stages[2].file;
    EXPECT_EQ(reflected.stages[2].texCoordIndex, 0x30001);
    ExpectColor(reflected.stages[2], D3D::TOP_BLENDFACTORALPHA, D3D::TA_CURRENT, D3D::TA_TEXTURE);
    EXPECT_NEAR(reflected.textureFactor, 0.75f, 1e-6);
    ExpectDisabled(reflected.stages[3]);

    // After a factor-blended layer an opaque material blends the reflection by diffuse alpha.
    MaterialSubset layered;
    ASSERT_TRUE(SubsetOf(MaterialDocument(Diffuse(Tex(0) + Tex(1, 0.4f)) + reflection), layered));
    ExpectColor(layered.stages[2], D3D::TOP_BLENDDIFFUSEALPHA, D3D::TA_CURRENT, D3D::TA_TEXTURE);
    EXPECT_NEAR(layered.opacity, 0.75f, 1e-6);
    EXPECT_NEAR(layered.textureFactor, 0.6f, 1e-6);
    EXPECT_EQ(layered.stages[2].texCoordIndex, 0x30001);

    // ... and a blended one leaves the stage's colour settings as they were.
    MaterialSubset blended;
    ASSERT_TRUE(SubsetOf(MaterialDocument(Diffuse(Tex(0) + Tex(1, 0.4f)) + reflection +
                                          "<transparency><float>0.5</float></transparency>"),
                         blended));
    EXPECT_EQ(blended.stages[2].colorOp, D3D::TOP_DISABLE);
    EXPECT_TRUE(EndsWith(blended.stages[2].file, "t6.png"));
    EXPECT_NEAR(blended.opacity, 0.5f, 1e-6);
}

TEST(MaterialExtraction, NineDiffuseTexturesFillEightStages) {
    std::string textures;
    for (int i = 0; i < 9; ++i) textures += Tex(i);
    MaterialSubset subset;
    ASSERT_TRUE(SubsetOf(
        MaterialDocument(Diffuse(textures) + "<reflective>" + Tex(9) + "</reflective>", BumpExtra(Tex(9))), subset));
    ASSERT_EQ(subset.stages.size(), 8u);
    for (int b = 0; b < 8; ++b) {
        EXPECT_TRUE(EndsWith(subset.stages[b].file, "t" + std::to_string(b) + ".png")) << b;
        EXPECT_EQ(subset.stages[b].isBumpMap, 0) << b;
        EXPECT_EQ(subset.stages[b].colorOp, b == 0 ? D3D::TOP_MODULATE : D3D::TOP_BLENDFACTORALPHA) << b;
    }
}

TEST(MaterialExtraction, TexCoordSetOfAStage) {
    const struct {
        const char* texcoord;
        std::string binding;
        int32_t index;
    } cases[] = {
        {"CHANNEL1", "", 0},
        {"CHANNEL2", "", 1},
        {"CHANNEL12", "", 0},  // no such set in the group
        {"UVSET0", "", 0},
        {"CHANNELx", "", 0},
        {"CHANNEL2", "<bind_vertex_input semantic=\"CHANNEL2\" input_semantic=\"TEXCOORD\" input_set=\"1\"/>", 0},
        {"UV", "<bind_vertex_input semantic=\"UV\" input_semantic=\"TEXCOORD\" input_set=\"2\"/>", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.texcoord) + " " + c.binding);
        MaterialSubset subset;
        ASSERT_TRUE(SubsetOf(MaterialDocument(Diffuse(Tex(0, -1.0f, c.texcoord)), "", "m", c.binding), subset));
        EXPECT_EQ(subset.stages[0].texCoordIndex, c.index);
    }
}

TEST(MaterialExtraction, TextureMatrixFromRepeatAndOffset) {
    const std::string maya =
        "<technique profile=\"MAYA\"><repeatU>2</repeatU><repeatV>3</repeatV>"
        "<offsetU>0.5</offsetU></technique>";
    MaterialSubset subset;
    ASSERT_TRUE(SubsetOf(MaterialDocument(Diffuse(Tex(0, -1.0f, "CHANNEL1", maya) + Tex(1))), subset));
    D3DXMATRIX expected = D3DXMATRIX::Identity();
    expected.m[0][0] = 2;
    expected.m[1][1] = 3;
    expected.m[3][0] = 0.5f;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_FLOAT_EQ(subset.stages[0].textureMatrix.m[r][c], expected.m[r][c]) << r << "," << c;
            EXPECT_FLOAT_EQ(subset.stages[1].textureMatrix.m[r][c], r == c ? 1.0f : 0.0f) << r << "," << c;
        }
    }
}

// A binding whose material does not resolve falls back to the group's symbol as a material id;
// without either the group wears the default material.
TEST(MaterialExtraction, UnresolvedBindings) {
    const std::string group = "<triangles material=\"%s\" count=\"1\">" + VertexInput("g") + "<p>0 1 2</p></triangles>";
    const struct {
        const char* groupSymbol;
        const char* name;
        float diffuseG;
    } cases[] = {{"m", "Box -> m-fx", 0.5f}, {"nothing", "Box -> DefaultMaterial", 0.6f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.groupSymbol);
        std::string groupText = group;
        groupText.replace(groupText.find("%s"), 2, c.groupSymbol);
        const std::string text = ColladaText(
            "<library_geometries>" + MeshGeometry("g", {0, 0, 0, 1, 0, 0, 0, 1, 0}, groupText) +
                "</library_geometries>" + Material("m", "<diffuse><color>0 0.5 0 1</color></diffuse>"),
            Node("Box", "<instance_geometry url=\"#g\"><bind_material><technique_common><instance_material symbol=\"" +
                            std::string(c.groupSymbol) +
                            "\" target=\"#missing\"/></technique_common></bind_material></instance_geometry>"));
        MaterialSubset subset;
        ASSERT_TRUE(SubsetOf(text, subset));
        EXPECT_EQ(subset.name, c.name);
        EXPECT_FLOAT_EQ(subset.diffuse.g, c.diffuseG);
    }
    ColladaSceneReader reader;
    MaterialSubset subset;
    EXPECT_FALSE(ExtractMaterial(reader.Context(), nullptr, subset, "m"));
    EXPECT_EQ(subset.power, 16.0f);
}

// An emission texture is the surface's own light: a stage that adds it to the lit colour, after the diffuse
// layers and before the bump, so that a <constant> surface shows its image.
TEST(MaterialExtraction, EmissionTextureAddsItsOwnLight) {
    MaterialSubset alone;
    ASSERT_TRUE(SubsetOf(MaterialDocument("<emission>" + Tex(3, -1.0f, "CHANNEL2") + "</emission>"), alone));
    EXPECT_TRUE(EndsWith(alone.stages[0].file, "t3.png")) << alone.stages[0].file;
    ExpectColor(alone.stages[0], D3D::TOP_ADD, D3D::TA_CURRENT, D3D::TA_TEXTURE);
    EXPECT_EQ(alone.stages[0].texCoordIndex, 1);  // set 2 is the group's second texture-coordinate input
    ExpectDisabled(alone.stages[1]);

    MaterialSubset layered;
    ASSERT_TRUE(SubsetOf(
        MaterialDocument(Diffuse(Tex(0)) + "<emission>" + Tex(3) + "</emission>", BumpExtra(Tex(5, 0.6f))), layered));
    ExpectColor(layered.stages[0], D3D::TOP_MODULATE, D3D::TA_CURRENT, D3D::TA_TEXTURE);
    EXPECT_TRUE(EndsWith(layered.stages[1].file, "t3.png")) << layered.stages[1].file;
    ExpectColor(layered.stages[1], D3D::TOP_ADD, D3D::TA_CURRENT, D3D::TA_TEXTURE);
    EXPECT_EQ(layered.stages[2].isBumpMap, 1);
    EXPECT_EQ(layered.stages[3].file, std::string(1, kBuiltInImageMarker));
}

// Textures no stage carries are named once per kind and document; the diffuse image that is also the
// transparency image is carried by the stage's alpha and not named.
TEST(MaterialExtraction, TexturesNoStageCarriesAreReported) {
    const struct {
        const char* name;
        std::string phong;
        const char* expected;  // in the one report, or null for none
    } cases[] = {
        {"specular texture", Diffuse(Tex(0)) + "<specular>" + Tex(1) + "</specular>", "specular, shininess"},
        {"ambient texture", "<ambient>" + Tex(1) + "</ambient>", "specular, shininess"},
        {"transparency image of its own", Diffuse(Tex(0)) + "<transparent>" + Tex(1) + "</transparent>", nullptr},
        {"transparency image that RGB_ZERO subtracts",
         Diffuse(Tex(0)) + "<transparent opaque=\"RGB_ZERO\">" + Tex(1) + "</transparent>",
         "transparency images of the RGB_ZERO and A_ZERO modes are left out"},
        {"transparency image beside eight layers: the first layer's alpha image",
         Diffuse(Tex(0) + Tex(2) + Tex(3) + Tex(4) + Tex(5) + Tex(6) + Tex(7) + Tex(8)) + "<transparent>" + Tex(1) +
             "</transparent>",
         nullptr},
        {"transparency image that is the diffuse one", Diffuse(Tex(1)) + "<transparent>" + Tex(1) + "</transparent>",
         nullptr},
        {"carried channels",
         Diffuse(Tex(0)) + "<emission>" + Tex(1) + "</emission><reflective>" + Tex(2) + "</reflective>", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fcdtest::ReportCollector collector;
        MaterialSubset subset;
        ASSERT_TRUE(SubsetOf(MaterialDocument(c.phong), subset));
        // The documents' images are not on disk; their reports are ImagesNotFoundAreNamed's business.
        std::vector<std::string> reports;
        for (const std::string& report : collector.reports()) {
            if (report.find("not found: tried") == std::string::npos) reports.push_back(report);
        }
        if (c.expected == nullptr) {
            EXPECT_TRUE(reports.empty()) << reports.front();
            continue;
        }
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find(c.expected), std::string::npos) << reports[0];
    }
}

// A transparency image that is not the diffuse image reaches the host: as the first diffuse stage's alpha
// image, or, without a diffuse image, as a stage of its own that keeps the colour and takes the alpha.
TEST(MaterialExtraction, TransparencyImagesReachTheHost) {
    MaterialSubset layered;
    ASSERT_TRUE(SubsetOf(MaterialDocument(Diffuse(Tex(0)) + "<transparent>" + Tex(1) + "</transparent>"), layered));
    EXPECT_TRUE(EndsWith(layered.stages[0].file, "t0.png")) << layered.stages[0].file;
    EXPECT_TRUE(EndsWith(layered.stages[0].alphaFile, "t1.png")) << layered.stages[0].alphaFile;
    ExpectColor(layered.stages[0], D3D::TOP_MODULATE, D3D::TA_CURRENT, D3D::TA_TEXTURE);
    EXPECT_EQ(layered.stages[0].alphaOp, D3D::TOP_MODULATE);
    ExpectDisabled(layered.stages[1]);

    MaterialSubset alone;
    ASSERT_TRUE(SubsetOf(MaterialDocument("<diffuse><color>1 0 0 1</color></diffuse><transparent>" +
                                          Tex(1, -1.0f, "CHANNEL2") + "</transparent>"),
                         alone));
    EXPECT_TRUE(EndsWith(alone.stages[0].file, "t1.png")) << alone.stages[0].file;
    EXPECT_TRUE(alone.stages[0].alphaFile.empty());
    ExpectColor(alone.stages[0], D3D::TOP_SELECTARG1, D3D::TA_CURRENT, D3D::TA_CURRENT);
    EXPECT_EQ(alone.stages[0].alphaOp, D3D::TOP_MODULATE);
    EXPECT_EQ(alone.stages[0].alphaArg1, D3D::TA_CURRENT);
    EXPECT_EQ(alone.stages[0].alphaArg2, D3D::TA_TEXTURE);
    EXPECT_EQ(alone.stages[0].texCoordIndex, 1);
    EXPECT_TRUE(alone.alphaBlend);
    ExpectDisabled(alone.stages[1]);

    // The diffuse image that is also the transparency image adds its own alpha: no second image.
    MaterialSubset same;
    ASSERT_TRUE(SubsetOf(MaterialDocument(Diffuse(Tex(1)) + "<transparent>" + Tex(1) + "</transparent>"), same));
    EXPECT_TRUE(same.stages[0].alphaFile.empty());
    EXPECT_EQ(same.stages[0].alphaOp, D3D::TOP_ADDSMOOTH);
    ExpectDisabled(same.stages[1]);

    // After the diffuse layers and before the emission, bump and reflection stages.
    MaterialSubset later;
    ASSERT_TRUE(SubsetOf(
        MaterialDocument("<emission>" + Tex(3) + "</emission><transparent>" + Tex(1) + "</transparent>"), later));
    EXPECT_TRUE(EndsWith(later.stages[0].file, "t1.png")) << later.stages[0].file;
    EXPECT_TRUE(EndsWith(later.stages[1].file, "t3.png")) << later.stages[1].file;
    ExpectColor(later.stages[1], D3D::TOP_ADD, D3D::TA_CURRENT, D3D::TA_TEXTURE);
}
