// Library entry points, the document, reporting, and loading a document in two steps: its text
// (fcd_document_text.cpp), then the document built from the text by the stages (fcd_stages.h).

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <system_error>
#include <thread>

#include "platform/fcollada/fast_loader/fcd_text_rules.h"
#include "platform/fcollada/fcd_archive.h"
#include "platform/fcollada/fcd_document_text.h"
#include "platform/fcollada/fcd_external.h"
#include "platform/fcollada/fcd_stages.h"

namespace {

FUAssertionCallback g_assertionCallback = nullptr;
int g_initializeCount = 0;

std::string AbsoluteFolderOf(const std::string& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), error);
    if (error) absolute = std::filesystem::path(path);
    std::string folder = absolute.lexically_normal().parent_path().string();
    if (folder.empty() || (folder.back() != '/' && folder.back() != '\\')) folder += '/';
    return folder;
}

// The scene shown where the scene graph alone cannot choose it: one in another document that the
// <scene> instances ("lib.dae#main"), or the one an archive's manifest names ("scene.dae#main"),
// which is found among the document's own scenes or is the one its <scene> shows.
void ChooseShownScene(LoadContext& context, const std::string& manifestScene) {
    FCDocument& document = *context.document;
    const pugi::xml_node instance = context.root.child("scene").child("instance_visual_scene");
    const std::string_view url = instance.attribute("url").value();
    if (fcd::IsExternalUri(url)) document.visualSceneRoot = fcd::FindExternalVisualScene(context, url, instance);
    if (manifestScene.empty()) return;
    if (document.visualSceneRoot != nullptr && document.visualSceneRoot->GetDaeId() == manifestScene) return;
    if (FCDSceneNode* named = fcd::FindVisualScene(document, manifestScene)) {
        document.visualSceneRoot = named;
        return;
    }
    context.Report(context.root, "the archive's manifest names visual scene \"" + manifestScene +
                                     "\", which the document lacks; its own scene is shown");
}

void ReportUndefinedEntities(const LoadContext& context, const fcd::UndefinedEntities& entities,
                             const std::string& first) {
    std::string message = context.path + ":" + std::to_string(context.LineOf(entities.firstOffset)) + ": entity \"&" +
                          first + ";\" is not one XML defines; it is kept as written";
    if (entities.count > 1) message += " (" + std::to_string(entities.count) + " such references in the document)";
    FUAssertion::OnAssertionFailed(message);
}

// What the host has no place for is named once per document, so that a document holding nothing else
// does not come in as an empty scene without a word. Several clips play as the one timeline the host
// keeps per node.
void ReportContentLeftOut(const LoadContext& context) {
    struct Kind {
        const char* name;
        const char* why;
        std::initializer_list<const char*> elements;  // of <COLLADA>, then the one of <scene>
    };
    static const Kind kinds[] = {
        {"kinematics",
         "the host holds no joints, limits or kinematic chains",
         {"library_joints", "library_kinematics_models", "library_articulated_systems", "library_kinematics_scenes",
          "instance_kinematics_scene"}},
        {"physics",
         "the host simulates no rigid bodies",
         {"library_physics_materials", "library_physics_models", "library_physics_scenes", "library_force_fields",
          "instance_physics_scene"}},
    };
    const pugi::xml_node scene = context.root.child("scene");
    std::vector<std::pair<const Kind*, pugi::xml_node>> found;
    for (const Kind& kind : kinds) {
        for (const char* name : kind.elements) {
            pugi::xml_node element = context.root.child(name);
            if (!element) element = scene.child(name);
            if (element) {
                found.emplace_back(&kind, element);
                break;
            }
        }
    }
    // "Only" when nothing else could have been shown, and no scene was named (its absence is reported).
    const FCDocument& document = *context.document;
    if (document.visualSceneRoot == nullptr && !found.empty() && !document.HoldsSceneContent() &&
        !document.sceneNamesVisualScene) {
        std::string what = found.front().first->name, why = found.front().first->why;
        if (found.size() > 1) {
            what += std::string(" and ") + found[1].first->name;
            why += std::string("; ") + found[1].first->why;
        }
        context.Report(found.front().second,
                       "the document holds " + what + " only, which is left out (" + why + "): nothing is imported");
    } else {
        for (const auto& [kind, element] : found) {
            context.Report(element, std::string(kind->name) + " are left out: " + kind->why);
        }
    }
    size_t clips = 0;
    pugi::xml_node firstClip;
    for (const pugi::xml_node library : context.root.children("library_animation_clips")) {
        for (const pugi::xml_node clip : library.children("animation_clip")) {
            if (clips++ == 0) firstClip = clip;
        }
    }
    if (clips > 1) {
        context.Report(firstClip, std::to_string(clips) +
                                      " animation clips play as one animation: the host keeps one timeline, and "
                                      "every curve is sampled over it");
    }
}

void ClearDocument(FCDocument& document) {
    document.asset.reset();
    document.visualSceneRoot = nullptr;
    document.sceneNamesVisualScene = false;
    document.nodes = {};
    document.geometries = {};
    document.controllers = {};
    document.materials = {};
    document.effects = {};
    document.images = {};
    document.lights = {};
    document.cameras = {};
    document.curves.clear();
    document.localAssets.clear();
    document.externals.reset();
    document.unpackedFiles.reset();
    document.unpackedFolder.clear();
}

