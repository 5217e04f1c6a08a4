// Development HTTP server: the listen socket, every connection's state machine, the request reader
// and the response composer. One process-wide server record, owned by the simulation thread (the
// main thread stops it at shutdown after that thread ended); the quit watchdog's thread answers what
// waits at a forced end, so every public function holds the server lock. Logs under "HTTPServer".
#include "devtools/httpd.h"

#include "engine/log.h"
#include "engine/printable.h"
#include "platform/tcp_server.h"

#include <SDL.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#ifndef VELMOR_GIT_HASH
#define VELMOR_GIT_HASH "0000000000000000000000000000000000000000"
#endif

struct HttpServerConnection {
    int socket;
    HttpConnectionState state;
    char* buffer;
    uint32_t capacity;              // while writing: the response length
    uint32_t used;                  // bytes received; while writing: bytes sent
    uint32_t deadline;              // SDL milliseconds
    uint32_t request_deadline;      // the request must be read whole by then, however steadily it trickles in
    HttpHeadScan head;              // valid from HTTP_CONN_READ_BODY on
    bool head_request;
    char address[TCP_ADDRESS_TEXT];
    unsigned char raw_address[TCP_RAW_ADDRESS];
    HttpServerRequest* request;     // delivered and not yet answered
    char* request_buffer;           // after a forced end's answer: the buffer the request's texts live in
    HttpServerConnection* next;
};

namespace {

const char* const kSubsystem = "HTTPServer";
const char* const kPlainText = "Content-Type: text/plain; charset=utf-8";
constexpr uint32_t kGrowStep = 1024;
constexpr uint32_t kStopMs = 300;
constexpr size_t HTTPD_SHOWN_BYTES = 200;  // the most of one client text a log line shows

struct HttpServer {
    int listen_socket = -1;
    bool running = false;
    bool allow_remote = false;
    uint16_t port = 0;
    HttpServerConnection* connections = nullptr;   // newest first
    int connection_count = 0;
    bool not_localhost_noticed = false;
    uint64_t next_request_id = 1;
    char socket_error[256] = "";
    uint32_t refusal_log_counter = 0;
    uint32_t accept_log_counter = 0;
    char* own_names = nullptr;      // this machine's names (malloc'd; NULL: none)
    char* listed_names = nullptr;   // the names of webserver.allowed_hosts (malloc'd; NULL: none)
    bool ended = false;             // the forced end answered what waited: nothing is served or freed until the stop
};

HttpServer g_server;

// Held by every public function. Only the simulation thread (or the main thread once it ended)
// uses the server, except at a forced end, when the watchdog's thread answers what waits while
// the simulation thread may be anywhere: inside the game's tick, or about to call in here.
std::timed_mutex g_lock;
using Hold = std::lock_guard<std::timed_mutex>;

const char* error_text(int error)
{
    tcp_error_text(error, g_server.socket_error, sizeof g_server.socket_error);
    return g_server.socket_error;
}

bool starts_with_nocase(const char* text, const char* prefix)
{
    return SDL_strncasecmp(text, prefix, SDL_strlen(prefix)) == 0;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

uint32_t deadline_from(uint32_t now)
{
    return now + HTTPD_STALL_MS;
}

void close_connection(HttpServerConnection* c)
{
    c->state = HTTP_CONN_CLOSE;
}

// ---- reading a request ----------------------------------------------------------------------

// Content-Length value: blanks, digits, then only blanks or the line's "\r". Values past the
// request limit stop counting, so no digit string can wrap around to a small number.
HttpHeadStatus read_length(const char* value, const char* end, uint32_t* out)
{
    while (value < end && is_blank(*value)) value++;
    if (value == end || *value < '0' || *value > '9') return HTTP_HEAD_BOGUS_LENGTH;
    uint64_t number = 0;
    bool too_large = false;
    while (value < end && *value >= '0' && *value <= '9') {
        if (!too_large) {
            number = number * 10 + static_cast<uint64_t>(*value - '0');
            too_large = number > HTTPD_MAX_REQUEST;
        }
        value++;
    }
    while (value < end && (is_blank(*value) || *value == '\r')) value++;
    if (value != end) return HTTP_HEAD_BOGUS_LENGTH;
    if (too_large) return HTTP_HEAD_TOO_LARGE;
    *out = static_cast<uint32_t>(number);
    return HTTP_HEAD_OK;
}

}  // namespace

HttpHeadStatus httpd_scan_head(const char* bytes, size_t used, HttpHeadScan* out)
{
    // The header block ends at the first line that is empty or holds only "\r".
    size_t line_start = 0;
    uint32_t lines = 0;
    size_t end_newline = 0;
    bool found = false;
    while (line_start < used) {
        if (bytes[line_start] == '\n') {
            end_newline = line_start;
            found = true;
            break;
        }
        if (bytes[line_start] == '\r' && line_start + 1 < used && bytes[line_start + 1] == '\n') {
            end_newline = line_start + 1;
            found = true;
            break;
        }
        const void* newline = std::memchr(bytes + line_start, '\n', used - line_start);
        if (!newline) break;
        line_start = static_cast<size_t>(static_cast<const char*>(newline) - bytes) + 1;
        lines++;
    }
    if (!found) return HTTP_HEAD_INCOMPLETE;
    if (end_newline >= HTTPD_MAX_REQUEST) return HTTP_HEAD_TOO_LARGE;
    // Every header becomes a script String pair and a log line of a 404: tens of thousands of them
    // would stall the game's tick.
    if (lines > HTTPD_MAX_HEADER_LINES + 1) return HTTP_HEAD_TOO_MANY_LINES;

    uint32_t content_length = 0;
    bool have_length = false;
    uint32_t hosts = 0;
    uint32_t origins = 0;
    uint32_t bad_line = 0;
    bool folded = false;
    const char* line = bytes;
    for (uint32_t i = 0; i < lines; i++) {
        const char* end = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(bytes + used - line)));
        const size_t length = static_cast<size_t>(end - line);
        // "Host : evil.com" or a line folded onto "Host: localhost" is not read as the Host by this
        // server's rule, but other readers (a proxy, the game's own header Hash) may read it so.
        if (i > 0 && bad_line == 0 && !httpd_header_name_ok(line, length)) {
            bad_line = i;
            folded = length > 0 && is_blank(line[0]);
        }
        if (i > 0 && length >= 5 && SDL_strncasecmp(line, "Host:", 5) == 0) hosts++;
        if (i > 0 && length >= 7 && SDL_strncasecmp(line, "Origin:", 7) == 0) origins++;
        if (i > 0 && length > 15 && SDL_strncasecmp(line, "Content-Length:", 15) == 0) {
            if (have_length) return HTTP_HEAD_TWO_LENGTHS;
            have_length = true;
            const HttpHeadStatus status = read_length(line + 15, end, &content_length);
            if (status != HTTP_HEAD_OK) return status;
        }
        line = end + 1;
    }
    const uint64_t total = static_cast<uint64_t>(end_newline) + content_length + 1;
    if (total > HTTPD_MAX_REQUEST) return HTTP_HEAD_TOO_LARGE;
    out->line_count = lines;
    out->end_newline = static_cast<uint32_t>(end_newline);
    out->content_length = content_length;
    out->expected_total = static_cast<uint32_t>(total);
    out->host_count = hosts;
    out->origin_count = origins;
    out->bad_line = bad_line;
    out->folded = folded;
    // The split request hands its lines on as C strings: a NUL would end a line early for whatever
    // reads it there (the Host rule) but not for a reader of the raw bytes.
    out->nul = std::memchr(bytes, '\0', end_newline) != nullptr;
    // This server ends a line only at "\n"; a reader that also ends one at a lone "\r" would find
    // one more line there ("X-A: a\rHost: evil.example" holds a Host line for it).
    out->bare_cr = false;
    for (const char* cr = static_cast<const char*>(std::memchr(bytes, '\r', end_newline)); cr;) {
        const size_t at = static_cast<size_t>(cr - bytes);
        if (bytes[at + 1] != '\n') {
            out->bare_cr = true;
            break;
        }
        cr = at + 2 < end_newline ? static_cast<const char*>(std::memchr(cr + 2, '\r', end_newline - at - 2)) : nullptr;
    }
    return HTTP_HEAD_OK;
}

