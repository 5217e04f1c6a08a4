// Image loading over arbitrary files: the size probe, the full decode to RGBA, and the reason a file
// that is not loaded gives (the PNG explanation runs LodePNG's decoder over the same bytes).
#include <cstring>

#include "fuzz_env.h"
#include "render/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_env::put("fuzz.img", data, size);
    int w = 0, h = 0;
    image_read_size("fuzz.img", &w, &h);
    ImageFailure why;
    uint8_t* pixels = image_load_rgba_why("fuzz.img", &w, &h, &why);
    if (pixels) {
        volatile uint8_t last = pixels[(size_t)w * (size_t)h * 4 - 1];  // the whole image is there
        (void)last;
        image_free(pixels);
    } else {
        // A whole, terminated reason and advice for every refusal.
        volatile size_t said = strlen(why.reason) + strlen(why.advice);
        (void)said;
        if (why.kind == IMAGE_FAILED_NOTHING) __builtin_trap();
    }
    return 0;
}
