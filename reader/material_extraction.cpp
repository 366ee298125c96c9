// One material binding turned into a material subset with Direct3D 9 fixed-function texture stages.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/fcollada/FCollada.h"
#include "reader/reading_context.h"

namespace {

// Generated texture coordinates (camera-space normal / reflection vector) on coordinate set 1.
constexpr int32_t kNormalTexCoords = D3D::TSS_TCI_CAMERASPACENORMAL | 1;
constexpr int32_t kReflectionTexCoords = D3D::TSS_TCI_CAMERASPACEREFLECTIONVECTOR | 1;

const FCDETechnique* FindTechnique(const FCDTexture* texture, const char* profile) {
    if (texture == nullptr || texture->GetExtra() == nullptr) return nullptr;
    const FCDEType* type = texture->GetExtra()->GetDefaultType();
    return type != nullptr ? type->FindTechnique(profile) : nullptr;
}

float ParameterOr(const FCDETechnique* technique, const char* name, float fallback) {
    const FCDENode* parameter = technique->FindParameter(name);
    return parameter != nullptr ? FUStringConversion::ToFloat(parameter->GetContent()) : fallback;
}

const FCDTexture* FirstTexture(const FCDEffectStandard* profile, FUDaeTextureChannel::Channel channel) {
    return profile->GetTextureCount(channel) > 0 ? profile->GetTexture(channel, 0) : nullptr;
}

bool ImageFile(const FCDTexture* texture, std::string& file) {
    if (texture == nullptr || texture->GetImage() == nullptr) return false;
    file = texture->GetImage()->GetFilename();
    return true;
}

void SetColor(TextureStage& stage, int32_t op, int32_t arg1, int32_t arg2) {
    stage.colorOp = op;
    stage.colorArg1 = arg1;
    stage.colorArg2 = arg2;
}

void SetAlpha(TextureStage& stage, int32_t op, int32_t arg1, int32_t arg2) {
    stage.alphaOp = op;
    stage.alphaArg1 = arg1;
    stage.alphaArg2 = arg2;
}

Color4 ToColor(const FMVector4& c) { return Color4{c.x, c.y, c.z, c.w}; }

}  // namespace

void DefaultMaterial(MaterialSubset& subset) {
    subset.name = kDefaultMaterialName;
    subset.diffuse = Color4{0.6f, 0.6f, 0.6f, 1.0f};
    subset.emissive = Color4{0, 0, 0, 1};
    subset.specular = Color4{0, 0, 0, 1};
    subset.power = 1.0f;
    subset.opacity = 1.0f;
    subset.alphaBlend = false;
    subset.sourceBlend = D3D::BLEND_SRCALPHA;
    subset.destBlend = D3D::BLEND_INVSRCALPHA;
}

float TextureAmount(const FCDTexture* texture) {
    const FCDETechnique* technique = FindTechnique(texture, "MAX3D");
    return technique != nullptr ? ParameterOr(technique, "amount", 1.0f) : 1.0f;
}

D3DXMATRIX TextureMatrixOf(const FCDTexture* texture) {
    D3DXMATRIX matrix = D3DXMATRIX::Identity();
    const FCDETechnique* technique = FindTechnique(texture, "MAYA");
    if (technique == nullptr) return matrix;
    matrix.m[0][0] = ParameterOr(technique, "repeatU", 1.0f);
    matrix.m[1][1] = ParameterOr(technique, "repeatV", 1.0f);
    matrix.m[3][0] = ParameterOr(technique, "offsetU", 0.0f);
    matrix.m[3][1] = ParameterOr(technique, "offsetV", 0.0f);
    return matrix;
}

