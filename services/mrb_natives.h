// Code evaluation natives (MRB#eval, MRB#parse) and the syntax check and top-level run that hot
// reload shares with them. VM thread.
#pragma once

#include <mruby.h>

#include <cstddef>

void mrb_natives_register(mrb_state* mrb);   // MRB#eval, MRB#parse(text, file_name = nil)
// True when text parses; else messages holds "line %d:%d: %s\n" lines. With a file name a large
// text is announced in the log first, and a good parse is kept for mrb_run_source of the same bytes.
bool mrb_syntax_check(mrb_state* mrb, const char* text, size_t length, const char* file_name, char* messages,
                      size_t size);
// Parses the text once (or takes the parse its check kept): with parse errors runs nothing and
// answers false with messages as mrb_syntax_check gives them; else compiles and runs it at top level
// (self main, class Object), the code's own exception raising through, and answers true. Code the
// interpreter refuses to compile (one of its limits) raises ScriptError naming the file and the limit.
bool mrb_run_source(mrb_state* mrb, const char* text, size_t length, const char* file_name, char* messages,
                    size_t size);
void mrb_checked_source_drop(mrb_state* mrb);   // frees a parse kept by a check whose load did not follow
