// The readers of the scheduler's texts about a thread (its schedstat figures and the state in its
// stat line) over arbitrary bytes: whatever the text, they read within it and answer, and figures they
// accept are the numbers the text begins with.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/thread_times.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated, as read from the file
    PlatformThreadTimes times = {};
    if (platform_parse_thread_times(text.c_str(), &times)) {
        char* rest = nullptr;
        if (std::strtoull(text.c_str(), &rest, 10) != times.ran_ns) __builtin_trap();
        if (std::strtoull(rest, nullptr, 10) != times.waited_ns) __builtin_trap();
    }
    // Only a line whose state after the name's last ")" is R reads as runnable (the text ends at its
    // first NUL, as the reader sees it).
    const std::string line(text.c_str());
    const size_t close = line.rfind(')');
    const bool said_r = close != std::string::npos && line.compare(close, 3, ") R") == 0;
    if (platform_parse_thread_runnable(text.c_str()) != said_r) __builtin_trap();
    return 0;
}
