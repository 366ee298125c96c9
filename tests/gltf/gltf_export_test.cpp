// ExportPoolGltf on small pools built by hand: the change of space, lights, cameras, materials and
// textures, and channels holding broken numbers.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host/vexmoor.h"
#include "tests/gltf/gltf_test_support.h"
#include "tools/gltf_export.h"

namespace {

using namespace gltf_test;

template <class Channel>
Channel* Create(HostEngine& engine, PoolHandle& pool, GUID kind, const char* name) {
    auto* channel = dynamic_cast<Channel*>(engine.CreateChannel(kind, &pool, 0));
    if (channel != nullptr && name != nullptr) channel->SetChannelName(name);
    return channel;
}

struct Pool {
    HostEngine engine;
    int number = engine.CreatePool("Scene");
    PoolHandle handle{&engine, number};

    template <class Channel>
    Channel* Make(GUID kind, const char* name) {
        return Create<Channel>(engine, handle, kind, name);
    }
    MatrixChannel* Matrix(const char* name, const D3DXMATRIX& m) {
        auto* channel = Make<MatrixChannel>(ChannelGuids::Matrix, name);
        channel->SetMatrix(m);
        return channel;
    }
    ValueChannel* Value(const char* name, float v) {
        auto* channel = Make<ValueChannel>(ChannelGuids::Value, name);
        channel->SetValue(v);
        return channel;
    }
    VectorChannel* Vector(const char* name, float x, float y, float z) {
        auto* channel = Make<VectorChannel>(ChannelGuids::Vector, name);
        channel->SetVector(x, y, z);
        return channel;
    }
    // A surface over one triangle list, with a plain material.
    SurfaceChannel* Surface(const char* name, const std::vector<D3DXVECTOR3>& positions,
                            const std::vector<int>& indices) {
        auto* data = Make<VertexDataChannel>(ChannelGuids::VertexData, "Vertex Data");
        data->SetVertexCount(static_cast<int>(positions.size()));
        for (size_t i = 0; i < positions.size(); ++i) {
            data->SetPosition(positions[i].x, positions[i].y, positions[i].z, static_cast<int>(i));
            data->SetNormal(0, 1, 0, static_cast<int>(i));
            for (int set = 0; set < 3; ++set) data->SetTexCoord(set, -1, -1, static_cast<int>(i));
        }
        data->SetIndexCount(static_cast<int>(indices.size()));
        for (size_t i = 0; i < indices.size(); ++i) data->SetIndex(indices[i], static_cast<int>(i));
        data->Commit();
        auto* surface = Make<SurfaceChannel>(ChannelGuids::Surface, name);
        surface->SetChild(data, 0, ChannelSlots::Surface::Mesh);
        auto* material = Make<MaterialChannel>(ChannelGuids::Material, "Material");
        material->SetColors(0.5f, 0.5f, 0.5f, 0, 0, 0, 0, 0, 0, 0);
        material->SetProperty(MaterialProperties::Opacity, 1.0f);
        surface->SetChild(material, 0, ChannelSlots::Surface::Material);
        return surface;
    }

    GltfExport Export(bool binary = true) {
        GltfExport result;
        EXPECT_TRUE(ExportPoolGltf(engine, number, binary, result));
        return result;
    }
};

const std::vector<D3DXVECTOR3> kTriangle = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};

D3DXMATRIX Placement(const D3DXVECTOR3& scale, const D3DXVECTOR3& axis, float angle, const D3DXVECTOR3& translation) {
    D3DXQUATERNION rotation;
    D3DXQuaternionRotationAxis(&rotation, &axis, angle);
    D3DXMATRIX m;
    D3DXMatrixTransformation(&m, nullptr, nullptr, &scale, nullptr, &rotation, &translation);
    return m;
}

// A node's local transform as a column-vector matrix, m[row][column].
std::array<std::array<double, 4>, 4> LocalMatrix(const tinygltf::Node& node) {
    std::array<std::array<double, 4>, 4> m{};
    if (node.matrix.size() == 16) {
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) m[r][c] = node.matrix[c * 4 + r];
        return m;
    }
    const std::vector<double> t = node.translation.empty() ? std::vector<double>{0, 0, 0} : node.translation;
    const std::vector<double> q = node.rotation.empty() ? std::vector<double>{0, 0, 0, 1} : node.rotation;
    const std::vector<double> s = node.scale.empty() ? std::vector<double>{1, 1, 1} : node.scale;
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    const double rotation[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                                   {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                                   {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) m[r][c] = rotation[r][c] * s[c];
        m[r][3] = t[r];
    }
    m[3][3] = 1;
    return m;
}

// Where a node puts a point of its own space, walking up through its parents.
std::array<double, 3> ToWorld(const tinygltf::Model& model, int node, std::array<double, 3> p) {
    while (node >= 0) {
        const auto m = LocalMatrix(model.nodes[node]);
        std::array<double, 3> q{};
        for (int r = 0; r < 3; ++r) q[r] = m[r][0] * p[0] + m[r][1] * p[1] + m[r][2] * p[2] + m[r][3];
        p = q;
        int parent = -1;
        for (size_t i = 0; i < model.nodes.size() && parent < 0; ++i) {
            const auto& children = model.nodes[i].children;
            if (std::find(children.begin(), children.end(), node) != children.end()) parent = static_cast<int>(i);
        }
        node = parent;
    }
    return p;
}

int NodeNamed(const tinygltf::Model& model, const std::string& name) {
    for (size_t i = 0; i < model.nodes.size(); ++i) {
        if (model.nodes[i].name == name) return static_cast<int>(i);
    }
    ADD_FAILURE() << "no node " << name;
    return -1;
}

void ExpectNear(const std::array<double, 3>& seen, const D3DXVECTOR3& expected, const std::string& what) {
    EXPECT_NEAR(seen[0], expected.x, 1e-4) << what;
    EXPECT_NEAR(seen[1], expected.y, 1e-4) << what;
    EXPECT_NEAR(seen[2], expected.z, 1e-4) << what;
}

// The host's world point of a vertex, mirrored into glTF space.
D3DXVECTOR3 HostWorldMirrored(const D3DXVECTOR3& vertex, const D3DXMATRIX& world) {
    D3DXVECTOR4 p;
    D3DXVec3Transform(&p, &vertex, &world);
    return {p.x, p.y, -p.z};
}

