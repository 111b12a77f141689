// SPDX-License-Identifier: Apache-2.0
/* The legacy name table of ciphers: the static objects by short and long name, and their aliases. */
#include <korvid/crypto.h>
#include <korvid/obj_mac.h>

#include "crypto/evp/evp_cipher_local.h"
#include "crypto/internal/namemap.h"

namespace {

const char *as_data(const EVP_CIPHER *cipher)
{
    // The name table stores a char pointer, so the cipher object itself is stored through this
    // cast and cast back on lookup.
    return reinterpret_cast<const char *>(cipher);
}

struct Alias {
    const char *alias;
    const char *name;
};

// Most aliases appear in both upper and lower case. For example, "DES3" and "des3" both lead to
// the triple-DES CBC short name.
constexpr Alias aliases[] = {
    {"DESX", SN_desx_cbc},
    {"desx", SN_desx_cbc},
    {"DES", SN_des_cbc},
    {"des", SN_des_cbc},
    {"DES3", SN_des_ede3_cbc},
    {"des3", SN_des_ede3_cbc},
    {"DES-EDE-ECB", SN_des_ede},
    {"des-ede-ecb", SN_des_ede},
    {"DES-EDE3-ECB", SN_des_ede3},
    {"des-ede3-ecb", SN_des_ede3},
    {"des3-wrap", SN_id_smime_alg_CMS3DESwrap},
    {"IDEA", SN_idea_cbc},
    {"idea", SN_idea_cbc},
    {"SEED", SN_seed_cbc},
    {"seed", SN_seed_cbc},
    {"SM4", SN_sm4_cbc},
    {"sm4", SN_sm4_cbc},
    {"RC2", SN_rc2_cbc},
    {"rc2", SN_rc2_cbc},
    {"rc2-128", SN_rc2_cbc},
    {"rc2-64", SN_rc2_64_cbc},
    {"rc2-40", SN_rc2_40_cbc},
    {"BF", SN_bf_cbc},
    {"bf", SN_bf_cbc},
    {"blowfish", SN_bf_cbc},
    {"CAST", SN_cast5_cbc},
    {"cast", SN_cast5_cbc},
    {"CAST-cbc", SN_cast5_cbc},
    {"cast-cbc", SN_cast5_cbc},
    {"aes128-wrap", SN_aes_128_wrap},
    {"aes192-wrap", SN_aes_192_wrap},
    {"aes256-wrap", SN_aes_256_wrap},
    {"AES128", SN_aes_128_cbc},
    {"aes128", SN_aes_128_cbc},
    {"AES192", SN_aes_192_cbc},
    {"aes192", SN_aes_192_cbc},
    {"AES256", SN_aes_256_cbc},
    {"aes256", SN_aes_256_cbc},
    {"ARIA128", SN_aria_128_cbc},
    {"aria128", SN_aria_128_cbc},
    {"ARIA192", SN_aria_192_cbc},
    {"aria192", SN_aria_192_cbc},
    {"ARIA256", SN_aria_256_cbc},
    {"aria256", SN_aria_256_cbc},
    {"CAMELLIA128", SN_camellia_128_cbc},
    {"camellia128", SN_camellia_128_cbc},
    {"CAMELLIA192", SN_camellia_192_cbc},
    {"camellia192", SN_camellia_192_cbc},
    {"CAMELLIA256", SN_camellia_256_cbc},
    {"camellia256", SN_camellia_256_cbc},
};

using Getter = const EVP_CIPHER *(*)(void);

/* Every static object the table holds, in registration order. */
constexpr Getter all_ciphers[] = {
    EVP_des_cfb64,
    EVP_des_cfb1,
    EVP_des_cfb8,
    EVP_des_ede_cfb64,
    EVP_des_ede3_cfb64,
    EVP_des_ede3_cfb1,
    EVP_des_ede3_cfb8,
    EVP_des_ofb,
    EVP_des_ede_ofb,
    EVP_des_ede3_ofb,
    EVP_desx_cbc,
    EVP_des_cbc,
    EVP_des_ede_cbc,
    EVP_des_ede3_cbc,
    EVP_des_ecb,
    EVP_des_ede,
    EVP_des_ede3,
    EVP_des_ede3_wrap,
    EVP_rc4,
    EVP_rc4_40,
    EVP_rc4_hmac_md5,
    EVP_idea_ecb,
    EVP_idea_cfb64,
    EVP_idea_ofb,
    EVP_idea_cbc,
    EVP_seed_ecb,
    EVP_seed_cfb128,
    EVP_seed_ofb,
    EVP_seed_cbc,
    EVP_sm4_ecb,
    EVP_sm4_cbc,
    EVP_sm4_cfb128,
    EVP_sm4_ofb,
    EVP_sm4_ctr,
    EVP_rc2_ecb,
    EVP_rc2_cfb64,
    EVP_rc2_ofb,
    EVP_rc2_cbc,
    EVP_rc2_40_cbc,
    EVP_rc2_64_cbc,
    EVP_bf_ecb,
    EVP_bf_cfb64,
    EVP_bf_ofb,
    EVP_bf_cbc,
    EVP_cast5_ecb,
    EVP_cast5_cfb64,
    EVP_cast5_ofb,
    EVP_cast5_cbc,
    EVP_aes_128_ecb,
    EVP_aes_128_cbc,
    EVP_aes_128_cfb128,
    EVP_aes_128_cfb1,
    EVP_aes_128_cfb8,
    EVP_aes_128_ofb,
    EVP_aes_128_ctr,
    EVP_aes_128_gcm,
    EVP_aes_128_ocb,
    EVP_aes_128_xts,
    EVP_aes_128_ccm,
    EVP_aes_128_wrap,
    EVP_aes_128_wrap_pad,
    EVP_aes_192_ecb,
    EVP_aes_192_cbc,
    EVP_aes_192_cfb128,
    EVP_aes_192_cfb1,
    EVP_aes_192_cfb8,
    EVP_aes_192_ofb,
    EVP_aes_192_ctr,
    EVP_aes_192_gcm,
    EVP_aes_192_ocb,
    EVP_aes_192_ccm,
    EVP_aes_192_wrap,
    EVP_aes_192_wrap_pad,
    EVP_aes_256_ecb,
    EVP_aes_256_cbc,
    EVP_aes_256_cfb128,
    EVP_aes_256_cfb1,
    EVP_aes_256_cfb8,
    EVP_aes_256_ofb,
    EVP_aes_256_ctr,
    EVP_aes_256_gcm,
    EVP_aes_256_ocb,
    EVP_aes_256_xts,
    EVP_aes_256_ccm,
    EVP_aes_256_wrap,
    EVP_aes_256_wrap_pad,
    EVP_aria_128_ecb,
    EVP_aria_128_cbc,
    EVP_aria_128_cfb128,
    EVP_aria_128_cfb1,
    EVP_aria_128_cfb8,
    EVP_aria_128_ctr,
    EVP_aria_128_ofb,
    EVP_aria_128_gcm,
    EVP_aria_128_ccm,
    EVP_aria_192_ecb,
    EVP_aria_192_cbc,
    EVP_aria_192_cfb128,
    EVP_aria_192_cfb1,
    EVP_aria_192_cfb8,
    EVP_aria_192_ctr,
    EVP_aria_192_ofb,
    EVP_aria_192_gcm,
    EVP_aria_192_ccm,
    EVP_aria_256_ecb,
    EVP_aria_256_cbc,
    EVP_aria_256_cfb128,
    EVP_aria_256_cfb1,
    EVP_aria_256_cfb8,
    EVP_aria_256_ctr,
    EVP_aria_256_ofb,
    EVP_aria_256_gcm,
    EVP_aria_256_ccm,
    EVP_camellia_128_ecb,
    EVP_camellia_128_cbc,
    EVP_camellia_128_cfb128,
    EVP_camellia_128_cfb1,
    EVP_camellia_128_cfb8,
    EVP_camellia_128_ofb,
    EVP_camellia_192_ecb,
    EVP_camellia_192_cbc,
    EVP_camellia_192_cfb128,
    EVP_camellia_192_cfb1,
    EVP_camellia_192_cfb8,
    EVP_camellia_192_ofb,
    EVP_camellia_256_ecb,
    EVP_camellia_256_cbc,
    EVP_camellia_256_cfb128,
    EVP_camellia_256_cfb1,
    EVP_camellia_256_cfb8,
    EVP_camellia_256_ofb,
    EVP_camellia_128_ctr,
    EVP_camellia_192_ctr,
    EVP_camellia_256_ctr,
    EVP_chacha20,
    EVP_chacha20_poly1305,
};

struct AliasSearch {
    // Null until one name of the algorithm is found in the legacy table.
    const EVP_CIPHER *found;
};

void find_alias(const char *alias, void *data)
{
    auto *s = static_cast<AliasSearch *>(data);
    // Once a cipher has been found, later names are not looked up, so the first hit stands.
    if (s->found == nullptr)
        s->found = reinterpret_cast<const EVP_CIPHER *>(OBJ_NAME_get(alias, OBJ_NAME_TYPE_CIPHER_METH));
}

} // namespace

