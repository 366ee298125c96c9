#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>

#include "reader/collada_scene_reader.h"
#include "reader/reading_context.h"
#include "tests/reader/conversion_scene_file.h"
#include "tests/reader/mesh_document.h"

using scene_test::ColladaText;
using scene_test::LoadScene;
using scene_test::TempSceneFile;

namespace {

constexpr float kEps = 1e-5f;

void ExpectVector(const D3DXVECTOR3& actual, float x, float y, float z, float eps = kEps) {
    EXPECT_NEAR(actual.x, x, eps);
    EXPECT_NEAR(actual.y, y, eps);
    EXPECT_NEAR(actual.z, z, eps);
}

D3DXVECTOR3 TransformPoint(const D3DXVECTOR3& p, const D3DXMATRIX& m) {
    D3DXVECTOR4 out;
    D3DXVec3Transform(&out, &p, &m);
    return D3DXVECTOR3{out.x, out.y, out.z};
}

D3DXMATRIX Compose(const D3DXVECTOR3& scale, const D3DXVECTOR3& axis, float radians, const D3DXVECTOR3& move) {
    D3DXQUATERNION q;
    D3DXQuaternionRotationAxis(&q, &axis, radians);
    D3DXMATRIX m;
    D3DXMatrixTransformation(&m, nullptr, nullptr, &scale, nullptr, &q, &move);
    return m;
}

constexpr UpAxis kUpAxes[] = {UpAxis::Y, UpAxis::Z, UpAxis::X};

D3DXVECTOR3 UpVector(UpAxis up) {
    switch (up) {
        case UpAxis::Z: return {0, 0, 1};
        case UpAxis::X: return {1, 0, 0};
        case UpAxis::Y: break;
    }
    return {0, 1, 0};
}

const char* NameOf(UpAxis up) {
    switch (up) {
        case UpAxis::Z: return "Z_UP";
        case UpAxis::X: return "X_UP";
        case UpAxis::Y: break;
    }
    return "Y_UP";
}

void Configure(ColladaSceneReader& reader, float scale, UpAxis up) {
    reader.SetScaleFactor(scale);
    const D3DXVECTOR3 vector = UpVector(up);
    reader.SetUpAxis(vector.x, vector.y, vector.z);
}

}  // namespace

TEST(ConversionTest, VectorsFollowTheUpAxisAndScale) {
    struct Case {
        float scale;
        D3DXVECTOR3 up;
        UpAxis axis;
        D3DXVECTOR3 in;
        D3DXVECTOR3 out;
    };
    const Case cases[] = {
        {1.0f, {0, 1, 0}, UpAxis::Y, {1, 2, 3}, {1, 2, -3}},
        {0.01f, {0, 0, 1}, UpAxis::Z, {100, 200, 300}, {1, 3, 2}},
        {2.0f, {0, 1, 0}, UpAxis::Y, {1, -2, 0.5f}, {2, -4, -1}},
        // X up: the document's X is the host's Y, its Y the host's -X.
        {1.0f, {1, 0, 0}, UpAxis::X, {1, 2, 3}, {-2, 1, -3}},
        {0.01f, {1, 0, 0}, UpAxis::X, {100, 200, 300}, {-2, 1, -3}},
        // Vectors the document library never gives: Y wherever there is a Y component, else the larger.
        {1.0f, {1, 1, 0}, UpAxis::Y, {1, 2, 3}, {1, 2, -3}},
        {1.0f, {0.5f, 0, 1}, UpAxis::Z, {1, 2, 3}, {1, 3, 2}},
        {1.0f, {0, 0, 0}, UpAxis::Z, {1, 2, 3}, {1, 3, 2}},
    };
    for (const Case& c : cases) {
        ColladaSceneReader reader;
        reader.SetScaleFactor(c.scale);
        reader.SetUpAxis(c.up.x, c.up.y, c.up.z);
        SCOPED_TRACE(::testing::Message() << "scale " << c.scale << " up " << c.up.x << c.up.y << c.up.z);
        EXPECT_EQ(reader.Context().settings.up, c.axis);
        ExpectVector(ConvertVector(c.in, reader.Context().settings.DocumentFrame()), c.out.x, c.out.y, c.out.z);
        // The translation of a matrix converts exactly like a point.
        const D3DXMATRIX moved = Compose({1, 1, 1}, {1, 0, 0}, 0.0f, c.in);
        const D3DXMATRIX converted = ConvertMatrix(moved, reader.Context().settings.DocumentFrame());
        ExpectVector(D3DXVECTOR3{converted.m[3][0], converted.m[3][1], converted.m[3][2]}, c.out.x, c.out.y, c.out.z);
    }
}

