// Whole imports (load, read, weld, build the pool) of generated grid documents of both shapes at three
// sizes, each in a fresh process so that its peak memory is its own; then the in-process cost of a small
// import, the example scene. Arguments: [--sizes MB,MB,...] [--folder DIR] [Google Benchmark flags].
// Generated documents are kept in the folder (default: the temp folder) for later runs.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/grid_documents.h"
#include "plugin/importer_rig.h"
#include "plugin/scene_importer.h"

// Measures the time and memory that imports take by running one program in two roles. The parent
// obtains each grid document, starts its own executable again with --import-one, reads one line of
// results through a pipe and takes processor time and peak memory from the child's exit record.
// The child wires an ImportRig, runs it once and prints that line. The in-process benchmark uses
// the same rig, so both kinds of measurement share one set-up. The scaling table comes first, then
// the registered benchmark.
extern char** environ;

namespace {

// A host wired as the command-line host wires it: import type 1 (an object per node) into pool "Scene".
struct ImportRig : ImporterRig {
    ValueChannel* result = nullptr;

    explicit ImportRig(const char* file) {
        // Starts at -1 so that an import that never writes a result counts as failed: Run accepts
        // only 0.
        result = LinkValue(SceneImporter::ResultOutputChild, -1);
        LinkText(SceneImporter::FilePathChild, file);
        LinkText(SceneImporter::PoolNameChild, "Scene");
        LinkValue(SceneImporter::IndexInPoolChild, -1);
        LinkValue(SceneImporter::ImportTypeChild, 1);
        LinkValue(SceneImporter::ScaleFactorChild, 1);
        LinkText(SceneImporter::ObjectsOutputChild, nullptr);
        LinkText(SceneImporter::LightsOutputChild, nullptr);
        LinkText(SceneImporter::CamerasOutputChild, nullptr);
    }
    bool Run() {
        importer->CallChannel();
        return result->GetValue() == 0.0f;
    }
};

// The second field of statm counts resident pages, so 2500 pages of 4096 bytes give 2500 * 4 =
// 10000 kB. If the file cannot be opened or parsed the result is 0.
long ResidentKilobytes() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The child's side: one import, then "seconds resident-before-kB channels" on standard output.
int ImportOne(const char* file) {
    // Read before the rig exists, so the base figure leaves out the host set-up as well as the
    // document.
    const long before = ResidentKilobytes();
    ImportRig rig(file);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = rig.Run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.6f %ld %zu\n", seconds, before, rig.engine.PoolChannels(rig.scene).size());
    return ok ? 0 : 1;
}

// The figures mean something only when ok is true; a failed import can still leave some of them
// filled in.
struct Measured {
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0;  // user and system time of the whole child, steadier than wall time on a busy machine
    double peakMB = 0;
    double baseMB = 0;
};

Measured MeasureInChild(const std::string& self, const std::string& file) {
    Measured measured;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return measured;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end, so the line ImportOne prints
    // arrives in the parent's read loop.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::string flag = "--import-one";
    std::vector<char*> argv{const_cast<char*>(self.c_str()), flag.data(), const_cast<char*>(file.c_str()), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its own write end, or the read loop below would never see end of
    // file and would wait forever.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return measured;
    }
    std::string output;
    char buffer[256];
    // Drains the pipe before waiting for the child, so a child with much to print cannot block on
    // a full pipe while the parent waits for its exit.
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof(buffer))) > 0;) output.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child; getrusage with RUSAGE_CHILDREN would mix in the
    // peaks of earlier documents.
    if (wait4(child, &status, 0, &usage) != child) return measured;
    long baseKB = 0;
    size_t channels = 0;
    // The line is parsed only after a normal exit with status 0. The channel count just confirms
    // that the line is complete and is not reported.
    measured.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                  std::sscanf(output.c_str(), "%lf %ld %zu", &measured.seconds, &baseKB, &channels) == 3;
    // Linux gives ru_maxrss in kilobytes, so 204800 becomes 200.
    measured.peakMB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    measured.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    measured.baseMB = static_cast<double>(baseKB) / 1024.0;
    return measured;
}

