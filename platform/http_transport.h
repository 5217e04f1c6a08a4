// HTTP transport: runs outgoing HTTP/HTTPS transfers on one worker thread of its own and reports
// each transfer's progress through callbacks that the worker calls (never the caller's thread).
// Only http and https; redirects followed (at most 10, never from https to http); TLS peers are
// always verified; only the header block of the final response is reported. A transfer may have a
// body size cap and an idle timeout, and its receiver may hold the body back (the transfer pauses,
// so the peer is slowed by TCP itself) until it resumes it.
// Create, start, cancel, resume and destroy from any one thread; the callbacks run on the worker.
// Nothing here writes a log: a refusal comes back to the caller with its reason, a failed transfer
// ends with its reason in on_finish.
#pragma once

#include <cstddef>
#include <cstdint>

struct HttpTransport;  // the worker thread, its transfers and its inbox

// What one transfer sends. Everything is copied by http_transport_start.
struct HttpTransferParams {
    const char* method;                // "GET", "HEAD", "POST" or "PUT"
    const char* url;                   // absolute http:// or https:// URL
    const char* user_agent;            // User-Agent line value
    const char* const* headers;        // complete header lines without line ends; NULL-ended list (or NULL)
    const void* body;                  // POST body bytes (NULL: none)
    size_t body_length;
    int64_t upload_length;             // PUT: announced length, bytes pulled through on_upload_read; else -1
    const char* ca_bundle;             // PEM file of trusted authorities; NULL or "": the system's
    uint64_t max_body_bytes;           // a longer response body fails the transfer after this many bytes; 0: no cap
    uint32_t idle_timeout_ms;          // no byte in either direction for this long fails it (pauses excepted); 0: none
};

// Reports of one transfer, in this order: on_response (once, when the final response's header
// block is complete), on_data (body chunks of at most 8192 bytes), then on_finish exactly once;
// on_upload_read and on_upload_progress while the body is sent. Before each piece of body the
// transport asks hold_body: true pauses the transfer (nothing of that piece is reported) until
// http_transport_resume. After on_finish the transport never touches user again.
struct HttpTransferCallbacks {
    void* user;
    bool (*on_response)(void* user, int32_t status, int64_t content_length,
                        const char* header_block, size_t block_length);  // status line first, CR LF lines; content_length -1 when unknown; false aborts
    bool (*on_data)(void* user, const char* bytes, size_t length);     // false aborts
    int64_t (*on_upload_read)(void* user, char* buffer, size_t max);   // bytes put in buffer, 0 at the end; -1 aborts
    bool (*on_upload_rewind)(void* user);                              // restart the body (a redirect resends it); false aborts
    void (*on_upload_progress)(void* user, uint32_t bytes);           // bytes sent since the last report
    void (*on_finish)(void* user, bool failed, const char* reason);    // the last report; reason is "" on success
    bool (*hold_body)(void* user);                                     // true: pause until resumed (NULL: never)
};

constexpr size_t HTTP_TRANSPORT_CHUNK = 8192;  // largest on_data chunk and upload read
constexpr int HTTP_TRANSPORT_MAX_REDIRECTS = 10;

HttpTransport* http_transport_create(char* error, size_t error_size);  // starts the worker; NULL with the reason in error
void http_transport_destroy(HttpTransport* transport);               // ends every transfer (on_finish failed), joins the worker; NULL ignored
bool http_transport_url_ok(const char* url);                         // true for a well-formed absolute http or https URL
uint64_t http_transport_start(HttpTransport* transport, const HttpTransferParams* params,
                              const HttpTransferCallbacks* callbacks, char* error,
                              size_t error_size);  // transfer id (> 0); 0 when refused, the reason in error (no callback will come)
void http_transport_cancel(HttpTransport* transport, uint64_t transfer);  // asynchronous: on_finish(failed) follows unless it already came
void http_transport_resume(HttpTransport* transport, uint64_t transfer);  // asynchronous: a transfer paused by hold_body goes on (others: nothing)
