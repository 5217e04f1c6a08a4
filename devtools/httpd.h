// Development HTTP server: a small non-blocking HTTP/1.0 server, one request per connection, every
// response closes the connection. Start, poll and respond on the simulation thread; stop there (at
// a restart) or on the main thread at shutdown after the simulation thread ended. At a forced end
// (a tick that never returns) the quit watchdog's thread answers what waits: the server functions
// hold one lock, which nothing else contends for, and after that answer they do nothing.
// The request readers below take no sockets, so tests and the fuzz target drive them directly.
#pragma once

#include <cstddef>
#include <cstdint>

enum HttpConnectionState {
    HTTP_CONN_READ_HEADERS = 0,
    HTTP_CONN_READ_BODY = 1,
    HTTP_CONN_READY = 2,   // request handed to the runtime, waiting for its answer
    HTTP_CONN_WRITE = 3,
    HTTP_CONN_CLOSE = 4,
    HTTP_CONN_DONE = 5,
};

constexpr uint32_t HTTPD_MAX_REQUEST = 0x80000;        // header bytes plus body
constexpr uint32_t HTTPD_READ_LIMIT = 0x80001;         // read buffer capacity that ends a connection
constexpr uint32_t HTTPD_MAX_HEADER_LINES = 100;       // header lines of one request (the request line not counted)
constexpr uint32_t HTTPD_STALL_MS = 60000;             // no progress for this long drops a connection
constexpr uint32_t HTTPD_REQUEST_MS = 20000;           // from the accept to the first byte, and from it to the whole request
constexpr int HTTPD_MAX_CONNECTIONS = 64;              // open at once; more wait in the listen backlog
constexpr int HTTPD_LISTEN_BACKLOG = 256;              // connections the system holds until a pass takes them

struct HttpServerConnection;

// One complete request. Its texts point into the connection's buffer, split in place. The script's
// handle carries the id, never the address, so a stale handle finds nothing.
struct HttpServerRequest {
    uint64_t id;                       // unique for the whole run, never 0
    const char* address;               // peer address text (inside the connection)
    const char* method;
    const char* uri;
    const char** headers;              // raw header lines without line ends
    uint32_t header_count;
    const char* body;
    uint32_t body_length;
    HttpServerConnection* connection;  // owner
    HttpServerRequest* next;           // next of one poll's result list
};

// What the head of a request said, once its header block ended.
enum HttpHeadStatus {
    HTTP_HEAD_INCOMPLETE = 0,          // no empty line yet
    HTTP_HEAD_OK,
    HTTP_HEAD_TWO_LENGTHS,             // more than one Content-Length
    HTTP_HEAD_BOGUS_LENGTH,            // Content-Length is not an unsigned decimal number
    HTTP_HEAD_TOO_LARGE,               // header block plus body over HTTPD_MAX_REQUEST (overflow included)
    HTTP_HEAD_TOO_MANY_LINES,          // more than HTTPD_MAX_HEADER_LINES header lines
};

struct HttpHeadScan {
    uint32_t line_count;               // lines before the empty one, the request line included
    uint32_t end_newline;              // offset of the empty line's "\n"
    uint32_t content_length;
    uint32_t expected_total;           // end_newline + content_length + 1
    uint32_t host_count;               // header lines named Host (any case)
    uint32_t origin_count;             // header lines named Origin (any case)
    uint32_t bad_line;                 // the first header line (1: the one after the request line) that is not a name, a colon and a value; 0 when none
    bool folded;                       // that line starts with a blank or a tab: it would continue the line before (obsolete line folding)
    bool nul;                          // a NUL byte before end_newline (request line or a header line)
    bool bare_cr;                      // a "\r" not directly followed by "\n" before end_newline
};

// Why a request is answered by the server itself instead of being handed to the runtime.
enum HttpRefusal {
    HTTP_REFUSAL_NONE = 0,
    HTTP_REFUSAL_HOST,                 // the Host header names a host the rule below does not take
    HTTP_REFUSAL_ORIGIN,               // an Origin header other than this server's own
    HTTP_REFUSAL_NUL,                  // a NUL byte in the request line or a header line (400)
    HTTP_REFUSAL_HOSTS,                // more than one Host header (400)
    HTTP_REFUSAL_ORIGINS,              // more than one Origin header (400)
    HTTP_REFUSAL_BAD_LINE,             // a header line that is not "Name: value", or a folded one (400)
    HTTP_REFUSAL_BARE_CR,              // a "\r" inside the request line or a header line, where another reader may end the line (400)
    HTTP_REFUSAL_TARGET,               // a request target that is not a path beginning with "/", such as http://host/path (400)
};

