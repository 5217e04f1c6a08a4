// The replay file reader's script class, QVK::Recording::ReplayFile (replay_file_natives.cpp).
// Thread that boots the VM.
#pragma once

#include <mruby.h>

void replay_file_register(mrb_state* mrb);  // class QVK::Recording::ReplayFile and its natives
