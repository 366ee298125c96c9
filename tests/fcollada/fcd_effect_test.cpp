// Effects, textures, images and extra data; material bindings of geometry instances.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/fcollada/fcd_test_support.h"

using namespace fcdtest;

namespace {

const FCDEffectStandard* CommonProfile(const Loaded& loaded, const char* effectId = "fx") {
    const FCDEffect* effect = loaded.document->effects.FindDaeId(effectId);
    return effect ? static_cast<const FCDEffectStandard*>(effect->FindProfile(FUDaeProfileType::COMMON)) : nullptr;
}

std::string Effect(const std::string& shaderContent, const std::string& profileContent = "",
                   const std::string& techniqueExtra = "") {
    return "<library_effects><effect id=\"fx\" name=\"Effect\"><profile_COMMON>" + profileContent +
           "<technique sid=\"t\"><phong>" + shaderContent + "</phong>" + techniqueExtra +
           "</technique></profile_COMMON></effect></library_effects>";
}

TEST(FcdEffect, OpacityFollowsTheTransparencyMode) {
    struct Case {
        const char* shader;
        float opacity;
    } cases[] = {
        {"", 1.0f},
        {"<transparent><color>0 0 0 0.5</color></transparent><transparency><float>0.8</float></transparency>", 0.4f},
        {"<transparent opaque=\"A_ONE\"><color>1 1 1 1</color></transparent>", 1.0f},
        {"<transparency><float>0.25</float></transparency>", 0.25f},
        {"<transparent opaque=\"A_ZERO\"><color>0 0 0 "
         "0.5</color></transparent><transparency><float>0.8</float></transparency>",
         0.6f},
        // Luminance of the colour with Rec. 709 weights: (1, 0, 0) -> 0.212671.
        {"<transparent opaque=\"RGB_ZERO\"><color>1 0 0 "
         "1</color></transparent><transparency><float>1</float></transparency>",
         1.0f - 0.212671f},
        {"<transparent opaque=\"RGB_ZERO\"><color>1 1 1 "
         "1</color></transparent><transparency><float>0.5</float></transparency>",
         0.5f},
        {"<transparent opaque=\"RGB_ONE\"><color>0 1 0 "
         "1</color></transparent><transparency><float>1</float></transparency>",
         0.715160f},
        {"<transparent opaque=\"RGB_ONE\"><color>1 1 1 "
         "1</color></transparent><transparency><float>0.3</float></transparency>",
         0.3f},
        // Factors out of range still give an opacity between clear and opaque.
        {"<transparency><float>3</float></transparency>", 1.0f},
        // A factor that is not a number tells nothing: opaque.
        {"<transparency><float>nan</float></transparency>", 1.0f},
        {"<transparent opaque=\"RGB_ZERO\"><color>nan 0 0 1</color></transparent>", 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shader);
        const Loaded loaded = LoadBody(Effect(c.shader));
        EXPECT_TRUE(loaded.reports.empty()) << Join(loaded.reports);
        const FCDEffectStandard* profile = CommonProfile(loaded);
        ASSERT_NE(profile, nullptr);
        EXPECT_NEAR(profile->GetOpacity(), c.opacity, 1e-5f);
    }
}

// COLLADA 1.4.0 had no opaque modes, and its exporters wrote <transparency> 0 for opaque surfaces. A 1.4.0
// document in which the A_ONE rule would leave a plain surface clear is read with 0 as opaque, in every
// profile that names no mode; any other document keeps the rule.
TEST(FcdEffect, ACollada140DocumentThatWouldBeClearReadsTransparencyAsAnAmount) {
    auto shader = [](const char* transparent, const char* transparency) {
        return std::string("<transparent") + transparent +
               "><color>1 1 1 1</color></transparent><transparency><float>" + transparency + "</float></transparency>";
    };
    auto effect = [](const char* id, const std::string& content) {
        return std::string("<effect id=\"") + id + "\"><profile_COMMON><technique sid=\"t\"><phong>" + content +
               "</phong></technique></profile_COMMON></effect>";
    };
    struct Case {
        const char* name;
        const char* version;
        std::string effects;
        float opaque, glass;  // opacity of the effects "solid" and "glass"
        bool reported;
    } cases[] = {
        {"1.4.0, transparency 0 and 0.2", "1.4.0",
         effect("solid", shader("", "0")) + effect("glass", shader("", "0.2")), 1.0f, 0.8f, true},
        {"1.4.0, an explicit mode keeps the rule where it is written", "1.4.0",
         effect("solid", shader("", "0")) + effect("glass", shader(" opaque=\"A_ONE\"", "0.2")), 1.0f, 0.2f, true},
        {"1.4.0 written by the rule: transparency 1 and 0.3", "1.4.0",
         effect("solid", shader("", "1")) + effect("glass", shader("", "0.3")), 1.0f, 0.3f, false},
        {"1.4.1 keeps A_ONE: transparency 0 is clear", "1.4.1",
         effect("solid", shader("", "0")) + effect("glass", shader("", "0.2")), 0.0f, 0.2f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded loaded = LoadPath(
            WriteFile("transparency.dae", Collada("<library_effects>" + c.effects + "</library_effects>", c.version)));
        const FCDEffectStandard* solid = CommonProfile(loaded, "solid");
        const FCDEffectStandard* glass = CommonProfile(loaded, "glass");
        ASSERT_NE(solid, nullptr);
        ASSERT_NE(glass, nullptr);
        EXPECT_NEAR(solid->GetOpacity(), c.opaque, 1e-6f);
        EXPECT_NEAR(glass->GetOpacity(), c.glass, 1e-6f);
        ASSERT_EQ(loaded.reports.size(), c.reported ? 1u : 0u) << Join(loaded.reports);
        if (c.reported) {
            EXPECT_NE(loaded.reports[0].find("0 as opaque"), std::string::npos) << loaded.reports[0];
        }
    }
}

// Exporters that write <transparency> otherwise than COLLADA 1.4.1's A_ONE rule reads it, in the profiles
// that name no opaque mode: MeshLab writes <transparent>0 0 0 1</transparent> with 0 for every surface (read
// as the 1.4.0 documents are, 0 as opaque, where the rule would make a plain surface clear); early SketchUp
// versions wrote the opacity there, inverted only where the reading is below opaque. A mode, where written,
// is read as written.
TEST(FcdEffect, TransparencyIsReadAsItsExporterWroteIt) {
    auto effect = [](const char* id, const char* transparent, const char* transparency) {
        return std::string("<effect id=\"") + id + "\"><profile_COMMON><technique sid=\"t\"><lambert>" +
               "<diffuse><color>1 0 0 1</color></diffuse>" + transparent + "<transparency><float>" + transparency +
               "</float></transparency></lambert></technique></profile_COMMON></effect>";
    };
    const char* black = "<transparent><color>0 0 0 1</color></transparent>";
    const char* white = "<transparent><color>1 1 1 1</color></transparent>";
    const char* whiteAOne = "<transparent opaque=\"A_ONE\"><color>1 1 1 1</color></transparent>";
    struct Case {
        const char* name;
        const char* tool;
        std::string effects;
        float first, second;   // opacity of the effects "a" and "b"
        const char* reported;  // part of the one report, or null for none
    } cases[] = {
        {"MeshLab's black with 0 is opaque", "VCGLib | MeshLab", effect("a", black, "0") + effect("b", white, "0.3"),
         1.0f, 0.7f, "as MeshLab writes it"},
        {"MeshLab written by the rule", "VCGLib | MeshLab", effect("a", white, "1") + effect("b", white, "0.3"), 1.0f,
         0.3f, nullptr},
        {"another tool keeps A_ONE", "Blender 2.79", effect("a", black, "0") + effect("b", white, "0.3"), 0.0f, 0.3f,
         nullptr},
        {"SketchUp 15: A_ONE as written", "SketchUp 15.3.331",
         effect("a", whiteAOne, "1") + effect("b", whiteAOne, "0.25"), 1.0f, 0.25f, nullptr},
        {"SketchUp without a mode: opaque stays opaque, below it is inverted", "Google SketchUp 8",
         effect("a", white, "1") + effect("b", white, "0.25"), 1.0f, 0.75f, "as early SketchUp versions wrote it"},
        {"SketchUp without a mode: 0 is opaque", "Google SketchUp 6", effect("a", "", "0") + effect("b", "", "0.9"),
         1.0f, 0.1f, "as early SketchUp versions wrote it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded loaded = LoadPath(WriteFile(
            "tool_transparency.dae",
            Collada(std::string("<asset><contributor><authoring_tool>") + c.tool +
                    "</authoring_tool></contributor></asset><library_effects>" + c.effects + "</library_effects>")));
        const FCDEffectStandard* first = CommonProfile(loaded, "a");
        const FCDEffectStandard* second = CommonProfile(loaded, "b");
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_NEAR(first->GetOpacity(), c.first, 1e-6f);
        EXPECT_NEAR(second->GetOpacity(), c.second, 1e-6f);
        ASSERT_EQ(loaded.reports.size(), c.reported != nullptr ? 1u : 0u) << Join(loaded.reports);
        if (c.reported != nullptr) {
            EXPECT_TRUE(loaded.Reported(c.reported)) << loaded.reports[0];
        }
    }
}

// <instance_effect> naming an effect of another document is followed like every other reference: the
// document is loaded once, its effect found; what cannot be followed is reported and leaves no effect.
TEST(FcdEffect, EffectsInOtherDocumentsAreFollowed) {
    WriteFile("effects/lib.dae",
              Collada("<library_effects><effect id=\"red-fx\"><profile_COMMON><technique sid=\"t\"><lambert><diffuse>"
                      "<color>1 0 0 1</color></diffuse></lambert></technique></profile_COMMON></effect>"
                      "</library_effects>"));
    const std::string own =
        "<library_effects><effect id=\"fx\"><profile_COMMON><technique sid=\"t\"><lambert><diffuse><color>0 1 0 1"
        "</color></diffuse></lambert></technique></profile_COMMON></effect></library_effects>";
    const struct {
        const char* url;
        float red, green;  // of the material's diffuse colour; negative: no effect
        const char* reported;
    } cases[] = {
        {"lib.dae#red-fx", 1, 0, nullptr},
        {"./lib.dae#red-fx", 1, 0, nullptr},
        {"./self.dae#fx", 0, 1, nullptr},
        {"missing.dae#red-fx", -1, -1, "its document cannot be loaded"},
        {"lib.dae#blue-fx", -1, -1, "\"lib.dae#blue-fx\" not found"},
        {"http://example.com/lib.dae#red-fx", -1, -1, "only local documents are followed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const Loaded loaded = LoadPath(WriteFile(
            "effects/self.dae", Collada(own + "<library_materials><material id=\"m\"><instance_effect url=\"" + c.url +
                                        "\"/></material></library_materials>")));
        const FCDMaterial* material = loaded.document->materials.FindDaeId("m");
        ASSERT_NE(material, nullptr);
        if (c.red < 0) {
            EXPECT_EQ(material->GetEffect(), nullptr);
            EXPECT_TRUE(loaded.Reported(c.reported)) << Join(loaded.reports);
            continue;
        }
        EXPECT_TRUE(loaded.reports.empty()) << Join(loaded.reports);
        ASSERT_NE(material->GetEffect(), nullptr);
        const auto* profile =
            static_cast<const FCDEffectStandard*>(material->GetEffect()->FindProfile(FUDaeProfileType::COMMON));
        ASSERT_NE(profile, nullptr);
        EXPECT_EQ(profile->GetDiffuseColor().x, c.red);
        EXPECT_EQ(profile->GetDiffuseColor().y, c.green);
    }
}

