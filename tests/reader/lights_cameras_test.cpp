#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fcollada/FCollada.h"
#include "reader/collada_scene_reader.h"
#include "reader/reading_context.h"
#include "tests/reader/conversion_scene_file.h"

using scene_test::ColladaText;
using scene_test::LoadScene;

namespace {

constexpr float kEps = 1e-5f;

void ExpectPosition(const D3DXMATRIX& m, float x, float y, float z) {
    EXPECT_NEAR(m.m[3][0], x, kEps);
    EXPECT_NEAR(m.m[3][1], y, kEps);
    EXPECT_NEAR(m.m[3][2], z, kEps);
}

void ExpectColor(const Color4& c, float r, float g, float b, float a) {
    EXPECT_FLOAT_EQ(c.r, r);
    EXPECT_FLOAT_EQ(c.g, g);
    EXPECT_FLOAT_EQ(c.b, b);
    EXPECT_FLOAT_EQ(c.a, a);
}

const std::string kTriangleGeometry =
    "<library_geometries><geometry id=\"tri\" name=\"tri\"><mesh>"
    "<source id=\"tri-pos\"><float_array id=\"tri-pos-array\" count=\"9\">0 0 0 1 0 0 0 1 0</float_array>"
    "<technique_common><accessor source=\"#tri-pos-array\" count=\"3\" stride=\"3\"><param name=\"X\" type=\"float\"/>"
    "<param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/></accessor></technique_common></source>"
    "<vertices id=\"tri-vtx\"><input semantic=\"POSITION\" source=\"#tri-pos\"/></vertices>"
    "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#tri-vtx\" offset=\"0\"/><p>0 1 2</p></triangles>"
    "</mesh></geometry></library_geometries>";

const std::string kLights =
    "<library_lights>"
    "<light id=\"Spot\" name=\"SpotLight\"><technique_common><spot><color>1 0.5 0.25</color>"
    "<constant_attenuation>1</constant_attenuation><linear_attenuation>0.1</linear_attenuation>"
    "<quadratic_attenuation>0.01</quadratic_attenuation><falloff_angle>45</falloff_angle>"
    "<falloff_exponent>2</falloff_exponent></spot></technique_common>"
    "<extra><technique profile=\"MAX3D\"><outer_cone>60</outer_cone></technique></extra></light>"
    "<light id=\"Bulb\" name=\"Bulb\"><technique_common><point><color>0.2 0.3 0.4</color></point>"
    "</technique_common></light>"
    "<light id=\"Sky\" name=\"Sky\"><technique_common><ambient><color>0.1 0.2 0.3</color></ambient>"
    "</technique_common></light>"
    "<light id=\"Sun\" name=\"Sun\"><technique_common><directional><color>0.9 0.8 0.7</color></directional>"
    "</technique_common><extra><technique profile=\"MAX3D\"><target>#aim</target></technique></extra></light>"
    "</library_lights>";

}  // namespace

