// SPDX-License-Identifier: Apache-2.0
/*
 * The packet writer: appends to a growable buffer, a fixed buffer or nothing
 * (counting only), with nested sub-packets whose length prefixes are filled
 * in when they close. In DER mode it fills a fixed buffer from its end, so a
 * DER length can be written after the contents it measures.
 *
 * Beside it, PACKET: a read cursor (position and remaining length).
 */
#ifndef KVD_INTERNAL_PACKET_H
#define KVD_INTERNAL_PACKET_H

#include <cstddef>
#include <cstdint>

#include <korvid/buffer.h>

/* ---- Read cursor ------------------------------------------------------ */

struct PACKET {
    const unsigned char *curr;
    size_t remaining;
};

inline void PACKET_buf_init(PACKET *pkt, const unsigned char *buf, size_t len)
{
    pkt->curr = buf;
    pkt->remaining = len;
}

inline size_t PACKET_remaining(const PACKET *pkt)
{
    return pkt->remaining;
}

inline const unsigned char *PACKET_data(const PACKET *pkt)
{
    return pkt->curr;
}

inline bool PACKET_get_1(PACKET *pkt, unsigned int *data)
{
    if (pkt->remaining < 1)
        return false;
    *data = pkt->curr[0];
    pkt->curr++;
    pkt->remaining--;
    return true;
}

inline bool PACKET_peek_1(const PACKET *pkt, unsigned int *data)
{
    if (pkt->remaining < 1)
        return false;
    *data = pkt->curr[0];
    return true;
}

/* Two bytes, big-endian. */
inline bool PACKET_get_net_2(PACKET *pkt, unsigned int *data)
{
    if (pkt->remaining < 2)
        return false;
    *data = (unsigned(pkt->curr[0]) << 8) | pkt->curr[1];
    pkt->curr += 2;
    pkt->remaining -= 2;
    return true;
}

/* subpkt covers the next len bytes, which pkt moves past. */
inline bool PACKET_get_sub_packet(PACKET *pkt, PACKET *subpkt, size_t len)
{
    if (pkt->remaining < len)
        return false;
    PACKET_buf_init(subpkt, pkt->curr, len);
    pkt->curr += len;
    pkt->remaining -= len;
    return true;
}

/* ---- Writer ----------------------------------------------------------- */

/* Sub-packet flags. */
#define WPACKET_FLAGS_NONE 0
/* Closing an empty sub-packet fails. */
#define WPACKET_FLAGS_NON_ZERO_LENGTH 1
/* An empty sub-packet is dropped whole: no prefix, and in DER mode no length. */
#define WPACKET_FLAGS_ABANDON_ON_ZERO_LENGTH 2

struct WPACKET_SUB {
    WPACKET_SUB *parent; /* null for the top level */
    size_t packet_len;   /* position of the length prefix */
    size_t lenbytes;     /* width of the length prefix, 0 for none */
    size_t pwritten;     /* value of written where the contents begin */
    unsigned int flags;
};

struct WPACKET {
    BUF_MEM *buf;             /* growable buffer, or null */
    unsigned char *staticbuf; /* fixed caller buffer, or null (both null: counting only) */
    size_t curr;              /* bytes in the buffer's current region (DER mode: from the end) */
    size_t written;           /* total bytes written, prefixes included */
    size_t maxsize;
    WPACKET_SUB *subs;         /* innermost open sub-packet */
    unsigned int endfirst : 1; /* DER mode */
};

