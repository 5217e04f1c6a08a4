// Native collection loops for hot game code: the Array class methods (`Array.map(list) { }` ...),
// `Enumerable.find_all`, `String.split` on one-byte separators and `Array#value`.
// The Array walks read the length once and stop early if a block shrinks the Array; results are
// new Arrays, or the source itself for the "!" forms. Runs on the thread that owns the VM;
// g_collections is written only by the registrars during boot. Reads no cvars.
#include "core_ext/core_ext.h"

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/error.h>
#include <mruby/string.h>

#include <cstring>

namespace {

// The operations array_walk dispatches on; each "_BANG" op writes its results back into the source
// Array instead of a new one.
enum ArrayOp {
  ARRAY_OP_MAP,
  ARRAY_OP_MAP_BANG,
  ARRAY_OP_MAP_WITH_INDEX,
  ARRAY_OP_EACH,
  ARRAY_OP_EACH_WITH_INDEX,
  ARRAY_OP_REJECT,
  ARRAY_OP_REJECT_BANG,
  ARRAY_OP_SELECT,
  ARRAY_OP_SELECT_BANG,
  ARRAY_OP_COMPACT,
  ARRAY_OP_COMPACT_BANG,
  ARRAY_OP_FILTER_MAP,
  ARRAY_OP_FLAT_MAP,
};

// Symbols interned by the registrars: to_enum and call by enumerable_fastpath_register,
// original_split and split by string_split_register.
struct CollectionsState {
  mrb_sym to_enum;
  mrb_sym call;
  mrb_sym original_split;
  mrb_sym split;
};

CollectionsState g_collections;

}  // namespace

// Turns the offending value into text with its to_s and raises a TypeError whose format gets the
// method name for %s and that text for %v; never returns.
static mrb_noreturn void array_raise_type(mrb_state* mrb, const char* format, const char* method, mrb_value received) {
  mrb_value text = mrb_obj_as_string(mrb, received);
  mrb_raisef(mrb, E_TYPE_ERROR, format, method, text);
}

