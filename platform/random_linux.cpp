// The kernel's random source (getrandom); blocks only until the pool is initialised at boot.
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

bool platform_random_bytes(void* buffer, size_t size)
{
    unsigned char* out = static_cast<unsigned char*>(buffer);
    size_t filled = 0;
    while (filled < size) {
        ssize_t n = getrandom(out + filled, size - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        filled += static_cast<size_t>(n);
    }
    return true;
}
