// Native file-system layer on Linux: POSIX mkdir with mode 0755, openat walks with O_NOFOLLOW, files
// replaced through a flushed temporary file and a rename (and the temporary files of writes cut off
// in earlier runs removed), append handles kept open and checked against their path, and localtime_r.
// Any thread.
#include "platform/native_fs.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <pwd.h>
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

bool platform_user_data_dir(const char* app, char* out, size_t out_size, int* error, bool* xdg_ignored)
{
    *error = 0;
    *xdg_ignored = false;
    if (out_size > 0) out[0] = '\0';
    std::string path;
    const char* xdg = getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') {
        path = xdg;
    } else {
        *xdg_ignored = xdg && xdg[0];
        const char* home = getenv("HOME");
        if (!home || home[0] != '/') {
            struct passwd entry;
            struct passwd* found = nullptr;
            char buffer[4096];
            home = getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found ? found->pw_dir : nullptr;
            if (!home || home[0] != '/') {
                *error = ENOENT;
                return false;
            }
        }
        path = std::string(home) + "/.local/share";
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    path += "/";
    path += app;
    path += "/";
    if (path.size() + 1 > out_size) {
        *error = ENAMETOOLONG;
        return false;
    }
    // Every level from the root down: the data home itself may not exist yet on a fresh account.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string level = path.substr(0, slash);
        struct stat st;
        if (mkdir(level.c_str(), 0700) != 0 && !(errno == EEXIST && stat(level.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
            *error = errno == EEXIST ? ENOTDIR : errno;
            std::memcpy(out, level.c_str(), level.size() + 1);  // fits: level is shorter than path
            return false;
        }
    }
    std::memcpy(out, path.c_str(), path.size() + 1);
    return true;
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

// Opens path (relative to dir_fd) with flags and O_NONBLOCK, so that a named pipe answers at once
// (a write end without a reader: ENXIO) instead of waiting for its other end. Only a regular file
// answers EWOULDBLOCK: another process holds a lease on it, and the open waits, as any open of that
// file does, until the holder lets go (at most the system's lease-break-time); the file is looked
// at first, so that wait is never a pipe's.
int openat_without_waiting(int dir_fd, const char* path, int flags, mode_t mode = 0)
{
    int file;
    do {
        file = openat(dir_fd, path, flags | O_NONBLOCK, mode);
    } while (file < 0 && errno == EINTR);
    if (file >= 0 || errno != EWOULDBLOCK) return file;
    struct stat st;
    if (fstatat(dir_fd, path, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        errno = EWOULDBLOCK;
        return -1;
    }
    do {
        file = openat(dir_fd, path, flags & ~O_CREAT, mode);
    } while (file < 0 && errno == EINTR);
    return file;
}

int open_without_waiting(const char* path, int flags)
{
    return openat_without_waiting(AT_FDCWD, path, flags);
}

// A regular file opened without waiting reads and writes as any other once it is known to be one.
void clear_nonblocking(int file)
{
    const int flags = fcntl(file, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK)) fcntl(file, F_SETFL, flags & ~O_NONBLOCK);
}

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

// Appends every byte to the end of the file open for appending, or none: a disk that fills (or the
// file-size limit) takes what fits before it refuses, and that piece, the head of a record, is cut
// off again so the file ends where it ended before. 0, or the errno value of the failed write.
int append_whole(int file, const void* data, size_t length)
{
    struct stat before;
    const bool sized = fstat(file, &before) == 0;
    errno = 0;
    if (write_all(file, data, length)) return 0;
    const int error = errno ? errno : EIO;
    if (sized) {
        while (ftruncate(file, before.st_size) != 0 && errno == EINTR) {
        }
    }
    return error;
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
// ("." + name + ".<pid>.<n>.tmp") stays behind, until a later run writes into that directory. A
// failure answers its errno value, 0 for success.
int replace_file(int dir_fd, const char* name, const void* data, size_t length)
{
    remove_leftover_temporary_files(dir_fd);
    struct stat old;
    const bool exists = fstatat(dir_fd, name, &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        // A link, a directory, a FIFO ...
        return S_ISDIR(old.st_mode) ? EISDIR : S_ISLNK(old.st_mode) ? ELOOP : EEXIST;
    }
    static std::atomic<unsigned> serial{0};
    char temp[96];
    std::snprintf(temp, sizeof temp, ".%.48s.%ld.%u.tmp", name, static_cast<long>(getpid()), serial++);
    const int file = openat(dir_fd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file < 0) return errno;
    int error = 0;
    errno = 0;
    if (!write_all(file, data, length)) error = errno ? errno : EIO;
    // The replacement keeps the old permissions.
    if (!error && exists && fchmod(file, old.st_mode & 07777) != 0) error = errno;
    if (!error && fdatasync(file) != 0) error = errno;
    if (close(file) != 0 && !error) error = errno;
    if (!error && renameat(dir_fd, temp, dir_fd, name) != 0) error = errno;
    if (error) {
        unlinkat(dir_fd, temp, 0);
        return error;
    }
    fsync(dir_fd);  // the rename itself reaches the disk (a failure here loses nothing already written)
    return 0;
}

}  // namespace

namespace {

// The directory below which relative_path's last name lies, reached without following a link in
// any level of relative_path (made when make_levels); its descriptor and, in *leaf, the last name.
// -1 when the last name is empty or "." (EISDIR), a level is a link (ELOOP), not a directory
// (ENOTDIR) or cannot be made, with *error set to that errno value.
int open_parent_nofollow(const char* directory, const char* relative_path, bool make_levels, const char** leaf,
                         int* error)
{
    // A path naming a directory ("shots/") is refused before any level is made for it.
    const char* last_slash = std::strrchr(relative_path, '/');
    const char* last = last_slash ? last_slash + 1 : relative_path;
    if (*last == '\0' || std::strcmp(last, ".") == 0) {
        *error = EISDIR;
        return -1;
    }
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
    if (fd < 0) {
        *error = errno;
        return -1;
    }

    const char* part = relative_path;
    for (const char* slash; (slash = std::strchr(part, '/')) != nullptr; part = slash + 1) {
        const std::string name(part, size_t(slash - part));
        if (name.empty() || name == ".") continue;
        if (make_levels && mkdirat(fd, name.c_str(), 0755) != 0 && errno != EEXIST) {
            *error = errno;
            close(fd);
            return -1;
        }
        const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // Linux answers ENOTDIR for a link here too.
            *error = errno;
            struct stat st;
            if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) *error = ELOOP;
        }
        close(fd);
        if (next < 0) return -1;
        fd = next;
    }
    *leaf = part;
    return fd;
}

}  // namespace

