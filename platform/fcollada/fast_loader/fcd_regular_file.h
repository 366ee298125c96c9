#pragma once
// Opening a file the document names: only a regular file is read, and opening never blocks, so a FIFO
// or device named as a scene is refused rather than waited on. The type is checked on the opened file.

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace fcd {

// A regular file opened for reading; a FIFO, device or folder is not opened (and opening never blocks).
class RegularFile {
public:
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    explicit RegularFile(const std::string& path) {
#ifndef _WIN32
        file_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat status {};
        if (file_ >= 0 && (fstat(file_, &status) != 0 || !S_ISREG(status.st_mode))) {
            close(file_);
            file_ = -1;
        }
        if (file_ >= 0) size_ = static_cast<size_t>(status.st_size);
#else
        std::error_code error;
        if (std::filesystem::is_regular_file(path, error)) file_ = std::fopen(path.c_str(), "rb");
        if (file_) size_ = static_cast<size_t>(std::filesystem::file_size(path, error));
        if (file_ && error) {
            std::fclose(file_);
            file_ = nullptr;
        }
#endif
    }
    ~RegularFile() {
#ifndef _WIN32
        if (file_ >= 0) close(file_);
#else
        if (file_) std::fclose(file_);
#endif
    }
    bool IsOpen() const {
#ifndef _WIN32
        return file_ >= 0;
#else
        return file_ != nullptr;
#endif
    }
    size_t Size() const { return size_; }
    // Bytes read into `to`; 0 at the end; -1 on an error.
    long long Read(char* to, size_t bytes) {
#ifndef _WIN32
        for (;;) {
            const ssize_t got = read(file_, to, bytes);
            if (got < 0 && errno == EINTR) continue;
            return got;
        }
#else
        const size_t got = std::fread(to, 1, bytes, file_);
        return got == 0 && std::ferror(file_) ? -1 : static_cast<long long>(got);
#endif
    }

private:
#ifndef _WIN32
    int file_ = -1;
#else
    FILE* file_ = nullptr;
#endif
    size_t size_ = 0;
};

}  // namespace fcd
