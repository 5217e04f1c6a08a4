// Process entry: SDL's entry shim hands over the arguments, already UTF-8 on Linux.
#include "program/startup.h"

#include <SDL.h>

int main(int argc, char** argv)
{
    return engine_main(argc, argv);
}