TEST(FcdEffect, ColoursFactorsAndLightingType) {
    const Loaded loaded = LoadBody(
        "<library_effects><effect id=\"fx\"><profile_COMMON>"
        "<newparam sid=\"tint\"><float4>0.1 0.2 0.3 0.4</float4></newparam>"
        "<newparam sid=\"gloss\"><float>0.7</float></newparam>"
        "<technique sid=\"t\"><blinn><emission><color>1 2 3 1</color></emission>"
        "<diffuse><param ref=\"tint\"/></diffuse><specular><color>0.5 0.5 0.5</color></specular>"
        "<shininess><param ref=\"gloss\"/></shininess></blinn>"
        "<extra><technique profile=\"FCOLLADA\"><emission_level><float>0.6</float></emission_level></technique></extra>"
        "</technique></profile_COMMON><profile_GLSL/></effect></library_effects>");
    EXPECT_TRUE(loaded.reports.empty()) << Join(loaded.reports);
    const FCDEffectStandard* profile = CommonProfile(loaded);
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->GetLightingType(), FCDEffectStandard::BLINN);
    EXPECT_EQ(profile->GetEmissionColor().y, 2.0f);
    EXPECT_EQ(profile->GetDiffuseColor().w, 0.4f);
    EXPECT_EQ(profile->GetSpecularColor().x, 0.5f);
    EXPECT_EQ(profile->GetSpecularColor().w, 1.0f);
    EXPECT_FLOAT_EQ(profile->GetShininess(), 0.7f);
    EXPECT_TRUE(profile->IsEmissionFactor());
    EXPECT_FLOAT_EQ(profile->GetEmissionFactor(), 0.6f);
    const FCDEffect* effect = loaded.document->effects.FindDaeId("fx");
    EXPECT_EQ(effect->GetName(), "fx");
    EXPECT_NE(effect->FindProfile(FUDaeProfileType::GLSL), nullptr);
    EXPECT_EQ(effect->FindProfile(FUDaeProfileType::CG), nullptr);

    const Loaded glslOnly = LoadBody("<library_effects><effect id=\"fx\"><profile_GLSL/></effect></library_effects>");
    EXPECT_EQ(glslOnly.document->effects.FindDaeId("fx")->FindProfile(FUDaeProfileType::COMMON), nullptr);
}

