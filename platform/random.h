// The operating system's random source, for values that must not repeat across runs or
// processes (UUIDs). Any thread.
#pragma once

#include <cstddef>

bool platform_random_bytes(void* buffer, size_t size);  // true when every byte was filled from the system source
