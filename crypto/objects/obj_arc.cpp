// SPDX-License-Identifier: Apache-2.0
/*
 * Arithmetic for object identifier arcs beyond 64 bits. Arcs are short in
 * practice, so schoolbook operations on 32-bit limbs are all that is needed.
 */
#include <cstring>

#include <korvid/crypto.h>

#include "crypto/internal/objects.h"

namespace kvd {

// Unsigned integers of any size for object identifier arcs that do not fit in 64 bits. They are
// stored as 32-bit limbs, least significant first, in a buffer that reserve grows by doubling. A
// value starts from set with a 64-bit number and grows by mul_add one decimal or base-128 digit at
// a time. div_small and sub_small take it apart and drop high zero limbs, so zero is held as no
// limbs at all. to_decimal renders a copy and leaves the value unchanged.
BigArc::~BigArc()
{
    KORVID_free(limbs_);
}

bool BigArc::reserve(size_t n)
{
    if (n <= cap_)
        return true;
    // Example: cap_ 4 and n 9 doubles to 8, then 16.
    size_t cap = cap_ == 0 ? 4 : cap_;
    while (cap < n)
        cap *= 2;
    auto *p = static_cast<uint32_t *>(KORVID_realloc(limbs_, cap * sizeof(uint32_t)));
    if (p == nullptr)
        return false;
    limbs_ = p;
    cap_ = cap;
    return true;
}

bool BigArc::set(uint64_t v)
{
    if (!reserve(2))
        return false;
    used_ = 0;
    while (v != 0) {
        limbs_[used_++] = static_cast<uint32_t>(v);
        v >>= 32;
    }
    return true;
}

bool BigArc::mul_add(uint32_t m, uint32_t a)
{
    uint64_t carry = a;
    for (size_t i = 0; i < used_; i++) {
        // A limb times m plus carry is at most (2^32-1)^2 + (2^32-1), below 2^64, so t cannot
        // overflow.
        uint64_t t = static_cast<uint64_t>(limbs_[i]) * m + carry;
        limbs_[i] = static_cast<uint32_t>(t);
        carry = t >> 32;
    }
    if (carry != 0) {
        if (!reserve(used_ + 1))
            return false;
        limbs_[used_++] = static_cast<uint32_t>(carry);
    }
    return true;
}

uint32_t BigArc::div_small(uint32_t d)
{
    uint64_t rem = 0;
    // Long division from the top limb down; d must not be zero.
    for (size_t i = used_; i-- > 0;) {
        uint64_t cur = (rem << 32) | limbs_[i];
        limbs_[i] = static_cast<uint32_t>(cur / d);
        rem = cur % d;
    }
    while (used_ > 0 && limbs_[used_ - 1] == 0)
        used_--;
    return static_cast<uint32_t>(rem);
}

void BigArc::sub_small(uint32_t s)
{
    uint64_t borrow = s;
    for (size_t i = 0; i < used_ && borrow != 0; i++) {
        uint64_t cur = limbs_[i];
        limbs_[i] = static_cast<uint32_t>(cur - borrow);
        borrow = cur < borrow ? 1 : 0;
    }
    while (used_ > 0 && limbs_[used_ - 1] == 0)
        used_--;
}

char *BigArc::to_decimal() const
{
    /* Each 32-bit limb gives fewer than 10 decimal digits. */
    size_t max = used_ * 10 + 2;
    auto *out = static_cast<char *>(KORVID_malloc(max));
    if (out == nullptr)
        return nullptr;
    BigArc work;
    if (!work.reserve(used_ == 0 ? 1 : used_)) {
        KORVID_free(out);
        return nullptr;
    }
    if (used_ > 0)
        std::memcpy(work.limbs_, limbs_, used_ * sizeof(uint32_t));
    work.used_ = used_;

    /* Nine digits at a time, least significant group first, then reversed. */
    size_t n = 0;
    do {
        uint32_t group = work.div_small(1000000000u);
        for (int k = 0; k < 9; k++) {
            out[n++] = static_cast<char>('0' + group % 10);
            group /= 10;
            // Leading zeros stop once both the value and this group are used up, while inner
            // groups keep all nine digits. Example: 10^9 gives nine zeros, then 1, reversed to
            // 1000000000.
            if (work.is_zero() && group == 0)
                break;
        }
    } while (!work.is_zero());
    for (size_t i = 0; i < n / 2; i++) {
        char t = out[i];
        out[i] = out[n - 1 - i];
        out[n - 1 - i] = t;
    }
    out[n] = '\0';
    return out;
}

} // namespace kvd
