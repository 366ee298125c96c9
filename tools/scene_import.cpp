// scene-import: a command-line host. It loads the importer plug-in by its GUID file name, as the
// host does, links input and output channels to it, runs one import and shows the pool it built.

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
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
#include "tools/view_page.h"

namespace {

// Exit statuses other than the import's result codes (0, 1, 2, 4).
constexpr int kExitUsage = 64;
constexpr int kExitPlugin = 70;
constexpr int kExitOutput = 73;

using GetTypeFunction = ChannelType* (*)();
using InitFunction = Orb_Channel* (*)();

std::filesystem::path ExecutableFolder() {
    const std::string self = ExecutablePath();
    return self.empty() ? std::filesystem::current_path() : std::filesystem::path(self).parent_path();
}

void PrintReport(const char* message) { std::cerr << "scene-import: " << message << "\n"; }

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

std::optional<int> ParseImportType(const std::string& text) {
    static const std::map<std::string, int> names{{"merged", 0}, {"separate", 1}, {"shared", 2}, {"hierarchy", 3}};
    if (auto it = names.find(text); it != names.end()) return it->second;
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

struct Outputs {
    int result = -1;
    std::vector<std::string> objects, lights, cameras;
};

std::string FormatTree(const HostEngine& engine, int pool, const Outputs& outputs) {
    std::ostringstream out;
    out << "Result: " << outputs.result << " (" << ResultMeaning(outputs.result) << ")\n";
    auto list = [&](const char* title, const std::vector<std::string>& names) {
        out << title << " (" << names.size() << "):\n";
        for (const auto& name : names) out << "  " << name << "\n";
    };
    list("Objects", outputs.objects);
    list("Lights", outputs.lights);
    list("Cameras", outputs.cameras);
    if (pool >= 0) out << "Pool \"" << engine.PoolName(pool) << "\":\n" << DumpPoolTree(engine, pool);
    return out.str();
}

std::string FormatSummary(const HostEngine& engine, int pool, const Outputs& outputs) {
    std::ostringstream out;
    out << "result " << outputs.result << " (" << ResultMeaning(outputs.result) << "): " << outputs.objects.size()
        << " objects, " << outputs.lights.size() << " lights, " << outputs.cameras.size() << " cameras\n";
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

std::string FormatJson(const HostEngine& engine, int pool, const Outputs& outputs) {
    nlohmann::json document;
    document["result"] = outputs.result;
    document["outputs"] = {{"objects", outputs.objects}, {"lights", outputs.lights}, {"cameras", outputs.cameras}};
    document["pool"] = pool >= 0 ? nlohmann::json::parse(DumpPoolJson(engine, pool)) : nlohmann::json(nullptr);
    return document.dump(2) + "\n";
}

bool EndsWith(const std::string& text, const std::string& ending) {
    if (text.size() < ending.size()) return false;
    for (size_t i = 0; i < ending.size(); ++i) {
        const char c = text[text.size() - ending.size() + i];
        if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != ending[i]) return false;
    }
    return true;
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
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
// drawn its scene. False, with a message, when it cannot be made.
bool WritePicture(const std::string& page, const PictureRequest& request) {
    const std::string node = SCENE_NODE_PROGRAM, script = SCENE_PICTURE_SCRIPT;
    std::error_code error;
    if (node.empty() || script.empty() || !std::filesystem::is_regular_file(script, error)) {
        std::cerr << "scene-import: --picture needs Node.js and the viewer's packages (scripts/install-web-tools.sh)"
                     " when scene-import is built\n";
        return false;
    }
    const std::string browser = request.browser.empty() ? FindBrowser() : request.browser;
    if (browser.empty()) {
        std::cerr << "scene-import: --picture needs a headless browser (Chromium) and none was found in PATH;"
                     " install chromium or name one with --browser\n";
        return false;
    }
    if (!std::filesystem::is_regular_file(browser, error)) {
        std::cerr << "scene-import: --picture: the browser " << browser << " does not exist\n";
        return false;
    }
    const auto stem = std::filesystem::temp_directory_path(error) /
                      ("scene-import-picture-" + std::to_string(std::hash<std::string>{}(request.file)) + "-" +
                       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    const std::string pageFile = stem.string() + ".html", logFile = stem.string() + ".log";
    if (!WriteBytes(pageFile, page)) {
        std::cerr << "scene-import: cannot write " << pageFile << "\n";
        return false;
    }
    std::filesystem::remove(request.file, error);
    const std::string command = QuoteArgument(node) + " " + QuoteArgument(script) + " " + QuoteArgument(browser) + " " +
                                QuoteArgument(pageFile) + " " + QuoteArgument(request.file) + " " +
                                std::to_string(request.width) + " " + std::to_string(request.height) + " >" +
                                QuoteArgument(logFile) + " 2>&1";
    const int status = std::system(command.c_str());
    const bool written = status == 0 && std::filesystem::is_regular_file(request.file, error) &&
                         std::filesystem::file_size(request.file, error) > 0;
    if (!written) {
        std::string log;
        ReadText(logFile, log);
        std::cerr << "scene-import: the browser " << browser << " did not draw " << request.file
                  << (log.empty() ? "\n" : ":\n" + log);
    }
    std::filesystem::remove(pageFile, error);
    std::filesystem::remove(logFile, error);
    return written;
}

// Writes the glTF export, the page of the pool and its picture; false, with a message, when a file cannot
// be written.
bool WriteViews(const HostEngine& engine, int pool, const std::string& exportFile, const std::string& viewFile,
                const PictureRequest& picture, const std::string& viewerScript, const std::string& title) {
    std::vector<std::string> notes;
    if (!exportFile.empty()) {
        GltfExport result;
        if (!ExportPoolGltf(engine, pool, !EndsWith(exportFile, ".gltf"), result) ||
            !WriteBytes(exportFile, std::string(result.bytes.begin(), result.bytes.end()))) {
            std::cerr << "scene-import: cannot write " << exportFile << "\n";
            return false;
        }
        notes = result.notes;
    }
    if (!viewFile.empty() || !picture.file.empty()) {
        GltfExport result;
        std::string script;
        if (!ReadText(viewerScript, script)) {
            std::cerr << "scene-import: cannot read the viewer script " << viewerScript
                      << " (installed by scripts/install-web-tools.sh and built with scene-import)\n";
            return false;
        }
        if (!ExportPoolGltf(engine, pool, true, result)) {
            std::cerr << "scene-import: cannot write the page's scene\n";
            return false;
        }
        const std::string page = MakeViewPage(result.bytes, script, title);
        if (!viewFile.empty() && !WriteBytes(viewFile, page)) {
            std::cerr << "scene-import: cannot write " << viewFile << "\n";
            return false;
        }
        notes = result.notes;
        for (const std::string& note : notes) std::cerr << "scene-import: export: " << note << "\n";
        notes.clear();
        if (!picture.file.empty() && !WritePicture(page, picture)) return false;
    }
    for (const std::string& note : notes) std::cerr << "scene-import: export: " << note << "\n";
    return true;
}

struct Options {
    std::string scene = SCENE_DEFAULT_EXAMPLE;
    std::string poolName = "Scene";
    int poolIndex = -1;
    int importType = 0;
    float scale = 1.0f;
    std::string format = "tree";
    std::string outputFile;
    std::string pluginPath;
    std::string exportFile;
    std::string viewFile;
    PictureRequest picture;
    std::string viewerScript;
};

// Reads the command line into `options`; an exit status when the program should stop here (help,
// or a usage error already reported).
std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
    CLI::App app{"Imports a COLLADA scene into a pool of channels and shows what was created."};
    std::string typeText = "0";
    app.add_option("scene", options.scene, "COLLADA file to import (default: the bundled example scene)");
    app.add_option("--pool", options.poolName, "target pool name")->capture_default_str();
    app.add_option("--index", options.poolIndex, "which of the pools with that name (-1: the first)")
        ->capture_default_str();
    app.add_option("--type", typeText, "import layout: 0-3 or merged|separate|shared|hierarchy")->capture_default_str();
    app.add_option("--scale", options.scale, "scale factor applied on top of the document's unit")
        ->capture_default_str();
    app.add_option("--format", options.format, "output: tree|json|summary")
        ->check(CLI::IsMember({"tree", "json", "summary"}))
        ->capture_default_str();
    app.add_option("-o,--output", options.outputFile, "write the output to a file instead of standard output");
    app.add_option("--plugin", options.pluginPath, "plug-in library to load (default: beside this program)");
    app.add_option("--export", options.exportFile, "also write the pool as glTF 2.0 (.glb, or .gltf for JSON text)");
    app.add_option("--view", options.viewFile, "also write a self-contained HTML page that shows the pool");
    app.add_option("--picture", options.picture.file,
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
    Outputs outputs;
    std::string text;          // the pool in the chosen format
    bool viewsWritten = true;  // the glTF export and the page, when asked for
};

// Runs one import in a host of its own, linking the channels a host links, and formats the pool before
// the host, and with it every channel the plug-in made, goes away. False when the plug-in made no channel.
bool RunImport(const Plugin& plugin, const Options& options, ImportRun& run) {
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
    importer->SetChild(makeText("File path", options.scene.c_str()), 0, SceneImporter::FilePathChild);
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

    run.outputs.result = static_cast<int>(std::lround(result->GetValue()));
    run.outputs.objects = SplitNames(objects->GetText());
    run.outputs.lights = SplitNames(lights->GetText());
    run.outputs.cameras = SplitNames(cameras->GetText());

    if (options.format == "json") run.text = FormatJson(engine, targetPool, run.outputs);
    else if (options.format == "summary") run.text = FormatSummary(engine, targetPool, run.outputs);
    else run.text = FormatTree(engine, targetPool, run.outputs);
    if (run.outputs.result == 0 &&
        (!options.exportFile.empty() || !options.viewFile.empty() || !options.picture.file.empty())) {
        const std::string title = std::filesystem::path(options.scene).filename().string();
        run.viewsWritten = WriteViews(engine, targetPool, options.exportFile, options.viewFile, options.picture,
                                      options.viewerScript, title);
    }
    return true;
}

// Standard output, or the file named by -o; false, with a message, when the file cannot be written.
bool WriteOutput(const std::string& text, const std::string& outputFile) {
    if (outputFile.empty()) {
        std::cout << text;
        return true;
    }
    std::ofstream file(outputFile, std::ios::binary);
    file << text;
    if (!file) {
        std::cerr << "scene-import: cannot write " << outputFile << "\n";
        return false;
    }
    return true;
}

// The exit status for the import's result, with a message for every failure.
int ExitStatus(const ImportRun& run, const Options& options) {
    switch (run.outputs.result) {
        case 0: return run.viewsWritten ? 0 : kExitOutput;
        case 1: std::cerr << "scene-import: cannot read the scene file '" << options.scene << "'\n"; return 1;
        case 2:
            std::cerr << "scene-import: no pool named '" << options.poolName << "'"
                      << (options.poolIndex >= 0 ? " at index " + std::to_string(options.poolIndex) : std::string())
                      << "\n";
            return 2;
        case 4:
            // The plug-in has reported why, through the document library's reports printed above.
            std::cerr << "scene-import: the import failed (result 4): the scene could not be collected\n";
            return 4;
        default: std::cerr << "scene-import: the importer reported result " << run.outputs.result << "\n"; return 5;
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (std::optional<int> status = ParseOptions(argc, argv, options)) return *status;

    Plugin plugin;
    if (!LoadPlugin(options.pluginPath, plugin)) return kExitPlugin;

    FUAssertion::SetAssertionFailedCallback(PrintReport);
    ImportRun run;
    const bool ran = RunImport(plugin, options, run);
    FUAssertion::SetAssertionFailedCallback(nullptr);
    // Every channel the plug-in made is gone with RunImport's host before the library is closed.
    CloseLibrary(plugin.library);
    if (!ran) return kExitPlugin;

    if (!WriteOutput(run.text, options.outputFile)) return kExitOutput;
    return ExitStatus(run, options);
}
