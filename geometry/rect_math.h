// Rect arithmetic shared by the geometry natives: anchored edges and the tolerance intersection test
// in single precision, and the per-call native quad tree behind find_collisions and
// each_intersect_rect. No script values here: the natives read rects and hand plain numbers in.
// Any thread; a QuadTree belongs to the call that built it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct RectF {
    float x, y, w, h;
    float anchor_x, anchor_y;
};

struct RectEdges {
    float left, bottom, right, top;
};

RectEdges rect_edges(const RectF& r);                                   // left = x - anchor_x*w, bottom = y - anchor_y*h, right/top add w/h
bool rect_intersects(const RectF& a, const RectF& b, float tolerance);  // apart only by a strict ">" beyond the tolerance on one axis; NaN never excludes

// One rect of a native quad tree: its box (anchors never apply) and who it stands for.
struct QuadTreeItem {
    float x, y, w, h;
    uint64_t identity;  // equal identities are the same script value, never reported against itself
    int32_t next;       // next item stored at the same node, -1 at the end
};

struct QuadTreeNode {
    float x, y, w, h;
    int32_t first_child;  // index of child 0 (children 0..3 are consecutive), -1 until created
    int32_t items_head;   // first stored item, -1 when none
    int32_t items_tail;
};

// Nodes and items live in two vectors and link by index, so the whole tree is freed at once.
struct QuadTree {
    std::vector<QuadTreeNode> nodes;
    std::vector<QuadTreeItem> items;
};

// Insertion stops descending this many levels below the root (a rect of size 0 fits into a child at
// every depth); the smallest node is then 1/4096 of the root on each side.
constexpr int QUADTREE_MAX_DEPTH = 12;

void quadtree_build(QuadTree* tree);  // root over tree->items (must be non-empty), items inserted in order
bool quadtree_touches(const QuadTreeItem& a, float x, float y, float w, float h);  // closed box test: touching edges count
int32_t quadtree_find_first(const QuadTree& tree, const QuadTreeItem& query);     // first touching item of another identity, -1 when none

// Visits every stored item that touches query and is not the same identity, in tree order.
// visit returns false to stop the walk early. The tree must not change during the walk.
template <typename Visit>
void quadtree_each_touching(const QuadTree& tree, const QuadTreeItem& query, Visit&& visit);

// ---- template implementation ----

template <typename Visit>
bool quadtree_walk_node(const QuadTree& tree, int32_t node_index, const QuadTreeItem& query, Visit& visit)
{
    const QuadTreeNode& node = tree.nodes[static_cast<size_t>(node_index)];
    if (!quadtree_touches(query, node.x, node.y, node.w, node.h)) return true;
    for (int32_t i = node.items_head; i >= 0; i = tree.items[static_cast<size_t>(i)].next) {
        const QuadTreeItem& item = tree.items[static_cast<size_t>(i)];
        if (item.identity != query.identity && quadtree_touches(query, item.x, item.y, item.w, item.h)) {
            if (!visit(i)) return false;
        }
    }
    if (node.first_child < 0) return true;
    for (int32_t c = 0; c < 4; ++c) {
        if (!quadtree_walk_node(tree, node.first_child + c, query, visit)) return false;
    }
    return true;
}

template <typename Visit>
void quadtree_each_touching(const QuadTree& tree, const QuadTreeItem& query, Visit&& visit)
{
    if (tree.nodes.empty()) return;
    quadtree_walk_node(tree, 0, query, visit);
}
