// Fuzz target: the bytes a development-server client sends. The head reader runs on every prefix
// a connection could have received so far (as the server reads it piece by piece, reading the head
// again only when the check for its end says so); a complete request's head is checked for a NUL
// and a second Host line, the request is split in place, its Host and Origin checked (with remote
// clients off and on, and against name lists taken from the request itself), and an answer
// composed for it; a head taken as it is must hold no line another reader could take for a second
// Host or Origin (nor a carriage return it could end a line at), and a request handed on names a
// path as its target; every text is shown as the log shows it, which must hold no control character.
// The input is copied into a buffer of its exact size so reads past it are caught.
#include "devtools/httpd.h"
#include "engine/printable.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <strings.h>

namespace {

// A client's text as the log shows it holds no control character (C0, DEL, C1 as UTF-8) and no line
// separator (U+2028, U+2029), and is well-formed UTF-8, whatever buffer it is written into; line
// feeds and tabs only when asked to keep them, and then every line after the first marked. The one
// line a log line quotes (text_shown) is the whole of it.
void shown_safe(const char* text, size_t length)
{
    for (int flags : {PRINTABLE_ONE_LINE, PRINTABLE_KEEP_LINES}) {
        const size_t whole = text_printable(text, length, flags, nullptr, 0);
        for (size_t room : {whole + 1, whole / 2 + 1, size_t(5)}) {
            char* out = static_cast<char*>(std::malloc(room));
            if (!out) return;
            const size_t written = text_printable(text, length, flags, out, room);
            if (written >= room || out[written] != '\0' || (room == whole + 1 && written != whole)) __builtin_trap();
            for (size_t i = 0; i < written; i++) {
                const unsigned char c = static_cast<unsigned char>(out[i]);
                const bool kept = flags == PRINTABLE_KEEP_LINES && (c == '\n' || c == '\t');
                if ((c < 0x20 && !kept) || c == 0x7F) __builtin_trap();
                if (c == 0xC2 && i + 1 < written && static_cast<unsigned char>(out[i + 1]) < 0xA0) __builtin_trap();
                if (c == 0xE2 && i + 2 < written && static_cast<unsigned char>(out[i + 1]) == 0x80 &&
                    (static_cast<unsigned char>(out[i + 2]) == 0xA8 || static_cast<unsigned char>(out[i + 2]) == 0xA9)) {
                    __builtin_trap();
                }
                // A kept line after the first begins with the mark (or is empty): it cannot pass for
                // a log line of the engine's.
                if (c == '\n' && i + 1 < written && out[i + 1] != '\n' &&
                    std::strncmp(out + i + 1, PRINTABLE_LINE_MARK, sizeof PRINTABLE_LINE_MARK - 1) != 0) {
                    __builtin_trap();
                }
            }
            if (!text_is_utf8(out, written)) __builtin_trap();
            std::free(out);
        }
    }
    const std::string one_line = text_shown(text, length);
    if (one_line.size() != text_printable(text, length, PRINTABLE_ONE_LINE, nullptr, 0)) __builtin_trap();
}

}  // namespace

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
        // So does a carriage return before it that does not end its line.
        bool bare_cr = false;
        for (size_t i = 0; i < scan.end_newline; i++) bare_cr = bare_cr || (buffer[i] == '\r' && buffer[i + 1] != '\n');
        if (scan.bare_cr != bare_cr || (bare_cr && head_refusal == HTTP_REFUSAL_NONE)) __builtin_trap();
        if (HttpServerRequest* request = httpd_split_request(buffer, &scan)) {
            // A head taken as it is holds no line another reader could take for a second Host or
            // Origin: every header line is a name directly followed by a colon, none continues the one
            // before, and each of the two names comes at most once.
            if (head_refusal == HTTP_REFUSAL_NONE) {
                uint32_t hosts = 0, origins = 0;
                for (uint32_t i = 0; i < request->header_count; i++) {
                    const char* line = request->headers[i];
                    const char* colon = std::strchr(line, ':');
                    if (!colon || colon == line || line[0] == ' ' || line[0] == '\t') __builtin_trap();
                    for (const char* p = line; p < colon; p++) {
                        if (*p <= ' ' || *p >= 0x7F) __builtin_trap();
                    }
                    const size_t name = static_cast<size_t>(colon - line);
                    if (name == 4 && strncasecmp(line, "host", 4) == 0) hosts++;
                    if (name == 6 && strncasecmp(line, "origin", 6) == 0) origins++;
                }
                if (hosts > 1 || origins > 1) __builtin_trap();
                // Nor a carriage return a reader could end a line at.
                for (uint32_t i = 0; i < request->header_count; i++) {
                    if (std::strchr(request->headers[i], '\r')) __builtin_trap();
                }
                if (std::strchr(request->method, '\r') || std::strchr(request->uri, '\r')) __builtin_trap();
            }
            // A request handed on names its target as a path; any other target (an absolute URL
            // with a host of its own) is refused before any Host rule.
            const HttpHostRule open_rule = {true, nullptr, nullptr};
            const bool path_target = request->uri[0] == '/';
            if ((httpd_refusal(request, &open_rule) == HTTP_REFUSAL_TARGET) == path_target) __builtin_trap();
            for (uint32_t i = 0; i < request->header_count; i++) shown_safe(request->headers[i], std::strlen(request->headers[i]));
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
    shown_safe(reinterpret_cast<const char*>(data), size < 4096 ? size : 4096);
    char address[64];
    const size_t n = size < sizeof address - 1 ? size : sizeof address - 1;
    std::memcpy(address, data, n);
    address[n] = '\0';
    httpd_trim_mapped_ipv4(address);
    httpd_peer_allowed(address);
    std::free(buffer);
    return 0;
}
