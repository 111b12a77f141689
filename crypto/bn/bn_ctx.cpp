// SPDX-License-Identifier: Apache-2.0
/*
 * Scratch contexts: a pool of temporaries in blocks of 16 handed out in
 * nested frames, so inner loops allocate nothing once the pool has grown.
 */
#include <cstring>

#include <korvid/crypto.h>

#include "crypto/bn/bn_local.h"
#include "crypto/internal/err.h"

namespace {

// Each pool block allocates this many temporaries at once.
constexpr int pool_block = 16;

// Blocks are doubly linked, so that pool_release_n can step the cursor back.
struct Pool_item {
    BIGNUM vals[pool_block];
    Pool_item *prev, *next;
};

// used counts temporaries handed out, and size counts those allocated, always a multiple of 16.
// current points at the block holding the most recently handed-out temporary.
struct Pool {
    Pool_item *head, *current, *tail;
    unsigned used, size;
};

// indexes keeps the context's used count saved by each open BN_CTX_start; depth is the number of
// open frames.
struct Frame_stack {
    unsigned *indexes;
    unsigned depth, size;
};

} // namespace

// err_stack counts starts made after a failure, so the matching ends unwind without touching the
// frame stack. too_many blocks further gets once pool growth has failed, and BN_CTX_end clears it.
struct bignum_ctx {
    Pool pool;
    Frame_stack stack;
    unsigned used;
    int err_stack;
    int too_many;
    int flags;
    KVD_LIB_CTX *libctx;
};

namespace {

// Only values whose words were allocated are freed. current serves as scratch while walking the
// list.
void pool_release(Pool *p)
{
    while (p->head != nullptr) {
        for (BIGNUM &b : p->head->vals) {
            if (b.words != nullptr)
                BN_clear_free(&b);
        }
        p->current = p->head->next;
        KORVID_free(p->head);
        p->head = p->current;
    }
}

BIGNUM *pool_get(Pool *p, int flag)
{
    // A block is allocated only when every temporary is in use, and its first value is returned at
    // once. Blocks are kept until BN_CTX_free.
    if (p->used == p->size) {
        auto *item = static_cast<Pool_item *>(KORVID_malloc(sizeof(Pool_item)));
        if (item == nullptr) {
            KVD_RAISE_FN(ERR_LIB_BN, ERR_R_MALLOC_FAILURE, "BN_POOL_get");
            return nullptr;
        }
        for (BIGNUM &b : item->vals) {
            b = BIGNUM{nullptr, 0, 0, 0, flag};
        }
        item->prev = p->tail;
        item->next = nullptr;
        if (p->head == nullptr)
            p->head = p->current = p->tail = item;
        else {
            p->tail->next = item;
            p->tail = item;
            p->current = item;
        }
        p->size += pool_block;
        p->used++;
        return item->vals;
    }
    // Reuse: at used = 0 the cursor rewinds to head, and at a multiple of 16 it steps into the
    // next block, which exists because size > used. Example: used = 16 with size = 32 returns
    // vals[0] of the second block.
    if (p->used == 0)
        p->current = p->head;
    else if (p->used % pool_block == 0)
        p->current = p->current->next;
    return p->current->vals + (p->used++ % pool_block);
}

/* Steps the cursor back so it rests on the block of the last item still in use. */
void pool_release_n(Pool *p, unsigned num)
{
    for (; num != 0; num--) {
        // Leaving a block start (i = 16, 32, …) steps back one block. At i = 0 the cursor stays
        // put, and pool_get rewinds to head anyway.
        unsigned i = --p->used;
        if (i % pool_block == 0 && i != 0)
            p->current = p->current->prev;
    }
}

bool stack_push(Frame_stack *st, unsigned idx)
{
    if (st->depth == st->size) {
        // The index array grows by half each time, starting at 32 entries.
        unsigned newsize = st->size != 0 ? st->size * 3 / 2 : 32;
        auto *p = static_cast<unsigned *>(KORVID_malloc(sizeof(unsigned) * newsize));
        if (p == nullptr) {
            KVD_RAISE_FN(ERR_LIB_BN, ERR_R_MALLOC_FAILURE, "BN_STACK_push");
            return false;
        }
        if (st->depth != 0)
            std::memcpy(p, st->indexes, sizeof(unsigned) * st->depth);
        KORVID_free(st->indexes);
        st->indexes = p;
        st->size = newsize;
    }
    st->indexes[st->depth++] = idx;
    return true;
}

BN_CTX *ctx_new(KVD_LIB_CTX *libctx, int flags)
{
    auto *ret = static_cast<BN_CTX *>(KORVID_zalloc(sizeof(BN_CTX)));
    if (ret == nullptr) {
        KVD_RAISE_FN(ERR_LIB_BN, ERR_R_MALLOC_FAILURE, "BN_CTX_new_ex");
        return nullptr;
    }
    ret->flags = flags;
    ret->libctx = libctx;
    return ret;
}

} // namespace

