// Library entry points, the document, reporting and loading of one file.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <system_error>
#include <thread>

#include "platform/fcollada/fcd_archive.h"
#include "platform/fcollada/fcd_core_load.h"
#include "platform/fcollada/fcd_external.h"
#include "platform/fcollada/fcd_regular_file.h"
#include "platform/fcollada/fcd_source.h"
#include "util/large_buffers.h"

namespace {

FUAssertionCallback g_assertionCallback = nullptr;
int g_initializeCount = 0;

// Reads the whole file into a buffer that the parser then parses in place (the document keeps it).
// The buffer is UTF-8 without a byte-order mark: UTF-16 input (with a mark, or recognised from
// its first character) is converted here so that parse offsets and line numbers refer to it.
struct FileBuffer {
    large_buffers::Block block;
    char* data = nullptr;
    size_t size = 0;
};

bool AllocateBuffer(FileBuffer& buffer, size_t size) {
    if (!buffer.block.Allocate(size + 1)) return false;
    buffer.data = buffer.block.data();
    buffer.size = size;
    buffer.data[size] = 0;
    return true;
}

// Only a regular file is read (see RegularFile).
bool ReadFile(const std::string& path, FileBuffer& buffer) {
    fcd::RegularFile file(path);
    if (!file.IsOpen() || !AllocateBuffer(buffer, file.Size())) return false;
    // The whole file is about to be read into it.
    large_buffers::PopulateSmallPages(buffer.data, buffer.size, buffer.block.size());
    size_t done = 0;
    while (done < buffer.size) {
        const long long got = file.Read(buffer.data + done, buffer.size - done);
        if (got < 0) return false;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    buffer.size = done;
    buffer.data[done] = 0;
    return true;
}

void AppendUtf8(uint32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string Utf16ToUtf8(const char* bytes, size_t size, size_t start, bool bigEndian) {
    std::string out;
    out.reserve(size / 2);
    auto unit = [&](size_t i) -> uint32_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    for (size_t i = start; i + 1 < size; i += 2) {
        uint32_t c = unit(i);
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < size) {
            const uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            } else {
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        AppendUtf8(c, out);
    }
    return out;
}

// Leaves UTF-8 without a byte-order mark in the buffer; `converted` when it is no longer the file's bytes
// (from the mark on).
bool NormalizeEncoding(FileBuffer& buffer, bool& converted) {
    converted = false;
    auto byteAt = [&](size_t i) { return i < buffer.size ? static_cast<unsigned char>(buffer.data[i]) : 0u; };
    if (const size_t mark = fcd::ByteOrderMarkLength(buffer.data, buffer.size)) {
        std::memmove(buffer.data, buffer.data + mark, buffer.size - mark + 1);
        buffer.size -= mark;
        return true;
    }
    if (!fcd::LooksLikeUtf16(buffer.data, buffer.size)) return true;
    // UTF-16 opens with a byte-order mark (FF FE or FE FF) or with '<' and a zero byte in either order:
    // big-endian when the first byte is FE or zero.
    const size_t start = byteAt(0) == 0xFF || byteAt(0) == 0xFE ? 2 : 0;
    const bool bigEndian = byteAt(0) == 0xFE || byteAt(0) == 0;
    converted = true;
    const std::string text = Utf16ToUtf8(buffer.data, buffer.size, start, bigEndian);
    FileBuffer utf8;
    if (!AllocateBuffer(utf8, text.size())) return false;
    std::memcpy(utf8.data, text.data(), text.size());
    buffer = std::move(utf8);
    return true;
}

// Whether `node` lies inside `outer` (or is it).
bool Inside(pugi::xml_node node, pugi::xml_node outer) {
    for (; node; node = node.parent()) {
        if (node == outer) return true;
    }
    return false;
}

// Of the large float arrays of mesh sources, the ones nothing but their own source reads (see
// LoadContext::textsReadOnce): every attribute in the document that names the array is the source's
// accessor's, and every one that names the source lies inside the mesh. An attribute names an id when
// it reads as "#id" or "id", the way FindById reads it.
void FindTextsReadOnce(LoadContext& context, const std::vector<pugi::xml_node>& candidates) {
    struct Named {
        pugi::xml_node array;
        bool isArray = false;
        bool readElsewhere = false;
    };
    std::unordered_map<std::string_view, Named> named;
    for (const pugi::xml_node array : candidates) {
        const std::string_view arrayId = array.attribute("id").value();
        const std::string_view sourceId = array.parent().attribute("id").value();
        // An id given twice could name either element: neither text is given back.
        for (const auto& [id, isArray] : {std::pair{arrayId, true}, std::pair{sourceId, false}}) {
            if (id.empty()) continue;
            const bool taken = named.count(id) != 0;
            named[id] = {array, isArray, taken};
        }
    }
    std::vector<pugi::xml_node> stack{context.root};
    while (!stack.empty()) {
        const pugi::xml_node node = stack.back();
        stack.pop_back();
        for (const pugi::xml_attribute attribute : node.attributes()) {
            if (std::strcmp(attribute.name(), "id") == 0) continue;
            const auto found = named.find(fcd::LocalId(attribute.value()));
            if (found == named.end()) continue;
            Named& target = found->second;
            const pugi::xml_node source = target.array.parent();
            const bool expected =
                target.isArray ? node == target.array || node == source.child("technique_common").child("accessor")
                               : Inside(node, source.parent());
            if (!expected) target.readElsewhere = true;
        }
        for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling()) {
            if (child.type() == pugi::node_element) stack.push_back(child);
        }
    }
    for (const pugi::xml_node array : candidates) {
        bool readOnce = true;
        for (const pugi::xml_node owner : {array, array.parent()}) {
            const auto found = named.find(owner.attribute("id").value());
            if (found != named.end() && found->second.readElsewhere) readOnce = false;
        }
        if (readOnce) context.textsReadOnce.insert(array.child_value());
    }
}

// Once per document, at the first id met again.
void ReportRepeatedIds(const LoadContext& context) {
    if (context.repeatedIds.empty()) return;
    pugi::xml_node second;
    size_t secondOffset = 0;
    for (const auto& [id, all] : context.repeatedIds) {
        const auto offset = static_cast<size_t>(all[1].offset_debug());
        if (!second || offset < secondOffset) second = all[1], secondOffset = offset;
    }
    const std::string_view id = second.attribute("id").value();
    const size_t elements = context.repeatedIds.at(id).size();
    const size_t others = context.repeatedIds.size() - 1;
    context.Report(second, "id \"" + std::string(id) + "\" is given to " + std::to_string(elements) + " elements" +
                               (others == 0 ? std::string()
                                            : ", and " + std::to_string(others) + " more " +
                                                  (others == 1 ? "id is" : "ids are") + " repeated") +
                               "; a reference reads the element of its id nearest to it");
}

// Indexes the elements with ids; also lists the float arrays whose text is large, in text order, when the
// second thread reads them (`arrays` not null), and finds those of them only their mesh source reads.
void IndexIds(LoadContext& context, std::vector<fcd::ArrayPrefetch::Span>* arrays) {
    // Arrays below this many numbers are not worth handing between threads.
    constexpr uint64_t kLargeArray = 16384;
    std::vector<pugi::xml_node> meshArrays;
    // Iterative walk: element nesting in the file is not bounded.
    std::vector<pugi::xml_node> stack{context.root};
    while (!stack.empty()) {
        const pugi::xml_node node = stack.back();
        stack.pop_back();
        if (const pugi::xml_attribute id = node.attribute("id")) {
            const std::string_view key = id.value();
            if (!key.empty()) {
                const auto [first, added] = context.ids.emplace(key, node);
                if (!added) {
                    std::vector<pugi::xml_node>& all = context.repeatedIds[key];
                    if (all.empty()) all.push_back(first->second);
                    all.push_back(node);
                }
            }
        }
        uint64_t declared = 0;
        if (std::strcmp(node.name(), "float_array") == 0 &&
            fcd_source::ReadCount(node.attribute("count"), 0, declared) && declared >= kLargeArray) {
            const char* text = node.child_value();
            size_t offset = 0;
            if (arrays != nullptr && context.TextOffset(text, offset)) {
                const size_t length = std::strlen(text);
                arrays->push_back(
                    {offset, text, length, static_cast<size_t>(std::min<uint64_t>(declared, length / 2 + 1))});
            }
            if (std::strcmp(node.parent().name(), "source") == 0 &&
                std::strcmp(node.parent().parent().name(), "mesh") == 0)
                meshArrays.push_back(node);
        }
        for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling()) {
            if (child.type() == pugi::node_element) stack.push_back(child);
        }
    }
    if (!meshArrays.empty()) FindTextsReadOnce(context, meshArrays);
    ReportRepeatedIds(context);
}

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
    if (context.document->visualSceneRoot == nullptr && !found.empty()) {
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
    ClearDocument(*document);
    document->asset = std::make_unique<FCDAsset>();
    document->externals = std::make_unique<FCDDocumentCache>();
    document->externals->frame = document->asset.get();
    document->externals->parallelArraysFrom = document->parallelArraysFrom;
    document->unpackedFiles = std::make_shared<FCDUnpackedFiles>();
    document->externals->unpacked = document->unpackedFiles;
    return fcd::LoadDocument(*document, path, *document->externals);
}

bool fcd::LoadDocument(FCDocument& loaded, const std::string& path, FCDDocumentCache& cache) {
    FCDocument* document = &loaded;
    LoadContext context;
    context.document = document;
    context.path = path;
    context.cache = &cache;

    // Large float arrays are parsed on a second thread while this one reads and parses the XML.
    if (cache.parallelArraysFrom != FCDocument::kNoParallelArrays) {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(context.path, error);
        if (!error && size >= cache.parallelArraysFrom && std::thread::hardware_concurrency() != 1)
            context.prefetch.Start(context.path, static_cast<size_t>(size), loaded.prefetchHooks);
    }

    FileBuffer file;
    if (!ReadFile(context.path, file)) {
        FUAssertion::OnAssertionFailed(context.path + ": cannot open file");
        return false;
    }
    // An archive is recognised by its content: the document read is its root document, and the
    // archive's images are found beside it in the unpacked folder.
    std::string readPath = context.path;
    FileBuffer rootFile;
    FileBuffer* text = &file;
    std::string manifestScene;
    if (fcd::LooksLikeArchive(file.data, file.size)) {
        context.prefetch.Stop();
        std::string root;
        if (!fcd::UnpackArchive(context.path, file.data, file.size, document->unpackedFolder, root, manifestScene))
            return false;
        if (cache.unpacked) cache.unpacked->folders.push_back(document->unpackedFolder);
        std::error_code error;
        context.path += '/';
        context.path += std::filesystem::relative(root, document->unpackedFolder, error).generic_string();
        readPath = root;
        text = &rootFile;
        if (!ReadFile(readPath, rootFile)) {
            FUAssertion::OnAssertionFailed(context.path + ": cannot open file");
            return false;
        }
    }
    FileBuffer& buffer = *text;
    bool converted = false;
    if (!NormalizeEncoding(buffer, converted)) {
        FUAssertion::OnAssertionFailed(context.path + ": cannot open file");
        return false;
    }
    if (converted) context.prefetch.Stop();
    context.documentFolder = AbsoluteFolderOf(readPath);
    {
        std::error_code error;
        const auto absolute = std::filesystem::absolute(std::filesystem::path(readPath), error);
        document->fileUrl = error ? readPath : absolute.lexically_normal().string();
    }
    // While this document loads, a reference back to it is a cycle.
    cache.loading.push_back(fcd::DocumentKey(document->fileUrl));
    struct LoadingGuard {
        std::vector<std::string>& loading;
        ~LoadingGuard() { loading.pop_back(); }
    } loadingGuard{cache.loading};

    // Line starts come from the text before the parser rewrites it in place: found here, or by the
    // second thread while it reads the same bytes.
    if (context.prefetch.Running()) {
        context.linesFromPrefetch = true;
    } else {
        context.lines = {};
        fcd::AddLineStarts(buffer.data, buffer.size, 0, context.lines);
        context.linesKnown = true;
    }

    // Found before the parser rewrites the text; reported once the document is known to be COLLADA.
    const fcd::UndefinedEntities entities = fcd::FindUndefinedEntities(buffer.data, buffer.size);
    const std::string firstEntity(entities.firstName);

    const size_t size = buffer.size;
    context.text = buffer.data;
    context.textSize = size;
    context.textBlock = std::move(buffer.block);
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

    if (context.prefetch.Running()) {
        // The loading thread reads the last arrays while the second thread reads the first.
        std::vector<fcd::ArrayPrefetch::Span> arrays;
        IndexIds(context, &arrays);
        std::sort(arrays.begin(), arrays.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
        context.prefetch.ShareFromEnd(arrays);
    } else {
        IndexIds(context, nullptr);
    }
    fcd::LoadAsset(context);
    fcd::LoadImageLibrary(context);
    fcd::LoadEffectLibrary(context);
    fcd::LoadMaterialLibrary(context);
    fcd::ReadTransparencyAsWritten(context);
    fcd::LoadGeometryLibrary(context);
    LoadControllerLibrary(context);
    LoadLightLibrary(context);
    LoadCameraLibrary(context);
    fcd::LoadSceneGraph(context);
    ChooseShownScene(context, manifestScene);
    ReportContentLeftOut(context);
    LoadAnimationLibrary(context);
    ResolveSceneDependencies(context);
    context.ReportBeyondFloat();
    return true;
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
// Load context
// ---------------------------------------------------------------------------------------------

void LoadContext::Report(pugi::xml_node at, const std::string& what) const {
    std::string message = path;
    const ptrdiff_t offset = at ? at.offset_debug() : -1;
    const size_t line = offset >= 0 ? LineOf(static_cast<size_t>(offset)) : 0;
    if (line > 0) {
        message += ':';
        message += std::to_string(line);
    }
    message += ": ";
    message += what;
    FUAssertion::OnAssertionFailed(message);
}

size_t LoadContext::LineOf(size_t offset) const {
    if (linesFromPrefetch) {
        linesFromPrefetch = false;
        linesKnown = prefetch.TakeLines(lines);
    }
    return linesKnown ? lines.LineOf(offset) : 0;
}

bool LoadContext::TextOffset(const char* at, size_t& offset) const {
    const auto where = reinterpret_cast<uintptr_t>(at), begin = reinterpret_cast<uintptr_t>(text);
    if (at == nullptr || text == nullptr || where < begin || where - begin >= textSize) return false;
    offset = where - begin;
    return true;
}

bool LoadContext::ReadFloatArray(const char* arrayText, size_t length, size_t reserve,
                                 large_buffers::Vector<float>& out) const {
    size_t offset = 0;
    if (length > 0 && TextOffset(arrayText, offset) && prefetch.Take(offset, length, out)) return true;
    large_buffers::ReserveFilled(out, reserve);
    return ParseFloatList(arrayText, out);
}

void LoadContext::DiscardReadText(const char* at, size_t length) {
    // Below this the pages are too few to matter.
    constexpr size_t kWorthDiscarding = size_t{64} << 10;
    size_t offset = 0;
    if (length < kWorthDiscarding || !TextOffset(at, offset) || length > textSize - offset) return;
    // The parsed tree points into this text, but the bytes of a list read once are the list's value
    // alone (the element's name and attributes lie before it): no node reads them again, and the zero
    // bytes they read as afterwards end no other text early, since the list's own terminator is kept.
    large_buffers::DiscardPages(textBlock.data() + offset, length, large_buffers::DiscardPage(textBlock.size()));
}

namespace {

// How far an element that encloses a reference may lie above it and still be the reference's own: far
// beyond any COLLADA nesting (an accessor's mesh is three levels up), and a bound on the walk in a file
// nested without end.
constexpr size_t kNearLevels = 32;

// How many levels above `near` the innermost element enclosing both `candidate` and `near` lies;
// kNearLevels when it is not that near, or is <COLLADA> itself, which encloses everything.
size_t LevelsApart(pugi::xml_node candidate, pugi::xml_node near) {
    pugi::xml_node above[kNearLevels];
    size_t count = 0;
    for (pugi::xml_node node = near; node && node.parent() && node.parent().parent() && count < kNearLevels;
         node = node.parent())
        above[count++] = node;
    pugi::xml_node node = candidate;
    for (size_t up = 0; node && up < 2 * kNearLevels; ++up, node = node.parent()) {
        for (size_t k = 0; k < count; ++k) {
            if (above[k] == node) return k;
        }
    }
    return kNearLevels;
}

// Of elements in document order, the one nearest to `near`, else the first. The elements inside any
// one element enclosing `near` lie together around it in document order: the innermost of them that
// holds one holds the last before `near` or the first after it, so only those two are compared.
pugi::xml_node Nearest(const std::vector<pugi::xml_node>& all, pugi::xml_node near) {
    const ptrdiff_t at = near.offset_debug();
    const auto after =
        std::partition_point(all.begin(), all.end(), [&](pugi::xml_node node) { return node.offset_debug() <= at; });
    if (after == all.begin()) return *after;
    const pugi::xml_node before = *(after - 1);
    const size_t levelsBefore = LevelsApart(before, near);
    const size_t levelsAfter = after == all.end() ? kNearLevels : LevelsApart(*after, near);
    if (std::min(levelsBefore, levelsAfter) == kNearLevels) return all.front();
    return levelsAfter < levelsBefore ? *after : before;
}

}  // namespace

pugi::xml_node LoadContext::FindById(std::string_view uri, pugi::xml_node near) const {
    const std::string_view id = fcd::LocalId(uri);
    if (id.empty()) return {};
    const auto it = ids.find(id);
    if (it == ids.end()) return {};
    if (!near || repeatedIds.empty()) return it->second;
    const auto repeated = repeatedIds.find(id);
    return repeated == repeatedIds.end() ? it->second : Nearest(repeated->second, near);
}

FCDSceneNode* LoadContext::FindNode(std::string_view uri) const {
    const std::string_view id = fcd::LocalId(uri);
    if (id.empty() || !document) return nullptr;
    return document->nodes.FindDaeId(std::string(id));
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