// The shared walk behind every Array class method. `method` is the name the type errors quote.
static mrb_value array_walk(mrb_state* mrb, ArrayOp op, const char* method, mrb_value list, mrb_value block) {
  if (!mrb_array_p(list)) array_raise_type(mrb, "~Array::%s~ expects an array, but received %v.", method, list);
  // Only the compact forms run without a block; every other op raises an ArgumentError when none
  // is given.
  bool needs_block = op != ARRAY_OP_COMPACT && op != ARRAY_OP_COMPACT_BANG;
  if (needs_block && mrb_nil_p(block)) mrb_raisef(mrb, E_ARGUMENT_ERROR, "~Array::%s~ needs a block", method);

  // The length is read once, and the loop also checks the live length, so a block that shrinks the
  // Array ends the walk early and elements a block appends are not visited.
  const mrb_int n = RARRAY_LEN(list);
  // In-place forms return the source itself; rejecting and selecting write kept elements at index
  // kept, which never passes i, so an element is always read before its slot is overwritten.
  const bool in_place = op == ARRAY_OP_MAP_BANG || op == ARRAY_OP_REJECT_BANG || op == ARRAY_OP_SELECT_BANG ||
                        op == ARRAY_OP_COMPACT_BANG;
  mrb_value result = mrb_nil_value();
  if (in_place) {
    // A frozen Array raises here, so no block has run and had side effects by the time it fails.
    mrb_check_frozen(mrb, mrb_ary_ptr(list));  // before any block runs
    result = list;
  } else if (op == ARRAY_OP_MAP || op == ARRAY_OP_MAP_WITH_INDEX) {
    // map and map_with_index fill index i of an Array sized for n elements; each and
    // each_with_index build nothing and leave result nil.
    result = mrb_ary_new_capa(mrb, n);
  } else if (op != ARRAY_OP_EACH && op != ARRAY_OP_EACH_WITH_INDEX) {
    result = mrb_ary_new(mrb);
  }

  mrb_int kept = 0;
  // Saved after result is created, so restoring each step keeps result in the arena while dropping
  // the temporaries a block call leaves behind.
  int arena = mrb_gc_arena_save(mrb);
  for (mrb_int i = 0; i < n && i < RARRAY_LEN(list); i++) {
    mrb_value element = RARRAY_PTR(list)[i];
    mrb_value value;
    switch (op) {
      case ARRAY_OP_MAP:
      case ARRAY_OP_MAP_BANG:
        value = mrb_yield(mrb, block, element);
        mrb_gc_protect(mrb, value);  // a growing store may collect before the value is reachable
        mrb_ary_set(mrb, result, i, value);
        break;
      case ARRAY_OP_MAP_WITH_INDEX: {
        mrb_value pair[2] = {element, mrb_int_value(mrb, i)};
        value = mrb_yield_argv(mrb, block, 2, pair);
        mrb_gc_protect(mrb, value);
        mrb_ary_set(mrb, result, i, value);
        break;
      }
      case ARRAY_OP_EACH:
        mrb_yield(mrb, block, element);
        break;
      case ARRAY_OP_EACH_WITH_INDEX: {
        mrb_value pair[2] = {element, mrb_int_value(mrb, i)};
        mrb_yield_argv(mrb, block, 2, pair);
        break;
      }
      case ARRAY_OP_REJECT:
      case ARRAY_OP_REJECT_BANG:
        // reject keeps an element when the block answers nil or false; select keeps it on any
        // other value.
        if (!mrb_test(mrb_yield(mrb, block, element))) mrb_ary_set(mrb, result, kept++, element);
        break;
      case ARRAY_OP_SELECT:
      case ARRAY_OP_SELECT_BANG:
        if (mrb_test(mrb_yield(mrb, block, element))) mrb_ary_set(mrb, result, kept++, element);
        break;
      case ARRAY_OP_COMPACT:
      case ARRAY_OP_COMPACT_BANG:
        if (!mrb_nil_p(element)) mrb_ary_set(mrb, result, kept++, element);
        break;
      case ARRAY_OP_FILTER_MAP:
        value = mrb_yield(mrb, block, element);
        mrb_gc_protect(mrb, value);
        // filter_map pushes the block's value itself, not the element, and only when it is truthy.
        if (mrb_test(value)) mrb_ary_push(mrb, result, value);
        break;
      case ARRAY_OP_FLAT_MAP:
        value = mrb_yield(mrb, block, element);
        mrb_gc_protect(mrb, value);
        // flat_map takes only Array results and concatenates them one level deep, so [[1], [2,
        // [3]]] becomes [1, 2, [3]].
        if (!mrb_array_p(value)) {
          array_raise_type(mrb, "~Array::%s~ expects a block that returns an array, but received %v.", method, value);
        }
        mrb_ary_concat(mrb, result, value);
        break;
    }
    mrb_gc_arena_restore(mrb, arena);
  }

  switch (op) {
    case ARRAY_OP_EACH:
    case ARRAY_OP_EACH_WITH_INDEX:
      return mrb_nil_value();
    case ARRAY_OP_REJECT:
    case ARRAY_OP_REJECT_BANG:
    case ARRAY_OP_SELECT:
    case ARRAY_OP_SELECT_BANG:
    case ARRAY_OP_COMPACT:
    case ARRAY_OP_COMPACT_BANG:
      // Truncates to the kept count; for the "!" forms this drops the tail of the source, e.g.
      // reject! { |x| x.odd? } on [1, 2, 3] stores 2 at index 0, so kept is 1 and the result is
      // [2].
      if (RARRAY_LEN(result) != kept) mrb_ary_resize(mrb, result, kept);
      return result;
    default:
      return result;
  }
}

// Each native takes any object as the list and an optional block that is nil when absent;
// array_walk does all type and block checks.
#define ARRAY_FASTPATH_NATIVE(fn, op, name)             \
  static mrb_value fn(mrb_state* mrb, mrb_value) {      \
    mrb_value list, block = mrb_nil_value();            \
    mrb_get_args(mrb, "o&", &list, &block);             \
    return array_walk(mrb, op, name, list, block);      \
  }

