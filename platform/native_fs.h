// Native file-system layer: the few operations the engine needs outside the virtual file system.
// Any thread.
#pragma once

bool platform_make_dir(const char* path);  // creates one directory level (mode 0755); true when made or already a directory
bool platform_local_time(int* year, int* month, int* day, int* hour, int* minute, int* second);  // local wall-clock time; false when unavailable (outputs untouched)
