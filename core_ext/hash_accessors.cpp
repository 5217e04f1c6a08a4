// Hash attribute accessors: `h.x`, `h.w = 32` and any other attribute-like name on every Hash.
// The fixed accessors read their pre-interned key from g_hash_ext; any other name is turned by
// Hash#method_missing into a native closure holding its key, defined once on Hash, so every later
// call is an ordinary method call that allocates nothing. Runs on the thread that owns the VM;
// g_hash_ext is written only by hash_ext_register during boot. Reads no cvars.
#include "core_ext/core_ext.h"

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/proc.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <array>
#include <cstddef>
#include <utility>

namespace {

// Keys of the fixed accessors, in the order they are defined on Hash.
constexpr const char* HASH_FIXED_KEYS[] = {
    "x", "y", "dx", "dy", "x2", "y2", "x3", "y3", "w", "h",
    "text", "size_enum", "size_px", "alignment_enum", "vertical_alignment_enum",
    "pos", "z", "r", "g", "b", "a", "font",
    "tile_x", "tile_y", "tile_w", "tile_h",
    "source_x", "source_y", "source_w", "source_h",
    "flip_horizontally", "flip_vertically", "angle_anchor_x", "angle_anchor_y",
    "angle", "angle_x", "angle_y", "blendmode_enum", "at", "path", "anchor_x", "anchor_y",
    "s", "id", "area", "hypotenuse",
};
constexpr std::size_t HASH_FIXED_KEY_COUNT = sizeof(HASH_FIXED_KEYS) / sizeof(HASH_FIXED_KEYS[0]);
static_assert(HASH_FIXED_KEY_COUNT == 46);
constexpr std::size_t HASH_KEY_X = 0;
constexpr std::size_t HASH_KEY_Y = 1;
constexpr std::size_t HASH_KEY_S = 42;

struct HashExtState {
  mrb_sym keys[HASH_FIXED_KEY_COUNT];
  mrb_sym original_method_missing;
  struct RClass* hash_class;
};

HashExtState g_hash_ext;

}  // namespace

// Fixed getters and setters: one template instance per key, so the key is a constant load.
// The argument count is checked by hand instead of through mrb_get_args: these run on every
// primitive a game builds, and the format-string walk would be most of their cost.
template <std::size_t K>
static mrb_value hash_native_get(mrb_state* mrb, mrb_value self) {
  mrb_int argc = mrb_get_argc(mrb);
  if (argc != 0) mrb_argnum_error(mrb, argc, 0, 0);
  return mrb_hash_get(mrb, self, mrb_symbol_value(g_hash_ext.keys[K]));
}

template <std::size_t K>
static mrb_value hash_native_set(mrb_state* mrb, mrb_value self) {
  mrb_int argc = mrb_get_argc(mrb);
  if (argc != 1) mrb_argnum_error(mrb, argc, 1, 1);
  mrb_value value = mrb_get_arg1(mrb);
  mrb_hash_set(mrb, self, mrb_symbol_value(g_hash_ext.keys[K]), value);
  return value;
}

template <std::size_t... K>
static constexpr auto hash_getter_table(std::index_sequence<K...>) {
  return std::array<mrb_func_t, sizeof...(K)>{&hash_native_get<K>...};
}
template <std::size_t... K>
static constexpr auto hash_setter_table(std::index_sequence<K...>) {
  return std::array<mrb_func_t, sizeof...(K)>{&hash_native_set<K>...};
}

// Dynamic accessor bodies: the key is the one slot of the closure's environment.
static mrb_value hash_dyn_getter(mrb_state* mrb, mrb_value self) {
  return mrb_hash_get(mrb, self, mrb_proc_cfunc_env_get(mrb, 0));
}

static mrb_value hash_dyn_setter(mrb_state* mrb, mrb_value self) {
  mrb_int argc = mrb_get_argc(mrb);
  if (argc != 1) mrb_argnum_error(mrb, argc, 1, 1);
  mrb_value value = mrb_get_arg1(mrb);
  mrb_hash_set(mrb, self, mrb_proc_cfunc_env_get(mrb, 0), value);
  return value;
}

// Always on Hash itself, never the receiver's class, so one definition serves every Hash subclass.
static void hash_define_closure(mrb_state* mrb, mrb_sym name, mrb_func_t body, mrb_sym key) {
  mrb_value env = mrb_symbol_value(key);
  struct RProc* proc = mrb_proc_new_cfunc_with_env(mrb, body, 1, &env);
  mrb_method_t method;
  MRB_METHOD_FROM_PROC(method, proc);
  mrb_define_method_raw(mrb, g_hash_ext.hash_class, name, method);
}

