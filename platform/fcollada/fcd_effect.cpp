// Effects (the common profile's colours, factors and textures) and materials.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "platform/fcollada/fcd_external.h"
#include "platform/fcollada/fcd_stages.h"

namespace {

using Channel = FUDaeTextureChannel::Channel;

// Where <texture texture=...> and <param ref=...> names are looked up: the material's <setparam>s
// in its <instance_effect> first, as they override the effect's values for that material, then the
// <newparam>s of the technique, its profile and the effect, innermost first.
struct ParamScope {
    pugi::xml_node levels[3];
    pugi::xml_node instanceEffect;

    // The <setparam> or <newparam> element; its value element is read alike for both.
    pugi::xml_node FindNewParam(std::string_view sid) const {
        for (const pugi::xml_node set : instanceEffect.children("setparam")) {
            if (sid == fcd::Trim(set.attribute("ref").value())) return set;
        }
        for (const pugi::xml_node level : levels) {
            for (const pugi::xml_node param : level.children("newparam")) {
                if (sid == param.attribute("sid").value()) return param;
            }
        }
        return {};
    }
};

FMVector4 ParseColor(const LoadContext& context, pugi::xml_node element) {
    std::vector<float> values;
    values.reserve(4);
    context.ReadFloatList(element, element.child_value(), values);
    FMVector4 color{0, 0, 0, 1};
    if (values.size() > 0) color.x = values[0];
    if (values.size() > 1) color.y = values[1];
    if (values.size() > 2) color.z = values[2];
    if (values.size() > 3) color.w = values[3];
    return color;
}

// The image a <surface> is made from: <init_from> (a mip level or face of its own, the first taken),
// or the whole-surface image of <init_planar>, <init_volume> or <init_cube> (else their first
// primary or face image).
std::string_view ImageIdOfSurface(pugi::xml_node surface) {
    if (const pugi::xml_node initFrom = surface.child("init_from")) return fcd::Trim(initFrom.child_value());
    for (const char* init : {"init_planar", "init_volume", "init_cube"}) {
        const pugi::xml_node holder = surface.child(init);
        if (!holder) continue;
        for (const char* part : {"all", "primary", "face"}) {
            if (const pugi::xml_node image = holder.child(part)) return fcd::Trim(image.attribute("ref").value());
        }
    }
    return {};
}

// The image id a sampler or surface parameter leads to: sampler2D -> source surface -> init_from
// (1.4.1), or sampler2D -> instance_image (1.5).
std::string_view ImageIdOfParam(pugi::xml_node param, const ParamScope& scope) {
    for (const pugi::xml_node value : param.children()) {
        const std::string_view kind = value.name();
        if (kind.rfind("sampler", 0) == 0) {
            if (const pugi::xml_node instance = value.child("instance_image")) {
                return fcd::LocalId(instance.attribute("url").value());
            }
            const pugi::xml_node surfaceParam = scope.FindNewParam(fcd::Trim(value.child_value("source")));
            return ImageIdOfSurface(surfaceParam.child("surface"));
        }
        if (kind == "surface") return ImageIdOfSurface(value);
    }
    return {};
}

std::unique_ptr<FCDTexture> LoadTexture(LoadContext& context, pugi::xml_node element, const ParamScope& scope) {
    auto texture = std::make_unique<FCDTexture>();
    texture->texCoordSemantic = element.attribute("texcoord").value();
    const std::string_view name = fcd::Trim(element.attribute("texture").value());
    const pugi::xml_node param = scope.FindNewParam(name);
    const std::string_view imageId = param ? ImageIdOfParam(param, scope) : name;
    texture->image = fcd::FindOrLoadImage(context, imageId);
    if (!texture->image) context.Report(element, "texture \"" + std::string(name) + "\" does not lead to an image");
    ParseExtra(element, texture->extra);
    return texture;
}

// <color>, <param ref> or <texture> children of a common-profile colour element.
void LoadColorOrTexture(LoadContext& context, pugi::xml_node element, const ParamScope& scope, FMVector4& color,
                        FCDEffectStandard& profile, Channel channel) {
    if (const pugi::xml_node value = element.child("color")) {
        color = ParseColor(context, value);
    } else if (const pugi::xml_node ref = element.child("param")) {
        const pugi::xml_node param = scope.FindNewParam(ref.attribute("ref").value());
        const pugi::xml_node value = param.child("float4") ? param.child("float4") : param.child("float3");
        if (value) {
            color = ParseColor(context, value);
        } else {
            context.Report(ref, "colour parameter does not resolve");
        }
    }
    for (const pugi::xml_node texture : element.children("texture")) {
        profile.textures[channel].push_back(LoadTexture(context, texture, scope));
    }
}

bool LoadFloat(LoadContext& context, pugi::xml_node element, const ParamScope& scope, float& out) {
    pugi::xml_node value = element.child("float");
    if (!value) {
        if (const pugi::xml_node ref = element.child("param")) {
            value = scope.FindNewParam(ref.attribute("ref").value()).child("float");
            if (!value) context.Report(ref, "float parameter does not resolve");
        }
    }
    if (!value) return false;
    out = context.ReadLeadingFloat(value, value.child_value());
    return true;
}

FCDEffectStandard::TransparencyMode ParseOpaqueMode(LoadContext& context, pugi::xml_node transparent) {
    const std::string_view mode = transparent.attribute("opaque").value();
    if (mode.empty() || mode == "A_ONE") return FCDEffectStandard::A_ONE;
    if (mode == "RGB_ZERO") return FCDEffectStandard::RGB_ZERO;
    if (mode == "A_ZERO") return FCDEffectStandard::A_ZERO;
    if (mode == "RGB_ONE") return FCDEffectStandard::RGB_ONE;
    context.Report(transparent, "unknown opaque mode \"" + std::string(mode) + "\"");
    return FCDEffectStandard::A_ONE;
}

// Exporters keep what the common profile cannot say in the extra techniques of the common
// technique (3ds Max, Maya, FCOLLADA and OpenCOLLADA profiles alike): a bump texture, and an
// emission given as a level of the diffuse colour instead of a colour.
void LoadToolExtras(LoadContext& context, pugi::xml_node holder, const ParamScope& scope, FCDEffectStandard& profile) {
    for (const pugi::xml_node extra : holder.children("extra")) {
        for (const pugi::xml_node technique : extra.children("technique")) {
            for (const pugi::xml_node bump : technique.children("bump")) {
                for (const pugi::xml_node texture : bump.children("texture")) {
                    profile.textures[FUDaeTextureChannel::BUMP].push_back(LoadTexture(context, texture, scope));
                }
            }
            if (const pugi::xml_node level = technique.child("emission_level")) {
                float factor = 0.0f;
                if (LoadFloat(context, level, scope, factor)) {
                    profile.isEmissionFactor = true;
                    profile.emissionFactor = factor;
                }
            }
        }
    }
}

std::unique_ptr<FCDEffectStandard> LoadCommonProfile(LoadContext& context, pugi::xml_node effectElement,
                                                     pugi::xml_node profileElement, pugi::xml_node instanceEffect) {
    auto profile = std::make_unique<FCDEffectStandard>();
    const pugi::xml_node technique = profileElement.child("technique");
    const ParamScope scope{{technique, profileElement, effectElement}, instanceEffect};
    static const struct {
        const char* name;
        FCDEffectStandard::LightingType type;
    } kShaders[] = {{"constant", FCDEffectStandard::CONSTANT},
                    {"lambert", FCDEffectStandard::LAMBERT},
                    {"phong", FCDEffectStandard::PHONG},
                    {"blinn", FCDEffectStandard::BLINN}};
    pugi::xml_node shader;
    pugi::xml_node transparency;
    for (const auto& kind : kShaders) {
        if ((shader = technique.child(kind.name))) {
            profile->lightingType = kind.type;
            break;
        }
    }
    if (shader) {
        FCDEffectStandard& p = *profile;
        for (const pugi::xml_node element : shader.children()) {
            const std::string_view name = element.name();
            if (name == "emission") {
                LoadColorOrTexture(context, element, scope, p.emissionColor, p, FUDaeTextureChannel::EMISSION);
            } else if (name == "ambient") {
                LoadColorOrTexture(context, element, scope, p.ambientColor, p, FUDaeTextureChannel::AMBIENT);
            } else if (name == "diffuse") {
                LoadColorOrTexture(context, element, scope, p.diffuseColor, p, FUDaeTextureChannel::DIFFUSE);
            } else if (name == "specular") {
                LoadColorOrTexture(context, element, scope, p.specularColor, p, FUDaeTextureChannel::SPECULAR);
            } else if (name == "reflective") {
                LoadColorOrTexture(context, element, scope, p.reflectiveColor, p, FUDaeTextureChannel::REFLECTION);
            } else if (name == "transparent") {
                p.hasTransparent = true;
                p.transparencyMode = ParseOpaqueMode(context, element);
                LoadColorOrTexture(context, element, scope, p.transparentColor, p, FUDaeTextureChannel::TRANSPARENT);
            } else if (name == "shininess") {
                LoadFloat(context, element, scope, p.shininess);
            } else if (name == "reflectivity") {
                LoadFloat(context, element, scope, p.reflectivity);
            } else if (name == "transparency") {
                p.hasTransparency = LoadFloat(context, element, scope, p.transparency);
                transparency = element;
            }
        }
        if (!shader.child("transparent").attribute("opaque")) {
            context.transparencyWithoutMode.emplace_back(profile.get(), transparency);
        }
    }
    LoadToolExtras(context, technique, scope, *profile);
    LoadToolExtras(context, profileElement, scope, *profile);
    return profile;
}

FUDaeProfileType::Type ProfileTypeOf(std::string_view element) {
    if (element == "profile_COMMON") return FUDaeProfileType::COMMON;
    if (element == "profile_CG") return FUDaeProfileType::CG;
    if (element == "profile_GLSL") return FUDaeProfileType::GLSL;
    if (element == "profile_GLES" || element == "profile_GLES2") return FUDaeProfileType::GLES;
    if (element == "profile_HLSL") return FUDaeProfileType::HLSL;
    return FUDaeProfileType::UNKNOWN;
}

float Luminance(const FMVector4& color) {
    // Rec. 709 weights, the luminance COLLADA's transparency formulas are written with.
    return 0.212671f * color.x + 0.715160f * color.y + 0.072169f * color.z;
}

const std::vector<std::unique_ptr<FCDTexture>> kNoTextures;

// The effect <element> describes, its parameters overridden by the <setparam>s of `instanceEffect`
// (null for the effect as written).
std::unique_ptr<FCDEffect> LoadEffect(LoadContext& context, pugi::xml_node element, pugi::xml_node instanceEffect) {
    auto effect = std::make_unique<FCDEffect>();
    fcd::ReadIdAndName(element, *effect);
    for (const pugi::xml_node child : element.children()) {
        const std::string_view name = child.name();
        if (name.rfind("profile_", 0) != 0) continue;
        const FUDaeProfileType::Type type = ProfileTypeOf(name);
        if (type == FUDaeProfileType::COMMON) {
            effect->profiles.push_back(LoadCommonProfile(context, element, child, instanceEffect));
        } else {
            effect->profiles.push_back(std::make_unique<FCDEffectProfile>(type));
        }
    }
    ParseExtra(element, effect->extra);
    return effect;
}

// What copying an effect for a material's setparams needs to know of it, found once per effect.
struct EffectFacts {
    size_t elements = 0;
    std::unordered_set<std::string_view> sids;  // of its <newparam>s, where setparams may name them
};

EffectFacts FactsOf(pugi::xml_node effectElement) {
    EffectFacts facts;
    effectElement.find_node([&facts](pugi::xml_node) {
        ++facts.elements;
        return false;
    });
    const auto collect = [&facts](pugi::xml_node holder) {
        for (const pugi::xml_node param : holder.children("newparam"))
            facts.sids.insert(param.attribute("sid").value());
    };
    collect(effectElement);
    for (const pugi::xml_node profile : effectElement.children()) {
        if (std::string_view(profile.name()).rfind("profile_", 0) != 0) continue;
        collect(profile);
        for (const pugi::xml_node technique : profile.children("technique")) collect(technique);
    }
    return facts;
}

// Each copy re-reads its effect, every parameter lookup going through the material's setparams: a
// file of many such materials over a large effect must not multiply into a hang. The budget counts
// the elements read, times the setparams each lookup passes.
struct EffectCopies {
    size_t budget = size_t{1} << 22;
    bool budgetReported = false;
    std::unordered_map<const FCDEffect*, EffectFacts> facts;
};

// A material whose <instance_effect> sets parameters wears its own copy of the effect with those
// values, so that other materials of the same effect keep the effect's own. The copy has no id
// (the id stays the effect's as written) and the effect's name.
FCDEffect* EffectWithSetParams(LoadContext& context, EffectCopies& copies, pugi::xml_node instance, FCDEffect* effect) {
    if (!instance.child("setparam")) return effect;
    const pugi::xml_node element = context.FindById("#" + effect->daeId);
    if (!element || std::strcmp(element.name(), "effect") != 0) return effect;
    auto known = copies.facts.find(effect);
    if (known == copies.facts.end()) known = copies.facts.emplace(effect, FactsOf(element)).first;
    const EffectFacts& facts = known->second;

    size_t setParams = 0;
    for (const pugi::xml_node set : instance.children("setparam")) {
        ++setParams;
        const std::string_view ref = fcd::Trim(set.attribute("ref").value());
        if (facts.sids.count(ref) == 0) {
            context.Report(set, "setparam \"" + std::string(ref) + "\" names no parameter of the effect");
        }
    }
    const size_t elements = std::max<size_t>(facts.elements, 1);
    if (setParams + 1 > copies.budget / elements) {
        if (!copies.budgetReported) {
            context.Report(instance,
                           "setparams of this and further materials are not applied: their effect copies "
                           "exceed the work allowed for them");
            copies.budgetReported = true;
        }
        copies.budget = 0;
        return effect;
    }
    copies.budget -= elements * (setParams + 1);
    std::unique_ptr<FCDEffect> own = LoadEffect(context, element, instance);
    own->daeId.clear();
    return context.document->effects.Add(std::move(own));
}

}  // namespace

