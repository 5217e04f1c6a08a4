// Engine entry and start-up sequence. Main thread.
// STAND-IN: the full start-up sequence replaces engine_main and engine_startup; startup_fail is
// already the fatal exit minus the log flush and message box.
#include "engine/startup.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

int engine_main(int, char**)
{
    std::fprintf(stderr, "velmorandi: the engine entry is not built yet.\n");
    return 1;
}

void engine_startup(int, char**) {}

void startup_fail(const char* format, ...)
{
    char message[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    std::fprintf(stderr, "\n\n%s:\n%s\n\n", "Startup failure!", message);
    std::exit(1);
}
