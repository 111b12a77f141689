// SPDX-License-Identifier: Apache-2.0
/*
 * The packet writer. Positions, never pointers, are kept for length
 * prefixes, because a growable buffer may move while a sub-packet is open.
 */
#include <cstdint>
#include <cstring>

#include <korvid/buffer.h>
#include <korvid/crypto.h>

#include "crypto/internal/err.h"
#include "crypto/internal/packet.h"

namespace {

// Smallest size a growable buffer is grown to. It avoids many tiny reallocations for small
// packets.
constexpr size_t default_buf_size = 256;

/* The largest total a top-level prefix of lenbytes bytes can describe. */
size_t maxmaxsize(size_t lenbytes)
{
    // A zero-width prefix means no limit. A width of sizeof(size_t) or more would make the shift
    // below use the full word width, so SIZE_MAX is returned instead.
    if (lenbytes >= sizeof(size_t) || lenbytes == 0)
        return SIZE_MAX;
    // Counts the prefix bytes as part of the total. For example, lenbytes 2 gives 65535 + 2 =
    // 65537.
    return (size_t(1) << (lenbytes * 8)) - 1 + lenbytes;
}

// The base is looked up again on each use, because growing the BUF_MEM may move its data. It is
// null for a counting packet.
unsigned char *buf_base(WPACKET *pkt)
{
    if (pkt->staticbuf != nullptr)
        return pkt->staticbuf;
    if (pkt->buf != nullptr)
        return reinterpret_cast<unsigned char *>(pkt->buf->data);
    return nullptr;
}

bool fits(uint64_t value, size_t len)
{
    // A width of 8 or more holds any uint64_t and also avoids shifting by 64. For example, value
    // 256 with len 1 gives 256 >> 8 = 1, which does not fit.
    return len >= sizeof(value) || (value >> (8 * len)) == 0;
}

/* Stores value big-endian in len bytes at data (when there is a buffer); false when it does not fit. */
bool put_value(unsigned char *data, uint64_t value, size_t len)
{
    if (!fits(value, len))
        return false;
    if (data != nullptr)
        for (size_t i = len; i > 0; i--, value >>= 8)
            data[i - 1] = static_cast<unsigned char>(value & 0xFF);
    return true;
}

bool intern_init_len(WPACKET *pkt, size_t lenbytes)
{
    // Makes the top-level sub-packet. Every other call that needs subs fails until this has
    // succeeded.
    pkt->curr = 0;
    pkt->written = 0;
    pkt->subs = static_cast<WPACKET_SUB *>(KORVID_zalloc(sizeof(WPACKET_SUB)));
    if (pkt->subs == nullptr) {
        KVD_RAISE_FN(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE, "wpacket_intern_init_len");
        return false;
    }
    if (lenbytes == 0)
        return true;
    // pwritten starts after the prefix, so the top-level length excludes its own prefix.
    // packet_len stays 0 from zalloc, so the prefix sits at offset 0.
    pkt->subs->pwritten = lenbytes;
    pkt->subs->lenbytes = lenbytes;
    if (!WPACKET_allocate_bytes(pkt, lenbytes, nullptr)) {
        KORVID_free(pkt->subs);
        pkt->subs = nullptr;
        return false;
    }
    return true;
}

/* The DER length of len, written before the contents (the packet fills backwards). */
bool put_der_length(WPACKET *pkt, size_t len)
{
    // Counts the bytes needed for len. For example, 0x1234 needs 2.
    size_t n = 1;
    for (size_t t = len; t > 0xFF; t >>= 8)
        n++;
    unsigned char *p = nullptr;
    if (!WPACKET_allocate_bytes(pkt, n, &p) || !put_value(p, len, n))
        return false;
    // A short-form length is the single byte itself. Otherwise the 0x80|n byte is written
    // afterwards, which puts it in front because the packet fills backwards. For example, 300
    // becomes 0x82 0x01 0x2C and 0x80 becomes 0x81 0x80.
    return len <= 0x7F || WPACKET_put_bytes__(pkt, 0x80 | n, 1);
}

/* Writes sub's prefix (or its DER length); doclose also pops it. */
bool intern_close(WPACKET *pkt, WPACKET_SUB *sub, bool doclose)
{
    // Bytes written since the sub-packet opened, excluding its own prefix.
    size_t packlen = pkt->written - sub->pwritten;
    if (packlen == 0 && (sub->flags & WPACKET_FLAGS_NON_ZERO_LENGTH) != 0)
        return false;

    bool abandoned = packlen == 0 && (sub->flags & WPACKET_FLAGS_ABANDON_ON_ZERO_LENGTH) != 0;
    if (abandoned) {
        // WPACKET_fill_lengths cannot abandon a sub-packet, so an empty abandonable one makes it
        // fail.
        if (!doclose)
            return false;
        /* The reserved prefix can only go when nothing was written after it. */
        if (pkt->curr - sub->lenbytes == sub->packet_len) {
            // Undoing both counters hands the prefix bytes back to the next write.
            pkt->written -= sub->lenbytes;
            pkt->curr -= sub->lenbytes;
        }
        // Zero lenbytes makes the prefix step below skip this sub-packet.
        sub->packet_len = 0;
        sub->lenbytes = 0;
    }

    if (sub->lenbytes > 0) {
        unsigned char *base = buf_base(pkt);
        // The prefix goes at its recorded offset, not a saved pointer. For a counting packet, the
        // range check still runs, so 300 bytes under a 1-byte prefix fails.
        if (!put_value(base == nullptr ? nullptr : base + sub->packet_len, packlen, sub->lenbytes))
            return false;
    } else if (pkt->endfirst && sub->parent != nullptr && !abandoned) {
        if (!put_der_length(pkt, packlen))
            return false;
    }

    if (doclose) {
        pkt->subs = sub->parent;
        KORVID_free(sub);
    }
    return true;
}

/* Counts len bytes and lets fill write them (when there is a buffer); 0 bytes succeed doing nothing. */
template <class Fill>
int fill_bytes(WPACKET *pkt, size_t len, Fill fill)
{
    if (len == 0)
        return 1;
    unsigned char *dest = nullptr;
    if (!WPACKET_allocate_bytes(pkt, len, &dest))
        return 0;
    if (dest != nullptr)
        fill(dest);
    return 1;
}

} // namespace

