// Native file-system layer on Linux: POSIX mkdir with mode 0755, openat walks with O_NOFOLLOW, files
// replaced through a flushed temporary file and a rename (and the temporary files of writes cut off
// in earlier runs removed), append handles kept open and checked against their path, and localtime_r.
// Any thread.
#include "platform/native_fs.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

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

namespace {

bool write_all(int file, const void* data, size_t length)
{
    const char* bytes = static_cast<const char*>(data);
    for (size_t done = 0; done < length;) {
        const ssize_t n = write(file, bytes + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// The process id in a temporary file's name written by replace_file ("." + name + ".<pid>.<n>.tmp"),
// or 0 when the name is not of that form.
long temporary_file_pid(const char* entry)
{
    const size_t length = std::strlen(entry);
    if (entry[0] != '.' || length < 9 || std::strcmp(entry + length - 4, ".tmp") != 0) return 0;
    // Backwards from ".tmp": the serial, a dot, the pid, a dot, and a name of at least one character.
    size_t i = length - 4;
    size_t digits = 0;
    while (i > 0 && entry[i - 1] >= '0' && entry[i - 1] <= '9') i--, digits++;
    if (digits == 0 || i < 1 || entry[--i] != '.') return 0;
    const size_t pid_end = i;
    digits = 0;
    while (i > 0 && entry[i - 1] >= '0' && entry[i - 1] <= '9') i--, digits++;
    if (digits == 0 || digits > 9 || i < 3 || entry[--i] != '.') return 0;
    long pid = 0;
    for (size_t d = i + 1; d < pid_end; d++) pid = pid * 10 + (entry[d] - '0');
    return pid;
}

// A process with this id runs (or exists as another user's): its temporary files may be in use.
bool process_exists(long pid)
{
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Removes the temporary files that writes into the directory dir_fd left when their process was
// killed or crashed before the rename: files named like replace_file's whose process no longer runs.
// Those of a running process (this one's included) may be a write in progress and stay. Each
// directory is looked through once a run: what a write cut off now leaves is removed by the next run.
void remove_leftover_temporary_files(int dir_fd)
{
    struct stat dir_stat;
    if (fstat(dir_fd, &dir_stat) != 0) return;
    static std::mutex lock;
    static std::set<std::pair<dev_t, ino_t>> done;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (done.size() >= 1024) done.clear();  // looking through a directory again only costs time
        if (!done.insert({dir_stat.st_dev, dir_stat.st_ino}).second) return;
    }
    const int list_fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (list_fd < 0) return;
    DIR* dir = fdopendir(list_fd);
    if (!dir) {
        close(list_fd);
        return;
    }
    const long self = static_cast<long>(getpid());
    while (const struct dirent* entry = readdir(dir)) {
        const long pid = temporary_file_pid(entry->d_name);
        if (pid <= 0 || pid == self || process_exists(pid)) continue;
        struct stat st;
        if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        unlinkat(dir_fd, entry->d_name, 0);
    }
    closedir(dir);
}

// Replaces the file name in the directory dir_fd as one step: the data goes to a temporary file beside
// it, is flushed to the disk, and the temporary file is renamed over the old one. A write cut off at
// any point (a kill, a crash, a full disk) leaves the old file whole; at worst the temporary file
// ("." + name + ".<pid>.<n>.tmp") stays behind, until a later run writes into that directory.
bool replace_file(int dir_fd, const char* name, const void* data, size_t length)
{
    remove_leftover_temporary_files(dir_fd);
    struct stat old;
    const bool exists = fstatat(dir_fd, name, &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && !S_ISREG(old.st_mode)) return false;  // a link, a directory, a FIFO ...
    static std::atomic<unsigned> serial{0};
    char temp[96];
    std::snprintf(temp, sizeof temp, ".%.48s.%ld.%u.tmp", name, static_cast<long>(getpid()), serial++);
    const int file = openat(dir_fd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file < 0) return false;
    bool ok = write_all(file, data, length);
    if (ok && exists) ok = fchmod(file, old.st_mode & 07777) == 0;  // the replacement keeps the old permissions
    if (ok) ok = fdatasync(file) == 0;
    if (close(file) != 0) ok = false;
    if (ok) ok = renameat(dir_fd, temp, dir_fd, name) == 0;
    if (!ok) {
        unlinkat(dir_fd, temp, 0);
        return false;
    }
    fsync(dir_fd);  // the rename itself reaches the disk (a failure here loses nothing already written)
    return true;
}

}  // namespace

namespace {

// The directory below which relative_path's last name lies, reached without following a link in
// any level of relative_path (made when make_levels); its descriptor and, in *leaf, the last name.
// -1 when a level is a link, not a directory, cannot be made, or the last name is empty or ".".
int open_parent_nofollow(const char* directory, const char* relative_path, bool make_levels, const char** leaf)
{
    // The directory and its parents are the engine's own (the game or base directory): made and
    // opened as they are; only the game-controlled part below is walked without links.
    std::string dir = directory;
    if (make_levels) {
        for (size_t i = 1; i < dir.size(); i++) {
            if (dir[i] != '/') continue;
            dir[i] = '\0';
            platform_make_dir(dir.c_str());
            dir[i] = '/';
        }
        platform_make_dir(dir.c_str());
    }
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;

    const char* part = relative_path;
    for (const char* slash; (slash = std::strchr(part, '/')) != nullptr; part = slash + 1) {
        const std::string name(part, size_t(slash - part));
        if (name.empty() || name == ".") continue;
        if (make_levels && mkdirat(fd, name.c_str(), 0755) != 0 && errno != EEXIST) {
            close(fd);
            return -1;
        }
        const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int open_error = errno;
        close(fd);
        if (next < 0) {
            errno = open_error;  // a link (ELOOP), not a directory (ENOTDIR), missing (ENOENT)
            return -1;
        }
        fd = next;
    }
    if (*part == '\0' || std::strcmp(part, ".") == 0) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    *leaf = part;
    return fd;
}

}  // namespace

int platform_open_append_nofollow(const char* directory, const char* relative_path, PlatformFileId* id)
{
    const char* leaf = nullptr;
    const int dir_fd = open_parent_nofollow(directory, relative_path, true, &leaf);
    if (dir_fd < 0) return -1;
    const int file = openat(dir_fd, leaf, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_APPEND, 0666);
    close(dir_fd);
    if (file < 0) return -1;
    // O_NOFOLLOW leaves one hole: a FIFO or device at the name. Only a regular file is written.
    struct stat st;
    if (fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(file);
        return -1;
    }
    if (id) *id = PlatformFileId{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
    return file;
}

bool platform_append_fd(int fd, const void* data, size_t length)
{
    return write_all(fd, data, length);
}

bool platform_fd_unlinked(int fd)
{
    struct stat st;
    return fstat(fd, &st) != 0 || st.st_nlink == 0;
}

bool platform_path_names_file_nofollow(const char* directory, const char* relative_path, const PlatformFileId* id)
{
    const char* leaf = nullptr;
    const int dir_fd = open_parent_nofollow(directory, relative_path, false, &leaf);
    if (dir_fd < 0) return false;
    struct stat st;
    const bool same = fstatat(dir_fd, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                      static_cast<unsigned long long>(st.st_dev) == id->device &&
                      static_cast<unsigned long long>(st.st_ino) == id->inode;
    close(dir_fd);
    return same;
}

void platform_close_fd(int fd)
{
    if (fd >= 0) close(fd);
}

int platform_remove_nofollow(const char* directory, const char* relative_path)
{
    const char* leaf = nullptr;
    errno = 0;
    const int dir_fd = open_parent_nofollow(directory, relative_path, false, &leaf);
    if (dir_fd < 0) return errno ? errno : EINVAL;
    int error = 0;
    if (unlinkat(dir_fd, leaf, 0) != 0) {
        error = errno;
        // A directory answers EISDIR: it goes when it is empty.
        if (error == EISDIR) error = unlinkat(dir_fd, leaf, AT_REMOVEDIR) == 0 ? 0 : errno;
    }
    close(dir_fd);
    return error;
}

bool platform_store_file_nofollow(bool append, const char* directory, const char* relative_path, const void* data,
                                  size_t length)
{
    if (append) {
        const int file = platform_open_append_nofollow(directory, relative_path, nullptr);
        if (file < 0) return false;
        bool ok = write_all(file, data, length);
        if (close(file) != 0) ok = false;
        return ok;
    }
    const char* leaf = nullptr;
    const int fd = open_parent_nofollow(directory, relative_path, true, &leaf);
    if (fd < 0) return false;
    const bool ok = replace_file(fd, leaf, data, length);
    close(fd);
    return ok;
}
