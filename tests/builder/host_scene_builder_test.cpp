/*
 * Checks how a builder attaches itself to a pool of an engine and how its two simplest factory
 * calls behave. A table of names and indexes drives the lookup, then one builder is bound
 * repeatedly to show what each attempt replaces or keeps. The factory tests start from a bound
 * scene and judge the result twice: through the returned channel, and through the engine's own
 * records of channels, creation flags and journal entries.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tests/builder/builder_fixture.h"

namespace {

using namespace builder_fixture;

// Pools "Props", "Rigs", "Props": two pools share a name and are told apart by index.
struct BindCase {
    const char* name;
    int index;
    bool found;
    int poolNumber;  // expected pool when found
};

class BindTest : public ::testing::TestWithParam<BindCase> {};

TEST_P(BindTest, LooksUpThePoolByNameOrByNameAndIndex) {
    const BindCase& c = GetParam();
    HostEngine engine;
    engine.CreatePool("Props");
    engine.CreatePool("Rigs");
    engine.CreatePool("Props");
    HostSceneBuilder builder;

    // The last argument is the import type. A new builder reports 0, so passing 3 lets the checks
    // below tell whether this call stored it.
    EXPECT_EQ(builder.Bind(&engine, c.name, c.index, 3), c.found);
    // The engine is kept even when the lookup fails, so a non-null Engine() does not mean the
    // builder is bound; Pool() is what tells.
    EXPECT_EQ(builder.Engine(), &engine);
    if (c.found) {
        ASSERT_NE(builder.Pool(), nullptr);
        EXPECT_EQ(builder.Pool()->PoolNumber(), c.poolNumber);
        EXPECT_EQ(builder.ImportTypeValue(), 3);
    } else {
        EXPECT_EQ(builder.Pool(), nullptr);
        EXPECT_EQ(builder.ImportTypeValue(), 0);  // left as constructed
    }
}

// The index counts only pools of the given name: {"Props", 1} passes over pool 1, "Rigs", and
// gives pool 2, while {"Rigs", 1} fails because there is a single "Rigs". An index of -1 takes the
// first match.
INSTANTIATE_TEST_SUITE_P(Pools, BindTest,
                         ::testing::Values(BindCase{"Props", -1, true, 0},  // by name: the first "Props"
                                           BindCase{"Props", 0, true, 0},
                                           BindCase{"Props", 1, true, 2},  // the second "Props"
                                           BindCase{"Rigs", -1, true, 1}, BindCase{"Rigs", 1, false, -1},
                                           BindCase{"Lights", -1, false, -1}, BindCase{"Lights", 0, false, -1}));

TEST(BuilderBind, NullEngineFails) {
    HostSceneBuilder builder;
    EXPECT_FALSE(builder.Bind(nullptr, "Props", -1, 1));
    EXPECT_EQ(builder.Engine(), nullptr);
    EXPECT_EQ(builder.Pool(), nullptr);
}

// The sanitized build reports a first handle that is never destroyed (leak) or destroyed twice.
TEST(BuilderBind, SecondBindReleasesTheFirstHandle) {
    HostEngine engine;
    engine.CreatePool("Props");
    engine.CreatePool("Rigs");
    HostSceneBuilder builder;
    ASSERT_TRUE(builder.Bind(&engine, "Props", -1, 0));
    ASSERT_TRUE(builder.Bind(&engine, "Rigs", -1, 2));
    ASSERT_NE(builder.Pool(), nullptr);
    EXPECT_EQ(builder.Pool()->PoolNumber(), 1);
    EXPECT_STREQ(builder.Pool()->GetPoolName(), "Rigs");
    EXPECT_EQ(builder.ImportTypeValue(), 2);

    // A failed third bind leaves no pool at all, and nothing can be built any more.
    EXPECT_FALSE(builder.Bind(&engine, "Missing", -1, 1));
    EXPECT_EQ(builder.Pool(), nullptr);
    // Still 2 from the last bind that succeeded, not the 1 just passed: a failed bind drops the
    // pool but leaves the import type alone.
    EXPECT_EQ(builder.ImportTypeValue(), 2);
    EXPECT_FALSE(builder.BuildLight(ImportedLight{}));
    EXPECT_FALSE(builder.BuildCamera(ImportedCamera{}));
    EXPECT_EQ(builder.CreateValueChannel("Range", 1.0f), nullptr);
    // Both pools that were bound earlier are looked at, to show that the refused calls did not
    // build into a former pool.
    EXPECT_TRUE(engine.PoolChannels(0).empty());
    EXPECT_TRUE(engine.PoolChannels(1).empty());
}

TEST(BuilderFactories, ValueAndMatrixChannelsAreNamedAndFilled) {
    BuildScene scene;
    ASSERT_TRUE(scene.bound);
    Orb_Channel* value = scene.builder.CreateValueChannel("Power", 12.5f);
    ASSERT_NE(As<ValueChannel>(value), nullptr);
    EXPECT_EQ(value->GetChannelName(), "Power");
    EXPECT_FLOAT_EQ(As<ValueChannel>(value)->GetValue(), 12.5f);

    D3DXMATRIX matrix;
    // Gives sixteen different values, -7.5 to 7.5, so a transposed or partly copied matrix cannot
    // pass the comparison below. For example i = 6 puts -1.5 in m[1][2].
    for (int i = 0; i < 16; ++i) matrix.m[i / 4][i % 4] = static_cast<float>(i) - 7.5f;
    Orb_Channel* channel = scene.builder.CreateMatrixChannel("Pivot", matrix);
    ASSERT_NE(As<MatrixChannel>(channel), nullptr);
    EXPECT_EQ(channel->GetChannelName(), "Pivot");
    // Compared byte by byte because the matrix must be stored as given, with no arithmetic that
    // would call for a tolerance.
    EXPECT_EQ(std::memcmp(&As<MatrixChannel>(channel)->GetMatrix(), &matrix, sizeof matrix), 0);

    ASSERT_EQ(scene.Channels().size(), 2u);
    EXPECT_EQ(scene.engine.CreationFlag(value), 0);
    EXPECT_EQ(scene.engine.CreationFlag(channel), 0);
}

TEST(BuilderFactories, FailedCreationReturnsNullAndNamesNothing) {
    BuildScene scene;
    ASSERT_TRUE(scene.bound);
    // The journal has to be on before the failing calls, or a naming attempt would leave no entry
    // to find.
    scene.engine.EnableJournal(true);
    scene.engine.FailCreation(ChannelGuids::Value, true);
    scene.engine.FailCreation(ChannelGuids::Matrix, true);

    EXPECT_EQ(scene.builder.CreateValueChannel("Range", 3.0f), nullptr);
    EXPECT_EQ(scene.builder.CreateMatrixChannel("Value Motion", D3DXMATRIX::Identity()), nullptr);
    EXPECT_TRUE(scene.Channels().empty());
    for (const std::string& entry : scene.engine.GetJournal())
        EXPECT_EQ(entry.find("SetChannelName"), std::string::npos) << entry;

    // The same calls go through once creation works again, and the journal sees the naming.
    scene.engine.FailCreation(ChannelGuids::Value, false);
    EXPECT_NE(scene.builder.CreateValueChannel("Range", 3.0f), nullptr);
    bool named = false;
    for (const std::string& entry : scene.engine.GetJournal())
        named = named || entry.find("SetChannelName") != std::string::npos;
    // Shows that the search text does turn up when a channel is named, which gives the empty
    // search after the failures its meaning.
    EXPECT_TRUE(named);
}

}  // namespace
