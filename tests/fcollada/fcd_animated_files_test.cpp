// Exporters' animated, skinned, light and camera documents: loaded without reports, with values
// that can be read off the files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/fcollada/fcd_test_support.h"

using namespace fcdtest;

namespace {

Loaded LoadModel(const char* file) { return LoadPath(std::string(SCENE_ASSIMP_MODELS) + "/" + file); }

size_t SampledKeyCount(const FCDSceneNode* node) {
    FCDSceneNodeTools::GenerateSampledAnimation(node);
    return FCDSceneNodeTools::GetSampledAnimationKeys().size();
}

TEST(FcdAnimatedFiles, BlenderSkinWithMatrixAnimation) {
    const Loaded loaded = LoadModel("box_nested_animation.dae");
    ASSERT_TRUE(loaded.ok);
    EXPECT_THAT(loaded.reports, ::testing::IsEmpty());
    const FCDController* controller = loaded.document->controllers.FindDaeId("Armature_Cube-skin");
    ASSERT_NE(controller, nullptr);
    const FCDSkinController* skin = controller->GetSkinController();
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(skin->GetTarget(), loaded.document->geometries.FindDaeId("Cube-mesh"));
    ASSERT_EQ(skin->GetJointCount(), 1u);
    EXPECT_EQ(skin->GetJoint(0)->GetId(), "Bone");
    ASSERT_EQ(skin->GetInfluenceCount(), 8u);
    EXPECT_FLOAT_EQ(skin->GetVertexInfluence(7)->GetPair(0)->weight, 1.0f);

    const auto* instance = dynamic_cast<FCDControllerInstance*>(loaded.Node("Cube")->GetInstance(0));
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(instance->GetJointCount(), 1u);
    EXPECT_EQ(instance->GetJoint(0), loaded.Node("Armature_Bone"));

    // 40 matrix keys from 1/24 s to 40/24 s.
    ASSERT_EQ(SampledKeyCount(loaded.Node("Armature_Bone")), 40u);
    EXPECT_NEAR(FCDSceneNodeTools::GetSampledAnimationKeys().front(), 0.0416666f, 1e-6f);
    EXPECT_NEAR(FCDSceneNodeTools::GetSampledAnimationKeys().back(), 1.666667f, 1e-5f);
    // The first output matrix holds the translation (1, -1, 0) in its fourth column.
    const FMMatrix44& first = FCDSceneNodeTools::GetSampledAnimationMatrices().front();
    EXPECT_FLOAT_EQ(first.m[3][0], 1.0f);
    EXPECT_FLOAT_EQ(first.m[3][1], -1.0f);
    EXPECT_EQ(SampledKeyCount(loaded.Node("Armature")), 0u);
}

TEST(FcdAnimatedFiles, SkinWithAnimationClips) {
    const Loaded loaded = LoadModel("library_animation_clips.dae");
    ASSERT_TRUE(loaded.ok);
    EXPECT_THAT(loaded.reports,
                ::testing::ElementsAre(loaded.path + ":184: 2 animation clips play as one animation: the host keeps "
                                                     "one timeline, and every curve is sampled over it"));
    const FCDSkinController* skin = loaded.document->controllers.FindDaeId("id-controller-12")->GetSkinController();
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(skin->GetJointCount(), 5u);
    EXPECT_EQ(skin->GetInfluenceCount(), 72u);
    const auto* instance = dynamic_cast<FCDControllerInstance*>(loaded.Node("Cube")->GetInstance(0));
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(instance->GetSkeletonRootCount(), 1u);
    const char* const bones[] = {"id-bone-3", "id-bone-4", "id-bone-5", "id-bone-6", "id-bone-7"};
    ASSERT_EQ(instance->GetJointCount(), 5u);
    for (size_t j = 0; j < 5; ++j) EXPECT_EQ(instance->GetJoint(j), loaded.Node(bones[j])) << bones[j];

    // Two clips of 15 keys each animate every bone; the clips are not told apart, so the keys merge.
    EXPECT_EQ(loaded.document->curves.size(), 12u);
    for (const char* bone : bones) {
        EXPECT_EQ(loaded.Node(bone)->transforms[0]->animations.size(), 2u) << bone;
    }
    EXPECT_EQ(SampledKeyCount(loaded.Node("Armature")), 21u);
}

TEST(FcdAnimatedFiles, FullTurnsBetweenTwoKeys) {
    const Loaded loaded = LoadModel("anims_with_full_rotations_between_keys.DAE");
    ASSERT_TRUE(loaded.ok);
    EXPECT_THAT(loaded.reports, ::testing::IsEmpty());
    EXPECT_EQ(loaded.document->curves.size(), 192u);
    const FCDSceneNode* box = loaded.Node("Box001");
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->transforms.size(), 3u);
    const FCDAnimationCurve* turn = box->transforms[0]->animations.at(0).curve;
    ASSERT_EQ(turn->GetKeyCount(), 2u);
    float angle = 0;
    turn->Evaluate((0.033333f + 11.966667f) / 2.0f, &angle);
    EXPECT_NEAR(angle, 1260.0f, 1e-2f);
    // 1080 to 1440 degrees: a full turn, sampled in quarter turns between the two keys.
    ASSERT_EQ(SampledKeyCount(box), 5u);
    const FMMatrix44& halfway = FCDSceneNodeTools::GetSampledAnimationMatrices()[2];
    EXPECT_NEAR(halfway.m[0][0], -1.0f, 1e-4f);
    EXPECT_NEAR(halfway.m[1][1], -1.0f, 1e-4f);
}

