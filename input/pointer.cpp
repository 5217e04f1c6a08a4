// Pointer maths of the event bridge: coordinate conversion and the finger list. Simulation thread.
#include "input/pointer.h"

#include <SDL.h>

// Single precision and truncation toward zero, as the render layout computes its offsets.
static int trunc_to_int(float v)
{
    if (!(v == v)) return 0;
    if (v >= 2147483520.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int>(v);
}

void pointer_mouse_to_engine(const PointerLayout& layout, int px, int py, int* x, int* y)
{
    float s = layout.render_scale > 0.0f ? layout.render_scale : 1.0f;
    *x = trunc_to_int(static_cast<float>(px) / s - static_cast<float>(layout.offset_x) / s);
    // The extra 1 makes engine y run from 1 (top row) to the canvas height (bottom row), so the
    // grid's height - y runs from height - 1 at the top to 0 at the bottom.
    *y = trunc_to_int(static_cast<float>(py) / s - static_cast<float>(layout.offset_y) / s + 1.0f);
}

void pointer_finger_to_engine(const PointerLayout& layout, float fx, float fy, int* x, int* y)
{
    float s = layout.render_scale > 0.0f ? layout.render_scale : 1.0f;
    *x = trunc_to_int(static_cast<float>(layout.output_w) * fx / s - static_cast<float>(layout.offset_x) / s);
    *y = trunc_to_int(static_cast<float>(layout.output_h) * fy / s - static_cast<float>(layout.offset_y) / s);
}

TouchFinger* touch_finger_add(TouchFinger** head, int32_t* counter, int64_t touch_id, int64_t finger_id)
{
    auto* finger = static_cast<TouchFinger*>(SDL_calloc(1, sizeof(TouchFinger)));
    if (!finger) return nullptr;
    // Ids are never reused while the program runs; past the largest value they start again at 1.
    int32_t next = *counter < 0 || *counter == INT32_MAX ? 1 : *counter + 1;
    *counter = next;
    finger->touch_id = touch_id;
    finger->finger_id = finger_id;
    finger->id = next;
    finger->next = *head;
    if (*head) (*head)->prev = finger;
    *head = finger;
    return finger;
}

TouchFinger* touch_finger_find(TouchFinger* head, int64_t touch_id, int64_t finger_id)
{
    for (TouchFinger* f = head; f; f = f->next) {
        if (f->touch_id == touch_id && f->finger_id == finger_id) return f;
    }
    return nullptr;
}

void touch_finger_remove(TouchFinger** head, TouchFinger* finger)
{
    if (finger->prev) finger->prev->next = finger->next;
    else *head = finger->next;
    if (finger->next) finger->next->prev = finger->prev;
    SDL_free(finger);
}

void touch_finger_free_all(TouchFinger** head)
{
    while (*head) touch_finger_remove(head, *head);
}
