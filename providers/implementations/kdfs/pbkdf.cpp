// SPDX-License-Identifier: Apache-2.0
/*
 * The password-based KDFs: PBKDF2 and PBKDF1 (RFC 8018) and the PKCS#12
 * KDF (RFC 7292 appendix B). They share the context: a digest, the password,
 * the salt and the iteration count.
 */
#include <climits>
#include <cstring>

#include <korvid/core_names.h>
#include <korvid/hmac.h>
#include <korvid/params.h>

#include "crypto/internal/err.h"
#include "crypto/internal/scope.h"
#include "providers/common/prov_digest.h"
#include "providers/common/proverr.h"
#include "providers/implementations/kdfs/kdf_impl.h"
#include "providers/implementations/kdfs/kdfs.h"
#include "providers/implementations/kdfs/pbkdf2.h"

namespace {

// Derives keys from passwords by PBKDF2, PBKDF1 and the PKCS#12 KDF, as three traits types over
// one Pbkdf_ctx. They share set_defaults as setup (SHA1, 2048 iterations, lower-bound checks off),
// clear_ctx, copy_ctx and set_common, which reads the digest, password, salt and iteration count.
// Each derive runs check_common and then its own algorithm: kvd_pbkdf2_hmac, which is exported
// with C linkage, a digest chain, or pkcs12_derive.
constexpr uint64_t pbkdf2_default_iter = 2048;
/* Lower bounds of SP 800-132, applied when "pkcs5" is 0. */
constexpr uint64_t pbkdf2_min_iter = 1000;
// Minimum salt length in bytes and minimum output length in bits, enforced only when
// lower_bound_checks is set.
constexpr size_t pbkdf2_min_salt = 16;
constexpr size_t pbkdf2_min_key_bits = 112;

// lower_bound_checks is used only by PBKDF2 and id only by PKCS#12; the other two derives ignore
// id.
struct Pbkdf_ctx {
    void *provctx;
    kvd::prov::Digest_holder digest;
    unsigned char *pass, *salt;
    size_t pass_len, salt_len;
    uint64_t iter;
    int lower_bound_checks;
    int id; /* PKCS#12 diversifier */
};

// Serves as setup for all three. If the SHA1 fetch fails, newctx fails too.
bool set_defaults(Pbkdf_ctx *c)
{
    c->iter = pbkdf2_default_iter;
    c->lower_bound_checks = 0;
    return c->digest.fetch(kvd::prov::libctx_of(c->provctx), "SHA1", nullptr);
}

// iter, lower_bound_checks and id are left alone here; reset zeroes them and set_defaults then
// restores iter and the checks, so id returns to 0.
void clear_ctx(Pbkdf_ctx *c)
{
    c->digest.reset();
    kvd::prov::free_octets(&c->pass, &c->pass_len, true);
    kvd::prov::free_octets(&c->salt, &c->salt_len);
}

bool copy_ctx(Pbkdf_ctx *dst, const Pbkdf_ctx *src)
{
    dst->provctx = src->provctx;
    dst->iter = src->iter;
    dst->lower_bound_checks = src->lower_bound_checks;
    dst->id = src->id;
    return dst->digest.copy_from(src->digest)
           && kvd::prov::dup_octets(&dst->pass, &dst->pass_len, src->pass, src->pass_len, true)
           && kvd::prov::dup_octets(&dst->salt, &dst->salt_len, src->salt, src->salt_len, false);
}

/* The parameters the three share; "pkcs5" and "id" are read by their owners. */
int set_common(Pbkdf_ctx *c, const KVD_PARAM params[])
{
    if (!c->digest.load_from_params(params, kvd::prov::libctx_of(c->provctx)))
        return 0;
    const KVD_PARAM *p;
    if ((p = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_PASSWORD)) != nullptr
        && !kvd::prov::set_octets(&c->pass, &c->pass_len, p, true))
        return 0;
    if ((p = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_SALT)) != nullptr
        && !kvd::prov::set_octets(&c->salt, &c->salt_len, p))
        return 0;
    // An iteration count of 0 is accepted here; PBKDF2 and PBKDF1 reject it at derive time.
    if ((p = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_ITER)) != nullptr
        && !KVD_PARAM_get_uint64(p, &c->iter))
        return 0;
    return 1;
}

