// Registrars of QVK::Codegen / FFI::Compiler and of Zlib; run once per VM boot after the framework,
// in the native registration's order (codegen first, zlib near the end).
#pragma once

struct mrb_state;

void codegen_register(mrb_state* mrb);  // FFI::Compiler#dump_codegen, QVK::Codegen.dump, .eval_hash, .literal_text
void zlib_register(mrb_state* mrb);     // Zlib.compress/deflate, Zlib.uncompress/inflate
