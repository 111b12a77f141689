// SPDX-License-Identifier: Apache-2.0
/*
 * scrypt (RFC 7914): PBKDF2-HMAC-SHA256 around ROMix over Salsa20/8. The
 * memory limit here is the provider's (1025 MiB by default); the
 * password-based encryption path keeps its own, smaller one.
 */
#include <bit>
#include <cstring>
#include <utility>

#include <korvid/core_names.h>
#include <korvid/params.h>

#include "crypto/internal/err.h"
#include "crypto/internal/scope.h"
#include "providers/common/prov_digest.h"
#include "providers/common/proverr.h"
#include "providers/implementations/kdfs/kdf_impl.h"
#include "providers/implementations/kdfs/kdfs.h"
#include "providers/implementations/kdfs/pbkdf2.h"

namespace {

// Equals 1025 MiB. The default cost N = 2^20, r = 8, p = 1 needs 128*8*(2^20+1+2) = 1073744896
// bytes by the formula in check_params, which fits under this limit of 1074790400 bytes.
constexpr uint64_t scrypt_default_maxmem = 1025ull * 1024 * 1024;
// Upper bound on the product r * p. check_params compares p against this bound divided by r, so
// the product is never formed and cannot overflow.
constexpr uint64_t scrypt_max_rp = (1u << 30) - 1;

// Salsa20/8 core, updating b in place. It works on native uint32 words, which romix has already
// loaded from bytes. The final loop adds the input words back into the permuted copy.
void salsa20_8(uint32_t b[16])
{
    uint32_t x[16];
    std::memcpy(x, b, sizeof(x));
    // i advances by two because each pass does a column round and then a row round, so four passes
    // give the eight rounds.
    for (int i = 0; i < 8; i += 2) {
        x[4] ^= std::rotl(x[0] + x[12], 7);
        x[8] ^= std::rotl(x[4] + x[0], 9);
        x[12] ^= std::rotl(x[8] + x[4], 13);
        x[0] ^= std::rotl(x[12] + x[8], 18);
        x[9] ^= std::rotl(x[5] + x[1], 7);
        x[13] ^= std::rotl(x[9] + x[5], 9);
        x[1] ^= std::rotl(x[13] + x[9], 13);
        x[5] ^= std::rotl(x[1] + x[13], 18);
        x[14] ^= std::rotl(x[10] + x[6], 7);
        x[2] ^= std::rotl(x[14] + x[10], 9);
        x[6] ^= std::rotl(x[2] + x[14], 13);
        x[10] ^= std::rotl(x[6] + x[2], 18);
        x[3] ^= std::rotl(x[15] + x[11], 7);
        x[7] ^= std::rotl(x[3] + x[15], 9);
        x[11] ^= std::rotl(x[7] + x[3], 13);
        x[15] ^= std::rotl(x[11] + x[7], 18);
        x[1] ^= std::rotl(x[0] + x[3], 7);
        x[2] ^= std::rotl(x[1] + x[0], 9);
        x[3] ^= std::rotl(x[2] + x[1], 13);
        x[0] ^= std::rotl(x[3] + x[2], 18);
        x[6] ^= std::rotl(x[5] + x[4], 7);
        x[7] ^= std::rotl(x[6] + x[5], 9);
        x[4] ^= std::rotl(x[7] + x[6], 13);
        x[5] ^= std::rotl(x[4] + x[7], 18);
        x[11] ^= std::rotl(x[10] + x[9], 7);
        x[8] ^= std::rotl(x[11] + x[10], 9);
        x[9] ^= std::rotl(x[8] + x[11], 13);
        x[10] ^= std::rotl(x[9] + x[8], 18);
        x[12] ^= std::rotl(x[15] + x[14], 7);
        x[13] ^= std::rotl(x[12] + x[15], 9);
        x[14] ^= std::rotl(x[13] + x[12], 13);
        x[15] ^= std::rotl(x[14] + x[13], 18);
    }
    // Feed-forward: the result is the permuted state plus the original input, word by word.
    for (int i = 0; i < 16; i++)
        b[i] += x[i];
}

/* BlockMix: B (2r blocks of 16 words) into Y, even blocks first, then odd ones. */
void blockmix(const uint32_t *B, uint32_t *Y, uint64_t r)
{
    // X starts as the last 64-byte block of B, so the chain of XORs below begins from B's final
    // block.
    uint32_t X[16];
    std::memcpy(X, B + (2 * r - 1) * 16, sizeof(X));
    for (uint64_t i = 0; i < 2 * r; i++) {
        for (int j = 0; j < 16; j++)
            X[j] ^= B[i * 16 + j];
        salsa20_8(X);
        // Even i go to the first half and odd i to the second. With r = 2, inputs 0, 1, 2, 3 land
        // in output blocks 0, 2, 1, 3.
        std::memcpy(Y + ((i & 1) * r + i / 2) * 16, X, sizeof(X));
    }
}

/* ROMix on B (128r bytes), with V (N * 128r bytes) and T (256r bytes) as scratch. */
void romix(unsigned char *B, uint64_t r, uint64_t N, uint32_t *X, uint32_t *T, uint32_t *V)
{
    // A ROMix block is 128r bytes, so 32r words; B is loaded into X one word at a time.
    const uint64_t words = 32 * r;
    for (uint64_t k = 0; k < words; k++) {
        uint32_t w;
        std::memcpy(&w, B + 4 * k, 4);
        X[k] = w; /* both targets are little-endian */
    }
    // Fills V with N successive states. X and T alternate as source and destination, so no copy
    // back is needed. Stepping by two relies on N being even, which check_params guarantees by
    // requiring a power of two of at least 2.
    for (uint64_t i = 0; i < N; i += 2) {
        std::memcpy(V + i * words, X, words * 4);
        blockmix(X, T, r);
        std::memcpy(V + (i + 1) * words, T, words * 4);
        blockmix(T, X, r);
    }
    for (uint64_t i = 0; i < N; i += 2) {
        // Integerify takes the first word of the last 64-byte block and masks it with N - 1. The
        // result is a valid row of V only because N is a power of two.
        uint64_t j = X[words - 16] & (N - 1);
        for (uint64_t k = 0; k < words; k++)
            X[k] ^= V[j * words + k];
        blockmix(X, T, r);
        j = T[words - 16] & (N - 1);
        for (uint64_t k = 0; k < words; k++)
            T[k] ^= V[j * words + k];
        blockmix(T, X, r);
    }
    // Each pass of the second loop ends with a blockmix into X, so X holds the final state that
    // goes back to B.
    std::memcpy(B, X, words * 4);
}

// Provides the hooks consumed by KVD_KDF_TABLE. setup gives the defaults, set_params fills Ctx,
// derive validates the parameters and runs the algorithm, and copy and clear manage the owned
// buffers.
struct Scrypt {
    struct Ctx {
        void *provctx;
        unsigned char *pass, *salt;
        size_t pass_len, salt_len;
        // maxmem_bytes bounds the total of B plus the V, X and T scratch, as computed in
        // check_params.
        uint64_t N, r, p, maxmem_bytes;
        char *propq;
        // The SHA-256 digest is fetched lazily in derive and reset whenever properties change, so
        // the next derive refetches it under the new query.
        kvd::prov::Digest_holder sha256;
    };

