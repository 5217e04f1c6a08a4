// Code evaluation natives (MRB#eval, MRB#parse) and the syntax check and top-level run that hot
// reload shares with them. VM thread.
#pragma once

#include <mruby.h>

#include <cstddef>

void mrb_natives_register(mrb_state* mrb);   // MRB#eval, MRB#parse
bool mrb_syntax_check(mrb_state* mrb, const char* text, size_t length, const char* file_name, char* messages,
                      size_t size);          // true when text parses; else messages holds "line %d:%d: %s\n" lines
// Parses the text once: with parse errors runs nothing and answers false with messages as
// mrb_syntax_check gives them; else compiles and runs it at top level (self main, class Object),
// the code's own exception raising through, and answers true.
bool mrb_run_source(mrb_state* mrb, const char* text, size_t length, const char* file_name, char* messages,
                    size_t size);
