// Real exporter files: every one loads, the valid ones without a report, and a few counts that
// can be checked by reading the files.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "tests/fcollada/fcd_test_support.h"

using namespace fcdtest;

namespace {

const std::string kModels = SCENE_ASSIMP_MODELS;

// Files that break the format, or that a rule of their own reads; what the first matching report says.
const std::string kTransparencyAsAmount = "<transparency> is read with 0 as opaque";
const std::map<std::string, std::vector<std::string>> kFaultyFiles = {
    // Dangling references to a material, cameras and lights that the file does not define.
    {"cube_emptyTags.dae", {"material \"#Blue\" not found", "\"#PerspCamera\" not found"}},
    // Empty <light> elements beside the real ones.
    {"cube_tristrips.dae", {"light \"light\""}},
    // Numbers written with decimal commas ("-7,589569"), read as decimals; instances bind a material the
    // file does not define; COLLADA 1.4.0 with <transparency> 0 for opaque surfaces.
    {"earthCylindrical.DAE",
     {"numbers are written with a decimal comma (\"0,010000\")", "material \"#Map__1-Material\" not found",
      kTransparencyAsAmount}},
    {"teapots.DAE",
     {"numbers are written with a decimal comma (\"0,010000\")", "material \"#Map__1-Material\" not found",
      kTransparencyAsAmount}},
    // COLLADA 1.4.0 with <transparency> 0 for its opaque walls and 0.4 for its windows.
    {"regr01.dae", {kTransparencyAsAmount}},
    // Two <animation_clip>s, which play as the one timeline the host keeps.
    {"library_animation_clips.dae", {"2 animation clips play as one animation"}},
};

size_t CountSceneNodes(const FCDSceneNode* node) {
    size_t count = 0;
    for (size_t i = 0; i < node->GetChildrenCount(); ++i) count += 1 + CountSceneNodes(node->GetChild(i));
    return count;
}

TEST(FcdExporterFiles, EveryExporterFileLoads) {
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kModels)) {
        const std::string extension = entry.path().extension().string();
        if (extension != ".dae" && extension != ".DAE") continue;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        ++files;
        const Loaded loaded = LoadPath(entry.path().string());
        ASSERT_TRUE(loaded.ok) << Join(loaded.reports);
        EXPECT_NE(loaded.document->GetVisualSceneInstance(), nullptr);
        const auto faulty = kFaultyFiles.find(name);
        if (faulty == kFaultyFiles.end()) {
            EXPECT_TRUE(loaded.reports.empty()) << Join(loaded.reports);
            continue;
        }
        for (const std::string& expected : faulty->second) {
            const bool found =
                std::any_of(loaded.reports.begin(), loaded.reports.end(), [&](const std::string& report) {
                    return report.find(expected) != std::string::npos &&
                           report.rfind(entry.path().string() + ":", 0) == 0;
                });
            EXPECT_TRUE(found) << expected << "\n" << Join(loaded.reports);
        }
    }
    EXPECT_GE(files, 20u);
}

