// SPDX-License-Identifier: Apache-2.0
/*
 * Constant-time mask helpers. Masks are all ones (true) or all zeros (false);
 * the value barrier keeps the compiler from turning them back into branches.
 */
#ifndef KVD_INTERNAL_CONSTANT_TIME_H
#define KVD_INTERNAL_CONSTANT_TIME_H

#include <cstddef>
#include <cstdint>

namespace kvd {

template <class T>
inline T value_barrier(T v)
{
    __asm__("" : "+r"(v));
    return v;
}

template <class T>
inline T ct_msb(T a)
{
    return T(0) - (a >> (sizeof(T) * 8 - 1));
}

template <class T>
inline T ct_is_zero(T a)
{
    return ct_msb<T>(~a & (a - 1));
}

template <class T>
inline T ct_eq(T a, T b)
{
    return ct_is_zero<T>(a ^ b);
}

template <class T>
inline T ct_lt(T a, T b)
{
    return ct_msb<T>(a ^ ((a ^ b) | ((a - b) ^ b)));
}

template <class T>
inline T ct_ge(T a, T b)
{
    return ~ct_lt<T>(a, b);
}

/* mask ? a : b */
template <class T>
inline T ct_select(T mask, T a, T b)
{
    mask = value_barrier(mask);
    return (mask & a) | (~mask & b);
}

} // namespace kvd

#endif