TEST(GltfExport, VerticesLandWhereTheHostPutsThemMirroredInZ) {
    Pool pool;
    auto* object = pool.Make<ObjectChannel>(ChannelGuids::Object, "Box");
    const D3DXMATRIX placement = Placement({2, 1, 0.5f}, {0.3f, 1, 0.2f}, 0.7f, {1, 2, 3});
    const D3DXMATRIX pivot = Placement({1, 1, 1}, {1, 0, 0}, -0.5f, {0, 0.5f, -0.25f});
    object->SetChild(pool.Matrix("Value Motion", placement), 0, ChannelSlots::Motion);
    object->SetChild(pool.Matrix("Pivot", pivot), 0, ChannelSlots::Object::Pivot);
    object->SetChild(pool.Surface("Box -> Paint", kTriangle, {0, 1, 2}), 0, ChannelSlots::Object::Surfaces);

    const GltfExport result = pool.Export();
    const tinygltf::Model model = Parse(result.bytes, true);
    ASSERT_EQ(model.meshes.size(), 1u);
    int holder = -1;
    for (size_t i = 0; i < model.nodes.size(); ++i) {
        if (model.nodes[i].mesh == 0) holder = static_cast<int>(i);
    }
    ASSERT_GE(holder, 0);
    const auto positions = Elements<float>(model, model.meshes[0].primitives[0].attributes.at("POSITION"), 3);
    D3DXMATRIX world;
    D3DXMatrixMultiply(&world, &pivot, &placement);  // row vectors: the pivot applies first
    for (size_t v = 0; v < kTriangle.size(); ++v) {
        const auto seen = ToWorld(model, holder, {positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]});
        ExpectNear(seen, HostWorldMirrored(kTriangle[v], world), "vertex " + std::to_string(v));
    }
}

TEST(GltfExport, InstancesPlaceTheSharedMeshOncePerPlacement) {
    Pool pool;
    auto* object = pool.Make<ObjectChannel>(ChannelGuids::Object, "Crate");
    const D3DXMATRIX placements[2] = {Placement({1, 1, 1}, {0, 1, 0}, 0, {1, 0, 2}),
                                      Placement({0.5f, 0.5f, 0.5f}, {0, 1, 0}, 1.0f, {-1, 0, -2})};
    object->SetChild(pool.Matrix("Value Motion", placements[0]), 0, ChannelSlots::Motion);
    auto* surface = pool.Surface("Crate -> Wood", kTriangle, {0, 1, 2});
    auto* instances = pool.Make<MeshInstancesChannel>(ChannelGuids::MeshInstances, "Crate -> Wood");
    for (const D3DXMATRIX& m : placements) {
        InstanceTransform transform{};
        std::memcpy(transform.matrix, &m, sizeof m);
        instances->AddInstance(&transform, 1);
    }
    instances->SetChild(surface->GetChild(0, ChannelSlots::Surface::Mesh), 0, ChannelSlots::MeshInstances::VertexData);
    surface->SetChild(instances, 0, ChannelSlots::Surface::Mesh);
    object->SetChild(surface, 0, ChannelSlots::Object::Surfaces);

    const tinygltf::Model model = Parse(pool.Export().bytes, true);
    ASSERT_EQ(model.meshes.size(), 1u);
    std::vector<int> users;
    for (size_t i = 0; i < model.nodes.size(); ++i) {
        if (model.nodes[i].mesh == 0) users.push_back(static_cast<int>(i));
    }
    ASSERT_EQ(users.size(), 2u);
    for (int k = 0; k < 2; ++k) {
        ExpectNear(ToWorld(model, users[k], {0, 1, 0}), HostWorldMirrored(kTriangle[2], placements[k]),
                   "instance " + std::to_string(k));
    }
}

TEST(GltfExport, SpotLightAimsAtItsTargetWithHalfConeAngles) {
    Pool pool;
    auto* light = pool.Make<LightChannel>(ChannelGuids::Light, "Spot");
    auto* motion = pool.Matrix("Value Motion", Placement({1, 1, 1}, {0, 1, 0}, 0, {3, 4, -3}));
    light->SetChild(motion, 0, ChannelSlots::Motion);
    auto* target = pool.Make<VectorMotionChannel>(ChannelGuids::VectorMotion, "Target");
    target->SetChild(pool.Vector("Position Vector", 0, 0, 0), 0, ChannelSlots::VectorMotion::Position);
    motion->SetChild(target, 0, ChannelSlots::MotionTarget);
    light->SetChild(pool.Vector("Diffuse", 1, 0.5f, 0.25f), 0, ChannelSlots::Light::Diffuse);
    light->SetChild(pool.Value("Range", 10000), 0, ChannelSlots::Light::Range);
    light->SetChild(pool.Value("Theta", 0.5f), 0, ChannelSlots::Light::Theta);
    light->SetChild(pool.Value("Phi", 1.0f), 0, ChannelSlots::Light::Phi);
    light->SetChild(pool.Value("Type", 1), 0, ChannelSlots::Light::Type);

    const tinygltf::Model model = Parse(pool.Export().bytes, true);
    ASSERT_EQ(model.lights.size(), 1u);
    const tinygltf::Light& spot = model.lights[0];
    EXPECT_EQ(spot.type, "spot");
    EXPECT_EQ(spot.color, (std::vector<double>{1, 0.5, 0.25}));
    EXPECT_NEAR(spot.spot.outerConeAngle, 0.5, 1e-6);
    EXPECT_NEAR(spot.spot.innerConeAngle, 0.25, 1e-6);
    const int node = NodeNamed(model, "Spot");
    ASSERT_TRUE(model.nodes[node].extensions.count("KHR_lights_punctual"));
    // glTF lights shine along their -z: one unit along it lies on the way to the target at the origin.
    const auto origin = ToWorld(model, node, {0, 0, 0});
    const auto ahead = ToWorld(model, node, {0, 0, -1});
    ExpectNear(origin, {3, 4, 3}, "light position");
    const double length = std::sqrt(34.0);
    ExpectNear(
        ahead,
        {static_cast<float>(3 - 3 / length), static_cast<float>(4 - 4 / length), static_cast<float>(3 - 3 / length)},
        "light direction");
}

