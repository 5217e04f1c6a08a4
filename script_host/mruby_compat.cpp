// The engine's layer over mruby 3.1: protected calls, the engine-to-script call helper, GC roots,
// the Kernel#sleep/usleep/exit/exit! natives that the library build leaves out, a send/__send__
// that gives method_missing its arguments, and IO.__stream_write__, the way of the framework's IO
// writes to standard output and standard error (the io gem's own waits for a reader).
// mruby 3.1 re-raises a pending exception in the next script code it runs, so every path here
// leaves mrb->exc empty. Thread that owns the VM; no cvars.
#include "script_host/mruby_compat.h"

#include "engine/log.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/compile.h>
#include <mruby/hash.h>
#include <mruby/irep.h>
#include <mruby/proc.h>
#include <mruby/string.h>

#include <SDL2/SDL.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

extern "C" mrb_value mrb_f_send(mrb_state* mrb, mrb_value self);  // the library's Kernel#send; in no header
extern "C" mrb_value mrb_exec_irep(mrb_state* mrb, mrb_value self, struct RProc* p);  // in no header

namespace {

// Per-context counters for the exception log: a call that raises every tick is reported 30 times.
struct ExceptionLogSite {
    char context[64];
    uint32_t counter;
};

constexpr int EXCEPTION_LOG_SITES = 32;
ExceptionLogSite g_exception_sites[EXCEPTION_LOG_SITES];
uint32_t g_exception_overflow_counter;

uint32_t* exception_site_counter(const char* context)
{
    for (ExceptionLogSite& site : g_exception_sites) {
        if (site.context[0] == '\0') {
            SDL_strlcpy(site.context, context, sizeof(site.context));
            return &site.counter;
        }
        if (SDL_strncmp(site.context, context, sizeof(site.context) - 1) == 0) return &site.counter;
    }
    return &g_exception_overflow_counter;
}

mrb_value exception_text_body(mrb_state* mrb, void* userdata)
{
    mrb_value exception = *static_cast<mrb_value*>(userdata);
    mrb_value text = mrb_str_dup(mrb, mrb_inspect(mrb, exception));
    if (!mrb_exception_p(exception)) return text;
    mrb_value backtrace = mrb_exc_backtrace(mrb, exception);
    if (!mrb_array_p(backtrace)) return text;
    for (mrb_int i = 0; i < RARRAY_LEN(backtrace); i++) {
        mrb_value line = RARRAY_PTR(backtrace)[i];
        if (!mrb_string_p(line)) continue;
        mrb_str_cat_lit(mrb, text, "\n    ");
        mrb_str_cat_str(mrb, text, line);
    }
    return text;
}

struct CallArgs {
    mrb_value recv;
    mrb_sym method;
    mrb_int argc;
    const mrb_value* argv;
};

mrb_value call_body(mrb_state* mrb, void* userdata)
{
    const CallArgs* call = static_cast<const CallArgs*>(userdata);
    return mrb_funcall_argv(mrb, call->recv, call->method, call->argc, call->argv);
}

struct EvalArgs {
    const char* source;
    const char* file_name;
};

mrb_value eval_body(mrb_state* mrb, void* userdata)
{
    const EvalArgs* eval = static_cast<const EvalArgs*>(userdata);
    mrbc_context* context = mrbc_context_new(mrb);
    context->capture_errors = TRUE;  // a SyntaxError with the line, not a print to stderr
    if (eval->file_name) mrbc_filename(mrb, context, eval->file_name);
    mrb_value result = mrb_load_string_cxt(mrb, eval->source, context);
    mrbc_context_free(mrb, context);
    return result;
}

struct BytecodeArgs {
    const uint8_t* bytecode;
    size_t size;
};

mrb_value bytecode_body(mrb_state* mrb, void* userdata)
{
    const BytecodeArgs* code = static_cast<const BytecodeArgs*>(userdata);
    return mrb_load_irep_buf(mrb, code->bytecode, code->size);
}

}  // namespace

