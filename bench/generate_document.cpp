// generate_document separate|shared MEGABYTES [FOLDER]: writes (or reuses) a generated grid document of
// about that size and prints its path. The comparison script feeds the same files to every importer.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "bench/grid_documents.h"

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[1], "separate") != 0 && std::strcmp(argv[1], "shared") != 0)) {
        std::fprintf(stderr, "usage: generate_document separate|shared MEGABYTES [FOLDER]\n");
        return 64;
    }
    const grid::Shape shape = std::strcmp(argv[1], "separate") == 0 ? grid::Shape::Separate : grid::Shape::Shared;
    const double megabytes = std::atof(argv[2]);
    if (!(megabytes > 0.0 && megabytes < 10000.0)) {
        std::fprintf(stderr, "generate_document: MEGABYTES must be between 0 and 10000\n");
        return 64;
    }
    const std::filesystem::path folder =
        argc > 3 ? std::filesystem::path(argv[3]) : std::filesystem::temp_directory_path();
    const std::string path = grid::EnsureDocument(folder, shape, grid::SideFor(shape, megabytes));
    if (path.empty()) {
        std::fprintf(stderr, "generate_document: cannot write into %s\n", folder.c_str());
        return 73;
    }
    std::printf("%s\n", path.c_str());
    return 0;
}
