// SPDX-License-Identifier: Apache-2.0
/*
 * Cipher method objects: built from a provider's algorithm entry by the
 * generic fetch, reference counted, asked about their constants; and the
 * method-built objects of EVP_CIPHER_meth_new.
 */
#include <cstring>

#include <korvid/core_names.h>
#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/obj_mac.h>
#include <korvid/params.h>

#include "crypto/evp/evp_cipher_local.h"
#include "crypto/internal/core.h"
#include "crypto/internal/err.h"
#include "crypto/internal/provider.h"

namespace {

/* The NID every name of the algorithm agrees on in the legacy name table: 0 none, -1 a clash. */
void set_legacy_nid(const char *name, void *vlegacy_nid)
{
    // Called once per name of the algorithm. Once -1 has been set, the remaining names are
    // skipped.
    int *legacy_nid = static_cast<int *>(vlegacy_nid);
    if (*legacy_nid == -1)
        return;
    const auto *legacy = reinterpret_cast<const EVP_CIPHER *>(OBJ_NAME_get(name, OBJ_NAME_TYPE_CIPHER_METH));
    // Names the legacy table does not hold are skipped, so an algorithm with no legacy name keeps
    // NID_undef.
    if (legacy == nullptr)
        return;
    int nid = legacy->nid;
    // If two names map to the same legacy object, its NID is kept. If they map to different NIDs,
    // the result is -1, which fails the fetch.
    if (*legacy_nid != NID_undef && *legacy_nid != nid) {
        *legacy_nid = -1;
        return;
    }
    *legacy_nid = nid;
}

bool lists_param(const KVD_PARAM *list, const char *key)
{
    // A null list is treated as listing nothing.
    return list != nullptr && KVD_PARAM_locate_const(list, key) != nullptr;
}

int cache_constants(EVP_CIPHER *cipher)
{
    size_t ivlen = 0, blksz = 0, keylen = 0;
    unsigned int mode = 0;
    int aead = 0, custom_iv = 0, cts = 0, multiblock = 0, randkey = 0;
    // All constants come from a single get. Each local starts at 0, so a value the provider does
    // not report stays 0.
    KVD_PARAM params[10];
    params[0] = KVD_PARAM_construct_size_t(KVD_CIPHER_PARAM_BLOCK_SIZE, &blksz);
    params[1] = KVD_PARAM_construct_size_t(KVD_CIPHER_PARAM_IVLEN, &ivlen);
    params[2] = KVD_PARAM_construct_size_t(KVD_CIPHER_PARAM_KEYLEN, &keylen);
    params[3] = KVD_PARAM_construct_uint(KVD_CIPHER_PARAM_MODE, &mode);
    params[4] = KVD_PARAM_construct_int(KVD_CIPHER_PARAM_AEAD, &aead);
    params[5] = KVD_PARAM_construct_int(KVD_CIPHER_PARAM_CUSTOM_IV, &custom_iv);
    params[6] = KVD_PARAM_construct_int(KVD_CIPHER_PARAM_CTS, &cts);
    params[7] = KVD_PARAM_construct_int(KVD_CIPHER_PARAM_TLS1_MULTIBLOCK, &multiblock);
    params[8] = KVD_PARAM_construct_int(KVD_CIPHER_PARAM_HAS_RAND_KEY, &randkey);
    params[9] = KVD_PARAM_construct_end();
    if (kvd_evp_cipher_get_params_int(cipher, params) <= 0) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_CACHE_CONSTANTS_FAILED);
        return 0;
    }
    cipher->block_size = static_cast<int>(blksz);
    cipher->iv_len = static_cast<int>(ivlen);
    cipher->key_len = static_cast<int>(keylen);
    // Assigning mode replaces all earlier flags; the feature bits are then ORed on top. The mode
    // is what EVP_CIPHER_get_mode later masks out with EVP_CIPH_MODE.
    cipher->flags = mode;
    if (aead)
        cipher->flags |= EVP_CIPH_FLAG_AEAD_CIPHER;
    if (custom_iv)
        cipher->flags |= EVP_CIPH_CUSTOM_IV;
    if (cts)
        cipher->flags |= EVP_CIPH_FLAG_CTS;
    if (multiblock)
        cipher->flags |= EVP_CIPH_FLAG_TLS1_1_MULTIBLOCK;
    if (randkey)
        cipher->flags |= EVP_CIPH_RAND_KEY;
    // Having a one-call function marks the cipher as a custom cipher.
    if (cipher->ccipher != nullptr)
        cipher->flags |= EVP_CIPH_FLAG_CUSTOM_CIPHER;
    // A cipher whose contexts can report alg_id_param gets this flag. The flag routes
    // EVP_CIPHER_param_to_asn1 and EVP_CIPHER_asn1_to_param to the provider.
    if (lists_param(EVP_CIPHER_gettable_ctx_params(cipher), KVD_CIPHER_PARAM_ALGORITHM_ID_PARAMS))
        cipher->flags |= EVP_CIPH_FLAG_CUSTOM_ASN1;
    return 1;
}

