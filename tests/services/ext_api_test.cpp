// The extension API table against its lookup, and the pixel upload helper's refusal outside the
// simulation thread.
#include "services/ext_api.h"

#include "engine/msgbuf.h"

#include <gtest/gtest.h>

#include <cstdint>

// Declared with C linkage so the test can call the upload helper directly, without going through
// the API table.
extern "C" void vmx_upload_pixel_array(const char* name, int w, int h, const void* rgba);

namespace {

// NAME_OF turns each VMX_API_LIST entry into the string of its first argument, so NAMES holds one
// name per entry in list order; the loop below treats that order as slot order.
#define NAME_OF(name, symbol) #name,
const char* const NAMES[] = {VMX_API_LIST(NAME_OF)};
#undef NAME_OF

TEST(ExtensionApi, EverySlotHoldsWhatTheLookupAnswersForItsName)
{
    const ExtensionApi* api = extension_api_fill();
    // Pinning the entry count at 506 makes any added or removed entry fail here, which forces the
    // fixed slot indices further down to be rechecked.
    ASSERT_EQ(506u, sizeof NAMES / sizeof NAMES[0]);
    for (int i = 0; i < VMX_API_SLOT_COUNT; i++) {
        EXPECT_NE(nullptr, api->slots[i]) << NAMES[i];
        EXPECT_EQ(extension_api_lookup(NAMES[i]), api->slots[i]) << "slot " << i << " " << NAMES[i];
    }
    struct Fixed {
        int slot;
        const char* name;
    };
    // The loop above would still pass if the list were reordered; these pairs pin particular names
    // to particular slot numbers.
    const Fixed fixed[] = {{0, "mrb_raise"}, {10, "mrb_get_args"}, {13, "vmx_free_foreign_object"},
                           {24, "vmx_log_write"}, {25, "mrb_Float"}, {345, "mrb_yield_with_class"},
                           {346, "mrbc_cleanup_local_variables"}, {351, "mrb_obj_value"}, {356, "SDL_GetPlatform"},
                           {474, "SDL_wcsstr"}, {475, "PHYSFS_close"}, {494, "vmx_android_get_jni_env"},
                           {497, "SDL_ThreadID"}, {505, "SDL_GetTicks"}};
    for (const Fixed& f : fixed) EXPECT_EQ(extension_api_lookup(f.name), api->slots[f.slot]) << f.name;
    EXPECT_EQ(VMX_SLOT_mrb_get_args, 10);
    // Near misses (a dropped letter, a different case, a longer name) and unlisted names all
    // answer nullptr, so the lookup matches whole names exactly.
    for (const char* unknown : {"", "mrb_get_arg", "MRB_GET_ARGS", "mrb_open_gems", "dlopen"}) {
        EXPECT_EQ(nullptr, extension_api_lookup(unknown)) << unknown;
    }
    EXPECT_EQ(nullptr, extension_api_lookup(nullptr));
}

TEST(ExtensionApi, PixelUploadOutsideTheSimulationThreadWritesNothing)
{
    MessageBuffer* buffer = msgbuf_acquire();
    ASSERT_NE(nullptr, buffer);
    MessageBuffer* saved = current_command_buffer;
    current_command_buffer = buffer;
    // Comparing the buffer length before and after the call shows that the refused upload appended
    // nothing to the installed command buffer.
    const uint64_t before = buffer->length;
    const uint32_t pixels[4] = {0xff0000ffu, 0xff00ff00u, 0xffff0000u, 0xffffffffu};
    vmx_upload_pixel_array("from_another_thread", 2, 2, pixels);
    EXPECT_EQ(before, buffer->length);
    // The previous buffer is restored before this one is released, so the global never points at a
    // released buffer.
    current_command_buffer = saved;
    msgbuf_release(buffer);
}

}  // namespace
