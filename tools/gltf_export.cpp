// The pool as glTF 2.0. The host is left-handed with Y up and row vectors; glTF is right-handed with Y up
// and column vectors. A D3DX matrix laid out row by row is already glTF's column-major array of the same
// transform, so the only change of space is the mirror of the z axis (F = diag(1, 1, -1)): points and
// translations negate z, quaternions negate x and y, matrices become F M F, and triangles take their
// corners in the other order.
//
// Materials and textures map as the header says.

#include "tools/gltf_export.h"

#include <tiny_gltf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/vexmoor.h"
#include "tools/gltf_images.h"
#include "util/win32_compat.h"

namespace {

constexpr double kTicksPerSecond = 6000.0;
// The host's light and camera key frames turn a quarter about x first (by its own 1.57); the export
// takes that turn off again so that keyed lights and cameras aim as still ones do.
constexpr float kMotionCorrectionAngle = 1.57f;
// glTF keeps only a vertical field of view; the host keeps a horizontal one, so a 4:3 view is assumed.
constexpr double kCameraAspect = 4.0 / 3.0;

// Fixed child slots of the host's channel kinds, as the plug-in links them.

// Names come from files and may hold any bytes; the JSON writer needs valid UTF-8.
std::string ValidUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        int length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool whole = length > 0 && i + length <= text.size();
        for (int k = 1; whole && k < length; ++k) whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (whole && c >= 0x20) {
            out.append(text, i, length);
            i += length;
        } else {
            out += whole && c < 0x20 ? ' ' : '?';
            i += whole ? length : 1;
        }
    }
    return out;
}

// A fixed-size character field that need not be terminated.
std::string BoundedText(const char* text, size_t capacity) {
    return std::string(text, std::find(text, text + capacity, '\0'));
}

bool Finite(const float* values, int count) {
    for (int i = 0; i < count; ++i) {
        if (!std::isfinite(values[i])) return false;
    }
    return true;
}

D3DXVECTOR3 Mirror(const D3DXVECTOR3& v) { return {v.x, v.y, -v.z}; }
D3DXQUATERNION Mirror(const D3DXQUATERNION& q) { return {-q.x, -q.y, q.z, q.w}; }

D3DXMATRIX Mirror(const D3DXMATRIX& m) {
    D3DXMATRIX out = m;
    for (int i = 0; i < 4; ++i) {
        out.m[i][2] = -out.m[i][2];
        out.m[2][i] = -out.m[2][i];
    }
    return out;
}

D3DXQUATERNION UnitOrIdentity(const D3DXQUATERNION& q) {
    if (!Finite(&q.x, 4)) return {0, 0, 0, 1};
    D3DXQUATERNION n;
    D3DXQuaternionNormalize(&n, &q);
    if (n.x == 0 && n.y == 0 && n.z == 0 && n.w == 0) return {0, 0, 0, 1};
    return n;
}

// A placement in host space; becomes the node's translation, rotation and scale in glTF space.
struct Placement {
    D3DXVECTOR3 translation{};
    D3DXQUATERNION rotation{0, 0, 0, 1};
    D3DXVECTOR3 scale{1, 1, 1};
    // Set when the matrix is not a scale, rotation and translation (shear): the node keeps the matrix.
    bool useMatrix = false;
    D3DXMATRIX matrix = D3DXMATRIX::Identity();
};

Placement PlacementOf(const D3DXMATRIX& m) {
    Placement p;
    if (!Finite(&m.m[0][0], 16)) return p;
    p.matrix = m;
    if (D3DXMatrixDecompose(&p.scale, &p.rotation, &p.translation, &m) < 0) {
        p.useMatrix = true;
        return p;
    }
    p.rotation = UnitOrIdentity(p.rotation);
    D3DXMATRIX rebuilt;
    D3DXMatrixTransformation(&rebuilt, nullptr, nullptr, &p.scale, nullptr, &p.rotation, &p.translation);
    float largest = 1.0f;
    for (int i = 0; i < 16; ++i) largest = std::max(largest, std::fabs((&m.m[0][0])[i]));
    for (int i = 0; i < 16; ++i) {
        if (std::fabs((&rebuilt.m[0][0])[i] - (&m.m[0][0])[i]) > 1e-4f * largest) p.useMatrix = true;
    }
    // glTF's matrices are affine; a projective last column would not validate, so such a node keeps its parts.
    if (m.m[0][3] != 0 || m.m[1][3] != 0 || m.m[2][3] != 0 || m.m[3][3] != 1) p.useMatrix = false;
    return p;
}

Placement PlacementOf(const TrackKey& key) {
    Placement p;
    p.translation = {key.translation[0], key.translation[1], key.translation[2]};
    p.rotation = UnitOrIdentity({key.rotation[0], key.rotation[1], key.rotation[2], key.rotation[3]});
    p.scale = {key.scale[0], key.scale[1], key.scale[2]};
    if (!Finite(&p.translation.x, 3)) p.translation = {};
    if (!Finite(&p.scale.x, 3)) p.scale = {1, 1, 1};
    return p;
}

std::vector<double> Doubles(const float* values, int count) { return std::vector<double>(values, values + count); }

void Place(tinygltf::Node& node, const Placement& p) {
    node.matrix.clear();
    node.translation.clear();
    node.rotation.clear();
    node.scale.clear();
    if (p.useMatrix) {
        const D3DXMATRIX m = Mirror(p.matrix);
        node.matrix = Doubles(&m.m[0][0], 16);
        return;
    }
    const D3DXVECTOR3 t = Mirror(p.translation);
    const D3DXQUATERNION r = Mirror(p.rotation);
    if (t.x != 0 || t.y != 0 || t.z != 0) node.translation = Doubles(&t.x, 3);
    if (r.x != 0 || r.y != 0 || r.z != 0 || r.w != 1) node.rotation = Doubles(&r.x, 4);
    if (p.scale.x != 1 || p.scale.y != 1 || p.scale.z != 1) node.scale = Doubles(&p.scale.x, 3);
}

// ---- placements in glTF space, for nodes that shear ---------------------------------------------------------

// A transform in glTF's own order: column-major, column vectors (element row r, column c at [4 c + r]).
using Affine = std::array<double, 16>;

Affine IdentityAffine() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

Affine Multiply(const Affine& a, const Affine& b) {
    Affine out{};
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += a[4 * k + r] * b[4 * c + k];
            out[4 * c + r] = sum;
        }
    }
    return out;
}

// A node's own transform, from its matrix or its translation x rotation x scale.
Affine LocalTransform(const tinygltf::Node& node) {
    Affine m = IdentityAffine();
    if (node.matrix.size() == 16) {
        std::copy(node.matrix.begin(), node.matrix.end(), m.begin());
        return m;
    }
    double x = 0, y = 0, z = 0, w = 1;
    if (node.rotation.size() == 4)
        x = node.rotation[0], y = node.rotation[1], z = node.rotation[2], w = node.rotation[3];
    const double rotation[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
                                2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                                2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y)};
    for (int c = 0; c < 3; ++c) {
        const double scale = node.scale.size() == 3 ? node.scale[c] : 1.0;
        for (int r = 0; r < 3; ++r) m[4 * c + r] = rotation[3 * c + r] * scale;
    }
    if (node.translation.size() == 3) {
        for (int r = 0; r < 3; ++r) m[12 + r] = node.translation[r];
    }
    return m;
}

// The determinant of the transform's linear part.
double Determinant(const Affine& m) {
    return m[0] * (m[5] * m[10] - m[9] * m[6]) - m[4] * (m[1] * m[10] - m[9] * m[2]) +
           m[8] * (m[1] * m[6] - m[5] * m[2]);
}

// The transform without its translation.
Affine LinearPart(Affine m) {
    m[12] = m[13] = m[14] = 0;
    return m;
}

bool IsIdentity(const Affine& m) {
    const Affine identity = IdentityAffine();
    for (int i = 0; i < 16; ++i) {
        if (std::fabs(m[i] - identity[i]) > 1e-9) return false;
    }
    return true;
}

