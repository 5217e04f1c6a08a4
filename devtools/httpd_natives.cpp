// The development server's natives and its delivery step. A request reaches the script as an
// FFI::CPtr that carries the request's id (not its address): http_respond looks the id up, so a
// handle answered before, or one of a request the server dropped meanwhile, finds nothing.
// Simulation thread. The runtime passes the port and the remote flag; the start reads the cvar
// webserver.allowed_hosts (names a Host header may carry besides the built-in ones).
#include "devtools/httpd_natives.h"

#include "devtools/httpd.h"
#include "engine/cvar.h"
#include "engine/log.h"
#include "engine/printable.h"
#include "platform/net.h"
#include "script_host/mruby_compat.h"
#include "script_host/name_cache.h"
#include "services/ffi.h"

#include <SDL.h>

#include <mruby/array.h>
#include <mruby/data.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// Requests completed while the tick did not allow delivery, oldest first. Every one occupies a
// connection, so there are never more than the connection cap.
struct HeldRequests {
    uint64_t ids[HTTPD_MAX_CONNECTIONS];
    int count;
    int32_t last_request_tick;
};

HeldRequests g_held = {{}, 0, -1};

struct DeliverArgs {
    const HttpServerRequest* request;
    mrb_value runtime;
};

mrb_value deliver_body(mrb_state* mrb, void* userdata)
{
    const DeliverArgs* args = static_cast<const DeliverArgs*>(userdata);
    const HttpServerRequest* r = args->request;
    mrb_value headers = mrb_hash_new(mrb);
    const int arena = mrb_gc_arena_save(mrb);  // each pair is reachable from the Hash once stored
    for (uint32_t i = 0; i < r->header_count; i++) {
        mrb_gc_arena_restore(mrb, arena);
        const char* line = r->headers[i];
        const char* colon = std::strchr(line, ':');
        const char* value = colon ? colon + 1 : line + std::strlen(line);
        while (*value == ' ' || *value == '\t') value++;
        const size_t name_length = colon ? static_cast<size_t>(colon - line) : std::strlen(line);
        mrb_hash_set(mrb, headers, mrb_str_new(mrb, line, static_cast<mrb_int>(name_length)), mrb_str_new_cstr(mrb, value));
    }
    mrb_value argv[6] = {
        mrb_str_new_cstr(mrb, r->address),
        mrb_str_new_cstr(mrb, r->method),
        mrb_str_new_cstr(mrb, r->uri),
        headers,
        mrb_str_new(mrb, r->body, static_cast<mrb_int>(r->body_length)),
        ffi_cptr_new(mrb, reinterpret_cast<void*>(static_cast<uintptr_t>(r->id))),
    };
    return mrb_funcall_argv(mrb, args->runtime, g_names.new_http_request, 6, argv);
}

void answer_plain(uint64_t id, int code, const char* body)
{
    const char* lines[] = {"Content-Type: text/plain; charset=utf-8"};
    HttpServerRequest* request = httpd_find_request(id);
    if (request) httpd_respond_and_free(request, code, lines, 1, body, std::strlen(body));
}

void deliver(mrb_state* mrb, mrb_value runtime, const HttpServerRequest* request)
{
    const int arena = mrb_gc_arena_save(mrb);
    DeliverArgs args = {request, runtime};
    mrb_value answer = mrb_nil_value();
    const bool taken = script_protect(mrb, deliver_body, &args, &answer);
    if (!taken) script_log_exception(mrb, "new_http_request", answer);
    mrb_gc_arena_restore(mrb, arena);
    // Nobody would ever answer it: tell the client instead of leaving it waiting.
    if (!taken) answer_plain(request->id, 500, "The game could not take this request; its log says why.\n");
}

// The header lines as C strings: a script String whose bytes hold the pointers (it lives in the GC
// arena, so a raise leaks nothing). Raises TypeError for a line that is not a String.
const char** header_lines(mrb_state* mrb, mrb_value headers, mrb_int* count)
{
    *count = mrb_nil_p(headers) ? 0 : RARRAY_LEN(headers);
    mrb_value store = mrb_str_new(mrb, nullptr, (*count + 1) * static_cast<mrb_int>(sizeof(const char*)) + 8);
    const uintptr_t at = reinterpret_cast<uintptr_t>(RSTRING_PTR(store));
    const char** table = reinterpret_cast<const char**>((at + 7) & ~uintptr_t(7));
    for (mrb_int i = 0; i < *count; i++) {
        mrb_value line = mrb_ary_ref(mrb, headers, i);
        if (!mrb_string_p(line)) {
            mrb_raisef(mrb, E_TYPE_ERROR, "HTTP response header ~%C~ is not a String: give each header as one "
                       "\"Name: value\" String", mrb_obj_class(mrb, line));
        }
        table[i] = mrb_string_cstr(mrb, line);
    }
    table[*count] = nullptr;
    return table;
}

int status_code(mrb_int code)
{
    if (code < 0) return 0;
    if (code > 999) return 999;
    return static_cast<int>(code);
}

// http_respond(handle, code, body, headers): answers the request once; nil.
mrb_value misc_native_http_respond(mrb_state* mrb, mrb_value)
{
    mrb_value handle, body, headers;
    mrb_int code;
    mrb_get_args(mrb, "oiS!A!", &handle, &code, &body, &headers);
    mrb_int count = 0;
    const char** lines = header_lines(mrb, headers, &count);
    void* held = ffi_cptr_get(mrb, handle);
    if (!held) return mrb_nil_value();
    DATA_PTR(handle) = nullptr;
    HttpServerRequest* request = httpd_find_request(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(held)));
    if (!request) return mrb_nil_value();
    const char* bytes = mrb_nil_p(body) ? nullptr : RSTRING_PTR(body);
    const size_t length = mrb_nil_p(body) ? 0 : static_cast<size_t>(RSTRING_LEN(body));
    httpd_respond_and_free(request, status_code(code), lines, static_cast<size_t>(count), bytes, length);
    return mrb_nil_value();
}

