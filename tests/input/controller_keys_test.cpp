// The controller poll's thresholds, the key-state machine and stick angles.
#include <gtest/gtest.h>

#include <set>

#include "input/controller_keys.h"
#include "script_host/script_host.h"

static std::set<int> pressed_of(const ControllerReading& r)
{
    uint8_t pressed[CONTROLLER_RAW_KEY_COUNT];
    controller_pressed_keys(r, pressed);
    std::set<int> keys;
    for (int k = 0; k < CONTROLLER_RAW_KEY_COUNT; ++k) {
        if (pressed[k]) keys.insert(k);
    }
    return keys;
}

TEST(ControllerPoll, SticksTriggersAndButtonsPressTheirKeys)
{
    struct Case {
        const char* what;
        ControllerReading reading;
        std::set<int> keys;
    } cases[] = {
        // The left stick's direction is pressed by the framework from the stick's value, in the
        // tick that value arrives: the poll's keys would reach the game a step later.
        {"left stick fully right and up presses no key", {0, 32767, -32768, 0, 0, 0, 0}, {}},
        {"left stick fully left and down presses no key", {0, -32768, 32767, 0, 0, 0, 0}, {}},
        {"right stick never presses", {0, 0, 0, 32767, -32768, 0, 0}, {}},
        {"triggers beyond 20000", {0, 0, 0, 0, 0, 20001, 20000}, {CONTROLLER_RAW_KEY_L2}},
        {"d-pad presses both direction keys", {CONTROLLER_BIT_DPAD_LEFT | CONTROLLER_BIT_DPAD_UP, 0, 0, 0, 0, 0, 0},
         {CONTROLLER_RAW_KEY_LEFT, CONTROLLER_RAW_KEY_DIRECTIONAL_LEFT, CONTROLLER_RAW_KEY_UP,
          CONTROLLER_RAW_KEY_DIRECTIONAL_UP}},
        {"face, shoulder, stick and menu buttons",
         {CONTROLLER_BIT_A | CONTROLLER_BIT_B | CONTROLLER_BIT_X | CONTROLLER_BIT_Y | CONTROLLER_BIT_LEFT_SHOULDER |
              CONTROLLER_BIT_RIGHT_SHOULDER | CONTROLLER_BIT_LEFT_STICK | CONTROLLER_BIT_RIGHT_STICK |
              CONTROLLER_BIT_START | CONTROLLER_BIT_BACK | CONTROLLER_BIT_GUIDE,
          0, 0, 0, 0, 0, 0},
         {15, 14, 16, 17, 18, 19, 20, 21, 13, 28, 29}},
    };
    for (const Case& c : cases) EXPECT_EQ(pressed_of(c.reading), c.keys) << c.what;
}

TEST(ControllerPoll, KeyStateMachineAcrossPollsAndReports)
{
    // Each row: the state before the poll, pressed or not, the state after it.
    struct Case {
        int32_t before;
        uint8_t pressed;
        int32_t after;
    } cases[] = {
        {CONTROLLER_KEY_NONE, 1, CONTROLLER_KEY_DOWN},
        {CONTROLLER_KEY_UP, 1, CONTROLLER_KEY_DOWN},   // a quick re-press is a new press
        {CONTROLLER_KEY_HELD, 1, CONTROLLER_KEY_HELD},
        {CONTROLLER_KEY_DOWN, 1, CONTROLLER_KEY_DOWN},
        {CONTROLLER_KEY_HELD, 0, CONTROLLER_KEY_UP},
        {CONTROLLER_KEY_DOWN, 0, CONTROLLER_KEY_DOWN},  // still reported; its release is seen next poll
        {CONTROLLER_KEY_UP, 0, CONTROLLER_KEY_UP},
        {CONTROLLER_KEY_NONE, 0, CONTROLLER_KEY_NONE},
    };
    for (const Case& c : cases) {
        int32_t row[CONTROLLER_RAW_KEY_COUNT] = {};
        uint8_t pressed[CONTROLLER_RAW_KEY_COUNT] = {};
        row[CONTROLLER_RAW_KEY_A] = c.before;
        pressed[CONTROLLER_RAW_KEY_A] = c.pressed;
        controller_update_row(row, pressed);
        EXPECT_EQ(row[CONTROLLER_RAW_KEY_A], c.after) << "from " << c.before << " pressed " << int(c.pressed);
    }
}

TEST(ControllerStickAngle, CardinalsAreExactAndDiagonalsInRange)
{
    EXPECT_EQ(controller_stick_angle(1.0, 0.0), 0.0);
    EXPECT_EQ(controller_stick_angle(0.0, 1.0), 90.0);
    EXPECT_EQ(controller_stick_angle(-0.5, 0.0), 180.0);
    EXPECT_EQ(controller_stick_angle(0.0, -0.3), 270.0);
    EXPECT_NEAR(controller_stick_angle(1.0, 1.0), 45.0, 1e-9);
    EXPECT_NEAR(controller_stick_angle(1.0, -1.0), 315.0, 1e-9);
    EXPECT_NEAR(controller_stick_angle(-1.0, -1.0), 225.0, 1e-9);
}