TEST(GltfExport, CameraFieldOfViewComesBackFromTheZoomFactor) {
    Pool pool;
    auto* camera = pool.Make<CameraChannel>(ChannelGuids::Camera, "Main");
    camera->SetChild(pool.Matrix("Value Motion", D3DXMATRIX::Identity()), 0, ChannelSlots::Motion);
    auto* projection = pool.Make<ProjectionChannel>(ChannelGuids::Projection, "Projection matrix");
    const float nearZ = 0.5f, fovX = 60.0f;
    const float zoom = 1.0f / (nearZ * std::tan(fovX * 3.14159265f / 360.0f) * 4.641807f);
    projection->SetChild(pool.Value("Near Z", nearZ), 0, ChannelSlots::Projection::NearZ);
    projection->SetChild(pool.Value("Far Z", 200), 0, ChannelSlots::Projection::FarZ);
    projection->SetChild(pool.Value("Zoom factor", zoom), 0, ChannelSlots::Projection::Zoom);
    camera->SetChild(projection, 0, ChannelSlots::Camera::Projection);

    const tinygltf::Model model = Parse(pool.Export().bytes, true);
    ASSERT_EQ(model.cameras.size(), 1u);
    const auto& perspective = model.cameras[0].perspective;
    EXPECT_NEAR(2 * std::atan(std::tan(perspective.yfov / 2) * perspective.aspectRatio), fovX * 3.14159265 / 180, 1e-4);
    EXPECT_NEAR(perspective.znear, nearZ, 1e-6);
    EXPECT_NEAR(perspective.zfar, 200, 1e-6);
}

TEST(GltfExport, MaterialsMapToMetallicRoughness) {
    struct Case {
        float power, opacity;
        bool blend;
        double roughness;
        const char* alphaMode;
    };
    const Case cases[] = {{0, 1, false, 1.0, "OPAQUE"},
                          {100, 1, false, std::pow(2.0 / 102.0, 0.25), "OPAQUE"},
                          {10, 0.25f, false, std::pow(2.0 / 12.0, 0.25), "BLEND"},
                          {10, 1, true, std::pow(2.0 / 12.0, 0.25), "BLEND"}};
    for (const Case& c : cases) {
        Pool pool;
        auto* object = pool.Make<ObjectChannel>(ChannelGuids::Object, "Thing");
        auto* surface = pool.Surface("Thing -> Paint", kTriangle, {0, 1, 2});
        surface->SetAlphaBlend(c.blend);
        auto* material = dynamic_cast<MaterialChannel*>(surface->GetChild(0, ChannelSlots::Surface::Material));
        material->SetColors(0.1f, 0.4f, 0.8f, 0.2f, 0, 0, 1, 1, 1, c.power);
        material->SetProperty(MaterialProperties::Opacity, c.opacity);
        object->SetChild(surface, 0, ChannelSlots::Object::Surfaces);

        const tinygltf::Model model = Parse(pool.Export().bytes, true);
        ASSERT_EQ(model.materials.size(), 1u);
        const tinygltf::Material& m = model.materials[0];
        const std::string label = "power " + std::to_string(c.power) + " opacity " + std::to_string(c.opacity);
        EXPECT_NEAR(m.pbrMetallicRoughness.roughnessFactor, c.roughness, 1e-6) << label;
        EXPECT_EQ(m.pbrMetallicRoughness.metallicFactor, 0.0) << label;
        EXPECT_NEAR(m.pbrMetallicRoughness.baseColorFactor[2], 0.8, 1e-6) << label;
        EXPECT_NEAR(m.pbrMetallicRoughness.baseColorFactor[3], c.opacity, 1e-6) << label;
        EXPECT_NEAR(m.emissiveFactor[0], 0.2, 1e-6) << label;
        EXPECT_EQ(m.alphaMode, c.alphaMode) << label;
        EXPECT_TRUE(m.extensions.count("KHR_materials_specular")) << label;
    }
}

