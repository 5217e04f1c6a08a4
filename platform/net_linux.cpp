// Network queries on Linux: the interface list (getifaddrs) rather than the host name's
// resolver entry, which on most Linux systems names only a loopback address.
#include "platform/net.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>

int platform_local_ipv4(char* buffer, size_t size)
{
    if (!buffer || size == 0) return 0;
    buffer[0] = '\0';
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    for (struct ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        if (entry->ifa_flags & IFF_LOOPBACK) continue;
        const struct sockaddr_in* address = reinterpret_cast<const struct sockaddr_in*>(entry->ifa_addr);
        char text[INET_ADDRSTRLEN];
        if (!inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) continue;
        std::strncpy(buffer, text, size - 1);
        buffer[size - 1] = '\0';
        break;
    }
    freeifaddrs(list);
    return 1;
}

int platform_host_name(char* buffer, size_t size)
{
    if (!buffer || size < 2) return 0;
    if (gethostname(buffer, size - 1) != 0) {
        buffer[0] = '\0';
        return 0;
    }
    buffer[size - 1] = '\0';
    return buffer[0] ? 1 : 0;
}
