// SPDX-License-Identifier: Apache-2.0
/*
 * Primitive DER writers on DER-mode packets (filled from the end).
 */
#include "crypto/internal/der.h"

namespace {

constexpr int max_context_tag = 30;

constexpr unsigned int der_integer = 0x02;
constexpr unsigned int der_octet_string = 0x04;
constexpr unsigned int der_null = 0x05;
constexpr unsigned int der_sequence = 0x30;
constexpr unsigned int der_context_constructed = 0xA0;

bool int_start_context(WPACKET *pkt, int tag)
{
    if (tag < 0)
        return true;
    if (tag > max_context_tag)
        return false;
    return WPACKET_start_sub_packet(pkt);
}

bool int_end_context(WPACKET *pkt, int tag)
{
    if (tag < 0)
        return true;
    if (tag > max_context_tag)
        return false;
    size_t size1, size2;
    if (!WPACKET_get_total_written(pkt, &size1) || !WPACKET_close(pkt)
        || !WPACKET_get_total_written(pkt, &size2))
        return false;
    /* An abandoned empty item leaves nothing to tag. */
    return size1 == size2 || WPACKET_put_bytes_u8(pkt, der_context_constructed | unsigned(tag));
}

/* Appends the minimal big-endian bytes of an INTEGER's contents; *top receives the first byte. */
template <class Put>
int der_w_integer(WPACKET *pkt, int tag, Put put)
{
    unsigned int top = 0;
    if (!int_start_context(pkt, tag) || !WPACKET_start_sub_packet(pkt) || !put(pkt, &top))
        return 0;
    /* A set top bit would read as negative: one 00 byte in front keeps the value positive. */
    if ((top & 0x80) != 0 && !WPACKET_put_bytes_u8(pkt, 0))
        return 0;
    return WPACKET_close(pkt) && WPACKET_put_bytes_u8(pkt, der_integer) && int_end_context(pkt, tag);
}

} // namespace

extern "C" {

int kvd_DER_w_precompiled(WPACKET *pkt, int tag, const unsigned char *precompiled, size_t precompiled_n)
{
    return int_start_context(pkt, tag) && WPACKET_memcpy(pkt, precompiled, precompiled_n)
           && int_end_context(pkt, tag);
}

int kvd_DER_w_ulong(WPACKET *pkt, int tag, unsigned long v)
{
    return der_w_integer(pkt, tag, [v](WPACKET *p, unsigned int *top) {
        size_t n = 1;
        for (unsigned long t = v; t > 0xFF; t >>= 8)
            n++;
        unsigned char *data = nullptr;
        if (!WPACKET_allocate_bytes(p, n, &data))
            return false;
        unsigned long t = v;
        for (size_t i = n; i > 0; i--, t >>= 8)
            if (data != nullptr)
                data[i - 1] = static_cast<unsigned char>(t & 0xFF);
        *top = unsigned((v >> (8 * (n - 1))) & 0xFF);
        return true;
    });
}

int kvd_DER_w_bn(WPACKET *pkt, int tag, const BIGNUM *v)
{
    if (v == nullptr || BN_is_negative(v))
        return 0;
    return der_w_integer(pkt, tag, [v](WPACKET *p, unsigned int *top) {
        /* Zero is one 00 byte, as an INTEGER needs at least one content byte. */
        int n = BN_is_zero(v) ? 1 : BN_num_bytes(v);
        unsigned char *data = nullptr;
        if (!WPACKET_allocate_bytes(p, size_t(n), &data))
            return false;
        if (data != nullptr && BN_bn2binpad(v, data, n) != n)
            return false;
        /* The top bit is set exactly when the bit length is a whole number of bytes. */
        *top = (BN_num_bits(v) % 8 == 0 && !BN_is_zero(v)) ? 0x80 : 0;
        return true;
    });
}

int kvd_DER_w_null(WPACKET *pkt, int tag)
{
    return int_start_context(pkt, tag) && WPACKET_start_sub_packet(pkt) && WPACKET_close(pkt)
           && WPACKET_put_bytes_u8(pkt, der_null) && int_end_context(pkt, tag);
}

int kvd_DER_w_octet_string(WPACKET *pkt, int tag, const unsigned char *data, size_t data_n)
{
    return int_start_context(pkt, tag) && WPACKET_start_sub_packet(pkt) && WPACKET_memcpy(pkt, data, data_n)
           && WPACKET_close(pkt) && WPACKET_put_bytes_u8(pkt, der_octet_string) && int_end_context(pkt, tag);
}

int kvd_DER_w_octet_string_uint32(WPACKET *pkt, int tag, uint32_t value)
{
    unsigned char tmp[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                            static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    return kvd_DER_w_octet_string(pkt, tag, tmp, sizeof(tmp));
}

int kvd_DER_w_begin_sequence(WPACKET *pkt, int tag)
{
    return int_start_context(pkt, tag) && WPACKET_start_sub_packet(pkt);
}

int kvd_DER_w_end_sequence(WPACKET *pkt, int tag)
{
    size_t size1, size2;
    if (!WPACKET_get_total_written(pkt, &size1) || !WPACKET_close(pkt)
        || !WPACKET_get_total_written(pkt, &size2))
        return 0;
    /*
     * An empty sequence that asked to be abandoned wrote nothing: pass the
     * request to the enclosing sub-packet instead of writing a tag, so the
     * emptiness propagates outward.
     */
    if (size1 == size2) {
        if (!WPACKET_set_flags(pkt, WPACKET_FLAGS_ABANDON_ON_ZERO_LENGTH))
            return 0;
    } else if (!WPACKET_put_bytes_u8(pkt, der_sequence)) {
        return 0;
    }
    return int_end_context(pkt, tag);
}

} // extern "C"
