// Fuzz target: the bytes a development-server client sends. The head reader runs on every prefix
// a connection could have received so far (as the server reads it piece by piece, reading the head
// again only when the check for its end says so); a complete request's head is checked for a NUL
// and a second Host line, the request is split in place, its Host and Origin checked (with remote
// clients off and on, and against name lists taken from the request itself), and an answer
// composed for it. The input is copied into a buffer of its exact size so reads past it are caught.
#include "devtools/httpd.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > HTTPD_MAX_REQUEST) return 0;
    // The server keeps one byte free behind what it received for the terminating NUL.
    char* buffer = static_cast<char*>(std::malloc(size + 1));
    if (!buffer) return 0;
    std::memcpy(buffer, data, size);
    buffer[size] = '\0';

    HttpHeadScan scan = {};
    HttpHeadStatus status = HTTP_HEAD_INCOMPLETE;
    // The server reads the head again only when the bytes just received may end it: wherever the
    // head reader finds an end, that check must have said so for the bytes received last.
    size_t before = 0;
    for (size_t used = 1; used <= size && status == HTTP_HEAD_INCOMPLETE; before = used, used += 1 + used / 8) {
        status = httpd_scan_head(buffer, used, &scan);
        if (status != HTTP_HEAD_INCOMPLETE && !httpd_head_may_end(buffer, before, used)) __builtin_trap();
    }
    if (httpd_scan_head(buffer, size, &scan) == HTTP_HEAD_OK && scan.expected_total <= size) {
        buffer[scan.expected_total] = '\0';
        // A NUL anywhere before the empty line, or a second Host line, refuses the request.
        const HttpRefusal head_refusal = httpd_head_refusal(&scan);
        if ((head_refusal == HTTP_REFUSAL_NUL) != (std::memchr(buffer, 0, scan.end_newline) != nullptr)) __builtin_trap();
        if (HttpServerRequest* request = httpd_split_request(buffer, &scan)) {
            const HttpHostRule local = {false, "devbox devbox.local", "tools.test,other.test"};
            const HttpHostRule remote = {true, "devbox devbox.local", nullptr};
            httpd_refusal(request, &local);
            httpd_refusal(request, &remote);
            httpd_loopback_host(httpd_header_value(request, "Host"));
            httpd_ip_literal_host(httpd_header_value(request, "Host"));
            // The request's own text as the list of allowed names, against its own Host.
            const HttpHostRule listed = {true, request->uri, request->method};
            if (const char* host = httpd_header_value(request, "Host")) httpd_host_allowed(host, &listed);
            const char* lines[] = {request->header_count ? request->headers[0] : "X: y", "Content-Type: text/plain"};
            size_t length = 0;
            char* answer = httpd_compose(404, lines, 2, request->body, request->body_length,
                                         std::strcmp(request->method, "HEAD") == 0, &length);
            std::free(answer);
            std::free(request);
        }
    }
    char address[64];
    const size_t n = size < sizeof address - 1 ? size : sizeof address - 1;
    std::memcpy(address, data, n);
    address[n] = '\0';
    httpd_trim_mapped_ipv4(address);
    httpd_peer_allowed(address);
    std::free(buffer);
    return 0;
}
