// Network queries of this machine. Any thread.
#pragma once

#include <cstddef>

int platform_local_ipv4(char* buffer, size_t size);  // 1: buffer holds the first non-loopback IPv4 address ("" when none); 0: the query failed
int platform_host_name(char* buffer, size_t size);   // 1: buffer holds this machine's name (NUL-ended, maybe cut); 0: none known