ARRAY_FASTPATH_NATIVE(array_native_map, ARRAY_OP_MAP, "map")
ARRAY_FASTPATH_NATIVE(array_native_map_bang, ARRAY_OP_MAP_BANG, "map!")
ARRAY_FASTPATH_NATIVE(array_native_map_with_index, ARRAY_OP_MAP_WITH_INDEX, "map_with_index")
ARRAY_FASTPATH_NATIVE(array_native_each, ARRAY_OP_EACH, "each")
ARRAY_FASTPATH_NATIVE(array_native_each_with_index, ARRAY_OP_EACH_WITH_INDEX, "each_with_index")
ARRAY_FASTPATH_NATIVE(array_native_reject, ARRAY_OP_REJECT, "reject")
ARRAY_FASTPATH_NATIVE(array_native_reject_bang, ARRAY_OP_REJECT_BANG, "reject!")
ARRAY_FASTPATH_NATIVE(array_native_select, ARRAY_OP_SELECT, "select")
ARRAY_FASTPATH_NATIVE(array_native_select_bang, ARRAY_OP_SELECT_BANG, "select!")
ARRAY_FASTPATH_NATIVE(array_native_compact, ARRAY_OP_COMPACT, "compact")
ARRAY_FASTPATH_NATIVE(array_native_compact_bang, ARRAY_OP_COMPACT_BANG, "compact!")
ARRAY_FASTPATH_NATIVE(array_native_filter_map, ARRAY_OP_FILTER_MAP, "filter_map")
ARRAY_FASTPATH_NATIVE(array_native_flat_map, ARRAY_OP_FLAT_MAP, "flat_map")

#undef ARRAY_FASTPATH_NATIVE

static mrb_value array_native_value(mrb_state* mrb, mrb_value self) {
  // mrb_ary_ref answers nil rather than raising when index is outside the Array.
  mrb_int index;
  mrb_get_args(mrb, "i", &index);
  return mrb_ary_ref(mrb, self, index);
}

// The collection's length is re-read every step, so elements the block appends are visited too.
static mrb_value enumerable_native_find_all(mrb_state* mrb, mrb_value) {
  mrb_value collection, block = mrb_nil_value();
  mrb_get_args(mrb, "o&", &collection, &block);
  // Without a block this answers the collection's to_enum, called with no arguments, before any
  // type check.
  if (mrb_nil_p(block)) return mrb_funcall_argv(mrb, collection, g_collections.to_enum, 0, nullptr);
  if (!mrb_array_p(collection)) {
    array_raise_type(mrb, "~Enumerable::%s~ expects an array, but received %v.", "find_all", collection);
  }
  mrb_value result = mrb_ary_new(mrb);
  int arena = mrb_gc_arena_save(mrb);
  for (mrb_int i = 0; i < RARRAY_LEN(collection); i++) {
    mrb_value element = RARRAY_PTR(collection)[i];
    // The block is run through its call method, not yielded to, and an element is kept when the
    // answer is truthy.
    if (mrb_test(mrb_funcall_argv(mrb, block, g_collections.call, 1, &element))) mrb_ary_push(mrb, result, element);
    mrb_gc_arena_restore(mrb, arena);
  }
  return result;
}

// Pieces are slices of the text between separators, so no field buffer is needed: every field the
// byte walk would gather is contiguous in the text.
static void split_push(mrb_state* mrb, mrb_value result, const char* bytes, mrb_int from, mrb_int to) {
  // Each piece is reachable through result once pushed, so the arena is restored at once and a
  // long split does not grow it.
  int arena = mrb_gc_arena_save(mrb);
  mrb_ary_push(mrb, result, mrb_str_new(mrb, bytes + from, to - from));
  mrb_gc_arena_restore(mrb, arena);
}

// Empty fields between adjacent separators are counted in pending and pushed only once a later
// non-empty field is found, so trailing empty fields are dropped: "a,,b," with "," gives ["a", "",
// "b"].
static void split_push_empties(mrb_state* mrb, mrb_value result, mrb_int* pending) {
  for (; *pending > 0; (*pending)--) split_push(mrb, result, "", 0, 0);
}

