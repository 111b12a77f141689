// SPDX-License-Identifier: Apache-2.0
/*
 * DER writers on DER-mode packets, and the forward codec of DSA/ECDSA
 * signature values.
 *
 * A DER-mode packet fills its buffer from the end, so the parts of a
 * composite value are written last-first: SEQUENCE { A, B } is begin, B, A,
 * end. Every writer takes a tag: -1 for none, 0-30 to wrap the item in an
 * explicit context-specific tag [tag]; anything above 30 fails.
 */
#ifndef KVD_INTERNAL_DER_H
#define KVD_INTERNAL_DER_H

#include <cstddef>
#include <cstdint>

#include <korvid/bn.h>

#include "crypto/internal/packet.h"

#define KVD_DER_NO_CONTEXT (-1)

extern "C" {

/* ---- Primitive writers: 1 or 0 ---------------------------------------- */

int kvd_DER_w_begin_sequence(WPACKET *pkt, int tag);
/* An empty sequence flagged WPACKET_FLAGS_ABANDON_ON_ZERO_LENGTH vanishes and passes the flag outward. */
int kvd_DER_w_end_sequence(WPACKET *pkt, int tag);
/* Ready-made DER (tag, length and contents). */
int kvd_DER_w_precompiled(WPACKET *pkt, int tag, const unsigned char *precompiled, size_t precompiled_n);
int kvd_DER_w_ulong(WPACKET *pkt, int tag, unsigned long v);
/* A non-negative number; NULL or negative fails. */
int kvd_DER_w_bn(WPACKET *pkt, int tag, const BIGNUM *v);
int kvd_DER_w_null(WPACKET *pkt, int tag);
int kvd_DER_w_octet_string(WPACKET *pkt, int tag, const unsigned char *data, size_t data_n);
int kvd_DER_w_octet_string_uint32(WPACKET *pkt, int tag, uint32_t value);

/* ---- AlgorithmIdentifier writers -------------------------------------- */

/* Digests by numeric identifier; 0 for a digest without an identifier here. */
int kvd_DER_w_algorithmIdentifier_DSA_with_MD(WPACKET *pkt, int tag, int mdnid);
int kvd_DER_w_algorithmIdentifier_ECDSA_with_MD(WPACKET *pkt, int tag, int mdnid);
int kvd_DER_w_algorithmIdentifier_SM2_with_MD(WPACKET *pkt, int tag, int mdnid);
/* -1 (not 0) for a digest without an identifier, so callers can tell it from a write failure. */
int kvd_DER_w_algorithmIdentifier_MDWithRSAEncryption(WPACKET *pkt, int tag, int mdnid);
int kvd_DER_w_algorithmIdentifier_ED25519(WPACKET *pkt, int tag);
int kvd_DER_w_algorithmIdentifier_ED448(WPACKET *pkt, int tag);

/* ---- Signature values: SEQUENCE { INTEGER r, INTEGER s }, forward ----- */

/* Short (< 128), 0x81 or 0x82 form; above 65535 fails. */
int kvd_encode_der_length(WPACKET *pkt, size_t cont_len);
int kvd_encode_der_integer(WPACKET *pkt, const BIGNUM *n);
int kvd_encode_der_dsa_sig(WPACKET *pkt, const BIGNUM *r, const BIGNUM *s);
/* subpkt covers the contents, which pkt moves past. */
int kvd_decode_der_length(PACKET *pkt, PACKET *subpkt);
/* Minimal, non-negative INTEGERs only. */
int kvd_decode_der_integer(PACKET *pkt, BIGNUM *n);
/* Bytes consumed (and *ppin moved past the SEQUENCE), or 0. Trailing bytes are the caller's. */
size_t kvd_decode_der_dsa_sig(BIGNUM *r, BIGNUM *s, const unsigned char **ppin, size_t len);
}

#endif
