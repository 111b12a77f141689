// SPDX-License-Identifier: Apache-2.0
/* Hexadecimal text to bytes and back, with an optional separator. */
#ifndef KVD_INTERNAL_HEX_H
#define KVD_INTERNAL_HEX_H

extern "C" {
unsigned char *kvd_hexstr2buf_sep(const char *str, long *buflen, const char sep);
char *kvd_buf2hexstr_sep(const unsigned char *buf, long buflen, char sep);
}

#endif
