// Console layer: what the engine expects of a text console on this platform.
// Linux has no console to attach to; a process started from a terminal already writes to it.
#pragma once

bool console_attach();               // true: standard output and error reach a console or a file
bool console_stdout_is_terminal();   // true when standard output is a terminal (ANSI colours allowed)
