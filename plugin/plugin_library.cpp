// Library entry: the host is told not to send thread attach and detach notifications.
#include "util/win32_compat.h"

#if defined(_WIN32)
#include <windows.h>

BOOL APIENTRY DllMain(HMODULE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(module);
    return TRUE;
}
#else
namespace {
__attribute__((constructor)) void OnLibraryAttach() { DisableThreadLibraryCalls(nullptr); }
}  // namespace
#endif