// COLLADA's axes per up axis (right, up, toward the viewer): Y_UP +X, +Y, +Z; Z_UP +X, +Z, -Y; X_UP -Y, +X,
// +Z. The host's are +X, +Y and -Z (left-handed): each conversion takes the one set onto the other, so
// it mirrors, and a document seen from its own front is seen from the host's front.
TEST(ConversionTest, EveryUpAxisKeepsTheViewAndMirrors) {
    struct Case {
        UpAxis up;
        D3DXVECTOR3 right;
        D3DXVECTOR3 toward;
    };
    const Case cases[] = {
        {UpAxis::Y, {1, 0, 0}, {0, 0, 1}},
        {UpAxis::Z, {1, 0, 0}, {0, -1, 0}},
        {UpAxis::X, {0, -1, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(NameOf(c.up));
        ColladaSceneReader reader;
        Configure(reader, 2.0f, c.up);
        ExpectVector(ConvertVector(c.right, reader.Context().settings.DocumentFrame()), 2, 0, 0);
        ExpectVector(ConvertVector(UpVector(c.up), reader.Context().settings.DocumentFrame()), 0, 2, 0);
        ExpectVector(ConvertVector(c.toward, reader.Context().settings.DocumentFrame()), 0, 0, -2);
        const D3DXVECTOR3 x = ConvertVector({1, 0, 0}, reader.Context().settings.DocumentFrame());
        const D3DXVECTOR3 y = ConvertVector({0, 1, 0}, reader.Context().settings.DocumentFrame());
        const D3DXVECTOR3 z = ConvertVector({0, 0, 1}, reader.Context().settings.DocumentFrame());
        const float determinant =
            x.x * (y.y * z.z - y.z * z.y) - x.y * (y.x * z.z - y.z * z.x) + x.z * (y.x * z.y - y.y * z.x);
        EXPECT_FLOAT_EQ(determinant, -8.0f);
    }
}

TEST(ConversionTest, RotationOfNinetyDegreesAboutXTurnsTheOtherWayInAYUpDocument) {
    ColladaSceneReader reader;
    Configure(reader, 1.0f, UpAxis::Y);
    const float angle = 3.14159265f / 2.0f;
    const D3DXMATRIX converted =
        ConvertMatrix(Compose({1, 1, 1}, {1, 0, 0}, angle, {0, 0, 0}), reader.Context().settings.DocumentFrame());

    D3DXVECTOR3 scale;
    D3DXQUATERNION q;
    D3DXVECTOR3 move;
    ASSERT_EQ(D3DXMatrixDecompose(&scale, &q, &move, &converted), 0);
    const float half = std::sqrt(0.5f);
    EXPECT_NEAR(q.x, -half, kEps);
    EXPECT_NEAR(q.y, 0.0f, kEps);
    EXPECT_NEAR(q.z, 0.0f, kEps);
    EXPECT_NEAR(q.w, half, kEps);
    // -90 degrees about X takes the host's Y axis to -Z.
    ExpectVector(TransformPoint({0, 1, 0}, converted), 0, 0, -1);
}

TEST(ConversionTest, IdentityStaysIdentityForEveryScaleAndAxis) {
    for (const float scale : {1.0f, 0.01f, 2.5f}) {
        for (const UpAxis up : kUpAxes) {
            ColladaSceneReader reader;
            Configure(reader, scale, up);
            const D3DXMATRIX converted =
                ConvertMatrix(D3DXMATRIX::Identity(), reader.Context().settings.DocumentFrame());
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 4; ++c) {
                    // Bitwise: no negative zeros either.
                    EXPECT_TRUE(converted.m[r][c] == (r == c ? 1.0f : 0.0f) && !std::signbit(converted.m[r][c]))
                        << "scale " << scale << " " << NameOf(up) << " [" << r << "][" << c << "]";
                }
            }
        }
    }
}

