// Main-thread loop and shutdown: after start-up the main thread renders until the simulation ends.
// Main thread.
#pragma once

struct MessageBuffer;

[[noreturn]] void engine_main_loop();     // renders until FrameSync.quit, shuts down, exit code 0
void engine_shutdown();                   // the shutdown sequence, once, after the simulation thread ended
int render_release_buffer(MessageBuffer* buffer);  // back to the pool like msgbuf_release; returns 1
