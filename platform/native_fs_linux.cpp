// Native file-system layer on Linux: POSIX mkdir with mode 0755 and localtime_r.
// Any thread.
#include "platform/native_fs.h"

#include <cerrno>
#include <ctime>
#include <sys/stat.h>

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