TEST(GltfExport, TexturesEmbedTheImageOnceAndSkipWhatGltfCannotHold) {
    const auto folder = WorkFolder("textures");
    const std::string png = (std::filesystem::path(SCENE_EXAMPLES) / "brick.png").string();
    const auto tga = folder / "paint.tga";
    std::ofstream(tga, std::ios::binary) << std::string("\0\0\2\0\0\0\0\0", 8);

    Pool pool;
    auto* object = pool.Make<ObjectChannel>(ChannelGuids::Object, "Walls");
    auto texturedSurface = [&](const char* name, TextureChannel* texture) {
        auto* surface = pool.Surface(name, kTriangle, {0, 1, 2});
        auto* data = dynamic_cast<VertexDataChannel*>(surface->GetChild(0, ChannelSlots::Surface::Mesh));
        for (int v = 0; v < 3; ++v) data->SetTexCoord(0, 0.5f * v, 1.0f - 0.5f * v, v);
        auto* material = dynamic_cast<MaterialChannel*>(surface->GetChild(0, ChannelSlots::Surface::Material));
        material->SetColors(0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        surface->SetChild(texture, 0, ChannelSlots::Surface::Textures);
        surface->SetTexCoordIndex(0, 0);
        return surface;
    };
    auto* brick = pool.Make<TextureChannel>(ChannelGuids::Texture, "brick.png");
    brick->LoadFromFile(png.c_str());
    auto* again = pool.Make<TextureChannel>(ChannelGuids::Texture, "brick.png");
    PublicCallInfo call;
    std::strcpy(call.channelName, "brick.png");
    std::strcpy(call.poolName, "Scene");
    again->SetPublicCall(call);
    auto* paint = pool.Make<TextureChannel>(ChannelGuids::Texture, "paint.tga");
    paint->LoadFromFile(tga.string().c_str());
    object->SetChild(texturedSurface("Walls -> Brick", brick), 0, ChannelSlots::Object::Surfaces);
    object->SetChild(texturedSurface("Walls -> Brick again", again), 1, ChannelSlots::Object::Surfaces);
    object->SetChild(texturedSurface("Walls -> Paint", paint), 2, ChannelSlots::Object::Surfaces);

    const GltfExport result = pool.Export();
    const tinygltf::Model model = Parse(result.bytes, true);
    ASSERT_EQ(model.images.size(), 1u);
    EXPECT_EQ(model.images[0].mimeType, "image/png");
    EXPECT_EQ(model.images[0].image.size(), std::filesystem::file_size(png));
    ASSERT_EQ(model.materials.size(), 3u);
    EXPECT_EQ(model.materials[0].pbrMetallicRoughness.baseColorTexture.index, 0);
    EXPECT_EQ(model.materials[1].pbrMetallicRoughness.baseColorTexture.index, 0);
    EXPECT_EQ(model.materials[2].pbrMetallicRoughness.baseColorTexture.index, -1);
    // A black diffuse under a texture is the document's "the texture is the colour": white with the image,
    // neutral grey without it, never black.
    EXPECT_EQ(model.materials[0].pbrMetallicRoughness.baseColorFactor, (std::vector<double>{1, 1, 1, 1}));
    EXPECT_EQ(model.materials[2].pbrMetallicRoughness.baseColorFactor, (std::vector<double>{0.6, 0.6, 0.6, 1}));
    ASSERT_EQ(result.notes.size(), 1u);
    EXPECT_NE(result.notes[0].find("a TGA image that cannot be read"), std::string::npos) << result.notes[0];
    std::filesystem::remove_all(folder);
}

// Channels whose numbers no sound import makes: the export keeps what is sound, says what it left out, and
// what it writes still validates.
TEST(GltfExport, BrokenChannelsGiveAValidAssetAndNotes) {
    Pool pool;
    auto* object = pool.Make<ObjectChannel>(ChannelGuids::Object, "Broken");
    object->SetChild(pool.Matrix("Value Motion", D3DXMATRIX::Identity()), 0, ChannelSlots::Motion);
    // One sound triangle, one with a corner past the list.
    object->SetChild(pool.Surface("Broken -> Outside", kTriangle, {0, 1, 2, 0, 1, 7}), 0,
                     ChannelSlots::Object::Surfaces);
    // A position that is not a number.
    object->SetChild(pool.Surface("Broken -> NaN", {{0, 0, 0}, {NAN, 0, 0}, {0, 1, 0}}, {0, 1, 2}), 1,
                     ChannelSlots::Object::Surfaces);
    // Some normals zero.
    auto* halfNormals = pool.Surface("Broken -> Normals", kTriangle, {0, 1, 2});
    dynamic_cast<VertexDataChannel*>(halfNormals->GetChild(0, ChannelSlots::Surface::Mesh))->SetNormal(0, 0, 0, 1);
    object->SetChild(halfNormals, 2, ChannelSlots::Object::Surfaces);

    // A skin whose bones loop through their parents and whose blends name a bone it does not have.
    auto* skinned = pool.Make<SkinnedMeshChannel>(ChannelGuids::SkinnedMesh, "Skin");
    auto* skinSurface = pool.Surface("Broken -> Skin", kTriangle, {0, 1, 2});
    skinned->SetChild(skinSurface->GetChild(0, ChannelSlots::Surface::Mesh), 0, ChannelSlots::SkinnedMesh::VertexData);
    skinSurface->SetChild(skinned, 0, ChannelSlots::Surface::Mesh);
    skinned->AddBone(2, 0, "a", D3DXMATRIX::Identity());
    skinned->AddBone(0, 1, "b", Placement({1, 1, 1}, {0, 0, 1}, 0.3f, {0, 1, 0}));
    skinned->AddBone(1, 2, "c", D3DXMATRIX::Identity());
    skinned->EndBones();
    skinned->SetVertexCount(3);
    skinned->SetBlend(0.5f, 0.5f, 0, 0x00000100u, 0);     // bones 0 and 1
    skinned->SetBlend(1, 0, 0, 0x00000009u, 1);           // bone 9: not there
    skinned->SetBlend(0.2f, 0.2f, 0.2f, 0x02020202u, 2);  // the same bone four times
    auto* tracks = pool.Make<AnimationChannel>(ChannelGuids::Animation, nullptr);
    skinned->SetChild(tracks, 0, ChannelSlots::SkinnedMesh::BoneTracks);
    // Keys out of order, repeated and before time zero: only increasing times from zero on are kept.
    std::vector<TrackKey> keys(4);
    const int times[4] = {-6000, 0, 0, 3000};
    for (int k = 0; k < 4; ++k) {
        keys[k] = TrackKey{times[k], {0, 0, 0, 1}, {0, 0, 0}, {1, 1, 1}};
    }
    keys[3].rotation[0] = 2;  // not of unit length
    tracks->SetTrackKeys(keys.data(), 4, "b", 0);
    object->SetChild(skinSurface, 3, ChannelSlots::Object::Surfaces);

    const GltfExport result = pool.Export();
    const tinygltf::Model model = Parse(result.bytes, true);
    std::string notes;
    for (const std::string& note : result.notes) notes += note + "\n";
    EXPECT_NE(notes.find("outside the vertex list"), std::string::npos) << notes;
    EXPECT_NE(notes.find("not a finite number"), std::string::npos) << notes;
    EXPECT_NE(notes.find("some normals are zero"), std::string::npos) << notes;
    EXPECT_NE(notes.find("bones it does not have"), std::string::npos) << notes;

    size_t triangles = 0;
    for (const auto& mesh : model.meshes) {
        for (const auto& primitive : mesh.primitives) triangles += model.accessors[primitive.indices].count / 3;
    }
    EXPECT_EQ(triangles, 3u) << "the sound triangle of the first surface, the normals' and the skin's";
    ASSERT_EQ(model.skins.size(), 1u);
    ASSERT_EQ(model.animations.size(), 1u);
    const auto times_ = Elements<float>(model, model.animations[0].samplers[0].input, 1);
    EXPECT_EQ(times_, (std::vector<float>{0.0f, 0.5f}));

    const auto folder = WorkFolder("broken");
    const auto file = folder / "broken.glb";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(result.bytes.data()), static_cast<std::streamsize>(result.bytes.size()));
    const CommandRun validation = Validate({file});
    EXPECT_EQ(validation.exitCode, 0) << validation.output;
    std::filesystem::remove_all(folder);
}

