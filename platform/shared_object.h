// File-system help for loading native extensions: absolute paths, directory tests and removing
// a loaded copy. Any thread.
#pragma once

#include <cstddef>

constexpr const char* PLATFORM_NATIVE_DIR = "linux-amd64";   // native/<this>/ holds a game's extensions
constexpr const char* PLATFORM_SHARED_OBJECT_EXT = "so";

bool platform_real_path(const char* path, char* out, size_t size);  // absolute path with links resolved; false when missing
bool platform_is_directory(const char* path);                       // true for an existing directory on disk
bool platform_remove_file(const char* path);                        // true when the name was removed
