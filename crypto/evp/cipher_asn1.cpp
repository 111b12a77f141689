// SPDX-License-Identifier: Apache-2.0
/*
 * The parameters of a cipher's AlgorithmIdentifier: the IV as an OCTET
 * STRING for most modes, a legacy cipher's own functions, or the DER a
 * provider cipher gives through "alg_id_param".
 */
#include <climits>
#include <cstring>

#include <korvid/asn1.h>
#include <korvid/core_names.h>
#include <korvid/err.h>
#include <korvid/obj_mac.h>
#include <korvid/params.h>

#include "crypto/evp/evp_cipher_local.h"
#include "crypto/internal/err.h"

namespace {

// Copies len bytes of data into a new OCTET STRING and stores it in type. If that fails, the
// string is freed here, type is left unchanged and false is returned.
bool set_octets(ASN1_TYPE *type, const unsigned char *data, int len)
{
    ASN1_OCTET_STRING *os = ASN1_OCTET_STRING_new();
    if (os == nullptr || !ASN1_OCTET_STRING_set(os, data, len)) {
        ASN1_OCTET_STRING_free(os);
        return false;
    }
    ASN1_TYPE_set(type, V_ASN1_OCTET_STRING, os);
    return true;
}

/* The OCTET STRING's length (copying at most max bytes), or -1 when type holds none. */
int get_octets(const ASN1_TYPE *type, unsigned char *data, int max)
{
    if (ASN1_TYPE_get(type) != V_ASN1_OCTET_STRING || type->value.octet_string == nullptr)
        return -1;
    // The full length is returned even when only max bytes fit, so the caller must compare it with
    // what it expected. For example, a 20-byte string with max 16 copies 16 bytes and returns 20.
    int len = ASN1_STRING_length(type->value.octet_string);
    std::memcpy(data, ASN1_STRING_get0_data(type->value.octet_string),
                static_cast<size_t>(len < max ? len : max));
    return len;
}

/* The provider's DER of the parameters, asked for its size first. */
int provider_params_to_asn1(EVP_CIPHER_CTX *c, ASN1_TYPE *type)
{
    // The first get passes a null buffer of size 0, so the provider only reports in return_size
    // how many DER bytes it needs.
    KVD_PARAM params[2] = {KVD_PARAM_construct_octet_string(KVD_CIPHER_PARAM_ALGORITHM_ID_PARAMS, nullptr, 0),
                           KVD_PARAM_construct_end()};
    if (EVP_CIPHER_CTX_get_params(c, params) <= 0)
        return 0;
    size_t derl = params[0].return_size;
    // d2i takes a long length, so a size above LONG_MAX is refused. An empty encoding is refused
    // as well.
    if (derl == 0 || derl > LONG_MAX)
        return 0;
    auto *der = static_cast<unsigned char *>(KORVID_malloc(derl));
    if (der == nullptr)
        return 0;
    params[0] = KVD_PARAM_construct_octet_string(KVD_CIPHER_PARAM_ALGORITHM_ID_PARAMS, der, derl);
    int ret = 0;
    if (EVP_CIPHER_CTX_get_params(c, params) > 0) {
        const unsigned char *p = der;
        // After the second call, return_size is the length actually written. Passing &type makes
        // the decode target the caller's object.
        ret = d2i_ASN1_TYPE(&type, &p, static_cast<long>(params[0].return_size)) != nullptr ? 1 : 0;
    }
    KORVID_free(der);
    return ret;
}

int provider_asn1_to_params(EVP_CIPHER_CTX *c, ASN1_TYPE *type)
{
    unsigned char *der = nullptr;
    // der starts null, so i2d allocates the encoding. It is freed after the set whether or not the
    // provider accepts it.
    int derl = i2d_ASN1_TYPE(type, &der);
    if (derl < 0)
        return 0;
    KVD_PARAM params[2] = {KVD_PARAM_construct_octet_string(KVD_CIPHER_PARAM_ALGORITHM_ID_PARAMS, der,
                                                            static_cast<size_t>(derl)),
                           KVD_PARAM_construct_end()};
    int ret = EVP_CIPHER_CTX_set_params(c, params) > 0 ? 1 : 0;
    KORVID_free(der);
    return ret;
}

/* GCM's nonce, of any length up to 16 bytes, becomes the context's IV. */
int gcm_iv_from_asn1(EVP_CIPHER_CTX *c, ASN1_TYPE *type)
{
    unsigned char iv[EVP_MAX_IV_LENGTH];
    int len = get_octets(type, iv, sizeof(iv));
    // These cases fail: a zero length, no OCTET STRING at all (-1), or a string longer than the
    // buffer. For example, a 12-byte nonce sets the IV length to 12 before the IV itself is
    // loaded.
    if (len <= 0 || len > static_cast<int>(sizeof(iv)))
        return -1;
    // The length must be set before EVP_CipherInit_ex, which here is given only the IV and -1 for
    // the direction.
    if (EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_IVLEN, len, nullptr) <= 0
        || !EVP_CipherInit_ex(c, nullptr, nullptr, nullptr, iv, -1))
        return -1;
    return 1;
}

