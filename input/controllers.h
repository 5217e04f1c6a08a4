// Game controllers: the four player slots, device events, the per-step poll and raw joysticks
// (unmapped devices handed to the script's controller set-up). Simulation thread, except
// controller_close_all (main thread at shutdown, after the simulation thread ended). Reads the
// cvar controller.config_ui.
#pragma once

#include <SDL.h>

struct ScriptHost;

void controller_assign(ScriptHost* host, int device_index);          // open as game controller, first free slot
void controller_device_added(ScriptHost* host, int device_index);    // SDL_CONTROLLERDEVICEADDED
void controller_device_removed(ScriptHost* host, SDL_JoystickID id); // SDL_CONTROLLERDEVICEREMOVED
void joystick_device_added(ScriptHost* host, int device_index);      // SDL_JOYDEVICEADDED: maybe a raw joystick
void joystick_device_removed(ScriptHost* host, SDL_JoystickID id);   // SDL_JOYDEVICEREMOVED
void controller_poll(ScriptHost* host, int player);                  // player 1..4: slot to key row and stick axes
void controller_announce_slots(ScriptHost* host);                    // after a reboot: *_connected(name) per filled slot
bool controller_close_raw_joystick(SDL_JoystickID id);               // closes a raw joystick we opened; false when none
bool controller_convert_raw_joystick(ScriptHost* host, SDL_JoystickID id);  // raw joystick to player controller; true when assigned
int controller_slot_of(SDL_JoystickID id);                           // player 1..4 holding that instance, 0 when none
void controller_close_all();                                         // main thread at shutdown: slots and raw joysticks
