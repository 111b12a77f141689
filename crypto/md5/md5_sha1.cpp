// SPDX-License-Identifier: Apache-2.0
/*
 * MD5-SHA1 and its SSLv3 master-secret control.
 */
#include <cstring>

#include <korvid/crypto.h>

#include "crypto/internal/md5_sha1.h"
#include "crypto/internal/sha.h"

namespace {

// The SSL3 control accepts a master secret of exactly this many bytes.
constexpr int ssl3_ms_len = 48;
constexpr size_t md5_pad_len = 48;
// update_pads fills one buffer of md5_pad_len bytes and hands SHA-1 only its first 40.
constexpr size_t sha1_pad_len = 40;

int update_pads(MD5_SHA1_CTX *mctx, unsigned char byte)
{
    unsigned char pad[md5_pad_len];
    std::memset(pad, byte, sizeof(pad));
    return MD5_Update(&mctx->md5, pad, md5_pad_len) && SHA1_Update(&mctx->sha1, pad, sha1_pad_len);
}

} // namespace

extern "C" {

int kvd_md5_sha1_init(MD5_SHA1_CTX *mctx)
{
    return MD5_Init(&mctx->md5) && SHA1_Init(&mctx->sha1);
}

int kvd_md5_sha1_update(MD5_SHA1_CTX *mctx, const void *data, size_t count)
{
    return MD5_Update(&mctx->md5, data, count) && SHA1_Update(&mctx->sha1, data, count);
}

int kvd_md5_sha1_final(unsigned char *md, MD5_SHA1_CTX *mctx)
{
    // md receives the MD5 digest first, then the SHA-1 digest right after it.
    return MD5_Final(md, &mctx->md5) && SHA1_Final(md + MD5_DIGEST_LENGTH, &mctx->sha1);
}

int kvd_md5_sha1_ctrl(MD5_SHA1_CTX *mctx, int cmd, int mslen, void *ms)
{
    // Any other command returns -2. A null context or a wrong secret length returns 0.
    if (cmd != KVD_MD_CTRL_SSL3_MASTER_SECRET)
        return -2;
    if (mctx == nullptr || mslen != ssl3_ms_len)
        return 0;

    /* Each half finishes its own inner digest and takes it back in. */
    unsigned char inner[MD5_SHA1_DIGEST_LENGTH];
    // The first pass finishes the current state plus the secret and the 0x36 pads. That result is
    // 16 MD5 bytes, then 20 SHA-1 bytes, in inner. Each half restarts, takes the secret and the
    // 0x5c pads, then its own part of inner. The context is left open for the caller's final call.
    // The && chain stops at the first failing call.
    const int ok = kvd_md5_sha1_update(mctx, ms, ssl3_ms_len) && update_pads(mctx, 0x36)
                   && kvd_md5_sha1_final(inner, mctx) && kvd_md5_sha1_init(mctx)
                   && kvd_md5_sha1_update(mctx, ms, ssl3_ms_len) && update_pads(mctx, 0x5c)
                   && MD5_Update(&mctx->md5, inner, MD5_DIGEST_LENGTH)
                   && SHA1_Update(&mctx->sha1, inner + MD5_DIGEST_LENGTH, SHA_DIGEST_LENGTH);
    // inner is wiped whether or not the chain succeeded.
    KORVID_cleanse(inner, sizeof(inner));
    return ok;
}

} // extern "C"
