// SPDX-License-Identifier: Apache-2.0
/*
 * The Keccak sponge's absorb and squeeze over the permutation: portable, or
 * with AVX-512VL or BMI where the processor has them.
 */
#include <cstring>

#include "crypto/internal/cpucap.h"
#include "crypto/internal/engine.h"
#include "crypto/internal/sha3.h"
#include "crypto/sha/keccak1600_impl.h"
#include "crypto/internal/md_engine.h"
#include "crypto/sha/sha_local.h"

namespace {

struct Sponge_fns {
    void (*permute)(uint64_t *s);
    size_t (*absorb)(uint64_t *s, const unsigned char *inp, size_t len, size_t r);
};

/*
 * Without an AND-NOT instruction lane complementing saves chi its NOTs; on
 * AArch64 BIC is that instruction and plain chi is shorter.
 */
#if defined(__aarch64__)
constexpr bool portable_complement = false;
#else
constexpr bool portable_complement = true;
#endif

constexpr kvd::engine::Row<Sponge_fns> rows[] = {
#if defined(__x86_64__)
    {{"x86_avx512", 0, KVD_X86CAP_AVX512F | KVD_X86CAP_AVX512VL, 0},
     {kvd::sha::keccak_f1600_x86_avx512, kvd::sha::keccak_absorb_x86_avx512}},
    {{"x86_bmi", 0, KVD_X86CAP_AVX2 | KVD_X86CAP_BMI2, 0},
     {kvd::sha::keccak_f1600_x86_bmi, kvd::sha::keccak_absorb_x86_bmi}},
#endif
    {{"portable", 0, 0, 0},
     {kvd::keccak::permute<portable_complement>, kvd::keccak::absorb<portable_complement>}},
};

constinit kvd::engine::Table<Sponge_fns> engines("keccak", rows);

} // namespace

const kvd::engine::Family &kvd::engine::keccak_engines()
{
    return engines;
}

extern "C" {

size_t SHA3_absorb(uint64_t A[5][5], const unsigned char *inp, size_t len, size_t r)
{
    return engines.fns().absorb(&A[0][0], inp, len, r);
}

void kvd_keccak_permute(uint64_t A[5][5])
{
    engines.fns().permute(&A[0][0]);
}

void SHA3_squeeze(uint64_t A[5][5], unsigned char *out, size_t len, size_t r)
{
    uint64_t *s = &A[0][0];
    const size_t lanes = r / 8;
    for (;;) {
        for (size_t i = 0; i < lanes && len != 0; i++) {
            if (len < 8) {
                unsigned char last[8];
                kvd::md::store_le64(last, s[i]);
                std::memcpy(out, last, len);
                return;
            }
            kvd::md::store_le64(out, s[i]);
            out += 8;
            len -= 8;
        }
        if (len == 0)
            return;
        engines.fns().permute(s);
    }
}

} // extern "C"