    static bool setup(Ctx *c)
    {
        // Default cost is N = 2^20, r = 8, p = 1, which fits the default memory limit (see
        // scrypt_default_maxmem).
        c->N = 1u << 20;
        c->r = 8;
        c->p = 1;
        c->maxmem_bytes = scrypt_default_maxmem;
        return true;
    }

    static void clear(Ctx *c)
    {
        kvd::prov::free_octets(&c->pass, &c->pass_len, true);
        kvd::prov::free_octets(&c->salt, &c->salt_len);
        KORVID_free(c->propq);
        c->propq = nullptr;
        c->sha256.reset();
    }

    static bool copy(Ctx *dst, const Ctx *src)
    {
        // The byte copy carries over the numeric fields. The owned pointers and the digest holder
        // are then cleared, so a failure further down leaves dst sharing nothing with src.
        std::memcpy(dst, src, sizeof(Ctx));
        dst->pass = dst->salt = nullptr;
        dst->pass_len = dst->salt_len = 0;
        dst->propq = nullptr;
        dst->sha256 = {};
        if (src->pass != nullptr) {
            // The password is wrapped in a param only so set_octets can duplicate it, the same way
            // set_params stores it.
            KVD_PARAM p = KVD_PARAM_construct_octet_string("", src->pass, src->pass_len);
            if (!kvd::prov::set_octets(&dst->pass, &dst->pass_len, &p, true))
                return false;
        }
        if (src->salt != nullptr) {
            KVD_PARAM p = KVD_PARAM_construct_octet_string("", src->salt, src->salt_len);
            if (!kvd::prov::set_octets(&dst->salt, &dst->salt_len, &p))
                return false;
        }
        if (src->propq != nullptr && (dst->propq = KORVID_strdup(src->propq)) == nullptr)
            return false;
        return dst->sha256.copy_from(src->sha256);
    }

