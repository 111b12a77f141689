// SPDX-License-Identifier: Apache-2.0
/*
 * BIGNUM memory management, flags, tests and comparisons.
 */
#include <atomic>
#include <cstring>

#include <korvid/bio.h>
#include <korvid/crypto.h>

#include "crypto/bn/bn_local.h"
#include "crypto/internal/constant_time.h"
#include "crypto/internal/err.h"

namespace {

// Kept from dest's own flags in BN_with_flags, so dest is still freed the way its struct was
// allocated.
constexpr int heap_bits = BN_BIT_HEAP_STRUCT;
// What BN_get_word returns for any magnitude that does not fit in one word.
constexpr BN_ULONG all_ones = ~BN_ULONG(0);

constinit const BN_ULONG one_word = 1;
// Marked as borrowing its single word, so bn_wexpand refuses to grow it and free_words never
// releases the static word.
constinit const BIGNUM const_one = {const_cast<BN_ULONG *>(&one_word), 1, 1, 0, BN_BIT_BORROWED_WORDS};

// The zeroed allocation leaves no words and top zero, which is the value zero; only the flags need
// setting.
BIGNUM *bn_alloc(int flags)
{
    auto *ret = static_cast<BIGNUM *>(KORVID_zalloc(sizeof(BIGNUM)));
    if (ret == nullptr) {
        KVD_RAISE_FN(ERR_LIB_BN, ERR_R_MALLOC_FAILURE, "BN_new");
        return nullptr;
    }
    ret->flags = flags;
    return ret;
}

// Borrowed words belong to someone else and are left alone; secure words are always wiped and
// returned to the secure heap, whatever wipe says.
void free_words(BIGNUM *a, bool wipe)
{
    if (a->words == nullptr || (a->flags & BN_BIT_BORROWED_WORDS) != 0)
        return;
    size_t len = size_t(a->dmax) * sizeof(BN_ULONG);
    if ((a->flags & BN_BIT_SECURE) != 0)
        KORVID_secure_clear_free(a->words, len);
    else if (wipe)
        KORVID_clear_free(a->words, len);
    else
        KORVID_free(a->words);
}

/* A fresh zeroed array of exactly words entries holding a's used words. */
BN_ULONG *bn_expand_internal(const BIGNUM *a, int words)
{
    // Rejects the size before the byte length is computed.
    if (words > BN_MAX_WORDS) {
        KVD_RAISE_FN(ERR_LIB_BN, BN_R_BIGNUM_TOO_LONG, "bn_expand_internal");
        return nullptr;
    }
    // Borrowed words cannot be replaced, since the caller still owns and may reuse them.
    if ((a->flags & BN_BIT_BORROWED_WORDS) != 0) {
        KVD_RAISE_FN(ERR_LIB_BN, BN_R_EXPAND_ON_STATIC_BIGNUM_DATA, "bn_expand_internal");
        return nullptr;
    }
    size_t len = size_t(words) * sizeof(BN_ULONG);
    void *p = (a->flags & BN_BIT_SECURE) != 0 ? KORVID_secure_zalloc(len) : KORVID_zalloc(len);
    if (p == nullptr) {
        KVD_RAISE_FN(ERR_LIB_BN, ERR_R_MALLOC_FAILURE, "bn_expand_internal");
        return nullptr;
    }
    auto *w = static_cast<BN_ULONG *>(p);
    // Only the used words are copied; the rest stay zero from the zeroed allocation.
    if (a->top > 0)
        std::memcpy(w, a->words, size_t(a->top) * sizeof(BN_ULONG));
    return w;
}

} // namespace

