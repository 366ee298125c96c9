/*
 * Checks the material, texture and texture matrix channels a builder makes, and the list of keys
 * by which it remembers textures already loaded. A first texture loads its image from a file or
 * from the built-in bytes; a later one with the same key loads nothing and refers to the first by
 * name and pool. Because that memory lives in the builder, each sequence of calls runs in its own
 * scene and in a fixed order. The last test reads the built-in image itself, marker by marker.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/builder/builder_fixture.h"

namespace {

using namespace builder_fixture;

TEST(MaterialChannels, MaterialCarriesColoursPropertiesAndNamedChildren) {
    BuildScene scene(SeparateObjects);
    ASSERT_TRUE(scene.bound);
    MaterialSubset m;
    m.diffuse = {0.1f, 0.2f, 0.3f, 0.9f};
    m.emissive = {0.4f, 0.5f, 0.6f, 1};
    m.specular = {0.7f, 0.8f, 0.9f, 1};
    m.power = 32;
    m.opacity = 0.25f;
    m.textureFactor = 0.75f;

    auto* material = dynamic_cast<MaterialChannel*>(scene.builder.BuildMaterial("Material", m));
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetChannelName(), "Material");
    // The ten floats are red, green and blue of diffuse, emissive and specular, then the power.
    // The diffuse alpha of 0.9 is not among them: index 3 already holds the emissive red, 0.4.
    const float colors[10] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 32};
    for (int i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(material->GetColors()[i], colors[i]) << i;
    // Comparing whole maps also rules out extra properties. Opacity comes from its own field,
    // 0.25, and not from the diffuse alpha.
    EXPECT_EQ(material->GetProperties(),
              (std::map<int, float>{{MaterialProperties::Opacity, 0.25f}, {MaterialProperties::TextureFactor, 0.75f}}));

    struct ChildCase {
        int slot;
        const char* name;
        float x, y, z;
    };
    // The same colours are stored a second time as child channels, so a change to one form must
    // keep the other in step.
    const ChildCase vectors[] = {{ChannelSlots::Material::Diffuse, "Diffuse", 0.1f, 0.2f, 0.3f},
                                 {ChannelSlots::Material::Emissive, "Emissive", 0.4f, 0.5f, 0.6f},
                                 {ChannelSlots::Material::Specular, "Specular", 0.7f, 0.8f, 0.9f}};
    for (const ChildCase& c : vectors) {
        auto* v = ChildAs<VectorChannel>(material, 0, c.slot);
        ASSERT_NE(v, nullptr) << c.name;
        EXPECT_EQ(v->GetChannelName(), c.name);
        EXPECT_FLOAT_EQ(v->GetVector().x, c.x);
        EXPECT_FLOAT_EQ(v->GetVector().y, c.y);
        EXPECT_FLOAT_EQ(v->GetVector().z, c.z);
    }
    auto* power = ChildAs<ValueChannel>(material, 0, ChannelSlots::Material::Power);
    ASSERT_NE(power, nullptr);
    EXPECT_EQ(power->GetChannelName(), "Power");
    EXPECT_FLOAT_EQ(power->GetValue(), 32);
}

// How a texture is expected to get its image: read from its file, taken from the built-in bytes,
// or borrowed from an earlier texture through a public call.
enum class Load { File, Memory, Shared };

// One BuildTexture call with its arguments first and the expected outcome after them. The link is
// empty unless the texture is shared.
struct TextureCall {
    std::string name;
    std::string file;
    std::string alphaFile;
    int isBumpMap;
    float bumpFactor;
    // Expected:
    std::string channelName;
    Load load;
    std::string link;  // the name the shared texture calls
};

struct SequenceCase {
    const char* what;
    std::vector<TextureCall> calls;
    // How many distinct keys the builder should remember after all calls of the case.
    size_t keys;
};

// Longer than the 79 characters a link can hold, so the cut becomes visible.
const std::string kLongName(100, 'Q');

// The key joins the file and alpha file names in lower case. "wall.png" with "a.png" and with
// "b.png" are therefore two keys and both load, while a third call with "A.PNG" matches the first
// and is shared, leaving two keys after three calls.
TEST(MaterialChannels, TexturesLoadOncePerKeyAndLaterOnesCallTheFirstByName) {
    const SequenceCase cases[] = {
        {"file names differing in case",
         {{"Wall.PNG", "C:\\maps\\Wall.PNG", "", 0, 0, "wall.png", Load::File, ""},
          {"wall.png", "c:\\MAPS\\wall.png", "", 0, 0, "wall.png", Load::Shared, "wall.png"}},
         1},
        {"different alpha files",
         {{"Wall.png", "wall.png", "a.png", 0, 0, "wall.png", Load::File, ""},
          {"Wall.png", "wall.png", "b.png", 0, 0, "wall.png", Load::File, ""},
          {"Wall.png", "wall.png", "A.PNG", 0, 0, "wall.png", Load::Shared, "wall.png"}},
         2},
        {"built-in image",
         {{"@", "@", "", 0, 0, "Light", Load::Memory, ""}, {"@", "@", "", 0, 0, "Light", Load::Shared, "@"}},
         1},
        {"long name linked by its first 79 characters",
         {{kLongName, kLongName, "", 0, 0, std::string(100, 'q'), Load::File, ""},
          {kLongName, kLongName, "", 0, 0, std::string(100, 'q'), Load::Shared, std::string(79, 'q')}},
         1},
        {"bump map",
         {{"Bump.png", "bump.png", "", 1, 0.5f, "bump.png", Load::File, ""},
          {"Bump.png", "bump.png", "", 1, 0.5f, "bump.png", Load::Shared, "bump.png"}},
         1},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh builder for each case, since keys remembered from the case before would turn
        // first loads into shared ones.
        BuildScene scene(SeparateObjects);
        ASSERT_TRUE(scene.bound);
        for (size_t i = 0; i < c.calls.size(); ++i) {
            const TextureCall& call = c.calls[i];
            SCOPED_TRACE("call " + std::to_string(i));
            auto* texture = dynamic_cast<TextureChannel*>(
                scene.builder.BuildTexture(call.name, call.file, call.alphaFile, call.isBumpMap, call.bumpFactor));
            ASSERT_NE(texture, nullptr);
            EXPECT_EQ(texture->GetChannelName(), call.channelName);
            EXPECT_EQ(texture->GetTextureFlag(), 1);
            // The file is recorded with its case as passed in, although the channel name is in
            // lower case. A shared texture must have loaded no file at all.
            EXPECT_EQ(texture->GetFile(), call.load == Load::File ? call.file : "");
            EXPECT_EQ(texture->GetAlphaFile(), call.load == Load::File ? call.alphaFile : "");
            EXPECT_EQ(texture->GetMemorySize(), call.load == Load::Memory ? kBuiltInLightMapSize : 0);
            EXPECT_EQ(texture->GetInterfaceType(), call.load == Load::Shared ? 2 : 1);
            EXPECT_EQ(texture->HasPublicCall(), call.load == Load::Shared);

            // Bump state only on a first load.
            const bool bumped = call.isBumpMap > 0 && call.load != Load::Shared;
            EXPECT_EQ(texture->IsBumpMap(), bumped);
            // The index is one less than the argument: isBumpMap 1 gives index 0. A texture
            // without bump state reports -1.
            EXPECT_EQ(texture->GetBumpIndex(), bumped ? call.isBumpMap - 1 : -1);
            auto* factor = ChildAs<ValueChannel>(texture, 0, ChannelSlots::Texture::BumpFactor);
            ASSERT_EQ(factor != nullptr, bumped);
            if (factor != nullptr) {
                EXPECT_EQ(factor->GetChannelName(), "Bump factor");
                EXPECT_FLOAT_EQ(factor->GetValue(), call.bumpFactor);
            }

            if (call.load != Load::Shared) continue;
            const PublicCallInfo& info = texture->GetPublicCall();
            // The link follows the texture name, not the channel name: the built-in image is
            // called "Light" but linked as "@". A name of 100 characters keeps only its first 79.
            EXPECT_STREQ(info.channelName, call.link.c_str());
            EXPECT_STREQ(info.poolName, "Scene");
            EXPECT_EQ(info.flag0, 0);
            EXPECT_EQ(info.value0, 0);
            EXPECT_EQ(info.flag1, 1);
            EXPECT_EQ(info.value1, 0);
            // A default-constructed value serves as the expected one, which shows that the builder
            // leaves this part of the call untouched.
            const ChildCreation defaults;
            EXPECT_EQ(0, std::memcmp(&info.child, &defaults, sizeof defaults));
        }
        // Repeated textures must not add a key, so two calls with one key count as 1.
        EXPECT_EQ(scene.builder.TextureKeys().size(), c.keys);
    }
}

TEST(MaterialChannels, BuiltInImageIgnoresTheAlphaFile) {
    BuildScene scene(SeparateObjects);
    ASSERT_TRUE(scene.bound);
    auto* texture = dynamic_cast<TextureChannel*>(scene.builder.BuildTexture("@", "@x", "Mask.png", 0, 0));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetChannelName(), "Light");
    EXPECT_EQ(texture->GetMemorySize(), kBuiltInLightMapSize);
    // The call counts show that neither loader was tried, which an empty file name on the channel
    // alone would not prove.
    EXPECT_EQ(scene.Calls("LoadAlphaFromFile"), 0);
    EXPECT_EQ(scene.Calls("LoadFromFile"), 0);
    // The alpha file is not loaded but still becomes part of the key, in lower case: "@x" and
    // "Mask.png" give "@xmask.png".
    EXPECT_EQ(scene.builder.TextureKeys(), std::vector<std::string>{"@xmask.png"});
}

TEST(MaterialChannels, TextureMatrixOperatorHoldsTheNamedMatrix) {
    BuildScene scene(SeparateObjects);
    ASSERT_TRUE(scene.bound);
    const D3DXMATRIX matrix = Translation(0.5f, 0.25f, 0);
    auto* op = dynamic_cast<MatrixOperatorChannel*>(scene.builder.BuildTextureMatrix("Texture matrix", matrix));
    ASSERT_NE(op, nullptr);
    // The operator has a fixed name; the name passed in goes to the matrix child below it.
    EXPECT_EQ(op->GetChannelName(), "Convert to 3x3 Texture Matrix");
    EXPECT_EQ(op->GetOperation(), 20);
    auto* child = ChildAs<MatrixChannel>(op, 0, ChannelSlots::MatrixOperator::Matrix);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->GetChannelName(), "Texture matrix");
    // A tolerance of 0 asks for the matrix exactly as given.
    ExpectMatrixNear(child->GetMatrix(), matrix, 0);
}

TEST(MaterialChannels, UnboundOrRefusedBuildersReturnNull) {
    HostSceneBuilder unbound;
    EXPECT_EQ(unbound.BuildTexture("a.png", "a.png", "", 0, 0), nullptr);
    EXPECT_EQ(unbound.BuildMaterial("Material", MaterialSubset{}), nullptr);
    // A refused texture must not be remembered, or a later call would link to a texture that was
    // never made.
    EXPECT_TRUE(unbound.TextureKeys().empty());

    BuildScene scene(SeparateObjects);
    ASSERT_TRUE(scene.bound);
    scene.engine.FailCreation(ChannelGuids::Texture, true);
    EXPECT_EQ(scene.builder.BuildTexture("a.png", "a.png", "", 0, 0), nullptr);
    // Nothing was loaded, so a later texture of that file loads it.
    EXPECT_TRUE(scene.builder.TextureKeys().empty());
}

// Reads the JPEG marker segments up to the start of the scan.
TEST(BuiltInImage, IsA256By256ThreeComponentProgressiveJfif) {
    const unsigned char* data = kBuiltInLightMap;
    const int size = kBuiltInLightMapSize;
    // Makes the fixed offsets read below, up to byte 10, lie inside the data.
    ASSERT_GT(size, 20);
    ASSERT_EQ(data[0], 0xFF);
    ASSERT_EQ(data[1], 0xD8);  // start of image
    ASSERT_EQ(data[2], 0xFF);
    ASSERT_EQ(data[3], 0xE0);  // APP0 first
    // Offset 6 skips the two-byte start marker, the APP0 marker and its two-byte length. The five
    // bytes compared include the zero that ends the identifier.
    EXPECT_EQ(0, std::memcmp(data + 6, "JFIF\0", 5));
    EXPECT_EQ(data[size - 2], 0xFF);
    EXPECT_EQ(data[size - 1], 0xD9);  // end of image, so the size is the whole file

    bool progressive = false;
    // Starts at the first segment after the start-of-image marker, which has no length field of
    // its own.
    int pos = 2;
    // Stops at the start of scan, 0xDA, because the compressed data behind it is not divided into
    // segments with lengths. The size check keeps the four header bytes in range.
    while (pos + 4 <= size && data[pos] == 0xFF && data[pos + 1] != 0xDA) {
        const int marker = data[pos + 1];
        // The length is big-endian and counts its own two bytes but not the marker. A segment at 2
        // with length 16 therefore ends at 2 + 2 + 16 = 20, where the next one begins.
        const int length = (data[pos + 2] << 8) | data[pos + 3];
        // Checked before the frame is read and before pos moves on, so a wrong length ends the
        // test instead of leading past the data.
        ASSERT_LE(pos + 2 + length, size);
        ASSERT_NE(marker, 0xC0) << "baseline frame";
        if (marker == 0xC2) {
            progressive = true;
            // Points past the marker and the length, to the sample precision that opens the frame
            // header.
            const unsigned char* frame = data + pos + 4;
            EXPECT_EQ(frame[0], 8);                      // bits per sample
            EXPECT_EQ((frame[1] << 8) | frame[2], 256);  // height
            EXPECT_EQ((frame[3] << 8) | frame[4], 256);  // width
            EXPECT_EQ(frame[5], 3);                      // components
        }
        pos += 2 + length;
    }
    EXPECT_TRUE(progressive);
    // The loop can also end at a byte that is no marker or near the end of the data; this tells
    // those endings from reaching the scan.
    EXPECT_EQ(data[pos + 1], 0xDA) << "no scan found";
}

}  // namespace
