// SPDX-License-Identifier: Apache-2.0
/*
 * Reader for CAVS response files (.rsp) and the plain "KEY = value" files in
 * the same layout: '#' comments, "[name = value]" or "[name]" headers that
 * apply to the records below them, records of "KEY = value" lines separated
 * by blank lines. Line ends may be CRLF.
 */
#ifndef KORVID_TEST_CAVP_H
#define KORVID_TEST_CAVP_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kvd_test {

struct CavpRecord {
    std::map<std::string, std::string> header;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string where; /* file:line of the record's first field, for failure messages */

    bool has(const std::string &key) const;
    /* The record's field, else the header's; an empty string when neither has it. */
    std::string get(const std::string &key) const;
    std::vector<uint8_t> bytes(const std::string &key) const;
    long number(const std::string &key) const;
};

/* Every record of the file; an empty list (and a test failure) when it cannot be read. */
std::vector<CavpRecord> read_cavp(const std::string &path);
/* A file under the test vector folder. */
std::string vector_path(const std::string &relative);

std::vector<uint8_t> from_hex(const std::string &hex);
std::string to_hex(const uint8_t *p, size_t n);
inline std::string to_hex(const std::vector<uint8_t> &v)
{
    return to_hex(v.data(), v.size());
}

} // namespace kvd_test

#endif
