// Pointer maths of the event bridge: window positions to engine coordinates and the list of
// fingers currently down (platform id pairs to the small sequential ids scripts see).
// Simulation thread only; no script values, so plain unit tests cover it.
#pragma once

#include <cstdint>

struct TouchFinger {
    int64_t touch_id;    // platform touch device id
    int64_t finger_id;   // platform finger id
    int32_t id;          // sequential id the scripts see
    TouchFinger* prev;
    TouchFinger* next;
};

struct PointerLayout {
    float render_scale;   // output pixels per logical unit
    int offset_x, offset_y;  // letterbox offsets in output pixels
    int output_w, output_h;  // the renderer's logical size
};

void pointer_mouse_to_engine(const PointerLayout& layout, int px, int py, int* x, int* y);  // mouse: y counts from 1 at the top row
void pointer_finger_to_engine(const PointerLayout& layout, float fx, float fy, int* x, int* y);  // normalised finger position

TouchFinger* touch_finger_add(TouchFinger** head, int32_t* counter, int64_t touch_id, int64_t finger_id);  // new head with the next id; NULL when out of memory
TouchFinger* touch_finger_find(TouchFinger* head, int64_t touch_id, int64_t finger_id);  // NULL when not down
void touch_finger_remove(TouchFinger** head, TouchFinger* finger);  // unlinks and frees
void touch_finger_free_all(TouchFinger** head);                     // frees every record (shutdown)