// Checks the password, then the salt, then the digest. A set but empty password or salt passes.
int check_common(const Pbkdf_ctx *c)
{
    if (c->pass == nullptr) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_MISSING_PASS);
        return 0;
    }
    if (c->salt == nullptr) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_MISSING_SALT);
        return 0;
    }
    if (c->digest.md == nullptr) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_MISSING_MESSAGE_DIGEST);
        return 0;
    }
    return 1;
}

} // namespace

/* PBKDF2 with HMAC: keyed once; each iteration restarts from the keyed states. */
extern "C" int kvd_pbkdf2_hmac(const EVP_MD *md, const unsigned char *pass, size_t pass_len,
                               const unsigned char *salt, size_t salt_len, uint64_t iter, unsigned char *key,
                               size_t keylen)
{
    // Each block is U1 xor U2 xor ... xor Uiter, where U1 = HMAC(P, S || INT(block)) and Uj =
    // HMAC(P, Uj-1), and blocks are appended until keylen bytes exist. With SHA-1 (20 bytes),
    // keylen 32 takes 2 blocks, the second cut to 12 bytes.
    const int dig_int = EVP_MD_get_size(md);
    // The password length must fit the int that HMAC_Init_ex takes.
    if (dig_int <= 0 || pass_len > INT_MAX || iter < 1)
        return 0;
    const size_t dig = static_cast<size_t>(dig_int);
    // Keeps the 4-byte block counter from wrapping: keylen/dig must stay below 0xffffffff, so at
    // most 0xffffffff blocks are ever needed.
    if (keylen / dig >= 0xffffffffu) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
        return 0;
    }
    // base keeps the password-keyed state; h is reloaded from it for each block.
    kvd::unique_ptr<HMAC_CTX, HMAC_CTX_free> base(HMAC_CTX_new());
    kvd::unique_ptr<HMAC_CTX, HMAC_CTX_free> h(HMAC_CTX_new());
    unsigned char u[EVP_MAX_MD_SIZE], t[EVP_MAX_MD_SIZE];
    kvd::scope_exit wipe([&] {
        KORVID_cleanse(u, sizeof(u));
        KORVID_cleanse(t, sizeof(t));
    });
    if (base.get() == nullptr || h.get() == nullptr
        || !HMAC_Init_ex(base.get(), pass, static_cast<int>(pass_len), md, nullptr))
        return 0;
    /* Nothing of a failed derivation is left in the output. */
    kvd::scope_exit wipe_key([&] { KORVID_cleanse(key, keylen); });
    size_t done = 0;
    for (uint32_t block = 1; done < keylen; block++) {
        const unsigned char be[4] = {
            static_cast<unsigned char>(block >> 24), static_cast<unsigned char>(block >> 16),
            static_cast<unsigned char>(block >> 8), static_cast<unsigned char>(block)};
        // Copying base restores the keyed start, so the password is not re-keyed for every block.
        if (!HMAC_CTX_copy(h.get(), base.get()) || !HMAC_Update(h.get(), salt, salt_len)
            || !HMAC_Update(h.get(), be, 4) || !HMAC_Final(h.get(), u, nullptr))
            return 0;
        std::memcpy(t, u, dig);
        for (uint64_t j = 1; j < iter; j++) {
            // Restarting with no new key reuses the password key already in h.
            if (!HMAC_Init_ex(h.get(), nullptr, 0, nullptr, nullptr) || !HMAC_Update(h.get(), u, dig)
                || !HMAC_Final(h.get(), u, nullptr))
                return 0;
            for (size_t k = 0; k < dig; k++)
                t[k] ^= u[k];
        }
        // Only the last block is truncated.
        const size_t take = keylen - done < dig ? keylen - done : dig;
        std::memcpy(key + done, t, take);
        done += take;
    }
    // Success keeps the output; every earlier return wipes it.
    wipe_key.release();
    return 1;
}

