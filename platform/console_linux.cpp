// Console layer on Linux: standard streams are already connected; colour only on a terminal.
// Any thread.
#include "platform/console.h"

#include <unistd.h>

bool console_attach()
{
    return true;
}

bool console_stdout_is_terminal()
{
    return isatty(STDOUT_FILENO) == 1;
}
