// HTTP transport over libcurl's multi interface, loaded on first use (dlopen of libcurl.so.4). One worker thread owns the multi handle and every
// easy handle once added; starts and cancels reach it through a locked inbox and wake it with
// curl_multi_wakeup. Header lines are collected per response and handed over as one block when the
// final response's body begins (or the transfer ends), so intermediate redirect and 1xx blocks are
// never reported. The worker blocks SIGPIPE for itself: a peer closing mid-write must not end the
// process. A body size cap and an idle timeout end a transfer as failed with a reason of their own;
// a transfer paused for its receiver (hold_body) reads nothing, so TCP slows the peer down, and its
// idle clock stands still until it is resumed.
// Worker thread for everything below the inbox; no cvars (the client passes the CA bundle and limits).
#include "platform/http_transport.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

struct Transfer {
    uint64_t id;
    CURL* easy;
    curl_slist* headers;
    HttpTransferCallbacks callbacks;
    std::string block;             // header lines of the response being received
    bool block_done;               // block ended by its blank line
    bool response_reported;        // on_response called; later header lines are trailers
    bool aborted;                  // a callback asked to stop
    bool paused;                   // held back for the receiver until resumed
    curl_off_t upload_reported;    // bytes already passed to on_upload_progress
    uint64_t max_body_bytes;       // 0: no cap
    uint64_t body_bytes;           // body bytes reported so far
    uint32_t idle_timeout_ms;      // 0: none
    uint64_t last_activity_ms;     // worker clock of the last byte moved (or of the start, or the resume)
    curl_off_t seen_down, seen_up; // transfer counters at the last progress call
    char failure[160];             // why a limit ended the transfer ("" when none did)
    char error[CURL_ERROR_SIZE];
};

}  // namespace

struct HttpTransport {
    std::thread worker;
    CURLM* multi;
    std::mutex inbox_mutex;                  // guards the three inbox fields
    std::vector<Transfer*> inbox_start;
    std::vector<uint64_t> inbox_cancel;
    std::vector<uint64_t> inbox_resume;
    bool inbox_quit;
    std::atomic<uint64_t> last_id;
    std::unordered_map<uint64_t, Transfer*> running;  // worker only
};

namespace {

// libcurl is opened when the first HTTP request needs it, not at process start: linked directly it
// brings about thirty libraries (TLS, Kerberos, LDAP, ...) that every start of the engine would map and
// relocate before main(), for a service most games never use. The header gives the types and values.
const char* const kCurlLibrary = "libcurl.so.4";

struct CurlLibrary {
    CURLcode (*global_init)(long flags);
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
    CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
    const char* (*easy_strerror)(CURLcode code);
    void (*easy_cleanup)(CURL* handle);
    CURLcode (*easy_pause)(CURL* handle, int bitmask);
    CURLM* (*multi_init)();
    CURLMcode (*multi_add_handle)(CURLM* multi, CURL* handle);
    CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* handle);
    CURLMcode (*multi_perform)(CURLM* multi, int* running);
    CURLMsg* (*multi_info_read)(CURLM* multi, int* queued);
    CURLMcode (*multi_poll)(CURLM* multi, struct curl_waitfd* fds, unsigned int count, int timeout_ms, int* ready);
    CURLMcode (*multi_wakeup)(CURLM* multi);
    const char* (*multi_strerror)(CURLMcode code);
    CURLMcode (*multi_cleanup)(CURLM* multi);
    curl_slist* (*slist_append)(curl_slist* list, const char* line);
    void (*slist_free_all)(curl_slist* list);
    CURLU* (*url)();
    CURLUcode (*url_set)(CURLU* url, CURLUPart part, const char* content, unsigned int flags);
    CURLUcode (*url_get)(const CURLU* url, CURLUPart part, char** content, unsigned int flags);
    void (*url_cleanup)(CURLU* url);
    void (*free)(void* p);
};