// Transforming in the document and then converting must equal converting and then transforming:
// the conversion is a change of coordinates, whatever the rotation, scale and axis.
TEST(ConversionTest, MatrixAndPointConversionsAgree) {
    struct Case {
        D3DXVECTOR3 scale;
        D3DXVECTOR3 axis;
        float radians;
        D3DXVECTOR3 move;
    };
    const Case cases[] = {
        {{1, 1, 1}, {0, 0, 1}, 0.7f, {3, -2, 5}},
        {{2, 3, 0.5f}, {1, 1, 0}, -1.2f, {0, 4, -1}},
        {{-1, 1, 1}, {0, 1, 0}, 2.0f, {1, 1, 1}},
    };
    const D3DXVECTOR3 point{0.5f, -1.5f, 2.0f};
    for (const UpAxis up : kUpAxes) {
        ColladaSceneReader reader;
        Configure(reader, 0.5f, up);
        for (const Case& c : cases) {
            D3DXVECTOR3 axis = c.axis;
            D3DXVec3Normalize(&axis, &axis);
            const D3DXMATRIX document = Compose(c.scale, axis, c.radians, c.move);
            const D3DXVECTOR3 expected =
                ConvertVector(TransformPoint(point, document), reader.Context().settings.DocumentFrame());
            const D3DXVECTOR3 actual =
                TransformPoint(ConvertVector(point, reader.Context().settings.DocumentFrame()),
                               ConvertMatrix(document, reader.Context().settings.DocumentFrame()));
            SCOPED_TRACE(::testing::Message() << NameOf(up) << " angle " << c.radians);
            ExpectVector(actual, expected.x, expected.y, expected.z, 1e-4f);
        }
    }
}

