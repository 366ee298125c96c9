/*
 * Compares the two text views of a pool, an indented tree and a JSON document, with pools built
 * call by call. A shared builder makes a small linked scene that several tests dump. Creation
 * order decides the ids and the order of the JSON list, while the place of each link decides the
 * order of children. The remaining tests cover cycles, very long chains, children without an id,
 * pool numbers that do not exist and text that is not valid UTF-8.
 */
#include <algorithm>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/host/vexmoor.h"

namespace {

// Creates a channel and returns it as its own class. The result is null if creation failed or the
// class does not match the kind, and a null name leaves the channel unnamed.
template <class Channel>
Channel* Create(HostEngine& engine, PoolHandle& pool, GUID kind, const char* name, int flag = 0) {
    auto* channel = dynamic_cast<Channel*>(engine.CreateChannel(kind, &pool, flag));
    if (channel != nullptr && name != nullptr) {
        channel->SetChannelName(name);
    }
    return channel;
}

// A small imported box: object, placement with a target, one surface with mesh, material and
// texture, an animation, a target marker sharing the target, and a loose text channel.
void BuildBoxPool(HostEngine& engine) {
    PoolHandle pool(&engine, engine.CreatePool("Scene"));
    PoolHandle other(&engine, engine.CreatePool("Other"));
    // The tests rely on this creation order: box 0, motion 1, surface 2, mesh 3, texture 4,
    // material 5, target 6, marker 7, animation 8, power 9, label 10. A channel added to this pool
    // in between would shift the ids that follow.
    auto* box = Create<ObjectChannel>(engine, pool, ChannelGuids::Object, "Box", 1);
    box->SetChannelInterfaceType(1);
    auto* motion = Create<MatrixChannel>(engine, pool, ChannelGuids::Matrix, "Value Motion");
    D3DXMATRIX placement = D3DXMATRIX::Identity();
    // The translation sits in the last row of the matrix, and the tree prints it as the position
    // (1, 2.5, -3).
    placement.m[3][0] = 1;
    placement.m[3][1] = 2.5f;
    placement.m[3][2] = -3;
    motion->SetMatrix(placement);
    auto* surface = Create<SurfaceChannel>(engine, pool, ChannelGuids::Surface, "Box -> Mat");
    auto* mesh = Create<VertexDataChannel>(engine, pool, ChannelGuids::VertexData, "Vertex Data");
    mesh->SetVertexCount(3);
    mesh->SetIndexCount(3);
    for (int i = 0; i < 3; ++i) {
        mesh->SetPosition(static_cast<float>(i), 0, 0, i);
        mesh->SetIndex(i, i);
    }
    auto* texture = Create<TextureChannel>(engine, pool, ChannelGuids::Texture, "brick.png");
    texture->LoadFromFile("/nonexistent/brick.png");
    auto* material = Create<MaterialChannel>(engine, pool, ChannelGuids::Material, "Material");
    material->SetColors(0.2f, 0.4f, 0.6f, 0, 0, 0, 1, 1, 1, 20);
    material->SetProperty(10, 0.5f);
    auto* target = Create<VectorMotionChannel>(engine, pool, ChannelGuids::VectorMotion, "Target");
    auto* marker = Create<ObjectChannel>(engine, pool, ChannelGuids::Object, "NULL Box target", 1);
    // Left unnamed on purpose, so that both dumps have to show an empty name.
    auto* animation = Create<AnimationChannel>(engine, pool, ChannelGuids::Animation, nullptr);
    const TrackKey keys[2] = {{0, {0, 0, 0, 1}, {0, 0, 0}, {1, 1, 1}}, {6000, {0, 0, 0, 1}, {0, 1, 0}, {1, 1, 1}}};
    animation->SetTrackName(0, "Box");
    animation->SetTrackKeys(keys, 2, "Box", 0);
    auto* power = Create<ValueChannel>(engine, pool, ChannelGuids::Value, "Power");
    power->SetValue(0.2f);
    auto* label = Create<TextChannel>(engine, pool, ChannelGuids::Text, "Label");
    // The line break tests escaping: written raw, it would split one channel of the tree over two
    // lines.
    label->SetText("A\r\nB");
    Create<ValueChannel>(engine, other, ChannelGuids::Value, "Elsewhere");

    box->SetChild(motion, 0, 0);
    // Element 1 of slot 2, which the tree writes slot first as 2.1.
    box->SetChild(surface, 1, 2);
    box->SetChild(animation, 0, 3);
    motion->SetChild(target, 0, 3);
    surface->SetChild(texture, 0, 2);  // linked out of order: the dumps sort by slot
    surface->SetChild(mesh, 0, 0);
    surface->SetChild(material, 0, 1);
    material->SetChild(power, 0, 3);
    // The target now has two parents, motion and marker, so the tree prints it under both while
    // the JSON lists it once and refers to it by id.
    marker->SetChild(target, 0, 0);
}

TEST(HostPoolDump, TreeShowsEachRootWithItsChildrenInSlotOrder) {
    HostEngine engine;
    BuildBoxPool(engine);
    // Only channels that no other channel links to start at the left edge, in creation order.
    // Power, for example, appears just below its material. The mesh's three indices make the one
    // triangle shown.
    const std::string expected =
        "Object \"Box\"\n"
        "  [slot 0.0] Matrix \"Value Motion\" at (1, 2.5, -3)\n"
        "    [slot 3.0] VectorMotion \"Target\"\n"
        "  [slot 2.1] Surface \"Box -> Mat\"\n"
        "    [slot 0.0] VertexData \"Vertex Data\" 3 vertices, 1 triangle\n"
        "    [slot 1.0] Material \"Material\" diffuse (0.2, 0.4, 0.6), emissive (0, 0, 0), specular (1, 1, 1), "
        "power 20\n"
        "      [slot 3.0] Value \"Power\" = 0.2\n"
        "    [slot 2.0] Texture \"brick.png\" file \"/nonexistent/brick.png\" missing\n"
        "  [slot 3.0] Animation \"\" tracks: \"Box\" 2 keys\n"
        "Object \"NULL Box target\"\n"
        "  [slot 0.0] VectorMotion \"Target\"\n"
        "Text \"Label\" = \"A\\r\\nB\"\n";
    EXPECT_EQ(DumpPoolTree(engine, 0), expected);
    EXPECT_EQ(DumpPoolTree(engine, 1), "Value \"Elsewhere\" = 0\n");
}

TEST(HostPoolDump, TreeStopsAtCyclesAndStillShowsRings) {
    HostEngine engine;
    PoolHandle pool(&engine, engine.CreatePool("Ring"));
    Orb_Channel* a = Create<ObjectChannel>(engine, pool, ChannelGuids::Object, "A");
    Orb_Channel* b = Create<ObjectChannel>(engine, pool, ChannelGuids::Object, "B");
    Orb_Channel* c = Create<ObjectChannel>(engine, pool, ChannelGuids::Object, "C");
    a->SetChild(b, 0, 0);
    b->SetChild(a, 0, 0);
    c->SetChild(c, 0, 1);
    // C is linked only by itself, so it still counts as a root and comes first. A and B hold each
    // other, so neither is a root, and their ring is shown afterwards, starting from A. A channel
    // that is already on the current path is printed once more with the cycle mark and not
    // followed again.
    EXPECT_EQ(DumpPoolTree(engine, 0),
              "Object \"C\"\n"
              "  [slot 1.0] Object \"C\" (cycle)\n"
              "Object \"A\"\n"
              "  [slot 0.0] Object \"B\"\n"
              "    [slot 0.0] Object \"A\" (cycle)\n");
}

TEST(HostPoolDump, TreeCutsVeryLongChainsShort) {
    HostEngine engine;
    PoolHandle pool(&engine, engine.CreatePool("Chain"));
    Orb_Channel* previous = engine.CreateChannel(ChannelGuids::Object, &pool, 0);
    for (int i = 0; i < 600; ++i) {
        Orb_Channel* next = engine.CreateChannel(ChannelGuids::Object, &pool, 0);
        previous->SetChild(next, 0, 0);
        previous = next;
    }
    const std::string tree = DumpPoolTree(engine, 0);
    // The chain has 601 objects, but the output ends after 257 lines and says that deeper links
    // were left out.
    EXPECT_EQ(std::count(tree.begin(), tree.end(), '\n'), 257);
    EXPECT_NE(tree.find("(deeper links not shown)"), std::string::npos);
}

TEST(HostPoolDump, JsonListsChannelsLinksAndState) {
    HostEngine engine;
    BuildBoxPool(engine);
    const std::string text = DumpPoolJson(engine, 0);
    const nlohmann::json pool = nlohmann::json::parse(text);
    EXPECT_EQ(pool["name"], "Scene");
    const nlohmann::json& channels = pool["channels"];
    ASSERT_EQ(channels.size(), 11u);
    // The list follows creation order, not the links, so Texture comes before Material here
    // although the surface holds them the other way round.
    const char* kinds[] = {"Object",       "Matrix", "Surface",   "VertexData", "Texture", "Material",
                           "VectorMotion", "Object", "Animation", "Value",      "Text"};
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(channels[i]["id"], i);
        EXPECT_EQ(channels[i]["kind"], kinds[i]);
    }

