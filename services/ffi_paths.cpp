// Path and error-text rules of the file service. Writes and deletes are confined below the game
// or base directory, so a script path may not climb out of it or name it from the root.
// Pure functions; any thread.
#include "services/ffi_paths.h"

#include "platform/native_fs.h"

#include <physfs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

bool ffi_write_path_ok(const char* path, size_t length)
{
    return ffi_write_path_problem(path, length) == nullptr;
}

// The phrases complete "the path ...", in the messages of the callers that report a refusal.
const char* ffi_write_path_problem(const char* path, size_t length)
{
    if (!path || length == 0) return "is empty";
    if (path[0] == '/' || path[0] == '\\') return "is absolute";
    if (std::memchr(path, '\0', length)) return "holds a NUL byte";
    // Components split at '/' and '\': a game written for another system may use either.
    size_t start = 0;
    for (size_t i = 0; i <= length; i++) {
        if (i < length && path[i] != '/' && path[i] != '\\') continue;
        if (i - start == 2 && path[start] == '.' && path[start + 1] == '.') return "climbs out of its directory with \"..\"";
        start = i + 1;
    }
    return nullptr;
}

std::string ffi_vfs_path(const char* path, size_t length)
{
    std::string clean;
    if (!path) return clean;
    for (size_t i = 0; i <= length;) {
        size_t end = i;
        while (end < length && path[end] != '/') end++;
        const size_t n = end - i;
        if (n > 0 && !(n == 1 && path[i] == '.')) {
            if (!clean.empty()) clean += '/';
            clean.append(path + i, n);
        }
        i = end + 1;
    }
    return clean;
}

const char* ffi_physfs_error_name(int code)
{
    static const char* const names[] = {
        "PHYSFS_ERR_OTHER_ERROR",       "PHYSFS_ERR_OUT_OF_MEMORY",    "PHYSFS_ERR_NOT_INITIALIZED",
        "PHYSFS_ERR_IS_INITIALIZED",    "PHYSFS_ERR_ARGV0_IS_NULL",    "PHYSFS_ERR_UNSUPPORTED",
        "PHYSFS_ERR_PAST_EOF",          "PHYSFS_ERR_FILES_STILL_OPEN", "PHYSFS_ERR_INVALID_ARGUMENT",
        "PHYSFS_ERR_NOT_MOUNTED",       "PHYSFS_ERR_NOT_FOUND",        "PHYSFS_ERR_SYMLINK_FORBIDDEN",
        "PHYSFS_ERR_NO_WRITE_DIR",      "PHYSFS_ERR_OPEN_FOR_READING", "PHYSFS_ERR_OPEN_FOR_WRITING",
        "PHYSFS_ERR_NOT_A_FILE",        "PHYSFS_ERR_READ_ONLY",        "PHYSFS_ERR_CORRUPT",
        "PHYSFS_ERR_SYMLINK_LOOP",      "PHYSFS_ERR_IO",               "PHYSFS_ERR_PERMISSION",
        "PHYSFS_ERR_NO_SPACE",          "PHYSFS_ERR_BAD_FILENAME",     "PHYSFS_ERR_BUSY",
        "PHYSFS_ERR_DIR_NOT_EMPTY",     "PHYSFS_ERR_OS_ERROR",         "PHYSFS_ERR_DUPLICATE",
        "PHYSFS_ERR_BAD_PASSWORD",      "PHYSFS_ERR_APP_CALLBACK",
    };
    if (code < 1 || code > int(sizeof(names) / sizeof(names[0]))) return nullptr;
    return names[code - 1];
}

// The same words the virtual file system gives these failures, so a delete below the game directory
// reports as one through the write directory does.
int ffi_physfs_code_of_errno(int error)
{
    switch (error) {
        case ENOENT:
        case ENOTDIR: return PHYSFS_ERR_NOT_FOUND;
        case ENOMEM: return PHYSFS_ERR_OUT_OF_MEMORY;
        case EACCES:
        case EPERM: return PHYSFS_ERR_PERMISSION;
        case EROFS: return PHYSFS_ERR_READ_ONLY;
        case ELOOP: return PHYSFS_ERR_SYMLINK_FORBIDDEN;
        case ENOTEMPTY:
        case EEXIST: return PHYSFS_ERR_DIR_NOT_EMPTY;
        case EBUSY:
        case ETXTBSY: return PHYSFS_ERR_BUSY;
        case EIO: return PHYSFS_ERR_IO;
        case ENOSPC:
        case EDQUOT: return PHYSFS_ERR_NO_SPACE;
        case EINVAL:
        case ENAMETOOLONG: return PHYSFS_ERR_BAD_FILENAME;
        default: return PHYSFS_ERR_OS_ERROR;
    }
}

const char* ffi_read_problem_text(int problem, int error, const char* where, char* out, size_t size)
{
    switch (problem) {
    case PLATFORM_READ_OK:
    case PLATFORM_READ_MISSING: return nullptr;
    case PLATFORM_READ_BROKEN_LINK: std::snprintf(out, size, "it is a symbolic link that leads to no file"); break;
    case PLATFORM_READ_DIRECTORY: std::snprintf(out, size, "it is a directory, not a file"); break;
    case PLATFORM_READ_NOT_FILE: std::snprintf(out, size, "it is not a regular file (a pipe, a device or a socket)"); break;
    case PLATFORM_READ_OUTSIDE:
        std::snprintf(out, size,
                      "it is a symbolic link to %s, outside the game directory, and a link is followed only to a file "
                      "inside it",
                      where ? where : "");
        break;
    default: std::snprintf(out, size, "reading it failed: %s", platform_error_text(error)); break;
    }
    return out;
}

// What to do about a write that failed: a phrase for each kind of reason, after the reason itself.
const char* ffi_store_failure_advice(int error)
{
    switch (error) {
    case EINVAL: return "Give a relative path below that directory, such as \"saves/data.txt\".";
    case ENOSPC:
    case EDQUOT: return "Make room on that disk, or write less.";
    case EFBIG: return "Write less to that file, or raise the limit.";
    case ENOTDIR:
    case EISDIR:
    case ELOOP:
    case EEXIST: return "Write to another path, or move what stands at this one out of the way.";
    default: return "Make the directory writable (or choose one that is), then write again.";
    }
}