CurlLibrary g_curl;
bool g_curl_ready;
std::string g_curl_error;
std::once_flag g_curl_once;

template <typename Fn>
bool find_entry(void* handle, const char* name, Fn* out)
{
    void* entry = dlsym(handle, name);
    if (!entry) g_curl_error = std::string(kCurlLibrary) + " has no " + name;
    *out = reinterpret_cast<Fn>(entry);
    return entry != nullptr;
}

// Opens and initialises libcurl once; false (with g_curl_error) when it cannot be had.
bool curl_load()
{
    std::call_once(g_curl_once, [] {
        void* handle = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            g_curl_error = why ? why : kCurlLibrary;
            return;
        }
        CurlLibrary& c = g_curl;
        const bool found = find_entry(handle, "curl_global_init", &c.global_init) &&
                           find_entry(handle, "curl_easy_init", &c.easy_init) &&
                           find_entry(handle, "curl_easy_setopt", &c.easy_setopt) &&
                           find_entry(handle, "curl_easy_getinfo", &c.easy_getinfo) &&
                           find_entry(handle, "curl_easy_strerror", &c.easy_strerror) &&
                           find_entry(handle, "curl_easy_cleanup", &c.easy_cleanup) &&
                           find_entry(handle, "curl_easy_pause", &c.easy_pause) &&
                           find_entry(handle, "curl_multi_init", &c.multi_init) &&
                           find_entry(handle, "curl_multi_add_handle", &c.multi_add_handle) &&
                           find_entry(handle, "curl_multi_remove_handle", &c.multi_remove_handle) &&
                           find_entry(handle, "curl_multi_perform", &c.multi_perform) &&
                           find_entry(handle, "curl_multi_info_read", &c.multi_info_read) &&
                           find_entry(handle, "curl_multi_poll", &c.multi_poll) &&
                           find_entry(handle, "curl_multi_wakeup", &c.multi_wakeup) &&
                           find_entry(handle, "curl_multi_strerror", &c.multi_strerror) &&
                           find_entry(handle, "curl_multi_cleanup", &c.multi_cleanup) &&
                           find_entry(handle, "curl_slist_append", &c.slist_append) &&
                           find_entry(handle, "curl_slist_free_all", &c.slist_free_all) &&
                           find_entry(handle, "curl_url", &c.url) &&
                           find_entry(handle, "curl_url_set", &c.url_set) &&
                           find_entry(handle, "curl_url_get", &c.url_get) &&
                           find_entry(handle, "curl_url_cleanup", &c.url_cleanup) &&
                           find_entry(handle, "curl_free", &c.free);
        if (!found) return;
        if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            g_curl_error = "curl_global_init failed";
            return;
        }
        g_curl_ready = true;
    });
    return g_curl_ready;
}

// Only called once curl_load answered true (the transport and URL checks load it first).
const CurlLibrary& lib() { return g_curl; }

uint64_t now_ms()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool report_response(Transfer* t)
{
    if (t->response_reported) return true;
    t->response_reported = true;
    long status = 0;
    curl_off_t length = -1;
    lib().easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    lib().easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return t->callbacks.on_response(t->callbacks.user, static_cast<int32_t>(status), static_cast<int64_t>(length),
                                    t->block.data(), t->block.size());
}

size_t on_header_line(char* line, size_t size, size_t count, void* user)
{
    Transfer* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->last_activity_ms = now_ms();
    if (t->response_reported) return n;  // trailers after a chunked body
    // A status line opens the block of a new response (after a redirect or a 1xx answer).
    if (n >= 5 && std::memcmp(line, "HTTP/", 5) == 0) {
        t->block.clear();
        t->block_done = false;
    }
    if (t->block_done) return n;
    if ((n == 2 && line[0] == '\r' && line[1] == '\n') || (n == 1 && line[0] == '\n')) {
        t->block_done = true;
        return n;
    }
    t->block.append(line, n);
    return n;
}