static mrb_value string_split_bytes(mrb_state* mrb, mrb_value text, char sep, bool has_limit, mrb_int limit) {
  mrb_value result = mrb_ary_new(mrb);
  const mrb_int len = RSTRING_LEN(text);
  const char* bytes = RSTRING_PTR(text);  // strings do not move; no script code runs during the walk
  // k counts separators; when the k-th separator is met before the last byte, the rest of the text
  // from the current field's start becomes one last piece, so "a,b,c" with limit 2 gives ["a",
  // "b,c"].
  const mrb_int k = has_limit ? limit : 0;  // 0 and negative limits cap nothing here
  mrb_int field_start = 0;
  mrb_int pending = 0;
  mrb_int separators = 0;
  for (mrb_int i = 0; i < len; i++) {
    const char byte = bytes[i];
    if (i < len - 1) {
      if (byte != sep) {
        split_push_empties(mrb, result, &pending);
        continue;
      }
      separators++;
      if (k >= 1 && separators == k) {
        split_push_empties(mrb, result, &pending);
        split_push(mrb, result, bytes, field_start, len);
        return result;
      }
      // A separator at the start of a field marks an empty field, so ",a" gives ["", "a"].
      if (field_start == i) {
        pending++;
      } else {
        split_push(mrb, result, bytes, field_start, i);
      }
      field_start = i + 1;
      continue;
    }
    // The last byte: a trailing separator ends the field, except that a limit of 1 keeps it.
    const mrb_int field_end = (byte != sep || k == 1) ? len : len - 1;
    // When the last byte is a separator right after another separator, nothing is pushed and the
    // pending empties are dropped.
    if (field_end > field_start) {
      split_push_empties(mrb, result, &pending);
      split_push(mrb, result, bytes, field_start, field_end);
    }
    // With a limit of 2 or more, a trailing separator adds one empty field after the last piece.
    if (byte == sep && k >= 2) split_push(mrb, result, "", 0, 0);
  }
  return result;
}

// String.split(text, separator, limit) as a class method: the text is an argument, not the
// receiver.
static mrb_value string_native_split(mrb_state* mrb, mrb_value) {
  mrb_value text, separator = mrb_nil_value(), limit_value = mrb_nil_value();
  mrb_get_args(mrb, "o|oo", &text, &separator, &limit_value);
  if (!mrb_nil_p(text) && !mrb_string_p(text)) mrb_raise(mrb, E_TYPE_ERROR, "String.split expects a String text");
  if (!mrb_nil_p(separator) && !mrb_string_p(separator)) {
    mrb_raise(mrb, E_TYPE_ERROR, "String.split expects a String or nil separator");
  }
  if (!mrb_nil_p(limit_value) && !mrb_integer_p(limit_value)) {
    mrb_raise(mrb, E_TYPE_ERROR, "String.split expects an Integer or nil limit");
  }
  const bool has_limit = mrb_integer_p(limit_value);
  const mrb_int limit = has_limit ? mrb_integer(limit_value) : 0;

  // A nil text answers an empty Array whatever the separator; it has no split of its own to defer to.
  if (mrb_nil_p(text)) return mrb_ary_new(mrb);

  // A nil separator means the single space byte, split like any other one-byte separator.
  const char* sep_bytes = mrb_nil_p(separator) ? " " : RSTRING_PTR(separator);
  const mrb_int sep_len = mrb_nil_p(separator) ? 1 : RSTRING_LEN(separator);
  // Separators of two or more bytes are handed to the String's own split with the same separator
  // and, only when given, the limit.
  if (sep_len > 1) {
    // The runtime keeps the interpreter's own split as __original_split__ once it has replaced
    // String#split; before that, split is still the interpreter's.
    mrb_sym original = mrb_respond_to(mrb, text, g_collections.original_split) ? g_collections.original_split
                                                                                : g_collections.split;
    mrb_value args[2] = {separator, limit_value};
    return mrb_funcall_argv(mrb, text, original, has_limit ? 2 : 1, args);
  }

  const mrb_int len = RSTRING_LEN(text);
  // An empty text answers an empty Array before the separator is looked at.
  if (len == 0) return mrb_ary_new(mrb);

  // An empty separator gives one piece per byte; a positive limit makes the limit-th piece take
  // the rest, so "abcd" with limit 2 gives ["a", "bcd"].
  if (sep_len == 0) {
    mrb_value result = mrb_ary_new_capa(mrb, len);
    const char* bytes = RSTRING_PTR(text);
    for (mrb_int i = 0; i < len; i++) {
      const bool rest = has_limit && limit > 0 && i + 1 == limit;
      split_push(mrb, result, bytes, i, rest ? len : i + 1);
      if (rest) break;
    }
    return result;
  }

  const char sep = sep_bytes[0];
  // A one-byte text equal to the separator, with a limit of zero or more: 0 gives [], 1 gives a
  // one-element Array holding the separator String itself (or a new " " for nil), and any larger
  // limit gives ["", ""]. Without a limit, or with a negative one, the byte walk answers [].
  if (len == 1 && RSTRING_PTR(text)[0] == sep && has_limit && limit >= 0) {
    if (limit == 0) return mrb_ary_new(mrb);
    if (limit == 1) {
      mrb_value piece = mrb_nil_p(separator) ? mrb_str_new_lit(mrb, " ") : separator;
      return mrb_ary_new_from_values(mrb, 1, &piece);
    }
    mrb_value result = mrb_ary_new_capa(mrb, 2);
    split_push(mrb, result, "", 0, 0);
    split_push(mrb, result, "", 0, 0);
    return result;
  }
  return string_split_bytes(mrb, text, sep, has_limit, limit);
}

