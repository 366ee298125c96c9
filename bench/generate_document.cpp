// generate_document separate|shared MEGABYTES|--side N [FOLDER]: writes (or reuses) a generated grid document
// of about that size, or of N x N quads, and prints its path. The comparison script feeds the same files to
// every importer; the independent-reader test reads grids of a given side.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "bench/grid_documents.h"

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[1], "separate") != 0 && std::strcmp(argv[1], "shared") != 0)) {
        std::fprintf(stderr, "usage: generate_document separate|shared MEGABYTES|--side N [FOLDER]\n");
        return 64;
    }
    const grid::Shape shape = std::strcmp(argv[1], "separate") == 0 ? grid::Shape::Separate : grid::Shape::Shared;
    int side = 0;
    int next = 3;
    if (std::strcmp(argv[2], "--side") == 0) {
        // Grid indices (y (n + 1) + x) are ints.
        side = argc > 3 ? std::atoi(argv[3]) : 0;
        if (side < 1 || side > 20000) {
            std::fprintf(stderr, "generate_document: N must be between 1 and 20000\n");
            return 64;
        }
        next = 4;
    } else {
        const double megabytes = std::atof(argv[2]);
        if (!(megabytes > 0.0 && megabytes < 10000.0)) {
            std::fprintf(stderr, "generate_document: MEGABYTES must be between 0 and 10000\n");
            return 64;
        }
        side = grid::SideFor(shape, megabytes);
    }
    const std::filesystem::path folder =
        argc > next ? std::filesystem::path(argv[next]) : std::filesystem::temp_directory_path();
    const std::string path = grid::EnsureDocument(folder, shape, side);
    if (path.empty()) {
        std::fprintf(stderr, "generate_document: cannot write into %s\n", folder.c_str());
        return 73;
    }
    std::printf("%s\n", path.c_str());
    return 0;
}
