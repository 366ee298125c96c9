#include "platform/win32_compat.h"

#include <cstdlib>

#ifdef _WIN32
#include <direct.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>
#endif

#ifdef _WIN32

bool DisableThreadLibraryCalls(void* module) { return ::DisableThreadLibraryCalls(static_cast<HMODULE>(module)) != 0; }

bool OpenForReadingExists(const char* path) {
    if (!path) {
        return false;
    }
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(file);
    return true;
}

bool GetCurrentFolder(std::string& out) {
    char buffer[MAX_PATH + 1];
    if (!_getcwd(buffer, sizeof buffer)) {
        return false;
    }
    out = buffer;
    return true;
}

#else

bool DisableThreadLibraryCalls(void* /*module*/) { return true; }

namespace {

// A folder opens for reading here but not through CreateFileA, so it does not count.
bool OpensForReading(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        return false;
    }
    struct stat status {};
    const bool isFolder = fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode);
    std::fclose(file);
    return !isFolder;
}

} // namespace

bool OpenForReadingExists(const char* path) {
    if (!path || !*path) {
        return false;
    }
    if (OpensForReading(path)) {
        return true;
    }
    // Windows takes "\" as a separator; here it is an ordinary character, so try the "/" spelling too.
    std::string slashed(path);
    bool changed = false;
    for (char& c : slashed) {
        if (c == '\\') {
            c = '/';
            changed = true;
        }
    }
    return changed && OpensForReading(slashed.c_str());
}

bool GetCurrentFolder(std::string& out) {
    std::vector<char> buffer(256);
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE || buffer.size() > (1u << 20)) {
            return false;
        }
        buffer.resize(buffer.size() * 2);
    }
    out = buffer.data();
    return true;
}

#endif

const char* GetEnvironmentText(const char* name) { return name ? std::getenv(name) : nullptr; }