namespace {

struct Pbkdf2 {
    using Ctx = Pbkdf_ctx;
    static bool setup(Ctx *c) { return set_defaults(c); }
    static void clear(Ctx *c) { clear_ctx(c); }
    static bool copy(Ctx *dst, const Ctx *src) { return copy_ctx(dst, src); }
    static size_t size(Ctx *) { return SIZE_MAX; }

    static int derive(Ctx *c, unsigned char *key, size_t keylen)
    {
        if (!check_common(c))
            return 0;
        // Set when "pkcs5" was passed as 0; then the output, salt and iteration minimums all
        // apply.
        if (c->lower_bound_checks) {
            if (keylen * 8 < pbkdf2_min_key_bits) {
                KVD_RAISE(ERR_LIB_PROV, PROV_R_KEY_SIZE_TOO_SMALL);
                return 0;
            }
            if (c->salt_len < pbkdf2_min_salt) {
                KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_SALT_LENGTH);
                return 0;
            }
            if (c->iter < pbkdf2_min_iter) {
                KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_ITERATION_COUNT);
                return 0;
            }
        } else if (c->iter < 1) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_ITERATION_COUNT);
            return 0;
        }
        return kvd_pbkdf2_hmac(c->digest.md, c->pass, c->pass_len, c->salt, c->salt_len, c->iter, key,
                               keylen);
    }

    static int set_params(Ctx *c, const KVD_PARAM params[])
    {
        if (!set_common(c, params))
            return 0;
        const KVD_PARAM *p = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_PKCS5);
        int pkcs5 = 0;
        if (p != nullptr) {
            if (!KVD_PARAM_get_int(p, &pkcs5))
                return 0;
            // Changes only when "pkcs5" is present: 0 turns the checks on and any other value
            // turns them off.
            c->lower_bound_checks = pkcs5 == 0;
        }
        return 1;
    }

    static constexpr KVD_PARAM settable[] = {
        KVD_PARAM_utf8_string(KVD_KDF_PARAM_PROPERTIES, nullptr, 0),
        KVD_PARAM_utf8_string(KVD_KDF_PARAM_DIGEST, nullptr, 0),
        KVD_PARAM_octet_string(KVD_KDF_PARAM_PASSWORD, nullptr, 0),
        KVD_PARAM_octet_string(KVD_KDF_PARAM_SALT, nullptr, 0),
        KVD_PARAM_uint64(KVD_KDF_PARAM_ITER, nullptr),
        KVD_PARAM_int(KVD_KDF_PARAM_PKCS5, nullptr),
        KVD_PARAM_END,
    };
};

struct Pbkdf1 {
    using Ctx = Pbkdf_ctx;
    static bool setup(Ctx *c) { return set_defaults(c); }
    static void clear(Ctx *c) { clear_ctx(c); }
    static bool copy(Ctx *dst, const Ctx *src) { return copy_ctx(dst, src); }
    static size_t size(Ctx *) { return SIZE_MAX; }