TEST(GltfExport, NamesWithBrokenUtf8StillWrite) {
    Pool pool;
    auto* object = pool.Make<ObjectChannel>(ChannelGuids::Object, "Caf\xE9 \xFF\x01");
    object->SetChild(pool.Surface("x", kTriangle, {0, 1, 2}), 0, ChannelSlots::Object::Surfaces);
    for (bool binary : {true, false}) {
        const tinygltf::Model model = Parse(pool.Export(binary).bytes, binary);
        ASSERT_FALSE(model.nodes.empty());
        EXPECT_EQ(model.nodes[0].name, "Caf? ? ");
    }
}

// ---- images, texture matrices and bumps ---------------------------------------------------------------------

// Two by two pixels, rows from the top: red, green / blue, white.
const unsigned char kPixels[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

std::string TgaFile() {
    std::string file("\0\0\2\0\0\0\0\0\0\0\0\0\2\0\2\0\x18\x20", 18);  // uncompressed, 24 bits, rows from the top
    for (const auto& p : kPixels) file += {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0])};
    return file;
}

std::string BmpFile() {
    auto le = [](uint32_t v, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
        return out;
    };
    std::string file = "BM" + le(54 + 16, 4) + le(0, 4) + le(54, 4);
    file += le(40, 4) + le(2, 4) + le(2, 4) + le(1, 2) + le(24, 2) + le(0, 4) + le(16, 4) + le(2835, 4) + le(2835, 4) +
            le(0, 4) + le(0, 4);
    // Rows from the bottom, each padded to four bytes.
    for (int row : {1, 0}) {
        for (int x = 0; x < 2; ++x) {
            const auto& p = kPixels[2 * row + x];
            file += {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0])};
        }
        file += std::string(2, '\0');
    }
    return file;
}

// Uncompressed 32-bit DDS, rows from the top, each pixel B, G, R, A.
std::string DdsFile() {
    auto le = [](uint32_t v) {
        std::string out;
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
        return out;
    };
    std::string file = "DDS " + le(124) + le(0x100F) + le(2) + le(2) + le(8) + le(0) + le(0) + std::string(44, '\0');
    file += le(32) + le(0x41) + le(0) + le(32) + le(0x00FF0000) + le(0x0000FF00) + le(0x000000FF) + le(0xFF000000);
    file += le(0x1000) + std::string(16, '\0');
    for (const auto& p : kPixels) {
        file += {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0]), static_cast<char>(0xFF)};
    }
    return file;
}

