// Name cache: every method, instance-variable and Hash-key name the engine uses with script
// objects, interned once per VM so that per-primitive code never interns. Filled by the thread
// that boots the VM (after the natives are registered, before the runtime object exists); read
// by whichever thread owns the VM at that moment. Symbol ids belong to one VM: refill after reboot.
#pragma once

#include <mruby.h>

// Names used as Hash keys of primitives: the cache keeps the id and the ready symbol value.
#define NAME_CACHE_KEYS(X)                                                                            \
    X(x, "x") X(y, "y") X(z, "z") X(w, "w") X(h, "h") X(x2, "x2") X(y2, "y2") X(x3, "x3") X(y3, "y3") \
    X(r, "r") X(g, "g") X(b, "b") X(a, "a") X(r2, "r2") X(g2, "g2") X(b2, "b2") X(a2, "a2")           \
    X(r3, "r3") X(g3, "g3") X(b3, "b3") X(a3, "a3") X(path, "path") X(text, "text") X(font, "font")   \
    X(size_enum, "size_enum") X(size_px, "size_px") X(alignment_enum, "alignment_enum")               \
    X(vertical_alignment_enum, "vertical_alignment_enum") X(blendmode_enum, "blendmode_enum")         \
    X(anchor_x, "anchor_x") X(anchor_y, "anchor_y") X(source_x, "source_x") X(source_y, "source_y")   \
    X(source_x2, "source_x2") X(source_y2, "source_y2") X(source_x3, "source_x3")                     \
    X(source_y3, "source_y3")