size_t on_body(char* bytes, size_t size, size_t count, void* user)
{
    Transfer* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (!report_response(t)) {
        t->aborted = true;
        return CURL_WRITEFUNC_ERROR;
    }
    // libcurl keeps a paused piece and offers the same bytes again after the resume.
    if (t->callbacks.hold_body && t->callbacks.hold_body(t->callbacks.user)) {
        t->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    t->last_activity_ms = now_ms();
    size_t deliver = n;
    bool over_cap = false;
    if (t->max_body_bytes && t->body_bytes + n > t->max_body_bytes) {
        // What fits under the cap is still reported, so the receiver sees exactly the cap.
        deliver = static_cast<size_t>(t->max_body_bytes - t->body_bytes);
        over_cap = true;
    }
    for (size_t done = 0; done < deliver;) {
        const size_t chunk = deliver - done < HTTP_TRANSPORT_CHUNK ? deliver - done : HTTP_TRANSPORT_CHUNK;
        if (!t->callbacks.on_data(t->callbacks.user, bytes + done, chunk)) {
            t->aborted = true;
            return CURL_WRITEFUNC_ERROR;
        }
        done += chunk;
    }
    t->body_bytes += deliver;
    if (over_cap) {
        std::snprintf(t->failure, sizeof t->failure, "the response body passed the cap of %llu bytes",
                      static_cast<unsigned long long>(t->max_body_bytes));
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

size_t on_upload(char* buffer, size_t size, size_t count, void* user)
{
    Transfer* t = static_cast<Transfer*>(user);
    size_t max = size * count;
    if (max > HTTP_TRANSPORT_CHUNK) max = HTTP_TRANSPORT_CHUNK;
    const int64_t got = t->callbacks.on_upload_read(t->callbacks.user, buffer, max);
    if (got < 0 || static_cast<uint64_t>(got) > max) {
        t->aborted = true;
        return CURL_READFUNC_ABORT;
    }
    return static_cast<size_t>(got);
}

int on_upload_seek(void* user, curl_off_t offset, int origin)
{
    Transfer* t = static_cast<Transfer*>(user);
    if (offset != 0 || origin != SEEK_SET || !t->callbacks.on_upload_rewind) return CURL_SEEKFUNC_CANTSEEK;
    if (!t->callbacks.on_upload_rewind(t->callbacks.user)) return CURL_SEEKFUNC_FAIL;
    t->upload_reported = 0;
    return CURL_SEEKFUNC_OK;
}

void report_upload(Transfer* t, curl_off_t sent)
{
    if (sent < t->upload_reported) t->upload_reported = 0;  // a redirect started the body again
    if (sent > t->upload_reported) {
        t->callbacks.on_upload_progress(t->callbacks.user, static_cast<uint32_t>(sent - t->upload_reported));
        t->upload_reported = sent;
    }
}

int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
{
    Transfer* t = static_cast<Transfer*>(user);
    if (downloaded != t->seen_down || uploaded != t->seen_up) {
        t->seen_down = downloaded;
        t->seen_up = uploaded;
        t->last_activity_ms = now_ms();
    }
    report_upload(t, uploaded);
    return 0;
}

void transfer_free(Transfer* t)
{
    if (t->easy) lib().easy_cleanup(t->easy);
    lib().slist_free_all(t->headers);
    delete t;
}

// The one place a transfer ends: its last report, then its handles go.
void transfer_finish(HttpTransport* transport, Transfer* t, CURLcode result, bool added)
{
    bool failed = result != CURLE_OK || t->aborted || t->failure[0];
    const char* reason = "";
    if (t->failure[0]) {
        reason = t->failure;
    } else if (result == CURLE_OK && !t->aborted) {
        curl_off_t sent = 0;
        if (lib().easy_getinfo(t->easy, CURLINFO_SIZE_UPLOAD_T, &sent) == CURLE_OK) report_upload(t, sent);
        if (!report_response(t)) {  // a reply without a body reports its headers here
            failed = true;
            reason = "aborted";
        }
    } else if (t->aborted) {
        reason = "aborted";
    } else {
        reason = t->error[0] ? t->error : lib().easy_strerror(result);
    }
    if (added) lib().multi_remove_handle(transport->multi, t->easy);
    t->callbacks.on_finish(t->callbacks.user, failed, reason);
    transfer_free(t);
}

// Transfers that moved no byte for longer than their idle timeout end as failed; paused ones wait
// for their receiver, not for the peer, so their clock stands still.
void end_idle_transfers(HttpTransport* transport)
{
    const uint64_t now = now_ms();
    std::vector<Transfer*> idle;
    for (auto& entry : transport->running) {
        Transfer* t = entry.second;
        if (t->paused || t->idle_timeout_ms == 0) continue;
        if (now - t->last_activity_ms > t->idle_timeout_ms) idle.push_back(t);
    }
    for (Transfer* t : idle) {
        transport->running.erase(t->id);
        std::snprintf(t->failure, sizeof t->failure, "nothing arrived or left for %u s (idle timeout)",
                      t->idle_timeout_ms / 1000);
        transfer_finish(transport, t, CURLE_OPERATION_TIMEDOUT, true);
    }
}

void resume_transfer(HttpTransport* transport, uint64_t id)
{
    auto found = transport->running.find(id);
    if (found == transport->running.end() || !found->second->paused) return;
    Transfer* t = found->second;
    t->paused = false;
    t->last_activity_ms = now_ms();
    // The held piece may be offered (and held again) right inside this call.
    const CURLcode resumed = lib().easy_pause(t->easy, CURLPAUSE_CONT);
    if (resumed != CURLE_OK) {
        transport->running.erase(found);
        transfer_finish(transport, t, resumed, true);
    }
}

void worker_main(HttpTransport* transport)
{
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);

    for (;;) {
        std::vector<Transfer*> starts;
        std::vector<uint64_t> cancels;
        std::vector<uint64_t> resumes;
        bool quit;
        {
            std::lock_guard<std::mutex> lock(transport->inbox_mutex);
            starts.swap(transport->inbox_start);
            cancels.swap(transport->inbox_cancel);
            resumes.swap(transport->inbox_resume);
            quit = transport->inbox_quit;
        }
        for (Transfer* t : starts) {
            CURLMcode added = lib().multi_add_handle(transport->multi, t->easy);
            if (added != CURLM_OK) {
                std::snprintf(t->failure, sizeof t->failure, "The transfer could not be started: %s",
                              lib().multi_strerror(added));
                transfer_finish(transport, t, CURLE_FAILED_INIT, false);
                continue;
            }
            t->last_activity_ms = now_ms();
            transport->running[t->id] = t;
        }
        for (uint64_t id : cancels) {
            auto found = transport->running.find(id);
            if (found == transport->running.end()) continue;  // already finished
            Transfer* t = found->second;
            transport->running.erase(found);
            t->aborted = true;
            transfer_finish(transport, t, CURLE_ABORTED_BY_CALLBACK, true);
        }
        for (uint64_t id : resumes) resume_transfer(transport, id);
        if (quit) {
            for (auto& entry : transport->running) {
                entry.second->aborted = true;
                transfer_finish(transport, entry.second, CURLE_ABORTED_BY_CALLBACK, true);
            }
            transport->running.clear();
            return;
        }

        int still_running = 0;
        lib().multi_perform(transport->multi, &still_running);
        int queued = 0;
        while (CURLMsg* message = lib().multi_info_read(transport->multi, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            Transfer* t = nullptr;
            lib().easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
            if (!t) continue;
            const CURLcode result = message->data.result;
            transport->running.erase(t->id);
            transfer_finish(transport, t, result, true);
        }
        end_idle_transfers(transport);
        lib().multi_poll(transport->multi, nullptr, 0, 1000, nullptr);
    }
}

bool set_options(Transfer* t, const HttpTransferParams* params)
{
    CURL* e = t->easy;
    const bool https = std::strncmp(params->url, "https://", 8) == 0;
    bool ok = lib().easy_setopt(e, CURLOPT_URL, params->url) == CURLE_OK;
    ok = ok && lib().easy_setopt(e, CURLOPT_PRIVATE, t) == CURLE_OK;
    ok = ok && lib().easy_setopt(e, CURLOPT_ERRORBUFFER, t->error) == CURLE_OK;
    ok = ok && lib().easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && lib().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    // Following a redirect may keep or raise the protection, never drop it.
    ok = ok && lib().easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https") == CURLE_OK;
    ok = ok && lib().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
    ok = ok && lib().easy_setopt(e, CURLOPT_MAXREDIRS, long(HTTP_TRANSPORT_MAX_REDIRECTS)) == CURLE_OK;
    ok = ok && lib().easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && lib().easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    if (params->ca_bundle && params->ca_bundle[0]) ok = ok && lib().easy_setopt(e, CURLOPT_CAINFO, params->ca_bundle) == CURLE_OK;
    ok = ok && lib().easy_setopt(e, CURLOPT_USERAGENT, params->user_agent ? params->user_agent : "") == CURLE_OK;
    ok = ok && lib().easy_setopt(e, CURLOPT_BUFFERSIZE, long(HTTP_TRANSPORT_CHUNK)) == CURLE_OK;
    ok = ok && lib().easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header_line) == CURLE_OK;
    ok = ok && lib().easy_setopt(e, CURLOPT_HEADERDATA, t) == CURLE_OK;
    ok = ok && lib().easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
    ok = ok && lib().easy_setopt(e, CURLOPT_WRITEDATA, t) == CURLE_OK;
    ok = ok && lib().easy_setopt(e, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    ok = ok && lib().easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK;
    ok = ok && lib().easy_setopt(e, CURLOPT_XFERINFODATA, t) == CURLE_OK;

    const std::string method = params->method ? params->method : "GET";
    if (method == "HEAD") {
        ok = ok && lib().easy_setopt(e, CURLOPT_NOBODY, 1L) == CURLE_OK;
    } else if (method == "POST") {
        ok = ok && lib().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(params->body_length)) == CURLE_OK;
        ok = ok && lib().easy_setopt(e, CURLOPT_COPYPOSTFIELDS, params->body ? params->body : "") == CURLE_OK;
    } else if (method == "PUT") {
        ok = ok && lib().easy_setopt(e, CURLOPT_UPLOAD, 1L) == CURLE_OK;
        ok = ok && lib().easy_setopt(e, CURLOPT_INFILESIZE_LARGE, curl_off_t(params->upload_length)) == CURLE_OK;
        ok = ok && lib().easy_setopt(e, CURLOPT_READFUNCTION, on_upload) == CURLE_OK;
        ok = ok && lib().easy_setopt(e, CURLOPT_READDATA, t) == CURLE_OK;
        ok = ok && lib().easy_setopt(e, CURLOPT_SEEKFUNCTION, on_upload_seek) == CURLE_OK;
        ok = ok && lib().easy_setopt(e, CURLOPT_SEEKDATA, t) == CURLE_OK;
    } else if (method != "GET") {
        ok = ok && lib().easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str()) == CURLE_OK;
    }

    for (const char* const* line = params->headers; line && *line; ++line) {
        curl_slist* grown = lib().slist_append(t->headers, *line);
        if (!grown) return false;
        t->headers = grown;
    }
    // No "100 Continue" round trip before a body: servers that do not answer it would stall us.
    curl_slist* grown = lib().slist_append(t->headers, "Expect:");
    if (!grown) return false;
    t->headers = grown;
    ok = ok && lib().easy_setopt(e, CURLOPT_HTTPHEADER, t->headers) == CURLE_OK;
    return ok;
}

}  // namespace

