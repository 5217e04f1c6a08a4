// Core-class natives: the Hash attribute accessors and the Array, Enumerable and String fast paths.
// Each registrar runs once per VM boot, after the framework bytecode, on the thread that boots the VM;
// the native registration calls them in this order:
//   array_fastpath_register, string_split_register, string_charset_register, hash_ext_register,
//   enumerable_fastpath_register, array_value_register.
#pragma once

struct mrb_state;

void hash_ext_register(mrb_state* mrb);            // Hash#x .. Hash#hypotenuse=, dynamic accessors, Hash.merge/merge!/find_all/select
void array_fastpath_register(mrb_state* mrb);      // Array.map, map!, map_with_index, each, each_with_index, reject(!), find_all/select(!), compact(!), filter_map, flat_map
void string_split_register(mrb_state* mrb);        // String.split(text, separator = " ", limit = nil): one-byte separators natively
void string_charset_register(mrb_state* mrb);      // String#count, delete(!), squeeze(!), tr(!), tr_s(!): byte sets with ranges, ^, \ and several sets
void enumerable_fastpath_register(mrb_state* mrb); // Enumerable.find_all / Enumerable.select
void array_value_register(mrb_state* mrb);         // Array#value(index): element or nil, negative counts from the end
void fn_class_register(mrb_state* mrb);          // the class Fn: each_send, each_with_index_send, each, each_with_index, map
void object_natives_register(mrb_state* mrb);     // Object#respond_to_missing? (the chain's end, false) and Object#respond_to?
void call_site_register(mrb_state* mrb);         // NilClassFalseClass.__mark_site__ / __site_matches__?, Object#__called_by_super__?
