// FFI::Misc HTTP natives and the script callbacks of a request. A native reads and checks all its
// arguments (the only place it raises) before it makes a request record; the callbacks run inside
// httpc_pump and reach the receiver only through protected calls, and only while the VM that made
// the request is still the current one (boot generation). Thread that owns the VM.
// Registers the cvars the client core reads at each start (http.ca_bundle, http.max_response_bytes,
// http.idle_timeout, http.max_in_flight) and the host names of the library download helper (download_stb_rb.web_host,
// download_stb_rb.raw_host).
#include "services/httpc_natives.h"

#include "engine/cvar.h"
#include "script_host/mruby_compat.h"
#include "services/ffi_state.h"
#include "services/httpc.h"
#include "services/httpc_parse.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <cstdint>
#include <cstring>

namespace {

struct ScriptPart {
    mrb_state* vm;
    mrb_value progress;    // the Hash the script polls (rooted while the request runs)
    mrb_value receiver;    // HTTPCallbacks or any object answering the three methods (rooted)
    uint32_t generation;   // ffi_state()->vm_generation when the request was made
};

struct ProgressKeys {
    mrb_sym complete, http_response_code, request_written, request_total, response_read, response_total;
};

ProgressKeys g_keys;  // interned at every registration (symbol ids belong to one VM)

ScriptPart* part_of(HttpClientRequest* request)
{
    return static_cast<ScriptPart*>(request->user_data);
}

bool from_current_vm(HttpClientRequest* request)
{
    return !ffi_record_from_other_vm(part_of(request)->generation);
}

mrb_value int_value(mrb_state* mrb, uint32_t v)
{
    return mrb_int_value(mrb, static_cast<mrb_int>(v));
}

void update_progress(mrb_state* mrb, HttpClientRequest* r, mrb_value hash)
{
    mrb_hash_set(mrb, hash, mrb_symbol_value(g_keys.complete), mrb_bool_value(r->complete != 0));
    mrb_hash_set(mrb, hash, mrb_symbol_value(g_keys.http_response_code), mrb_int_value(mrb, r->http_response_code));
    mrb_hash_set(mrb, hash, mrb_symbol_value(g_keys.request_written), int_value(mrb, r->request_written));
    mrb_hash_set(mrb, hash, mrb_symbol_value(g_keys.request_total), int_value(mrb, r->request_total));
    mrb_hash_set(mrb, hash, mrb_symbol_value(g_keys.response_read), int_value(mrb, r->response_read));
    const uint64_t total = r->response_total > uint64_t(MRB_INT_MAX) ? uint64_t(MRB_INT_MAX) : r->response_total;
    mrb_hash_set(mrb, hash, mrb_symbol_value(g_keys.response_total), mrb_int_value(mrb, static_cast<mrb_int>(total)));
}

// ---- callbacks (inside httpc_pump) ----------------------------------------------------------

enum CallbackKind { CALLBACK_HEADER, CALLBACK_DATA, CALLBACK_DONE };

struct CallbackArgs {
    HttpClientRequest* request;
    CallbackKind kind;
};

mrb_value callback_body(mrb_state* mrb, void* userdata)
{
    const CallbackArgs* args = static_cast<const CallbackArgs*>(userdata);
    HttpClientRequest* r = args->request;
    ScriptPart* part = part_of(r);
    update_progress(mrb, r, part->progress);
    const FfiState* names = ffi_state();
    if (args->kind == CALLBACK_HEADER) {
        mrb_value argv[2] = {mrb_str_new(mrb, r->header_name, r->header_name_length),
                             mrb_str_new(mrb, r->data, r->data_length)};
        return mrb_funcall_argv(mrb, part->receiver, names->sym_http_response_header, 2, argv);
    }
    if (args->kind == CALLBACK_DATA) {
        mrb_value chunk = mrb_str_new(mrb, r->data, r->data_length);
        return mrb_funcall_argv(mrb, part->receiver, names->sym_http_response_data, 1, &chunk);
    }
    return mrb_funcall_argv(mrb, part->receiver, names->sym_http_done, 0, nullptr);
}

// True only when the receiver answered exactly true; a raise is logged and counts as an abort.
bool run_callback(HttpClientRequest* request, CallbackKind kind)
{
    mrb_state* mrb = part_of(request)->vm;
    const int arena = mrb_gc_arena_save(mrb);
    CallbackArgs args = {request, kind};
    mrb_value answer = mrb_nil_value();
    const bool returned = script_protect(mrb, callback_body, &args, &answer);
    if (!returned) script_log_exception(mrb, "HTTP receiver", answer);
    const bool go_on = returned && mrb_true_p(answer);
    mrb_gc_arena_restore(mrb, arena);
    return go_on;
}

int script_on_header(HttpClientRequest* request)
{
    if (!from_current_vm(request)) return 1;
    return run_callback(request, CALLBACK_HEADER) ? 1 : 0;
}

int script_on_data(HttpClientRequest* request)
{
    if (!from_current_vm(request)) return 1;
    return run_callback(request, CALLBACK_DATA) ? 1 : 0;
}

void script_on_done(HttpClientRequest* request)
{
    ScriptPart* part = part_of(request);
    // A request of a rebooted VM keeps its values in a VM that is gone: touch none of them.
    if (from_current_vm(request)) {
        run_callback(request, CALLBACK_DONE);
        script_gc_unroot(part->vm, part->progress);
        script_gc_unroot(part->vm, part->receiver);
    }
    httpc_request_free(request);
}

// ---- natives --------------------------------------------------------------------------------

// A script String's bytes carry no alignment promise: the tables below start at the next multiple of 8.
constexpr mrb_int TABLE_SLACK = 8;

char* table_of(mrb_value store)
{
    const uintptr_t at = reinterpret_cast<uintptr_t>(RSTRING_PTR(store));
    return reinterpret_cast<char*>((at + 7) & ~uintptr_t(7));
}

// Checks that every element is a String (a NUL inside raises ArgumentError) and answers a script
// String whose bytes hold the C pointers, NULL-ended: it lives in the GC arena, so a later raise
// leaks nothing, and the texts stay reachable from the caller's Array until the native returns.
mrb_value header_pointers(mrb_state* mrb, mrb_value headers)
{
    const mrb_int count = mrb_nil_p(headers) ? 0 : RARRAY_LEN(headers);
    mrb_value store = mrb_str_new(mrb, nullptr, (count + 1) * static_cast<mrb_int>(sizeof(const char*)) + TABLE_SLACK);
    for (mrb_int i = 0; i < count; i++) {
        mrb_value line = mrb_ary_ref(mrb, headers, i);
        if (!mrb_string_p(line)) {
            mrb_raisef(mrb, E_TYPE_ERROR, "HTTP header ~%C~ is not a String: give each header as one \"Name: value\" String",
                       mrb_obj_class(mrb, line));
        }
        const char* text = mrb_string_value_cstr(mrb, &line);
        std::memcpy(table_of(store) + i * sizeof(const char*), &text, sizeof(text));
    }
    const char* end = nullptr;
    std::memcpy(table_of(store) + count * sizeof(const char*), &end, sizeof(end));
    return store;
}

// Form fields as (pointer, length) pairs in a script String, same reasoning as header_pointers.
mrb_value field_spans(mrb_state* mrb, mrb_value fields)
{
    const mrb_int count = RARRAY_LEN(fields);
    mrb_value store = mrb_str_new(mrb, nullptr, (count + 1) * static_cast<mrb_int>(sizeof(HttpcBytes)) + TABLE_SLACK);
    for (mrb_int i = 0; i < count; i++) {
        mrb_value field = mrb_ary_ref(mrb, fields, i);
        if (!mrb_string_p(field)) {
            mrb_raisef(mrb, E_TYPE_ERROR, "HTTP form field ~%C~ is not a String", mrb_obj_class(mrb, field));
        }
        HttpcBytes span = {RSTRING_PTR(field), static_cast<size_t>(RSTRING_LEN(field))};
        std::memcpy(table_of(store) + i * sizeof(HttpcBytes), &span, sizeof(span));
    }
    return store;
}

struct NativeRequest {
    mrb_value receiver;
    const char* url;
    const char* const* headers;
    const void* payload;
    size_t payload_length;
};

// After the arguments are read: make the record, start it, answer the progress Hash or nil.
mrb_value start_request(mrb_state* mrb, HttpClientRequestKind kind, const char* label, const NativeRequest& in)
{
    mrb_value progress = mrb_hash_new(mrb);
    HttpClientRequest* request = httpc_request_alloc(sizeof(ScriptPart));
    if (!request) return mrb_nil_value();
    ScriptPart* part = part_of(request);
    part->vm = mrb;
    part->progress = progress;
    part->receiver = in.receiver;
    part->generation = ffi_state()->vm_generation;
    request->on_header = script_on_header;
    request->on_data = script_on_data;
    request->on_done = script_on_done;
    if (!script_gc_root(mrb, progress)) {
        httpc_request_free(request);
        return mrb_nil_value();
    }
    if (!script_gc_root(mrb, in.receiver)) {
        script_gc_unroot(mrb, progress);
        httpc_request_free(request);
        return mrb_nil_value();
    }
    update_progress(mrb, request, progress);
    if (!httpc_start(kind, label, in.url, in.headers, in.payload, in.payload_length, request)) {
        script_gc_unroot(mrb, progress);
        script_gc_unroot(mrb, in.receiver);
        httpc_request_free(request);
        return mrb_nil_value();
    }
    return progress;
}

const char* const* pointers_of(mrb_value store)
{
    return reinterpret_cast<const char* const*>(table_of(store));
}

// GET and HEAD take the same arguments (receiver, url, headers) and send no body.
mrb_value start_without_body(mrb_state* mrb, HttpClientRequestKind kind, const char* label)
{
    NativeRequest in = {};
    char* url = nullptr;
    mrb_value headers = mrb_nil_value();
    mrb_get_args(mrb, "oz!A!", &in.receiver, &url, &headers);
    mrb_value header_store = header_pointers(mrb, headers);
    in.url = url;
    in.headers = pointers_of(header_store);
    return start_request(mrb, kind, label, in);
}

mrb_value misc_native_http_get(mrb_state* mrb, mrb_value)
{
    return start_without_body(mrb, HTTPC_GET, "GET");
}

mrb_value misc_native_http_head(mrb_state* mrb, mrb_value)
{
    return start_without_body(mrb, HTTPC_HEAD, "HEAD");
}

mrb_value misc_native_http_post(mrb_state* mrb, mrb_value)
{
    NativeRequest in = {};
    char* url = nullptr;
    mrb_value headers = mrb_nil_value();
    mrb_value fields = mrb_nil_value();
    mrb_get_args(mrb, "oz!A!A!", &in.receiver, &url, &headers, &fields);
    mrb_value header_store = header_pointers(mrb, headers);
    in.url = url;
    in.headers = pointers_of(header_store);
    if (!mrb_nil_p(fields)) {
        mrb_value field_store = field_spans(mrb, fields);
        in.payload = table_of(field_store);
        in.payload_length = static_cast<size_t>(RARRAY_LEN(fields));
    }
    return start_request(mrb, HTTPC_POST, "POST", in);
}

mrb_value misc_native_http_post_body(mrb_state* mrb, mrb_value)
{
    NativeRequest in = {};
    char* url = nullptr;
    mrb_value headers = mrb_nil_value();
    const char* body = nullptr;
    mrb_int length = 0;
    mrb_get_args(mrb, "oz!A!s", &in.receiver, &url, &headers, &body, &length);
    if (std::memchr(body, '\0', static_cast<size_t>(length))) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, "HTTP body holds a NUL byte; ~http_post_body~ sends text bodies only");
    }
    mrb_value header_store = header_pointers(mrb, headers);
    in.url = url;
    in.headers = pointers_of(header_store);
    in.payload = body;
    in.payload_length = static_cast<size_t>(length);
    return start_request(mrb, HTTPC_POST_BODY, "POST (with body)", in);
}