TEST(FcdAnimatedFiles, BlenderCameras) {
    const Loaded loaded = LoadModel("cameras.dae");
    ASSERT_TRUE(loaded.ok);
    EXPECT_THAT(loaded.reports, ::testing::IsEmpty());
    ASSERT_EQ(loaded.document->cameras.GetEntityCount(), 3u);
    const FCDCamera* first = loaded.document->cameras.FindDaeId("Camera-camera");
    EXPECT_EQ(first->GetName(), "Camera.001");
    EXPECT_EQ(first->GetProjectionType(), FCDCamera::PERSPECTIVE);
    EXPECT_FLOAT_EQ(first->GetFovX(), 49.13434f);
    EXPECT_FLOAT_EQ(first->GetNearZ(), 0.1f);
    EXPECT_FLOAT_EQ(first->GetFarZ(), 100.0f);
    const FCDCamera* ortho = loaded.document->cameras.FindDaeId("Camera_002-camera");
    EXPECT_EQ(ortho->GetProjectionType(), FCDCamera::ORTHOGRAPHIC);
    EXPECT_FLOAT_EQ(ortho->GetFovX(), 45.0f);
    EXPECT_FLOAT_EQ(ortho->GetFarZ(), 100.0f);
    const FCDCamera* third = loaded.document->cameras.FindDaeId("Camera_003-camera");
    EXPECT_FLOAT_EQ(third->GetFovX(), 29.86284f);
    EXPECT_FLOAT_EQ(third->GetFarZ(), 50.0f);
}

TEST(FcdAnimatedFiles, MayaCameraWithVerticalViewAndAspect) {
    const Loaded loaded = LoadModel("duck.dae");
    ASSERT_TRUE(loaded.ok);
    EXPECT_THAT(loaded.reports, ::testing::IsEmpty());
    const FCDCamera* camera = loaded.document->cameras.FindDaeId("cameraShape1");
    ASSERT_NE(camera, nullptr);
    // yfov 37.8492 at aspect ratio 1.5: 2 atan(tan(18.9246 degrees) * 1.5).
    EXPECT_NEAR(camera->GetFovX(), 54.432f, 1e-3f);
    EXPECT_FLOAT_EQ(camera->GetNearZ(), 1.0f);
    EXPECT_FLOAT_EQ(camera->GetFarZ(), 10000.0f);
    EXPECT_EQ(loaded.document->lights.FindDaeId("directionalLightShape1-lib")->GetLightType(), FCDLight::DIRECTIONAL);
}

TEST(FcdAnimatedFiles, BlenderLights) {
    const Loaded loaded = LoadModel("lights.dae");
    ASSERT_TRUE(loaded.ok);
    EXPECT_THAT(loaded.reports, ::testing::IsEmpty());
    ASSERT_EQ(loaded.document->lights.GetEntityCount(), 5u);
    const FCDLight* lamp = loaded.document->lights.FindDaeId("Lamp-light");
    EXPECT_EQ(lamp->GetLightType(), FCDLight::POINT);
    EXPECT_FLOAT_EQ(lamp->GetQuadraticAttenuationFactor(), 0.00111109f);
    EXPECT_EQ(loaded.document->lights.FindDaeId("Sun-light")->GetLightType(), FCDLight::DIRECTIONAL);
    const FCDLight* spot = loaded.document->lights.FindDaeId("Spot-light");
    EXPECT_EQ(spot->GetLightType(), FCDLight::SPOT);
    EXPECT_FLOAT_EQ(spot->GetFallOffAngle(), 45.0f);
    EXPECT_FLOAT_EQ(spot->GetFallOffExponent(), 0.15f);
    EXPECT_FLOAT_EQ(spot->GetOuterAngle(), 45.0f);
    EXPECT_FLOAT_EQ(spot->GetQuadraticAttenuationFactor(), 0.001599967f);
    const FCDLight* hemi = loaded.document->lights.FindDaeId("Hemi-light");
    EXPECT_EQ(hemi->GetLightType(), FCDLight::AMBIENT);
    EXPECT_FLOAT_EQ(hemi->GetColor().x, 1.0f);
    EXPECT_EQ(loaded.document->lights.FindDaeId("Area-light")->GetLightType(), FCDLight::POINT);
}

TEST(FcdAnimatedFiles, EmptyLightDoesNotShadowItsCompleteNamesake) {
    // The file declares each light twice under one id, first as an empty element: those are
    // reported and left out, so the instances reach the complete ones. The repeated ids are reported first.
    const Loaded loaded = LoadModel("cube_tristrips.dae");
    ASSERT_TRUE(loaded.ok);
    ASSERT_EQ(loaded.reports.size(), 3u);
    EXPECT_THAT(loaded.reports[0], ::testing::HasSubstr("id \"light\" is given to 2 elements, and 1 more id is"));
    EXPECT_THAT(loaded.reports[1], ::testing::HasSubstr("cube_tristrips.dae:72:"));
    EXPECT_EQ(loaded.document->lights.GetEntityCount(), 2u);
    const FCDLight* light = loaded.document->lights.FindDaeId("light");
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(loaded.Node("Light")->GetInstance(0)->GetEntity(), light);
}

}  // namespace
