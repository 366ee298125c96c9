#pragma once
// Loads a library by its file name and finds its entry points, as the host does: LoadLibrary and
// GetProcAddress on Windows, dlopen and dlsym elsewhere.

#include <filesystem>
#include <string>

// Null when the library cannot be loaded; error then says why.
void* OpenLibrary(const std::string& path, std::string& error);
// Null when the library has no such export.
void* FindLibrarySymbol(void* library, const char* name);
void CloseLibrary(void* library);

// Full path of the running program; empty when it cannot be found.
std::string ExecutablePath();

// The folder holding the running program; the working folder when the program cannot be found.
inline std::filesystem::path ExecutableFolder() {
    const std::string self = ExecutablePath();
    return self.empty() ? std::filesystem::current_path() : std::filesystem::path(self).parent_path();
}
