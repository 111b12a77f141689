// SPDX-License-Identifier: Apache-2.0
/*
 * Helpers shared by the ASN.1 tests: hex conversion and the newest error.
 */
#ifndef KORVID_TEST_ASN1_TEST_UTIL_H
#define KORVID_TEST_ASN1_TEST_UTIL_H

#include <string>
#include <utility>
#include <vector>

#include <korvid/err.h>

namespace asn1_test {

inline std::vector<unsigned char> hex(const std::string &s)
{
    std::vector<unsigned char> out;
    std::string digits;
    for (char c : s)
        if (c != ' ')
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string to_hex(const unsigned char *p, size_t n)
{
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

/* Library and reason of the newest queued error, and clears the queue. */
inline std::pair<int, int> last_error()
{
    unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    return {ERR_GET_LIB(e), ERR_GET_REASON(e)};
}

} // namespace asn1_test

#endif
