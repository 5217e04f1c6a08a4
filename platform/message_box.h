// Error message box for a person to read and close, shown from a process of its own, so that the
// engine can stop waiting for it (a quit signal) and leave none of its processes behind. Called by
// the start-up failure report (main thread, or the simulation thread when a reboot fails).
#pragma once

enum PlatformBoxResult {
    PLATFORM_BOX_CLOSED = 0,  // shown, then closed by a person
    PLATFORM_BOX_NOT_SHOWN,   // no box: no process could be made, or the box could not be shown
    PLATFORM_BOX_GIVEN_UP,    // give_up answered true while it was shown: the box's processes were ended
};

// Shows title and message in an error box and waits until a person closes it, or until give_up (asked
// every 20 ms; may be null) answers true: then the box's processes are ended and waited for before
// it returns. The box's process takes the default signal dispositions with no signal blocked, and it
// and every process it starts end with the calling thread. Returns a PlatformBoxResult.
int platform_show_error_box(const char* title, const char* message, bool (*give_up)());
