// Sound layer over OpenAL: device set-up and teardown. Main thread for init and quit.
#pragma once

bool audio_init();   // opens the device and context; false is fatal at start-up
void audio_quit();   // stops every source, frees buffers, closes the device
