#include "tests/support/test_platform.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#endif

namespace test_platform {

ProgramRun RunProgram(const std::string& program, const std::string& arguments, const std::filesystem::path& out,
                      const std::filesystem::path& err) {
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
    if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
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
                                QuoteArgument(program) + " " + arguments + " >" + QuoteArgument(out.string()) + " 2>" +
                                QuoteArgument(err.string());
    const int status = std::system(command.c_str());
    run.crashed = status == -1 || WIFSIGNALED(status);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    return run;
}

}  // namespace test_platform
