/*
 * Exercises the engine that creates pools and channels: finding pools, creating each built-in
 * kind, refusing bad requests, failing on demand, using registered types and keeping a journal.
 * CreateChannel needs a handle that pairs this engine with one of its pool numbers, and it returns
 * null when it refuses. The engine owns the channels it creates and deletes them with itself,
 * while a handle returned by FindPool belongs to the caller. Channel ids count up from 0, and a
 * failed creation does not use one up.
 */
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/vexmoor.h"

namespace {

// Engine with pools "Scene", "Other", "Scene", "scene" (numbers 0 to 3).
class EngineWithPools : public ::testing::Test {
protected:
    void SetUp() override {
        // Scene occurs twice and once more in lower case, so lookups have to tell equal names
        // apart by index and must respect case.
        for (const char* name : {"Scene", "Other", "Scene", "scene"}) {
            engine.CreatePool(name);
        }
    }
    std::unique_ptr<PoolHandle> Pool(int number) { return std::make_unique<PoolHandle>(&engine, number); }

    HostEngine engine;
};

TEST_F(EngineWithPools, FindPoolByNameOrByIndexAmongEqualNames) {
    struct Case {
        const char* name;
        int byIndex;
        int index;
        int expectedPool;  // -1: no pool
    };
    // With byIndex 0 the index is ignored and the first match wins, so Scene with index 7 still
    // gives pool 0. With byIndex 1 the index counts only pools of that name: for Scene, 0 is pool
    // 0, 1 is pool 2, and 2 or -1 finds nothing.
    const Case cases[] = {
        {"Scene", 0, -1, 0},  {"Scene", 0, 7, 0},     {"Scene", 1, 0, 0}, {"Scene", 1, 1, 2},
        {"Scene", 1, 2, -1},  {"Scene", 1, -1, -1},   {"Other", 1, 0, 1}, {"scene", 0, -1, 3},
        {"SCENE", 0, -1, -1}, {"Missing", 0, -1, -1}, {"", 0, -1, -1},    {nullptr, 0, -1, -1},
    };
    for (const Case& c : cases) {
        // The null name needs a substitute here because building a std::string from a null pointer
        // is undefined.
        SCOPED_TRACE(std::string(c.name ? c.name : "(null)") + " " + std::to_string(c.byIndex) + " " +
                     std::to_string(c.index));
        // FindPool returns a new handle that the caller must delete, hence the unique_ptr.
        std::unique_ptr<PoolHandle> handle(engine.FindPool(c.name, c.byIndex, c.index));
        if (c.expectedPool < 0) {
            EXPECT_EQ(handle, nullptr);
            continue;
        }
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(handle->PoolNumber(), c.expectedPool);
        EXPECT_EQ(handle->Engine(), &engine);
        EXPECT_STREQ(handle->GetPoolName(), c.name);
    }
    // FindPoolNumber also takes the first match, but reports a miss as -1 instead of null.
    EXPECT_EQ(engine.FindPoolNumber("Scene"), 0);
    EXPECT_EQ(engine.FindPoolNumber("Missing"), -1);
}

// Wraps the cast in a plain function, so that every row of the table below can hold its class
// check as a pointer of one type.
template <class Channel>
bool IsA(Orb_Channel* channel) {
    return dynamic_cast<Channel*>(channel) != nullptr;
}

TEST_F(EngineWithPools, CreatesEveryBuiltInKind) {
    struct Case {
        GUID guid;
        const char* kindName;
        bool (*isRightClass)(Orb_Channel*);
    };
    const Case cases[] = {
        {ChannelGuids::Value, "Value", &IsA<ValueChannel>},
        {ChannelGuids::Text, "Text", &IsA<TextChannel>},
        {ChannelGuids::Matrix, "Matrix", &IsA<MatrixChannel>},
        {ChannelGuids::Vector, "Vector", &IsA<VectorChannel>},
        {ChannelGuids::MatrixOperator, "MatrixOperator", &IsA<MatrixOperatorChannel>},
        {ChannelGuids::VertexData, "VertexData", &IsA<VertexDataChannel>},
        {ChannelGuids::SkinnedMesh, "SkinnedMesh", &IsA<SkinnedMeshChannel>},
        {ChannelGuids::MeshInstances, "MeshInstances", &IsA<MeshInstancesChannel>},
        {ChannelGuids::Surface, "Surface", &IsA<SurfaceChannel>},
        {ChannelGuids::Material, "Material", &IsA<MaterialChannel>},
        {ChannelGuids::Texture, "Texture", &IsA<TextureChannel>},
        {ChannelGuids::Animation, "Animation", &IsA<AnimationChannel>},
        {ChannelGuids::VectorMotion, "VectorMotion", &IsA<VectorMotionChannel>},
        {ChannelGuids::Object, "Object", &IsA<ObjectChannel>},
        {ChannelGuids::HierarchyObject, "HierarchyObject", &IsA<HierarchyObjectChannel>},
        {ChannelGuids::Light, "Light", &IsA<LightChannel>},
        {ChannelGuids::Camera, "Camera", &IsA<CameraChannel>},
        {ChannelGuids::Projection, "Projection", &IsA<ProjectionChannel>},
    };
    // Pool 2 is the second Scene. If channels were filed by pool name instead of by handle number,
    // they would turn up in pool 0, which the last check requires to be empty.
    auto pool = Pool(2);
    int expectedId = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kindName);
        // Flags alternate between 0 and 1 from row to row, so a flag stored for the wrong channel
        // would show.
        const int flag = expectedId % 2;
        Orb_Channel* channel = engine.CreateChannel(c.guid, pool.get(), flag);
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(channel->GetKindName(), c.kindName);
        EXPECT_TRUE(channel->GetKindGuid() == c.guid);
        EXPECT_TRUE(c.isRightClass(channel));
        // The id equals the row number, as nothing else is created in this engine. The increment
        // has to come after the flag was derived from the same counter.
        EXPECT_EQ(channel->GetChannelId(), expectedId++);
        EXPECT_EQ(channel->GetHostEngine(), &engine);
        EXPECT_EQ(engine.CreationFlag(channel), flag);
        EXPECT_EQ(engine.PoolChannels(2).back(), channel);
    }
    EXPECT_EQ(engine.PoolChannels(2).size(), std::size(cases));
    EXPECT_TRUE(engine.PoolChannels(0).empty());
}

