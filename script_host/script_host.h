// Script host: the one record tying the engine to the script VM and the runtime object.
// Main thread during boot and shutdown, the simulation thread in between.
#pragma once

struct RenderContext;

void script_vm_boot(RenderContext* ctx, const char* argv0, const char* command_line,
                    const char* game_dir, const char* base_dir);  // boot, or reboot replacing the VM
bool script_host_has_vm();      // a VM is open
void script_host_quit();        // runtime `quit`
void script_host_quit_bang();   // runtime `quit!`
