// SPDX-License-Identifier: Apache-2.0
/*
 * The DER form of DSA and ECDSA signature values, SEQUENCE { r, s }, written
 * and read front to back.
 */
#include "crypto/internal/der.h"

namespace {

constexpr unsigned int der_integer = 0x02;
constexpr unsigned int der_sequence = 0x30;

} // namespace

extern "C" {

int kvd_encode_der_length(WPACKET *pkt, size_t cont_len)
{
    if (cont_len > 0xFFFF)
        return 0;
    if (cont_len > 0xFF)
        return WPACKET_put_bytes_u8(pkt, 0x82) && WPACKET_put_bytes_u16(pkt, cont_len);
    if (cont_len > 0x7F)
        return WPACKET_put_bytes_u8(pkt, 0x81) && WPACKET_put_bytes_u8(pkt, cont_len);
    return WPACKET_put_bytes_u8(pkt, cont_len);
}

int kvd_encode_der_integer(WPACKET *pkt, const BIGNUM *n)
{
    if (BN_is_negative(n))
        return 0;
    /* One byte more than the bits fill: 0 gets its one zero byte, a set top bit its leading zero. */
    size_t cont_len = size_t(BN_num_bits(n)) / 8 + 1;
    unsigned char *bnbytes = nullptr;
    if (!WPACKET_put_bytes_u8(pkt, der_integer) || !kvd_encode_der_length(pkt, cont_len)
        || !WPACKET_allocate_bytes(pkt, cont_len, &bnbytes))
        return 0;
    return bnbytes == nullptr || BN_bn2binpad(n, bnbytes, int(cont_len)) == int(cont_len);
}

int kvd_encode_der_dsa_sig(WPACKET *pkt, const BIGNUM *r, const BIGNUM *s)
{
    /* Measure the two integers first: the sequence length goes in front of them. */
    size_t cont_len = 0;
    WPACKET tmppkt;
    if (!WPACKET_init_null(&tmppkt, 0))
        return 0;
    if (!kvd_encode_der_integer(&tmppkt, r) || !kvd_encode_der_integer(&tmppkt, s)
        || !WPACKET_get_total_written(&tmppkt, &cont_len) || !WPACKET_finish(&tmppkt)) {
        WPACKET_cleanup(&tmppkt);
        return 0;
    }
    return WPACKET_put_bytes_u8(pkt, der_sequence) && kvd_encode_der_length(pkt, cont_len)
           && kvd_encode_der_integer(pkt, r) && kvd_encode_der_integer(pkt, s);
}

int kvd_decode_der_length(PACKET *pkt, PACKET *subpkt)
{
    unsigned int byte;
    if (!PACKET_get_1(pkt, &byte))
        return 0;
    size_t length;
    if (byte < 0x80) {
        length = byte;
    } else if (byte == 0x81) {
        unsigned int b;
        if (!PACKET_get_1(pkt, &b))
            return 0;
        length = b;
    } else if (byte == 0x82) {
        unsigned int b;
        if (!PACKET_get_net_2(pkt, &b))
            return 0;
        length = b;
    } else {
        return 0;
    }
    return PACKET_get_sub_packet(pkt, subpkt, length);
}

int kvd_decode_der_integer(PACKET *pkt, BIGNUM *n)
{
    unsigned int tag;
    PACKET contpkt;
    if (!PACKET_get_1(pkt, &tag) || tag != der_integer || !kvd_decode_der_length(pkt, &contpkt))
        return 0;
    size_t len = PACKET_remaining(&contpkt);
    const unsigned char *p = PACKET_data(&contpkt);
    if (len == 0 || (p[0] & 0x80) != 0)
        return 0;
    /* A leading zero is only allowed in front of a byte that needs it. */
    if (len > 1 && p[0] == 0 && (p[1] & 0x80) == 0)
        return 0;
    return BN_bin2bn(p, int(len), n) != nullptr;
}

size_t kvd_decode_der_dsa_sig(BIGNUM *r, BIGNUM *s, const unsigned char **ppin, size_t len)
{
    PACKET pkt, contpkt;
    unsigned int tag;
    PACKET_buf_init(&pkt, *ppin, len);
    if (!PACKET_get_1(&pkt, &tag) || tag != der_sequence || !kvd_decode_der_length(&pkt, &contpkt)
        || !kvd_decode_der_integer(&contpkt, r) || !kvd_decode_der_integer(&contpkt, s)
        || PACKET_remaining(&contpkt) != 0)
        return 0;
    size_t consumed = len - PACKET_remaining(&pkt);
    *ppin += consumed;
    return consumed;
}

} // extern "C"