// `name` minus its last byte; `foo=` keys `foo`, `class_` keys `class`. Works on a String copy:
// the text of a short symbol lives in a per-VM scratch buffer that interning may reuse.
static mrb_sym hash_key_without_last(mrb_state* mrb, mrb_sym name) {
  mrb_value text = mrb_sym_str(mrb, name);
  mrb_int len = RSTRING_LEN(text);
  return mrb_intern(mrb, RSTRING_PTR(text), len > 0 ? static_cast<size_t>(len - 1) : 0);
}

static mrb_value hash_define_getter(mrb_state* mrb, mrb_value self, mrb_sym name) {
  mrb_int len = 0;
  const char* text = mrb_sym_name_len(mrb, name, &len);
  mrb_sym key = (len > 0 && text[len - 1] == '_') ? hash_key_without_last(mrb, name) : name;
  hash_define_closure(mrb, name, hash_dyn_getter, key);
  return mrb_funcall_argv(mrb, self, name, 0, nullptr);
}

static mrb_value hash_native_get_property(mrb_state* mrb, mrb_value self) {
  mrb_sym name;
  mrb_get_args(mrb, "n", &name);
  return hash_define_getter(mrb, self, name);
}

static mrb_value hash_native_set_property(mrb_state* mrb, mrb_value self) {
  mrb_sym name;
  mrb_value value;
  mrb_get_args(mrb, "no", &name, &value);
  hash_define_closure(mrb, name, hash_dyn_setter, hash_key_without_last(mrb, name));
  mrb_funcall_argv(mrb, self, name, 1, &value);
  return value;
}

static mrb_value hash_native_method_missing(mrb_state* mrb, mrb_value self) {
  mrb_sym name;
  const mrb_value* args = nullptr;
  mrb_int argc = 0;
  mrb_value block = mrb_nil_value();
  mrb_get_args(mrb, "n*&", &name, &args, &argc, &block);

  // The fallback takes the name first, then the caller's arguments.
  auto fallback = [&](mrb_value blk) {
    mrb_value argv = mrb_ary_new_capa(mrb, argc + 1);
    mrb_ary_push(mrb, argv, mrb_symbol_value(name));
    for (mrb_int i = 0; i < argc; i++) mrb_ary_push(mrb, argv, args[i]);
    return mrb_funcall_with_block(mrb, self, g_hash_ext.original_method_missing, RARRAY_LEN(argv),
                                  RARRAY_PTR(argv), blk);
  };

  if (!mrb_nil_p(block)) return fallback(block);
  if (argc > 1) return fallback(mrb_nil_value());
  mrb_int len = 0;
  const char* text = mrb_sym_name_len(mrb, name, &len);
  char last = len > 0 ? text[len - 1] : '\0';
  if (last == '?' || last == '!') return fallback(mrb_nil_value());
  if (argc == 1 && last == '=') {
    mrb_value value = args[0];  // args may point into the VM stack, which the call can move
    hash_define_closure(mrb, name, hash_dyn_setter, hash_key_without_last(mrb, name));
    return mrb_funcall_argv(mrb, self, name, 1, &value);
  }
  if (argc == 0) return hash_define_getter(mrb, self, name);
  return fallback(mrb_nil_value());
}

// Merges source into target; with a block, a key present in target (even with a nil or false value)
// takes the block's result for key, old value, new value.
static void hash_merge_into(mrb_state* mrb, mrb_value target, mrb_value source, mrb_value block) {
  mrb_check_frozen(mrb, mrb_hash_ptr(target));
  if (mrb_nil_p(block)) {
    mrb_hash_merge(mrb, target, source);
    return;
  }
  mrb_value keys = mrb_hash_keys(mrb, source);
  int arena = mrb_gc_arena_save(mrb);
  for (mrb_int i = 0; i < RARRAY_LEN(keys); i++) {
    mrb_value key = RARRAY_PTR(keys)[i];
    mrb_value value = mrb_hash_get(mrb, source, key);
    mrb_gc_protect(mrb, value);  // the block may drop it from source
    if (mrb_hash_key_p(mrb, target, key)) {
      mrb_value triple[3] = {key, mrb_hash_get(mrb, target, key), value};
      value = mrb_yield_argv(mrb, block, 3, triple);
      mrb_gc_protect(mrb, value);
    }
    mrb_hash_set(mrb, target, key, value);
    mrb_gc_arena_restore(mrb, arena);
  }
}

static mrb_value hash_native_class_merge(mrb_state* mrb, mrb_value) {
  mrb_value a, b, block = mrb_nil_value();
  mrb_get_args(mrb, "HH&", &a, &b, &block);
  mrb_value copy = mrb_obj_dup(mrb, a);  // same class, entries and default value or proc
  hash_merge_into(mrb, copy, b, block);
  return copy;
}

