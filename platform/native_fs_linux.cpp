// Native file-system layer on Linux: POSIX mkdir with mode 0755, openat walks with O_NOFOLLOW and
// localtime_r.
// Any thread.
#include "platform/native_fs.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

bool platform_make_dir(const char* path)
{
    if (mkdir(path, 0755) == 0) return true;
    struct stat st;
    return errno == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool platform_local_time(int* year, int* month, int* day, int* hour, int* minute, int* second)
{
    time_t now = time(nullptr);
    struct tm tm_local;
    if (now == time_t(-1) || !localtime_r(&now, &tm_local)) return false;
    *year = tm_local.tm_year + 1900;
    *month = tm_local.tm_mon + 1;
    *day = tm_local.tm_mday;
    *hour = tm_local.tm_hour;
    *minute = tm_local.tm_min;
    *second = tm_local.tm_sec;
    return true;
}

bool platform_store_file_nofollow(bool append, const char* directory, const char* relative_path, const void* data,
                                  size_t length)
{
    // The directory and its parents are the engine's own (the game or base directory): made and
    // opened as they are; only the game-controlled part below is walked without links.
    std::string dir = directory;
    for (size_t i = 1; i < dir.size(); i++) {
        if (dir[i] != '/') continue;
        dir[i] = '\0';
        platform_make_dir(dir.c_str());
        dir[i] = '/';
    }
    platform_make_dir(dir.c_str());
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;

    const char* part = relative_path;
    for (const char* slash; (slash = std::strchr(part, '/')) != nullptr; part = slash + 1) {
        const std::string name(part, size_t(slash - part));
        if (name.empty() || name == ".") continue;
        if (mkdirat(fd, name.c_str(), 0755) != 0 && errno != EEXIST) {
            close(fd);
            return false;
        }
        const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        if (next < 0) return false;  // a link (ELOOP), or not a directory
        fd = next;
    }
    if (*part == '\0' || std::strcmp(part, ".") == 0) {
        close(fd);
        return false;
    }
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    const int file = openat(fd, part, flags, 0666);
    close(fd);
    if (file < 0) return false;
    // O_NOFOLLOW leaves one hole: a FIFO or device at the name. Only a regular file is written.
    struct stat st;
    bool ok = fstat(file, &st) == 0 && S_ISREG(st.st_mode);
    const char* bytes = static_cast<const char*>(data);
    for (size_t done = 0; ok && done < length;) {
        const ssize_t n = write(file, bytes + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += size_t(n);
    }
    if (close(file) != 0) ok = false;
    return ok;
}