// Every public entry ends here. Any result of zero or below raises the parameter error, and -2
// (used for modes with no parameter encoding) is narrowed to -1 for the caller.
int finish(int ret)
{
    if (ret <= 0)
        KVD_RAISE(ERR_LIB_EVP, EVP_R_CIPHER_PARAMETER_ERROR);
    return ret < -1 ? -1 : ret;
}

} // namespace

extern "C" {

int EVP_CIPHER_set_asn1_iv(EVP_CIPHER_CTX *c, ASN1_TYPE *type)
{
    // A null type returns 0 without touching the context.
    if (type == nullptr)
        return 0;
    int j = EVP_CIPHER_CTX_get_iv_length(c);
    const unsigned char *oiv = EVP_CIPHER_CTX_original_iv(c);
    if (j < 0 || j > EVP_MAX_IV_LENGTH || oiv == nullptr)
        return -1;
    // The original IV is written, not the running one. A cipher whose IV length is 0 gives an
    // empty OCTET STRING.
    return set_octets(type, oiv, j) ? 1 : 0;
}

int EVP_CIPHER_get_asn1_iv(EVP_CIPHER_CTX *c, ASN1_TYPE *type)
{
    if (type == nullptr)
        return 0;
    int l = EVP_CIPHER_CTX_get_iv_length(c);
    if (l < 0 || l > EVP_MAX_IV_LENGTH)
        return -1;
    unsigned char iv[EVP_MAX_IV_LENGTH];
    // The string must hold exactly the IV length: an IV length of 16 with a 12-byte string returns
    // -1. On success the IV length is returned, not 1, and a zero length skips the re-init.
    int i = get_octets(type, iv, l);
    if (i != l)
        return -1;
    if (i > 0 && !EVP_CipherInit_ex(c, nullptr, nullptr, nullptr, iv, -1))
        return -1;
    return i;
}

int EVP_CIPHER_param_to_asn1(EVP_CIPHER_CTX *c, ASN1_TYPE *type)
{
    const EVP_CIPHER *cipher = c->cipher;
    if (cipher == nullptr)
        return finish(0);
    // A legacy cipher's own function wins. Next comes a provider's DER through alg_id_param, and
    // only then the generic encoding chosen by mode.
    if (cipher->set_asn1_parameters != nullptr)
        return finish(cipher->set_asn1_parameters(c, type));
    if ((cipher->flags & EVP_CIPH_FLAG_CUSTOM_ASN1) != 0)
        return finish(provider_params_to_asn1(c, type));
    switch (EVP_CIPHER_get_mode(cipher)) {
    case EVP_CIPH_WRAP_MODE:
        // Of the wrap modes, only the CMS triple-DES wrap writes a NULL parameter. The others
        // leave type as it was and still succeed.
        if (EVP_CIPHER_is_a(cipher, SN_id_smime_alg_CMS3DESwrap))
            ASN1_TYPE_set(type, V_ASN1_NULL, nullptr);
        return 1;
    case EVP_CIPH_GCM_MODE: {
        // GCM needs a nonzero IV length, unlike the default path, which accepts an empty one.
        int len = EVP_CIPHER_CTX_get_iv_length(c);
        const unsigned char *iv = EVP_CIPHER_CTX_original_iv(c);
        if (len <= 0 || len > EVP_MAX_IV_LENGTH || iv == nullptr)
            return finish(-1);
        return finish(set_octets(type, iv, len) ? 1 : 0);
    }
    // These modes have no parameter encoding here. Their -2 becomes -1, with the error raised by
    // finish.
    case EVP_CIPH_CCM_MODE:
    case EVP_CIPH_XTS_MODE:
    case EVP_CIPH_OCB_MODE:
        return finish(-2);
    default:
        return finish(EVP_CIPHER_set_asn1_iv(c, type));
    }
}

int EVP_CIPHER_asn1_to_param(EVP_CIPHER_CTX *c, ASN1_TYPE *type)
{
    const EVP_CIPHER *cipher = c->cipher;
    if (cipher == nullptr)
        return finish(0);
    if (cipher->get_asn1_parameters != nullptr)
        return finish(cipher->get_asn1_parameters(c, type));
    if ((cipher->flags & EVP_CIPH_FLAG_CUSTOM_ASN1) != 0)
        return finish(provider_asn1_to_params(c, type));
    switch (EVP_CIPHER_get_mode(cipher)) {
    case EVP_CIPH_WRAP_MODE:
        // Wrap ciphers take no parameters, so type is not read.
        return 1;
    case EVP_CIPH_GCM_MODE:
        return finish(gcm_iv_from_asn1(c, type));
    case EVP_CIPH_CCM_MODE:
    case EVP_CIPH_XTS_MODE:
    case EVP_CIPH_OCB_MODE:
        return finish(-2);
    default:
        return finish(EVP_CIPHER_get_asn1_iv(c, type));
    }
}

} // extern "C"
