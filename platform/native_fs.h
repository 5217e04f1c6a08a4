// Native file-system layer: the few operations the engine needs outside the virtual file system.
// Any thread.
#pragma once

bool platform_make_dir(const char* path);  // creates one directory level (mode 0755); true when made or already a directory
#include <cstddef>

// Writes (or appends) data to relative_path below directory without following a symbolic link in any
// component of relative_path: every missing level is made (0755), and a level or a file that is a
// link refuses the write. directory itself may be a link. relative_path uses '/' and holds no "..".
// A write replaces the file atomically (a flushed temporary file beside it, renamed over it): cut
// off at any point, it leaves the old file whole. An append appends in place.
bool platform_store_file_nofollow(bool append, const char* directory, const char* relative_path, const void* data,
                                  size_t length);
bool platform_local_time(int* year, int* month, int* day, int* hour, int* minute, int* second);  // local wall-clock time; false when unavailable (outputs untouched)
