// SPDX-License-Identifier: Apache-2.0
/*
 * Parameter-array helpers shared inside the library: the 8-byte block
 * arithmetic of self-contained arrays, and the set-or-push forms key managers
 * use to answer both an export (with a builder) and a query (with an array).
 */
#ifndef KVD_INTERNAL_PARAM_BUILD_SET_H
#define KVD_INTERNAL_PARAM_BUILD_SET_H

#include <korvid/param_build.h>
#include <korvid/params.h>

extern "C" {
/* Values of built and duplicated arrays live in 8-byte blocks. */
size_t kvd_param_bytes_to_blocks(size_t bytes);
/* Turns last into the KVD_PARAM_ALLOCATED_END terminator owning a secure block. */
void kvd_param_set_secure_block(KVD_PARAM *last, void *secure_buffer, size_t secure_buffer_sz);

/*
 * With a builder these push; otherwise they set the entry of key in p, and
 * succeed without doing anything when p has no such entry.
 */
int kvd_param_build_set_int(KVD_PARAM_BLD *bld, KVD_PARAM *p, const char *key, int num);
int kvd_param_build_set_long(KVD_PARAM_BLD *bld, KVD_PARAM *p, const char *key, long num);
int kvd_param_build_set_utf8_string(KVD_PARAM_BLD *bld, KVD_PARAM *p, const char *key, const char *buf);
int kvd_param_build_set_octet_string(KVD_PARAM_BLD *bld, KVD_PARAM *p, const char *key,
                                     const unsigned char *data, size_t data_len);
int kvd_param_build_set_bn(KVD_PARAM_BLD *bld, KVD_PARAM *p, const char *key, const BIGNUM *bn);
/* The array form fails when the entry is smaller than sz, else writes exactly sz bytes. */
int kvd_param_build_set_bn_pad(KVD_PARAM_BLD *bld, KVD_PARAM *p, const char *key, const BIGNUM *bn,
                               size_t sz);
/* Pairs names with the numbers of stk in order, until a NULL name or the end of the stack. */
int kvd_param_build_set_multi_key_bn(KVD_PARAM_BLD *bld, KVD_PARAM *p, const char *names[],
                                     const KORVID_SK *stk);
}

#endif