namespace fcd {

void LoadEffectLibrary(LoadContext& context) {
    for (const pugi::xml_node library : context.root.children("library_effects")) {
        for (const pugi::xml_node element : library.children("effect")) {
            context.document->effects.Add(LoadEffect(context, element, {}));
        }
    }
}

void LoadMaterialLibrary(LoadContext& context) {
    EffectCopies copies;
    for (const pugi::xml_node library : context.root.children("library_materials")) {
        for (const pugi::xml_node element : library.children("material")) {
            auto material = std::make_unique<FCDMaterial>();
            fcd::ReadIdAndName(element, *material);
            const pugi::xml_node instance = element.child("instance_effect");
            const std::string_view url = instance.attribute("url").value();
            const std::string_view id = LocalId(url);
            if (!id.empty()) {
                material->effect = context.document->effects.FindDaeId(std::string(id));
                if (material->effect) {
                    material->effect = EffectWithSetParams(context, copies, instance, material->effect);
                } else {
                    context.Report(instance, "effect \"" + std::string(url) + "\" not found");
                }
            } else if (IsExternalUri(url)) {
                material->effect =
                    static_cast<FCDEffect*>(FindExternalEntity(context, url, FCDEntity::EFFECT, instance));
                if (material->effect != nullptr && instance.child("setparam")) {
                    // Naming this document by its file leads to its own effects, whose copies can be made.
                    if (context.document->effects.FindDaeId(material->effect->daeId) == material->effect) {
                        material->effect = EffectWithSetParams(context, copies, instance, material->effect);
                    } else {
                        context.Report(instance, "setparams on an effect of another document are not applied");
                    }
                }
            } else if (!instance) {
                context.Report(element, "material without an effect");
            } else {
                context.Report(instance, "material whose <instance_effect> names no effect");
            }
            ParseExtra(element, material->extra);
            context.document->materials.Add(std::move(material));
        }
    }
}

namespace {

// The first contributor's authoring tool, as the reader takes it.
std::string_view AuthoringTool(const LoadContext& context) {
    const FCDAsset* asset = context.document->asset.get();
    const FCDAssetContributor* first = asset != nullptr ? asset->GetContributor(0) : nullptr;
    return first != nullptr ? std::string_view(first->authoringTool) : std::string_view();
}

// A profile that names no opaque mode and that COLLADA 1.4.1's A_ONE rule would leave a wholly clear
// plain surface (no transparency texture), or null.
pugi::xml_node WhollyClearWithoutMode(const LoadContext& context) {
    for (const auto& [profile, transparency] : context.transparencyWithoutMode) {
        if (profile->hasTransparency && profile->GetTextureCount(FUDaeTextureChannel::TRANSPARENT) == 0 &&
            profile->GetOpacity() == 0.0f) {
            return transparency;
        }
    }
    return {};
}

}  // namespace

// Exporters that wrote <transparency> as the amount of transparency, in the profiles that name no opaque
// mode (every one that names one is read by its mode):
// - COLLADA 1.4.0 had no opaque modes, and its exporters (the FBX exporter, Blender's of that time) wrote
//   0 for an opaque surface; MeshLab writes <transparent>0 0 0 1</transparent> with <transparency>0 for
//   every surface. By the A_ONE rule that COLLADA 1.4.1 made the default, such a surface is clear. A 1.4.0
//   or MeshLab document in which that rule would make a plain surface wholly clear is read with 0 as
//   opaque (RGB_ZERO) in all its profiles that name no mode, and says so once.
// - Early SketchUp versions wrote the opacity itself there. SketchUp 8 to 15 write an opaque mode on
//   every <transparent> and values COLLADA's formulas read right (a plain surface writes none; a glass
//   of diffuse alpha 0.502 writes RGB_ZERO 0.498). So only a SketchUp profile that names no mode and
//   whose reading is below opaque is inverted (A_ZERO): the inversion never clears what the document's
//   own reading makes opaque.
// Other documents keep the rule.
void ReadTransparencyAsWritten(LoadContext& context) {
    const std::string_view tool = AuthoringTool(context);
    if (tool.find("SketchUp") != std::string_view::npos) {
        pugi::xml_node inverted;
        for (const auto& [profile, transparency] : context.transparencyWithoutMode) {
            if (!profile->hasTransparency || profile->GetOpacity() >= 1.0f) continue;
            profile->transparencyMode = FCDEffectStandard::A_ZERO;
            if (!inverted) inverted = transparency;
        }
        if (inverted) {
            context.Report(inverted,
                           "<transparency> without an opaque mode is read as the amount of transparency "
                           "(A_ZERO), as early SketchUp versions wrote it");
        }
        return;
    }
    const bool collada140 = std::string_view(context.root.attribute("version").value()) == "1.4.0";
    const bool meshLab = tool.find("MeshLab") != std::string_view::npos;
    if (!collada140 && !meshLab) return;
    const pugi::xml_node clear = WhollyClearWithoutMode(context);
    if (!clear) return;
    for (const auto& entry : context.transparencyWithoutMode)
        entry.first->transparencyMode = FCDEffectStandard::RGB_ZERO;
    context.Report(clear, std::string("<transparency> is read with 0 as opaque (RGB_ZERO), as ") +
                              (collada140 ? "COLLADA 1.4.0 exporters wrote it" : "MeshLab writes it") +
                              ": by COLLADA 1.4.1's A_ONE rule this surface would be clear");
}

}  // namespace fcd