HttpTransport* http_transport_create(char* error, size_t error_size)
{
    if (!curl_load()) {
        std::snprintf(error, error_size, "HTTP requests are refused: %s could not be loaded (%s). Install the Debian "
                      "package libcurl4 (or your system's libcurl 7.68 or newer).", kCurlLibrary, g_curl_error.c_str());
        return nullptr;
    }
    HttpTransport* transport = new HttpTransport();
    transport->multi = lib().multi_init();
    if (!transport->multi) {
        std::snprintf(error, error_size, "libcurl multi handle could not be made; HTTP requests will be refused.");
        delete transport;
        return nullptr;
    }
    transport->inbox_quit = false;
    transport->last_id = 0;
    transport->worker = std::thread(worker_main, transport);
    return transport;
}

void http_transport_destroy(HttpTransport* transport)
{
    if (!transport) return;
    {
        std::lock_guard<std::mutex> lock(transport->inbox_mutex);
        transport->inbox_quit = true;
    }
    lib().multi_wakeup(transport->multi);
    transport->worker.join();
    // Starts that arrived after the worker's last look at the inbox end here.
    for (Transfer* t : transport->inbox_start) {
        t->aborted = true;
        transfer_finish(transport, t, CURLE_ABORTED_BY_CALLBACK, false);
    }
    lib().multi_cleanup(transport->multi);
    delete transport;
}