bool httpd_header_name_ok(const char* line, size_t length)
{
    // The characters of a field name (a "token"): letters, digits and !#$%&'*+-.^_`|~.
    static const char* const kTokenPunctuation = "!#$%&'*+-.^_`|~";
    size_t i = 0;
    while (i < length) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c == ':') return i > 0;
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && (c == 0 || !std::strchr(kTokenPunctuation, c))) return false;
        i++;
    }
    return false;
}

bool httpd_head_may_end(const char* bytes, size_t before, size_t used)
{
    // The empty line's "\n" follows a "\n", or a "\r" that follows one, or starts the bytes.
    for (size_t at = before; at < used; at++) {
        const void* found = std::memchr(bytes + at, '\n', used - at);
        if (!found) return false;
        at = static_cast<size_t>(static_cast<const char*>(found) - bytes);
        if (at == 0 || bytes[at - 1] == '\n') return true;
        if (bytes[at - 1] == '\r' && (at == 1 || bytes[at - 2] == '\n')) return true;
    }
    return false;
}

HttpServerRequest* httpd_split_request(char* buffer, const HttpHeadScan* scan)
{
    const uint32_t header_count = scan->line_count > 0 ? scan->line_count - 1 : 0;
    const size_t size = sizeof(HttpServerRequest) + sizeof(const char*) * (header_count + 1);
    HttpServerRequest* request = static_cast<HttpServerRequest*>(std::calloc(1, size));
    if (!request) return nullptr;
    request->headers = reinterpret_cast<const char**>(request + 1);

    // Cut every line of the head in place: "\n" and a "\r" before it become NULs.
    const char* lines[2] = {nullptr, nullptr};
    char* line = buffer;
    for (uint32_t i = 0; i < scan->line_count; i++) {
        char* end = static_cast<char*>(std::memchr(line, '\n', static_cast<size_t>(buffer + scan->end_newline - line)));
        if (!end) break;
        *end = '\0';
        if (end > line && end[-1] == '\r') end[-1] = '\0';
        if (i == 0) {
            lines[0] = line;
        } else {
            request->headers[request->header_count++] = line;
        }
        line = end + 1;
    }
    buffer[scan->end_newline] = '\0';
    if (scan->end_newline > 0 && buffer[scan->end_newline - 1] == '\r') buffer[scan->end_newline - 1] = '\0';

    char* request_line = const_cast<char*>(lines[0] ? lines[0] : buffer);
    char* blank = std::strchr(request_line, ' ');
    if (!blank) {
        std::free(request);
        return nullptr;
    }
    *blank = '\0';
    char* uri = blank + 1;
    char* after_uri = std::strchr(uri, ' ');
    if (after_uri) *after_uri = '\0';
    request->method = request_line;
    request->uri = uri;
    request->body = buffer + scan->end_newline + 1;
    request->body_length = scan->content_length;
    return request;
}

bool httpd_peer_allowed(const char* text)
{
    return SDL_strcasecmp(text, "127.0.0.1") == 0 || SDL_strcasecmp(text, "::1") == 0 ||
           SDL_strcasecmp(text, "localhost") == 0;
}

void httpd_trim_mapped_ipv4(char* text)
{
    if (starts_with_nocase(text, "::ffff:")) std::memmove(text, text + 7, std::strlen(text + 7) + 1);
}