using C = EVP_CIPHER;
// Maps each provider function id to the field it fills. The four entries flagged true are init,
// init, update and final: the streaming functions that cipher_table_complete's rule covers.
constexpr kvd::MethodSlot<C> cipher_slots[] = {
    kvd::slot<C, &C::newctx>(KVD_FUNC_CIPHER_NEWCTX),
    kvd::slot<C, &C::einit>(KVD_FUNC_CIPHER_ENCRYPT_INIT, true),
    kvd::slot<C, &C::dinit>(KVD_FUNC_CIPHER_DECRYPT_INIT, true),
    kvd::slot<C, &C::cupdate>(KVD_FUNC_CIPHER_UPDATE, true),
    kvd::slot<C, &C::cfinal>(KVD_FUNC_CIPHER_FINAL, true),
    kvd::slot<C, &C::ccipher>(KVD_FUNC_CIPHER_CIPHER),
    kvd::slot<C, &C::freectx>(KVD_FUNC_CIPHER_FREECTX),
    kvd::slot<C, &C::dupctx>(KVD_FUNC_CIPHER_DUPCTX),
    kvd::slot<C, &C::get_params>(KVD_FUNC_CIPHER_GET_PARAMS),
    kvd::slot<C, &C::get_ctx_params>(KVD_FUNC_CIPHER_GET_CTX_PARAMS),
    kvd::slot<C, &C::set_ctx_params>(KVD_FUNC_CIPHER_SET_CTX_PARAMS),
    kvd::slot<C, &C::gettable_params>(KVD_FUNC_CIPHER_GETTABLE_PARAMS),
    kvd::slot<C, &C::gettable_ctx_params>(KVD_FUNC_CIPHER_GETTABLE_CTX_PARAMS),
    kvd::slot<C, &C::settable_ctx_params>(KVD_FUNC_CIPHER_SETTABLE_CTX_PARAMS),
};

/*
 * A context must be made and freed; it is run either by the streaming
 * functions (three of init, init, update, final suffice: a one-direction
 * cipher) or by the one-call function alone.
 */
bool cipher_table_complete(const EVP_CIPHER &c, int streaming)
{
    if (c.newctx == nullptr || c.freectx == nullptr)
        return false;
    // For example, encrypt init, update and final (3) pass. Init and update alone (2) fail even
    // with a one-call function, and a cipher with no streaming functions needs ccipher.
    return streaming == 3 || streaming == 4 || (streaming == 0 && c.ccipher != nullptr);
}

constexpr kvd::MethodFamily<EVP_CIPHER> cipher_family = {cipher_slots, cipher_table_complete, ERR_LIB_EVP,
                                                         EVP_R_INVALID_PROVIDER_FUNCTIONS};

// Adapters that let the generic fetch code hold and release ciphers through void pointers.
int cipher_up_ref(void *c)
{
    return EVP_CIPHER_up_ref(static_cast<EVP_CIPHER *>(c));
}

void cipher_free(void *c)
{
    EVP_CIPHER_free(static_cast<EVP_CIPHER *>(c));
}

/* Each field may be set once: a setter refuses a field already set. */
template <class T>
int set_once(T &field, T value)
{
    // T{} is 0 or a null pointer, so "unset" means zero. For example, an IV length set to 12 and
    // then to 16 keeps 12, and the second call returns 0.
    if (field != T{})
        return 0;
    field = value;
    return 1;
}

} // namespace

