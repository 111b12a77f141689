// SPDX-License-Identifier: Apache-2.0
/* The generic AES entries: ECB and CBC with padding, and the stream modes OFB, CFB and CTR. */
#include "providers/implementations/ciphers/cipher_aes.h"
#include "providers/implementations/ciphers/cipher_cts.h"
#include "providers/implementations/ciphers/cipher_generic_impl.h"
#include "providers/implementations/ciphers/ciphers.h"

namespace {

// Every generic AES mode shares PROV_AES_CTX and passes 0 as the extra flags; only the CTS variant
// below spells out Generic_cipher itself to set KVD_CIPHER_FLAG_CTS.
template <const PROV_CIPHER_HW *Hw, unsigned Mode, size_t Kbits, size_t Blkbits, size_t Ivbits>
using Aes = kvd::prov::Generic_cipher<PROV_AES_CTX, Hw, Mode, 0, Kbits, Blkbits, Ivbits>;

} // namespace

// Names the type and the table by pasting: KVD_AES_GENERIC(128, cbc, cbc, ...) makes Aes128cbc
// over kvd_prov_cipher_hw_aes_cbc and the table kvd_aes128cbc_functions, with kind choosing the
// block or stream table.
#define KVD_AES_GENERIC(bits, lmode, hw, mode, blkbits, ivbits, kind)                                        \
    using Aes##bits##lmode = Aes<&kvd_prov_cipher_hw_aes_##hw, mode, bits, blkbits, ivbits>;                 \
    KVD_GENERIC_CIPHER_TABLE(kvd_aes##bits##lmode##_functions, Aes##bits##lmode, kind);

// ECB takes no IV (0 bits), and the stream modes report an 8-bit block. The three CFB entries
// share KVD_CIPH_CFB_MODE and differ only in their hardware table.
#define KVD_AES_ALL_GENERIC(bits)                                                                            \
    KVD_AES_GENERIC(bits, ecb, ecb, KVD_CIPH_ECB_MODE, 128, 0, block)                                        \
    KVD_AES_GENERIC(bits, cbc, cbc, KVD_CIPH_CBC_MODE, 128, 128, block)                                      \
    KVD_AES_GENERIC(bits, ofb, ofb128, KVD_CIPH_OFB_MODE, 8, 128, stream)                                    \
    KVD_AES_GENERIC(bits, cfb, cfb128, KVD_CIPH_CFB_MODE, 8, 128, stream)                                    \
    KVD_AES_GENERIC(bits, cfb1, cfb1, KVD_CIPH_CFB_MODE, 8, 128, stream)                                     \
    KVD_AES_GENERIC(bits, cfb8, cfb8, KVD_CIPH_CFB_MODE, 8, 128, stream)                                     \
    KVD_AES_GENERIC(bits, ctr, ctr, KVD_CIPH_CTR_MODE, 8, 128, stream)                                       \
    using Aes##bits##cts =                                                                                   \
        kvd::prov::Generic_cipher<PROV_AES_CTX, &kvd_prov_cipher_hw_aes_cbc, KVD_CIPH_CBC_MODE,              \
                                  KVD_CIPHER_FLAG_CTS, bits, 128, 128>;                                      \
    KVD_CTS_CIPHER_TABLE(kvd_aes##bits##cbc_cts_functions, Aes##bits##cts);

// Each key size yields eight tables, from kvd_aes256ecb_functions through
// kvd_aes256cbc_cts_functions.
KVD_AES_ALL_GENERIC(256)
KVD_AES_ALL_GENERIC(192)
KVD_AES_ALL_GENERIC(128)
