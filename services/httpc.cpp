// Asynchronous HTTP client core: the client state (transport, event queue, user agent, request
// ids), request records with their reference counts, the start of a request, the transport
// callbacks that turn a transfer's reports into queued events, and the pump that applies them.
// Starts, pump, frees and shutdown: the VM's thread (shutdown: main thread after the simulation
// thread ended). Transport callbacks: the transport's worker thread.
// Cvars read at each start: http.ca_bundle, http.max_response_bytes, http.idle_timeout,
// http.max_in_flight.
#include "services/httpc.h"

#include "engine/cvar.h"
#include "engine/fileutil.h"
#include "engine/log.h"
#include "engine/msgbuf.h"
#include "engine/printable.h"
#include "platform/http_transport.h"
#include "services/httpc_parse.h"

#include <SDL2/SDL.h>
#include <physfs.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

const char* const LOG_SUBSYSTEM = "HTTP";

struct HttpClientState {
    HttpTransport* transport;       // made by the first start
    bool transport_refused;         // it could not be made (libcurl missing): every later start is refused
    MessageQueue* event_queue;      // one reference held here
    char* user_agent;               // SDL_malloc'd
    uint32_t last_id;               // each start takes the next number
    HttpClientRequest* live;        // records whose owner has not freed them
    // Requests sent whose completion has not been applied: each holds a transfer, its events and the
    // script's Hash and receiver, so a game starting more than the machine can serve grew without
    // bound. Changed by the VM's thread and, for a completion that cannot be queued, the worker.
    std::atomic<uint32_t> in_flight;
    // The refusal at the limit is said once: again only after the count fell to rearm_at.
    std::atomic<bool> limit_said;
    std::atomic<uint32_t> rearm_at;
};

HttpClientState g_httpc;

// ---- record lifetime ------------------------------------------------------------------------

void request_retain(HttpClientRequest* request)
{
    request->refs.fetch_add(1, std::memory_order_relaxed);
}

// The request has ended as far as the bound is concerned (once, whichever way it ended).
void leave_flight(HttpClientRequest* request)
{
    if (!request->in_flight.exchange(0)) return;
    const uint32_t left = g_httpc.in_flight.fetch_sub(1) - 1;
    if (left <= g_httpc.rearm_at.load()) g_httpc.limit_said.store(false);
}

