#pragma once
// A host engine with one pool and a builder bound to it, small records laid out as welding leaves them,
// and small readers of what the builder left in the pool.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "builder/host_scene_builder.h"

namespace builder_fixture {

inline D3DXMATRIX Translation(float x, float y, float z) {
    D3DXMATRIX m = D3DXMATRIX::Identity();
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

inline ImportedVertex Vertex(float x, float y = 0, float z = 0) {
    ImportedVertex v;
    v.position = {x, y, z};
    v.normal = {0, 1, 0};
    v.texCoords[0] = {x / 10, y / 10};
    return v;
}

inline ImportedTriangle Triangle(uint32_t a, uint32_t b, uint32_t c, int32_t subset = 0) {
    ImportedTriangle t;
    t.indices[0] = a;
    t.indices[1] = b;
    t.indices[2] = c;
    t.subset = subset;
    return t;
}

// `subsetCount` subsets named M0, M1, ...; every listed subset gets its own run of distinct vertices,
// one triangle per three vertices, in subset order.
inline ImportedObject MeshObject(std::string name, int subsetCount, const std::vector<std::pair<int, int>>& runs) {
    ImportedObject object;
    object.name = std::move(name);
    object.placements.push_back(D3DXMATRIX::Identity());
    for (int s = 0; s < subsetCount; ++s) {
        MaterialSubset m;
        m.name = "M" + std::to_string(s);
        object.materialSubsets.push_back(m);
    }
    // runs: (subset, triangle count); each triangle gets three new vertices.
    for (const auto& [subset, count] : runs) {
        for (int t = 0; t < count; ++t) {
            const auto base = static_cast<uint32_t>(object.vertices.size());
            for (int q = 0; q < 3; ++q) object.vertices.push_back(Vertex(static_cast<float>(base + q), 1.0f * subset));
            object.triangles.push_back(Triangle(base, base + 1, base + 2, subset));
        }
    }
    return object;
}

// One engine with the pool "Scene" and a builder bound to it; made afresh for every case of a table.
struct BuildScene {
    explicit BuildScene(int importType = 0) {
        pool = engine.CreatePool("Scene");
        bound = builder.Bind(&engine, "Scene", -1, importType);
        engine.EnableJournal(true);
    }

    const std::vector<Orb_Channel*>& Channels() const { return engine.PoolChannels(pool); }

    // Channels of one kind in the pool, in creation order: by type GUID, or as a host class.
    std::vector<Orb_Channel*> OfKind(const GUID& kind) const {
        std::vector<Orb_Channel*> found;
        for (Orb_Channel* channel : Channels())
            if (channel->GetKindGuid() == kind) found.push_back(channel);
        return found;
    }
    template <class Kind>
    std::vector<Kind*> OfKind() const {
        std::vector<Kind*> found;
        for (Orb_Channel* c : engine.PoolChannels(pool)) {
            if (auto* k = dynamic_cast<Kind*>(c)) found.push_back(k);
        }
        return found;
    }

    // How often an operation was called on any channel ("Kind#id.Operation" entries).
    int Calls(const std::string& operation) const {
        const std::string suffix = "." + operation;
        return static_cast<int>(
            std::count_if(engine.GetJournal().begin(), engine.GetJournal().end(), [&](const std::string& e) {
                return e.size() > suffix.size() && e.compare(e.size() - suffix.size(), suffix.size(), suffix) == 0;
            }));
    }

    HostEngine engine;
    HostSceneBuilder builder;
    int pool = -1;
    bool bound = false;
};

template <class Kind>
Kind* ChildAs(const Orb_Channel* parent, int element, int slot) {
    return parent == nullptr ? nullptr : dynamic_cast<Kind*>(parent->GetChild(element, slot));
}

inline ImportedLight MakeLight(const char* name) {
    ImportedLight light;
    light.name = name;
    light.type = 1;
    for (int i = 0; i < 16; ++i) light.matrix.m[i / 4][i % 4] = 0.5f * static_cast<float>(i);
    light.diffuse = {0.9f, 0.8f, 0.7f, 1.0f};
    light.specular = {0.3f, 0.2f, 0.1f, 1.0f};
    light.attenuation = {1.0f, 0.05f, 0.002f};
    light.range = 250.0f;
    light.theta = 0.785375f;
    light.phi = 1.2f;
    light.falloff = 1.5f;
    return light;
}

inline ImportedCamera MakeCamera(const char* name, float fovX, float nearZ, float farZ) {
    ImportedCamera camera;
    camera.name = name;
    camera.fovX = fovX;
    camera.nearZ = nearZ;
    camera.farZ = farZ;
    camera.matrix.m[3][0] = 10.0f;
    return camera;
}

template <class Kind>
Kind* As(Orb_Channel* channel) {
    return dynamic_cast<Kind*>(channel);
}

inline std::string NameOf(const Orb_Channel* channel) { return channel ? channel->GetChannelName() : "<none>"; }

// The value of a Value child, or NaN when the slot holds no Value channel (fails any comparison).
inline float ValueAt(const Orb_Channel* parent, int slot) {
    auto* value = parent ? dynamic_cast<ValueChannel*>(parent->GetChild(slot)) : nullptr;
    return value ? value->GetValue() : std::numeric_limits<float>::quiet_NaN();
}

inline void ExpectMatrixNear(const D3DXMATRIX& actual, const D3DXMATRIX& expected, float tolerance = 1e-5f) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(actual.m[r][c], expected.m[r][c], tolerance) << "row " << r << " column " << c;
        }
    }
}

}  // namespace builder_fixture