TEST_F(EngineWithPools, RefusesWhatItCannotCreate) {
    HostEngine otherEngine;
    otherEngine.CreatePool("Scene");
    // Number 0 is valid in both engines, so the refusal can only come from the handle naming a
    // different engine.
    PoolHandle foreignHandle(&otherEngine, 0);
    PoolHandle badNumber(&engine, 9);
    const GUID unknown{0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

    EXPECT_EQ(engine.CreateChannel(ChannelGuids::Value, nullptr, 0), nullptr);
    EXPECT_EQ(engine.CreateChannel(ChannelGuids::Value, &foreignHandle, 0), nullptr);
    EXPECT_EQ(engine.CreateChannel(ChannelGuids::Value, &badNumber, 0), nullptr);
    // The temporary handle lives until the end of the full expression, so the pointer from get()
    // is valid throughout the call.
    EXPECT_EQ(engine.CreateChannel(unknown, Pool(0).get(), 0), nullptr);
    EXPECT_TRUE(otherEngine.PoolChannels(0).empty());

    // Failed creations use no id.
    Orb_Channel* first = engine.CreateChannel(ChannelGuids::Value, Pool(0).get(), 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetChannelId(), 0);
}

TEST_F(EngineWithPools, FailsOnRequest) {
    auto pool = Pool(0);
    // A request to fail covers one kind until it is switched off again; Material still succeeds in
    // between.
    engine.FailCreation(ChannelGuids::Surface, true);
    EXPECT_EQ(engine.CreateChannel(ChannelGuids::Surface, pool.get(), 0), nullptr);
    EXPECT_NE(engine.CreateChannel(ChannelGuids::Material, pool.get(), 0), nullptr);
    engine.FailCreation(ChannelGuids::Surface, false);
    EXPECT_NE(engine.CreateChannel(ChannelGuids::Surface, pool.get(), 0), nullptr);

    // Two more creations succeed, and then every kind fails, which is why Text is tried as well as
    // Value. A count of -1 lifts the limit.
    engine.FailCreationAfter(2);
    EXPECT_NE(engine.CreateChannel(ChannelGuids::Value, pool.get(), 0), nullptr);
    EXPECT_NE(engine.CreateChannel(ChannelGuids::Value, pool.get(), 0), nullptr);
    EXPECT_EQ(engine.CreateChannel(ChannelGuids::Value, pool.get(), 0), nullptr);
    EXPECT_EQ(engine.CreateChannel(ChannelGuids::Text, pool.get(), 0), nullptr);
    engine.FailCreationAfter(-1);
    Orb_Channel* again = engine.CreateChannel(ChannelGuids::Value, pool.get(), 0);
    ASSERT_NE(again, nullptr);
    // Material took id 0, Surface 1 and the two values 2 and 3. The failures in between used none,
    // so this channel gets 4 and is the fifth in the pool.
    EXPECT_EQ(again->GetChannelId(), 4);
    EXPECT_EQ(engine.PoolChannels(0).size(), 5u);
}

// Global because a destroyed probe has no other way to report back; a test has to reset it before
// counting.
int probesDestroyed = 0;

class Probe : public Orb_Channel {
public:
    ~Probe() override { ++probesDestroyed; }
    static Orb_Channel* Make() { return new Probe(); }
    static Orb_Channel* MakeNothing() { return nullptr; }
};

ChannelType ProbeType(const char* name, GUID guid) {
    ChannelType type;
    // Copies at most one byte less than the field holds. The final zero comes from the ChannelType
    // constructor, which clears the name.
    std::strncpy(type.name, name, sizeof type.name - 1);
    type.guid = guid;
    return type;
}

TEST(HostEnginePlugins, CreatesRegisteredTypesAndOwnsThem) {
    const GUID probeGuid{0x3090BC3C, 0xE6B0, 0x4CFA, {0x8D, 0x3E, 0x14, 0xD9, 0x88, 0xA1, 0x78, 0x28}};
    const GUID emptyGuid{0xAAAAAAAA, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    probesDestroyed = 0;
    {
        // The engine lives only inside this block, so that the count after it shows what its
        // destructor did. The handle is declared later and is therefore destroyed first.
        HostEngine engine;
        PoolHandle pool(&engine, engine.CreatePool("Plugins"));
        // Before registration the GUID is unknown, and creation fails as for any other unknown
        // kind.
        EXPECT_EQ(engine.CreateChannel(probeGuid, &pool, 0), nullptr);

        engine.RegisterType(ProbeType("Probe", probeGuid), &Probe::Make);
        engine.RegisterType(ProbeType("Empty", emptyGuid), &Probe::MakeNothing);
        // Takes id 0, so the probe's id of 1 shows that registered types share one counter with
        // the built-in kinds.
        EXPECT_NE(engine.CreateChannel(ChannelGuids::Value, &pool, 0), nullptr);
        Orb_Channel* probe = engine.CreateChannel(probeGuid, &pool, 1);
        ASSERT_NE(probe, nullptr);
        EXPECT_NE(dynamic_cast<Probe*>(probe), nullptr);
        EXPECT_EQ(probe->GetKindName(), "Probe");
        EXPECT_EQ(probe->GetChannelId(), 1);
        EXPECT_EQ(probe->GetHostEngine(), &engine);
        EXPECT_EQ(engine.CreationFlag(probe), 1);
        // The type is registered but its maker returns null. That counts as a failed creation, and
        // the pool stays at two channels.
        EXPECT_EQ(engine.CreateChannel(emptyGuid, &pool, 0), nullptr);
        EXPECT_EQ(engine.PoolChannels(0).size(), 2u);
        EXPECT_EQ(probesDestroyed, 0);
    }
    // Exactly one: the engine deleted the probe, and did so once.
    EXPECT_EQ(probesDestroyed, 1);
}

TEST(HostJournal, RecordsOperationsInCallOrder) {
    HostEngine engine;
    PoolHandle pool(&engine, engine.CreatePool("Scene"));
    auto* quiet = static_cast<ValueChannel*>(engine.CreateChannel(ChannelGuids::Value, &pool, 0));
    // The journal is off until enabled, so neither this call nor the creation before it is
    // recorded.
    quiet->SetValue(1);
    EXPECT_TRUE(engine.GetJournal().empty());

    engine.EnableJournal(true);
    auto* surface = static_cast<SurfaceChannel*>(engine.CreateChannel(ChannelGuids::Surface, &pool, 0));
    surface->SetChannelName("Box -> Mat");
    surface->SetColorOp(4, 0);
    surface->SetChild(quiet, 0, 0);
    // Journaling is a switch on the engine, not something fixed at creation: this channel was made
    // before it was turned on and still records. Its id 0 is also why the surface appears as #1.
    quiet->SetValue(2);
    auto* texture = static_cast<TextureChannel*>(engine.CreateChannel(ChannelGuids::Texture, &pool, 0));
    texture->SetTextureFlag(1);
    ChannelInternal().SetPublicCallInfo(texture, PublicCallInfo());
    // A link is recorded under the parent, not the child, and the public call appears under the
    // texture although it was made through ChannelInternal.
    const std::vector<std::string> expected = {
        "Surface#1.CreateChannel", "Surface#1.SetChannelName", "Surface#1.SetColorOp",     "Surface#1.SetChild",
        "Value#0.SetValue",        "Texture#2.CreateChannel",  "Texture#2.SetTextureFlag", "Texture#2.SetPublicCall",
    };
    EXPECT_EQ(engine.GetJournal(), expected);

    // Clearing first means that any entry found below could only come from the call made after
    // journaling was turned off.
    engine.ClearJournal();
    engine.EnableJournal(false);
    surface->SetAlphaOp(1, 0);
    EXPECT_TRUE(engine.GetJournal().empty());
}

}  // namespace
