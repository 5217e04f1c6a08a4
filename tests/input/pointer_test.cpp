// Window positions to engine coordinates and the finger list's sequential ids.
#include <gtest/gtest.h>

#include "input/pointer.h"

// Checks how a PointerLayout turns a mouse position in window pixels and a finger position given
// as a fraction of the window into engine coordinates, including letterbox bars and rounding, and
// checks the touch-finger list that hands out ids from a shared counter. The finger list is a
// linked list reached through head, and counter persists across adds so that ids keep rising.
TEST(PointerConversion, MouseAndFingerPositionsInPlainAndLetterboxedLayouts)
{
    struct Case {
        const char* what;
        PointerLayout layout;
        int px, py;
        float fx, fy;
        int mouse_x, mouse_y, finger_x, finger_y;
    } cases[] = {
        {"plain top-left", {1.0f, 0, 0, 1280, 720}, 0, 0, 0.0f, 0.0f, 0, 1, 0, 0},
        {"plain bottom-right", {1.0f, 0, 0, 1280, 720}, 1279, 719, 1.0f, 1.0f, 1279, 720, 1280, 720},
        {"scaled 1.5 with bars", {1.5f, 60, 30, 2040, 1140}, 60, 30, 0.5f, 0.5f, 0, 1, 640, 360},
        {"inside the bar is negative", {2.0f, 100, 0, 2760, 1440}, 50, 0, 0.0f, 0.0f, -25, 1, -50, 0},
        {"truncation toward zero", {1.5f, 0, 0, 1920, 1080}, 5, 5, 0.001f, 0.001f, 3, 4, 1, 0},
    };
    // In the scaled row, the mouse at (60, 30), on the bars' inner corner, is expected at x 0, and
    // a finger at half the window is expected at (640, 360); a position inside a bar is expected
    // to give a negative coordinate.
    for (const Case& c : cases) {
        int x, y;
        pointer_mouse_to_engine(c.layout, c.px, c.py, &x, &y);
        EXPECT_EQ(x, c.mouse_x) << c.what;
        EXPECT_EQ(y, c.mouse_y) << c.what;
        pointer_finger_to_engine(c.layout, c.fx, c.fy, &x, &y);
        EXPECT_EQ(x, c.finger_x) << c.what;
        EXPECT_EQ(y, c.finger_y) << c.what;
    }
}

TEST(TouchFingers, IdsAreSequentialNeverReusedAndFoundByBothPlatformIds)
{
    TouchFinger* head = nullptr;
    int32_t counter = 0;
    TouchFinger* a = touch_finger_add(&head, &counter, 7, 1);
    TouchFinger* b = touch_finger_add(&head, &counter, 7, 2);
    TouchFinger* other_device = touch_finger_add(&head, &counter, 8, 1);
    ASSERT_TRUE(a && b && other_device);
    EXPECT_EQ(a->id, 1);
    EXPECT_EQ(b->id, 2);
    // The finger added last is the head of the list.
    EXPECT_EQ(head, other_device);
    EXPECT_EQ(touch_finger_find(head, 7, 1), a);
    EXPECT_EQ(touch_finger_find(head, 8, 1), other_device);
    // A finger is found only by the pair of platform ids it was added with.
    EXPECT_EQ(touch_finger_find(head, 8, 2), nullptr);

    touch_finger_remove(&head, b);  // from the middle
    EXPECT_EQ(touch_finger_find(head, 7, 2), nullptr);
    EXPECT_EQ(touch_finger_find(head, 7, 1), a);
    TouchFinger* again = touch_finger_add(&head, &counter, 7, 2);
    // Three adds raised the counter to 3, so the next id is 4, even though id 2 was freed.
    EXPECT_EQ(again->id, 4);  // ids are not reused

    counter = INT32_MAX;  // past the largest id the count starts again at 1
    EXPECT_EQ(touch_finger_add(&head, &counter, 9, 9)->id, 1);
    touch_finger_free_all(&head);
    // Freeing everything leaves head at nullptr.
    EXPECT_EQ(head, nullptr);
}