    // Reports no fixed output size; the key length is limited only by the PBKDF2 rule stated in
    // pbkdf2.h.
    static size_t size(Ctx *) { return SIZE_MAX; }

    /* The checks of the derivation, on its own so a null output can run them alone. */
    static int check_params(const Ctx *c, uint64_t *mem)
    {
        const uint64_t N = c->N, r = c->r, p = c->p;
        // N must be a power of two of at least 2. For example, 1024 passes, while 1000 fails
        // because 1000 & 999 is nonzero.
        if (r == 0 || p == 0 || N < 2 || (N & (N - 1)) != 0)
            return 0;
        if (p > scrypt_max_rp / r)
            return 0;
        // Requires N < 2^(16r). The test is skipped once 16r reaches 64, where the shift is not
        // possible and any N already fits. With r = 1, N can be at most 32768.
        if (16 * r <= 63 && N >= (uint64_t(1) << (16 * r)))
            return 0;
        /* The 128rp buffer below 2^31 bytes, and the whole within the limit. */
        const uint64_t blen = 128 * r * p;
        if (blen >= (uint64_t(1) << 31))
            return 0;
        // Guards the multiplication below against 64-bit overflow before mem is computed.
        if (N + 2 + p > UINT64_MAX / (128 * r))
            return 0;
        *mem = 128 * r * (N + p + 2);
        // mem counts B (128rp bytes) plus the 128r(N+2) bytes of scratch that derive allocates.
        if (*mem > c->maxmem_bytes) {
            KVD_RAISE(ERR_LIB_EVP, EVP_R_MEMORY_LIMIT_EXCEEDED);
            return 0;
        }
        return 1;
    }

