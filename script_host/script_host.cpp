// Script host: VM boot and reboot, and the engine's calls into the runtime object.
// STAND-IN: the VM boot (framework bytecode, natives, name cache, runtime object) replaces this;
// until then there is no VM and the runtime calls do nothing.
#include "script_host/script_host.h"

void script_vm_boot(RenderContext*, const char*, const char*, const char*, const char*) {}

bool script_host_has_vm()
{
    return false;
}

void script_host_quit() {}

void script_host_quit_bang() {}
