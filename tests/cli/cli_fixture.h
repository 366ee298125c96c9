#pragma once
// What the command-line tests share.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// The whole file, as bytes; empty when it cannot be read.
inline std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}
