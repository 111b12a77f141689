// SPDX-License-Identifier: Apache-2.0
/* The AES provider context and the hardware tables of its generic modes. */
#ifndef KVD_PROVIDERS_CIPHER_AES_H
#define KVD_PROVIDERS_CIPHER_AES_H

#include <korvid/aes.h>

#include "providers/implementations/ciphers/ciphercommon.h"

struct PROV_AES_CTX {
    PROV_CIPHER_CTX base;
    AES_KEY ks;
};

extern const PROV_CIPHER_HW kvd_prov_cipher_hw_aes_ecb;
extern const PROV_CIPHER_HW kvd_prov_cipher_hw_aes_cbc;
extern const PROV_CIPHER_HW kvd_prov_cipher_hw_aes_ofb128;
extern const PROV_CIPHER_HW kvd_prov_cipher_hw_aes_cfb128;
extern const PROV_CIPHER_HW kvd_prov_cipher_hw_aes_cfb1;
extern const PROV_CIPHER_HW kvd_prov_cipher_hw_aes_cfb8;
extern const PROV_CIPHER_HW kvd_prov_cipher_hw_aes_ctr;

#endif