extern "C" {

int WPACKET_init_len(WPACKET *pkt, BUF_MEM *buf, size_t lenbytes)
{
    if (buf == nullptr)
        return 0;
    pkt->staticbuf = nullptr;
    pkt->buf = buf;
    // A growable buffer is limited only by the width of the top-level prefix.
    pkt->maxsize = maxmaxsize(lenbytes);
    pkt->endfirst = 0;
    return intern_init_len(pkt, lenbytes);
}

int WPACKET_init(WPACKET *pkt, BUF_MEM *buf)
{
    return WPACKET_init_len(pkt, buf, 0);
}

int WPACKET_init_static_len(WPACKET *pkt, unsigned char *buf, size_t len, size_t lenbytes)
{
    if (buf == nullptr || len == 0)
        return 0;
    size_t max = maxmaxsize(lenbytes);
    pkt->staticbuf = buf;
    pkt->buf = nullptr;
    // The limit is the smaller of the buffer length and what the prefix can describe.
    pkt->maxsize = max < len ? max : len;
    pkt->endfirst = 0;
    return intern_init_len(pkt, lenbytes);
}

int WPACKET_init_der(WPACKET *pkt, unsigned char *buf, size_t len)
{
    if (buf == nullptr || len == 0)
        return 0;
    pkt->staticbuf = buf;
    pkt->buf = nullptr;
    pkt->maxsize = len;
    // Writes from the end of buf backwards, with no top-level prefix. Finished bytes end at buf +
    // len.
    pkt->endfirst = 1;
    return intern_init_len(pkt, 0);
}

int WPACKET_init_null(WPACKET *pkt, size_t lenbytes)
{
    // Has no buffer, so calls only count bytes and check limits.
    pkt->staticbuf = nullptr;
    pkt->buf = nullptr;
    pkt->maxsize = maxmaxsize(lenbytes);
    pkt->endfirst = 0;
    return intern_init_len(pkt, lenbytes);
}

int WPACKET_init_null_der(WPACKET *pkt)
{
    pkt->staticbuf = nullptr;
    pkt->buf = nullptr;
    pkt->maxsize = SIZE_MAX;
    pkt->endfirst = 1;
    return intern_init_len(pkt, 0);
}

int WPACKET_set_flags(WPACKET *pkt, unsigned int flags)
{
    // Applies to the innermost open sub-packet only.
    if (pkt->subs == nullptr)
        return 0;
    pkt->subs->flags = flags;
    return 1;
}

int WPACKET_fill_lengths(WPACKET *pkt)
{
    if (pkt->subs == nullptr)
        return 0;
    // Fills every open prefix, from innermost outwards, without closing anything. The bytes are
    // then well formed mid-build.
    for (WPACKET_SUB *sub = pkt->subs; sub != nullptr; sub = sub->parent)
        if (!intern_close(pkt, sub, false))
            return 0;
    return 1;
}

int WPACKET_close(WPACKET *pkt)
{
    // WPACKET_close only closes nested sub-packets. WPACKET_finish, below, only closes the top
    // level.
    if (pkt->subs == nullptr || pkt->subs->parent == nullptr)
        return 0;
    return intern_close(pkt, pkt->subs, true);
}

int WPACKET_finish(WPACKET *pkt)
{
    if (pkt->subs == nullptr || pkt->subs->parent != nullptr)
        return 0;
    return intern_close(pkt, pkt->subs, true);
}

void WPACKET_cleanup(WPACKET *pkt)
{
    // Frees sub-packets from innermost to top. The buffer is left alone.
    for (WPACKET_SUB *sub = pkt->subs; sub != nullptr;) {
        WPACKET_SUB *parent = sub->parent;
        KORVID_free(sub);
        sub = parent;
    }
    pkt->subs = nullptr;
}

int WPACKET_set_max_size(WPACKET *pkt, size_t maxsize)
{
    if (pkt->subs == nullptr)
        return 0;
    WPACKET_SUB *top = pkt->subs;
    while (top->parent != nullptr)
        top = top->parent;
    // With no top-level prefix, sizeof(maxsize) makes maxmaxsize return SIZE_MAX, so no width
    // limit applies.
    size_t lenbytes = top->lenbytes == 0 ? sizeof(pkt->maxsize) : top->lenbytes;
    // The limit cannot drop below what is already written. This keeps the subtraction in
    // WPACKET_reserve_bytes from wrapping.
    if (maxmaxsize(lenbytes) < maxsize || maxsize < pkt->written)
        return 0;
    pkt->maxsize = maxsize;
    return 1;
}

int WPACKET_start_sub_packet_len__(WPACKET *pkt, size_t lenbytes)
{
    if (pkt->subs == nullptr)
        return 0;
    /* DER lengths are written at close; a fixed prefix has no place in that mode. */
    if (pkt->endfirst && lenbytes > 0)
        return 0;
    auto *sub = static_cast<WPACKET_SUB *>(KORVID_zalloc(sizeof(WPACKET_SUB)));
    if (sub == nullptr) {
        KVD_RAISE_FN(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE, "WPACKET_start_sub_packet_len__");
        return 0;
    }
    sub->parent = pkt->subs;
    sub->lenbytes = lenbytes;
    if (lenbytes > 0) {
        // Records the prefix offset so intern_close can find it after the buffer moves.
        sub->packet_len = pkt->written;
        if (!WPACKET_allocate_bytes(pkt, lenbytes, nullptr)) {
            KORVID_free(sub);
            return 0;
        }
    }
    // Set after the prefix, so the sub-packet's length excludes it.
    sub->pwritten = pkt->written;
    pkt->subs = sub;
    return 1;
}

int WPACKET_start_sub_packet(WPACKET *pkt)
{
    return WPACKET_start_sub_packet_len__(pkt, 0);
}

int WPACKET_reserve_bytes(WPACKET *pkt, size_t len, unsigned char **allocbytes)
{
    if (pkt->subs == nullptr || len == 0)
        return 0;
    // Cannot wrap, because written never exceeds maxsize.
    if (pkt->maxsize - pkt->written < len)
        return 0;
    if (pkt->buf != nullptr && pkt->buf->length - pkt->written < len) {
        // Growing to twice the larger of len and the current length always covers written + len,
        // because written is at most the length. For example, length 300 with len 400 grows to
        // 800.
        size_t reflen = len > pkt->buf->length ? len : pkt->buf->length;
        size_t newlen = reflen > SIZE_MAX / 2 ? SIZE_MAX : reflen * 2;
        if (newlen < default_buf_size)
            newlen = default_buf_size;
        if (BUF_MEM_grow(pkt->buf, newlen) == 0)
            return 0;
    }
    // Only reserves space. The counters stay put, so the same space is handed out again until it
    // is allocated.
    if (allocbytes != nullptr) {
        *allocbytes = WPACKET_get_curr(pkt);
        /* In DER mode the new bytes go just before what was written last. */
        if (pkt->endfirst && *allocbytes != nullptr)
            *allocbytes -= len;
    }
    return 1;
}

int WPACKET_allocate_bytes(WPACKET *pkt, size_t len, unsigned char **allocbytes)
{
    if (!WPACKET_reserve_bytes(pkt, len, allocbytes))
        return 0;
    // Both counters advance together. curr is the offset WPACKET_get_curr works from.
    pkt->written += len;
    pkt->curr += len;
    return 1;
}

int WPACKET_sub_allocate_bytes__(WPACKET *pkt, size_t len, unsigned char **allocbytes, size_t lenbytes)
{
    // The prefix already holds len when this returns. The caller fills the bytes through
    // allocbytes afterwards.
    return WPACKET_start_sub_packet_len__(pkt, lenbytes) && WPACKET_allocate_bytes(pkt, len, allocbytes)
           && WPACKET_close(pkt);
}

int WPACKET_sub_reserve_bytes__(WPACKET *pkt, size_t len, unsigned char **allocbytes, size_t lenbytes)
{
    // Reserves room for a prefix and contents without opening a sub-packet. In DER mode the
    // pointer is not moved forward.
    if (!WPACKET_reserve_bytes(pkt, lenbytes + len, allocbytes))
        return 0;
    /* The caller's bytes come after the prefix the sub-packet will open with. */
    if (allocbytes != nullptr && *allocbytes != nullptr && !pkt->endfirst)
        *allocbytes += lenbytes;
    return 1;
}

int WPACKET_put_bytes__(WPACKET *pkt, uint64_t val, size_t size)
{
    // Only widths of 1 to 4 bytes are accepted.
    if (size == 0 || size > 4)
        return 0;
    unsigned char *data = nullptr;
    if (!WPACKET_allocate_bytes(pkt, size, &data))
        return 0;
    /* A counting packet only counts: it does not check that val fits. */
    return data == nullptr || put_value(data, val, size);
}

int WPACKET_memcpy(WPACKET *pkt, const void *src, size_t len)
{
    return fill_bytes(pkt, len, [src, len](unsigned char *dest) { std::memcpy(dest, src, len); });
}

int WPACKET_memset(WPACKET *pkt, int ch, size_t len)
{
    return fill_bytes(pkt, len, [ch, len](unsigned char *dest) { std::memset(dest, ch, len); });
}

int WPACKET_sub_memcpy__(WPACKET *pkt, const void *src, size_t len, size_t lenbytes)
{
    return WPACKET_start_sub_packet_len__(pkt, lenbytes) && WPACKET_memcpy(pkt, src, len)
           && WPACKET_close(pkt);
}

// This total includes the top-level prefix bytes.
int WPACKET_get_total_written(WPACKET *pkt, size_t *written)
{
    if (written == nullptr)
        return 0;
    *written = pkt->written;
    return 1;
}

int WPACKET_get_length(WPACKET *pkt, size_t *len)
{
    if (pkt->subs == nullptr || len == nullptr)
        return 0;
    *len = pkt->written - pkt->subs->pwritten;
    return 1;
}

unsigned char *WPACKET_get_curr(WPACKET *pkt)
{
    unsigned char *base = buf_base(pkt);
    if (base == nullptr)
        return nullptr;
    // DER mode counts back from the end. For example, maxsize 100 with curr 10 gives base + 90.
    if (pkt->endfirst)
        return base + pkt->maxsize - pkt->curr;
    return base + pkt->curr;
}

int WPACKET_is_null_buf(WPACKET *pkt)
{
    return pkt->buf == nullptr && pkt->staticbuf == nullptr;
}

} // extern "C"
