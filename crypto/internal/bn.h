// SPDX-License-Identifier: Apache-2.0
/* What the layers above big numbers may ask of a BN_CTX. */
#ifndef KVD_INTERNAL_BN_H
#define KVD_INTERNAL_BN_H

#include <korvid/bn.h>

/* The library context a BN_CTX was made with (random numbers and digests come from it). */
extern "C" KVD_LIB_CTX *kvd_bn_get_libctx(BN_CTX *ctx);

namespace kvd {
/* One BN_CTX frame: started on construction, ended (its temporaries released) on every exit. */
class [[nodiscard]] BnCtxFrame {
public:
    explicit BnCtxFrame(BN_CTX *ctx) : ctx_(ctx) { BN_CTX_start(ctx_); }
    BnCtxFrame(const BnCtxFrame &) = delete;
    BnCtxFrame &operator=(const BnCtxFrame &) = delete;
    ~BnCtxFrame() { BN_CTX_end(ctx_); }
    BIGNUM *get() { return BN_CTX_get(ctx_); }

private:
    BN_CTX *ctx_;
};
} // namespace kvd

#endif