int32_t TexCoordIndexOf(const FCDMaterialInstance* instance, const FCDTexture* texture) {
    const std::string semantic = texture != nullptr ? texture->GetTexCoordSemantic() : std::string{};
    const FCDMaterialInstanceBindVertexInput* binding =
        instance != nullptr ? instance->FindVertexInputBinding(semantic.c_str()) : nullptr;
    int32_t set = 0;
    if (binding != nullptr) {
        set = binding->inputSet;
    } else if (semantic.size() >= 8) {
        // Exporters name the sets CHANNEL1, CHANNEL2, ...: the number follows seven characters.
        for (size_t i = 7; i < semantic.size() && std::isdigit(static_cast<unsigned char>(semantic[i])); ++i) {
            if (set > 100000) break;
            set = set * 10 + (semantic[i] - '0');
        }
    }
    const FCDGeometryPolygons* target = instance != nullptr ? instance->GetGeometryTarget() : nullptr;
    if (target == nullptr) return 0;
    std::vector<FCDGeometryPolygonsInput*> inputs;
    target->FindInputs(FUDaeGeometryInput::TEXCOORD, inputs);
    for (size_t i = 0; i < inputs.size() && i < static_cast<size_t>(kTexCoordSets); ++i) {
        if (inputs[i] != nullptr && inputs[i]->GetSet() == set) return static_cast<int32_t>(i);
    }
    return 0;
}

