#include "tools/output_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace {

long ProcessNumber() {
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<long>(::getpid());
#endif
}

std::string SystemReason(int error) {
    const char* text = std::strerror(error);
    return text != nullptr && *text != '\0' ? text : "error " + std::to_string(error);
}

}  // namespace

std::string PathBeside(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path path(target);
    const std::string tag = std::to_string(ProcessNumber()) + "-" + std::to_string(counter++) + "-" +
                            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
    // Hidden where a leading dot hides, and ending as the target does.
    return (path.parent_path() / ("." + path.filename().string() + "." + tag + ".partial" + path.extension().string()))
        .string();
}

bool MoveIntoPlace(const std::string& written, const std::string& target, std::string& reason) {
    std::error_code error;
    // Replaces an existing target on Windows too (MoveFileEx with MOVEFILE_REPLACE_EXISTING).
    std::filesystem::rename(written, target, error);
    if (!error) return true;
    reason = error.message();
    std::filesystem::remove(written, error);
    return false;
}

bool WriteFileSafely(const std::string& target, const std::string& bytes, std::string& reason) {
    std::error_code error;
    if (std::filesystem::is_directory(target, error)) {
        reason = SystemReason(EISDIR);
        return false;
    }
    const std::string written = PathBeside(target);
    errno = 0;
    std::FILE* file = std::fopen(written.c_str(), "wb");
    if (file == nullptr) {
        reason = SystemReason(errno);
        return false;
    }
    errno = 0;
    const bool complete = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && std::fflush(file) == 0;
    int failure = complete ? 0 : errno;
    if (std::fclose(file) != 0 && failure == 0) failure = errno != 0 ? errno : EIO;
    if (!complete && failure == 0) failure = EIO;
    if (failure != 0) {
        reason = SystemReason(failure);
        std::filesystem::remove(written, error);
        return false;
    }
    return MoveIntoPlace(written, target, reason);
}