TEST(ConversionTest, DocumentAssetGivesUnitAndUpAxis) {
    struct Case {
        std::string upAxis;
        std::string meter;
        bool hasUnit;
        float unit;
        bool hasUp;
        D3DXVECTOR3 up;
    };
    const Case cases[] = {
        {"Z_UP", "0.01", true, 0.01f, true, {0, 0, 1}},
        {"X_UP", "0.01", true, 0.01f, true, {1, 0, 0}},
        {"Y_UP", "2.54", true, 2.54f, true, {0, 1, 0}},
        {"", "", false, 7.0f, false, {5, 6, 7}},
        // A unit that is not a finite positive length is reported and left out: the default 1 applies.
        {"Y_UP", "inf", false, 7.0f, true, {0, 1, 0}},
        {"Y_UP", "nan", false, 7.0f, true, {0, 1, 0}},
        {"Y_UP", "0", false, 7.0f, true, {0, 1, 0}},
        {"Y_UP", "-2", false, 7.0f, true, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("up axis '" + c.upAxis + "' meter '" + c.meter + "'");
        TempSceneFile file(ColladaText("", "<node id=\"n\" name=\"n\"/>", c.upAxis, c.meter));
        ColladaSceneReader reader;
        ASSERT_TRUE(reader.Load(file.Path().c_str()));
        float unit = 7.0f;
        EXPECT_EQ(reader.UnitScale(unit), c.hasUnit);
        EXPECT_FLOAT_EQ(unit, c.unit);  // left unchanged when absent
        D3DXVECTOR3 up{5, 6, 7};
        EXPECT_EQ(reader.DocumentUpAxis(up), c.hasUp);
        ExpectVector(up, c.up.x, c.up.y, c.up.z);
    }
}

TEST(ConversionTest, CentimetreDocumentsConvertPointsIntoHostUnitsByTheirUpAxis) {
    struct Case {
        UpAxis up;
        D3DXVECTOR3 out;
    };
    for (const Case& c : {Case{UpAxis::Z, {1, 3, 2}}, Case{UpAxis::X, {-2, 1, -3}}}) {
        SCOPED_TRACE(NameOf(c.up));
        ColladaSceneReader reader;
        ASSERT_TRUE(LoadScene(reader, ColladaText("", "<node id=\"n\" name=\"n\"/>", NameOf(c.up), "0.01")));
        EXPECT_EQ(reader.Context().settings.up, c.up);
        EXPECT_FLOAT_EQ(reader.Context().settings.scaleFactor, 0.01f);
        ExpectVector(ConvertVector({100, 200, 300}, reader.Context().settings.DocumentFrame()), c.out.x, c.out.y,
                     c.out.z);
    }
}

TEST(ConversionTest, LoadFailsForMissingOrBrokenFilesAndTheNextLoadReplacesTheDocument) {
    ColladaSceneReader reader;
    EXPECT_FALSE(reader.Load("/nonexistent/folder/scene.dae"));
    TempSceneFile broken("this is not a scene");
    EXPECT_FALSE(reader.Load(broken.Path().c_str()));
    float unit = 3.0f;
    EXPECT_FALSE(reader.UnitScale(unit));  // the failed document has no asset values
    EXPECT_EQ(unit, 3.0f);

    TempSceneFile zUp(ColladaText("", "<node id=\"a\"/>", "Z_UP", "0.5"));
    TempSceneFile plain(ColladaText("", "<node id=\"b\"/>", "", ""));
    ASSERT_TRUE(reader.Load(zUp.Path().c_str()));
    EXPECT_TRUE(reader.UnitScale(unit));
    EXPECT_FLOAT_EQ(unit, 0.5f);
    ASSERT_TRUE(reader.Load(plain.Path().c_str()));
    D3DXVECTOR3 up{0, 1, 0};
    EXPECT_FALSE(reader.DocumentUpAxis(up));
    EXPECT_FALSE(reader.UnitScale(unit));
}

TEST(ConversionTest, AuthoringToolIsTheFirstContributors) {
    const std::string withTool =
        "<?xml version=\"1.0\"?><COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">"
        "<asset><contributor><authoring_tool>Google SketchUp 8</authoring_tool></contributor>"
        "<contributor><authoring_tool>Other</authoring_tool></contributor></asset>"
        "<library_visual_scenes><visual_scene id=\"S\"><node id=\"n\"/></visual_scene></library_visual_scenes>"
        "<scene><instance_visual_scene url=\"#S\"/></scene></COLLADA>";
    ColladaSceneReader reader;
    EXPECT_EQ(AuthoringTool(reader.Context().document), "");  // no document yet
    TempSceneFile file(withTool);
    ASSERT_TRUE(reader.Load(file.Path().c_str()));
    EXPECT_EQ(AuthoringTool(reader.Context().document), "Google SketchUp 8");
    TempSceneFile without(ColladaText("", "<node id=\"n\"/>"));
    ASSERT_TRUE(reader.Load(without.Path().c_str()));
    EXPECT_EQ(AuthoringTool(reader.Context().document), "");
}

// A matrix with shear (or non-uniform scale under a rotation) converts exactly: converting points
// and then transforming equals transforming and then converting.
TEST(ConversionTest, ShearedMatricesConvertExactly) {
    D3DXMATRIX sheared = D3DXMATRIX::Identity();
    sheared.m[1][0] = 0.5f;
    sheared.m[2][1] = -0.25f;
    sheared.m[3][0] = 3.0f;
    sheared.m[3][2] = -1.0f;
    const D3DXMATRIX rotated = Compose({1, 3, 1}, {0, 0, 1}, 0.6f, {0, 0, 0});
    const D3DXMATRIX stretched = Compose({2, 1, 1}, {1, 0, 0}, 0.3f, {1, 2, 3});
    D3DXMATRIX skewed;
    D3DXMatrixMultiply(&skewed, &rotated, &stretched);
    const D3DXVECTOR3 point{0.5f, -1.5f, 2.0f};
    for (const UpAxis up : kUpAxes) {
        ColladaSceneReader reader;
        Configure(reader, 0.5f, up);
        for (const D3DXMATRIX& document : {sheared, skewed}) {
            const D3DXVECTOR3 expected =
                ConvertVector(TransformPoint(point, document), reader.Context().settings.DocumentFrame());
            const D3DXVECTOR3 actual =
                TransformPoint(ConvertVector(point, reader.Context().settings.DocumentFrame()),
                               ConvertMatrix(document, reader.Context().settings.DocumentFrame()));
            SCOPED_TRACE(NameOf(up));
            ExpectVector(actual, expected.x, expected.y, expected.z, 1e-4f);
        }
    }
}

// Elements with an <asset> of their own are read in its unit and up axis (the nearest enclosing one
// that declares each), in a Y-up metre document; the geometry's corners in its frame on every path,
// the second thread's included.
TEST(ConversionTest, ElementsWithTheirOwnAssetUseItsUnitAndUpAxis) {
    using namespace scene_test;
    struct Case {
        const char* upAxis;
        // One triangle, 1 m to the right and 1 m up in the asset's axes (COLLADA's right: +X in Z_UP, -Y in X_UP).
        std::vector<float> positions;
    };
    const Case cases[] = {
        {"Z_UP", {0, 0, 0, 100, 0, 0, 0, 0, 100}},
        {"X_UP", {0, 0, 0, 0, -100, 0, 100, 0, 0}},
    };
    for (const auto& [pathName, paths] : {std::pair{"straightforward", ImportPaths::Straightforward()},
                                          std::pair{"every shortcut", ImportPaths::EveryShortcut()}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.upAxis) + ", " + pathName);
            const std::string centimetres =
                std::string("<asset><unit meter=\"0.01\"/><up_axis>") + c.upAxis + "</up_axis></asset>";
            const std::string triangle = TrianglesGroup("g", "m", "0 1 2", 1);
            const std::string geometry =
                "<library_geometries><geometry id=\"g\" name=\"g\">" + centimetres + "<mesh>" +
                FloatSource("g-pos", c.positions, 3) +
                "<vertices id=\"g-v\"><input semantic=\"POSITION\" source=\"#g-pos\"/></vertices>" + triangle +
                "</mesh></geometry></library_geometries>" + Material("m");
            // A node in centimetres, its child (no asset of its own) too, its geometry in the case's centimetres.
            const std::string nodes =
                "<node id=\"Outer\" name=\"Outer\"><asset><unit meter=\"0.01\"/></asset>"
                "<translate>100 0 -200</translate><node id=\"Inner\" name=\"Inner\">"
                "<translate>0 50 0</translate>" +
                InstanceGeometry("g", {"m"}) + "</node></node>";
            ColladaSceneReader reader;
            reader.SetPaths(paths);
            std::vector<ImportedObject> objects;
            ASSERT_TRUE(CollectFrom(reader, ColladaText(geometry, nodes), SeparateObjects, objects));
            ASSERT_EQ(objects.size(), 1u);
            const D3DXMATRIX& placement = objects[0].placements.at(0);
            ExpectVector({placement.m[3][0], placement.m[3][1], placement.m[3][2]}, 1.0f, 0.5f, 2.0f);
            ASSERT_EQ(objects[0].vertices.size(), 3u);
            float highest = 0.0f;
            float furthest = 0.0f;
            for (const ImportedVertex& vertex : objects[0].vertices) {
                highest = std::max(highest, vertex.position.y);
                furthest = std::max(furthest, vertex.position.x);
                EXPECT_NEAR(vertex.position.z, 0.0f, kEps);
            }
            EXPECT_NEAR(highest, 1.0f, kEps);
            EXPECT_NEAR(furthest, 1.0f, kEps);
        }
    }
}

