// SPDX-License-Identifier: Apache-2.0
/*
 * The sparse array: a tree of 4096-way nodes indexed by 12-bit groups of a
 * size_t index. Small indexes need one node; any 64-bit index at most six.
 */
#include <cstdint>

#include <korvid/crypto.h>

#include "crypto/internal/sparse_array.h"

namespace {

// Maps size_t indexes to non-null pointers through a tree whose height grows with the largest
// index ever set. Each node is a zeroed array of 4096 pointers. Interior levels point to children
// and level 0 holds the values, with the index split into 12-bit digits and the top digit at the
// root. kvd_sa_set raises the root and creates nodes on demand. kvd_sa_get walks down and returns
// null at any missing node or slot. Storing null clears a slot but frees no node, and values are
// freed only by kvd_sa_free_leaves.
constexpr unsigned int node_bits = 12;
constexpr size_t node_size = size_t{1} << node_bits;
constexpr size_t node_mask = node_size - 1;
// The ceiling of the size_t bit width over 12: six levels for 64 bits and three for 32.
constexpr int max_levels = (static_cast<int>(sizeof(size_t)) * 8 + node_bits - 1) / node_bits;

using Node = void *;

} // namespace

// levels is the tree height and is 0 before the first set. top is the largest index ever set and
// never decreases. nelem counts non-null values. nodes is the root.
struct kvd_sa_st {
    int levels;
    size_t top;
    size_t nelem;
    Node *nodes;
};

namespace {

Node *new_node()
{
    return static_cast<Node *>(KORVID_zalloc(sizeof(Node) * node_size));
}

int levels_for(size_t n)
{
    // Finds the smallest height whose digits cover n. For example, n = 5000 needs two levels,
    // because 5000 >> 12 is 1 and 5000 >> 24 is 0.
    int levels = 1;
    while (levels < max_levels && (n >> (node_bits * static_cast<unsigned int>(levels))) != 0)
        levels++;
    return levels;
}

size_t slot_of(size_t n, int level)
{
    return (n >> (node_bits * static_cast<unsigned int>(level))) & node_mask;
}

/* Calls leaf for every non-null value below node, in ascending index order. */
template <class Leaf>
void walk(Node *node, int level, size_t prefix, Leaf &leaf)
{
    for (size_t i = 0; i < node_size; i++) {
        if (node[i] == nullptr)
            continue;
        // Rebuilds the index by appending this node's digit to the digits above it.
        size_t idx = (prefix << node_bits) | i;
        if (level == 0)
            leaf(idx, node[i]);
        else
            walk(static_cast<Node *>(node[i]), level - 1, idx, leaf);
    }
}

/* Frees every node below and including node; free_values also frees the values in the leaves. */
void free_nodes(Node *node, int level, bool free_values)
{
    for (size_t i = 0; i < node_size; i++) {
        if (node[i] == nullptr)
            continue;
        if (level > 0)
            free_nodes(static_cast<Node *>(node[i]), level - 1, free_values);
        else if (free_values)
            KORVID_free(node[i]);
    }
    KORVID_free(node);
}

void sa_free(KVD_SA *sa, bool free_values)
{
    if (sa == nullptr)
        return;
    // The root sits at level levels - 1, so the recursion knows which level holds values.
    if (sa->nodes != nullptr)
        free_nodes(sa->nodes, sa->levels - 1, free_values);
    KORVID_free(sa);
}

template <class Leaf>
void sa_doall(const KVD_SA *sa, Leaf leaf)
{
    if (sa->nodes != nullptr)
        walk(sa->nodes, sa->levels - 1, 0, leaf);
}

} // namespace

extern "C" {

KVD_SA *kvd_sa_new(void)
{
    return static_cast<KVD_SA *>(KORVID_zalloc(sizeof(KVD_SA)));
}

void kvd_sa_free(KVD_SA *sa)
{
    sa_free(sa, false);
}

void kvd_sa_free_leaves(KVD_SA *sa)
{
    sa_free(sa, true);
}

size_t kvd_sa_num(const KVD_SA *sa)
{
    return sa == nullptr ? 0 : sa->nelem;
}

void *kvd_sa_get(const KVD_SA *sa, size_t n)
{
    // These are shortcuts: no value lies above top, and a zero nelem means every slot is null even
    // when nodes remain.
    if (sa == nullptr || sa->nelem == 0 || n > sa->top)
        return nullptr;
    Node *p = sa->nodes;
    for (int level = sa->levels - 1; level > 0; level--) {
        p = static_cast<Node *>(p[slot_of(n, level)]);
        if (p == nullptr)
            return nullptr;
    }
    return p[n & node_mask];
}

int kvd_sa_set(KVD_SA *sa, size_t n, void *val)
{
    if (sa == nullptr)
        return 0;
    /* Grow upwards: the old tree becomes slot 0 of a new top node. */
    for (int needed = levels_for(n); sa->levels < needed; sa->levels++) {
        // Each new root keeps the old tree in slot 0, because every stored index has a zero digit
        // at the new level. On the first set, the old root is null. If allocation fails, the
        // levels already added remain.
        Node *p = new_node();
        if (p == nullptr)
            return 0;
        p[0] = sa->nodes;
        sa->nodes = p;
    }
    if (n > sa->top)
        sa->top = n;

    Node *p = sa->nodes;
    for (int level = sa->levels - 1; level > 0; level--) {
        size_t i = slot_of(n, level);
        if (p[i] == nullptr) {
            p[i] = new_node();
            if (p[i] == nullptr)
                return 0;
        }
        p = static_cast<Node *>(p[i]);
    }
    Node &slot = p[n & node_mask];
    // nelem changes only when a slot switches between null and non-null, so overwriting one value
    // with another leaves it unchanged.
    if (slot == nullptr && val != nullptr)
        sa->nelem++;
    else if (slot != nullptr && val == nullptr)
        sa->nelem--;
    slot = val;
    return 1;
}

void kvd_sa_doall(const KVD_SA *sa, void (*leaf)(size_t, void *))
{
    // Wraps the C callback in a lambda for the template walker.
    sa_doall(sa, [leaf](size_t i, void *v) { leaf(i, v); });
}

void kvd_sa_doall_arg(const KVD_SA *sa, void (*leaf)(size_t, void *, void *), void *arg)
{
    sa_doall(sa, [leaf, arg](size_t i, void *v) { leaf(i, v, arg); });
}

} // extern "C"
