// OutputsArray natives: the add-what-I-mean rules that decide how a pushed value enters an outputs
// collection. Simulation thread (the script VM's thread); registered at every VM boot.
#pragma once

#include <mruby.h>

void outputs_register_natives(mrb_state* mrb);  // QVK::OutputsArray#resolved? and #add_dwim; caches classes and names
