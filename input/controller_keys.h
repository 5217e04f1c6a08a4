// Controller key numbers and the poll's key-state machine: one reading of a pad (buttons, d-pad,
// triggers) to the pressed list, and the pressed list to the player's ControllerKeyState row. The
// sticks press no key here: their values are reported as they are read.
// No script values and no devices, so plain unit tests cover it. Simulation thread.
#pragma once

#include <cstdint>

enum ControllerRawKey : int32_t {
    CONTROLLER_RAW_KEY_UP = 1,
    CONTROLLER_RAW_KEY_DOWN = 2,
    CONTROLLER_RAW_KEY_LEFT = 3,
    CONTROLLER_RAW_KEY_RIGHT = 4,
    CONTROLLER_RAW_KEY_START = 13,
    CONTROLLER_RAW_KEY_B = 14,
    CONTROLLER_RAW_KEY_A = 15,
    CONTROLLER_RAW_KEY_X = 16,
    CONTROLLER_RAW_KEY_Y = 17,
    CONTROLLER_RAW_KEY_L1 = 18,
    CONTROLLER_RAW_KEY_R1 = 19,
    CONTROLLER_RAW_KEY_L3 = 20,
    CONTROLLER_RAW_KEY_R3 = 21,
    CONTROLLER_RAW_KEY_L2 = 22,
    CONTROLLER_RAW_KEY_R2 = 23,
    CONTROLLER_RAW_KEY_DIRECTIONAL_UP = 24,
    CONTROLLER_RAW_KEY_DIRECTIONAL_DOWN = 25,
    CONTROLLER_RAW_KEY_DIRECTIONAL_LEFT = 26,
    CONTROLLER_RAW_KEY_DIRECTIONAL_RIGHT = 27,
    CONTROLLER_RAW_KEY_SELECT = 28,
    CONTROLLER_RAW_KEY_HOME = 29,
};

constexpr int CONTROLLER_RAW_KEY_COUNT = 30;
constexpr int CONTROLLER_STICK_THRESHOLD = 20000;   // a trigger beyond this presses its key (the framework's stick directions use the same)

enum ControllerButtonBit : uint32_t {
    CONTROLLER_BIT_A = 1u << 0, CONTROLLER_BIT_B = 1u << 1, CONTROLLER_BIT_X = 1u << 2, CONTROLLER_BIT_Y = 1u << 3,
    CONTROLLER_BIT_BACK = 1u << 4, CONTROLLER_BIT_GUIDE = 1u << 5, CONTROLLER_BIT_START = 1u << 6,
    CONTROLLER_BIT_LEFT_STICK = 1u << 7, CONTROLLER_BIT_RIGHT_STICK = 1u << 8,
    CONTROLLER_BIT_LEFT_SHOULDER = 1u << 9, CONTROLLER_BIT_RIGHT_SHOULDER = 1u << 10,
    CONTROLLER_BIT_DPAD_UP = 1u << 11, CONTROLLER_BIT_DPAD_DOWN = 1u << 12,
    CONTROLLER_BIT_DPAD_LEFT = 1u << 13, CONTROLLER_BIT_DPAD_RIGHT = 1u << 14,
};  // the platform's game-controller button numbers as bits

struct ControllerReading {
    uint32_t buttons;        // ControllerButtonBit set
    int32_t left_x, left_y;  // -32768..32767, y grows downward
    int32_t right_x, right_y;
    int32_t trigger_left, trigger_right;  // 0..32767
};

void controller_pressed_keys(const ControllerReading& reading, uint8_t pressed[CONTROLLER_RAW_KEY_COUNT]);  // fills 0/1 per raw key
void controller_update_row(int32_t row[CONTROLLER_RAW_KEY_COUNT], const uint8_t pressed[CONTROLLER_RAW_KEY_COUNT]);  // the key-state machine
double controller_stick_angle(double x, double y);  // degrees 0 <= a < 360, cardinals exact
