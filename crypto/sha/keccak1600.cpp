// SPDX-License-Identifier: Apache-2.0
/*
 * The Keccak sponge's absorb and squeeze over the permutation: portable, or
 * with AVX-512VL or BMI where the processor has them. On AArch64 the
 * integer routines serve; those with the SHA-3 instructions are not chosen.
 */
#include <cstring>

#include "crypto/internal/cpucap.h"
#include "crypto/internal/sha3.h"
#include "crypto/sha/keccak1600_impl.h"
#include "crypto/internal/md_engine.h"
#include "crypto/sha/sha_local.h"

namespace {

/* The routines: the portable ones and, on x86_64, those the processor allows. */
struct Routines {
    void (*permute)(uint64_t *s);
    size_t (*absorb)(uint64_t *s, const unsigned char *inp, size_t len, size_t r);
};

Routines routines()
{
#if defined(__x86_64__)
    if (kvd_x86_cap(KVD_X86CAP_AVX512F | KVD_X86CAP_AVX512VL))
        return {kvd::sha::keccak_f1600_x86_avx512, kvd::sha::keccak_absorb_x86_avx512};
    if (kvd_x86_cap(KVD_X86CAP_AVX2 | KVD_X86CAP_BMI2))
        return {kvd::sha::keccak_f1600_x86_bmi, kvd::sha::keccak_absorb_x86_bmi};
#elif defined(__aarch64__)
    /* Integer code always; BIC is the AND-NOT that makes lane complementing pointless. */
    return {kvd::keccak::permute<false>, kvd::keccak::absorb<false>};
#endif
    return {kvd::keccak::permute<true>, kvd::keccak::absorb<true>};
}

} // namespace

extern "C" {

size_t SHA3_absorb(uint64_t A[5][5], const unsigned char *inp, size_t len, size_t r)
{
    return routines().absorb(&A[0][0], inp, len, r);
}

void kvd_keccak_permute(uint64_t A[5][5])
{
    routines().permute(&A[0][0]);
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
        routines().permute(s);
    }
}

} // extern "C"
