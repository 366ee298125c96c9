// Lights and cameras: kinds, defaults, tool extras, derived views and target nodes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/fcollada/fcd_test_support.h"

using namespace fcdtest;

namespace {

struct LightCase {
    const char* name;
    std::string light;  // the <light> element, id "l"
    FCDLight::LightType type;
    FMVector3 color;
    float constant, linear, quadratic;
    float fallOffAngle, fallOffExponent, outerAngle;
};

TEST(FcdLight, ReadsKindColourAttenuationAndCone) {
    const LightCase cases[] = {
        {"spot with a tool's outer cone",
         "<light id=\"l\" name=\"Spot\"><technique_common><spot><color>1 0.5 0.25</color>"
         "<constant_attenuation>2</constant_attenuation><linear_attenuation>0.5</linear_attenuation>"
         "<quadratic_attenuation>0.125</quadratic_attenuation><falloff_angle>45</falloff_angle>"
         "<falloff_exponent>3</falloff_exponent></spot></technique_common>"
         "<extra><technique profile=\"TOOL\"><outer_cone>60</outer_cone></technique></extra></light>",
         FCDLight::SPOT,
         {1, 0.5f, 0.25f},
         2,
         0.5f,
         0.125f,
         45,
         3,
         60},
        {"spot without extras: outer is the falloff angle",
         "<light id=\"l\"><technique_common><spot><color>0 1 0</color><falloff_angle>30</falloff_angle>"
         "</spot></technique_common></light>",
         FCDLight::SPOT,
         {0, 1, 0},
         1,
         0,
         0,
         30,
         0,
         30},
        {"ambient with the defaults",
         "<light id=\"l\"><technique_common><ambient><color>0.2 0.3 0.4</color></ambient></technique_common></light>",
         FCDLight::AMBIENT,
         {0.2f, 0.3f, 0.4f},
         1,
         0,
         0,
         180,
         0,
         180},
        {"directional",
         "<light id=\"l\"><technique_common><directional><color>1 1 1</color></directional></technique_common></light>",
         FCDLight::DIRECTIONAL,
         {1, 1, 1},
         1,
         0,
         0,
         180,
         0,
         180},
        {"point with a tool technique outside extra",
         "<light id=\"l\"><technique_common><point><color>0.5 0.5 0.5</color>"
         "<quadratic_attenuation>0.01</quadratic_attenuation></point></technique_common>"
         "<technique profile=\"TOOL\"><intensity>1</intensity></technique></light>",
         FCDLight::POINT,
         {0.5f, 0.5f, 0.5f},
         1,
         0,
         0.01f,
         180,
         0,
         180},
    };
    for (const LightCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded loaded = LoadBody("<library_lights>" + c.light + "</library_lights>" +
                                       Scene("<node id=\"n\"><instance_light url=\"#l\"/></node>"));
        ASSERT_TRUE(loaded.ok);
        EXPECT_THAT(loaded.reports, ::testing::IsEmpty());
        const FCDLight* light = loaded.document->lights.FindDaeId("l");
        ASSERT_NE(light, nullptr);
        EXPECT_EQ(loaded.Node("n")->GetInstance(0)->GetEntity(), light);
        EXPECT_EQ(light->GetLightType(), c.type);
        EXPECT_FLOAT_EQ(light->GetColor().x, c.color.x);
        EXPECT_FLOAT_EQ(light->GetColor().y, c.color.y);
        EXPECT_FLOAT_EQ(light->GetColor().z, c.color.z);
        EXPECT_FLOAT_EQ(light->GetConstantAttenuationFactor(), c.constant);
        EXPECT_FLOAT_EQ(light->GetLinearAttenuationFactor(), c.linear);
        EXPECT_FLOAT_EQ(light->GetQuadraticAttenuationFactor(), c.quadratic);
        EXPECT_FLOAT_EQ(light->GetFallOffAngle(), c.fallOffAngle);
        EXPECT_FLOAT_EQ(light->GetFallOffExponent(), c.fallOffExponent);
        EXPECT_FLOAT_EQ(light->GetOuterAngle(), c.outerAngle);
        EXPECT_EQ(light->GetTargetNode(), nullptr);
    }
}

double Degrees(double radians) { return radians * 180.0 / 3.14159265358979323846; }
double Radians(double degrees) { return degrees * 3.14159265358979323846 / 180.0; }

struct CameraCase {
    const char* name;
    std::string optics;  // inside <technique_common> of <optics>
    FCDCamera::ProjectionType projection;
    float fovX;
    float nearZ, farZ;
};

TEST(FcdCamera, DerivesTheHorizontalView) {
    const CameraCase cases[] = {
        {"yfov and aspect ratio",
         "<perspective><yfov>30</yfov><aspect_ratio>2</aspect_ratio><znear>0.5</znear><zfar>50</zfar></perspective>",
         FCDCamera::PERSPECTIVE, static_cast<float>(2.0 * Degrees(std::atan(std::tan(Radians(15)) * 2.0))), 0.5f, 50},
        {"xfov wins over yfov",
         "<perspective><xfov>70</xfov><yfov>30</yfov><aspect_ratio>2</aspect_ratio><znear>1</znear>"
         "<zfar>10</zfar></perspective>",
         FCDCamera::PERSPECTIVE, 70, 1, 10},
        {"yfov alone stands for the horizontal view",
         "<perspective><yfov>37.5</yfov><znear>0.1</znear><zfar>100</zfar></perspective>", FCDCamera::PERSPECTIVE,
         37.5f, 0.1f, 100},
        {"orthographic keeps a usable view",
         "<orthographic><xmag>3</xmag><aspect_ratio>1.5</aspect_ratio><znear>0.2</znear><zfar>20</zfar>"
         "</orthographic>",
         FCDCamera::ORTHOGRAPHIC, 45, 0.2f, 20},
    };
    for (const CameraCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded loaded = LoadBody("<library_cameras><camera id=\"c\" name=\"Cam\"><optics><technique_common>" +
                                       c.optics + "</technique_common></optics></camera></library_cameras>" +
                                       Scene("<node id=\"n\"><instance_camera url=\"#c\"/></node>"));
        ASSERT_TRUE(loaded.ok);
        EXPECT_THAT(loaded.reports, ::testing::IsEmpty());
        const FCDCamera* camera = loaded.document->cameras.FindDaeId("c");
        ASSERT_NE(camera, nullptr);
        EXPECT_EQ(camera->GetName(), "Cam");
        EXPECT_EQ(camera->GetProjectionType(), c.projection);
        EXPECT_NEAR(camera->GetFovX(), c.fovX, 1e-4f);
        EXPECT_FLOAT_EQ(camera->GetNearZ(), c.nearZ);
        EXPECT_FLOAT_EQ(camera->GetFarZ(), c.farZ);
        EXPECT_GT(std::tan(Radians(camera->GetFovX() / 2.0)), 0.0);
    }
}

TEST(FcdLightCamera, ResolvesTargetNodesFromToolExtras) {
    const std::string body =
        "<library_lights><light id=\"l\"><technique_common><spot><color>1 1 1</color></spot></technique_common>"
        "<extra><technique profile=\"TOOL\"><target>#aim</target></technique></extra></light>"
        "<light id=\"lost\"><technique_common><point><color>1 1 1</color></point></technique_common>"
        "<extra><technique profile=\"TOOL\"><target>#gone</target></technique></extra></light></library_lights>"
        "<library_cameras><camera id=\"c\"><optics><technique_common><perspective><xfov>40</xfov><znear>1</znear>"
        "<zfar>9</zfar></perspective></technique_common><technique profile=\"TOOL\"><target>aim</target></technique>"
        "</optics></camera></library_cameras>" +
        Scene(
            "<node id=\"aim\"/><node id=\"other\"/><node id=\"ln\"><instance_light url=\"#l\"/></node>"
            "<node id=\"cn\"><instance_camera url=\"#c\"/></node>");
    const Loaded loaded = LoadBody(body);
    ASSERT_TRUE(loaded.ok);
    FCDSceneNode* aim = loaded.Node("aim");
    ASSERT_NE(aim, nullptr);
    EXPECT_EQ(loaded.document->lights.FindDaeId("l")->GetTargetNode(), aim);
    EXPECT_EQ(loaded.document->cameras.FindDaeId("c")->GetTargetNode(), aim);
    EXPECT_EQ(aim->GetTargetCount(), 2u);
    EXPECT_EQ(loaded.Node("other")->GetTargetCount(), 0u);
    EXPECT_EQ(loaded.document->lights.FindDaeId("lost")->GetTargetNode(), nullptr);
    ASSERT_EQ(loaded.reports.size(), 1u);
    EXPECT_THAT(loaded.reports[0], ::testing::HasSubstr("gone"));
}

}  // namespace