extern "C" {

BIGNUM *bn_wexpand(BIGNUM *a, int n)
{
    // Never shrinks: with enough room the number is returned untouched, words past top included.
    if (n <= a->dmax)
        return a;
    BN_ULONG *w = bn_expand_internal(a, n);
    if (w == nullptr)
        return nullptr;
    // The old words are wiped before release because they may hold secret values; the new array
    // already holds copies of the used ones.
    free_words(a, true);
    a->words = w;
    a->dmax = n;
    return a;
}

void bn_correct_top(BIGNUM *a)
{
    // Drops zero high words, e.g. words {5, 0, 0} with top 3 become top 1; a zero result also
    // loses its sign, so there is no negative zero.
    int top = a->top;
    while (top > 0 && a->words[top - 1] == 0)
        top--;
    a->top = top;
    if (top == 0)
        a->neg = 0;
}

void bn_correct_top_consttime(BIGNUM *a)
{
    // Reads every word up to top and keeps one more than the index of the last non-zero word: {7,
    // 0, 3, 0} gives 1, 1, 3, 3, so top 3.
    BN_ULONG top = 0;
    for (int i = 0; i < a->top; i++)
        top = kvd::ct_select<BN_ULONG>(kvd::ct_is_zero<BN_ULONG>(a->words[i]), top, BN_ULONG(i) + 1);
    a->top = int(top);
    // The sign survives only when the new top is non-zero.
    a->neg &= int(~kvd::ct_is_zero<BN_ULONG>(top) & 1);
}

int bn_get_top(const BIGNUM *a)
{
    return a->top;
}

int bn_get_dmax(const BIGNUM *a)
{
    return a->dmax;
}

BN_ULONG *bn_get_words(const BIGNUM *a)
{
    return a->words;
}

// dmax equals size and the words are borrowed, so any later growth fails.
void bn_set_static_words(BIGNUM *a, const BN_ULONG *words, int size)
{
    a->words = const_cast<BN_ULONG *>(words);
    a->top = size;
    a->dmax = size;
    a->neg = 0;
    a->flags |= BN_BIT_BORROWED_WORDS;
    bn_correct_top(a);
}

// The sign is left as it was; only top is recomputed from the copied words.
int bn_set_words(BIGNUM *a, const BN_ULONG *words, int num_words)
{
    if (bn_wexpand(a, num_words) == nullptr) {
        KVD_RAISE_FN(ERR_LIB_BN, ERR_R_MALLOC_FAILURE, "bn_set_words");
        return 0;
    }
    if (num_words > 0)
        std::memcpy(a->words, words, size_t(num_words) * sizeof(BN_ULONG));
    a->top = num_words;
    bn_correct_top(a);
    return 1;
}

// Fails when the value does not fit in size words; otherwise zero-pads to size, ignoring the sign.
int bn_copy_words(BN_ULONG *out, const BIGNUM *in, int size)
{
    if (in->top > size)
        return 0;
    std::memset(out, 0, size_t(size) * sizeof(BN_ULONG));
    if (in->words != nullptr && in->top > 0)
        std::memcpy(out, in->words, size_t(in->top) * sizeof(BN_ULONG));
    return 1;
}

// Zeroes the allocated words above top; the value itself is unchanged.
void bn_set_all_zero(BIGNUM *a)
{
    for (int i = a->top; i < a->dmax; i++)
        a->words[i] = 0;
}

KORVID_API BIGNUM *BN_new(void)
{
    return bn_alloc(BN_BIT_HEAP_STRUCT);
}

KORVID_API BIGNUM *BN_secure_new(void)
{
    return bn_alloc(BN_BIT_HEAP_STRUCT | BN_BIT_SECURE);
}

// Words are wiped here only when they sit in secure memory; the struct is freed only if it came
// from the heap.
KORVID_API void BN_free(BIGNUM *a)
{
    if (a == nullptr)
        return;
    free_words(a, false);
    if ((a->flags & BN_BIT_HEAP_STRUCT) != 0)
        KORVID_free(a);
}

KORVID_API void BN_clear_free(BIGNUM *a)
{
    if (a == nullptr)
        return;
    free_words(a, true);
    if ((a->flags & BN_BIT_HEAP_STRUCT) != 0)
        KORVID_clear_free(a, sizeof(*a));
}

// Wipes the whole allocation but keeps it, with the flags, for reuse.
KORVID_API void BN_clear(BIGNUM *a)
{
    if (a == nullptr)
        return;
    if (a->words != nullptr)
        KORVID_cleanse(a->words, size_t(a->dmax) * sizeof(BN_ULONG));
    a->top = 0;
    a->neg = 0;
}

KORVID_API BIGNUM *BN_copy(BIGNUM *a, const BIGNUM *b)
{
    if (a == b)
        return a;
    /* A constant-time source is copied whole, so the bytes touched do not reveal its length. */
    int n = (b->flags & BN_BIT_CONSTTIME) != 0 ? b->dmax : b->top;
    // Only top is taken from b; in the constant-time case the words up to dmax are copied as well.
    if (bn_wexpand(a, n) == nullptr)
        return nullptr;
    if (n > 0)
        std::memcpy(a->words, b->words, size_t(n) * sizeof(BN_ULONG));
    a->neg = b->neg;
    a->top = b->top;
    return a;
}

KORVID_API BIGNUM *BN_dup(const BIGNUM *a)
{
    if (a == nullptr)
        return nullptr;
    // A secure source stays in secure memory. BN_copy carries no flags, so constant-time marking
    // is not copied.
    BIGNUM *t = (a->flags & BN_BIT_SECURE) != 0 ? BN_secure_new() : BN_new();
    if (t == nullptr)
        return nullptr;
    if (BN_copy(t, a) == nullptr) {
        BN_free(t);
        return nullptr;
    }
    return t;
}

KORVID_API void BN_swap(BIGNUM *a, BIGNUM *b)
{
    // The heap-struct bit is not swapped: each struct must still be freed the way it was
    // allocated.
    constexpr int swapped = BN_BIT_BORROWED_WORDS | BN_BIT_CONSTTIME | BN_BIT_SECURE;
    BIGNUM t = *a;
    a->words = b->words;
    a->top = b->top;
    a->dmax = b->dmax;
    a->neg = b->neg;
    b->words = t.words;
    b->top = t.top;
    b->dmax = t.dmax;
    b->neg = t.neg;
    a->flags = (a->flags & ~swapped) | (b->flags & swapped);
    b->flags = (b->flags & ~swapped) | (t.flags & swapped);
}

KORVID_API void BN_with_flags(BIGNUM *dest, const BIGNUM *b, int flags)
{
    dest->words = b->words;
    dest->top = b->top;
    dest->dmax = b->dmax;
    dest->neg = b->neg;
    // dest shares b's words and is marked as borrowing them, so freeing dest never frees b's words
    // and expanding dest fails.
    dest->flags = (dest->flags & heap_bits) | (b->flags & ~(heap_bits | BN_BIT_BORROWED_WORDS))
                  | BN_BIT_BORROWED_WORDS | flags;
}

KORVID_API void BN_set_flags(BIGNUM *b, int n)
{
    b->flags |= n;
}

KORVID_API int BN_get_flags(const BIGNUM *b, int n)
{
    return b->flags & n;
}

KORVID_API const BIGNUM *BN_value_one(void)
{
    return &const_one;
}

// With a 64-bit word the windows are 32, 16, 8, 4, 2 and 1. For 16 only shift 4 leaves a non-zero
// x, so bits = 4 and l = 1, giving 5. Zero gives 0.
KORVID_API int BN_num_bits_word(BN_ULONG l)
{
    /* Halve the window while it holds set bits, with masks so the value picks no branch. */
    int bits = 0;
    for (int shift = 32; shift > 0; shift >>= 1) {
        BN_ULONG x = l >> shift;
        // x | -x has its top bit set exactly when x is non-zero.
        BN_ULONG mask = kvd::ct_msb<BN_ULONG>(x | (0 - x));
        bits += shift & int(mask);
        l = kvd::ct_select<BN_ULONG>(mask, x, l);
    }
    return bits + int(l);
}

KORVID_API int BN_num_bits(const BIGNUM *a)
{
    int i = a->top - 1;
    if ((a->flags & BN_BIT_CONSTTIME) != 0) {
        /* Touch every allocated word; only the one at top - 1 contributes. */
        unsigned int ret = 0;
        for (int j = 0; j < a->dmax; j++) {
            // Words below top - 1 count a full BN_BITS2. When top is 0, i is -1 and, as unsigned,
            // exceeds every j, so the msb term stops those words from counting.
            unsigned int past = kvd::ct_eq<unsigned int>(unsigned(j), unsigned(i));
            ret += unsigned(BN_num_bits_word(a->words[j])) & past;
            ret += unsigned(BN_BITS2) & kvd::ct_lt<unsigned int>(unsigned(j), unsigned(i))
                   & ~kvd::ct_msb<unsigned int>(unsigned(i));
        }
        return int(ret);
    }
    if (a->top == 0)
        return 0;
    return i * BN_BITS2 + BN_num_bits_word(a->words[i]);
}

KORVID_API int BN_set_word(BIGNUM *a, BN_ULONG w)
{
    if (bn_wexpand(a, 1) == nullptr)
        return 0;
    a->neg = 0;
    a->words[0] = w;
    // Zero gets top 0, the form the tests below rely on.
    a->top = w != 0 ? 1 : 0;
    return 1;
}

KORVID_API BN_ULONG BN_get_word(const BIGNUM *a)
{
    if (a->top > 1)
        return all_ones;
    if (a->top == 1)
        return a->words[0];
    return 0;
}

KORVID_API void BN_zero_ex(BIGNUM *a)
{
    a->neg = 0;
    a->top = 0;
}

KORVID_API int BN_is_zero(const BIGNUM *a)
{
    return a->top == 0;
}

KORVID_API int BN_abs_is_word(const BIGNUM *a, const BN_ULONG w)
{
    // A zero value matches w = 0 through top 0, whatever its words hold.
    return (a->top == 1 && a->words[0] == w) || (w == 0 && a->top == 0);
}

KORVID_API int BN_is_one(const BIGNUM *a)
{
    return BN_abs_is_word(a, 1) && a->neg == 0;
}

KORVID_API int BN_is_word(const BIGNUM *a, const BN_ULONG w)
{
    // The sign is ignored only when w is zero.
    return BN_abs_is_word(a, w) && (w == 0 || a->neg == 0);
}

KORVID_API int BN_is_odd(const BIGNUM *a)
{
    return a->top > 0 && (a->words[0] & 1) != 0;
}

KORVID_API int BN_is_negative(const BIGNUM *b)
{
    return b->neg != 0;
}

KORVID_API void BN_set_negative(BIGNUM *b, int n)
{
    // Zero never becomes negative.
    b->neg = (n != 0 && !BN_is_zero(b)) ? 1 : 0;
}

KORVID_API int BN_ucmp(const BIGNUM *a, const BIGNUM *b)
{
    // Relies on normalised tops; the word-count difference is returned as is, e.g. tops 3 and 1
    // give 2.
    int i = a->top - b->top;
    if (i != 0)
        return i;
    for (i = a->top - 1; i >= 0; i--) {
        BN_ULONG t1 = a->words[i], t2 = b->words[i];
        if (t1 != t2)
            return t1 > t2 ? 1 : -1;
    }
    return 0;
}

KORVID_API int BN_cmp(const BIGNUM *a, const BIGNUM *b)
{
    // A null operand ranks above any number: (x, null) gives -1, (null, x) gives 1 and two nulls
    // give 0.
    if (a == nullptr || b == nullptr) {
        if (a != nullptr)
            return -1;
        return b != nullptr ? 1 : 0;
    }
    if (a->neg != b->neg)
        return a->neg != 0 ? -1 : 1;
    int c = BN_ucmp(a, b);
    // For two negatives the larger magnitude is the smaller value, so the magnitude order is
    // reversed.
    int sign = a->neg != 0 ? -1 : 1;
    if (c > 0)
        return sign;
    if (c < 0)
        return -sign;
    return 0;
}

} // extern "C"