namespace {

void ReadColors(const FCDEffectStandard* profile, MaterialSubset& subset) {
    subset.diffuse = ToColor(profile->GetDiffuseColor());
    if (profile->IsEmissionFactor()) {
        const float f = profile->GetEmissionFactor();
        subset.emissive = Color4{f * subset.diffuse.r, f * subset.diffuse.g, f * subset.diffuse.b, 1.0f};
    } else {
        subset.emissive = ToColor(profile->GetEmissionColor());
    }
    subset.specular = ToColor(profile->GetSpecularColor());

    const float shininess = profile->GetShininess();
    if (std::fabs(shininess) < 0.0001f) {
        subset.power = 1.0f;
    } else {
        const float power = std::pow(1.6f, 10.0f * shininess);
        subset.power = power > 100.0f ? 100.0f : power;
    }
}

// Whether the transparency mode scales opacity by the texture's value (A_ONE, RGB_ONE) rather than
// subtracting it (RGB_ZERO, A_ZERO).
bool ScalesOpacity(const FCDEffectStandard* profile) {
    const auto mode = profile->GetTransparencyMode();
    return mode == FCDEffectStandard::A_ONE || mode == FCDEffectStandard::RGB_ONE;
}

// The opacity the constants give where the transparency is a texture: the texture, which varies over
// the surface, counts as opaque, leaving the factor where the mode scales an opaque texture's value
// (A_ONE, RGB_ONE) and full opacity where it subtracts it (RGB_ZERO, A_ZERO). A surface whose
// transparency lives in a texture blends by the texture where a stage carries it; it is never hidden
// outright.
float TexturedTransparencyOpacity(const FCDEffectStandard* profile) {
    const float factor = profile->GetTranslucencyFactor();
    if (!ScalesOpacity(profile) || std::isnan(factor)) return 1.0f;
    return std::clamp(factor, 0.0f, 1.0f);
}

// Opacity and blending. The document library reads <transparency> as the exporter wrote it (early
// SketchUp versions among them).
void ReadBlending(const FCDEffectStandard* profile, MaterialSubset& subset) {
    const float opacity = profile->GetOpacity();

    const FCDTexture* transparent = FirstTexture(profile, FUDaeTextureChannel::TRANSPARENT);
    subset.alphaBlend = opacity < 1.0f || transparent != nullptr;
    subset.sourceBlend = D3D::BLEND_SRCALPHA;
    subset.destBlend = D3D::BLEND_INVSRCALPHA;
    subset.opacity = transparent != nullptr ? TexturedTransparencyOpacity(profile) : opacity;
}

// The diffuse textures from the first stage on; returns the next free stage. `factorBlended` tells
// whether a layer blends by the texture factor.
size_t ReadDiffuseStages(const FCDMaterialInstance* instance, const FCDEffectStandard* profile, bool baked,
                         MaterialSubset& subset, bool& factorBlended) {
    std::string transparentFile;
    const bool transparentHasImage =
        ImageFile(FirstTexture(profile, FUDaeTextureChannel::TRANSPARENT), transparentFile);

    factorBlended = false;
    const size_t diffuseCount = profile->GetTextureCount(FUDaeTextureChannel::DIFFUSE);
    size_t b = 0;
    for (; b < diffuseCount && b < static_cast<size_t>(kTextureStages); ++b) {
        const FCDTexture* diffuse = profile->GetTexture(FUDaeTextureChannel::DIFFUSE, b);
        if (diffuse == nullptr) continue;
        TextureStage& stage = subset.stages[b];
        std::string file;
        const bool hasImage = ImageFile(diffuse, file);
        if (subset.alphaBlend) {
            // The same image in the transparent channel: its alpha adds to the diffuse alpha.
            if (transparentHasImage && hasImage && file == transparentFile) {
                SetAlpha(stage, D3D::TOP_ADDSMOOTH, D3D::TA_DIFFUSE, D3D::TA_TEXTURE);
            } else {
                SetAlpha(stage, D3D::TOP_MODULATE, D3D::TA_CURRENT, D3D::TA_TEXTURE);
            }
        }
        const float amount = TextureAmount(diffuse);
        if (amount == 0.0f && b >= 2) {
            // A texture without weight of its own is the previous layer's alpha mask.
            TextureStage& previous = subset.stages[b - 1];
            if (hasImage) previous.alphaFile = file;
            SetColor(previous, D3D::TOP_BLENDTEXTUREALPHA, D3D::TA_TEXTURE, D3D::TA_CURRENT);
            continue;
        }
        if (hasImage) stage.file = file;
        stage.texCoordIndex = TexCoordIndexOf(instance, diffuse);
        stage.textureMatrix = TextureMatrixOf(diffuse);
        if (b == 0 || (baked && b == diffuseCount - 1)) {
            SetColor(stage, D3D::TOP_MODULATE, D3D::TA_CURRENT, D3D::TA_TEXTURE);
        } else {
            SetColor(stage, D3D::TOP_BLENDFACTORALPHA, D3D::TA_CURRENT, D3D::TA_TEXTURE);
            subset.textureFactor = 1.0f - amount;
            factorBlended = true;
        }
    }
    return b;
}

// A stage that applies `texture` by `op` to what the stages before it made, on the texture's own
// coordinates.
void SetTextureStage(TextureStage& stage, const FCDMaterialInstance* instance, const FCDTexture* texture, int32_t op) {
    ImageFile(texture, stage.file);
    SetColor(stage, op, D3D::TA_CURRENT, D3D::TA_TEXTURE);
    stage.texCoordIndex = TexCoordIndexOf(instance, texture);
    stage.textureMatrix = TextureMatrixOf(texture);
}

// The emission texture at stage `b`, added to the lit colour as light of the surface's own; returns the
// next free stage. A `<constant>` surface shows it as it is, since nothing else lights it.
size_t ReadEmissionStage(const FCDMaterialInstance* instance, const FCDEffectStandard* profile, size_t b,
                         MaterialSubset& subset) {
    const FCDTexture* emission = FirstTexture(profile, FUDaeTextureChannel::EMISSION);
    if (emission == nullptr || b >= static_cast<size_t>(kTextureStages)) return b;
    SetTextureStage(subset.stages[b], instance, emission, D3D::TOP_ADD);
    return b + 1;
}

// The bump texture at stage `b` and the light map it needs after it; returns the next free stage.
size_t ReadBumpStages(const FCDMaterialInstance* instance, const FCDEffectStandard* profile, size_t b,
                      MaterialSubset& subset) {
    const FCDTexture* bump = FirstTexture(profile, FUDaeTextureChannel::BUMP);
    if (bump == nullptr || b >= static_cast<size_t>(kTextureStages)) return b;
    TextureStage& stage = subset.stages[b];
    SetTextureStage(stage, instance, bump, D3D::TOP_BUMPENVMAP);
    stage.isBumpMap = 1;
    stage.bumpFactor = 0.5f * TextureAmount(bump);
    ++b;
    if (b == static_cast<size_t>(kTextureStages)) return b;
    // The bumped environment needs a light map to show on: the built-in image.
    TextureStage& light = subset.stages[b];
    light.file.assign(1, kBuiltInImageMarker);
    SetColor(light, D3D::TOP_MODULATE, D3D::TA_CURRENT, D3D::TA_TEXTURE);
    light.texCoordIndex = kNormalTexCoords;
    return b;
}

// The reflection texture at stage `b`, if one is free.
void ReadReflectionStage(const FCDEffectStandard* profile, size_t b, bool factorBlended, MaterialSubset& subset) {
    const FCDTexture* reflection = FirstTexture(profile, FUDaeTextureChannel::REFLECTION);
    if (b >= static_cast<size_t>(kTextureStages) || reflection == nullptr) return;
    TextureStage& stage = subset.stages[b];
    ImageFile(reflection, stage.file);
    if (!factorBlended) {
        SetColor(stage, D3D::TOP_BLENDFACTORALPHA, D3D::TA_CURRENT, D3D::TA_TEXTURE);
        subset.textureFactor = 1.0f - TextureAmount(reflection);
    } else if (!subset.alphaBlend) {
        SetColor(stage, D3D::TOP_BLENDDIFFUSEALPHA, D3D::TA_CURRENT, D3D::TA_TEXTURE);
        subset.opacity = 1.0f - TextureAmount(reflection);
    }
    stage.texCoordIndex = kReflectionTexCoords;
    stage.textureMatrix = TextureMatrixOf(reflection);
}

// A transparency image that is not the diffuse image, so that the host blends by it: the alpha image of
// the first diffuse stage where that stage holds an image and no alpha image yet, else a stage of its own
// at `b` that keeps the colour and takes its alpha from the image. The host's alpha image is the opacity
// (the image's alpha, else its brightness), so only a mode that scales opacity by the texture is carried.
// Returns the next free stage; `b` when the image has no stage, which ReportTexturesLeftOut then names.
size_t ReadTransparencyStage(const FCDMaterialInstance* instance, const FCDEffectStandard* profile, size_t b,
                             MaterialSubset& subset) {
    const FCDTexture* transparent = FirstTexture(profile, FUDaeTextureChannel::TRANSPARENT);
    std::string file;
    if (!ImageFile(transparent, file) || !ScalesOpacity(profile)) return b;
    for (const TextureStage& stage : subset.stages) {
        if (stage.alphaOp == D3D::TOP_ADDSMOOTH && stage.file == file) return b;  // the diffuse image's own alpha
    }
    TextureStage& first = subset.stages[0];
    if (b > 0 && !first.file.empty() && first.alphaFile.empty() && first.colorOp == D3D::TOP_MODULATE) {
        first.alphaFile = file;
        return b;
    }
    if (b >= static_cast<size_t>(kTextureStages)) return b;
    TextureStage& stage = subset.stages[b];
    stage.file = file;
    SetColor(stage, D3D::TOP_SELECTARG1, D3D::TA_CURRENT, D3D::TA_CURRENT);
    SetAlpha(stage, D3D::TOP_MODULATE, D3D::TA_CURRENT, D3D::TA_TEXTURE);
    stage.texCoordIndex = TexCoordIndexOf(instance, transparent);
    stage.textureMatrix = TextureMatrixOf(transparent);
    return b + 1;
}

// Names, once per document, the textures no stage carries: those of channels the host's stages have no
// operation for, and a transparency image for which no stage was free.
void ReportTexturesLeftOut(ImportReports& reports, const FCDEffectStandard* profile, const MaterialSubset& subset) {
    using FUDaeTextureChannel::Channel;
    static const Channel kUncarried[] = {FUDaeTextureChannel::AMBIENT,       FUDaeTextureChannel::DISPLACEMENT,
                                         FUDaeTextureChannel::FILTER,        FUDaeTextureChannel::REFRACTION,
                                         FUDaeTextureChannel::SHININESS,     FUDaeTextureChannel::SPECULAR,
                                         FUDaeTextureChannel::SPECULAR_LEVEL};
    for (Channel channel : kUncarried) {
        if (profile->GetTextureCount(channel) == 0) continue;
        reports.Once("channel textures",
                     "textures of the ambient, specular, shininess and other channels "
                     "are left out: the host's stages carry diffuse, emission, bump "
                     "and reflection textures");
        break;
    }
    std::string transparentFile;
    if (!ImageFile(FirstTexture(profile, FUDaeTextureChannel::TRANSPARENT), transparentFile)) return;
    for (const TextureStage& stage : subset.stages) {
        if (stage.file == transparentFile || stage.alphaFile == transparentFile) return;
    }
    if (!ScalesOpacity(profile)) {
        reports.Once("subtracted transparency textures",
                     "transparency images of the RGB_ZERO and A_ZERO modes are left out: the host's alpha images "
                     "are opacity, not its complement; such a surface blends by its constant opacity and the "
                     "diffuse image's alpha");
        return;
    }
    reports.Once("transparency textures",
                 "a transparency image is left out where all eight texture stages "
                 "are taken: such a surface blends by its constant opacity and the "
                 "diffuse image's alpha");
}

// The stages' images where FileSearch finds them, by the images the profile's textures name.
void LocateStageImages(ReadingContext& context, const FCDEffectStandard* profile, MaterialSubset& subset) {
    std::map<std::string, const FCDImage*> images;
    for (int channel = 0; channel < FUDaeTextureChannel::COUNT; ++channel) {
        for (const auto& texture : profile->GetTextureBucket(static_cast<FUDaeTextureChannel::Channel>(channel))) {
            if (texture != nullptr && texture->GetImage() != nullptr)
                images.emplace(texture->GetImage()->GetFilename(), texture->GetImage());
        }
    }
    for (TextureStage& stage : subset.stages) {
        for (std::string* file : {&stage.file, &stage.alphaFile}) {
            const auto image = images.find(*file);
            if (image != images.end()) *file = context.images.Locate(image->second, context.reports);
        }
    }
}

const char* Where(FoundWhere where) {
    switch (where) {
        case FoundWhere::BelowDocument: return "in the document's folder or a folder below it";
        case FoundWhere::BesideDocument: return "in a folder beside the document's";
        default: return "";
    }
}

}  // namespace