// What a Host header may name: localhost, 127.x.x.x, [::1] and the listed names always; with
// remote clients also any IP address literal and this machine's own names. Never any other DNS
// name, which a hostile page could make point at this machine (DNS rebinding).
struct HttpHostRule {
    bool allow_remote;
    const char* own_names;             // this machine's names, separated by blanks or commas (NULL: none)
    const char* listed;                // the names the developer listed, same form (NULL: none)
};

HttpHeadStatus httpd_scan_head(const char* bytes, size_t used, HttpHeadScan* out);  // reads a request's head received so far
HttpServerRequest* httpd_split_request(char* buffer, const HttpHeadScan* scan);  // splits a complete request (NUL-terminated at its end) in place; NULL for a bogus request line or no memory (free() the result)
bool httpd_peer_allowed(const char* address_text);        // "127.0.0.1", "::1" or "localhost", any case
void httpd_trim_mapped_ipv4(char* address_text);          // cuts a leading "::ffff:" (any case)
bool httpd_loopback_host(const char* host_value);        // Host value naming localhost, 127.x.x.x or [::1], with an optional port
bool httpd_ip_literal_host(const char* host_value);      // Host value naming a dotted-quad IPv4 or a bracketed IPv6 address, with an optional port
bool httpd_host_allowed(const char* host_value, const HttpHostRule* rule);  // the Host rule above
HttpRefusal httpd_refusal(const HttpServerRequest* request, const HttpHostRule* rule);  // the target, Host and Origin rule
HttpRefusal httpd_head_refusal(const HttpHeadScan* scan);  // HTTP_REFUSAL_NUL, _BARE_CR, _BAD_LINE, _HOSTS or _ORIGINS for a head no rule may read; else NONE
bool httpd_header_name_ok(const char* line, size_t length);  // the line begins with a name of token characters directly followed by ':'
bool httpd_head_may_end(const char* bytes, size_t before, size_t used);  // whether bytes [before, used) hold the "\n" of the head's empty line
const char* httpd_header_value(const HttpServerRequest* request, const char* name);  // value of the first header of that name (any case), blanks skipped; NULL when none
char* httpd_compose(int code, const char* const* lines, size_t count, const char* body, size_t body_length,
                    bool head_only, size_t* length);     // whole response (malloc'd); NULL when out of memory

int httpd_start(uint16_t port, bool allow_remote);       // 1 when a listen socket is up (port 0: any free port), else 0
void httpd_set_host_names(const char* own_names, const char* listed_names);  // copied; the Host rule of every later request (NULL: none)
HttpServerRequest* httpd_poll();                         // takes the connections waiting (up to the open limit), reads, writes; requests completed in this pass, newest first; NULL when none
HttpServerRequest* httpd_poll_at(uint32_t now);          // httpd_poll with the SDL millisecond clock given
void httpd_respond(HttpServerConnection* connection, int code, const char* const* lines, size_t count,
                   const char* body, size_t body_length); // composes the answer; only in HTTP_CONN_READY
void httpd_respond_and_free(HttpServerRequest* request, int code, const char* const* lines, size_t count,
                            const char* body, size_t body_length);  // httpd_respond, then frees the request record
HttpServerRequest* httpd_find_request(uint64_t id);     // a request not yet answered; NULL when none has that id
void httpd_answer_pending(int code, const char* body);  // answers every waiting request (plain text) and frees its record
void httpd_stop();                                       // stops a running server, answering what is pending (the listen backlog too) with 503
int httpd_answer_at_forced_end(uint32_t within_ms);      // any thread: answers every waiting request (backlog too) with 503 within the time, then serves nothing until the next stop; the count answered, -1 when the server was busy all that time
bool httpd_running();                                    // true between a successful start and the stop
uint16_t httpd_port();                                   // port of the listen socket; 0 when none
int httpd_connection_count();                            // open connections
