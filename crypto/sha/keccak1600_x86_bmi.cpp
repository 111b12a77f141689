// SPDX-License-Identifier: Apache-2.0
/*
 * Keccak-f[1600] with BMI: AND-NOT makes chi three instructions a lane
 * without lane complementing, and BMI2 rotates without a copy.
 */
#include "crypto/sha/keccak1600_impl.h"
#include "crypto/sha/sha_local.h"

namespace kvd::sha {

void keccak_f1600_x86_bmi(uint64_t *s)
{
    keccak::permute<false>(s);
}

size_t keccak_absorb_x86_bmi(uint64_t *s, const unsigned char *inp, size_t len, size_t r)
{
    return keccak::absorb<false>(s, inp, len, r);
}

} // namespace kvd::sha