// An animation written in Z-up units of 2 cm moves a node of the Y-up metre document up, by 2 cm
// per unit: its whole-vector and single-value curves alike.
TEST(ConversionTest, AnimationsWithTheirOwnAssetMoveTheNodeInItsUnitAndAxes) {
    using namespace scene_test;
    struct Case {
        const char* upAxis;
        const char* target;
        std::vector<float> outputs;
        int stride;
    };
    // 10 units to the right (+X in Z_UP, -Y in X_UP) and 100 up.
    const Case cases[] = {
        {"Z_UP", "Mover/trans", {0, 0, 0, 10, 0, 100}, 3},
        {"Z_UP", "Mover/trans.Z", {0, 100}, 1},
        {"Z_UP", "Mover/trans(2)", {0, 100}, 1},
        {"X_UP", "Mover/trans", {0, 0, 0, 100, -10, 0}, 3},
        {"X_UP", "Mover/trans.X", {0, 100}, 1},
        {"X_UP", "Mover/trans(0)", {0, 100}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.upAxis) + " " + c.target);
        const std::string animation =
            std::string("<library_animations><animation id=\"a\"><asset><unit meter=\"0.02\"/><up_axis>") + c.upAxis +
            "</up_axis></asset>" + FloatSource("a-in", {0, 1}, 1) + FloatSource("a-out", c.outputs, c.stride) +
            "<sampler id=\"a-s\"><input semantic=\"INPUT\" source=\"#a-in\"/><input semantic=\"OUTPUT\" "
            "source=\"#a-out\"/></sampler><channel source=\"#a-s\" target=\"" +
            c.target + "\"/></animation></library_animations>";
        const std::string nodes = "<node id=\"Mover\" name=\"Mover\"><translate sid=\"trans\">0 0 0</translate></node>";
        ColladaSceneReader reader;
        std::vector<ImportedObject> objects;
        ASSERT_TRUE(CollectFrom(reader, ColladaText(animation, nodes), Hierarchy, objects));
        ASSERT_EQ(objects.size(), 1u);
        ASSERT_EQ(objects[0].children.size(), 1u);
        const std::vector<KeyFrame>& keys = objects[0].children[0].keyFrames;
        ASSERT_EQ(keys.size(), 2u);
        ExpectVector(keys[0].translation, 0, 0, 0);
        // 100 x 2 cm up is 2 m up; 10 x 2 cm to the right is 0.2 m along X.
        ExpectVector(keys[1].translation, c.stride == 3 ? 0.2f : 0.0f, 2.0f, 0.0f);
    }
}