namespace {

// The name part of a Host value, without blanks at its end and without its port (the digits after
// the last colon outside brackets). False when the port is not a number.
bool host_name_part(const char* host, const char** name, size_t* length)
{
    const char* end = host + std::strlen(host);
    while (end > host && is_blank(end[-1])) end--;
    const char* name_end = end;
    const char* colon = end;
    while (colon > host && colon[-1] != ':' && colon[-1] != ']') colon--;
    if (colon > host && colon[-1] == ':') {
        if (colon == end) return false;
        for (const char* p = colon; p < end; p++) {
            if (*p < '0' || *p > '9') return false;
        }
        name_end = colon - 1;
    }
    *name = host;
    *length = static_cast<size_t>(name_end - host);
    return true;
}

// Four decimal numbers up to 255 joined by dots, nothing else.
bool dotted_quad(const char* p, size_t length)
{
    const char* end = p + length;
    int parts = 0;
    while (p < end) {
        int value = 0, digits = 0;
        while (p < end && *p >= '0' && *p <= '9' && digits < 4) {
            value = value * 10 + (*p - '0');
            digits++;
            p++;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        parts++;
        if (p < end) {
            if (*p != '.') return false;
            p++;
            if (p == end) return false;
        }
    }
    return parts == 4;
}

bool loopback_name(const char* name, size_t length)
{
    if (length == 9 && SDL_strncasecmp(name, "localhost", 9) == 0) return true;
    if (length == 5 && std::strncmp(name, "[::1]", 5) == 0) return true;
    return length > 4 && std::strncmp(name, "127.", 4) == 0 && dotted_quad(name, length);
}

// A bracketed IPv6 address: hexadecimal digits, colons and the dots of an embedded IPv4 address.
bool bracketed_ipv6(const char* name, size_t length)
{
    if (length < 4 || name[0] != '[' || name[length - 1] != ']') return false;
    bool colon = false;
    for (size_t i = 1; i + 1 < length; i++) {
        const char c = name[i];
        if (c == ':') colon = true;
        else if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '.') return false;
    }
    return colon;
}

// True when the blank- or comma-separated list holds the name (any case).
bool listed_name(const char* list, const char* name, size_t length)
{
    if (!list || length == 0) return false;
    for (const char* p = list; *p;) {
        while (*p == ',' || is_blank(*p)) p++;
        const char* start = p;
        while (*p && *p != ',' && !is_blank(*p)) p++;
        if (static_cast<size_t>(p - start) == length && SDL_strncasecmp(start, name, length) == 0) return true;
    }
    return false;
}

}  // namespace

bool httpd_loopback_host(const char* host)
{
    const char* name = nullptr;
    size_t length = 0;
    return host && host_name_part(host, &name, &length) && loopback_name(name, length);
}

bool httpd_ip_literal_host(const char* host)
{
    const char* name = nullptr;
    size_t length = 0;
    if (!host || !host_name_part(host, &name, &length)) return false;
    return dotted_quad(name, length) || bracketed_ipv6(name, length);
}

bool httpd_host_allowed(const char* host, const HttpHostRule* rule)
{
    const char* name = nullptr;
    size_t length = 0;
    if (!host_name_part(host, &name, &length)) return false;
    if (loopback_name(name, length) || listed_name(rule->listed, name, length)) return true;
    // A DNS name can be made to point at this machine by anyone (rebinding); an address cannot.
    if (!rule->allow_remote) return false;
    return dotted_quad(name, length) || bracketed_ipv6(name, length) || listed_name(rule->own_names, name, length);
}

const char* httpd_header_value(const HttpServerRequest* request, const char* name)
{
    const size_t name_length = std::strlen(name);
    for (uint32_t i = 0; i < request->header_count; i++) {
        const char* line = request->headers[i];
        if (SDL_strncasecmp(line, name, name_length) == 0 && line[name_length] == ':') {
            const char* value = line + name_length + 1;
            while (is_blank(*value)) value++;
            return value;
        }
    }
    return nullptr;
}

HttpRefusal httpd_head_refusal(const HttpHeadScan* scan)
{
    // Each reader of a request (this server's Host rule, the script's header Hash, a log line) must
    // see the same host: the first of two Host lines is not the one the script's Hash keeps.
    if (scan->nul) return HTTP_REFUSAL_NUL;
    if (scan->bare_cr) return HTTP_REFUSAL_BARE_CR;
    if (scan->bad_line) return HTTP_REFUSAL_BAD_LINE;
    if (scan->host_count > 1) return HTTP_REFUSAL_HOSTS;
    if (scan->origin_count > 1) return HTTP_REFUSAL_ORIGINS;
    return HTTP_REFUSAL_NONE;
}

HttpRefusal httpd_refusal(const HttpServerRequest* request, const HttpHostRule* rule)
{
    // A target in absolute form (http://evil.example/score) names a host of its own, which a reader
    // following HTTP takes over the Host header; so does the bare host:port of CONNECT. Only a path
    // is served.
    if (request->uri[0] != '/') return HTTP_REFUSAL_TARGET;
    // A browser always sends Host; a page of another site that was made to resolve to this machine
    // (DNS rebinding) sends its own name there, and a page of another origin sends its Origin.
    const char* host = httpd_header_value(request, "Host");
    if (host && !httpd_host_allowed(host, rule)) return HTTP_REFUSAL_HOST;
    const char* origin = httpd_header_value(request, "Origin");
    if (!origin) return HTTP_REFUSAL_NONE;
    if (!host || SDL_strncasecmp(origin, "http://", 7) != 0) return HTTP_REFUSAL_ORIGIN;
    size_t host_length = std::strlen(host);
    while (host_length > 0 && is_blank(host[host_length - 1])) host_length--;
    const char* authority = origin + 7;
    size_t origin_length = std::strlen(authority);
    while (origin_length > 0 && is_blank(authority[origin_length - 1])) origin_length--;
    if (origin_length != host_length || SDL_strncasecmp(authority, host, host_length) != 0) return HTTP_REFUSAL_ORIGIN;
    return HTTP_REFUSAL_NONE;
}

// ---- composing a response -------------------------------------------------------------------