std::string Backslashes(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

TEST(FcdEffect, ImageFileNamesAreDecodedAndMadeAbsolute) {
    const std::string folder = Backslashes(TempFolder().string());
    struct Case {
        const char* initFrom;
        std::string file;
    } cases[] = {
        {"tex/wood.png", folder + "\\tex\\wood.png"},
        {"./../up/a%20b.tga", folder.substr(0, folder.rfind('\\')) + "\\up\\a b.tga"},
        {"file:///C:/Maps/stone.jpg", "C:\\Maps\\stone.jpg"},
        {"/D:/x/y.png", "D:\\x\\y.png"},
        {"file://C:/Maps/stone.jpg", "C:\\Maps\\stone.jpg"},
        {"C:\\Textures\\..\\Maps\\.\\b.bmp", "C:\\Maps\\b.bmp"},
        {"file:///usr/share/t.png", "\\usr\\share\\t.png"},
        {"file://..\\LWO\\e.jpg", folder.substr(0, folder.rfind('\\')) + "\\LWO\\e.jpg"},
        {"\\\\server\\share\\c.png", "\\\\server\\share\\c.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.initFrom);
        const Loaded loaded = LoadBody(std::string("<library_images><image id=\"i\"><init_from>") + c.initFrom +
                                       "</init_from></image></library_images>");
        EXPECT_TRUE(loaded.reports.empty()) << Join(loaded.reports);
        const FCDImage* image = loaded.document->images.FindDaeId("i");
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->GetFilename(), c.file);
    }
}

TEST(FcdEffect, TexturesReachTheirImageThroughSamplersSurfacesOrIds) {
    const std::string images =
        "<library_images><image id=\"img\" name=\"Img\"><init_from>a.png</init_from></image>"
        "<image id=\"img15\"><init_from><ref>b.png</ref></init_from></image></library_images>";
    const std::string surface =
        "<newparam sid=\"surf\"><surface type=\"2D\"><init_from>img</init_from></surface></newparam>"
        "<newparam sid=\"samp\"><sampler2D><source>surf</source></sampler2D></newparam>";
    struct Case {
        const char* label;
        std::string profileParams;
        std::string texture;
        const char* imageId;
    } cases[] = {
        {"sampler, surface, image", surface, "samp", "img"},
        {"surface named directly", surface, "surf", "img"},
        {"image id", "", "img", "img"},
        {"sampler with instance_image",
         "<newparam sid=\"samp\"><sampler2D><instance_image url=\"#img15\"/></sampler2D></newparam>", "samp", "img15"},
        {"surface from init_planar",
         "<newparam sid=\"surf\"><surface type=\"2D\"><init_planar><all ref=\"img15\"/></init_planar></surface>"
         "</newparam><newparam sid=\"samp\"><sampler2D><source>surf</source></sampler2D></newparam>",
         "samp", "img15"},
        {"surface from init_cube faces",
         "<newparam sid=\"surf\"><surface type=\"CUBE\"><init_cube><face ref=\"img\"/><face ref=\"img15\"/>"
         "</init_cube></surface></newparam>",
         "surf", "img"},
        {"surface from init_volume primary",
         "<newparam sid=\"surf\"><surface type=\"3D\"><init_volume><primary ref=\"img15\"/></init_volume>"
         "</surface></newparam>",
         "surf", "img15"},
        {"image written inside the profile",
         "<image id=\"inner\"><init_from>c.png</init_from></image>"
         "<newparam sid=\"surf\"><surface type=\"2D\"><init_planar><all ref=\"inner\"/></init_planar></surface>"
         "</newparam>",
         "surf", "inner"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Loaded loaded = LoadBody(
            images + Effect("<diffuse><texture texture=\"" + c.texture + "\" texcoord=\"CHANNEL1\"/></diffuse>",
                            c.profileParams));
        EXPECT_TRUE(loaded.reports.empty()) << Join(loaded.reports);
        const FCDEffectStandard* profile = CommonProfile(loaded);
        ASSERT_EQ(profile->GetTextureCount(FUDaeTextureChannel::DIFFUSE), 1u);
        const FCDTexture* texture = profile->GetTexture(FUDaeTextureChannel::DIFFUSE, 0);
        ASSERT_NE(texture->GetImage(), nullptr);
        EXPECT_EQ(texture->GetImage()->GetDaeId(), c.imageId);
        EXPECT_EQ(texture->GetTexCoordSemantic(), "CHANNEL1");
    }
    const Loaded unresolved = LoadBody(Effect("<diffuse><texture texture=\"nothing\" texcoord=\"t\"/></diffuse>"));
    ASSERT_EQ(unresolved.reports.size(), 1u);
    EXPECT_NE(unresolved.reports[0].find("texture \"nothing\" does not lead to an image"), std::string::npos);
    EXPECT_EQ(CommonProfile(unresolved)->GetTexture(FUDaeTextureChannel::DIFFUSE, 0)->GetImage(), nullptr);
}

TEST(FcdEffect, ToolExtrasGiveBumpTexturesAndTextureParameters) {
    const std::string images =
        "<library_images><image id=\"d\"><init_from>d.png</init_from></image>"
        "<image id=\"n\"><init_from>n.png</init_from></image></library_images>";
    const Loaded loaded = LoadBody(
        images + Effect("<diffuse><texture texture=\"d\" texcoord=\"CHANNEL1\"><extra>"
                        "<technique profile=\"MAYA\"><repeatU>2</repeatU><offsetV>0.5</offsetV></technique>"
                        "<technique profile=\"MAX3D\"><amount>0.75</amount></technique></extra></texture></diffuse>"
                        "<reflective><texture texture=\"d\" texcoord=\"CHANNEL1\"/></reflective>"
                        "<transparent><texture texture=\"d\" texcoord=\"CHANNEL1\"/></transparent>",
                        "",
                        "<extra><technique profile=\"OpenCOLLADA3dsMax\"><bump bumptype=\"HEIGHTFIELD\">"
                        "<texture texture=\"n\" texcoord=\"CHANNEL2\"/></bump></technique></extra>"));
    EXPECT_TRUE(loaded.reports.empty()) << Join(loaded.reports);
    const FCDEffectStandard* profile = CommonProfile(loaded);
    ASSERT_EQ(profile->GetTextureCount(FUDaeTextureChannel::BUMP), 1u);
    EXPECT_EQ(profile->GetTexture(FUDaeTextureChannel::BUMP, 0)->GetImage()->GetDaeId(), "n");
    EXPECT_EQ(profile->GetTexture(FUDaeTextureChannel::BUMP, 0)->GetTexCoordSemantic(), "CHANNEL2");
    EXPECT_EQ(profile->GetTextureCount(FUDaeTextureChannel::REFLECTION), 1u);
    EXPECT_EQ(profile->GetTextureCount(FUDaeTextureChannel::TRANSPARENT), 1u);
    EXPECT_TRUE(profile->hasTransparent);
    EXPECT_EQ(profile->GetTextureBucket(FUDaeTextureChannel::SPECULAR).size(), 0u);

    const FCDExtra* extra = profile->GetTexture(FUDaeTextureChannel::DIFFUSE, 0)->GetExtra();
    ASSERT_NE(extra, nullptr);
    const FCDEType* type = extra->GetDefaultType();
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(extra->FindType("other"), nullptr);
    const FCDETechnique* maya = type->FindTechnique("MAYA");
    const FCDETechnique* max = type->FindTechnique("MAX3D");
    ASSERT_NE(maya, nullptr);
    ASSERT_NE(max, nullptr);
    EXPECT_EQ(type->FindTechnique("FCOLLADA"), nullptr);
    EXPECT_FLOAT_EQ(FUStringConversion::ToFloat(max->FindParameter("amount")->GetContent()), 0.75f);
    EXPECT_STREQ(maya->FindParameter("repeatU")->GetContent(), "2");
    EXPECT_STREQ(maya->FindParameter("offsetV")->GetContent(), "0.5");
    EXPECT_EQ(maya->FindParameter("repeatV"), nullptr);

    // Out-of-range requests are reported and give nothing.
    ReportCollector collector;
    EXPECT_EQ(profile->GetTexture(FUDaeTextureChannel::DIFFUSE, 1), nullptr);
    EXPECT_EQ(profile->GetTextureCount(FUDaeTextureChannel::COUNT), 0u);
    EXPECT_EQ(collector.reports().size(), 2u);
}

TEST(FcdEffect, ExtraTypesTechniquesAndNestedParameters) {
    const Loaded loaded = LoadBody(
        "<library_visual_scenes><visual_scene id=\"s\"><node id=\"n\">"
        "<extra><technique profile=\"A\"><p1 k=\"v\"> 1.5 <q>x</q></p1></technique></extra>"
        "<extra type=\"T\"><technique profile=\"B\"/></extra>"
        "<extra><technique profile=\"C\"/></extra>"
        "</node></visual_scene></library_visual_scenes>");
    const FCDExtra* extra = NodeById(*loaded.document, "n")->GetExtra();
    ASSERT_NE(extra, nullptr);
    ASSERT_EQ(extra->types.size(), 2u);
    const FCDEType* defaults = extra->GetDefaultType();
    ASSERT_NE(defaults, nullptr);
    // Extras without a type are one default type.
    EXPECT_NE(defaults->FindTechnique("A"), nullptr);
    EXPECT_NE(defaults->FindTechnique("C"), nullptr);
    EXPECT_NE(extra->FindType("T")->FindTechnique("B"), nullptr);
    const FCDENode* p1 = defaults->FindTechnique("A")->FindParameter("p1");
    ASSERT_NE(p1, nullptr);
    EXPECT_STREQ(p1->GetContent(), "1.5");
    ASSERT_EQ(p1->attributes.size(), 1u);
    EXPECT_EQ(p1->attributes[0].second, "v");
    ASSERT_EQ(p1->GetChildNodeCount(), 1u);
    EXPECT_STREQ(p1->FindParameter("q")->GetContent(), "x");
}

TEST(FcdEffect, SetParamsOfAMaterialOverrideTheEffectForThatMaterialOnly) {
    const Loaded loaded = LoadBody(
        "<library_images><image id=\"a\"><init_from>a.png</init_from></image>"
        "<image id=\"b\"><init_from>b.png</init_from></image></library_images>"
        "<library_effects><effect id=\"fx\" name=\"Shared\">"
        "<newparam sid=\"alpha\"><float>0.5</float></newparam>"
        "<profile_COMMON>"
        "<newparam sid=\"surf\"><surface type=\"2D\"><init_from>a</init_from></surface></newparam>"
        "<newparam sid=\"samp\"><sampler2D><source>surf</source></sampler2D></newparam>"
        "<technique sid=\"t\"><newparam sid=\"glow\"><float3>0 0 0</float3></newparam>"
        "<lambert><emission><param ref=\"glow\"/></emission>"
        "<diffuse><texture texture=\"samp\" texcoord=\"UV\"/></diffuse>"
        "<transparent><color>0 0 0 1</color></transparent><transparency><param ref=\"alpha\"/></transparency>"
        "</lambert></technique></profile_COMMON></effect></library_effects>"
        "<library_materials>"
        "<material id=\"plain\"><instance_effect url=\"#fx\"/></material>"
        "<material id=\"set\"><instance_effect url=\"#fx\">"
        "<setparam ref=\"glow\"><float3>1 0.5 0.25</float3></setparam>"
        "<setparam ref=\"alpha\"><float>1</float></setparam>"
        "<setparam ref=\"surf\"><surface type=\"2D\"><init_from>b</init_from></surface></setparam>"
        "<setparam ref=\"nowhere\"><float>2</float></setparam>"
        "</instance_effect></material></library_materials>");
    ASSERT_EQ(loaded.reports.size(), 1u) << Join(loaded.reports);
    EXPECT_NE(loaded.reports[0].find("setparam \"nowhere\" names no parameter"), std::string::npos);

    const auto profileOf = [&](const char* materialId) -> const FCDEffectStandard* {
        const FCDMaterial* material = loaded.document->materials.FindDaeId(materialId);
        if (material == nullptr || material->GetEffect() == nullptr) return nullptr;
        return static_cast<const FCDEffectStandard*>(material->GetEffect()->FindProfile(FUDaeProfileType::COMMON));
    };
    const FCDEffectStandard* plain = profileOf("plain");
    const FCDEffectStandard* set = profileOf("set");
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(plain, CommonProfile(loaded));
    EXPECT_NE(set, plain);

    EXPECT_EQ(plain->GetEmissionColor().y, 0.0f);
    EXPECT_FLOAT_EQ(plain->GetOpacity(), 0.5f);
    ASSERT_EQ(plain->GetTextureCount(FUDaeTextureChannel::DIFFUSE), 1u);
    EXPECT_EQ(plain->GetTexture(FUDaeTextureChannel::DIFFUSE, 0)->GetImage()->GetDaeId(), "a");

    EXPECT_EQ(set->GetEmissionColor().x, 1.0f);
    EXPECT_EQ(set->GetEmissionColor().y, 0.5f);
    EXPECT_EQ(set->GetEmissionColor().z, 0.25f);
    EXPECT_FLOAT_EQ(set->GetOpacity(), 1.0f);
    ASSERT_EQ(set->GetTextureCount(FUDaeTextureChannel::DIFFUSE), 1u);
    EXPECT_EQ(set->GetTexture(FUDaeTextureChannel::DIFFUSE, 0)->GetImage()->GetDaeId(), "b");

    const FCDEffect* own = loaded.document->materials.FindDaeId("set")->GetEffect();
    EXPECT_EQ(own->GetName(), "Shared");
    EXPECT_EQ(own->GetDaeId(), "");
    EXPECT_EQ(loaded.document->effects.FindDaeId("fx"), loaded.document->materials.FindDaeId("plain")->GetEffect());
}

TEST(FcdEffect, EffectCopiesForSetParamsStopAtTheirWorkBudget) {
    // Many materials setting parameters of one large effect: a copy each would multiply the effect.
    std::string bulk;
    for (int i = 0; i < 2000; ++i) bulk += "<p/>";
    std::string setParams;
    for (int i = 0; i < 30; ++i) setParams += "<setparam ref=\"glow\"><float3>1 1 1</float3></setparam>";
    std::string materials;
    const int materialCount = 200;
    for (int i = 0; i < materialCount; ++i) {
        materials += "<material id=\"m" + std::to_string(i) + "\"><instance_effect url=\"#fx\">" + setParams +
                     "</instance_effect></material>";
    }
    const Loaded loaded = LoadBody(Effect("<emission><param ref=\"glow\"/></emission>",
                                          "<newparam sid=\"glow\"><float3>0 0 0</float3></newparam>",
                                          "<extra><technique profile=\"BULK\">" + bulk + "</technique></extra>") +
                                   "<library_materials>" + materials + "</library_materials>");
    ASSERT_EQ(loaded.reports.size(), 1u) << Join(loaded.reports);
    EXPECT_NE(loaded.reports[0].find("setparams of this and further materials are not applied"), std::string::npos);

    const FCDEffect* shared = loaded.document->effects.FindDaeId("fx");
    const FCDEffect* first = loaded.document->materials.FindDaeId("m0")->GetEffect();
    ASSERT_NE(first, shared);
    EXPECT_EQ(static_cast<const FCDEffectStandard*>(first->FindProfile(FUDaeProfileType::COMMON))->GetEmissionColor().x,
              1.0f);
    EXPECT_EQ(loaded.document->materials.FindDaeId("m" + std::to_string(materialCount - 1))->GetEffect(), shared);
    // Past the budget no material gets a copy, so the copies are the materials before it.
    size_t copied = 0;
    for (int i = 0; i < materialCount; ++i) {
        const bool own = loaded.document->materials.FindDaeId("m" + std::to_string(i))->GetEffect() != shared;
        if (own) {
            EXPECT_EQ(static_cast<size_t>(i), copied) << "material " << i << " has a copy after one without";
            ++copied;
        }
    }
    EXPECT_EQ(loaded.document->effects.GetEntityCount(), copied + 1);
}

TEST(FcdEffect, MaterialBindingsFindTheirGroupAndTexcoordSets) {
    const Loaded loaded = LoadBody(
        Effect("") +
        "<library_materials><material id=\"mat\" name=\"Mat\"><instance_effect url=\"#fx\"/></material>"
        "<material id=\"lost\"><instance_effect url=\"#nofx\"/></material></library_materials>" +
        Geometry("0 0 0 1 0 0 0 1 0", 3, "",
                 "<triangles count=\"1\" material=\"first\"><input semantic=\"VERTEX\" source=\"#v\" "
                 "offset=\"0\"/><p>0 1 2</p></triangles>"
                 "<triangles count=\"1\" material=\"second\"><input semantic=\"VERTEX\" source=\"#v\" "
                 "offset=\"0\"/><p>2 1 0</p></triangles>") +
        "<library_visual_scenes><visual_scene id=\"s\"><node id=\"n\"><instance_geometry "
        "url=\"#g\"><bind_material><technique_common>"
        "<instance_material symbol=\"second\" target=\"#mat\"><bind_vertex_input semantic=\"UV0\" "
        "input_semantic=\"TEXCOORD\" input_set=\"2\"/></instance_material>"
        "<instance_material symbol=\"nothing\" target=\"#missing\"/>"
        "</technique_common></bind_material></instance_geometry></node></visual_scene></library_visual_scenes>");
    ASSERT_EQ(loaded.reports.size(), 2u) << Join(loaded.reports);
    EXPECT_NE(loaded.reports[0].find("effect \"#nofx\" not found"), std::string::npos);
    EXPECT_NE(loaded.reports[1].find("material \"#missing\" not found"), std::string::npos);
    const auto* instance = static_cast<const FCDGeometryInstance*>(NodeById(*loaded.document, "n")->GetInstance(0));
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->GetTargetGeometry(), loaded.document->geometries.FindDaeId("g"));
    ASSERT_EQ(instance->GetMaterialInstanceCount(), 2u);
    const FCDMaterialInstance* second = instance->GetMaterialInstance(0);
    EXPECT_EQ(second->GetSemantic(), "second");
    ASSERT_NE(second->GetMaterial(), nullptr);
    EXPECT_EQ(second->GetMaterial()->GetName(), "Mat");
    EXPECT_EQ(second->GetMaterial()->GetEffect(), loaded.document->effects.FindDaeId("fx"));
    EXPECT_EQ(second->GetGeometryTarget(), loaded.document->geometries.FindDaeId("g")->GetMesh()->GetPolygons(1));
    const FCDMaterialInstanceBindVertexInput* binding = second->FindVertexInputBinding("UV0");
    ASSERT_NE(binding, nullptr);
    EXPECT_EQ(binding->inputSet, 2);
    EXPECT_EQ(second->FindVertexInputBinding("UV1"), nullptr);
    const FCDMaterialInstance* nothing = instance->GetMaterialInstance(1);
    EXPECT_EQ(nothing->GetMaterial(), nullptr);
    EXPECT_EQ(nothing->GetGeometryTarget(), nullptr);
    EXPECT_EQ(loaded.document->materials.FindDaeId("lost")->GetEffect(), nullptr);
}

}  // namespace
