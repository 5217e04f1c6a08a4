// Sound layer over OpenAL. Main thread for init and quit; the audio sync runs on the simulation thread.
// STAND-IN: the sound layer (device, buffers, sources, decoders) replaces this; until then the engine
// runs silent and audio_init always succeeds.
#include "audio/audio.h"

bool audio_init()
{
    return true;
}

void audio_quit() {}