// find_all and select share one native, and the compact forms are declared without a block.
void array_fastpath_register(mrb_state* mrb) {
  struct RClass* array = mrb->array_class;
  const mrb_aspec list_and_block = MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK();
  mrb_define_class_method(mrb, array, "map", array_native_map, list_and_block);
  mrb_define_class_method(mrb, array, "map!", array_native_map_bang, list_and_block);
  mrb_define_class_method(mrb, array, "map_with_index", array_native_map_with_index, list_and_block);
  mrb_define_class_method(mrb, array, "each", array_native_each, list_and_block);
  mrb_define_class_method(mrb, array, "each_with_index", array_native_each_with_index, list_and_block);
  mrb_define_class_method(mrb, array, "reject", array_native_reject, list_and_block);
  mrb_define_class_method(mrb, array, "reject!", array_native_reject_bang, list_and_block);
  mrb_define_class_method(mrb, array, "find_all", array_native_select, list_and_block);
  mrb_define_class_method(mrb, array, "select", array_native_select, list_and_block);
  mrb_define_class_method(mrb, array, "select!", array_native_select_bang, list_and_block);
  mrb_define_class_method(mrb, array, "compact", array_native_compact, MRB_ARGS_REQ(1));
  mrb_define_class_method(mrb, array, "compact!", array_native_compact_bang, MRB_ARGS_REQ(1));
  mrb_define_class_method(mrb, array, "filter_map", array_native_filter_map, list_and_block);
  mrb_define_class_method(mrb, array, "flat_map", array_native_flat_map, list_and_block);
}

// Interns the two symbols string_native_split chooses between when it defers multi-byte
// separators.
void string_split_register(mrb_state* mrb) {
  g_collections.original_split = mrb_intern_lit(mrb, "__original_split__");
  g_collections.split = mrb_intern_lit(mrb, "split");
  mrb_define_class_method(mrb, mrb->string_class, "split", string_native_split, MRB_ARGS_ARG(1, 2));
}

// Enumerable.find_all and Enumerable.select are the same native; it needs the to_enum and call
// symbols interned here.
void enumerable_fastpath_register(mrb_state* mrb) {
  g_collections.to_enum = mrb_intern_lit(mrb, "to_enum");
  g_collections.call = mrb_intern_lit(mrb, "call");
  struct RClass* enumerable = mrb_module_get(mrb, "Enumerable");
  mrb_define_class_method(mrb, enumerable, "find_all", enumerable_native_find_all, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
  mrb_define_class_method(mrb, enumerable, "select", enumerable_native_find_all, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
}

// An instance method, unlike the Array class methods registered above.
void array_value_register(mrb_state* mrb) {
  mrb_define_method(mrb, mrb->array_class, "value", array_native_value, MRB_ARGS_REQ(1));
}