mrb_value misc_native_http_put(mrb_state* mrb, mrb_value)
{
    NativeRequest in = {};
    char* url = nullptr;
    mrb_value headers = mrb_nil_value();
    char* path = nullptr;
    mrb_get_args(mrb, "oz!A!z", &in.receiver, &url, &headers, &path);
    mrb_value header_store = header_pointers(mrb, headers);
    in.url = url;
    in.headers = pointers_of(header_store);
    in.payload = path;
    return start_request(mrb, HTTPC_PUT, "PUT", in);
}

}  // namespace

bool httpc_register_cvars()
{
    bool ok = true;
    if (!cvar_lookup("http.ca_bundle", nullptr, nullptr)) {
        ok = cvar_register_string("http.ca_bundle",
                                  "PEM file of the certificate authorities HTTPS requests trust; empty: the system's",
                                  nullptr, "") && ok;
    }
    if (!cvar_lookup("http.max_response_bytes", nullptr, nullptr)) {
        ok = cvar_register_uint_bounded("http.max_response_bytes",
                                        "A response body longer than this many bytes ends its request as failed (0: no cap)",
                                        nullptr, HTTPC_DEFAULT_MAX_RESPONSE, 0, UINT32_MAX) && ok;
    }
    if (!cvar_lookup("http.idle_timeout", nullptr, nullptr)) {
        ok = cvar_register_uint_bounded("http.idle_timeout",
                                        "Seconds a request may go without a byte sent or received before it fails (0: no "
                                        "limit)",
                                        nullptr, HTTPC_DEFAULT_IDLE_SECONDS, 0, HTTPC_MAX_IDLE_SECONDS) && ok;
    }
    if (!cvar_lookup("http.max_in_flight", nullptr, nullptr)) {
        ok = cvar_register_uint_bounded("http.max_in_flight",
                                        "Requests that may be in flight at once (started and not yet ended); a request "
                                        "started beyond them answers nil",
                                        nullptr, HTTPC_DEFAULT_MAX_IN_FLIGHT, 1, HTTPC_MAX_IN_FLIGHT_LIMIT) && ok;
    }
    // The code-hosting service the console's library download helper fetches from.
    if (!cvar_lookup("download_stb_rb.web_host", nullptr, nullptr)) {
        ok = cvar_register_string("download_stb_rb.web_host",
                                  "Host name of the code-hosting service's file pages ($qvk.download_stb_rb)", nullptr,
                                  "github.com") && ok;
    }
    if (!cvar_lookup("download_stb_rb.raw_host", nullptr, nullptr)) {
        ok = cvar_register_string("download_stb_rb.raw_host",
                                  "Host name the code-hosting service serves raw file contents from ($qvk.download_stb_rb)",
                                  nullptr, "raw.githubusercontent.com") && ok;
    }
    return ok;
}

void httpc_natives_register(mrb_state* mrb)
{
    g_keys.complete = mrb_intern_lit(mrb, "complete");
    g_keys.http_response_code = mrb_intern_lit(mrb, "http_response_code");
    g_keys.request_written = mrb_intern_lit(mrb, "request_written");
    g_keys.request_total = mrb_intern_lit(mrb, "request_total");
    g_keys.response_read = mrb_intern_lit(mrb, "response_read");
    g_keys.response_total = mrb_intern_lit(mrb, "response_total");
    httpc_register_cvars();

    struct RClass* misc = mrb_class_get_under(mrb, mrb_module_get(mrb, "FFI"), "Misc");
    mrb_define_method(mrb, misc, "http_get", misc_native_http_get, MRB_ARGS_REQ(3));
    mrb_define_method(mrb, misc, "http_head", misc_native_http_head, MRB_ARGS_REQ(3));
    mrb_define_method(mrb, misc, "http_post", misc_native_http_post, MRB_ARGS_REQ(4));
    mrb_define_method(mrb, misc, "http_post_body", misc_native_http_post_body, MRB_ARGS_REQ(4));
    mrb_define_method(mrb, misc, "http_put", misc_native_http_put, MRB_ARGS_REQ(4));
}