// Sets the node's translation, rotation and scale to the transform; false, leaving the node alone, when the
// transform is not of that form (it shears), unless the `nearest` parts are asked for. A D3DX matrix laid out row by
// row is glTF's column-major array of the same transform, so the host's decomposition serves.
bool SetTrs(tinygltf::Node& node, const Affine& m, bool nearest = false) {
    D3DXMATRIX d;
    for (int i = 0; i < 16; ++i) (&d.m[0][0])[i] = static_cast<float>(m[i]);
    if (!Finite(&d.m[0][0], 16)) return false;
    Placement p = PlacementOf(d);
    if (p.useMatrix && !nearest) return false;
    p.rotation = UnitOrIdentity(p.rotation);
    if (!Finite(&p.scale.x, 3)) p.scale = {1, 1, 1};
    if (!Finite(&p.translation.x, 3)) p.translation = {};
    node.matrix.clear();
    node.translation.clear();
    node.rotation.clear();
    node.scale.clear();
    if (p.translation.x != 0 || p.translation.y != 0 || p.translation.z != 0)
        node.translation = Doubles(&p.translation.x, 3);
    const D3DXQUATERNION& r = p.rotation;
    if (r.x != 0 || r.y != 0 || r.z != 0 || r.w != 1) node.rotation = Doubles(&r.x, 4);
    if (p.scale.x != 1 || p.scale.y != 1 || p.scale.z != 1) node.scale = Doubles(&p.scale.x, 3);
    return true;
}

template <class Kind>
const Kind* ChildAs(const Orb_Channel* channel, int slotNumber, int element = 0) {
    if (channel == nullptr) return nullptr;
    return dynamic_cast<const Kind*>(channel->GetChild(element, slotNumber));
}

float ValueAt(const Orb_Channel* channel, int slotNumber, float otherwise) {
    const auto* value = ChildAs<ValueChannel>(channel, slotNumber);
    return value != nullptr && std::isfinite(value->GetValue()) ? value->GetValue() : otherwise;
}

bool ColorAt(const Orb_Channel* channel, int slotNumber, D3DXVECTOR3& color) {
    const auto* vector = ChildAs<VectorChannel>(channel, slotNumber);
    if (vector == nullptr || !Finite(&vector->GetVector().x, 3)) return false;
    color = vector->GetVector();
    return true;
}

std::vector<double> Color(const D3DXVECTOR3& c) {
    auto unit = [](float v) { return static_cast<double>(std::clamp(v, 0.0f, 1.0f)); };
    return {unit(c.x), unit(c.y), unit(c.z)};
}

// The host's texture stages hold Direct3D 9's fixed-function operations and arguments.
constexpr int kHostStages = 8;
constexpr int kStageSelectFirst = 2, kStageModulate = 4, kStageAdd = 7, kStageAddSmooth = 11,
              kStageBlendDiffuseAlpha = 12, kStageBlendTextureAlpha = 13, kStageBlendFactorAlpha = 14,
              kStageBumpEnvMap = 22;
constexpr int kArgumentTexture = 2;
// The high word of a stage's coordinate index: 3 generates reflection vectors instead of taking a set.
constexpr int kReflectionCoordinates = 3;
// The grey of a material shown without its image.
constexpr double kNeutralGrey = 0.6;

bool UsesTexture(const HostStageState& stage) {
    return stage.colorOp > 1 && (stage.colorArg1 == kArgumentTexture || stage.colorArg2 == kArgumentTexture);
}

std::string StageRole(const HostStageState& stage) {
    if ((stage.texCoordIndex >> 16) == kReflectionCoordinates) return "a reflection";
    switch (stage.colorOp) {
        case kStageModulate: return "a multiplied layer";
        case kStageBlendFactorAlpha:
        case kStageBlendDiffuseAlpha:
        case kStageBlendTextureAlpha: return "a blended layer";
        case kStageAdd: return "light of its own";
        case kStageAddSmooth: return "an added layer";
        case kStageBumpEnvMap: return "a bump";
        default: return "operation " + std::to_string(stage.colorOp);
    }
}

// One key list of a track, made fit for glTF: times in seconds, strictly increasing and not negative.
std::vector<TrackKey> UsableKeys(const std::vector<TrackKey>& keys) {
    std::vector<TrackKey> usable;
    for (const TrackKey& key : keys) {
        if (key.time < 0) continue;
        if (!usable.empty() && key.time <= usable.back().time) continue;
        usable.push_back(key);
    }
    return usable;
}

class PoolWriter {
public:
    PoolWriter(const HostEngine& engine, int pool, std::vector<std::string>& notes)
        : engine_(engine), pool_(pool), notes_(notes) {
        model_.asset.version = "2.0";
        model_.asset.generator = "scene-import";
        model_.buffers.emplace_back();
        model_.scenes.emplace_back();
        model_.scenes[0].name = ValidUtf8(engine.PoolName(pool));
        model_.defaultScene = 0;
    }

    tinygltf::Model Finish() {
        for (const Orb_Channel* channel : engine_.PoolChannels(pool_)) {
            if (auto* object = dynamic_cast<const ObjectChannel*>(channel)) AddObject(*object);
            else if (auto* hierarchy = dynamic_cast<const HierarchyObjectChannel*>(channel)) AddHierarchy(*hierarchy);
            else if (auto* light = dynamic_cast<const LightChannel*>(channel)) AddLight(*light);
            else if (auto* camera = dynamic_cast<const CameraChannel*>(channel)) AddCamera(*camera);
        }
        if (!animation_.channels.empty()) {
            animation_.name = ValidUtf8(engine_.PoolName(pool_));
            model_.animations.push_back(std::move(animation_));
        }
        BakeShears();
        KeepFrontsUnderMirrors();
        if (model_.buffers[0].data.empty()) model_.buffers.clear();
        if (usesSpecular_) model_.extensionsUsed.push_back("KHR_materials_specular");
        if (usesTextureTransform_) model_.extensionsUsed.push_back("KHR_texture_transform");
        return std::move(model_);
    }

private:
    // ---- nodes -------------------------------------------------------------------------------------------

    // A new node under parent, or among the scene's roots for -1, or linked by the caller for kUnlinked.
    static constexpr int kUnlinked = -2;
    int AddNode(const std::string& name, const char* kind, int parent) {
        tinygltf::Node node;
        node.name = ValidUtf8(name);
        // A node without a name or placement would be written as null, which no reader takes.
        if (node.name.empty()) node.name = "unnamed node " + std::to_string(model_.nodes.size());
        if (kind != nullptr) {
            // The page lists objects, lights and cameras by this mark.
            // Viewers may rewrite node names (three.js turns spaces into underscores), so the name goes along.
            node.extras = tinygltf::Value(tinygltf::Value::Object{{"kind", tinygltf::Value(std::string(kind))},
                                                                  {"name", tinygltf::Value(node.name)}});
        }
        model_.nodes.push_back(std::move(node));
        const int index = static_cast<int>(model_.nodes.size()) - 1;
        if (parent >= 0) model_.nodes[parent].children.push_back(index);
        else if (parent != kUnlinked) model_.scenes[0].nodes.push_back(index);
        return index;
    }

    // The placement in the motion slot: a matrix, or a vector motion whose position vector places a marker.
    Placement MotionPlacement(const Orb_Channel& owner) {
        if (auto* matrix = ChildAs<MatrixChannel>(&owner, ChannelSlots::Motion))
            return PlacementOf(matrix->GetMatrix());
        Placement p;
        if (auto* motion = ChildAs<VectorMotionChannel>(&owner, ChannelSlots::Motion)) {
            if (auto* position = ChildAs<VectorChannel>(motion, ChannelSlots::VectorMotion::Position)) {
                if (Finite(&position->GetVector().x, 3)) p.translation = position->GetVector();
            }
        }
        return p;
    }

    // ---- buffer, views and accessors ----------------------------------------------------------------------

    int AddView(const void* data, size_t size, int target) {
        std::vector<unsigned char>& buffer = model_.buffers[0].data;
        buffer.resize((buffer.size() + 3) & ~size_t{3}, 0);
        tinygltf::BufferView view;
        view.buffer = 0;
        view.byteOffset = buffer.size();
        view.byteLength = size;
        view.target = target;
        const auto* bytes = static_cast<const unsigned char*>(data);
        buffer.insert(buffer.end(), bytes, bytes + size);
        model_.bufferViews.push_back(view);
        return static_cast<int>(model_.bufferViews.size()) - 1;
    }