// Backtrace lines read "file:line:in method"; the framework's files are all below velmor/.
mrb_value script_game_call_site(mrb_state* mrb)
{
    const mrb_value backtrace = mrb_get_backtrace(mrb);
    if (!mrb_array_p(backtrace) || RARRAY_LEN(backtrace) == 0) return mrb_str_new_lit(mrb, "(no Ruby caller)");
    mrb_value site = RARRAY_PTR(backtrace)[0];
    for (mrb_int i = 0; i < RARRAY_LEN(backtrace); ++i) {
        const mrb_value line = RARRAY_PTR(backtrace)[i];
        if (mrb_string_p(line) && !(RSTRING_LEN(line) >= 7 && std::memcmp(RSTRING_PTR(line), "velmor/", 7) == 0)) {
            site = line;
            break;
        }
    }
    if (!mrb_string_p(site)) return mrb_str_new_lit(mrb, "(no Ruby caller)");
    const char* in = static_cast<const char*>(memmem(RSTRING_PTR(site), size_t(RSTRING_LEN(site)), ":in ", 4));
    return mrb_str_new(mrb, RSTRING_PTR(site), in ? in - RSTRING_PTR(site) : RSTRING_LEN(site));
}

// A file loaded by a native method (require, hot reload, MRB#eval) must not see that method's
// scope: a procedure made while a method runs inherits the method's class as the target of its
// class, module and def statements and the method's lexical scope for constants, and running it
// as a block labels its backtrace lines with the method's name. Here it gets the top level's class
// and no outer scope, and runs in a frame of its own with no method name, the way the start of a
// program runs it.
mrb_value script_run_top_level(mrb_state* mrb, struct RProc* proc)
{
    proc->upper = nullptr;
    MRB_PROC_SET_TARGET_CLASS(proc, mrb->object_class);
    mrb_value result = mrb_top_run(mrb, proc, mrb_top_self(mrb), 0);
    if (mrb->exc) {  // run from the VM's outermost frame the exception is left pending, not raised
        mrb_value exception = mrb_obj_value(mrb->exc);
        mrb->exc = nullptr;
        mrb_exc_raise(mrb, exception);
    }
    return result;
}

