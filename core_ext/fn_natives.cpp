// The native class Fn: loops over an Array that call a method or a block per element without
// building enumerators (Fn.each_send, each_with_index_send, each, each_with_index, map). The length
// is read once; an element past a shrunken end reads as nil. Blocks are invoked through their
// `call` method so a lambda's argument checks apply. Runs on the thread that owns the VM.
#include "core_ext/core_ext.h"
#include "script_host/mruby_compat.h"

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/string.h>

namespace {

struct FnState {
  mrb_sym call;
};

FnState g_fn;

mrb_sym fn_call_sym(mrb_state* mrb)
{
  if (!g_fn.call) g_fn.call = mrb_intern_lit(mrb, "call");
  return g_fn.call;
}

void fn_check_array(mrb_state* mrb, mrb_value list, const char* method)
{
  if (!mrb_array_p(list)) mrb_raisef(mrb, E_TYPE_ERROR, "~Fn.%s~ expects an Array, but received %v.", method, list);
}

mrb_sym fn_method_name(mrb_state* mrb, mrb_value name, const char* method)
{
  if (mrb_symbol_p(name)) return mrb_symbol(name);
  if (mrb_string_p(name)) return mrb_intern_str(mrb, name);
  mrb_raisef(mrb, E_TYPE_ERROR, "~Fn.%s~ expects a method name (Symbol or String), but received %v.", method, name);
}

// The block given, or else a callable passed as the second argument.
mrb_value fn_callable(mrb_state* mrb, mrb_value block, mrb_value positional, const char* method)
{
  mrb_value callable = mrb_nil_p(block) ? positional : block;
  if (mrb_nil_p(callable)) mrb_raisef(mrb, E_ARGUMENT_ERROR, "~Fn.%s~ needs a block.", method);
  return callable;
}

mrb_value fn_send_walk(mrb_state* mrb, bool with_index, const char* method)
{
  mrb_value list, receiver, name;
  mrb_get_args(mrb, "ooo", &list, &receiver, &name);
  if (mrb_nil_p(list)) return mrb_nil_value();
  fn_check_array(mrb, list, method);
  mrb_sym sym = fn_method_name(mrb, name, method);
  const mrb_int n = RARRAY_LEN(list);
  for (mrb_int i = 0; i < n; ++i) {
    int arena = mrb_gc_arena_save(mrb);
    mrb_value argv[2] = {mrb_ary_ref(mrb, list, i), mrb_int_value(mrb, i)};
    script_funcall(mrb, receiver, sym, with_index ? 2 : 1, argv, mrb_nil_value());  // a method_missing receiver gets the element
    mrb_gc_arena_restore(mrb, arena);
  }
  return mrb_nil_value();
}

mrb_value fn_native_each_send(mrb_state* mrb, mrb_value)
{
  return fn_send_walk(mrb, false, "each_send");
}

mrb_value fn_native_each_with_index_send(mrb_state* mrb, mrb_value)
{
  return fn_send_walk(mrb, true, "each_with_index_send");
}

enum FnBlockOp { FN_EACH, FN_EACH_WITH_INDEX, FN_MAP };

mrb_value fn_block_walk(mrb_state* mrb, FnBlockOp op, const char* method)
{
  mrb_value list, positional = mrb_nil_value(), block;
  mrb_get_args(mrb, "o|o&", &list, &positional, &block);
  fn_check_array(mrb, list, method);
  mrb_value callable = fn_callable(mrb, block, positional, method);
  mrb_sym call = fn_call_sym(mrb);
  const mrb_int n = RARRAY_LEN(list);
  mrb_value result = op == FN_MAP ? mrb_ary_new_capa(mrb, n) : mrb_nil_value();
  for (mrb_int i = 0; i < n; ++i) {
    int arena = mrb_gc_arena_save(mrb);
    mrb_value argv[2] = {mrb_ary_ref(mrb, list, i), mrb_int_value(mrb, i)};
    mrb_value value = mrb_funcall_argv(mrb, callable, call, op == FN_EACH_WITH_INDEX ? 2 : 1, argv);
    if (op == FN_MAP) mrb_ary_push(mrb, result, value);
    mrb_gc_arena_restore(mrb, arena);
  }
  return result;
}

mrb_value fn_native_each(mrb_state* mrb, mrb_value)
{
  return fn_block_walk(mrb, FN_EACH, "each");
}

mrb_value fn_native_each_with_index(mrb_state* mrb, mrb_value)
{
  return fn_block_walk(mrb, FN_EACH_WITH_INDEX, "each_with_index");
}

mrb_value fn_native_map(mrb_state* mrb, mrb_value)
{
  return fn_block_walk(mrb, FN_MAP, "map");
}

}  // namespace

void fn_class_register(mrb_state* mrb)
{
  g_fn = FnState{};
  struct RClass* fn = mrb_define_class(mrb, "Fn", mrb->object_class);
  const mrb_aspec block_args = MRB_ARGS_ARG(1, 1) | MRB_ARGS_BLOCK();
  mrb_define_class_method(mrb, fn, "each_send",            fn_native_each_send,            MRB_ARGS_REQ(3));
  mrb_define_class_method(mrb, fn, "each_with_index_send", fn_native_each_with_index_send, MRB_ARGS_REQ(3));
  mrb_define_class_method(mrb, fn, "each",                 fn_native_each,                 block_args);
  mrb_define_class_method(mrb, fn, "each_with_index",      fn_native_each_with_index,      block_args);
  mrb_define_class_method(mrb, fn, "map",                  fn_native_map,                  block_args);
}