// A top document starts afresh: its own cache of the documents its references load, and of unpacked
// archives.
void PrepareTopDocument(FCDocument& document) {
    ClearDocument(document);
    document.asset = std::make_unique<FCDAsset>();
    document.externals = std::make_unique<FCDDocumentCache>();
    document.externals->frame = document.asset.get();
    document.externals->parallelArraysFrom = document.parallelArraysFrom;
    document.unpackedFiles = std::make_shared<FCDUnpackedFiles>();
    document.externals->unpacked = document.unpackedFiles;
}

// The text parsed in place into `context.root`, its <COLLADA>; what needs the text as written is found
// first. False, after a report, for text that is not XML or not COLLADA.
bool ParseText(LoadContext& context, fcd::DocumentText& text) {
    // Line starts come from the text before the parser rewrites it in place: found here, or by the
    // second thread while it reads the same bytes.
    if (context.prefetch.Running()) {
        context.linesFromPrefetch = true;
    } else {
        context.lines = {};
        fcd::AddLineStarts(text.data, text.size, 0, context.lines);
        context.linesKnown = true;
    }

    // Found before the parser rewrites the text; reported once the document is known to be COLLADA.
    const fcd::UndefinedEntities entities = fcd::FindUndefinedEntities(text.data, text.size);
    const std::string firstEntity(entities.firstName);

    const size_t size = text.size;
    context.text = text.data;
    context.textSize = size;
    context.textBlock = std::move(text.block);
    const pugi::xml_parse_result parsed =
        context.xml.load_buffer_inplace(context.textBlock.data(), size, pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        const size_t offset = parsed.offset < 0 ? 0 : static_cast<size_t>(parsed.offset);
        const size_t line = context.LineOf(offset);
        std::string message = context.path;
        message.append(":").append(std::to_string(line)).append(": ").append(parsed.description());
        FUAssertion::OnAssertionFailed(message);
        return false;
    }
    context.root = context.xml.document_element();
    if (!context.root || std::strcmp(context.root.name(), "COLLADA") != 0) {
        context.Report(context.root, "not a COLLADA document");
        return false;
    }
    if (entities.count > 0) ReportUndefinedEntities(context, entities, firstEntity);
    return true;
}

// The second step of a load: the document built from its text by the stages, in order. `context` names
// the document and the cache; its second thread, if running, reads the same text from the file.
bool BuildDocument(LoadContext& context, fcd::DocumentText& text) {
    FCDocument& document = *context.document;
    FCDDocumentCache& cache = *context.cache;
    context.path = text.name;
    context.documentFolder = AbsoluteFolderOf(text.file);
    {
        std::error_code error;
        const auto absolute = std::filesystem::absolute(std::filesystem::path(text.file), error);
        document.fileUrl = error ? text.file : absolute.lexically_normal().string();
    }
    // While this document loads, a reference back to it is a cycle.
    cache.loading.push_back(fcd::DocumentKey(document.fileUrl));
    struct LoadingGuard {
        std::vector<std::string>& loading;
        ~LoadingGuard() { loading.pop_back(); }
    } loadingGuard{cache.loading};

    if (!ParseText(context, text)) return false;

    if (context.prefetch.Running()) {
        // The loading thread reads the last arrays while the second thread reads the first.
        std::vector<fcd::ArrayPrefetch::Span> arrays;
        fcd::IndexIds(context, &arrays);
        std::sort(arrays.begin(), arrays.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
        context.prefetch.ShareFromEnd(arrays);
    } else {
        fcd::IndexIds(context, nullptr);
    }
    fcd::LoadAsset(context);
    fcd::LoadImageLibrary(context);
    fcd::LoadEffectLibrary(context);
    fcd::LoadMaterialLibrary(context);
    fcd::ReadTransparencyAsWritten(context);
    fcd::LoadGeometryLibrary(context);
    fcd::LoadControllerLibrary(context);
    fcd::LoadLightLibrary(context);
    fcd::LoadCameraLibrary(context);
    fcd::LoadSceneGraph(context);
    ChooseShownScene(context, text.manifestScene);
    ReportContentLeftOut(context);
    fcd::LoadAnimationLibrary(context);
    fcd::ResolveSceneDependencies(context);
    context.ReportBeyondFloat();
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Library
// ---------------------------------------------------------------------------------------------

void FCollada::Initialize() { ++g_initializeCount; }

void FCollada::Release() {
    if (g_initializeCount > 0) --g_initializeCount;
}

FCDocument* FCollada::NewTopDocument() { return new FCDocument(); }

bool FCollada::LoadDocumentFromFile(FCDocument* document, const char* path) {
    if (!document || !path) {
        FUAssertion::OnAssertionFailed("LoadDocumentFromFile: no document or no path");
        return false;
    }
    PrepareTopDocument(*document);
    return fcd::LoadDocument(*document, path, *document->externals);
}

bool FCollada::LoadDocumentFromMemory(FCDocument* document, const void* text, size_t size, const char* path) {
    if (!document || !path || (!text && size > 0)) {
        FUAssertion::OnAssertionFailed("LoadDocumentFromMemory: no document, no text or no path");
        return false;
    }
    PrepareTopDocument(*document);
    LoadContext context;
    context.document = document;
    context.cache = document->externals.get();
    fcd::DocumentText read;
    if (!fcd::CopyDocumentText(static_cast<const char*>(text), size, path, *document, *context.cache, read))
        return false;
    return BuildDocument(context, read);
}

bool fcd::LoadDocument(FCDocument& document, const std::string& path, FCDDocumentCache& cache) {
    LoadContext context;
    context.document = &document;
    context.cache = &cache;

    // Large float arrays are parsed on a second thread while this one reads and parses the XML.
    if (cache.parallelArraysFrom != FCDocument::kNoParallelArrays) {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(path, error);
        if (!error && size >= cache.parallelArraysFrom && std::thread::hardware_concurrency() != 1)
            context.prefetch.Start(path, static_cast<size_t>(size), document.prefetchHooks);
    }
    fcd::DocumentText text;
    const bool read = fcd::ReadDocumentText(path, document, cache, text);
    // The thread reads the file's bytes, which an archive's root document or converted UTF-16 is not.
    if (!text.asInFile) context.prefetch.Stop();
    if (!read) return false;
    return BuildDocument(context, text);
}

void FUAssertion::SetAssertionFailedCallback(FUAssertionCallback callback) { g_assertionCallback = callback; }

void FUAssertion::OnAssertionFailed(const std::string& message) {
    if (g_assertionCallback) g_assertionCallback(message.c_str());
}

FCDocument::FCDocument() : asset(std::make_unique<FCDAsset>()) {}

FCDocument::~FCDocument() = default;

FCDUnpackedFiles::~FCDUnpackedFiles() {
    for (const std::string& folder : folders) fcd::RemoveUnpackedArchive(folder);
}

// ---------------------------------------------------------------------------------------------
// Small lookups of the object model
// ---------------------------------------------------------------------------------------------

FMMatrix44 FMMatrix44::operator*(const FMMatrix44& other) const {
    FMMatrix44 out;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            out.m[r][c] =
                m[r][0] * other.m[0][c] + m[r][1] * other.m[1][c] + m[r][2] * other.m[2][c] + m[r][3] * other.m[3][c];
        }
    }
    return out;
}