// Channels sharing one sampler share its curve; each node still takes its values converted once.
TEST(ConversionTest, OneSamplerInItsOwnUnitMovesEveryNodeItDrives) {
    using namespace scene_test;
    const std::string animation =
        "<library_animations><animation id=\"a\"><asset><unit meter=\"0.02\"/><up_axis>Z_UP</up_axis></asset>" +
        FloatSource("a-in", {0, 1}, 1) + FloatSource("a-out", {0, 0, 0, 10, 0, 100}, 3) +
        "<sampler id=\"a-s\"><input semantic=\"INPUT\" source=\"#a-in\"/><input semantic=\"OUTPUT\" "
        "source=\"#a-out\"/></sampler><channel source=\"#a-s\" target=\"Mover/trans\"/>"
        "<channel source=\"#a-s\" target=\"Other/trans\"/></animation></library_animations>";
    const std::string nodes =
        "<node id=\"Mover\" name=\"Mover\"><translate sid=\"trans\">0 0 0</translate></node>"
        "<node id=\"Other\" name=\"Other\"><translate sid=\"trans\">0 0 0</translate></node>";
    ColladaSceneReader reader;
    std::vector<ImportedObject> objects;
    ASSERT_TRUE(CollectFrom(reader, ColladaText(animation, nodes), Hierarchy, objects));
    ASSERT_EQ(objects.size(), 1u);
    ASSERT_EQ(objects[0].children.size(), 2u);
    for (const ImportedObject& child : objects[0].children) {
        SCOPED_TRACE(child.name);
        ASSERT_EQ(child.keyFrames.size(), 2u);
        ExpectVector(child.keyFrames[1].translation, 0.2f, 2.0f, 0.0f);
    }
}