namespace {

struct Writer {
    char* bytes;
    size_t length;
    size_t capacity;
    bool failed;
};

void put(Writer* w, const char* data, size_t length)
{
    if (w->failed) return;
    if (w->length + length + 1 > w->capacity) {
        size_t capacity = w->capacity ? w->capacity : 512;
        while (w->length + length + 1 > capacity) capacity *= 2;
        char* grown = static_cast<char*>(std::realloc(w->bytes, capacity));
        if (!grown) {
            w->failed = true;
            return;
        }
        w->bytes = grown;
        w->capacity = capacity;
    }
    std::memcpy(w->bytes + w->length, data, length);
    w->length += length;
    w->bytes[w->length] = '\0';
}

void put_text(Writer* w, const char* text)
{
    put(w, text, std::strlen(text));
}

}  // namespace

char* httpd_compose(int code, const char* const* lines, size_t count, const char* body, size_t body_length,
                    bool head_only, size_t* length)
{
    Writer w = {nullptr, 0, 0, false};
    char scratch[128];
    std::snprintf(scratch, sizeof scratch, "HTTP/1.0 %d %s\r\n", code, code >= 400 ? "sad face" : "happy face");
    put_text(&w, scratch);
    put_text(&w, "Server: velmorandi-httpd/" VELMOR_GIT_HASH "\r\n");
    bool own_type = false;
    for (size_t i = 0; i < count; i++) {
        if (lines[i] && starts_with_nocase(lines[i], "Content-Type:")) own_type = true;
    }
    if (!own_type) put_text(&w, "Content-Type: text/html; charset=utf-8\r\n");
    put_text(&w, "Cross-Origin-Embedder-Policy: require-corp\r\n");
    put_text(&w, "Cross-Origin-Opener-Policy: same-origin\r\n");
    std::snprintf(scratch, sizeof scratch, "Content-Length: %llu\r\n", static_cast<unsigned long long>(body_length));
    put_text(&w, scratch);
    put_text(&w, "Connection: close\r\n");
    for (size_t i = 0; i < count; i++) {
        const char* line = lines[i];
        if (!line || starts_with_nocase(line, "Content-Length:") || starts_with_nocase(line, "Connection:")) continue;
        // A line end inside a line would start a header (or the body) of the caller's making. The
        // line may carry a client's text: the log shows it escaped, so it starts no line there either.
        if (std::strpbrk(line, "\r\n")) {
            char shown[60 * 6 + 1];
            const size_t length = std::strlen(line);
            text_printable(line, length < 60 ? length : 60, PRINTABLE_ONE_LINE, shown, sizeof shown);
            log_warn(kSubsystem, "Dropped the response header line \"%s\": it holds a line end. Give each header as one line.",
                     shown);
            continue;
        }
        put_text(&w, line);
        put(&w, "\r\n", 2);
    }
    put(&w, "\r\n", 2);
    if (!head_only && body && body_length) put(&w, body, body_length);
    if (w.failed) {
        std::free(w.bytes);
        return nullptr;
    }
    *length = w.length;
    return w.bytes;
}

// ---- the server -----------------------------------------------------------------------------

int httpd_start(uint16_t port, bool allow_remote)
{
    Hold hold(g_lock);
    if (g_server.ended) return 0;
    TcpListenCandidate candidates[TCP_MAX_LISTEN_CANDIDATES];
    char lookup_error[256] = "";
    const int count = tcp_listen_candidates(port, candidates, TCP_MAX_LISTEN_CANDIDATES, lookup_error, sizeof lookup_error);
    if (count == 0) {
        log_error(kSubsystem, "getaddrinfo() failed to find where we should bind! (%s)", lookup_error);
    }
    for (int i = 0; i < count; i++) {
        TcpListenStep failed = TCP_LISTEN_OK;
        int error = 0;
        const int s = tcp_listen_open(&candidates[i], HTTPD_LISTEN_BACKLOG, &failed, &error);
        if (s >= 0) {
            g_server.listen_socket = s;
            g_server.running = true;
            g_server.allow_remote = allow_remote;
            g_server.port = port ? port : tcp_local_port(s);
            return 1;
        }
        const char* text = error_text(error);
        switch (failed) {
            case TCP_LISTEN_SOCKET:
                log_error(kSubsystem, "socket() didn't create a listen socket! Will try other options! (%s)", text);
                break;
            case TCP_LISTEN_NONBLOCKING:
                log_error(kSubsystem, "Failed to make the listen socket non-blocking! Will try other options! (%s)", text);
                break;
            case TCP_LISTEN_REUSEADDR:
                log_error(kSubsystem, "Failed to setsockopt(SO_REUSEADDR) the listen socket! Will try other options! (%s)", text);
                break;
            case TCP_LISTEN_V6ONLY:
                log_error(kSubsystem, "Failed to setsockopt(IPV6_V6ONLY, 0) the listen socket! Will try other options! (%s)", text);
                break;
            case TCP_LISTEN_BIND:
                log_error(kSubsystem, "Failed to bind() the listen socket! Will try other options! (%s)", text);
                break;
            default:
                log_error(kSubsystem, "Failed to listen() on the listen socket! Will try other options! (%s)", text);
                break;
        }
    }
    log_error(kSubsystem, "Failed to create a listen socket on any reasonable interface.");
    g_server.listen_socket = -1;
    return 0;
}

