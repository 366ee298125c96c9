/*
 * Checks the channel classes one kind at a time by building channels directly on the stack,
 * calling their setters and reading the recorded state back through getters. No engine or pool
 * takes part, so nothing here depends on channel ids. Many calls pass null pointers, negative
 * numbers or unknown names on purpose and then check that the record stays as it was or becomes
 * empty. Texture file lookups need real files, which a fixture puts in a temporary folder before
 * each of its tests and deletes afterwards.
 */
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/vexmoor.h"

namespace {

TEST(HostChannel, SetChildKeepsSlotElementMapAndUnlinksOnNull) {
    ObjectChannel parent;
    ValueChannel a, b, c;
    // SetChild takes the element before the slot: here element 0 of slot 2. GetChild with one
    // argument means element 0 of that slot, and with two it takes element, then slot, as SetChild
    // does.
    EXPECT_TRUE(parent.SetChild(&a, 0, 2));
    EXPECT_TRUE(parent.SetChild(&b, 3, 2));
    EXPECT_TRUE(parent.SetChild(&c, 0, 0));
    // A negative slot or element is refused with false, and c keeps the place it got on the line
    // before.
    EXPECT_FALSE(parent.SetChild(&c, 0, -1));
    EXPECT_FALSE(parent.SetChild(&c, -1, 4));

    EXPECT_EQ(parent.GetChild(2), &a);
    EXPECT_EQ(parent.GetChild(3, 2), &b);
    EXPECT_EQ(parent.GetChild(0), &c);
    EXPECT_EQ(parent.GetChild(1), nullptr);
    EXPECT_EQ(parent.GetChild(1, 2), nullptr);
    std::vector<std::pair<int, int>> places;
    for (const auto& [place, child] : parent.Children()) {
        places.push_back(place);
    }
    // The keys hold the slot first, the reverse of the argument order, so b set with (3, 2)
    // appears as {2, 3}. Iteration therefore runs by slot and then by element, whatever the order
    // of linking.
    EXPECT_EQ(places, (std::vector<std::pair<int, int>>{{0, 0}, {2, 0}, {2, 3}}));

    // b now sits at two places at once, slot 0 and element 3 of slot 2, because linking it again
    // does not remove the older link.
    parent.SetChild(&b, 0, 0);  // replaces c
    EXPECT_EQ(parent.GetChild(0), &b);
    // A null child unlinks just the one place named. Element 3 of the same slot must survive, as
    // the check on b below shows.
    parent.SetChild(nullptr, 0, 2);
    EXPECT_EQ(parent.GetChild(2), nullptr);
    EXPECT_EQ(parent.GetChild(3, 2), &b);
    parent.SetChild(nullptr, 5, 9);  // unlinking an empty place changes nothing
    EXPECT_EQ(parent.Children().size(), 2u);
}

TEST(HostChannel, RecordsDeclarationsAndDependencies) {
    TextChannel channel;
    // Each call appends its count to a history instead of overwriting the last one, so 0 and then
    // 1 reads back as {0, 1}.
    channel.SetChildCreationCount(0);
    channel.SetChildCreationCount(1);
    ChildCreation first;
    first.childIndex = 0;
    std::strcpy(first.childName, "File path");
    ChildCreation again;
    again.childIndex = 7;
    channel.SetChildCreateType(first, 0);
    // Declarations are stored under the second argument, not under childIndex. Numbers 0 and 3
    // therefore give two entries with no filler between them, although both end up with childIndex
    // 7.
    channel.SetChildCreateType(again, 3);
    channel.SetChildCreateType(again, 0);  // a later declaration of the same index replaces the first

    EXPECT_EQ(channel.ChildCreationCounts(), (std::vector<int>{0, 1}));
    ASSERT_EQ(channel.ChildCreations().size(), 2u);
    EXPECT_EQ(channel.ChildCreations().at(0).childIndex, 7);
    EXPECT_EQ(channel.ChildCreations().at(3).childIndex, 7);

    Orb_List list;
    // The calls alternate between files and channel types to show that the list keeps two separate
    // sequences, each in call order. The call with a null list must simply do nothing.
    channel.AddDLLDepend("FCollada.dll", &list);
    channel.AddChannelGuidDepend(ChannelGuids::Light, &list);
    channel.AddDLLDepend("d3dx9_31.dll", &list);
    channel.AddChannelGuidDepend(ChannelGuids::Value, &list);
    channel.AddDLLDepend("ignored.dll", nullptr);
    EXPECT_EQ(list.files, (std::vector<std::string>{"FCollada.dll", "d3dx9_31.dll"}));
    ASSERT_EQ(list.channelTypes.size(), 2u);
    EXPECT_TRUE(list.channelTypes[0] == ChannelGuids::Light);
    EXPECT_TRUE(list.channelTypes[1] == ChannelGuids::Value);

    OrbFileSaver saver;
    OrbFileLoader loader;
    EXPECT_TRUE(channel.SaveChannel(saver));
    EXPECT_TRUE(channel.LoadChannel(loader, nullptr));
    channel.SetChannelInterfaceType(2);
    EXPECT_EQ(channel.GetInterfaceType(), 2);
}

TEST(HostChannel, TextKeepsNullApartFromEmpty) {
    TextChannel text;
    EXPECT_EQ(text.GetText(), nullptr);
    text.SetText("");
    ASSERT_NE(text.GetText(), nullptr);
    EXPECT_STREQ(text.GetText(), "");
    // Null returns the channel to its unset state. The JSON then holds a null, not an empty
    // string, so a reader of the dump can tell the two apart.
    text.SetText(nullptr);
    EXPECT_EQ(text.GetText(), nullptr);
    EXPECT_EQ(text.StateJson(), R"({"text":null})");
}

// Keys differ just in time and x translation; the other parts stay at identity values, so a test
// can recognise a key by either number.
TrackKey Key(int time, float x) { return TrackKey{time, {0, 0, 0, 1}, {x, 0, 0}, {1, 1, 1}}; }

TEST(HostAnimation, SetTrackKeysCopiesTheCallersArray) {
    AnimationChannel animation;
    std::vector<TrackKey> keys = {Key(0, 1), Key(6000, 2)};
    animation.SetTrackName(0, "Root");
    animation.SetTrackKeys(keys.data(), 2, "Root", 0);
    // SetTrackOption takes no track number. With a single track in the channel, the option lands
    // on track 0.
    animation.SetTrackOption(3);
    // Changing the array and then giving up its storage shows that the channel holds its own copy.
    // A kept pointer could show time 99 or translation -5, where the checks expect 0 and 2.
    keys[0].time = 99;
    keys[1].translation[0] = -5;
    keys.clear();
    keys.shrink_to_fit();

    const HostTrack& track = animation.GetTracks().at(0);
    ASSERT_EQ(track.keys.size(), 2u);
    EXPECT_EQ(track.keys[0].time, 0);
    EXPECT_EQ(track.keys[1].time, 6000);
    EXPECT_EQ(track.keys[1].translation[0], 2);
    EXPECT_EQ(track.keysName, "Root");
    EXPECT_EQ(track.option, 3);
}

TEST(HostAnimation, KeysGoToTheTrackOfTheirName) {
    AnimationChannel animation;
    const TrackKey one[] = {Key(10, 0)};
    animation.SetTrackName(0, "A");
    animation.SetTrackName(1, "B");
    animation.SetTrackKeys(one, 1, "A", 0);      // not the track named last, but named A
    animation.SetTrackKeys(nullptr, 3, "B", 0);  // no array: no keys
    animation.SetTrackKeys(one, -2, "C", 0);     // unknown name: a new track after the last
    animation.SetTrackName(-1, "ignored");

    const auto& tracks = animation.GetTracks();
    // A and B have numbers 0 and 1, so the unknown name C gets 2. The negative count gives C no
    // keys but still creates the track, while the name set for track -1 leaves nothing behind.
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks.at(0).keys.size(), 1u);
    EXPECT_EQ(tracks.at(0).keys[0].time, 10);
    EXPECT_TRUE(tracks.at(1).keys.empty());
    EXPECT_EQ(tracks.at(2).name, "C");
    EXPECT_TRUE(tracks.at(2).keys.empty());
}