// Names used only by id: methods and instance variables.
#define NAME_CACHE_IDS(X)                                                                             \
    /* attribute methods of primitive objects beyond the Hash keys */                                 \
    X(angle, "angle") X(angle_anchor_x, "angle_anchor_x") X(angle_anchor_y, "angle_anchor_y")         \
    X(flip_horizontally, "flip_horizontally") X(flip_vertically, "flip_vertically")                   \
    X(scale_quality_enum, "scale_quality_enum") X(tile_x, "tile_x") X(tile_y, "tile_y")               \
    X(tile_w, "tile_w") X(tile_h, "tile_h") X(source_w, "source_w") X(source_h, "source_h")           \
    /* accessibility node keys */                                                                     \
    X(a11y_id, "a11y_id") X(a11y_text, "a11y_text") X(a11y_trait, "a11y_trait")                       \
    X(a11y_notification_target, "a11y_notification_target")                                          \
    /* instance variables of AttrSprite objects */                                                    \
    X(iv_x, "@x") X(iv_y, "@y") X(iv_w, "@w") X(iv_h, "@h") X(iv_path, "@path")                       \
    X(iv_angle, "@angle") X(iv_a, "@a") X(iv_r, "@r") X(iv_g, "@g") X(iv_b, "@b")                     \
    X(iv_tile_x, "@tile_x") X(iv_tile_y, "@tile_y") X(iv_tile_w, "@tile_w") X(iv_tile_h, "@tile_h")   \
    X(iv_flip_horizontally, "@flip_horizontally") X(iv_flip_vertically, "@flip_vertically")           \
    X(iv_angle_anchor_x, "@angle_anchor_x") X(iv_angle_anchor_y, "@angle_anchor_y")                   \
    X(iv_source_x, "@source_x") X(iv_source_y, "@source_y") X(iv_source_w, "@source_w")               \
    X(iv_source_h, "@source_h") X(iv_blendmode_enum, "@blendmode_enum")                               \
    X(iv_scale_quality_enum, "@scale_quality_enum") X(iv_anchor_x, "@anchor_x")                       \
    X(iv_anchor_y, "@anchor_y") X(iv_x2, "@x2") X(iv_y2, "@y2") X(iv_x3, "@x3") X(iv_y3, "@y3")       \
    X(iv_r2, "@r2") X(iv_g2, "@g2") X(iv_b2, "@b2") X(iv_a2, "@a2") X(iv_r3, "@r3") X(iv_g3, "@g3")   \
    X(iv_b3, "@b3") X(iv_a3, "@a3") X(iv_source_x2, "@source_x2") X(iv_source_y2, "@source_y2")       \
    X(iv_source_x3, "@source_x3") X(iv_source_y3, "@source_y3") X(iv_hash, "@hash")                   \
    /* drawing dispatch */                                                                            \
    X(primitive_marker, "primitive_marker") X(draw_override, "draw_override")                         \
    X(draw_primitive, "draw_primitive") X(draw_sprite, "draw_sprite") X(draw_solid, "draw_solid")     \
    X(draw_label, "draw_label") X(draw_line, "draw_line") X(draw_border, "draw_border")               \
    X(as_hash, "as_hash") X(sprite, "sprite") X(label, "label") X(line, "line")                       \
    /* outputs collections */                                                                         \
    X(solids, "solids") X(sprites, "sprites") X(labels, "labels") X(lines, "lines")                   \
    X(borders, "borders") X(primitives, "primitives") X(debug, "debug") X(reserved, "reserved")       \
    X(static_solids, "static_solids") X(static_sprites, "static_sprites")                             \
    X(static_labels, "static_labels") X(static_lines, "static_lines")                                 \
    X(static_borders, "static_borders") X(static_primitives, "static_primitives")                     \
    X(static_debug, "static_debug") X(static_reserved, "static_reserved")                             \
    /* pass attributes and frame outputs */                                                           \
    X(passes, "passes") X(target, "target") X(render_width, "render_width")                           \
    X(render_height, "render_height") X(render_transient, "render_transient")                         \
    X(background_color, "background_color") X(clear_before_render, "clear_before_render")             \
    X(pixel_arrays, "pixel_arrays") X(take_screenshot, "take_screenshot")                             \
    X(draw_screenshots, "draw_screenshots")                                                           \
    /* runtime methods called by the simulation step */                                               \
    X(current_fps, "current_fps") X(reboot_requested, "reboot_requested")                             \
    X(new_http_request, "new_http_request") X(new_log_entry, "new_log_entry")                         \
    X(quit_requested_p, "quit_requested?") X(tick_count, "__tick_count__")                            \
    X(platform_quit_due_p, "__platform_quit_due__?")                                                  \
    X(global_tick_count, "__global_tick_count__") X(sdl_tick, "__sdl_tick__")                         \
    /* event methods of the runtime's bridge */                                                       \
    X(key_down_raw, "key_down_raw") X(key_up_raw, "key_up_raw")                                       \
    X(scancode_down_raw, "scancode_down_raw") X(scancode_up_raw, "scancode_up_raw")                   \
    X(textinput, "textinput") X(mouse_move_relative, "mouse_move_relative")                           \
    X(mouse_button_pressed, "mouse_button_pressed") X(mouse_button_up, "mouse_button_up")             \
    X(mouse_wheel, "mouse_wheel") X(finger_down, "finger_down") X(finger_move, "finger_move")         \
    X(finger_up, "finger_up") X(window_keyboard_focus_changed, "window_keyboard_focus_changed")       \
    X(window_mouse_focus_changed, "window_mouse_focus_changed")                                       \
    X(rawjoystick_connected, "rawjoystick_connected")                                                 \
    X(rawjoystick_disconnected, "rawjoystick_disconnected") X(rawjoystick_axis, "rawjoystick_axis")   \
    X(rawjoystick_button, "rawjoystick_button") X(rawjoystick_hat, "rawjoystick_hat")                 \
    /* controller and stick reports */                                                                \
    X(controller_key_down, "controller_key_down") X(controller_key_held, "controller_key_held")       \
    X(controller_key_up, "controller_key_up")                                                         \
    X(left_analog_x_player_1, "left_analog_x_player_1") X(left_analog_x_player_2, "left_analog_x_player_2") \
    X(left_analog_x_player_3, "left_analog_x_player_3") X(left_analog_x_player_4, "left_analog_x_player_4") \
    X(left_analog_y_player_1, "left_analog_y_player_1") X(left_analog_y_player_2, "left_analog_y_player_2") \
    X(left_analog_y_player_3, "left_analog_y_player_3") X(left_analog_y_player_4, "left_analog_y_player_4") \
    X(right_analog_x_player_1, "right_analog_x_player_1")                                             \
    X(right_analog_x_player_2, "right_analog_x_player_2")                                             \
    X(right_analog_x_player_3, "right_analog_x_player_3")                                             \
    X(right_analog_x_player_4, "right_analog_x_player_4")                                             \
    X(right_analog_y_player_1, "right_analog_y_player_1")                                             \
    X(right_analog_y_player_2, "right_analog_y_player_2")                                             \
    X(right_analog_y_player_3, "right_analog_y_player_3")                                             \
    X(right_analog_y_player_4, "right_analog_y_player_4")                                             \
    X(headset_position, "headset_position") X(left_controller_position, "left_controller_position")   \
    X(right_controller_position, "right_controller_position")                                         \
    /* audio, hot reload, shutdown */                                                                 \
    X(audio, "audio") X(volume, "volume") X(call, "call")                                             \
    X(get_ruby_reload_list, "get_ruby_reload_list") X(reload_complete, "reload_complete")             \
    X(quit_bang, "quit!")                                                                              \
    /* conversions, Hash defaults */                                                                  \
    X(to_s, "to_s") X(hash_default, "default")