float FCDEffectStandard::GetOpacity() const {
    if (!hasTransparent && !hasTransparency) return 1.0f;
    float opacity = 1.0f;
    switch (transparencyMode) {
        case A_ONE: opacity = transparentColor.w * transparency; break;
        case RGB_ZERO: opacity = 1.0f - Luminance(transparentColor) * transparency; break;
        case A_ZERO: opacity = 1.0f - transparentColor.w * transparency; break;
        case RGB_ONE: opacity = Luminance(transparentColor) * transparency; break;
    }
    // A factor or colour that is not a number tells nothing: the surface stays opaque.
    if (std::isnan(opacity)) return 1.0f;
    // Out-of-range factors in a file do not make a surface more than opaque or less than clear.
    return std::clamp(opacity, 0.0f, 1.0f);
}

size_t FCDEffectStandard::GetTextureCount(FUDaeTextureChannel::Channel channel) const {
    return GetTextureBucket(channel).size();
}

FCDTexture* FCDEffectStandard::GetTexture(FUDaeTextureChannel::Channel channel, size_t index) const {
    const auto& bucket = GetTextureBucket(channel);
    if (index >= bucket.size()) {
        FUAssertion::OnAssertionFailed("texture index " + std::to_string(index) + " out of range");
        return nullptr;
    }
    return bucket[index].get();
}

const std::vector<std::unique_ptr<FCDTexture>>& FCDEffectStandard::GetTextureBucket(
    FUDaeTextureChannel::Channel channel) const {
    if (channel < 0 || channel >= FUDaeTextureChannel::COUNT) {
        FUAssertion::OnAssertionFailed("texture channel " + std::to_string(static_cast<int>(channel)) +
                                       " out of range");
        return kNoTextures;
    }
    return textures[channel];
}