// httpserver_init(port, allow_remote): (re)starts the server. A number that is no port, 0 among them,
// raises ArgumentError before anything stops or starts (taken as 16 bits it would open another
// port; 0 would open none while the caller took the server for started). nil.
mrb_value misc_native_httpserver_init(mrb_state* mrb, mrb_value)
{
    mrb_int port;
    mrb_bool allow_remote;
    mrb_get_args(mrb, "ib", &port, &allow_remote);
    if (port < 1 || port > 65535) {
        mrb_raisef(mrb, E_ARGUMENT_ERROR, "The web server can't listen on port %i: a port is a whole number from 1 to "
                   "65535. Give start_server! (or webserver.port) one of those.", port);
    }
    httpd_stop();
    g_held.count = 0;
    SDL_Log("Starting Web Server on port %d, allow_remote_clients: %d", static_cast<int>(port),
            allow_remote ? 1 : 0);
    // This machine's names: the host name, and the same with ".local" as the LAN's name service
    // (mDNS) announces it.
    char host[256];
    char own_names[sizeof host * 2 + 8] = "";
    if (platform_host_name(host, sizeof host)) std::snprintf(own_names, sizeof own_names, "%s %s.local", host, host);
    char* listed = cvar_copy_string("webserver.allowed_hosts");
    httpd_set_host_names(own_names, listed);
    SDL_free(listed);
    httpd_start(static_cast<uint16_t>(port), allow_remote);
    return mrb_nil_value();
}

// FFI::Misc.printable(text, keep_lines): the text with its control characters and line separators
// escaped (see text_printable); line feeds and tabs kept when keep_lines is true.
mrb_value misc_native_printable(mrb_state* mrb, mrb_value)
{
    const char* text;
    mrb_int length;
    mrb_bool keep_lines;
    mrb_get_args(mrb, "sb", &text, &length, &keep_lines);
    const int flags = keep_lines ? PRINTABLE_KEEP_LINES : PRINTABLE_ONE_LINE;
    const size_t needed = text_printable(text, static_cast<size_t>(length), flags, nullptr, 0);
    if (needed == static_cast<size_t>(length)) return mrb_str_new(mrb, text, length);
    if (needed >= static_cast<size_t>(MRB_INT_MAX)) mrb_raise(mrb, E_ARGUMENT_ERROR, "text too long to escape");
    mrb_value out = mrb_str_new(mrb, nullptr, static_cast<mrb_int>(needed + 1));
    text_printable(text, static_cast<size_t>(length), flags, RSTRING_PTR(out), needed + 1);
    mrb_str_resize(mrb, out, static_cast<mrb_int>(needed));
    return out;
}

// FFI::Misc.utf8?(text): whether the text is well-formed UTF-8 throughout (see text_is_utf8).
mrb_value misc_native_utf8(mrb_state* mrb, mrb_value)
{
    const char* text;
    mrb_int length;
    mrb_get_args(mrb, "s", &text, &length);
    return mrb_bool_value(text_is_utf8(text, static_cast<size_t>(length)));
}

}  // namespace

void httpd_natives_register(mrb_state* mrb)
{
    struct RClass* misc = mrb_class_get_under(mrb, mrb_module_get(mrb, "FFI"), "Misc");
    mrb_define_method(mrb, misc, "http_respond", misc_native_http_respond, MRB_ARGS_REQ(4));
    mrb_define_method(mrb, misc, "httpserver_init", misc_native_httpserver_init, MRB_ARGS_REQ(2));
    mrb_define_class_method(mrb, misc, "printable", misc_native_printable, MRB_ARGS_REQ(2));
    mrb_define_class_method(mrb, misc, "utf8?", misc_native_utf8, MRB_ARGS_REQ(1));
}

void httpd_deliver_requests(mrb_state* mrb, mrb_value runtime, int32_t global_tick)
{
    if (!httpd_running()) return;
    HttpServerRequest* newest_first = httpd_poll();
    // The poll lists the newest first; hold them oldest first.
    HttpServerRequest* oldest_first = nullptr;
    while (newest_first) {
        HttpServerRequest* next = newest_first->next;
        newest_first->next = oldest_first;
        oldest_first = newest_first;
        newest_first = next;
    }
    for (HttpServerRequest* r = oldest_first; r; r = r->next) {
        if (g_held.count < HTTPD_MAX_CONNECTIONS) g_held.ids[g_held.count++] = r->id;
    }
    if (g_held.count > 0 && g_held.last_request_tick <= global_tick && global_tick != -1) {
        // Take the list first: a script answer can only shrink the server's list, never this one.
        uint64_t ids[HTTPD_MAX_CONNECTIONS];
        const int count = g_held.count;
        std::memcpy(ids, g_held.ids, sizeof(uint64_t) * static_cast<size_t>(count));
        g_held.count = 0;
        for (int i = 0; i < count; i++) {
            const HttpServerRequest* request = httpd_find_request(ids[i]);
            if (request) deliver(mrb, runtime, request);
        }
    }
    g_held.last_request_tick = global_tick;
}

void httpd_reboot()
{
    g_held.count = 0;
    httpd_answer_pending(503, "The game restarted before it answered this request; send it again.\n");
}
