// The end of every respond_to_missing? chain, and respond_to? asking it only when it can say more:
//   Object#respond_to_missing?(name, include_all = false)  false
//   Object#respond_to?(name, include_all = false)          a method of that name exists, else what the
//                                                          object's own respond_to_missing? answers
// The interpreter's respond_to? calls respond_to_missing? whenever an object has one, so with a base
// on every object a missing name would cost a script call to a method that always answers false;
// this respond_to? skips that call when the method found is the base itself.
// Runs on the thread that owns the VM; its one name is interned again at every VM boot.
#include "core_ext/core_ext.h"

#include <mruby.h>

namespace {

mrb_sym g_respond_to_missing;

// Any name and flag: a `super` passes on whatever the overriding method was given.
mrb_value object_native_respond_to_missing(mrb_state* mrb, mrb_value)
{
    mrb_value name, include_all;
    mrb_get_args(mrb, "o|o", &name, &include_all);
    return mrb_false_value();
}

mrb_value object_native_respond_to(mrb_state* mrb, mrb_value self)
{
    mrb_sym name = 0;
    mrb_bool include_all = FALSE;
    mrb_get_args(mrb, "n|b", &name, &include_all);
    if (mrb_respond_to(mrb, self, name)) return mrb_true_value();
    if (mrb_func_basic_p(mrb, self, g_respond_to_missing, object_native_respond_to_missing)) return mrb_false_value();
    mrb_value args[2] = {mrb_symbol_value(name), mrb_bool_value(include_all)};
    return mrb_bool_value(mrb_test(mrb_funcall_argv(mrb, self, g_respond_to_missing, 2, args)));
}

}  // namespace

void object_natives_register(mrb_state* mrb)
{
    g_respond_to_missing = mrb_intern_lit(mrb, "respond_to_missing?");
    struct RClass* object = mrb->object_class;
    mrb_define_method(mrb, object, "respond_to_missing?", object_native_respond_to_missing, MRB_ARGS_ARG(1, 1));
    mrb_define_method(mrb, object, "respond_to?",         object_native_respond_to,         MRB_ARGS_ARG(1, 1));
}
