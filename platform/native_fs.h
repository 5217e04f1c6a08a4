// Native file-system layer: the few operations the engine needs outside the virtual file system.
// Any thread.
#pragma once

bool platform_make_dir(const char* path);  // creates one directory level (mode 0755); true when made or already a directory
#include <cstddef>
#include <string>
#include <vector>

// Writes (or appends) data to relative_path below directory without following a symbolic link in any
// component of relative_path: every missing level is made (0755), and a level or a file that is a
// link refuses the write. directory itself may be a link. relative_path uses '/' and holds no "..".
// A write replaces the file atomically (a flushed temporary file beside it, renamed over it): cut
// off at any point, it leaves the old file whole. An append appends in place, all of the data or
// none: one the disk refuses part of is cut back to the file's old length, and a file the append
// itself made is taken away again (a failed append leaves no new, empty file).
// A failed store sets *error (when given) to why, as an errno value: ENOTDIR when a level is a file,
// ELOOP when a level or the file is a link, EISDIR when the name is a directory or empty ("shots/").
bool platform_store_file_nofollow(bool append, const char* directory, const char* relative_path, const void* data,
                                  size_t length, int* error = nullptr);
const char* platform_store_error_text(int error);  // why a store failed, in words ("a part of the path is a file, not a directory", or the system's text)
// An append handle kept open between appends (a log file written many times a second). The file is
// reached by the same walk as above; the handle is checked against the path from time to time.
struct PlatformFileId {
    unsigned long long device;
    unsigned long long inode;
};
int platform_open_append_nofollow(const char* directory, const char* relative_path, PlatformFileId* id);  // the walk above (missing levels made), then the regular file opened for appending: its descriptor, or -1
int platform_open_append_fresh_nofollow(const char* directory, const char* relative_path, const char* previous_name,
                                        PlatformFileId* id);  // the same, for a new file: one already there is first renamed to previous_name beside it (replacing a file of that name), or emptied when it cannot be
bool platform_append_fd(int fd, const void* data, size_t length);  // every byte appended, or false with none (the file cut back to its old length)
bool platform_fd_unlinked(int fd);                                 // true when the open file has no name left (removed, or replaced by a rename), or cannot be asked
bool platform_path_names_file_nofollow(const char* directory, const char* relative_path, const PlatformFileId* id);  // the path still reaches that very file without a link (nothing is made)
void platform_close_fd(int fd);
// Removes the file, link or empty directory at relative_path below directory, reached by the walk
// above (nothing is made): 0 when removed, else the errno value (ENOENT or ENOTDIR: nothing there,
// or a level is a link; ENOTEMPTY: a directory with entries ...).
int platform_remove_nofollow(const char* directory, const char* relative_path);
// Reading a file through symbolic links that stay inside a directory (platform_read_file_inside).
enum PlatformReadProblem {
    PLATFORM_READ_OK = 0,
    PLATFORM_READ_MISSING,      // nothing at the path
    PLATFORM_READ_BROKEN_LINK,  // the path is a symbolic link that leads to nothing
    PLATFORM_READ_DIRECTORY,
    PLATFORM_READ_NOT_FILE,     // a pipe, a device or a socket
    PLATFORM_READ_OUTSIDE,      // the path's links lead outside the directory; where tells where
    PLATFORM_READ_FAILED,       // the system refused; error holds the errno value
};
struct PlatformReadResult {
    int problem;     // PlatformReadProblem
    int error;       // PLATFORM_READ_FAILED: the errno value
    char where[256]; // PLATFORM_READ_OUTSIDE: the place the links lead to (cut to fit)
};
// The regular file at relative_path below directory read whole, followed through symbolic links only
// while they lead to a place inside directory: a buffer of *length bytes and a NUL (free() it), or
// NULL with result->problem telling why.
char* platform_read_file_inside(const char* directory, const char* relative_path, size_t* length,
                                PlatformReadResult* result);
int platform_open_file_inside(const char* directory, const char* relative_path, long long* size,
                              PlatformReadResult* result);  // the same file opened for reading a piece at a time: its descriptor (close with platform_close_fd) and *size, or -1 with result->problem