TEST(LightsCamerasTest, LightRecordsFollowTheSceneAndTheFirstInstance) {
    const std::string nodes =
        "<node id=\"spot\" name=\"spotNode\"><translate>1 2 3</translate><instance_light url=\"#Spot\"/></node>"
        "<node id=\"mixed\" name=\"mixed\"><instance_geometry url=\"#tri\"/><instance_light url=\"#Bulb\"/></node>"
        "<node id=\"twice\" name=\"twice\"><translate>0 4 0</translate>"
        "<instance_light url=\"#Bulb\"/><instance_light url=\"#Bulb\"/></node>"
        "<node id=\"sky\" name=\"sky\"><instance_light url=\"#Sky\"/></node>"
        "<node id=\"sun\" name=\"sun\"><instance_light url=\"#Sun\"/></node>"
        "<node id=\"aim\" name=\"aim\"><translate>1 0 5</translate></node>";
    ColladaSceneReader reader;
    ASSERT_TRUE(LoadScene(reader, ColladaText(kLights + kTriangleGeometry, nodes)));

    std::vector<ImportedLight> lights(3);  // emptied first
    ASSERT_EQ(reader.CollectLights(lights), CollectStatus::Collected);
    ASSERT_EQ(lights.size(), 5u);

    struct Expected {
        const char* name;
        int32_t type;
        Color4 diffuse;
        Color4 ambient;
        bool hasTarget;
    };
    const Expected expected[] = {
        {"SpotLight", 1, {1, 0.5f, 0.25f, 0}, {0, 0, 0, 0}, false},
        {"Bulb", 2, {0.2f, 0.3f, 0.4f, 0}, {0, 0, 0, 0}, false},
        {"Bulb", 2, {0.2f, 0.3f, 0.4f, 0}, {0, 0, 0, 0}, false},
        {"Sky", 0, {0, 0, 0, 0}, {0.1f, 0.2f, 0.3f, 0}, false},
        {"Sun", 0, {0.9f, 0.8f, 0.7f, 0}, {0, 0, 0, 0}, true},
    };
    for (size_t i = 0; i < lights.size(); ++i) {
        const ImportedLight& light = lights[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(light.name, e.name);
        EXPECT_EQ(light.type, e.type);
        ExpectColor(light.diffuse, e.diffuse.r, e.diffuse.g, e.diffuse.b, e.diffuse.a);
        ExpectColor(light.specular, e.diffuse.r, e.diffuse.g, e.diffuse.b, e.diffuse.a);
        ExpectColor(light.ambient, e.ambient.r, e.ambient.g, e.ambient.b, e.ambient.a);
        EXPECT_EQ(light.range, 10000.0f);
        EXPECT_EQ(light.hasTarget, e.hasTarget);
        EXPECT_TRUE(light.keyFrames.empty());
    }

    const ImportedLight& spot = lights[0];
    ExpectPosition(spot.matrix, 1, 2, -3);
    EXPECT_NEAR(spot.theta, 0.785375f, 1e-6f);  // 45 x 0.0174527802, not pi / 4
    EXPECT_NEAR(spot.phi, 60.0f * 0.0174527802f, 1e-6f);
    EXPECT_FLOAT_EQ(spot.falloff, 2.0f);
    EXPECT_FLOAT_EQ(spot.attenuation.x, 1.0f);
    EXPECT_FLOAT_EQ(spot.attenuation.y, 0.1f);
    EXPECT_FLOAT_EQ(spot.attenuation.z, 0.01f);
    EXPECT_EQ(spot.targetPosition.x, 0.0f);
    EXPECT_EQ(spot.targetPosition.y, 0.0f);
    EXPECT_EQ(spot.targetPosition.z, 0.0f);

    // Two light instances on one node: two records, both made from the first.
    EXPECT_TRUE(MatricesBitwiseEqual(lights[1].matrix, lights[2].matrix));
    ExpectPosition(lights[1].matrix, 0, 4, 0);

    EXPECT_NEAR(lights[4].targetPosition.x, 1.0f, kEps);
    EXPECT_NEAR(lights[4].targetPosition.y, 0.0f, kEps);
    EXPECT_NEAR(lights[4].targetPosition.z, -5.0f, kEps);
}

TEST(LightsCamerasTest, NodeInstancesPlaceTheirLightsByTheInstancingNode) {
    const std::string library =
        "<library_nodes><node id=\"lamp\" name=\"lamp\"><translate>0 1 0</translate>"
        "<instance_light url=\"#Bulb\"/></node></library_nodes>";
    const std::string nodes =
        "<node id=\"a\" name=\"a\"><translate>10 0 0</translate><instance_node url=\"#lamp\"/></node>"
        "<node id=\"g\" name=\"g\"><translate>0 0 5</translate>"
        "<node id=\"b\" name=\"b\"><translate>0 0 1</translate><instance_node url=\"#lamp\"/></node></node>";
    ColladaSceneReader reader;
    ASSERT_TRUE(LoadScene(reader, ColladaText(kLights + library, nodes)));
    std::vector<ImportedLight> lights;
    ASSERT_EQ(reader.CollectLights(lights), CollectStatus::Collected);
    ASSERT_EQ(lights.size(), 2u);
    EXPECT_EQ(lights[0].name, "Bulb");
    EXPECT_EQ(lights[1].name, "Bulb");
    ExpectPosition(lights[0].matrix, 10, 1, 0);  // (10, 0, 0) + (0, 1, 0)
    ExpectPosition(lights[1].matrix, 0, 1, -6);  // (0, 0, 5) + (0, 0, 1) + (0, 1, 0), Z mirrored
}

TEST(LightsCamerasTest, SelfInstancingNodeEndsTheWalk) {
    const std::string nodes =
        "<node id=\"loop\" name=\"loop\"><instance_light url=\"#Bulb\"/><instance_node url=\"#loop\"/></node>";
    ColladaSceneReader reader;
    ASSERT_TRUE(LoadScene(reader, ColladaText(kLights, nodes)));
    std::vector<ImportedLight> lights;
    ASSERT_EQ(reader.CollectLights(lights), CollectStatus::Collected);
    EXPECT_EQ(lights.size(), 1u);
}

TEST(LightsCamerasTest, NodesThatDoNotQualifyYieldNoRecord) {
    const std::string cameras =
        "<library_cameras><camera id=\"Cam\" name=\"Cam\"><optics><technique_common><perspective>"
        "<xfov>50</xfov><znear>1</znear><zfar>10</zfar></perspective></technique_common></optics></camera>"
        "</library_cameras>";
    const std::string nodes =
        "<node id=\"empty\" name=\"empty\"/>"
        "<node id=\"cam\" name=\"cam\"><instance_camera url=\"#Cam\"/><instance_light url=\"#Bulb\"/></node>"
        "<node id=\"lit\" name=\"lit\"><instance_light url=\"#Bulb\"/><instance_camera url=\"#Cam\"/></node>";
    ColladaSceneReader reader;
    ASSERT_TRUE(LoadScene(reader, ColladaText(kLights + cameras, nodes)));
    FCDocument* document = reader.Context().document;
    ImportedLight light;
    ImportedCamera camera;
    EXPECT_FALSE(ExtractLight(reader.Context(), document->nodes.FindDaeId("empty"), light));
    EXPECT_FALSE(ExtractLight(reader.Context(), document->nodes.FindDaeId("cam"), light));
    EXPECT_FALSE(ExtractCamera(reader.Context(), document->nodes.FindDaeId("lit"), camera));
    EXPECT_TRUE(ExtractCamera(reader.Context(), document->nodes.FindDaeId("cam"), camera));
    EXPECT_TRUE(ExtractLight(reader.Context(), document->nodes.FindDaeId("lit"), light));
}

// The camera's placement and its target convert alike; it looks down its own -Z with its own +Y up, in the
// document's axes, whatever they are.
TEST(LightsCamerasTest, CameraTargetConvertsLikeItsMatrixInEveryUpAxis) {
    struct Case {
        const char* upAxis;
        const char* turn;  // 30 degrees about the up axis
        D3DXVECTOR3 position;
        D3DXVECTOR3 target;
        D3DXVECTOR3 right, up, forward;  // the matrix's rows
    };
    const Case cases[] = {
        // (x, y, z) -> 0.5 (x, z, y). The turn takes the X axis toward document Y, which is host Z. It looks
        // straight down (the forward row is -Y); its up row is the node's Y, turned toward document -X.
        {"Z_UP",
         "0 0 1 30",
         {0.5f, 1.5f, 1.0f},
         {2.0f, 3.0f, 2.5f},
         {0.8660254f, 0, 0.5f},
         {-0.5f, 0, 0.8660254f},
         {0, -1, 0}},
        // (x, y, z) -> 0.5 (-y, x, -z). Its X is up; its Y (to the left) and its view turn toward document Z,
        // the host's -Z.
        {"X_UP",
         "1 0 0 30",
         {-1.0f, 0.5f, -1.5f},
         {-2.5f, 2.0f, -3.0f},
         {0, 1, 0},
         {-0.8660254f, 0, -0.5f},
         {-0.5f, 0, 0.8660254f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.upAxis);
        const std::string cameras =
            "<library_cameras><camera id=\"Cam\" name=\"Cam1\"><optics><technique_common><perspective>"
            "<xfov>60</xfov><aspect_ratio>1.5</aspect_ratio><znear>0.5</znear><zfar>250</zfar></perspective>"
            "</technique_common></optics><extra><technique profile=\"MAX3D\"><target>#camTarget</target></technique>"
            "</extra></camera></library_cameras>";
        const std::string nodes = std::string("<node id=\"cam\" name=\"cam\"><translate>1 2 3</translate><rotate>") +
                                  c.turn +
                                  "</rotate><instance_camera url=\"#Cam\"/></node>"
                                  "<node id=\"camTarget\" name=\"camTarget\"><translate>4 5 6</translate></node>";
        ColladaSceneReader reader;
        ASSERT_TRUE(LoadScene(reader, ColladaText(cameras, nodes, c.upAxis, "0.5")));
        std::vector<ImportedCamera> list;
        ASSERT_EQ(reader.CollectCameras(list), CollectStatus::Collected);
        ASSERT_EQ(list.size(), 1u);
        const ImportedCamera& camera = list[0];
        EXPECT_EQ(camera.name, "Cam1");
        EXPECT_FLOAT_EQ(camera.fovX, 60.0f);
        // The planes are lengths like the rest: half a metre per document unit.
        EXPECT_FLOAT_EQ(camera.nearZ, 0.25f);
        EXPECT_FLOAT_EQ(camera.farZ, 125.0f);
        ExpectPosition(camera.matrix, c.position.x, c.position.y, c.position.z);
        ASSERT_TRUE(camera.hasTarget);
        EXPECT_NEAR(camera.targetPosition.x, c.target.x, kEps);
        EXPECT_NEAR(camera.targetPosition.y, c.target.y, kEps);
        EXPECT_NEAR(camera.targetPosition.z, c.target.z, kEps);
        const D3DXVECTOR3 rows[3] = {c.right, c.up, c.forward};
        for (int r = 0; r < 3; ++r) {
            SCOPED_TRACE(r);
            EXPECT_NEAR(camera.matrix.m[r][0], rows[r].x, kEps);
            EXPECT_NEAR(camera.matrix.m[r][1], rows[r].y, kEps);
            EXPECT_NEAR(camera.matrix.m[r][2], rows[r].z, kEps);
        }
    }
}

TEST(LightsCamerasTest, NoVisualSceneGivesEmptyListsAndSuccess) {
    const std::string noScene =
        "<?xml version=\"1.0\"?><COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">"
        "<asset/>" +
        kLights + "</COLLADA>";
    ColladaSceneReader reader;
    std::vector<ImportedLight> lights(2);
    std::vector<ImportedCamera> cameras(2);
    EXPECT_EQ(reader.CollectLights(lights), CollectStatus::Collected);  // nothing loaded at all
    EXPECT_TRUE(lights.empty());
    ASSERT_TRUE(LoadScene(reader, noScene));
    ASSERT_EQ(reader.Context().document->GetVisualSceneInstance(), nullptr);
    lights.resize(2);
    EXPECT_EQ(reader.CollectLights(lights), CollectStatus::Collected);
    EXPECT_TRUE(lights.empty());
    EXPECT_EQ(reader.CollectCameras(cameras), CollectStatus::Collected);
    EXPECT_TRUE(cameras.empty());
}

TEST(LightsCamerasTest, AssimpLightsFileGivesOneRecordPerLight) {
    ColladaSceneReader reader;
    const std::string path = std::string(SCENE_ASSIMP_MODELS) + "/lights.dae";
    ASSERT_TRUE(reader.Load(path.c_str()));
    float unit = 1.0f;
    reader.UnitScale(unit);
    D3DXVECTOR3 up{0, 1, 0};
    ASSERT_TRUE(reader.DocumentUpAxis(up));
    reader.SetScaleFactor(unit);
    reader.SetUpAxis(up.x, up.y, up.z);

    std::vector<ImportedLight> lights;
    ASSERT_EQ(reader.CollectLights(lights), CollectStatus::Collected);
    // Z_UP, 1 m: a node translation (x, y, z) of the file lands at (x, z, y).
    //   Lamp  (0, 1, 1)                        -> (0, 1, 1)
    //   Sun   (7.076701, -5.572294, 5.147222)  -> (7.076701, 5.147222, -5.572294)
    //   Spot  (8.888217, -5.016863, 5.336025)  -> (8.888217, 5.336025, -5.016863)
    //   Hemi  (7.326984, -4.602942, 5.554852)  -> (7.326984, 5.554852, -4.602942)
    //   Area  (8.063721, -4.19857, 5.273283)   -> (8.063721, 5.273283, -4.19857)
    struct Expected {
        const char* name;
        int32_t type;
        float x, y, z;
    };
    const Expected expected[] = {
        {"Lamp", 2, 0, 1, 1},
        {"Sun", 0, 7.076701f, 5.147222f, -5.572294f},
        {"Spot", 1, 8.888217f, 5.336025f, -5.016863f},
        {"Hemi", 0, 7.326984f, 5.554852f, -4.602942f},
        {"Area", 2, 8.063721f, 5.273283f, -4.19857f},
    };
    ASSERT_EQ(lights.size(), 5u);
    for (size_t i = 0; i < lights.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(lights[i].name, expected[i].name);
        EXPECT_EQ(lights[i].type, expected[i].type);
        ExpectPosition(lights[i].matrix, expected[i].x, expected[i].y, expected[i].z);
    }
    // Spot: falloff_angle 45 -> 45 x 0.0174527802; the quadratic attenuation as written.
    EXPECT_NEAR(lights[2].theta, 0.785375f, 1e-6f);
    EXPECT_FLOAT_EQ(lights[2].attenuation.z, 0.001599967f);
    EXPECT_FLOAT_EQ(lights[2].falloff, 0.15f);
    // Hemi is an ambient light: its white goes to the ambient colour only.
    ExpectColor(lights[3].ambient, 1, 1, 1, 0);
    ExpectColor(lights[3].diffuse, 0, 0, 0, 0);
}

TEST(LightsCamerasTest, AssimpCamerasFileGivesOneRecordPerCamera) {
    ColladaSceneReader reader;
    const std::string path = std::string(SCENE_ASSIMP_MODELS) + "/cameras.dae";
    ASSERT_TRUE(reader.Load(path.c_str()));
    D3DXVECTOR3 up{0, 1, 0};
    ASSERT_TRUE(reader.DocumentUpAxis(up));
    reader.SetScaleFactor(1.0f);
    reader.SetUpAxis(up.x, up.y, up.z);

    std::vector<ImportedCamera> cameras;
    ASSERT_EQ(reader.CollectCameras(cameras), CollectStatus::Collected);
    // Z_UP, 1 m. Matrix translations are the fourth column of the file's rows:
    //   Camera      (10, 0, 0)  -> (10, 0, 0)
    //   Camera_002  (-10, 0, 0) -> (-10, 0, 0)
    //   Camera_003  (0, 5, 0)   -> (0, 0, 5)
    struct Expected {
        const char* name;
        float fovX, nearZ, farZ;
        float x, y, z;
    };
    const Expected expected[] = {
        {"Camera.001", 49.13434f, 0.1f, 100.0f, 10, 0, 0},
        {"Camera.002", 45.0f, 0.1f, 100.0f, -10, 0, 0},  // orthographic: the default view stays
        {"Camera.003", 29.86284f, 0.1f, 50.0f, 0, 0, 5},
    };
    ASSERT_EQ(cameras.size(), 3u);
    for (size_t i = 0; i < cameras.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(cameras[i].name, expected[i].name);
        EXPECT_FLOAT_EQ(cameras[i].fovX, expected[i].fovX);
        EXPECT_FLOAT_EQ(cameras[i].nearZ, expected[i].nearZ);
        EXPECT_FLOAT_EQ(cameras[i].farZ, expected[i].farZ);
        ExpectPosition(cameras[i].matrix, expected[i].x, expected[i].y, expected[i].z);
        EXPECT_FALSE(cameras[i].hasTarget);
    }
    // Camera's first matrix row is (7.5e-8, 0, 1): its local X points along document -Z (the
    // column (0, 0, -1)), which is host -Y.
    EXPECT_NEAR(cameras[0].matrix.m[0][1], -1.0f, kEps);
}