int RunScaling(const std::vector<double>& sizes, const std::filesystem::path& folder) {
    // Resolving the link gives the child the running executable whatever argv[0] or the working
    // directory is.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::printf("Whole import, type 1, one process per document (peak = the process' peak resident memory)\n");
    std::printf("%-9s %8s %10s %9s %12s %11s %8s %9s %8s\n", "shape", "file MB", "triangles", "import s",
                "s per 100 MB", "process cpu", "peak MB", "peak/file", "base MB");
    // A failed import is counted and the table goes on, but a document that cannot be written ends
    // the run at once.
    int failures = 0;
    for (const grid::Shape shape : {grid::Shape::Separate, grid::Shape::Shared}) {
        for (const double megabytes : sizes) {
            const int side = grid::SideFor(shape, megabytes);
            const std::string file = grid::EnsureDocument(folder, shape, side);
            if (file.empty()) {
                std::fprintf(stderr, "bench_import: cannot write a document into %s\n", folder.c_str());
                return 1;
            }
            const double fileMB = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
            const Measured m = MeasureInChild(self, file);
            if (!m.ok) {
                std::printf("%-9s %8.1f  import failed\n", grid::ShapeName(shape), fileMB);
                ++failures;
                continue;
            }
            // Each of the side * side quads is two triangles; the product is taken in 64 bits
            // because a side of 40000 already gives 3.2 billion, too many for an int.
            std::printf("%-9s %8.1f %10llu %9.3f %12.3f %11.3f %8.1f %9.2f %8.1f\n", grid::ShapeName(shape), fileMB,
                        2ull * static_cast<unsigned long long>(side) * static_cast<unsigned long long>(side), m.seconds,
                        m.seconds / fileMB * 100.0, m.cpuSeconds, m.peakMB, m.peakMB * 1e6 / (1 << 20) / fileMB,
                        m.baseMB);
        }
    }
    std::fflush(stdout);
    return failures;
}

// Wiring the rig and tearing it down fall inside the timed loop, unlike the seconds in the table,
// which cover Run alone.
void BM_ImportExampleScene(benchmark::State& state) {
    for (auto _ : state) {
        ImportRig rig(SCENE_EXAMPLE_SCENE);
        if (!rig.Run()) state.SkipWithError("the example scene did not import");
        benchmark::DoNotOptimize(rig.engine.PoolChannels(rig.scene).size());
    }
}
BENCHMARK(BM_ImportExampleScene)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the other arguments are read: otherwise the child would run the whole
    // table itself and start further children.
    if (argc == 3 && std::strcmp(argv[1], "--import-one") == 0) return ImportOne(argv[2]);

    std::vector<double> sizes{10, 50, 200};
    std::filesystem::path folder = std::filesystem::temp_directory_path();
    // Keeps the program name first, where benchmark::Initialize expects it, followed by the
    // arguments not consumed here.
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sizes") == 0 && i + 1 < argc) {
            sizes.clear();
            // For "10,50" strtod stops at the comma and the next round starts at 50. Parsing ends
            // at the first entry that is not a positive number, so "10,x,50" leaves only 10.
            for (const char* p = argv[++i]; *p;) {
                char* end = nullptr;
                const double value = std::strtod(p, &end);
                if (end == p || !(value > 0.0)) break;
                sizes.push_back(value);
                p = *end == ',' ? end + 1 : end;
            }
        } else if (std::strcmp(argv[i], "--folder") == 0 && i + 1 < argc) {
            folder = argv[++i];
        } else {
            rest.push_back(argv[i]);
        }
    }
    const int failures = RunScaling(sizes, folder);

    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return failures == 0 ? 0 : 1;
}