extern "C" {

/* All return 1 on success and 0 on failure. */
int WPACKET_init(WPACKET *pkt, BUF_MEM *buf);
int WPACKET_init_len(WPACKET *pkt, BUF_MEM *buf, size_t lenbytes);
int WPACKET_init_static_len(WPACKET *pkt, unsigned char *buf, size_t len, size_t lenbytes);
int WPACKET_init_null(WPACKET *pkt, size_t lenbytes);
int WPACKET_init_der(WPACKET *pkt, unsigned char *buf, size_t len);
int WPACKET_init_null_der(WPACKET *pkt);

int WPACKET_set_flags(WPACKET *pkt, unsigned int flags);
/* Closes the innermost sub-packet; never the top level. */
int WPACKET_close(WPACKET *pkt);
/* Closes the top level; fails while another sub-packet is open. */
int WPACKET_finish(WPACKET *pkt);
/* Writes the prefixes of every open sub-packet without closing them. */
int WPACKET_fill_lengths(WPACKET *pkt);
/* Drops every sub-packet record after a failure; the contents are then undefined. */
void WPACKET_cleanup(WPACKET *pkt);
int WPACKET_set_max_size(WPACKET *pkt, size_t maxsize);

int WPACKET_start_sub_packet_len__(WPACKET *pkt, size_t lenbytes);
int WPACKET_start_sub_packet(WPACKET *pkt);

/* Reserves and counts len bytes; *allocbytes (when given) receives their address. */
int WPACKET_allocate_bytes(WPACKET *pkt, size_t len, unsigned char **allocbytes);
/* Only reserves: a later WPACKET_allocate_bytes of at most len bytes counts them. */
int WPACKET_reserve_bytes(WPACKET *pkt, size_t len, unsigned char **allocbytes);
int WPACKET_sub_allocate_bytes__(WPACKET *pkt, size_t len, unsigned char **allocbytes, size_t lenbytes);
int WPACKET_sub_reserve_bytes__(WPACKET *pkt, size_t len, unsigned char **allocbytes, size_t lenbytes);
/* value big-endian in size (1-4) bytes; fails when it does not fit. */
int WPACKET_put_bytes__(WPACKET *pkt, uint64_t val, size_t size);
int WPACKET_memcpy(WPACKET *pkt, const void *src, size_t len);
int WPACKET_memset(WPACKET *pkt, int ch, size_t len);
int WPACKET_sub_memcpy__(WPACKET *pkt, const void *src, size_t len, size_t lenbytes);

int WPACKET_get_total_written(WPACKET *pkt, size_t *written);
/* Bytes in the innermost sub-packet after its prefix. */
int WPACKET_get_length(WPACKET *pkt, size_t *len);
/* Where the next byte goes, or null for a counting packet. */
unsigned char *WPACKET_get_curr(WPACKET *pkt);
int WPACKET_is_null_buf(WPACKET *pkt);
}

#define WPACKET_start_sub_packet_u8(pkt) WPACKET_start_sub_packet_len__((pkt), 1)
#define WPACKET_start_sub_packet_u16(pkt) WPACKET_start_sub_packet_len__((pkt), 2)
#define WPACKET_start_sub_packet_u24(pkt) WPACKET_start_sub_packet_len__((pkt), 3)
#define WPACKET_start_sub_packet_u32(pkt) WPACKET_start_sub_packet_len__((pkt), 4)
#define WPACKET_put_bytes_u8(pkt, val) WPACKET_put_bytes__((pkt), (val), 1)
#define WPACKET_put_bytes_u16(pkt, val) WPACKET_put_bytes__((pkt), (val), 2)
#define WPACKET_put_bytes_u24(pkt, val) WPACKET_put_bytes__((pkt), (val), 3)
#define WPACKET_put_bytes_u32(pkt, val) WPACKET_put_bytes__((pkt), (val), 4)
#define WPACKET_sub_memcpy_u8(pkt, src, len) WPACKET_sub_memcpy__((pkt), (src), (len), 1)
#define WPACKET_sub_memcpy_u16(pkt, src, len) WPACKET_sub_memcpy__((pkt), (src), (len), 2)
#define WPACKET_sub_memcpy_u24(pkt, src, len) WPACKET_sub_memcpy__((pkt), (src), (len), 3)
#define WPACKET_sub_memcpy_u32(pkt, src, len) WPACKET_sub_memcpy__((pkt), (src), (len), 4)
#define WPACKET_sub_allocate_bytes_u8(pkt, len, bytes) WPACKET_sub_allocate_bytes__((pkt), (len), (bytes), 1)
#define WPACKET_sub_allocate_bytes_u16(pkt, len, bytes) WPACKET_sub_allocate_bytes__((pkt), (len), (bytes), 2)
#define WPACKET_sub_reserve_bytes_u8(pkt, len, bytes) WPACKET_sub_reserve_bytes__((pkt), (len), (bytes), 1)
#define WPACKET_sub_reserve_bytes_u16(pkt, len, bytes) WPACKET_sub_reserve_bytes__((pkt), (len), (bytes), 2)

#endif
