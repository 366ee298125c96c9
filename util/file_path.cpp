#include "util/file_path.h"

#include "util/win32_compat.h"

#include <vector>

namespace {

constexpr char kSeparator = '\\';

bool EndsWithSeparator(const std::string& text) { return !text.empty() && text.back() == kSeparator; }

std::vector<std::string> SplitComponents(const std::string& text) {
    std::vector<std::string> components;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(kSeparator, start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > start) {
            components.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return components;
}

std::string CurrentFolderText() {
    std::string folder;
    if (!GetCurrentFolder(folder) || folder.empty()) {
        return ".";
    }
#ifndef _WIN32
    // The working folder comes with "/" separators here; turn them into the one separator paths use.
    for (char& c : folder) {
        if (c == '/') {
            c = kSeparator;
        }
    }
#endif
    return folder;
}

}  // namespace

FilePath::FilePath(const std::string& text) : FilePath(text, true) {}

FilePath::FilePath(const std::string& text, bool normalise) : path(text) {
    SplitDrive(*this);
    if (normalise) {
        NormalizePath(*this);
    }
}

void SplitDrive(FilePath& filePath) {
    // A bare "C:" stays whole: there is nothing after the drive to hold on to.
    if (filePath.path.size() > 2 && filePath.path[1] == ':') {
        filePath.drive = filePath.path.substr(0, 2);
        filePath.path.erase(0, 2);
    }
}

void NormalizePath(FilePath& filePath) {
    const std::string copy = filePath.path;
    const bool trailing = copy.size() >= 2 && EndsWithSeparator(copy);
    const bool leading = !copy.empty() && copy.front() == kSeparator;
    filePath.path = leading ? std::string(1, kSeparator) : std::string();

    const std::vector<std::string> components = SplitComponents(copy);
    for (size_t i = 0; i < components.size(); ++i) {
        const std::string& component = components[i];
        const bool relativeStart = i == 0 && !leading;
        if (relativeStart && component == "~") {
            const FilePath home = HomePath();
            if (!home.path.empty()) {
                filePath.path = home.path;
                filePath.drive = home.drive;
                continue;
            }
        }
        if (relativeStart && component == ".") {
            const FilePath current(CurrentFolderText(), false);
            filePath.path = current.path;
            filePath.drive = current.drive;
            continue;
        }
        if (component == "..") {
            const FilePath parent = ParentPath(filePath);
            if (!parent.path.empty()) {
                filePath.path = parent.path;
                continue;
            }
        }
        if (!filePath.path.empty() && !EndsWithSeparator(filePath.path)) {
            filePath.path += kSeparator;
        }
        filePath.path += component;
    }

    if (trailing && !EndsWithSeparator(filePath.path)) {
        filePath.path += kSeparator;
    }
}

FilePath ParentPath(const FilePath& filePath) {
    const std::string& path = filePath.path;
    if (path.empty() || path == std::string(1, kSeparator)) {
        return FilePath();
    }
    // A trailing separator belongs to the folder itself, so the search starts before it. This holds
    // for a one-letter folder ("a\") too: its parent is not the folder itself.
    size_t searchEnd = path.size();
    if (path.size() > 1 && EndsWithSeparator(path)) {
        --searchEnd;
    }
    const size_t p = path.find_last_of(kSeparator, searchEnd - 1);
    if (p == std::string::npos) {
        return FilePath();
    }
    return FilePath(filePath.drive + path.substr(0, p + 1), false);
}

FilePath HomePath() {
    const char* home = GetEnvironmentText("HOME");
    return FilePath(home ? std::string(home) : std::string(), false);
}

std::string LowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string FileNameOf(const std::string& text) {
    if (text.empty()) {
        return std::string();
    }
    size_t end = text.size();
    if (text.size() > 2 && text.back() == kSeparator) {
        --end;
    }
    const size_t p = text.find_last_of(kSeparator, end - 1);
    if (p == std::string::npos) {
        return text;
    }
    return text.substr(p + 1, end - p - 1);
}

bool FileExists(const std::string& text) { return OpenForReadingExists(text.c_str()); }