std::string PpmFile() {
    std::string file = "P6\n2 2\n255\n";
    for (const auto& p : kPixels) file += {static_cast<char>(p[0]), static_cast<char>(p[1]), static_cast<char>(p[2])};
    return file;
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// One object of one textured triangle per texture file; the diffuse is black, as where the texture is the
// colour, and stage 0 multiplies it as the host's first stage does.
struct TexturedPool : Pool {
    ObjectChannel* object = Make<ObjectChannel>(ChannelGuids::Object, "Walls");
    int surfaces = 0;

    SurfaceChannel* Add(TextureChannel* texture, int stage = 0) {
        auto* surface = Surface(("Walls -> " + std::to_string(surfaces)).c_str(), kTriangle, {0, 1, 2});
        auto* data = dynamic_cast<VertexDataChannel*>(surface->GetChild(0, ChannelSlots::Surface::Mesh));
        for (int v = 0; v < 3; ++v) data->SetTexCoord(0, 0.5f * v, 1.0f - 0.5f * v, v);
        dynamic_cast<MaterialChannel*>(surface->GetChild(0, ChannelSlots::Surface::Material))
            ->SetColors(0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        surface->SetChild(texture, stage, ChannelSlots::Surface::Textures);
        surface->SetTexCoordIndex(0, stage);
        surface->SetColorOp(4, stage);    // modulate
        surface->SetColorArg1(1, stage);  // current
        surface->SetColorArg2(2, stage);  // texture
        object->SetChild(surface, surfaces++, ChannelSlots::Object::Surfaces);
        return surface;
    }
    TextureChannel* Texture(const std::string& file) {
        auto* texture = Make<TextureChannel>(ChannelGuids::Texture, std::filesystem::path(file).filename().c_str());
        texture->LoadFromFile(file.c_str());
        return texture;
    }
};

std::string Joined(const std::vector<std::string>& notes) {
    std::string all;
    for (const std::string& note : notes) all += note + "\n";
    return all;
}

// The pixels of an embedded image, as RGB.
std::vector<unsigned char> DecodedRgb(const tinygltf::Image& image, int& width, int& height) {
    const RgbPicture picture = DecodeRgb(image.image.data(), image.image.size());
    EXPECT_FALSE(picture.rgb.empty()) << image.name;
    width = picture.width;
    height = picture.height;
    return picture.rgb;
}

TEST(GltfExport, ImagesOfEveryReadableFormatArriveAsPngWithTheirPixels) {
    const auto folder = WorkFolder("formats");
    struct Case {
        const char* file;
        std::string bytes;
    };
    const Case cases[] = {
        {"paint.tga", TgaFile()}, {"paint.bmp", BmpFile()}, {"paint.ppm", PpmFile()}, {"paint.dds", DdsFile()}};
    for (const Case& c : cases) {
        WriteFile(folder / c.file, c.bytes);
        TexturedPool pool;
        pool.Add(pool.Texture((folder / c.file).string()));
        const GltfExport result = pool.Export();
        const tinygltf::Model model = Parse(result.bytes, true);
        EXPECT_TRUE(result.notes.empty()) << c.file << "\n" << Joined(result.notes);
        ASSERT_EQ(model.images.size(), 1u) << c.file;
        EXPECT_EQ(model.images[0].mimeType, "image/png") << c.file;
        int width = 0, height = 0;
        const std::vector<unsigned char> rgb = DecodedRgb(model.images[0], width, height);
        ASSERT_EQ(width, 2) << c.file;
        ASSERT_EQ(height, 2) << c.file;
        for (int i = 0; i < 4; ++i) {
            for (int k = 0; k < 3; ++k) EXPECT_EQ(rgb[3 * i + k], kPixels[i][k]) << c.file << " pixel " << i;
        }
        EXPECT_EQ(model.materials[0].pbrMetallicRoughness.baseColorTexture.index, 0) << c.file;
        EXPECT_EQ(model.materials[0].pbrMetallicRoughness.baseColorFactor, (std::vector<double>{1, 1, 1, 1})) << c.file;
    }
    std::filesystem::remove_all(folder);
}

// An image that cannot be had is left out with the real reason, its path as this system writes it, and the
// material it coloured turns neutral grey instead of black.
TEST(GltfExport, ImagesThatCannotBeHadSayWhyAndLeaveAGreyMaterial) {
    const auto folder = WorkFolder("unhad");
    WriteFile(folder / "surface.ktx", "\xABKTX 11\xBB\r\n\x1A\n" + std::string(64, '\0'));
    WriteFile(folder / "surface.dds", "DDS " + std::string(124, '\0'));
    WriteFile(folder / "notes.dat", "these are not pixels at all");
    WriteFile(folder / "broken.bmp", "BM" + std::string(10, '\x7f'));
    WriteFile(folder / "empty.png", "");
    std::string absent = (folder / "absent.tga").string();
    std::replace(absent.begin(), absent.end(), '/', '\\');
    struct Case {
        std::string file, reason;
    };
    const Case cases[] = {
        {(folder / "surface.ktx").string(), "a KTX image, a format no image library here reads (unsupported)"},
        {(folder / "surface.dds").string(), "a DDS image that cannot be read"},
        {(folder / "notes.dat").string(), "not an image format known here (unsupported)"},
        {(folder / "broken.bmp").string(), "a BMP image that cannot be read"},
        {(folder / "empty.png").string(), "an empty file (unreadable)"},
        {absent, "missing (no such file)"},
    };
    for (const Case& c : cases) {
        TexturedPool pool;
        pool.Add(pool.Texture(c.file));
        const GltfExport result = pool.Export();
        const tinygltf::Model model = Parse(result.bytes, true);
        EXPECT_TRUE(model.images.empty()) << c.file;
        ASSERT_EQ(result.notes.size(), 1u) << c.file << "\n" << Joined(result.notes);
        const std::string& note = result.notes[0];
        EXPECT_NE(note.find(c.reason), std::string::npos) << note;
        EXPECT_EQ(note.find('\\'), std::string::npos) << note;
        EXPECT_NE(note.find(folder.string()), std::string::npos) << note;
        EXPECT_EQ(model.materials[0].pbrMetallicRoughness.baseColorFactor, (std::vector<double>{0.6, 0.6, 0.6, 1}))
            << c.file;
    }
    // A stage that takes a texture the import found no file for holds no texture channel at all.
    TexturedPool pool;
    pool.Add(nullptr);
    const GltfExport result = pool.Export();
    const tinygltf::Model model = Parse(result.bytes, true);
    EXPECT_NE(Joined(result.notes).find("its texture has no image in the host"), std::string::npos)
        << Joined(result.notes);
    EXPECT_EQ(model.materials.at(0).pbrMetallicRoughness.baseColorFactor, (std::vector<double>{0.6, 0.6, 0.6, 1}));
    std::filesystem::remove_all(folder);
}

// A host that keeps images has them, the alpha image too, after the files are gone, as an archive's
// unpacked images are at export.
TEST(GltfExport, ImagesTheHostKeptArriveAfterTheirFileIsGone) {
    for (bool withAlpha : {false, true}) {
        SCOPED_TRACE(withAlpha ? "with an alpha image" : "a colour image");
        const auto folder = WorkFolder("kept");
        const auto file = folder / "paint.tga";
        const auto mask = folder / "mask.ppm";
        WriteFile(file, TgaFile());
        WriteFile(mask, PpmFile());
        TexturedPool kept;
        kept.engine.KeepImages(true);
        TexturedPool notKept;
        for (TexturedPool* pool : {&kept, &notKept}) {
            TextureChannel* texture = pool->Texture(file.string());
            if (withAlpha) texture->LoadAlphaFromFile(mask.string().c_str());
            pool->Add(texture);
        }
        std::filesystem::remove_all(folder);

        const GltfExport fromKept = kept.Export();
        EXPECT_TRUE(fromKept.notes.empty()) << Joined(fromKept.notes);
        const tinygltf::Model model = Parse(fromKept.bytes, true);
        ASSERT_EQ(model.images.size(), 1u);
        // The mask's alpha in the pixels marks the merge.
        int width = 0, height = 0, channels = 0;
        unsigned char* pixels =
            stbi_load_from_memory(model.images[0].image.data(), static_cast<int>(model.images[0].image.size()), &width,
                                  &height, &channels, 4);
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(pixels[3], withAlpha ? 85 : 255);
        stbi_image_free(pixels);
        const GltfExport fromFile = notKept.Export();
        EXPECT_NE(Joined(fromFile.notes).find("missing"), std::string::npos) << Joined(fromFile.notes);
        EXPECT_TRUE(Parse(fromFile.bytes, true).images.empty());
    }
}

// A texture whose coordinate set the mesh lacks has nowhere to go: named once, and its image not written.
TEST(GltfExport, ATextureWithoutItsCoordinatesIsNamedAndNotWritten) {
    const auto folder = WorkFolder("uncoordinated");
    const auto file = folder / "paint.tga";
    WriteFile(file, TgaFile());
    TexturedPool pool;
    TextureChannel* texture = pool.Texture(file.string());
    for (int i = 0; i < 2; ++i) pool.Add(texture)->SetTexCoordIndex(1, 0);  // the mesh holds set 0 only
    const GltfExport result = pool.Export();
    const std::string notes = Joined(result.notes);
    EXPECT_NE(notes.find("has no texture coordinates for it (set 1), left out"), std::string::npos) << notes;
    EXPECT_EQ(result.notes.size(), 1u) << notes;
    const tinygltf::Model model = Parse(result.bytes, true);
    EXPECT_TRUE(model.images.empty());
    for (const tinygltf::Material& material : model.materials)
        EXPECT_EQ(material.pbrMetallicRoughness.baseColorTexture.index, -1);
    std::filesystem::remove_all(folder);
}

// The host's texture matrix moves a texture coordinate (u, v) to (m00 u + m10 v + m30, m01 u + m11 v + m31);
// the exported KHR_texture_transform must move it to the same place by glTF's own formula.
TEST(GltfExport, TextureMatricesBecomeTextureTransforms) {
    const auto folder = WorkFolder("transforms");
    const auto file = folder / "paint.tga";
    WriteFile(file, TgaFile());
    auto matrix = [](double a, double b, double c, double d, double u, double v) {
        D3DXMATRIX m = D3DXMATRIX::Identity();
        m.m[0][0] = static_cast<float>(a), m.m[0][1] = static_cast<float>(b);
        m.m[1][0] = static_cast<float>(c), m.m[1][1] = static_cast<float>(d);
        m.m[3][0] = static_cast<float>(u), m.m[3][1] = static_cast<float>(v);
        return m;
    };
    const double turn = 0.5235987755982988;  // 30 degrees
    struct Case {
        const char* name;
        D3DXMATRIX m;
        bool expressible;
    };
    const Case cases[] = {
        {"repeat and offset", matrix(2, 0, 0, 3, 0.25, -0.5), true},
        {"turned and scaled",
         matrix(2 * std::cos(turn), -2 * std::sin(turn), 0.5 * std::sin(turn), 0.5 * std::cos(turn), 0.1, 0.2), true},
        {"mirrored in u", matrix(-1, 0, 0, 1, 1, 0), true},
        {"sheared", matrix(1, 0, 0.5, 1, 0, 0), false},
    };
    for (const Case& c : cases) {
        TexturedPool pool;
        auto* surface = pool.Add(pool.Texture(file.string()));
        auto* data = dynamic_cast<VertexDataChannel*>(surface->GetChild(0, ChannelSlots::Surface::Mesh));
        auto* op = pool.Make<MatrixOperatorChannel>(ChannelGuids::MatrixOperator, "Convert to 3x3 Texture Matrix");
        op->SetOperation(20);
        op->SetChild(pool.Matrix("Texture matrix", c.m), 0, ChannelSlots::MatrixOperator::Matrix);
        data->SetChild(op, 0, ChannelSlots::VertexData::FirstTextureMatrix);

        const GltfExport result = pool.Export();
        const tinygltf::Model model = Parse(result.bytes, true);
        const auto& info = model.materials.at(0).pbrMetallicRoughness.baseColorTexture;
        EXPECT_EQ(info.index, 0) << c.name;
        if (!c.expressible) {
            EXPECT_EQ(info.extensions.count("KHR_texture_transform"), 0u) << c.name;
            EXPECT_NE(Joined(result.notes).find("shears"), std::string::npos) << Joined(result.notes);
            continue;
        }
        ASSERT_EQ(info.extensions.count("KHR_texture_transform"), 1u) << c.name;
        EXPECT_NE(std::find(model.extensionsUsed.begin(), model.extensionsUsed.end(), "KHR_texture_transform"),
                  model.extensionsUsed.end());
        const tinygltf::Value& t = info.extensions.at("KHR_texture_transform");
        auto number = [&](const char* key, int i, double otherwise) {
            if (!t.Has(key)) return otherwise;
            const tinygltf::Value& v = t.Get(key);
            return v.IsArray() ? v.Get(i).GetNumberAsDouble() : v.GetNumberAsDouble();
        };
        const double offset[2] = {number("offset", 0, 0), number("offset", 1, 0)};
        const double scale[2] = {number("scale", 0, 1), number("scale", 1, 1)};
        const double rotation = number("rotation", 0, 0);
        for (const auto& uv : {std::pair{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {0.3, 0.7}}) {
            const double u = uv.first * scale[0], v = uv.second * scale[1];
            const double gltfU = std::cos(rotation) * u + std::sin(rotation) * v + offset[0];
            const double gltfV = -std::sin(rotation) * u + std::cos(rotation) * v + offset[1];
            const double hostU = c.m.m[0][0] * uv.first + c.m.m[1][0] * uv.second + c.m.m[3][0];
            const double hostV = c.m.m[0][1] * uv.first + c.m.m[1][1] * uv.second + c.m.m[3][1];
            EXPECT_NEAR(gltfU, hostU, 1e-5) << c.name << " at " << uv.first << ", " << uv.second;
            EXPECT_NEAR(gltfV, hostV, 1e-5) << c.name << " at " << uv.first << ", " << uv.second;
        }
        const auto glb = folder / "transform.glb";
        std::ofstream(glb, std::ios::binary)
            .write(reinterpret_cast<const char*>(result.bytes.data()),
                   static_cast<std::streamsize>(result.bytes.size()));
        const CommandRun validation = Validate({glb});
        EXPECT_EQ(validation.exitCode, 0) << c.name << "\n" << validation.output;
    }
    std::filesystem::remove_all(folder);
}

// A bump's height image becomes a normal map leaning away from the rise; the host's light map under it and
// a reflection go unexported, the reflection with a note.
TEST(GltfExport, BumpsBecomeNormalMapsAndOtherStagesAreNamed) {
    const auto folder = WorkFolder("bump");
    // Eight by eight pixels of grey rising to the right.
    std::string ramp = "P5\n8 8\n255\n";
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) ramp += static_cast<char>(32 * x);
    }
    WriteFile(folder / "rise.pgm", ramp);
    WriteFile(folder / "paint.tga", TgaFile());
    WriteFile(folder / "sky.tga", TgaFile());

    TexturedPool pool;
    auto* surface = pool.Add(pool.Texture((folder / "paint.tga").string()));
    auto* bump = pool.Texture((folder / "rise.pgm").string());
    bump->SetBumpMode(1);
    bump->MakeBumpMap();
    bump->SetChild(pool.Value("Bump factor", 0.5f), 0, ChannelSlots::Texture::BumpFactor);
    surface->SetChild(bump, 1, ChannelSlots::Surface::Textures);
    surface->SetColorOp(22, 1);  // bump environment map
    surface->SetTexCoordIndex(0, 1);
    auto* light = pool.Make<TextureChannel>(ChannelGuids::Texture, "Light");
    const unsigned char grey[4] = {1, 2, 3, 4};
    light->LoadFromMemory(grey, sizeof grey);
    surface->SetChild(light, 2, ChannelSlots::Surface::Textures);
    surface->SetColorOp(4, 2);
    surface->SetTexCoordIndex(0x10001, 2);
    surface->SetChild(pool.Texture((folder / "sky.tga").string()), 3, ChannelSlots::Surface::Textures);
    surface->SetColorOp(14, 3);
    surface->SetTexCoordIndex(0x30001, 3);

    const GltfExport result = pool.Export();
    const tinygltf::Model model = Parse(result.bytes, true);
    const tinygltf::Material& material = model.materials.at(0);
    ASSERT_GE(material.normalTexture.index, 0);
    const int source = model.textures.at(material.normalTexture.index).source;
    int width = 0, height = 0;
    const std::vector<unsigned char> normals = DecodedRgb(model.images.at(source), width, height);
    ASSERT_EQ(width, 8);
    ASSERT_EQ(height, 8);
    const unsigned char* middle = &normals[3 * (4 * 8 + 4)];
    EXPECT_LT(middle[0], 100) << "the normal leans away from the rise, to -x";
    EXPECT_NEAR(middle[1], 128, 1) << "no slope up or down the image";
    EXPECT_GT(middle[2], 128) << "the normal faces out of the surface";
    EXPECT_EQ(model.images.size(), 2u) << "the paint and the normal map; neither the light map nor the sky";
    const std::string notes = Joined(result.notes);
    EXPECT_NE(notes.find("sky.tga\": on stage 3 (a reflection)"), std::string::npos) << notes;
    EXPECT_EQ(notes.find("Light"), std::string::npos) << notes;
    std::filesystem::remove_all(folder);
}

// A texture added to the lit colour is the surface's own light: glTF's emissive texture at full strength,
// on its own (the base colour stays untextured) or after a diffuse layer.
TEST(GltfExport, AddedTexturesBecomeEmissiveTextures) {
    const auto folder = WorkFolder("emission");
    WriteFile(folder / "paint.tga", TgaFile());
    WriteFile(folder / "glow.tga", TgaFile());

    TexturedPool pool;
    auto* alone = pool.Add(pool.Texture((folder / "glow.tga").string()));
    alone->SetColorOp(7, 0);  // add
    auto* layered = pool.Add(pool.Texture((folder / "paint.tga").string()));
    layered->SetChild(pool.Texture((folder / "glow.tga").string()), 1, ChannelSlots::Surface::Textures);
    layered->SetColorOp(7, 1);
    layered->SetColorArg1(1, 1);
    layered->SetColorArg2(2, 1);
    layered->SetTexCoordIndex(0, 1);

    const GltfExport result = pool.Export();
    const tinygltf::Model model = Parse(result.bytes, true);
    ASSERT_EQ(model.materials.size(), 2u);
    const tinygltf::Material& glowing = model.materials[0];
    EXPECT_EQ(glowing.pbrMetallicRoughness.baseColorTexture.index, -1);
    ASSERT_GE(glowing.emissiveTexture.index, 0);
    EXPECT_EQ(model.images.at(model.textures.at(glowing.emissiveTexture.index).source).name, "glow.tga");
    EXPECT_EQ(glowing.emissiveFactor, (std::vector<double>{1.0, 1.0, 1.0}));
    const tinygltf::Material& painted = model.materials[1];
    ASSERT_GE(painted.pbrMetallicRoughness.baseColorTexture.index, 0);
    ASSERT_GE(painted.emissiveTexture.index, 0);
    EXPECT_NE(painted.pbrMetallicRoughness.baseColorTexture.index, painted.emissiveTexture.index);
    EXPECT_EQ(Joined(result.notes).find("glow.tga"), std::string::npos) << Joined(result.notes);
    std::filesystem::remove_all(folder);
}

}  // namespace