extern "C" {

int EVP_add_cipher(const EVP_CIPHER *c)
{
    if (c == nullptr)
        return 0;
    // A cipher is added under its short name and then its long name. If the short name fails, the
    // long one is not tried.
    if (OBJ_NAME_add(OBJ_nid2sn(c->nid), OBJ_NAME_TYPE_CIPHER_METH, as_data(c)) == 0)
        return 0;
    return OBJ_NAME_add(OBJ_nid2ln(c->nid), OBJ_NAME_TYPE_CIPHER_METH, as_data(c));
}

int kvd_evp_add_all_ciphers(void)
{
    int ok = 1;
    // ok is ANDed, so a failed entry does not stop the rest. The result is 0 if any entry failed.
    for (Getter get : all_ciphers)
        ok &= EVP_add_cipher(get());
    // Aliases are added after every cipher, so the names they point at are already registered.
    for (const Alias &a : aliases)
        ok &= EVP_add_cipher_alias(a.name, a.alias);
    return ok != 0;
}

const EVP_CIPHER *EVP_get_cipherbyname(const char *name)
{
    // The legacy ciphers are loaded before the lookup, so the table is filled on first use. If
    // loading fails, null is returned.
    if (!KORVID_init_crypto(INIT_OPT_LEGACY_CIPHERS, nullptr))
        return nullptr;
    const auto *c = reinterpret_cast<const EVP_CIPHER *>(OBJ_NAME_get(name, OBJ_NAME_TYPE_CIPHER_METH));
    if (c != nullptr)
        return c;
    /* Names the legacy table lacks may still be aliases the default context knows. */
    KVD_NAMEMAP *namemap = kvd_namemap_stored(nullptr);
    // An id of 0 means the default context does not know the name.
    int id = kvd_namemap_name2num(namemap, name);
    if (id == 0)
        return nullptr;
    AliasSearch s{nullptr};
    // Each name of that algorithm is tried in the legacy table. The result is null if none of them
    // gives a cipher or the walk fails.
    if (!kvd_namemap_doall_names(namemap, id, find_alias, &s))
        return nullptr;
    return s.found;
}

} // extern "C"
