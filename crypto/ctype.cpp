// SPDX-License-Identifier: Apache-2.0
/*
 * Character classes that never depend on the C library's locale, so that
 * parsers read the same bytes the same way everywhere.
 */
#include <array>
#include <cstddef>
#include <cstdint>

#include "crypto/internal/ctype.h"

namespace {

// Builds the mask of every class that c belongs to. make_table calls it only for 0 to 127. For
// example, 'a' gets LOWER, XDIGIT, GRAPH, PRINT, BASE64 and ASN1PRINT.
constexpr uint16_t classes_of(int c)
{
    uint16_t m = 0;
    bool lower = c >= 'a' && c <= 'z';
    bool upper = c >= 'A' && c <= 'Z';
    bool digit = c >= '0' && c <= '9';
    if (lower)
        m |= KVD_CTYPE_LOWER;
    if (upper)
        m |= KVD_CTYPE_UPPER;
    if (digit)
        m |= KVD_CTYPE_DIGIT;
    if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ')
        m |= KVD_CTYPE_SPACE;
    if (digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
        m |= KVD_CTYPE_XDIGIT;
    if (c == '\t' || c == ' ')
        m |= KVD_CTYPE_BLANK;
    // Tab, newline and the other whitespace controls are both SPACE and CNTRL.
    if (c < 0x20 || c == 0x7F)
        m |= KVD_CTYPE_CNTRL;
    bool graph = c >= 0x21 && c <= 0x7E;
    if (graph)
        m |= KVD_CTYPE_GRAPH;
    if (c >= 0x20 && c <= 0x7E)
        m |= KVD_CTYPE_PRINT;
    // Any printable non-space character that is not a letter or digit counts as PUNCT. So '+' is
    // both PUNCT and BASE64.
    if (graph && !lower && !upper && !digit)
        m |= KVD_CTYPE_PUNCT;
    if (lower || upper || digit || c == '+' || c == '/' || c == '=')
        m |= KVD_CTYPE_BASE64;
    if (lower || upper || digit || c == ' ' || c == '\'' || c == '(' || c == ')' || c == '+' || c == ','
        || c == '-' || c == '.' || c == '/' || c == ':' || c == '=' || c == '?')
        m |= KVD_CTYPE_ASN1PRINT;
    return m;
}

constexpr std::array<uint16_t, 128> make_table()
{
    std::array<uint16_t, 128> t{};
    for (int c = 0; c < 128; c++)
        t[static_cast<size_t>(c)] = classes_of(c);
    return t;
}

// Computed entirely at compile time, with one entry per 7-bit value.
constexpr std::array<uint16_t, 128> ctype_table = make_table();

} // namespace

extern "C" {

int kvd_ctype_check(int c, unsigned int mask)
{
    // EOF (-1) and every byte of 128 or more belong to no class, so any mask gives 0.
    if (c < 0 || c >= 128)
        return 0;
    // The mask may combine classes, and the result is 1 if c is in any of them. For example, '5'
    // with LOWER | DIGIT gives 1.
    return (ctype_table[static_cast<size_t>(c)] & mask) != 0;
}

int kvd_tolower(int c)
{
    // Only the 26 ASCII capitals change; every other value, including negative and non-ASCII ones,
    // comes back unchanged.
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

int kvd_toupper(int c)
{
    return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

int kvd_ascii_isdigit(int c)
{
    return c >= '0' && c <= '9';
}

} // extern "C"
