// Anchored rect edges, the tolerance intersection test and the native quad tree.
// Pure arithmetic in single precision except where the tree's box sizes ask for double sums.
// Any thread; no state.
#include "geometry/rect_math.h"

#include <cmath>

// Anchors are fractions of the size, so x=10, w=4, anchor_x=0.5 gives left 8 and right 12, and
// anchor 0 puts x on the left edge.
RectEdges rect_edges(const RectF& r)
{
    RectEdges e;
    e.left = r.x - r.anchor_x * r.w;
    e.bottom = r.y - r.anchor_y * r.h;
    e.right = e.left + r.w;
    e.top = e.bottom + r.h;
    return e;
}

// Each edge is pulled inward by t, so a positive t needs more than 2t of overlap and a negative t
// accepts gaps up to 2|t|. With a spanning 0..10, b spanning 9..20 and t=1, 9+1 > 10-1 makes them
// apart, while t=0 lets them intersect. Edges that only touch intersect at t=0.
bool rect_intersects(const RectF& a, const RectF& b, float t)
{
    RectEdges ea = rect_edges(a);
    RectEdges eb = rect_edges(b);
    if (eb.left + t > ea.right - t || ea.left + t > eb.right - t) return false;
    if (eb.bottom + t > ea.top - t || ea.bottom + t > eb.top - t) return false;
    return true;
}

bool quadtree_touches(const QuadTreeItem& q, float x, float y, float w, float h)
{
    if (q.x > x + w || x > q.x + q.w) return false;
    if (q.y > y + h || y > q.y + q.h) return false;
    return true;
}

// Inclusive on every side: an item lying on a child boundary goes to the first child tested, and
// an item crossing a midline fits no child.
static bool quadtree_contains(const QuadTreeNode& n, const QuadTreeItem& item)
{
    return n.x <= item.x && item.x + item.w <= n.x + n.w && n.y <= item.y && item.y + item.h <= n.y + n.h;
}

// The sizes are summed in double and rounded to float once, here; a new node has no children and
// an empty item list.
static QuadTreeNode quadtree_node(double x, double y, double w, double h)
{
    QuadTreeNode n;
    n.x = static_cast<float>(x);
    n.y = static_cast<float>(y);
    n.w = static_cast<float>(w);
    n.h = static_cast<float>(h);
    n.first_child = -1;
    n.items_head = -1;
    n.items_tail = -1;
    return n;
}

// Does nothing when the children already exist. The parent is copied by value because the
// push_backs may reallocate nodes. Children are the lower-left, lower-right (+x), upper-left (+y)
// and upper-right quarters; a root at x=0 with w=100 gives children at x 0 and 50, each 50 wide.
static void quadtree_give_children(QuadTree* tree, size_t node_index)
{
    if (tree->nodes[node_index].first_child >= 0) return;
    const QuadTreeNode parent = tree->nodes[node_index];
    double hw = static_cast<double>(parent.w) / 2.0;
    double hh = static_cast<double>(parent.h) / 2.0;
    double x = parent.x;
    double y = parent.y;
    int32_t first = static_cast<int32_t>(tree->nodes.size());
    tree->nodes.push_back(quadtree_node(x, y, hw, hh));
    tree->nodes.push_back(quadtree_node(x + hw, y, hw, hh));
    tree->nodes.push_back(quadtree_node(x, y + hh, hw, hh));
    tree->nodes.push_back(quadtree_node(x + hw, y + hh, hw, hh));
    tree->nodes[node_index].first_child = first;
}

// Appending at the tail keeps each node's items in insertion order; the new item's next is reset
// because it becomes the tail.
static void quadtree_store(QuadTree* tree, size_t node_index, int32_t item_index)
{
    QuadTreeNode& node = tree->nodes[node_index];
    tree->items[static_cast<size_t>(item_index)].next = -1;
    if (node.items_tail < 0) {
        node.items_head = item_index;
    } else {
        tree->items[static_cast<size_t>(node.items_tail)].next = item_index;
    }
    node.items_tail = item_index;
}

// Each visited node gets its four children even when the item fits none of them. The item goes
// down into the first child that wholly contains it and stays at the deepest node reached, at most
// QUADTREE_MAX_DEPTH levels down.
static void quadtree_insert(QuadTree* tree, int32_t item_index)
{
    const QuadTreeItem item = tree->items[static_cast<size_t>(item_index)];
    size_t current = 0;
    for (int depth = 0; depth < QUADTREE_MAX_DEPTH; ++depth) {
        quadtree_give_children(tree, current);
        size_t first = static_cast<size_t>(tree->nodes[current].first_child);
        size_t next = current;
        for (size_t c = 0; c < 4; ++c) {
            if (quadtree_contains(tree->nodes[first + c], item)) {
                next = first + c;
                break;
            }
        }
        if (next == current) break;
        current = next;
    }
    quadtree_store(tree, current, item_index);
}

// Empty items leave nodes empty, so quadtree_each_touching returns at once. The bounds start from
// item 0, which the loop then reads again without effect.
void quadtree_build(QuadTree* tree)
{
    tree->nodes.clear();
    if (tree->items.empty()) return;
    float min_x = tree->items[0].x;
    float min_y = tree->items[0].y;
    float max_right = tree->items[0].x + tree->items[0].w;
    float max_top = tree->items[0].y + tree->items[0].h;
    for (const QuadTreeItem& item : tree->items) {
        if (item.x < min_x) min_x = item.x;
        if (item.y < min_y) min_y = item.y;
        if (item.x + item.w > max_right) max_right = item.x + item.w;
        if (item.y + item.h > max_top) max_top = item.y + item.h;
    }
    // The root reaches from the smallest corner by the magnitudes of both ends, so it holds every
    // item wherever the origin lies (it is usually larger than the items' extent).
    double w = std::fabs(static_cast<double>(max_right)) + std::fabs(static_cast<double>(min_x));
    double h = std::fabs(static_cast<double>(max_top)) + std::fabs(static_cast<double>(min_y));
    tree->nodes.reserve(tree->items.size() * 4 + 1);
    tree->nodes.push_back(quadtree_node(min_x, min_y, w, h));
    // Insertion order fixes the order of each node's list and so the visit order.
    for (size_t i = 0; i < tree->items.size(); ++i) quadtree_insert(tree, static_cast<int32_t>(i));
}

// The visitor stops the walk at the first match, so the result comes first in tree order: a node's
// own items before its children, children 0 to 3. It is not necessarily the lowest index.
int32_t quadtree_find_first(const QuadTree& tree, const QuadTreeItem& query)
{
    int32_t hit = -1;
    quadtree_each_touching(tree, query, [&hit](int32_t index) {
        hit = index;
        return false;
    });
    return hit;
}
