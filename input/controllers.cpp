// Game controllers: player slots, polling, raw joysticks.
// STAND-IN: the controller slots and polling replace this; until then no controller is ever assigned
// a slot, so there is nothing to close.
#include "input/controllers.h"

void controller_close_all() {}

void controller_poll(int) {}