// A camera written in centimetres of another up axis: its planes come into document units, and it
// looks down its own -Z with its own +Y up, in those axes: in Z_UP straight down (the host camera's
// forward row is -Y); in X_UP into the picture as in the Y-up document, with its +Y (COLLADA's X_UP has
// -Y to the right) to the left.
TEST(ConversionTest, CamerasWithTheirOwnAssetUseItsUnitAndAxes) {
    struct Case {
        const char* upAxis;
        D3DXVECTOR3 forward;
        D3DXVECTOR3 up;
    };
    const Case cases[] = {
        {"Z_UP", {0, -1, 0}, {0, 0, 1}},
        {"X_UP", {0, 0, 1}, {-1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.upAxis);
        const std::string cameras =
            std::string("<library_cameras><camera id=\"Cam\" name=\"Cam\"><asset><unit meter=\"0.01\"/><up_axis>") +
            c.upAxis +
            "</up_axis></asset><optics><technique_common><perspective><xfov>50</xfov><znear>10</znear>"
            "<zfar>1000</zfar></perspective></technique_common></optics></camera></library_cameras>";
        const std::string nodes =
            "<node id=\"cam\" name=\"cam\"><translate>1 2 3</translate><instance_camera url=\"#Cam\"/></node>";
        ColladaSceneReader reader;
        ASSERT_TRUE(LoadScene(reader, ColladaText(cameras, nodes)));
        std::vector<ImportedCamera> found;
        ASSERT_EQ(reader.CollectCameras(found), CollectStatus::Collected);
        ASSERT_EQ(found.size(), 1u);
        const ImportedCamera& camera = found[0];
        EXPECT_NEAR(camera.nearZ, 0.1f, kEps);
        EXPECT_NEAR(camera.farZ, 10.0f, kEps);
        ExpectVector({camera.matrix.m[2][0], camera.matrix.m[2][1], camera.matrix.m[2][2]}, c.forward.x, c.forward.y,
                     c.forward.z);
        ExpectVector({camera.matrix.m[1][0], camera.matrix.m[1][1], camera.matrix.m[1][2]}, c.up.x, c.up.y, c.up.z);
        ExpectVector({camera.matrix.m[3][0], camera.matrix.m[3][1], camera.matrix.m[3][2]}, 1, 2, -3);
    }
}

// A Y-up metre document instancing nodes of a centimetre document of another up axis: the nodes, their
// geometry and camera arrive in metres and Y up; a geometry with an asset of its own there is read in
// that asset.
TEST(ConversionTest, ReferencedDocumentsArriveInTheReferencingUnitAndUpAxis) {
    using namespace scene_test;
    struct Case {
        const char* upAxis;
        // 100 units up, 100 to the right (COLLADA's right: +X in Z_UP, -Y in X_UP).
        const char* up;
        const char* right;
        // A triangle reaching 1 m to the right and 1 m up.
        std::vector<float> triangle;
        // Turns the camera's -Z straight down.
        const char* lookDown;
    };
    const Case cases[] = {
        {"Z_UP", "0 0 100", "100 0 0", {0, 0, 0, 100, 0, 0, 0, 0, 100}, ""},
        {"X_UP", "100 0 0", "0 -100 0", {0, 0, 0, 0, -100, 0, 100, 0, 0}, "<rotate>0 1 0 90</rotate>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.upAxis);
        const std::string ownAsset = "<asset><unit meter=\"1\"/><up_axis>Y_UP</up_axis></asset>";
        const std::string geometries =
            "<library_geometries>" + MeshGeometry("tri", c.triangle, TrianglesGroup("tri", "m", "0 1 2", 1)) +
            "<geometry id=\"own\" name=\"own\">" + ownAsset + "<mesh>" +
            FloatSource("own-pos", {0, 0, 0, 1, 0, 0, 0, 1, 0}, 3) +
            "<vertices id=\"own-v\"><input semantic=\"POSITION\" source=\"#own-pos\"/></vertices>" +
            TrianglesGroup("own", "m", "0 1 2", 1) + "</mesh></geometry></library_geometries>" + Material("m");
        const std::string cameras =
            "<library_cameras><camera id=\"Cam\" name=\"Cam\"><optics><technique_common><perspective><xfov>50"
            "</xfov><znear>10</znear><zfar>1000</zfar></perspective></technique_common></optics></camera>"
            "</library_cameras>";
        const std::string nodes = std::string("<library_nodes><node id=\"rig\" name=\"rig\"><translate>") + c.up +
                                  "</translate>" + InstanceGeometry("tri", {"m"}) +
                                  "<node id=\"inner\" name=\"inner\"><translate>" + c.right + "</translate>" +
                                  InstanceGeometry("own", {"m"}) +
                                  "</node></node><node id=\"eye\" name=\"eye\"><translate>" + c.up + "</translate>" +
                                  c.lookDown + "<instance_camera url=\"#Cam\"/></node></library_nodes>";
        // The library's own visual scene stays empty; the referencing document places its nodes.
        TempSceneFile library(ColladaText(geometries + cameras + nodes, "", c.upAxis, "0.01"));
        const std::string file = std::filesystem::path(library.Path()).filename().string();
        const std::string top = ColladaText(
            "", "<node id=\"A\" name=\"A\"><translate>1 0 0</translate><instance_node url=\"" + file +
                    "#rig\"/></node><node id=\"E\" name=\"E\"><instance_node url=\"" + file + "#eye\"/></node>");

        ColladaSceneReader reader;
        std::vector<ImportedObject> objects;
        ASSERT_TRUE(CollectFrom(reader, top, SeparateObjects, objects));
        ASSERT_EQ(objects.size(), 2u);
        for (const ImportedObject& object : objects) {
            SCOPED_TRACE(object.name);
            ASSERT_EQ(object.placements.size(), 1u);
            const D3DXMATRIX& placement = object.placements[0];
            const bool inner = object.name.find("inner") != std::string::npos;
            // rig: 1 m up, beside A's metre along X; inner: a further metre along X.
            ExpectVector({placement.m[3][0], placement.m[3][1], placement.m[3][2]}, inner ? 2.0f : 1.0f, 1.0f, 0.0f);
            ASSERT_EQ(object.vertices.size(), 3u);
            // Both triangles reach 1 m along X and 1 m up, and lie flat in the host's XY plane.
            float highest = 0.0f;
            float furthest = 0.0f;
            for (const ImportedVertex& vertex : object.vertices) {
                highest = std::max(highest, vertex.position.y);
                furthest = std::max(furthest, vertex.position.x);
                EXPECT_NEAR(vertex.position.z, 0.0f, kEps);
            }
            EXPECT_NEAR(highest, 1.0f, kEps);
            EXPECT_NEAR(furthest, 1.0f, kEps);
        }

        std::vector<ImportedCamera> cameraRecords;
        ASSERT_EQ(reader.CollectCameras(cameraRecords), CollectStatus::Collected);
        ASSERT_EQ(cameraRecords.size(), 1u);
        const ImportedCamera& camera = cameraRecords[0];
        EXPECT_NEAR(camera.nearZ, 0.1f, kEps);
        EXPECT_NEAR(camera.farZ, 10.0f, kEps);
        // Looking straight down in the library: straight down here too.
        ExpectVector({camera.matrix.m[2][0], camera.matrix.m[2][1], camera.matrix.m[2][2]}, 0, -1, 0);
        ExpectVector({camera.matrix.m[3][0], camera.matrix.m[3][1], camera.matrix.m[3][2]}, 0, 1, 0);
    }
}