bool http_transport_url_ok(const char* url)
{
    if (!url) return false;
    const bool https = std::strncmp(url, "https://", 8) == 0;
    if (!https && std::strncmp(url, "http://", 7) != 0) return false;
    if (!curl_load()) return false;
    CURLU* parsed = lib().url();
    if (!parsed) return false;
    bool ok = lib().url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK;
    char* host = nullptr;
    ok = ok && lib().url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && host[0];
    lib().free(host);
    lib().url_cleanup(parsed);
    return ok;
}

uint64_t http_transport_start(HttpTransport* transport, const HttpTransferParams* params,
                              const HttpTransferCallbacks* callbacks, char* error, size_t error_size)
{
    if (!transport || !params || !callbacks) {
        std::snprintf(error, error_size, "no transport, request or callbacks given");
        return 0;
    }
    if (!http_transport_url_ok(params->url)) {
        std::snprintf(error, error_size, "'%s' is not an absolute http:// or https:// URL with a host",
                      params->url ? params->url : "(null)");
        return 0;
    }
    Transfer* t = new Transfer();
    t->callbacks = *callbacks;
    t->max_body_bytes = params->max_body_bytes;
    t->idle_timeout_ms = params->idle_timeout_ms;
    t->easy = lib().easy_init();
    if (!t->easy || !set_options(t, params)) {
        std::snprintf(error, error_size, "libcurl refused the options of a %s request for '%s'.",
                      params->method ? params->method : "GET", params->url);
        transfer_free(t);
        return 0;
    }
    t->id = ++transport->last_id;
    {
        std::lock_guard<std::mutex> lock(transport->inbox_mutex);
        if (transport->inbox_quit) {
            transfer_free(t);
            std::snprintf(error, error_size, "the transport is shutting down");
            return 0;
        }
        transport->inbox_start.push_back(t);
    }
    lib().multi_wakeup(transport->multi);
    return t->id;
}

void http_transport_cancel(HttpTransport* transport, uint64_t transfer)
{
    if (!transport || transfer == 0) return;
    {
        std::lock_guard<std::mutex> lock(transport->inbox_mutex);
        transport->inbox_cancel.push_back(transfer);
    }
    lib().multi_wakeup(transport->multi);
}

void http_transport_resume(HttpTransport* transport, uint64_t transfer)
{
    if (!transport || transfer == 0) return;
    {
        std::lock_guard<std::mutex> lock(transport->inbox_mutex);
        transport->inbox_resume.push_back(transfer);
    }
    lib().multi_wakeup(transport->multi);
}
