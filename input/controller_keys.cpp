// The controller poll's pure half: pressed keys from one reading and the key-state machine.
#include "input/controller_keys.h"

#include <cmath>

#include "script_host/script_host.h"

static bool beyond(int32_t v)
{
    return v > CONTROLLER_STICK_THRESHOLD || v < -CONTROLLER_STICK_THRESHOLD;
}

void controller_pressed_keys(const ControllerReading& r, uint8_t pressed[CONTROLLER_RAW_KEY_COUNT])
{
    for (int i = 0; i < CONTROLLER_RAW_KEY_COUNT; ++i) pressed[i] = 0;
    // The d-pad presses the plain directions and its own keys. The left stick presses no key here:
    // its value is reported in the step that reads it, and the framework presses the stick's
    // direction from that value, in the same tick (a key from this list reaches the game one step
    // later, so a stick turned from left to right would read as both for a tick).
    static const struct {
        uint32_t bit;
        int32_t key, twin;
    } kButtons[] = {
        {CONTROLLER_BIT_DPAD_DOWN, CONTROLLER_RAW_KEY_DOWN, CONTROLLER_RAW_KEY_DIRECTIONAL_DOWN},
        {CONTROLLER_BIT_DPAD_UP, CONTROLLER_RAW_KEY_UP, CONTROLLER_RAW_KEY_DIRECTIONAL_UP},
        {CONTROLLER_BIT_DPAD_LEFT, CONTROLLER_RAW_KEY_LEFT, CONTROLLER_RAW_KEY_DIRECTIONAL_LEFT},
        {CONTROLLER_BIT_DPAD_RIGHT, CONTROLLER_RAW_KEY_RIGHT, CONTROLLER_RAW_KEY_DIRECTIONAL_RIGHT},
        {CONTROLLER_BIT_A, CONTROLLER_RAW_KEY_A, 0},
        {CONTROLLER_BIT_B, CONTROLLER_RAW_KEY_B, 0},
        {CONTROLLER_BIT_X, CONTROLLER_RAW_KEY_X, 0},
        {CONTROLLER_BIT_Y, CONTROLLER_RAW_KEY_Y, 0},
        {CONTROLLER_BIT_LEFT_SHOULDER, CONTROLLER_RAW_KEY_L1, 0},
        {CONTROLLER_BIT_RIGHT_SHOULDER, CONTROLLER_RAW_KEY_R1, 0},
        {CONTROLLER_BIT_LEFT_STICK, CONTROLLER_RAW_KEY_L3, 0},
        {CONTROLLER_BIT_RIGHT_STICK, CONTROLLER_RAW_KEY_R3, 0},
        {CONTROLLER_BIT_START, CONTROLLER_RAW_KEY_START, 0},
        {CONTROLLER_BIT_BACK, CONTROLLER_RAW_KEY_SELECT, 0},
        {CONTROLLER_BIT_GUIDE, CONTROLLER_RAW_KEY_HOME, 0},
    };
    for (const auto& b : kButtons) {
        if (!(r.buttons & b.bit)) continue;
        pressed[b.key] = 1;
        if (b.twin) pressed[b.twin] = 1;
    }
    if (beyond(r.trigger_left)) pressed[CONTROLLER_RAW_KEY_L2] = 1;
    if (beyond(r.trigger_right)) pressed[CONTROLLER_RAW_KEY_R2] = 1;
}

void controller_update_row(int32_t row[CONTROLLER_RAW_KEY_COUNT], const uint8_t pressed[CONTROLLER_RAW_KEY_COUNT])
{
    for (int k = 0; k < CONTROLLER_RAW_KEY_COUNT; ++k) {
        if (pressed[k]) {
            // From UP too: a quick re-press is a new press.
            if (row[k] != CONTROLLER_KEY_HELD) row[k] = CONTROLLER_KEY_DOWN;
        } else if (row[k] == CONTROLLER_KEY_HELD) {
            row[k] = CONTROLLER_KEY_UP;
        }
        // Not pressed in any other state keeps its value: an unreported DOWN is still reported.
    }
}

double controller_stick_angle(double x, double y)
{
    // Script floats lose low mantissa bits, so the angle is made here and the four cardinal
    // directions come out exact.
    if (y == 0.0) return x < 0.0 ? 180.0 : 0.0;
    if (x == 0.0) return y > 0.0 ? 90.0 : 270.0;
    double a = std::atan2(y, x) * (180.0 / M_PI);
    a = std::fmod(a, 360.0);
    if (a < 0.0) a += 360.0;
    if (a >= 360.0) a = 0.0;
    return a;
}