static mrb_value hash_native_class_merge_bang(mrb_state* mrb, mrb_value) {
  mrb_value a, b, block = mrb_nil_value();
  mrb_get_args(mrb, "HH&", &a, &b, &block);
  hash_merge_into(mrb, a, b, block);
  return a;
}

static mrb_value hash_native_class_find_all(mrb_state* mrb, mrb_value) {
  mrb_value hash, block = mrb_nil_value();
  mrb_get_args(mrb, "H&", &hash, &block);
  if (mrb_nil_p(block)) return mrb_funcall_argv(mrb, hash, mrb_intern_lit(mrb, "to_enum"), 0, nullptr);
  mrb_value result = mrb_ary_new(mrb);
  mrb_value keys = mrb_hash_keys(mrb, hash);  // the block may change the hash; the visit list stays
  int arena = mrb_gc_arena_save(mrb);
  for (mrb_int i = 0; i < RARRAY_LEN(keys); i++) {
    mrb_value pair[2] = {RARRAY_PTR(keys)[i], mrb_nil_value()};
    pair[1] = mrb_hash_get(mrb, hash, pair[0]);
    mrb_gc_protect(mrb, pair[1]);  // the block may drop it from the hash before the pair is made
    if (mrb_test(mrb_yield_argv(mrb, block, 2, pair))) mrb_ary_push(mrb, result, mrb_assoc_new(mrb, pair[0], pair[1]));
    mrb_gc_arena_restore(mrb, arena);
  }
  return result;
}

void hash_ext_register(mrb_state* mrb) {
  for (std::size_t i = 0; i < HASH_FIXED_KEY_COUNT; i++) g_hash_ext.keys[i] = mrb_intern_cstr(mrb, HASH_FIXED_KEYS[i]);
  g_hash_ext.original_method_missing = mrb_intern_lit(mrb, "__original_method_missing__");

  mrb_value hash_const = mrb_const_get(mrb, mrb_obj_value(mrb->object_class), mrb_intern_lit(mrb, "Hash"));
  if (!mrb_class_p(hash_const)) mrb_raise(mrb, E_TYPE_ERROR, "Hash is not a class");
  struct RClass* hash = mrb_class_ptr(hash_const);
  g_hash_ext.hash_class = hash;

  mrb_alias_method(mrb, hash, g_hash_ext.original_method_missing, mrb_intern_lit(mrb, "method_missing"));

  static constexpr auto getters = hash_getter_table(std::make_index_sequence<HASH_FIXED_KEY_COUNT>{});
  static constexpr auto setters = hash_setter_table(std::make_index_sequence<HASH_FIXED_KEY_COUNT>{});
  auto define_pair = [&](const char* getter, const char* setter, std::size_t key) {
    mrb_define_method(mrb, hash, getter, getters[key], MRB_ARGS_NONE());
    mrb_define_method(mrb, hash, setter, setters[key], MRB_ARGS_REQ(1));
  };
  define_pair("x", "x=", HASH_KEY_X);
  define_pair("x1", "x1=", HASH_KEY_X);
  define_pair("y", "y=", HASH_KEY_Y);
  define_pair("y1", "y1=", HASH_KEY_Y);
  for (std::size_t k = HASH_KEY_Y + 1; k < HASH_FIXED_KEY_COUNT; k++) {
    int arena = mrb_gc_arena_save(mrb);
    mrb_value setter = mrb_str_new_cstr(mrb, HASH_FIXED_KEYS[k]);
    mrb_str_cat_lit(mrb, setter, "=");
    mrb_define_method_id(mrb, hash, g_hash_ext.keys[k], getters[k], MRB_ARGS_NONE());
    mrb_define_method_id(mrb, hash, mrb_intern_str(mrb, setter), setters[k], MRB_ARGS_REQ(1));
    mrb_gc_arena_restore(mrb, arena);
  }
  define_pair("tick", "tick=", HASH_KEY_S);

  mrb_define_method(mrb, hash, "__get_hash_property__", hash_native_get_property, MRB_ARGS_REQ(1));
  mrb_define_method(mrb, hash, "__set_hash_property__", hash_native_set_property, MRB_ARGS_REQ(2));
  mrb_define_method(mrb, hash, "method_missing", hash_native_method_missing, MRB_ARGS_ANY() | MRB_ARGS_BLOCK());

  mrb_define_class_method(mrb, hash, "merge", hash_native_class_merge, MRB_ARGS_REQ(2) | MRB_ARGS_BLOCK());
  mrb_define_class_method(mrb, hash, "merge!", hash_native_class_merge_bang, MRB_ARGS_REQ(2) | MRB_ARGS_BLOCK());
  mrb_define_class_method(mrb, hash, "find_all", hash_native_class_find_all, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
  mrb_define_class_method(mrb, hash, "select", hash_native_class_find_all, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
}