// Gives each test a folder of its own with one file at maps/brick.png. The file holds just the
// letters png, which is enough because the tests ask whether a path opens, not whether the image
// can be decoded.
class TextureFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The test name is part of the path, so different tests on this fixture do not share a
        // folder.
        folder = std::filesystem::temp_directory_path() /
                 ("host_texture_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder / "maps");
        std::ofstream(folder / "maps" / "brick.png") << "png";
    }
    // gtest runs this even after a failed ASSERT in the test body, so the folder is removed in
    // that case too.
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::filesystem::path folder;
};

TEST_F(TextureFiles, LoadFromFileRecordsPathAndWhetherItOpens) {
    const std::string existing = (folder / "maps" / "brick.png").string();
    std::string backslashed = existing;
    // The same file spelled with backslashes must still be found on a platform whose separator is
    // a slash.
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    struct Case {
        std::string path;
        bool found;
    };
    // The maps folder exists on disk but still counts as not found, because a texture path has to
    // name a file. The empty path is recorded like the others and is not found either.
    const Case cases[] = {
        {existing, true},
        {backslashed, true},
        {(folder / "maps" / "missing.png").string(), false},
        {(folder / "maps").string(), false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TextureChannel texture;
        texture.LoadFromFile(c.path.c_str());
        // The path is kept exactly as passed in, backslashes included, even when the lookup had to
        // read it differently.
        EXPECT_EQ(texture.GetFile(), c.path);
        EXPECT_EQ(texture.FileFound(), c.found);
        texture.LoadAlphaFromFile(c.path.c_str());
        EXPECT_EQ(texture.GetAlphaFile(), c.path);
        EXPECT_EQ(texture.AlphaFileFound(), c.found);
    }
}

TEST(HostTexture, LoadFromMemoryRecordsTheSize) {
    const unsigned char image[16] = {0xFF, 0xD8};
    TextureChannel texture;
    texture.LoadFromFile("/nonexistent/a.png");
    // Loading from memory replaces the earlier file source, so the file path must be empty
    // afterwards.
    texture.LoadFromMemory(image, sizeof image);
    EXPECT_EQ(texture.GetMemorySize(), 16);
    EXPECT_EQ(texture.GetFile(), "");
    // Without data the size of 50 is not believed, and the recorded size drops from 16 to 0.
    texture.LoadFromMemory(nullptr, 50);
    EXPECT_EQ(texture.GetMemorySize(), 0);
}

TEST(HostTexture, PublicCallLinksOnlyTextures) {
    PublicCallInfo info;
    std::strcpy(info.channelName, "brick.png");
    std::strcpy(info.poolName, "Scene");
    info.flag1 = 1;
    TextureChannel texture;
    ValueChannel value;
    ChannelInternal internal;

    EXPECT_FALSE(internal.SetPublicCallInfo(&value, info));
    EXPECT_FALSE(internal.SetPublicCallInfo(nullptr, info));
    EXPECT_FALSE(texture.HasPublicCall());
    EXPECT_TRUE(internal.SetPublicCallInfo(&texture, info));
    ASSERT_TRUE(texture.HasPublicCall());
    EXPECT_STREQ(texture.GetPublicCall().channelName, "brick.png");
    EXPECT_STREQ(texture.GetPublicCall().poolName, "Scene");
    EXPECT_EQ(texture.GetPublicCall().flag1, 1);
    // This field was never set above. It shows the default of the nested record, so the whole
    // record is carried over and not just the fields the test filled in.
    EXPECT_EQ(texture.GetPublicCall().child.reservedInt1, 1);
}

TEST(HostBounds, OutOfRangeNumbersAreIgnored) {
    VertexDataChannel mesh;
    mesh.SetVertexCount(2);
    mesh.SetIndexCount(3);
    // With two vertices the valid numbers are 0 and 1, so 2 is the first one past the end. The
    // value 9 is used nowhere else in this mesh, so finding it later would reveal a stray write.
    for (int vertex : {-1, 2, 1000}) {
        mesh.SetPosition(9, 9, 9, vertex);
        mesh.SetNormal(9, 9, 9, vertex);
        mesh.SetTexCoord(0, 9, 9, vertex);
    }
    // Each vertex has texture coordinate sets 0 to 2; set 3 is the first one refused.
    for (int set : {-1, 3}) {
        mesh.SetTexCoord(set, 9, 9, 0);
    }
    // The value comes first and the position second: this tries to store 7 at position 3 of a
    // three-entry list.
    mesh.SetIndex(7, 3);
    mesh.SetIndex(7, -1);
    mesh.SetPosition(1, 2, 3, 1);
    mesh.SetTexCoord(2, 0.5f, 0.25f, 1);
    mesh.SetIndex(1, 2);

    ASSERT_EQ(mesh.GetVertices().size(), 2u);
    for (const HostVertex& vertex : mesh.GetVertices()) {
        EXPECT_NE(vertex.position.x, 9);
        EXPECT_NE(vertex.normal.x, 9);
        for (const D3DXVECTOR2& uv : vertex.texCoords) {
            EXPECT_NE(uv.x, 9);
        }
    }
    EXPECT_EQ(mesh.GetVertices()[1].position.z, 3);
    EXPECT_EQ(mesh.GetVertices()[1].texCoords[2].y, 0.25f);
    // Positions that were never set stay 0; the one accepted call stored 1 at position 2.
    EXPECT_EQ(mesh.GetIndices(), (large_buffers::Vector<int>{0, 0, 1}));

    // Negative counts act as zero and drop the earlier contents, so even vertex 0 is out of range
    // for the next call.
    mesh.SetVertexCount(-4);
    mesh.SetIndexCount(-1);
    mesh.SetPosition(1, 1, 1, 0);
    EXPECT_TRUE(mesh.GetVertices().empty());
    EXPECT_TRUE(mesh.GetIndices().empty());

    SkinnedMeshChannel skin;
    skin.SetVertexCount(1);
    // The last argument is the vertex. Vertex 1 does not exist here, so only the following call
    // for vertex 0 is recorded.
    skin.SetBlend(1, 0, 0, 0x01020304u, 1);
    skin.SetBlend(0.5f, 0.5f, 0, 0x0A0Bu, 0);
    skin.SetInfluenceCount(-3);
    ASSERT_EQ(skin.GetBlends().size(), 1u);
    EXPECT_EQ(skin.GetBlends()[0].indices, 0x0A0Bu);
    EXPECT_EQ(skin.GetInfluenceCount(), 0);

    SurfaceChannel surface;
    for (int stage : {-1, 8}) {
        surface.SetColorOp(5, stage);
        surface.SetTexCoordIndex(5, stage);
    }
    surface.SetColorOp(4, 7);
    // Stages run from 0 to 7. Had stage -1 been clamped to 0, or stage 8 wrapped round to it, this
    // loop would find the 5 there.
    for (int stage = 0; stage < 7; ++stage) {
        EXPECT_EQ(surface.GetStage(stage).colorOp, 0);
        EXPECT_FALSE(surface.GetStage(stage).texCoordIndexSet);
    }
    EXPECT_EQ(surface.GetStage(7).colorOp, 4);
}

TEST(HostSkin, BoneOffsetsFindTheirBoneByIndex) {
    SkinnedMeshChannel skin;
    D3DXMATRIX local = D3DXMATRIX::Identity();
    local.m[3][1] = 2;
    D3DXMATRIX offset = D3DXMATRIX::Identity();
    offset.m[3][0] = -1;
    skin.AddBone(-1, 0, "Hip", local);
    skin.AddBone(0, 1, "Knee", D3DXMATRIX::Identity());
    skin.SetBoneOffset(1, offset, "Knee");
    // No bone has index 5, so the offset is dropped and no bone is added for it; the list stays at
    // two.
    skin.SetBoneOffset(5, offset, "Nobody");
    skin.EndBones();

    ASSERT_EQ(skin.GetBones().size(), 2u);
    EXPECT_EQ(skin.GetBones()[0].name, "Hip");
    EXPECT_EQ(skin.GetBones()[0].localMatrix.m[3][1], 2);
    EXPECT_EQ(skin.GetBones()[0].offsetMatrix.m[3][0], 0);
    EXPECT_EQ(skin.GetBones()[1].parentIndex, 0);
    EXPECT_EQ(skin.GetBones()[1].offsetMatrix.m[3][0], -1);
    EXPECT_TRUE(skin.BonesEnded());
}

TEST(HostHierarchy, SurfacesAttachToTheLatestNodeOfTheirName) {
    HierarchyObjectChannel hierarchy;
    hierarchy.AddNode("Root", nullptr, D3DXMATRIX::Identity(), D3DXMATRIX::Identity());
    hierarchy.AddNode("Leg", "Root", D3DXMATRIX::Identity(), D3DXMATRIX::Identity());
    // A surface goes to the node that holds the name at the time of the call. This one lands on
    // the first Leg, and the next on the second Leg, so surfaces must be attached before another
    // node of the same name is added.
    hierarchy.AttachSurface("Leg", 0, 0);
    hierarchy.AddNode("Leg", "Root", D3DXMATRIX::Identity(), D3DXMATRIX::Identity());
    hierarchy.AttachSurface("Leg", 1, 0);
    // An unknown node name is ignored, and surface 2 appears on no node.
    hierarchy.AttachSurface("Nobody", 2, 0);

    const auto& nodes = hierarchy.GetNodes();
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_FALSE(nodes[0].hasParent);
    EXPECT_TRUE(nodes[1].hasParent);
    EXPECT_EQ(nodes[1].parentName, "Root");
    EXPECT_EQ(nodes[1].surfaces, std::vector<int>{0});
    EXPECT_EQ(nodes[2].surfaces, std::vector<int>{1});
    EXPECT_TRUE(nodes[0].surfaces.empty());
}

}  // namespace