    const nlohmann::json& box = channels[0];
    EXPECT_EQ(box["name"], "Box");
    EXPECT_EQ(box["flag"], 1);
    EXPECT_EQ(box["interfaceType"], 1);
    // Children are sorted by slot and refer to channels by id. The animation is id 8 because it
    // was created late, yet it belongs to slot 3 of the box.
    EXPECT_EQ(box["children"], nlohmann::json::parse(R"([{"slot":0,"element":0,"id":1},
        {"slot":2,"element":1,"id":2},{"slot":3,"element":0,"id":8}])"));
    // The texture was linked first but sits in slot 2, so its id 4 comes last.
    EXPECT_EQ(channels[2]["children"], nlohmann::json::parse(R"([{"slot":0,"element":0,"id":3},
        {"slot":1,"element":0,"id":5},{"slot":2,"element":0,"id":4}])"));
    EXPECT_EQ(channels[8]["name"], "");
    EXPECT_EQ(channels[8]["flag"], 0);

    const nlohmann::json& matrix = channels[1]["state"]["matrix"];
    ASSERT_EQ(matrix.size(), 16u);
    EXPECT_EQ(matrix[0], 1.0);
    // The matrix is written row by row, so m[3][1] is entry 3 * 4 + 1 = 13.
    EXPECT_EQ(matrix[13], 2.5);
    EXPECT_EQ(matrix[14], -3.0);
    EXPECT_EQ(channels[3]["state"]["positions"][2], nlohmann::json::parse("[2,0,0]"));
    EXPECT_EQ(channels[3]["state"]["indices"], nlohmann::json::parse("[0,1,2]"));
    EXPECT_EQ(channels[4]["state"]["file"], "/nonexistent/brick.png");
    EXPECT_EQ(channels[4]["state"]["fileFound"], false);
    // No public call was set on this texture, and the dump says so with null instead of leaving
    // the key out.
    EXPECT_EQ(channels[4]["state"]["publicCall"], nullptr);
    EXPECT_EQ(channels[5]["state"]["colors"][0], 0.2);  // printed as the float's shortest decimal
    // Property numbers become strings because JSON object keys have to be strings.
    EXPECT_EQ(channels[5]["state"]["properties"]["10"], 0.5);
    const nlohmann::json& track = channels[8]["state"]["tracks"][0];
    EXPECT_EQ(track["track"], 0);
    EXPECT_EQ(track["name"], "Box");
    ASSERT_EQ(track["keys"].size(), 2u);
    EXPECT_EQ(track["keys"][1]["time"], 6000);
    EXPECT_EQ(track["keys"][1]["translation"], nlohmann::json::parse("[0,1,0]"));
    EXPECT_EQ(channels[9]["state"]["value"], 0.2);
    EXPECT_EQ(channels[10]["state"]["text"], "A\r\nB");
    // Searches the raw text, as parsing would hide how a number was written. The float 0.2 widened
    // to double would print as 0.20000000298 and so contain this string.
    EXPECT_EQ(text.find("0.2000"), std::string::npos);
}

