// Materials, textures and texture matrices of a surface. Each image is loaded once per import; a later
// stage naming the same images gets a texture that calls the loaded one by name.

#include <algorithm>
#include <cstring>
#include <string>

#include "builder/host_scene_builder.h"
#include "util/bounded_text.h"
#include "util/file_path.h"

// Builds the channels that give a surface its look. Material colours are stored twice: directly on
// the material, without alpha, and as child channels in its slots, where alpha is included.
// Textures share textureKeys_, which lives as long as the builder, so the first request for an
// image pair loads it and later ones only refer to it. Each of the three methods returns null when
// the host refuses its main channel.
Orb_Channel* HostSceneBuilder::BuildMaterial(std::string name, const MaterialSubset& subset) {
    auto* material = CreateTypedChannel<MaterialChannel>(*this, ChannelGuids::Material, 0);
    if (material == nullptr) return nullptr;
    material->SetChannelName(name.c_str());
    material->SetColors(subset.diffuse.r, subset.diffuse.g, subset.diffuse.b, subset.emissive.r, subset.emissive.g,
                        subset.emissive.b, subset.specular.r, subset.specular.g, subset.specular.b, subset.power);
    material->SetProperty(MaterialProperties::Opacity, subset.opacity);
    material->SetProperty(MaterialProperties::TextureFactor, subset.textureFactor);

    const Color4& d = subset.diffuse;
    const Color4& e = subset.emissive;
    const Color4& s = subset.specular;
    Orb_Channel* diffuse = CreateColorChannel("Diffuse", d.r, d.g, d.b, d.a);
    Orb_Channel* emissive = CreateColorChannel("Emissive", e.r, e.g, e.b, e.a);
    Orb_Channel* specular = CreateColorChannel("Specular", s.r, s.g, s.b, s.a);
    Orb_Channel* power = CreateValueChannel("Power", subset.power);
    material->SetChild(diffuse, 0, ChannelSlots::Material::Diffuse);
    material->SetChild(emissive, 0, ChannelSlots::Material::Emissive);
    material->SetChild(specular, 0, ChannelSlots::Material::Specular);
    material->SetChild(power, 0, ChannelSlots::Material::Power);
    return material;
}

// A refused channel returns before the key list is touched, so a later stage with the same images
// still loads them.
Orb_Channel* HostSceneBuilder::BuildTexture(std::string name, std::string file, std::string alphaFile,
                                            int32_t isBumpMap, float bumpFactor) {
    auto* texture = CreateTypedChannel<TextureChannel>(*this, ChannelGuids::Texture, 0);
    if (texture == nullptr) return nullptr;

    name = LowerAscii(std::move(name));
    texture->SetChannelName(name.c_str());
    const bool builtIn = IsBuiltInImageName(file);
    if (builtIn) texture->SetChannelName("Light");

    // Image and alpha file together make the key, in lower case, so "Wood.PNG" and "wood.png"
    // without alpha files count as one, while the same image with an alpha file is loaded
    // separately.
    std::string key = LowerAscii(file + alphaFile);
    const bool loaded = std::find(textureKeys_.begin(), textureKeys_.end(), key) != textureKeys_.end();

    texture->SetTextureFlag(1);

    // A repeated pair ends here, before any loading or bump set-up, and its key is not added
    // twice. Interface type 2 marks this channel as a call, where a loaded texture gets 1.
    if (loaded) {
        PublicCallInfo info;
        CopyBounded(info.channelName, sizeof info.channelName, name.c_str());
        CopyBounded(info.poolName, sizeof info.poolName, pool_->GetPoolName());
        info.flag0 = 0;
        info.value0 = 0;
        info.flag1 = 1;
        info.value1 = 0;
        texture->SetChannelInterfaceType(2);
        ChannelInternal internal;
        internal.SetPublicCallInfo(texture, info);
        return texture;
    }

    if (builtIn) {
        texture->LoadFromMemory(kBuiltInLightMap, kBuiltInLightMapSize);
    } else {
        texture->LoadFromFile(file.c_str());
        if (!alphaFile.empty()) texture->LoadAlphaFromFile(alphaFile.c_str());
    }
    // isBumpMap is one more than the index handed to the host: 1 gives index 0 and 3 gives index
    // 2, while 0 or less means no bump map.
    if (isBumpMap > 0) {
        texture->SetBumpMode(1);
        texture->SetBumpIndex(isBumpMap - 1);
        texture->MakeBumpMap();
        texture->SetChild(CreateValueChannel("Bump factor", bumpFactor), 0, ChannelSlots::Texture::BumpFactor);
    }
    texture->SetChannelInterfaceType(1);
    // The key is moved from, so this has to stay after its last use.
    textureKeys_.push_back(std::move(key));
    return texture;
}

// The given name goes to the child matrix channel; the operator itself has a fixed name.
Orb_Channel* HostSceneBuilder::BuildTextureMatrix(std::string name, D3DXMATRIX matrix) {
    auto* op = CreateTypedChannel<MatrixOperatorChannel>(*this, ChannelGuids::MatrixOperator, 0);
    if (op == nullptr) return nullptr;
    op->SetChannelName("Convert to 3x3 Texture Matrix");
    op->SetOperation(20);
    op->SetChild(CreateMatrixChannel(name, matrix), 0, ChannelSlots::MatrixOperator::Matrix);
    return op;
}
