// SPDX-License-Identifier: Apache-2.0
/*
 * MDC-2 (ISO/IEC 10118-2): two DES encryptions of each 8-byte block, keyed
 * by the two halves of the chaining value, whose right halves are then
 * swapped.
 */
#include <cstring>

#include <korvid/crypto.h>
#include <korvid/des.h>
#include <korvid/mdc2.h>

#include "crypto/internal/md_engine.h"

namespace {

using kvd::md::load_le32;
using kvd::md::store_le32;

/* ks is scratch for the key schedules, wiped by the caller. */
void mdc2_block(MDC2_CTX *c, const unsigned char *in, DES_key_schedule *ks)
{
    const DES_LONG x[2] = {load_le32(in), load_le32(in + 4)};
    DES_LONG d[2], dd[2];
    d[0] = dd[0] = x[0];
    d[1] = dd[1] = x[1];
    /* The two keys differ in the second and third bits of their first byte. */
    c->h[0] = static_cast<unsigned char>((c->h[0] & 0x9f) | 0x40);
    c->hh[0] = static_cast<unsigned char>((c->hh[0] & 0x9f) | 0x20);
    DES_set_key_unchecked(&c->h, ks);
    DES_encrypt1(d, ks, DES_ENCRYPT);
    DES_set_key_unchecked(&c->hh, ks);
    DES_encrypt1(dd, ks, DES_ENCRYPT);
    store_le32(c->h, x[0] ^ d[0]);
    store_le32(c->h + 4, x[1] ^ dd[1]);
    store_le32(c->hh, x[0] ^ dd[0]);
    store_le32(c->hh + 4, x[1] ^ d[1]);
}

} // namespace

extern "C" {

int MDC2_Init(MDC2_CTX *c)
{
    std::memset(c, 0, sizeof(*c));
    std::memset(c->h, 0x52, sizeof(c->h));
    std::memset(c->hh, 0x25, sizeof(c->hh));
    c->pad_type = 1;
    return 1;
}

int MDC2_Update(MDC2_CTX *c, const unsigned char *in, size_t len)
{
    if (len == 0)
        return 1;
    DES_key_schedule ks;
    if (c->num != 0) {
        const size_t take = MDC2_BLOCK - c->num < len ? MDC2_BLOCK - c->num : len;
        std::memcpy(c->data + c->num, in, take);
        c->num += static_cast<unsigned int>(take);
        in += take;
        len -= take;
        if (c->num < MDC2_BLOCK) {
            return 1;
        }
        mdc2_block(c, c->data, &ks);
        c->num = 0;
    }
    for (; len >= MDC2_BLOCK; in += MDC2_BLOCK, len -= MDC2_BLOCK)
        mdc2_block(c, in, &ks);
    std::memcpy(c->data, in, len);
    c->num = static_cast<unsigned int>(len);
    KORVID_cleanse(&ks, sizeof(ks));
    return 1;
}

int MDC2_Final(unsigned char *md, MDC2_CTX *c)
{
    unsigned int n = c->num;
    if (n > 0 || c->pad_type == 2) {
        if (c->pad_type == 2)
            c->data[n++] = 0x80;
        std::memset(c->data + n, 0, MDC2_BLOCK - n);
        DES_key_schedule ks;
        mdc2_block(c, c->data, &ks);
        KORVID_cleanse(&ks, sizeof(ks));
    }
    std::memcpy(md, c->h, MDC2_BLOCK);
    std::memcpy(md + MDC2_BLOCK, c->hh, MDC2_BLOCK);
    KORVID_cleanse(c->data, sizeof(c->data));
    c->num = 0;
    return 1;
}

unsigned char *MDC2(const unsigned char *d, size_t n, unsigned char *md)
{
    static unsigned char static_md[MDC2_DIGEST_LENGTH];
    if (md == nullptr)
        md = static_md;
    MDC2_CTX c;
    MDC2_Init(&c);
    MDC2_Update(&c, d, n);
    MDC2_Final(md, &c);
    KORVID_cleanse(&c, sizeof(c));
    return md;
}

} // extern "C"