int platform_open_regular(const char* path, long long* size, PlatformReadResult* result);  // the file at path opened for reading only when it is a regular file (the last level not followed when it is a link; opening never waits, as it would for a named pipe): its descriptor and *size, or -1 with result->problem (PLATFORM_READ_NOT_FILE, _DIRECTORY, _MISSING, _FAILED)
bool platform_seek_fd(int fd, long long position);  // moves to position from the start; false when the system refuses
long long platform_tell_fd(int fd);                 // the position, -1 when the system cannot tell
long long platform_size_fd(int fd);                 // the open file's size now, -1 when the system cannot tell
long long platform_read_fd(int fd, void* buffer, size_t size, int* error);  // up to size bytes: how many, 0 at the end, -1 with *error an errno value
// The file at path made, or emptied, for writing (not inherited by children), as a shell's redirection
// would, but never waiting: a named pipe is written only when something reads it already (without a
// reader: -1 with *error ENXIO and *kind "a named pipe (FIFO)"), a character device (a terminal,
// /dev/null) as it is, and only a regular file is emptied. A directory, a block device or a socket is
// not opened at all; follow_link false: nor a symbolic link at the last level. Its descriptor (close
// with platform_close_fd), or -1 with *error an errno value, or with *error 0 and *kind what stands
// there ("a directory", "a symbolic link" ...).
int platform_create_file(const char* path, bool follow_link, int* error, const char** kind);
long long platform_write_fd(int fd, const void* data, size_t size, int* error);  // up to size bytes written: how many (0 only for a size of 0), -1 with *error an errno value
const char* platform_error_text(int error);  // the system's text for an errno value ("Permission denied")
size_t platform_link_on_path(const char* directory, const char* relative_path);  // the length of the first part of relative_path ("a/b" of "a/b/c.txt") that is a symbolic link below directory; 0 when no level is one, or the path leads to nothing (links not followed; nothing is opened)
const char* platform_special_file_kind(const char* path);  // what stands at path when it is no regular file ("a named pipe (FIFO)", "a directory", ...); NULL for a regular file or nothing (links not followed; nothing is opened)
// What tells one version of a file from the next without reading it: device, inode, size, and the
// modification and status-change times to the nanosecond (links not followed; nothing is opened).
struct PlatformFileStamp {
    unsigned long long device;
    unsigned long long inode;
    long long size;
    long long modified_ns;  // since the Unix epoch
    long long changed_ns;
    int regular;            // 1 for a regular file
};
bool platform_file_stamp(const char* path, PlatformFileStamp* stamp);  // false when nothing is at path
long long platform_wall_clock_ns();  // now, in nanoseconds since the Unix epoch (the clock file times are taken from)
// The directory a released game keeps the player's data in: $XDG_DATA_HOME/app/ when that variable
// holds an absolute path, else $HOME/.local/share/app/ (the home directory from the user database when
// HOME is unset or relative); a relative XDG_DATA_HOME is ignored, as the XDG rule asks, and sets
// *xdg_ignored. Every missing level is made (0700). The path, ending in '/', goes to out; false with
// *error (an errno value; ENAMETOOLONG when out is too small) and in out the level that could not be
// made, or "" when there is no home directory to start from (*error ENOENT).
bool platform_user_data_dir(const char* app, char* out, size_t out_size, int* error, bool* xdg_ignored);
bool platform_local_time(int* year, int* month, int* day, int* hour, int* minute, int* second);  // local wall-clock time; false when unavailable (outputs untouched)
// The names in the directory at relative_path below directory ("" or "." for directory itself),
// reached without following a symbolic link in any level of relative_path (directory itself may be
// a link), in no particular order; "." and ".." and the entries that are symbolic links are left
// out, as the virtual file system lists. 0 with the names, else the errno value (ENOENT, ENOTDIR:
// nothing there, a file, or a level is a link; EINVAL for a ".." level).
int platform_list_dir_nofollow(const char* directory, const char* relative_path, std::vector<std::string>* names);
int platform_make_problem(const char* path);  // why nothing can be made at path (a missing directory or file): the errno value that asking to write into its nearest existing directory gives (EROFS, EACCES), ENOTDIR when the nearest existing level is a file; 0 when it could be made
bool platform_same_directory(const char* a, const char* b);  // both paths lead to one directory (links followed)
