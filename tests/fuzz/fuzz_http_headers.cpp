// Fuzz target: received HTTP header blocks and URLs, the two texts the HTTP client takes from
// outside. The first input byte picks the reader; the rest is its input.
#include "platform/http_transport.h"
#include "services/httpc_parse.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

bool touch(void* user, HttpcBytes name, HttpcBytes value)
{
    size_t* total = static_cast<size_t*>(user);
    for (size_t i = 0; i < name.length; i++) *total += static_cast<unsigned char>(name.data[i]);
    for (size_t i = 0; i < value.length; i++) *total += static_cast<unsigned char>(value.data[i]);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    switch (data[0] % 3) {
    case 0: {
        size_t total = 0;
        httpc_header_block_each(text, length, touch, &total);
        break;
    }
    case 1: {
        const std::string url(text, length);  // NUL-terminated copy, as a script String gives it
        if (httpc_url_scheme_ok(url.c_str())) http_transport_url_ok(url.c_str());
        break;
    }
    default: {
        const std::string line(text, length);
        if (httpc_header_line_ok(line.c_str())) {
            httpc_header_value(line.c_str());
            const char* lines[] = {line.c_str(), "Content-Type: text/plain", line.c_str()};
            httpc_headers_merge(lines, 3);
        }
        httpc_url_encode(text, length);
        break;
    }
    }
    return 0;
}