namespace {

struct RootArgs {
    mrb_value value;
    struct RClass* owner;
    mrb_sym method;
};

mrb_value root_body(mrb_state* mrb, void* userdata)
{
    mrb_gc_register(mrb, static_cast<RootArgs*>(userdata)->value);
    return mrb_nil_value();
}

mrb_value unroot_body(mrb_state* mrb, void* userdata)
{
    mrb_gc_unregister(mrb, static_cast<RootArgs*>(userdata)->value);
    return mrb_nil_value();
}

mrb_value remove_method_body(mrb_state* mrb, void* userdata)
{
    const RootArgs* args = static_cast<const RootArgs*>(userdata);
    mrb_remove_method(mrb, args->owner, args->method);
    return mrb_nil_value();
}

bool run_logged(mrb_state* mrb, const char* context, mrb_protect_error_func* body, void* userdata, mrb_value* out)
{
    mrb_value result;
    bool ok = script_protect(mrb, body, userdata, &result);
    if (!ok) {
        script_log_exception(mrb, context, result);
        result = mrb_nil_value();
    }
    if (out) *out = result;
    return ok;
}

// Seconds from a script Integer or Float; refuses negatives and NaN, caps what no game waits for.
double compat_interval_arg(mrb_state* mrb, mrb_value value, double scale)
{
    double amount;
    if (mrb_integer_p(value)) amount = static_cast<double>(mrb_integer(value));
    else if (mrb_float_p(value)) amount = mrb_float(value);
    else mrb_raisef(mrb, E_TYPE_ERROR, "can't convert %Y into time interval", value);
    if (!(amount >= 0.0)) mrb_raise(mrb, E_ARGUMENT_ERROR, "time interval must not be negative");
    double seconds = amount / scale;
    return seconds > 1.0e9 ? 1.0e9 : seconds;
}

double compat_sleep_seconds(double seconds)
{
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::nanoseconds(static_cast<int64_t>(seconds * 1.0e9)));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

mrb_value compat_native_sleep(mrb_state* mrb, mrb_value)
{
    mrb_value interval;
    mrb_get_args(mrb, "o", &interval);
    double slept = compat_sleep_seconds(compat_interval_arg(mrb, interval, 1.0));
    return mrb_int_value(mrb, static_cast<mrb_int>(std::llround(slept)));
}

mrb_value compat_native_usleep(mrb_state* mrb, mrb_value)
{
    mrb_value interval;
    mrb_get_args(mrb, "o", &interval);
    double slept = compat_sleep_seconds(compat_interval_arg(mrb, interval, 1.0e6));
    return mrb_int_value(mrb, static_cast<mrb_int>(std::llround(slept * 1.0e6)));
}

int compat_exit_status(mrb_state* mrb, mrb_value status)
{
    if (mrb_true_p(status)) return EXIT_SUCCESS;
    if (mrb_false_p(status)) return EXIT_FAILURE;
    return static_cast<int>(mrb_as_int(mrb, status));
}

// The process ends here without unwinding: the main thread may still be rendering, so static
// destructors must not run under it. The log's pending entries are written first.
[[noreturn]] void compat_exit_now(int status, bool flush)
{
    if (flush) {
        log_info("Script", "Kernel#exit(%d) ends the process", status);
        log_flush_fatal();
        std::fflush(nullptr);
    }
    std::_Exit(status);
}

mrb_value compat_native_exit(mrb_state* mrb, mrb_value)
{
    mrb_value status = mrb_true_value();
    mrb_get_args(mrb, "|o", &status);
    compat_exit_now(compat_exit_status(mrb, status), true);
}

mrb_value compat_native_exit_bang(mrb_state* mrb, mrb_value)
{
    mrb_value status = mrb_false_value();
    mrb_get_args(mrb, "|o", &status);
    compat_exit_now(compat_exit_status(mrb, status), false);
}

// IO.__stream_write__(fd, text): text for standard output (1) or standard error (2), handed to the
// log's writer, which never blocks the caller; answers its length in bytes, as IO#syswrite does.
mrb_value compat_native_stream_write(mrb_state* mrb, mrb_value)
{
    mrb_int fd = 0;
    const char* text = nullptr;
    mrb_int length = 0;
    mrb_get_args(mrb, "is", &fd, &text, &length);
    if (fd != 1 && fd != 2) {
        mrb_raisef(mrb, E_ARGUMENT_ERROR, "~IO.__stream_write__~ writes to 1 (standard output) or 2 (standard error), not %i",
                   fd);
    }
    log_stream_write(fd == 2 ? LOG_STREAM_STDERR : LOG_STREAM_STDOUT, text, static_cast<size_t>(length));
    return mrb_int_value(mrb, length);
}

// mruby 3.1's send hands a call whose method is missing to mrb_funcall_with_block, and that packs
// the arguments for method_missing from the registers past the caller's frame before it has copied
// them there: method_missing gets whatever the stack held there, and the keywords are lost. Our send
// does what the library's does for a method that exists (it runs in place in send's own frame, with
// the arguments, keywords and block as given; one method lookup) and calls a missing one's
// method_missing the way the interpreter calls it for a direct call, in the same frame.
constexpr uint8_t SEND_CALLED_BY_INTERPRETER = 0;  // the library's callinfo mark for a method called by the interpreter

// Runs method in send's frame with the arguments now in its registers: a native method is called,
// bytecode continues in the interpreter once send returns.
mrb_value compat_send_run(mrb_state* mrb, mrb_value self, mrb_callinfo* ci, mrb_sym name, struct RClass* owner,
                          mrb_method_t method)
{
    mrb_value* regs = ci->stack + 1;
    ci->mid = name;
    ci->u.target_class = owner;
    if (MRB_METHOD_CFUNC_P(method)) {
        if (MRB_METHOD_NOARG_P(method)) {
            mrb_int argc = ci->n == 15 ? RARRAY_LEN(regs[0]) : ci->n;
            if (ci->nk > 0) {
                const mrb_value keyword_hash = regs[ci->n == 15 ? 1 : ci->n];
                if (!mrb_hash_p(keyword_hash) || !mrb_hash_empty_p(mrb, keyword_hash)) argc++;
            }
            if (argc > 0) mrb_argnum_error(mrb, argc, 0, 0);
        }
        if (MRB_METHOD_PROC_P(method)) mrb_vm_ci_proc_set(ci, MRB_METHOD_PROC(method));
        return MRB_METHOD_CFUNC(method)(mrb, self);
    }
    return mrb_exec_irep(mrb, self, MRB_METHOD_PROC(method));
}

mrb_value compat_native_send(mrb_state* mrb, mrb_value self)
{
    mrb_callinfo* ci = mrb->c->ci;
    if (ci->cci != SEND_CALLED_BY_INTERPRETER) {
        // Called from native code (mrb_funcall): there is no interpreter frame to run the method in.
        mrb_sym name;
        const mrb_value* argv;
        mrb_int argc;
        mrb_value block;
        mrb_get_args(mrb, "n*&", &name, &argv, &argc, &block);
        return script_funcall(mrb, self, name, argc, argv, block);
    }
    const int n = ci->n;
    mrb_value* regs = ci->stack + 1;
    if (n == 0 || (n == 15 && RARRAY_LEN(regs[0]) == 0)) return mrb_f_send(mrb, self);  // the argument count error
    const mrb_value first = n == 15 ? RARRAY_PTR(regs[0])[0] : regs[0];
    const mrb_sym name = mrb_symbol_p(first) ? mrb_symbol(first) : mrb_obj_to_sym(mrb, first);
    struct RClass* owner = mrb_class(mrb, self);
    const mrb_method_t method = mrb_method_search_vm(mrb, &owner, name);
    const bool keywords = ci->nk > 0;
    if (!MRB_METHOD_UNDEF_P(method)) {
        // The name leaves the arguments.
        if (n == 15) {
            regs[0] = mrb_ary_subseq(mrb, regs[0], 1, RARRAY_LEN(regs[0]) - 1);
        } else {
            for (int i = 0; i < n + (keywords ? 1 : 0); i++) regs[i] = regs[i + 1];  // arguments, keyword Hash, block
            ci->n = n - 1;
        }
        return compat_send_run(mrb, self, ci, name, owner, method);
    }

    // method_missing(name, *args, **kw, &block): the name (a Symbol) and the arguments packed in one
    // Array, the keyword Hash and the block in the registers after it, where the interpreter expects
    // them; nothing past the block's register is written.
    const mrb_sym missing = mrb_intern_lit(mrb, "method_missing");
    owner = mrb_class(mrb, self);
    const mrb_method_t handler = mrb_method_search_vm(mrb, &owner, missing);
    if (MRB_METHOD_UNDEF_P(handler)) return mrb_f_send(mrb, self);  // method_missing itself undefined: the library's error
    mrb_value packed = mrb_ary_new_capa(mrb, n == 15 ? RARRAY_LEN(regs[0]) : n);
    mrb_ary_push(mrb, packed, mrb_symbol_value(name));
    if (n == 15) {
        const mrb_value source = regs[0];
        for (mrb_int i = 1; i < RARRAY_LEN(source); i++) mrb_ary_push(mrb, packed, RARRAY_PTR(source)[i]);
        regs[0] = packed;
    } else {
        for (int i = 1; i < n; i++) mrb_ary_push(mrb, packed, regs[i]);
        const mrb_value keyword_hash = keywords ? regs[n] : mrb_nil_value();
        const mrb_value block = regs[n + (keywords ? 1 : 0)];
        regs[0] = packed;
        if (keywords) regs[1] = keyword_hash;
        regs[keywords ? 2 : 1] = block;
        ci->n = 15;
    }
    return compat_send_run(mrb, self, ci, missing, owner, handler);
}

// mruby 3.1 leaves the variables of the outermost frame on the VM stack when a top-level run (the
// framework's bytecode, an eval from the engine) ends, and the next top-level run drops that
// environment from the frame without copying the variables out. Blocks made at the top level
// (define_method bodies, lambdas kept in globals) still hold it; once the stack grows and moves,
// it points into freed memory and the collector marks garbage. Copying the variables out here, as
// returning from a method does, keeps those blocks' variables alive and off the stack.
mrb_value close_top_level_env_body(mrb_state* mrb, void*)
{
    mrb_context* c = mrb->c;
    if (!c || !c->cibase || c->ci != c->cibase) return mrb_nil_value();
    struct REnv* env = mrb_vm_ci_env(c->ci);
    if (!env || !MRB_ENV_ONSTACK_P(env)) return mrb_nil_value();
    mrb_vm_ci_env_set(c->ci, nullptr);  // the outermost frame's own environment is never copied out
    mrb_env_unshare(mrb, env);
    return mrb_nil_value();
}

}  // namespace

