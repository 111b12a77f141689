// SPDX-License-Identifier: Apache-2.0
/*
 * The stream pair: two connected in-memory ends, each writing into its own
 * ring buffer and reading from its peer's.
 */
#include <algorithm>
#include <climits>
#include <cstring>

#include <korvid/bio.h>
#include <korvid/err.h>

#include "crypto/bio/bio_local.h"
#include "crypto/internal/err.h"

namespace {

// Per-end buffer size in bytes until SET_WRITE_BUF_SIZE changes it.
constexpr size_t default_size = 17 * 1024;

// One end of the pair. buf holds what this end wrote and its peer reads, as a ring of size bytes
// with len bytes starting at offset.
struct Pair_end {
    BIO *peer;
    bool closed; /* this end's write side is shut */
    size_t len;  /* bytes in buf */
    // Index of the oldest unread byte; reset to 0 whenever the buffer empties.
    size_t offset;
    size_t size;
    // Allocated by make_pair and null until then; resizing frees it again.
    char *buf;
    size_t request; /* what the peer last wanted and could not get */
};

Pair_end *end_of(BIO *b)
{
    return static_cast<Pair_end *>(b->ptr);
}

int bio_new(BIO *b)
{
    // No buffer is allocated here, so resizing before pairing costs no allocation.
    auto *e = static_cast<Pair_end *>(KORVID_zalloc(sizeof(Pair_end)));
    if (e == nullptr)
        return 0;
    e->size = default_size;
    b->ptr = e;
    return 1;
}

// Unlinks both ends and discards the unread data in both buffers, keeping the buffers for a later
// pairing; an unpaired end is left as it is.
void destroy_pair(BIO *b)
{
    Pair_end *e = end_of(b);
    if (e->peer == nullptr)
        return;
    BIO *peer = e->peer;
    Pair_end *p = end_of(peer);
    p->peer = nullptr;
    peer->init = 0;
    p->len = p->offset = 0;
    e->peer = nullptr;
    b->init = 0;
    e->len = e->offset = 0;
}

int bio_free(BIO *b)
{
    Pair_end *e = end_of(b);
    if (e == nullptr)
        return 0;
    destroy_pair(b);
    KORVID_free(e->buf);
    KORVID_free(e);
    b->ptr = nullptr;
    return 1;
}

/* Readable bytes of a buffer that lie in one piece from its offset. */
size_t contiguous_data(const Pair_end *e)
{
    // Example: size 8, offset 6, len 4 gives min(4, 2) = 2, the bytes at 6 and 7; the other two
    // wrap to index 0.
    return std::min(e->len, e->size - e->offset);
}

/* Where the next written byte goes, and how many fit in one piece from there. */
size_t write_pos(const Pair_end *e)
{
    // Example: size 8, offset 6, len 4 gives pos 10, which wraps to 2. One subtraction is enough
    // because offset < size and len <= size.
    size_t pos = e->offset + e->len;
    return pos >= e->size ? pos - e->size : pos;
}

size_t contiguous_space(const Pair_end *e)
{
    const size_t pos = write_pos(e);
    const size_t space = e->size - e->len;
    // Example: size 8, offset 2, len 3: write_pos is 5 and 5 bytes are free, but only 3 lie before
    // the end; the other 2 follow at index 0 after the wrap.
    return std::min(space, e->size - pos);
}

void consume(Pair_end *e, size_t n)
{
    e->len -= n;
    // Returning to 0 when empty lets the next writes use the whole buffer in one piece.
    e->offset = e->len == 0 ? 0 : (e->offset + n) % e->size;
}

/*
 * The peer's buffer when it holds data, else the read's verdict: 0 at the
 * end of data, -1 with retry flags (the request recorded) while the peer may still write.
 */
long readable(BIO *b, size_t want, Pair_end **out)
{
    // Clears the retry flags first, so a successful read does not report a stale retry.
    BIO_clear_retry_flags(b);
    if (b->init == 0)
        return 0;
    Pair_end *e = end_of(b);
    Pair_end *p = end_of(e->peer);
    e->request = 0;
    if (p->len == 0) {
        if (p->closed)
            return 0;
        BIO_set_retry_read(b);
        // The recorded request is capped at the peer's buffer size, since the peer can never hold
        // more.
        e->request = std::min(want, p->size);
        return -1;
    }
    *out = p;
    return 1;
}

int bio_read(BIO *b, char *out, int outl)
{
    if (out == nullptr || outl <= 0)
        return 0;
    Pair_end *p = nullptr;
    const long r = readable(b, static_cast<size_t>(outl), &p);
    if (r <= 0)
        return static_cast<int>(r);
    // Copies at most what is buffered, in at most two pieces when the data wraps.
    size_t left = std::min(static_cast<size_t>(outl), p->len);
    const int ret = static_cast<int>(left);
    while (left > 0) {
        const size_t n = std::min(left, contiguous_data(p));
        std::memcpy(out, p->buf + p->offset, n);
        consume(p, n);
        out += n;
        left -= n;
    }
    return ret;
}

/* Free space of this end's buffer, or -1 with the reason (full: retry; closed: "broken pipe"). */
long writable(BIO *b)
{
    BIO_clear_retry_flags(b);
    Pair_end *e = end_of(b);
    if (e->closed) {
        KVD_RAISE(ERR_LIB_BIO, BIO_R_BROKEN_PIPE);
        return -1;
    }
    // The peer's recorded request is cleared because this end is about to add data to the buffer
    // the peer reads.
    end_of(e->peer)->request = 0;
    if (e->len == e->size) {
        BIO_set_retry_write(b);
        return -1;
    }
    return static_cast<long>(e->size - e->len);
}

int bio_write(BIO *b, const char *in, int inl)
{
    if (in == nullptr || inl <= 0 || b->init == 0)
        return 0;
    const long space = writable(b);
    if (space < 0)
        return -1;
    Pair_end *e = end_of(b);
    // A short write takes only what fits; with size 8, len 6 and inl 5 it copies 2 bytes and
    // returns 2.
    size_t left = std::min(static_cast<size_t>(inl), static_cast<size_t>(space));
    const int ret = static_cast<int>(left);
    while (left > 0) {
        const size_t n = std::min(left, contiguous_space(e));
        std::memcpy(e->buf + write_pos(e), in, n);
        e->len += n;
        in += n;
        left -= n;
    }
    return ret;
}

int clamp(size_t n)
{
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

/* The zero-copy forms: consume is false for a look, true to take the bytes. */
long nread(BIO *b, char **buf, size_t num, bool take)
{
    // Hands out a pointer into the peer's buffer at its offset, covering one contiguous piece; the
    // bytes are consumed only when take is true.
    Pair_end *p = nullptr;
    const long r = readable(b, num, &p);
    if (r <= 0)
        return r;
    const size_t n = std::min(num, contiguous_data(p));
    if (buf != nullptr)
        *buf = p->buf + p->offset;
    if (take) {
        consume(p, n);
        // The counter grows only for bytes actually taken.
        b->num_read += n;
    }
    return clamp(n);
}

long nwrite(BIO *b, char **buf, size_t num, bool take)
{
    if (b->init == 0)
        return 0;
    if (writable(b) < 0)
        return -1;
    Pair_end *e = end_of(b);
    // Hands out the space at write_pos, one contiguous piece; with take those bytes count as
    // written at once, and the caller fills them through buf.
    const size_t n = std::min(num, contiguous_space(e));
    if (buf != nullptr)
        *buf = e->buf + write_pos(e);
    if (take) {
        e->len += n;
        b->num_write += n;
    }
    return clamp(n);
}

long make_pair(BIO *b1, BIO *b2)
{
    Pair_end *e1 = end_of(b1);
    Pair_end *e2 = b2 != nullptr ? end_of(b2) : nullptr;
    // Both ends must be of this method and unpaired.
    if (e2 == nullptr || b2->method != b1->method) {
        KVD_RAISE(ERR_LIB_BIO, BIO_R_INVALID_ARGUMENT);
        return 0;
    }
    if (e1->peer != nullptr || e2->peer != nullptr) {
        KVD_RAISE(ERR_LIB_BIO, BIO_R_IN_USE);
        return 0;
    }
    // Allocates any missing buffer, then empties both buffers and reopens their write sides, so a
    // re-paired end starts fresh.
    for (Pair_end *e : {e1, e2}) {
        if (e->buf == nullptr) {
            e->buf = static_cast<char *>(KORVID_malloc(e->size));
            if (e->buf == nullptr) {
                KVD_RAISE(ERR_LIB_BIO, ERR_R_MALLOC_FAILURE);
                return 0;
            }
        }
        e->len = e->offset = 0;
        e->closed = false;
        e->request = 0;
    }
    e1->peer = b2;
    e2->peer = b1;
    b1->init = b2->init = 1;
    return 1;
}

long bio_ctrl(BIO *b, int cmd, long num, void *ptr)
{
    Pair_end *e = end_of(b);
    switch (cmd) {
    case BIO_CMD_SET_WRITE_BUF_SIZE:
        // The size can change only while unpaired. Dropping the old buffer makes make_pair
        // allocate the new size.
        if (e->peer != nullptr) {
            KVD_RAISE(ERR_LIB_BIO, BIO_R_IN_USE);
            return 0;
        }
        if (num <= 0) {
            KVD_RAISE(ERR_LIB_BIO, BIO_R_INVALID_ARGUMENT);
            return 0;
        }
        if (static_cast<size_t>(num) != e->size) {
            KORVID_free(e->buf);
            e->buf = nullptr;
            e->size = static_cast<size_t>(num);
        }
        return 1;
    case BIO_CMD_GET_WRITE_BUF_SIZE:
        return static_cast<long>(e->size);
    case BIO_CMD_MAKE_BIO_PAIR:
        return make_pair(b, static_cast<BIO *>(ptr));
    case BIO_CMD_DESTROY_BIO_PAIR:
        destroy_pair(b);
        return 1;
    case BIO_CMD_GET_WRITE_GUARANTEE:
        // Free space in this end's own buffer; 0 when unpaired or when its write side is shut.
        return e->peer == nullptr || e->closed ? 0 : static_cast<long>(e->size - e->len);
    case BIO_CMD_GET_READ_REQUEST:
        // What the peer wanted to read from this end's buffer and could not get.
        return e->peer != nullptr ? static_cast<long>(end_of(e->peer)->request) : 0;
    case BIO_CMD_RESET_READ_REQUEST:
        if (e->peer != nullptr)
            end_of(e->peer)->request = 0;
        return 1;
    case BIO_CMD_SHUTDOWN_WR:
        // Shuts only this end's write side: the peer reads what is left and then gets 0.
        e->closed = true;
        return 1;
    case BIO_CMD_NREAD0:
        // Looks at the whole contiguous readable piece without consuming it.
        return nread(b, static_cast<char **>(ptr), SIZE_MAX, false);
    case BIO_CMD_NREAD:
        return nread(b, static_cast<char **>(ptr), static_cast<size_t>(num), true);
    case BIO_CMD_NWRITE0:
        return nwrite(b, static_cast<char **>(ptr), SIZE_MAX, false);
    case BIO_CMD_NWRITE:
        return nwrite(b, static_cast<char **>(ptr), static_cast<size_t>(num), true);
    case BIO_CMD_RESET:
        if (e->buf != nullptr)
            e->len = e->offset = 0;
        return 1;
    case BIO_CMD_EOF:
        // An unpaired end reports end of data; a paired one only when the peer is shut and its
        // buffer is empty.
        if (e->peer == nullptr)
            return 1;
        return end_of(e->peer)->len == 0 && end_of(e->peer)->closed;
    case BIO_CMD_GET_CLOSE:
        return b->shutdown;
    case BIO_CMD_SET_CLOSE:
        b->shutdown = static_cast<int>(num);
        return 1;
    case BIO_CMD_PENDING:
        // Pending counts the bytes waiting for this end in the peer's buffer; WPENDING counts this
        // end's bytes the peer has not yet read.
        return e->peer != nullptr ? static_cast<long>(end_of(e->peer)->len) : 0;
    case BIO_CMD_WPENDING:
        return e->buf != nullptr ? static_cast<long>(e->len) : 0;
    case BIO_CMD_FLUSH:
        return 1;
    case BIO_CMD_DUP:
        // Only the buffer size is copied; the new end is unpaired.
        return BIO_ctrl(static_cast<BIO *>(ptr), BIO_CMD_SET_WRITE_BUF_SIZE, static_cast<long>(e->size),
                        nullptr);
    default:
        return 0;
    }
}

int bio_puts(BIO *b, const char *str)
{
    return bio_write(b, str, static_cast<int>(std::strlen(str)));
}

constexpr BIO_METH_TABLE pair_method = {
    BIO_TYPE_BIO, "BIO pair", bwrite_conv, bio_write, bread_conv, bio_read,
    bio_puts,     nullptr,    bio_ctrl,    bio_new,   bio_free,   nullptr,
};

/* The zero-copy calls need an initialised end; "uninitialized" and -2 otherwise. */
int zero_copy(BIO *bio, int cmd, long num, char **buf)
{
    // -2 lets callers tell this case from -1 (retry) and 0.
    if (bio == nullptr || bio->init == 0) {
        KVD_RAISE(ERR_LIB_BIO, BIO_R_UNINITIALIZED);
        return -2;
    }
    const long ret = BIO_ctrl(bio, cmd, num, buf);
    // Clamps the long result to int.
    return ret > INT_MAX ? INT_MAX : static_cast<int>(ret);
}

} // namespace

extern "C" {

KORVID_API const BIO_METH_TABLE *BIO_s_bio(void)
{
    return &pair_method;
}

KORVID_API int BIO_new_bio_pair(BIO **bio1_p, size_t writebuf1, BIO **bio2_p, size_t writebuf2)
{
    BIO *bio1 = BIO_new(BIO_s_bio());
    BIO *bio2 = bio1 != nullptr ? BIO_new(BIO_s_bio()) : nullptr;
    bool ok = bio2 != nullptr;
    // A writebuf of 0 keeps the default size.
    if (ok && writebuf1 != 0)
        ok = BIO_ctrl(bio1, BIO_CMD_SET_WRITE_BUF_SIZE, static_cast<long>(writebuf1), nullptr) > 0;
    if (ok && writebuf2 != 0)
        ok = BIO_ctrl(bio2, BIO_CMD_SET_WRITE_BUF_SIZE, static_cast<long>(writebuf2), nullptr) > 0;
    if (ok)
        ok = BIO_ctrl(bio1, BIO_CMD_MAKE_BIO_PAIR, 0, bio2) > 0;
    // On any failure both ends are freed and both out pointers receive null.
    if (!ok) {
        BIO_free(bio1);
        BIO_free(bio2);
        bio1 = bio2 = nullptr;
    }
    *bio1_p = bio1;
    *bio2_p = bio2;
    return ok ? 1 : 0;
}

KORVID_API size_t BIO_ctrl_get_write_guarantee(BIO *bio)
{
    return static_cast<size_t>(BIO_ctrl(bio, BIO_CMD_GET_WRITE_GUARANTEE, 0, nullptr));
}

KORVID_API size_t BIO_ctrl_get_read_request(BIO *bio)
{
    return static_cast<size_t>(BIO_ctrl(bio, BIO_CMD_GET_READ_REQUEST, 0, nullptr));
}

KORVID_API int BIO_ctrl_reset_read_request(BIO *bio)
{
    return BIO_ctrl(bio, BIO_CMD_RESET_READ_REQUEST, 0, nullptr) != 0;
}

KORVID_API int BIO_nread0(BIO *bio, char **buf)
{
    return zero_copy(bio, BIO_CMD_NREAD0, 0, buf);
}

KORVID_API int BIO_nread(BIO *bio, char **buf, int num)
{
    return zero_copy(bio, BIO_CMD_NREAD, num, buf);
}

KORVID_API int BIO_nwrite0(BIO *bio, char **buf)
{
    return zero_copy(bio, BIO_CMD_NWRITE0, 0, buf);
}

KORVID_API int BIO_nwrite(BIO *bio, char **buf, int num)
{
    return zero_copy(bio, BIO_CMD_NWRITE, num, buf);
}

} // extern "C"