namespace {

/* Stored for callers that read them back; no algorithm consults them. */
/* Tuning values any thread may set or read at any time; each is one word on its own. */
constinit std::atomic<int> bn_limit_bits{0};
constinit std::atomic<int> bn_limit_bits_high{0};
constinit std::atomic<int> bn_limit_bits_low{0};
constinit std::atomic<int> bn_limit_bits_mont{0};

void set_param(std::atomic<int> *slot, int v)
{
    // Negative values are ignored and larger ones are capped at 31; relaxed order is enough
    // because no value depends on another.
    if (v >= 0)
        slot->store(v > 31 ? 31 : v, std::memory_order_relaxed);
}

} // namespace

extern "C" {

// Zero becomes 0 and any other condition becomes all ones: for 5, ~5 & 4 is 0, so the shift gives
// 0 and minus one gives all ones. Both numbers need at least nwords allocated.
KORVID_API void BN_consttime_swap(BN_ULONG condition, BIGNUM *a, BIGNUM *b, int nwords)
{
    /* condition becomes all ones or zero without a branch. */
    condition = ((~condition & (condition - 1)) >> (BN_BITS2 - 1)) - 1;
    // Keeps the compiler from turning the mask back into a branch.
    condition = kvd::value_barrier(condition);

    BN_ULONG t = BN_ULONG(a->top ^ b->top) & condition;
    a->top ^= int(t);
    b->top ^= int(t);

    t = BN_ULONG(a->neg ^ b->neg) & condition;
    a->neg ^= int(t);
    b->neg ^= int(t);

    // Only the constant-time flag moves with the value; the other flags describe each struct's own
    // memory.
    t = BN_ULONG((a->flags ^ b->flags) & BN_BIT_CONSTTIME) & condition;
    a->flags ^= int(t);
    b->flags ^= int(t);

    for (int i = 0; i < nwords; i++) {
        t = (a->words[i] ^ b->words[i]) & condition;
        a->words[i] ^= t;
        b->words[i] ^= t;
    }
}

// L = 3072 alone gives 128. With N, half of N applies, zero below 80 and capped by L's level: N =
// 224 with L = 2048 gives 112.
KORVID_API int BN_security_bits(int L, int N)
{
    int secbits;
    if (L >= 15360)
        secbits = 256;
    else if (L >= 7680)
        secbits = 192;
    else if (L >= 3072)
        secbits = 128;
    else if (L >= 2048)
        secbits = 112;
    else if (L >= 1024)
        secbits = 80;
    else
        return 0;
    // -1 means only L is considered.
    if (N == -1)
        return secbits;
    int bits = N / 2;
    if (bits < 80)
        return 0;
    return bits >= secbits ? secbits : bits;
}

KORVID_API void BN_set_params(int mult, int high, int low, int mont)
{
    set_param(&bn_limit_bits, mult);
    set_param(&bn_limit_bits_high, high);
    set_param(&bn_limit_bits_low, low);
    set_param(&bn_limit_bits_mont, mont);
}

KORVID_API int BN_get_params(int which)
{
    switch (which) {
    case 0:
        return bn_limit_bits.load(std::memory_order_relaxed);
    case 1:
        return bn_limit_bits_high.load(std::memory_order_relaxed);
    case 2:
        return bn_limit_bits_low.load(std::memory_order_relaxed);
    case 3:
        return bn_limit_bits_mont.load(std::memory_order_relaxed);
    default:
        // Any other selector reads as 0.
        return 0;
    }
}

KORVID_API const char *BN_options(void)
{
    /* Made once, whichever thread asks first. */
    static const struct Text {
        char s[16];
        Text() { BIO_snprintf(s, sizeof(s), "bn(%zu,%zu)", sizeof(BN_ULLONG) * 4, sizeof(BN_ULONG) * 8); }
    } text;
    return text.s;
}

} // extern "C"
