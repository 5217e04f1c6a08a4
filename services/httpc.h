// Asynchronous HTTP client: request records, the start of a request over the platform transport,
// the event queue the transport fills, and httpc_pump, which applies queued events on the VM's
// thread and calls a request's callbacks. A record lives until its owner freed it, its transfer
// ended and its last queued event was pumped, so no event ever reads a freed record.
// However fast or long a response is, one pump does a bounded amount of work, a transfer pauses
// while too much of its body waits in the queue, and the cvars http.max_response_bytes and
// http.idle_timeout end a request that is too long or silent (code -1, as any failure). However
// many requests a game starts, at most http.max_in_flight run (or wait to be pumped) at once: a
// start beyond it is refused, and said once per episode, not once per request.
// Starts, pump and frees: the thread that owns the VM. Events: pushed by the transport's worker.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct MessageQueue;
struct VfsFile;

enum HttpClientRequestKind : int32_t {
    HTTPC_GET = 0,
    HTTPC_POST = 1,       // form fields, url-encoded
    HTTPC_POST_BODY = 2,  // raw body
    HTTPC_PUT = 3,        // body streamed from a virtual-file-system file
    HTTPC_HEAD = 4,
};

enum HttpClientEventKind : int32_t {
    HTTPC_EVENT_UPLOAD_PROGRESS = 0,  // int32 bytes sent since the last report
    HTTPC_EVENT_RESPONSE_CODE = 1,    // int32 status, -1 for failure
    HTTPC_EVENT_CONTENT_LENGTH = 2,   // announced body length: int32 low half, int32 high half (each read back unsigned)
    HTTPC_EVENT_HEADER = 3,           // bytes name, bytes value
    HTTPC_EVENT_DATA = 4,             // bytes chunk
    HTTPC_EVENT_COMPLETE = 5,         // no payload
};

struct HttpClientRequest;
typedef int (*HttpcContinueFn)(HttpClientRequest* request);  // non-zero continues, 0 aborts
typedef void (*HttpcDoneFn)(HttpClientRequest* request);

struct HttpClientTransport {
    uint64_t transfer;       // the platform transport's id, 0 when none was started
    uint64_t put_remaining;  // PUT bytes not yet read from put_file (worker)
    std::atomic<int64_t> queued_body;  // body bytes queued and not yet pumped
    std::atomic<int32_t> held;         // 1 while the transfer is paused because queued_body passed the bound
};

// Work bounds of the pump and of the queue, shared by every request.
constexpr uint64_t HTTPC_PUMP_BYTES = uint64_t(1) << 20;        // body bytes one pump hands over, at most (one event past it)
constexpr uint32_t HTTPC_PUMP_MS = 4;                            // events are applied for at most this long per pump (one event past it)
constexpr int64_t HTTPC_QUEUED_BODY_HIGH = int64_t(2) << 20;     // a transfer pauses once this much of its body waits
constexpr int64_t HTTPC_QUEUED_BODY_LOW = int64_t(1) << 20;      // and goes on once the pump brought it down to this
constexpr uint32_t HTTPC_DEFAULT_MAX_RESPONSE = 64u << 20;       // http.max_response_bytes
constexpr uint32_t HTTPC_DEFAULT_IDLE_SECONDS = 60;              // http.idle_timeout
constexpr uint32_t HTTPC_MAX_IDLE_SECONDS = 86400;               // the largest http.idle_timeout taken (a day)
constexpr uint32_t HTTPC_DEFAULT_MAX_IN_FLIGHT = 64;             // http.max_in_flight: requests started and not yet ended
constexpr uint32_t HTTPC_MAX_IN_FLIGHT_LIMIT = 4096;             // the largest http.max_in_flight taken

struct HttpClientRequest {
    void* user_data;                      // the owner's part, stored behind this record
    HttpcContinueFn on_header;
    HttpcContinueFn on_data;
    HttpcDoneFn on_done;
    int32_t complete;                     // 0/1
    int32_t http_response_code;           // -1: the request failed
    uint32_t request_written;
    uint32_t request_total;
    uint32_t response_read;
    uint64_t response_total;              // announced body length (0: none announced)
    const char* data;                     // current body chunk, or the current header's value
    int32_t data_length;
    const char* header_name;              // current header's name; NULL while a body chunk is current
    int32_t header_name_length;
    uint32_t id;                          // request number for log lines
    HttpClientRequestKind kind;
    VfsFile* put_file;                    // PUT source; read and closed by the transfer's side
    MessageQueue* event_queue;            // referenced while the record exists
    std::atomic<int32_t> active;          // 1 from the start until closed; events for an inactive request are dropped
    HttpClientTransport transport;
    std::atomic<int32_t> refs;            // owner + running transfer + each queued event
    std::atomic<int32_t> finish_queued;   // the completion is queued (once per request)
    int32_t aborting;                     // pump: an abort was asked; later headers and chunks are dropped
    std::atomic<int32_t> in_flight;       // 1 from a start that sent it until its completion was applied (counted once)
    HttpClientRequest* prev;              // requests whose owner has not freed them (VM thread)
    HttpClientRequest* next;
};

HttpClientRequest* httpc_request_alloc(size_t user_size);   // zeroed record plus user_size zeroed bytes at user_data; NULL when out of memory
void httpc_request_free(HttpClientRequest* request);       // the owner lets go; the record goes once nothing refers to it
int httpc_start(HttpClientRequestKind kind, const char* label, const char* url, const char* const* headers,
                const void* payload, size_t payload_length, HttpClientRequest* request);  // 1 sent; 0 refused or failed (complete 1, code -1); refused without an id or a log line of its own while http.max_in_flight requests are in flight
int httpc_get(const char* url, const char* const* headers, HttpClientRequest* request);
int httpc_head(const char* url, const char* const* headers, HttpClientRequest* request);
int httpc_post(const char* url, const char* const* headers, const void* fields, size_t field_count,
               HttpClientRequest* request);                 // fields: HttpcBytes name, value, ...; NULL refuses
int httpc_post_body(const char* url, const char* const* headers, const void* body, size_t length,
                    HttpClientRequest* request);
int httpc_put(const char* url, const char* const* headers, const char* path, HttpClientRequest* request);
void httpc_finish(HttpClientRequest* request, int failed);  // queues code -1 when failed, then the completion (once)
void httpc_close_request(HttpClientRequest* request);      // inactive, transfer cancelled, current pointers cleared
void httpc_pump();                                         // applies queued events in order, within the work bounds; once per simulation step
void httpc_shutdown();                                     // ends every transfer, frees records without script calls
