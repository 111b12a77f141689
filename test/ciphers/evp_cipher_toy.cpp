// SPDX-License-Identifier: Apache-2.0
#include "ciphers/evp_cipher_toy.h"

#include <array>
#include <cstring>
#include <iterator>

#include <korvid/core_dispatch.h>
#include <korvid/core_names.h>
#include <korvid/crypto.h>
#include <korvid/params.h>

namespace kvd_test {

// A single log shared by every context of every toy algorithm. It records counters and the most
// recent call arguments for the tests to read.
ToyLog toy_log;

namespace {

// Fixed per-algorithm values reported by get_params. all_flags makes the five boolean capability
// parameters read 1 instead of 0.
struct Config {
    size_t block;
    size_t keylen;
    size_t ivlen;
    unsigned int mode;
    bool all_flags;
};

// The block toy reports CBC mode with 16-byte block, key and IV. The stream toy has a 32-byte key
// and no IV, and the AEAD toy reports stream mode with a 12-byte IV and every flag set.
constexpr Config block_cfg{16, 16, 16, EVP_CIPH_CBC_MODE, false};
constexpr Config stream_cfg{1, 32, 0, EVP_CIPH_STREAM_CIPHER, false};
constexpr Config aead_cfg{1, 16, 12, EVP_CIPH_STREAM_CIPHER, true};

// keylen and ivlen start from cfg but set_ctx_params can change them. pos is the keystream
// position update uses, while num is only stored and read back.
struct Ctx {
    const Config *cfg;
    unsigned char key[64];
    size_t keylen;
    size_t ivlen;
    unsigned char iv[16];
    unsigned int num;
    size_t pos;
};

void *newctx_with(const Config *cfg)
{
    // The memory is zeroed, so num, pos, key and iv all start at zero.
    auto *c = static_cast<Ctx *>(KORVID_zalloc(sizeof(Ctx)));
    if (c == nullptr)
        return nullptr;
    c->cfg = cfg;
    c->keylen = cfg->keylen;
    c->ivlen = cfg->ivlen;
    // live counts contexts not yet freed. dupctx raises live but not newctx, so after one new and
    // one dup newctx is 1 and live is 2.
    toy_log.newctx++;
    toy_log.live++;
    return c;
}

// One instance per config, so each dispatch table gets a constructor that ignores the provider
// context it is passed.
template <const Config *Cfg>
void *toy_newctx(void *)
{
    return newctx_with(Cfg);
}

void toy_freectx(void *vc)
{
    toy_log.freectx++;
    toy_log.live--;
    // The memory is cleared before it is freed, and live drops by one for each free.
    KORVID_clear_free(vc, sizeof(Ctx));
}

void *toy_dupctx(void *vc)
{
    // The whole struct is copied, pos included, so the copy continues from the same keystream
    // position as the original.
    auto *d = static_cast<Ctx *>(KORVID_memdup(vc, sizeof(Ctx)));
    if (d != nullptr)
        toy_log.live++;
    return d;
}

int set_ctx_params(void *vc, const KVD_PARAM params[]);

int toy_init(void *vc, const unsigned char *key, size_t keylen, const unsigned char *iv, size_t ivlen,
             const KVD_PARAM params[], int enc)
{
    auto *c = static_cast<Ctx *>(vc);
    // The arguments are logged before any check, so tests see them even for a refused call.
    toy_log.init_key = key != nullptr;
    toy_log.init_iv = iv != nullptr;
    toy_log.init_keylen = keylen;
    toy_log.init_ivlen = ivlen;
    toy_log.init_enc = enc;
    if (key != nullptr) {
        // The length must equal the context's current key length. A KEYLEN parameter passed in
        // this same call is applied only afterwards, at the end, so it cannot change this check.
        if (keylen != c->keylen || keylen > sizeof(c->key))
            return 0;
        std::memcpy(c->key, key, keylen);
        // A new key or IV restarts the keystream at its start. A null key or IV leaves the earlier
        // one and pos as they were.
        c->pos = 0;
    }
    if (iv != nullptr) {
        // The stream toy has ivlen 0, so a non-null IV passes only with ivlen 0 and nothing is
        // copied.
        if (ivlen != c->ivlen || ivlen > sizeof(c->iv))
            return 0;
        std::memcpy(c->iv, iv, ivlen);
        c->pos = 0;
    }
    return set_ctx_params(vc, params);
}

int toy_einit(void *vc, const unsigned char *key, size_t keylen, const unsigned char *iv, size_t ivlen,
              const KVD_PARAM params[])
{
    return toy_init(vc, key, keylen, iv, ivlen, params, 1);
}

int toy_dinit(void *vc, const unsigned char *key, size_t keylen, const unsigned char *iv, size_t ivlen,
              const KVD_PARAM params[])
{
    return toy_init(vc, key, keylen, iv, ivlen, params, 0);
}

// Encrypting and decrypting are the same XOR with the key, cycled by pos. With keylen 16 and pos
// 17, the byte used is key[1]. A zero keylen leaves the data unchanged. The output buffer must be
// at least as long as the input.
int toy_update(void *vc, unsigned char *out, size_t *outl, size_t outsize, const unsigned char *in,
               size_t inl)
{
    auto *c = static_cast<Ctx *>(vc);
    toy_log.update_outsize = outsize;
    if (outsize < inl)
        return 0;
    for (size_t i = 0; i < inl; i++) {
        unsigned char k = c->keylen == 0 ? 0 : c->key[c->pos % c->keylen];
        out[i] = in[i] ^ k;
        c->pos++;
    }
    *outl = inl;
    return 1;
}

// Nothing is ever held back, so Final writes no bytes and only logs the room it was given.
int toy_final(void *, unsigned char *, size_t *outl, size_t outsize)
{
    toy_log.final_outsize = outsize;
    *outl = 0;
    return 1;
}

// The one-shot entry treats a null input as the final call.
int toy_cipher(void *vc, unsigned char *out, size_t *outl, size_t outsize, const unsigned char *in,
               size_t inl)
{
    if (in == nullptr)
        return toy_final(vc, out, outl, outsize);
    return toy_update(vc, out, outl, outsize, in, inl);
}

// Only the parameters the caller asks for are filled in. A parameter that cannot take the value,
// such as one of the wrong type, fails the whole call.
template <const Config *Cfg>
int toy_get_params(KVD_PARAM params[])
{
    const int f = Cfg->all_flags ? 1 : 0;
    struct {
        const char *key;
        size_t value;
    } sizes[] = {{KVD_CIPHER_PARAM_BLOCK_SIZE, Cfg->block},
                 {KVD_CIPHER_PARAM_KEYLEN, Cfg->keylen},
                 {KVD_CIPHER_PARAM_IVLEN, Cfg->ivlen}};
    for (const auto &s : sizes) {
        KVD_PARAM *p = KVD_PARAM_locate(params, s.key);
        if (p != nullptr && !KVD_PARAM_set_size_t(p, s.value))
            return 0;
    }
    KVD_PARAM *p = KVD_PARAM_locate(params, KVD_CIPHER_PARAM_MODE);
    if (p != nullptr && !KVD_PARAM_set_uint(p, Cfg->mode))
        return 0;
    // All five flags take the same value, 1 only for configs with all_flags.
    for (const char *key : {KVD_CIPHER_PARAM_AEAD, KVD_CIPHER_PARAM_CUSTOM_IV, KVD_CIPHER_PARAM_CTS,
                            KVD_CIPHER_PARAM_TLS1_MULTIBLOCK, KVD_CIPHER_PARAM_HAS_RAND_KEY}) {
        p = KVD_PARAM_locate(params, key);
        if (p != nullptr && !KVD_PARAM_set_int(p, f))
            return 0;
    }
    return 1;
}

int toy_mute_params(KVD_PARAM *)
{
    // Every request fails, whatever is asked.
    return 0;
}

// Each requested value comes from the context, except the tag length (fixed at 16) and the TLS AAD
// pad. Any parameter present but unable to take its value fails the call.
int get_ctx_params(void *vc, KVD_PARAM params[])
{
    auto *c = static_cast<Ctx *>(vc);
    KVD_PARAM *p;
    if ((p = KVD_PARAM_locate(params, KVD_CIPHER_PARAM_KEYLEN)) != nullptr
        && !KVD_PARAM_set_size_t(p, c->keylen))
        return 0;
    if ((p = KVD_PARAM_locate(params, KVD_CIPHER_PARAM_IVLEN)) != nullptr
        && !KVD_PARAM_set_size_t(p, c->ivlen))
        return 0;
    if ((p = KVD_PARAM_locate(params, KVD_CIPHER_PARAM_NUM)) != nullptr && !KVD_PARAM_set_uint(p, c->num))
        return 0;
    if ((p = KVD_PARAM_locate(params, KVD_CIPHER_PARAM_AEAD_TAGLEN)) != nullptr
        && !KVD_PARAM_set_size_t(p, 16))
        return 0;
    if ((p = KVD_PARAM_locate(params, KVD_CIPHER_PARAM_AEAD_TLS1_AAD_PAD)) != nullptr
        && !KVD_PARAM_set_size_t(p, toy_tls_aad_pad))
        return 0;
    for (const char *key : {KVD_CIPHER_PARAM_IV, KVD_CIPHER_PARAM_UPDATED_IV}) {
        if ((p = KVD_PARAM_locate(params, key)) == nullptr)
            continue;
        // A pointer-typed parameter is given c->iv itself. Any other type needs room for the whole
        // IV: a 12-byte buffer fails for the block toy's 16 bytes.
        if (p->data_type == KVD_PARAM_OCTET_PTR) {
            if (!KVD_PARAM_set_octet_ptr(p, c->iv, c->ivlen))
                return 0;
        } else if (p->data_size < c->ivlen || !KVD_PARAM_set_octet_string(p, c->iv, c->ivlen)) {
            return 0;
        }
    }
    if ((p = KVD_PARAM_locate(params, KVD_CIPHER_PARAM_RANDOM_KEY)) != nullptr) {
        // The buffer must be exactly the key length and gets a fixed byte pattern rather than
        // random data, so tests can recognise it.
        if (p->data_size != c->keylen)
            return 0;
        std::memset(p->data, 0xAB, p->data_size);
        p->return_size = p->data_size;
    }
    return 1;
}

int set_ctx_params(void *vc, const KVD_PARAM params[])
{
    auto *c = static_cast<Ctx *>(vc);
    // A null list is accepted with no change.
    if (params == nullptr)
        return 1;
    // Parameters are applied in order, and a failure returns at once, so those handled before it
    // stay applied. Padding, bit mode and TLS AAD are only logged.
    const KVD_PARAM *p;
    unsigned int u = 0;
    size_t sz = 0;
    if ((p = KVD_PARAM_locate_const(params, KVD_CIPHER_PARAM_PADDING)) != nullptr) {
        if (!KVD_PARAM_get_uint(p, &u))
            return 0;
        toy_log.padding = static_cast<int>(u);
    }
    if ((p = KVD_PARAM_locate_const(params, KVD_CIPHER_PARAM_USE_BITS)) != nullptr) {
        if (!KVD_PARAM_get_uint(p, &u))
            return 0;
        toy_log.use_bits = static_cast<int>(u);
    }
    if ((p = KVD_PARAM_locate_const(params, KVD_CIPHER_PARAM_NUM)) != nullptr) {
        if (!KVD_PARAM_get_uint(p, &c->num))
            return 0;
    }
    if ((p = KVD_PARAM_locate_const(params, KVD_CIPHER_PARAM_IVLEN)) != nullptr) {
        // Any IV length from 0 to 16 is accepted.
        if (!KVD_PARAM_get_size_t(p, &sz) || sz > sizeof(c->iv))
            return 0;
        toy_log.set_ivlen = static_cast<long>(sz);
        c->ivlen = sz;
    }
    if ((p = KVD_PARAM_locate_const(params, KVD_CIPHER_PARAM_KEYLEN)) != nullptr) {
        // A key length from 1 to 64 is accepted and becomes the length later inits must match.
        if (!KVD_PARAM_get_size_t(p, &sz) || sz == 0 || sz > sizeof(c->key))
            return 0;
        toy_log.set_keylen = sz;
        c->keylen = sz;
    }
    if ((p = KVD_PARAM_locate_const(params, KVD_CIPHER_PARAM_AEAD_TLS1_AAD)) != nullptr) {
        const void *aad = nullptr;
        size_t len = 0;
        if (!KVD_PARAM_get_octet_string_ptr(p, &aad, &len))
            return 0;
        toy_log.tlsaad.assign(static_cast<const char *>(aad), len);
    }
    return 1;
}

// The lists published to callers. get_ctx_params and set_ctx_params handle more names than these
// lists show.
const KVD_PARAM gettable[] = {
    KVD_PARAM_size_t(KVD_CIPHER_PARAM_KEYLEN, nullptr),
    KVD_PARAM_size_t(KVD_CIPHER_PARAM_IVLEN, nullptr),
    KVD_PARAM_uint(KVD_CIPHER_PARAM_NUM, nullptr),
    KVD_PARAM_octet_string(KVD_CIPHER_PARAM_IV, nullptr, 0),
    KVD_PARAM_END,
};

const KVD_PARAM gettable_aead[] = {
    KVD_PARAM_size_t(KVD_CIPHER_PARAM_KEYLEN, nullptr),
    KVD_PARAM_octet_string(KVD_CIPHER_PARAM_ALGORITHM_ID_PARAMS, nullptr, 0),
    KVD_PARAM_END,
};

// This list has no KEYLEN. Only TOY-VAR's list offers it, although set_ctx_params accepts it for
// every toy.
const KVD_PARAM settable[] = {
    KVD_PARAM_uint(KVD_CIPHER_PARAM_PADDING, nullptr),
    KVD_PARAM_uint(KVD_CIPHER_PARAM_USE_BITS, nullptr),
    KVD_PARAM_uint(KVD_CIPHER_PARAM_NUM, nullptr),
    KVD_PARAM_size_t(KVD_CIPHER_PARAM_IVLEN, nullptr),
    KVD_PARAM_octet_string(KVD_CIPHER_PARAM_AEAD_TLS1_AAD, nullptr, 0),
    KVD_PARAM_END,
};

const KVD_PARAM settable_var[] = {
    KVD_PARAM_uint(KVD_CIPHER_PARAM_PADDING, nullptr),
    KVD_PARAM_size_t(KVD_CIPHER_PARAM_KEYLEN, nullptr),
    KVD_PARAM_END,
};

const KVD_PARAM *toy_gettable(void *, void *)
{
    return gettable;
}

const KVD_PARAM *toy_gettable_aead(void *, void *)
{
    return gettable_aead;
}

const KVD_PARAM *toy_settable(void *, void *)
{
    return settable;
}

const KVD_PARAM *toy_settable_var(void *, void *)
{
    return settable_var;
}

// Every function is stored in the generic pointer type the dispatch entry holds.
#define FN(id, f)                                                                                            \
    {                                                                                                        \
        id, reinterpret_cast<void (*)(void)>(f)                                                              \
    }

// The block toy has update and final but no one-shot cipher entry.
const KVD_DISPATCH_ENTRY block_fns[] = {
    FN(KVD_FUNC_CIPHER_NEWCTX, toy_newctx<&block_cfg>),
    FN(KVD_FUNC_CIPHER_ENCRYPT_INIT, toy_einit),
    FN(KVD_FUNC_CIPHER_DECRYPT_INIT, toy_dinit),
    FN(KVD_FUNC_CIPHER_UPDATE, toy_update),
    FN(KVD_FUNC_CIPHER_FINAL, toy_final),
    FN(KVD_FUNC_CIPHER_FREECTX, toy_freectx),
    FN(KVD_FUNC_CIPHER_DUPCTX, toy_dupctx),
    FN(KVD_FUNC_CIPHER_GET_PARAMS, toy_get_params<&block_cfg>),
    FN(KVD_FUNC_CIPHER_GET_CTX_PARAMS, get_ctx_params),
    FN(KVD_FUNC_CIPHER_SET_CTX_PARAMS, set_ctx_params),
    FN(KVD_FUNC_CIPHER_GETTABLE_CTX_PARAMS, toy_gettable),
    FN(KVD_FUNC_CIPHER_SETTABLE_CTX_PARAMS, toy_settable),
    {0, nullptr},
};

/* TOY-BLOCK with its own settable list in front: the first entry of an id is the one taken. */
const auto var_fns = [] {
    // One slot more than block_fns, whose terminator is copied last. The 13 entries plus the new
    // front entry make 14.
    std::array<KVD_DISPATCH_ENTRY, std::size(block_fns) + 1> t{};
    t[0] = FN(KVD_FUNC_CIPHER_SETTABLE_CTX_PARAMS, toy_settable_var);
    for (size_t i = 0; i < std::size(block_fns); i++)
        t[i + 1] = block_fns[i];
    return t;
}();

// Unlike the block table, this one has a one-shot entry, no dupctx and no gettable or settable
// lists.
const KVD_DISPATCH_ENTRY stream_fns[] = {
    FN(KVD_FUNC_CIPHER_NEWCTX, toy_newctx<&stream_cfg>),
    FN(KVD_FUNC_CIPHER_ENCRYPT_INIT, toy_einit),
    FN(KVD_FUNC_CIPHER_DECRYPT_INIT, toy_dinit),
    FN(KVD_FUNC_CIPHER_UPDATE, toy_update),
    FN(KVD_FUNC_CIPHER_FINAL, toy_final),
    FN(KVD_FUNC_CIPHER_CIPHER, toy_cipher),
    FN(KVD_FUNC_CIPHER_FREECTX, toy_freectx),
    FN(KVD_FUNC_CIPHER_GET_PARAMS, toy_get_params<&stream_cfg>),
    FN(KVD_FUNC_CIPHER_GET_CTX_PARAMS, get_ctx_params),
    FN(KVD_FUNC_CIPHER_SET_CTX_PARAMS, set_ctx_params),
    {0, nullptr},
};

// No dupctx here, and the gettable list offers the algorithm ID parameters instead of the IV.
const KVD_DISPATCH_ENTRY aead_fns[] = {
    FN(KVD_FUNC_CIPHER_NEWCTX, toy_newctx<&aead_cfg>),
    FN(KVD_FUNC_CIPHER_ENCRYPT_INIT, toy_einit),
    FN(KVD_FUNC_CIPHER_DECRYPT_INIT, toy_dinit),
    FN(KVD_FUNC_CIPHER_UPDATE, toy_update),
    FN(KVD_FUNC_CIPHER_FINAL, toy_final),
    FN(KVD_FUNC_CIPHER_FREECTX, toy_freectx),
    FN(KVD_FUNC_CIPHER_GET_PARAMS, toy_get_params<&aead_cfg>),
    FN(KVD_FUNC_CIPHER_GET_CTX_PARAMS, get_ctx_params),
    FN(KVD_FUNC_CIPHER_SET_CTX_PARAMS, set_ctx_params),
    FN(KVD_FUNC_CIPHER_GETTABLE_CTX_PARAMS, toy_gettable_aead),
    {0, nullptr},
};

// There are no init, update or final entries, and get_params always fails.
const KVD_DISPATCH_ENTRY mute_fns[] = {
    FN(KVD_FUNC_CIPHER_NEWCTX, toy_newctx<&block_cfg>),
    FN(KVD_FUNC_CIPHER_CIPHER, toy_cipher),
    FN(KVD_FUNC_CIPHER_FREECTX, toy_freectx),
    FN(KVD_FUNC_CIPHER_GET_PARAMS, toy_mute_params),
    {0, nullptr},
};

// TOY-BLOCK is also listed under an object identifier after the colon. Each entry carries the
// property provider=toy, and the list ends with a null entry.
const KVD_ALGORITHM_DESC ciphers[] = {
    {"TOY-BLOCK:1.3.6.1.4.1.99999.1", "provider=toy", block_fns, "a toy block cipher"},
    {"TOY-VAR", "provider=toy", var_fns.data(), nullptr},
    {"TOY-STREAM", "provider=toy", stream_fns, nullptr},
    {"TOY-AEAD", "provider=toy", aead_fns, nullptr},
    {"TOY-MUTE", "provider=toy", mute_fns, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

const KVD_ALGORITHM_DESC *query(void *, int operation_id, int *no_cache)
{
    *no_cache = 0;
    // Only the cipher operation has algorithms; no_cache = 0 lets the library keep the table.
    return operation_id == KVD_OP_CIPHER ? ciphers : nullptr;
}

const KVD_DISPATCH_ENTRY provider_fns[] = {
    FN(KVD_FUNC_PROVIDER_QUERY_OPERATION, query),
    {0, nullptr},
};

} // namespace

// The core handle and incoming dispatch are ignored. The provider context is null, which
// toy_newctx never reads.
int toy_provider_init(const KVD_CORE_HANDLE *, const KVD_DISPATCH_ENTRY *, const KVD_DISPATCH_ENTRY **out,
                      void **provctx)
{
    *out = provider_fns;
    *provctx = nullptr;
    return 1;
}

namespace {

/* Freed at exit, before the library's own teardown (which was registered first). */
struct ToyHolder {
    // Members start in the order declared, so ctx exists before the builtin is added and the
    // provider loaded. The add result is kept but not checked.
    KVD_LIB_CTX *ctx = KVD_LIB_CTX_new();
    int added = KVD_PROVIDER_add_builtin(ctx, "toy", toy_provider_init);
    KVD_PROVIDER *prov = KVD_PROVIDER_load(ctx, "toy");
    ~ToyHolder()
    {
        // The provider is unloaded before the library context that holds it is freed.
        KVD_PROVIDER_unload(prov);
        KVD_LIB_CTX_free(ctx);
    }
};

} // namespace

KVD_LIB_CTX *toy_libctx()
{
    // The holder is built on first call and destroyed at exit. If loading failed, callers get null
    // even though the context itself was made.
    static ToyHolder holder;
    return holder.prov != nullptr ? holder.ctx : nullptr;
}

} // namespace kvd_test