// A transparency image reaches the export's base colour alpha: the stage's alpha image in place of the colour
// image's own alpha, and a stage that keeps the colour and takes its alpha from its image as a white image
// with that alpha over the material's colour.
TEST(GltfExport, TransparencyImagesBecomeTheBaseColourAlpha) {
    const auto folder = WorkFolder("alpha");
    WriteFile(folder / "paint.tga", TgaFile());
    WriteFile(folder / "mask.ppm", PpmFile());  // its brightness is the alpha: 85, 85 / 85, 255
    const unsigned char expectedAlpha[4] = {85, 85, 85, 255};
    auto rgba = [](const tinygltf::Image& image, int& width, int& height) {
        int channels = 0;
        unsigned char* pixels = stbi_load_from_memory(image.image.data(), static_cast<int>(image.image.size()), &width,
                                                      &height, &channels, 4);
        std::vector<unsigned char> out;
        if (pixels != nullptr) out.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
        stbi_image_free(pixels);
        return out;
    };
    for (bool alphaOnly : {false, true}) {
        SCOPED_TRACE(alphaOnly ? "a stage of its own" : "the colour image's alpha image");
        TexturedPool pool;
        TextureChannel* texture = pool.Texture((folder / (alphaOnly ? "mask.ppm" : "paint.tga")).string());
        if (!alphaOnly) texture->LoadAlphaFromFile((folder / "mask.ppm").string().c_str());
        SurfaceChannel* surface = pool.Add(texture);
        surface->SetAlphaBlend(true);
        surface->SetAlphaOp(4, 0);
        surface->SetAlphaArg1(1, 0);
        surface->SetAlphaArg2(2, 0);
        if (alphaOnly) {
            surface->SetColorOp(2, 0);    // the first argument:
            surface->SetColorArg2(1, 0);  // the colour as it is
            dynamic_cast<MaterialChannel*>(surface->GetChild(0, ChannelSlots::Surface::Material))
                ->SetColors(1, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        }
        const GltfExport result = pool.Export();
        EXPECT_TRUE(result.notes.empty()) << Joined(result.notes);
        const tinygltf::Model model = Parse(result.bytes, true);
        ASSERT_EQ(model.images.size(), 1u);
        int width = 0, height = 0;
        const std::vector<unsigned char> pixels = rgba(model.images[0], width, height);
        ASSERT_EQ(width, 2);
        ASSERT_EQ(height, 2);
        for (int i = 0; i < 4; ++i) {
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(pixels[4 * i + k], alphaOnly ? 255 : kPixels[i][k]) << "pixel " << i << " channel " << k;
            EXPECT_EQ(pixels[4 * i + 3], expectedAlpha[i]) << "pixel " << i;
        }
        const auto& pbr = model.materials[0].pbrMetallicRoughness;
        EXPECT_EQ(pbr.baseColorTexture.index, 0);
        EXPECT_EQ(pbr.baseColorFactor,
                  alphaOnly ? (std::vector<double>{1, 0, 0, 1}) : (std::vector<double>{1, 1, 1, 1}));
        EXPECT_EQ(model.materials[0].alphaMode, "BLEND");
    }
    std::filesystem::remove_all(folder);
}
