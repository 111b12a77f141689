// SPDX-License-Identifier: Apache-2.0
/*
 * Memory streams. Reads never move data: they advance a separate view of
 * the unread bytes (readp), and the one move of those bytes to the front of
 * the buffer waits for the next write or buffer query.
 */
#include <cstring>

#include <korvid/bio.h>
#include <korvid/buffer.h>
#include <korvid/crypto.h>
#include <korvid/err.h>

#include "crypto/bio/bio_local.h"
#include "crypto/internal/err.h"

namespace {

// For a writable stream, buf owns the bytes and readp is a copy of its record whose data pointer
// reads advance. For a read-only stream, reads advance buf itself, and readp keeps the starting
// position for reset and seek.
struct MemViews {
    BUF_MEM *buf;   /* the owned buffer */
    BUF_MEM *readp; /* the unread bytes, a view into buf */
};

MemViews *views(BIO *b)
{
    return static_cast<MemViews *>(b->ptr);
}

bool rdonly(const BIO *b)
{
    return (b->flags & BIO_FL_MEM_RDONLY) != 0;
}

/* What reads consume: the caller's bytes themselves when read-only. */
BUF_MEM *read_view(BIO *b)
{
    return rdonly(b) ? views(b)->buf : views(b)->readp;
}

/* The record a seek or tell measures from. */
BUF_MEM *origin(BIO *b)
{
    // A writable stream seeks from the front of its buffer. A read-only one seeks from the start
    // it was given, which readp keeps.
    return rdonly(b) ? views(b)->readp : views(b)->buf;
}

// readp is only a record, not a second buffer. It is copied from buf so that both start equal.
// Each failure frees what was allocated before it. num -1 makes a read of an empty stream return
// -1 with retry set, meaning no data yet rather than end of file.
int mem_init(BIO *b, unsigned long flags)
{
    auto *bb = static_cast<MemViews *>(KORVID_zalloc(sizeof(MemViews)));
    if (bb == nullptr)
        return 0;
    bb->buf = BUF_MEM_new_ex(flags);
    if (bb->buf == nullptr) {
        KORVID_free(bb);
        return 0;
    }
    bb->readp = static_cast<BUF_MEM *>(KORVID_zalloc(sizeof(BUF_MEM)));
    if (bb->readp == nullptr) {
        BUF_MEM_free(bb->buf);
        KORVID_free(bb);
        return 0;
    }
    *bb->readp = *bb->buf;
    b->shutdown = 1;
    b->init = 1;
    b->num = -1;
    b->ptr = bb;
    return 1;
}

int mem_new(BIO *b)
{
    return mem_init(b, 0);
}

int secmem_new(BIO *b)
{
    return mem_init(b, BUF_MEM_FLAG_SECURE);
}

/* Releases the buffer if the stream owns it; the caller's bytes of a read-only stream never are. */
void mem_buf_free(BIO *b)
{
    MemViews *bb = views(b);
    if (b->shutdown == 0 || b->init == 0 || bb->buf == nullptr)
        return;
    // Clearing the data pointer is what keeps BUF_MEM_free from releasing the caller's bytes.
    if (rdonly(b))
        bb->buf->data = nullptr;
    BUF_MEM_free(bb->buf);
    bb->buf = nullptr;
}

int mem_free(BIO *b)
{
    MemViews *bb = views(b);
    if (bb == nullptr)
        return 0;
    mem_buf_free(b);
    // readp only points into buf, so freeing it releases the record and no bytes.
    KORVID_free(bb->readp);
    KORVID_free(bb);
    b->ptr = nullptr;
    return 1;
}

/* Moves the unread bytes to the front of the buffer. */
void mem_buf_sync(BIO *b)
{
    // This runs only when reads have moved readp. Example: 10 bytes written and 4 read leave readp
    // at buf+4 with length 6. memmove, which allows the overlap, moves those 6 bytes to the front,
    // and buf's length becomes 6.
    MemViews *bb = views(b);
    if (b->init != 0 && bb->readp->data != bb->buf->data) {
        std::memmove(bb->buf->data, bb->readp->data, bb->readp->length);
        bb->buf->length = bb->readp->length;
        bb->readp->data = bb->buf->data;
    }
}

int mem_read(BIO *b, char *out, int outl)
{
    BUF_MEM *bm = read_view(b);
    BIO_clear_retry_flags(b);
    // The count is clamped to what is unread, and a negative outl passes through unchanged.
    // Example: 6 unread and outl 10 give 6.
    int ret = outl >= 0 && static_cast<size_t>(outl) > bm->length ? static_cast<int>(bm->length) : outl;
    if (out != nullptr && ret > 0) {
        std::memcpy(out, bm->data, static_cast<size_t>(ret));
        bm->length -= static_cast<size_t>(ret);
        // max shrinks with data, so the view's room stays measured from its new start.
        bm->max -= static_cast<size_t>(ret);
        bm->data += ret;
    } else if (bm->length == 0) {
        // On an empty stream it returns the value set by BIO_CMD_SET_EOF_RETURN. Any nonzero value
        // also sets retry.
        ret = b->num;
        if (ret != 0)
            BIO_set_retry_read(b);
    }
    return ret;
}

int mem_write(BIO *b, const char *in, int inl)
{
    if (rdonly(b)) {
        KVD_RAISE(ERR_LIB_BIO, BIO_R_WRITE_TO_READ_ONLY_BIO);
        return -1;
    }
    BIO_clear_retry_flags(b);
    if (inl == 0)
        return 0;
    if (in == nullptr) {
        KVD_RAISE(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
        return -1;
    }
    MemViews *bb = views(b);
    // readp's length survives the sync, so blen is where the new bytes go, right after the unread
    // ones.
    const size_t blen = bb->readp->length;
    mem_buf_sync(b);
    if (BUF_MEM_grow_clean(bb->buf, blen + static_cast<size_t>(inl)) == 0)
        return -1;
    std::memcpy(bb->buf->data + blen, in, static_cast<size_t>(inl));
    *bb->readp = *bb->buf;
    return inl;
}

int mem_puts(BIO *b, const char *str)
{
    return mem_write(b, str, static_cast<int>(std::strlen(str)));
}

// It reads at most size-1 bytes, stops after the first newline and keeps it, then terminates the
// string. Example: "ab\ncd" with size 10 gives j 5, the loop stops at i 3, and the result is
// "ab\n" with a return of 3. An empty stream returns 0 with no retry, unlike mem_read.
int mem_gets(BIO *b, char *buf, int size)
{
    BUF_MEM *bm = read_view(b);
    BIO_clear_retry_flags(b);
    // long long holds both size - 1 and the unread length without overflow.
    long long j = static_cast<long long>(bm->length);
    if (size - 1LL < j)
        j = size - 1LL;
    if (j <= 0) {
        /* A zero-size buffer has no room even for the terminator. */
        if (size > 0)
            *buf = '\0';
        return 0;
    }
    long long i = 0;
    while (i < j) {
        if (bm->data[i++] == '\n')
            break;
    }
    int ret = mem_read(b, buf, static_cast<int>(i));
    if (ret > 0)
        buf[ret] = '\0';
    return ret;
}

long mem_ctrl(BIO *b, int cmd, long num, void *ptr)
{
    MemViews *bb = views(b);
    BUF_MEM *bm = read_view(b);
    BUF_MEM *bo = origin(b);
    long ret = 1;

    switch (cmd) {
    case BIO_CMD_RESET:
        if (bb->buf->data != nullptr) {
            if (!rdonly(b)) {
                // Without the flag, the whole allocation is zeroed and emptied. With it, the
                // written bytes stay, and resetting the view makes everything already read
                // readable again.
                if ((b->flags & BIO_FL_NONCLEAR_RESET) == 0) {
                    std::memset(bb->buf->data, 0, bb->buf->max);
                    bb->buf->length = 0;
                }
                *bb->readp = *bb->buf;
            } else {
                *bb->buf = *bb->readp;
            }
        }
        break;
    case BIO_CMD_SEEK: {
        // The bytes already passed plus those unread give the total from the origin. Example: 10
        // bytes with 4 read gives 4 + 6 = 10, so offsets 0 to 10 are accepted.
        const long remain = static_cast<long>(bm->data - bo->data) + static_cast<long>(bm->length);
        if (num < 0 || num > remain)
            return -1;
        bm->data = bo->data + num;
        bm->length = bo->length - static_cast<size_t>(num);
        bm->max = bo->max - static_cast<size_t>(num);
        ret = num;
        break;
    }
    case BIO_CMD_TELL:
        ret = static_cast<long>(bm->data - bo->data);
        break;
    case BIO_CMD_EOF:
        ret = bm->length == 0;
        break;
    case BIO_CMD_SET_EOF_RETURN:
        b->num = static_cast<int>(num);
        break;
    case BIO_CMD_INFO:
        ret = static_cast<long>(bm->length);
        if (ptr != nullptr)
            *static_cast<char **>(ptr) = bm->data;
        break;
    case BIO_CMD_SET_BUF_MEM:
        // The old buffer is released only if owned. num then becomes the ownership flag for the
        // adopted one.
        mem_buf_free(b);
        b->shutdown = static_cast<int>(num);
        bb->buf = static_cast<BUF_MEM *>(ptr);
        *bb->readp = *bb->buf;
        break;
    case BIO_CMD_GET_BUF_MEM:
        if (ptr != nullptr) {
            // A writable buffer is synced first, so the returned buffer starts with the unread
            // bytes and holds none already read.
            if (!rdonly(b))
                mem_buf_sync(b);
            *static_cast<BUF_MEM **>(ptr) = bb->buf;
        }
        break;
    case BIO_CMD_GET_CLOSE:
        ret = b->shutdown;
        break;
    case BIO_CMD_SET_CLOSE:
        b->shutdown = static_cast<int>(num);
        break;
    case BIO_CMD_WPENDING:
        // Writes finish at once, so nothing is ever pending.
        ret = 0;
        break;
    case BIO_CMD_PENDING:
        ret = static_cast<long>(bm->length);
        break;
    case BIO_CMD_DUP:
    case BIO_CMD_FLUSH:
        break;
    default:
        ret = 0;
        break;
    }
    return ret;
}

constexpr BIO_METH_TABLE mem_method = {
    BIO_TYPE_MEM, "memory buffer", bwrite_conv, mem_write, bread_conv, mem_read,
    mem_puts,     mem_gets,        mem_ctrl,    mem_new,   mem_free,   nullptr,
};

// It shares every function with mem_method except the constructor, which allocates with
// BUF_MEM_FLAG_SECURE.
constexpr BIO_METH_TABLE secmem_method = {
    BIO_TYPE_MEM, "secure memory buffer",
    bwrite_conv,  mem_write,
    bread_conv,   mem_read,
    mem_puts,     mem_gets,
    mem_ctrl,     secmem_new,
    mem_free,     nullptr,
};

} // namespace

extern "C" {

KORVID_API const BIO_METH_TABLE *BIO_s_mem(void)
{
    return &mem_method;
}

KORVID_API const BIO_METH_TABLE *BIO_s_secmem(void)
{
    return &secmem_method;
}

KORVID_API BIO *BIO_new_mem_buf(const void *buf, int len)
{
    if (buf == nullptr) {
        KVD_RAISE(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
        return nullptr;
    }
    // A negative len means the bytes are a C string whose length strlen gives.
    const size_t sz = len < 0 ? std::strlen(static_cast<const char *>(buf)) : static_cast<size_t>(len);
    BIO *ret = BIO_new(BIO_s_mem());
    if (ret == nullptr)
        return nullptr;
    MemViews *bb = views(ret);
    /* The stream never writes through this pointer: the read-only flag forbids it. */
    bb->buf->data = static_cast<char *>(const_cast<void *>(buf));
    bb->buf->length = sz;
    bb->buf->max = sz;
    *bb->readp = *bb->buf;
    ret->flags |= BIO_FL_MEM_RDONLY;
    // num 0 makes a read at the end return 0 without retry, which is end of file.
    ret->num = 0;
    return ret;
}

} // extern "C"
