// The engine's layer over mruby 3.1: the protected call (on the core's mrb_protect_error, since
// mrb_protect/mrb_ensure/mrb_rescue are not in the library), the one helper through which the
// engine calls into scripts (exception logged under "Script", cleared, result nil), GC rooting of
// values native code keeps across steps, the Kernel#sleep/usleep/exit/exit! natives the library
// lacks, a send/__send__ (and a native call helper) that give method_missing its arguments, and
// IO.__stream_write__, which hands standard output and standard error text to the log's writer.
// Thread that owns the VM; no cvars.
#pragma once

#include <mruby.h>
#include <mruby/error.h>

#include <cstddef>
#include <cstdint>

bool script_protect(mrb_state* mrb, mrb_protect_error_func* body, void* userdata, mrb_value* out);  // true when body returned; else *out (optional) is the exception; nothing left pending
char* script_exception_text(mrb_state* mrb, mrb_value exception);  // inspect text plus backtrace lines (SDL_free it); NULL when out of memory
void script_log_exception(mrb_state* mrb, const char* context, mrb_value exception);  // error entry "Ruby exception in <context>: <text>", rate-limited per context

mrb_value script_call(mrb_state* mrb, mrb_value recv, mrb_sym method, mrb_int argc, const mrb_value* argv);  // engine-to-script call; nil after an exception (logged, cleared)
bool script_call_checked(mrb_state* mrb, mrb_value recv, mrb_sym method, mrb_int argc, const mrb_value* argv,
                         mrb_value* out);                                            // same; false (and *out nil) when it raised
mrb_value script_call_name(mrb_state* mrb, mrb_value recv, const char* method, mrb_int argc, const mrb_value* argv);  // script_call by method name (not for hot paths)
bool script_eval(mrb_state* mrb, const char* source, const char* file_name, mrb_value* out);  // compiles and runs source at top level; false (logged) on a raise or syntax error
bool script_load_bytecode(mrb_state* mrb, const uint8_t* bytecode, size_t size, mrb_value* out);  // runs a RITE container at top level; false (logged) on failure
mrb_value script_game_call_site(mrb_state* mrb);  // from a native method: the first place outside the framework on the way to it, "app/main.rb:12" (a new String)
mrb_value script_run_top_level(mrb_state* mrb, struct RProc* proc);  // runs a file's compiled top-level code as the main object in Object, from inside a native method; its exception raises on to the caller

mrb_value script_funcall(mrb_state* mrb, mrb_value recv, mrb_sym method, mrb_int argc, const mrb_value* argv,
                         mrb_value block);  // mrb_funcall_with_block, but a missing method's method_missing gets the arguments (from a native method)

bool script_gc_root(mrb_state* mrb, mrb_value value);                  // keeps value alive until unrooted or the VM closes; false when out of memory
void script_gc_unroot(mrb_state* mrb, mrb_value value);                // drops one root of value
bool script_gc_replace(mrb_state* mrb, mrb_value* slot, mrb_value value);  // roots value, unroots the slot's old value, stores value
bool script_remove_method(mrb_state* mrb, struct RClass* owner, mrb_sym method);  // removes owner's own method; false when it had none

void script_compat_register(mrb_state* mrb);   // Kernel#sleep, Kernel#usleep, Kernel#exit, Kernel#exit!, Kernel#send, BasicObject#__send__, IO.__stream_write__
