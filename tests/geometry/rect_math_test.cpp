// Anchored edges, the tolerance test and the native quad tree against a brute-force search.
#include "geometry/rect_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <utility>

namespace {

// Checks rect_intersects against a table of edge, tolerance and NaN cases, and checks the quad
// tree built by quadtree_build against a brute-force scan. item fills a QuadTreeItem from a
// position, a size and an id, with -1 in its last field. Each tree test fills tree.items, calls
// quadtree_build, then asks quadtree_each_touching (whose callbacks here always return true) or
// quadtree_find_first which items touch a query item.
QuadTreeItem item(float x, float y, float w, float h, uint64_t id)
{
    return QuadTreeItem{x, y, w, h, id, -1};
}

TEST(RectMath, IntersectionTable)
{
    struct Case {
        RectF b;
        float tolerance;
        bool expected;
    } const cases[] = {
        {{10, 0, 10, 10, 0, 0}, 0.1f, false},
        {{10, 0, 10, 10, 0, 0}, 0.0f, true},
        {{9.5f, 0, 10, 10, 0, 0}, 0.1f, true},
        {{9.8f, 0, 10, 10, 0, 0}, 0.1f, false},
        {{15, 5, 10, 10, 0.5f, 0.5f}, 0.0f, true},
        {{11, 0, 10, 10, 0, 0}, -1.0f, true},
        {{NAN, 0, 10, 10, 0, 0}, 0.1f, true},
    };
    const RectF a = {0, 0, 10, 10, 0, 0};
    // Against a, which spans 0 to 10 on each axis, a box starting at x 10 counts as intersecting
    // with tolerance 0 but not with 0.1; a tolerance of -1 still counts a box one unit away; a NaN
    // x is expected to count as intersecting.
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, rect_intersects(a, c.b, c.tolerance)) << "x " << c.b.x << " t " << c.tolerance;
    }
}

TEST(RectMath, RootBoxSpansFromTheSmallestCornerByMagnitudes)
{
    QuadTree tree;
    tree.items = {item(10, 20, 5, 5, 1), item(95, 30, 5, 5, 2)};
    quadtree_build(&tree);
    ASSERT_FALSE(tree.nodes.empty());
    // The expected root corner is the smaller item corner on each axis, (10, 20); its expected
    // size, 110 by 55, is larger than the 90 by 15 the two items cover.
    EXPECT_FLOAT_EQ(10.0f, tree.nodes[0].x);
    EXPECT_FLOAT_EQ(20.0f, tree.nodes[0].y);
    EXPECT_FLOAT_EQ(110.0f, tree.nodes[0].w);
    EXPECT_FLOAT_EQ(55.0f, tree.nodes[0].h);
}

TEST(RectMath, PointsStopAtTheDepthLimit)
{
    QuadTree tree;
    // Fifty zero-size items at the same point can never be split apart, so building must stop at
    // QUADTREE_MAX_DEPTH: at most one root plus four nodes per level.
    for (int i = 0; i < 50; ++i) tree.items.push_back(item(3, 3, 0, 0, static_cast<uint64_t>(i + 1)));
    tree.items.push_back(item(0, 0, 1000, 1000, 999));
    quadtree_build(&tree);
    EXPECT_LE(tree.nodes.size(), static_cast<size_t>(1 + 4 * QUADTREE_MAX_DEPTH));
    QuadTreeItem probe = item(3, 3, 0, 0, 12345);
    std::set<int32_t> hits;
    quadtree_each_touching(tree, probe, [&](int32_t hit) {
        hits.insert(hit);
        return true;
    });
    // A zero-size query at (3, 3) must still touch all 50 points and the 1000-square box.
    EXPECT_EQ(51u, hits.size());
}

TEST(RectMath, TreeSearchesAgreeWithBruteForce)
{
    // A fixed seed makes the 2000 items the same on every run.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> pos(-500.0f, 500.0f);
    std::uniform_real_distribution<float> size(0.0f, 30.0f);
    QuadTree tree;
    for (int i = 0; i < 2000; ++i) tree.items.push_back(item(pos(rng), pos(rng), size(rng), size(rng), static_cast<uint64_t>(i)));
    quadtree_build(&tree);
    size_t mismatched = 0;
    for (size_t i = 0; i < tree.items.size(); ++i) {
        const QuadTreeItem& q = tree.items[i];
        std::set<int32_t> expected;
        for (size_t j = 0; j < tree.items.size(); ++j) {
            const QuadTreeItem& o = tree.items[j];
            // The query item itself is left out (i != j), so the tree search is expected to leave
            // it out too.
            if (i != j && quadtree_touches(q, o.x, o.y, o.w, o.h)) expected.insert(static_cast<int32_t>(j));
        }
        std::set<int32_t> found;
        quadtree_each_touching(tree, q, [&](int32_t hit) {
            found.insert(hit);
            return true;
        });
        int32_t first = quadtree_find_first(tree, q);
        // quadtree_find_first may return any touching item, but -1 exactly when none touch.
        bool first_ok = expected.empty() ? first == -1 : expected.count(first) == 1;
        // Counting mismatches instead of failing per item gives one failure with one number.
        if (found != expected || !first_ok) ++mismatched;
    }
    EXPECT_EQ(0u, mismatched);
}

}  // namespace