void request_release(HttpClientRequest* request)
{
    if (request->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    leave_flight(request);
    if (request->put_file) vfs_file_close(request->put_file);
    if (request->event_queue) msgqueue_release(request->event_queue);
    request->~HttpClientRequest();
    std::free(request);
}

// ---- events (worker thread, and the pump for its own aborts) --------------------------------

MessageBuffer* event_begin(HttpClientRequest* request, HttpClientEventKind kind)
{
    MessageBuffer* event = msgbuf_acquire();
    if (!event) return nullptr;
    msgbuf_write_ptr(event, request);
    msgbuf_write_i32(event, kind);
    return event;
}

bool event_push(HttpClientRequest* request, MessageBuffer* event)
{
    if (!event) return false;
    if (event->failed) {
        msgbuf_release(event);
        return false;
    }
    request_retain(request);
    msgqueue_push(request->event_queue, event);
    return true;
}

bool queue_i32(HttpClientRequest* request, HttpClientEventKind kind, int32_t value)
{
    MessageBuffer* event = event_begin(request, kind);
    if (event) msgbuf_write_i32(event, value);
    return event_push(request, event);
}

bool queue_header(void* user, HttpcBytes name, HttpcBytes value)
{
    HttpClientRequest* request = static_cast<HttpClientRequest*>(user);
    MessageBuffer* event = event_begin(request, HTTPC_EVENT_HEADER);
    if (event) {
        msgbuf_write_bytes(event, name.data, name.length);
        msgbuf_write_bytes(event, value.data, value.length);
    }
    return event_push(request, event);
}

bool on_response(void* user, int32_t status, int64_t content_length, const char* block, size_t block_length)
{
    HttpClientRequest* request = static_cast<HttpClientRequest*>(user);
    if (!queue_i32(request, HTTPC_EVENT_RESPONSE_CODE, status)) return false;
    if (content_length >= 0) {
        // The announced length in two halves, low first: a server may announce more than 4 GiB.
        MessageBuffer* event = event_begin(request, HTTPC_EVENT_CONTENT_LENGTH);
        if (event) {
            msgbuf_write_i32(event, static_cast<int32_t>(uint32_t(uint64_t(content_length))));
            msgbuf_write_i32(event, static_cast<int32_t>(uint32_t(uint64_t(content_length) >> 32)));
        }
        if (!event_push(request, event)) return false;
    }
    return httpc_header_block_each(block, block_length, queue_header, request);
}

bool on_data(void* user, const char* bytes, size_t length)
{
    HttpClientRequest* request = static_cast<HttpClientRequest*>(user);
    if (!request->active.load()) return false;  // closed by the pump: stop the transfer early
    MessageBuffer* event = event_begin(request, HTTPC_EVENT_DATA);
    if (event) msgbuf_write_bytes(event, bytes, length);
    // Counted before the push: the pump may take the event off the queue at once.
    request->transport.queued_body.fetch_add(int64_t(length));
    if (event_push(request, event)) return true;
    request->transport.queued_body.fetch_sub(int64_t(length));
    return false;
}

// Pauses the transfer while more of its body waits in the queue than the bound. The flag is set
// before the second look, so a pump that brings the count down afterwards sees it and resumes.
bool hold_body(void* user)
{
    HttpClientRequest* request = static_cast<HttpClientRequest*>(user);
    HttpClientTransport& t = request->transport;
    if (t.queued_body.load() <= HTTPC_QUEUED_BODY_HIGH) return false;
    t.held.store(1);
    if (t.queued_body.load() > HTTPC_QUEUED_BODY_HIGH) return true;
    t.held.store(0);  // the pump caught up meanwhile; a resume it may have sent finds nothing paused
    return false;
}

int64_t on_upload_read(void* user, char* buffer, size_t max)
{
    HttpClientRequest* request = static_cast<HttpClientRequest*>(user);
    uint64_t remaining = request->transport.put_remaining;
    if (remaining == 0) return 0;
    const size_t n = remaining < max ? size_t(remaining) : max;
    if (!request->put_file || vfs_file_read(request->put_file, buffer, n) != int64_t(n)) {
        log_error(LOG_SUBSYSTEM, "[%u] file i/o error reading outgoing PUT data", request->id);
        return -1;
    }
    request->transport.put_remaining = remaining - n;
    log_spam(LOG_SUBSYSTEM, "[%u] Started writing %d more bytes of PUT request", request->id, int(n));
    if (request->transport.put_remaining == 0) log_debug(LOG_SUBSYSTEM, "[%u] Upload complete.", request->id);
    return int64_t(n);
}

bool on_upload_rewind(void* user)
{
    HttpClientRequest* request = static_cast<HttpClientRequest*>(user);
    if (!request->put_file || !vfs_file_seek(request->put_file, 0)) return false;
    request->transport.put_remaining = request->request_total;
    return true;
}

void on_upload_progress(void* user, uint32_t bytes)
{
    HttpClientRequest* request = static_cast<HttpClientRequest*>(user);
    queue_i32(request, HTTPC_EVENT_UPLOAD_PROGRESS, static_cast<int32_t>(bytes));
}

void on_finish(void* user, bool failed, const char* reason)
{
    HttpClientRequest* request = static_cast<HttpClientRequest*>(user);
    if (failed && std::strcmp(reason, "aborted") != 0) {
        log_error(LOG_SUBSYSTEM, "[%u] request error: %s", request->id, reason);
    }
    if (request->put_file) {
        vfs_file_close(request->put_file);
        request->put_file = nullptr;
    }
    httpc_finish(request, failed ? 1 : 0);
    request_release(request);  // the transfer's reference
}

// ---- start ----------------------------------------------------------------------------------

bool client_ready(uint32_t id)
{
    if (!g_httpc.user_agent) {
        char* devid = cvar_copy_string("game_metadata.devid");
        char* gameid = cvar_copy_string("game_metadata.gameid");
        char* version = cvar_copy_string("game_metadata.version");
        char* agent = nullptr;
        if (SDL_asprintf(&agent, "Velmorandi-%s-%s/%s (%s)", devid ? devid : "", gameid ? gameid : "",
                         version ? version : "", SDL_GetPlatform()) < 0) {
            agent = nullptr;
        }
        SDL_free(devid);
        SDL_free(gameid);
        SDL_free(version);
        if (!agent) {
            log_error(LOG_SUBSYSTEM, "Out of memory!");
            return false;
        }
        g_httpc.user_agent = agent;
        log_debug(LOG_SUBSYSTEM, "User agent: '%s'", agent);
    }
    if (!g_httpc.event_queue) {
        g_httpc.event_queue = msgqueue_create();
        if (!g_httpc.event_queue) {
            log_error(LOG_SUBSYSTEM, "Threadstream queue creation failed.");
            return false;
        }
    }
    if (!g_httpc.transport) {
        // The reason (libcurl missing, what to install) is logged once per run; it cannot change.
        if (g_httpc.transport_refused) {
            log_debug(LOG_SUBSYSTEM, "[%u] Refused: HTTP requests are unavailable in this run (the reason is logged "
                      "at the first request).", id);
            return false;
        }
        char why[512];
        g_httpc.transport = http_transport_create(why, sizeof why);
        if (!g_httpc.transport) {
            g_httpc.transport_refused = true;
            log_error(LOG_SUBSYSTEM, "%s", why);
            return false;
        }
    }
    return true;
}

uint64_t uint_cvar(const char* name, uint32_t fallback)
{
    CvarValue value = {};
    if (!cvar_get_value(name, &value)) return fallback;
    const uint64_t result = value.type == CVAR_TYPE_UINT ? value.u32 : fallback;
    cvar_value_free(&value);
    return result;
}

// Whether one more request may start. A game that starts requests faster than they end (a few
// hundred a tick on a loaded machine) is refused beyond the bound, and told once, not once per
// request: 60 times a second a line per request would bury everything else in the log.
bool admit(const char* label, const char* url)
{
    const uint64_t limit = uint_cvar("http.max_in_flight", HTTPC_DEFAULT_MAX_IN_FLIGHT);
    const uint32_t now = g_httpc.in_flight.load();
    if (now < limit) return true;
    if (!g_httpc.limit_said.exchange(true)) {
        g_httpc.rearm_at.store(uint32_t(limit / 2));
        log_warn(LOG_SUBSYSTEM, "Refused HTTP %s for '%s': %u requests are in flight, as many as http.max_in_flight "
                 "allows. Until some of them end, each request started answers nil and starts nothing (said once, "
                 "until no more than %u are in flight). Start fewer at a time, or raise http.max_in_flight (at most "
                 "%u) in metadata/cvars.txt.", label, url ? url : "(null)", unsigned(now), unsigned(limit / 2),
                 unsigned(HTTPC_MAX_IN_FLIGHT_LIMIT));
    }
    return false;
}

// Leaves the failure state in place; the transfer part never started.
int start_failed(HttpClientRequest* request)
{
    httpc_close_request(request);
    request->complete = 1;
    request->http_response_code = -1;
    return 0;
}

bool open_put_file(HttpClientRequest* request, const char* path)
{
    if (!path) {
        log_error(LOG_SUBSYSTEM, "[%u] PUT without a file path.", request->id);
        return false;
    }
    VfsReadError why;
    request->put_file = vfs_open_read(path, &why);
    if (!request->put_file) {
        log_error(LOG_SUBSYSTEM, "[%u] Can't open '%s' for the PUT body: %s. Give the path of a regular file in the "
                  "game's directory.", request->id, path, why.text);
        return false;
    }
    const int64_t length = vfs_file_length(request->put_file);
    if (length < 0 || length > int64_t(UINT32_MAX)) {
        log_error(LOG_SUBSYSTEM, "[%u] The size of '%s' is unknown or above 4 GiB; it can't be sent with PUT.",
                  request->id, path);
        return false;
    }
    request->request_total = uint32_t(length);
    request->transport.put_remaining = uint64_t(length);
    return true;
}

}  // namespace