extern "C" {

KORVID_API BN_CTX *BN_CTX_new_ex(KVD_LIB_CTX *ctx)
{
    return ctx_new(ctx, 0);
}

KORVID_API BN_CTX *BN_CTX_new(void)
{
    return ctx_new(nullptr, 0);
}

KORVID_API BN_CTX *BN_CTX_secure_new_ex(KVD_LIB_CTX *ctx)
{
    return ctx_new(ctx, BN_BIT_SECURE);
}

KORVID_API BN_CTX *BN_CTX_secure_new(void)
{
    return ctx_new(nullptr, BN_BIT_SECURE);
}

KORVID_API void BN_CTX_free(BN_CTX *ctx)
{
    if (ctx == nullptr)
        return;
    KORVID_free(ctx->stack.indexes);
    pool_release(&ctx->pool);
    KORVID_free(ctx);
}

KORVID_API void BN_CTX_start(BN_CTX *ctx)
{
    // After a failure a start is only counted, so that its end can undo it.
    if (ctx->err_stack != 0 || ctx->too_many != 0) {
        ctx->err_stack++;
        return;
    }
    if (!stack_push(&ctx->stack, ctx->used)) {
        KVD_RAISE_FN(ERR_LIB_BN, BN_R_TOO_MANY_TEMPORARY_VARIABLES, "BN_CTX_start");
        ctx->err_stack++;
    }
}

KORVID_API void BN_CTX_end(BN_CTX *ctx)
{
    if (ctx == nullptr)
        return;
    if (ctx->err_stack != 0) {
        ctx->err_stack--;
        return;
    }
    // Going back to the count saved at start returns every temporary taken inside the frame. Their
    // words stay allocated for reuse.
    unsigned fp = ctx->stack.indexes[--ctx->stack.depth];
    if (fp < ctx->used)
        pool_release_n(&ctx->pool, ctx->used - fp);
    ctx->used = fp;
    ctx->too_many = 0;
}

KORVID_API BIGNUM *BN_CTX_get(BN_CTX *ctx)
{
    if (ctx->err_stack != 0 || ctx->too_many != 0)
        return nullptr;
    // pool_get fails only when a new block cannot be allocated.
    BIGNUM *ret = pool_get(&ctx->pool, ctx->flags);
    if (ret == nullptr) {
        ctx->too_many = 1;
        KVD_RAISE_FN(ERR_LIB_BN, BN_R_TOO_MANY_TEMPORARY_VARIABLES, "BN_CTX_get");
        return nullptr;
    }
    // A reused value comes back zero with the constant-time flag cleared, whatever its previous
    // user left.
    BN_zero(ret);
    ret->flags &= ~BN_BIT_CONSTTIME;
    ctx->used++;
    return ret;
}

KVD_LIB_CTX *kvd_bn_get_libctx(BN_CTX *ctx)
{
    return ctx == nullptr ? nullptr : ctx->libctx;
}

} // extern "C"