std::string ImageLocator::Locate(const FCDImage* image, ImportReports& reports) {
    if (const auto known = located_.find(image); known != located_.end()) return known->second;
    const std::string& written = image->GetFilename();
    const FoundFile found = search_.Find(written, image->GetDocumentFolder(), image->GetArchiveFolder());
    std::string located = found.path.empty() ? written : found.path;
    located_.emplace(image, located);
    if (found.where == FoundWhere::AtItsPath || written.empty()) return located;
    const std::string kind = "image " + written;
    const std::string shown = ShownPath(written);
    if (found.where != FoundWhere::Nowhere) {
        reports.Once(kind, "image \"" + shown + "\" is not at its path; found \"" + ShownPath(found.path) + "\" " +
                               Where(found.where));
        return located;
    }
    std::string tried = "\"" + shown + "\"";
    if (!found.belowFolder.empty()) {
        tried +=
            ", then \"" + found.name + "\" in any letter case in " + found.belowFolder + " and the folders below it";
    }
    if (!found.besideFolder.empty()) tried += ", and in the other folders of " + found.besideFolder;
    if (found.searchCut) {
        tried += " (the search stopped after " + std::to_string(FileSearch::kMaxFolders) + " folders)";
    }
    reports.Once(kind, "image \"" + shown + "\" not found: tried " + tried);
    return located;
}