namespace {

// True when a connection came off the listen backlog (kept or closed), false when none waits.
bool accept_one(uint32_t now)
{
    if (g_server.listen_socket < 0 || g_server.connection_count >= HTTPD_MAX_CONNECTIONS) return false;
    unsigned char raw[TCP_RAW_ADDRESS];
    uint32_t raw_length = 0;
    int error = 0;
    const long s = tcp_accept(g_server.listen_socket, raw, &raw_length, &error);
    if (s == TCP_WOULD_BLOCK) {
        if (error != 0 && error != EAGAIN && error != EWOULDBLOCK && error != EINTR) {
            log_ratelimited(&g_server.accept_log_counter, kSubsystem, LOG_LEVEL_WARN,
                            "accept() failed for now, will try again next pass (%s)", error_text(error));
        }
        return false;
    }
    if (s == TCP_FAILED) {
        log_error(kSubsystem, "Error in accept()!! Closing listen socket. No more HTTP requests! (%s)", error_text(error));
        int ignored = 0;
        tcp_close(g_server.listen_socket, &ignored);
        g_server.listen_socket = -1;
        return false;
    }
    const int sock = static_cast<int>(s);
    char address[TCP_ADDRESS_TEXT];
    if (!tcp_peer_text(raw, raw_length, address, sizeof address)) std::snprintf(address, sizeof address, "???");
    httpd_trim_mapped_ipv4(address);
    log_debug(kSubsystem, "New HTTP connection from %s!", address);
    int ignored = 0;
    if (!g_server.allow_remote && !httpd_peer_allowed(address)) {
        tcp_close(sock, &ignored);
        if (!g_server.not_localhost_noticed) {
            g_server.not_localhost_noticed = true;
            SDL_Log("Dropping connection from %s, not localhost.\nTo allow for remote http connections, set "
                    "webserver.remote_clients=true in metadata/cvars.txt.", address);
        }
        return true;
    }
    // accept4 made it non-blocking already; the server still insists, as on every platform.
    if (!tcp_set_nonblocking(sock, &error)) {
        log_error(kSubsystem, "failed to make socket for %s non-blocking: %s", address, error_text(error));
        tcp_close(sock, &ignored);
        return true;
    }
    HttpServerConnection* c = static_cast<HttpServerConnection*>(std::calloc(1, sizeof(HttpServerConnection)));
    if (!c) {
        log_error(kSubsystem, "out of memory setting up new connection for %s", address);
        tcp_close(sock, &ignored);
        return true;
    }
    c->socket = sock;
    c->state = HTTP_CONN_READ_HEADERS;
    c->deadline = deadline_from(now);
    c->request_deadline = now + HTTPD_REQUEST_MS;
    std::snprintf(c->address, sizeof c->address, "%s", address);
    std::memcpy(c->raw_address, raw, sizeof c->raw_address);
    c->next = g_server.connections;
    g_server.connections = c;
    g_server.connection_count++;
    return true;
}

// The answer replaces the connection's buffer; only in HTTP_CONN_READY. See httpd_respond.
void respond(HttpServerConnection* c, int code, const char* const* lines, size_t count, const char* body,
             size_t body_length)
{
    if (!c || c->state != HTTP_CONN_READY) return;
    size_t length = 0;
    char* response = httpd_compose(code, lines, count, body, body_length, c->head_request, &length);
    if (!response || length > UINT32_MAX) {
        std::free(response);
        log_error(kSubsystem, "Out of memory allocating response buffer!");
        close_connection(c);
        return;
    }
    std::free(c->buffer);
    c->buffer = response;
    c->capacity = static_cast<uint32_t>(length);
    c->used = 0;
    c->deadline = deadline_from(SDL_GetTicks());
    c->state = HTTP_CONN_WRITE;
}

void respond_and_free(HttpServerRequest* request, int code, const char* const* lines, size_t count, const char* body,
                      size_t body_length)
{
    if (!request) return;
    HttpServerConnection* c = request->connection;
    // The response replaces the connection's buffer, where the request's texts live: the lines
    // and the body must not point into the request.
    respond(c, code, lines, count, body, body_length);
    if (c && c->request == request) c->request = nullptr;
    std::free(request);
}

// Up to `bytes` of a client's text as the log shows it: its control characters escaped, so no
// request can write escape sequences to the developer's terminal or start a forged log line.
struct Shown {
    char text[HTTPD_SHOWN_BYTES * 6 + 1];
    Shown(const char* from, size_t bytes)
    {
        if (!from) from = "(none)";
        size_t length = std::strlen(from);
        if (length > bytes) length = bytes;
        text_printable(from, length, PRINTABLE_ONE_LINE, text, sizeof text);
    }
};

void refuse(HttpServerConnection* c, HttpRefusal why)
{
    const Shown uri(c->request->uri, 200);
    const Shown host(httpd_header_value(c->request, "Host"), 100);
    const Shown origin(httpd_header_value(c->request, "Origin"), 100);
    char body[512];
    int code = 403;
    if (why == HTTP_REFUSAL_BAD_LINE) {
        code = 400;
        const uint32_t number = c->head.bad_line;
        const Shown line(number <= c->request->header_count ? c->request->headers[number - 1] : nullptr, 100);
        const char* what = c->head.folded ? "starts with a blank, which would continue the line before it"
                                          : "is not a name followed directly by a colon and the value";
        log_ratelimited(&g_server.refusal_log_counter, kSubsystem, LOG_LEVEL_WARN,
                        "Refused a request from %s for %s: its header line %u (\"%s\") %s. Write each header on one "
                        "line as Name: value, with no blank before the colon.", c->address, uri.text, number,
                        line.text, what);
        std::snprintf(body, sizeof body, "Bad request: header line %u %s. Write each header on one line as "
                      "Name: value, with no blank before the colon.\n", number, what);
    } else if (why == HTTP_REFUSAL_BARE_CR) {
        code = 400;
        log_ratelimited(&g_server.refusal_log_counter, kSubsystem, LOG_LEVEL_WARN,
                        "Refused a request from %s for %s: its request line or a header line holds a carriage return "
                        "that does not end the line, where another reader may start a new header line. End each "
                        "line with CR LF or LF alone.", c->address, uri.text);
        std::snprintf(body, sizeof body, "Bad request: a carriage return inside the request line or a header line. "
                      "End each line with CR LF or LF alone.\n");
    } else if (why == HTTP_REFUSAL_TARGET) {
        code = 400;
        log_ratelimited(&g_server.refusal_log_counter, kSubsystem, LOG_LEVEL_WARN,
                        "Refused a request from %s for %s: its target is not a path beginning with /, and a reader "
                        "following HTTP would take the host from it instead of the Host header. Ask for the path "
                        "alone (GET /velmor/log/ HTTP/1.1) with the host in Host.", c->address, uri.text);
        std::snprintf(body, sizeof body, "Bad request: the request target is not a path beginning with /. Ask for "
                      "the path alone, with the host in the Host header.\n");
    } else if (why == HTTP_REFUSAL_NUL || why == HTTP_REFUSAL_HOSTS || why == HTTP_REFUSAL_ORIGINS) {
        code = 400;
        const char* what = why == HTTP_REFUSAL_NUL     ? "a NUL byte in its request line or a header line"
                           : why == HTTP_REFUSAL_HOSTS ? "more than one Host header"
                                                       : "more than one Origin header";
        log_ratelimited(&g_server.refusal_log_counter, kSubsystem, LOG_LEVEL_WARN,
                        "Refused a request from %s for %s: it has %s (%u Host headers, %u Origin headers). Send each "
                        "header once, as text.", c->address, uri.text, what, c->head.host_count,
                        c->head.origin_count);
        std::snprintf(body, sizeof body, "Bad request: it has %s.\n", what);
    } else if (why == HTTP_REFUSAL_HOST) {
        const bool remote = g_server.allow_remote;
        const char* hosts = remote ? "an IP address, localhost or this machine's name" : "localhost";
        const char* advice = remote ? "To accept another name, add it to webserver.allowed_hosts in metadata/cvars.txt."
                                    : "To serve other hosts, set webserver.remote_clients=true in metadata/cvars.txt; "
                                      "to accept another name, add it to webserver.allowed_hosts there.";
        log_ratelimited(&g_server.refusal_log_counter, kSubsystem, LOG_LEVEL_WARN,
                        "Refused a request from %s for %s: its Host header (%s) does not name %s. %s",
                        c->address, uri.text, host.text, hosts, advice);
        std::snprintf(body, sizeof body,
                      "Refused: this development server only answers requests addressed to %s.\n%s\n", hosts, advice);
    } else {
        log_ratelimited(&g_server.refusal_log_counter, kSubsystem, LOG_LEVEL_WARN,
                        "Refused a request from %s for %s: its Origin (%s) is not this server's own. "
                        "Pages of other sites may not use the development server.",
                        c->address, uri.text, origin.text);
        std::snprintf(body, sizeof body,
                      "Refused: pages of another origin may not use this development server.\n");
    }
    const char* lines[] = {kPlainText};
    respond_and_free(c->request, code, lines, 1, body, std::strlen(body));
}

// The request is whole: split it, and hand it on or answer it here.
void complete(HttpServerConnection* c, HttpServerRequest** results)
{
    c->buffer[c->used] = '\0';
    c->state = HTTP_CONN_READY;
    const char* first_end = static_cast<const char*>(std::memchr(c->buffer, '\n', c->head.end_newline + 1));
    const bool line_has_blank = std::memchr(c->buffer, ' ', static_cast<size_t>(first_end - c->buffer)) != nullptr;
    HttpServerRequest* request = line_has_blank ? httpd_split_request(c->buffer, &c->head) : nullptr;
    if (!request) {
        if (line_has_blank) {
            log_error(kSubsystem, "Out of memory allocating a HttpServerRequest!");
        } else {
            log_error(kSubsystem, "%s sent a bogus request line, dropping.", c->address);
        }
        close_connection(c);
        return;
    }
    request->id = g_server.next_request_id++;
    request->address = c->address;
    request->connection = c;
    c->request = request;
    c->head_request = SDL_strcasecmp(request->method, "HEAD") == 0;
    const HttpHostRule rule = {g_server.allow_remote, g_server.own_names, g_server.listed_names};
    HttpRefusal why = httpd_head_refusal(&c->head);
    if (why == HTTP_REFUSAL_NONE) why = httpd_refusal(request, &rule);
    if (why != HTTP_REFUSAL_NONE) {
        refuse(c, why);
        return;
    }
    request->next = *results;
    *results = request;
}

// A connection that moved no byte since its deadline is dropped.
void drop_if_stalled(HttpServerConnection* c, uint32_t now)
{
    if (!SDL_TICKS_PASSED(now, c->deadline)) return;
    log_info(kSubsystem, "%s appears to have stalled out, dropping.", c->address);
    close_connection(c);
}

// Room to receive into. While the head is read the buffer doubles (from kGrowStep) up to the read
// limit, so a large head takes a few receives instead of one per kGrowStep; once the length is
// known it holds the whole request. False (the connection closing) when it cannot grow.
bool make_room(HttpServerConnection* c)
{
    uint32_t want = c->capacity;
    if (c->state == HTTP_CONN_READ_BODY) {
        if (want < c->head.expected_total + 1) want = (c->head.expected_total + 1 + kGrowStep - 1) / kGrowStep * kGrowStep;
    } else if (c->capacity - c->used <= 1) {  // one byte always stays free for the NUL
        if (c->capacity >= HTTPD_READ_LIMIT) {
            log_error(kSubsystem, "%s is sending too much data, dropping.", c->address);
            close_connection(c);
            return false;
        }
        want = c->capacity ? c->capacity * 2 : kGrowStep;
        if (want > HTTPD_READ_LIMIT) want = HTTPD_READ_LIMIT;
    }
    if (want == c->capacity) return true;
    char* grown = static_cast<char*>(std::realloc(c->buffer, want));
    if (!grown) {
        log_error(kSubsystem, "%s out of memory on read, dropping.", c->address);
        close_connection(c);
        return false;
    }
    c->buffer = grown;
    c->capacity = want;
    return true;
}

// Reads what the peer has sent, in as many receives as it takes, until the socket has nothing more
// now or the request is whole: the bytes of one request are bounded, so one pass is too.
void read_some(HttpServerConnection* c, uint32_t now, HttpServerRequest** results)
{
    // Progress alone does not keep a connection: one byte every few seconds would hold it for ever
    // and, with enough connections, the whole server.
    if (SDL_TICKS_PASSED(now, c->request_deadline)) {
        log_info(kSubsystem, "%s did not send a whole request within %u s, dropping.", c->address,
                 HTTPD_REQUEST_MS / 1000);
        close_connection(c);
        return;
    }
    for (;;) {
        if (!make_room(c)) return;
        size_t room = c->capacity - c->used - 1;
        if (c->state == HTTP_CONN_READ_BODY && room > c->head.expected_total - c->used) {
            room = c->head.expected_total - c->used;
        }
        int error = 0;
        const long n = tcp_receive(c->socket, c->buffer + c->used, room, &error);
        if (n == 0) {
            log_info(kSubsystem, "%s appears to have dropped us.", c->address);
            close_connection(c);
            return;
        }
        if (n == TCP_WOULD_BLOCK) {
            drop_if_stalled(c, now);
            return;
        }
        if (n < 0) {
            log_error(kSubsystem, "%s socket read error (%s), dropping.", c->address, error_text(error));
            close_connection(c);
            return;
        }
        log_spam(kSubsystem, "Read %d more bytes from %s.", static_cast<int>(n), c->address);
        c->deadline = deadline_from(now);
        if (c->used == 0) c->request_deadline = now + HTTPD_REQUEST_MS;  // counted from the first byte
        const uint32_t before = c->used;
        c->used += static_cast<uint32_t>(n);
        if (c->state == HTTP_CONN_READ_HEADERS) {
            // The head is read again from its start only once its end may have arrived.
            if (!httpd_head_may_end(c->buffer, before, c->used)) continue;
            switch (httpd_scan_head(c->buffer, c->used, &c->head)) {
                case HTTP_HEAD_INCOMPLETE:
                    continue;
                case HTTP_HEAD_TWO_LENGTHS:
                    log_error(kSubsystem, "%s sent more than one Content-Length header! Dropping.", c->address);
                    close_connection(c);
                    return;
                case HTTP_HEAD_BOGUS_LENGTH:
                    log_error(kSubsystem, "%s sent a bogus Content-Length! Dropping.", c->address);
                    close_connection(c);
                    return;
                case HTTP_HEAD_TOO_LARGE:
                    log_error(kSubsystem, "%s wants to send too much data! Dropping.", c->address);
                    close_connection(c);
                    return;
                case HTTP_HEAD_TOO_MANY_LINES:
                    log_error(kSubsystem, "%s sent more than %u header lines! Dropping.", c->address,
                              HTTPD_MAX_HEADER_LINES);
                    close_connection(c);
                    return;
                case HTTP_HEAD_OK:
                    c->state = HTTP_CONN_READ_BODY;
                    break;
            }
        }
        if (c->used >= c->head.expected_total) {
            complete(c, results);
            return;
        }
    }
}

void write_some(HttpServerConnection* c, uint32_t now)
{
    int error = 0;
    const long n = tcp_send(c->socket, c->buffer + c->used, c->capacity - c->used, &error);
    if (n == TCP_WOULD_BLOCK || n == 0) {
        drop_if_stalled(c, now);
        return;
    }
    if (n < 0) {
        log_error(kSubsystem, "%s socket write error (%s), dropping.", c->address, error_text(error));
        close_connection(c);
        return;
    }
    log_spam(kSubsystem, "Wrote %d more bytes to %s.", static_cast<int>(n), c->address);
    c->deadline = deadline_from(now);
    c->used += static_cast<uint32_t>(n);
    if (c->used >= c->capacity) {
        log_spam(kSubsystem, "We've written the whole response to %s! Moving to close.", c->address);
        close_connection(c);
    }
}

void close_socket(HttpServerConnection* c)
{
    int error = 0;
    if (tcp_close(c->socket, &error) == 0) {
        log_spam(kSubsystem, "Socket closed for %s.", c->address);
    } else {
        log_error(kSubsystem, "Error closing socket for %s: %s", c->address, error_text(error));
    }
    c->socket = -1;
    c->state = HTTP_CONN_DONE;
}

void free_connection(HttpServerConnection* c)
{
    std::free(c->request);
    std::free(c->request_buffer);
    std::free(c->buffer);
    std::free(c);
}

HttpServerRequest* poll_at(uint32_t now)
{
    HttpServerRequest* results = nullptr;
    // Everything waiting is taken, up to the open limit: a burst (a browser opening a page's files, a
    // script's parallel requests) left in the system's queue overflows it, and the system drops the
    // connections that do not fit, which their clients then try again only 1, 3 and 7 s later.
    for (int taken = 0; taken < HTTPD_MAX_CONNECTIONS && accept_one(now); taken++) {
    }
    HttpServerConnection** link = &g_server.connections;
    while (HttpServerConnection* c = *link) {
        switch (c->state) {
            case HTTP_CONN_READ_HEADERS:
            case HTTP_CONN_READ_BODY:
                read_some(c, now, &results);
                break;
            case HTTP_CONN_READY:
                break;
            case HTTP_CONN_WRITE:
                write_some(c, now);
                break;
            case HTTP_CONN_CLOSE:
                close_socket(c);
                break;
            case HTTP_CONN_DONE:
                log_spam(kSubsystem, "%s cleaned up.", c->address);
                *link = c->next;
                g_server.connection_count--;
                free_connection(c);
                continue;
        }
        link = &c->next;
    }
    return results;
}

void answer_pending(int code, const char* body)
{
    const char* lines[] = {kPlainText};
    for (HttpServerConnection* c = g_server.connections; c; c = c->next) {
        if (c->request) respond_and_free(c->request, code, lines, 1, body, std::strlen(body));
    }
}

// Requests sent in the last moments (or while a tick hung) wait in the listen backlog, where
// closing the listen socket would reset them: they are taken first, to be answered with the rest.
void accept_backlog(uint32_t until)
{
    const uint32_t now = SDL_GetTicks();
    while (!SDL_TICKS_PASSED(SDL_GetTicks(), until) && accept_one(now)) {
    }
    int error = 0;
    if (g_server.listen_socket >= 0) tcp_close(g_server.listen_socket, &error);
    g_server.listen_socket = -1;
}

// At a forced end: the 503 for a connection whose request waits, freeing nothing of the request.
// The simulation thread may hold it (it was handed to the game, whose tick never returned) and
// read its texts in the request's buffer; the process ends moments later.
void answer_kept(HttpServerConnection* c, const char* body)
{
    const char* lines[] = {kPlainText};
    size_t length = 0;
    char* response = httpd_compose(503, lines, 1, body, std::strlen(body), c->head_request, &length);
    if (!response || length > UINT32_MAX) {
        close_connection(c);
        return;
    }
    c->request_buffer = c->buffer;
    c->buffer = response;
    c->capacity = static_cast<uint32_t>(length);
    c->used = 0;
    c->deadline = deadline_from(SDL_GetTicks());
    c->state = HTTP_CONN_WRITE;
}

}  // namespace