TEST(HostPoolDump, DumpsHoldNoAddresses) {
    // Two engines with the same history give the same texts although every channel lives elsewhere.
    auto first = std::make_unique<HostEngine>();
    auto spacer = std::make_unique<char[]>(4096);
    auto second = std::make_unique<HostEngine>();
    BuildBoxPool(*first);
    BuildBoxPool(*second);
    // Both engines are alive at the same time, so no two channels share an address. A pointer
    // value, or an order based on pointers, could make the texts differ.
    EXPECT_EQ(DumpPoolJson(*first, 0), DumpPoolJson(*second, 0));
    EXPECT_EQ(DumpPoolTree(*first, 0), DumpPoolTree(*second, 0));
}

TEST(HostPoolDump, ForeignChildHasNoId) {
    HostEngine engine;
    PoolHandle pool(&engine, engine.CreatePool("Scene"));
    Orb_Channel* object = engine.CreateChannel(ChannelGuids::Object, &pool, 0);
    // Created outside any engine, so it has no id in this pool. The link is still listed, with a
    // null id, so the dump does not hide that slot 4 is taken.
    ValueChannel loose;
    object->SetChild(&loose, 0, 4);
    const nlohmann::json dump = nlohmann::json::parse(DumpPoolJson(engine, 0));
    EXPECT_EQ(dump["channels"][0]["children"], nlohmann::json::parse(R"([{"slot":4,"element":0,"id":null}])"));
    // A pool number that does not exist gives a valid document with an empty name and no channels,
    // so callers can parse the result without a special case.
    EXPECT_EQ(nlohmann::json::parse(DumpPoolJson(engine, 7)), nlohmann::json::parse(R"({"name":"","channels":[]})"));
}

TEST(HostPoolDump, JsonToleratesNamesThatAreNotUtf8) {
    HostEngine engine;
    PoolHandle pool(&engine, engine.CreatePool("Scene"));
    // The byte 0xE9 starts a longer sequence in UTF-8, and here nothing follows it, so the name
    // cannot go into JSON unchanged.
    auto* text = Create<TextChannel>(engine, pool, ChannelGuids::Text, "Caf\xE9");
    text->SetText("\xFF\xFE");
    const nlohmann::json dump = nlohmann::json::parse(DumpPoolJson(engine, 0));
    EXPECT_EQ(dump["channels"][0]["name"], "Caf\uFFFD");
    // Each invalid byte is replaced by one U+FFFD, so two bytes give two replacement characters
    // and parsing succeeds.
    EXPECT_EQ(dump["channels"][0]["state"]["text"], "\uFFFD\uFFFD");
}

}  // namespace
