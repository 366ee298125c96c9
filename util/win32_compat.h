#pragma once
// The few Windows calls the plug-in makes, with equivalents on other systems.

#include <string>

// Tells the loader the library needs no per-thread attach notifications. Always true off Windows.
bool DisableThreadLibraryCalls(void* module);

// True when the path names a regular file that can be opened for reading; it is closed again at
// once and nothing is read. It never blocks: a pipe, socket, device or folder counts as missing.
// Off Windows a path written with "\" separators is retried with "/" in their place.
bool OpenForReadingExists(const char* path);

// The spelling of the path under which OpenForReadingExists finds the file (the path itself, or off
// Windows its "/" spelling); empty when it finds none.
std::string ReadableFilePath(const char* path);

// The path as the user's system spells it, for messages: the host keeps documents' Windows-style paths,
// whose "\" are separators to it. On Windows the path itself; elsewhere the spelling under which the file
// opens, else the "/" one.
std::string SystemSpelling(const std::string& path);

// The process's current working folder; false when it cannot be obtained.
bool GetCurrentFolder(std::string& out);

// The value of an environment variable, or null when it is not set.
const char* GetEnvironmentText(const char* name);
