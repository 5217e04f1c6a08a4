// Extension loading help on Linux: realpath, stat and unlink. A loaded shared object stays mapped
// after its file is unlinked, which replaces delete-on-close copies.
#include "platform/shared_object.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

bool platform_real_path(const char* path, char* out, size_t size)
{
    char resolved[PATH_MAX];
    if (!path || !realpath(path, resolved)) return false;
    size_t n = std::strlen(resolved);
    if (n + 1 > size) return false;
    std::memcpy(out, resolved, n + 1);
    return true;
}

bool platform_is_directory(const char* path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool platform_remove_file(const char* path)
{
    return path && unlink(path) == 0;
}