    static int derive(Ctx *c, unsigned char *key, size_t keylen)
    {
        // Password, salt and digest are checked before the cost parameters, so a missing input is
        // reported first.
        if (c->pass == nullptr) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_MISSING_PASS);
            return 0;
        }
        if (c->salt == nullptr) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_MISSING_SALT);
            return 0;
        }
        // Fetches SHA-256 only when none is held, using the properties from set_params.
        if (c->sha256.md == nullptr
            && !c->sha256.fetch(kvd::prov::libctx_of(c->provctx), "sha256", c->propq)) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_UNABLE_TO_LOAD_SHA256);
            return 0;
        }
        uint64_t mem = 0;
        if (!check_params(c, &mem))
            return 0;
        // A null key returns success after all checks, which validates the parameters without
        // allocating or deriving anything.
        if (key == nullptr)
            return 1;
        const uint64_t r = c->r, N = c->N;
        const size_t blen = static_cast<size_t>(128 * r * c->p);
        // V holds N blocks, followed by room for X and T, two more blocks of 128r bytes.
        const size_t scratch = static_cast<size_t>(128 * r * (N + 2));
        auto *B = static_cast<unsigned char *>(KORVID_malloc(blen));
        auto *V = static_cast<uint32_t *>(KORVID_malloc(scratch));
        // Frees and clears both buffers on every return path after this point, including the
        // failure paths.
        kvd::scope_exit release([&] {
            KORVID_clear_free(B, blen);
            KORVID_clear_free(V, scratch);
        });
        if (B == nullptr || V == nullptr)
            return 0;
        // A single PBKDF2 iteration expands the password and salt into p blocks of 128r bytes.
        if (!kvd_pbkdf2_hmac(c->sha256.md, c->pass, c->pass_len, c->salt, c->salt_len, 1, B, blen)) {
            KVD_RAISE(ERR_LIB_EVP, EVP_R_PBKDF2_ERROR);
            return 0;
        }
        // X and T occupy the two spare blocks after V's N rows.
        uint32_t *X = V + N * 32 * r, *T = X + 32 * r;
        // Each of the p blocks is mixed independently, and all of them reuse the same scratch.
        for (uint64_t i = 0; i < c->p; i++)
            romix(B + 128 * r * i, r, N, X, T, V);
        // The mixed blocks become the salt of a second one-iteration PBKDF2, which produces the
        // key.
        if (!kvd_pbkdf2_hmac(c->sha256.md, c->pass, c->pass_len, B, blen, 1, key, keylen)) {
            KVD_RAISE(ERR_LIB_EVP, EVP_R_PBKDF2_ERROR);
            return 0;
        }
        return 1;
    }

    static int set_params(Ctx *c, const KVD_PARAM params[])
    {
        const KVD_PARAM *p;
        if ((p = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_PASSWORD)) != nullptr
            && !kvd::prov::set_octets(&c->pass, &c->pass_len, p, true))
            return 0;
        if ((p = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_SALT)) != nullptr
            && !kvd::prov::set_octets(&c->salt, &c->salt_len, p))
            return 0;
        uint64_t v = 0;
        if ((p = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_SCRYPT_N)) != nullptr) {
            // N is rejected unless it is a power of two greater than 1; a rejected N leaves the
            // old value in place.
            if (!KVD_PARAM_get_uint64(p, &v) || v <= 1 || (v & (v - 1)) != 0)
                return 0;
            c->N = v;
        }
        // r, p and maxmem only need to be nonzero here. Their combined limits are enforced in
        // check_params at derive time.
        for (auto [key, field] :
             {std::pair{KVD_KDF_PARAM_SCRYPT_R, &c->r}, std::pair{KVD_KDF_PARAM_SCRYPT_P, &c->p},
              std::pair{KVD_KDF_PARAM_SCRYPT_MAXMEM, &c->maxmem_bytes}}) {
            if ((p = KVD_PARAM_locate_const(params, key)) != nullptr) {
                if (!KVD_PARAM_get_uint64(p, &v) || v == 0)
                    return 0;
                *field = v;
            }
        }
        if ((p = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_PROPERTIES)) != nullptr) {
            if (p->data_type != KVD_PARAM_UTF8_STRING)
                return 0;
            KORVID_free(c->propq);
            if ((c->propq = KORVID_strdup(static_cast<const char *>(p->data))) == nullptr)
                return 0;
            // Resets the held digest so the next derive fetches SHA-256 again under the new
            // property query.
            c->sha256.reset();
        }
        return 1;
    }

    static constexpr KVD_PARAM settable[] = {
        KVD_PARAM_octet_string(KVD_KDF_PARAM_PASSWORD, nullptr, 0),
        KVD_PARAM_octet_string(KVD_KDF_PARAM_SALT, nullptr, 0),
        KVD_PARAM_uint64(KVD_KDF_PARAM_SCRYPT_N, nullptr),
        KVD_PARAM_uint32(KVD_KDF_PARAM_SCRYPT_R, nullptr),
        KVD_PARAM_uint32(KVD_KDF_PARAM_SCRYPT_P, nullptr),
        KVD_PARAM_uint64(KVD_KDF_PARAM_SCRYPT_MAXMEM, nullptr),
        KVD_PARAM_utf8_string(KVD_KDF_PARAM_PROPERTIES, nullptr, 0),
        KVD_PARAM_END,
    };
};

} // namespace

const KVD_DISPATCH_ENTRY kvd_scrypt_functions[] = KVD_KDF_TABLE(Scrypt);