bool script_protect(mrb_state* mrb, mrb_protect_error_func* body, void* userdata, mrb_value* out)
{
    mrb_bool raised = FALSE;
    mrb_value result = mrb_protect_error(mrb, body, userdata, &raised);
    if (mrb->c && mrb->c->ci == mrb->c->cibase) {
        mrb_gc_protect(mrb, result);
        mrb_bool close_failed = FALSE;
        mrb_protect_error(mrb, close_top_level_env_body, nullptr, &close_failed);
    }
    // Top-level runs (load, eval) end with the exception pending instead of unwinding to us.
    if (!raised && mrb->exc) {
        result = mrb_obj_value(mrb->exc);
        mrb->exc = nullptr;
        mrb_gc_protect(mrb, result);
        raised = TRUE;
    }
    if (out) *out = result;
    return !raised;
}

char* script_exception_text(mrb_state* mrb, mrb_value exception)
{
    mrb_value text;
    if (!script_protect(mrb, exception_text_body, &exception, &text) || !mrb_string_p(text)) {
        return SDL_strdup(mrb_obj_classname(mrb, exception));
    }
    size_t length = static_cast<size_t>(RSTRING_LEN(text));
    char* copy = static_cast<char*>(SDL_malloc(length + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, RSTRING_PTR(text), length);
    copy[length] = '\0';
    return copy;
}

void script_log_exception(mrb_state* mrb, const char* context, mrb_value exception)
{
    if (!context) context = "script";
    char* text = script_exception_text(mrb, exception);
    log_ratelimited(exception_site_counter(context), "Script", LOG_LEVEL_ERROR, "Ruby exception in %s: %s", context,
                    text ? text : "(no text: out of memory)");
    SDL_free(text);
}

bool script_call_checked(mrb_state* mrb, mrb_value recv, mrb_sym method, mrb_int argc, const mrb_value* argv,
                         mrb_value* out)
{
    CallArgs call = {recv, method, argc, argv};
    return run_logged(mrb, mrb_sym_name(mrb, method), call_body, &call, out);
}

mrb_value script_call(mrb_state* mrb, mrb_value recv, mrb_sym method, mrb_int argc, const mrb_value* argv)
{
    mrb_value result;
    script_call_checked(mrb, recv, method, argc, argv, &result);
    return result;
}

mrb_value script_call_name(mrb_state* mrb, mrb_value recv, const char* method, mrb_int argc, const mrb_value* argv)
{
    return script_call(mrb, recv, mrb_intern_cstr(mrb, method), argc, argv);
}

bool script_eval(mrb_state* mrb, const char* source, const char* file_name, mrb_value* out)
{
    EvalArgs eval = {source, file_name};
    return run_logged(mrb, file_name ? file_name : "eval", eval_body, &eval, out);
}

bool script_load_bytecode(mrb_state* mrb, const uint8_t* bytecode, size_t size, mrb_value* out)
{
    BytecodeArgs code = {bytecode, size};
    return run_logged(mrb, "bytecode", bytecode_body, &code, out);
}

bool script_gc_root(mrb_state* mrb, mrb_value value)
{
    RootArgs args = {value, nullptr, 0};
    mrb_value ignored;
    return script_protect(mrb, root_body, &args, &ignored);
}

void script_gc_unroot(mrb_state* mrb, mrb_value value)
{
    RootArgs args = {value, nullptr, 0};
    mrb_value ignored;
    script_protect(mrb, unroot_body, &args, &ignored);
}

bool script_gc_replace(mrb_state* mrb, mrb_value* slot, mrb_value value)
{
    if (!script_gc_root(mrb, value)) return false;
    script_gc_unroot(mrb, *slot);
    *slot = value;
    return true;
}

bool script_remove_method(mrb_state* mrb, struct RClass* owner, mrb_sym method)
{
    RootArgs args = {mrb_nil_value(), owner, method};
    mrb_value ignored;
    return script_protect(mrb, remove_method_body, &args, &ignored);
}

mrb_value script_funcall(mrb_state* mrb, mrb_value recv, mrb_sym method, mrb_int argc, const mrb_value* argv,
                         mrb_value block)
{
    struct RClass* owner = mrb_class(mrb, recv);
    if (!MRB_METHOD_UNDEF_P(mrb_method_search_vm(mrb, &owner, method))) {
        return mrb_funcall_with_block(mrb, recv, method, argc, argv, block);
    }
    // The library's own missing-method path would hand method_missing stale stack values: call it
    // with the name and the arguments.
    mrb_value args = mrb_ary_new_capa(mrb, argc + 1);
    mrb_ary_push(mrb, args, mrb_symbol_value(method));
    for (mrb_int i = 0; i < argc; i++) mrb_ary_push(mrb, args, argv[i]);
    return mrb_funcall_with_block(mrb, recv, mrb_intern_lit(mrb, "method_missing"), RARRAY_LEN(args),
                                  RARRAY_PTR(args), block);
}

void script_compat_register(mrb_state* mrb)
{
    struct RClass* kernel = mrb->kernel_module;
    static const struct {
        const char* name;
        mrb_func_t func;
        mrb_aspec aspec;
    } natives[] = {
        {"sleep",  compat_native_sleep,     MRB_ARGS_REQ(1)},
        {"usleep", compat_native_usleep,    MRB_ARGS_REQ(1)},
        {"exit",   compat_native_exit,      MRB_ARGS_OPT(1)},
        {"exit!",  compat_native_exit_bang, MRB_ARGS_OPT(1)},
    };
    for (const auto& n : natives) mrb_define_module_function(mrb, kernel, n.name, n.func, n.aspec);
    const mrb_aspec send_aspec = MRB_ARGS_REQ(1) | MRB_ARGS_REST() | MRB_ARGS_BLOCK();
    mrb_define_method(mrb, kernel, "send", compat_native_send, send_aspec);
    mrb_define_method(mrb, mrb_class_get(mrb, "BasicObject"), "__send__", compat_native_send, send_aspec);
    if (mrb_class_defined(mrb, "IO")) {
        mrb_define_class_method(mrb, mrb_class_get(mrb, "IO"), "__stream_write__", compat_native_stream_write,
                                MRB_ARGS_REQ(2));
    }
}