    // T1 = Hash(P || S) and each later T = Hash(previous T), for iter hashes in all. The output is
    // the first keylen bytes of the last one, so keylen cannot exceed the digest size.
    static int derive(Ctx *c, unsigned char *key, size_t keylen)
    {
        if (!check_common(c))
            return 0;
        const int dig = EVP_MD_get_size(c->digest.md);
        if (dig <= 0 || keylen > static_cast<size_t>(dig)) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_LENGTH_TOO_LARGE);
            return 0;
        }
        if (c->iter < 1) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_ITERATION_COUNT);
            return 0;
        }
        kvd::unique_ptr<EVP_MD_CTX, EVP_MD_CTX_free> md(EVP_MD_CTX_new());
        unsigned char t[EVP_MAX_MD_SIZE];
        kvd::scope_exit wipe([&] { KORVID_cleanse(t, sizeof(t)); });
        if (md.get() == nullptr || !EVP_DigestInit_ex(md.get(), c->digest.md, nullptr)
            || !EVP_DigestUpdate(md.get(), c->pass, c->pass_len)
            || !EVP_DigestUpdate(md.get(), c->salt, c->salt_len) || !EVP_DigestFinal_ex(md.get(), t, nullptr))
            return 0;
        for (uint64_t i = 1; i < c->iter; i++) {
            if (!EVP_DigestInit_ex(md.get(), c->digest.md, nullptr) || !EVP_DigestUpdate(md.get(), t, dig)
                || !EVP_DigestFinal_ex(md.get(), t, nullptr))
                return 0;
        }
        // A keylen of 0 passes the size check and copies nothing.
        std::memcpy(key, t, keylen);
        return 1;
    }

    static int set_params(Ctx *c, const KVD_PARAM params[]) { return set_common(c, params); }

    static constexpr KVD_PARAM settable[] = {
        KVD_PARAM_utf8_string(KVD_KDF_PARAM_PROPERTIES, nullptr, 0),
        KVD_PARAM_utf8_string(KVD_KDF_PARAM_DIGEST, nullptr, 0),
        KVD_PARAM_octet_string(KVD_KDF_PARAM_PASSWORD, nullptr, 0),
        KVD_PARAM_octet_string(KVD_KDF_PARAM_SALT, nullptr, 0),
        KVD_PARAM_uint64(KVD_KDF_PARAM_ITER, nullptr),
        KVD_PARAM_END,
    };
};

/* RFC 7292 appendix B.2: D || I hashed iter times per block, I updated by I_j += B + 1. */
int pkcs12_derive(const EVP_MD *md_type, const unsigned char *pass, size_t passlen, const unsigned char *salt,
                  size_t saltlen, int id, uint64_t iter, unsigned char *out, size_t n)
{
    const int u_int = EVP_MD_get_size(md_type), v_int = EVP_MD_get_block_size(md_type);
    if (u_int <= 0 || v_int <= 0) {
        KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_DIGEST_SIZE);
        return 0;
    }
    const size_t u = static_cast<size_t>(u_int), v = static_cast<size_t>(v_int);
    // S and P are the salt and password repeated out to whole multiples of the block size v, and
    // an empty password gives no P. With SHA-256 (u 32, v 64), an 8-byte salt and a 10-byte
    // password give slen 64, plen 64 and ilen 128.
    const size_t slen = v * ((saltlen + v - 1) / v);
    const size_t plen = passlen != 0 ? v * ((passlen + v - 1) / v) : 0;
    const size_t ilen = slen + plen;
    auto *D = static_cast<unsigned char *>(KORVID_malloc(v));
    auto *Ai = static_cast<unsigned char *>(KORVID_malloc(u));
    auto *B = static_cast<unsigned char *>(KORVID_malloc(v + 1));
    auto *I = static_cast<unsigned char *>(KORVID_malloc(ilen + 1));
    kvd::unique_ptr<EVP_MD_CTX, EVP_MD_CTX_free> ctx(EVP_MD_CTX_new());
    kvd::scope_exit release([&] {
        KORVID_clear_free(D, v);
        KORVID_clear_free(Ai, u);
        KORVID_clear_free(B, v + 1);
        KORVID_clear_free(I, ilen + 1);
    });
    if (D == nullptr || Ai == nullptr || B == nullptr || I == nullptr || ctx.get() == nullptr)
        return 0;
    // D is v copies of the id byte, the diversifier that separates key, IV and MAC material.
    std::memset(D, id, v);
    for (size_t i = 0; i < slen; i++)
        I[i] = salt[i % saltlen];
    for (size_t i = 0; i < plen; i++)
        I[slen + i] = pass[i % passlen];
    for (;;) {
        if (!EVP_DigestInit_ex(ctx.get(), md_type, nullptr) || !EVP_DigestUpdate(ctx.get(), D, v)
            || !EVP_DigestUpdate(ctx.get(), I, ilen) || !EVP_DigestFinal_ex(ctx.get(), Ai, nullptr))
            return 0;
        // An iter of 0 or 1 leaves A_i as the single first hash.
        for (uint64_t j = 1; j < iter; j++) {
            if (!EVP_DigestInit_ex(ctx.get(), md_type, nullptr) || !EVP_DigestUpdate(ctx.get(), Ai, u)
                || !EVP_DigestFinal_ex(ctx.get(), Ai, nullptr))
                return 0;
        }
        const size_t take = n > u ? u : n;
        std::memcpy(out, Ai, take);
        if (take == n)
            return 1;
        n -= take;
        out += take;
        // B is A_i repeated out to v bytes.
        for (size_t j = 0; j < v; j++)
            B[j] = Ai[j % u];
        for (size_t j = 0; j < ilen; j += v) {
            unsigned int c = 1;
            for (size_t k = v; k > 0; k--) {
                c += static_cast<unsigned int>(I[j + k - 1]) + B[k - 1];
                I[j + k - 1] = static_cast<unsigned char>(c);
                c >>= 8;
            }
        }
    }
}

