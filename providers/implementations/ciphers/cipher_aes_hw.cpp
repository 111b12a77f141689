// SPDX-License-Identifier: Apache-2.0
/*
 * Key setup of the generic AES modes: the engine of the moment supplies the schedule, the block
 * function and, where it has one, the bulk function the mode prefers.
 */
#include "crypto/internal/aes.h"
#include "crypto/internal/err.h"
#include "providers/common/proverr.h"
#include "providers/implementations/ciphers/cipher_aes.h"
#include "providers/implementations/ciphers/cipher_generic_impl.h"

namespace {

int cipher_hw_aes_initkey(PROV_CIPHER_CTX *dat, const unsigned char *key, size_t keylen)
{
    auto *adat = reinterpret_cast<PROV_AES_CTX *>(dat);
    AES_KEY *ks = &adat->ks;
    const kvd::aes::Fns &e = kvd::aes::engine();
    const int bits = int(keylen * 8);
    int ret;

    dat->ks = ks;
    dat->stream.cbc = nullptr;
    /* Only ECB and CBC run the inverse cipher: the stream modes encrypt the IV both ways. */
    if ((dat->mode == KVD_CIPH_ECB_MODE || dat->mode == KVD_CIPH_CBC_MODE) && !dat->enc) {
        ret = e.set_decrypt_key(key, bits, ks);
        dat->block = e.decrypt;
    } else {
        ret = e.set_encrypt_key(key, bits, ks);
        dat->block = e.encrypt;
    }
    if (dat->mode == KVD_CIPH_CBC_MODE)
        dat->stream.cbc = e.cbc;
    else if (dat->mode == KVD_CIPH_ECB_MODE)
        dat->stream.ecb = e.ecb;
    else if (dat->mode == KVD_CIPH_CTR_MODE)
        dat->stream.ctr = e.ctr32;

    if (ret < 0) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_KEY_SETUP_FAILED);
        return 0;
    }
    return 1;
}

} // namespace

#define KVD_AES_HW(mode, fn)                                                                                 \
    const PROV_CIPHER_HW kvd_prov_cipher_hw_aes_##mode = {cipher_hw_aes_initkey, fn,                         \
                                                          kvd::prov::copy_with_schedule<PROV_AES_CTX>};

KVD_AES_HW(ecb, kvd_cipher_hw_generic_ecb)
KVD_AES_HW(cbc, kvd_cipher_hw_generic_cbc)
KVD_AES_HW(ofb128, kvd_cipher_hw_generic_ofb128)
KVD_AES_HW(cfb128, kvd_cipher_hw_generic_cfb128)
KVD_AES_HW(cfb1, kvd_cipher_hw_generic_cfb1)
KVD_AES_HW(cfb8, kvd_cipher_hw_generic_cfb8)
KVD_AES_HW(ctr, kvd_cipher_hw_generic_ctr)
