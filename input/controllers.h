// Game controllers: the four player slots.
#pragma once

void controller_close_all();  // main thread at shutdown: closes every open player controller, clears its slot
void controller_poll(int player);  // simulation thread: reads the player's controller into the key states