// id starts at 0 from the zeroed context, and derive also requires a nonempty salt.
struct Pkcs12kdf {
    using Ctx = Pbkdf_ctx;
    static bool setup(Ctx *c) { return set_defaults(c); }
    static void clear(Ctx *c) { clear_ctx(c); }
    static bool copy(Ctx *dst, const Ctx *src) { return copy_ctx(dst, src); }
    static size_t size(Ctx *) { return SIZE_MAX; }

    static int derive(Ctx *c, unsigned char *key, size_t keylen)
    {
        if (!check_common(c))
            return 0;
        if (c->salt_len == 0) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_SALT_LENGTH);
            return 0;
        }
        return pkcs12_derive(c->digest.md, c->pass, c->pass_len, c->salt, c->salt_len, c->id, c->iter, key,
                             keylen);
    }

    static int set_params(Ctx *c, const KVD_PARAM params[])
    {
        if (!set_common(c, params))
            return 0;
        const KVD_PARAM *p = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_PKCS12_ID);
        // An absent id keeps the current value; a present one must read as an int.
        return p == nullptr || KVD_PARAM_get_int(p, &c->id);
    }

    static constexpr KVD_PARAM settable[] = {
        KVD_PARAM_utf8_string(KVD_KDF_PARAM_PROPERTIES, nullptr, 0),
        KVD_PARAM_utf8_string(KVD_KDF_PARAM_DIGEST, nullptr, 0),
        KVD_PARAM_octet_string(KVD_KDF_PARAM_PASSWORD, nullptr, 0),
        KVD_PARAM_octet_string(KVD_KDF_PARAM_SALT, nullptr, 0),
        KVD_PARAM_uint64(KVD_KDF_PARAM_ITER, nullptr),
        KVD_PARAM_int(KVD_KDF_PARAM_PKCS12_ID, nullptr),
        KVD_PARAM_END,
    };
};

} // namespace

const KVD_DISPATCH_ENTRY kvd_pbkdf2_functions[] = KVD_KDF_TABLE(Pbkdf2);
const KVD_DISPATCH_ENTRY kvd_pbkdf1_functions[] = KVD_KDF_TABLE(Pbkdf1);
const KVD_DISPATCH_ENTRY kvd_pkcs12kdf_functions[] = KVD_KDF_TABLE(Pkcs12kdf);
