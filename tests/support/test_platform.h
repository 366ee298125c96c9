#pragma once
// What the tests need from the operating system, written once for Linux and for Windows: process
// ids for unique file names, environment variables, fresh folders and running a program with its
// output caught in files.

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <sys/wait.h>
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
        const fs::path folder = base / (prefix + std::to_string(ProcessId()) + "_" + std::to_string(random() % 1000000));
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
inline ProgramRun RunProgram(const std::string& program, const std::string& arguments,
                             const std::filesystem::path& out, const std::filesystem::path& err) {
    ProgramRun run;
#ifdef _WIN32
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    auto openOutput = [&](const std::filesystem::path& path) {
        return CreateFileA(path.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE outFile = openOutput(out);
    HANDLE errFile = openOutput(err);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outFile;
    startup.hStdError = errFile;
    PROCESS_INFORMATION process{};
    std::string commandLine = QuoteArgument(program) + " " + arguments;
    if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        // Exception codes (0xC0000005 and the like) are what a crash leaves as exit code.
        run.crashed = code >= 0xC0000000u;
        run.exitCode = run.crashed ? -1 : static_cast<int>(code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    if (outFile != INVALID_HANDLE_VALUE) CloseHandle(outFile);
    if (errFile != INVALID_HANDLE_VALUE) CloseHandle(errFile);
#else
    // Sanitizer reports must not be mistaken for the program's own exit statuses.
    const std::string command = "ASAN_OPTIONS=exitcode=99 UBSAN_OPTIONS=exitcode=98:print_stacktrace=1 " +
                                QuoteArgument(program) + " " + arguments + " >" + QuoteArgument(out.string()) +
                                " 2>" + QuoteArgument(err.string());
    const int status = std::system(command.c_str());
    run.crashed = status == -1 || WIFSIGNALED(status);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    return run;
}

}  // namespace test_platform
