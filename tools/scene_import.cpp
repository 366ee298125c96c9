// scene-import: a command-line host. It loads the importer plug-in by its GUID file name, as the
// host does, links input and output channels to it, runs an import of each document given, each into a
// host of its own, and shows the pools they built.

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fcollada/FCollada.h"
#include "platform/host/vexmoor.h"
#include "platform/library_loader.h"
#include "plugin/scene_importer.h"
#include "tools/gltf_export.h"
#include "tools/import_report.h"
#include "tools/output_file.h"
#include "tools/view_page.h"

namespace {

// Exit statuses other than the import's result codes (0, 1, 2, 4).
constexpr int kExitUsage = 64;
constexpr int kExitPlugin = 70;
constexpr int kExitOutput = 73;

constexpr const char* kExitCodes =
    "Exit status:\n"
    "  0   every document imported (result 0) and every file asked for was written\n"
    "  1   no scene file: a document is missing, unreadable, not COLLADA or a damaged archive\n"
    "  2   no target pool (--pool, --index)\n"
    "  4   the scene could not be collected (the reason is printed before)\n"
    "  5   the importer reported another result\n"
    "  64  usage error: an unknown option or a bad value\n"
    "  70  the plug-in cannot be loaded or made no channel\n"
    "  73  an output (-o, --export, --view, --picture) cannot be written\n"
    "With several documents each is imported whatever the others did, and the status is that of the first\n"
    "document that failed, in the order given (73 when the -o file cannot be written).\n";

using GetTypeFunction = ChannelType* (*)();
using InitFunction = Orb_Channel* (*)();

// Every line printed on standard error while a document is imported, kept for the report.
std::vector<std::string>* g_messages = nullptr;

void Problem(const std::string& message) {
    std::cerr << "scene-import: " << message << "\n";
    if (g_messages != nullptr) g_messages->push_back(message);
}

void PrintReport(const char* message) { Problem(message); }

std::vector<std::string> SplitNames(const char* text) {
    std::vector<std::string> names;
    if (!text) return names;
    std::string all(text);
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find("\r\n", start);
        if (end == std::string::npos) end = all.size();
        names.push_back(all.substr(start, end - start));
        start = end + 2;
    }
    return names;
}

const char* const kLayoutNames[] = {"merged", "separate", "shared", "hierarchy"};

// What each layout leaves out of the pool, and so of an export: only the hierarchy keeps the nodes' key
// frames (the separate and shared layouts keep those of skins' bones), and the merged layout builds skins
// as plain meshes in their bind pose.
std::vector<std::string> LeftOutByLayout(int importType) {
    if (importType == 0) return {"animation", "skins"};
    if (importType == 3) return {};
    return {"node animation"};
}

std::optional<int> ParseImportType(const std::string& text) {
    for (int type = 0; type < 4; ++type) {
        if (text == kLayoutNames[type]) return type;
    }
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '3') return text[0] - '0';
    return std::nullopt;
}

const char* ResultMeaning(int result) {
    switch (result) {
        case 0: return "success";
        case 1: return "no scene file";
        case 2: return "no target pool";
        case 4: return "collect failed";
        default: return "unknown";
    }
}

bool EndsWith(const std::string& text, const std::string& ending) {
    if (text.size() < ending.size()) return false;
    for (size_t i = 0; i < ending.size(); ++i) {
        const char c = text[text.size() - ending.size() + i];
        if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != ending[i]) return false;
    }
    return true;
}

// Writes `bytes` to `path` in full or not at all, saying why not.
bool WriteOutputFile(const std::string& path, const std::string& bytes) {
    std::string reason;
    if (WriteFileSafely(path, bytes, reason)) return true;
    Problem("cannot write " + path + ": " + reason);
    return false;
}

bool ReadText(const std::string& path, std::string& text) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::ostringstream content;
    content << file.rdbuf();
    text = content.str();
    return static_cast<bool>(file) || file.eof();
}