// Hash-key symbols ready to pass to a Hash lookup (immediate values: no GC root needed).
struct NameCacheKeys {
// This helper turns each Hash-key entry into an mrb_value field of the same name, so NameCacheKeys
// gets one slot per name in NAME_CACHE_KEYS. name_cache.cpp reuses the macro name to assign those
// slots, which is why it is undefined right after use.
#define NAME_CACHE_KEY_VALUE(field, text) mrb_value field;
    // Only the Hash-key list is expanded here, so names used only by id, such as angle or iv_x,
    // get no slot in key. After filling, g_names.key.x holds mrb_symbol_value(g_names.x), ready to
    // pass to a Hash lookup without building a symbol value per call.
    NAME_CACHE_KEYS(NAME_CACHE_KEY_VALUE)
#undef NAME_CACHE_KEY_VALUE
};

// One struct holds the interned id of every name in both lists, plus the key group. The field name
// is the C++ handle and the string is the Ruby spelling, and the two can differ: quit_requested_p
// maps to "quit_requested?", tick_count to "__tick_count__", and iv_x to "@x".
struct NameCache {
// Each X(field, text) entry becomes a plain mrb_sym member here, and the text is ignored. The
// strings are read only by name_cache_fill, which interns them into these members.
#define NAME_CACHE_ID(field, text) mrb_sym field;
    // Both lists expand into the same struct, so a field name must not appear in both lists or
    // twice in one; a duplicate fails to compile. Hash-key names therefore have an id here and a
    // symbol value in key, and both come from the same interning pass.
    NAME_CACHE_KEYS(NAME_CACHE_ID)
    NAME_CACHE_IDS(NAME_CACHE_ID)
#undef NAME_CACHE_ID
    NameCacheKeys key;  // the Hash-key group as symbol values
};

// Ids in g_names belong to the VM they were interned in. After a reboot they are stale until
// name_cache_fill runs against the new mrb_state, and using them before then would look up the
// wrong names.
extern NameCache g_names;  // process-wide; valid from name_cache_fill until the VM closes

// The fill runs in two passes: it first interns every name in both lists, then builds each key
// value from the id just stored. Calling it again on the same VM yields the same ids, because
// interning an existing name returns its existing symbol.
void name_cache_fill(mrb_state* mrb);  // interns every name into g_names (creates missing symbols)