HttpClientRequest* httpc_request_alloc(size_t user_size)
{
    const size_t head = (sizeof(HttpClientRequest) + 15) & ~size_t(15);
    void* block = std::calloc(1, head + user_size);
    if (!block) return nullptr;
    HttpClientRequest* request = new (block) HttpClientRequest();
    request->user_data = user_size ? static_cast<char*>(block) + head : nullptr;
    request->refs.store(1);  // the owner's
    request->next = g_httpc.live;
    if (g_httpc.live) g_httpc.live->prev = request;
    g_httpc.live = request;
    return request;
}

void httpc_request_free(HttpClientRequest* request)
{
    if (!request) return;
    if (request->prev) request->prev->next = request->next;
    else if (g_httpc.live == request) g_httpc.live = request->next;
    if (request->next) request->next->prev = request->prev;
    request->prev = request->next = nullptr;
    request_release(request);
}

int httpc_start(HttpClientRequestKind kind, const char* label, const char* url, const char* const* headers,
                const void* payload, size_t payload_length, HttpClientRequest* request)
{
    if (!request) {
        log_error(LOG_SUBSYSTEM, "[0] callback struct is NULL.");
        return 0;
    }
    if (!admit(label, url)) {
        request->complete = 1;
        request->http_response_code = -1;
        return 0;
    }
    const uint32_t id = ++g_httpc.last_id;
    request->id = id;
    request->complete = 1;
    request->http_response_code = -1;
    log_info(LOG_SUBSYSTEM, "[%u] Starting HTTP %s for '%s'", id, label, url ? url : "(null)");
    if (!url) {
        log_error(LOG_SUBSYSTEM, "[%u] Bogus URL requested.", id);
        return 0;
    }
    if (!httpc_url_scheme_ok(url)) {
        log_error(LOG_SUBSYSTEM, "[%u] Refusing to access URL that doesn't start with 'https://' or 'http://'", id);
        return 0;
    }
    if (kind == HTTPC_POST && !payload) {
        log_error(LOG_SUBSYSTEM, "[%u] POST without form fields; pass a Hash of fields (it may be empty).", id);
        return 0;
    }
    if (!client_ready(id)) return 0;

    request->complete = 0;
    request->http_response_code = 0;
    request->request_written = request->request_total = 0;
    request->response_read = request->response_total = 0;
    request->data = request->header_name = nullptr;
    request->data_length = request->header_name_length = 0;
    request->kind = kind;
    request->aborting = 0;
    request->finish_queued.store(0);
    request->transport.queued_body.store(0);
    request->transport.held.store(0);
    if (!request->event_queue) {
        msgqueue_retain(g_httpc.event_queue);
        request->event_queue = g_httpc.event_queue;
    }
    request->active.store(1);

    size_t header_count = 0;
    const char* type = kind == HTTPC_POST ? "application/x-www-form-urlencoded" : "application/octet-stream";
    bool caller_type = false;
    for (; headers && headers[header_count]; header_count++) {
        const char* line = headers[header_count];
        // A line break would let one header smuggle in others (and split our log line): refused.
        if (!httpc_header_line_ok(line)) {
            log_error(LOG_SUBSYSTEM, "[%u] Refusing request header number %zu: it is empty or holds a CR or LF; "
                      "give one \"Name: value\" line per String.", id, header_count + 1);
            return start_failed(request);
        }
        log_debug(LOG_SUBSYSTEM, "[%u] Request header: '%s'", id, line);
        if (httpc_header_is_content_type(line)) {
            caller_type = true;
            type = httpc_header_value(line);
        }
    }
    log_debug(LOG_SUBSYSTEM, "[%u] Request mimetype: '%s'", id, type);

    if (kind == HTTPC_PUT && !open_put_file(request, static_cast<const char*>(payload))) return start_failed(request);
    if (!http_transport_url_ok(url)) {
        log_error(LOG_SUBSYSTEM, "[%u] Malformed URL '%s'; check its host, port and characters.", id, url);
        return start_failed(request);
    }

    std::vector<const char*> lines = httpc_headers_merge(headers, header_count);
    std::string default_type;
    if (!caller_type) {
        default_type = std::string("Content-Type: ") + type;
        lines.push_back(default_type.c_str());
    }
    lines.push_back(nullptr);

    std::string body;
    const char* methods[] = {"GET", "POST", "POST", "PUT", "HEAD"};
    HttpTransferParams params = {};
    params.method = methods[kind];
    params.url = url;
    params.user_agent = g_httpc.user_agent;
    params.headers = lines.data();
    params.upload_length = -1;
    if (kind == HTTPC_POST) {
        body = httpc_form_body(static_cast<const HttpcBytes*>(payload), payload_length);
        params.body = body.data();
        params.body_length = body.size();
    } else if (kind == HTTPC_POST_BODY) {
        params.body = payload ? payload : "";
        params.body_length = payload ? payload_length : 0;
    } else if (kind == HTTPC_PUT) {
        params.upload_length = int64_t(request->request_total);
    }
    if (kind == HTTPC_POST || kind == HTTPC_POST_BODY) {
        if (params.body_length > UINT32_MAX) {
            log_error(LOG_SUBSYSTEM, "[%u] Request body above 4 GiB refused.", id);
            return start_failed(request);
        }
        request->request_total = uint32_t(params.body_length);
    }
    char* ca_bundle = cvar_copy_string("http.ca_bundle");
    params.ca_bundle = ca_bundle;
    params.max_body_bytes = uint_cvar("http.max_response_bytes", HTTPC_DEFAULT_MAX_RESPONSE);
    params.idle_timeout_ms = uint32_t(std::min<uint64_t>(uint_cvar("http.idle_timeout", HTTPC_DEFAULT_IDLE_SECONDS) * 1000,
                                                         UINT32_MAX));

    HttpTransferCallbacks callbacks = {request, on_response, on_data, on_upload_read, on_upload_rewind,
                                       on_upload_progress, on_finish, hold_body};
    request_retain(request);  // the transfer's, dropped by on_finish
    // Counted before the transfer can end on the worker, which may leave the count at once.
    request->in_flight.store(1);
    g_httpc.in_flight.fetch_add(1);
    char why[512];
    request->transport.transfer = http_transport_start(g_httpc.transport, &params, &callbacks, why, sizeof why);
    SDL_free(ca_bundle);
    if (request->transport.transfer == 0) {
        request->refs.fetch_sub(1);
        leave_flight(request);
        log_error(LOG_SUBSYSTEM, "[%u] The transport refused the request: %s", id, why);
        return start_failed(request);
    }
    return 1;
}