    // Float accessor of count elements of `components` floats each, with bounds when asked for.
    int AddFloats(const std::vector<float>& values, int components, int type, int target, bool bounds) {
        const size_t count = values.size() / components;
        tinygltf::Accessor accessor;
        accessor.bufferView = AddView(values.data(), values.size() * sizeof(float), target);
        accessor.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
        accessor.count = count;
        accessor.type = type;
        if (bounds && count > 0) {
            accessor.minValues.assign(components, std::numeric_limits<double>::max());
            accessor.maxValues.assign(components, std::numeric_limits<double>::lowest());
            for (size_t i = 0; i < count; ++i) {
                for (int c = 0; c < components; ++c) {
                    const double v = values[i * components + c];
                    accessor.minValues[c] = std::min(accessor.minValues[c], v);
                    accessor.maxValues[c] = std::max(accessor.maxValues[c], v);
                }
            }
        }
        model_.accessors.push_back(accessor);
        return static_cast<int>(model_.accessors.size()) - 1;
    }

    int AddIndices(const std::vector<uint32_t>& indices) {
        tinygltf::Accessor accessor;
        accessor.bufferView =
            AddView(indices.data(), indices.size() * sizeof(uint32_t), TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
        accessor.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
        accessor.count = indices.size();
        accessor.type = TINYGLTF_TYPE_SCALAR;
        model_.accessors.push_back(accessor);
        return static_cast<int>(model_.accessors.size()) - 1;
    }

    int AddJoints(const std::vector<uint8_t>& joints) {
        tinygltf::Accessor accessor;
        accessor.bufferView = AddView(joints.data(), joints.size(), TINYGLTF_TARGET_ARRAY_BUFFER);
        accessor.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE;
        accessor.count = joints.size() / 4;
        accessor.type = TINYGLTF_TYPE_VEC4;
        model_.accessors.push_back(accessor);
        return static_cast<int>(model_.accessors.size()) - 1;
    }

    // ---- surfaces: geometry, material, texture ------------------------------------------------------------

    // One triangle list of a VertexData channel as a primitive; false when nothing sound is left of it.
    bool MakePrimitive(const VertexDataChannel& data, tinygltf::Primitive& primitive) {
        const auto& vertices = data.GetVertices();
        const auto& indices = data.GetIndices();
        const size_t n = vertices.size();
        std::vector<uint32_t> corners;
        corners.reserve(indices.size());
        for (size_t t = 0; t + 2 < indices.size(); t += 3) {
            const int a = indices[t], b = indices[t + 1], c = indices[t + 2];
            const bool inside = a >= 0 && b >= 0 && c >= 0 && static_cast<size_t>(a) < n &&
                                static_cast<size_t>(b) < n && static_cast<size_t>(c) < n;
            if (!inside) continue;
            // The mirror turns the host's clockwise front faces into glTF's counter-clockwise ones only
            // once the corners are taken the other way round.
            corners.insert(corners.end(),
                           {static_cast<uint32_t>(a), static_cast<uint32_t>(c), static_cast<uint32_t>(b)});
        }
        const std::string where = "vertex data #" + std::to_string(data.GetChannelId());
        if (corners.size() != indices.size() - indices.size() % 3) {
            notes_.push_back(where + ": triangles with a corner outside the vertex list are left out");
        }
        if (corners.empty()) return false;

        std::vector<float> positions, normals;
        positions.reserve(3 * n);
        normals.reserve(3 * n);
        size_t zeroNormals = 0;
        for (const HostVertex& vertex : vertices) {
            if (!Finite(&vertex.position.x, 3)) {
                notes_.push_back(where + ": a position is not a finite number; the mesh is left out");
                return false;
            }
            const D3DXVECTOR3 p = Mirror(vertex.position);
            positions.insert(positions.end(), {p.x, p.y, p.z});
            D3DXVECTOR3 normal{};
            if (Finite(&vertex.normal.x, 3)) D3DXVec3Normalize(&normal, &vertex.normal);
            if (normal.x == 0 && normal.y == 0 && normal.z == 0) ++zeroNormals;
            const D3DXVECTOR3 m = Mirror(normal);
            normals.insert(normals.end(), {m.x, m.y, m.z});
        }
        primitive.mode = TINYGLTF_MODE_TRIANGLES;
        primitive.attributes["POSITION"] =
            AddFloats(positions, 3, TINYGLTF_TYPE_VEC3, TINYGLTF_TARGET_ARRAY_BUFFER, true);
        // A viewer computes flat normals for a primitive without them, which beats a list with zero vectors.
        // All zero is a document without normals; only some zero is worth a note.
        if (zeroNormals == 0) {
            primitive.attributes["NORMAL"] =
                AddFloats(normals, 3, TINYGLTF_TYPE_VEC3, TINYGLTF_TARGET_ARRAY_BUFFER, false);
        } else if (zeroNormals < n) {
            notes_.push_back(where + ": some normals are zero; the mesh is exported without normals");
        }
        // (-1, -1) everywhere marks a set the document did not supply.
        for (int set = 0; set < 3; ++set) {
            bool supplied = false, sound = true;
            std::vector<float> coordinates;
            coordinates.reserve(2 * n);
            for (const HostVertex& vertex : vertices) {
                const D3DXVECTOR2& uv = vertex.texCoords[set];
                if (uv.x != -1.0f || uv.y != -1.0f) supplied = true;
                if (!std::isfinite(uv.x) || !std::isfinite(uv.y)) sound = false;
                coordinates.insert(coordinates.end(), {uv.x, uv.y});
            }
            if (supplied && sound) {
                primitive.attributes["TEXCOORD_" + std::to_string(set)] =
                    AddFloats(coordinates, 2, TINYGLTF_TYPE_VEC2, TINYGLTF_TARGET_ARRAY_BUFFER, false);
            }
        }
        primitive.indices = AddIndices(corners);
        // Lets a reader of the asset find the channel the primitive was made from.
        primitive.extras =
            tinygltf::Value(tinygltf::Value::Object{{"vertexData", tinygltf::Value(data.GetChannelId())}});
        return true;
    }

    // The texture channel whose image a texture shows: itself, or the one it calls by name.
    const TextureChannel* ImageHolder(const TextureChannel* texture) {
        if (texture == nullptr || !texture->HasPublicCall()) return texture;
        const PublicCallInfo& call = texture->GetPublicCall();
        const std::string name = BoundedText(call.channelName, sizeof call.channelName);
        const std::string poolName = BoundedText(call.poolName, sizeof call.poolName);
        const int pool = engine_.FindPoolNumber(poolName.c_str());
        if (pool < 0) return nullptr;
        for (const Orb_Channel* channel : engine_.PoolChannels(pool)) {
            auto* candidate = dynamic_cast<const TextureChannel*>(channel);
            if (candidate != nullptr && !candidate->HasPublicCall() && candidate->GetChannelName() == name)
                return candidate;
        }
        return nullptr;
    }

    // An image file's bytes: what the host loaded, or, from a host that keeps no images, the file as it
    // is now. An empty string when it has them, else why not.
    static std::string HeldOrRead(HostImageHold hold, const std::vector<unsigned char>& held, const std::string& file,
                                  std::vector<unsigned char>& bytes) {
        if (hold == HostImageHold::Held) bytes = held;
        else if (hold == HostImageHold::NotKept) hold = ReadHostImageFile(file, bytes);
        switch (hold) {
            case HostImageHold::Held: return {};
            case HostImageHold::Missing: return "missing (no such file)";
            case HostImageHold::TooLarge: return "larger than the host loads";
            default: return "unreadable (the file could not be read)";
        }
    }

    std::string ImageBytes(const TextureChannel& texture, std::vector<unsigned char>& bytes) {
        if (texture.GetImageHold() == HostImageHold::NotKept && texture.GetFile().empty())
            return texture.GetMemorySize() > 0 ? "an image given in memory, not kept" : "no image file";
        return HeldOrRead(texture.GetImageHold(), texture.GetImageBytes(), texture.GetFile(), bytes);
    }

    void NoteTexture(const TextureChannel& texture, const std::string& what) {
        const std::string label = texture.GetFile().empty() ? texture.GetChannelName() : texture.GetFile();
        notes_.push_back("texture \"" + ValidUtf8(SystemSpelling(label)) + "\": " + what);
    }

    // The glTF texture of a host texture channel, as its colours or, for a height image, as a normal map;
    // -1, with a note once per image, when there is none. Textures calling one image share it.
    // `alphaOnly`: a stage that keeps the colour and takes its alpha from the image (white with that alpha).
    int TextureOf(const TextureChannel* texture, bool asNormalMap = false, bool alphaOnly = false) {
        const TextureChannel* holder = ImageHolder(texture);
        if (holder == nullptr) return -1;
        const auto key = std::make_pair(holder, asNormalMap ? 1 : alphaOnly ? 2 : 0);
        if (auto known = textures_.find(key); known != textures_.end()) return known->second;
        int& index = textures_[key];
        index = -1;
        std::vector<unsigned char> bytes;
        if (const std::string missing = ImageBytes(*holder, bytes); !missing.empty()) {
            NoteTexture(*holder, missing + ", left out");
            return index;
        }
        GltfImage image;
        const std::string name = holder->GetFile();
        if (asNormalMap) {
            // A height difference of the whole brightness range over one pixel leans the normal by
            // about 76 degrees; a bump factor of 0.5 (the document's full amount) keeps that.
            const auto* factor = ChildAs<ValueChannel>(holder, ChannelSlots::Texture::BumpFactor);
            const float strength = factor != nullptr ? 8.0f * factor->GetValue() : 4.0f;
            if (!NormalMapFromHeight(bytes, name, strength, image)) {
                NoteTexture(*holder, image.problem + ", its bump left out");
                return index;
            }
        } else if (alphaOnly) {
            if (!ImageWithAlpha({}, "", bytes, name, image)) {
                NoteTexture(*holder, image.problem + ", its alpha left out");
                return index;
            }
        } else {
            image = ImageForGltf(bytes, name);
            if (image.mimeType == nullptr) {
                NoteTexture(*holder, image.problem + ", left out");
                return index;
            }
            // The host's alpha image replaces the image's own alpha.
            std::vector<unsigned char> alpha;
            if (const std::string& alphaFile = holder->GetAlphaFile(); !alphaFile.empty()) {
                const std::string where = "its alpha from \"" + ValidUtf8(SystemSpelling(alphaFile)) + "\": ";
                GltfImage merged;
                if (const std::string missing =
                        HeldOrRead(holder->GetAlphaImageHold(), holder->GetAlphaImageBytes(), alphaFile, alpha);
                    !missing.empty()) {
                    NoteTexture(*holder, where + missing + ", left out");
                } else if (ImageWithAlpha(bytes, name, alpha, alphaFile, merged)) {
                    image = std::move(merged);
                } else {
                    NoteTexture(*holder, where + merged.problem + ", left out");
                }
            }
        }
        tinygltf::Image gltfImage;
        gltfImage.name = ValidUtf8(holder->GetChannelName() + (asNormalMap ? " normals" : ""));
        gltfImage.mimeType = image.mimeType;
        gltfImage.bufferView = AddView(image.bytes.data(), image.bytes.size(), 0);
        model_.images.push_back(std::move(gltfImage));
        tinygltf::Texture gltfTexture;
        gltfTexture.source = static_cast<int>(model_.images.size()) - 1;
        model_.textures.push_back(gltfTexture);
        index = static_cast<int>(model_.textures.size()) - 1;
        return index;
    }

    // The host's texture matrix of a stage as KHR_texture_transform. The host takes (u, v, 1) times the
    // matrix's rows 0, 1 and 3: u' = m00 u + m10 v + m30, v' = m01 u + m11 v + m31. glTF's transform is
    // translation x rotation x scale, its rotation turning (u, v) to (cos u + sin v, -sin u + cos v).
    // False when the matrix is the identity or cannot be written that way (shear); the second with a note.
    bool TextureTransform(const VertexDataChannel& data, int stage, tinygltf::Value& transform) {
        const auto* op = ChildAs<MatrixOperatorChannel>(&data, ChannelSlots::VertexData::FirstTextureMatrix + stage);
        const auto* matrix = ChildAs<MatrixChannel>(op, ChannelSlots::MatrixOperator::Matrix);
        if (matrix == nullptr) return false;
        const D3DXMATRIX& m = matrix->GetMatrix();
        const double a = m.m[0][0], b = m.m[0][1], c = m.m[1][0], d = m.m[1][1];
        const double offsetU = m.m[3][0], offsetV = m.m[3][1];
        const std::string where =
            "vertex data #" + std::to_string(data.GetChannelId()) + " texture matrix " + std::to_string(stage);
        if (!std::isfinite(a + b + c + d + offsetU + offsetV)) {
            notes_.push_back(where + ": not finite numbers, left out");
            return false;
        }
        if (a == 1 && b == 0 && c == 0 && d == 1 && offsetU == 0 && offsetV == 0) return false;
        // Column (a, b) is scaleU (cos r, -sin r); column (c, d) is scaleV (sin r, cos r).
        const double scaleU = std::hypot(a, b);
        const double rotation = scaleU > 0 ? std::atan2(-b, a) : std::atan2(c, d);
        const double scaleV = c * std::sin(rotation) + d * std::cos(rotation);
        const double residue = std::hypot(c - scaleV * std::sin(rotation), d - scaleV * std::cos(rotation));
        if (residue > 1e-4 * std::max({1.0, std::fabs(c), std::fabs(d)})) {
            notes_.push_back(where + ": shears, which a glTF texture transform cannot; left out");
            return false;
        }
        tinygltf::Value::Object fields{
            {"offset", tinygltf::Value(tinygltf::Value::Array{tinygltf::Value(offsetU), tinygltf::Value(offsetV)})},
            {"scale", tinygltf::Value(tinygltf::Value::Array{tinygltf::Value(scaleU), tinygltf::Value(scaleV)})}};
        if (rotation != 0) fields.emplace("rotation", tinygltf::Value(rotation));
        transform = tinygltf::Value(std::move(fields));
        usesTextureTransform_ = true;
        return true;
    }

    // Points a material's texture reference at the stage's texture (made by `makeTexture` only when it can be
    // used) with the stage's coordinate set and matrix; false when there is no texture, or the primitive lacks
    // the set: the image would have nowhere to go, which is said once per image.
    template <class Info, class MakeTexture>
    bool Refer(Info& info, MakeTexture makeTexture, const SurfaceChannel& surface, int stage,
               const VertexDataChannel& data, const tinygltf::Primitive& primitive) {
        const int set = surface.GetStage(stage).texCoordIndex;
        if (set < 0 || set >= 3 || primitive.attributes.count("TEXCOORD_" + std::to_string(set)) == 0) {
            const TextureChannel* holder =
                ImageHolder(ChildAs<TextureChannel>(&surface, ChannelSlots::Surface::Textures, stage));
            if (holder != nullptr && withoutCoordinates_.insert(holder).second) {
                NoteTexture(*holder, "surface \"" + ValidUtf8(surface.GetChannelName()) +
                                         "\" has no texture coordinates for it (set " + std::to_string(set) +
                                         "), left out");
            }
            return false;
        }
        const int texture = makeTexture();
        if (texture < 0) return false;
        info.index = texture;
        info.texCoord = set;
        tinygltf::Value transform;
        if (TextureTransform(data, stage, transform)) info.extensions["KHR_texture_transform"] = transform;
        return true;
    }

    int MaterialOf(const SurfaceChannel& surface, const VertexDataChannel& data, const tinygltf::Primitive& primitive) {
        const auto* host = ChildAs<MaterialChannel>(&surface, ChannelSlots::Surface::Material);
        tinygltf::Material material;
        material.name = ValidUtf8(surface.GetChannelName());
        auto& pbr = material.pbrMetallicRoughness;
        pbr.metallicFactor = 0.0;
        float opacity = 1.0f;
        if (host != nullptr) {
            const float* c = host->GetColors();
            if (auto it = host->GetProperties().find(MaterialProperties::Opacity); it != host->GetProperties().end()) {
                opacity = std::isfinite(it->second) ? std::clamp(it->second, 0.0f, 1.0f) : 1.0f;
            }
            const auto diffuse = Color({Finite(c, 3) ? c[0] : 1, Finite(c, 3) ? c[1] : 1, Finite(c, 3) ? c[2] : 1});
            pbr.baseColorFactor = {diffuse[0], diffuse[1], diffuse[2], opacity};
            if (Finite(c + 3, 3)) material.emissiveFactor = Color({c[3], c[4], c[5]});
            const float power = std::isfinite(c[9]) ? std::max(c[9], 0.0f) : 0.0f;
            pbr.roughnessFactor = std::clamp(std::pow(2.0 / (power + 2.0), 0.25), 0.0, 1.0);
            if (Finite(c + 6, 3)) {
                const auto specular = Color({c[6], c[7], c[8]});
                tinygltf::Value::Array factor{tinygltf::Value(specular[0]), tinygltf::Value(specular[1]),
                                              tinygltf::Value(specular[2])};
                material.extensions["KHR_materials_specular"] = tinygltf::Value(
                    tinygltf::Value::Object{{"specularColorFactor", tinygltf::Value(std::move(factor))}});
                usesSpecular_ = true;
            }
        }
        material.alphaMode = opacity < 1.0f || surface.GetAlphaBlend() ? "BLEND" : "OPAQUE";

        bool textured = false;
        bool alphaOnly = false;  // the base colour texture is white with the transparency image's alpha
        bool bumped = false;
        bool glowing = false;
        // A texture added to the lit colour is the surface's own light: glTF's emissive texture.
        auto isEmission = [](const HostStageState& state) {
            return state.colorOp == kStageAdd && state.colorArg2 == kArgumentTexture;
        };
        auto isBump = [](const HostStageState& state, const TextureChannel* holder) {
            return state.colorOp == kStageBumpEnvMap || (holder != nullptr && holder->IsBumpMap());
        };
        // Stage 0 colours the surface with a texture when it holds one that is no bump, or its operation takes
        // a texture whose image the host did not find.
        // A stage that keeps the colour and takes its alpha from its image: the transparency image.
        auto isAlphaOnly = [](const HostStageState& state) {
            return state.colorOp == kStageSelectFirst && state.colorArg1 != kArgumentTexture &&
                   (state.alphaArg1 == kArgumentTexture || state.alphaArg2 == kArgumentTexture);
        };
        const auto* firstTexture = ChildAs<TextureChannel>(&surface, ChannelSlots::Surface::Textures, 0);
        const bool colourTextured = !isBump(surface.GetStage(0), ImageHolder(firstTexture)) &&
                                    !isEmission(surface.GetStage(0)) && !isAlphaOnly(surface.GetStage(0)) &&
                                    (firstTexture != nullptr || UsesTexture(surface.GetStage(0)));
        for (int stage = 0; stage < kHostStages; ++stage) {
            const auto* texture = ChildAs<TextureChannel>(&surface, ChannelSlots::Surface::Textures, stage);
            const TextureChannel* holder = ImageHolder(texture);
            const HostStageState& state = surface.GetStage(stage);
            const bool bump = isBump(state, holder);
            if (stage == 0 && colourTextured) {
                textured = Refer(
                    pbr.baseColorTexture, [&] { return TextureOf(texture); }, surface, 0, data, primitive);
                if (texture == nullptr) {
                    notes_.push_back("surface \"" + ValidUtf8(surface.GetChannelName()) +
                                     "\": its texture has no image in the host (the import did not find the file)");
                }
                continue;
            }
            if (holder == nullptr) continue;
            if (isAlphaOnly(state) && !textured) {
                textured = Refer(
                    pbr.baseColorTexture, [&] { return TextureOf(texture, false, true); }, surface, stage, data,
                    primitive);
                alphaOnly = textured;
            } else if (bump && !bumped) {
                bumped = Refer(
                    material.normalTexture, [&] { return TextureOf(texture, true); }, surface, stage, data, primitive);
            } else if (isEmission(state) && !glowing) {
                glowing = Refer(
                    material.emissiveTexture, [&] { return TextureOf(texture); }, surface, stage, data, primitive);
                // The stage adds the image at full strength to whatever emissive colour the surface has.
                if (glowing) material.emissiveFactor = {1.0, 1.0, 1.0};
            } else if (holder->GetFile().empty() && holder->GetMemorySize() > 0) {
                // The host's own light map under a bump: nothing of the document's, and glTF lights by itself.
            } else if (noted_.insert(holder).second) {
                NoteTexture(*holder, "on stage " + std::to_string(stage) + " (" + StageRole(state) +
                                         "), which glTF materials have no place for; left out");
            }
        }
        // Where the document's diffuse was the texture (a black colour), the colour shows the image as it is;
        // without the image it is the host's neutral grey rather than black.
        auto& base = pbr.baseColorFactor;
        if ((textured || colourTextured) && !alphaOnly && base[0] == 0 && base[1] == 0 && base[2] == 0) {
            const double level = textured ? 1.0 : kNeutralGrey;
            base = {level, level, level, base[3]};
        }
        model_.materials.push_back(std::move(material));
        return static_cast<int>(model_.materials.size()) - 1;
    }

    // The primitive of a surface over the given vertex data, with its material; false when the data has none.
    bool SurfacePrimitive(const SurfaceChannel& surface, const VertexDataChannel* data,
                          tinygltf::Primitive& primitive) {
        if (data == nullptr || !MakePrimitive(*data, primitive)) return false;
        primitive.material = MaterialOf(surface, *data, primitive);
        return true;
    }

    int AddMesh(const std::string& name, std::vector<tinygltf::Primitive> primitives) {
        tinygltf::Mesh mesh;
        mesh.name = ValidUtf8(name);
        mesh.primitives = std::move(primitives);
        model_.meshes.push_back(std::move(mesh));
        return static_cast<int>(model_.meshes.size()) - 1;
    }

    // The surfaces of one node: plain ones become one mesh on `holder`; instanced ones a mesh placed once
    // per instance; skinned ones a mesh with a skin whose joints hang below `skeletonParent`.
    void AddSurfaces(const std::string& name, const std::vector<const SurfaceChannel*>& surfaces, int holder,
                     int skeletonParent) {
        std::vector<tinygltf::Primitive> plain, instanced;
        const MeshInstancesChannel* instances = nullptr;
        for (const SurfaceChannel* surface : surfaces) {
            const Orb_Channel* mesh = surface->GetChild(0, ChannelSlots::Surface::Mesh);
            tinygltf::Primitive primitive;
            if (auto* data = dynamic_cast<const VertexDataChannel*>(mesh)) {
                if (SurfacePrimitive(*surface, data, primitive)) plain.push_back(std::move(primitive));
            } else if (auto* copies = dynamic_cast<const MeshInstancesChannel*>(mesh)) {
                if (SurfacePrimitive(*surface,
                                     ChildAs<VertexDataChannel>(copies, ChannelSlots::MeshInstances::VertexData),
                                     primitive)) {
                    instanced.push_back(std::move(primitive));
                    if (instances == nullptr) instances = copies;
                }
            } else if (auto* skinned = dynamic_cast<const SkinnedMeshChannel*>(mesh)) {
                AddSkinnedSurface(*surface, *skinned, skeletonParent);
            }
        }
        if (!plain.empty()) model_.nodes[holder].mesh = AddMesh(name, std::move(plain));
        if (!instanced.empty()) {
            // Instance placements stand in the world, as the object's own placement does.
            const int mesh = AddMesh(name + " instances", std::move(instanced));
            int number = 0;
            for (const InstanceTransform& instance : instances->GetInstances()) {
                D3DXMATRIX matrix;
                std::memcpy(&matrix, instance.matrix, sizeof matrix);
                const int node = AddNode(name + " instance " + std::to_string(number++), nullptr, -1);
                Place(model_.nodes[node], PlacementOf(matrix));
                model_.nodes[node].mesh = mesh;
            }
        }
    }

    std::vector<const SurfaceChannel*> SurfacesOf(const Orb_Channel& owner) {
        std::vector<const SurfaceChannel*> surfaces;
        for (const auto& [place, child] : owner.Children()) {
            if (place.first != ChannelSlots::Object::Surfaces) continue;
            if (auto* surface = dynamic_cast<const SurfaceChannel*>(child)) surfaces.push_back(surface);
        }
        return surfaces;
    }

    // ---- skins --------------------------------------------------------------------------------------------

    void AddSkinnedSurface(const SurfaceChannel& surface, const SkinnedMeshChannel& skinned, int skeletonParent) {
        const std::vector<HostBone>& bones = skinned.GetBones();
        const auto* data = ChildAs<VertexDataChannel>(&skinned, ChannelSlots::SkinnedMesh::VertexData);
        tinygltf::Primitive primitive;
        if (bones.empty() || bones.size() > 256 || !SurfacePrimitive(surface, data, primitive)) return;
        const std::string where = "skinned mesh #" + std::to_string(skinned.GetChannelId());

        // Bones are known by the number they were added with; parents and blends use those numbers.
        std::map<int, int> position;
        for (size_t i = 0; i < bones.size(); ++i) position.emplace(bones[i].index, static_cast<int>(i));
        auto parentOf = [&](size_t i) {
            auto it = position.find(bones[i].parentIndex);
            return it == position.end() || it->second == static_cast<int>(i) ? -1 : it->second;
        };
        std::vector<int> joints(bones.size());
        for (size_t i = 0; i < bones.size(); ++i) {
            joints[i] = AddNode(bones[i].name, nullptr, kUnlinked);
            Place(model_.nodes[joints[i]], PlacementOf(bones[i].localMatrix));
        }
        for (size_t i = 0; i < bones.size(); ++i) {
            // A bone on a loop of parents hangs from the skinned object instead, which breaks the loop.
            bool onLoop = false;
            int up = parentOf(i);
            for (size_t steps = 0; up >= 0 && steps < bones.size() && !onLoop; ++steps) {
                onLoop = up == static_cast<int>(i);
                up = parentOf(static_cast<size_t>(up));
            }
            const int parent = onLoop ? -1 : parentOf(i);
            if (parent >= 0) model_.nodes[joints[parent]].children.push_back(joints[i]);
            else if (skeletonParent >= 0) model_.nodes[skeletonParent].children.push_back(joints[i]);
            else model_.scenes[0].nodes.push_back(joints[i]);
        }

        std::vector<float> inverseBinds;
        inverseBinds.reserve(16 * bones.size());
        for (const HostBone& bone : bones) {
            D3DXMATRIX m = Finite(&bone.offsetMatrix.m[0][0], 16) ? Mirror(bone.offsetMatrix) : D3DXMATRIX::Identity();
            m.m[0][3] = m.m[1][3] = m.m[2][3] = 0;
            m.m[3][3] = 1;
            inverseBinds.insert(inverseBinds.end(), &m.m[0][0], &m.m[0][0] + 16);
        }
        tinygltf::Skin skin;
        skin.name = ValidUtf8(surface.GetChannelName());
        skin.joints = joints;
        skin.inverseBindMatrices = AddFloats(inverseBinds, 16, TINYGLTF_TYPE_MAT4, 0, false);

        // Three weights are stored, the fourth is what is left of one; every vertex ends with weights
        // summing to one on distinct bones, a vertex without any on the first bone.
        const size_t n = data->GetVertices().size();
        const std::vector<HostBlend>& blends = skinned.GetBlends();
        std::vector<uint8_t> jointValues(4 * n, 0);
        std::vector<float> weightValues(4 * n, 0.0f);
        bool dropped = false;
        for (size_t v = 0; v < n; ++v) {
            float weights[4] = {0, 0, 0, 0};
            uint32_t packed = 0;
            if (v < blends.size()) {
                std::copy(blends[v].weights, blends[v].weights + 3, weights);
                packed = blends[v].indices;
            }
            for (float& w : weights) w = std::isfinite(w) ? std::max(w, 0.0f) : 0.0f;
            weights[3] = std::max(0.0f, 1.0f - weights[0] - weights[1] - weights[2]);
            std::map<int, float> byJoint;
            for (int k = 0; k < 4; ++k) {
                if (weights[k] == 0) continue;
                auto it = position.find(static_cast<int>((packed >> (8 * k)) & 0xFFu));
                if (it == position.end()) {
                    dropped = true;
                    continue;
                }
                byJoint[it->second] += weights[k];
            }
            float sum = 0;
            for (const auto& [joint, weight] : byJoint) sum += weight;
            if (sum <= 0) byJoint = {{0, 1.0f}}, sum = 1.0f;
            int k = 0;
            for (const auto& [joint, weight] : byJoint) {
                if (k == 4) break;
                jointValues[4 * v + k] = static_cast<uint8_t>(joint);
                weightValues[4 * v + k] = weight / sum;
                ++k;
            }
        }
        if (dropped) notes_.push_back(where + ": weights on bones it does not have are left out");
        primitive.attributes["JOINTS_0"] = AddJoints(jointValues);
        primitive.attributes["WEIGHTS_0"] =
            AddFloats(weightValues, 4, TINYGLTF_TYPE_VEC4, TINYGLTF_TARGET_ARRAY_BUFFER, false);

        model_.skins.push_back(std::move(skin));
        // glTF ignores the placement of a skinned mesh's node, so it stands at the root without one.
        const int node = AddNode(surface.GetChannelName() + " skin", nullptr, -1);
        model_.nodes[node].mesh = AddMesh(surface.GetChannelName(), {std::move(primitive)});
        model_.nodes[node].skin = static_cast<int>(model_.skins.size()) - 1;

        if (auto* tracks = ChildAs<AnimationChannel>(&skinned, ChannelSlots::SkinnedMesh::BoneTracks)) {
            for (const auto& [number, track] : tracks->GetTracks()) {
                int bone = -1;
                for (size_t i = 0; i < bones.size() && bone < 0; ++i) {
                    if (bones[i].name == track.name) bone = static_cast<int>(i);
                }
                if (bone < 0 && number >= 0 && static_cast<size_t>(number) < bones.size()) bone = number;
                if (bone >= 0) AddTrack(joints[bone], track.keys, nullptr);
            }
        }
    }

    // ---- animation ----------------------------------------------------------------------------------------

    // Key frames of one node as three channels over one time list. `turnBack`, when given, is taken off
    // each key's rotation first.
    void AddTrack(int node, const std::vector<TrackKey>& keys, const D3DXQUATERNION* turnBack) {
        const std::vector<TrackKey> usable = UsableKeys(keys);
        if (usable.empty()) return;
        std::vector<float> times, translations, rotations, scales;
        for (const TrackKey& key : usable) {
            Placement p = PlacementOf(key);
            if (turnBack != nullptr) {
                D3DXQUATERNION undone;
                D3DXQuaternionMultiply(&undone, turnBack, &p.rotation);
                p.rotation = UnitOrIdentity(undone);
            }
            times.push_back(static_cast<float>(key.time / kTicksPerSecond));
            const D3DXVECTOR3 t = Mirror(p.translation);
            const D3DXQUATERNION r = Mirror(p.rotation);
            translations.insert(translations.end(), {t.x, t.y, t.z});
            rotations.insert(rotations.end(), {r.x, r.y, r.z, r.w});
            scales.insert(scales.end(), {p.scale.x, p.scale.y, p.scale.z});
        }
        // The node rests where its first key puts it.
        Placement first = PlacementOf(usable.front());
        if (turnBack != nullptr) {
            D3DXQUATERNION undone;
            D3DXQuaternionMultiply(&undone, turnBack, &first.rotation);
            first.rotation = UnitOrIdentity(undone);
        }
        Place(model_.nodes[node], first);

        const int input = AddFloats(times, 1, TINYGLTF_TYPE_SCALAR, 0, true);
        const struct {
            const char* path;
            const std::vector<float>* values;
            int components, type;
        } outputs[] = {{"translation", &translations, 3, TINYGLTF_TYPE_VEC3},
                       {"rotation", &rotations, 4, TINYGLTF_TYPE_VEC4},
                       {"scale", &scales, 3, TINYGLTF_TYPE_VEC3}};
        for (const auto& output : outputs) {
            tinygltf::AnimationSampler sampler;
            sampler.input = input;
            sampler.output = AddFloats(*output.values, output.components, output.type, 0, false);
            sampler.interpolation = "LINEAR";
            animation_.samplers.push_back(sampler);
            tinygltf::AnimationChannel channel;
            channel.sampler = static_cast<int>(animation_.samplers.size()) - 1;
            channel.target_node = node;
            channel.target_path = output.path;
            animation_.channels.push_back(channel);
        }
    }

    // ---- shear ---------------------------------------------------------------------------------------------

    // glTF nodes hold only translation, rotation and scale. A node whose transform shears keeps its
    // translation; the rest goes down its subtree: baked into its mesh's positions and normals, and multiplied
    // into its children's transforms, which pass on what they in turn cannot hold. What hangs below it stands
    // where it stood. Animated nodes and joints take their transforms from elsewhere and cannot take it: there
    // the shear is dropped, with a note.
    void BakeShears() {
        std::set<int> animated, joints;
        for (const tinygltf::Animation& animation : model_.animations) {
            for (const tinygltf::AnimationChannel& channel : animation.channels) animated.insert(channel.target_node);
        }
        for (const tinygltf::Skin& skin : model_.skins) joints.insert(skin.joints.begin(), skin.joints.end());
        std::vector<std::pair<int, Affine>> pending;
        for (int root : model_.scenes[0].nodes) pending.emplace_back(root, IdentityAffine());
        while (!pending.empty()) {
            const auto [index, above] = pending.back();
            pending.pop_back();
            tinygltf::Node& node = model_.nodes[index];
            const bool sheared = !IsIdentity(above) || node.matrix.size() == 16;
            Affine residue = IdentityAffine();
            if (sheared) {
                const Affine local = Multiply(above, LocalTransform(node));
                if (!SetTrs(node, local)) {
                    const std::string where = "node \"" + node.name + "\"";
                    if (animated.count(index) > 0 || joints.count(index) > 0 || node.camera >= 0 ||
                        node.extensions.count("KHR_lights_punctual") > 0) {
                        notes_.push_back(where +
                                         (animated.count(index) > 0 ? " is animated"
                                          : joints.count(index) > 0 ? " is a joint"
                                                                    : " is a light or camera") +
                                         " under a shear, which glTF cannot hold; the shear is left out");
                        SetTrs(node, local, true);
                    } else {
                        Affine translation = IdentityAffine();
                        std::copy(local.begin() + 12, local.begin() + 15, translation.begin() + 12);
                        SetTrs(node, translation);
                        residue = LinearPart(local);
                        if (node.mesh >= 0) {
                            if (node.skin >= 0) notes_.push_back(where + ": a skinned mesh keeps no shear");
                            else node.mesh = ShearedMesh(node.mesh, residue);
                        }
                    }
                }
            }
            for (int child : model_.nodes[index].children) pending.emplace_back(child, residue);
        }
    }

    // A copy of the mesh with the linear transform applied to its positions and normals.
    int ShearedMesh(int meshIndex, const Affine& m) {
        tinygltf::Mesh mesh = model_.meshes[meshIndex];
        const double determinant = Determinant(m);
        // Normals go by the inverse transpose: the cofactors (listed here by columns), up to the factor of the
        // determinant, whose sign the normalising keeps.
        const double cofactor[9] = {m[5] * m[10] - m[6] * m[9], m[6] * m[8] - m[4] * m[10], m[4] * m[9] - m[5] * m[8],
                                    m[2] * m[9] - m[1] * m[10], m[0] * m[10] - m[2] * m[8], m[1] * m[8] - m[0] * m[9],
                                    m[1] * m[6] - m[2] * m[5],  m[2] * m[4] - m[0] * m[6],  m[0] * m[5] - m[1] * m[4]};
        for (tinygltf::Primitive& primitive : mesh.primitives) {
            auto transform = [&](const char* attribute, bool normal) {
                auto it = primitive.attributes.find(attribute);
                if (it == primitive.attributes.end()) return;
                std::vector<float> values = Floats(it->second, 3);
                for (size_t v = 0; v + 2 < values.size(); v += 3) {
                    const double p[3] = {values[v], values[v + 1], values[v + 2]};
                    double out[3];
                    for (int r = 0; r < 3; ++r) {
                        out[r] = normal ? cofactor[r] * p[0] + cofactor[3 + r] * p[1] + cofactor[6 + r] * p[2]
                                        : m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2];
                    }
                    const double length = normal ? std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]) : 1.0;
                    const double sign = normal && determinant < 0 ? -1.0 : 1.0;
                    for (int r = 0; r < 3; ++r)
                        values[v + r] = static_cast<float>(length > 0 ? sign * out[r] / length : 0.0);
                }
                it->second = AddFloats(values, 3, TINYGLTF_TYPE_VEC3, TINYGLTF_TARGET_ARRAY_BUFFER, !normal);
            };
            transform("POSITION", false);
            transform("NORMAL", true);
        }
        model_.meshes.push_back(std::move(mesh));
        return static_cast<int>(model_.meshes.size()) - 1;
    }

    // The host draws a triangle's front where its corners turn one way on the screen, whatever its placement;
    // glTF turns the front over under a placement that mirrors (a negative determinant). So the mesh of such a
    // node takes its corners the other way round again, and shows the side the host shows. Skinned meshes
    // ignore their node's placement.
    void KeepFrontsUnderMirrors() {
        std::map<int, int> reversed;  // mesh -> its copy with the corners the other way round
        std::vector<std::pair<int, double>> pending;
        for (int root : model_.scenes[0].nodes) pending.emplace_back(root, 1.0);
        while (!pending.empty()) {
            const auto [index, above] = pending.back();
            pending.pop_back();
            const double sign = Determinant(LocalTransform(model_.nodes[index])) < 0 ? -above : above;
            tinygltf::Node& node = model_.nodes[index];
            if (sign < 0 && node.mesh >= 0 && node.skin < 0) {
                auto [it, added] = reversed.emplace(node.mesh, -1);
                if (added) {
                    tinygltf::Mesh mesh = model_.meshes[node.mesh];
                    for (tinygltf::Primitive& primitive : mesh.primitives) {
                        std::vector<uint32_t> corners = Indices(primitive.indices);
                        for (size_t t = 0; t + 2 < corners.size(); t += 3) std::swap(corners[t + 1], corners[t + 2]);
                        primitive.indices = AddIndices(corners);
                    }
                    model_.meshes.push_back(std::move(mesh));
                    it->second = static_cast<int>(model_.meshes.size()) - 1;
                }
                node.mesh = it->second;
            }
            for (int child : model_.nodes[index].children) pending.emplace_back(child, sign);
        }
    }

    // The values of an accessor this writer made (tightly packed floats or unsigned ints).
    std::vector<float> Floats(int accessor, int components) {
        const tinygltf::Accessor& a = model_.accessors[accessor];
        const tinygltf::BufferView& view = model_.bufferViews[a.bufferView];
        std::vector<float> values(a.count * components);
        std::memcpy(values.data(), model_.buffers[0].data.data() + view.byteOffset, values.size() * sizeof(float));
        return values;
    }
    std::vector<uint32_t> Indices(int accessor) {
        const tinygltf::Accessor& a = model_.accessors[accessor];
        const tinygltf::BufferView& view = model_.bufferViews[a.bufferView];
        std::vector<uint32_t> values(a.count);
        std::memcpy(values.data(), model_.buffers[0].data.data() + view.byteOffset, values.size() * sizeof(uint32_t));
        return values;
    }

    // ---- the four top-level kinds -------------------------------------------------------------------------

    void AddObject(const ObjectChannel& object) {
        const int node = AddNode(object.GetChannelName(), "object", -1);
        Place(model_.nodes[node], MotionPlacement(object));
        int holder = node;
        // The pivot is the node's own placement under its parent's, which "Value Motion" holds.
        if (auto* pivot = ChildAs<MatrixChannel>(&object, ChannelSlots::Object::Pivot)) {
            holder = AddNode(object.GetChannelName() + " pivot", nullptr, node);
            Place(model_.nodes[holder], PlacementOf(pivot->GetMatrix()));
        }
        AddSurfaces(object.GetChannelName(), SurfacesOf(object), holder, holder);
    }

    void AddHierarchy(const HierarchyObjectChannel& hierarchy) {
        const int top = AddNode(hierarchy.GetChannelName(), "object", -1);
        Place(model_.nodes[top], MotionPlacement(hierarchy));

        const std::vector<HostNode>& nodes = hierarchy.GetNodes();
        std::vector<int> gltfNodes(nodes.size());
        std::map<std::string, int> byName;
        for (size_t i = 0; i < nodes.size(); ++i) {
            // Only a node added earlier can be a parent, so the tree cannot loop.
            int parent = top;
            if (nodes[i].hasParent) {
                if (auto it = byName.find(nodes[i].parentName); it != byName.end()) parent = it->second;
            }
            gltfNodes[i] = AddNode(nodes[i].name, nullptr, parent);
            Place(model_.nodes[gltfNodes[i]], PlacementOf(nodes[i].matrix));
            byName.emplace(nodes[i].name, gltfNodes[i]);
        }

        std::map<int, const SurfaceChannel*> surfaces;
        for (const auto& [place, child] : hierarchy.Children()) {
            if (place.first != ChannelSlots::Object::Surfaces) continue;
            if (auto* surface = dynamic_cast<const SurfaceChannel*>(child)) surfaces.emplace(place.second, surface);
        }
        for (size_t i = 0; i < nodes.size(); ++i) {
            std::vector<const SurfaceChannel*> own;
            for (int number : nodes[i].surfaces) {
                if (auto it = surfaces.find(number); it != surfaces.end()) own.push_back(it->second);
            }
            AddSurfaces(nodes[i].name, own, gltfNodes[i], gltfNodes[i]);
        }

        if (auto* tracks = ChildAs<AnimationChannel>(&hierarchy, ChannelSlots::Object::Tracks)) {
            for (const auto& [number, track] : tracks->GetTracks()) {
                int node = -1;
                if (auto it = byName.find(track.name); it != byName.end()) node = it->second;
                else if (number >= 0 && static_cast<size_t>(number) < nodes.size()) node = gltfNodes[number];
                if (node >= 0) AddTrack(node, track.keys, nullptr);
            }
        }
    }

    // A still light or camera with a target looks at it; a keyed one follows its keys.
    void PlaceLightOrCamera(const Orb_Channel& owner, int node) {
        if (auto* keyed = ChildAs<AnimationChannel>(&owner, ChannelSlots::Motion)) {
            const D3DXVECTOR3 axis{1, 0, 0};
            D3DXQUATERNION turnBack;
            D3DXQuaternionRotationAxis(&turnBack, &axis, -kMotionCorrectionAngle);
            for (const auto& [number, track] : keyed->GetTracks()) {
                AddTrack(node, track.keys, &turnBack);
                break;
            }
            return;
        }
        Placement p = MotionPlacement(owner);
        const auto* motion = ChildAs<MatrixChannel>(&owner, ChannelSlots::Motion);
        const auto* target = ChildAs<VectorMotionChannel>(motion, ChannelSlots::MotionTarget);
        const auto* aim = ChildAs<VectorChannel>(target, ChannelSlots::VectorMotion::Position);
        if (aim != nullptr && !p.useMatrix && Finite(&aim->GetVector().x, 3)) {
            // glTF lights and cameras face -z; in host space that is +z. Up stays +y unless the view is vertical.
            const D3DXVECTOR3 to = aim->GetVector();
            D3DXVECTOR3 forward{to.x - p.translation.x, to.y - p.translation.y, to.z - p.translation.z};
            D3DXVec3Normalize(&forward, &forward);
            if (forward.x != 0 || forward.y != 0 || forward.z != 0) {
                D3DXVECTOR3 up = std::fabs(forward.y) > 0.999f ? D3DXVECTOR3{0, 0, 1} : D3DXVECTOR3{0, 1, 0};
                // Left-handed basis: right = up x forward.
                D3DXVECTOR3 right{up.y * forward.z - up.z * forward.y, up.z * forward.x - up.x * forward.z,
                                  up.x * forward.y - up.y * forward.x};
                D3DXVec3Normalize(&right, &right);
                up = {forward.y * right.z - forward.z * right.y, forward.z * right.x - forward.x * right.z,
                      forward.x * right.y - forward.y * right.x};
                D3DXMATRIX m = D3DXMATRIX::Identity();
                const D3DXVECTOR3 rows[3] = {right, up, forward};
                for (int r = 0; r < 3; ++r) {
                    m.m[r][0] = rows[r].x;
                    m.m[r][1] = rows[r].y;
                    m.m[r][2] = rows[r].z;
                }
                m.m[3][0] = p.translation.x;
                m.m[3][1] = p.translation.y;
                m.m[3][2] = p.translation.z;
                p = PlacementOf(m);
            }
        }
        Place(model_.nodes[node], p);
    }

    void AddLight(const LightChannel& light) {
        const int node = AddNode(light.GetChannelName(), "light", -1);
        PlaceLightOrCamera(light, node);

        tinygltf::Light gltfLight;
        gltfLight.name = ValidUtf8(light.GetChannelName());
        D3DXVECTOR3 color{1, 1, 1};
        ColorAt(&light, ChannelSlots::Light::Diffuse, color);
        D3DXVECTOR3 ambient{};
        const bool hasAmbient = ColorAt(&light, ChannelSlots::Light::Ambient, ambient);
        // An ambient light arrives as a directional one without diffuse light; glTF has no ambient light,
        // so the node stays and says what it would have lit.
        if (hasAmbient && color.x == 0 && color.y == 0 && color.z == 0) {
            auto rgb = Color(ambient);
            model_.nodes[node].extras = tinygltf::Value(tinygltf::Value::Object{
                {"kind", tinygltf::Value(std::string("light"))},
                {"name", tinygltf::Value(model_.nodes[node].name)},
                {"ambient", tinygltf::Value(tinygltf::Value::Array{tinygltf::Value(rgb[0]), tinygltf::Value(rgb[1]),
                                                                   tinygltf::Value(rgb[2])})}});
            return;
        }
        gltfLight.color = Color(color);
        const int type = static_cast<int>(ValueAt(&light, ChannelSlots::Light::Type, 0));
        gltfLight.type = type == 2 ? "point" : type == 1 ? "spot" : "directional";
        const float range = ValueAt(&light, ChannelSlots::Light::Range, 0);
        if (type != 0 && range > 0) gltfLight.range = range;
        if (type == 1) {
            // The host's cone angles are whole cones; glTF's are measured from the axis.
            const double halfPi = 1.5707963267948966;
            const double outer =
                std::clamp(0.5 * ValueAt(&light, ChannelSlots::Light::Phi, 0.7853981634f), 1e-4, halfPi);
            const double inner = std::clamp(0.5 * ValueAt(&light, ChannelSlots::Light::Theta, 0), 0.0, outer * 0.999);
            gltfLight.spot.outerConeAngle = outer;
            gltfLight.spot.innerConeAngle = inner;
        }
        model_.lights.push_back(std::move(gltfLight));
        model_.nodes[node].extensions["KHR_lights_punctual"] = tinygltf::Value(
            tinygltf::Value::Object{{"light", tinygltf::Value(static_cast<int>(model_.lights.size()) - 1)}});
    }

    void AddCamera(const CameraChannel& camera) {
        const int node = AddNode(camera.GetChannelName(), "camera", -1);
        PlaceLightOrCamera(camera, node);

        const auto* projection = ChildAs<ProjectionChannel>(&camera, ChannelSlots::Camera::Projection);
        double nearZ = ValueAt(projection, ChannelSlots::Projection::NearZ, 0.1f);
        const double farZ = ValueAt(projection, ChannelSlots::Projection::FarZ, 0);
        const double zoom = ValueAt(projection, ChannelSlots::Projection::Zoom, 1);
        // The host's zoom is 1 / (near * tan(half horizontal view) * 4.641807).
        double halfX = std::atan(1.0 / (zoom * nearZ * 4.641807));
        if (!std::isfinite(halfX) || halfX <= 0 || halfX >= 1.57) halfX = 0.5 * 45.0 * 3.14159265358979 / 180.0;
        if (!(nearZ > 0)) nearZ = 0.1;

        tinygltf::Camera gltfCamera;
        gltfCamera.name = ValidUtf8(camera.GetChannelName());
        gltfCamera.type = "perspective";
        gltfCamera.perspective.aspectRatio = kCameraAspect;
        gltfCamera.perspective.yfov = 2.0 * std::atan(std::tan(halfX) / kCameraAspect);
        gltfCamera.perspective.znear = nearZ;
        if (farZ > nearZ) gltfCamera.perspective.zfar = farZ;
        model_.cameras.push_back(std::move(gltfCamera));
        model_.nodes[node].camera = static_cast<int>(model_.cameras.size()) - 1;
    }

    const HostEngine& engine_;
    int pool_;
    std::vector<std::string>& notes_;
    tinygltf::Model model_;
    tinygltf::Animation animation_;
    std::map<std::pair<const TextureChannel*, bool>, int> textures_;  // (image holder, as normal map)
    std::set<const TextureChannel*> noted_;
    std::set<const TextureChannel*> withoutCoordinates_;  // images a mesh had no coordinates for, said once
    bool usesSpecular_ = false;
    bool usesTextureTransform_ = false;
};

}  // namespace

bool ExportPoolGltf(const HostEngine& engine, int pool, bool binary, GltfExport& result) {
    result.bytes.clear();
    result.notes.clear();
    if (pool < 0 || pool >= engine.PoolCount()) return false;
    tinygltf::Model model = PoolWriter(engine, pool, result.notes).Finish();
    std::ostringstream stream;
    tinygltf::TinyGLTF writer;
    if (!writer.WriteGltfSceneToStream(&model, stream, true, binary)) return false;
    const std::string text = stream.str();
    result.bytes.assign(text.begin(), text.end());
    return true;
}
