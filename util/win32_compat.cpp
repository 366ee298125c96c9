#include "util/win32_compat.h"

#include <cstdlib>

#ifdef _WIN32
#include <direct.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>
#endif

#ifdef _WIN32

bool DisableThreadLibraryCalls(void* module) { return ::DisableThreadLibraryCalls(static_cast<HMODULE>(module)) != 0; }

bool OpenForReadingExists(const char* path) {
    if (!path || !*path) {
        return false;
    }
    // Folders are refused before anything is opened; pipes, consoles and ports after, by their type.
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return false;
    }
    HANDLE file =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool isDiskFile = GetFileType(file) == FILE_TYPE_DISK;
    CloseHandle(file);
    return isDiskFile;
}

std::string ReadableFilePath(const char* path) {
    return OpenForReadingExists(path) ? std::string(path) : std::string();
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

// Only a regular file counts. Opening a FIFO waits for a writer and opening a device can have
// effects of its own, so the type is checked before the open, and the open cannot block in case
// the path was swapped for something else in between.
bool OpensForReading(const char* path) {
    struct stat status {};
    if (stat(path, &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    const int file = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file < 0) {
        return false;
    }
    const bool isRegular = fstat(file, &status) == 0 && S_ISREG(status.st_mode);
    close(file);
    return isRegular;
}

}  // namespace

std::string ReadableFilePath(const char* path) {
    if (!path || !*path) {
        return {};
    }
    if (OpensForReading(path)) {
        return path;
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
    return changed && OpensForReading(slashed.c_str()) ? slashed : std::string();
}

bool OpenForReadingExists(const char* path) { return !ReadableFilePath(path).empty(); }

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

std::string SystemSpelling(const std::string& path) {
#ifdef _WIN32
    return path;
#else
    const std::string found = ReadableFilePath(path.c_str());
    if (!found.empty()) return found;
    std::string slashed = path;
    for (char& c : slashed) {
        if (c == '\\') c = '/';
    }
    return slashed;
#endif
}

const char* GetEnvironmentText(const char* name) { return name ? std::getenv(name) : nullptr; }
