// The one FrameSync of the process, shared by the main (render) thread and the simulation thread.
#include "engine/frame_sync.h"

FrameSync g_frame_sync;
