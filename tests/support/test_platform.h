#pragma once
// What the tests need from the operating system, written once for Linux and for Windows: process
// ids for unique file names, environment variables, fresh folders and running a program with its
// output caught in files. Nothing here includes <windows.h>: its GUID would clash with the host's.

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace test_platform {

inline int ProcessId() {
#ifdef _WIN32
    return _getpid();
#else
    return ::getpid();
#endif
}

// Sets the variable, or removes it when value is null.
inline void SetEnvironment(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value ? value : "");
#else
    if (value) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
#endif
}

// A new, empty folder under the temporary folder whose name starts with prefix; empty on failure.
inline std::filesystem::path MakeTempFolder(const std::string& prefix) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    if (error) return {};
    std::mt19937 random(static_cast<unsigned>(ProcessId()) ^ std::random_device{}());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path folder =
            base / (prefix + std::to_string(ProcessId()) + "_" + std::to_string(random() % 1000000));
        if (fs::create_directory(folder, error)) return fs::canonical(folder, error);
    }
    return {};
}

// One argument as the system's command line reads it.
inline std::string QuoteArgument(const std::string& text) {
#ifdef _WIN32
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
#else
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
#endif
}

struct ProgramRun {
    int exitCode = -1;
    bool crashed = false;  // killed by a signal, or ended by an unhandled exception on Windows
};

// Runs program with the arguments (already quoted where needed), standard output and error going to
// the two files.
ProgramRun RunProgram(const std::string& program, const std::string& arguments, const std::filesystem::path& out,
                      const std::filesystem::path& err);

}  // namespace test_platform