HttpServerRequest* httpd_poll()
{
    return httpd_poll_at(SDL_GetTicks());
}

HttpServerRequest* httpd_poll_at(uint32_t now)
{
    Hold hold(g_lock);
    if (g_server.ended) return nullptr;
    return poll_at(now);
}

void httpd_respond(HttpServerConnection* c, int code, const char* const* lines, size_t count, const char* body,
                   size_t body_length)
{
    Hold hold(g_lock);
    if (g_server.ended) return;
    respond(c, code, lines, count, body, body_length);
}

void httpd_respond_and_free(HttpServerRequest* request, int code, const char* const* lines, size_t count,
                            const char* body, size_t body_length)
{
    Hold hold(g_lock);
    if (g_server.ended) return;  // the forced end answered it, and its record stays
    respond_and_free(request, code, lines, count, body, body_length);
}

HttpServerRequest* httpd_find_request(uint64_t id)
{
    Hold hold(g_lock);
    if (id == 0 || g_server.ended) return nullptr;
    for (HttpServerConnection* c = g_server.connections; c; c = c->next) {
        if (c->request && c->request->id == id && c->state == HTTP_CONN_READY) return c->request;
    }
    return nullptr;
}

void httpd_answer_pending(int code, const char* body)
{
    Hold hold(g_lock);
    if (g_server.ended) return;
    answer_pending(code, body);
}