TEST(FcdExporterFiles, CountsMatchTheFiles) {
    struct Case {
        const char* file;
        size_t sceneNodes;
        size_t groups;
        size_t faceVertices;
        size_t materials;
        size_t images;
    } cases[] = {
        // One polylist of 2144 quads; LOD3sp, camera1, directionalLight1.
        {"duck.dae", 3, 1, 8500, 1, 1},
        // Box01 with three triangle groups of 2, 2 and 8 triangles.
        {"kwxport_test_vcolors.dae", 1, 3, 36, 3, 3},
        // Six triangle groups, 172 triangles; six images, five of them one id written again.
        {"regr01.dae", 1, 6, 516, 7, 6},
        // Teapot01 and a node instancing it.
        {"teapot_instancenodes.DAE", 2, 1, 3072, 1, 0},
        // The same cube in two encodings: six quads.
        {"cube_UTF16LE.dae", 5, 1, 24, 1, 0},
        {"cube_UTF8BOM.dae", 5, 1, 24, 1, 0},
        // Written with decimal commas: three teapots of 992 triangles, a globe of two halves of 960.
        {"teapots.DAE", 3, 3, 8928, 3, 1},
        {"earthCylindrical.DAE", 2, 2, 5760, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Loaded loaded = LoadPath(kModels + "/" + c.file);
        ASSERT_TRUE(loaded.ok) << Join(loaded.reports);
        const FCDocument& document = *loaded.document;
        ASSERT_NE(document.GetVisualSceneInstance(), nullptr);
        EXPECT_EQ(CountSceneNodes(document.GetVisualSceneInstance()), c.sceneNodes);
        size_t groups = 0, faceVertices = 0;
        for (const auto& geometry : document.geometries.entities) {
            if (!geometry->IsMesh()) continue;
            for (size_t i = 0; i < geometry->GetMesh()->GetPolygonsCount(); ++i) {
                ++groups;
                faceVertices += geometry->GetMesh()->GetPolygons(i)->GetFaceVertexCount();
            }
        }
        EXPECT_EQ(groups, c.groups);
        EXPECT_EQ(faceVertices, c.faceVertices);
        EXPECT_EQ(document.materials.GetEntityCount(), c.materials);
        EXPECT_EQ(document.images.GetEntityCount(), c.images);
    }
}

TEST(FcdExporterFiles, DetailsOfTwoExporters) {
    // 3ds Max (ColladaMax): Z up in inches, textures through sampler and surface, MAX3D amount.
    const Loaded max = LoadPath(kModels + "/kwxport_test_vcolors.dae");
    const FCDAsset* asset = max.document->GetAsset();
    EXPECT_TRUE(asset->GetHasUpAxisFlag());
    EXPECT_EQ(asset->GetUpAxis().z, 1.0f);
    EXPECT_FLOAT_EQ(asset->GetUnitConversionFactor(), 0.0254f);
    EXPECT_EQ(asset->GetContributor(0)->GetAuthoringTool(), "3dsMax 11 - Feeling ColladaMax v3.05B.");
    const FCDMaterial* top = max.document->materials.FindDaeId("top");
    ASSERT_NE(top, nullptr);
    const auto* profile =
        static_cast<const FCDEffectStandard*>(top->GetEffect()->FindProfile(FUDaeProfileType::COMMON));
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->GetLightingType(), FCDEffectStandard::BLINN);
    EXPECT_FLOAT_EQ(profile->GetShininess(), 0.109283f);
    EXPECT_TRUE(profile->IsEmissionFactor());
    EXPECT_FLOAT_EQ(profile->GetEmissionFactor(), 0.0f);
    EXPECT_FLOAT_EQ(profile->GetOpacity(), 1.0f);
    const FCDTexture* texture = profile->GetTexture(FUDaeTextureChannel::DIFFUSE, 0);
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(texture->GetImage(), nullptr);
    // Resolved against the document's folder, which keeps its drive where it has one (Windows).
    const std::string drive = kModels.size() > 1 && kModels[1] == ':' ? kModels.substr(0, 2) : "";
    EXPECT_EQ(texture->GetImage()->GetFilename(), drive + "\\usr\\share\\assimp\\models\\X\\top.tga");
    EXPECT_STREQ(texture->GetExtra()->GetDefaultType()->FindTechnique("MAX3D")->FindParameter("amount")->GetContent(),
                 "1");

    // Maya (ColladaMaya): the node instancing its geometry and material, and the UV set binding.
    const Loaded maya = LoadPath(kModels + "/duck.dae");
    const FCDSceneNode* duck = maya.document->nodes.FindDaeId("LOD3sp");
    ASSERT_NE(duck, nullptr);
    ASSERT_EQ(duck->GetInstanceCount(), 1u);
    const auto* instance = static_cast<const FCDGeometryInstance*>(duck->GetInstance(0));
    ASSERT_EQ(instance->GetMaterialInstanceCount(), 1u);
    const FCDGeometryPolygons* group = instance->GetMaterialInstance(0)->GetGeometryTarget();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->GetMaterialSemantic(), "blinn3SG");
    EXPECT_EQ(group->GetFaceCount(), 2144u);
    ASSERT_NE(group->FindInput(FUDaeGeometryInput::POSITION), nullptr);
    EXPECT_EQ(group->FindInput(FUDaeGeometryInput::POSITION)->GetIndexCount(), 8500u);
    const FCDGeometryPolygonsInput* texcoord = group->FindInput(FUDaeGeometryInput::TEXCOORD);
    ASSERT_NE(texcoord, nullptr);
    EXPECT_EQ(texcoord->GetSet(), 0);
    EXPECT_EQ(texcoord->GetSource()->GetStride(), 2u);
}

}  // namespace
