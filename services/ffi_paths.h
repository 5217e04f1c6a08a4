// Path and error-text rules of the file service: which script-given paths may be written or
// deleted, and the names of the virtual file system's error codes. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>

bool ffi_write_path_ok(const char* path, size_t length);   // non-empty, relative, no ".." component, no NUL byte
const char* ffi_write_path_problem(const char* path, size_t length);  // why a path is refused ("is empty", "is absolute" ...); NULL for one ffi_write_path_ok takes
const char* ffi_physfs_error_name(int code);               // "PHYSFS_ERR_OTHER_ERROR" (1) .. "PHYSFS_ERR_APP_CALLBACK" (29); NULL otherwise
int ffi_physfs_code_of_errno(int error);                   // the virtual file system's error code for a native errno value (PHYSFS_ERR_OS_ERROR for one it has no word for)
const char* ffi_read_problem_text(int problem, int error, const char* where, char* out, size_t size);  // why a file below the game directory was not read (a PlatformReadProblem), as a phrase in out; NULL when it was or nothing is there
const char* ffi_store_failure_advice(int error);            // what to do about a write that failed with this errno value (EINVAL: a refused path), as a sentence
// A game's path as the virtual file system reads it: the levels joined by single slashes, without
// "." levels or a leading '/' ("./saves//a.txt" is "saves/a.txt"), so that a read, a stat or a listing
// finds what a write of the same spelling wrote. ".." levels stay (and are refused where they were).
std::string ffi_vfs_path(const char* path, size_t length);