void httpd_stop()
{
    Hold hold(g_lock);
    if (!g_server.running) return;
    const char* body = "This server is shutting down, sorry.\n";
    const uint32_t started = SDL_GetTicks();
    accept_backlog(started + kStopMs);
    // After a forced end everything was answered; this is the owner's thread, so the records go.
    while (!g_server.ended && g_server.connections && !SDL_TICKS_PASSED(SDL_GetTicks(), started + kStopMs)) {
        // Requests completed in this pass were never delivered; answer them with the rest.
        poll_at(SDL_GetTicks());
        answer_pending(503, body);
        SDL_Delay(10);
    }
    int error = 0;
    while (HttpServerConnection* c = g_server.connections) {
        g_server.connections = c->next;
        if (c->socket >= 0) tcp_close(c->socket, &error);
        free_connection(c);
    }
    g_server.connection_count = 0;
    g_server.running = false;
    g_server.ended = false;
    g_server.port = 0;
}

int httpd_answer_at_forced_end(uint32_t within_ms)
{
    const uint32_t started = SDL_GetTicks();
    std::unique_lock<std::timed_mutex> hold(g_lock, std::defer_lock);
    // Inside the server the simulation thread never waits on anything: the lock comes free at once
    // unless that thread is stuck in here, and then nothing can be answered.
    if (!hold.try_lock_for(std::chrono::milliseconds(within_ms))) return -1;
    if (!g_server.running || g_server.ended) return 0;
    g_server.ended = true;
    const char* body = "The game's tick never returned and the engine is ending: this request was not answered.\n";
    accept_backlog(started + within_ms);
    int answered = 0;
    HttpServerRequest* completed = nullptr;  // kept, as every record from here on
    for (;;) {
        const uint32_t now = SDL_GetTicks();
        bool open = false;
        for (HttpServerConnection* c = g_server.connections; c; c = c->next) {
            if (c->state == HTTP_CONN_READ_HEADERS || c->state == HTTP_CONN_READ_BODY) read_some(c, now, &completed);
            if (c->state == HTTP_CONN_READY) {
                answer_kept(c, body);
                if (c->state == HTTP_CONN_WRITE) answered++;
            }
            if (c->state == HTTP_CONN_WRITE) write_some(c, now);
            if (c->state == HTTP_CONN_CLOSE) close_socket(c);
            open = open || c->state != HTTP_CONN_DONE;
        }
        if (!open || SDL_TICKS_PASSED(SDL_GetTicks(), started + within_ms)) break;
        SDL_Delay(10);
    }
    if (answered > 0) {
        log_info(kSubsystem, "Answered %d waiting request%s with 503: the engine is ending.", answered,
                 answered == 1 ? "" : "s");
    }
    return answered;
}

void httpd_set_host_names(const char* own_names, const char* listed_names)
{
    Hold hold(g_lock);
    std::free(g_server.own_names);
    std::free(g_server.listed_names);
    g_server.own_names = own_names ? strdup(own_names) : nullptr;
    g_server.listed_names = listed_names ? strdup(listed_names) : nullptr;
}

bool httpd_running()
{
    Hold hold(g_lock);
    return g_server.running && !g_server.ended;
}

uint16_t httpd_port()
{
    Hold hold(g_lock);
    return g_server.listen_socket >= 0 ? g_server.port : 0;
}

int httpd_connection_count()
{
    Hold hold(g_lock);
    return g_server.connection_count;
}
