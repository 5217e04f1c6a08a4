// Image loading over arbitrary files: the size probe and the full decode to RGBA.
#include "fuzz_env.h"
#include "render/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_env::put("fuzz.img", data, size);
    int w = 0, h = 0;
    image_read_size("fuzz.img", &w, &h);
    uint8_t* pixels = image_load_rgba("fuzz.img", &w, &h);
    if (pixels) {
        volatile uint8_t last = pixels[(size_t)w * (size_t)h * 4 - 1];  // the whole image is there
        (void)last;
        image_free(pixels);
    }
    return 0;
}
