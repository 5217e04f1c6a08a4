// Heap watch: when a step's live-object count calls for a full collection.
#include "script_host/heap_watch.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Each case sets the base by hand and feeds one count. A step is due only when the count exceeds
// growth times the larger of the base and the floor: at growth 4, 400,000 against 100,000 is not
// due, while 400,001 is. A count below the base becomes the new base. Growth 0 never collects, and
// neither does a product that would overflow size_t.
TEST(HeapWatch, CollectsPastTheFactorOfTheSmallestCountSinceTheLastCollection)
{
    struct Case {
        const char* name;
        size_t base;       // the watch's base before the step
        size_t live;       // the step's count
        uint32_t growth;
        bool due;
        size_t base_after;
    };
    const size_t floor = HEAP_WATCH_MIN_BASE;
    const Case cases[] = {
        {"within the factor", 100000, 400000, 4, false, 100000},
        {"past the factor", 100000, 400001, 4, true, 100000},
        {"a small heap counts as the floor", 10000, 4 * floor, 4, false, 10000},
        {"past the floor's factor", 10000, 4 * floor + 1, 4, true, 10000},
        {"a smaller count lowers the base", 300000, 120000, 4, false, 120000},
        {"growth 0 never collects", 100000, SIZE_MAX, 0, false, 100000},
        {"growth 1 collects on any growth past the base", 100000, 100001, 1, true, 100000},
        {"a factor that would overflow never collects", SIZE_MAX / 2, SIZE_MAX, 4, false, SIZE_MAX / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeapWatch w{};
        w.base = c.base;
        EXPECT_EQ(heap_watch_note(&w, c.live, c.growth), c.due);
        EXPECT_EQ(w.base, c.base_after);
    }
}

// A collection replaces the base with the live count it reports, so the last call wins at 65,000.
// It also adds up count and time: 3,000,000 plus 1,000,000 ns gives 4,000,000 in total and
// 3,000,000 as the longest. Exactly four times the new base is then still within the factor.
TEST(HeapWatch, ACollectionSetsTheBaseAndIsCounted)
{
    HeapWatch w{};
    w.base = 60000;
    ASSERT_TRUE(heap_watch_note(&w, 250000, 4));
    heap_watch_collected(&w, 70000, 3000000);
    heap_watch_collected(&w, 65000, 1000000);
    EXPECT_EQ(w.base, 65000u);
    EXPECT_EQ(w.collections, 2u);
    EXPECT_EQ(w.total_ns, 4000000u);
    EXPECT_EQ(w.longest_ns, 3000000u);
    EXPECT_FALSE(heap_watch_note(&w, 4 * 65000, 4));
}

}  // namespace