int httpc_get(const char* url, const char* const* headers, HttpClientRequest* request)
{
    return httpc_start(HTTPC_GET, "GET", url, headers, nullptr, 0, request);
}

int httpc_head(const char* url, const char* const* headers, HttpClientRequest* request)
{
    return httpc_start(HTTPC_HEAD, "HEAD", url, headers, nullptr, 0, request);
}

int httpc_post(const char* url, const char* const* headers, const void* fields, size_t field_count,
               HttpClientRequest* request)
{
    return httpc_start(HTTPC_POST, "POST", url, headers, fields, field_count, request);
}

int httpc_post_body(const char* url, const char* const* headers, const void* body, size_t length,
                    HttpClientRequest* request)
{
    return httpc_start(HTTPC_POST_BODY, "POST (with body)", url, headers, body, length, request);
}

int httpc_put(const char* url, const char* const* headers, const char* path, HttpClientRequest* request)
{
    return httpc_start(HTTPC_PUT, "PUT", url, headers, path, 0, request);
}

void httpc_finish(HttpClientRequest* request, int failed)
{
    if (request->finish_queued.exchange(1)) return;
    if (failed) queue_i32(request, HTTPC_EVENT_RESPONSE_CODE, -1);
    if (!event_push(request, event_begin(request, HTTPC_EVENT_COMPLETE))) {
        log_error(LOG_SUBSYSTEM, "[%u] Could not queue the completion; the request is closed unfinished.",
                  request->id);
        request->active.store(0);
        leave_flight(request);
    }
}

