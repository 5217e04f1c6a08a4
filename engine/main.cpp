// Process entry: hands the arguments to the engine.
// STAND-IN: the engine entry and start-up sequence replace this body.
#include <cstdio>

int main(int, char**)
{
    std::fprintf(stderr, "velmorandi: the engine entry is not built yet.\n");
    return 1;
}