namespace {

// Where an append opened its file: the directory that holds it (open while the caller needs it),
// the file's name there, and whether the open made the file.
struct AppendTarget {
    int dir_fd = -1;
    const char* leaf = nullptr;
    bool created = false;
};

// previous: when given, a file already at the path is first moved aside to that name in the same
// directory (replacing what had it), so that the file opened is a new one; a file that cannot be
// moved is emptied instead. target: when given, it keeps the directory open (the caller closes
// dir_fd) and tells whether the file was made by this open.
int open_append_nofollow(const char* directory, const char* relative_path, PlatformFileId* id, int* error,
                         const char* previous = nullptr, AppendTarget* target = nullptr)
{
    const char* leaf = nullptr;
    const int dir_fd = open_parent_nofollow(directory, relative_path, true, &leaf, error);
    if (dir_fd < 0) return -1;
    // Opened without waiting: a named pipe at the name answers at once (no reader: ENXIO).
    int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_APPEND;
    struct stat old;
    if (previous && fstatat(dir_fd, leaf, &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode) &&
        renameat(dir_fd, leaf, dir_fd, previous) != 0) {
        flags |= O_TRUNC;
    }
    // An existing file is opened as it is; a missing one is made by this open alone (O_EXCL), so the
    // caller knows whether a failed append must take the file away again.
    bool created = false;
    int file = openat_without_waiting(dir_fd, leaf, flags);
    for (int attempt = 0; file < 0 && errno == ENOENT && attempt < 3; attempt++) {
        file = openat(dir_fd, leaf, flags | O_CREAT | O_EXCL, 0666);
        if (file >= 0) created = true;
        else if (errno == EEXIST) file = openat_without_waiting(dir_fd, leaf, flags);   // made meanwhile by someone else
    }
    if (file < 0) {
        // Still EEXIST: a link was put there meanwhile. ENXIO: a named pipe nothing reads, a device
        // that is not there.
        *error = errno == EEXIST ? ELOOP : errno == ENXIO ? EEXIST : errno;
    }
    if (file < 0 || !target) close(dir_fd);
    if (file < 0) return -1;
    // O_NOFOLLOW leaves one hole: a FIFO or device at the name. Only a regular file is written.
    struct stat st;
    if (fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = EEXIST;
        close(file);
        if (target) close(dir_fd);
        return -1;
    }
    clear_nonblocking(file);
    if (id) *id = PlatformFileId{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
    if (target) *target = AppendTarget{dir_fd, leaf, created};
    return file;
}

// A file this append made and could not fill goes again: a failed append leaves no new, empty file
// behind. Only while the name still leads to that very file.
void remove_made_file(const AppendTarget& target, int file)
{
    struct stat opened;
    struct stat named;
    if (fstat(file, &opened) == 0 && fstatat(target.dir_fd, target.leaf, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino && named.st_size == 0) {
        unlinkat(target.dir_fd, target.leaf, 0);
    }
}

}  // namespace

int platform_open_append_nofollow(const char* directory, const char* relative_path, PlatformFileId* id)
{
    int error = 0;
    return open_append_nofollow(directory, relative_path, id, &error);
}

int platform_open_append_fresh_nofollow(const char* directory, const char* relative_path, const char* previous_name,
                                        PlatformFileId* id)
{
    int error = 0;
    return open_append_nofollow(directory, relative_path, id, &error, previous_name);
}

bool platform_append_fd(int fd, const void* data, size_t length)
{
    return append_whole(fd, data, length) == 0;
}

bool platform_fd_unlinked(int fd)
{
    struct stat st;
    return fstat(fd, &st) != 0 || st.st_nlink == 0;
}

bool platform_path_names_file_nofollow(const char* directory, const char* relative_path, const PlatformFileId* id)
{
    const char* leaf = nullptr;
    int error = 0;
    const int dir_fd = open_parent_nofollow(directory, relative_path, false, &leaf, &error);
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
    int error = 0;
    const int dir_fd = open_parent_nofollow(directory, relative_path, false, &leaf, &error);
    if (dir_fd < 0) {
        // A level that is a link leads to nothing a delete may reach; a path ending in "/" or "."
        // names no file.
        if (error == ELOOP) return ENOTDIR;
        if (error == EISDIR) return EINVAL;
        return error ? error : EINVAL;
    }
    if (unlinkat(dir_fd, leaf, 0) != 0) {
        error = errno;
        // A directory answers EISDIR: it goes when it is empty.
        if (error == EISDIR) error = unlinkat(dir_fd, leaf, AT_REMOVEDIR) == 0 ? 0 : errno;
    }
    close(dir_fd);
    return error;
}

bool platform_store_file_nofollow(bool append, const char* directory, const char* relative_path, const void* data,
                                  size_t length, int* error)
{
    int why = 0;
    if (append) {
        AppendTarget target;
        const int file = open_append_nofollow(directory, relative_path, nullptr, &why, nullptr, &target);
        if (file >= 0) {
            why = append_whole(file, data, length);
            if (why && target.created) remove_made_file(target, file);
            if (close(file) != 0 && !why) why = errno;
            close(target.dir_fd);
        }
    } else {
        const char* leaf = nullptr;
        const int fd = open_parent_nofollow(directory, relative_path, true, &leaf, &why);
        if (fd >= 0) {
            why = replace_file(fd, leaf, data, length);
            close(fd);
        }
    }
    if (why && error) *error = why;
    return why == 0;
}

const char* platform_store_error_text(int error)
{
    switch (error) {
    case ENOTDIR: return "a part of the path is a file, not a directory";
    case EISDIR: return "the path names a directory, not a file";
    case ELOOP: return "a part of the path is a symbolic link, which a write never follows";
    case EEXIST: return "something other than a file (a pipe, a device or a socket) stands at the path";
    case ENOSPC: return "no space is left on the disk";
    case EFBIG: return "the file would grow past the largest size allowed (the file system's, or the limit on the "
                       "engine's files set with ulimit -f)";
    default: return platform_error_text(error);
    }
}

int platform_make_problem(const char* path)
{
    std::string level = path ? path : "";
    while (level.size() > 1 && level.back() == '/') level.pop_back();
    for (;;) {
        const size_t slash = level.rfind('/');
        if (slash == std::string::npos || level.empty()) return 0;
        level.erase(slash == 0 ? 1 : slash);
        struct stat st;
        if (stat(level.c_str(), &st) != 0) {
            if (errno == ENOENT && level != "/") continue;
            return errno;
        }
        if (!S_ISDIR(st.st_mode)) return ENOTDIR;
        return access(level.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
    }
}

const char* platform_error_text(int error)
{
    const char* text = strerrordesc_np(error);
    return text ? text : "an unknown error";
}

size_t platform_link_on_path(const char* directory, const char* relative_path)
{
    if (!directory || !relative_path) return 0;
    std::string native = directory;
    if (native.empty() || native.back() != '/') native += '/';
    const size_t start = native.size();
    for (const char* part = relative_path;;) {
        const char* slash = std::strchr(part, '/');
        const size_t length = slash ? size_t(slash - part) : std::strlen(part);
        native.append(part, length);
        struct stat st;
        if (length > 0 && lstat(native.c_str(), &st) != 0) return 0;   // nothing there (or a file on the way)
        if (length > 0 && S_ISLNK(st.st_mode)) return native.size() - start;
        if (!slash) return 0;
        native += '/';
        part = slash + 1;
    }
}

namespace {

// What a file of that mode is in words; NULL for a regular file.
const char* kind_of_mode(mode_t mode)
{
    if (S_ISREG(mode)) return nullptr;
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "a special file";
}

long long timespec_ns(const struct timespec& t)
{
    return static_cast<long long>(t.tv_sec) * 1000000000LL + static_cast<long long>(t.tv_nsec);
}

}  // namespace

const char* platform_special_file_kind(const char* path)
{
    struct stat st;
    if (!path || lstat(path, &st) != 0) return nullptr;
    return kind_of_mode(st.st_mode);
}

bool platform_file_stamp(const char* path, PlatformFileStamp* stamp)
{
    struct stat st;
    if (!path || lstat(path, &st) != 0) return false;
    stamp->device = static_cast<unsigned long long>(st.st_dev);
    stamp->inode = static_cast<unsigned long long>(st.st_ino);
    stamp->size = static_cast<long long>(st.st_size);
    stamp->modified_ns = timespec_ns(st.st_mtim);
    stamp->changed_ns = timespec_ns(st.st_ctim);
    stamp->regular = S_ISREG(st.st_mode) ? 1 : 0;
    return true;
}

long long platform_wall_clock_ns()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return timespec_ns(now);
}

int platform_open_file_inside(const char* directory, const char* relative_path, long long* size,
                              PlatformReadResult* result)
{
    *size = 0;
    *result = PlatformReadResult{};
    auto fail = [result](int problem, int error) -> int {
        result->problem = problem;
        result->error = error;
        return -1;
    };
    // Both ends resolved: the directory may itself be a link (a game kept elsewhere).
    char* root = realpath(directory, nullptr);
    if (!root) return fail(PLATFORM_READ_FAILED, errno);
    const std::string full = std::string(directory) + "/" + relative_path;
    char* real = realpath(full.c_str(), nullptr);
    if (!real) {
        const int error = errno;
        free(root);
        struct stat st;
        if (error == ENOENT && lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            return fail(PLATFORM_READ_BROKEN_LINK, 0);
        }
        return error == ENOENT || error == ENOTDIR ? fail(PLATFORM_READ_MISSING, 0) : fail(PLATFORM_READ_FAILED, error);
    }
    const size_t n = std::strlen(root);
    const bool is_root = std::strcmp(real, root) == 0;
    const bool inside = is_root || (std::strncmp(real, root, n) == 0 && (real[n] == '/' || (n == 1 && root[0] == '/')));
    free(root);
    if (!inside) {
        std::snprintf(result->where, sizeof result->where, "%s", real);
        free(real);
        return fail(PLATFORM_READ_OUTSIDE, 0);
    }
    struct stat st;
    if (stat(real, &st) != 0) {
        const int error = errno;
        free(real);
        return fail(PLATFORM_READ_FAILED, error);
    }
    if (S_ISDIR(st.st_mode) || !S_ISREG(st.st_mode)) {
        free(real);
        return fail(S_ISDIR(st.st_mode) ? PLATFORM_READ_DIRECTORY : PLATFORM_READ_NOT_FILE, 0);
    }
    // The resolved path holds no link; O_NOFOLLOW and the check that the file opened is the file
    // stat saw keep a link or a pipe put there meanwhile from being read. O_NONBLOCK: opening a pipe
    // never waits for a writer.
    const int file = open(real, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const int open_error = errno;
    free(real);
    if (file < 0) return fail(PLATFORM_READ_FAILED, open_error);
    struct stat opened;
    if (fstat(file, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != st.st_dev ||
        opened.st_ino != st.st_ino) {
        close(file);
        return fail(PLATFORM_READ_NOT_FILE, 0);
    }
    *size = static_cast<long long>(opened.st_size);
    return file;
}

int platform_open_regular(const char* path, long long* size, PlatformReadResult* result)
{
    *size = 0;
    *result = PlatformReadResult{};
    // O_NONBLOCK: a named pipe answers at once instead of waiting for a writer; whatever opened is
    // then looked at through its descriptor, so nothing put at the path meanwhile can be read.
    int file = open_without_waiting(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0) {
        const int error = errno;
        result->error = error;
        if (error == ENOENT || error == ENOTDIR) result->problem = PLATFORM_READ_MISSING;
        else if (error == ELOOP || error == ENXIO) result->problem = PLATFORM_READ_NOT_FILE;
        else result->problem = PLATFORM_READ_FAILED;
        return -1;
    }
    struct stat st = {};
    if (fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool directory = S_ISDIR(st.st_mode);
        close(file);
        result->problem = directory ? PLATFORM_READ_DIRECTORY : PLATFORM_READ_NOT_FILE;
        return -1;
    }
    clear_nonblocking(file);
    *size = static_cast<long long>(st.st_size);
    return file;
}

bool platform_seek_fd(int fd, long long position)
{
    return position >= 0 && lseek(fd, static_cast<off_t>(position), SEEK_SET) == static_cast<off_t>(position);
}

long long platform_tell_fd(int fd)
{
    const off_t at = lseek(fd, 0, SEEK_CUR);
    return at < 0 ? -1 : static_cast<long long>(at);
}

long long platform_size_fd(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

long long platform_read_fd(int fd, void* buffer, size_t size, int* error)
{
    for (;;) {
        const ssize_t got = read(fd, buffer, size);
        if (got >= 0) return static_cast<long long>(got);
        if (errno == EINTR) continue;
        if (error) *error = errno;
        return -1;
    }
}

namespace {

// What a log file may not be: what cannot take a stream of lines (a directory, a socket), or what
// writing one would damage (a block device).
bool cannot_hold_lines(mode_t mode)
{
    return S_ISDIR(mode) || S_ISBLK(mode) || S_ISSOCK(mode);
}

}  // namespace

int platform_create_file(const char* path, bool follow_link, int* error, const char** kind)
{
    *error = 0;
    *kind = nullptr;
    // Looked at first, so that nothing that cannot take lines is opened at all.
    struct stat st;
    if ((follow_link ? stat(path, &st) : lstat(path, &st)) == 0 &&
        (cannot_hold_lines(st.st_mode) || (!follow_link && S_ISLNK(st.st_mode)))) {
        *kind = kind_of_mode(st.st_mode);
        return -1;
    }
    // Opened without waiting and not emptied on opening: a named pipe nothing reads answers ENXIO at
    // once, and only a regular file is emptied once it is known to be one.
    const int file = openat_without_waiting(AT_FDCWD, path,
                                            O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (follow_link ? 0 : O_NOFOLLOW),
                                            0644);
    if (file < 0) {
        const int failed = errno;
        *error = failed;
        if (failed == ENXIO) {
            const char* found = kind_of_mode((follow_link ? stat(path, &st) : lstat(path, &st)) == 0 ? st.st_mode : S_IFIFO);
            *kind = found ? found : "a named pipe (FIFO)";
        } else if (failed == ELOOP && !follow_link) {
            *kind = "a symbolic link";
            *error = 0;
        } else if (failed == EISDIR) {
            *kind = "a directory";
            *error = 0;
        }
        return -1;
    }
    struct stat opened;
    if (fstat(file, &opened) != 0) {
        *error = errno;
        close(file);
        return -1;
    }
    if (cannot_hold_lines(opened.st_mode)) {
        *kind = kind_of_mode(opened.st_mode);
        close(file);
        return -1;
    }
    if (S_ISREG(opened.st_mode)) {
        int truncated;
        do {
            truncated = ftruncate(file, 0);
        } while (truncated != 0 && errno == EINTR);
        if (truncated != 0) {
            *error = errno;
            close(file);
            return -1;
        }
    }
    clear_nonblocking(file);
    return file;
}

long long platform_write_fd(int fd, const void* data, size_t size, int* error)
{
    for (;;) {
        const ssize_t put = write(fd, data, size);
        if (put >= 0) return static_cast<long long>(put);
        if (errno == EINTR) continue;
        if (error) *error = errno;
        return -1;
    }
}

char* platform_read_file_inside(const char* directory, const char* relative_path, size_t* length,
                                PlatformReadResult* result)
{
    *length = 0;
    long long file_size = 0;
    const int file = platform_open_file_inside(directory, relative_path, &file_size, result);
    if (file < 0) return nullptr;
    auto fail = [result](int problem, int error) -> char* {
        result->problem = problem;
        result->error = error;
        return nullptr;
    };
    size_t capacity = size_t(file_size) + 1;
    char* text = static_cast<char*>(malloc(capacity + 1));
    size_t used = 0;
    int error = text ? 0 : ENOMEM;
    while (!error) {
        if (used == capacity) {
            // The file grew while it was read.
            char* bigger = static_cast<char*>(realloc(text, capacity * 2 + 1));
            if (!bigger) {
                error = ENOMEM;
                break;
            }
            text = bigger;
            capacity *= 2;
        }
        const ssize_t got = read(file, text + used, capacity - used);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = errno;
        if (got <= 0) break;
        used += size_t(got);
    }
    close(file);
    if (error) {
        free(text);
        return fail(PLATFORM_READ_FAILED, error);
    }
    text[used] = '\0';
    *length = used;
    return text;
}

int platform_list_dir_nofollow(const char* directory, const char* relative_path, std::vector<std::string>* names)
{
    names->clear();
    int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    for (const char* part = relative_path; *part;) {
        const char* slash = std::strchr(part, '/');
        const std::string name(part, slash ? size_t(slash - part) : std::strlen(part));
        part = slash ? slash + 1 : part + name.size();
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            close(fd);
            return EINVAL;
        }
        // Linux answers ENOTDIR for a link here, as for a file.
        const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        close(fd);
        if (next < 0) return error;
        fd = next;
    }
    DIR* dir = fdopendir(fd);
    if (!dir) {
        const int error = errno;
        close(fd);
        return error;
    }
    for (struct dirent* entry; (entry = readdir(dir)) != nullptr;) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        bool link = entry->d_type == DT_LNK;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            link = fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode);
        }
        if (!link) names->push_back(name);
    }
    closedir(dir);
    return 0;
}

bool platform_same_directory(const char* a, const char* b)
{
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && S_ISDIR(sa.st_mode) && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}
