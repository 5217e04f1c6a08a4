// OutputsArray natives and the collector: a collection that lives across ticks, cleared and refilled
// one new Hash at a time, lets mruby's incremental collector free the Hashes of earlier ticks.
#include "draw/outputs_natives.h"

#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/gc.h>
#include <mruby/variable.h>

#include "script_host/mruby_compat.h"

namespace {

TEST(OutputsNatives, ACollectionRefilledOneHashAtATimeDoesNotKeepEarlierTicksHashes)
{
    mrb_state* mrb = mrb_open();
    ASSERT_NE(mrb, nullptr);
    script_compat_register(mrb);
    mrb_value out;
    ASSERT_TRUE(script_eval(mrb, "module QVK; class OutputsArray < Array; end; end", "outputs_test", &out));
    outputs_register_natives(mrb);
    // Survives a full collection, as every collection has after the game's first ticks: black.
    ASSERT_TRUE(script_eval(mrb, "$sprites = QVK::OutputsArray.new", "outputs_test", &out));
    mrb_full_gc(mrb);
    const size_t before = mrb->gc.live;

    // 300 ticks of 1,000 new sprite Hashes (2,000 objects with their path Strings). Before the
    // array-wide barrier every one of them stayed: the mark phase never ended.
    size_t most = 0;
    for (int tick = 0; tick < 300; ++tick) {
        ASSERT_TRUE(script_eval(mrb,
                                "$sprites.clear\n"
                                "1000.times { |i| $sprites.add_dwim({ x: i, y: 0, w: 8, h: 8, path: 'sprites/s.png' }) }",
                                "outputs_test", &out));
        if (mrb->gc.live > most) most = mrb->gc.live;
    }
    EXPECT_EQ(RARRAY_LEN(mrb_gv_get(mrb, mrb_intern_lit(mrb, "$sprites"))), 1000);
    // A few ticks' worth at most lie between the collector's cycles; 300 ticks' worth is 600,000.
    EXPECT_LT(most - before, 60000u) << "live objects peaked at " << most << " (" << before << " before)";
    mrb_close(mrb);
}

}  // namespace