bool ExtractMaterial(ReadingContext& context, const FCDMaterialInstance* instance, MaterialSubset& subset,
                     const std::string& symbol) {
    if (instance == nullptr) return false;
    const FCDMaterial* material = instance->GetMaterial();
    if (material == nullptr) {
        if (context.document == nullptr || context.document->GetMaterialLibrary() == nullptr) return false;
        material = context.document->GetMaterialLibrary()->FindDaeId(symbol);
        if (material == nullptr) return false;
    }
    const bool baked = instance->GetSemantic().find("baked") != std::string::npos;

    const FCDEffect* effect = material->GetEffect();
    if (effect == nullptr) return false;
    const auto* profile = dynamic_cast<const FCDEffectStandard*>(effect->FindProfile(FUDaeProfileType::COMMON));
    if (profile == nullptr) return false;
    subset.name = effect->GetName();

    ReadColors(profile, subset);
    ReadBlending(profile, subset);
    bool factorBlended = false;
    size_t stage = ReadDiffuseStages(instance, profile, baked, subset, factorBlended);
    stage = ReadTransparencyStage(instance, profile, stage, subset);
    stage = ReadEmissionStage(instance, profile, stage, subset);
    stage = ReadBumpStages(instance, profile, stage, subset);
    ReadReflectionStage(profile, stage, factorBlended, subset);
    ReportTexturesLeftOut(context.reports, profile, subset);
    LocateStageImages(context, profile, subset);
    return true;
}