void httpc_close_request(HttpClientRequest* request)
{
    request->active.store(0);
    if (request->transport.transfer) http_transport_cancel(g_httpc.transport, request->transport.transfer);
    request->data = nullptr;
    request->data_length = 0;
    request->header_name = nullptr;
    request->header_name_length = 0;
}

namespace {

void log_progress(const HttpClientRequest* r)
{
    log_spam(LOG_SUBSYSTEM, "[%u] PROGRESS: ul=%lld/%lld dl=%lld/%lld", r->id, (long long)r->request_written,
             (long long)r->request_total, (long long)r->response_read, (long long)r->response_total);
}

void abort_request(HttpClientRequest* request)
{
    log_error(LOG_SUBSYSTEM, "[%u] Callback requested abort!", request->id);
    request->aborting = 1;
    httpc_finish(request, 1);
    if (request->transport.transfer) http_transport_cancel(g_httpc.transport, request->transport.transfer);
}

// Answers the body bytes the event carried (applied or not), which leave the request's queued count.
uint64_t apply_event(HttpClientRequest* request, MessageBuffer* event)
{
    const int32_t kind = msgbuf_read_i32(event);
    if (kind == HTTPC_EVENT_DATA) {
        uint64_t length = 0;
        const char* chunk = msgbuf_read_bytes(event, &length);
        if (event->failed || !chunk) return 0;
        if (!request->active.load() || request->aborting) return length;
        request->data = chunk;
        request->data_length = int32_t(length);
        request->header_name = nullptr;
        request->header_name_length = 0;
        request->response_read += uint32_t(length);
        log_progress(request);
        if (request->on_data && !request->on_data(request)) abort_request(request);
        request->data = nullptr;
        return length;
    }
    if (!request->active.load()) return 0;
    switch (kind) {
    case HTTPC_EVENT_UPLOAD_PROGRESS:
        request->request_written += uint32_t(msgbuf_read_i32(event));
        log_progress(request);
        break;
    case HTTPC_EVENT_RESPONSE_CODE:
        request->http_response_code = msgbuf_read_i32(event);
        log_spam(LOG_SUBSYSTEM, "[%u] RESPONSE CODE: %d", request->id, request->http_response_code);
        log_progress(request);
        break;
    case HTTPC_EVENT_CONTENT_LENGTH: {
        const uint64_t low = uint32_t(msgbuf_read_i32(event));
        const uint64_t high = uint32_t(msgbuf_read_i32(event));
        request->response_total = low | high << 32;
        log_progress(request);
        break;
    }
    case HTTPC_EVENT_HEADER: {
        if (request->aborting) break;
        uint64_t name_length = 0, value_length = 0;
        const char* name = msgbuf_read_bytes(event, &name_length);
        const char* value = msgbuf_read_bytes(event, &value_length);
        if (event->failed || !name || !value) break;
        request->header_name = name;
        request->header_name_length = int32_t(name_length);
        request->data = value;
        request->data_length = int32_t(value_length);
        if (log_threshold() <= LOG_LEVEL_SPAM) {
            // A server's bytes, shown with their control characters escaped (a terminal shows the log).
            char shown_name[200 * 4 + 1], shown_value[200 * 4 + 1];
            text_printable(name, name_length < 200 ? size_t(name_length) : 200, PRINTABLE_ONE_LINE, shown_name,
                           sizeof shown_name);
            text_printable(value, value_length < 200 ? size_t(value_length) : 200, PRINTABLE_ONE_LINE, shown_value,
                           sizeof shown_value);
            log_spam(LOG_SUBSYSTEM, "[%u] RESPONSE HEADER: %s: %s", request->id, shown_name, shown_value);
        }
        if (request->on_header && !request->on_header(request)) abort_request(request);
        break;
    }
    case HTTPC_EVENT_COMPLETE:
        // The transfer may have ended well before the abort was asked; an abort still fails it.
        if (request->aborting) request->http_response_code = -1;
        log_info(LOG_SUBSYSTEM, "[%u] Transaction is complete (result=%d)", request->id, request->http_response_code);
        request->complete = 1;
        leave_flight(request);
        httpc_close_request(request);
        if (request->on_done) request->on_done(request);
        break;
    default:
        break;
    }
    // The current pointers address the event's bytes, which go back to the pool now.
    request->data = nullptr;
    request->header_name = nullptr;
    return 0;
}

// The pump took body bytes off the queue: a transfer held for them goes on once few enough wait.
void body_taken(HttpClientRequest* request, uint64_t bytes)
{
    HttpClientTransport& t = request->transport;
    const int64_t left = t.queued_body.fetch_sub(int64_t(bytes)) - int64_t(bytes);
    if (left <= HTTPC_QUEUED_BODY_LOW && t.held.exchange(0) && t.transfer) {
        http_transport_resume(g_httpc.transport, t.transfer);
    }
}

}  // namespace