extern "C" {

void *kvd_evp_cipher_from_algorithm(int name_id, const KVD_ALGORITHM_DESC *algodef, KVD_PROVIDER *prov)
{
    EVP_CIPHER *cipher = kvd::method_new<EVP_CIPHER>();
    if (cipher == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    int legacy_nid = NID_undef;
    // The legacy NID is settled first. A failed walk or a clash among names (-1) is an internal
    // error.
    if (!evp_names_do_all(prov, name_id, set_legacy_nid, &legacy_nid) || legacy_nid == -1) {
        KVD_RAISE(ERR_LIB_EVP, ERR_R_INTERNAL_ERROR);
        EVP_CIPHER_free(cipher);
        return nullptr;
    }
    cipher->nid = legacy_nid;
    // The order is origin, then the dispatch table, then the constants. cache_constants queries
    // the provider through get_params, which decode_dispatch fills. Any failure frees the
    // half-built object.
    if (!kvd::method_set_origin(*cipher, name_id, algodef, prov)
        || !kvd::decode_dispatch(*cipher, algodef->implementation, cipher_family)
        || !cache_constants(cipher)) {
        EVP_CIPHER_free(cipher);
        return nullptr;
    }
    return cipher;
}

int kvd_evp_cipher_get_params_int(const EVP_CIPHER *cipher, KVD_PARAM params[])
{
    // A null cipher gives 0. A cipher with no provider gives -1 without raising. A provider cipher
    // lacking get_params raises and gives 0.
    if (cipher == nullptr)
        return 0;
    if (cipher->prov == nullptr)
        return -1;
    if (cipher->get_params == nullptr) {
        KVD_RAISE(ERR_LIB_EVP, EVP_R_CANNOT_GET_PARAMETERS);
        return 0;
    }
    return cipher->get_params(params);
}

EVP_CIPHER *EVP_CIPHER_fetch(KVD_LIB_CTX *ctx, const char *algorithm, const char *properties)
{
    // The generic fetch gets the constructor above and the refcount adapters it applies to the
    // methods it hands out.
    return static_cast<EVP_CIPHER *>(evp_generic_fetch(ctx, KVD_OP_CIPHER, algorithm, properties,
                                                       kvd_evp_cipher_from_algorithm, cipher_up_ref,
                                                       cipher_free));
}

int EVP_CIPHER_up_ref(EVP_CIPHER *cipher)
{
    // Only dynamic ciphers are counted. For other objects, up-ref just reports success.
    if (cipher->origin == EVP_ORIG_DYNAMIC)
        return kvd::method_up_ref(*cipher);
    return 1;
}

void EVP_CIPHER_free(EVP_CIPHER *cipher)
{
    // Static and method-built objects are left alone here. The memory is freed only when
    // method_release reports the last reference.
    if (cipher == nullptr || cipher->origin != EVP_ORIG_DYNAMIC)
        return;
    if (kvd::method_release(*cipher))
        KORVID_free(cipher);
}

void EVP_CIPHER_do_all_provided(KVD_LIB_CTX *libctx, void (*fn)(EVP_CIPHER *cipher, void *arg), void *arg)
{
    // The generic walk passes a single void pointer, so the caller's function and argument travel
    // together in walk. The lambda has no captures, so it converts to a plain function pointer.
    struct Walk {
        void (*fn)(EVP_CIPHER *cipher, void *arg);
        void *arg;
    } walk{fn, arg};
    auto call = [](void *c, void *w) {
        auto *walk = static_cast<Walk *>(w);
        walk->fn(static_cast<EVP_CIPHER *>(c), walk->arg);
    };
    evp_generic_do_all(libctx, KVD_OP_CIPHER, call, &walk, kvd_evp_cipher_from_algorithm, cipher_up_ref,
                       cipher_free);
}

int EVP_CIPHER_get_params(EVP_CIPHER *cipher, KVD_PARAM params[])
{
    if (cipher != nullptr && cipher->get_params != nullptr)
        return cipher->get_params(params);
    return 0;
}

const KVD_PARAM *EVP_CIPHER_gettable_params(const EVP_CIPHER *cipher)
{
    // The provider's context is passed so that the list can depend on it.
    if (cipher != nullptr && cipher->gettable_params != nullptr)
        return cipher->gettable_params(kvd_provider_prov_ctx(cipher->prov));
    return nullptr;
}

const KVD_PARAM *EVP_CIPHER_settable_ctx_params(const EVP_CIPHER *cipher)
{
    if (cipher != nullptr && cipher->settable_ctx_params != nullptr)
        return cipher->settable_ctx_params(nullptr, kvd_provider_prov_ctx(cipher->prov));
    return nullptr;
}

const KVD_PARAM *EVP_CIPHER_gettable_ctx_params(const EVP_CIPHER *cipher)
{
    if (cipher != nullptr && cipher->gettable_ctx_params != nullptr)
        return cipher->gettable_ctx_params(nullptr, kvd_provider_prov_ctx(cipher->prov));
    return nullptr;
}

int EVP_CIPHER_get_nid(const EVP_CIPHER *cipher)
{
    return cipher->nid;
}

int EVP_CIPHER_get_block_size(const EVP_CIPHER *cipher)
{
    return cipher->block_size;
}

int EVP_CIPHER_get_key_length(const EVP_CIPHER *cipher)
{
    return cipher->key_len;
}

int EVP_CIPHER_get_iv_length(const EVP_CIPHER *cipher)
{
    return cipher->iv_len;
}

unsigned long EVP_CIPHER_get_flags(const EVP_CIPHER *cipher)
{
    return cipher->flags;
}

int EVP_CIPHER_get_mode(const EVP_CIPHER *cipher)
{
    // flags holds the mode, under EVP_CIPH_MODE, alongside feature bits. Masking drops the feature
    // bits, so a GCM cipher with the AEAD bit gives EVP_CIPH_GCM_MODE.
    return static_cast<int>(cipher->flags & EVP_CIPH_MODE);
}

int EVP_CIPHER_impl_ctx_size(const EVP_CIPHER *cipher)
{
    return cipher->ctx_size;
}

const char *EVP_CIPHER_get0_name(const EVP_CIPHER *cipher)
{
    if (cipher == nullptr)
        return nullptr;
    // A provider type name comes first. Without one, the short name of the NID is used.
    if (cipher->type_name != nullptr)
        return cipher->type_name;
    return OBJ_nid2sn(cipher->nid);
}

const char *EVP_CIPHER_get0_description(const EVP_CIPHER *cipher)
{
    if (cipher->description != nullptr)
        return cipher->description;
    return OBJ_nid2ln(cipher->nid);
}

int EVP_CIPHER_is_a(const EVP_CIPHER *cipher, const char *name)
{
    // A provider cipher matches any of its names. A legacy one matches only the name
    // EVP_CIPHER_get0_name gives.
    if (cipher->prov != nullptr)
        return evp_is_a(cipher->prov, cipher->name_id, nullptr, name);
    return evp_is_a(nullptr, 0, EVP_CIPHER_get0_name(cipher), name);
}

int EVP_CIPHER_names_do_all(const EVP_CIPHER *cipher, void (*fn)(const char *name, void *data), void *data)
{
    if (cipher->prov != nullptr)
        return evp_names_do_all(cipher->prov, cipher->name_id, fn, data);
    // A legacy cipher has no name list, so fn is never called and the walk still succeeds.
    return 1;
}

const KVD_PROVIDER *EVP_CIPHER_get0_provider(const EVP_CIPHER *cipher)
{
    return cipher->prov;
}

int EVP_CIPHER_get_type(const EVP_CIPHER *cipher)
{
    int nid = cipher->nid;
    // Variants that share one parameter encoding collapse to a base NID. For example,
    // NID_aes_192_cfb8 gives NID_aes_192_cfb, and every DES and triple-DES CFB variant gives
    // NID_des_cfb.
    switch (nid) {
    case NID_rc2_cbc:
    case NID_rc2_64_cbc:
    case NID_rc2_40_cbc:
        return NID_rc2_cbc;
    case NID_rc4:
    case NID_rc4_40:
        return NID_rc4;
    case NID_aes_128_cfb:
    case NID_aes_128_cfb8:
    case NID_aes_128_cfb1:
        return NID_aes_128_cfb;
    case NID_aes_192_cfb:
    case NID_aes_192_cfb8:
    case NID_aes_192_cfb1:
        return NID_aes_192_cfb;
    case NID_aes_256_cfb:
    case NID_aes_256_cfb8:
    case NID_aes_256_cfb1:
        return NID_aes_256_cfb;
    case NID_des_cfb:
    case NID_des_cfb8:
    case NID_des_cfb1:
    case NID_des_ede3_cfb:
    case NID_des_ede3_cfb8:
    case NID_des_ede3_cfb1:
        return NID_des_cfb;
    default:
        break;
    }
    /* Only a NID with an object identifier can name the parameters' algorithm. */
    const ASN1_OBJECT *obj = OBJ_nid2obj(nid);
    // A NID with no object, or with an empty encoding, gives NID_undef.
    return obj != nullptr && OBJ_length(obj) != 0 ? nid : NID_undef;
}

/* Method-built objects. */

EVP_CIPHER *EVP_CIPHER_meth_new(int cipher_type, int block_size, int key_len)
{
    EVP_CIPHER *cipher = kvd::method_new<EVP_CIPHER>();
    if (cipher == nullptr)
        return nullptr;
    // Only the NID and two sizes are set here. The IV length, flags and functions come later from
    // the set-once setters.
    cipher->nid = cipher_type;
    cipher->block_size = block_size;
    cipher->key_len = key_len;
    // Marks the object as method-built. EVP_CIPHER_free and up-ref then ignore it, and only
    // EVP_CIPHER_meth_free releases it.
    cipher->origin = EVP_ORIG_METH;
    return cipher;
}

EVP_CIPHER *EVP_CIPHER_meth_dup(const EVP_CIPHER *cipher)
{
    // Fetched or provider objects are refused; only the others can be copied.
    if (cipher->prov != nullptr || cipher->origin == EVP_ORIG_DYNAMIC)
        return nullptr;
    EVP_CIPHER *to = EVP_CIPHER_meth_new(cipher->nid, cipher->block_size, cipher->key_len);
    if (to == nullptr)
        return nullptr;
    // The copy takes every field of the source, including its lock. The new object's own lock is
    // saved first and put back, so each object keeps its own lock for EVP_CIPHER_meth_free.
    CRYPTO_RWLOCK *lock = to->lock;
    std::memcpy(static_cast<void *>(to), cipher, sizeof(*to));
    to->lock = lock;
    to->origin = EVP_ORIG_METH;
    // The copy starts with one reference and no type name, so its name falls back to its NID.
    to->refcnt = 1;
    to->type_name = nullptr;
    return to;
}

void EVP_CIPHER_meth_free(EVP_CIPHER *cipher)
{
    if (cipher == nullptr || cipher->origin != EVP_ORIG_METH)
        return;
    // Only method-built objects are released here: the lock first, then the object.
    CRYPTO_THREAD_lock_free(cipher->lock);
    KORVID_free(cipher);
}

int EVP_CIPHER_meth_set_iv_length(EVP_CIPHER *cipher, int iv_len)
{
    return set_once(cipher->iv_len, iv_len);
}

int EVP_CIPHER_meth_set_flags(EVP_CIPHER *cipher, unsigned long flags)
{
    return set_once(cipher->flags, flags);
}

int EVP_CIPHER_meth_set_impl_ctx_size(EVP_CIPHER *cipher, int ctx_size)
{
    return set_once(cipher->ctx_size, ctx_size);
}

int EVP_CIPHER_meth_set_init(EVP_CIPHER *cipher, EVP_CIPHER_init_fn init)
{
    return set_once(cipher->init, init);
}

int EVP_CIPHER_meth_set_do_cipher(EVP_CIPHER *cipher, EVP_CIPHER_do_cipher_fn do_cipher)
{
    return set_once(cipher->do_cipher, do_cipher);
}

int EVP_CIPHER_meth_set_cleanup(EVP_CIPHER *cipher, EVP_CIPHER_cleanup_fn cleanup)
{
    return set_once(cipher->cleanup, cleanup);
}

int EVP_CIPHER_meth_set_set_asn1_params(EVP_CIPHER *cipher, EVP_CIPHER_asn1_fn set_asn1_parameters)
{
    return set_once(cipher->set_asn1_parameters, set_asn1_parameters);
}

int EVP_CIPHER_meth_set_get_asn1_params(EVP_CIPHER *cipher, EVP_CIPHER_asn1_fn get_asn1_parameters)
{
    return set_once(cipher->get_asn1_parameters, get_asn1_parameters);
}

int EVP_CIPHER_meth_set_ctrl(EVP_CIPHER *cipher, EVP_CIPHER_ctrl_fn ctrl)
{
    return set_once(cipher->ctrl, ctrl);
}

EVP_CIPHER_init_fn EVP_CIPHER_meth_get_init(const EVP_CIPHER *cipher)
{
    return cipher->init;
}

EVP_CIPHER_do_cipher_fn EVP_CIPHER_meth_get_do_cipher(const EVP_CIPHER *cipher)
{
    return cipher->do_cipher;
}

EVP_CIPHER_cleanup_fn EVP_CIPHER_meth_get_cleanup(const EVP_CIPHER *cipher)
{
    return cipher->cleanup;
}

EVP_CIPHER_asn1_fn EVP_CIPHER_meth_get_set_asn1_params(const EVP_CIPHER *cipher)
{
    return cipher->set_asn1_parameters;
}

EVP_CIPHER_asn1_fn EVP_CIPHER_meth_get_get_asn1_params(const EVP_CIPHER *cipher)
{
    return cipher->get_asn1_parameters;
}

EVP_CIPHER_ctrl_fn EVP_CIPHER_meth_get_ctrl(const EVP_CIPHER *cipher)
{
    return cipher->ctrl;
}

} // extern "C"