// The first of the usual Chromium names found in PATH, or empty.
std::string FindBrowser() {
#ifdef _WIN32
    const char separator = ';';
    const char* const names[] = {"chrome.exe", "chromium.exe", "msedge.exe"};
#else
    const char separator = ':';
    const char* const names[] = {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"};
#endif
    const char* path = std::getenv("PATH");
    if (path == nullptr) return {};
    std::stringstream folders(path);
    std::string folder;
    while (std::getline(folders, folder, separator)) {
        if (folder.empty()) continue;
        for (const char* name : names) {
            std::error_code error;
            const std::filesystem::path candidate = std::filesystem::path(folder) / name;
            if (std::filesystem::is_regular_file(candidate, error)) return candidate.string();
        }
    }
    return {};
}

std::string QuoteArgument(const std::string& text) {
#ifdef _WIN32
    return "\"" + text + "\"";
#else
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
#endif
}

struct PictureRequest {
    std::string file;     // the PNG to write; empty: none
    std::string browser;  // a Chromium to run; empty: the first found in PATH
    int width = 960, height = 600;
};

// The page as it opens, without its panel, drawn by a headless Chromium into a PNG: through the
// document's first camera, or the framed orbit view. The viewer's picture script waits until the page has
// drawn its scene, into a file beside the picture that takes its name once complete. False, with a
// message, when it cannot be made.
bool WritePicture(const std::string& page, const std::string& pictureFile, const PictureRequest& request) {
    const std::string node = SCENE_NODE_PROGRAM, script = SCENE_PICTURE_SCRIPT;
    std::error_code error;
    if (node.empty() || script.empty() || !std::filesystem::is_regular_file(script, error)) {
        Problem(
            "--picture needs Node.js and the viewer's packages (scripts/install-web-tools.sh) when scene-import "
            "is built");
        return false;
    }
    const std::string browser = request.browser.empty() ? FindBrowser() : request.browser;
    if (browser.empty()) {
        Problem(
            "--picture needs a headless browser (Chromium) and none was found in PATH; install chromium or name "
            "one with --browser");
        return false;
    }
    if (!std::filesystem::is_regular_file(browser, error)) {
        Problem("--picture: the browser " + browser + " does not exist");
        return false;
    }
    const auto stem = std::filesystem::temp_directory_path(error) /
                      ("scene-import-picture-" + std::to_string(std::hash<std::string>{}(pictureFile)) + "-" +
                       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    const std::string pageFile = stem.string() + ".html", logFile = stem.string() + ".log";
    std::string reason;
    if (!WriteFileSafely(pageFile, page, reason)) {
        Problem("cannot write " + pageFile + ": " + reason);
        return false;
    }
    // The folder must take a new file before the browser is started at all.
    const std::string drawn = PathBeside(pictureFile);
    if (!WriteFileSafely(drawn, "", reason)) {
        std::filesystem::remove(pageFile, error);
        Problem("cannot write " + pictureFile + ": " + reason);
        return false;
    }
    std::filesystem::remove(drawn, error);
    const std::string command = QuoteArgument(node) + " " + QuoteArgument(script) + " " + QuoteArgument(browser) + " " +
                                QuoteArgument(pageFile) + " " + QuoteArgument(drawn) + " " +
                                std::to_string(request.width) + " " + std::to_string(request.height) + " >" +
                                QuoteArgument(logFile) + " 2>&1";
    const int status = std::system(command.c_str());
    bool written =
        status == 0 && std::filesystem::is_regular_file(drawn, error) && std::filesystem::file_size(drawn, error) > 0;
    if (!written) {
        std::string log;
        ReadText(logFile, log);
        while (!log.empty() && log.back() == '\n') log.pop_back();
        Problem("the browser " + browser + " did not draw " + pictureFile + (log.empty() ? "" : ":\n" + log));
        std::filesystem::remove(drawn, error);
    } else if (!MoveIntoPlace(drawn, pictureFile, reason)) {
        Problem("cannot write " + pictureFile + ": " + reason);
        written = false;
    }
    std::filesystem::remove(pageFile, error);
    std::filesystem::remove(logFile, error);
    return written;
}

// The files one document's pool is written to; empty: not asked for.
struct ViewFiles {
    std::string exportFile, viewFile, pictureFile;
    bool Any() const { return !exportFile.empty() || !viewFile.empty() || !pictureFile.empty(); }
};

// Writes the glTF export, the page of the pool and its picture; false, with a message, when a file cannot
// be written. `written` lists the files that were.
bool WriteViews(const HostEngine& engine, int pool, const ViewFiles& files, const PictureRequest& picture,
                const std::string& viewerScript, const std::string& title, std::vector<std::string>& written) {
    std::vector<std::string> notes;
    if (!files.exportFile.empty()) {
        GltfExport result;
        if (!ExportPoolGltf(engine, pool, !EndsWith(files.exportFile, ".gltf"), result)) {
            Problem("cannot write " + files.exportFile + ": the pool cannot be exported as glTF");
            return false;
        }
        if (!WriteOutputFile(files.exportFile, std::string(result.bytes.begin(), result.bytes.end()))) return false;
        written.push_back(files.exportFile);
        notes = result.notes;
    }
    if (!files.viewFile.empty() || !files.pictureFile.empty()) {
        GltfExport result;
        std::string script;
        if (!ReadText(viewerScript, script)) {
            Problem("cannot read the viewer script " + viewerScript +
                    " (installed by scripts/install-web-tools.sh and built with scene-import)");
            return false;
        }
        if (!ExportPoolGltf(engine, pool, true, result)) {
            Problem("cannot write the page's scene");
            return false;
        }
        const std::string page = MakeViewPage(result.bytes, script, title);
        if (!files.viewFile.empty()) {
            if (!WriteOutputFile(files.viewFile, page)) return false;
            written.push_back(files.viewFile);
        }
        notes = result.notes;
        for (const std::string& note : notes) Problem("export: " + note);
        notes.clear();
        if (!files.pictureFile.empty()) {
            if (!WritePicture(page, files.pictureFile, picture)) return false;
            written.push_back(files.pictureFile);
        }
    }
    for (const std::string& note : notes) Problem("export: " + note);
    return true;
}

struct Options {
    std::vector<std::string> scenes;
    std::string poolName = "Scene";
    int poolIndex = -1;
    int importType = 0;
    float scale = 1.0f;
    std::string format = "tree";
    bool quiet = false;
    std::string outputFile;
    std::string pluginPath;
    ViewFiles files;  // patterns when several documents are given
    PictureRequest picture;
    std::string viewerScript;
};

// The token a file pattern replaces with each document's name.
constexpr const char* kNameToken = "{name}";

// The document's file name without its last extension, for the output patterns.
std::string DocumentName(const std::string& scene) {
    std::string name = std::filesystem::path(scene).stem().string();
    return name.empty() ? std::filesystem::path(scene).filename().string() : name;
}

std::string ExpandPattern(const std::string& pattern, const std::string& scene) {
    if (pattern.empty()) return pattern;
    std::string out;
    const std::string name = DocumentName(scene), token = kNameToken;
    size_t at = 0;
    for (size_t found; (found = pattern.find(token, at)) != std::string::npos; at = found + token.size()) {
        out.append(pattern, at, found - at).append(name);
    }
    return out.append(pattern, at, std::string::npos);
}

ViewFiles FilesOf(const ViewFiles& patterns, const std::string& scene) {
    return {ExpandPattern(patterns.exportFile, scene), ExpandPattern(patterns.viewFile, scene),
            ExpandPattern(patterns.pictureFile, scene)};
}

// A usage error when the output files of the documents would not each be their own.
bool CheckOutputFiles(const Options& options) {
    const struct {
        const char* option;
        std::string ViewFiles::*file;
        const char* example;
    } outputs[] = {{"--export", &ViewFiles::exportFile, "out/{name}.glb"},
                   {"--view", &ViewFiles::viewFile, "out/{name}.html"},
                   {"--picture", &ViewFiles::pictureFile, "out/{name}.png"}};
    std::map<std::string, std::string> writers;  // file -> the document that writes it
    for (const auto& output : outputs) {
        const std::string& pattern = options.files.*output.file;
        if (pattern.empty()) continue;
        if (options.scenes.size() > 1 && pattern.find(kNameToken) == std::string::npos) {
            std::cerr << "scene-import: " << output.option << " names one file for " << options.scenes.size()
                      << " documents: give a pattern such as " << output.example << "\n";
            return false;
        }
        for (const std::string& scene : options.scenes) {
            const std::string file = ExpandPattern(pattern, scene);
            const auto [it, added] = writers.emplace(std::filesystem::path(file).lexically_normal().string(), scene);
            if (!added) {
                std::cerr << "scene-import: " << it->second << " and " << scene << " would both write " << file << "\n";
                return false;
            }
        }
    }
    return true;
}

// Reads the command line into `options`; an exit status when the program should stop here (help,
// version, or a usage error already reported).
std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
    CLI::App app{
        "Imports COLLADA documents into pools of channels and shows what was created; writes them as "
        "glTF, a page or a picture."};
    app.footer(
        std::string(
            "Converting: --type hierarchy keeps the node tree, animation and skins in --export, --view "
            "and --picture;\nseparate and shared leave out the nodes' animation, merged all animation and skins.\n"
            "With several documents, --export, --view and --picture take a pattern in which {name} "
            "stands for\neach document's file name without its extension, e.g. --export "
            "out/{name}.glb.\n\n") +
        kExitCodes);
    std::string typeText = "0";
    std::string scaleText = "1";
    bool version = false;
    app.add_flag("--version", version, "print the version and exit");
    app.add_option("scenes", options.scenes,
                   "COLLADA documents (.dae, .zae) to import, each into its own pool (default: the bundled example "
                   "scene)");
    app.add_option("--pool", options.poolName, "target pool name")->capture_default_str();
    app.add_option("--index", options.poolIndex, "which of the pools with that name (-1: the first)")
        ->capture_default_str();
    app.add_option("--type", typeText,
                   "import layout: 0-3 or merged|separate|shared|hierarchy (hierarchy for a converter: the only one "
                   "that keeps all animation and skins)")
        ->capture_default_str();
    app.add_option("--scale", scaleText, "scale factor applied on top of the document's unit (finite, above 0)")
        ->capture_default_str();
    app.add_option("--format", options.format,
                   "output: tree|json|summary, or report: per document its result, counts, textures and messages "
                   "as JSON, without vertex data")
        ->check(CLI::IsMember({"tree", "json", "summary", "report"}))
        ->capture_default_str();
    app.add_flag("-q,--quiet", options.quiet,
                 "print only problems: nothing on standard output (-o still writes its file)");
    app.add_option("-o,--output", options.outputFile, "write the output to a file instead of standard output");
    app.add_option("--plugin", options.pluginPath, "plug-in library to load (default: beside this program)");
    app.add_option("--export", options.files.exportFile,
                   "also write the pool as glTF 2.0 (.glb, or .gltf for JSON text)");
    app.add_option("--view", options.files.viewFile, "also write a self-contained HTML page that shows the pool");
    app.add_option("--picture", options.files.pictureFile,
                   "also write a PNG of what the page shows (through the document's first camera, or the framed "
                   "orbit view), drawn by a headless Chromium");
    std::string pictureSize = "960x600";
    app.add_option("--picture-size", pictureSize, "the picture's width x height in pixels")->capture_default_str();
    app.add_option("--browser", options.picture.browser, "the Chromium for --picture (default: found in PATH)");
    app.add_option("--viewer-script", options.viewerScript,
                   "viewer script for --view and --picture (default: beside this program)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        int code = app.exit(error);
        return code == 0 ? 0 : kExitUsage;
    }
    if (version) {
        std::cout << "scene-import " << SCENE_IMPORT_VERSION << "\n";
        return 0;
    }
    if (options.scenes.empty()) options.scenes.push_back(SCENE_DEFAULT_EXAMPLE);
    int width = 0, height = 0;
    char x = 0, rest = 0;
    std::istringstream sizeText(pictureSize);
    if (!(sizeText >> width >> x >> height) || (x != 'x' && x != 'X') || sizeText >> rest || width < 16 ||
        height < 16 || width > 8192 || height > 8192) {
        std::cerr << "scene-import: --picture-size must be WIDTHxHEIGHT, each 16 to 8192 pixels\n";
        return kExitUsage;
    }
    options.picture.width = width;
    options.picture.height = height;
    std::optional<int> importType = ParseImportType(typeText);
    if (!importType) {
        std::cerr << "scene-import: --type must be 0 to 3 or merged, separate, shared or hierarchy\n";
        return kExitUsage;
    }
    options.importType = *importType;
    // Zero, negative and non-finite factors make no geometry a host (or glTF) can hold.
    char* end = nullptr;
    const double scale = std::strtod(scaleText.c_str(), &end);
    if (scaleText.empty() || end == nullptr || *end != '\0' || !std::isfinite(scale) || scale <= 0 ||
        !std::isfinite(static_cast<float>(scale)) || static_cast<float>(scale) <= 0.0f) {
        std::cerr << "scene-import: --scale must be a finite number above 0, not '" << scaleText << "'\n";
        return kExitUsage;
    }
    options.scale = static_cast<float>(scale);
    const std::string& exportFile = options.files.exportFile;
    if (!exportFile.empty() && !EndsWith(exportFile, ".glb") && !EndsWith(exportFile, ".gltf")) {
        std::cerr << "scene-import: --export writes glTF: the file must end in .glb or .gltf, not '" << exportFile
                  << "'\n";
        return kExitUsage;
    }
    if (!options.files.pictureFile.empty() && !EndsWith(options.files.pictureFile, ".png")) {
        std::cerr << "scene-import: --picture writes PNG: the file must end in .png, not '" << options.files.pictureFile
                  << "'\n";
        return kExitUsage;
    }
    if (!CheckOutputFiles(options)) return kExitUsage;
    if (options.pluginPath.empty()) {
        options.pluginPath = (ExecutableFolder() / (std::string(SCENE_PLUGIN_BASENAME) + SCENE_PLUGIN_SUFFIX)).string();
    }
    if (options.viewerScript.empty()) options.viewerScript = (ExecutableFolder() / "scene-viewer.js").string();
    return std::nullopt;
}

// The plug-in library and its two exports.
struct Plugin {
    void* library = nullptr;
    GetTypeFunction getType = nullptr;
    InitFunction initDll = nullptr;
};

// Loads the plug-in as the host does; false, with a message, when it cannot be used.
bool LoadPlugin(const std::string& path, Plugin& plugin) {
    std::string loadError;
    plugin.library = OpenLibrary(path, loadError);
    if (!plugin.library) {
        std::cerr << "scene-import: cannot load the importer plug-in: " << loadError << "\n";
        return false;
    }
    plugin.getType = reinterpret_cast<GetTypeFunction>(FindLibrarySymbol(plugin.library, "GetType"));
    plugin.initDll = reinterpret_cast<InitFunction>(FindLibrarySymbol(plugin.library, "InitDLL"));
    if (!plugin.getType || !plugin.initDll) {
        std::cerr << "scene-import: " << path << " does not export GetType and InitDLL\n";
        return false;
    }
    return true;
}

// What one import leaves for the command line to show.
struct ImportRun {
    std::string scene;
    int result = -1;
    std::vector<std::string> objects, lights, cameras;
    std::string text;                // the pool in the chosen format (json: one document)
    nlohmann::ordered_json figures;  // for the report
    bool viewsWritten = true;        // the glTF export, the page and the picture, when asked for
    std::vector<std::string> written;
    std::vector<std::string> messages;
    int exitStatus = 0;
};

std::string FormatTree(const HostEngine& engine, int pool, const ImportRun& run) {
    std::ostringstream out;
    out << "Result: " << run.result << " (" << ResultMeaning(run.result) << ")\n";
    auto list = [&](const char* title, const std::vector<std::string>& names) {
        out << title << " (" << names.size() << "):\n";
        for (const auto& name : names) out << "  " << name << "\n";
    };
    list("Objects", run.objects);
    list("Lights", run.lights);
    list("Cameras", run.cameras);
    if (pool >= 0) out << "Pool \"" << engine.PoolName(pool) << "\":\n" << DumpPoolTree(engine, pool);
    return out.str();
}

std::string FormatSummary(const HostEngine& engine, int pool, const ImportRun& run) {
    std::ostringstream out;
    out << "result " << run.result << " (" << ResultMeaning(run.result) << "): " << run.objects.size() << " objects, "
        << run.lights.size() << " lights, " << run.cameras.size() << " cameras\n";
    if (pool >= 0) {
        std::map<std::string, int> kinds;
        for (const Orb_Channel* channel : engine.PoolChannels(pool)) ++kinds[channel->GetKindName()];
        out << "pool \"" << engine.PoolName(pool) << "\": " << engine.PoolChannels(pool).size() << " channels";
        const char* separator = " (";
        for (const auto& [kind, count] : kinds) {
            out << separator << kind << " " << count;
            separator = ", ";
        }
        out << (kinds.empty() ? "\n" : ")\n");
    }
    return out.str();
}

nlohmann::json PoolDocument(const HostEngine& engine, int pool, const ImportRun& run) {
    nlohmann::json document;
    document["result"] = run.result;
    document["outputs"] = {{"objects", run.objects}, {"lights", run.lights}, {"cameras", run.cameras}};
    document["pool"] = pool >= 0 ? nlohmann::json::parse(DumpPoolJson(engine, pool)) : nlohmann::json(nullptr);
    return document;
}

// Runs one import in a host of its own, linking the channels a host links, and formats the pool before
// the host, and with it every channel the plug-in made, goes away. False when the plug-in made no channel.
bool RunImport(const Plugin& plugin, const Options& options, const std::string& scene, ImportRun& run) {
    HostEngine engine;
    // Textures take their images when the plug-in gives them, so that the export still has the images of
    // an archive the plug-in unpacked and removes again at the end of the import.
    engine.KeepImages(true);
    const int projectPool = engine.CreatePool("Project");
    const int targetPool = engine.CreatePool(options.poolName.c_str());
    const ChannelType type = *plugin.getType();
    engine.RegisterType(type, plugin.initDll);

    PoolHandle project(&engine, projectPool);
    Orb_Channel* importer = engine.CreateChannel(type.guid, &project, 0);
    if (!importer) {
        std::cerr << "scene-import: the plug-in did not create its channel\n";
        return false;
    }
    auto makeText = [&](const char* name, const char* value) {
        auto* channel = dynamic_cast<TextChannel*>(engine.CreateChannel(ChannelGuids::Text, &project, 0));
        channel->SetChannelName(name);
        if (value) channel->SetText(value);
        return channel;
    };
    auto makeValue = [&](const char* name, float value) {
        auto* channel = dynamic_cast<ValueChannel*>(engine.CreateChannel(ChannelGuids::Value, &project, 0));
        channel->SetChannelName(name);
        channel->SetValue(value);
        return channel;
    };
    importer->SetChild(makeText("File path", scene.c_str()), 0, SceneImporter::FilePathChild);
    importer->SetChild(makeText("Pool name", options.poolName.c_str()), 0, SceneImporter::PoolNameChild);
    importer->SetChild(makeValue("Index in pool", static_cast<float>(options.poolIndex)), 0,
                       SceneImporter::IndexInPoolChild);
    importer->SetChild(makeValue("Import type", static_cast<float>(options.importType)), 0,
                       SceneImporter::ImportTypeChild);
    importer->SetChild(makeValue("Scale factor", options.scale), 0, SceneImporter::ScaleFactorChild);
    TextChannel* objects = makeText("Imported 3D objects", nullptr);
    TextChannel* lights = makeText("Imported lights", nullptr);
    TextChannel* cameras = makeText("Imported cameras", nullptr);
    ValueChannel* result = makeValue("Result value", -1.0f);
    importer->SetChild(objects, 0, SceneImporter::ObjectsOutputChild);
    importer->SetChild(lights, 0, SceneImporter::LightsOutputChild);
    importer->SetChild(cameras, 0, SceneImporter::CamerasOutputChild);
    importer->SetChild(result, 0, SceneImporter::ResultOutputChild);

    importer->CallChannel();

    run.scene = scene;
    run.result = static_cast<int>(std::lround(result->GetValue()));
    run.objects = SplitNames(objects->GetText());
    run.lights = SplitNames(lights->GetText());
    run.cameras = SplitNames(cameras->GetText());

    if (options.format == "json") run.text = PoolDocument(engine, targetPool, run).dump(2);
    else if (options.format == "summary") run.text = FormatSummary(engine, targetPool, run);
    else if (options.format == "tree") run.text = FormatTree(engine, targetPool, run);
    else run.figures = targetPool >= 0 ? PoolFigures(engine, targetPool) : nlohmann::ordered_json::object();
    const ViewFiles files = FilesOf(options.files, scene);
    if (run.result == 0 && files.Any()) {
        const std::string title = std::filesystem::path(scene).filename().string();
        run.viewsWritten =
            WriteViews(engine, targetPool, files, options.picture, options.viewerScript, title, run.written);
    }
    return true;
}

// The exit status for the import's result, with a message for every failure; with several documents the
// message names the document.
int ExitStatus(const ImportRun& run, const Options& options) {
    const std::string document = options.scenes.size() > 1 ? run.scene + ": " : std::string();
    switch (run.result) {
        case 0: return run.viewsWritten ? 0 : kExitOutput;
        case 1: Problem("cannot read the scene file '" + run.scene + "'"); return 1;
        case 2:
            Problem(document + "no pool named '" + options.poolName + "'" +
                    (options.poolIndex >= 0 ? " at index " + std::to_string(options.poolIndex) : std::string()));
            return 2;
        case 4:
            // The plug-in has reported why, through the document library's reports printed above.
            Problem(document + "the import failed (result 4): the scene could not be collected");
            return 4;
        default: Problem(document + "the importer reported result " + std::to_string(run.result)); return 5;
    }
}

nlohmann::ordered_json ReportOf(const ImportRun& run, const Options& options) {
    nlohmann::ordered_json messages = nlohmann::ordered_json::array();
    for (const std::string& message : run.messages) messages.push_back(SplitMessage(message, run.scene));
    nlohmann::ordered_json document{{"file", run.scene},
                                    {"result", run.result},
                                    {"meaning", ResultMeaning(run.result)},
                                    {"exitStatus", run.exitStatus},
                                    {"layout", kLayoutNames[options.importType]},
                                    {"leftOutByLayout", LeftOutByLayout(options.importType)},
                                    {"objects", run.objects.size()},
                                    {"lights", run.lights.size()},
                                    {"cameras", run.cameras.size()}};
    document.update(run.figures);
    if (document.contains("textures")) document["textures"]["missing"] = ImagesNotFound(run.messages);
    document["written"] = run.written;
    document["messages"] = messages;
    return document;
}

// The listing of every document in the chosen format.
std::string FormatListing(const std::vector<ImportRun>& runs, const Options& options, int exitStatus) {
    const bool several = runs.size() > 1;
    if (options.format == "report") {
        nlohmann::ordered_json documents = nlohmann::ordered_json::array();
        for (const ImportRun& run : runs) documents.push_back(ReportOf(run, options));
        const nlohmann::ordered_json report{{"program", "scene-import"},
                                            {"version", SCENE_IMPORT_VERSION},
                                            {"exitStatus", exitStatus},
                                            {"documents", documents}};
        return report.dump(2) + "\n";
    }
    if (options.format == "json") {
        if (!several) return runs.front().text + "\n";
        // One array, each document's pool as a single call prints it, named by its file.
        std::string out = "[\n";
        for (size_t i = 0; i < runs.size(); ++i) {
            nlohmann::json document = nlohmann::json::parse(runs[i].text);
            document["file"] = runs[i].scene;
            out += document.dump(2) + (i + 1 < runs.size() ? ",\n" : "\n");
        }
        return out + "]\n";
    }
    if (!several) return runs.front().text;
    std::string out;
    for (const ImportRun& run : runs) {
        if (options.format == "summary") {
            // Every line names its document, so that the lines can be searched one by one.
            std::istringstream lines(run.text);
            for (std::string line; std::getline(lines, line);) out += run.scene + ": " + line + "\n";
        } else {
            out += "Document \"" + run.scene + "\":\n" + run.text;
        }
    }
    return out;
}

// Standard output, or the file named by -o; false, with a message, when the file cannot be written.
bool WriteOutput(const std::string& text, const Options& options) {
    if (options.outputFile.empty()) {
        if (!options.quiet) std::cout << text;
        return true;
    }
    return WriteOutputFile(options.outputFile, text);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (std::optional<int> status = ParseOptions(argc, argv, options)) return *status;

    Plugin plugin;
    if (!LoadPlugin(options.pluginPath, plugin)) return kExitPlugin;

    if (!options.quiet && options.importType != 3 && options.files.Any()) {
        std::cerr << "scene-import: note: the " << kLayoutNames[options.importType] << " layout exports "
                  << (options.importType == 0
                          ? "no animation and no skins (skinned meshes stand in their bind pose); --type hierarchy "
                            "keeps both\n"
                          : "no animation of nodes (only skinned meshes' bones keep their keys); --type hierarchy "
                            "keeps it\n");
    }

    FUAssertion::SetAssertionFailedCallback(PrintReport);
    std::vector<ImportRun> runs;
    int exitStatus = 0;
    bool ran = true;
    for (const std::string& scene : options.scenes) {
        ImportRun& run = runs.emplace_back();
        g_messages = &run.messages;
        ran = RunImport(plugin, options, scene, run);
        if (!ran) break;
        run.exitStatus = ExitStatus(run, options);
        if (exitStatus == 0) exitStatus = run.exitStatus;
        g_messages = nullptr;
    }
    g_messages = nullptr;
    FUAssertion::SetAssertionFailedCallback(nullptr);
    // Every channel the plug-in made is gone with RunImport's host before the library is closed.
    CloseLibrary(plugin.library);
    if (!ran) return kExitPlugin;

    if (!WriteOutput(FormatListing(runs, options, exitStatus), options)) return kExitOutput;
    return exitStatus;
}