void httpc_pump()
{
    if (!g_httpc.event_queue) return;
    // A transfer faster than the game (or one that never ends) must not keep the tick in here:
    // what is left waits for the next pump, and the transfer pauses once enough of it waits.
    const auto started = std::chrono::steady_clock::now();
    const auto time_budget = std::chrono::milliseconds(HTTPC_PUMP_MS);
    uint64_t body_bytes = 0;
    while (MessageBuffer* event = msgqueue_pop(g_httpc.event_queue)) {
        HttpClientRequest* request = static_cast<HttpClientRequest*>(msgbuf_read_ptr(event));
        if (request) {
            const uint64_t taken = apply_event(request, event);
            if (taken) body_taken(request, taken);
            body_bytes += taken;
            request_release(request);  // the event's reference
        }
        msgbuf_release(event);
        if (body_bytes >= HTTPC_PUMP_BYTES || std::chrono::steady_clock::now() - started >= time_budget) break;
    }
}

void httpc_shutdown()
{
    // Every transfer ends first (its completion is queued), so nothing pushes while we drain.
    http_transport_destroy(g_httpc.transport);
    g_httpc.transport = nullptr;
    if (g_httpc.event_queue) {
        while (MessageBuffer* event = msgqueue_pop(g_httpc.event_queue)) {
            HttpClientRequest* request = static_cast<HttpClientRequest*>(msgbuf_read_ptr(event));
            if (request) request_release(request);
            msgbuf_release(event);
        }
    }
    // Owners that never heard their completion: the scripts are not called at shutdown.
    while (g_httpc.live) {
        g_httpc.live->active.store(0);
        httpc_request_free(g_httpc.live);
    }
    if (g_httpc.event_queue) msgqueue_release(g_httpc.event_queue);
    g_httpc.event_queue = nullptr;
    g_httpc.in_flight.store(0);
    g_httpc.limit_said.store(false);
    SDL_free(g_httpc.user_agent);
    g_httpc.user_agent = nullptr;
}