FCDENode* FCDENode::FindParameter(const char* parameterName) const {
    if (!parameterName) return nullptr;
    for (const auto& child : children) {
        if (child->name == parameterName) return child.get();
    }
    return nullptr;
}

FCDETechnique* FCDEType::FindTechnique(const char* profile) const {
    if (!profile) return nullptr;
    for (const auto& technique : techniques) {
        if (technique->name == profile) return technique.get();
    }
    return nullptr;
}

FCDEType* FCDExtra::FindType(const char* typeName) const {
    const std::string_view wanted = typeName ? typeName : "";
    for (const auto& type : types) {
        if (type->name == wanted) return type.get();
    }
    return nullptr;
}

FCDGeometry* FCDGeometryInstance::GetTargetGeometry() const {
    FCDEntity* entity = GetEntity();
    if (!entity) return nullptr;
    if (entity->GetType() == FCDEntity::GEOMETRY) return static_cast<FCDGeometry*>(entity);
    if (entity->GetType() == FCDEntity::CONTROLLER) return static_cast<FCDController*>(entity)->GetBaseGeometry();
    return nullptr;
}

FCDGeometryPolygons* FCDMaterialInstance::GetGeometryTarget() const {
    const FCDGeometry* geometry = owner ? owner->GetTargetGeometry() : nullptr;
    const FCDGeometryMesh* mesh = geometry ? geometry->GetMesh() : nullptr;
    if (!mesh) return nullptr;
    for (const auto& polygons : mesh->polygons) {
        if (polygons->materialSemantic == symbol) return polygons.get();
    }
    return nullptr;
}

const FCDMaterialInstanceBindVertexInput* FCDMaterialInstance::FindVertexInputBinding(const char* semantic) const {
    if (!semantic) return nullptr;
    for (const auto& binding : bindings) {
        if (binding.semantic == semantic) return &binding;
    }
    return nullptr;
}

FCDGeometryPolygonsInput* FCDGeometryPolygons::FindInput(FUDaeGeometryInput::Semantic semantic) const {
    for (const auto& input : inputs) {
        if (input->semantic == semantic) return input.get();
    }
    return nullptr;
}

void FCDGeometryPolygons::FindInputs(FUDaeGeometryInput::Semantic semantic,
                                     std::vector<FCDGeometryPolygonsInput*>& out) const {
    for (const auto& input : inputs) {
        if (input->semantic == semantic) out.push_back(input.get());
    }
}

FCDEffectProfile* FCDEffect::FindProfile(FUDaeProfileType::Type profileType) const {
    for (const auto& profile : profiles) {
        if (profile->type == profileType) return profile.get();
    }
    return nullptr;
}
