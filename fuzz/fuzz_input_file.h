#pragma once
// The importer and the document library read scenes from files, so each input is written to one
// file per process (in memory-backed /dev/shm where there is one) and loaded from there. The file has a
// folder of its own, so that the search for an image the input names lists next to nothing.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

inline const std::string& FuzzInputPath() {
    static const std::string path = [] {
        std::error_code error;
        std::filesystem::path folder = "/dev/shm";
        if (!std::filesystem::is_directory(folder, error)) folder = std::filesystem::temp_directory_path(error);
        folder /= "scene_fuzz_" + std::to_string(::getpid());
        std::filesystem::create_directories(folder, error);
        return (folder / "input.dae").string();
    }();
    return path;
}

inline bool WriteFuzzInput(const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(FuzzInputPath().c_str(), "wb");
    if (!file) return false;
    const bool ok = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}
